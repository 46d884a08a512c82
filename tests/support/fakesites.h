// Fake addon sites for tests: one HTTPS server (and one plain HTTP server) on 127.0.0.1 that
// answers for the real site host names with a certificate from a throwaway authority made when
// the object is built. The program under test keeps using the real addresses; connection rules
// send them here and the authority's file is trusted in addition to the system's.
//
//   FakeSites fake;
//   fake.Route("api.mmoui.com", "/v3/game/WOW/filelist.json", FakeSites::Fixture("wowi/filelist.json"));
//   fake.Route("api.github.com", "/repos/a/b/releases", Reply{.body = "[]", .etag = "W/\"1\""});
//   fake.Route("api.curseforge.com", "/v1/mods", [](const FakeRequest& r) { return Reply{.body = r.Body}; });
//   fake.Install();   // in-process: core::SetEndpoints with the rules and the authority file
//   ... or pass fake.Env() (QUORVANE_CONNECT_TO, QUORVANE_CA_FILE) to a child process.
//   EXPECT_EQ(fake.Count("api.mmoui.com", "/v3/game/WOW/filelist.json"), 1);
//
// Routes may be added and changed while requests run. Everything is undone by the destructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::testkit {

// One request as a fake site received it.
struct FakeRequest {
  std::string Method;
  std::string Host;  // lower case, without port
  std::string Path;
  std::string Query;  // raw, without "?"
  std::string Body;
  bool TLS = true;
  std::vector<std::pair<std::string, std::string>> Headers;

  // The first value of a header field (any letter case), "" when missing.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // A decoded query parameter, "" when missing.
  std::string Param(std::string_view name) const;
};

// How a route answers.
struct Reply {
  int status = 200;
  std::string body{};
  std::string type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent as "ETag"; a request whose If-None-Match equals it gets 304 without a body.
  std::string etag{};
  // Sent as "Location" (pair it with a 3xx status).
  std::string location{};
  // Waited before the answer starts (added to the server-wide latency).
  std::chrono::milliseconds latency{0};
  // A generated body of this many bytes (FakeSites::BlobBytes) in place of `body`, produced
  // piece by piece and never held in memory.
  std::optional<std::uint64_t> size{};
  // No declared length: the body goes out in chunked transfer encoding.
  bool chunked = false;
  // Waited before each 64 KiB piece of the body (a slow server).
  std::chrono::milliseconds chunkDelay{0};
  // The connection is dropped after this many bytes of the body (a truncated answer; the
  // declared length stays that of the whole body).
  std::optional<std::uint64_t> cutAfter{};
};

class FakeSites {
 public:
  using Handler = std::function<Reply(const FakeRequest&)>;

  // The host names served by default: every host of the compiled-in endpoints plus the sites'
  // file, picture and download hosts.
  static std::vector<std::string> DefaultHosts();

  // Starts the servers; extra_hosts join the default ones.
  explicit FakeSites(std::vector<std::string> extra_hosts = {});
  ~FakeSites();
  FakeSites(const FakeSites&) = delete;
  FakeSites& operator=(const FakeSites&) = delete;

  // ---- Routes ----
  // A route matches a host and a path exactly, or every path beginning with the given one when
  // it ends in "*"; the query plays no part. A later route for the same host and path replaces
  // the earlier one. Requests that match no route get 404.
  void Route(const std::string& host, const std::string& path, Reply reply);
  void Route(const std::string& host, const std::string& path, Handler handler);
  void Redirect(const std::string& host, const std::string& path, const std::string& to, int status = 302);

  // A reply with the content of tests/fixtures/sites/<rel>; the content type follows the
  // extension (.json, .html, .csv, .zip, .txt).
  static Reply Fixture(const std::string& rel, int status = 200);
  static std::filesystem::path FixturePath(const std::string& rel);

  // ---- Faults ----
  // Waited before every answer, on top of each reply's own latency.
  void SetLatency(std::chrono::milliseconds d);
  // Waited before every answer of one host, on top of the server-wide latency.
  void SetLatency(const std::string& host, std::chrono::milliseconds d);
  // Every request to host gets this reply in place of its route's (a site that is down behind
  // its front, or answers garbage), until called with nothing.
  void Override(const std::string& host, std::optional<Reply> reply);
  // Connections to a host that is down are refused (both https and http). Takes effect for
  // new connections once the rules are installed again (Install does that itself when the
  // rules are installed in this process).
  void SetDown(const std::string& host, bool down = true);

  // ---- Counters ----
  int Count(const std::string& host, const std::string& path) const;  // by the request's path
  int Count(const std::string& host) const;
  int Total() const;
  std::vector<FakeRequest> Requests() const;
  // The latest request to host (and path, when given).
  std::optional<FakeRequest> Last(const std::string& host, const std::string& path = "") const;
  void ResetCounts();

  // ---- Reaching the servers ----
  int Port() const;      // https
  int HTTPPort() const;  // plain http
  // "HOST:443:127.0.0.1:PORT" and "HOST:80:127.0.0.1:HTTPPORT" for every host.
  std::vector<std::string> ConnectToRules() const;
  // The rules joined by ",", the form of QUORVANE_CONNECT_TO.
  std::string ConnectTo() const;
  // PEM file of the throwaway authority, the form of QUORVANE_CA_FILE.
  std::string CAFile() const;
  // QUORVANE_CONNECT_TO and QUORVANE_CA_FILE for a child process.
  std::vector<std::pair<std::string, std::string>> Env() const;
  // Points this process at the fake sites through core::SetEndpoints (the other endpoint
  // fields stay); the destructor restores the endpoints found at the first call.
  void Install();

  // ---- Generated bodies ----
  // Bytes [offset, offset + n) of every generated body.
  static std::string BlobBytes(std::uint64_t offset, std::size_t n);
  // Lower-case hex MD5 of a generated body of this size.
  static std::string BlobMD5(std::uint64_t size);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testkit
