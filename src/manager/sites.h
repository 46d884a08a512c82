// The site adapters and which of them can be asked: the user's order, the switches in the
// settings and each adapter's own readiness.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/store.h"
#include "source/source.h"

namespace quorvane::manager {

// One site as the settings page and the state show it.
struct SourceInfo {
  std::string ID;
  std::string Name;
  bool Ready = false;
  std::string Reason;
  bool Enabled = false;
  bool NeedsKey = false;
  bool HasKey = false;
};
void to_json(nlohmann::ordered_json& j, const SourceInfo& s);

class Sites {
 public:
  using Adapters = std::vector<std::pair<std::string, std::shared_ptr<source::Source>>>;

  Sites(std::shared_ptr<config::Store> store, Adapters adapters);

  // The sites as the settings have them at one moment: read once, then asked many times (a
  // listing asks for every addon).
  class View {
   public:
    // In the settings' order, the sites that have an adapter; HasKey is not filled.
    const std::vector<SourceInfo>& infos() const { return infos_; }
    bool usable(const std::string& site) const;
    // Why a site cannot be asked: "отключён в настройках", its adapter's reason, or "недоступен".
    std::string why(const std::string& site) const;
    // Position in the settings' site list; 0 for a site missing from it.
    int position(const std::string& site) const;
    const std::map<std::string, int>& priorities() const { return prio_; }

   private:
    friend class Sites;
    std::vector<SourceInfo> infos_;
    std::map<std::string, int> prio_;
  };
  View view() const;

  // The settings view of every site, with HasKey (this opens every stored key).
  std::vector<SourceInfo> Infos() const;
  // The adapters that are enabled and ready, in the settings' order.
  std::vector<std::shared_ptr<source::Source>> usable() const;

  std::shared_ptr<source::Source> adapter(const std::string& site) const;
  // An adapter's optional interface (FolderMatcher, BatchSource, ...), or null.
  template <typename I>
  std::shared_ptr<I> as(const std::string& site) const {
    return std::dynamic_pointer_cast<I>(adapter(site));
  }
  // The adapter's display name, or the id itself when no adapter has it.
  std::string name(const std::string& site) const;

 private:
  std::shared_ptr<config::Store> store_;
  Adapters adapters_;
};

}  // namespace quorvane::manager
