#include <gtest/gtest.h>

#include "server/progress.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

TEST(Progress, IdsAndQueries) {
  struct Case {
    const char* id;
    bool ok;
  } ids[] = {{"abc_DEF-123", true},
             {"", false},
             {"a b", false},
             {"ы", false},
             {"0123456789012345678901234567890123456789", true},
             {"01234567890123456789012345678901234567890", false}};
  for (const auto& c : ids) EXPECT_EQ(validOpID(c.id), c.ok) << c.id;
  EXPECT_EQ(progressIDs("a,b c,d,e"), (std::vector<std::string>{"a", "d", "e"}));
  std::string many;
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::string("op") + std::to_string(i);
  auto kept = progressIDs(many);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "op19");
  EXPECT_TRUE(progressIDs("").empty());
}

TEST(Progress, TrackerKeepsTheLatestStepForTenMinutes) {
  testing::FakeClock clock;
  opTracker t(clock);
  auto ctx = t.track(core::Context::Background(), "op1");
  manager::step(ctx, "find", "wowi");
  manager::step(ctx, "download", "wowi", 10, 100);
  auto got = t.get({"op1", "never"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["op1"], (manager::Step{"download", "wowi", 10, 100}));

  // An invalid id runs untracked.
  auto untracked = t.track(core::Context::Background(), std::string(41, 'x'));
  manager::step(untracked, "find", "wowi");
  EXPECT_TRUE(t.get({std::string(41, 'x')}).empty());

  clock.Advance(std::chrono::minutes(11));
  EXPECT_EQ(t.get({"op1"}).size(), 1u);  // nothing recorded since: still there
  t.set("op2", {"find", "", 0, 0});
  EXPECT_TRUE(t.get({"op1"}).empty());
  EXPECT_EQ(t.get({"op2"}).size(), 1u);
}

}  // namespace
}  // namespace quorvane::server
