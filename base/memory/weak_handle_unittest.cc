/*
 * Exercises handles and their factory through the public interface only. Handle validity shows
 * whether a generation was killed, and HasWeakHandles shows whether the reference count came back
 * to the factory's own single reference. Two tests use several threads, one copying handles and
 * one asking for them, and join them all before checking the result.
 */
#include "base/memory/weak_handle.h"

#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// The factory is the last member, so it is destroyed first and kills the handles while value still
// exists.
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
  // The two earlier handles still hold the old flag, so InvalidateAll dropped it and this call
  // installs a new one.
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
  // Detaching left no flag and forbids making one, so this handle carries a null flag.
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
  // The handle now holds the only reference to the flag. It can still read the invalidation from
  // it without touching the destroyed owner.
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
    // A move passes the reference on without changing the count, which stays at 3: the factory, b
    // and c.
    WeakHandle<Owner> c = std::move(a);
    EXPECT_FALSE(a.IsValid());
    a = c;
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
    // The new reference is added before the old one is dropped, so the count goes from 4 to 5 and
    // back. In the opposite order a sole reference would free the flag first.
    a = a;  // Self-assignment keeps the reference.
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    EXPECT_TRUE(a.IsValid());
    b.reset();
    c.reset();
    a.reset();
    // Three resets take the count from 4 to 1, the factory's own.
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
    // Each thread captures its own copy of the handle, so only the shared count is contended.
    threads.emplace_back([handle] {
      for (int i = 0; i < 10000; ++i) {
        WeakHandle<Owner> copy = handle;
        WeakHandle<Owner> moved = std::move(copy);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  handle.reset();
  // A single lost or extra increment in the 40000 rounds could leave the count off 1 and fail this
  // check.
  EXPECT_FALSE(owner.factory.HasWeakHandles());
}

TEST(WeakHandleTest, GenerationsAfterInvalidationWithAndWithoutHandles) {
  Owner owner;
  // Invalidations with no handle out, then one with handles out.
  owner.factory.InvalidateAll();
  // With only the factory's reference on the flag, both calls return early and keep it for the
  // next generation.
  owner.factory.InvalidateAll();
  EXPECT_FALSE(owner.factory.HasWeakHandles());
  WeakHandle<Owner> first = owner.factory.GetWeakHandle();
  EXPECT_TRUE(first.IsValid());
  EXPECT_TRUE(owner.factory.HasWeakHandles());
  owner.factory.InvalidateAll();
  EXPECT_FALSE(first.IsValid());
  // False because the killed flag was given up and no new one is made until a handle is asked for.
  EXPECT_FALSE(owner.factory.HasWeakHandles());
  // Two handles of the next generation share one flag and die together.
  WeakHandle<Owner> second = owner.factory.GetWeakHandle();
  WeakHandle<Owner> third = owner.factory.GetWeakHandle();
  second.reset();
  // The factory and third still hold the flag, a count of 2.
  EXPECT_TRUE(owner.factory.HasWeakHandles());
  owner.factory.InvalidateAll();
  EXPECT_FALSE(third.IsValid());
  // A detached factory hands out live handles again after InvalidateAll.
  owner.factory.InvalidateAndDetach();
  EXPECT_FALSE(owner.factory.GetWeakHandle().IsValid());
  // Clears the detached state; the next GetWeakHandle then makes the flag.
  owner.factory.InvalidateAll();
  WeakHandle<Owner> revived = owner.factory.GetWeakHandle();
  EXPECT_TRUE(revived.IsValid());
  EXPECT_EQ(revived.get(), &owner);
  EXPECT_FALSE(first.IsValid());
}

TEST(WeakHandleTest, HandlesAskedForOnManyThreadsShareOneGeneration) {
  Owner owner;
  WeakHandle<Owner> earlier = owner.factory.GetWeakHandle();
  // Since earlier holds the old flag, this leaves the factory with none, and the threads below
  // compete to install the new one.
  owner.factory.InvalidateAll();
  constexpr int kThreads = 4;
  // Sized up front so that each thread assigns its own element and the vector never reallocates
  // under them.
  std::vector<WeakHandle<Owner>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(
        [&owner, &handles, t] { handles[t] = owner.factory.GetWeakHandle(); });
  }
  for (auto& thread : threads) thread.join();
  for (const WeakHandle<Owner>& handle : handles) EXPECT_TRUE(handle.IsValid());
  EXPECT_FALSE(earlier.IsValid());
  owner.factory.InvalidateAll();
  // A handle given a flag that lost the race would still be valid here, as the factory kills just
  // the installed one.
  for (const WeakHandle<Owner>& handle : handles)
    EXPECT_FALSE(handle.IsValid());
}

}  // namespace
}  // namespace base
