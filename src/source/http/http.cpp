/*
 * Carries requests through redirects and turns the answers into JSON, cached text or errors. send
 * is the base: it opens each hop through start, lets checkRedirect strip keys, and returns the
 * final answer whatever its status; do_ adds the 2xx test. GetJSON and PostJSON build on do_ and
 * decodeJSON. GetJSONETag uses send because it must see a 304 itself, and Cached uses do_ plus the
 * age of a file. Both caches write through writeCache, and Cached holds mu_ from start to end.
 */
#include "source/http/http.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "core/version.h"
#include "source/http/transport.h"

namespace quorvane::source {

namespace fs = std::filesystem;

// ---- Errors ----

std::string HTTPError::Error() const {
  // The number is always in the text; the switch only adds a hint, so 404 gives "<host> ответил
  // 404 (не найдено)" and 500 gives no hint.
  std::string msg = fmt::format("{} ответил {}", Host, Status);
  switch (Status) {
    case 401:
    case 403: msg += " (доступ запрещён: проверьте ключ или лимит запросов)"; break;
    case 404: msg += " (не найдено)"; break;
    case 429: msg += " (слишком много запросов, попробуйте позже)"; break;
    default: break;
  }
  return msg;
}

const HTTPError* asHTTPError(const core::Error& err) { return err ? err.As<HTTPError>() : nullptr; }

bool IsStatus(const core::Error& err, std::initializer_list<int> statuses) {
  const HTTPError* he = asHTTPError(err);
  // False for no error and for errors without an HTTPError, such as a lost connection.
  return he && std::find(statuses.begin(), statuses.end(), he->Status) != statuses.end();
}

Header withAccept(const Header& h) {
  Header out = h;
  if (!out.Has("Accept")) out.Set("Accept", "application/json");
  return out;
}

// ---- Sites ----

namespace {

bool isIPv4(std::string_view h) {
  auto parts = core::Split(h, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    // The limit of three digits also keeps std::stoi in range: it sees 999 at most, so it cannot
    // throw.
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

}  // namespace

std::string site(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string h = core::ToLowerASCII(host);
  // Host names never hold a colon, so one means an IPv6 address.
  if (h.find(':') != std::string::npos || isIPv4(h)) return h;
  auto labels = core::Split(h, ".");
  // "a.files.example.com" splits into four labels and gives "example.com"; a host of one or two
  // labels is returned whole.
  if (labels.size() > 2) return labels[labels.size() - 2] + "." + labels.back();
  return h;
}

bool onSite(std::string_view address, const std::vector<std::string>& domains) {
  auto u = core::URL::Parse(address);
  if (!u || !core::EqualFoldASCII(u->Scheme, "https")) return false;
  std::string host = core::ToLowerASCII(u->Hostname());
  for (const auto& d : domains) {
    // An empty domain would otherwise match an empty host or one ending in a dot.
    if (d.empty()) continue;
    std::string dom = core::ToLowerASCII(d);
    // The added dot makes the match stop at a label border: "cdn.example.com" is below
    // "example.com", "myexample.com" is not.
    if (host == dom || host.ends_with("." + dom)) return true;
  }
  return false;
}

core::Error checkRedirect(Request& next, const std::vector<Request>& via) {
  // via already holds the request just answered, so ten entries mean that next would be the
  // eleventh.
  if (via.size() >= 10) return core::Error::New("слишком много перенаправлений");
  if (via.empty()) return {};
  auto first = core::URL::Parse(via.front().URL);
  auto to = core::URL::Parse(next.URL);
  // An address that does not parse gets an empty site, which differs from any real one, so the
  // keys are dropped.
  std::string from_site = first ? site(first->Hostname()) : std::string();
  std::string to_site = to ? site(to->Hostname()) : std::string();
  bool downgrade = first && first->Scheme == "https" && (!to || to->Scheme != "https");
  // The comparison is with the first request, not the previous hop: from api.example.com to
  // files.example.com over https the keys stay, to example.net they go.
  if (from_site != to_site || downgrade) {
    next.Header.Del("Authorization");
    next.Header.Del("X-Api-Key");
  }
  return {};
}

// ---- Requests ----

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

core::Result<Response> Client::send(const core::Context& ctx, std::string_view method, const std::string& address,
                                    const Header* headers, std::optional<std::string_view> body) {
  auto parsed = core::URL::Parse(address);
  if (!parsed) return parsed.error();
  // An ended context outranks the transport's own cause, so a cancelled request is not reported as
  // a lost connection.
  auto failure = [&](const core::Error& cause) -> core::Error {
    if (ctx.Done()) return ctx.Err();
    return core::Error::Wrap("нет связи с " + parsed->Host + ": ", cause);
  };
  if (ctx.Done()) return ctx.Err();

  // Computed once, before the loop, so all hops share one time limit instead of each getting a
  // fresh one.
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  const Request first{std::string(method), address, headers ? *headers : Header()};
  Request req = first;
  std::vector<Request> via;
  for (;;) {
    auto resp = start(ctx, req, body, deadline);
    if (!resp) return failure(resp.error());
    int status = resp->Status();
    std::string location = resp->Headers().Get("Location");
    // A redirect status without a Location cannot be followed and is handed back as an ordinary
    // answer.
    if (!isRedirect(status) || location.empty()) return resp;

    // A relative location is resolved against the hop that sent it, not against the first address.
    auto target = resolveLocation(req.URL, location);
    if (!target) return failure(core::Error::New("bad redirect location " + core::Quote(location)));
    via.push_back(req);
    // Every request of the chain starts from the first request's fields.
    Request next{req.Method, *target, first.Header};
    // 307 and 308 repeat the method and body. After 301, 302 or 303 a POST goes on as a GET; body
    // is reset for the rest of the chain, and the fields that described it are removed.
    if (status != 307 && status != 308 && next.Method != "GET" && next.Method != "HEAD") {
      next.Method = "GET";
      body.reset();
      next.Header.Del("Content-Type");
      next.Header.Del("Content-Length");
    }
    // Runs after next is complete, since it edits the fields of next in place.
    if (core::Error err = checkRedirect(next, via)) return failure(err);
    resp->Close();
    req = std::move(next);
  }
}

core::Result<Response> Client::do_(const core::Context& ctx, std::string_view method, const std::string& address,
                                   const Header* headers, std::optional<std::string_view> body) {
  auto resp = send(ctx, method, address, headers, body);
  if (!resp) return resp;
  if (resp->Status() < 200 || resp->Status() > 299) return statusError(*resp);
  return resp;
}

core::Error Client::statusError(Response& resp) {
  auto body = resp.ReadAll(512);
  HTTPError he{resp.Status(), resp.Host(), body ? std::move(*body) : std::string()};
  resp.Close();
  // The text is built before he is moved into the error's payload.
  std::string text = he.Error();
  return core::Error::WithPayload(std::move(text), std::move(he));
}

namespace {

// Cache files are written whole (temporary file, then renamed) and are readable by all, like
// the folder they lie in; failures are left for the next request to repair.
void writeCache(const fs::path& dir, const fs::path& file, std::string_view data) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Permissions are touched only after a successful write; ec is ignored, so a failure here does
  // not fail the request.
  if (!core::WriteFileAtomic(file, data)) {
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, ec);
  }
}

core::Error notUnderstood(const std::string& host, const core::Error& cause) {
  return core::Error::Wrap(host + " вернул непонятный ответ: ", cause);
}

}  // namespace

core::Error Client::decodeJSON(Response& resp, core::Value& dst) {
  auto body = resp.ReadAll(BodyLimit);
  std::string host = resp.Host();
  resp.Close();
  // dst is assigned only once parsing has succeeded, so on an error the caller's value is
  // unchanged. A body cut at BodyLimit will normally fail to parse and end as the "непонятный
  // ответ" error.
  if (!body) return body.error();
  auto j = core::ParseJSON(*body);
  if (!j) return notUnderstood(host, j.error());
  dst = std::move(*j);
  return {};
}

core::Error Client::GetJSON(const core::Context& ctx, const std::string& address, const Header& headers,
                            core::Value& dst) {
  Header h = withAccept(headers);
  auto resp = do_(ctx, "GET", address, &h);
  if (!resp) return resp.error();
  return decodeJSON(*resp, dst);
}

core::Error Client::PostJSON(const core::Context& ctx, const std::string& address, const Header& headers,
                             const core::Json& value, core::Value& dst) {
  std::string body = core::DumpJSON(value);
  Header h = withAccept(headers);
  // Set, not Add: it replaces any Content-Type the caller passed.
  h.Set("Content-Type", "application/json");
  auto resp = do_(ctx, "POST", address, &h, body);
  if (!resp) return resp.error();
  return decodeJSON(*resp, dst);
}

std::string Client::etagFileName(std::string_view address) {
  // The digest gives a name of fixed length, 40 hex digits, free of the slashes and question marks
  // an address may hold.
  return "etag-" + core::HexDigest(core::Digest::SHA1, address) + ".json";
}

core::Error Client::GetJSONETag(const core::Context& ctx, const std::string& address, const Header& headers,
                                core::Value& dst) {
  const fs::path file = CacheDir / etagFileName(address);
  std::string etag;
  core::Value stored;
  if (auto text = core::ReadFile(file)) {
    if (auto entry = core::ParseJSON(*text); entry && entry->is_object()) {
      const auto* body = core::Find(*entry, "body");
      etag = core::GetString(*entry, "etag");
      // A tag is useful only with a body to fall back on. Without one the tag is dropped, the
      // request goes out unconditional, and a 304 is not answered from an empty store.
      if (etag.empty() || !body || body->is_null()) {
        etag.clear();
      } else {
        stored = *body;
      }
    }
  }

  Header h = withAccept(headers);
  if (!etag.empty()) h.Set("If-None-Match", etag);
  auto resp = send(ctx, "GET", address, &h);
  if (!resp) return resp.error();
  int status = resp->Status();
  // With a stored body, a refusal or rate limit counts as success and gives the older data;
  // without one, the same statuses become errors below.
  if (!etag.empty() && (status == 304 || status == 403 || status == 429)) {
    resp->Close();
    dst = std::move(stored);
    return {};
  }
  if (status < 200 || status > 299) return statusError(*resp);

  auto raw = resp->ReadAll(BodyLimit);
  std::string host = resp->Host();
  std::string new_etag = resp->Headers().Get("ETag");
  resp->Close();
  if (!raw) return raw.error();
  auto j = core::ParseJSON(*raw);
  if (!j) return notUnderstood(host, j.error());
  // An answer without an ETag could not be revalidated, so it is not stored and an existing cache
  // file stays as it is.
  if (!new_etag.empty()) {
    core::Json entry = core::Json::object();
    entry["etag"] = new_etag;
    // Copies the document, which must happen before it is moved into dst below.
    entry["body"] = *j;
    writeCache(CacheDir, file, core::DumpJSON(entry));  // a cache that cannot be written costs a request later
  }
  dst = std::move(*j);
  return {};
}

core::Result<std::string> Client::Cached(const core::Context& ctx, const std::string& address, const std::string& name,
                                         std::chrono::seconds max_age) {
  // Held during the download too, so a second caller for the same name waits and can then use the
  // file just written.
  std::lock_guard lock(mu_);
  const fs::path file = CacheDir / name;
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  if (!ec) {
    // The file clock may have another epoch than the system clock, so the time is converted before
    // it is subtracted from clock_.Now().
    auto mod = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(modified));
    if (clock_.Now() - mod < max_age) {
      if (auto data = core::ReadFile(file)) return data;
    }
  }

  core::Error failed;
  if (auto resp = do_(ctx, "GET", address)) {
    auto body = resp->ReadAll(BodyLimit);
    resp->Close();
    if (body) {
      writeCache(CacheDir, file, *body);  // the rename keeps a half-written copy from ever being read
      return body;
    }
    failed = body.error();
  } else {
    failed = resp.error();
  }
  // Offline, refused or cut short: an old copy is better than nothing.
  if (auto data = core::ReadFile(file)) return data;
  // Reached only when the request failed and no copy could be read; the error is the request's,
  // not the file's.
  return failed;
}

std::string DefaultUserAgent() { return "Quorvane/" + std::string(core::Version()); }

std::unique_ptr<Client> NewClient(fs::path cache_dir, std::string user_agent) {
  // The clock argument keeps its default, so Cached measures age by the system clock.
  return std::make_unique<Client>(std::move(cache_dir), std::move(user_agent));
}

}  // namespace quorvane::source
