
#include <fstream>

#include "core/crypto.h"
#include "core/files.h"
#include "manager/fixture.h"
#include "manager/steps.h"
#include "support/fakesites.h"
#include "support/zip_builder.h"

namespace quorvane::manager {
namespace {

// A zip archive of the given files (name -> content), as bytes.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<testing::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
  return testing::BuildZip(entries);
}

std::string TOC(const std::string& title, const std::string& version, const std::string& iface = "110005") {
  return "## Interface: " + iface + "\n## Title: " + title + "\n## Version: " + version + "\n";
}

// Every file and folder under a folder with its size and content digest.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      auto data = core::ReadFile(it->path());
      out[rel] = std::to_string(data->size()) + ":" + core::HexDigest(core::Digest::MD5, *data);
    }
  }
  return out;
}

class OpsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    fake = std::make_unique<testing::FakeSites>();
    fake->Install();
    wowi->matches_folders = false;
  }
  void TearDown() override {
    fake.reset();
    ManagerTest::TearDown();
  }
  // Publishes a release of project `id` on the fake WoWInterface whose archive holds these files.
  source::Release Publish(const std::string& id, const std::string& version,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip = MakeZip(files);
    std::string path = "/downloads/getfile.php/" + id + "/" + version;
    fake->Route("cdn.wowinterface.com", path, testing::Reply{.body = zip, .type = "application/zip"});
    auto rel = wowi->Rel(id, version, "file-" + id + "-" + version);
    rel.DownloadURL = "https://cdn.wowinterface.com" + path;
    rel.MD5 = core::HexDigest(core::Digest::MD5, zip);
    wowi->latest[id] = {rel, {}};
    return rel;
  }
  fs::path Interface() { return fs::path(AddOnsDir()).parent_path(); }
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(Interface() / "Quorvane-Backup", ec), end; !ec && it != end; ++it) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string StateFile() {
    auto s = core::ReadFile(Path("data/state.json"));
    return s ? *s : "";
  }
  bool NoLeftovers() {
    std::error_code ec;
    bool no_staging = !fs::exists(Interface() / "Quorvane-Staging", ec);
    bool no_download = fs::is_empty(Path("data/cache/downloads"), ec) || !fs::exists(Path("data/cache/downloads"));
    return no_staging && no_download;
  }
  core::Context ctx = core::Context::Background();
  std::unique_ptr<testing::FakeSites> fake;
};

TEST_F(OpsTest, InstallUpdateAndRemoveWithBackupsAndState) {
  Publish("1", "1.0",
          {{"Core/Core.toc", TOC("Core Addon", "1.0")},
           {"Core/core.lua", "print(1)"},
           {"Core_Old/Core_Old.toc", TOC("Core Old", "1.0")}});
  std::vector<Step> steps;
  auto tracked = WithSteps(ctx, [&](const Step& s) { steps.push_back(s); });
  auto first = M().Install(tracked, "wowi", "1", false);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->Name, "Addon 1");
  EXPECT_EQ(first->Version, "1.0");
  EXPECT_EQ(first->Folders, (std::vector<std::string>{"Core", "Core_Old"}));
  EXPECT_EQ(first->Backup, "");  // nothing was replaced
  EXPECT_TRUE(Backups().empty());
  EXPECT_TRUE(NoLeftovers());
  std::vector<std::string> stages;
  for (const auto& s : steps) {
    if (stages.empty() || stages.back() != s.Stage) stages.push_back(s.Stage);
    EXPECT_EQ(s.Source, "wowi");
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"find", "download", "check", "unpack", "replace"}));
  auto state = store->Install(AddOnsDir());
  ASSERT_EQ(state.Packages.size(), 1u);
  EXPECT_EQ(state.Packages[0].FileID, "file-1-1.0");
  EXPECT_EQ(state.Packages[0].Folders, (std::vector<std::string>{"Core", "Core_Old"}));

  // The new release dropped Core_Old: it goes into the same backup as the replaced Core.
  Publish("1", "2.0", {{"Core/Core.toc", TOC("Core Addon", "2.0")}, {"Core/core.lua", "print(2)"}});
  auto second = M().Update(ctx, "core", "", "", false);
  ASSERT_TRUE(second.ok()) << second.error().text();
  ASSERT_EQ(Backups().size(), 1u);
  EXPECT_EQ(Tree(Interface() / "Quorvane-Backup" / Backups()[0]).count("Core_Old/Core_Old.toc"), 1u);
  EXPECT_EQ(*core::ReadFile(Interface() / "Quorvane-Backup" / Backups()[0] / "Core/core.lua"), "print(1)");
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Core/core.lua"), "print(2)");
  EXPECT_FALSE(fs::exists(fs::path(AddOnsDir()) / "Core_Old"));
  EXPECT_EQ(second->Backup, (Interface() / "Quorvane-Backup" / Backups()[0]).string());
  EXPECT_EQ(store->Install(AddOnsDir()).Packages[0].Folders, std::vector<std::string>{"Core"});
  EXPECT_TRUE(NoLeftovers());

  // Removing an ignored addon takes it off the ignored list and leaves a "_removed" backup.
  ASSERT_FALSE(M().SetIgnored(ctx, "core", true));
  ASSERT_FALSE(M().SetIgnored(ctx, "CORE", true));
  EXPECT_EQ(store->Install(AddOnsDir()).Ignored, std::vector<std::string>{"core"});
  clock.Advance(std::chrono::seconds(5));
  auto removed = M().Remove(ctx, "core");
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_TRUE(removed->ends_with("_Core_removed")) << *removed;
  EXPECT_FALSE(fs::exists(fs::path(AddOnsDir()) / "Core"));
  EXPECT_TRUE(store->Install(AddOnsDir()).Packages.empty());
  EXPECT_TRUE(store->Install(AddOnsDir()).Ignored.empty());
  EXPECT_EQ(M().Remove(ctx, "core").error().text(), "аддон не найден среди установленных");
}

// A failure at any folder move leaves the AddOns folder, the state and the work folders exactly
// as they were.
TEST_F(OpsTest, EveryFailedMoveIsRolledBack) {
  struct Scenario {
    const char* name;
    std::function<void()> prepare;
    std::function<core::Error()> run;
  };
  auto installed_old = [&] {
    Publish("7", "1.0", {{"Mod/Mod.toc", TOC("Mod", "1.0")}, {"Mod_Extra/Mod_Extra.toc", TOC("Extra", "1.0")}});
    ASSERT_TRUE(M().Install(ctx, "wowi", "7", false).ok());
    Publish("7", "2.0", {{"Mod/Mod.toc", TOC("Mod", "2.0")}, {"Mod_New/Mod_New.toc", TOC("New", "2.0")}});
  };
  Scenario scenarios[] = {
      {"install",
       [&] {
         Publish("5", "1.0", {{"A/A.toc", TOC("A", "1")}, {"B/B.toc", TOC("B", "1")}});
       },
       [&] { return M().Install(ctx, "wowi", "5", false).error(); }},
      {"update with leftovers", installed_old, [&] { return M().Update(ctx, "mod", "", "", false).error(); }},
      {"remove", installed_old, [&] { return M().Remove(ctx, "mod").error(); }},
  };
  for (auto& sc : scenarios) {
    // A clean AddOns folder with one unrelated addon, then the scenario's own preparation.
    fs::remove_all(AddOnsDir());
    fs::remove_all(Interface() / "Quorvane-Backup");
    ASSERT_FALSE(store->UpdateInstall(AddOnsDir(), [](config::InstallState& s) { s = {}; }));
    Addon("Unrelated", {"## X-WoWI-ID: 99"});
    move_hook = nullptr;
    sc.prepare();
    auto tree = Tree(AddOnsDir());
    auto state = StateFile();
    auto backups = Backups();
    // Count the moves of a successful run on a copy of the same situation.
    int moves = 0;
    int fail_at = 0;
    move_hook = [&](const std::string& from, const std::string& to) -> core::Error {
      if (++moves == fail_at) return core::Error::New("Device or resource busy");
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec ? core::Error::New(ec.message()) : core::Error();
    };
    for (fail_at = 1;; ++fail_at) {
      moves = 0;
      core::Error err = sc.run();
      if (!err) {
        EXPECT_GT(fail_at, 1) << sc.name;
        break;  // every move up to the last one has been failed once
      }
      EXPECT_TRUE(err.text().starts_with("не удалось ")) << sc.name << ": " << err.text();
      EXPECT_EQ(Tree(AddOnsDir()), tree) << sc.name << " failing move " << fail_at;
      EXPECT_EQ(StateFile(), state) << sc.name << " failing move " << fail_at;
      EXPECT_EQ(Backups(), backups) << sc.name << " failing move " << fail_at;
      EXPECT_TRUE(NoLeftovers()) << sc.name << " failing move " << fail_at;
      ASSERT_LT(fail_at, 20) << sc.name;
    }
    EXPECT_NE(Tree(AddOnsDir()), tree) << sc.name;  // the successful run changed the folder
  }
}

TEST_F(OpsTest, RefusalsBeforeAnythingIsTouched) {
  game->GitAddon("_retail_", "Dev");
  Publish("3", "1.0", {{"Dev/Dev.toc", TOC("Dev", "1.0")}});
  auto tree = Tree(AddOnsDir());
  auto r = M().Install(ctx, "wowi", "3", false);
  EXPECT_EQ(r.error().text(), "папка Dev — рабочая копия git; такие папки менеджер не трогает");
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_TRUE(NoLeftovers());
  EXPECT_EQ(M().Remove(ctx, "dev").error().text(), "Dev — рабочая копия git; такие папки менеджер не трогает");
  EXPECT_EQ(M().Link(ctx, "dev", "wowi", "3").text(), "папки разработчика нельзя привязать к источнику");

  Publish(
      "4", "1.0",
      {{"Classic/Classic.toc", TOC("Classic", "1.0", "11504")}, {"Classic/Both.toc", "## Interface: 11504, 20504\n"}});
  auto inc = M().Install(ctx, "wowi", "4", false);
  ASSERT_FALSE(inc.ok());
  EXPECT_NE(inc.error().As<IncompatibleError>(), nullptr);
  EXPECT_EQ(inc.error().text(), "в архиве нет версии для Retail: Classic (Interface [11504])");
  EXPECT_TRUE(NoLeftovers());
  EXPECT_TRUE(M().Install(ctx, "wowi", "4", true).ok());

  Publish("6", "1.0", {{"Src/Src.toc", "## Interface: 110005\n## Version: @project-version@\n"}});
  auto raw = M().Install(ctx, "wowi", "6", false);
  ASSERT_NE(raw.error().As<UnpackagedError>(), nullptr);
  EXPECT_EQ(raw.error().text(),
            "в архиве исходный код аддона, а не собранный релиз: вместо версии и переводов в нём @project-version@");

  Publish("8", "1.0", {{"readme.txt", "no addons"}});
  EXPECT_EQ(M().Install(ctx, "wowi", "8", false).error().text(), "в архиве не найдено аддонов (нет файлов .toc)");

  auto bad_md5 = Publish("9", "1.0", {{"Nine/Nine.toc", TOC("Nine", "1")}});
  bad_md5.MD5 = std::string(32, '0');
  wowi->latest["9"] = {bad_md5, {}};
  EXPECT_EQ(M().Install(ctx, "wowi", "9", false).error().text(),
            "контрольная сумма архива не совпала, файл повреждён при загрузке");
  EXPECT_TRUE(NoLeftovers());

  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"wowi"}; }));
  EXPECT_EQ(M().Install(ctx, "wowi", "9", false).error().text(),
            "источник WoWInterface недоступен: отключён в настройках");
}

TEST_F(OpsTest, TwentyOneBackupsArePrunedToTwenty) {
  fs::path backups = Interface() / "Quorvane-Backup";
  for (int i = 0; i < 21; ++i) fs::create_directories(backups / fmt::format("2020-01-{:02}_10-00-00_x", i + 1));
  Addon("Victim", {});
  ASSERT_TRUE(M().Remove(ctx, "victim").ok());
  auto left = Backups();
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(left.front(), "2020-01-03_10-00-00_x");  // the two oldest went
}

TEST_F(OpsTest, LinkUnlinkAndPinnedUpdates) {
  Addon("Mine", {"## X-Curse-Project-ID: 42"}, "1.0");
  ASSERT_FALSE(M().Link(ctx, "mine", "wowi", "12"));
  auto pkg = store->Install(AddOnsDir()).Packages.at(0);
  EXPECT_EQ(pkg.Source, "wowi");
  EXPECT_EQ(pkg.ID, "12");
  EXPECT_EQ(pkg.Folders, std::vector<std::string>{"Mine"});
  EXPECT_EQ(pkg.FileID, "");
  EXPECT_EQ(M().Link(ctx, "mine", "nope", "1").text(), "неизвестный источник");
  EXPECT_EQ(M().Link(ctx, "mine", "wowi", "").text(), "неизвестный источник");

  // A request for another site is ignored while the pinned site has a proper release.
  Publish("12", "2.0", {{"Mine/Mine.toc", TOC("Mine", "2.0")}});
  cf->latest["42"] = {cf->Rel("42", "3.0"), {}};
  auto r = M().Update(ctx, "mine", "curseforge", "42", false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Source, "wowi");

  ASSERT_FALSE(M().Unlink(ctx, "mine"));
  EXPECT_TRUE(store->Install(AddOnsDir()).Packages.empty());
  ASSERT_FALSE(M().Unlink(ctx, "mine"));  // nothing to do
  EXPECT_EQ(M().Update(ctx, "nothing", "", "", false).error().text(), "аддон не найден среди установленных");
  Addon("Bare", {});
  EXPECT_EQ(M().Update(ctx, "bare", "", "", false).error().text(), "у аддона не выбран источник");
}

TEST(Labels, SafeLabelAndHelpers) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{"  ", "My: Addon/Name?"}, "My_ Addon_Name_"},
      {{"..  .."}, "addon"},
      {{}, "addon"},
      {{" .Tail. "}, "Tail"},
      {{std::string(70, 'a')}, std::string(60, 'a')},
      {{"Очень длинное название аддона для проверки обрезки"}, "Очень длинное название аддона дл"},
      {{"Очень длинное название аддона xx для проверки"}, "Очень длинное название аддона xx"},  // "д" cut in two
      {{"a\x01"
        "b"},
       "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeLabel(c.in), c.want) << (c.in.empty() ? "" : c.in.back());
  EXPECT_EQ(protectedText("git"), "рабочая копия git");
  EXPECT_EQ(protectedText("symlink"), "ссылка на другую папку");
  std::string n = randomName();
  EXPECT_EQ(n.size(), 12u);
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(firstNonEmpty({" ", " x "}), " x ");
  EXPECT_EQ(core::DumpJSON(core::Json(Step{"download", "wowi", 5, 0})),
            R"({"stage":"download","source":"wowi","done":5})");
}

}  // namespace
}  // namespace quorvane::manager
