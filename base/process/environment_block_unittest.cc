/*
 * Compares merged environments as lists of strings, so that order counts as well as content, and
 * checks separately that pointers and texts share one allocation.
 */
#include "base/process/environment_block.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Stops only at the null pointer, so it relies on the block's terminator. The strings are copies
// and outlive a temporary block.
std::vector<std::string> Texts(const EnvironmentBlock& block) {
  std::vector<std::string> texts;
  for (char** entry = block.get(); *entry != nullptr; ++entry) {
    texts.emplace_back(*entry);
  }
  return texts;
}

TEST(MergeEnvironmentTest, ChangesOverABase) {
  const char* base[] = {"A=0", "B=2", "C=3", nullptr};
  struct Case {
    EnvironmentChanges changes;
    std::vector<std::string> expected;
  } cases[] = {
      // Base order first, then the non-empty changes in name order.
      {{{"B", ""}, {"A", "1"}}, {"C=3", "A=1"}},
      {{}, {"A=0", "B=2", "C=3"}},
      {{{"D", "4"}, {"AA", "x"}}, {"A=0", "B=2", "C=3", "AA=x", "D=4"}},
      // Removing a variable that is not there changes nothing.
      {{{"Z", ""}}, {"A=0", "B=2", "C=3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(MergeEnvironment(base, c.changes)), c.expected);
  }
}

TEST(MergeEnvironmentTest, NamesEndAtTheFirstEquals) {
  const char* base[] = {"A=x=y", "NOVALUE", "B==", nullptr};
  // "A=x=y" is dropped because its name is "A", and "NOVALUE" because an entry without "=" is all
  // name. "B==" has the unchanged name "B" and stays.
  EXPECT_EQ(Texts(MergeEnvironment(base, {{"A", "1"}, {"NOVALUE", "2"}})),
            (std::vector<std::string>{"B==", "A=1", "NOVALUE=2"}));
}

TEST(MergeEnvironmentTest, EmptyBase) {
  EXPECT_EQ(Texts(MergeEnvironment(nullptr, {})), std::vector<std::string>{});
  EXPECT_EQ(Texts(MergeEnvironment(nullptr, {{"B", ""}, {"A", "1"}})),
            std::vector<std::string>{"A=1"});
}

TEST(MergeEnvironmentTest, TextsLiveInsideTheOneBlock) {
  const char* base[] = {"LONG=" "0123456789012345678901234567890123456789",
                        nullptr};
  const EnvironmentBlock block = MergeEnvironment(base, {{"X", "y"}});
  const char* start = reinterpret_cast<const char*>(block.get());
  // Two texts and the terminator make three pointers; the texts begin right behind them.
  const char* texts = start + 3 * sizeof(char*);
  EXPECT_EQ(block[0], texts);
  // sizeof of the literal includes its null, just as each text in the block does.
  EXPECT_EQ(block[1], texts + sizeof("LONG=0123456789012345678901234567890123456789"));
  EXPECT_EQ(block[2], nullptr);
}

}  // namespace
}  // namespace base
