// The libcurl side of the client: one transfer per request, driven by the reading thread, so
// an answer's body is pulled from the connection only as fast as the caller consumes it and a
// cancelled context stops the transfer within a few tens of milliseconds.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/endpoints.h"
#include "core/strings.h"
#include "core/url.h"
#include "source/http/http.h"
#include "source/http/transport.h"

namespace quorvane::source {

namespace detail {

// What every request of one Client shares: the connection pool, DNS answers and TLS sessions.
struct Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The trusted certificates, parsed once and handed to every new TLS connection (parsing the
  // system's bundle for each connection would cost more than the handshake itself): the
  // system's authorities plus, when configured, one extra file. Rebuilt when that file changes.
  std::mutex ca_mu;
  X509_STORE* store = nullptr;
  std::string store_for;
  bool store_built = false;
  std::string default_ca, default_ca_path;

  ~Shared() { X509_STORE_free(store); }

  // A reference the caller releases with X509_STORE_free.
  X509_STORE* trustStore(const std::string& extra) {
    std::lock_guard lock(ca_mu);
    if (!store_built || extra != store_for) {
      X509_STORE* fresh = X509_STORE_new();
      if (fresh) {
        bool loaded = false;
        if (!default_ca.empty()) loaded |= X509_STORE_load_file(fresh, default_ca.c_str()) == 1;
        if (!default_ca_path.empty()) loaded |= X509_STORE_load_path(fresh, default_ca_path.c_str()) == 1;
        if (!loaded) X509_STORE_set_default_paths(fresh);
        if (!extra.empty()) X509_STORE_load_file(fresh, extra.c_str());
      }
      X509_STORE_free(store);  // connections that use it keep their own reference
      store = fresh;
      store_for = extra;
      store_built = true;
      ERR_clear_error();
    }
    if (store) X509_STORE_up_ref(store);
    return store;
  }
};

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool in_multi = false;
  curl_slist* req_headers = nullptr;
  curl_slist* connect_to = nullptr;
  X509_STORE* trust = nullptr;
  core::Context ctx;

  std::string url;
  std::string host;  // host[:port] of url
  int status = 0;
  Header headers;
  std::int64_t length = -1;
  bool headers_done = false;
  bool done = false;
  bool abandoned = false;  // stopped because the context ended
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string buf;  // received and not yet handed out
  std::size_t pos = 0;
  bool paused = false;

  ~Transfer() {
    if (in_multi) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(req_headers);
    curl_slist_free_all(connect_to);
    X509_STORE_free(trust);
  }

  void abandon() {
    if (in_multi) curl_multi_remove_handle(multi, easy);
    in_multi = false;
    done = true;
    abandoned = true;
  }

  std::string failureText() const {
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(result);
  }

  // Runs the transfer until ready() holds or the transfer ends. When the context ends first,
  // the transfer is abandoned and the context's error returned.
  template <typename Ready>
  core::Error pump(Ready ready) {
    for (;;) {
      if (ready() || done) return {};
      if (ctx.Done()) {
        abandon();
        return ctx.Err();
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        return {};
      }
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
          done = true;
          result = m->data.result;
        }
      }
      if (ready() || done) return {};
      // Wake at least every 50 ms to notice a cancel, and exactly at the context's deadline.
      auto wait = std::chrono::milliseconds(50);
      if (auto dl = ctx.Deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  static CURLcode onTLSContext(CURL*, void* ssl_ctx, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->trust) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), t->trust);
    return CURLE_OK;
  }

  // Holds the transfer once this much waits to be read: the connection is then left alone until
  // the reader catches up, so an answer never piles up in memory.
  static constexpr std::size_t kMaxWaiting = 512 * 1024;

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->buf.size() - t->pos >= kMaxWaiting) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // the data is offered again after resume()
    }
    t->buf.append(data, size * n);
    return size * n;
  }

  void resume() {
    if (!paused || abandoned) return;
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver the held data at once
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->headers = Header();  // a new block of fields (after an interim 1xx answer)
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code == 0 || code < 100) {
        t->status = static_cast<int>(code);
        t->headers_done = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.Add(std::string(core::TrimSpace(line.substr(0, colon))),
                     std::string(core::TrimSpace(line.substr(colon + 1))));
    }
    return size * n;
  }
};

namespace {

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* self) {
  static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace
}  // namespace detail

namespace {

std::once_flag g_curl_init;

std::string hostOf(const std::string& address) {
  auto u = core::URL::Parse(address);
  return u ? u->Host : address;
}

bool validFieldName(std::string_view name) {
  static constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos; });
}

bool validFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// One read from a connection.
constexpr long kBufferSize = 128 * 1024;
constexpr long kPoolSize = 32;

}  // namespace

Client::Client(std::filesystem::path cache_dir, std::string user_agent, const core::Clock& clock)
    : UserAgent(std::move(user_agent)), CacheDir(std::move(cache_dir)), clock_(clock) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_ = std::make_unique<detail::Shared>();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, detail::lockShared);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, detail::unlockShared);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (CURL* probe = curl_easy_init()) {
    char* ca = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &ca) == CURLE_OK && ca) shared_->default_ca = ca;
    ca = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &ca) == CURLE_OK && ca) shared_->default_ca_path = ca;
    curl_easy_cleanup(probe);
  }
}

Client::~Client() {
  if (shared_ && shared_->share) curl_share_cleanup(shared_->share);
}

core::Result<Response> Client::start(const core::Context& ctx, const Request& req, std::optional<std::string_view> body,
                                     std::chrono::steady_clock::time_point deadline) {
  auto t = std::make_unique<detail::Transfer>();
  t->ctx = ctx;
  t->url = req.URL;
  t->host = hostOf(req.URL);
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return core::Error::New("out of memory");
  CURL* e = t->easy;
  // Idle connections kept in the shared pool (the default of four would churn connections as
  // soon as a few threads ask at once).
  curl_multi_setopt(t->multi, CURLMOPT_MAXCONNECTS, kPoolSize);

  curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects follow our own rule
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));

  const core::Endpoints& ep = core::GetEndpoints();
  for (const auto& rule : ep.ConnectTo) t->connect_to = curl_slist_append(t->connect_to, rule.c_str());
  if (t->connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
  t->trust = shared_->trustStore(ep.CAFile);
  if (t->trust) {
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &detail::Transfer::onTLSContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
  }

  for (const auto& [name, value] : req.Header) {
    // A line break in a field would start a field of its own (and the value may be a key, so
    // it is never repeated in the message).
    if (!validFieldName(name)) return core::Error::New("invalid header field name " + core::Quote(name));
    if (!validFieldValue(value)) return core::Error::New("invalid header field value for " + core::Quote(name));
    // "Name;" is how a field with an empty value is sent.
    std::string field = value.empty() ? name + ";" : name + ": " + value;
    t->req_headers = curl_slist_append(t->req_headers, field.c_str());
  }
  if (!req.Header.Has("User-Agent")) {
    t->req_headers = curl_slist_append(t->req_headers, ("User-Agent: " + UserAgent).c_str());
  }
  // Only what the caller asked for: no default Accept, no Expect handshake.
  if (!req.Header.Has("Accept")) t->req_headers = curl_slist_append(t->req_headers, "Accept:");
  t->req_headers = curl_slist_append(t->req_headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->req_headers);

  if (req.Method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.Method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (req.Method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  if (body || req.Method == "POST") {
    // Always from memory: without data of its own a POST would be fed from standard input.
    std::string_view data = body.value_or(std::string_view());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, data.data() ? data.data() : "");
    if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }

  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
    return core::Error::New("cannot start the transfer");
  }
  t->in_multi = true;

  if (core::Error err = t->pump([&] { return t->headers_done; })) return err;
  if (!t->headers_done) {
    if (t->result != CURLE_OK) return core::Error::New(t->failureText());
    t->headers_done = true;  // an answer that ended without a final block of fields
  }
  if (t->status == 0) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t->status = static_cast<int>(code);
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  // A compressed answer is read decoded, so its declared length says nothing about what is read.
  if (std::string enc = t->headers.Get("Content-Encoding"); !enc.empty() && !core::EqualFoldASCII(enc, "identity")) {
    length = -1;
  }
  t->length = length;
  return Response(std::move(t));
}

std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    out = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

// ---- Response ----

Response::Response() = default;
Response::~Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::Response(std::unique_ptr<detail::Transfer> t) : t_(std::move(t)) {}

namespace {
const std::string kEmpty;
const Header kNoHeaders;
}  // namespace

int Response::Status() const { return t_ ? t_->status : 0; }
const std::string& Response::URL() const { return t_ ? t_->url : kEmpty; }
const std::string& Response::Host() const { return t_ ? t_->host : kEmpty; }
const Header& Response::Headers() const { return t_ ? t_->headers : kNoHeaders; }
std::int64_t Response::ContentLength() const { return t_ ? t_->length : -1; }

namespace {
constexpr std::size_t kPieceWanted = 256 * 1024;
constexpr auto kPieceWait = std::chrono::milliseconds(20);
}  // namespace

core::Result<std::string_view> Response::Next() {
  if (!t_) return std::string_view();
  detail::Transfer& t = *t_;
  if (t.pos >= t.buf.size()) {
    t.buf.clear();
    t.pos = 0;
    t.resume();
    // A good piece gathered before it is handed over saves the reader a round of work per network
    // packet; a slow answer is still handed over piece by piece, at least every few milliseconds.
    const auto asked = std::chrono::steady_clock::now();
    if (core::Error err = t.pump([&] {
          return t.buf.size() >= kPieceWanted ||
                 (!t.buf.empty() && std::chrono::steady_clock::now() - asked >= kPieceWait);
        })) {
      return err;
    }
  }
  if (t.pos < t.buf.size()) {
    std::string_view piece(t.buf.data() + t.pos, t.buf.size() - t.pos);
    t.pos = t.buf.size();
    return piece;
  }
  if (t.abandoned) return t.ctx.Done() ? t.ctx.Err() : core::Error::New("body closed");
  if (t.result != CURLE_OK) {
    if (t.ctx.Done()) return t.ctx.Err();
    return core::Error::Format("нет связи с {}: {}", t.host, t.failureText());
  }
  return std::string_view();
}

core::Result<std::string> Response::ReadAll(std::size_t limit) {
  std::string out;
  // A declared length sizes the text once instead of growing it piece by piece.
  if (std::int64_t declared = ContentLength(); declared > 0) {
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(declared), limit));
  }
  while (out.size() < limit) {
    auto piece = Next();
    if (!piece) return piece.error();
    if (piece->empty()) break;
    std::size_t take = std::min(piece->size(), limit - out.size());
    out.append(piece->substr(0, take));
    t_->pos -= piece->size() - take;  // what does not fit stays unread
  }
  return out;
}

void Response::Close() { t_.reset(); }

}  // namespace quorvane::source
