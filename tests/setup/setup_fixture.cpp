/*
 * Gives the setup tests their surroundings: a closed-off environment, the paths of the built setup
 * programs, and ways to run them, find the programs they start and wait for them. Env points the
 * home, settings, cache and temporary folders into the sandbox, and Run and Pings start their
 * processes with it. RunningProgram reads /proc, so it also finds processes that the test did not
 * start itself; KillProgram builds on it and on WaitUntil.
 */
#include "setup/setup_fixture.h"

#include <dirent.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/files.h"

namespace quorvane::testkit {

namespace fs = std::filesystem;

// The base goes first because Path needs the sandbox's root.
void SetupRun::SetUp() {
  Sandbox::SetUp();
  fs::create_directories(Path("tmp"));
  // Stays empty: Env names it as the system's data and configuration folder, so the machine's own
  // entries do not mix in.
  fs::create_directories(Path("no-system-data"));
  Write("bin/browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + Path("browser.txt").string() + "\"\n");
  ::chmod(Path("bin/browser").c_str(), 0755);
}

std::string SetupRun::SetupPath() { return (BinaryDir() / ("Quorvane-Setup-" QUORVANE_SETUP_VERSION)).string(); }
std::string SetupRun::FaultsPath() { return (BinaryDir() / "Quorvane-Setup-faults").string(); }
std::string SetupRun::AbsentPath() { return (BinaryDir() / "Quorvane-Setup-absent").string(); }

// An unreadable file gives an empty string, so a comparison fails instead of the test crashing.
std::string SetupRun::Payload() {
  auto r = core::ReadFile(QUORVANE_SETUP_PAYLOAD);
  return r ? *r : "";
}

std::string SetupRun::FaultsPayload() {
  auto r = core::ReadFile(QUORVANE_FAULTS_PAYLOAD);
  return r ? *r : "";
}

std::map<std::string, std::string> SetupRun::Env() const {
  return {
      {"HOME", Path("home").string()},
      {"XDG_CONFIG_HOME", Path("home/.config").string()},
      {"XDG_CACHE_HOME", Path("home/.cache").string()},
      {"XDG_DATA_HOME", Path("home/.local/share").string()},
      {"XDG_DATA_DIRS", Path("no-system-data").string()},
      {"XDG_CONFIG_DIRS", Path("no-system-data").string()},
      {"XDG_CURRENT_DESKTOP", ""},
      {"DESKTOP_SESSION", ""},
      {"TMPDIR", Path("tmp").string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"BROWSER", Path("bin/browser").string()},
  };
}

int SetupRun::Run(const std::string& program, const std::vector<std::string>& args, std::string* err,
                  const std::map<std::string, std::string>& extra) {
  // The extra values are laid over Env and win, which is how a test sets PATH or a fault step.
  auto env = Env();
  for (const auto& [k, v] : extra) env[k] = v;
  Program p(program, args, env);
  int status = p.Wait(std::chrono::seconds(60));
  if (err) *err = p.Stderr();
  return status;
}

// The marker keeps a missing file apart from an empty one.
std::string SetupRun::Read(const fs::path& p) const {
  auto r = core::ReadFile(p);
  return r ? *r : "<missing>";
}

std::map<pid_t, std::vector<std::string>> SetupRun::RunningProgram(const fs::path& program) const {
  std::map<pid_t, std::vector<std::string>> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries such as "self" or "meminfo", whose names are not whole numbers.
    if (*end || pid <= 0) continue;
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec).string();
    // The link cannot be read for kernel threads or for a process that has just ended.
    if (ec) continue;
    // Linux adds these 10 characters once the running file is deleted or replaced. Cutting them
    // off keeps an old copy findable after an update.
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (exe != program.string()) continue;
    auto cmdline = core::ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
    std::vector<std::string> args;
    if (cmdline) {
      std::string cur;
      // Each argument ends with a zero byte, so "a\0--minimized\0" gives two arguments, and an
      // empty one is kept.
      for (char c : *cmdline) {
        if (c) {
          cur += c;
        } else {
          args.push_back(cur);
          cur.clear();
        }
      }
    }
    // The process is listed even if its arguments could not be read; its list is then empty.
    out[static_cast<pid_t>(pid)] = args;
  }
  ::closedir(d);
  return out;
}

void SetupRun::KillProgram(const fs::path& program) {
  for (const auto& [pid, args] : RunningProgram(program)) ::kill(pid, SIGKILL);
  // kill returns before the process is gone, so the end has to be waited for.
  WaitUntil([&] { return RunningProgram(program).empty(); }, "killed copies of " + program.string() + " to end");
}

bool SetupRun::WaitUntil(const std::function<bool()>& done, const std::string& what, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline is looked at, so it gets at least one try even with
  // a limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool SetupRun::Pings(const fs::path& folder) {
  // Port 0 lets the system pick a free port; the first line of output then tells which.
  Program p((folder / "quorvane").string(), {"--no-open", "--port", "0", "--data-dir", Path("data").string()}, Env());
  std::smatch m;
  std::string line = p.ReadLine();
  std::regex address(R"(^http://127\.0\.0\.1:([0-9]+)/$)");
  if (!std::regex_match(line, m, address)) {
    ADD_FAILURE() << "no address from the installed program: " << line << p.Stderr();
    return false;
  }
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  auto page = c.Get("/");
  std::smatch t;
  std::regex token(R"re(<meta name="token" content="([0-9a-f]{48})">)re");
  if (!page || !std::regex_search(page->body, t, token)) {
    ADD_FAILURE() << "no page with a token";
    return false;
  }
  // The ping carries the token from the page, so the page has to be fetched first.
  auto ping = c.Get("/api/ping", httplib::Headers{{"X-Token", t[1].str()}});
  p.Signal(SIGTERM);
  p.Wait();
  // A failed connection gives an empty result, which is tested before its status is read.
  return ping && ping->status == 200;
}

}  // namespace quorvane::testkit
