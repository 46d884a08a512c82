// Whole runs of the setup programs in a throw-away home: paths of the built programs, the
// environment they run in, and looks at what they left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/sandbox.h"

namespace quorvane::testkit {

class SetupRun : public Sandbox {
 protected:
  void SetUp() override;

  static std::string SetupPath();   // the real setup program
  static std::string FaultsPath();  // the one that can be cut off at every step
  static std::string AbsentPath();  // the one whose program needs a missing library
  static std::string Payload();     // the bytes the real one carries
  static std::string FaultsPayload();

  // The environment of a desktop session in the sandbox: home and XDG folders, the temporary
  // folder, no desktop of a known kind, a browser stand-in that records what it was given.
  std::map<std::string, std::string> Env() const;
  // Runs a program to its end; its exit status (stderr into *err when given).
  int Run(const std::string& program, const std::vector<std::string>& args, std::string* err = nullptr,
          const std::map<std::string, std::string>& extra = {});
  std::string Read(const std::filesystem::path& p) const;
  std::filesystem::path DefaultDir() const { return Path("home/.local/share/Quorvane"); }
  std::filesystem::path RecordFile() const { return Path("home/.local/share/quorvane-install.json"); }

  // Processes running the given program file (also after it was replaced), with their arguments. A
  // process caught in the middle of starting it (exec) has no arguments yet: wait for them.
  std::map<pid_t, std::vector<std::string>> RunningProgram(const std::filesystem::path& program) const;
  // Ends them (SIGKILL) and waits for them.
  void KillProgram(const std::filesystem::path& program);
  // Polls until `done` holds; fails the test with `what` when the deadline passes.
  bool WaitUntil(const std::function<bool()>& done, const std::string& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Starts the installed program without a page and answers whether its guarded ping works.
  bool Pings(const std::filesystem::path& folder);
};

}  // namespace quorvane::testkit
