/*
 * Exercises BindSingleUse and BindReusable with free functions, lambdas, functors, methods and
 * other callbacks as the bound target. Leading arguments are bound, the rest go to Run, and the
 * tests check the result or the effect left in a local variable or an Accumulator. The weak-handle
 * tests also follow IsCancelled and MaybeValid when the receiver is invalidated or destroyed,
 * including through a nested callback.
 */
#include "base/functional/bind.h"

#include <memory>
#include <string>
#include <utility>

#include "base/memory/weak_handle.h"
#include "gtest/gtest.h"

namespace base {
namespace {

int Subtract(int a, int b) { return a - b; }

void AppendTo(std::string* out, const std::string& text) { *out += text; }

// Receiver for the method tests. Its running total shows which calls reached it, and
// InvalidateHandles cuts off the handles given out so far while the object itself lives on.
class Accumulator {
 public:
  void Add(int amount) { total_ += amount; }
  int Total() const { return total_; }
  int AddAndGet(int a, int b) {
    total_ += a + b;
    return total_;
  }
  WeakHandle<Accumulator> GetWeakHandle() { return factory_.GetWeakHandle(); }
  void InvalidateHandles() { factory_.InvalidateAll(); }

 private:
  int total_ = 0;
  WeakHandleFactory<Accumulator> factory_{this};
};

TEST(BindTest, FreeFunctionWithPartialApplication) {
  // The bound 10 becomes the first parameter and the run-time 3 the second, so the result is 10 -
  // 3 = 7.
  SingleUseCallback<int(int)> from_ten = BindSingleUse(&Subtract, 10);
  EXPECT_EQ(std::move(from_ten).Run(3), 7);

  ReusableCallback<int(int, int)> unbound = BindReusable(&Subtract);
  EXPECT_EQ(unbound.Run(5, 8), -3);

  ReusableCallback<int()> all_bound = BindReusable(Subtract, 1, 2);
  EXPECT_EQ(all_bound.Run(), -1);
  EXPECT_EQ(all_bound.Run(), -1);
}

TEST(BindTest, BoundArgumentsAreStoredCopies) {
  std::string out;
  std::string text = "a";
  // The copied pointer still refers to out, so appends show up there. The string is copied by
  // value, so the change to text below is not seen.
  ReusableClosure append = BindReusable(&AppendTo, &out, text);
  text = "changed";
  append.Run();
  append.Run();
  EXPECT_EQ(out, "aa");
}

TEST(BindTest, LambdasAndFunctors) {
  int calls = 0;
  // The bound 3 fills factor and Run supplies value. The lambda holds calls by reference, so that
  // variable must outlive the callback.
  ReusableCallback<int(int)> times = BindReusable(
      [&calls](int factor, int value) {
        ++calls;
        return factor * value;
      },
      3);
  EXPECT_EQ(times.Run(4), 12);
  EXPECT_EQ(times.Run(5), 15);
  EXPECT_EQ(calls, 2);

  struct Doubler {
    int operator()(int v) const { return 2 * v; }
  };
  EXPECT_EQ(BindSingleUse(Doubler(), 21).Run(), 42);

  // A mutable lambda keeps its own state across runs of one callback.
  ReusableCallback<int()> counter = BindReusable([n = 0]() mutable {
    return ++n;
  });
  // The first run leaves n at 1 in the stored lambda, so the second returns 2.
  counter.Run();
  EXPECT_EQ(counter.Run(), 2);
}

TEST(BindTest, SingleUseMovesBoundArgumentsIntoTheFunction) {
  auto owned = std::make_unique<int>(5);
  // A unique_ptr cannot be copied, so the bound pointer has to be moved into the by-value
  // parameter.
  SingleUseCallback<int()> take = BindSingleUse(
      [](std::unique_ptr<int> p) { return *p; }, std::move(owned));
  EXPECT_EQ(std::move(take).Run(), 5);

  // Run-time arguments are forwarded as well.
  SingleUseCallback<int(std::unique_ptr<int>)> sink =
      BindSingleUse([](std::unique_ptr<int> p) { return *p + 1; });
  EXPECT_EQ(std::move(sink).Run(std::make_unique<int>(1)), 2);
}

TEST(BindTest, ReferenceArgumentsAtRunTime) {
  SingleUseCallback<void(int&)> bump = BindSingleUse([](int& v) { v += 10; });
  int value = 1;
  std::move(bump).Run(value);
  EXPECT_EQ(value, 11);
}

TEST(BindTest, MethodWithRawReceiver) {
  Accumulator acc;
  // A raw pointer receiver does not keep acc alive, so acc must outlive the runs.
  ReusableCallback<void(int)> add = BindReusable(&Accumulator::Add, &acc);
  add.Run(2);
  add.Run(3);
  EXPECT_EQ(acc.Total(), 5);
  EXPECT_EQ(BindSingleUse(&Accumulator::Total, &acc).Run(), 5);
  // Adds the bound 1 and the run-time 1 to the total of 5, giving 7.
  EXPECT_EQ(BindSingleUse(&Accumulator::AddAndGet, &acc, 1).Run(1), 7);
}

TEST(BindTest, WeakReceiverLiveAndInvalidated) {
  Accumulator acc;
  ReusableCallback<void(int)> add =
      BindReusable(&Accumulator::Add, acc.GetWeakHandle());
  EXPECT_FALSE(add.IsCancelled());
  EXPECT_TRUE(add.MaybeValid());
  add.Run(4);
  EXPECT_EQ(acc.Total(), 4);

  acc.InvalidateHandles();
  EXPECT_TRUE(add.IsCancelled());
  EXPECT_FALSE(add.MaybeValid());
  add.Run(100);  // Does nothing.
  EXPECT_EQ(acc.Total(), 4);

  // Handles made after the invalidation are alive again.
  SingleUseClosure fresh =
      BindSingleUse(&Accumulator::Add, acc.GetWeakHandle(), 1);
  EXPECT_FALSE(fresh.IsCancelled());
  std::move(fresh).Run();
  EXPECT_EQ(acc.Total(), 5);
}

TEST(BindTest, WeakReceiverOutlivedByCallback) {
  SingleUseClosure closure;
  {
    Accumulator acc;
    // The closure leaves this block still holding a handle to acc, which is destroyed at the
    // closing brace.
    closure = BindSingleUse(&Accumulator::Add, acc.GetWeakHandle(), 1);
  }
  EXPECT_TRUE(closure.IsCancelled());
  EXPECT_FALSE(closure.MaybeValid());
  std::move(closure).Run();  // Must not touch the destroyed object.

  // An empty handle is cancelled from the start.
  ReusableClosure never =
      BindReusable(&Accumulator::Add, WeakHandle<Accumulator>(), 1);
  EXPECT_TRUE(never.IsCancelled());
  EXPECT_FALSE(never.MaybeValid());
}

TEST(BindTest, NestedCallbackForwardsQueries) {
  Accumulator acc;
  ReusableCallback<void(int)> inner =
      BindReusable(&Accumulator::Add, acc.GetWeakHandle());
  ReusableClosure outer = BindReusable(inner, 6);
  // Converting inner shares its state, so both outer callbacks reach the same receiver: 6 + 1 = 7.
  SingleUseClosure single_outer =
      BindSingleUse(SingleUseCallback<void(int)>(inner), 1);
  EXPECT_FALSE(outer.IsCancelled());
  EXPECT_TRUE(outer.MaybeValid());
  outer.Run();
  std::move(single_outer).Run();
  EXPECT_EQ(acc.Total(), 7);

  // Bound while the receiver is still live, so its later cancellation can only come from asking
  // the nested callback.
  SingleUseClosure pending = BindSingleUse(inner, 1);
  acc.InvalidateHandles();
  EXPECT_TRUE(outer.IsCancelled());
  EXPECT_FALSE(outer.MaybeValid());
  EXPECT_TRUE(pending.IsCancelled());

  // A nested callback without a weak receiver is never cancelled.
  ReusableCallback<int()> plain = BindReusable(BindReusable(&Subtract, 9), 4);
  EXPECT_FALSE(plain.IsCancelled());
  EXPECT_EQ(plain.Run(), 5);
}

using BindDeathTest = ::testing::Test;

TEST(BindDeathTest, BindingNothingStops) {
  int (*null_function)(int, int) = nullptr;
  // Both a null function and an empty callback stop the process when bound, before there is
  // anything to run.
  EXPECT_DEATH(BindReusable(null_function), "");
  EXPECT_DEATH(BindReusable(ReusableClosure()), "");
}

}  // namespace
}  // namespace base
