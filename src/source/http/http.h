// The one HTTP client of the program: every request to an addon site, a file host or the
// program's update site goes through it. It sets the user agent, follows redirects under a rule
// that keeps site keys on their own sites, turns failures into short Russian messages, decodes
// JSON, keeps two disk caches (revalidated JSON answers and whole lists with an age limit) and
// downloads archives to a file with a size limit, an MD5 digest and progress reports.
//
// One Client serves every thread at once. Connections, DNS answers and TLS sessions are shared
// between all requests of one Client.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "source/header.h"

namespace quorvane::source {

// A request that got an answer outside 200..299. Travels as the payload of the error; find it
// with asHTTPError or test it with IsStatus, whatever wrapping callers add.
struct HTTPError {
  int Status = 0;
  std::string Host{};  // host of the last request of the redirect chain, with its port if it had one
  std::string Body{};  // the first 512 bytes of the answer at most; kept for callers, never shown
  std::string Error() const;
};

const HTTPError* asHTTPError(const core::Error& err);
bool IsStatus(const core::Error& err, std::initializer_list<int> statuses);

// A copy of h with "Accept: application/json" added when h has no Accept field.
Header withAccept(const Header& h);

// Site key of a host name: one trailing dot dropped, lower-cased; an IP address is its own
// site; otherwise the last two labels, so two hosts under one registered name are one site.
std::string site(std::string_view host);
// Whether address is an https address on one of the domains or below one of them.
bool onSite(std::string_view address, const std::vector<std::string>& domains);

// One request of a redirect chain, as checkRedirect sees it.
struct Request {
  std::string Method{};
  std::string URL{};
  source::Header Header{};
};

// Judges the next request of a chain given the requests made so far: refuses the eleventh
// request, and strips "Authorization" and "X-Api-Key" from next when it leaves the first
// request's site or drops from https to plain http.
core::Error checkRedirect(Request& next, const std::vector<Request>& via);

namespace detail {
struct Transfer;
struct Shared;
}  // namespace detail

// An answer whose body is read on demand, straight from the connection. Movable, not copyable;
// destroying or closing it before the end of the body abandons the rest of the transfer.
// Must not outlive the Client that made it.
class Response {
 public:
  Response();
  ~Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;

  int Status() const;
  // The address of the last request of the redirect chain, and its host (with port, if any).
  const std::string& URL() const;
  const std::string& Host() const;
  const source::Header& Headers() const;
  // The declared length of the body as it will be read, or -1 when the answer declares none.
  std::int64_t ContentLength() const;

  // The next piece of the body, valid until the next call; empty at the end. A failure of the
  // connection is an error naming the host; an ended context gives the context's own error.
  core::Result<std::string_view> Next();
  // The body up to limit bytes; whatever lies beyond is left unread.
  core::Result<std::string> ReadAll(std::size_t limit);
  void Close();

 private:
  friend class Client;
  explicit Response(std::unique_ptr<detail::Transfer> t);
  std::unique_ptr<detail::Transfer> t_;
};

struct Downloaded {
  std::int64_t Bytes = 0;
  std::string MD5{};  // 32 lower-case hex digits
};

class Client {
 public:
  Client(std::filesystem::path cache_dir, std::string user_agent, const core::Clock& clock = core::SystemClock());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set at construction; not changed while requests run.
  std::string UserAgent{};         // sent unless a request sets its own "User-Agent"
  std::filesystem::path CacheDir;  // the cache files lie directly in it
  // Limit of one request, redirects and body included.
  std::chrono::milliseconds Timeout{std::chrono::seconds(300)};
  // Bound of a JSON answer or a cached list; a longer body is cut there.
  std::size_t BodyLimit = 100'663'296;

  // Any status is an answer. A transport failure reads "нет связи с <host>: <cause>"; an ended
  // context gives the context's own error. headers may be null; body, when given, is sent.
  core::Result<Response> send(const core::Context& ctx, std::string_view method, const std::string& address,
                              const Header* headers = nullptr, std::optional<std::string_view> body = std::nullopt);
  // As send, but an answer outside 200..299 becomes statusError's error.
  core::Result<Response> do_(const core::Context& ctx, std::string_view method, const std::string& address,
                             const Header* headers = nullptr, std::optional<std::string_view> body = std::nullopt);
  // The HTTPError of an answer (reads at most 512 bytes of its body and closes it).
  core::Error statusError(Response& resp);
  // Reads at most BodyLimit bytes of the body and decodes them as JSON into dst.
  core::Error decodeJSON(Response& resp, nlohmann::json& dst);

  core::Error GetJSON(const core::Context& ctx, const std::string& address, const Header& headers, nlohmann::json& dst);
  core::Error PostJSON(const core::Context& ctx, const std::string& address, const Header& headers,
                       const nlohmann::ordered_json& value, nlohmann::json& dst);
  // GET revalidated against the answer cache ("etag-<sha1 of address>.json" in CacheDir): an
  // unchanged answer, a refusal (403) or a rate limit (429) yields the stored body.
  core::Error GetJSONETag(const core::Context& ctx, const std::string& address, const Header& headers,
                          nlohmann::json& dst);
  // The answer GetJSONETag keeps for an address, read without asking the site; false when none
  // is kept.
  bool StoredJSON(const std::string& address, nlohmann::json& dst) const;
  // Judges a body before Cached keeps or returns it: an error refuses it.
  using BodyCheck = std::function<core::Error(std::string_view body)>;
  // A whole answer kept on disk as CacheDir/name, reused while younger than max_age, and used
  // at any age when the site cannot be reached. Calls are serialised. With a check, an answer it
  // refuses (a site's error page sent as success, a list cut short) is never written over the
  // disk copy and a disk copy it refuses counts as none; the check's error is returned when no
  // copy passes. It is called last on the body returned, so a check that decodes may keep what
  // it decoded.
  core::Result<std::string> Cached(const core::Context& ctx, const std::string& address, const std::string& name,
                                   std::chrono::seconds max_age, const BodyCheck& check = {});
  // Streams the answer into dest with an MD5 digest in the same pass, reporting progress to the
  // context's ProgressFunc. More than max_size bytes fail; dest is removed on every failure.
  core::Result<Downloaded> Download(const core::Context& ctx, const std::string& address, const Header& headers,
                                    const std::filesystem::path& dest, std::int64_t max_size);

  // The name of the answer-cache file of an address.
  static std::string etagFileName(std::string_view address);

 private:
  core::Result<Response> start(const core::Context& ctx, const Request& req, std::optional<std::string_view> body,
                               std::chrono::steady_clock::time_point deadline);

  const core::Clock& clock_;
  std::mutex mu_;  // held for the whole of each Cached call
  std::unique_ptr<detail::Shared> shared_;
};

// "Quorvane/" and the program's version.
std::string DefaultUserAgent();
std::unique_ptr<Client> NewClient(std::filesystem::path cache_dir, std::string user_agent = DefaultUserAgent());

}  // namespace quorvane::source
