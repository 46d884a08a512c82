// One request to another copy of the program on this computer: plain HTTP/1.1 to 127.0.0.1 only,
// on a fresh connection, bounded by a time limit for the whole exchange.
//
// No Boost here: the library stays inside client.cpp.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "server/http/http.h"

namespace quorvane::server::http {

struct Call {
  std::string method = "GET";
  int port = 0;        // on 127.0.0.1
  std::string target;  // "/api/ping"
  Headers headers{};   // Host is added
  std::string body{};  // sent with its length when not empty
  std::chrono::milliseconds limit{std::chrono::seconds(5)};
};

struct Answer {
  int status = 0;
  std::string body;  // at most 1 MiB is read
};

// The answer, or an error when none came within the limit (refused, cut off, too slow, not HTTP).
core::Result<Answer> Send(const Call& call);

}  // namespace quorvane::server::http
