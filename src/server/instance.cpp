// One copy serves a user at a time. The running copy announces itself in "instance.json" (its
// pid, its page's address and its token, sealed like the stored keys); a later start reads it and
// either finds the copy answering or hands it its link.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "server/http/client.h"
#include "server/server.h"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstanceFile = "instance.json";
constexpr std::size_t kMaxInstanceFile = 64 * 1024;
constexpr int kAnnounceAttempts = 5;
constexpr auto kAnnounceRetry = std::chrono::milliseconds(200);
constexpr auto kPingLimit = std::chrono::seconds(3);
constexpr auto kHandoffLimit = std::chrono::seconds(5);
constexpr std::string_view kSecretPrefix = "dpapi:";

fs::path instancePath(const std::string& folder) { return fs::path(folder) / kInstanceFile; }

// The announced copy as a later start reads it.
struct Announced {
  std::string bytes;  // the file as read
  long long pid = 0;
  int port = 0;
  std::string token;
};

// The port of a page address of this computer: exactly "http://127.0.0.1:<port>/" (or without the
// closing slash). Anything else (another host, a user part, a path) is no copy of ours: the token
// must never be sent elsewhere.
int loopbackPort(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return 0;
  url.remove_prefix(kPrefix.size());
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url.empty() || url.size() > 5) return 0;
  int port = 0;
  for (char c : url) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : 0;
}

// Reads the announcement of another copy; nothing when there is none, it is damaged, it is this
// process's own, its token cannot be opened or its address is not on this computer.
std::optional<Announced> readAnnounced(const std::string& folder) {
  auto bytes = platform::ReadSmallFile(instancePath(folder), kMaxInstanceFile);
  if (!bytes) return std::nullopt;
  auto j = core::ParseJSON(*bytes);
  if (!j || !j->is_object()) return std::nullopt;
  const core::Value* pid = core::Find(*j, "pid");
  if (!pid || !pid->is_number_integer()) return std::nullopt;
  Announced a;
  a.bytes = std::move(*bytes);
  a.pid = pid->get<long long>();
  if (a.pid == platform::ProcessID()) return std::nullopt;
  std::string token = core::GetString(*j, "token");
  if (token.starts_with(kSecretPrefix)) {
    auto plain = platform::Unprotect(token);
    if (!plain) return std::nullopt;
    token = std::move(*plain);
  }
  if (token.empty()) return std::nullopt;
  a.token = std::move(token);
  a.port = loopbackPort(core::GetString(*j, "url"));
  if (!a.port) return std::nullopt;
  return a;
}

}  // namespace

bool Running(const std::string& folder) {
  auto a = readAnnounced(folder);
  if (!a) return false;
  http::Call call{.method = "GET", .port = a->port, .target = "/api/ping", .limit = kPingLimit};
  call.headers.Set("X-Token", a->token);
  auto answer = http::Send(call);
  return answer && answer->status == 200;
}

bool Handoff(const std::string& folder, const std::string& link) {
  auto a = readAnnounced(folder);
  if (!a) return false;
  // (A desktop that guards its focus lets the announced copy come forward by itself.)
  http::Call call{.method = "POST",
                  .port = a->port,
                  .target = "/api/handoff",
                  .body = core::DumpJSON(core::Json{{"link", link}}),
                  .limit = kHandoffLimit};
  call.headers.Set("X-Token", a->token);
  call.headers.Set("Content-Type", "application/json");
  auto answer = http::Send(call);
  if (answer) return answer->status == 200;
  // Nobody answers: the copy is gone without cleaning up. Its file goes, unless another copy has
  // written its own meanwhile.
  auto again = platform::ReadSmallFile(instancePath(folder), kMaxInstanceFile);
  if (again && *again == a->bytes) {
    std::error_code ec;
    fs::remove(instancePath(folder), ec);
  }
  return false;
}

namespace {

// Writes the announcement of this process; the undo function removes it while it is still ours.
core::Result<std::function<void()>> announce(const std::string& folder, const std::string& url,
                                             const std::string& token) {
  auto sealed = platform::Protect(token);
  if (!sealed) return sealed.error();
  const int pid = platform::ProcessID();
  const std::string bytes = core::DumpJSON(core::Json{{"pid", pid}, {"url", url}, {"token", *sealed}});
  const fs::path path = instancePath(folder);
  core::Error err;
  for (int attempt = 0; attempt < kAnnounceAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kAnnounceRetry);
    if (!(err = core::WriteFileAtomic(path, bytes))) break;
  }
  if (err) return err;
  return std::function<void()>([path, pid] {
    // Only this copy's own announcement goes: a later copy may have taken over the file.
    auto current = platform::ReadSmallFile(path, kMaxInstanceFile);
    if (!current) return;
    auto j = core::ParseJSON(*current);
    if (!j || !j->is_object()) return;
    const core::Value* p = core::Find(*j, "pid");
    if (p && p->is_number_integer() && p->get<long long>() == pid) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  });
}

}  // namespace

core::Result<std::function<void()>> Server::Announce(const std::string& folder) {
  return announce(folder, URL(), token_);
}

std::function<void()> Server::KeepAnnounced(const std::string& folder, std::chrono::milliseconds every) {
  struct Held {
    std::mutex mu;
    std::function<void()> undo;
    bool stopped = false;
  };
  auto held = std::make_shared<Held>();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  if (auto undo = Announce(folder)) {
    held->undo = std::move(*undo);
  } else {
    // The file cannot be written now (a full disk, a folder being moved): the program runs on
    // and tries again in the background until it can.
    std::thread([folder, every, held, ctx = ctx, url = URL(), token = token_] {
      while (ctx.SleepFor(every)) {
        // Written under the lock: a stop waits for an attempt on its way, so no file outlives it.
        std::lock_guard lock(held->mu);
        if (held->stopped) return;
        if (auto undo = announce(folder, url, token)) {
          held->undo = std::move(*undo);
          return;
        }
      }
    }).detach();
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [held, once, cancel = cancel] {
    if (once->exchange(true)) return;
    cancel();
    std::lock_guard lock(held->mu);
    held->stopped = true;
    if (held->undo) held->undo();
  };
}

}  // namespace quorvane::server
