// Installing, updating and removing addons through the program's routes, against a fake
// WoWInterface that serves real zip archives.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "support/fake_game.h"
#include "support/fakesites.h"
#include "support/program.h"
#include "support/raw_client.h"
#include "support/sandbox.h"
#include "support/zip_builder.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A zip archive of the given files (name -> content), as bytes.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<testing::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
  return testing::BuildZip(entries);
}

std::string TOC(const std::string& title, const std::string& version, const std::string& iface = "110005") {
  return "## Interface: " + iface + "\n## Title: " + title + "\n## Version: " + version + "\n";
}

class OperationsTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fake = std::make_unique<FakeSites>();
    game = std::make_unique<FakeGame>(Path("World of Warcraft"));
    game->BuildInfo({{"wow", "11.0.5.57689"}});
    game->Client("_retail_");
    game->AddOns("_retail_");
    Write("data/settings.json", Json{{"wowRoot", game->Root().string()}}.dump());
    fake->Route("api.mmoui.com", "/v3/game/WOW/categorylist.json", Reply{.body = "[]"});
    fake->Route("api.mmoui.com", "/v3/game/WOW/filelist.json",
                [this](const FakeRequest&) { return Reply{.body = filelist.dump()}; });
  }
  void TearDown() override {
    if (prog) {
      prog->Signal(SIGINT);
      EXPECT_EQ(prog->Wait(), 0);
    }
    fake.reset();
    Sandbox::TearDown();
  }
  fs::path AddOns() { return game->Root() / "_retail_/Interface/AddOns"; }
  fs::path Backups() { return game->Root() / "_retail_/Interface/Quorvane-Backup"; }

  // Puts project uid at this version on the fake site, with an archive of these files.
  void Publish(const std::string& uid, const std::string& version, const std::vector<std::string>& dirs,
               const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip = MakeZip(files);
    long long date_ms = 1'790'000'000'000LL + static_cast<long long>(filelist.size() + version.size()) * 1000;
    Json entry{{"UID", uid},
               {"UICATID", "19"},
               {"UIVersion", version},
               {"UIDate", date_ms},
               {"UIName", "Addon " + uid},
               {"UIAuthorName", "Someone"},
               {"UIFileInfoURL", "https://www.wowinterface.com/downloads/info" + uid + "-Addon.html"},
               {"UIDownloadTotal", "10"},
               {"UIDownloadMonthly", "1"},
               {"UIFavoriteTotal", "1"},
               {"UICompatibility", Json::array({Json{{"version", "11.0.5"}, {"name", "The War Within"}}})},
               {"UIDir", dirs},
               {"UIIMG_Thumbs", nullptr},
               {"UIIMGs", nullptr}};
    Json kept = Json::array();
    for (const auto& e : filelist) {
      if (e["UID"] != uid) kept.push_back(e);
    }
    kept.push_back(entry);
    filelist = kept;
    Json details = entry;
    details["UIMD5"] = core::HexDigest(core::Digest::MD5, zip);
    details["UIFileName"] = "Addon-" + version + ".zip";
    details["UIDownload"] = "https://cdn.wowinterface.com/downloads/getfile.php?id=" + uid + "&v=" + version;
    details["UIPending"] = "0";
    details["UIDescription"] = "";
    details["UIChangeLog"] = "";
    fake->Route("api.mmoui.com", "/v3/game/WOW/filedetails/" + uid + ".json",
                Reply{.body = Json::array({details}).dump()});
    fake->Route("cdn.wowinterface.com", "/downloads/getfile.php", [this](const FakeRequest& r) {
      auto it = zips.find(r.Param("id") + "@" + r.Param("v"));
      if (it == zips.end()) return Reply{.status = 404};
      // A slow project's archive comes a piece at a time.
      auto pause = slow.count(r.Param("id")) ? std::chrono::milliseconds(250) : std::chrono::milliseconds(0);
      return Reply{.body = it->second, .type = "application/zip", .chunkDelay = pause};
    });
    zips[uid + "@" + version] = zip;
  }

  void Start() {
    std::map<std::string, std::string> env{{"HOME", Path("home").string()},
                                           {"XDG_CONFIG_HOME", Path("home/.config").string()},
                                           {"XDG_CACHE_HOME", Path("home/.cache").string()}};
    for (const auto& [k, v] : fake->Env()) env[k] = v;
    prog = std::make_unique<Program>(
        ProgramPath(), std::vector<std::string>{"--no-open", "--mcp-port", "0", "--data-dir", Path("data").string()},
        env);
    std::string url = prog->ReadLine();
    ASSERT_FALSE(url.empty()) << prog->Stderr();
    port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::Client c("127.0.0.1", port);
    std::smatch m;
    std::string page = c.Get("/")->body;
    std::regex re(R"re(content="([0-9a-f]{48})")re");
    ASSERT_TRUE(std::regex_search(page, m, re));
    token = m[1];
  }
  std::pair<int, core::Value> Call(const std::string& method, const std::string& path,
                                   const Json& body = Json::object()) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(120));
    httplib::Headers h{{"X-Token", token}};
    auto res = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, body.dump(), "application/json");
    if (!res) return {0, core::Value()};
    auto j = core::ParseJSON(res->body);
    return {res->status, j ? *j : core::Value(res->body)};
  }
  Json Item(const std::string& key) {
    auto [status, list] = Call("GET", "/api/addons");
    for (const auto& i : list["items"]) {
      if (i["key"] == key) return i;
    }
    return Json();
  }

  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeGame> game;
  std::unique_ptr<Program> prog;
  Json filelist = Json::array();
  std::map<std::string, std::string> zips;
  std::set<std::string> slow;  // projects whose archive downloads slowly
  int port = 0;
  std::string token;
};

TEST_F(OperationsTest, InstallUpdateWithDroppedModuleAndRemove) {
  Publish("100", "1.0", {"Core", "Core_Mod"},
          {{"Core/Core.toc", TOC("Core", "1.0")}, {"Core/a.lua", "v1"}, {"Core_Mod/Core_Mod.toc", TOC("Mod", "1.0")}});
  Start();
  auto [status, installed] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "100"}, {"op", "op-1"}});
  ASSERT_EQ(status, 200) << installed.dump();
  EXPECT_EQ(installed["folders"], Json::array({"Core", "Core_Mod"}));
  EXPECT_FALSE(installed.contains("backup"));
  auto [pstatus, progress] = Call("GET", "/api/progress?ops=op-1,unknown, bad id");
  EXPECT_EQ(progress["steps"]["op-1"]["stage"], "replace");
  EXPECT_EQ(progress["steps"]["op-1"]["source"], "wowi");
  EXPECT_FALSE(progress["steps"].contains("unknown"));
  EXPECT_EQ(Item("core")["status"], "ok");
  EXPECT_EQ(Item("core")["managed"], true);

  Publish("100", "2.0", {"Core"}, {{"Core/Core.toc", TOC("Core", "2.0")}, {"Core/a.lua", "v2"}});
  EXPECT_EQ(Call("GET", "/api/addons?fresh=1").second["items"][0]["status"], "update");
  auto [ustatus, updated] = Call("POST", "/api/update", {{"key", "core"}, {"op", "op-2"}});
  ASSERT_EQ(ustatus, 200) << updated.dump();
  std::string backup = updated["backup"];
  EXPECT_TRUE(fs::exists(fs::path(backup) / "Core_Mod/Core_Mod.toc"));  // the dropped module, same backup
  EXPECT_EQ(*core::ReadFile(fs::path(backup) / "Core/a.lua"), "v1");
  EXPECT_EQ(*core::ReadFile(AddOns() / "Core/a.lua"), "v2");
  EXPECT_FALSE(fs::exists(AddOns() / "Core_Mod"));
  EXPECT_FALSE(fs::exists(game->Root() / "_retail_/Interface/Quorvane-Staging"));
  EXPECT_TRUE(fs::is_empty(Path("data/cache/downloads")));

  auto [rstatus, removed] = Call("POST", "/api/remove", {{"key", "core"}});
  ASSERT_EQ(rstatus, 200) << removed.dump();
  EXPECT_TRUE(std::string(removed["backup"]).ends_with("_removed"));
  EXPECT_FALSE(fs::exists(AddOns() / "Core"));
  EXPECT_TRUE(fs::exists(fs::path(std::string(removed["backup"])) / "Core/Core.toc"));
  EXPECT_EQ(Call("POST", "/api/remove", {{"key", "core"}}).second["error"], "аддон не найден среди установленных");
}

TEST_F(OperationsTest, RefusalsConflictsAndPruning) {
  game->GitAddon("_retail_", "Dev");
  Publish("200", "1.0", {"Dev"}, {{"Dev/Dev.toc", TOC("Dev", "1.0")}});
  Publish("300", "1.0", {"Old"}, {{"Old/Old.toc", TOC("Old", "1.0", "11504")}});
  for (int i = 0; i < 21; ++i)
    fs::create_directories(Backups() / ("2020-01-" + std::to_string(10 + i) + "_10-00-00_x"));
  Start();

  auto [s1, dev] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "200"}});
  EXPECT_EQ(s1, 400);
  EXPECT_EQ(dev["error"], "папка Dev — рабочая копия git; такие папки менеджер не трогает");

  auto [s2, inc] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "300"}});
  EXPECT_EQ(s2, 409);
  EXPECT_EQ(inc["code"], "incompatible");
  EXPECT_EQ(inc["error"], "в архиве нет версии для Retail: Old (Interface [11504])");
  EXPECT_FALSE(fs::exists(AddOns() / "Old"));
  auto [s3, forced] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "300"}, {"force", true}});
  EXPECT_EQ(s3, 200) << forced.dump();
  EXPECT_TRUE(fs::exists(AddOns() / "Old/Old.toc"));

  // Ignore and resume; removal prunes the backups to the 20 newest.
  EXPECT_EQ(Call("POST", "/api/ignore", {{"key", "old"}, {"ignored", true}}).first, 200);
  EXPECT_EQ(Item("old")["status"], "ignored");
  EXPECT_EQ(Call("POST", "/api/ignore", {{"key", "old"}, {"ignored", false}}).first, 200);
  EXPECT_NE(Item("old")["status"], "ignored");
  auto [s4, removed] = Call("POST", "/api/remove", {{"key", "old"}});
  ASSERT_EQ(s4, 200) << removed.dump();
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Backups())) ++count;
  EXPECT_EQ(count, 20);
  EXPECT_FALSE(fs::exists(Backups() / "2020-01-10_10-00-00_x"));
  EXPECT_FALSE(fs::exists(Backups() / "2020-01-11_10-00-00_x"));

  EXPECT_EQ(Call("POST", "/api/link", Json::object()).second["error"], "аддон не найден среди установленных");
  EXPECT_EQ(Call("POST", "/api/unlink", {{"key", "dev"}}).first, 200);
}

TEST_F(OperationsTest, AnInstallThePageGaveUpOnStops) {
  // About 4 s of download, in 64 KiB pieces a quarter of a second apart.
  auto filler = core::RandomBytes(1 << 20);
  ASSERT_TRUE(filler.ok());
  Publish("400", "1.0", {"Slow"}, {{"Slow/Slow.toc", TOC("Slow", "1.0")}, {"Slow/data.bin", *filler}});
  Publish("500", "1.0", {"Quick"}, {{"Quick/Quick.toc", TOC("Quick", "1.0")}});
  slow.insert("400");
  Start();

  std::string body = Json{{"source", "wowi"}, {"id", "400"}, {"op", "gave-up"}}.dump();
  RawClient page(port);
  ASSERT_TRUE(page.Send(
      "POST /api/install HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Token: " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string stage;
  while (stage != "download" && std::chrono::steady_clock::now() < deadline) {
    core::Value steps = Call("GET", "/api/progress?ops=gave-up").second["steps"];
    const core::Value* step = core::Find(steps, "gave-up");
    stage = step ? core::GetString(*step, "stage") : "";
    if (stage != "download") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(stage, "download") << "the install never began its download";
  page.Close();

  // The next operation finds the folders free: had the first gone on, it would have finished
  // and installed before this one could start.
  auto [status, quick] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "500"}});
  ASSERT_EQ(status, 200) << quick.dump();
  EXPECT_TRUE(fs::exists(AddOns() / "Quick/Quick.toc"));
  EXPECT_FALSE(fs::exists(AddOns() / "Slow")) << "the install went on after the page dropped it";
}

}  // namespace
}  // namespace quorvane::testing
