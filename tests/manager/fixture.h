// A game with a Retail client, a store pointed at it, and fake sites: the ground of every
// manager test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "config/store.h"
#include "core/json.h"
#include "manager/manager.h"
#include "manager/table_site.h"
#include "support/fake_game.h"
#include "support/sandbox.h"

namespace quorvane::manager {

namespace fs = std::filesystem;
using testkit::TableSite;

// The manager is built on first use, not in SetUp, so a test can still change the sites and
// settings before it.
class ManagerTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    game = std::make_unique<testkit::FakeGame>(Path("game"));
    game->BuildInfo({{"wow", "11.0.5.57689"}, {"wow_classic_era", "1.15.4.56738"}});
    game->Client("_retail_");
    game->AddOns("_retail_");
    auto opened = config::Store::Open(Path("data").string());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store = *opened;
    // An error converts to true, so ASSERT_FALSE on a call that returns one means it must succeed.
    ASSERT_FALSE(store->Claim());
    ASSERT_FALSE(store->Update([&](config::Settings& s) { s.WoWRoot = Path("game").string(); }));
    cf = std::make_shared<TableSite>("curseforge", "CurseForge");
    wago = std::make_shared<TableSite>("wago", "Wago Addons");
    wowi = std::make_shared<TableSite>("wowi", "WoWInterface");
  }
  // Builds the manager once and then returns the same one. The adapters are copied in at that
  // moment: a test that replaces a site afterwards has to call m.reset() first.
  Manager& M() {
    if (!m) {
      Manager::Options options;
      options.clock = &clock;
      // Tests fail chosen moves through move_hook.
      options.move = [this](const std::string& from, const std::string& to) {
        // The hook is looked up at each move, so a test can set or clear it while the manager
        // lives; without one, the folder is really renamed.
        return move_hook ? move_hook(from, to) : renameFolder(from, to);
      };
      // The antivirus answers what the test says (clean unless it says otherwise).
      options.scan = [this](const core::Context&, const fs::path& path) {
        // The path is noted before the answer, so a test can check what was scanned whatever the
        // result.
        scanned.push_back(path);
        return scan_result;
      };
      m = std::make_unique<Manager>(store, source::NewClient(Path("cache"), "test"),
                                    Sites::Adapters{{"curseforge", cf}, {"wago", wago}, {"wowi", wowi}}, options);
    }
    return *m;
  }
  // An addon folder with a .toc made of the given extra lines.
  void Addon(const std::string& folder, std::vector<std::string> extra = {}, const std::string& version = "1.0.0",
             const std::string& client = "_retail_") {
    // The interface number follows the client's build: 11.0.5 gives 110005 and 1.15.4 gives 11504,
    // the two builds set up above.
    testkit::TOCSpec spec{folder, client == "_retail_" ? "110005" : "11504", version, "Someone", std::move(extra)};
    game->Addon(client, folder, {{folder + ".toc", testkit::TOCText(spec)}});
  }
  // Asks the manager for the folder, and so builds it if this is the first use.
  std::string AddOnsDir() { return M().Current()->AddOnsDir; }
  // Adds a record straight to the store without touching any folder, for tests that need an addon
  // already linked to a site.
  void Package(config::Package p) {
    ASSERT_FALSE(store->UpdateInstall(AddOnsDir(), [&](config::InstallState& s) { s.Packages.push_back(p); }));
  }
  // A failed listing marks the test as failed but returns an empty list, so the test goes on to
  // its other checks.
  ListResult List(bool fresh = false) {
    auto r = M().List(core::Context::Background(), fresh);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : ListResult{};
  }
  static const Item& Find(const ListResult& r, const std::string& key) {
    for (const auto& i : r.Items) {
      if (i.Key == key) return i;
    }
    // ADD_FAILURE doesn't stop the test, so there must still be an item to refer to; being static,
    // it outlives the call.
    static Item none;
    ADD_FAILURE() << "no item " << key;
    return none;
  }
  // Only the names in each group, in the order the grouping gives them, for a direct comparison
  // with nested lists.
  std::vector<std::vector<std::string>> GroupNames() {
    auto g = M().grouping().groups(core::Context::Background(), *M().Current(), M().sites().view());
    EXPECT_TRUE(g.ok());
    std::vector<std::vector<std::string>> out;
    for (const auto& grp : g->groups) out.push_back(grp.names());
    return out;
  }

  testkit::FakeClock clock;
  std::unique_ptr<testkit::FakeGame> game;
  std::shared_ptr<config::Store> store;
  std::shared_ptr<TableSite> cf, wago, wowi;
  MoveFn move_hook;
  avscan::Result scan_result{.Engine = "ClamAV", .Status = avscan::Status::Clean};
  std::vector<fs::path> scanned;
  // Declared last and so destroyed first: the manager holds a pointer to the clock and callbacks
  // that read the members above.
  std::unique_ptr<Manager> m;
};

}  // namespace quorvane::manager
