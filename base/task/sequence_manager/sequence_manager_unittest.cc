/*
 * Checks a sequence manager end to end on the test's own thread, with real time and a real message
 * pump. The fixture binds one manager with one default queue. Three of the tests post closures to
 * that queue, spin a run loop and compare the labels the closures appended to a shared vector, so
 * the vector's order is the order of execution. Nothing posted runs until a loop is spun.
 */
#include "base/task/sequence_manager/sequence_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/track_event_record_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Order = std::vector<std::string>;

// The manager with the real controller and the default pump, driven by run
// loops.
class SequenceManagerWithPumpTest : public testing::Test {
 protected:
  SequenceManagerWithPumpTest()
      : manager_(SequenceManager::MakeDetached(SequenceManagerSettings())) {
    TaskQueueSpec spec;
    spec.name = TaskQueueName::DEFAULT_TQ;
    queue_ = manager_->MakeTaskQueue(spec);
    manager_->MakeDefaultQueue(queue_.get());
    manager_->BindWithPump(MakePump(MessagePumpType::DEFAULT));
  }
  // Tears down in the body, while order_ is still alive, because closures left in the queue may
  // hold a pointer to it. A test may have reset manager_ already; the second reset is then a
  // no-op.
  ~SequenceManagerWithPumpTest() override {
    queue_.reset();
    manager_.reset();
  }

  TaskRunnerRef<SingleThreadTaskRunner> runner() const {
    return queue_.task_runner();
  }
  // The closure owns its name but keeps a raw pointer to order_, so it must not run after the
  // fixture is gone.
  SingleUseClosure Record(std::string name) {
    return BindSingleUse(
        [](Order* order, std::string name) { order->push_back(name); },
        &order_, std::move(name));
  }

  std::unique_ptr<SequenceManager> manager_;
  TaskQueueHandle queue_;
  Order order_;
};

TEST_F(SequenceManagerWithPumpTest, BindingMakesTheThreadsCurrentManager) {
  EXPECT_EQ(CurrentSequenceManager(), manager_.get());
  EXPECT_NE(manager_->GetBoundPump(), nullptr);
  manager_.reset();
  EXPECT_EQ(CurrentSequenceManager(), nullptr);
}

TEST_F(SequenceManagerWithPumpTest, RunsImmediateThenDelayedTasksNeverEarly) {
  // Read before posting, so the measured gap includes the full 20 ms delay; a later reading could
  // make it look too short.
  const MonotonicTime posted = MonotonicNow();
  MonotonicTime delayed_ran;
  runner()->PostDelayedTask(FROM_HERE, BindSingleUse([&] {
                              delayed_ran = MonotonicNow();
                              order_.push_back("delayed");
                            }),
                            TimeDelta::FromMilliseconds(20));
  runner()->PostTask(FROM_HERE, Record("immediate1"));
  runner()->PostTask(FROM_HERE, Record("immediate2"));
  RunLoop loop;
  // Ends Run(), which would otherwise keep waiting for work. Due at 40 ms, it comes after the 20
  // ms task.
  runner()->PostDelayedTask(FROM_HERE, loop.QuitClosure(),
                            TimeDelta::FromMilliseconds(40));
  loop.Run();
  EXPECT_EQ(order_, (Order{"immediate1", "immediate2", "delayed"}));
  EXPECT_GE(delayed_ran - posted, TimeDelta::FromMilliseconds(20));
}

TEST_F(SequenceManagerWithPumpTest, NestedLoopDefersNonNestableTasks) {
  runner()->PostTask(FROM_HERE, BindSingleUse([this] {
                       order_.push_back("outer");
                       // Posted ahead of "nestable" with zero delay, so only the deferral can
                       // explain its running last, once the outer task has returned.
                       runner()->PostNonNestableDelayedTask(
                           FROM_HERE, Record("non-nestable"), TimeDelta());
                       runner()->PostTask(FROM_HERE, Record("nestable"));
                       RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
                       nested.RunUntilIdle();
                       order_.push_back("outer-end");
                     }));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(order_,
            (Order{"outer", "nestable", "outer-end", "non-nestable"}));
}

TEST_F(SequenceManagerWithPumpTest, RunTaskEventsCarryTheTaskRecordForScheduler) {
  // Default mappings: trace priority 5; the queue is DEFAULT_TQ (1).
  const std::string record =
      trace_event::test::VarIntRecord({{1, 5}, {2, 1}});
  trace_event::SetCategoryEnabledForTesting("toplevel", true);
  // With "scheduler" off in the second pass, the record must vanish while the RunTask event,
  // checked in both passes, remains.
  for (bool scheduler : {true, false}) {
    trace_event::SetCategoryEnabledForTesting("scheduler", scheduler);
    // Otherwise the first pass's record would still be found in the second.
    trace_event::ClearTraceEventsForTesting();
    runner()->PostTask(FROM_HERE, Record("traced"));
    RunLoop().RunUntilIdle();
    const std::string trace = trace_event::SnapshotTrace();
    EXPECT_EQ(trace_event::test::TraceHoldsRecord(
                  trace, SequenceManagerImpl::kSequenceManagerTaskField,
                  record),
              scheduler);
    bool run_task_event = false;
    for (const trace_event::TraceEvent& event :
         trace_event::ParseTrace(trace).events) {
      run_task_event |= event.name == "ThreadControllerImpl::RunTask";
    }
    EXPECT_TRUE(run_task_event);
  }
  trace_event::SetCategoryEnabledForTesting("scheduler", false);
  trace_event::SetCategoryEnabledForTesting("toplevel", false);
  // One entry per pass shows that the task ran with the category on and off.
  EXPECT_EQ(order_, (Order{"traced", "traced"}));
}

}  // namespace
}  // namespace base
