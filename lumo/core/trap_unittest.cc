/*
 * Drives traps through the system thunks and checks which events reach the handler, in what order
 * and on how many occasions. The fixture gives a test a fresh trap whose handler is a static
 * function, so what it sees goes into one process-wide recorder that the test empties with Take. A
 * typical test adds triggers, arms the trap, changes a pipe and compares the recorded calls.
 * Events raised by a call on the test's own thread are recorded by the time that call returns, so
 * single-threaded tests need no waiting. The threaded tests add a hook that blocks or counts
 * wakeups under their own mutex and condition variable.
 */
#include "lumo/core/trap.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/lumo_features.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {
namespace {

// One handler call, copied field by field from the event so that it can be examined after the
// handler has returned and the event record is gone.
struct Seen {
  uintptr_t context;
  LumoResult result;
  uint32_t satisfied;
  uint32_t flags;
  // Handler calls running when this one began, this one included.
  int running;
};

// What the handlers saw; tests may hook a step into the handler.
struct Recorder {
  // Held by the handler for its bookkeeping but released while the hook runs, so a hook may lock
  // it to look at `seen`.
  std::mutex mutex;
  std::vector<Seen> seen;
  int running = 0;
  // Runs inside the handler call, on whichever thread raised the event. Tests assign it without
  // taking the mutex, so it must be set or cleared while no handler can be running.
  std::function<void(const LumoTrapEvent&)> during;

  // The handler is a plain function and cannot carry a pointer to the test, so it finds its state
  // here. All traps of all tests in this file share the one recorder; contexts tell their events
  // apart.
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  // Works in two locked steps with the hook between them. The call is counted and recorded first,
  // so a hook already finds its own event in `seen`; the count drops last, so a call that
  // overlapped a blocked hook would record running as 2.
  static void Handler(const LumoTrapEvent* event) {
    Recorder& r = Get();
    std::function<void(const LumoTrapEvent&)> during;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      ++r.running;
      r.seen.push_back({event->trigger_context, event->result,
                        event->signals_state.satisfied_signals, event->flags,
                        r.running});
      // Copied out so that the hook is called without the lock. A hook that locks the recorder, or
      // calls the trap in a way that reaches this handler again, would otherwise deadlock on the
      // non-recursive mutex.
      during = r.during;
    }
    if (during) during(*event);
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.running;
  }
  // Hands over the calls recorded since the last Take and leaves the list empty, so that
  // successive checks in one test look at separate sets of events.
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> out;
    out.swap(seen);
    return out;
  }
};

class TrapTest : public testing::Test {
 public:
  // The node belongs to the process, not to the test, so it is set up only if nothing has done so
  // before. An ASSERT failing here marks the suite as failed.
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }
  void SetUp() override {
    // Drops what the end of the previous test recorded, such as cancellations from closing its
    // pipes or its trap; they would otherwise count as events of this test.
    Recorder::Get().Take();
    Recorder::Get().during = nullptr;
    ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &trap_),
              LUMO_RESULT_OK);
  }
  void TearDown() override {
    // Closing the trap cancels its remaining triggers, which calls the handler. The hook must be
    // gone by then, as it refers to local variables of a test body that has already returned.
    Recorder::Get().during = nullptr;
    if (trap_) t_.Close(trap_);
  }
  void Pipe(LumoHandle& a, LumoHandle& b) {
    ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  }
  // Sends one message with the text and, if given, handles, which travel with it and are then no
  // longer the caller's to close. An ASSERT in this void helper leaves only the helper; the
  // calling test runs on with the failure recorded.
  void Write(LumoHandle pipe, const std::string& text,
             std::vector<LumoHandle> handles = {}) {
    LumoMessageHandle message = 0;
    ASSERT_EQ(t_.CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    const uint32_t commit[2] = {8, 1};
    void* buffer = nullptr;
    ASSERT_EQ(t_.AppendMessageData(message, text.size(), handles.data(),
                                   handles.size(), commit, &buffer, nullptr),
              LUMO_RESULT_OK);
    memcpy(buffer, text.data(), text.size());
    ASSERT_EQ(t_.WriteMessage(pipe, message, nullptr), LUMO_RESULT_OK);
  }
  // Reads one message: its text and the handles it carried.
  LumoResult Read(LumoHandle pipe, std::string& text,
                  std::vector<LumoHandle>& handles) {
    LumoMessageHandle message = 0;
    LumoResult r = t_.ReadMessage(pipe, nullptr, &message);
    if (r != LUMO_RESULT_OK) return r;
    void* buffer = nullptr;
    uint32_t size = 0;
    uint32_t count = 0;
    // Asks with room for 0 handles. A message that carries some answers RESOURCE_EXHAUSTED and
    // puts their number in `count`, which sizes the vector for the second call; a message without
    // handles is finished after this one.
    r = t_.GetMessageData(message, nullptr, &buffer, &size, nullptr, &count);
    handles.assign(count, 0);
    if (r == LUMO_RESULT_RESOURCE_EXHAUSTED) {
      r = t_.GetMessageData(message, nullptr, &buffer, &size, handles.data(),
                            &count);
    }
    // The text is copied by its size, not up to a zero byte, and before DestroyMessage ends the
    // life of the message that `buffer` came from.
    text.assign(static_cast<char*>(buffer), size);
    t_.DestroyMessage(message);
    return r;
  }
  // Arms the fixture's trap with room for `room` events. Afterwards `events` holds just the
  // reported ones: with room 4 and one ready trigger, count comes back as 1 and the vector shrinks
  // from 4 to 1. If the trap was armed, or failed in another way, the vector is empty.
  LumoResult Arm(uint32_t room, std::vector<LumoTrapEvent>& events) {
    // Each record must state its own size, as a record that claims to be too short is refused with
    // INVALID_ARGUMENT.
    events.assign(room, LumoTrapEvent{sizeof(LumoTrapEvent), 0, 0, 0, {}});
    uint32_t count = room;
    LumoResult r = t_.ArmTrap(trap_, nullptr, &count, events.data());
    events.resize(r == LUMO_RESULT_FAILED_PRECONDITION ? count : 0);
    return r;
  }

  const SystemThunks& t_ = GetSystemThunks();
  // A test that closes the trap itself sets this to 0, which keeps TearDown from closing the
  // handle a second time.
  LumoHandle trap_ = 0;
};

// The table is a script as much as a list. Elements of a braced list are evaluated from left to
// right, so the calls run in the order written and later ones build on earlier ones: "same context
// twice" needs the 7 added just before it, and arming succeeds only once a trigger exists.
TEST_F(TrapTest, ArgumentsAndArmingRules) {
  LumoHandle a, b, other_trap;
  Pipe(a, b);
  ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &other_trap),
            LUMO_RESULT_OK);
  // Claims a size of 8 bytes, less than a whole event record, for the "short event record" case.
  LumoTrapEvent small{8, 0, 0, 0, {}};
  uint32_t one = 1;
  struct Case {
    const char* name;
    LumoResult got, want;
  } cases[] = {
      {"create without handler", t_.CreateTrap(nullptr, nullptr, &b),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"create without output",
       t_.CreateTrap(&Recorder::Handler, nullptr, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"arm without triggers", t_.ArmTrap(trap_, nullptr, nullptr, nullptr),
       LUMO_RESULT_NOT_FOUND},
      {"trigger on a pipe, not a trap", t_.AddTrigger(a, b, 1, 1, 1, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"trigger on handle 0", t_.AddTrigger(trap_, 0, 1, 1, 1, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"trigger on another box",
       t_.AddTrigger(trap_, other_trap, 1, 1, 1, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"first trigger", t_.AddTrigger(trap_, b, 1, 1, 7, nullptr),
       LUMO_RESULT_OK},
      {"same context twice", t_.AddTrigger(trap_, a, 1, 1, 7, nullptr),
       LUMO_RESULT_ALREADY_EXISTS},
      {"remove unknown context", t_.RemoveTrigger(trap_, 8, nullptr),
       LUMO_RESULT_NOT_FOUND},
      {"remove from a pipe", t_.RemoveTrigger(a, 7, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"room without buffer", t_.ArmTrap(trap_, nullptr, &one, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"short event record", t_.ArmTrap(trap_, nullptr, &one, &small),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"arm", t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK},
      {"arm again", t_.ArmTrap(trap_, nullptr, nullptr, nullptr),
       LUMO_RESULT_OK},
  };
  // By now the calls have been made; the loop only compares results, so one wrong answer does not
  // hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Neither the refused calls nor adding a trigger and arming on an empty pipe may reach the
  // handler.
  EXPECT_TRUE(Recorder::Get().Take().empty());
  t_.Close(other_trap);
  t_.Close(a);
  t_.Close(b);
}

// Arming looks at the present state, not only at later changes. The message is written before the
// trap is armed, so the call is refused and describes the ready trigger in the caller's buffer;
// the handler is not called for it.
TEST_F(TrapTest, ReadyTriggerIsReportedInsteadOfArming) {
  LumoHandle a, b;
  Pipe(a, b);
  ASSERT_EQ(t_.AddTrigger(trap_, b, LUMO_HANDLE_SIGNAL_READABLE, 1, 5,
                          nullptr),
            LUMO_RESULT_OK);
  Write(a, "x");
  std::vector<LumoTrapEvent> events;
  ASSERT_EQ(Arm(4, events), LUMO_RESULT_FAILED_PRECONDITION);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].trigger_context, 5u);
  EXPECT_EQ(events[0].result, LUMO_RESULT_OK);
  EXPECT_TRUE(events[0].signals_state.satisfied_signals &
              LUMO_HANDLE_SIGNAL_READABLE);
  // With no room the answer is the same and nothing is written.
  uint32_t none = 0;
  // The 77 is a marker: with a count of 0 the record must keep it, even though a valid pointer is
  // passed.
  LumoTrapEvent untouched{sizeof(LumoTrapEvent), 77, 0, 0, {}};
  EXPECT_EQ(t_.ArmTrap(trap_, nullptr, &none, &untouched),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(untouched.flags, 77u);
  EXPECT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_TRUE(Recorder::Get().Take().empty());
  t_.Close(a);
  t_.Close(b);
}

TEST_F(TrapTest, ArmedTriggerFiresOnceThenNeedsRearming) {
  LumoHandle a, b;
  Pipe(a, b);
  ASSERT_EQ(t_.AddTrigger(trap_, b, LUMO_HANDLE_SIGNAL_READABLE, 1, 5,
                          nullptr),
            LUMO_RESULT_OK);
  ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
  // The first write fires the trap, which disarms it. The second message then arrives at a trap
  // that is not armed, so two writes give one event.
  Write(a, "one");
  Write(a, "two");
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].context, 5u);
  EXPECT_EQ(seen[0].result, LUMO_RESULT_OK);
  EXPECT_EQ(seen[0].satisfied, 3u);  // Readable and writable.
  // Raised inside the writer's call.
  EXPECT_EQ(seen[0].flags, 1u);
  t_.Close(a);
  t_.Close(b);
}

// With the peer closed and no message queued, readable can no longer come true. The trigger
// reports that as FAILED_PRECONDITION rather than staying silent, or a reader would sleep forever.
// The satisfied set is exactly PEER_CLOSED, so writable is gone as well.
TEST_F(TrapTest, PeerClosureWakesReaderWithNothingLeftToRead) {
  LumoHandle a, b;
  Pipe(a, b);
  ASSERT_EQ(t_.AddTrigger(trap_, b, LUMO_HANDLE_SIGNAL_READABLE, 1, 5,
                          nullptr),
            LUMO_RESULT_OK);
  ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
  t_.Close(a);
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].result, LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(seen[0].satisfied, LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  t_.Close(b);
}

// An open message pipe can be written to from the start, so a trap with such a trigger reports it
// instead of becoming armed.
TEST_F(TrapTest, WritableOnAnOpenPipeIsReadyAtOnce) {
  LumoHandle a, b;
  Pipe(a, b);
  ASSERT_EQ(t_.AddTrigger(trap_, a, LUMO_HANDLE_SIGNAL_WRITABLE, 1, 3,
                          nullptr),
            LUMO_RESULT_OK);
  std::vector<LumoTrapEvent> events;
  ASSERT_EQ(Arm(1, events), LUMO_RESULT_FAILED_PRECONDITION);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, LUMO_RESULT_OK);
  EXPECT_TRUE(events[0].signals_state.satisfied_signals &
              LUMO_HANDLE_SIGNAL_WRITABLE);
  t_.Close(a);
  t_.Close(b);
}

// With room for one event, a refused arming must not begin at the same trigger again, or context
// 20 would starve behind 10. The messages are left unread, so both triggers stay ready throughout
// and four calls give 10, 20, 10, 20.
TEST_F(TrapTest, ReadyTriggersAreReportedInTurn) {
  LumoHandle a, b, c, d;
  Pipe(a, b);
  Pipe(c, d);
  ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, 10, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, 20, nullptr), LUMO_RESULT_OK);
  Write(a, "x");
  Write(c, "y");
  std::vector<uintptr_t> order;
  for (int i = 0; i < 4; ++i) {
    std::vector<LumoTrapEvent> events;
    ASSERT_EQ(Arm(1, events), LUMO_RESULT_FAILED_PRECONDITION);
    ASSERT_EQ(events.size(), 1u);
    order.push_back(events[0].trigger_context);
  }
  EXPECT_EQ(order, (std::vector<uintptr_t>{10, 20, 10, 20}));
  // With room for both, one call reports both.
  std::vector<LumoTrapEvent> events;
  ASSERT_EQ(Arm(4, events), LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(events.size(), 2u);
  for (LumoHandle h : {a, b, c, d}) t_.Close(h);
}

// Separates a firing from a cancellation. Context 4 appears twice in the expected list, first
// because its peer closes while the trap is armed, then because the trap itself closes; each of
// the four contexts gets CANCELLED exactly once.
TEST_F(TrapTest, EachRemovedTriggerIsCancelledOnce) {
  LumoHandle a, b, c, d;
  Pipe(a, b);
  Pipe(c, d);
  ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, 1, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, 2, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, a, 1, 1, 3, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, c, 1, 1, 4, nullptr), LUMO_RESULT_OK);
  // Succeeds because the four watched ends are open and empty. The removal that follows does not
  // disarm the trap, so it can still fire when `d` is closed.
  ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.RemoveTrigger(trap_, 1, nullptr), LUMO_RESULT_OK);
  EXPECT_EQ(t_.RemoveTrigger(trap_, 1, nullptr), LUMO_RESULT_NOT_FOUND);
  // Closing a watched handle cancels its trigger; its peer, watched for
  // readable, is now dead and wakes the armed trap with 9. The closure
  // reaches the peer before the closed end's own traps are removed.
  t_.Close(d);
  // Closing the trap cancels the rest; the watched pipes' later closure
  // adds nothing.
  t_.Close(trap_);
  trap_ = 0;
  for (LumoHandle h : {a, b, c}) t_.Close(h);
  // Removing 1 gives the first entry. Closing `d` gives 4 as the dead peer, then 2 as the closed
  // end. Closing the trap cancels what is left in context order, 3 before 4.
  struct Want {
    uintptr_t context;
    LumoResult result;
  } want[] = {{1, LUMO_RESULT_CANCELLED},
              {4, LUMO_RESULT_FAILED_PRECONDITION},
              {2, LUMO_RESULT_CANCELLED},
              {3, LUMO_RESULT_CANCELLED},
              {4, LUMO_RESULT_CANCELLED}};
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].context, want[i].context) << i;
    EXPECT_EQ(seen[i].result, want[i].result) << i;
    // A cancellation describes no pipe state, so its signals are empty even where the watched end
    // was still open and writable.
    if (want[i].result == LUMO_RESULT_CANCELLED) {
      EXPECT_EQ(seen[i].satisfied, 0u) << i;
    }
  }
}

// The write wakes context 1, whose hook removes trigger 2 from inside the handler. The removal
// must succeed at once although its cancellation has to wait; delivering it on the spot would nest
// one handler call in another, and waiting for the handler to finish would block the thread on
// itself.
TEST_F(TrapTest, EventRaisedInsideTheHandlerIsQueuedBehindIt) {
  LumoHandle a, b, c, d;
  Pipe(a, b);
  Pipe(c, d);
  ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, 1, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, 2, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
  LumoResult removed = LUMO_RESULT_UNKNOWN;
  size_t seen_when_removed = 0;
  Recorder::Get().during = [&](const LumoTrapEvent& event) {
    if (event.trigger_context != 1) return;
    removed = t_.RemoveTrigger(trap_, 2, nullptr);
    // Possible because the handler has let go of the recorder's mutex before calling the hook.
    std::lock_guard<std::mutex> lock(Recorder::Get().mutex);
    seen_when_removed = Recorder::Get().seen.size();
  };
  Write(a, "wake");
  EXPECT_EQ(removed, LUMO_RESULT_OK);
  // The cancellation was not delivered inside the first handler call.
  EXPECT_EQ(seen_when_removed, 1u);
  // The queued cancellation is delivered before the write returns, so both events are here without
  // any waiting.
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].context, 2u);
  EXPECT_EQ(seen[1].result, LUMO_RESULT_CANCELLED);
  EXPECT_EQ(seen[1].running, 1);
  for (LumoHandle h : {a, b, c, d}) t_.Close(h);
}

// The queue of events raised inside a handler is used again by later
// dispatches, after a few events or a burst: what it delivered once is
// never delivered again.
TEST_F(TrapTest, AQueuedEventIsDeliveredOnce) {
  // Both rounds use the same trap, so the second one works with a queue that has been filled and
  // emptied before. Contexts run from 101 to 101 in the first round and from 101 to 120 in the
  // second.
  for (const uintptr_t queued : {uintptr_t{1}, uintptr_t{20}}) {
    SCOPED_TRACE(queued);
    constexpr uintptr_t kFirst = 100;
    std::vector<LumoHandle> handles;
    LumoHandle a, b;
    Pipe(a, b);
    handles = {a, b};
    ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, kFirst, nullptr), LUMO_RESULT_OK);
    for (uintptr_t i = 1; i <= queued; ++i) {
      LumoHandle c, d;
      Pipe(c, d);
      handles.push_back(c);
      handles.push_back(d);
      ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, kFirst + i, nullptr),
                LUMO_RESULT_OK);
    }
    ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
    // Runs in the handler call for context 100 and removes the others in rising order. As the
    // queue keeps that order, entry i of the result has context 100 + i, and entry 0 is the firing
    // itself.
    Recorder::Get().during = [&](const LumoTrapEvent& event) {
      if (event.trigger_context != kFirst) return;
      for (uintptr_t i = 1; i <= queued; ++i) {
        t_.RemoveTrigger(trap_, kFirst + i, nullptr);
      }
    };
    Write(a, "wake");
    std::vector<Seen> seen = Recorder::Get().Take();
    ASSERT_EQ(seen.size(), queued + 1);
    for (uintptr_t i = 1; i <= queued; ++i) {
      EXPECT_EQ(seen[i].context, kFirst + i);
      EXPECT_EQ(seen[i].result, LUMO_RESULT_CANCELLED);
    }

    // The removal below raises an event with context 100 too, which would make the hook run its
    // removals once more.
    Recorder::Get().during = nullptr;
    // Starts another dispatch on the used queue. Exactly one event may come out; an entry left
    // over from the burst would show up as a second.
    ASSERT_EQ(t_.RemoveTrigger(trap_, kFirst, nullptr), LUMO_RESULT_OK);
    seen = Recorder::Get().Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].context, kFirst);
    EXPECT_EQ(seen[0].result, LUMO_RESULT_CANCELLED);
    for (LumoHandle h : handles) t_.Close(h);
  }
}

// Holds the handler open on the writer's thread while another thread removes a trigger. The steps
// are forced by `entered`, the trap's waiter count and `release`, not by sleeping, so the overlap
// is really attempted on each run.
TEST_F(TrapTest, SecondThreadWaitsForTheDispatchInProgress) {
  LumoHandle a, b, c, d;
  Pipe(a, b);
  Pipe(c, d);
  ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, 1, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, 2, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.ArmTrap(trap_, nullptr, nullptr, nullptr), LUMO_RESULT_OK);
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, release = false;
  Recorder::Get().during = [&](const LumoTrapEvent& event) {
    if (event.trigger_context != 1) return;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread writer([&] { Write(a, "wake"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The remover may start only once the writer is inside the handler; otherwise its cancellation
    // could be delivered first, with nothing to wait for.
    cv.wait(lock, [&] { return entered; });
  }
  LumoResult removed = LUMO_RESULT_UNKNOWN;
  std::thread remover([&] { removed = t_.RemoveTrigger(trap_, 2, nullptr); });
  // The remover's cancellation must wait for the handler still running.
  Trap* trap = Trap::FromBoxHandle(trap_);
  while (trap->waiters_for_testing() == 0) std::this_thread::yield();
  {
    // Changed under the mutex that the hook waits with, so the change cannot fall between the
    // hook's check of `release` and its going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  writer.join();
  remover.join();
  EXPECT_EQ(removed, LUMO_RESULT_OK);
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].context, 1u);
  EXPECT_EQ(seen[1].context, 2u);
  // Had the cancellation been delivered while the first call was still blocked in its hook, the
  // handler would have counted 2.
  EXPECT_EQ(seen[1].running, 1) << "handlers of one trap overlapped";
  for (LumoHandle h : {a, b, c, d}) t_.Close(h);
}

// A reader that sleeps on an armed trap between bursts receives every
// message of a writer on another thread, in order, with its handle.
TEST_F(TrapTest, WokenReaderReceivesEveryMessageInOrder) {
  constexpr int kMessages = 10000;
  LumoHandle a, b;
  Pipe(a, b);
  ASSERT_EQ(t_.AddTrigger(trap_, b, LUMO_HANDLE_SIGNAL_READABLE, 1, 9,
                          nullptr),
            LUMO_RESULT_OK);
  std::mutex mutex;
  std::condition_variable cv;
  int wakeups = 0;
  // Counts wakeups instead of setting a flag, so that the reader can tell a new one from those it
  // has already dealt with.
  Recorder::Get().during = [&](const LumoTrapEvent&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakeups;
    cv.notify_all();
  };
  // Armed on the empty pipe before the writer starts: however far the
  // writer then runs ahead, its first message wakes the reader.
  int seen_wakeups = 0;
  bool armed = t_.ArmTrap(trap_, nullptr, nullptr, nullptr) == LUMO_RESULT_OK;
  ASSERT_TRUE(armed);
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      LumoHandle x, y;
      Pipe(x, y);
      // The handle that travels has a closed peer. The reader can therefore check that it received
      // a live handle to that very kind of pipe end, by its state being exactly PEER_CLOSED.
      t_.Close(y);
      Write(a, std::to_string(i), {x});
    }
  });
  int next = 0;
  bool ok = true;
  while (next < kMessages && ok) {
    // If the trap could not be armed, messages are already waiting and no event will come for
    // them, so sleeping here could last forever.
    if (armed) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return wakeups > seen_wakeups; });
    }
    std::string text;
    std::vector<LumoHandle> handles;
    while (Read(b, text, handles) == LUMO_RESULT_OK) {
      ok = text == std::to_string(next) && handles.size() == 1;
      if (!ok) break;
      LumoHandleSignalsState state{};
      ok = t_.QueryHandleSignalsState(handles[0], &state) == LUMO_RESULT_OK &&
           state.satisfied_signals == LUMO_HANDLE_SIGNAL_PEER_CLOSED;
      t_.Close(handles[0]);
      ++next;
    }
    // Read up to here; sleep again unless more already waits (then the
    // trap cannot be armed and the loop reads on).
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Noted before arming. A message may arrive right after the trap is armed and wake it before
      // the reader sleeps; the count is then already higher and the wait ends at once. Noted after
      // arming, that wakeup would be taken for an old one and lost.
      seen_wakeups = wakeups;
    }
    // Not armed after the last message, since the loop ends there and no further event is needed.
    armed = next < kMessages &&
            t_.ArmTrap(trap_, nullptr, nullptr, nullptr) == LUMO_RESULT_OK;
  }
  writer.join();
  EXPECT_TRUE(ok) << "message " << next;
  EXPECT_EQ(next, kMessages);
  EXPECT_GT(wakeups, 0);
  t_.Close(a);
  t_.Close(b);
}

// The ends a table case may watch: a data pipe of 64 bytes and a message
// pipe. A case that closes an end sets it to 0.
struct Ends {
  LumoHandle producer = 0, consumer = 0, a = 0, b = 0;
};

// Runs one table row at a time on new pipes: `before` sets the state, the trigger is added and the
// trap armed, then `change` must or must not fire it. Rows for the unsatisfied condition come in
// pairs where it matters: reading 8 of 8 bytes fires, reading 4 of 8 leaves the consumer readable
// and stays silent.
TEST_F(TrapTest, DataPipeAndUnsatisfiedTriggersFireOnTheirChange) {
  const SystemThunks& t = t_;
  // Insists that the whole amount is stored. A row that fills the 64-byte pipe relies on this,
  // because a partial write would leave the producer writable.
  auto write = [&t](LumoHandle producer, uint32_t n) {
    std::vector<char> bytes(n, 'd');
    uint32_t count = n;
    ASSERT_EQ(t.WriteData(producer, bytes.data(), &count, nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(count, n);
  };
  auto read = [&t](LumoHandle consumer, uint32_t n) {
    std::vector<char> bytes(n);
    uint32_t count = n;
    ASSERT_EQ(t.ReadData(consumer, nullptr, bytes.data(), &count),
              LUMO_RESULT_OK);
    ASSERT_EQ(count, n);
  };
  // Sets the handle to 0 as well, so that the clean-up at the end of the row skips it.
  auto close = [&t](LumoHandle& handle) {
    t.Close(handle);
    handle = 0;
  };
  using Step = std::function<void(TrapTest*, Ends&)>;
  constexpr uint32_t kSatisfied = 1, kUnsatisfied = 0;
  constexpr LumoHandleSignals kReadable = LUMO_HANDLE_SIGNAL_READABLE;
  constexpr LumoHandleSignals kWritable = LUMO_HANDLE_SIGNAL_WRITABLE;
  struct Case {
    const char* name;
    // A pointer to a member of Ends, because the table is built before the pipes of a row exist.
    // It is resolved to a handle when the trigger is added.
    LumoHandle Ends::*watched;
    LumoHandleSignals signals;
    uint32_t condition;
    Step before;  // Runs before arming.
    // If set, arming itself must report the event, and `change` is not run and may be null.
    bool ready_at_arm;
    Step change;  // Runs while armed.
    // The one event expected, if any: its result and whether the watched
    // signals are satisfied in it.
    bool fires;
    // This field and the next are not looked at when `fires` is false.
    LumoResult result;
    bool watched_satisfied;
  } cases[] = {
      {"consumer readable, producer writes", &Ends::consumer, kReadable,
       kSatisfied, nullptr, false,
       [&](TrapTest*, Ends& e) { write(e.producer, 10); }, true, LUMO_RESULT_OK,
       true},
      {"consumer readable with bytes waiting", &Ends::consumer, kReadable,
       kSatisfied, [&](TrapTest*, Ends& e) { write(e.producer, 1); }, true,
       nullptr, true, LUMO_RESULT_OK, true},
      {"producer writable on a full pipe, consumer reads", &Ends::producer,
       kWritable, kSatisfied,
       [&](TrapTest*, Ends& e) { write(e.producer, 64); }, false,
       [&](TrapTest*, Ends& e) { read(e.consumer, 10); }, true, LUMO_RESULT_OK,
       true},
      {"consumer readable, producer closes empty", &Ends::consumer, kReadable,
       kSatisfied, nullptr, false,
       [&](TrapTest*, Ends& e) { close(e.producer); }, true,
       LUMO_RESULT_FAILED_PRECONDITION, false},
      {"watched consumer closed", &Ends::consumer, kReadable, kSatisfied,
       nullptr, false, [&](TrapTest*, Ends& e) { close(e.consumer); }, true,
       LUMO_RESULT_CANCELLED, false},
      {"consumer unreadable, consumer drains", &Ends::consumer, kReadable,
       kUnsatisfied, [&](TrapTest*, Ends& e) { write(e.producer, 8); }, false,
       [&](TrapTest*, Ends& e) { read(e.consumer, 8); }, true, LUMO_RESULT_OK,
       false},
      {"consumer unreadable, part left", &Ends::consumer, kReadable,
       kUnsatisfied, [&](TrapTest*, Ends& e) { write(e.producer, 8); }, false,
       [&](TrapTest*, Ends& e) { read(e.consumer, 4); }, false, LUMO_RESULT_OK,
       false},
      {"consumer unreadable while empty", &Ends::consumer, kReadable,
       kUnsatisfied, nullptr, true, nullptr, true, LUMO_RESULT_OK, false},
      {"producer unwritable, producer fills", &Ends::producer, kWritable,
       kUnsatisfied, nullptr, false,
       [&](TrapTest*, Ends& e) { write(e.producer, 64); }, true, LUMO_RESULT_OK,
       false},
      {"producer unwritable, consumer closes", &Ends::producer, kWritable,
       kUnsatisfied, nullptr, false,
       [&](TrapTest*, Ends& e) { close(e.consumer); }, true, LUMO_RESULT_OK,
       false},
      {"message pipe unreadable, last message read", &Ends::b, kReadable,
       kUnsatisfied, [](TrapTest* test, Ends& e) { test->Write(e.a, "m"); },
       false,
       [](TrapTest* test, Ends& e) {
         // Taking the only message lowers readable on `b`. The change comes from a call on the
         // watched end itself, not from its peer.
         std::string text;
         std::vector<LumoHandle> handles;
         ASSERT_EQ(test->Read(e.b, text, handles), LUMO_RESULT_OK);
       },
       true, LUMO_RESULT_OK, false},
      {"message pipe unreadable, one of two read", &Ends::b, kReadable,
       kUnsatisfied,
       [](TrapTest* test, Ends& e) {
         // Two messages are queued and the change reads one of them, so `b` is still readable and
         // the trigger has nothing to report.
         test->Write(e.a, "m");
         test->Write(e.a, "n");
       },
       false,
       [](TrapTest* test, Ends& e) {
         std::string text;
         std::vector<LumoHandle> handles;
         ASSERT_EQ(test->Read(e.b, text, handles), LUMO_RESULT_OK);
       },
       false, LUMO_RESULT_OK, false},
      {"message pipe unwritable, peer closes", &Ends::a, kWritable,
       kUnsatisfied, nullptr, false, [&](TrapTest*, Ends& e) { close(e.b); },
       true, LUMO_RESULT_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh trap each time: one left armed would fire on AddTrigger.
    t_.Close(trap_);
    ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &trap_),
              LUMO_RESULT_OK);
    Ends ends;
    const uint32_t options[4] = {16, 0, 1, 64};
    ASSERT_EQ(t_.CreateDataPipe(options, &ends.producer, &ends.consumer),
              LUMO_RESULT_OK);
    Pipe(ends.a, ends.b);
    if (c.before) c.before(this, ends);
    ASSERT_EQ(t_.AddTrigger(trap_, ends.*c.watched, c.signals, c.condition, 42,
                            nullptr),
              LUMO_RESULT_OK);
    std::vector<LumoTrapEvent> events;
    const LumoResult armed = Arm(1, events);
    std::vector<Seen> seen;
    if (c.ready_at_arm) {
      ASSERT_EQ(armed, LUMO_RESULT_FAILED_PRECONDITION);
      ASSERT_EQ(events.size(), 1u);
      // Brought into the shape of a recorded call so that both ways of reporting share the checks
      // below. Flags and running are filled with 0 because those checks do not use them.
      seen.push_back({events[0].trigger_context, events[0].result,
                      events[0].signals_state.satisfied_signals, 0, 0});
    } else {
      ASSERT_EQ(armed, LUMO_RESULT_OK);
      c.change(this, ends);
      seen = Recorder::Get().Take();
    }
    if (c.fires) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].context, 42u);
      EXPECT_EQ(seen[0].result, c.result);
      // Compares just the watched signals; others, such as PEER_CLOSED after a closure, may differ
      // from row to row.
      EXPECT_EQ((seen[0].satisfied & c.signals) != 0, c.watched_satisfied);
    } else {
      EXPECT_TRUE(seen.empty());
    }
    // Only the trigger's cancellation is left.
    if (seen.empty() || seen[0].result != LUMO_RESULT_CANCELLED) {
      ASSERT_EQ(t_.RemoveTrigger(trap_, 42, nullptr), LUMO_RESULT_OK);
      seen = Recorder::Get().Take();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].result, LUMO_RESULT_CANCELLED);
    }
    for (LumoHandle h : {ends.producer, ends.consumer, ends.a, ends.b}) {
      if (h) t_.Close(h);
    }
    // With the trigger gone, closing the watched ends must not reach the handler any more.
    EXPECT_TRUE(Recorder::Get().Take().empty());
  }
}

// A notification whose effect the end cannot read: the consumer's portal
// was taken out of the end (as when the end is about to travel) while its
// trap waited for bytes. With the fix the owner is still woken, with
// result 0 and nothing satisfied; without it the event is swallowed and
// the trap stays armed.
TEST_F(TrapTest, UnreadableDataPipeNotificationWakesTheOwnerWithTheFix) {
  for (const bool fix : {true, false}) {
    SCOPED_TRACE(fix ? "fix on" : "fix off");
    ScopedLumoFeatureForTesting feature(kFixDataPipeTrapBug, fix);
    t_.Close(trap_);
    ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &trap_),
              LUMO_RESULT_OK);
    LumoHandle producer = 0, consumer = 0;
    const uint32_t options[4] = {16, 0, 1, 64};
    ASSERT_EQ(t_.CreateDataPipe(options, &producer, &consumer),
              LUMO_RESULT_OK);
    ASSERT_EQ(t_.AddTrigger(trap_, consumer, LUMO_HANDLE_SIGNAL_READABLE, 1, 7,
                            nullptr),
              LUMO_RESULT_OK);
    std::vector<LumoTrapEvent> events;
    ASSERT_EQ(Arm(1, events), LUMO_RESULT_OK);
    // A plain pointer to the end inside the handle, used until the portal is put back; the
    // consumer handle stays open for that time.
    DataPipe* end = DataPipe::FromBoxHandle(consumer, DataPipe::Type::kConsumer);
    ASSERT_NE(end, nullptr);
    const NexoHandle portal = end->TakePortal();
    ASSERT_NE(portal, 0u);
    char byte = 'd';
    uint32_t count = 1;
    // The producer's side is untouched, so the write succeeds and its notification still arrives
    // at the portal the trap was installed on.
    ASSERT_EQ(t_.WriteData(producer, &byte, &count, nullptr), LUMO_RESULT_OK);
    std::vector<Seen> seen = Recorder::Get().Take();
    if (fix) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].context, 7u);
      EXPECT_EQ(seen[0].result, LUMO_RESULT_OK);
      EXPECT_EQ(seen[0].satisfied, 0u);
    } else {
      EXPECT_TRUE(seen.empty());
      // Still armed: arming again changes nothing.
      EXPECT_EQ(Arm(1, events), LUMO_RESULT_OK);
    }
    // The end gets its portal back before it is closed, so the closing works on a complete end in
    // both rounds.
    ASSERT_TRUE(end->AdoptPortal(portal));
    t_.Close(producer);
    t_.Close(consumer);
    // Drops the events caused by the two closures, which would otherwise be counted in the next
    // round.
    Recorder::Get().Take();
  }
}

// A write that stores nothing tells the consumer nothing: a notification of
// 0 bytes would show the consumer readable and wake its reader with nothing
// to read.
TEST_F(TrapTest, AnEmptyWriteWakesNoReader) {
  LumoHandle producer = 0, consumer = 0;
  ASSERT_EQ(t_.CreateDataPipe(nullptr, &producer, &consumer), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, consumer, LUMO_HANDLE_SIGNAL_READABLE, 1, 3,
                          nullptr),
            LUMO_RESULT_OK);
  std::vector<LumoTrapEvent> events;
  ASSERT_EQ(Arm(1, events), LUMO_RESULT_OK);
  // An empty write is valid even with a null buffer and reports OK, so the test cannot rely on an
  // error to keep the reader asleep.
  uint32_t count = 0;
  ASSERT_EQ(t_.WriteData(producer, nullptr, &count, nullptr), LUMO_RESULT_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Recorder::Get().Take().empty());
  LumoHandleSignalsState state{};
  ASSERT_EQ(t_.QueryHandleSignalsState(consumer, &state), LUMO_RESULT_OK);
  EXPECT_FALSE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_READABLE);

  // A byte written then wakes the reader once.
  const char byte = 'd';
  // The count is both input and output and is still 0 from the empty write. The trap is not armed
  // again here: that this byte wakes the reader shows that the empty write had not used up the
  // arming.
  count = 1;
  ASSERT_EQ(t_.WriteData(producer, &byte, &count, nullptr), LUMO_RESULT_OK);
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].context, 3u);
  EXPECT_EQ(seen[0].result, LUMO_RESULT_OK);
  EXPECT_TRUE(seen[0].satisfied & LUMO_HANDLE_SIGNAL_READABLE);
  t_.Close(producer);
  t_.Close(consumer);
  Recorder::Get().Take();
}

// 1 MiB through a small data pipe between two threads, each sleeping on
// its own armed trap whenever its end cannot go on.
TEST_F(TrapTest, DataPipeEndsWakeEachOtherAcrossThreads) {
  constexpr uint32_t kTotal = 1 << 20;
  // Both traps report to the same recorder and hook, so the contexts must differ for the wakeups
  // to be counted separately.
  constexpr uintptr_t kProducerContext = 100, kConsumerContext = 200;
  LumoHandle producer, consumer, producer_trap;
  const uint32_t options[4] = {16, 0, 1, 4096};
  ASSERT_EQ(t_.CreateDataPipe(options, &producer, &consumer), LUMO_RESULT_OK);
  ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &producer_trap),
            LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(producer_trap, producer, LUMO_HANDLE_SIGNAL_WRITABLE,
                          1, kProducerContext, nullptr),
            LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, consumer, LUMO_HANDLE_SIGNAL_READABLE, 1,
                          kConsumerContext, nullptr),
            LUMO_RESULT_OK);
  std::mutex mutex;
  std::condition_variable cv;
  std::map<uintptr_t, int> wakeups;
  // Handlers of two different traps may run at the same time on the two threads, so the map needs
  // its own lock.
  Recorder::Get().during = [&](const LumoTrapEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakeups[event.trigger_context];
    cv.notify_all();
  };
  // Arms `trap` and sleeps until it fires; back at once when already ready.
  auto wait = [&](LumoHandle trap, uintptr_t context) {
    // The count before arming. An event that comes between arming and sleeping has already raised
    // the count above it, so the wait returns at once instead of missing the wakeup.
    int before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = wakeups[context];
    }
    if (t_.ArmTrap(trap, nullptr, nullptr, nullptr) != LUMO_RESULT_OK) return;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return wakeups[context] > before; });
  };
  // Gives the byte expected at stream position i, for example 40 * 7 % 251 = 29. The pattern
  // repeats after 251 bytes, which divides none of the chunk, buffer and pipe sizes (3000, 5000,
  // 4096), so a piece of such a size that is lost or repeated shows as a mismatch.
  auto byte_at = [](uint32_t i) { return static_cast<char>(i * 7 % 251); };
  std::thread writer([&] {
    std::vector<char> chunk(3000);
    uint32_t sent = 0;
    while (sent < kTotal) {
      // Goes in as the bytes offered and comes back as the bytes taken, which may be fewer. `sent`
      // advances by what was taken and the chunk is filled again from there. Towards the end the
      // offer shrinks to what is left of 1048576.
      uint32_t n = std::min<uint32_t>(chunk.size(), kTotal - sent);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = byte_at(sent + i);
      LumoResult r = t_.WriteData(producer, chunk.data(), &n, nullptr);
      // The pipe is full. `sent` has not moved, so after the wait the same bytes are offered
      // again.
      if (r == LUMO_RESULT_SHOULD_WAIT) {
        wait(producer_trap, kProducerContext);
        continue;
      }
      ASSERT_EQ(r, LUMO_RESULT_OK);
      sent += n;
    }
    // Tells the reader that the stream has ended. Bytes still in the pipe remain readable, and the
    // reader gets FAILED_PRECONDITION after it has taken them.
    t_.Close(producer);
  });
  uint32_t received = 0;
  bool in_order = true;
  std::vector<char> buffer(5000);
  for (;;) {
    // Set anew on each pass, as the read replaces the room offered with the number of bytes
    // delivered.
    uint32_t n = buffer.size();
    LumoResult r = t_.ReadData(consumer, nullptr, buffer.data(), &n);
    if (r == LUMO_RESULT_SHOULD_WAIT) {
      wait(trap_, kConsumerContext);
      continue;
    }
    if (r == LUMO_RESULT_FAILED_PRECONDITION) break;  // Producer gone.
    ASSERT_EQ(r, LUMO_RESULT_OK);
    // After the first mismatch the comparison stops, but the bytes are still counted and read on,
    // so the writer is not left waiting on a full pipe.
    for (uint32_t i = 0; i < n && in_order; ++i) {
      in_order = buffer[i] == byte_at(received + i);
    }
    received += n;
  }
  // Once the writer has ended, no second thread touches `wakeups`, so it can be read below without
  // the lock.
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kTotal);
  EXPECT_GT(wakeups[kConsumerContext], 0);
  EXPECT_GT(wakeups[kProducerContext], 0);
  Recorder::Get().during = nullptr;
  t_.Close(producer_trap);
  t_.Close(consumer);
}

}  // namespace
}  // namespace lumo::core
