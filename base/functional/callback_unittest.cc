/*
 * Tests callbacks at two levels. The CallbackTest cases use real holders made by bind and watch
 * when the bound payload is destroyed, through move, copy, run and conversion to single-use. The
 * CallbackStateTest cases call the raw state operations on a hand-made state and check its count
 * directly. The death tests cover invalid counts and running an empty callback.
 */
#include "base/functional/callback.h"

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/functional/callback_state.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Counts how often a bound payload is destroyed (moved-from copies don't
// count).
class DestructionCounter {
 public:
  explicit DestructionCounter(int* destroyed) : destroyed_(destroyed) {}
  // Clearing the source's pointer hands the duty to count to the new object, so a payload moved
  // several times on its way into a state is still counted once.
  DestructionCounter(DestructionCounter&& other) noexcept
      : destroyed_(std::exchange(other.destroyed_, nullptr)) {}
  DestructionCounter(const DestructionCounter&) = delete;
  ~DestructionCounter() {
    // Null means moved-from, or made without a counter as in CountingClosure(nullptr).
    if (destroyed_) ++*destroyed_;
  }

 private:
  int* destroyed_;
};

void TakeCounter(const DestructionCounter&) {}

// Returns a closure whose run has no effect but whose state adds one to *destroyed when it is
// destroyed. The int must outlive all holders of that state.
ReusableClosure CountingClosure(int* destroyed) {
  return BindReusable(&TakeCounter, DestructionCounter(destroyed));
}

TEST(CallbackTest, EmptyHolders) {
  SingleUseClosure single;
  ReusableClosure reusable = nullptr;
  EXPECT_TRUE(single.is_null());
  EXPECT_FALSE(reusable);
  single.Reset();  // Resetting an empty holder is harmless.
  EXPECT_TRUE(single.is_null());
}

TEST(CallbackTest, MoveIntoHolderReleasesOldState) {
  int old_destroyed = 0;
  int new_destroyed = 0;
  SingleUseClosure target = CountingClosure(&old_destroyed);
  SingleUseClosure source = CountingClosure(&new_destroyed);
  // The state target held had no other holder, so it is destroyed during the assignment, while the
  // new one only changes hands.
  target = std::move(source);
  EXPECT_EQ(old_destroyed, 1);
  EXPECT_EQ(new_destroyed, 0);
  EXPECT_TRUE(source.is_null());
  ASSERT_FALSE(target.is_null());

  // The old state of a reusable target survives while another holder has it.
  ReusableClosure kept = CountingClosure(&old_destroyed);
  ReusableClosure replaced = kept;
  // Drops the count of the old state from 2 to 1, so it lives until kept is reset below.
  replaced = CountingClosure(&new_destroyed);
  EXPECT_EQ(old_destroyed, 1);
  kept.Reset();
  EXPECT_EQ(old_destroyed, 2);
}

TEST(CallbackTest, SelfMoveAndSelfCopyKeepTheState) {
  int destroyed = 0;
  ReusableClosure closure = CountingClosure(&destroyed);
  ReusableClosure& alias = closure;
  // Going through a reference makes this a genuine self-assignment, first by copy and then by
  // move. Either would destroy the state if its only reference were released too early.
  closure = alias;
  closure = std::move(alias);
  EXPECT_EQ(destroyed, 0);
  ASSERT_FALSE(closure.is_null());
  closure.Run();
}

TEST(CallbackTest, CopiedThreeTimesReleasedFourTimesDestroysOnce) {
  int destroyed = 0;
  // Heap holders let the test choose the order of destruction. The count rises to 4 with c, falls
  // to 1 after three deletes, and reaches 0 only with the last, although the original holder went
  // first.
  auto* original = new ReusableClosure(CountingClosure(&destroyed));
  auto* a = new ReusableClosure(*original);
  auto* b = new ReusableClosure(*a);
  auto* c = new ReusableClosure();
  *c = *b;
  delete original;
  delete b;
  delete a;
  EXPECT_EQ(destroyed, 0);
  delete c;
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackTest, SingleUseRunReleasesStateAndEmptiesHolder) {
  int destroyed = 0;
  int runs = 0;
  // The lambda takes the counter by value, so the bound one is moved into the parameter. The
  // parameter's destruction is counted and the moved-from payload's is not, giving 1.
  SingleUseClosure closure = BindSingleUse(
      [&runs](DestructionCounter) { ++runs; }, DestructionCounter(&destroyed));
  std::move(closure).Run();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(closure.is_null());
}

TEST(CallbackTest, ReusableRunKeepsState) {
  int destroyed = 0;
  int runs = 0;
  ReusableClosure closure = BindReusable(
      [&runs](const DestructionCounter&) { ++runs; },
      DestructionCounter(&destroyed));
  closure.Run();
  closure.Run();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(destroyed, 0);
  EXPECT_FALSE(closure.is_null());
}

TEST(CallbackTest, ReusableConvertsToSingleUseSharingTheState) {
  int destroyed = 0;
  int runs = 0;
  ReusableClosure reusable = BindReusable(
      [&runs](const DestructionCounter&) { ++runs; },
      DestructionCounter(&destroyed));
  SingleUseClosure copy = reusable;
  // Releases only the reference added by the copy, so the count goes from 2 back to 1.
  std::move(copy).Run();
  EXPECT_EQ(destroyed, 0);  // `reusable` still holds the state.
  // Moving transfers the last reference instead of adding one, so the run below destroys the
  // state.
  SingleUseClosure moved = std::move(reusable);
  EXPECT_TRUE(reusable.is_null());
  std::move(moved).Run();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackTest, RunReturnsTheResult) {
  SingleUseCallback<std::string(std::string)> greet = BindSingleUse(
      [](std::string name) { return "hello " + name; });
  EXPECT_EQ(std::move(greet).Run("there"), "hello there");
}

TEST(CallbackTest, DefaultQueryIsNeverCancelled) {
  ReusableClosure closure = CountingClosure(nullptr);
  EXPECT_FALSE(closure.IsCancelled());
  EXPECT_TRUE(closure.MaybeValid());
}

// The state operations on a hand-made state.
struct ManualState : CallbackState {
  int* destroyed;
};

void ManualDestroy(CallbackState* state) {
  // The cast back to the full type is needed because CallbackState has no virtual destructor, so
  // deleting through the base pointer would be undefined.
  ManualState* manual = static_cast<ManualState*>(state);
  ++*manual->destroyed;
  delete manual;
}

CallbackState* NewManualState(int* destroyed) {
  auto* state = new ManualState;
  state->destroyed = destroyed;
  // The invoke pointer is null, so these states must not be run, only counted, queried and
  // destroyed.
  CallbackStateInit(state, nullptr, &ManualDestroy);
  return state;
}

TEST(CallbackStateTest, InitSetsCountAndDefaultQuery) {
  int destroyed = 0;
  CallbackState* state = NewManualState(&destroyed);
  EXPECT_EQ(state->ref_count.load(), 1);
  EXPECT_FALSE(CallbackIsCancelled(state));
  EXPECT_TRUE(CallbackMaybeValid(state));
  CallbackRelease(state);
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackStateTest, TakeResetAndRelease) {
  int destroyed = 0;
  CallbackState* holder = NewManualState(&destroyed);
  CallbackState* other = CallbackCopy(holder);
  EXPECT_EQ(other, holder);
  EXPECT_EQ(holder->ref_count.load(), 2);

  CallbackState* taken = CallbackTake(other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(taken->ref_count.load(), 2);  // Taking does not count.

  // Both holder and taken point to the same state, so it is still valid to read through holder
  // afterwards.
  CallbackRelease(taken);  // Does not clear anything, only counts down.
  EXPECT_EQ(holder->ref_count.load(), 1);
  CallbackReset(holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(destroyed, 1);
  CallbackReset(holder);  // Empty: nothing happens.
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackStateTest, CopyAssignAddsBeforeReleasing) {
  int destroyed = 0;
  CallbackState* holder = NewManualState(&destroyed);
  // The count goes 1, 2, 1 and never touches 0, so the state survives.
  CallbackCopyAssign(holder, holder);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(holder->ref_count.load(), 1);
  CallbackState* target = nullptr;
  CallbackCopyAssign(target, holder);
  EXPECT_EQ(holder->ref_count.load(), 2);
  // Each raw pointer owns one reference and has no destructor to drop it, so both are released by
  // hand.
  CallbackRelease(target);
  CallbackRelease(holder);
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackStateTest, DestroyStateCallsDestroy) {
  int destroyed = 0;
  CallbackState* state = NewManualState(&destroyed);
  // Brings the count to 0. CallbackDestroyState neither reads nor changes the count, so calling it
  // with other holders left would leave them dangling.
  state->ref_count.fetch_sub(1);  // The caller's own final decrement.
  CallbackDestroyState(state);
  EXPECT_EQ(destroyed, 1);
}

using CallbackStateDeathTest = ::testing::Test;

TEST(CallbackStateDeathTest, CopyOfDeadOrSaturatedStateStops) {
  int destroyed = 0;
  CallbackState* state = NewManualState(&destroyed);
  state->ref_count.store(0);
  // EXPECT_DEATH runs its statement in a child process, so the count in this process stays as
  // stored.
  EXPECT_DEATH(CallbackCopy(state), "");
  state->ref_count.store(-3);
  EXPECT_DEATH(CallbackCopy(state), "");
  state->ref_count.store(INT_MAX);
  EXPECT_DEATH(CallbackCopy(state), "");
  state->ref_count.store(INT_MAX - 1);
  // The previous count is INT_MAX - 1, which passes the check, and the increment brings it to
  // INT_MAX.
  EXPECT_EQ(CallbackCopy(state), state);  // The last representable count.
  // Puts the count back to a single reference so that the release below really destroys the state.
  state->ref_count.store(1);
  CallbackRelease(state);
  EXPECT_EQ(destroyed, 1);
}

TEST(CallbackStateDeathTest, RunningAnEmptyCallbackStops) {
  SingleUseClosure empty;
  // The CHECK on the null state pointer stops the run before invoke is read through it.
  EXPECT_DEATH(std::move(empty).Run(), "");
  ReusableClosure empty_reusable;
  EXPECT_DEATH(empty_reusable.Run(), "");
}

}  // namespace
}  // namespace base
