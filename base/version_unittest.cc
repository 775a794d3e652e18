#include "base/version.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(DottedVersionTest, Parsing) {
  struct Case {
    const char* text;
    std::vector<uint32_t> components;  // empty: invalid
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"120.0.6099.109", {120, 0, 6099, 109}},
      {"0", {0}},
      {"1.02", {1, 2}},
      {"4294967295", {4294967295u}},
      {"1.4294967295", {1, 4294967295u}},
      {"", {}},
      {"1..2", {}},
      {"1.", {}},
      {".1", {}},
      {".", {}},
      {"1.+2", {}},
      {"+1", {}},
      {"01.2", {}},
      {"00", {}},
      {"4294967296", {}},
      {"1.4294967296", {}},
      {"1.-2", {}},
      {" 1.2", {}},
      {"1.2 ", {}},
      {"1.a", {}},
      {"1.2.3.x", {}},
  };
  for (const Case& c : cases) {
    const DottedVersion version(c.text);
    EXPECT_EQ(version.components(), c.components) << c.text;
    EXPECT_EQ(version.IsValid(), !c.components.empty()) << c.text;
  }
}

TEST(DottedVersionTest, Ordering) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case ordered[] = {
      {"1", "1.0.1"},    {"1.99", "2"}, {"1.2.3", "1.2.4"},
      {"1.9.9", "1.10"}, {"9", "10"},   {"1.0.0.0", "1.0.0.0.1"},
  };
  for (const Case& c : ordered) {
    const DottedVersion lower(c.lower);
    const DottedVersion higher(c.higher);
    EXPECT_TRUE(lower < higher) << c.lower << " < " << c.higher;
    EXPECT_FALSE(higher < lower) << c.higher << " < " << c.lower;
    EXPECT_TRUE(higher >= lower);
    EXPECT_FALSE(lower >= higher);
  }

  const char* const equal[][2] = {
      {"1.0", "1"}, {"1.02", "1.2"}, {"3.0.0", "3"}};
  for (const auto& pair : equal) {
    const DottedVersion a(pair[0]);
    const DottedVersion b(pair[1]);
    EXPECT_FALSE(a < b) << pair[0];
    EXPECT_FALSE(b < a) << pair[0];
    EXPECT_TRUE(a >= b) << pair[0];
    EXPECT_TRUE(b >= a) << pair[0];
  }
}

}  // namespace
}  // namespace base
