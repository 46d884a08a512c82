// Installing, updating and removing addons through the program's routes, against a fake
// WoWInterface that serves real zip archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "support/fake_game.h"
#include "support/fakesites.h"
#include "support/live_program.h"
#include "support/raw_client.h"
#include "support/sandbox.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A zip archive of the given files (name -> content), as bytes.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<testkit::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
  return testkit::BuildZip(entries);
}

// The default interface number 110005 belongs to the 11.0.5 client that SetUp writes. Another
// number, such as 11504 in the refusal test, makes the archive one for a different game version.
std::string TOC(const std::string& title, const std::string& version, const std::string& iface = "110005") {
  return "## Interface: " + iface + "\n## Title: " + title + "\n## Version: " + version + "\n";
}

// Every file under a folder with its content, and every folder (as "/").
std::map<std::string, std::string> Files(const fs::path& dir) {
  // The map sorts by relative path, so two trees compare equal whatever order the folder iterator
  // gives. Folders get an entry of their own, which makes a lost or leftover empty folder show up
  // as a difference too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // The result of ReadFile is dereferenced unchecked, so call this only while the tree is at
    // rest and its files can be read.
    out[rel] = e.is_directory() ? "/" : *core::ReadFile(e.path());
  }
  return out;
}

// Publish may be called before or after Start: the routes look up the fixture's filelist and zips
// when a request comes in, so a running program sees a new version at its next request.
class OperationsTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fake = std::make_unique<FakeSites>();
    game = std::make_unique<FakeGame>(Path("World of Warcraft"));
    game->BuildInfo({{"wow", "11.0.5.57689"}});
    game->Client("_retail_");
    game->AddOns("_retail_");
    // The program learns where the game is from the settings in its data folder, so they must be
    // written before Start.
    Write("data/settings.json", Json{{"wowRoot", game->Root().string()}}.dump());
    fake->Route("api.mmoui.com", "/v3/game/WOW/categorylist.json", Reply{.body = "[]"});
    // The lambda dumps filelist anew for each request. A fixed Reply, like the one for the
    // categories, would keep serving the empty list that exists at this point.
    fake->Route("api.mmoui.com", "/v3/game/WOW/filelist.json",
                [this](const FakeRequest&) { return Reply{.body = filelist.dump()}; });
  }
  void TearDown() override {
    // The program goes first, because it was started with addresses from the fake sites and may
    // still be talking to them; the sandbox goes last, since the program's data lives in it.
    prog.reset();
    fake.reset();
    Sandbox::TearDown();
  }
  fs::path AddOns() { return game->Root() / "_retail_/Interface/AddOns"; }
  fs::path Backups() { return game->Root() / "_retail_/Interface/Quorvane-Backup"; }

  // Puts project uid at this version on the fake site, with an archive of these files.
  void Publish(const std::string& uid, const std::string& version, const std::vector<std::string>& dirs,
               const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip = MakeZip(files);
    // The date grows with the list's size and the version's length, not with the version itself.
    // Publishing "1.0" into an empty list adds 0 + 3 seconds, giving 1790000003000; "2.0" of the
    // same project then adds 1 + 3. A later "3.0" adds 1 + 3 again, so it has the same date as
    // "2.0" and differs from it in the list by UIVersion.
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
    // The list is rebuilt without the old entry of this uid, so a project is listed once, at its
    // newest published version, and moves to the end.
    Json kept = Json::array();
    for (const auto& e : filelist) {
      if (e["UID"] != uid) kept.push_back(e);
    }
    kept.push_back(entry);
    filelist = kept;
    Json details = entry;
    // The digest is taken from the very bytes that go into zips below, so the details and the
    // download agree.
    details["UIMD5"] = core::HexDigest(core::Digest::MD5, zip);
    details["UIFileName"] = "Addon-" + version + ".zip";
    // The id and v parameters here are what the download route joins into its key for zips; change
    // one and the other must follow.
    details["UIDownload"] = "https://cdn.wowinterface.com/downloads/getfile.php?id=" + uid + "&v=" + version;
    details["UIPending"] = "0";
    details["UIDescription"] = "";
    details["UIChangeLog"] = "";
    fake->Route("api.mmoui.com", "/v3/game/WOW/filedetails/" + uid + ".json",
                Reply{.body = Json::array({details}).dump()});
    // One route serves the archives of all projects. It can be set before the archive is stored,
    // because the lookup waits for a request, and setting it again on a later Publish changes
    // nothing in what it does.
    fake->Route("cdn.wowinterface.com", "/downloads/getfile.php", [this](const FakeRequest& r) {
      auto it = zips.find(r.Param("id") + "@" + r.Param("v"));
      if (it == zips.end()) return Reply{.status = 404};
      // A slow project's archive comes a piece at a time.
      auto pause = slow.count(r.Param("id")) ? std::chrono::milliseconds(250) : std::chrono::milliseconds(0);
      return Reply{.body = it->second, .type = "application/zip", .chunkDelay = pause};
    });
    zips[uid + "@" + version] = zip;
  }

  void Start(const std::string& data = "data") {
    // The data folder can be chosen, to let one test run the program over two sets of records; the
    // home folder is the same for both.
    prog = std::make_unique<LiveProgram>(Path(data), Path("home"), fake->Env());
    ASSERT_TRUE(prog->Started());
  }
  std::pair<int, core::Value> Call(const std::string& method, const std::string& path,
                                   const Json& body = Json::object()) {
    return prog->Call(method, path, body);
  }
  void Stop() { prog.reset(); }
  // The list is fetched again on each call, so the answer reflects the operations done so far.
  // Keys are the addon's folder name in lower case, "core" for Core; one that is not listed gives
  // an empty Json.
  Json Item(const std::string& key) {
    auto [status, list] = Call("GET", "/api/addons");
    for (const auto& i : list["items"]) {
      if (i["key"] == key) return i;
    }
    return Json();
  }

  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeGame> game;
  std::unique_ptr<LiveProgram> prog;
  Json filelist = Json::array();
  // Archives by "uid@version", filled by Publish and read by the download route.
  std::map<std::string, std::string> zips;
  std::set<std::string> slow;  // projects whose archive downloads slowly
};

TEST_F(OperationsTest, InstallUpdateWithDroppedModuleAndRemove) {
  // Version 1.0 has two folders and 2.0 only the first, so the update has to take Core_Mod away as
  // well as replace Core.
  Publish("100", "1.0", {"Core", "Core_Mod"},
          {{"Core/Core.toc", TOC("Core", "1.0")}, {"Core/a.lua", "v1"}, {"Core_Mod/Core_Mod.toc", TOC("Mod", "1.0")}});
  Start();
  // The caller picks the op name, and uses the same name afterwards to ask about progress.
  auto [status, installed] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "100"}, {"op", "op-1"}});
  ASSERT_EQ(status, 200) << installed.dump();
  EXPECT_EQ(installed["folders"], Json::array({"Core", "Core_Mod"}));
  // Nothing was in the way of a first install, so there was nothing to back up.
  EXPECT_FALSE(installed.contains("backup"));
  // The progress stays readable after the install has answered, at the last stage it reached.
  // Names that are unknown or malformed are left out of the answer and do not spoil it for the
  // known one.
  auto [pstatus, progress] = Call("GET", "/api/progress?ops=op-1,unknown, bad id");
  EXPECT_EQ(progress["steps"]["op-1"]["stage"], "replace");
  EXPECT_EQ(progress["steps"]["op-1"]["source"], "wowi");
  EXPECT_FALSE(progress["steps"].contains("unknown"));
  EXPECT_EQ(Item("core")["status"], "ok");
  EXPECT_EQ(Item("core")["managed"], true);

  Publish("100", "2.0", {"Core"}, {{"Core/Core.toc", TOC("Core", "2.0")}, {"Core/a.lua", "v2"}});
  // Version 2.0 appeared while the program was running, and a list asked for with fresh=1 has to
  // show it.
  EXPECT_EQ(Call("GET", "/api/addons?fresh=1").second["items"][0]["status"], "update");
  auto [ustatus, updated] = Call("POST", "/api/update", {{"key", "core"}, {"op", "op-2"}});
  ASSERT_EQ(ustatus, 200) << updated.dump();
  std::string backup = updated["backup"];
  EXPECT_TRUE(fs::exists(fs::path(backup) / "Core_Mod/Core_Mod.toc"));  // the dropped module, same backup
  EXPECT_EQ(*core::ReadFile(fs::path(backup) / "Core/a.lua"), "v1");
  EXPECT_EQ(*core::ReadFile(AddOns() / "Core/a.lua"), "v2");
  EXPECT_FALSE(fs::exists(AddOns() / "Core_Mod"));
  // Neither the staging folder nor the downloaded archive may outlive a successful update.
  EXPECT_FALSE(fs::exists(game->Root() / "_retail_/Interface/Quorvane-Staging"));
  EXPECT_TRUE(fs::is_empty(Path("data/cache/downloads")));

  auto [rstatus, removed] = Call("POST", "/api/remove", {{"key", "core"}});
  ASSERT_EQ(rstatus, 200) << removed.dump();
  EXPECT_TRUE(std::string(removed["backup"]).ends_with("_removed"));
  EXPECT_FALSE(fs::exists(AddOns() / "Core"));
  EXPECT_TRUE(fs::exists(fs::path(std::string(removed["backup"])) / "Core/Core.toc"));
  // The first removal also took the addon off the list, so repeating it finds no such key.
  EXPECT_EQ(Call("POST", "/api/remove", {{"key", "core"}}).second["error"], "аддон не найден среди установленных");
}

TEST_F(OperationsTest, RefusalsConflictsAndPruning) {
  // The archive of project 200 would write into Dev, which is already there as a git working copy.
  // That must be refused before the folder is touched.
  game->GitAddon("_retail_", "Dev");
  Publish("200", "1.0", {"Dev"}, {{"Dev/Dev.toc", TOC("Dev", "1.0")}});
  Publish("300", "1.0", {"Old"}, {{"Old/Old.toc", TOC("Old", "1.0", "11504")}});
  // The names run from 2020-01-10 (i = 0) to 2020-01-30 (i = 20), one more than the 20 that
  // pruning keeps, and all are older than the backup the removal will add.
  for (int i = 0; i < 21; ++i)
    fs::create_directories(Backups() / ("2020-01-" + std::to_string(10 + i) + "_10-00-00_x"));
  Start();

  auto [s1, dev] = Call("POST", "/api/install", {{"source", "wowi"}, {"id", "200"}});
  EXPECT_EQ(s1, 400);
  EXPECT_EQ(dev["error"], "папка Dev — рабочая копия git; такие папки менеджер не трогает");

  // Unlike the git refusal, this one answers 409 with a code, and the same request with force set
  // goes through.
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
  // The 21 prepared backups and the one from the removal make 22, so the two oldest must go: those
  // of January 10 and 11. The forced install added none, since Old did not exist before it.
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Backups())) ++count;
  EXPECT_EQ(count, 20);
  EXPECT_FALSE(fs::exists(Backups() / "2020-01-10_10-00-00_x"));
  EXPECT_FALSE(fs::exists(Backups() / "2020-01-11_10-00-00_x"));

  // A request with no key at all is answered like one with an unknown key. Unlinking succeeds even
  // though this test never linked Dev.
  EXPECT_EQ(Call("POST", "/api/link", Json::object()).second["error"], "аддон не найден среди установленных");
  EXPECT_EQ(Call("POST", "/api/unlink", {{"key", "dev"}}).first, 200);
}

// An addon updated twice is put back as it was at first, byte for byte, then brought back after a
// removal; a move that fails during a restore leaves everything as it was.
TEST_F(OperationsTest, RestoreAnEarlierVersionAndARemovedAddon) {
  Publish("100", "1.0", {"Core", "Core_Mod"},
          {{"Core/Core.toc", TOC("Core", "1.0")}, {"Core/a.lua", "v1"}, {"Core_Mod/Core_Mod.toc", TOC("Mod", "1.0")}});
  Start();
  ASSERT_EQ(Call("POST", "/api/install", {{"source", "wowi"}, {"id", "100"}}).first, 200);
  // The snapshot covers the whole AddOns folder with Core_Mod in it, so a restore that brought
  // back only Core would not match.
  const auto first = Files(AddOns());
  // Each update backs up what it replaces: going to 2.0 saves 1.0, going to 3.0 saves 2.0. That
  // makes two backups, listed newest first, with 1.0 at index 1.
  for (const char* v : {"2.0", "3.0"}) {
    Publish("100", v, {"Core"}, {{"Core/Core.toc", TOC("Core", v)}, {"Core/a.lua", v}});
    ASSERT_EQ(Call("GET", "/api/addons?fresh=1").first, 200);
    auto [status, updated] = Call("POST", "/api/update", {{"key", "core"}});
    ASSERT_EQ(status, 200) << updated.dump();
  }

  auto [lstatus, listed] = Call("GET", "/api/backups?key=core");
  ASSERT_EQ(lstatus, 200) << listed.dump();
  ASSERT_EQ(listed["backups"].size(), 2u);
  const core::Value& oldest = listed["backups"][1];
  EXPECT_EQ(oldest["version"], "1.0");
  EXPECT_EQ(oldest["title"], "Core");
  EXPECT_EQ(oldest["folders"], Json::array({"Core", "Core_Mod"}));
  // The size is the sum of the file contents, with nothing for folders: 52 bytes for Core.toc, 2
  // for "v1" and 51 for Core_Mod.toc, 105 in all.
  EXPECT_EQ(oldest["size"], TOC("Core", "1.0").size() + 2 + TOC("Mod", "1.0").size());
  EXPECT_TRUE(core::ParseRFC3339(oldest["date"].get<std::string>()).ok());
  EXPECT_EQ(listed["backups"][0]["version"], "2.0");

  auto [rstatus, restored] =
      Call("POST", "/api/restore", {{"key", "core"}, {"backup", oldest["name"]}, {"op", "restore-1"}});
  ASSERT_EQ(rstatus, 200) << restored.dump();
  EXPECT_EQ(restored["version"], "1.0");
  EXPECT_EQ(Files(AddOns()), first);
  // A restore copies out of the backup and leaves it whole, so the same backup can be used again.
  EXPECT_EQ(Files(Backups() / oldest["name"].get<std::string>() / "Core"), Files(AddOns() / "Core"));
  EXPECT_EQ(Call("GET", "/api/progress?ops=restore-1").second["steps"]["restore-1"]["stage"], "replace");
  // The record on disk must follow the restored folders: back at version 1.0 with both folders,
  // yet still tied to its project, or later updates would have nothing to compare with.
  auto state = core::ParseJSON(*core::ReadFile(Path("data/state.json")));
  const core::Value& pkg = (*state)["installs"].begin().value()["packages"][0];
  EXPECT_EQ(pkg["source"], "wowi");
  EXPECT_EQ(pkg["id"], "100");
  EXPECT_EQ(pkg["version"], "1.0");
  EXPECT_EQ(pkg["folders"], Json::array({"Core", "Core_Mod"}));
  // The site still offers 3.0, so the restored 1.0 counts as outdated again.
  EXPECT_EQ(Item("core")["status"], "update");
  EXPECT_EQ(Item("core")["latest"]["version"], "3.0");

  // Removed, then brought back from the removal's backup.
  auto [xstatus, removed] = Call("POST", "/api/remove", {{"key", "core"}});
  ASSERT_EQ(xstatus, 200) << removed.dump();
  // The removal answers with a full path, while a restore takes only the folder's own name.
  // Reaching the same folder through "../Quorvane-Backup/" is refused as not found, as checked
  // below.
  const std::string removal = fs::path(removed["backup"].get<std::string>()).filename().string();
  // Without a key the list covers removed addons as well, and the backup just made comes first.
  auto all = Call("GET", "/api/backups").second["backups"];
  ASSERT_EQ(all[0]["name"], removal);
  EXPECT_EQ(all[0]["installed"], false);
  auto [bstatus, back] = Call("POST", "/api/restore", {{"key", "core"}, {"backup", removal}});
  ASSERT_EQ(bstatus, 200) << back.dump();
  EXPECT_EQ(Files(AddOns()), first);
  // The tie to the site comes back with the files, though the removal had dropped the addon from
  // the list.
  EXPECT_EQ(Item("core")["source"], "wowi");

  // Refusals change nothing; a move that fails puts everything back.
  EXPECT_EQ(
      Call("POST", "/api/restore", {{"key", "core"}, {"backup", "../Quorvane-Backup/" + removal}}).second["error"],
      "резервная копия \"../Quorvane-Backup/" + removal + "\" не найдена");
  // The addons, the records and the backups are captured before the forced failure, so that each
  // can be compared with its state afterwards.
  const auto before = Files(AddOns());
  const auto saved = *core::ReadFile(Path("data/state.json"));
  const auto backups = Files(Backups());
  // An immutable folder cannot be renamed, which makes the swap of Core fail midway. Where the
  // flag cannot be set the rest of the test is skipped, as the restore would simply succeed.
  if (!SetImmutable(AddOns() / "Core", true)) GTEST_SKIP() << "no immutable folders here";
  auto [fstatus, failed] = Call("POST", "/api/restore", {{"key", "core"}, {"backup", listed["backups"][0]["name"]}});
  // The flag is cleared before anything is checked; left on, it would keep the sandbox from being
  // deleted.
  SetImmutable(AddOns() / "Core", false);
  EXPECT_EQ(fstatus, 400);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("не удалось заменить папку Core")) << failed.dump();
  EXPECT_EQ(Files(AddOns()), before);
  EXPECT_EQ(*core::ReadFile(Path("data/state.json")), saved);
  // A backup begun for the failed restore has to be gone too, not just the changes in AddOns.
  EXPECT_EQ(Files(Backups()), backups);
  EXPECT_FALSE(fs::exists(game->Root() / "_retail_/Interface/Quorvane-Staging"));
}

// The list of one game, imported into an empty one on the same sites, gives the same addons.
TEST_F(OperationsTest, ExportFromOneGameAndImportIntoAnEmptyOne) {
  Publish("100", "1.0", {"Core", "Core_Mod"},
          {{"Core/Core.toc", TOC("Core", "1.0")}, {"Core_Mod/Core_Mod.toc", TOC("Mod", "1.0")}});
  Publish("200", "2.5", {"Bars"}, {{"Bars/Bars.toc", TOC("Bars", "2.5")}});
  Publish("300", "3.1", {"Linked"}, {{"Linked/Linked.toc", TOC("Linked", "3.1") + "## X-WoWI-ID: 300\n"}});
  // Linked and Homemade are put in place by hand. Linked names its project in its own toc file, so
  // another computer can fetch it; Homemade names none and cannot be fetched.
  game->Addon("_retail_", "Linked", {{"Linked.toc", TOC("Linked", "3.1") + "## X-WoWI-ID: 300\n"}});
  game->Addon("_retail_", "Homemade", {{"Homemade.toc", TOC("Homemade", "0.1")}});
  Start();
  for (const char* id : {"100", "200"})
    ASSERT_EQ(Call("POST", "/api/install", {{"source", "wowi"}, {"id", id}}).first, 200);
  ASSERT_EQ(Call("POST", "/api/ignore", {{"key", "bars"}, {"ignored", true}}).first, 200);
  auto [estatus, doc] = Call("GET", "/api/export");
  ASSERT_EQ(estatus, 200) << doc.dump();
  EXPECT_EQ(doc["format"], "quorvane-addons");
  EXPECT_EQ(doc["client"], "_retail_");
  EXPECT_EQ(doc["addons"].size(), 4u);
  // Maps each key to "name version status", so one comparison covers all three. It asks whichever
  // program is running, which lets it serve both before the export and after the import.
  auto installed = [&] {
    std::map<std::string, std::string> out;
    const auto list = Call("GET", "/api/addons").second;
    for (const auto& i : list["items"]) {
      out[i["key"].get<std::string>()] =
          i["name"].get<std::string>() + " " + i["version"].get<std::string>() + " " + i["status"].get<std::string>();
    }
    return out;
  };
  auto there = installed();
  ASSERT_EQ(there.size(), 4u);
  // The first program ends before the second starts on other records and another game.
  Stop();

  FakeGame empty(Path("Other Computer/World of Warcraft"));
  empty.BuildInfo({{"wow", "11.0.5.57689"}});
  empty.Client("_retail_");
  empty.AddOns("_retail_");
  Write("data2/settings.json", Json{{"wowRoot", empty.Root().string()}}.dump());
  Start("data2");
  // A dry run answers with the plan alone: no operations are started, and the AddOns folder is
  // still empty further down.
  auto [pstatus, plan] = Call("POST", "/api/import", {{"document", doc}, {"dryRun", true}});
  ASSERT_EQ(pstatus, 200) << plan.dump();
  std::vector<std::string> actions;
  for (const auto& p : plan["plan"])
    actions.push_back(p["name"].get<std::string>() + " " + p["action"].get<std::string>());
  EXPECT_EQ(actions, (std::vector<std::string>{"Addon 100 install", "Addon 200 install", "Homemade unavailable",
                                               "Linked install"}));
  EXPECT_EQ(plan["ops"], Json::array());
  // A foreign, oversized or missing list is refused.
  EXPECT_EQ(Call("POST", "/api/import", {{"document", {{"format", "other"}}}, {"dryRun", false}}).second["error"],
            "это не список аддонов Quorvane");
  // One name of 1 << 20 = 1048576 characters puts the document over 1 MiB whatever else it holds.
  core::Value big = doc;
  big["addons"][0]["name"] = std::string(1 << 20, 'x');
  auto [bstatus, refused] = Call("POST", "/api/import", {{"document", big}, {"dryRun", false}});
  EXPECT_EQ(bstatus, 400);
  EXPECT_EQ(refused["error"], "файл больше 1 МиБ — это не список аддонов, сохранённый Quorvane");
  EXPECT_EQ(Call("POST", "/api/import", {{"dryRun", false}}).second["error"], "в запросе нет списка аддонов");
  EXPECT_EQ(Call("POST", "/api/import", {{"document", doc}, {"dryRun", "no"}}).second["error"],
            "json: cannot unmarshal string into field dryRun of type bool");
  EXPECT_TRUE(fs::is_empty(empty.Root() / "_retail_/Interface/AddOns"));

  auto [istatus, started] = Call("POST", "/api/import", {{"document", doc}, {"dryRun", false}});
  ASSERT_EQ(istatus, 200) << started.dump();
  // Three of the four addons can be fetched. The request answers with their operation names while
  // the work goes on, so the end has to be waited for through the progress route.
  ASSERT_EQ(started["ops"].size(), 3u);
  std::string ops;
  for (const auto& op : started["ops"]) ops += (ops.empty() ? "" : ",") + op.get<std::string>();
  core::Value steps;
  // A failed step ends the wait at once, and the check after it then shows which one failed. An
  // operation that has no step yet counts as unfinished.
  auto ended = [&] {
    steps = Call("GET", "/api/progress?ops=" + ops).second["steps"];
    int done = 0;
    for (const auto& op : started["ops"]) {
      const std::string stage = steps.contains(op) ? steps[op.get<std::string>()]["stage"].get<std::string>() : "";
      if (stage == "failed") return true;
      done += stage == "done";
    }
    return done == 3;
  };
  ASSERT_TRUE(Until(ended, std::chrono::seconds(60), "the import did not finish")) << steps.dump();
  for (const auto& [op, step] : steps.items()) EXPECT_EQ(step["stage"], "done") << op << ": " << step.dump();
  auto here = installed();
  // Homemade could not come along, so it is taken out of what is expected; the rest must match in
  // version and status, including the ignored mark on bars.
  there.erase("homemade");
  EXPECT_EQ(here, there);
  EXPECT_EQ(Item("bars")["status"], "ignored");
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
  // The request is written by hand on a raw connection, because the test must close it before the
  // answer comes, while Call waits for the answer.
  RawClient page(prog->Port());
  ASSERT_TRUE(page.Send("POST /api/install HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(prog->Port()) +
                        "\r\nX-Token: " + prog->Token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string stage;
  // Closing too early would test nothing, so the loop waits until the download is under way. The
  // step is missing until the program has recorded it, and reads as an empty stage till then.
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
  // The quick install succeeding shows that the program works on; the missing Slow folder shows
  // that the dropped one really stopped.
  EXPECT_FALSE(fs::exists(AddOns() / "Slow")) << "the install went on after the page dropped it";
}

}  // namespace
}  // namespace quorvane::testkit
