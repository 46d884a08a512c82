// The addon list a player carries to another computer: what a client has installed and where
// each addon comes from, written as a document, and the plan of what installing that list
// elsewhere would do.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace quorvane::manager {

// One addon of a list. An addon that no site is known for (installed by hand, or a development
// copy) has no source and id: it is listed for the player's information.
struct ListedAddon {
  std::string Name{};
  std::string Source{};  // left out of JSON when empty, with ID
  std::string ID{};
  std::string Version{};
  std::vector<std::string> Folders{};  // main folder first
  bool Ignored = false;
};
void to_json(nlohmann::ordered_json& j, const ListedAddon& a);

// The document: {"format": "quorvane-addons", "version": 1, "client", "flavor", "exported",
// "addons"}.
struct AddonList {
  std::string Client;  // the client folder's name, "_retail_"
  std::string Flavor;  // the flavor's id, "retail"
  core::Time Exported = core::ZeroTime();
  std::vector<ListedAddon> Addons;
};
void to_json(nlohmann::ordered_json& j, const AddonList& l);

inline constexpr std::string_view kListFormat = "quorvane-addons";
inline constexpr int kListVersion = 1;
// A list is a few hundred lines; more than this is not one.
inline constexpr std::size_t kMaxListBytes = 1 << 20;
inline constexpr std::size_t kMaxListAddons = 5000;
inline constexpr const char* kListTooBig = "файл больше 1 МиБ — это не список аддонов, сохранённый Quorvane";

// Reads a document from outside (a file the player chose): anything malformed, foreign or too big
// is refused as a whole with a message that says why.
core::Result<AddonList> ReadAddonList(const nlohmann::json& doc);
core::Result<AddonList> ParseAddonList(std::string_view text);

// What importing a list does with one of its addons.
struct ImportItem {
  std::string Name{};
  std::string Source{};
  std::string ID{};
  std::string Action{};                // "install", "present" or "unavailable"
  std::string Reason{};                // why it is unavailable (or present for another reason than being there)
  std::string Op{};                    // the progress id of its installation, when one runs; left out when empty
  std::vector<std::string> Folders{};  // not written as JSON
  bool Ignored = false;                // not written as JSON
  std::string ClientDir{};             // the client folder the plan was made for; not written as JSON
};

// An import's installation when another client was chosen after the plan was made.
inline constexpr const char* kImportClientChanged =
    "выбран другой клиент игры: аддоны списка ставятся только в тот клиент, для которого он открыт";
// {"name", "source", "id", "action", "reason"[, "op"]}.
void to_json(nlohmann::ordered_json& j, const ImportItem& i);

}  // namespace quorvane::manager
