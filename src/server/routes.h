// The route table and what a route handler sees. Internal to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/fields.h"
#include "server/http/http.h"

namespace quorvane::server {

class Server;

// A handler's answer: a value, or null for {"ok": true}; or an error.
using Reply = core::Result<nlohmann::ordered_json>;

// A request answered later, from any thread; copies share it.
class Later {
 public:
  // Answers with what make returns, if the request still waits (make runs under the request's
  // lock: a wake-up and the deadline never both answer, and what make takes is taken only for a
  // request that gets it). False when it was answered already or the page dropped it; make is
  // then not called. make may take other locks, so never call Answer while holding one of them
  // (fire wake-ups after letting go of the queue they guard).
  bool Answer(const std::function<Reply()>& make) const;
  // Answered, or dropped by the page.
  bool Done() const { return pending_.Done(); }

 private:
  friend struct Request;
  explicit Later(http::Pending p) : pending_(std::move(p)) {}
  http::Pending pending_;
};

// One request as a handler sees it.
struct Request {
  http::Request& raw;
  core::Context ctx;  // ends when the page drops the connection

  // The body of a JSON route (never more than 1 MiB: a longer one is refused before it is read).
  const std::string& BodyText() const { return raw.body; }
  // First value of a query parameter, or empty.
  std::string Query(std::string_view name) const;
  // A flag parameter: true only for the value "1".
  bool Flag(std::string_view name) const;
  std::string Header(std::string_view name) const;
  // Routes with kZipBody: the archive in the body, read as it arrives, when the Content-Type
  // names an archive; null when the body is JSON.
  http::BodyStream* Stream() const { return raw.Stream(); }
  // Answers later, so a long wait holds no worker: the handler keeps the Later and returns
  // (what it returns is then not used). Without an answer within `wait`, the fallback goes.
  Later Defer(std::chrono::steady_clock::duration wait, Reply fallback) const;
};

// A JSON body read the lenient way (core::Fields); an empty body leaves every field empty.
class Body : public core::Fields {
 public:
  static core::Result<Body> Read(const Request& req);
  Body();  // no fields

 private:
  explicit Body(std::shared_ptr<const nlohmann::json> json);
  std::shared_ptr<const nlohmann::json> json_;  // what the fields point into
};

using Handler = Reply (*)(Server&, const Request&);

enum RouteFlag : unsigned {
  kBusy = 1,     // raises the busy counter while it runs
  kZipBody = 2,  // a body of an archive type is a stream of up to 1 GiB (and a byte), not JSON
};

struct Route {
  const char* method;  // "GET" (also answers HEAD) or "POST"
  const char* path;
  Handler handler;
  unsigned flags = 0;
  const char* tooLarge = nullptr;  // the refusal of a JSON body over 1 MiB, in the route's own words
};

// Every JSON route of the page, declared once.
std::span<const Route> Routes();

// Handlers.
Reply handlePing(Server&, const Request&);
Reply handleState(Server&, const Request&);
Reply handleSettings(Server&, const Request&);
Reply handleKeyCheck(Server&, const Request&);
Reply handleOpen(Server&, const Request&);
Reply handleAddons(Server&, const Request&);
Reply handleInstall(Server&, const Request&);
Reply handleUpdate(Server&, const Request&);
Reply handleRemove(Server&, const Request&);
Reply handleLink(Server&, const Request&);
Reply handleUnlink(Server&, const Request&);
Reply handleIgnore(Server&, const Request&);
Reply handleProgress(Server&, const Request&);
Reply handleLocalCheck(Server&, const Request&);
Reply handleLocalInstall(Server&, const Request&);
Reply handleLocalDiscard(Server&, const Request&);
Reply handleLinks(Server&, const Request&);
Reply handleHandoff(Server&, const Request&);
Reply handleAppUpdate(Server&, const Request&);
Reply handleUpdateApp(Server&, const Request&);
Reply handleSearch(Server&, const Request&);
Reply handleCategories(Server&, const Request&);
Reply handleBrowse(Server&, const Request&);
Reply handleDetails(Server&, const Request&);
Reply handleResolve(Server&, const Request&);
Reply handleBackups(Server&, const Request&);
Reply handleRestore(Server&, const Request&);
Reply handleExport(Server&, const Request&);
Reply handleImport(Server&, const Request&);

// The state record of the page: clients, sites, settings as the page shows them, folders.
nlohmann::ordered_json stateInfo(Server& s);

}  // namespace quorvane::server
