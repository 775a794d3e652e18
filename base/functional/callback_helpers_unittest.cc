/*
 * Tests DoNothing, CallbackRunAndRelease and ScopedClosure. The scope tests append to a string
 * log, whose contents show which closures ran and in what order.
 */
#include "base/functional/callback_helpers.h"

#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The log is captured by pointer, so it must outlive the closure; the tests declare it outside the
// inner scope for that reason.
SingleUseClosure Append(std::string* log, const char* text) {
  return BindSingleUse([log, text] { *log += text; });
}

TEST(CallbackHelpersTest, DoNothingRunsAndStaysAlive) {
  ReusableClosure nothing = DoNothing();
  ASSERT_FALSE(nothing.is_null());
  nothing.Run();
  nothing.Run();
  EXPECT_FALSE(nothing.IsCancelled());
}

TEST(CallbackHelpersTest, RunAndReleaseEmptiesBeforeRunning) {
  SingleUseClosure closure;
  bool was_empty_during_run = false;
  // The lambda looks at the very holder it is run from, so it records whether that holder was
  // emptied before the call.
  closure = BindSingleUse([&] { was_empty_during_run = closure.is_null(); });
  CallbackRunAndRelease(closure);
  EXPECT_TRUE(was_empty_during_run);
  EXPECT_TRUE(closure.is_null());
  CallbackRunAndRelease(closure);  // Empty: nothing happens.
}

TEST(ScopedClosureTest, RunsAtEndOfScopeOnlyOnce) {
  std::string log;
  {
    ScopedClosure scope(Append(&log, "a"));
    EXPECT_TRUE(scope);
    EXPECT_EQ(log, "");
  }
  EXPECT_EQ(log, "a");

  {
    ScopedClosure scope(Append(&log, "b"));
    // Empties the scope as well, so its destructor finds nothing to run and the log stays "ab".
    scope.RunAndReset();
    EXPECT_EQ(log, "ab");
    EXPECT_FALSE(scope);
  }
  EXPECT_EQ(log, "ab");
}

TEST(ScopedClosureTest, ReassignmentRunsTheOldClosureFirst) {
  std::string log;
  {
    ScopedClosure target(Append(&log, "old"));
    ScopedClosure source(Append(&log, "new"));
    // Runs "old" at once, while "new" waits in target until the scope ends.
    target = std::move(source);
    EXPECT_EQ(log, "old");
    EXPECT_FALSE(source);
    ScopedClosure& alias = target;
    target = std::move(alias);  // Self-assignment neither runs nor drops.
    EXPECT_EQ(log, "old");
    EXPECT_TRUE(target);
  }
  EXPECT_EQ(log, "oldnew");
}

TEST(ScopedClosureTest, MoveConstructionTransfers) {
  std::string log;
  {
    ScopedClosure first(Append(&log, "x"));
    // Only second runs "x" when the block ends; the emptied first adds nothing.
    ScopedClosure second(std::move(first));
    EXPECT_FALSE(first);
  }
  EXPECT_EQ(log, "x");
}

TEST(ScopedClosureTest, AdoptReplacesWithoutRunning) {
  std::string log;
  {
    ScopedClosure scope;
    ScopedClosureAdopt(scope, Append(&log, "1"));
    // The closure for "1" is released here without being run.
    ScopedClosureAdopt(scope, Append(&log, "2"));
    EXPECT_EQ(log, "");
  }
  EXPECT_EQ(log, "2");
}

}  // namespace
}  // namespace base
