// A manager over five fake sites that search, browse, describe and look projects up.
#pragma once

#include "manager/fixture.h"
#include "manager/table_catalog.h"
#include "wow/flavor.h"

namespace quorvane::manager {

using testkit::TableCatalogSite;

inline std::vector<std::string> Names(const std::vector<SearchItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Name);
  return out;
}
// "site:id" of every record of an item, in order.
inline std::vector<std::string> Records(const SearchItem& item) {
  std::vector<std::string> out;
  for (const auto& a : item.Sources) out.push_back(a.Source + ":" + a.ID);
  return out;
}
// An unknown id throws, so a mistyped flavor ends the test instead of giving it some other flavor.
inline const wow::Flavor& Flavor(const std::string& id) {
  for (const auto& f : wow::Flavors()) {
    if (f.ID == id) return f;
  }
  throw std::logic_error("no flavor " + id);
}

// Tests here should reach the manager through F() first: helpers of the base class such as
// AddOnsDir() and List() go through M(), which would build and keep a manager with three sites and
// default limits.
class FindTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    fcf = std::make_shared<TableCatalogSite>("curseforge", "CurseForge");
    fwago = std::make_shared<TableCatalogSite>("wago", "Wago Addons");
    fwowi = std::make_shared<TableCatalogSite>("wowi", "WoWInterface");
    ftukui = std::make_shared<TableCatalogSite>("tukui", "Tukui");
    fgh = std::make_shared<TableCatalogSite>("github", "GitHub");
    // The base pointers are replaced too, so a manager built by M() talks to the same fakes whose
    // answers and calls the test controls.
    cf = fcf;
    wago = fwago;
    wowi = fwowi;
  }
  void TearDown() override {
    // A site stuck on purpose must let its call go before the manager waits for it.
    for (auto* s : all()) s->Release();
    m.reset();
    ManagerTest::TearDown();
  }
  std::vector<TableCatalogSite*> all() { return {fcf.get(), fwago.get(), fwowi.get(), ftukui.get(), fgh.get()}; }

  // Sets neither the move nor the scan option, so move_hook and scan_result have no effect on a
  // manager built here.
  Manager& F() {
    if (!m) {
      Manager::Options options;
      options.clock = &clock;
      options.limits = limits;
      m = std::make_unique<Manager>(
          store, source::NewClient(Path("cache"), "test"),
          Sites::Adapters{{"curseforge", fcf}, {"wago", fwago}, {"wowi", fwowi}, {"tukui", ftukui}, {"github", fgh}},
          options);
    }
    return *m;
  }
  SearchResult Search(const std::string& q, bool all = false) {
    auto r = F().Search(core::Context::Background(), q, all);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : SearchResult{};
  }

  // Read once, when F() builds the manager; after a later change, m.reset() is needed for it to
  // count.
  FindLimits limits{};
  std::shared_ptr<TableCatalogSite> fcf, fwago, fwowi, ftukui, fgh;
};

}  // namespace quorvane::manager
