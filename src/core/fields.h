// Fields of a JSON object read the lenient way, for bodies and arguments sent to the program: keys
// match field names in any letter case, unknown keys are ignored, and a missing or null field is
// "not given". The first value of a wrong type is kept as the error, in Go's words
// ("json: cannot unmarshal string into field force of type bool") after the reader's prefix; what
// was read after it does not count.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::core {

class Fields {
 public:
  // obj must outlive the reader. A value that is no object has no fields; `whole` names it in
  // the error it gives ("the request body"), and an empty `whole` lets null and non-objects pass
  // silently as empty.
  Fields(const nlohmann::json& obj, std::string prefix, std::string_view whole = {});

  // Fields whose absence means "leave unchanged": nothing when the field is missing or null.
  std::optional<std::string> OptString(std::string_view field);
  std::optional<bool> OptBool(std::string_view field);
  // Whole numbers, also when written with a fraction or an exponent ("30.0", "3e1").
  std::optional<std::int64_t> OptInt(std::string_view field);
  // Null items read as empty texts.
  std::optional<std::vector<std::string>> OptStrings(std::string_view field);
  std::optional<std::map<std::string, std::string>> OptStringMap(std::string_view field);

  // The same with the empty value for "not given".
  std::string String(std::string_view field) { return OptString(field).value_or(std::string()); }
  bool Bool(std::string_view field) { return OptBool(field).value_or(false); }
  std::int64_t Int(std::string_view field) { return OptInt(field).value_or(0); }
  std::vector<std::string> Strings(std::string_view field) {
    return OptStrings(field).value_or(std::vector<std::string>());
  }

  // The first field of the wrong type (among those read so far), or the whole of the wrong type.
  const Error& Err() const { return err_; }

 private:
  const nlohmann::json* field(std::string_view name) const;
  void wrongType(const nlohmann::json& value, std::string_view field, std::string_view type);
  const nlohmann::json* obj_;
  std::string prefix_;
  Error err_;
};

}  // namespace quorvane::core
