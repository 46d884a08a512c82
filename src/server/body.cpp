// Reading a JSON request body the lenient way. A field that is missing or null is "not given", so
// a change record can say "leave this setting alone" field by field.
#include <fmt/format.h>

#include <cmath>

#include "core/json.h"
#include "server/routes.h"

namespace quorvane::server {

core::Result<Body> Body::Read(const Request& req) {
  Body b;
  if (req.BodyText().empty()) {
    b.json_ = std::make_shared<const core::Value>(core::Value::object());
    return b;
  }
  auto j = core::ParseJSON(req.BodyText());
  if (!j) return j.error();
  if (!j->is_object() && !j->is_null()) {
    return core::Error::New(std::string("json: cannot unmarshal ") + j->type_name() + " into the request body");
  }
  b.json_ = std::make_shared<const core::Value>(std::move(*j));
  return b;
}

std::string Body::String(std::string_view name) { return OptString(name).value_or(std::string()); }

bool Body::Bool(std::string_view name) { return OptBool(name).value_or(false); }

const core::Value* Body::field(std::string_view name) const {
  const auto* v = core::FindFold(*json_, name);
  return v && !v->is_null() ? v : nullptr;
}

void Body::wrongType(const core::Value& value, std::string_view field, std::string_view type) {
  if (err_) return;
  err_ = core::Error::New(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", value.type_name(), field, type));
}

std::optional<std::string> Body::OptString(std::string_view name) {
  const core::Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    wrongType(*v, name, "string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> Body::OptBool(std::string_view name) {
  const core::Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    wrongType(*v, name, "bool");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::int64_t> Body::OptInt(std::string_view name) {
  const core::Value* v = field(name);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // A whole number written with a fraction or exponent ("30.0", "3e1") is still that number; a
  // true fraction is not an integer.
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  wrongType(*v, name, "int");
  return std::nullopt;
}

std::optional<std::vector<std::string>> Body::OptStrings(std::string_view name) {
  const core::Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    wrongType(*v, name, "[]string");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (e.is_null()) {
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

std::optional<std::map<std::string, std::string>> Body::OptStringMap(std::string_view name) {
  const core::Value* v = field(name);
  if (!v) return std::nullopt;
  if (!v->is_object()) {
    wrongType(*v, name, "map[string]string");
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v->items()) {
    if (e.is_null()) {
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

}  // namespace quorvane::server
