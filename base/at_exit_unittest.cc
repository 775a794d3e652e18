/*
 * Checks the order, emptying and nesting of at-exit stacks by letting callbacks append letters to
 * one shared string, so that the string records which callbacks ran and in what order. The fixture
 * clears the string before each of its tests. The death tests cover the calls that must stop the
 * process.
 */
#include "base/at_exit.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

std::string g_log;

void LogA(void*) { g_log += "A"; }
void LogB(void*) { g_log += "B"; }
void LogArgument(void* text) { g_log += static_cast<const char*>(text); }
void RegisterB(void*) {
  g_log += "R";
  AtExitRegister(&LogB, nullptr);
}

class AtExitTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
};

TEST_F(AtExitTest, RunsLastRegisteredFirst) {
  {
    AtExitStack stack;
    AtExitRegister(&LogA, nullptr);
    AtExitRegister(&LogB, nullptr);
    // The cast only fits the void* parameter; LogArgument reads the text and never writes it.
    AtExitRegister(&LogArgument, const_cast<char*>("C"));
  }
  EXPECT_EQ(g_log, "CBA");
}

TEST_F(AtExitTest, RunEmptiesTheStack) {
  AtExitStack stack;
  AtExitRegister(&LogA, nullptr);
  AtExitRunCallbacks();
  // The second pass finds an empty stack; a callback left behind would make the log "AA".
  AtExitRunCallbacks();
  EXPECT_EQ(g_log, "A");
}

TEST_F(AtExitTest, CallbackRegisteredDuringRunWaitsForTheNextPass) {
  AtExitStack stack;
  AtExitRegister(&RegisterB, nullptr);
  AtExitRunCallbacks();
  EXPECT_EQ(g_log, "R");
  AtExitRunCallbacks();
  EXPECT_EQ(g_log, "RB");
}

TEST_F(AtExitTest, StacksNest) {
  EXPECT_FALSE(AtExitStackIsCurrent());
  auto outer = std::make_unique<AtExitStack>();
  EXPECT_TRUE(AtExitStackIsCurrent());
  AtExitRegister(&LogA, nullptr);
  {
    AtExitStack inner;
    AtExitRegister(&LogB, nullptr);
  }
  EXPECT_EQ(g_log, "B");
  AtExitRunCallbacks();  // The outer stack is current again.
  EXPECT_EQ(g_log, "BA");
  outer.reset();
  EXPECT_FALSE(AtExitStackIsCurrent());
}

using AtExitDeathTest = ::testing::Test;

TEST(AtExitDeathTest, NoCurrentStackStops) {
  EXPECT_DEATH(AtExitRegister(&LogA, nullptr), "");
  EXPECT_DEATH(AtExitRunCallbacks(), "");
}

TEST(AtExitDeathTest, DestroyingAnOuterStackFirstStops) {
  // The inner stack is current when the outer one is deleted, so the check in the destructor fails
  // before any callback runs.
  EXPECT_DEATH(
      {
        auto* outer = new AtExitStack;
        AtExitStack inner;
        delete outer;
      },
      "");
}

}  // namespace
}  // namespace base
