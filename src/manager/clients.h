// The game clients on this computer and the one being managed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "core/error.h"
#include "wow/detect.h"

namespace quorvane::manager {

inline const core::Sentinel ErrNoClient{"клиент игры не найден: укажите папку World of Warcraft в настройках"};

class Clients {
 public:
  explicit Clients(std::shared_ptr<config::Store> store) : store_(std::move(store)) {}

  // Every client of the game folder in the settings, or of every game folder found.
  std::vector<wow::Install> Installs() const;
  // The client being managed: the one the settings name, else WoW Forever, else the first; a
  // client chosen before stays while its folder is on disk even when discovery loses it.
  core::Result<wow::Install> Current();
  static std::optional<wow::Install> choose(const std::vector<wow::Install>& installs, std::string_view client);
  // Forgets the client chosen before (the settings changed).
  void Forget();

 private:
  std::shared_ptr<config::Store> store_;
  std::mutex lastMu_;
  std::optional<wow::Install> last_;
};

}  // namespace quorvane::manager
