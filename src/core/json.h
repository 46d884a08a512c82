// JSON helpers. Records use ordered objects so their fields come out in the order they are put;
// maps that must be sorted are filled from sorted containers.
// This header pulls in the full JSON library: include it from .cpp files only
// (headers use <nlohmann/json_fwd.hpp>).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace quorvane::core {

using Json = nlohmann::ordered_json;

// Parses without throwing; the error text is the parser's own message.
Result<Json> ParseJSON(std::string_view text);
// Compact JSON text (no spaces), as the program sends it.
std::string DumpJSON(const Json& j);
// Two-space indented text with a final line end, as the program's files are written.
std::string DumpJSONFile(const Json& j);

// The member `key` of an object, or null when j is no object or has no such member.
const Json* Find(const Json& j, std::string_view key);
// Like Find, but when no member has exactly that name, the first whose name matches
// without regard to ASCII case.
const Json* FindFold(const Json& j, std::string_view key);

// Lenient readers for answers from outside: a missing member or one of another type gives
// the empty value, never an exception.
std::string GetString(const Json& j, std::string_view key);
bool GetBool(const Json& j, std::string_view key);
// Integers that sites send as numbers, floats ("1234.0") or strings ("1234"); anything else is 0.
std::int64_t FlexInt(const Json* v);
inline std::int64_t GetInt(const Json& j, std::string_view key) { return FlexInt(Find(j, key)); }
double GetNumber(const Json& j, std::string_view key);
std::vector<std::string> GetStrings(const Json& j, std::string_view key);

inline Json TimeJSON(Time t) { return FormatRFC3339(t); }
// A time member in RFC 3339; missing or malformed gives the zero time.
Time GetTime(const Json& j, std::string_view key);

// Sets j[key] = value unless value is "empty": an empty text or list, 0, false, or the zero time.
template <typename T>
void PutOmitEmpty(Json& j, const char* key, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value) return;
    j[key] = value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (value == T{}) return;
    j[key] = value;
  } else if constexpr (std::is_same_v<T, Time>) {
    if (IsZero(value)) return;
    j[key] = TimeJSON(value);
  } else {
    if (value.empty()) return;
    j[key] = value;
  }
}

}  // namespace quorvane::core
