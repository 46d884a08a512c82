/*
 * Runs the built program as a child process and checks what the desktop, a browser or a second
 * copy would see of it: exit status, error lines, the page's address and the answers of its local
 * HTTP routes. The tests run it with a home folder inside the sandbox and no display. Its address
 * comes either from the line it prints with --no-open or from a fake xdg-open that records its
 * arguments in a file. The page at that address holds the token, which the API requests must then
 * send as X-Token. So a test first waits for the address, then reads the token, then calls the
 * API, and ends a running program with a signal before checking its exit.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/files.h"
#include "support/program.h"
#include "support/sandbox.h"

namespace quorvane::testkit {
namespace {

class ProgramTest : public Sandbox {
 protected:
  // A stand-in for the desktop's opener that records what it was asked to open.
  std::string FakeOpener() {
    // printf repeats its format for each argument, so an opener called with two arguments leaves
    // two lines. The script appends, which means a second call shows up as well instead of hiding
    // the first.
    Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + Path("opened.txt").string() + "\"\n");
    ::chmod(Path("bin/xdg-open").c_str(), 0755);
    // The fake's folder comes first so that it wins over an installed xdg-open; the system folders
    // stay for the tools scripts need.
    return Path("bin").string() + ":/usr/bin:/bin";
  }
  // A missing file reads as empty, so "not opened yet" and "never opened" look alike: wait with
  // Until when an opening is expected.
  std::string Opened() {
    auto r = core::ReadFile(Path("opened.txt"));
    return r ? *r : "";
  }
  std::map<std::string, std::string> Env(const std::string& path_var = "") {
    // The empty display variables count as unset, so no window can appear even when the tests run
    // on a desktop.
    std::map<std::string, std::string> env{{"HOME", Path("home").string()},
                                           {"XDG_CONFIG_HOME", Path("home/.config").string()},
                                           {"XDG_CACHE_HOME", Path("home/.cache").string()},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}};
    if (!path_var.empty()) env["PATH"] = path_var;
    return env;
  }
};

// Port 0 means that no address was read.
struct Address {
  std::string url;
  int port = 0;
};

Address ParseAddress(const std::string& line) {
  std::smatch m;
  std::regex re(R"(^http://127\.0\.0\.1:([0-9]+)/$)");
  if (!std::regex_match(line, m, re)) return {};
  return {line, std::stoi(m[1])};
}

// The token is exactly 48 lower-case hex digits. A page without one gives an empty string, which
// the callers' checks then catch.
std::string TokenOf(const std::string& page) {
  std::smatch m;
  std::regex re(R"re(<meta name="token" content="([0-9a-f]{48})">)re");
  return std::regex_search(page, m, re) ? m[1].str() : "";
}

TEST_F(ProgramTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  } cases[] = {
      {{"-h"}, 0, "Usage of quorvane:\n  -autostart\n"},
      {{"--help"}, 0, "Usage of quorvane:\n"},
      {{"-nope"}, 2, "flag provided but not defined: -nope\nUsage of quorvane:\n"},
      {{"-port=x"}, 2, "invalid value \"x\" for flag -port: parse error\nUsage of quorvane:\n"},
      {{"-no-open", "-link=https://example.com"}, 1, "Quorvane: это не ссылка Quorvane\n"},
      {{"-no-open", "QUORVANE://remove?x=1"}, 1, "Quorvane: неизвестное действие ссылки \"remove\"\n"},
      {{"-no-open", "-link=quorvane://install?source=wago&id=1", "quorvane://install?source=wowi&id=1"},
       1,
       "Quorvane: ссылка на неизвестный сайт \"wago\"\n"},
  };
  for (const auto& c : cases) {
    Program p(ProgramPath(), c.args, Env());
    EXPECT_EQ(p.Wait(), c.status) << c.args[0];
    std::string err = p.Stderr();
    EXPECT_EQ(err.substr(0, c.err_prefix.size()), c.err_prefix) << c.args[0] << ": " << err;
    // Usage text goes on after the prefix, so only the beginning is compared for statuses 0 and 2.
    // A failure with status 1 must print its single line and nothing more.
    if (c.status == 1) {
      EXPECT_EQ(err, c.err_prefix);
    }
  }
}

TEST_F(ProgramTest, NoOpenServesGuardedPageAndEndsCleanlyOnInterrupt) {
  // Both rounds use the same data folder, so the second also shows that the first released it when
  // it ended.
  for (int sig : {SIGINT, SIGTERM}) {
    // Port 0 lets the system pick a free port, and the printed line tells which. The fake opener
    // is in the path only to prove that it is not called.
    Program p(ProgramPath(), {"--no-open", "--port", "0", "--data-dir", Path("data").string()}, Env(FakeOpener()));
    Address a = ParseAddress(p.ReadLine());
    ASSERT_GT(a.port, 0) << p.Stderr();

    httplib::Client c("127.0.0.1", a.port);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    std::string token = TokenOf(page->body);
    ASSERT_EQ(token.size(), 48u) << page->body;

    const std::string port = std::to_string(a.port);
    // Two guards are told apart by their answers. A foreign Host or Origin gets plain "forbidden"
    // even with the right token, and so does a Host without the port. A request from the right
    // place with a missing or wrong token gets the JSON error.
    struct Case {
      std::string host, origin, token;
      int status;
      std::string body;
    } cases[] = {
        {"127.0.0.1:" + port, "", token, 200, "{\"ok\":true}\n"},
        {"localhost:" + port, "http://localhost:" + port, token, 200, "{\"ok\":true}\n"},
        {"127.0.0.1:" + port, "", "", 403, "{\"error\":\"нет доступа\"}\n"},
        {"127.0.0.1:" + port, "", std::string(48, '0'), 403, "{\"error\":\"нет доступа\"}\n"},
        {"127.0.0.1", "", token, 403, "forbidden\n"},
        {"rebind.example:" + port, "", token, 403, "forbidden\n"},
        {"127.0.0.1:" + port, "https://evil.example", token, 403, "forbidden\n"},
        {"127.0.0.1:" + port, "null", token, 403, "forbidden\n"},
    };
    for (const auto& k : cases) {
      // An empty origin or token in a case means the header is not sent at all, which differs from
      // sending it empty.
      httplib::Headers h{{"Host", k.host}};
      if (!k.origin.empty()) h.emplace("Origin", k.origin);
      if (!k.token.empty()) h.emplace("X-Token", k.token);
      auto res = c.Get("/api/ping", h);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, k.status) << k.host << " " << k.origin;
      EXPECT_EQ(res->body, k.body) << k.host << " " << k.origin;
    }
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_EQ(p.Stderr(), "");
    EXPECT_EQ(Opened(), "");  // nothing opened in this mode
  }
}

TEST_F(ProgramTest, StoreThatCannotBeOpenedIsAnErrorLine) {
  // A plain file stands where the parent folder should be, so creating the data folder fails for
  // any user, even one whom permissions would not stop.
  Write("afile", "x");
  Program p(ProgramPath(), {"--no-open", "--data-dir", Path("afile/sub").string()}, Env());
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.Stderr(), "Quorvane: mkdir " + Path("afile/sub").string() + ": Not a directory\n");
}

TEST_F(ProgramTest, TakenPortIsAnErrorLine) {
  Program first(ProgramPath(), {"--no-open"}, Env());
  Address a = ParseAddress(first.ReadLine());
  ASSERT_GT(a.port, 0);
  // The second copy gets its own data folder; on a shared one it would be turned away for the
  // folder in use, not for the port.
  Program second(ProgramPath(), {"--no-open", "--port", std::to_string(a.port), "--data-dir", Path("other").string()},
                 Env());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Stderr(),
            "Quorvane: listen tcp 127.0.0.1:" + std::to_string(a.port) + ": bind: address already in use\n");
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
}

// Two copies never write the same records: the second says why in one line and writes nothing.
TEST_F(ProgramTest, ASecondCopyOnTheSameDataFolderEndsWithoutWriting) {
  Program first(ProgramPath(), {"--no-open", "--data-dir", Path("data").string()}, Env());
  ASSERT_GT(ParseAddress(first.ReadLine()).port, 0);
  // These are written once the first copy is up, so it has not loaded them at its start. The
  // unreadable state file is bait: a second copy that opened the records would leave traces in it
  // or beside it.
  Write("data/settings.json", "{\"channel\": \"beta\"}");
  Write("data/state.json", "{broken");
  Program second(ProgramPath(), {"--no-open", "--data-dir", Path("data").string()}, Env());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Stderr(),
            "Quorvane: папку настроек " + Path("data").string() + " уже использует другая копия Quorvane\n");
  EXPECT_EQ(*core::ReadFile(Path("data/settings.json")), "{\"channel\": \"beta\"}");
  EXPECT_FALSE(std::filesystem::exists(Path("data/state.json.broken")));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ProgramTest, BrowserModeAndWindowFallbackOpenThePageInTheBrowser) {
  // With no window available, a plain start shows the page in the browser like --browser does.
  for (auto args : {std::vector<std::string>{"--browser"}, std::vector<std::string>{}}) {
    // The record of the previous round must go, or the wait below would end at once with the
    // address of a program that has already stopped.
    std::filesystem::remove(Path("opened.txt"));
    args.insert(args.end(), {"--port", "0", "--mcp-port", "0", "--data-dir", Path("data").string()});
    Program p(ProgramPath(), args, Env(FakeOpener()));
    std::string opened;
    Until([&] { return !(opened = Opened()).empty(); }, std::chrono::seconds(10), "the opener was never started");
    Address a = ParseAddress(opened.substr(0, opened.find('\n')));
    ASSERT_GT(a.port, 0) << opened << p.Stderr();
    EXPECT_EQ(opened, a.url + "\n");  // the address is the opener's only argument
    httplib::Client c("127.0.0.1", a.port);
    std::string token = TokenOf(c.Get("/")->body);
    EXPECT_EQ(c.Get("/api/ping", {{"X-Token", token}})->status, 200);
    EXPECT_TRUE(p.Running());
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    // A window that cannot be had is said once, in one line.
    EXPECT_EQ(p.Stderr(), args[0] == "--browser" ? ""
                                                 : "Quorvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                                   "showing the page in the browser\n");
  }
}

// What the program starts (the browser, the file manager) begins clean: no signal blocked or
// ignored, and no descriptor of ours beyond the three standard ones.
TEST_F(ProgramTest, StartedProgramsInheritNoSignalsAndNoDescriptors) {
  const std::string report = Path("report.txt").string();
  // grep and ls inherit their signal masks and descriptors from the script, and so report what the
  // program handed to it. The exec makes ls take the shell's place, so no extra process stands
  // between them.
  Write("bin/xdg-open", "#!/bin/sh\ngrep -E '^Sig(Blk|Ign)' /proc/self/status >> '" + report +
                            "'\nexec ls /proc/self/fd >> '" + report + "'\n");
  ::chmod(Path("bin/xdg-open").c_str(), 0755);
  Program p(ProgramPath(), {"--browser", "--port", "0", "--data-dir", Path("data").string()},
            Env(Path("bin").string() + ":/usr/bin:/bin"));
  std::string got;
  Until(
      [&] {
        auto r = core::ReadFile(Path("report.txt"));
        got = r ? *r : "";
        // A line with only 0 comes from ls, which runs after grep, so by then both mask lines are
        // in the file.
        return got.find("\n0\n") != std::string::npos;
      },
      std::chrono::seconds(10), "the opener reported nothing");
  // The masks as hexadecimal numbers; the standard signals 1-31 are the low 31 bits (above them lie
  // the C library's own real-time signals, which no program can hand on).
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("SigBlk:\t([0-9a-f]+)\nSigIgn:\t([0-9a-f]+)\n"))) << got;
  // Signal n is bit n - 1: a blocked SIGINT (2) would show as 0x2, an ignored SIGPIPE (13) as
  // 0x1000. The mask 0x7fffffff keeps signals 1 to 31.
  EXPECT_EQ(std::stoull(m[1], nullptr, 16) & 0x7fffffffULL, 0u) << got;
  EXPECT_EQ(std::stoull(m[2], nullptr, 16) & 0x7fffffffULL, 0u) << got;
  // ls's own listing of the folder takes the first free descriptor, 3.
  EXPECT_EQ(m.suffix().str(), "0\n1\n2\n3\n");
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
}

// A later start finds the running copy through its announcement, hands its link over and ends;
// the page's first wait takes every link handed over before it, in order.
TEST_F(ProgramTest, LaterStartsHandTheirLinksToTheRunningCopy) {
  Program first(ProgramPath(), {"--browser", "--port", "0", "--data-dir", Path("data").string()}, Env(FakeOpener()));
  // The later starts find this copy through the announcement, so none may begin before the file is
  // there.
  Until([&] { return std::filesystem::exists(Path("data/cache/instance.json")); }, std::chrono::seconds(10),
        "the running copy never announced itself");
  std::string opened;
  Until([&] { return !(opened = Opened()).empty(); }, std::chrono::seconds(10), "the page was never opened");
  Address a = ParseAddress(opened.substr(0, opened.find('\n')));
  ASSERT_GT(a.port, 0) << opened << first.Stderr();
  const std::vector<std::string> links = {"quorvane://install?source=wowi&id=1", "quorvane://install?source=wowi&id=2",
                                          "quorvane://install?source=github&id=a/b"};
  // Each start is waited for before the next one begins; side by side, they could hand over their
  // links in any order.
  for (std::size_t i = 0; i < links.size(); ++i) {
    // As the desktop starts it for a link: the link as its argument, or with --link.
    std::vector<std::string> args = {"--data-dir", Path("data").string()};
    if (i == 1) {
      args.insert(args.end(), {"--link", links[i]});
    } else {
      args.push_back(links[i]);
    }
    Program later(ProgramPath(), args, Env(FakeOpener()));
    EXPECT_EQ(later.Wait(), 0) << later.Stderr();
    EXPECT_EQ(later.Stderr(), "");
  }
  // A tray start with a copy running just ends.
  Program tray(ProgramPath(), {"--minimized", "--data-dir", Path("data").string()}, Env(FakeOpener()));
  EXPECT_EQ(tray.Wait(), 0) << tray.Stderr();

  httplib::Client c("127.0.0.1", a.port);
  std::string token = TokenOf(c.Get("/")->body);
  auto got = c.Get("/api/links", {{"X-Token", token}});
  ASSERT_TRUE(got);
  // Exactly three links are expected, so the tray start must not have added anything to the queue.
  EXPECT_EQ(got->body, "{\"links\":[\"" + links[0] + "\",\"" + links[1] + "\",\"" + links[2] +
                           "\"],\"changed\":false,\"appUpdate\":false}\n");
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Stderr();
  // A copy that ends in order takes its announcement away.
  EXPECT_FALSE(std::filesystem::exists(Path("data/cache/instance.json")));
}

// A copy that crashed left its announcement: the next start removes it, starts on its own, and
// takes its own link.
TEST_F(ProgramTest, AnAnnouncementOfACrashedCopyIsReplaced) {
  // A copy on another data folder is started and killed just to get a port where something
  // listened and now nothing does.
  int dead_port = 0;
  {
    Program gone(ProgramPath(), {"--no-open", "--port", "0", "--data-dir", Path("old").string()}, Env());
    dead_port = ParseAddress(gone.ReadLine()).port;
    ASSERT_GT(dead_port, 0);
    gone.Signal(SIGKILL);
    gone.Wait();
  }
  const std::string stale = "{\"pid\":999999,\"url\":\"http://127.0.0.1:" + std::to_string(dead_port) +
                            "/\",\"token\":\"" + std::string(48, 'a') + "\"}";
  // The announcement is well formed, with a token of the usual length, so it can be found stale
  // only by trying it and not by its shape.
  Write("data/cache/instance.json", stale);
  const std::string link = "quorvane://install?source=curseforge&id=3358";
  Program p(ProgramPath(), {"--browser", "--port", "0", "--data-dir", Path("data").string(), link}, Env(FakeOpener()));
  std::string opened;
  Until([&] { return !(opened = Opened()).empty(); }, std::chrono::seconds(10), "the new copy never showed its page");
  Address a = ParseAddress(opened.substr(0, opened.find('\n')));
  ASSERT_GT(a.port, 0) << opened << p.Stderr();
  // The opened page does not prove that the file has been rewritten, so the new address is waited
  // for there too. The file may be missing for a moment between the two announcements, which
  // counts as not yet.
  Until(
      [&] {
        auto r = core::ReadFile(Path("data/cache/instance.json"));
        return r && r->find("\"url\":\"" + a.url + "\"") != std::string::npos;
      },
      std::chrono::seconds(10), "the new copy never replaced the stale announcement");
  httplib::Client c("127.0.0.1", a.port);
  std::string token = TokenOf(c.Get("/")->body);
  EXPECT_EQ(c.Get("/api/links", {{"X-Token", token}})->body,
            "{\"links\":[\"" + link + "\"],\"changed\":false,\"appUpdate\":false}\n");
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
}

TEST_F(ProgramTest, BrowserModeWithoutAnOpenerFails) {
  // The path holds one folder with no programs in it. With --browser asked for there is nothing
  // else to fall back on, so the program ends with an error instead of serving a page nobody was
  // shown.
  Write("empty/.keep", "");
  Program p(ProgramPath(), {"--browser"}, Env(Path("empty").string()));
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.Stderr(), "Quorvane: exec: xdg-open: No such file or directory\n");
}

}  // namespace
}  // namespace quorvane::testkit
