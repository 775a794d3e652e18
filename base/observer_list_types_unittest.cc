/*
 * Checks that membership follows the lifetime of weak handles, copies included, and that a handle
 * notices the observer's destruction.
 */
#include "base/observer_list_types.h"

#include <thread>
#include <utility>

#include "gtest/gtest.h"

namespace base {
namespace {

class TestObserver : public ListObserverBase {};

TEST(ListObserverBaseTest, InAnyListWhileAHandleLives) {
  TestObserver observer;
  EXPECT_FALSE(observer.IsInAnyList());
  {
    WeakHandle<ListObserverBase> handle = observer.GetWeakHandle();
    EXPECT_TRUE(observer.IsInAnyList());
    EXPECT_EQ(handle.get(), &observer);
    WeakHandle<ListObserverBase> copy = handle;
    handle.reset();
    // The copy keeps the observer counted after the first handle is reset.
    EXPECT_TRUE(observer.IsInAnyList());
  }
  EXPECT_FALSE(observer.IsInAnyList());
}

TEST(ListObserverBaseTest, HandlesDieWithTheObserver) {
  WeakHandle<ListObserverBase> handle;
  {
    TestObserver observer;
    handle = observer.GetWeakHandle();
  }
  EXPECT_FALSE(handle.IsValid());
}

TEST(ListObserverBaseTest, HandleDroppedOnAnotherThread) {
  TestObserver observer;
  WeakHandle<ListObserverBase> handle = observer.GetWeakHandle();
  // Moving the handle into the lambda leaves no live one here, and join makes the other thread's
  // reset finish before the check.
  std::thread([moved = std::move(handle)]() mutable { moved.reset(); })
      .join();
  EXPECT_FALSE(observer.IsInAnyList());
}

}  // namespace
}  // namespace base
