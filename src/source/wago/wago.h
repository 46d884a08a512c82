// Wago Addons: the site's interface for programs, open only to the key that Wago gives its
// subscribers. Search and the latest release of a project, chosen by channel from the release
// lists the site returns with every project, and a check of the key for the settings.
//
// The key is read through a function on every request, so a key saved later takes effect at
// once; it travels only as a bearer token to the site's own hosts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::source {

class Wago final : public Source, public KeyChecker {
 public:
  using KeyFunc = std::function<std::string()>;

  Wago(Client& client, KeyFunc key);

  std::string ID() const override { return "wago"; }
  std::string Name() const override { return "Wago Addons"; }
  // Ready exactly when a key is set.
  std::pair<bool, std::string> Ready() const override;

  core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                          const wow::Flavor& flavor) override;
  LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                      Channel channel) override;
  KeyStatus CheckKey(const core::Context& ctx) override;

 private:
  // The key, trimmed of white space.
  std::string auth() const;
  // "Authorization: Bearer <key>".
  Header headers(const std::string& key) const;
  // A refused key (401, 403) becomes a KeyError; other errors stay as they are.
  core::Error wagoFail(const core::Error& err) const;

  Client& client_;
  KeyFunc key_;
};

// The adapter as the manager builds it (site id "wago", name "Wago Addons").
std::shared_ptr<Source> NewWago(Client& client, Wago::KeyFunc key);

}  // namespace quorvane::source
