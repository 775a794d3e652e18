/*
 * Exercises annotation and long-task tracking without a real queue or real time. Helper records
 * stand in for posted tasks, and closures that call TagPostedTask from inside RunTask play the
 * part of nested posts, which is how parent links come about. The tracker tests share a fixture
 * that turns on the trace category, moves a fake clock by hand and reads back the recorded events.
 * Everything runs on the test's own thread, as the current task, IPC scope and tracker are
 * thread-local.
 */
#include "base/task/common/task_annotator.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_timestamp.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Time moves only through Advance, so durations are exact and the 4 ms limit can be tested without
// sleeping.
class FakeClock : public MonotonicClockSource {
 public:
  MonotonicTime Now() override { return now_; }
  void Advance(TimeDelta delta) { now_ = now_ + delta; }

 private:
  MonotonicTime now_ = MonotonicTime::FromMicroseconds(1000000);
};

// Each record gets a distinct "posting location" program counter.
TaskRecord MakeTask(int line, SingleUseClosure callback = SingleUseClosure()) {
  TaskRecord task(SourceLocation("Poster", "poster.cc", line),
                  std::move(callback), MonotonicTime(), MonotonicTime(),
                  TimeDelta());
  return task;
}

// Runs `depth` tasks, each posting (and annotating) the next from inside its
// own run, and returns all of them.
std::vector<std::unique_ptr<TaskRecord>> RunChain(const TaskAnnotator& annotator,
                                                  int depth) {
  // Holding the records by pointer keeps their addresses fixed, which matters because the
  // annotator works on the records themselves.
  std::vector<std::unique_ptr<TaskRecord>> tasks;
  for (int i = 0; i < depth; ++i)
    tasks.push_back(std::make_unique<TaskRecord>(MakeTask(100 + i)));
  for (int i = 0; i < depth; ++i) {
    // Captures the local vector by reference. This is valid because all the closures run in the
    // loop below, before the function returns.
    tasks[i]->callback = BindSingleUse([&annotator, &tasks, i, depth] {
      if (i + 1 < depth)
        annotator.TagPostedTask("SequenceManager PostTask", tasks[i + 1].get());
    });
  }
  // Tagged outside any run, so the first task gets no parent and ends the chain for all the
  // others.
  annotator.TagPostedTask("SequenceManager PostTask", tasks[0].get());
  // Must go in index order: running task i is what annotates task i + 1.
  for (int i = 0; i < depth; ++i)
    annotator.RunTask(*tasks[i]);
  return tasks;
}

TEST(TaskAnnotatorTest, RecordsThePostingChain) {
  TaskAnnotator annotator;
  auto tasks = RunChain(annotator, 6);

  // The first task was posted outside any task.
  EXPECT_EQ(tasks[0]->task_backtrace[0], nullptr);
  // A child carries its parent's posting location first.
  EXPECT_EQ(tasks[1]->task_backtrace[0], tasks[0]->location.program_counter());
  // The first task has an empty chain, so nothing follows it in its child.
  EXPECT_EQ(tasks[1]->task_backtrace[1], nullptr);
  EXPECT_EQ(tasks[2]->task_backtrace[0], tasks[1]->location.program_counter());
  EXPECT_EQ(tasks[2]->task_backtrace[1], tasks[0]->location.program_counter());

  // The fifth task has all four entries and no overflow; the sixth overflows.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tasks[4]->task_backtrace[i],
              tasks[3 - i]->location.program_counter());
  }
  EXPECT_FALSE(tasks[4]->backtrace_overflow);
  EXPECT_TRUE(tasks[5]->backtrace_overflow);
  EXPECT_EQ(tasks[5]->task_backtrace[0], tasks[4]->location.program_counter());
}

TEST(TaskAnnotatorTest, SecondAnnotationKeepsTheFirst) {
  TaskAnnotator annotator;
  TaskRecord parent_a = MakeTask(1);
  TaskRecord parent_b = MakeTask(2);
  TaskRecord child = MakeTask(3);
  parent_a.callback = BindSingleUse(
      [&] { annotator.TagPostedTask("SequenceManager PostTask", &child); });
  parent_b.callback = BindSingleUse(
      [&] { annotator.TagPostedTask("SequenceManager PostTask", &child); });
  annotator.RunTask(parent_a);
  annotator.RunTask(parent_b);
  // The second parent also tags the child, but the first slot is already filled, so the call
  // returns before changing it.
  EXPECT_EQ(child.task_backtrace[0], parent_a.location.program_counter());
}

TEST(TaskAnnotatorTest, RunTaskMakesTheTaskCurrentAndConsumesIt) {
  TaskAnnotator annotator;
  const TaskRecord* seen = nullptr;
  // The closure looks up the current task from inside its own run, the one time the pointer is set
  // here.
  TaskRecord task = MakeTask(
      1, BindSingleUse([&] { seen = TaskAnnotator::CurrentTaskForThread(); }));
  annotator.RunTask(task);
  EXPECT_EQ(seen, &task);
  EXPECT_EQ(TaskAnnotator::CurrentTaskForThread(), nullptr);
  // RunTask moved the closure out of the caller's record, which it takes by reference.
  EXPECT_FALSE(task.callback);
}

TEST(TaskAnnotatorDeathTest, RunningATaskWithoutClosureIsFatal) {
  TaskAnnotator annotator;
  TaskRecord task = MakeTask(1);
  // The CHECK on the closure ends the child process that the death test starts, so the test run
  // itself goes on.
  EXPECT_DEATH(annotator.RunTask(task), "");
}

TEST(TaskAnnotatorTest, PostInsideIpcDispatchCarriesTheInterface) {
  TaskAnnotator annotator;
  TaskRecord outside = MakeTask(1);
  TaskRecord inside = MakeTask(2);
  {
    IpcDispatchScope outer("outer.Interface");
    {
      IpcDispatchScope inner("inner.Interface");
      // Both scopes are open here; the lookup sees the innermost, so the outer name must not
      // appear.
      annotator.TagPostedTask("SequenceManager PostTask", &inside);
    }
    // Closing the inner scope puts its saved predecessor back.
    EXPECT_STREQ(IpcDispatchScope::Current()->message_context_name(),
                 "outer.Interface");
  }
  EXPECT_EQ(IpcDispatchScope::Current(), nullptr);
  // Tagged with no scope open, so the name keeps the null it had when the record was made.
  annotator.TagPostedTask("SequenceManager PostTask", &outside);
  EXPECT_STREQ(inside.message_context_name, "inner.Interface");
  EXPECT_EQ(outside.message_context_name, nullptr);
}

TEST(TaskAnnotatorTest, TraceIdCombinesSequenceNumberAndAnnotator) {
  TaskAnnotator annotator;
  TaskRecord task = MakeTask(1);
  task.sequence_num = 7;
  const uint64_t id = annotator.TraceId(task);
  // The sequence number fills the upper half, so shifting the id right by 32 gives 7 back whatever
  // the annotator's address is.
  EXPECT_EQ(id >> 32, 7u);
  EXPECT_EQ(static_cast<uint32_t>(id),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&annotator)));
}

uint32_t FakeIpcMethodInfo() { return 0x1234; }

// The category switch and the recorded events live outside the fixture object, so both are reset
// around each test to keep one test's events out of the next.
class LongTaskTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    trace_event::SetCategoryEnabledForTesting("scheduler.long_tasks", true);
    trace_event::ClearTraceEventsForTesting();
  }
  void TearDown() override {
    trace_event::SetCategoryEnabledForTesting("scheduler.long_tasks", false);
    trace_event::ClearTraceEventsForTesting();
  }

  // Runs a tracked "task" of `duration` and returns the recorded slices.
  std::vector<trace_event::TraceEvent> TrackTask(TimeDelta duration,
                                                 bool attach_ipc) {
    TaskRecord task = MakeTask(1);
    {
      // The inner block ends the tracker after the clock has moved and before the events are read;
      // its destructor is what writes them.
      LongTaskTracker tracker(&clock_, &task, &annotator_, clock_.Now());
      if (attach_ipc) {
        LongTaskTracker::AttachIpcDetails("ipc.Interface", &FakeIpcMethodInfo,
                                          /*is_response=*/true);
      }
      clock_.Advance(duration);
    }
    std::vector<trace_event::TraceEvent> slices;
    for (trace_event::TraceEvent& event :
         trace_event::GetTraceEventsForTesting()) {
      // Each long task writes a begin and an end event, so counting only the begin events gives
      // one per slice.
      if (event.name == "LongTaskTracker" &&
          event.phase == trace_event::TracePhase::kBegin) {
        slices.push_back(std::move(event));
      }
    }
    return slices;
  }

  FakeClock clock_;
  TaskAnnotator annotator_;
};

TEST_F(LongTaskTrackerTest, RecordsOnlyTasksOfFourMillisecondsOrMore) {
  // 3,900 microseconds is just under the limit of 4,000, while the next run hits it exactly.
  EXPECT_TRUE(TrackTask(TimeDelta::FromMicroseconds(3900), false).empty());
  auto slices = TrackTask(TimeDelta::FromMilliseconds(4), false);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].args.Find("ipc_interface"), nullptr);
}

// The slice covers the task, from its start to its end, on the annotator's
// own track (it is written only when the task has ended).
TEST_F(LongTaskTrackerTest, SliceSpansTheTaskOnTheAnnotatorsTrack) {
  // The fake clock stands still between this read and the tracker's start, so both are the same
  // instant. With 6 ms added, the slice runs from 1,000,000 to 1,006,000 microseconds.
  const MonotonicTime start = clock_.Now();
  TrackTask(TimeDelta::FromMilliseconds(6), false);
  const MonotonicTime end = clock_.Now();
  std::vector<trace_event::TraceEvent> events;
  for (trace_event::TraceEvent& event :
       trace_event::GetTraceEventsForTesting()) {
    if (event.name == "LongTaskTracker") events.push_back(std::move(event));
  }
  // Begin and end events are both kept here, in the order they were written.
  ASSERT_EQ(events.size(), 2u);
  const uint64_t track =
      trace_event::Track::FromPointer(&annotator_).uuid;
  EXPECT_EQ(events[0].phase, trace_event::TracePhase::kBegin);
  EXPECT_EQ(events[0].timestamp_ns, trace_event::ToTraceTimestamp(start).ns);
  EXPECT_EQ(events[0].track_uuid, track);
  EXPECT_EQ(events[1].phase, trace_event::TracePhase::kEnd);
  EXPECT_EQ(events[1].timestamp_ns, trace_event::ToTraceTimestamp(end).ns);
  EXPECT_EQ(events[1].track_uuid, track);
}

TEST_F(LongTaskTrackerTest, CarriesAttachedIpcDetails) {
  auto slices = TrackTask(TimeDelta::FromMilliseconds(5), true);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(*slices[0].args.Find("ipc_interface"), "ipc.Interface");
  // The expected value is text: 0x1234 appears as the decimal 4660.
  EXPECT_EQ(*slices[0].args.Find("ipc_hash"), std::to_string(0x1234));
}

TEST(LongTaskTrackerNoTrackerTest, AttachWithoutTrackerDoesNothing) {
  bool called = false;
  // Only a lambda without captures converts to the plain function pointer the tracker takes, so it
  // reaches the local flag through a static pointer.
  static bool* s_called = &called;
  LongTaskTracker::AttachIpcDetails(
      "x", [] { *s_called = true; return 0u; }, false);
  // With no tracker on the thread, the call returns before asking the method function for a hash.
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace base
