#include "core/json.h"

#include <cmath>
#include <limits>

#include "core/strings.h"

namespace quorvane::core {

Result<Json> ParseJSON(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag: the message is what the user sees.
    std::string_view msg = e.what();
    if (auto pos = msg.find("] "); msg.starts_with("[json.exception") && pos != std::string_view::npos) {
      msg.remove_prefix(pos + 2);
    }
    return Error::New(std::string(msg));
  }
}

std::string DumpJSON(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string DumpJSONFile(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

const Json* Find(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

const Json* FindFold(const Json& j, std::string_view key) {
  if (const Json* v = Find(j, key)) return v;
  if (!j.is_object()) return nullptr;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::string GetString(const Json& j, std::string_view key) {
  const Json* v = Find(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool GetBool(const Json& j, std::string_view key) {
  const Json* v = Find(j, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::int64_t FlexInt(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  double d = 0;
  if (v->is_number_float()) {
    d = v->get<double>();
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    std::string_view t = TrimSpace(s);
    if (t.empty()) return 0;
    char* end = nullptr;
    std::string copy(t);
    d = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return 0;
  } else {
    return 0;
  }
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

double GetNumber(const Json& j, std::string_view key) {
  const Json* v = Find(j, key);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  return static_cast<double>(FlexInt(v));
}

std::vector<std::string> GetStrings(const Json& j, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = Find(j, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

Time GetTime(const Json& j, std::string_view key) {
  std::string s = GetString(j, key);
  if (s.empty()) return ZeroTime();
  auto t = ParseRFC3339(s);
  return t ? *t : ZeroTime();
}

}  // namespace quorvane::core
