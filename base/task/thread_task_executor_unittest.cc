/*
 * Checks the executor's effect on the thread around it: which runner is current while it lives,
 * what a runner kept past its end still does, and when the main-thread runner is visible. Each
 * test ends the executor's scope before its last check, because the destructor's effects are part
 * of what is tested. Tasks run only in the first test, which drives a RunLoop.
 */
#include "base/task/thread_task_executor.h"

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ThreadTaskExecutorTest, BecomesTheThreadsRunnerAndRunsTasks) {
  for (MessagePumpType type :
       {MessagePumpType::DEFAULT, MessagePumpType::IO, MessagePumpType::UI}) {
    ThreadTaskExecutor executor(type);
    EXPECT_EQ(GetCurrentSingleThreadTaskRunner(), executor.GetTaskRunner());
    EXPECT_EQ(GetCurrentSequencedTaskRunner().get(),
              executor.GetTaskRunner().get());

    int runs = 0;
    RunLoop run_loop;
    executor.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse([](int* runs) { ++*runs; }, &runs));
    // Posted after the counting task, so the loop has run that one before it quits.
    executor.GetTaskRunner()->PostTask(FROM_HERE, run_loop.QuitClosure());
    run_loop.Run();
    EXPECT_EQ(runs, 1) << static_cast<int>(type);
  }
  EXPECT_FALSE(HasCurrentSingleThreadTaskRunner());
}

TEST(ThreadTaskExecutorTest, DestroyingItMakesKeptRunnersRefusePosts) {
  TaskRunnerRef<SingleThreadTaskRunner> kept;
  {
    ThreadTaskExecutor executor;
    kept = executor.GetTaskRunner();
    EXPECT_TRUE(kept->PostTask(FROM_HERE, BindSingleUse([] {})));
  }
  bool destroyed = false;
  struct SetOnDestroy {
    explicit SetOnDestroy(bool* flag) : flag(flag) {}
    // Clears the source's flag, so that destroying a moved-from object on the way into the task
    // does not set `destroyed` early.
    SetOnDestroy(SetOnDestroy&& other) : flag(std::exchange(other.flag, nullptr)) {}
    ~SetOnDestroy() {
      if (flag) *flag = true;
    }
    bool* flag;
  };
  EXPECT_FALSE(kept->PostTask(
      FROM_HERE,
      BindSingleUse([](SetOnDestroy) { ADD_FAILURE() << "ran"; },
                    SetOnDestroy(&destroyed))));
  EXPECT_TRUE(destroyed);
}

TEST(ThreadTaskExecutorTest, MainThreadFlagPublishesTheMainThreadRunner) {
  EXPECT_FALSE(HasMainThreadTaskRunner());
  {
    ThreadTaskExecutor executor(MessagePumpType::DEFAULT,
                                /*is_main_thread=*/true);
    ASSERT_TRUE(HasMainThreadTaskRunner());
    EXPECT_EQ(GetMainThreadTaskRunner(), executor.GetTaskRunner());
  }
  EXPECT_FALSE(HasMainThreadTaskRunner());
}

}  // namespace
}  // namespace base
