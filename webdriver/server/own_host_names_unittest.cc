#include "webdriver/server/own_host_names.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// A lookup that counts its runs and gives `names`.
OwnHostNames::Lookup CountingLookup(int* runs,
                                    std::vector<std::string> names) {
  return base::BindSingleUse(
      [](int* runs, const std::vector<std::string>& names) {
        ++*runs;
        return names;
      },
      runs, std::move(names));
}

TEST(OwnHostNamesTest, LooksUpOnceAtTheFirstQuestion) {
  int runs = 0;
  OwnHostNames names(CountingLookup(&runs, {"box.example.test"}));
  EXPECT_EQ(0, runs) << "looked up before any request needed the names";
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(names.IsOwnName("box.example.test"));
    EXPECT_FALSE(names.IsOwnName("evil.example"));
  }
  EXPECT_EQ(1, runs);
}

// What a lookup that found no canonical name gives, the host name alone,
// is kept like any other answer.
TEST(OwnHostNamesTest, KeepsTheHostNameAloneToo) {
  int runs = 0;
  OwnHostNames names(CountingLookup(&runs, {"box"}));
  EXPECT_FALSE(names.IsOwnName("evil.example"));
  EXPECT_FALSE(names.IsOwnName("evil.example"));
  EXPECT_TRUE(names.IsOwnName("box"));
  EXPECT_EQ(1, runs);
}

TEST(OwnHostNamesTest, MatchesWholeNamesAndBareFirstLabels) {
  int runs = 0;
  OwnHostNames names(
      CountingLookup(&runs, {"box.example.test", "Other.Example"}));
  const struct {
    const char* name;
    bool own;
  } cases[] = {
      {"box.example.test", true},
      {"box", true},
      // The machine's names are compared without regard to case.
      {"other.example", true},
      {"other", true},
      {"bo", false},
      {"xbox", false},
      // Only a bare label may stand for a full name.
      {"box.example", false},
      {"example", false},
      {"example.test", false},
      {"evil.box.example.test", false},
      {"box.example.test.evil", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.own, names.IsOwnName(c.name)) << c.name;
  EXPECT_EQ(1, runs);
}

}  // namespace
}  // namespace webdriver
