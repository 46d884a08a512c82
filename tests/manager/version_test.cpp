/*
 * Pins down how version text is cleaned, searched for whole versions, split into numbers and
 * compared, ending with upToDate, which decides whether an installed version already covers an
 * offered version or file name.
 */
#include <gtest/gtest.h>

#include "manager/version.h"

namespace quorvane::manager {
namespace {

TEST(Version, Normalise) {
  // Outer blanks, a v or V before a digit and the .zip ending go; "version" and "vx1" keep their v
  // because no digit follows it.
  EXPECT_EQ(normVersion("  V1.2.3.zip "), "1.2.3");
  EXPECT_EQ(normVersion("version"), "version");
  EXPECT_EQ(normVersion("v"), "v");
  EXPECT_EQ(normVersion(".zip"), "");
  EXPECT_EQ(normVersion("vx1"), "vx1");
}

// A neighbouring digit, or a dot leading to more digits, makes the match part of another version:
// 1.2 is not in 1.23 or 1.2.3, yet it is in 1.2.x.
TEST(Version, ContainsOnlyWholeVersions) {
  struct Case {
    const char* text;
    const char* version;
    bool want;
  } cases[] = {
      {"1.2-beta", "1.2", true}, {"x-1.2.zip", "1.2", true}, {"1.2.", "1.2", true},  {"1.2.3", "1.2", false},
      {"11.2", "1.2", false},    {"1.23", "1.2", false},     {"1.2", "", false},     {"a1.2 and 1.2", "1.2", true},
      {"v1.2", "1.2", true},     {".1.2", "1.2", false},     {"1.2.x", "1.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(containsVersion(c.text, c.version), c.want) << c.text << " / " << c.version;
}

TEST(Version, NumbersAndComparison) {
  EXPECT_EQ(numbers("v1.2_3-4"), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(numbers("1..2"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(numbers("2.0-beta"));
  EXPECT_FALSE(numbers(""));
  // Too large for std::int64_t: the text is refused, not wrapped or cut.
  EXPECT_FALSE(numbers("99999999999999999999"));
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"1.2", "1.2.0", true},     {"1.2.0", "1.2", true},  {"1.10", "1.9", true}, {"1.9", "1.10", false},
      {"2.0-beta", "1.0", false}, {"r124", "r123", false}, {"1.0", "", false},
  };
  // Parts compare as numbers, so 1.10 is newer than 1.9, and a missing part counts as zero.
  for (const auto& c : cases) EXPECT_EQ(newerOrSame(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Version, UpToDate) {
  struct Case {
    const char* installed;
    const char* version;
    const char* file;
    bool want;
  } cases[] = {
      {"1.2", "1.2.0", "", true},
      {"2.1", "12.1", "", false},
      {"10.2.3", "v10.2.3-release", "", true},
      {"r123", "r124", "", false},
      {"", "1.0", "", false},
      {"3.4", "abc", "MyAddon-3.4.zip", true},
      {"3.4", "abc", "MyAddon-3.41.zip", false},
      {"2.0", "1.9", "", true},
      {"V1.0", "1.0", "", true},
  };
  // With version abc the file name decides: 3.4 matches MyAddon-3.4.zip but not MyAddon-3.41.zip.
  for (const auto& c : cases)
    EXPECT_EQ(upToDate(c.installed, c.version, c.file), c.want) << c.installed << " / " << c.version;
}

}  // namespace
}  // namespace quorvane::manager
