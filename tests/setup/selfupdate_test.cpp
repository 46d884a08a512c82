// The program updating itself, whole: installed by its setup program in a throw-away home, it asks
// a fake update site, downloads and checks the newer setup program, starts it and ends; the setup
// program replaces it in its folder and starts the newer program, which finds the user's settings
// and addons as they were. A setup program that does not match the site's word is never started.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <regex>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "setup/setup_fixture.h"
#include "support/fake_game.h"
#include "support/fakesites.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;

const std::string kNext = QUORVANE_NEXT_VERSION;

class SelfUpdateE2E : public SetupRun {
 protected:
  void SetUp() override {
    SetupRun::SetUp();
    // The desktop's opener: writes down the page addresses the programs open.
    Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + Path("opened.txt").string() + "\"\n");
    ::chmod(Path("bin/xdg-open").c_str(), 0755);
    FakeGame game(Path("games/World of Warcraft"));
    game.BuildInfo({{"wow", "11.0.5.57689"}});
    game.Client("_retail_");
    game.SimpleAddon("_retail_", "HotkeyHalo");
    game.SimpleAddon("_retail_", "SatchelSorter");
    Write("home/.config/Quorvane/settings.json",
          core::Json{{"wowRoot", Path("games/World of Warcraft").string()}, {"channel", "beta"}}.dump(2) + "\n");
    setup_ = core::ReadFile(QUORVANE_NEXT_SETUP).value();
    ASSERT_GT(setup_.size(), 1000u);
  }
  void TearDown() override {
    KillProgram(Dir() / "quorvane");
    SetupRun::TearDown();
  }

  // The update site offers the newer version; its document names this digest and size.
  void Publish(const std::string& sha256, std::int64_t size) {
    core::Json doc{
        {"version", kNext},
        {"date", "2026-12-01"},
        {"installer", "https://quorvane.app/releases/Quorvane-Setup-" + kNext},
        {"installer_sha256", sha256},
        {"installer_size", size},
        {"notes", "Новая версия."},
        {"changes", core::Json::array({core::Json{{"version", kNext}, {"items", {"Быстрее проверка обновлений"}}},
                                       core::Json{{"version", "0.0.1"}, {"items", {"старое"}}}})},
    };
    fake_.Route("quorvane.app", "/download/latest.json", Reply{.body = doc.dump()});
    fake_.Route("quorvane.app", "/releases/Quorvane-Setup-" + kNext,
                Reply{.body = setup_, .type = "application/octet-stream"});
  }
  std::map<std::string, std::string> ProgramEnv() {
    auto env = Env();
    for (const auto& [k, v] : fake_.Env()) env[k] = v;
    env["PATH"] = Path("bin").string() + ":/usr/bin:/bin";
    return env;
  }
  // Installs the current version and starts it as the desktop would; waits for its page.
  std::unique_ptr<Program> InstallAndStart() {
    std::string err;
    EXPECT_EQ(Run(SetupPath(), {"--silent", "--dir", Dir().string()}, &err, {{"PATH", ProgramEnv()["PATH"]}}), 0)
        << err;
    auto p = std::make_unique<Program>((Dir() / "quorvane").string(), std::vector<std::string>{"--mcp-port", "0"},
                                       ProgramEnv());
    page_ = PageAt(1);
    return p;
  }
  // The address that the n-th opened page has, with the token that page carries.
  struct Page {
    std::string host;
    int port = 0;
    std::string token;
  };
  Page PageAt(std::size_t n) {
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
          lines.clear();
          auto text = core::ReadFile(Path("opened.txt"));
          if (text) {
            for (const auto& l : core::Split(*text, "\n"))
              if (!l.empty()) lines.push_back(l);
          }
          return lines.size() >= n;
        },
        "page " + std::to_string(n) + " to be opened");
    if (lines.size() < n) return {};
    std::smatch m;
    const std::string& url = lines[n - 1];
    if (!std::regex_match(url, m, std::regex(R"(^http://127\.0\.0\.1:([0-9]+)/$)"))) {
      ADD_FAILURE() << "not a page address: " << url;
      return {};
    }
    Page p{"127.0.0.1:" + m[1].str(), std::stoi(m[1]), ""};
    httplib::Client c("127.0.0.1", p.port);
    if (auto res = c.Get("/");
        res && std::regex_search(res->body, m, std::regex(R"re(name="token" content="([0-9a-f]{48})")re"))) {
      p.token = m[1];
    }
    EXPECT_EQ(p.token.size(), 48u) << "no token in the page at " << url;
    return p;
  }
  struct Answer {
    int status = 0;
    core::Value json;
  };
  Answer Call(const Page& p, const std::string& method, const std::string& path) {
    httplib::Client c("127.0.0.1", p.port);
    c.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers h{{"X-Token", p.token}};
    auto res = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, "{}", "application/json");
    if (!res) return {};
    auto j = core::ParseJSON(res->body);
    return {res->status, j ? *j : core::Value()};
  }
  std::vector<std::string> UpdateFolder() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(Path("home/.cache/Quorvane/cache/update"), ec), end; !ec && it != end;
         it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }
  // What the user keeps: the settings, the record of installed addons, and the addon folders.
  std::map<std::string, std::string> UserData() {
    std::map<std::string, std::string> out;
    // The settings the player chose keep their values; the program may write fields of its own
    // beside them (its defaults, the assistants' token).
    auto settings = core::ParseJSON(Read(Path("home/.config/Quorvane/settings.json")));
    for (const char* field : {"wowRoot", "channel"}) {
      out[std::string("settings: ") + field] = settings ? core::GetString(*settings, field) : "<unreadable>";
    }
    out["state.json"] = Read(Path("home/.config/Quorvane/state.json"));
    std::error_code ec;
    const fs::path addons = Path("games/World of Warcraft/_retail_/Interface/AddOns");
    for (auto it = fs::recursive_directory_iterator(addons, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      out[fs::relative(it->path(), addons).string()] = it->is_directory() ? "dir" : Read(it->path());
    }
    return out;
  }

  FakeSites fake_;
  std::string setup_;
  // The install folder (a function: the sandbox has no root before SetUp).
  fs::path Dir() const { return Path("apps/Quorvane"); }
  Page page_;
};

TEST_F(SelfUpdateE2E, InstalledProgramReplacesItselfWithTheNewerOneAndKeepsTheUsersData) {
  Publish(core::HexDigest(core::Digest::SHA256, setup_), static_cast<std::int64_t>(setup_.size()));
  auto old = InstallAndStart();
  ASSERT_GT(page_.port, 0) << old->Stderr();
  // The program has read the game before it updates.
  ASSERT_EQ(Call(page_, "GET", "/api/addons").status, 200);
  const auto before = UserData();
  ASSERT_GE(before.size(), 4u);

  Answer rel = Call(page_, "GET", "/api/appupdate?fresh=1");
  ASSERT_EQ(rel.status, 200) << rel.json.dump();
  EXPECT_EQ(rel.json["current"], QUORVANE_SETUP_VERSION);
  EXPECT_EQ(rel.json["latest"], kNext);
  EXPECT_EQ(rel.json["newer"], true);
  EXPECT_EQ(rel.json["changes"],
            core::Value::parse(R"([{"version":")" + kNext + R"(","items":["Быстрее проверка обновлений"]}])"));

  Answer started = Call(page_, "POST", "/api/appupdate");
  ASSERT_EQ(started.status, 200) << started.json.dump();
  EXPECT_EQ(started.json["latest"], kNext);

  // The old copy ends (stopped by the setup program, or by itself), and says why in its log.
  EXPECT_EQ(old->Wait(std::chrono::seconds(60)), 0);
  const fs::path kept = Path("home/.cache/Quorvane/cache/update/Quorvane-Setup-" + kNext);
  EXPECT_NE(old->Stderr().find(" updating to " + kNext + " with " + kept.string() + "\n"), std::string::npos)
      << old->Stderr();

  // The newer program runs from the same folder and is the newer version.
  Page next = PageAt(2);
  ASSERT_GT(next.port, 0);
  Answer state = Call(next, "GET", "/api/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.json["version"], kNext);
  EXPECT_EQ(state.json["channel"], "beta");
  EXPECT_EQ(RunningProgram(Dir() / "quorvane").size(), 1u);
  EXPECT_TRUE(Read(Dir() / "quorvane") == Read(QUORVANE_NEXT_PAYLOAD)) << "the installed program is not the newer one";
  EXPECT_EQ(UserData(), before);
  // The verified setup program stays for another run of the same version.
  EXPECT_EQ(UpdateFolder(), std::vector<std::string>{kept.filename().string()});
}

TEST_F(SelfUpdateE2E, SetupProgramThatDoesNotMatchTheSiteIsDeletedAndNeverStarted) {
  const std::string other = core::HexDigest(core::Digest::SHA256, "another file");
  struct Case {
    std::string sha256;
    std::int64_t size;
    std::string error;
  } cases[] = {
      {other, static_cast<std::int64_t>(setup_.size()),
       "контрольная сумма установщика не совпала с указанной на сайте"},
      {core::HexDigest(core::Digest::SHA256, setup_), 4096,
       "размер установщика " + std::to_string(setup_.size()) + " байт, а сайт указал 4096"},
  };
  auto old = InstallAndStart();
  ASSERT_GT(page_.port, 0) << old->Stderr();
  const std::string installed = Read(Dir() / "quorvane");
  for (const auto& c : cases) {
    Publish(c.sha256, c.size);
    Answer refused = Call(page_, "POST", "/api/appupdate");
    EXPECT_EQ(refused.status, 400) << c.error;
    EXPECT_EQ(refused.json["error"], c.error);
    EXPECT_EQ(UpdateFolder(), std::vector<std::string>{}) << c.error;
    EXPECT_TRUE(old->Running()) << c.error;
    EXPECT_EQ(Call(page_, "GET", "/api/ping").status, 200) << c.error;
  }
  EXPECT_TRUE(Read(Dir() / "quorvane") == installed);
  EXPECT_EQ(RunningProgram(Dir() / "quorvane").size(), 1u);
  EXPECT_EQ(old->Stderr().find("updating to"), std::string::npos) << old->Stderr();
}

}  // namespace
}  // namespace quorvane::testkit
