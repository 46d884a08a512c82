/*
 * Percent-encodes and decodes text, reads query strings, and splits URLs into parts and joins them
 * again. One decoder and one encoder serve the different parts of a URL, with Mode choosing the
 * rules and should_escape holding the character classes for both. URL::Parse cuts pieces off the
 * text in a fixed order (fragment, scheme, query, authority, path), each step working on what the
 * last one left in rest. Host, Path and Fragment are stored decoded and encoded again by String,
 * while User, Opaque and RawQuery stay as written.
 */
#include "core/url.h"

#include <algorithm>
#include <map>

#include "core/strings.h"

namespace quorvane::core {

namespace {

// The part of a URL a text belongs to. Path is a whole path whose slashes separate, PathSegment a
// single piece in which a slash is data; Zone is used for hosts in brackets.
enum class Mode { Path, Host, Zone, QueryComponent, Fragment, PathSegment };

bool ishex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters that passed ishex; others would give a meaningless number.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The character classes read best as one line each.
// clang-format off
bool should_escape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        // In a whole path only '?' of this group would be misread, as the start of the query; '/'
        // must stay a separator.
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  // What is left, such as space, '%', '#', control characters and non-ASCII bytes, is escaped. '%'
  // has to be among them, or a literal "%41" would decode to "A".
  return true;
}
// clang-format on

Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: "%4" at the end of the text is an error, and the message quotes at
      // most three bytes of it.
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) {
        return Error::New("invalid URL escape " + Quote(s.substr(i, std::min<std::size_t>(3, s.size() - i))));
      }
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      char v = static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      // In a host only %-escapes of non-ASCII bytes are allowed (and %25 in a zone).
      if (mode == Mode::Host && static_cast<unsigned char>(v) < 0x80 && s.substr(i, 3) != "%25") {
        return Error::New("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      out += v;
      // Together with the loop's own step this passes the whole escape, so the output is not
      // decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      // '+' means a space only in query text; elsewhere it stays a plus.
      out += ' ';
    } else {
      // Raw non-ASCII bytes pass in a host, while ASCII characters that would need escaping there,
      // such as a space, are refused.
      if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
          should_escape(static_cast<unsigned char>(c), mode)) {
        return Error::New("invalid character " + Quote(std::string(1, c)) + " in host name");
      }
      out += c;
    }
  }
  return out;
}

std::string escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char shifted right would index before the start of hex.
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (should_escape(c, mode)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text includes its colon. Nothing at all and a lone ":" both pass; otherwise only digits may
// follow.
bool valid_optional_port(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the port but leaves it, and any brackets, in the result; Hostname and Port take them
// apart later.
Result<std::string> parse_host(std::string_view host) {
  if (host.starts_with("[")) {
    auto i = host.rfind(']');
    if (i == std::string_view::npos) return Error::New("missing ']' in host");
    // Colons inside the brackets belong to an IPv6 address, so only the text after the last ']'
    // can be a port.
    std::string_view colon_port = host.substr(i + 1);
    if (!valid_optional_port(colon_port)) {
      return Error::New("invalid port " + Quote(colon_port) + " after host");
    }
    return unescape(host, Mode::Zone);
  }
  if (auto i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!valid_optional_port(colon_port)) {
      return Error::New("invalid port " + Quote(colon_port) + " after host");
    }
  }
  return unescape(host, Mode::Host);
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }
std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
// Escapes '/' too, so "a/b" becomes "a%2Fb" and stays one segment.
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }

// Keeps pairs in their order with duplicates: "a=1&a=2&b" gives (a,1), (a,2) and (b,""). A piece
// that is empty, contains ';' or has a bad escape is dropped without an error.
Query Query::Parse(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    std::string_view key = raw;
    if (auto i = raw.find('&'); i != std::string_view::npos) {
      key = raw.substr(0, i);
      raw = raw.substr(i + 1);
    } else {
      raw = {};
    }
    if (key.find(';') != std::string_view::npos || key.empty()) continue;
    std::string_view value;
    // Splits at the first '=' and before decoding, so "k=a=b" has the value "a=b" and an escaped
    // %3D can be part of a key.
    if (auto i = key.find('='); i != std::string_view::npos) {
      value = key.substr(i + 1);
      key = key.substr(0, i);
    }
    auto k = QueryUnescape(key);
    auto v = QueryUnescape(value);
    if (!k || !v) continue;
    q.pairs_.emplace_back(std::move(*k), std::move(*v));
  }
  return q;
}

// The first of several equal keys wins. A missing key and an empty value look the same here; Has
// tells them apart.
std::string Query::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return {};
}

bool Query::Has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == key; });
}

std::string Query::Encode() const {
  std::vector<std::pair<std::string, std::string>> sorted = pairs_;
  // Sorted by key alone, and stable so that repeated keys keep their order: b=2, a=1, b=1 becomes
  // "a=1&b=2&b=1".
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

Result<URL> URL::Parse(std::string_view raw) {
  URL u;
  std::string_view rest = raw;
  // Cut off first, because a '?', ':' or '/' behind the '#' belongs to the fragment.
  if (auto i = rest.find('#'); i != std::string_view::npos) {
    auto frag = unescape(rest.substr(i + 1), Mode::Fragment);
    if (!frag) return Error::Wrap("parse " + Quote(raw) + ": ", frag.error());
    u.Fragment = std::move(*frag);
    rest = rest.substr(0, i);
  }
  auto fail = [&](std::string why) { return Error::New("parse " + Quote(raw) + ": " + why); };
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  if (rest.empty()) return u;
  // Scheme: a letter, then letters, digits, '+', '-', '.', up to ':'.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter) continue;
    if (other) {
      // A scheme cannot start with a digit or a sign, so the text is taken to have none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      // Whatever stands before the colon counts, so "localhost:80" has the scheme "localhost" and
      // the opaque part "80".
      u.Scheme = ToLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  // A single '?' at the very end means an empty query; the flag lets String write it back. "a?b?"
  // has two, so its query is "b?".
  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (auto i = rest.find('?'); i != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(i + 1));
    rest = rest.substr(0, i);
  }
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      // A scheme without a slash after it, as in "mailto:x", has no host or path to split.
      u.Opaque = std::string(rest);
      return u;
    }
    auto seg = rest.substr(0, rest.find('/'));
    // Reached by texts such as "1a:b", whose colon did not end a valid scheme.
    if (seg.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    std::string_view after;
    if (auto i = authority.find('/'); i != std::string_view::npos) {
      after = authority.substr(i);
      authority = authority.substr(0, i);
    }
    std::string_view host = authority;
    // The last '@' separates, so "a@b@host" has the user "a@b". HasUser keeps "@host", with its
    // empty user, apart from "host".
    if (auto i = authority.rfind('@'); i != std::string_view::npos) {
      u.User = std::string(authority.substr(0, i));
      u.HasUser = true;
      host = authority.substr(i + 1);
    }
    auto h = parse_host(host);
    if (!h) return fail(h.error().text());
    u.Host = std::move(*h);
    rest = after;
  }
  auto path = unescape(rest, Mode::Path);
  if (!path) return fail(path.error().text());
  u.Path = std::move(*path);
  return u;
}

// The host without port or brackets: "[::1]:80" gives "::1" and "example.com:80" gives
// "example.com".
std::string URL::Hostname() const {
  std::string_view h = Host;
  if (h.starts_with('[')) {
    auto i = h.find(']');
    return std::string(i == std::string_view::npos ? h.substr(1) : h.substr(1, i - 1));
  }
  auto i = h.rfind(':');
  return std::string(i == std::string_view::npos ? h : h.substr(0, i));
}

std::string URL::Port() const {
  std::string_view h = Host;
  auto close = h.rfind(']');
  auto i = h.rfind(':');
  // A colon before the closing bracket is part of the address: in "[::1]" the last colon is at 2
  // and the bracket at 4, so there is no port.
  if (i == std::string_view::npos || (close != std::string_view::npos && i < close)) return {};
  return std::string(h.substr(i + 1));
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      out += "//";
      if (HasUser) {
        out += User;
        out += '@';
      }
      // Brackets and colons stay, but a decoded '%' before a zone is written as "%25" again.
      out += escape(Host, Mode::Host);
    }
    out += escape(Path, Mode::Path);
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    // Added as it is, since Parse never decoded it; encoding here would escape its '%' signs a
    // second time.
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += escape(Fragment, Mode::Fragment);
  }
  return out;
}

}  // namespace quorvane::core
