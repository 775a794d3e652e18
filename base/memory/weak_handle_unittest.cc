#include "base/memory/weak_handle.h"

#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Owner {
  int value = 42;
  WeakHandleFactory<Owner> factory{this};
};

TEST(WeakHandleTest, DefaultHandleIsDead) {
  WeakHandle<Owner> handle;
  EXPECT_FALSE(handle.IsValid());
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_FALSE(handle);
}

TEST(WeakHandleTest, LiveHandlePointsAtOwner) {
  Owner owner;
  WeakHandle<Owner> handle = owner.factory.GetWeakHandle();
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.get(), &owner);
  EXPECT_EQ(handle->value, 42);
  handle.reset();
  EXPECT_FALSE(handle.IsValid());
}

TEST(WeakHandleTest, InvalidateAllKillsOnlyEarlierHandles) {
  Owner owner;
  WeakHandle<Owner> before = owner.factory.GetWeakHandle();
  WeakHandle<Owner> copy = before;
  owner.factory.InvalidateAll();
  WeakHandle<Owner> after = owner.factory.GetWeakHandle();
  EXPECT_FALSE(before.IsValid());
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(before.get(), nullptr);
  EXPECT_TRUE(after.IsValid());
  EXPECT_EQ(after.get(), &owner);
}

TEST(WeakHandleTest, InvalidateAndDetachMakesLaterHandlesDead) {
  Owner owner;
  WeakHandle<Owner> before = owner.factory.GetWeakHandle();
  owner.factory.InvalidateAndDetach();
  EXPECT_FALSE(before.IsValid());
  EXPECT_FALSE(owner.factory.GetWeakHandle().IsValid());
  EXPECT_FALSE(owner.factory.HasWeakHandles());
}

TEST(WeakHandleTest, HandleOutlivesFactory) {
  // Run under the sanitizers this also shows the flag stays allocated while
  // the handle holds it and is freed with the handle.
  WeakHandle<Owner> handle;
  {
    Owner owner;
    handle = owner.factory.GetWeakHandle();
    EXPECT_TRUE(handle.IsValid());
  }
  EXPECT_FALSE(handle.IsValid());
  EXPECT_EQ(handle.get(), nullptr);
}

TEST(WeakHandleTest, CopyMoveAndDestroyAdjustTheCount) {
  Owner owner;
  EXPECT_FALSE(owner.factory.HasWeakHandles());
  {
    WeakHandle<Owner> a = owner.factory.GetWeakHandle();
    EXPECT_TRUE(owner.factory.HasWeakHandles());
    WeakHandle<Owner> b = a;
    WeakHandle<Owner> c = std::move(a);
    EXPECT_FALSE(a.IsValid());
    a = c;
    a = a;  // Self-assignment keeps the reference.
    EXPECT_TRUE(a.IsValid());
    b.reset();
    c.reset();
    a.reset();
    EXPECT_FALSE(owner.factory.HasWeakHandles());
    WeakHandle<Owner> d = owner.factory.GetWeakHandle();
    EXPECT_TRUE(owner.factory.HasWeakHandles());
  }
  EXPECT_FALSE(owner.factory.HasWeakHandles());
}

TEST(WeakHandleTest, HandlesMayBeCopiedOnManyThreads) {
  Owner owner;
  WeakHandle<Owner> handle = owner.factory.GetWeakHandle();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([handle] {
      for (int i = 0; i < 10000; ++i) {
        WeakHandle<Owner> copy = handle;
        WeakHandle<Owner> moved = std::move(copy);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  handle.reset();
  EXPECT_FALSE(owner.factory.HasWeakHandles());
}

}  // namespace
}  // namespace base
