// Finding an addon for the assistant: the site and project an addon page address names.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::mcp {

class Server;

struct Pick {
  std::string Source;
  std::string ID;
};

// The site to install from for an addon page address: the page's own site, unless that site
// refuses programs the download and another site has the addon.
core::Result<Pick> pickFromPage(Server& s, const core::Context& ctx, const std::string& url);

}  // namespace quorvane::mcp
