/*
 * Checks and parses JSON text, writes it back out, and reads single members without throwing when
 * one is missing or of another type. ParseJSON sends its input through CheckJSONText first, so the
 * library gets only valid UTF-8 of bounded nesting. The member readers build on Find, which hands
 * out a pointer into the value it was given; that value must stay alive and unchanged while the
 * pointer is in use.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

#include "core/strings.h"

namespace quorvane::core {

// The result views either text or replaced, so both must outlive it. Brackets are only counted
// here, not matched; malformed text is left for the parser to refuse.
Result<std::string_view> CheckJSONText(std::string_view text, std::string& replaced) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string and brackets
        // after it are not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 256 open levels pass and the 257th bracket is refused.
      if (++depth > kMaxJSONDepth) return Error::Format("JSON nested deeper than {} levels", kMaxJSONDepth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  if (ValidUTF8(text)) return text;
  replaced = ToValidUTF8(text);
  return std::string_view(replaced);
}

Result<Value> ParseJSON(std::string_view text) {
  // Declared outside the try block because checked may point into it until the parse is done.
  std::string replaced;
  auto checked = CheckJSONText(text, replaced);
  if (!checked) return checked.error();
  try {
    return Value::parse(checked->begin(), checked->end());
  } catch (const Value::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag: the message is what the user sees.
    std::string_view msg = e.what();
    if (auto pos = msg.find("] "); msg.starts_with("[json.exception") && pos != std::string_view::npos) {
      msg.remove_prefix(pos + 2);
    }
    return Error::New(std::string(msg));
  }
}

// The replace handler writes U+FFFD for invalid UTF-8, where the library's default would throw.
std::string DumpJSON(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string DumpJSONFile(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

template <AnyJson J>
const J* Find(const J& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

template <AnyJson J>
const J* FindFold(const J& j, std::string_view key) {
  // An exact match wins wherever it stands: with {"ID":1,"id":2} the key "id" gives 2.
  if (const J* v = Find(j, key)) return v;
  if (!j.is_object()) return nullptr;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

template <AnyJson J>
std::string GetString(const J& j, std::string_view key) {
  const J* v = Find(j, key);
  return v && v->is_string() ? v->template get<std::string>() : std::string();
}

template <AnyJson J>
bool GetBool(const J& j, std::string_view key) {
  const J* v = Find(j, key);
  return v && v->is_boolean() && v->template get<bool>();
}

template <AnyJson J>
std::int64_t FlexInt(const J* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return v->template get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->template get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  double d = 0;
  if (v->is_number_float()) {
    d = v->template get<double>();
  } else if (v->is_string()) {
    const auto& s = v->template get_ref<const std::string&>();
    std::string_view t = TrimSpace(s);
    if (t.empty()) return 0;
    char* end = nullptr;
    // strtod needs a terminated text, which a view does not promise.
    std::string copy(t);
    d = std::strtod(copy.c_str(), &end);
    // The number must fill the whole trimmed text: " 12 " gives 12, but "12abc" gives 0.
    if (end != copy.c_str() + copy.size()) return 0;
  } else {
    return 0;
  }
  // Converting a double outside the int64 range is undefined, so the bounds stay just inside 2^63
  // (about 9.22e18). The isfinite test also stops "nan" and "inf", which strtod accepts.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  // The cast drops the fraction towards zero: 1234.9 gives 1234 and -1.5 gives -1.
  return static_cast<std::int64_t>(d);
}

template <AnyJson J>
double GetNumber(const J& j, std::string_view key) {
  const J* v = Find(j, key);
  if (!v) return 0;
  if (v->is_number()) return v->template get<double>();
  return static_cast<double>(FlexInt(v));
}

template <AnyJson J>
std::vector<std::string> GetStrings(const J& j, std::string_view key) {
  std::vector<std::string> out;
  const J* v = Find(j, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.template get<std::string>());
  }
  return out;
}

template <AnyJson J>
Time GetTime(const J& j, std::string_view key) {
  std::string s = GetString(j, key);
  if (s.empty()) return ZeroTime();
  auto t = ParseRFC3339(s);
  return t ? *t : ZeroTime();
}

// The template bodies live in this .cpp file, so other files can link only to the instances made
// here. A new reader needs its line in this list.
#define QUORVANE_JSON_READERS(J)                                            \
  template const J* Find(const J&, std::string_view);                       \
  template const J* FindFold(const J&, std::string_view);                   \
  template std::string GetString(const J&, std::string_view);               \
  template bool GetBool(const J&, std::string_view);                        \
  template std::int64_t FlexInt(const J*);                                  \
  template double GetNumber(const J&, std::string_view);                    \
  template std::vector<std::string> GetStrings(const J&, std::string_view); \
  template Time GetTime(const J&, std::string_view);
QUORVANE_JSON_READERS(Json)
QUORVANE_JSON_READERS(Value)
#undef QUORVANE_JSON_READERS

}  // namespace quorvane::core
