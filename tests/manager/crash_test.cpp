// The process ends in the middle of a folder change (a crash, a kill, a power cut): whatever move it
// ended after, the next start leaves the AddOns folder exactly as it was before the change or
// exactly as the change meant it to be, with a record that agrees.
#include <sys/wait.h>
#include <unistd.h>

#include "manager/ops_fixture.h"

namespace quorvane::manager {
namespace {

class CrashTest : public OpsTest {
 protected:
  // The folder and the record as a start of the program finds them.
  struct Snapshot {
    std::map<std::string, std::string> tree;
    std::string record;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() {
    auto reopened = config::Store::Open(Path("data").string());
    return {Tree(AddOnsDir()), core::DumpJSON(core::Json((*reopened)->Install(AddOnsDir())))};
  }
  // A fresh program on the same folders: store, manager and the start-up recovery.
  std::vector<std::string> Restart() {
    m.reset();
    store.reset();
    store = *config::Store::Open(Path("data").string());
    EXPECT_FALSE(store->Claim());
    return M().Recover();
  }
  // Runs `op` in a child process that ends (without any clean-up) right after move `n`; returns
  // whether the child got that far.
  bool KilledAfterMove(int n, const std::function<void()>& op) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int moves = 0;
      move_hook = [&](const std::string& from, const std::string& to) {
        core::Error err = renameFolder(from, to);
        if (++moves == n) ::_exit(42);
        return err;
      };
      op();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
  }
};

TEST_F(CrashTest, AChangeCutShortIsFinishedOrUndoneAtTheNextStart) {
  struct Scenario {
    const char* name;
    std::function<void()> prepare;  // from a clean folder, up to just before the change
    std::function<void()> change;
  };
  Scenario scenarios[] = {
      {"install",
       [&] {
         Publish("5", "1.0", {{"A/A.toc", TOC("A", "1")}, {"B/B.toc", TOC("B", "1")}});
       },
       [&] { (void)M().Install(ctx, "wowi", "5", false); }},
      {"update dropping a module",
       [&] {
         Publish("7", "1.0", {{"Mod/Mod.toc", TOC("Mod", "1.0")}, {"Mod_Extra/Mod_Extra.toc", TOC("Extra", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "7", false).ok());
         Publish("7", "2.0", {{"Mod/Mod.toc", TOC("Mod", "2.0")}, {"Mod_New/Mod_New.toc", TOC("New", "2.0")}});
       },
       [&] { (void)M().Update(ctx, "mod", "", "", false); }},
      {"update renaming by letter case",
       [&] {
         Publish("3", "1.0", {{"Details/Details.toc", TOC("Details", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "3", false).ok());
         Publish("3", "2.0", {{"details/details.toc", TOC("Details", "2.0")}});
       },
       [&] { (void)M().Update(ctx, "details", "", "", false); }},
      {"removal",
       [&] {
         Publish("7", "1.0", {{"Mod/Mod.toc", TOC("Mod", "1.0")}, {"Mod_Extra/Mod_Extra.toc", TOC("Extra", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "7", false).ok());
       },
       [&] { (void)M().Remove(ctx, "mod"); }},
      {"restore over a newer version",
       [&] {
         Publish("7", "1.0", {{"Mod/Mod.toc", TOC("Mod", "1.0")}, {"Mod_Extra/Mod_Extra.toc", TOC("Extra", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "7", false).ok());
         Publish("7", "2.0", {{"Mod/Mod.toc", TOC("Mod", "2.0")}, {"Mod_New/Mod_New.toc", TOC("New", "2.0")}});
         ASSERT_TRUE(M().Update(ctx, "mod", "", "", false).ok());
       },
       [&] { (void)M().Restore(ctx, "mod", M().Backups(ctx, "mod")->at(0).Name); }},
      {"restore of a removed addon",
       [&] {
         Publish("7", "1.0", {{"Mod/Mod.toc", TOC("Mod", "1.0")}, {"Mod_Extra/Mod_Extra.toc", TOC("Extra", "1.0")}});
         ASSERT_TRUE(M().Install(ctx, "wowi", "7", false).ok());
         ASSERT_TRUE(M().Remove(ctx, "mod").ok());
       },
       [&] { (void)M().Restore(ctx, "mod", M().Backups(ctx, "mod")->at(0).Name); }},
  };
  for (auto& sc : scenarios) {
    auto fresh_start = [&] {
      Restart();
      fs::remove_all(AddOnsDir());
      fs::remove_all(Interface() / "Quorvane-Backup");
      ASSERT_FALSE(store->UpdateInstall(AddOnsDir(), [](config::InstallState& s) { s = {}; }));
      Addon("Unrelated", {"## X-WoWI-ID: 99"});
      sc.prepare();
    };
    // The change run to its end gives the "after"; each later run is ended after one more move.
    fresh_start();
    const Snapshot before = Take();
    int total = 0;
    move_hook = [&](const std::string& from, const std::string& to) {
      ++total;
      return renameFolder(from, to);
    };
    sc.change();
    move_hook = nullptr;
    const Snapshot after = Take();
    ASSERT_NE(after, before) << sc.name;
    ASSERT_GT(total, 0) << sc.name;

    int undone = 0, finished = 0;
    for (int n = 1; n <= total; ++n) {
      fresh_start();
      ASSERT_TRUE(KilledAfterMove(n, sc.change)) << sc.name << " move " << n;
      auto notes = Restart();
      ASSERT_EQ(notes.size(), 1u) << sc.name << " move " << n;
      const Snapshot now = Take();
      if (now == before) {
        ++undone;
      } else {
        EXPECT_EQ(now, after) << sc.name << ": after move " << n << " the folder is neither the old nor the new one";
        ++finished;
      }
      EXPECT_TRUE(fs::is_empty(Path("data/journal"))) << sc.name << " move " << n;
      EXPECT_TRUE(NoLeftovers()) << sc.name << " move " << n;
      // Nothing is left to repair at the start after that.
      EXPECT_TRUE(Restart().empty()) << sc.name << " move " << n;
    }
    // Ended after its last move, the change is completed; ended earlier, it is undone.
    EXPECT_EQ(finished, 1) << sc.name;
    EXPECT_EQ(undone, total - 1) << sc.name;
  }
}

}  // namespace
}  // namespace quorvane::manager
