#pragma once
#include <string_view>

namespace quorvane::core {
inline constexpr std::string_view kVersion = "0.1.12";
}
