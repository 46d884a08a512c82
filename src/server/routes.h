// The route table and what a route handler sees. Internal to the server.
#pragma once

#include <cstdint>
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

namespace httplib {
struct Request;
}

namespace quorvane::server {

class Server;

// One request as a handler sees it.
struct Request {
  const httplib::Request& raw;
  core::Context ctx;
  std::string body;           // JSON routes: at most the first 1 MiB of the body
  bool body_cut_off = false;  // the body was longer than that

  // First value of a query parameter, or empty.
  std::string Query(std::string_view name) const;
  // A flag parameter: true only for the value "1".
  bool Flag(std::string_view name) const;
  std::string Header(std::string_view name) const;
};

// A JSON body read the lenient way: keys match field names in any case, unknown keys are
// ignored, an empty body leaves every field empty.
class Body {
 public:
  static core::Result<Body> Read(const Request& req);
  std::string String(std::string_view field);
  bool Bool(std::string_view field);
  // Fields whose absence means "leave unchanged": nothing when the field is missing or null.
  std::optional<std::string> OptString(std::string_view field);
  std::optional<bool> OptBool(std::string_view field);
  std::optional<std::int64_t> OptInt(std::string_view field);
  std::optional<std::vector<std::string>> OptStrings(std::string_view field);
  std::optional<std::map<std::string, std::string>> OptStringMap(std::string_view field);
  // The first field of the wrong type, as an error (fields read so far).
  const core::Error& Err() const { return err_; }

 private:
  const nlohmann::json* field(std::string_view name) const;
  void wrongType(const nlohmann::json& value, std::string_view field, std::string_view type);
  std::shared_ptr<const nlohmann::json> json_;
  core::Error err_;
};

// A handler's answer: a value, or null for {"ok": true}; or an error.
using Reply = core::Result<nlohmann::ordered_json>;
using Handler = Reply (*)(Server&, const Request&);

enum RouteFlag : unsigned {
  kBusy = 1,  // raises the busy counter while it runs
};

struct Route {
  const char* method;  // "GET" (also answers HEAD) or "POST"
  const char* path;
  Handler handler;
  unsigned flags = 0;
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
Reply handleSearch(Server&, const Request&);
Reply handleCategories(Server&, const Request&);
Reply handleBrowse(Server&, const Request&);
Reply handleDetails(Server&, const Request&);
Reply handleResolve(Server&, const Request&);

// The state record of the page: clients, sites, settings as the page shows them, folders.
nlohmann::ordered_json stateInfo(Server& s);

}  // namespace quorvane::server
