/*
 * Checks that the runner handed out is the mock environment's own for priorities 0 to 5, and that
 * 6 ends the process.
 */
#include "net/http/request_priority_task_runner.h"

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace net {
namespace {

TEST(RequestPriorityTaskRunnerTest, EveryPriorityGetsTheThreadsRunner) {
  base::MockTimeEnvironment environment;
  for (int32_t priority = 0; priority <= 5; ++priority) {
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner =
        GetRequestPriorityTaskRunner(static_cast<RequestPriority>(priority));
    EXPECT_EQ(runner.get(), environment.runner().get()) << priority;
  }
}

TEST(RequestPriorityTaskRunnerDeathTest, PriorityBeyondHighestIsFatal) {
  // With a default runner in place, a missing one cannot be the cause of the death.
  base::MockTimeEnvironment environment;
  EXPECT_DEATH(GetRequestPriorityTaskRunner(static_cast<RequestPriority>(6)), "");
}

}  // namespace
}  // namespace net
