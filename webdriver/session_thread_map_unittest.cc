#include "webdriver/session_thread_map.h"

#include <pthread.h>
#include <signal.h>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "gtest/gtest.h"
#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {
namespace {

// A session's thread writes its browser's pipe: it starts with SIGPIPE
// blocked for good, noted for the pipe writes, and so runs every task.
TEST(SessionThreadInfoTest, TheThreadKeepsThePipeSignalBlocked) {
  SessionThreadInfo info("session-thread-test", true);
  ASSERT_TRUE(info.Start());
  base::WaitableEvent done(base::WaitableEvent::ResetMode::MANUAL,
                           base::WaitableEvent::StartState::UNSIGNALED);
  bool noted = false;
  int in_mask = -1;
  ASSERT_TRUE(info.task_runner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
    noted = PipeSignalBlockedOnThisThread();
    sigset_t mask;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0)
      in_mask = sigismember(&mask, SIGPIPE);
    done.Signal();
  })));
  done.Wait();
  EXPECT_TRUE(noted);
  EXPECT_EQ(1, in_mask);
  // Not on the thread that started it.
  EXPECT_FALSE(PipeSignalBlockedOnThisThread());
}

}  // namespace
}  // namespace webdriver
