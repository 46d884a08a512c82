// A set of HTTP header fields: names compared without regard to ASCII letter case, values kept
// in the order they were added.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::source {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  Header() = default;
  Header(std::initializer_list<Field> fields);

  // The first value of name, or empty when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of name with this one.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

  friend bool operator==(const Header&, const Header&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace quorvane::source
