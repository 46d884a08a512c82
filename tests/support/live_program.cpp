/*
 * Starts the real program with port 0, reads the chosen port from the first line it prints and the
 * token from the page it serves, then sends requests carrying that token. When either step fails,
 * the constructor records a test failure and returns with the token empty, so Started() is false.
 * The destructor sends SIGINT and expects exit code 0, showing the program's stderr otherwise.
 */
#include "support/live_program.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <map>
#include <regex>

#include "core/json.h"

namespace quorvane::testkit {

LiveProgram::LiveProgram(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::string, std::string> vars{{"HOME", home.string()},
                                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                                          {"XDG_CACHE_HOME", (home / ".cache").string()},
                                          {"XDG_DATA_HOME", (home / ".local/share").string()},
                                          {"DISPLAY", ""},
                                          {"WAYLAND_DISPLAY", ""}};
  // Written last, so a caller's entry replaces a default of the same name.
  for (const auto& [k, v] : env) vars[k] = v;
  prog_ = std::make_unique<Program>(
      ProgramPath(),
      std::vector<std::string>{"--no-open", "--port", "0", "--mcp-port", "0", "--data-dir", data_dir.string()}, vars);
  const std::string url = prog_->ReadLine();
  if (url.empty() || url.rfind(':') == std::string::npos) {
    ADD_FAILURE() << "the program printed no address: " << prog_->Stderr();
    return;
  }
  port_ = std::stoi(url.substr(url.rfind(':') + 1));
  httplib::Client c("127.0.0.1", port_);
  auto page = c.Get("/");
  std::smatch m;
  static const std::regex re(R"re(<meta name="token" content="([0-9a-f]{48})">)re");
  if (!page || !std::regex_search(page->body, m, re)) {
    ADD_FAILURE() << "no token in the page";
    return;
  }
  token_ = m[1];
}

LiveProgram::~LiveProgram() {
  if (!prog_) return;
  prog_->Signal(SIGINT);
  EXPECT_EQ(prog_->Wait(), 0) << prog_->Stderr();
}

std::pair<int, nlohmann::json> LiveProgram::Call(const std::string& method, const std::string& path) {
  return Call(method, path, core::Json::object());
}

std::pair<int, nlohmann::json> LiveProgram::Call(const std::string& method, const std::string& path,
                                                 const nlohmann::ordered_json& body) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(std::chrono::seconds(120));
  httplib::Headers h{{"X-Token", token_}};
  // Any method other than "GET" goes out as a POST; a GET drops the body.
  auto res = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, body.dump(), "application/json");
  if (!res) return {0, core::Value()};
  auto j = core::ParseJSON(res->body);
  return {res->status, j ? *j : core::Value(res->body)};
}

}  // namespace quorvane::testkit
