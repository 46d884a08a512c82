// Putting an earlier version back from the backups that updates and removals leave.
#include "manager/ops_fixture.h"
#include "manager/steps.h"
#include "platform/clock.h"

namespace quorvane::manager {
namespace {

class RestoreTest : public OpsTest {
 protected:
  // Core 1.0 (with a module Core_Old), then 2.0 and 3.0 without it, each a few seconds apart:
  // two backups, of 1.0 and of 2.0.
  void ThreeVersions() {
    Publish("1", "1.0",
            {{"Core/Core.toc", TOC("Core Addon", "1.0")},
             {"Core/core.lua", "print(1)"},
             {"Core_Old/Core_Old.toc", TOC("Core Old", "1.0")}});
    ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
    for (const char* v : {"2.0", "3.0"}) {
      clock.Advance(std::chrono::seconds(7));
      Publish("1", v, {{"Core/Core.toc", TOC("Core Addon", v)}, {"Core/core.lua", std::string("print(") + v + ")"}});
      auto r = M().Update(ctx, "core", "", "", false);
      ASSERT_TRUE(r.ok()) << r.error().text();
    }
  }
  fs::path Backup(const std::string& name) { return Interface() / "Quorvane-Backup" / name; }
  // A backup's folders, without the record kept beside them.
  std::map<std::string, std::string> Held(const fs::path& backup) {
    auto t = Tree(backup);
    t.erase(kBackupRecord);
    return t;
  }
  std::vector<BackupInfo> Saved(const std::string& key) {
    auto r = M().Backups(ctx, key);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<BackupInfo>{};
  }
};

TEST_F(RestoreTest, AnEarlierVersionComesBackAndItsBackupStays) {
  const core::Time first_update = clock.Now() + std::chrono::seconds(7);
  ThreeVersions();
  auto list = Saved("CORE");
  ASSERT_EQ(list.size(), 2u);
  const BackupInfo& v1 = list[1];
  EXPECT_EQ(list[0].Version, "2.0");  // newest first
  EXPECT_EQ(v1.Title, "Core Addon");
  EXPECT_EQ(v1.Version, "1.0");
  EXPECT_EQ(v1.Folders, (std::vector<std::string>{"Core", "Core_Old"}));
  EXPECT_EQ(v1.Key, "core");
  EXPECT_TRUE(v1.Installed);
  EXPECT_EQ(v1.Size, static_cast<std::int64_t>(TOC("Core Addon", "1.0").size() + 8 + TOC("Core Old", "1.0").size()));
  EXPECT_EQ(v1.Date, core::FromUnixSeconds(core::UnixSeconds(first_update)));
  EXPECT_EQ(core::DumpJSON(core::Json(v1)).substr(0, 9), R"({"name":")");

  const auto v1_tree = Held(Backup(v1.Name));
  const auto v3_tree = Tree(AddOnsDir());
  clock.Advance(std::chrono::seconds(7));
  std::vector<Step> steps;
  auto r = M().Restore(WithSteps(ctx, [&](const Step& s) { steps.push_back(s); }), "core", v1.Name);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Version, "1.0");
  EXPECT_EQ(r->Folders, (std::vector<std::string>{"Core", "Core_Old"}));
  std::vector<std::string> stages;
  for (const auto& s : steps) stages.push_back(s.Stage);
  EXPECT_EQ(stages, (std::vector<std::string>{"copy", "replace"}));

  // Byte for byte what the backup holds; the backup itself untouched; 3.0 in a backup of its own.
  EXPECT_EQ(Tree(AddOnsDir()), v1_tree);
  EXPECT_EQ(Held(Backup(v1.Name)), v1_tree);
  EXPECT_EQ(Held(r->Backup), v3_tree);
  EXPECT_TRUE(NoLeftovers());

  // The record keeps its site and takes the version and file put back: the check offers the update.
  auto pkg = store->Install(AddOnsDir()).Packages.at(0);
  EXPECT_EQ(pkg.Source, "wowi");
  EXPECT_EQ(pkg.ID, "1");
  EXPECT_EQ(pkg.Version, "1.0");
  EXPECT_EQ(pkg.FileID, "file-1-1.0");
  EXPECT_EQ(pkg.Folders, (std::vector<std::string>{"Core", "Core_Old"}));
  const Item& item = Find(List(), "core");
  EXPECT_EQ(Text(item.Status), "update");
  EXPECT_EQ(item.Version, "1.0");
  ASSERT_FALSE(M().SetIgnored(ctx, "core", true));
  EXPECT_EQ(Text(Find(List(), "core").Status), "ignored");

  // The same backup once more: what was put back goes into a backup again.
  clock.Advance(std::chrono::seconds(7));
  auto again = M().Restore(ctx, "core", v1.Name);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(Tree(AddOnsDir()), v1_tree);
  EXPECT_NE(again->Backup, r->Backup);
  EXPECT_EQ(Saved("core").size(), 4u);
}

// A removed addon comes back with its site link, even when no .toc of it names the site: the
// backup kept the record.
TEST_F(RestoreTest, ARemovedAddonComesBackWithItsLink) {
  Publish("5", "1.5", {{"Quiet/Quiet.toc", TOC("Quiet", "1.5")}, {"Quiet/q.lua", "x"}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "5", false).ok());
  const auto installed_tree = Tree(AddOnsDir());
  auto removed = M().Remove(ctx, "quiet");
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_TRUE(store->Install(AddOnsDir()).Packages.empty());

  auto list = Saved("quiet");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].Installed);
  EXPECT_EQ(list[0].Name, fs::path(*removed).filename().string());
  EXPECT_EQ(Saved("").size(), 1u);
  EXPECT_TRUE(Saved("unrelated").empty());

  auto r = M().Restore(ctx, "quiet", list[0].Name);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Name, "Addon 5");
  EXPECT_EQ(r->Backup, "");  // nothing was in the way
  EXPECT_EQ(Tree(AddOnsDir()), installed_tree);
  auto pkg = store->Install(AddOnsDir()).Packages.at(0);
  EXPECT_EQ(pkg.Source, "wowi");
  EXPECT_EQ(pkg.ID, "5");
  EXPECT_EQ(pkg.FileID, "file-5-1.5");
  EXPECT_EQ(Text(Find(List(), "quiet").Status), "ok");
  EXPECT_TRUE(fs::exists(Backup(list[0].Name) / "Quiet/q.lua"));
}

// Only a backup of that very folder, named as the listing names it: no path, no link, no backup of
// another addon. Nothing changes on a refusal.
TEST_F(RestoreTest, RefusesWhatIsNotOneOfTheAddonsBackups) {
  ThreeVersions();
  Addon("Other", {});
  ASSERT_TRUE(M().Remove(ctx, "other").ok());
  fs::create_directories(Path("elsewhere/Core"));
  Write("elsewhere/Core/Core.toc", TOC("Evil", "6.6"));
  fs::create_directory_symlink(Path("elsewhere"), Interface() / "Quorvane-Backup/2099-01-01_00-00-00_link");
  Write("game/_retail_/Interface/Quorvane-Backup/a-file", "x");
  std::string other;
  for (const auto& b : Saved("")) {
    if (b.Key == "other") other = b.Name;
  }
  ASSERT_FALSE(other.empty());
  const std::string real = Saved("core").at(0).Name;
  const auto tree = Tree(AddOnsDir());
  const auto state = StateFile();
  const auto backups = Backups();
  struct Case {
    std::string key, name, want;
  } cases[] = {
      {"core", "../Quorvane-Backup/" + real, "резервная копия \"../Quorvane-Backup/" + real + "\" не найдена"},
      {"core", "../../../elsewhere", "резервная копия \"../../../elsewhere\" не найдена"},
      {"core", Path("elsewhere").string(), "резервная копия \"" + Path("elsewhere").string() + "\" не найдена"},
      {"core", "..", "резервная копия \"..\" не найдена"},
      {"core", "", "резервная копия \"\" не найдена"},
      {"core", "2099-01-01_00-00-00_link", "резервная копия \"2099-01-01_00-00-00_link\" не найдена"},
      {"core", "a-file", "резервная копия \"a-file\" не найдена"},
      {"core", "no-such", "резервная копия \"no-such\" не найдена"},
      {"core", other, "в резервной копии " + other + " нет папок этого аддона"},
  };
  for (const auto& c : cases) {
    auto r = M().Restore(ctx, c.key, c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  for (const auto& b : Saved("core")) EXPECT_NE(b.Name, "2099-01-01_00-00-00_link");
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_EQ(StateFile(), state);
  EXPECT_EQ(Backups(), backups);
  EXPECT_TRUE(NoLeftovers());

  // A development copy in the way is never replaced.
  fs::remove_all(fs::path(AddOnsDir()) / "Core");
  game->GitAddon("_retail_", "Core");
  auto dev = M().Restore(ctx, "core", real);
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().text(), "Core — рабочая копия git; такие папки менеджер не трогает");
}

// Putting back the oldest of twenty backups does not prune it: another old one goes instead.
TEST_F(RestoreTest, TheBackupPutBackIsNotPruned) {
  ThreeVersions();
  const std::string oldest = Saved("core").back().Name;
  for (int i = 0; i < 18; ++i) fs::create_directories(Backup(fmt::format("2099-01-{:02}_10-00-00_x", i + 1)));
  ASSERT_EQ(Backups().size(), 20u);
  ASSERT_EQ(Backups().front(), oldest);
  auto r = M().Restore(ctx, "core", oldest);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(Backups().size(), 20u);
  EXPECT_TRUE(fs::exists(Backup(oldest)));
  EXPECT_TRUE(fs::exists(r->Backup));
}

}  // namespace
}  // namespace quorvane::manager
