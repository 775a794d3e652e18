#include "lumo/bindings/scoped_interface_endpoint_handle.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace lumo {
namespace {

// Records the closures it is told of.
class RecordingController : public EndpointGroupController {
 public:
  struct Closed {
    uint32_t id;
    std::optional<DisconnectReason> reason;
  };

  uint32_t AssignInterfaceId(ScopedInterfaceEndpointHandle&) override {
    return kInvalidInterfaceId;
  }
  ScopedInterfaceEndpointHandle MakeLocalEndpointHandle(uint32_t) override {
    return ScopedInterfaceEndpointHandle();
  }
  void CloseEndpoint(uint32_t id,
                     const std::optional<DisconnectReason>& reason) override {
    closed.push_back({id, reason});
  }
  void NotifyLocalEndpointOfPeerClosure(uint32_t) override {}
  EndpointController* AttachClient(
      const ScopedInterfaceEndpointHandle&, InterfaceEndpointClient*,
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    return nullptr;
  }
  void DetachClient(const ScopedInterfaceEndpointHandle&) override {}
  void RaiseError() override {}
  bool WantsSerializedMessages() override { return false; }

  std::vector<Closed> closed;
};

class ScopedInterfaceEndpointHandleTest : public testing::Test {
 protected:
  base::ThreadTaskExecutor executor_;
  std::shared_ptr<RecordingController> controller_ =
      std::make_shared<RecordingController>();
};

TEST_F(ScopedInterfaceEndpointHandleTest, ResetClosesOnceWithItsReason) {
  ScopedInterfaceEndpointHandle handle(7, controller_);
  EXPECT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.Id(), 7u);
  EXPECT_EQ(handle.GroupController(), controller_.get());
  // Moving hands the endpoint over: only the new owner closes it.
  ScopedInterfaceEndpointHandle moved(std::move(handle));
  // The moved-from handle answers as an empty one.
  EXPECT_FALSE(handle.IsValid());
  EXPECT_FALSE(handle.IsPendingAssociation());
  EXPECT_EQ(handle.Id(), kInvalidInterfaceId);
  EXPECT_EQ(handle.GroupController(), nullptr);
  EXPECT_FALSE(handle.DisconnectReason().has_value());
  EXPECT_FALSE(handle.NotifyAssociation(2, controller_));
  handle.Reset();
  EXPECT_TRUE(controller_->closed.empty());
  moved.ResetWithReason(9, "x");
  EXPECT_FALSE(moved.IsValid());
  ASSERT_EQ(controller_->closed.size(), 1u);
  EXPECT_EQ(controller_->closed[0].id, 7u);
  ASSERT_TRUE(controller_->closed[0].reason.has_value());
  EXPECT_EQ(controller_->closed[0].reason->custom_reason, 9u);
  EXPECT_EQ(controller_->closed[0].reason->description, "x");
  {
    ScopedInterfaceEndpointHandle scoped(3, controller_);
  }
  ASSERT_EQ(controller_->closed.size(), 2u);
  EXPECT_EQ(controller_->closed[1].id, 3u);
  EXPECT_FALSE(controller_->closed[1].reason.has_value());
}

TEST_F(ScopedInterfaceEndpointHandleTest, HandlerOfAnAssociatedHandleIsPosted) {
  ScopedInterfaceEndpointHandle handle(1, controller_);
  std::vector<AssociationEvent> events;
  auto record = [](std::vector<AssociationEvent>* events,
                   AssociationEvent event) { events->push_back(event); };
  handle.SetAssociationEventHandler(base::BindSingleUse(record, &events));
  EXPECT_TRUE(events.empty());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(events, std::vector<AssociationEvent>{kAssociated});
  // Cleared before its task runs: it never runs.
  handle.SetAssociationEventHandler(base::BindSingleUse(record, &events));
  handle.SetAssociationEventHandler({});
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(events.size(), 1u);
  // An empty handle takes no handler.
  ScopedInterfaceEndpointHandle empty;
  empty.SetAssociationEventHandler(base::BindSingleUse(record, &events));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ScopedInterfaceEndpointHandleTest, APendingPairLearnsItsIdOrItsLoss) {
  ScopedInterfaceEndpointHandle local, sent;
  ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local, &sent);
  EXPECT_TRUE(local.IsPendingAssociation());
  EXPECT_TRUE(sent.IsValid());
  std::vector<AssociationEvent> events;
  local.SetAssociationEventHandler(base::BindSingleUse(
      [](std::vector<AssociationEvent>* events, AssociationEvent event) {
        events->push_back(event);
      },
      &events));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(events.empty());  // the event comes with the association
  // The router assigns an id to the sent end: the local end takes it, and
  // its handler runs at once on its own sequence.
  EXPECT_TRUE(sent.NotifyAssociation(5, controller_));
  EXPECT_EQ(events, std::vector<AssociationEvent>{kAssociated});
  EXPECT_FALSE(local.IsPendingAssociation());
  EXPECT_EQ(local.Id(), 5u);
  EXPECT_EQ(local.GroupController(), controller_.get());
  // The sent end holds no endpoint: dropping it closes nothing.
  sent.Reset();
  EXPECT_TRUE(controller_->closed.empty());
  local.Reset();
  ASSERT_EQ(controller_->closed.size(), 1u);
  EXPECT_EQ(controller_->closed[0].id, 5u);

  // A peer closed before association leaves the reason and the event.
  ScopedInterfaceEndpointHandle a, b;
  ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&a, &b);
  b.ResetWithReason(4, "gone");
  ASSERT_TRUE(a.DisconnectReason().has_value());
  EXPECT_EQ(a.DisconnectReason()->custom_reason, 4u);
  EXPECT_TRUE(a.IsPendingAssociation());
  a.SetAssociationEventHandler(base::BindSingleUse(
      [](std::vector<AssociationEvent>* events, AssociationEvent event) {
        events->push_back(event);
      },
      &events));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(events, (std::vector<AssociationEvent>{
                        kAssociated, kPeerClosedBeforeAssociation}));
  // Its peer gone, the end cannot be associated any more.
  EXPECT_FALSE(a.NotifyAssociation(6, controller_));
}

}  // namespace
}  // namespace lumo
