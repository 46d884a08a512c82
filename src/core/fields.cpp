/*
 * Reads optional, typed members out of one JSON object. Each reader looks its member up through
 * field and returns nothing when it is missing, null or of the wrong type; only the last case
 * records an error. Several reads can run in a row, since the first error is kept and later ones
 * do not overwrite it.
 */
#include "core/fields.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace quorvane::core {

// Keeps a pointer to obj, so obj must outlive this reader. A value that is not an object is
// recorded as an error only when whole is not empty.
Fields::Fields(const Value& obj, std::string prefix, std::string_view whole) : obj_(&obj), prefix_(std::move(prefix)) {
  if (!obj.is_object() && !whole.empty()) {
    err_ = Error::New(fmt::format("{}json: cannot unmarshal {} into {}", prefix_, obj.type_name(), whole));
  }
}

const Value* Fields::field(std::string_view name) const {
  const Value* v = FindFold(*obj_, name);
  return v && !v->is_null() ? v : nullptr;
}

void Fields::wrongType(const Value& value, std::string_view field, std::string_view type) {
  if (err_) return;
  err_ = Error::New(
      fmt::format("{}json: cannot unmarshal {} into field {} of type {}", prefix_, value.type_name(), field, type));
}

std::optional<std::string> Fields::OptString(std::string_view name) {
  const Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    wrongType(*v, name, "string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> Fields::OptBool(std::string_view name) {
  const Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    wrongType(*v, name, "bool");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::int64_t> Fields::OptInt(std::string_view name) {
  const Value* v = field(name);
  if (!v) return std::nullopt;
  // Tested first because is_number_integer also holds for unsigned values. One above the int64
  // maximum falls through to the type error instead of turning negative.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return v->get<std::int64_t>();
    }
  } else if (v->is_number_integer()) {
    return v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    // A true fraction is not an integer, nor is a float past the range doubles hold exactly.
    double d = v->get<double>();
    // 3.0 is read as 3 and 3.5 is refused. The limit lies just below 2^53 (about 9.007e15), and
    // the checks come before the cast because casting an out-of-range double is undefined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  wrongType(*v, name, "int");
  return std::nullopt;
}

std::optional<std::vector<std::string>> Fields::OptStrings(std::string_view name) {
  const Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    wrongType(*v, name, "[]string");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (e.is_null()) {
      // A null element becomes an empty string, so ["a", null] gives two entries. One element of
      // another type discards the whole list.
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      wrongType(e, name, "string");
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> Fields::OptStringMap(std::string_view name) {
  const Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_object()) {
    wrongType(*v, name, "map[string]string");
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v->items()) {
    if (e.is_null()) {
      // Indexing alone creates the entry, so a null member keeps its key with an empty text.
      out[k];
    } else if (e.is_string()) {
      out[k] = e.get<std::string>();
    } else {
      wrongType(e, name, "string");
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace quorvane::core
