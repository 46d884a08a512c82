// Opening a web address in the user's browser, or one of the program's folders in the file manager.
#include <filesystem>
#include <system_error>

#include "config/store.h"
#include "core/json.h"
#include "core/url.h"
#include "manager/manager.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/shell.h"

namespace quorvane::server {

namespace {

// Only web addresses with a host leave the program: never file:, javascript: or a bare path.
core::Result<std::string> webAddress(const std::string& text) {
  auto u = core::URL::Parse(text);
  if (!u || (u->Scheme != "https" && u->Scheme != "http") || u->Hostname().empty()) {
    return core::Error::New("недопустимая ссылка");
  }
  return u->String();
}

}  // namespace

Reply handleOpen(Server& s, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  std::string target = body->String("Target");
  std::string url = body->String("URL");
  if (body->Err()) return body->Err();

  if (target == "url") {
    auto address = webAddress(url);
    if (!address) return address.error();
    if (auto e = openExternal(*address)) return e;
    return core::Json();
  }
  manager::Manager* m = s.Manager();
  if (target == "addons" && m) {
    auto current = m->Current();
    if (!current) return current.error();
    if (auto e = openFolder(current->AddOnsDir)) return e;
    return core::Json();
  }
  if (target == "config" && m) {
    if (auto e = openFolder(m->Store->Dir)) return e;
    return core::Json();
  }
  if (target == "backups" && m) {
    auto dir = m->BackupDir();
    if (!dir) return dir.error();
    std::error_code ec;
    if (!std::filesystem::is_directory(*dir, ec)) return core::Error::New("бэкапов пока нет");
    if (auto e = openFolder(*dir)) return e;
    return core::Json();
  }
  return core::Error::New("неизвестная цель");
}

}  // namespace quorvane::server
