/*
 * Checks the table of game editions that Flavors() returns and the functions that work from it:
 * lookup by folder name, matching a patch against an edition's range, and comparing suffixes and
 * hints. A patch string is first turned into an interface number, and that number decides which
 * edition supports it. The tests reach rows by position, so the order of the table is part of what
 * they fix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/time.h"
#include "wow/flavor.h"

namespace quorvane::wow {
namespace {

using Strings = std::vector<std::string>;

// The published facts of each edition; the site adapters send these values as they are.
TEST(Flavors, TableHoldsEveryColumn) {
  struct Row {
    const char* id;
    const char* name;
    Strings dirs;
    Strings products;
    Strings suffixes;
    std::int64_t min, max, curse;
    const char* wago;
    const char* release_json;
    Strings topics;
    Strings hints;
    const char* since;
    // clang-format off
  } rows[] = {
      {"forever", "WoW Forever", {"_forever_", "_classic_beta_"}, {"wowf", "wow_classic_beta"}, {"Camelot", "Forever"},
       16000, 19999, 88568, "forever", "forever", {"wow-forever", "world-of-warcraft-forever"}, {"forever", "camelot"},
       "2026-06-01T00:00:00Z"},
      {"retail", "Retail", {"_retail_", "_ptr_", "_xptr_", "_beta_"}, {"wow", "wowt", "wowxptr", "wow_beta"},
       {"Mainline"}, 60000, 999999, 517, "retail", "mainline", {}, {"mainline", "retail"}, "0001-01-01T00:00:00Z"},
      {"mists", "Mists Classic", {"_classic_", "_classic_ptr_"}, {"wow_classic", "wow_classic_ptr"},
       {"Mists", "Classic"}, 50500, 59999, 79434, "mop", "mists", {}, {"mists", "mop"}, "0001-01-01T00:00:00Z"},
      {"classic_era", "Classic Era", {"_classic_era_"}, {"wow_classic_era"}, {"Vanilla", "Classic"}, 11300, 15999,
       67408, "classic", "classic", {}, {"classic", "vanilla"}, "0001-01-01T00:00:00Z"},
      {"tbc", "TBC Anniversary", {"_anniversary_"}, {"wow_anniversary"}, {"TBC", "BCC", "Classic"}, 20500, 29999,
       73246, "bc", "bcc", {}, {"bcc", "tbc"}, "0001-01-01T00:00:00Z"},
  };
  // clang-format on
  const auto& table = Flavors();
  // A fatal check, because the loop below indexes both tables up to 5 and would read past the end
  // of a shorter one.
  ASSERT_EQ(table.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Flavor& f = table[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(f.ID, r.id);
    EXPECT_EQ(f.Name, r.name);
    Strings dirs, products;
    // Both lists grow together for each client, so position ties a folder to its product: retail's
    // second entry is _ptr_ with wowt.
    for (const auto& c : f.Clients) dirs.push_back(c.Dir), products.push_back(c.Product);
    EXPECT_EQ(dirs, r.dirs);
    EXPECT_EQ(products, r.products);
    EXPECT_EQ(f.TOCSuffixes, r.suffixes);
    EXPECT_EQ(f.IfaceMin, r.min);
    EXPECT_EQ(f.IfaceMax, r.max);
    EXPECT_EQ(f.CurseTypeID, r.curse);
    EXPECT_EQ(f.Wago, r.wago);
    EXPECT_EQ(f.ReleaseJSON, r.release_json);
    EXPECT_EQ(f.Topics, r.topics);
    EXPECT_EQ(f.Hints, r.hints);
    EXPECT_EQ(core::FormatRFC3339(f.Since), r.since);
    // The JSON carries only id and name, in that order; ranges, suffixes and the rest stay out of
    // it.
    EXPECT_EQ(nlohmann::ordered_json(f).dump(), std::string(R"({"id":")") + r.id + R"(","name":")" + r.name + "\"}");
  }
}

// The number is major * 10000 + minor * 100 + patch, so 10.2.7 gives 100207, and a missing patch
// counts as 0. Two to four parts are accepted, and the fourth is not even read as a number. Space
// around the whole text is dropped, but not inside it. The first overflow case fits 64 bits until
// it is multiplied; the second does not fit at all.
TEST(Flavors, PatchToInterface) {
  struct Case {
    const char* version;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"11.0.5", 110005},
      {"1.13", 11300},
      {"2.5.4.44833", 20504},
      {"10.2.7", 100207},
      {" 3.4.3\n", 30403},
      {"1.2.3.not-read", 10203},
      {"0.0", 0},
      {"11", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.x.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1. 2", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775807.0.0", std::nullopt},
      {"1.99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PatchToInterface(c.version), c.want) << c.version;
}

TEST(Flavors, RangesPatchesAndNames) {
  auto ids_supporting = [](std::string_view patch) {
    Strings ids;
    for (const auto& f : Flavors()) {
      if (f.SupportsPatch(patch)) ids.push_back(f.ID);
    }
    return ids;
  };
  EXPECT_EQ(ids_supporting("10.2.7"), Strings{"retail"});
  // 3.4.3 becomes 30403, above tbc's 29999 and below the 50500 where mists starts.
  EXPECT_EQ(ids_supporting("3.4.3"), Strings{});  // between the ranges
  EXPECT_EQ(ids_supporting("5.5.0"), Strings{"mists"});
  EXPECT_EQ(ids_supporting("1.15.4"), Strings{"classic_era"});
  // 1.60.0 becomes 16000, the lowest number of forever and one above the end of classic_era.
  EXPECT_EQ(ids_supporting("1.60.0"), Strings{"forever"});
  EXPECT_EQ(ids_supporting("nonsense"), Strings{});

  struct Dir {
    const char* name;
    const char* id;  // null: none
  } dirs[] = {
      {"_retail_", "retail"},           {"_PTR_", "retail"},      {"_classic_beta_", "forever"}, {"_Classic_", "mists"},
      {"_classic_era_", "classic_era"}, {"_anniversary_", "tbc"}, {"retail", nullptr},           {"", nullptr}};
  for (const auto& d : dirs) {
    // Folder names match in any letter case, but the underscores are required. An unknown name
    // gives null, hence the "none" used in the comparison.
    const Flavor* f = FlavorByDir(d.name);
    EXPECT_EQ(f ? f->ID : "none", d.id ? d.id : "none") << d.name;
  }

  const Flavor& mists = Flavors()[2];
  // The hints of the other rows come in table order, followed by four words that belong to no row.
  // The edition's own "mists" and "mop" are left out.
  EXPECT_EQ(mists.OtherHints(), (Strings{"forever", "camelot", "mainline", "retail", "classic", "vanilla", "bcc", "tbc",
                                         "wrath", "wotlk", "cata", "titan"}));
  EXPECT_TRUE(mists.HasSuffix("classic"));
  EXPECT_TRUE(mists.HasSuffix("MISTS"));
  EXPECT_FALSE(mists.HasSuffix("Mainline"));
  EXPECT_FALSE(mists.HasSuffix(""));
}

}  // namespace
}  // namespace quorvane::wow
