#include "core/update/version_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

TEST(VersionCompare, AgainstTheProgramVersion) {
  struct Case {
    std::string found;
    int expected;  // sign of compare_versions(found, "0.1.19")
  };
  const std::vector<Case> cases = {
      {"0.1.19", 0},
      {"0.1.19.0", 0},
      {"0.1.19-beta", 0},      // "beta" is a part that reads as 0
      {"0.1.19+build", 0},
      {"0.1.19-1", 1},
      {"0.1.20", 1},
      {"0.2", 1},
      {"1", 1},
      {"0.1.9", -1},
      {"0.0.99", -1},
      {"v1.0.0", -1},          // the leading letter makes the first part 0
      {"", -1},
      {"0.1.18446744073709551615", 1},   // the largest 64-bit part still counts
      {"0.1.18446744073709551616", -1},  // one more does not fit and reads as 0
      {"0.1.99999999999999999999999", -1},
      {"0.1.0019", 0},
      {"0.1.+19", -1},         // separators in a row leave an empty part (0) between them
  };
  for (const auto& c : cases) {
    const int got = compare_versions(c.found, "0.1.19");
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.found;
    EXPECT_EQ(is_newer_version(c.found, "0.1.19"), c.expected > 0) << c.found;
  }
}

TEST(VersionCompare, PartsAreSplitAtEverySeparator) {
  using Parts = std::vector<std::uint64_t>;
  EXPECT_EQ(version_numbers("1.2-3+4"), (Parts{1, 2, 3, 4}));
  EXPECT_EQ(version_numbers("1..2"), (Parts{1, 0, 2}));
  EXPECT_EQ(version_numbers("1."), (Parts{1, 0}));
  EXPECT_EQ(version_numbers(""), (Parts{0}));
  EXPECT_EQ(version_numbers(" 1.2"), (Parts{0, 2}));
  EXPECT_EQ(version_numbers("18446744073709551615"), (Parts{18446744073709551615ull}));
}

TEST(VersionCompare, IsAntisymmetric) {
  const std::vector<std::string> versions = {"0.1.19", "0.1.20", "0.2", "1.0.0-rc1", "v2", "0.1.19.0.1"};
  for (const auto& a : versions)
    for (const auto& b : versions) EXPECT_EQ(compare_versions(a, b), -compare_versions(b, a)) << a << " vs " << b;
}

}  // namespace
}  // namespace pellum
