/*
 * Tests blocking scopes, the permission scope for sync primitives, and thread types by recording
 * the calls they cause. An observer installed by the fixture logs the blocking notifications as
 * strings, and the trace test reads the collected events instead. The thread type tests replace
 * the scheduling function with one that appends to a vector reached through a file-level pointer.
 * They apply types on short-lived threads, so the main thread keeps its own type, and they read
 * the vector after the join.
 */
#include "base/threading/scoped_blocking_call.h"

#include <errno.h>

#include <string>
#include <thread>
#include <vector>

#include "base/threading/current_thread_type.h"
#include "base/threading/thread_restrictions.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class RecordingObserver : public BlockingObserver {
 public:
  void OnBlockingStarted(BlockingType type) override {
    calls.push_back(type == BlockingType::WILL_BLOCK ? "started:will"
                                                     : "started:may");
  }
  void OnBlockingUpgraded() override { calls.push_back("upgraded"); }
  void OnBlockingEnded() override {
    errno = EBADF;  // The observer's own calls must not leak into errno.
    calls.push_back("ended");
  }

  std::vector<std::string> calls;
};

class ScopedBlockingCallTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBlockingObserverForCurrentThread(&observer_); }
  // The thread holds a bare pointer to the observer, so it is removed before the fixture destroys
  // the member.
  void TearDown() override { SetBlockingObserverForCurrentThread(nullptr); }

  RecordingObserver observer_;
};

// Six scopes would give many calls if each were reported. Here the outer one gives "started:may",
// the first WILL_BLOCK inside it gives "upgraded", and the scopes within that one already count as
// will-block and add nothing.
TEST_F(ScopedBlockingCallTest, OnlyTheOutermostScopeAndOneUpgradeAreTold) {
  {
    ScopedBlockingCall outer(FROM_HERE, BlockingType::MAY_BLOCK);
    {
      ScopedBlockingCall may(FROM_HERE, BlockingType::MAY_BLOCK);
    }
    {
      ScopedBlockingCallWithBaseSyncPrimitives will(FROM_HERE,
                                                    BlockingType::WILL_BLOCK);
      ScopedBlockingCall deeper_will(FROM_HERE, BlockingType::WILL_BLOCK);
      ScopedBlockingCall deeper_may(FROM_HERE, BlockingType::MAY_BLOCK);
    }
  }
  EXPECT_EQ(observer_.calls,
            (std::vector<std::string>{"started:may", "upgraded", "ended"}));
}

TEST_F(ScopedBlockingCallTest, ScopesInsideAWillBlockScopeAreSilent) {
  {
    ScopedBlockingCall outer(FROM_HERE, BlockingType::WILL_BLOCK);
    ScopedBlockingCall may(FROM_HERE, BlockingType::MAY_BLOCK);
    // `may` inherits will-block, so this is no upgrade either.
    ScopedBlockingCall will(FROM_HERE, BlockingType::WILL_BLOCK);
  }
  EXPECT_EQ(observer_.calls,
            (std::vector<std::string>{"started:will", "ended"}));
}

// The fixture's observer sets errno to EBADF when the scope ends, so ENOENT is seen afterwards
// only if the scope put it back.
TEST_F(ScopedBlockingCallTest, ErrnoOfTheBlockingCallSurvivesTheScope) {
  {
    ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
    errno = ENOENT;
  }
  EXPECT_EQ(errno, ENOENT);
}

// No observer is installed here: slices are expected whether or not anyone listens.
TEST(ScopedBlockingCallTraceTest, EachScopeIsASliceWithItsLocation) {
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  {
    ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
    ScopedBlockingCallWithBaseSyncPrimitives sync(FROM_HERE,
                                                  BlockingType::MAY_BLOCK);
    ScopedAllowBlocking allow(FROM_HERE);
  }
  // Copied out before the category is turned off and the buffer cleared, so later tests start
  // without these events.
  const auto events = trace_event::GetTraceEventsForTesting();
  trace_event::SetCategoryEnabledForTesting("base", false);
  trace_event::ClearTraceEventsForTesting();

  std::vector<std::string> begins;
  for (const auto& event : events) {
    // Begin events appear in the order the scopes were opened; the matching ends would come in
    // reverse, so they are left out of the comparison.
    if (event.phase == trace_event::TracePhase::kBegin) {
      begins.push_back(event.name);
      EXPECT_FALSE(event.args.entries().empty()) << event.name;
    }
  }
  EXPECT_EQ(begins, (std::vector<std::string>{
                        "ScopedBlockingCall",
                        "ScopedBlockingCallWithBaseSyncPrimitives",
                        "ScopedAllowBlocking"}));
}

TEST(ThreadRestrictionsTest, SyncPrimitivePermissionIsScoped) {
  EXPECT_FALSE(BaseSyncPrimitivesAllowedOutsideBlockingScope());
  {
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
    EXPECT_TRUE(BaseSyncPrimitivesAllowedOutsideBlockingScope());
    {
      // The inner scope ends while the outer is still open and must not withdraw the outer one's
      // permission.
      ScopedAllowBaseSyncPrimitivesOutsideBlockingScope again(FROM_HERE);
    }
    EXPECT_TRUE(BaseSyncPrimitivesAllowedOutsideBlockingScope());
  }
  EXPECT_FALSE(BaseSyncPrimitivesAllowedOutsideBlockingScope());
}

// Records what would have reached the kernel.
std::vector<ThreadType>* g_applied = nullptr;
// Dereferences the pointer without a check, so it may be installed only while g_applied is set.
void RecordScheduling(PlatformThreadId, ThreadType type) {
  g_applied->push_back(type);
}

class ThreadTypeTest : public ::testing::Test {
 protected:
  // The pointer is set before the recorder goes in and cleared after the recorder is taken out, so
  // no request can meet a null pointer.
  void SetUp() override {
    g_applied = &applied_;
    previous_ = internal::SetThreadSchedulingFunctionForTesting(
        &RecordScheduling);
  }
  void TearDown() override {
    internal::SetThreadSchedulingFunctionForTesting(previous_);
    g_applied = nullptr;
  }

  std::vector<ThreadType> applied_;
  internal::ThreadSchedulingFunction previous_ = nullptr;
};

TEST_F(ThreadTypeTest, ApplyingTheSameTypeAgainSkipsTheKernel) {
  // A new thread begins at kDefault whatever earlier tests did. Of the three requests below the
  // second repeats the current type, so only kLow and the return to kDefault are recorded.
  std::thread([] {
    EXPECT_EQ(CurrentEffectiveThreadType(), ThreadType::kDefault);
    ApplyThreadType(ThreadType::kLow);
    ApplyThreadType(ThreadType::kLow);
    EXPECT_EQ(CurrentEffectiveThreadType(), ThreadType::kLow);
    ApplyThreadType(ThreadType::kDefault);
  }).join();
  EXPECT_EQ(applied_,
            (std::vector<ThreadType>{ThreadType::kLow,
                                     ThreadType::kDefault}));
}

TEST_F(ThreadTypeTest, TaskThreadTypeIsCappedByTheThreadsType) {
  std::thread([] {
    EXPECT_EQ(TaskThreadType(), ThreadType::kDefault);
    {
      ScopedTaskThreadType background(ThreadType::kBackground);
      EXPECT_EQ(TaskThreadType(), ThreadType::kBackground);
      {
        // kHigh is cut down to the thread's own type, kDefault. The result is above the enclosing
        // kBackground, so an inner scope replaces the outer type and is not limited by it.
        ScopedTaskThreadType higher(ThreadType::kHigh);
        EXPECT_EQ(TaskThreadType(), ThreadType::kDefault);
      }
      EXPECT_EQ(TaskThreadType(), ThreadType::kBackground);
    }
    EXPECT_EQ(TaskThreadType(), ThreadType::kDefault);
  }).join();
}

TEST(ThreadTypeDeathTest, TypeAboveTheHighestIsFatal) {
  EXPECT_DEATH(ApplyThreadType(static_cast<ThreadType>(6)), "");
}

}  // namespace
}  // namespace base
