// How the game compares addon folder names: without regard to letter case, in every alphabet
// (under Wine, as on the game's own system). Linux file systems tell "Details" and "details"
// apart; everything that decides whether two names are the same folder goes through here.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::wow {

// The name lower-cased (Unicode simple lower case; ASCII names take a quick path).
std::string FolderKey(std::string_view name);
bool SameFolderName(std::string_view a, std::string_view b);

}  // namespace quorvane::wow
