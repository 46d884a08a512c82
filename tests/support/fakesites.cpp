/*
 * Runs two local servers, one of them with TLS, that answer for many real host names at once.
 * Clients are led to them by connect rules that map each host to a local port, and they accept the
 * certificate through an authority file written to a temporary folder; Install puts both into the
 * process's endpoints and Env offers them as environment variables. A request is logged and
 * matched to an override or a route under one lock, handled outside it, delayed if asked, and then
 * written. The constructor returns with both servers running, and the destructor must wake delayed
 * replies before it joins the threads.
 */
#include "support/fakesites.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/crypto.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/url.h"

namespace quorvane::testkit {

namespace {

// The most that one write of a streamed body sends, and so the step at which chunkDelay applies:
// 200,000 bytes take four pieces.
constexpr std::size_t kPiece = 64 * 1024;

// ---- The throwaway authority and the server certificate ----

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed set-up step into an exception that names the step, so a test stops there and not
// at a puzzling connection error later.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake sites: ") + what);
}

// The context matters for the key identifiers: "hash" is computed from the public key of cert, and
// "keyid" is read from issuer. The key must therefore be set on both before this is called.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Returns a certificate without issuer, extensions or signature. The caller adds them in that
// order, because the signature covers everything set before it.
Cert newCert(EVP_PKEY* key, const std::string& cn) {
  Cert c(X509_new());
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 16 bytes when encoded; with the bit set, DER
  // would put a zero byte in front to keep the number positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starts an hour in the past, so a small difference between clocks doesn't make the certificate
  // look not yet valid. It ends after seven days.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it must be copied before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// ---- Generated bodies ----

// Generated bodies repeat a pseudo-random pattern whose length is prime, so no piece size lines
// up with it and any misplaced byte changes the digest; copying from it keeps the server fast.
const std::string& blobPattern() {
  // A local static is built once even when several server threads ask at the same time. The start
  // value is fixed, so every run and every process gets the same bytes; it must not be zero,
  // because these shifts would then yield zeros for ever.
  static const std::string pattern = [] {
    std::string p(1'048'573, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : p) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    return p;
  }();
  return pattern;
}

// Brings a Host header to the form used as a route key: "API.Tukui.org:443" becomes
// "api.tukui.org". A bracketed literal is returned whole, with its port if it has one.
std::string lowerHost(std::string_view host) {
  std::string h = core::ToLowerASCII(host);
  if (!h.empty() && h.front() == '[') return h;  // an IPv6 literal keeps its brackets
  if (auto colon = h.rfind(':'); colon != std::string::npos) h.resize(colon);
  return h;
}

// A set handler wins; with an empty one the stored reply is sent.
struct RouteEntry {
  Reply reply;
  FakeSites::Handler handler;
};

}  // namespace

// Returns the first match, whatever its case. A missing header and an empty one both give an empty
// string, so use HasHeader to tell them apart.
std::string FakeRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

bool FakeRequest::HasHeader(std::string_view name) const {
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto& h) { return core::EqualFoldASCII(h.first, name); });
}

std::string FakeRequest::Param(std::string_view name) const { return core::Query::Parse(Query).Get(name); }

struct FakeSites::Impl {
  std::vector<std::string> hosts;
  std::filesystem::path dir;  // holds the authority's file
  std::string ca_file;

  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<httplib::Server> http;
  std::thread https_thread, http_thread;
  int https_port = 0, http_port = 0;
  int dead_fd = -1;  // bound and never listening: connections to its port are refused
  int dead_port = 0;

  // Guards the members from routes to saved. The ports and the file name are written in the
  // constructor only and are read without it.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, RouteEntry> routes;
  std::vector<FakeRequest> log;
  std::chrono::milliseconds latency{0};
  std::map<std::string, std::chrono::milliseconds> host_latency;
  std::map<std::string, Reply> overrides;
  std::set<std::string> down;
  bool installed = false;
  // Holds the endpoints from before Install and means nothing until installed is true.
  core::Endpoints saved;

  // Separate from mu, so a delayed reply can wait without holding up other requests or the
  // setters.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Waits d unless the servers are stopping; false when they are.
  bool sleep(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock lock(stop_mu);
    // wait_for returns the value of the condition, so true means the wait was broken off by a
    // stop; hence the negation.
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  const RouteEntry* find(const std::string& host, const std::string& path) const {
    if (auto it = routes.find({host, path}); it != routes.end()) return &it->second;
    const RouteEntry* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [key, entry] : routes) {
      const std::string& pattern = key.second;
      if (key.first != host || !pattern.ends_with('*')) continue;
      std::string_view prefix(pattern.data(), pattern.size() - 1);
      // The added one lets a bare "*", whose prefix is empty, beat the initial zero.
      if (path.starts_with(prefix) && prefix.size() + 1 > best_len) {
        best = &entry;
        best_len = prefix.size() + 1;
      }
    }
    return best;
  }

  void serve(const httplib::Request& req, httplib::Response& res, bool tls) {
    FakeRequest fr;
    fr.Method = req.method;
    fr.Host = lowerHost(req.get_header_value("Host"));
    fr.Path = req.path;
    // The query is cut from the raw target, since req.path comes without it: /a?id=5 gives "id=5",
    // still escaped.
    if (auto q = req.target.find('?'); q != std::string::npos) fr.Query = req.target.substr(q + 1);
    fr.Body = req.body;
    fr.TLS = tls;
    for (const auto& [k, v] : req.headers) fr.Headers.emplace_back(k, v);

    RouteEntry route;
    bool routed = false;
    std::chrono::milliseconds wait;
    {
      std::lock_guard lock(mu);
      // Logged before any handler or delay runs, so the counts include requests that are still
      // waiting, that have no route or that end in a dropped connection.
      log.push_back(fr);
      wait = latency;
      if (auto it = host_latency.find(fr.Host); it != host_latency.end()) wait += it->second;
      // An override replaces all routes of the host, exact ones included.
      if (auto it = overrides.find(fr.Host); it != overrides.end()) {
        route = RouteEntry{it->second, nullptr};
        routed = true;
      } else if (const RouteEntry* r = find(fr.Host, fr.Path)) {
        // Copied so the handler can run after the lock is released. Under the lock, a handler that
        // called Count or Route would deadlock; with a mere pointer, another thread's Route could
        // replace the entry in use.
        route = *r;
        routed = true;
      }
    }
    Reply reply;
    if (!routed) {
      reply = Reply{.status = 404, .body = "no route for " + fr.Host + fr.Path, .type = "text/plain"};
    } else if (route.handler) {
      // An exception from a test's handler becomes a plain 500 that names the cause in its body.
      try {
        reply = route.handler(fr);
      } catch (...) {
        reply = Reply{.status = 500, .body = "handler failed", .type = "text/plain"};
      }
    } else {
      reply = std::move(route.reply);
    }
    // The delays add up: 100 ms for all hosts, 50 ms for this host and 25 ms in the reply make 175
    // ms. If the servers stop meanwhile, the reply is not filled in at all.
    if (!sleep(wait + reply.latency)) return;
    answer(fr, reply, res);
  }

  void answer(const FakeRequest& fr, const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (!reply.etag.empty()) {
      res.set_header("ETag", reply.etag);
      // The tags are compared as whole strings, so a list of tags or a weak form of the same tag
      // doesn't count as a match. On a match the body is left out.
      if (fr.Header("If-None-Match") == reply.etag) {
        res.status = 304;
        return;
      }
    }
    // These two statuses carry no body in HTTP.
    if (reply.status == 204 || reply.status == 304) return;

    const bool generated = reply.size.has_value();
    const std::uint64_t total = generated ? *reply.size : reply.body.size();
    // A reply with none of the special settings is handed over in one go; only the others need the
    // provider below.
    if (!generated && !reply.chunked && reply.chunkDelay.count() == 0 && !reply.cutAfter) {
      res.set_content(reply.body, reply.type);
      return;
    }
    std::string body = generated ? std::string() : reply.body;
    // Everything is captured by value, because httplib calls the provider after this method has
    // returned and reply is gone.
    auto piece = [this, body, generated, total, delay = reply.chunkDelay, cut = reply.cutAfter.value_or(UINT64_MAX)](
                     std::size_t offset, httplib::DataSink& sink) -> bool {
      if (offset >= cut) return false;  // drops the connection
      if (!sleep(delay)) return false;
      // With a total of 100,000 and a cut after 70,000, the calls send 65,536 and then 4,464
      // bytes; the third finds offset at the cut and ends the connection.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({kPiece, total - offset, cut - offset}));
      std::string data = generated ? BlobBytes(offset, n) : body.substr(offset, n);
      return sink.write(data.data(), data.size());
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(reply.type, [piece, total](std::size_t offset, httplib::DataSink& sink) {
        // A chunked body announces no length, so httplib learns of the end only through done().
        if (offset >= total) {
          sink.done();
          return true;
        }
        return piece(offset, sink);
      });
    } else {
      // The full total is announced even when a cut comes earlier, which lets the client see that
      // bytes are missing.
      res.set_content_provider(
          static_cast<std::size_t>(total), reply.type,
          [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    }
  }

  void configure(httplib::Server& s, bool tls) {
    // A delayed or slow reply occupies its worker for the whole time, so this number limits how
    // many can wait at once on each server. httplib takes ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.set_keep_alive_timeout(5);
    s.set_tcp_nodelay(true);
    // Set high so the server doesn't close a busy connection just because it has served many
    // requests.
    s.set_keep_alive_max_count(100000);
    auto h = [this, tls](const httplib::Request& req, httplib::Response& res) { serve(req, res, tls); };
    // httplib passes HEAD requests to the Get handlers too.
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Patch(".*", h);
    s.Delete(".*", h);
    s.Options(".*", h);
  }

  // Gives two rules per host, one for each scheme, in the host:port:address:port form that curl
  // uses. A host marked down is sent to the dead port, so connecting fails and no HTTP error
  // appears. Locks mu itself, so callers must have released it.
  std::vector<std::string> rules() const {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& h : hosts) {
      bool off = down.count(h) > 0;
      out.push_back(h + ":443:127.0.0.1:" + std::to_string(off ? dead_port : https_port));
      out.push_back(h + ":80:127.0.0.1:" + std::to_string(off ? dead_port : http_port));
    }
    return out;
  }

  void apply() {
    // Starts from the saved endpoints each time, so everything but the rules and the authority
    // file keeps its earlier value; changes others made after Install are lost.
    core::Endpoints e = saved;
    e.ConnectTo = rules();
    e.CAFile = ca_file;
    core::SetEndpoints(std::move(e));
  }
};

std::vector<std::string> FakeSites::DefaultHosts() {
  // The set drops duplicates between this list and the endpoint defaults added below, and leaves
  // the result sorted.
  std::set<std::string> hosts = {
      "api.curseforge.com",
      "www.curseforge.com",
      "legacy.curseforge.com",
      "console.curseforge.com",
      "edge.forgecdn.net",
      "mediafilez.forgecdn.net",
      "media.forgecdn.net",
      "www.wowace.com",
      "api.mmoui.com",
      "www.wowinterface.com",
      "cdn.wowinterface.com",
      "cdn-wow.mmoui.com",
      "addons.wago.io",
      "media.wago.io",
      "wago.io",
      "api.tukui.org",
      "tukui.org",
      "www.tukui.org",
      "storage.tukui.org",
      "api.github.com",
      "github.com",
      "raw.githubusercontent.com",
      "objects.githubusercontent.com",
      "codeload.github.com",
      "uploads.github.com",
      "quorvane.app",
      "www.quorvane.app",
  };
  core::Endpoints e = core::Endpoints::Defaults();
  // An endpoint that is missing from this list gets no rule for its host unless the host stands
  // above, so requests to it would not come here.
  for (const std::string* address :
       {&e.CurseForgeAPI, &e.CurseForgeWeb, &e.CurseForgeConsole, &e.WowAceWeb, &e.WoWIAPI, &e.WoWIWeb, &e.WagoAPI,
        &e.WagoWeb, &e.WagoSubscribe, &e.TukuiList, &e.GitHubAPI, &e.GitHubWeb, &e.GitHubTokenPage, &e.GitHubCatalogue,
        &e.AppUpdate, &e.AppWebsite}) {
    if (std::string h = core::Endpoints::HostOf(*address); !h.empty()) hosts.insert(h);
  }
  return {hosts.begin(), hosts.end()};
}

FakeSites::FakeSites(std::vector<std::string> extra_hosts) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.hosts = DefaultHosts();
  for (auto& h : extra_hosts) {
    // Lowered because the connect rules, the certificate and the route keys must all use the same
    // spelling.
    std::string lh = core::ToLowerASCII(h);
    if (std::find(m.hosts.begin(), m.hosts.end(), lh) == m.hosts.end()) m.hosts.push_back(lh);
  }

  // Authority and server certificate, made fresh for every instance.
  Key ca_key(EVP_EC_gen("P-256"));
  Key key(EVP_EC_gen("P-256"));
  check(ca_key && key, "key generation");
  Cert ca = newCert(ca_key.get(), "Quorvane test authority");
  // The authority signs itself, so its issuer is its own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be there before the server certificate asks for "keyid:always", which copies this
  // identifier from the authority.
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "authority signature");

  Cert cert = newCert(key.get(), m.hosts.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  // Host checks go by these names and one certificate serves all hosts, so the host list must be
  // complete here. A later Route for another host adds neither a name nor a connect rule; pass
  // such a host as an extra host.
  std::string san = "IP:127.0.0.1";
  for (const auto& h : m.hosts) san += ",DNS:" + h;
  addExt(cert.get(), ca.get(), NID_subject_alt_name, san);
  addExt(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExt(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExt(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  addExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "certificate signature");

  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-fakesites-XXXXXX").string();
  // mkdtemp replaces the six X in tmpl itself, so the string holds the real folder name
  // afterwards.
  check(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
  m.dir = tmpl;
  m.ca_file = (m.dir / "ca.pem").string();
  // The call gives back an error, so an empty result is the success that check wants.
  check(!core::WriteFileAtomic(m.ca_file, pem(ca.get())), "authority file");

  m.https = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  check(m.https->is_valid(), "TLS server");
  m.http = std::make_unique<httplib::Server>();
  m.configure(*m.https, true);
  m.configure(*m.http, false);
  // Bound to ports the system picks, before the threads start, so test programs running side by
  // side don't collide.
  m.https_port = m.https->bind_to_any_port("127.0.0.1");
  m.http_port = m.http->bind_to_any_port("127.0.0.1");
  check(m.https_port > 0 && m.http_port > 0, "listening socket");
  // The threads refer to the Impl on the heap, which stays in place until the destructor has
  // joined them.
  m.https_thread = std::thread([&m] { m.https->listen_after_bind(); });
  m.http_thread = std::thread([&m] { m.http->listen_after_bind(); });
  // A server stopped before its loop runs would never see the stop: wait for both loops.
  while (!m.https->is_running() || !m.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Reserves a port that refuses connections: the socket is bound but never listens, and while it
  // stays open no other program is given that port.
  m.dead_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port zero in addr lets the system choose, and getsockname then writes the chosen one back into
  // addr.
  check(m.dead_fd >= 0 && ::bind(m.dead_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(m.dead_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
        "refusing port");
  m.dead_port = ntohs(addr.sin_port);
}

FakeSites::~FakeSites() {
  Impl& m = *impl_;
  {
    // Set under stop_mu, or a reply that has just tested the flag and is about to wait could miss
    // the notification and sleep its full time.
    std::lock_guard lock(m.stop_mu);
    m.stopping = true;
  }
  m.stop_cv.notify_all();
  // Comes after the wake-up, because the joins below wait for workers that might still be in a
  // delay.
  m.https->stop();
  m.http->stop();
  if (m.https_thread.joinable()) m.https_thread.join();
  if (m.http_thread.joinable()) m.http_thread.join();
  // Only an installed instance puts endpoints back, so one that was never installed leaves those
  // of others alone.
  if (m.installed) core::SetEndpoints(m.saved);
  if (m.dead_fd >= 0) ::close(m.dead_fd);
  std::error_code ec;
  // The error_code form doesn't report failures by throwing, which a destructor must avoid.
  std::filesystem::remove_all(m.dir, ec);
}

void FakeSites::Route(const std::string& host, const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  // Registering the same host and path again replaces the earlier entry, be it a reply or a
  // handler.
  impl_->routes[{core::ToLowerASCII(host), path}] = RouteEntry{std::move(reply), nullptr};
}

void FakeSites::Route(const std::string& host, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{core::ToLowerASCII(host), path}] = RouteEntry{Reply{}, std::move(handler)};
}

void FakeSites::Redirect(const std::string& host, const std::string& path, const std::string& to, int status) {
  Route(host, path, Reply{.status = status, .type = "text/plain", .location = to});
}

std::filesystem::path FakeSites::FixturePath(const std::string& rel) {
  return std::filesystem::path(QUORVANE_FIXTURES_DIR) / "sites" / rel;
}

Reply FakeSites::Fixture(const std::string& rel, int status) {
  auto text = core::ReadFile(FixturePath(rel));
  if (!text) throw std::runtime_error("fake sites: " + text.error().text());
  Reply r{.status = status, .body = std::move(*text)};
  std::string ext = std::filesystem::path(rel).extension().string();
  // Other extensions, such as .json, keep the default type of Reply. The comparison is exact, so
  // ".HTML" is not recognised.
  if (ext == ".html") r.type = "text/html; charset=utf-8";
  if (ext == ".csv") r.type = "text/csv; charset=utf-8";
  if (ext == ".zip") r.type = "application/zip";
  if (ext == ".txt") r.type = "text/plain; charset=utf-8";
  return r;
}

void FakeSites::SetLatency(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->latency = d;
}

void FakeSites::SetLatency(const std::string& host, std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  // Added to the general latency, not put in its place.
  impl_->host_latency[core::ToLowerASCII(host)] = d;
}

void FakeSites::Override(const std::string& host, std::optional<Reply> reply) {
  std::lock_guard lock(impl_->mu);
  if (reply) {
    impl_->overrides[core::ToLowerASCII(host)] = std::move(*reply);
  } else {
    impl_->overrides.erase(core::ToLowerASCII(host));
  }
}

void FakeSites::SetDown(const std::string& host, bool down) {
  bool installed;
  {
    std::lock_guard lock(impl_->mu);
    if (down) {
      impl_->down.insert(core::ToLowerASCII(host));
    } else {
      impl_->down.erase(core::ToLowerASCII(host));
    }
    // Read under the lock and used after it, since apply calls rules, which locks mu again.
    installed = impl_->installed;
  }
  // Before Install a change only updates the set, and Install picks it up. Rules that were already
  // handed to another process through Env don't change.
  if (installed) impl_->apply();
}

int FakeSites::Count(const std::string& host, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::string h = core::ToLowerASCII(host);
  // The path is compared exactly and without its query, so /a?x=1 and /a?x=2 both count for /a.
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const FakeRequest& r) { return r.Host == h && r.Path == path; }));
}

int FakeSites::Count(const std::string& host) const {
  std::lock_guard lock(impl_->mu);
  std::string h = core::ToLowerASCII(host);
  return static_cast<int>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [&](const FakeRequest& r) { return r.Host == h; }));
}

int FakeSites::Total() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->log.size());
}

std::vector<FakeRequest> FakeSites::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::optional<FakeRequest> FakeSites::Last(const std::string& host, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::string h = core::ToLowerASCII(host);
  // Walks backwards to find the newest request; an empty path accepts any path of the host.
  for (auto it = impl_->log.rbegin(); it != impl_->log.rend(); ++it) {
    if (it->Host == h && (path.empty() || it->Path == path)) return *it;
  }
  return std::nullopt;
}

void FakeSites::ResetCounts() {
  std::lock_guard lock(impl_->mu);
  // Empties the log, so Requests and Last forget as well; routes, overrides and latencies stay.
  impl_->log.clear();
}

int FakeSites::Port() const { return impl_->https_port; }
int FakeSites::HTTPPort() const { return impl_->http_port; }
std::vector<std::string> FakeSites::ConnectToRules() const { return impl_->rules(); }
std::string FakeSites::ConnectTo() const { return core::Join(impl_->rules(), ","); }
std::string FakeSites::CAFile() const { return impl_->ca_file; }

// A snapshot for starting another program; call it after SetDown if that program should see the
// host down.
std::vector<std::pair<std::string, std::string>> FakeSites::Env() const {
  return {{"QUORVANE_CONNECT_TO", ConnectTo()}, {"QUORVANE_CA_FILE", CAFile()}};
}

void FakeSites::Install() {
  {
    std::lock_guard lock(impl_->mu);
    // Only the first call saves. A second one would store the fake endpoints as the original, and
    // the destructor would then restore those.
    if (!impl_->installed) impl_->saved = core::GetEndpoints();
    impl_->installed = true;
  }
  impl_->apply();
}

// The bytes depend only on their absolute offset, so a range request gets the same data as a full
// one. Offset 1,048,570 with n = 10 takes 3 bytes from the end of the pattern and 7 from its
// start.
std::string FakeSites::BlobBytes(std::uint64_t offset, std::size_t n) {
  const std::string& p = blobPattern();
  std::string out;
  out.reserve(n);
  std::size_t at = static_cast<std::size_t>(offset % p.size());
  while (out.size() < n) {
    std::size_t take = std::min(n - out.size(), p.size() - at);
    out.append(p, at, take);
    at = 0;
  }
  return out;
}

// Hashes piece by piece, so even a very large size needs little memory: 100,000 bytes go in as
// 65,536 and 34,464. Size 0 gives the digest of empty input.
std::string FakeSites::BlobMD5(std::uint64_t size) {
  core::Hasher h(core::Digest::MD5);
  for (std::uint64_t off = 0; off < size; off += kPiece) {
    h.Update(BlobBytes(off, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - off))));
  }
  return h.HexSum();
}

}  // namespace quorvane::testkit
