/*
 * Drives a TrapSet directly with a real ParcelQueue, the test itself playing the router's part.
 * Each test installs traps through the fixture's Add, changes the queue or the status flags,
 * notifies the set, and then dispatches. The handler, Record, appends what it receives to the
 * fixture's recorder, so the tests can check which traps fired, in what order and with what
 * status. Nothing is recorded until DispatchAll runs, which lets a test look at the state between
 * queueing and delivery.
 */
#include "nexo/trap_set.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace nexo {
namespace {

struct Seen {
  // Holds the id from the TrapContext, not the raw context value, so tests compare small numbers.
  uintptr_t trap;
  uint32_t flags;
  // A copy, since the status an event points at does not outlive the dispatch.
  NexoPortalStatus status;
};

// Each trap's context points at its recorder and its own id.
struct Recorder {
  std::vector<Seen> events;
};

struct TrapContext {
  Recorder* recorder;
  uintptr_t id;
};

void Record(const NexoTrapEvent* event) {
  // Reverses the cast made in the fixture's Add; a context of any other type would be misread
  // here.
  auto* context = reinterpret_cast<TrapContext*>(event->context);
  context->recorder->events.push_back(
      {context->id, event->condition_flags, *event->status});
}

// With the default minimums of 0, a single ready parcel already passes the parcel condition.
NexoTrapConditions Conditions(uint32_t flags, uint64_t min_parcels = 0,
                              uint64_t min_bytes = 0) {
  NexoTrapConditions conditions{};
  conditions.size = sizeof(conditions);
  conditions.flags = flags;
  conditions.min_local_parcels = min_parcels;
  conditions.min_local_bytes = min_bytes;
  return conditions;
}

void PushParcel(ParcelQueue& queue, uint64_t n, size_t num_bytes = 2) {
  auto parcel = std::make_unique<Parcel>();
  parcel->AllocateData(num_bytes);
  parcel->SetDataSize(num_bytes);
  // A failed assertion leaves only this helper, so the calling test goes on.
  ASSERT_TRUE(queue.Push(n, std::move(parcel)));
}

class TrapSetTest : public testing::Test {
 protected:
  // The address of `context` becomes the trap's context, so the object must stay in place until
  // the trap's event has been dispatched.
  NexoResult Add(const NexoTrapConditions& conditions, TrapContext& context,
                 uint32_t* satisfied = nullptr,
                 NexoPortalStatus* status = nullptr) {
    return traps_.Add(conditions, &Record,
                      reinterpret_cast<uintptr_t>(&context), status_flags_,
                      inbound_, satisfied, status);
  }
  // A parcel arrival as a router reports it: queued under the lock, run
  // after.
  void Arrive(uint64_t n) {
    // The push comes first because the set reads the minimums' totals from the queue at
    // notification time.
    PushParcel(inbound_, n);
    TrapEventDispatcher dispatcher;
    traps_.NotifyNewLocalParcel(status_flags_, inbound_, dispatcher);
    dispatcher.DispatchAll();
  }

  Recorder recorder_;
  TrapSet traps_;
  ParcelQueue inbound_;
  // Nothing derives this from the queue; a test that wants a peer closure sets it by hand before
  // notifying.
  uint32_t status_flags_ = 0;
};

TEST_F(TrapSetTest, AddRefusesAConditionThatAlreadyHolds) {
  // One ready parcel of 5 bytes: 1 > 0 holds, so the Add below is refused and reports both totals.
  PushParcel(inbound_, 0, 5);
  TrapContext context{&recorder_, 1};
  uint32_t satisfied = 0;
  NexoPortalStatus status{};
  status.size = 48;
  EXPECT_EQ(Add(Conditions(NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS), context,
                &satisfied, &status),
            NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(satisfied, static_cast<uint32_t>(NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS));
  EXPECT_EQ(status.size, sizeof(NexoPortalStatus));
  EXPECT_EQ(status.num_local_parcels, 1u);
  EXPECT_EQ(status.num_local_bytes, 5u);
  // A refused trap is not kept, so the caller has to call Add again.
  EXPECT_TRUE(traps_.empty());
  // The minimum is strict: one ready parcel does not pass a minimum of one.
  EXPECT_EQ(Add(Conditions(NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS, 1), context),
            NEXO_RESULT_OK);
  EXPECT_EQ(traps_.size(), 1u);
}

TEST_F(TrapSetTest, ParcelMinimumFiresOnlyPastIt) {
  TrapContext context{&recorder_, 1};
  ASSERT_EQ(Add(Conditions(NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS, 1), context),
            NEXO_RESULT_OK);
  // The ready count becomes 1, and 1 > 1 is false; the next arrival makes it 2 and the trap fires.
  Arrive(0);
  EXPECT_TRUE(recorder_.events.empty());
  Arrive(1);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].flags,
            static_cast<uint32_t>(NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS));
  EXPECT_EQ(recorder_.events[0].status.num_local_parcels, 2u);
  EXPECT_TRUE(traps_.empty());
}

TEST_F(TrapSetTest, NewParcelFiresOnceTheReadyRunGrows) {
  TrapContext context{&recorder_, 1};
  ASSERT_EQ(Add(Conditions(NEXO_TRAP_NEW_LOCAL_PARCEL), context),
            NEXO_RESULT_OK);
  // Parcel 1 before 0 leaves nothing ready, so a router does not notify;
  // a status update alone never counts as a new parcel either.
  PushParcel(inbound_, 1);
  TrapEventDispatcher dispatcher;
  traps_.UpdatePortalStatus(status_flags_, inbound_, dispatcher);
  dispatcher.DispatchAll();
  EXPECT_TRUE(recorder_.events.empty());
  // Parcel 0 closes the gap in front of parcel 1, so the ready run goes from 0 to 2 with one
  // notification, giving one event that counts two parcels.
  Arrive(0);
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].flags,
            static_cast<uint32_t>(NEXO_TRAP_NEW_LOCAL_PARCEL));
  EXPECT_EQ(recorder_.events[0].status.num_local_parcels, 2u);
}

TEST_F(TrapSetTest, OneChangeFiresTrapsInInstallationOrderAfterDispatch) {
  // Five of the six traps fire, one more than the dispatcher's four inline slots, so the order is
  // checked across the step into the overflow vector.
  TrapContext contexts[6];
  for (uintptr_t i = 0; i < 6; ++i) {
    contexts[i] = {&recorder_, i};
    // The middle trap watches something that does not happen and stays.
    const uint32_t flags = i == 3 ? NEXO_TRAP_DEAD : NEXO_TRAP_PEER_CLOSED;
    ASSERT_EQ(Add(Conditions(flags), contexts[i]), NEXO_RESULT_OK);
  }
  status_flags_ = NEXO_PORTAL_STATUS_PEER_CLOSED;
  TrapEventDispatcher dispatcher;
  traps_.UpdatePortalStatus(status_flags_, inbound_, dispatcher);
  // The traps have left the set by now, but their handlers have not been called.
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(dispatcher.size(), 5u);
  dispatcher.DispatchAll();
  EXPECT_EQ(dispatcher.size(), 0u);
  ASSERT_EQ(recorder_.events.size(), 5u);
  const uintptr_t expected[] = {0, 1, 2, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(recorder_.events[i].trap, expected[i]);
    EXPECT_EQ(recorder_.events[i].status.flags,
              static_cast<uint32_t>(NEXO_PORTAL_STATUS_PEER_CLOSED));
  }
  // Only trap 3, which waits for NEXO_TRAP_DEAD, is left.
  EXPECT_EQ(traps_.size(), 1u);
}

TEST_F(TrapSetTest, RemoveAllReportsEachTrapWithAnEmptyStatus) {
  // Without parcel 0 this one is not ready, so the byte total stays below the minimum of 100 and
  // both traps install.
  PushParcel(inbound_, 1);
  TrapContext first{&recorder_, 1};
  TrapContext second{&recorder_, 2};
  ASSERT_EQ(Add(Conditions(NEXO_TRAP_DEAD), first), NEXO_RESULT_OK);
  ASSERT_EQ(Add(Conditions(NEXO_TRAP_ABOVE_MIN_LOCAL_BYTES, 0, 100), second),
            NEXO_RESULT_OK);
  TrapEventDispatcher dispatcher;
  traps_.RemoveAll(dispatcher);
  dispatcher.DispatchAll();
  ASSERT_EQ(recorder_.events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Seen& seen = recorder_.events[i];
    // Ids 1 and 2 at positions 0 and 1 show that removal events keep installation order.
    EXPECT_EQ(seen.trap, i + 1);
    // Outside any interface call, so the removal flag stands alone.
    EXPECT_EQ(seen.flags, static_cast<uint32_t>(NEXO_TRAP_REMOVED));
    EXPECT_EQ(seen.status.size, sizeof(NexoPortalStatus));
    EXPECT_EQ(seen.status.flags, 0u);
    EXPECT_EQ(seen.status.num_local_parcels, 0u);
    EXPECT_EQ(seen.status.num_local_bytes, 0u);
  }
  EXPECT_TRUE(traps_.empty());
}

}  // namespace
}  // namespace nexo
