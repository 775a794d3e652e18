#include "base/task/thread_pool/tracked_ref.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/test/blocking_scope_trace_for_testing.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

struct Owner {
  int value = 42;
  // Last member: destroyed first, so holders may use `value` until then.
  std::optional<TrackedRefFactory<Owner>> factory;
  Owner() { factory.emplace(this); }
};

TEST(TrackedRefTest, CopiesCountAndMovesDoNot) {
  Owner owner;
  EXPECT_EQ(owner.factory->live_count_for_testing(), 1);  // its own
  TrackedRef<Owner> a = owner.factory->GetTrackedRef();
  EXPECT_EQ(a->value, 42);
  EXPECT_EQ(owner.factory->live_count_for_testing(), 2);
  TrackedRef<Owner> b = a;
  EXPECT_EQ(owner.factory->live_count_for_testing(), 3);
  TrackedRef<Owner> c = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(c.get(), &owner);
  EXPECT_EQ(owner.factory->live_count_for_testing(), 3);
  b = c;  // drops b's old reference, takes a new one
  EXPECT_EQ(owner.factory->live_count_for_testing(), 3);
  b.reset();
  c.reset();
  EXPECT_EQ(owner.factory->live_count_for_testing(), 1);
}

TEST(TrackedRefTest, DestroyingFactoryWithoutHoldersReturnsAtOnce) {
  auto owner = std::make_unique<Owner>();
  { TrackedRef<Owner> transient = owner->factory->GetTrackedRef(); }
  const MonotonicTime start = MonotonicNow();
  owner.reset();
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(1));
}

TEST(TrackedRefTest, DestructionWaitsForTheLastHolder) {
  auto owner = std::make_unique<Owner>();
  std::atomic<bool> released{false};
  std::atomic<int> seen_value{0};
  TrackedRef<Owner> ref = owner->factory->GetTrackedRef();
  std::thread holder([&, ref = std::move(ref)]() mutable {
    SleepFor(TimeDelta::FromMilliseconds(200));
    // Still usable: the owner's destruction is waiting for this reference.
    seen_value = ref->value;
    released = true;
    ref.reset();
  });
  owner->factory.reset();  // blocks until `holder` lets go
  EXPECT_TRUE(released.load());
  EXPECT_EQ(seen_value.load(), 42);
  owner.reset();
  holder.join();
}

// Drops a reference the moment the thread starts to block.
class ReleasingObserver : public BlockingObserver {
 public:
  explicit ReleasingObserver(TrackedRef<Owner> ref) : ref_(std::move(ref)) {}
  void OnBlockingStarted(BlockingType) override { ref_.reset(); }
  void OnBlockingUpgraded() override {}
  void OnBlockingEnded() override {}

 private:
  TrackedRef<Owner> ref_;
};

// The destructor's wait names a fixed place in the trace, whatever line
// waits now.
TEST(TrackedRefTest, DestructionWaitNamesAFixedPlace) {
  auto owner = std::make_unique<Owner>();
  ReleasingObserver observer(owner->factory->GetTrackedRef());
  test::ScopedBlockingScopeTrace trace;
  SetBlockingObserverForCurrentThread(&observer);
  owner.reset();
  SetBlockingObserverForCurrentThread(nullptr);
  EXPECT_EQ(trace.Locations(),
            (std::vector<std::string>{
                "~TrackedRefFactory@base/task/thread_pool/tracked_ref.h:148"}));
}

}  // namespace
}  // namespace base
