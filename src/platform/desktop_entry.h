// The value rules of freedesktop desktop entries (.desktop files), shared by the autostart entry
// and the setup program's menu and link entries. Linux only.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform::desktop_entry {

// A value with the string escapes every value has (\\ \n \t \r, and \s for a leading blank), so
// any text stays on its line and keeps its blanks.
std::string EncodeValue(std::string_view v);
// The escapes above decoded; an unknown escape stays as written.
std::string DecodeValue(std::string_view v);
// One argument of an Exec= command, quoted: the characters the quoting reserves (" ` $ \) are
// escaped and "%" is doubled (field codes). EncodeValue still applies to the whole command.
std::string QuoteArg(std::string_view arg);

}  // namespace quorvane::platform::desktop_entry
