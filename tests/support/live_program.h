// The real program started on a data folder of a test, and its local interface called the way the
// page calls it (the token read from the page, sent as X-Token).
//
//   LiveProgram p(Path("data"), Path("home"), fake.Env());
//   auto [status, list] = p.Call("GET", "/api/addons");
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/program.h"

namespace quorvane::testkit {

class LiveProgram {
 public:
  // Starts the program (no window, no assistant endpoint) with HOME and the XDG folders under
  // home and the given variables added; the test fails when it prints no address.
  LiveProgram(const std::filesystem::path& data_dir, const std::filesystem::path& home,
              const std::vector<std::pair<std::string, std::string>>& env);
  // Asks the program to end and expects it to end cleanly.
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  bool Started() const { return port_ > 0 && !token_.empty(); }
  // The answer's status (0 when none came) and its body as JSON (a JSON text when it is none).
  std::pair<int, nlohmann::json> Call(const std::string& method, const std::string& path);
  std::pair<int, nlohmann::json> Call(const std::string& method, const std::string& path,
                                      const nlohmann::ordered_json& body);
  Program& Process() { return *prog_; }
  // For requests written by hand.
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }

 private:
  std::unique_ptr<Program> prog_;
  int port_ = 0;
  std::string token_;
};

}  // namespace quorvane::testkit
