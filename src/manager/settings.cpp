// Checking and saving a change of the settings, in this order; the first failure ends it. A bad
// interval or game folder changes nothing; a failure of start-at-login or of a key comes after
// the settings were saved.
#include <algorithm>
#include <array>

#include "core/sites.h"
#include "core/strings.h"
#include "manager/manager.h"
#include "platform/autostart.h"
#include "wow/detect.h"

namespace quorvane::manager {

core::Error Manager::SaveSettings(const SettingsChange& change) {
  if (change.CheckEvery) {
    static constexpr std::array<std::int64_t, 6> kAllowed{0, 15, 30, 60, 180, 360};
    if (std::find(kAllowed.begin(), kAllowed.end(), *change.CheckEvery) == kAllowed.end()) {
      return core::Error::New("недопустимый интервал проверки");
    }
  }
  std::optional<std::string> root = change.WoWRoot;
  if (root) {
    *root = std::string(core::TrimSpace(*root));
    if (!root->empty()) {
      std::string game = wow::NormalizeRoot(*root);
      if (game.empty() || wow::Installs(game).empty()) {
        return core::Error::New("в этой папке не найден клиент World of Warcraft");
      }
      *root = game;
    }
  }

  core::Error err = Store->Update([&](config::Settings& st) {
    if (root) st.WoWRoot = *root;
    if (change.Client) st.Client = *change.Client;
    if (change.Channel) st.Channel = *change.Channel;
    if (change.Sources) st.Sources = *change.Sources;  // the store puts the missing known sites back
    if (change.Disabled) st.Disabled = *change.Disabled;
    if (change.CloseToTray) st.CloseToTray = *change.CloseToTray;
    // 0 in the file means "the default"; "never" is stored as -1.
    if (change.CheckEvery) st.CheckEvery = *change.CheckEvery == 0 ? -1 : static_cast<int>(*change.CheckEvery);
  });
  if (!err && change.Autostart) err = platform::autostart::Set(*change.Autostart);
  if (!err && change.Keys) {
    for (const auto& [site, value] : *change.Keys) {
      const core::Site* known = core::FindSite(site);
      if (!known || known->Key == core::KeyRule::None) continue;
      if ((err = Store->SetKey(site, value))) break;
    }
  }
  // Sites, keys, channel or client may have changed, also when a later step failed.
  ForgetCache();
  return err;
}

}  // namespace quorvane::manager
