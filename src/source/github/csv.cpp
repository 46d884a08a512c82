#include "source/github/csv.h"

#include <fmt/format.h>

namespace quorvane::source {

namespace {

// The next of `"`, CR or LF at or after from, or npos.
std::size_t nextSpecial(std::string_view t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\r' || c == '\n') return i;
  }
  return std::string_view::npos;
}

// The next of `"`, comma or LF at or after from, or npos.
std::size_t fieldEnd(std::string_view t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ',' || c == '\n' || c == '"') return i;
  }
  return std::string_view::npos;
}

}  // namespace

CSVReader::CSVReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

core::Error CSVReader::malformed(std::size_t line, std::string_view what) const {
  return core::Error::New(fmt::format("строка {}: {}", line, what));
}

core::Result<bool> CSVReader::Next(std::vector<std::string_view>& fields) {
  fields.clear();
  spans_.clear();
  unquoted_.clear();
  const std::string_view t = text_;
  const std::size_t n = t.size();

  // Empty lines hold no record.
  while (pos_ < n) {
    if (t[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (t[pos_] == '\r' && (pos_ + 1 == n || t[pos_ + 1] == '\n')) {
      pos_ += pos_ + 1 == n ? 1 : 2;
      ++line_;
    } else {
      break;
    }
  }
  if (pos_ >= n) return false;

  for (bool more = true; more;) {
    if (pos_ >= n || t[pos_] != '"') {
      // Unquoted: up to the next comma or line end; a CR before the line end belongs to it.
      const std::size_t start = pos_;
      std::size_t end = fieldEnd(t, pos_);
      if (end != std::string_view::npos && t[end] == '"') return malformed(line_, "кавычка внутри поля без кавычек");
      if (end == std::string_view::npos) end = n;
      std::size_t len = end - start;
      if ((end == n || t[end] == '\n') && len > 0 && t[end - 1] == '\r') --len;
      spans_.push_back({false, start, len});
      if (end == n) {
        pos_ = n;
        more = false;
      } else {
        pos_ = end + 1;
        if (t[end] == '\n') {
          ++line_;
          more = false;
        }
      }
      continue;
    }

    // Quoted: the text up to the closing quote, with doubled quotes read as one and CRLF as LF.
    // It stays a view of the input unless one of those made it differ.
    const std::size_t opened_on = line_;
    const std::size_t start = ++pos_;
    std::size_t seg = start;  // first byte not yet copied once the field is owned
    bool own = false;
    std::size_t own_at = 0;
    auto becomeOwned = [&] {
      if (own) return;
      own = true;
      own_at = unquoted_.size();
    };
    for (;;) {
      const std::size_t i = nextSpecial(t, pos_);
      if (i == std::string_view::npos) return malformed(opened_on, "поле в кавычках не закрыто");
      if (t[i] == '\n') {
        ++line_;
        pos_ = i + 1;
        continue;
      }
      if (t[i] == '\r') {
        if (i + 1 < n && t[i + 1] == '\n') {
          becomeOwned();
          unquoted_.append(t.substr(seg, i - seg));
          unquoted_ += '\n';
          seg = pos_ = i + 2;
          ++line_;
        } else {
          pos_ = i + 1;
        }
        continue;
      }
      if (i + 1 < n && t[i + 1] == '"') {  // a doubled quote
        becomeOwned();
        unquoted_.append(t.substr(seg, i + 1 - seg));
        seg = pos_ = i + 2;
        continue;
      }
      // The closing quote.
      if (own) {
        unquoted_.append(t.substr(seg, i - seg));
        spans_.push_back({true, own_at, unquoted_.size() - own_at});
      } else {
        spans_.push_back({false, start, i - start});
      }
      const std::size_t after = i + 1;
      if (after == n) {
        pos_ = n;
        more = false;
      } else if (t[after] == ',') {
        pos_ = after + 1;
      } else if (t[after] == '\n') {
        pos_ = after + 1;
        ++line_;
        more = false;
      } else if (t[after] == '\r' && (after + 1 == n || t[after + 1] == '\n')) {
        pos_ = after + 1 == n ? n : after + 2;
        ++line_;
        more = false;
      } else {
        return malformed(line_, "лишний текст после закрывающей кавычки");
      }
      break;
    }
  }

  fields.reserve(spans_.size());
  const std::string_view owned = unquoted_;
  for (const Span& s : spans_) fields.push_back(s.owned ? owned.substr(s.at, s.len) : t.substr(s.at, s.len));
  return true;
}

}  // namespace quorvane::source
