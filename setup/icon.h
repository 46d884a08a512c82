// The program's mark, as the desktop's entries show it: a rounded square in the page's accent
// gradient crossed by a dark band. The wizard draws the same shapes itself.
#pragma once

#include <string_view>

namespace quorvane::setup {

inline constexpr std::string_view kIconSVG =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <defs>
    <linearGradient id="fill" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#ffd36e"/>
      <stop offset="0.55" stop-color="#f2b53a"/>
      <stop offset="1" stop-color="#c9821a"/>
    </linearGradient>
    <clipPath id="shape"><rect width="64" height="64" rx="17"/></clipPath>
  </defs>
  <rect width="64" height="64" rx="17" fill="url(#fill)"/>
  <polygon clip-path="url(#shape)" points="48.6,0 61.4,0 0,61.4 0,48.6" fill="#201500"/>
</svg>
)svg";

}  // namespace quorvane::setup
