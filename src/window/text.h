// Small text rules of the window and tray, kept apart from the toolkit so tests can reach them.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::window {

// The longest texts the tray shows, in UTF-16 code units without the closing zero: the tooltip,
// a notification's title and its text (the limits of the notification area they were made for).
inline constexpr std::size_t kTooltipUnits = 127;
inline constexpr std::size_t kTitleUnits = 63;
inline constexpr std::size_t kTextUnits = 255;

// The longest prefix of a UTF-8 text that fits in `units` UTF-16 code units; a character is never
// cut in half. Bytes that are not UTF-8 count one unit each.
std::string cutUTF16(std::string_view text, std::size_t units);

// The text with &, < and > written as entities, for notification services that read markup.
std::string escapeMarkup(std::string_view text);

// A menu label with its underscores doubled, so none is taken for a keyboard accelerator.
std::string menuLabel(std::string_view text);

// "scheme://host[:port]" of an absolute http or https address, lower-cased; empty for any other.
std::string originOf(std::string_view url);

// A page message split at its first ':' into kind and rest ("attention:text").
struct Message {
  std::string_view kind, rest;
};
Message splitMessage(std::string_view text);

// The tray menu's command identifiers.
enum Command { kOpen = 1, kExit = 2, kUpdate = 3, kSeparator = 4 };

// The text of the hint shown the first time the window hides into the tray.
inline constexpr std::string_view kTrayHint =
    "Программа работает в трее: проверяет обновления и отвечает по MCP. Выход — в меню значка.";

}  // namespace quorvane::window
