
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "core/files.h"
#include "manager/ops_fixture.h"
#include "manager/steps.h"

namespace quorvane::manager {
namespace {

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

// An update goes into the client its addon was found in, even when another client is chosen
// while it runs.
TEST_F(OpsTest, AnUpdateStaysInTheClientItWasFoundInWhenTheChoiceChanges) {
  game->Client("_classic_era_");
  game->AddOns("_classic_era_");
  const std::string retail = AddOnsDir();
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0", "110005, 11504")}, {"Core/core.lua", "-- 1.0"}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
  Publish("1", "2.0", {{"Core/Core.toc", TOC("Core", "2.0", "110005, 11504")}, {"Core/core.lua", "-- 2.0"}});
  Addon("Loose");  // a folder of no known site: the sites are asked about it
  // Another client is chosen (by the page) while the update looks at the addon's folders.
  bool switched = false;
  auto choose_classic = [&] {
    if (switched) return;
    switched = true;
    manager::SettingsChange change;
    change.Client = "_classic_era_";
    EXPECT_FALSE(M().SaveSettings(change));
  };
  cf->on_match = wago->on_match = wowi->on_match = choose_classic;
  auto r = M().Update(ctx, "core", "", "", false);
  ASSERT_TRUE(switched);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*core::ReadFile(fs::path(retail) / "Core" / "core.lua"), "-- 2.0");
  EXPECT_EQ(store->Install(retail).Packages.at(0).Version, "2.0");
  const fs::path classic = game->AddOns("_classic_era_");
  EXPECT_FALSE(fs::exists(classic / "Core"));
  EXPECT_TRUE(store->Install(classic.string()).Packages.empty());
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
      {"update renaming a folder by letter case",
       [&] {
         Publish("3", "1.0", {{"Details/Details.toc", TOC("Details", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "3", false).ok());
         Publish("3", "2.0", {{"details/details.toc", TOC("Details", "2.0")}});
       },
       [&] { return M().Update(ctx, "details", "", "", false).error(); }},
      {"remove", installed_old, [&] { return M().Remove(ctx, "mod").error(); }},
      {"restore after an update",
       [&] {
         installed_old();
         ASSERT_TRUE(M().Update(ctx, "mod", "", "", false).ok());
       },
       [&] { return M().Restore(ctx, "mod", M().Backups(ctx, "mod")->at(0).Name).error(); }},
      {"restore after a removal",
       [&] {
         installed_old();
         ASSERT_TRUE(M().Remove(ctx, "mod").ok());
       },
       [&] { return M().Restore(ctx, "mod", M().Backups(ctx, "mod")->at(0).Name).error(); }},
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

// The game takes "Details" and "details" for one folder: a release that renames it by letter case
// replaces the old folder (into the backup) instead of leaving both.
TEST_F(OpsTest, ARenameByLetterCaseReplacesTheFolder) {
  Publish("3", "1.0", {{"Details/Details.toc", TOC("Details", "1.0")}, {"Details/a.lua", "old"}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "3", false).ok());
  Publish("3", "2.0", {{"details/details.toc", TOC("Details", "2.0")}, {"details/a.lua", "new"}});
  auto r = M().Update(ctx, "DETAILS", "", "", false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(onDisk(AddOnsDir(), {"details"}), std::vector<std::string>{"details"});
  ASSERT_EQ(Backups().size(), 1u);
  EXPECT_EQ(*core::ReadFile(Interface() / "Quorvane-Backup" / Backups()[0] / "Details/a.lua"), "old");
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Folders, std::vector<std::string>{"details"});
  // The removal that follows takes the one folder there is.
  ASSERT_TRUE(M().Remove(ctx, "details").ok());
  EXPECT_TRUE(onDisk(AddOnsDir(), {"details"}).empty());
}

// Backups made within one second get names of their own, and the backup just made is never
// pruned, even among backups named in the future (a clock that was ahead).
TEST_F(OpsTest, BackupNamesNeverCollideAndTheNewestIsKept) {
  fs::path backups = Interface() / "Quorvane-Backup";
  for (int i = 0; i < 20; ++i) fs::create_directories(backups / fmt::format("2099-01-{:02}_10-00-00_future", i + 1));
  fs::create_directories(backups / "not a dated name");
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0")}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
  Publish("1", "2.0", {{"Core/Core.toc", TOC("Core", "2.0")}});
  auto first = M().Update(ctx, "core", "", "", false);
  ASSERT_TRUE(first.ok()) << first.error().text();
  Publish("1", "3.0", {{"Core/Core.toc", TOC("Core", "3.0")}});
  auto second = M().Update(ctx, "core", "", "", true);  // the same second on the test's clock
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(first->Backup, second->Backup);
  EXPECT_TRUE(fs::exists(second->Backup)) << second->Backup;
  EXPECT_EQ(*core::ReadFile(fs::path(second->Backup) / "Core/Core.toc"), TOC("Core", "2.0"));
  EXPECT_EQ(Backups().size(), 20u);
}

// When the record cannot be written, the change is undone: the folders are as they were and the
// next start finds the same record.
TEST_F(OpsTest, ARecordThatCannotBeWrittenPutsTheFoldersBack) {
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0")}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
  Publish("1", "2.0", {{"Core/Core.toc", TOC("Core", "2.0")}});
  auto tree = Tree(AddOnsDir());
  auto state = StateFile();
  if (!testkit::SetImmutable(Path("data/state.json"), true)) GTEST_SKIP() << "no immutable files here";
  auto r = M().Update(ctx, "core", "", "", false);
  testkit::SetImmutable(Path("data/state.json"), false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("не удалось сохранить список установленных аддонов: ")) << r.error().text();
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_EQ(StateFile(), state);
  EXPECT_TRUE(Backups().empty());
  EXPECT_TRUE(NoLeftovers());
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Version, "1.0");
}

// An AddOns folder that is a link to another file system (the game on one disk, addons on
// another): staging and backups go beside the real folder, so every move stays a rename.
TEST_F(OpsTest, AddOnsOnAnotherFileSystem) {
  const fs::path elsewhere = fs::path("/dev/shm") / ("quorvane-test-" + randomName());
  std::error_code ec;
  if (!fs::is_directory("/dev/shm") || fs::status(Path("")).permissions() == fs::perms::none) GTEST_SKIP();
  fs::create_directories(elsewhere / "AddOns");
  struct stat a {
  }, b{};
  ::stat(elsewhere.c_str(), &a);
  ::stat(Path("").c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(elsewhere, ec);
    GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  }
  fs::remove_all(AddOnsDir());
  fs::create_directory_symlink(elsewhere / "AddOns", AddOnsDir());
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0")}});
  auto first = M().Install(ctx, "wowi", "1", false);
  Publish("1", "2.0", {{"Core/Core.toc", TOC("Core", "2.0")}});
  auto second = M().Update(ctx, "core", "", "", false);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(*core::ReadFile(elsewhere / "AddOns/Core/Core.toc"), TOC("Core", "2.0"));
  EXPECT_TRUE(second->Backup.starts_with((elsewhere / "Quorvane-Backup").string())) << second->Backup;
  EXPECT_EQ(*M().BackupDir(), (elsewhere / "Quorvane-Backup").string());
  fs::remove_all(elsewhere, ec);
}

// On the way out (a log-out's SIGTERM) a change already moving folders finishes first, and no new
// change starts.
TEST_F(OpsTest, ClosingWaitsForAChangeUnderWayAndRefusesNewOnes) {
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0")}, {"Core_B/Core_B.toc", TOC("B", "1.0")}});
  std::promise<void> moving, go_on;
  auto resume = go_on.get_future().share();
  int moves = 0;
  move_hook = [&](const std::string& from, const std::string& to) {
    if (++moves == 1) {
      moving.set_value();
      resume.wait();
    }
    return renameFolder(from, to);
  };
  auto install = std::async(std::launch::async, [&] { return M().Install(ctx, "wowi", "1", false); });
  moving.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { return M().Close(std::chrono::seconds(30)); });
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  go_on.set_value();
  EXPECT_TRUE(closing.get());
  auto done = install.get();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Core_B"));
  EXPECT_EQ(M().Remove(ctx, "core").error().text(), "программа завершает работу: папка аддонов сейчас не меняется");
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Core"));
}

// At start, what no operation owns any more goes: half-made downloads and staging folders.
TEST_F(OpsTest, StartClearsLeftovers) {
  Write("data/cache/downloads/0123456789ab.zip", std::string(1000, 'z'));
  fs::create_directories(Interface() / "Quorvane-Staging/0123456789ab/Core");
  EXPECT_TRUE(M().Recover().empty());
  EXPECT_TRUE(NoLeftovers());
  EXPECT_TRUE(fs::is_directory(Path("data/cache/downloads")));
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

// A site that holds its new file back for moderation: the update comes from another site the addon
// is on, with a note, and the site's file is remembered as waiting.
TEST_F(OpsTest, AFileHeldForModerationIsTakenFromAnotherSite) {
  Addon("Multi", {"## X-WoWI-ID: 1", "## X-Curse-Project-ID: 9"}, "1.0");
  Package({.Source = "wowi", .ID = "1", .Name = "Multi", .Folders = {"Multi"}, .Version = "1.0", .FileID = "old"});
  auto held = wowi->Rel("1", "2.0");
  held.DownloadURL = "https://cdn.wowinterface.com/downloads/held";
  fake->Route(
      "cdn.wowinterface.com", "/downloads/held",
      testkit::Reply{.body = "<html><body>This file has not yet been approved.</body></html>", .type = "text/html"});
  wowi->latest["1"] = {held, {}};
  auto other = cf->Rel("9", "2.0");
  const std::string zip = MakeZip({{"Multi/Multi.toc", TOC("Multi", "2.0")}});
  other.DownloadURL = "https://cdn.wowinterface.com/downloads/cf-9";
  fake->Route("cdn.wowinterface.com", "/downloads/cf-9", testkit::Reply{.body = zip, .type = "application/zip"});
  cf->latest["9"] = {other, {}};

  auto r = M().Update(ctx, "multi", "", "", false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Note,
            "файл версии 2.0 на WoWInterface ещё не одобрен модераторами сайта, поэтому эта версия взята с CurseForge");
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Source, "curseforge");
  EXPECT_TRUE(M().releases().isWaiting(held));
  // Without another site the refusal is the waiting message itself.
  cf->latest.erase("9");
  ASSERT_FALSE(M().Link(ctx, "multi", "wowi", "1"));
  auto refused = M().Update(ctx, "multi", "", "", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(source::ErrNotApproved));
  EXPECT_EQ(
      refused.error().text(),
      "файл версии 2.0 на WoWInterface ещё не одобрен модераторами сайта, скачать его можно будет после проверки");
}

// A pinned site is left for another one only when it offers source code alone (or a file held
// back); the listing says where the update comes from.
TEST_F(OpsTest, ASiteWithOnlySourceCodeMayBeLeft) {
  Addon("Raw", {"## X-WoWI-ID: 4", "## X-Curse-Project-ID: 8"}, "1.0");
  Package({.Source = "wowi", .ID = "4", .Name = "Raw", .Folders = {"Raw"}, .Version = "1.0", .FileID = "f1"});
  auto raw = wowi->Rel("4", "2.0");
  raw.Raw = true;
  wowi->latest["4"] = {raw, {}};
  auto packaged = cf->Rel("8", "2.0");
  packaged.DownloadURL = "https://cdn.wowinterface.com/downloads/cf-8";
  fake->Route("cdn.wowinterface.com", "/downloads/cf-8",
              testkit::Reply{.body = MakeZip({{"Raw/Raw.toc", TOC("Raw", "2.0")}}), .type = "application/zip"});
  cf->latest["8"] = {packaged, {}};

  ListResult list = M().List(ctx, false).value();
  const Item& item = Find(list, "raw");
  EXPECT_EQ(Text(item.Status), "update");
  EXPECT_EQ(item.Source, "curseforge");
  EXPECT_EQ(item.Message, "на WoWInterface только исходный код без сборки, обновление берётся с CurseForge");

  auto r = M().Update(ctx, "raw", "curseforge", "8", false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Source, "curseforge");
  // A pinned site with a proper release is kept whatever the request says.
  Publish("4", "3.0", {{"Raw/Raw.toc", TOC("Raw", "3.0")}});
  ASSERT_FALSE(M().Link(ctx, "raw", "wowi", "4"));
  M().ForgetCache();
  auto kept = M().Update(ctx, "raw", "curseforge", "8", false);
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  EXPECT_EQ(kept->Version, "3.0");
  EXPECT_EQ(store->Install(AddOnsDir()).Packages.at(0).Source, "wowi");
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
