// Program links (quorvane://install?...) and the addon page addresses they may carry.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace quorvane::manager {

// A parsed program link: the site and either its project id or (CurseForge) a slug.
struct Link {
  std::string Source;  // site id
  std::string ID;      // project id; left out of JSON when empty
  std::string Slug;    // CurseForge project slug; left out of JSON when empty
};
void to_json(nlohmann::ordered_json& j, const Link& l);

// Checks a program link and names what it points at. Never touches the network.
core::Result<Link> ParseLink(std::string_view text);
// The site and project of an addon page address (CurseForge, WowAce, WoWInterface, GitHub).
core::Result<Link> linkFromPage(std::string_view address);
// owner/repository as the code host accepts it.
bool validRepo(std::string_view text);
// owner/repository from a project page address, or empty.
std::string githubPageRepo(std::string_view address);

// Page-address recognisers shared with the search box.
// Lower-cased CurseForge or WowAce project slug of a page address, or empty.
std::string curseSlug(std::string_view text);
// Host of an address without port, lower-cased, without a leading "www." label; empty when it
// does not parse.
std::string pageHost(std::string_view address);
// WoWInterface project number of a page address, or empty.
std::string wowiProject(std::string_view address);

}  // namespace quorvane::manager
