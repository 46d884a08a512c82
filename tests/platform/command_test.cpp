/*
 * Runs real /bin/sh scripts through RunCommand and checks what comes back: merged output, exit
 * code, the reason for a stop, and the state the program inherits. Sh wraps RunCommand for the
 * tests, and Gone looks in /proc to see whether a process the script started has ended. The last
 * test builds a small PATH inside the sandbox and checks which files FindProgram accepts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.h"
#include "platform/command.h"
#include "support/sandbox.h"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A script that exits non-zero still gives an ok result; only an error from RunCommand itself
// fails the test here, and the caller then goes on with a default result.
CommandResult Sh(const std::string& script, const CommandOptions& opts = {},
                 const core::Context& ctx = core::Context::Background()) {
  auto r = RunCommand(ctx, {"/bin/sh", "-c", script}, opts);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : CommandResult{};
}

// True once the process is gone (or only a zombie waiting for its new parent).
bool Gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself contain spaces or ')', so the state letter is found from
  // the last ')': in "12 (a) b) Z 1" it is two characters further on.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunCommand, CollectsBothStreamsAndTheExitCode) {
  auto r = Sh("echo out; echo err >&2; echo more; exit 3");
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Output, "out\nerr\nmore\n");
  EXPECT_EQ(r.Stopped, Stop::None);
  EXPECT_FALSE(r.OutputCut);

  EXPECT_EQ(Sh("kill -9 $$").ExitCode, -1);  // ended by a signal
}

TEST(RunCommand, KeepsOnlyTheFirstBytesButLetsTheProgramFinish) {
  // 300000 bytes are more than a Linux pipe holds by default, so head could not finish if reading
  // stopped at the 1000 bytes kept.
  auto r = Sh("head -c 300000 /dev/zero; echo done >&2", {.MaxOutput = 1000});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output.size(), 1000u);
  EXPECT_TRUE(r.OutputCut);
}

TEST(RunCommand, TimeLimitAndContextKillTheWholeGroup) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds context;
    Stop want;
  };
  for (const Case& c : {Case{"time limit", 300ms, 60s, Stop::TimeLimit}, Case{"context", 60s, 300ms, Stop::Context}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), c.context);
    auto start = std::chrono::steady_clock::now();
    // The script prints the process id of its background sleep, and wait keeps the shell alive, so
    // both have to be killed.
    auto r = Sh("sleep 60 & echo $!; wait", {.TimeLimit = c.limit}, ctx);
    // Far above the 300ms limit for slow machines, yet below the 60s that an unstopped sleep would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(r.Stopped, c.want);
    EXPECT_EQ(r.ExitCode, -1);
    std::string child = r.Output.substr(0, r.Output.find('\n'));
    ASSERT_FALSE(child.empty());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Gone(child) && std::chrono::steady_clock::now() < deadline) (void)ctx.SleepFor(10ms);
    EXPECT_TRUE(Gone(child)) << "the program's own child " << child << " outlived the stop";
  }
}

TEST(RunCommand, ProgramGetsCleanDescriptorsAndSignals) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  // Ignored signals and the blocked mask both survive exec, so the program would inherit them
  // unless they were reset.
  auto old = ::signal(SIGINT, SIG_IGN);
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved);

  auto r = Sh("ls /proc/$$/fd | tr '\\n' ' '; echo; grep -E '^Sig(Ign|Blk)' /proc/$$/status");

  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::signal(SIGINT, old);
  ::close(leaked);
  EXPECT_EQ(r.Output.substr(0, r.Output.find('\n')), "0 1 2 ");
  EXPECT_NE(r.Output.find("SigBlk:\t0000000000000000"), std::string::npos) << r.Output;
  // The C library's own real-time signals (32 and 33) are its business; the standard ones
  // that the caller ignores must be back to their defaults.
  auto ign = r.Output.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << r.Output;
  // The label is 8 characters long and 16 hex digits follow. Bit n-1 stands for signal n, so the
  // mask keeps signals 1 to 31; a still ignored SIGINT would show as 2.
  EXPECT_EQ(std::stoull(r.Output.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u) << r.Output;
}

class FindProgramTest : public testkit::Sandbox {};

TEST_F(FindProgramTest, LooksOnlyInAbsoluteFoldersForExecutableFiles) {
  Write("bin/plain", "data");
  Write("bin/tool", "#!/bin/sh\n");
  fs::permissions(Path("bin/tool"), fs::perms::owner_all);
  fs::create_directories(Path("bin/dir"));
  fs::create_directories(Path("rel"));
  Write("rel/plain", "#!/bin/sh\n");
  fs::permissions(Path("rel/plain"), fs::perms::owner_all);
  // From here "rel" and "bin/tool" really exist relative to the current folder, so the empty
  // results below come from the search rules.
  ASSERT_EQ(::chdir(Root().c_str()), 0);

  testkit::ScopedEnv path("PATH", "rel::" + Path("bin").string());
  EXPECT_EQ(FindProgram("tool"), Path("bin/tool").string());
  EXPECT_EQ(FindProgram("plain"), "");  // not executable, and the relative folder is not searched
  EXPECT_EQ(FindProgram("dir"), "");
  EXPECT_EQ(FindProgram("bin/tool"), "");
  auto r = RunCommand(core::Context::Background(), {"missing-program"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("missing-program"), std::string::npos);
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace quorvane::platform
