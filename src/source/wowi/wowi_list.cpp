/*
 * Turns the site's JSON file list into an indexed list in memory and answers questions about its
 * entries. decodeFileList has forEachMember cut the text into members, parses them one at a time
 * and hands the objects to Decoder, which copies their texts into the list's arena and pools.
 * buildIndexes runs once after the last entry, because the indexes store positions in entries and
 * the folder ranges need complete counts. The lookups, the compatibility verdicts and addon only
 * read the finished list.
 */
#include "source/wowi/wowi_list.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/strings.h"
#include "platform/clock.h"
#include "source/text.h"
#include "wow/flavor.h"
#include "wow/names.h"

namespace quorvane::source {

namespace dom = simdjson::dom;

// Copies s into the arena and returns a view of the copy, which has no terminating zero. Each
// block is its own heap allocation, so when blocks_ grows only the pointers move and earlier views
// still hold.
std::string_view TextArena::Add(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > left_) {
    if (s.size() > kBlock / 4) {  // a long text gets a block of its own; the current one goes on
      blocks_.push_back(std::make_unique<char[]>(s.size()));
      std::memcpy(blocks_.back().get(), s.data(), s.size());
      return {blocks_.back().get(), s.size()};
    }
    // The rest of the old block is given up. It is smaller than s, so less than a quarter of a
    // block is lost.
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    cur_ = blocks_.back().get();
    left_ = kBlock;
  }
  std::memcpy(cur_, s.data(), s.size());
  std::string_view out(cur_, s.size());
  cur_ += s.size();
  left_ -= s.size();
  return out;
}

// The pointer leads into entries, so it holds only while that vector does not grow.
const wowiEntry* wowiList::find(std::string_view id) const {
  auto it = byID.find(id);
  return it == byID.end() ? nullptr : &entries[it->second];
}

// The key is looked up as given, so the caller folds it with folderKey first. The numbers in the
// span are positions in entries; an unknown folder gives an empty span.
std::span<const std::uint32_t> wowiList::installing(std::string_view key) const {
  auto it = byDir.find(key);
  if (it == byDir.end()) return {};
  return {dirEntries.data() + it->second.begin, it->second.size};
}

// Tries a whole number first, which keeps all 64 bits exact, and a floating-point number only when
// that fails. "1234.9" stops the first attempt at the point, reads as 1234.9 in the second and
// returns 1234.
std::int64_t flexIntText(std::string_view text) {
  text = core::TrimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty() || text == "null") return 0;
  // from_chars accepts a leading minus but not a plus.
  if (text.front() == '+') text.remove_prefix(1);
  const char* first = text.data();
  const char* last = first + text.size();
  std::int64_t n = 0;
  // The p == last test demands that the whole text was read; without it "12abc" would count as 12.
  if (auto [p, ec] = std::from_chars(first, last, n); ec == std::errc() && p == last) return n;
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d, std::chars_format::general);
  // Converting a double outside the target's range is undefined, so the limit stays a little below
  // 2^63, about 9.223e18.
  if (ec != std::errc() || p != last || !std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

namespace {

// The type is checked before each read, which is what value_unsafe relies on. Booleans, null,
// arrays and objects count as 0.
std::int64_t flexInt(dom::element v) {
  switch (v.type()) {
    case dom::element_type::INT64: return v.get_int64().value_unsafe();
    case dom::element_type::UINT64: {
      std::uint64_t u = v.get_uint64().value_unsafe();
      // Above INT64_MAX the cast would come out negative, so such a value counts as unreadable.
      return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    case dom::element_type::DOUBLE: {
      double d = v.get_double().value_unsafe();
      return (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) ? 0 : static_cast<std::int64_t>(d);
    }
    case dom::element_type::STRING: return flexIntText(v.get_string().value_unsafe());
    default: return 0;
  }
}

// The view points into the parser's own buffer, which the next parse overwrites; whoever keeps the
// text must copy it first. A value that is not a string gives an empty view.
std::string_view stringOf(dom::element v) {
  std::string_view s;
  if (v.get_string().get(s)) return {};
  return s;
}

enum class Field {
  Other,
  UID,
  CatID,
  Version,
  Date,
  Name,
  Author,
  InfoURL,
  Total,
  Monthly,
  Favorites,
  Compat,
  Dir,
  Thumbs,
  Images
};

// Choosing by length first leaves at most three comparisons for a key. "UIName" has 6 characters,
// so it is compared with "UIDate" and then matches. A new key has to go under the case of its
// exact length; the match is case-sensitive.
Field fieldOf(std::string_view key) {
  switch (key.size()) {
    case 3:
      if (key == "UID") return Field::UID;
      break;
    case 5:
      if (key == "UIDir") return Field::Dir;
      break;
    case 6:
      if (key == "UIDate") return Field::Date;
      if (key == "UIName") return Field::Name;
      if (key == "UIIMGs") return Field::Images;
      break;
    case 7:
      if (key == "UICATID") return Field::CatID;
      break;
    case 9:
      if (key == "UIVersion") return Field::Version;
      break;
    case 12:
      if (key == "UIAuthorName") return Field::Author;
      if (key == "UIIMG_Thumbs") return Field::Thumbs;
      break;
    case 13:
      if (key == "UIFileInfoURL") return Field::InfoURL;
      break;
    case 15:
      if (key == "UIDownloadTotal") return Field::Total;
      if (key == "UIFavoriteTotal") return Field::Favorites;
      if (key == "UICompatibility") return Field::Compat;
      break;
    case 17:
      if (key == "UIDownloadMonthly") return Field::Monthly;
      break;
    default: break;
  }
  return Field::Other;
}

// Appends to a list it only borrows, so the list must outlive it. Pool ranges hold positions
// instead of pointers and therefore survive the growth of the pools.
class Decoder {
 public:
  explicit Decoder(wowiList& l) : l_(l) {}

  // Keys may come in any order. A missing one leaves the field's default, and of a repeated one
  // the last value stands.
  void entry(dom::object obj) {
    wowiEntry e;
    for (dom::key_value_pair kv : obj) {
      switch (fieldOf(kv.key)) {
        case Field::UID: e.UID = l_.text.Add(stringOf(kv.value)); break;
        case Field::CatID: e.CatID = l_.text.Add(stringOf(kv.value)); break;
        case Field::Version: e.Version = l_.text.Add(stringOf(kv.value)); break;
        case Field::Date: e.Date = flexInt(kv.value); break;
        case Field::Name: e.Name = decoded(stringOf(kv.value)); break;
        case Field::Author: e.Author = decoded(stringOf(kv.value)); break;
        case Field::InfoURL: e.InfoURL = l_.text.Add(stringOf(kv.value)); break;
        case Field::Total: e.DownloadTotal = flexInt(kv.value); break;
        case Field::Monthly: e.DownloadMonthly = flexInt(kv.value); break;
        case Field::Favorites: e.Favorites = flexInt(kv.value); break;
        case Field::Compat: e.Compatibility = versions(kv.value); break;
        case Field::Dir: e.Dirs = texts(kv.value, false); break;
        case Field::Thumbs: e.Thumbs = texts(kv.value, true); break;
        case Field::Images: e.Images = texts(kv.value, true); break;
        case Field::Other: break;
      }
    }
    // For "12a" from_chars stores 12 and stops at the letter, so the result goes into a local
    // first and reaches e.num only when the whole id was a number.
    std::int64_t num = 0;
    if (auto [p, ec] = std::from_chars(e.UID.data(), e.UID.data() + e.UID.size(), num);
        ec == std::errc() && p == e.UID.data() + e.UID.size()) {
      e.num = num;
    }
    l_.entries.push_back(e);
  }

 private:
  // Names and authors come with HTML character references ("Hotkey Halo &amp; Friends").
  std::string_view decoded(std::string_view s) {
    // Without an ampersand there is nothing to unescape, which saves building a temporary string.
    if (s.find('&') == std::string_view::npos) return l_.text.Add(s);
    return l_.text.Add(unescapeHTML(s));
  }

  // The range starts at the pool's present end and grows with each push, so nothing else may
  // append to the pool meanwhile. With 5 versions stored, two more objects give begin 5, size 2. A
  // value that is not an array gives an empty range.
  PoolRange versions(dom::element v) {
    PoolRange r{static_cast<std::uint32_t>(l_.versions.size()), 0};
    dom::array arr;
    if (v.get_array().get(arr)) return r;
    for (dom::element item : arr) {
      dom::object o;
      if (item.get_object().get(o)) continue;
      std::string_view version;
      if (dom::element ver; !o.at_key("version").get(ver)) version = stringOf(ver);
      auto iface = wow::PatchToInterface(version);
      l_.versions.push_back({l_.text.Add(version), iface ? *iface : -1});
      ++r.size;
    }
    return r;
  }

  // keep_place: a member of another type still takes its place (as an empty text), so that
  // thumbnails and pictures stay paired by position.
  PoolRange texts(dom::element v, bool keep_place) {
    PoolRange r{static_cast<std::uint32_t>(l_.texts.size()), 0};
    dom::array arr;
    if (v.get_array().get(arr)) return r;
    for (dom::element item : arr) {
      std::string_view s;
      // The read stands first in the condition so that s is filled whatever keep_place says. From
      // ["a", 7, "b"] come "a", "", "b" with keep_place and "a", "b" without.
      if (item.get_string().get(s) && !keep_place) continue;
      l_.texts.push_back(l_.text.Add(s));
      ++r.size;
    }
    return r;
  }

  wowiList& l_;
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Walks a JSON list and hands each member's text (begin, end) to fn, which checks the member
// itself. The walk checks what lies between the members: the brackets, the commas, and that
// strings and nesting close. A member that holds more than one value is left to fn to refuse.
template <typename Fn>
core::Error forEachMember(std::string_view s, Fn&& fn) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < n && isSpace(s[i])) ++i;
  };
  // Captures i by reference, so the message names the byte where the walk stands at the moment of
  // failure.
  auto fail = [&](std::string_view what) { return core::Error::New(fmt::format("json: {} at byte {}", what, i)); };
  skipSpace();
  if (i == n) return fail("unexpected end of input");
  if (s[i] != '[') {
    const char* kind = s[i] == '{' ? "an object" : s[i] == '"' ? "a string" : "a value";
    return core::Error::New(fmt::format("json: cannot read {} as a list of files", kind));
  }
  ++i;
  skipSpace();
  // The empty list is settled here because the loop below would report it as a missing member.
  if (i < n && s[i] == ']') {
    ++i;
    skipSpace();
    return i == n ? core::Error{} : fail("unexpected text after the list");
  }
  while (true) {
    skipSpace();
    const std::size_t begin = i;
    // Counts braces and brackets together; a mismatched pair such as "[}" passes the walk and is
    // left to fn.
    int depth = 0;
    while (i < n) {
      const char c = s[i];
      if (c == '"') {
        // Jump to the closing quote: one not preceded by an odd number of backslashes.
        std::size_t q = i + 1;
        while (true) {
          const void* hit = q < n ? std::memchr(s.data() + q, '"', n - q) : nullptr;
          if (!hit) return fail("unterminated string");
          q = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
          // In \" the single backslash escapes the quote and the search goes on; in \\" the two
          // form an escaped backslash, so the quote closes the string. The count stops at the
          // opening quote.
          std::size_t slashes = 0;
          while (q - slashes > i + 1 && s[q - slashes - 1] == '\\') ++slashes;
          if (slashes % 2 == 0) break;
          ++q;
        }
        i = q + 1;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // A closing bracket at depth 0 belongs to the list, not to the member. A brace there has
        // no partner and is refused below.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++i;
    }
    if (i == n) return fail("unexpected end of input");
    std::size_t end = i;
    while (end > begin && isSpace(s[end - 1])) --end;
    // Catches both a doubled comma, as in [1,,2], and one before the closing bracket, as in [1,].
    if (end == begin) return fail("missing list member");
    if (s[i] == '}') return fail("unexpected '}'");
    // An error from fn ends the walk and is returned unchanged; the members before it have already
    // been handed over.
    if (core::Error err = fn(begin, end)) return err;
    if (s[i] == ']') break;
    ++i;  // the comma
  }
  ++i;  // the closing bracket
  skipSpace();
  return i == n ? core::Error{} : fail("unexpected text after the list");
}

// Fills the folded search texts, then both indexes. The map keys are views, so they must point
// into the arena and not at local strings.
void buildIndexes(wowiList& l) {
  l.byID.reserve(l.entries.size());
  struct Pair {
    std::string_view key;
    std::uint32_t entry;
  };
  std::vector<Pair> pairs;
  pairs.reserve(l.entries.size() * 2);
  std::string more;
  for (std::uint32_t i = 0; i < l.entries.size(); ++i) {
    wowiEntry& e = l.entries[i];
    std::string name = core::ToLowerUnicode(e.Name);
    // A name that is already lower-case shares its text instead of being stored twice.
    e.NameFold = name == e.Name ? e.Name : l.text.Add(name);
    // Author "AB" with the folders "Foo" and "Bar" becomes "ab\nfoo bar".
    more = e.Author;
    more += '\n';
    for (std::size_t k = 0; std::string_view d : l.dirs(e)) more.append(k++ ? " " : "").append(d);
    e.MoreFold = l.text.Add(core::ToLowerUnicode(more));
    if (e.UID.empty()) continue;        // a project without an id can be neither looked up nor installed
    l.byID.insert_or_assign(e.UID, i);  // a repeated id: the later entry wins
    for (std::string_view dir : l.dirs(e)) {
      std::string key = folderKey(dir);
      // The local key dies with this iteration, so the pair takes the entry's own view when
      // folding changed nothing and an arena copy otherwise.
      pairs.push_back({key == dir ? dir : l.text.Add(key), i});
    }
  }
  // Count the entries of every folder, then lay the ranges out one after the other.
  l.byDir.reserve(pairs.size());
  // If entries 0 and 2 install "a" and entry 1 installs "b", the sizes are 2 and 1. Should the map
  // yield "a" first, the ranges begin at 0 and 2, and dirEntries ends up as 0, 2, 1.
  for (const Pair& p : pairs) ++l.byDir[p.key].size;
  std::uint32_t next = 0;
  for (auto& [key, range] : l.byDir) {
    range.begin = next;
    next += range.size;
    // From here on size counts the slots already filled, so that the last pass knows where to
    // write next.
    range.size = 0;
  }
  l.dirEntries.resize(next);
  for (const Pair& p : pairs) {
    // Pairs are in entry order, so a repeat by the same entry can only match the last slot filled.
    // Skipping it leaves a spare slot behind the range, which size does not cover.
    PoolRange& r = l.byDir[p.key];
    // A folder named twice by one entry counts once.
    if (r.size > 0 && l.dirEntries[r.begin + r.size - 1] == p.entry) continue;
    l.dirEntries[r.begin + r.size++] = p.entry;
  }
}

}  // namespace

std::string folderKey(std::string_view name) { return wow::FolderKey(name); }

// The first error from the walk or the parser discards everything decoded so far, so a caller gets
// a complete, indexed list or none.
core::Result<std::shared_ptr<wowiList>> decodeFileList(std::string_view json) {
  auto l = std::make_shared<wowiList>();
  // Only a guess at the capacity: 20,000,000 bytes reserve room for 39,062 entries, and the vector
  // still grows if there are more.
  l->entries.reserve(json.size() / 512);
  Decoder d(*l);
  // Each member is parsed on its own with one small parser that stays in the processor's cache;
  // parsing the whole list at once would build and touch a document many times the list's size.
  dom::parser parser;
  core::Error err = forEachMember(json, [&](std::size_t begin, std::size_t end) -> core::Error {
    dom::element member;
    // The parser reads a little past the member; inside the list's text that is allowed.
    const bool padded = end + simdjson::SIMDJSON_PADDING <= json.size();
    // The last argument makes the parser copy the member into a padded buffer of its own, needed
    // when the member ends too near the end of the list's text.
    auto e = parser.parse(json.data() + begin, end - begin, !padded).get(member);
    std::string fixed;
    if (e == simdjson::UTF8_ERROR) {
      // A stray byte that is not UTF-8 costs that text a replacement character, not the list.
      fixed = core::ToValidUTF8(json.substr(begin, end - begin));
      e = parser.parse(fixed).get(member);
    }
    if (e) return core::Error::New(fmt::format("{} (list member at byte {})", simdjson::error_message(e), begin));
    dom::object obj;
    if (!member.get_object().get(obj)) d.entry(obj);
    return {};
  });
  if (err) return err;
  buildIndexes(*l);
  return l;
}

core::Time entryTime(std::int64_t millis) {
  // Up to the end of year 9999; anything else is no date the site could mean.
  if (millis <= 0 || millis > 253'402'300'799'999) return core::ZeroTime();
  return core::Time(std::chrono::milliseconds(millis));
}

// A year of 0 from the clock means there is no date to show, and the text is empty.
std::string localDate(core::Time t) {
  const platform::LocalTime l = platform::ToLocal(t);
  if (l.year == 0) return {};
  return fmt::format("{:02d}.{:02d}.{:04d}", l.day, l.month, l.year);
}

// A marked version the flavor supports decides first, whatever the date. Marked versions that do
// not fit never give "no" by themselves; only an update older than the flavor's start does. The
// views returned are of literals, so they outlive the list.
std::string_view compatVerdict(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor) {
  for (const wowiVersion& v : l.compatibility(e)) {
    if (v.iface >= 0 && flavor.SupportsInterface(v.iface)) return "yes";
  }
  // Without a start date for the flavor or a usable date for the entry there is nothing to
  // compare, and the verdict stays "unknown".
  if (!core::IsZero(flavor.Since)) {
    core::Time t = entryTime(e.Date);
    if (!core::IsZero(t) && t < flavor.Since) return "no";
  }
  return "unknown";
}

Verdict compat(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor) {
  std::string_view v = compatVerdict(l, e, flavor);
  if (v == "yes") return {v, {}};
  // This verdict is reached only with a usable entry date, so the zero time is not formatted here.
  if (v == "no") return {v, "не обновлялся с " + localDate(entryTime(e.Date))};
  auto listed = l.compatibility(e);
  if (listed.empty()) return {v, "совместимость на сайте не указана"};
  std::string note = "на сайте указано: ";
  // Names at most the first three marked versions, in the site's order, to keep the note short.
  for (std::size_t i = 0; i < listed.size() && i < 3; ++i) {
    if (i > 0) note += ", ";
    note += listed[i].version;
  }
  return {v, std::move(note)};
}

Addon addon(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor) {
  Addon a;
  a.Source = "wowi";
  a.ID = e.UID;
  a.Name = e.Name;
  a.Author = e.Author;
  a.URL = e.InfoURL;
  a.Downloads = e.DownloadTotal;
  a.Likes = e.Favorites;
  a.Updated = entryTime(e.Date);
  a.Version = e.Version;
  for (std::string_view d : l.dirs(e)) a.Folders.emplace_back(d);
  // Takes the first place even when it holds an empty text, which texts stores for a member that
  // is not a string.
  if (auto th = l.thumbs(e); !th.empty()) a.Thumb = th.front();
  Verdict v = compat(l, e, flavor);
  a.Compat = v.compat;
  a.CompatNote = std::move(v.note);
  return a;
}

}  // namespace quorvane::source
