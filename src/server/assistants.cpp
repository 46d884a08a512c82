// What the assistants' endpoint needs of the local server: its start record for the settings
// page, the word that the installed set changed, and the program update it may ask for.
#include "core/json.h"
#include "server/server.h"

namespace quorvane::server {

void to_json(core::Json& j, const MCPInfo& i) {
  j = core::Json{{"url", i.URL}};
  core::PutOmitEmpty(j, "token", i.Token);
  j["running"] = i.Running;
  core::PutOmitEmpty(j, "error", i.Error);
}

void Server::SetMCP(std::string url, std::string token, bool running, std::string error) {
  std::lock_guard lock(mu_);
  mcp_ = MCPInfo{std::move(url), std::move(token), running, std::move(error)};
}

MCPInfo Server::mcpInfo() const {
  std::lock_guard lock(mu_);
  return mcp_;
}

// The page learns of changes through its long wait for links and events; until the server keeps
// that queue, the page sees an assistant's change at its next reading of the list.
void Server::NotifyChanged() {}

core::Result<manager::AppRelease> Server::UpdateApp(const core::Context& ctx) {
  std::unique_lock updating(updating_, std::try_to_lock);
  if (!updating.owns_lock()) return core::Error::New("обновление программы уже идёт");
  if (core::Error err = ctx.Err()) return err;
  // Downloading and checking the setup program come first once the program can update itself;
  // an update never starts while addons are being installed, updated or removed.
  if (BusyCount() > 0) return core::Error::New("сначала дождитесь конца установки аддонов");
  return core::Error::New(manager::kAppUpdateUnavailable);
}

}  // namespace quorvane::server
