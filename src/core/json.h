// JSON helpers. Two types: `Json`, what the program writes (ordered objects, so fields come out in
// the order they are put), and `Value`, what the program reads (objects as sorted maps, so a
// hostile answer with many keys costs n log n, never n squared).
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
using Value = nlohmann::json;

// Nesting deeper than this is refused before parsing: nothing the program reads comes close,
// and deeper values would exhaust the stack of the code that copies or compares them.
inline constexpr int kMaxJSONDepth = 256;

// Parses without throwing; the error text is the parser's own message. Bytes that are not UTF-8
// are replaced (U+FFFD), as lenient decoders do, instead of failing the whole text.
Result<Value> ParseJSON(std::string_view text);
// The text unchanged when it is valid UTF-8 and nested at most kMaxJSONDepth deep; with invalid
// bytes replaced when it is not UTF-8; an error when it is nested deeper.
Result<std::string_view> CheckJSONText(std::string_view text, std::string& replaced);
// Compact JSON text (no spaces), as the program sends it.
std::string DumpJSON(const Json& j);
// Two-space indented text with a final line end, as the program's files are written.
std::string DumpJSONFile(const Json& j);

// The readers below work on both types (explicitly instantiated for Json and Value).
template <typename J>
concept AnyJson = std::is_same_v<J, Json> || std::is_same_v<J, Value>;

// The member `key` of an object, or null when j is no object or has no such member.
template <AnyJson J>
const J* Find(const J& j, std::string_view key);
// Like Find, but when no member has exactly that name, the first whose name matches
// without regard to ASCII case.
template <AnyJson J>
const J* FindFold(const J& j, std::string_view key);

// Lenient readers for answers from outside: a missing member or one of another type gives
// the empty value, never an exception.
template <AnyJson J>
std::string GetString(const J& j, std::string_view key);
template <AnyJson J>
bool GetBool(const J& j, std::string_view key);
// Integers that sites send as numbers, floats ("1234.0") or strings ("1234"); anything else is 0.
template <AnyJson J>
std::int64_t FlexInt(const J* v);
template <AnyJson J>
std::int64_t GetInt(const J& j, std::string_view key) {
  return FlexInt(Find(j, key));
}
template <AnyJson J>
double GetNumber(const J& j, std::string_view key);
template <AnyJson J>
std::vector<std::string> GetStrings(const J& j, std::string_view key);

inline Json TimeJSON(Time t) { return FormatRFC3339(t); }
// A time member in RFC 3339; missing or malformed gives the zero time.
template <AnyJson J>
Time GetTime(const J& j, std::string_view key);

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
