// Starts the real program (or any program) for whole-program tests and talks to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quorvane::testkit {

class Program {
 public:
  // Starts path with args; env entries are added to (or replace) the current environment.
  Program(const std::string& path, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The next line of standard output (without the line end); empty on end or timeout.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Signal(int sig);
  // Waits for the end; the exit status, 128+signal, or -1 on timeout (the program is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything written to standard error (complete once Wait returned).
  std::string Stderr();
  bool Running();
  pid_t Pid() const { return pid_; }

 private:
  void drain_stderr();
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  int status_ = -1;
  bool reaped_ = false;
};

// The program built beside the tests.
std::string ProgramPath();

}  // namespace quorvane::testkit
