// An addon's .toc file: its "##" header lines, the naming of flavored .toc files, and the choice of
// the file that a flavor reads.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "wow/flavor.h"

namespace quorvane::wow {

struct TOC {
  std::string File{};  // the .toc file's name; empty for a folder without a file for the flavor
  std::string Title{};
  std::string Version{};  // empty when the file holds an unfilled packager placeholder
  std::string Author{};
  std::string Notes{};
  std::vector<std::int64_t> Interfaces{};  // in file order
  std::vector<std::string> Deps{};         // required addons, in file order, repeats kept
  std::string CurseID{};
  std::string WagoID{};
  std::string WoWIID{};
  std::string TukuiID{};
  std::string GitHub{};  // "owner/repo", lower case
  std::string Website{};

  // Some declared interface number lies in the flavor's range.
  bool SupportsFlavor(const Flavor& f) const;
};
void to_json(nlohmann::ordered_json& j, const TOC& t);

// Reads the header lines of a .toc file. Never fails; File is left for the caller.
TOC ParseTOC(std::string_view data);
// The text without the game's colour, texture and atlas escapes ("||" is a literal "|"), trimmed.
std::string StripEscapes(std::string_view s);
// The first "owner/repo" after the GitHub web host and "/" or ":", lower-cased; empty if none.
std::string GitHubRepo(std::string_view s);

struct TOCName {
  std::string base;    // the stem, or the part before a flavor suffix
  std::string suffix;  // the flavor suffix as written, or empty for a plain file
  bool ok = false;     // the name is a .toc file at all
};
// "Foo_Mainline.toc" -> {"Foo", "Mainline", true}; "Foo.toc" -> {"Foo", "", true}.
TOCName SplitTOCName(std::string_view name);

struct TOCMatch {
  std::string suffix;  // empty for the folder's plain .toc file
  bool ok = false;     // the file is a .toc file of this folder
};
TOCMatch TOCFor(std::string_view folder, std::string_view file);

// Reads a file of the folder by name; an error counts as a missing file.
using TOCReader = std::function<core::Result<std::string>(const std::string& name)>;

struct PickedTOC {
  std::optional<TOC> toc;
  bool compatible = false;
};
// Chooses and reads the .toc file that a flavor uses among the folder's file names (in the order
// given): the first flavored file the flavor reads, filled from the plain file, counts as
// compatible; otherwise the plain file, compatible when it declares an interface of the flavor.
// Reads at most two files.
PickedTOC PickTOC(std::string_view folder, const std::vector<std::string>& names, const TOCReader& read,
                  const Flavor& f);

namespace detail {
// One of the suffixes that mark a .toc file as meant for one edition of the game.
bool isFlavorSuffix(std::string_view suffix);
// Fills the empty fields of the flavored record from the plain one (File and Interfaces stay).
void mergeTOC(TOC& flavored, const TOC& plain);
}  // namespace detail

}  // namespace quorvane::wow
