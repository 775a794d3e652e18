#include "lumo/bindings/connection_group.h"

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace lumo {
namespace {

class ConnectionGroupTest : public testing::Test {
 protected:
  ConnectionGroup::Ref MakeGroup() {
    return ConnectionGroup::Create(
        base::BindReusable([](int* n) { ++*n; }, &notifications_),
        executor_.GetTaskRunner());
  }
  int Notifications() {
    base::RunLoop().RunUntilIdle();
    return notifications_;
  }

  base::ThreadTaskExecutor executor_;
  int notifications_ = 0;
};

TEST_F(ConnectionGroupTest, StrongRefsCountAndTheirDropNotifies) {
  ConnectionGroup::Ref creator = MakeGroup();
  EXPECT_EQ(creator.type(), ConnectionGroup::Ref::kWeak);
  EXPECT_TRUE(creator.HasZeroRefs());
  {
    // A copy of the weak ref is strong.
    ConnectionGroup::Ref member = creator;
    EXPECT_EQ(member.type(), ConnectionGroup::Ref::kStrong);
    EXPECT_FALSE(creator.HasZeroRefs());
    EXPECT_EQ(creator.WeakCopy().type(), ConnectionGroup::Ref::kWeak);
    EXPECT_EQ(creator.group()->num_refs(), 1u);
  }
  EXPECT_EQ(Notifications(), 1);

  // Moving a strong ref over another of the same group drops one count.
  ConnectionGroup::Ref a = creator;
  ConnectionGroup::Ref b = creator;
  EXPECT_EQ(creator.group()->num_refs(), 2u);
  a = std::move(b);
  EXPECT_EQ(creator.group()->num_refs(), 1u);
  EXPECT_EQ(Notifications(), 1);
  a.Reset();
  EXPECT_EQ(Notifications(), 2);
  // Back above zero and down again notifies again.
  { ConnectionGroup::Ref again = creator; }
  EXPECT_EQ(Notifications(), 3);
}

TEST_F(ConnectionGroupTest, QuietCasesAndParents) {
  { ConnectionGroup::Ref only_weak = MakeGroup(); }
  EXPECT_EQ(Notifications(), 0);

  ConnectionGroup::Ref silent =
      ConnectionGroup::Create(base::ReusableClosure(), nullptr);
  { ConnectionGroup::Ref member = silent; }
  EXPECT_TRUE(silent.HasZeroRefs());

  // A child group holding a strong ref to its parent keeps the parent busy
  // until the child dies.
  ConnectionGroup::Ref parent = MakeGroup();
  {
    ConnectionGroup::Ref child = MakeGroup();
    child.SetParentGroup(parent);
    EXPECT_EQ(Notifications(), 0);
    EXPECT_FALSE(parent.HasZeroRefs());
  }
  EXPECT_EQ(Notifications(), 1);
  EXPECT_TRUE(parent.HasZeroRefs());
}

}  // namespace
}  // namespace lumo
