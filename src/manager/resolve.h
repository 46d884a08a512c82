// What a program link points at, resolved to an addon the page can show before the user agrees
// to install it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "manager/catalog.h"
#include "manager/links.h"
#include "manager/search.h"

namespace quorvane::manager {

struct ResolveResult {
  manager::Link Link;
  std::optional<SearchItem> Item;  // left out of JSON when absent
  Trouble trouble;                 // "error" and "key" at the result's own level
};
void to_json(nlohmann::ordered_json& j, const ResolveResult& r);

}  // namespace quorvane::manager
