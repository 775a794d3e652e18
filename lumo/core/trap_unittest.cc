#include "lumo/core/trap.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {
namespace {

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
  std::mutex mutex;
  std::vector<Seen> seen;
  int running = 0;
  std::function<void(const LumoTrapEvent&)> during;

  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  static void Handler(const LumoTrapEvent* event) {
    Recorder& r = Get();
    std::function<void(const LumoTrapEvent&)> during;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      ++r.running;
      r.seen.push_back({event->trigger_context, event->result,
                        event->signals_state.satisfied_signals, event->flags,
                        r.running});
      during = r.during;
    }
    if (during) during(*event);
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.running;
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> out;
    out.swap(seen);
    return out;
  }
};

class TrapTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }
  void SetUp() override {
    Recorder::Get().Take();
    Recorder::Get().during = nullptr;
    ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &trap_),
              LUMO_RESULT_OK);
  }
  void TearDown() override {
    Recorder::Get().during = nullptr;
    if (trap_) t_.Close(trap_);
  }
  void Pipe(LumoHandle& a, LumoHandle& b) {
    ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  }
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
    r = t_.GetMessageData(message, nullptr, &buffer, &size, nullptr, &count);
    handles.assign(count, 0);
    if (r == LUMO_RESULT_RESOURCE_EXHAUSTED) {
      r = t_.GetMessageData(message, nullptr, &buffer, &size, handles.data(),
                            &count);
    }
    text.assign(static_cast<char*>(buffer), size);
    t_.DestroyMessage(message);
    return r;
  }
  LumoResult Arm(uint32_t room, std::vector<LumoTrapEvent>& events) {
    events.assign(room, LumoTrapEvent{sizeof(LumoTrapEvent), 0, 0, 0, {}});
    uint32_t count = room;
    LumoResult r = t_.ArmTrap(trap_, nullptr, &count, events.data());
    events.resize(r == LUMO_RESULT_FAILED_PRECONDITION ? count : 0);
    return r;
  }

  const SystemThunks& t_ = GetSystemThunks();
  LumoHandle trap_ = 0;
};

TEST_F(TrapTest, ArgumentsAndArmingRules) {
  LumoHandle a, b, other_trap;
  Pipe(a, b);
  ASSERT_EQ(t_.CreateTrap(&Recorder::Handler, nullptr, &other_trap),
            LUMO_RESULT_OK);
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
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_TRUE(Recorder::Get().Take().empty());
  t_.Close(other_trap);
  t_.Close(a);
  t_.Close(b);
}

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

TEST_F(TrapTest, EachRemovedTriggerIsCancelledOnce) {
  LumoHandle a, b, c, d;
  Pipe(a, b);
  Pipe(c, d);
  ASSERT_EQ(t_.AddTrigger(trap_, b, 1, 1, 1, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, d, 1, 1, 2, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, a, 1, 1, 3, nullptr), LUMO_RESULT_OK);
  ASSERT_EQ(t_.AddTrigger(trap_, c, 1, 1, 4, nullptr), LUMO_RESULT_OK);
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
    if (want[i].result == LUMO_RESULT_CANCELLED) {
      EXPECT_EQ(seen[i].satisfied, 0u) << i;
    }
  }
}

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
    std::lock_guard<std::mutex> lock(Recorder::Get().mutex);
    seen_when_removed = Recorder::Get().seen.size();
  };
  Write(a, "wake");
  EXPECT_EQ(removed, LUMO_RESULT_OK);
  // The cancellation was not delivered inside the first handler call.
  EXPECT_EQ(seen_when_removed, 1u);
  std::vector<Seen> seen = Recorder::Get().Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].context, 2u);
  EXPECT_EQ(seen[1].result, LUMO_RESULT_CANCELLED);
  EXPECT_EQ(seen[1].running, 1);
  for (LumoHandle h : {a, b, c, d}) t_.Close(h);
}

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
    cv.wait(lock, [&] { return entered; });
  }
  LumoResult removed = LUMO_RESULT_UNKNOWN;
  std::thread remover([&] { removed = t_.RemoveTrigger(trap_, 2, nullptr); });
  // The remover's cancellation must wait for the handler still running.
  Trap* trap = Trap::FromBoxHandle(trap_);
  while (trap->waiters_for_testing() == 0) std::this_thread::yield();
  {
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
  Recorder::Get().during = [&](const LumoTrapEvent&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakeups;
    cv.notify_all();
  };
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      LumoHandle x, y;
      Pipe(x, y);
      t_.Close(y);
      Write(a, std::to_string(i), {x});
    }
  });
  int next = 0;
  bool ok = true;
  while (next < kMessages && ok) {
    int seen_wakeups;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen_wakeups = wakeups;
    }
    LumoResult armed = t_.ArmTrap(trap_, nullptr, nullptr, nullptr);
    if (armed == LUMO_RESULT_OK) {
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
  }
  writer.join();
  EXPECT_TRUE(ok) << "message " << next;
  EXPECT_EQ(next, kMessages);
  EXPECT_GT(wakeups, 0);
  t_.Close(a);
  t_.Close(b);
}

}  // namespace
}  // namespace lumo::core
