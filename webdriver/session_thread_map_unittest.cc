#include "webdriver/session_thread_map.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {
namespace {

// A session's thread writes its browser's pipe, so SIGPIPE is ignored in
// the process once one starts; the thread's mask is left alone, and a
// browser it starts has SIGPIPE neither blocked nor ignored.
TEST(SessionThreadInfoTest, PipeSignalIsIgnoredAndBrowsersGetItsDefault) {
  SessionThreadInfo info("session-thread-test", true);
  ASSERT_TRUE(info.Start());
  EXPECT_TRUE(PipeSignalIgnoredInProcess());
  struct sigaction action = {};
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &action));
  EXPECT_EQ(SIG_IGN, action.sa_handler);

  base::WaitableEvent done(base::WaitableEvent::ResetMode::MANUAL,
                           base::WaitableEvent::StartState::UNSIGNALED);
  int in_mask = -1;
  std::string child_sees;
  ASSERT_TRUE(info.task_runner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
    sigset_t mask;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0)
      in_mask = sigismember(&mask, SIGPIPE);
    // The child's own view: the blocked and ignored sets of its status.
    base::PeerProcessForTesting child;
    if (child.Start({"cat", "/proc/self/status"}, base::LaunchOptions())) {
      while (std::optional<std::string> line =
                 child.ReadLine(base::TimeDelta::FromSeconds(30))) {
        for (const char* field : {"SigBlk:", "SigIgn:"}) {
          if (line->starts_with(field)) {
            const uint64_t set = std::stoull(line->substr(7), nullptr, 16);
            child_sees += std::string(field) +
                          ((set >> (SIGPIPE - 1)) & 1 ? "pipe " : "none ");
          }
        }
      }
    }
    done.Signal();
  })));
  done.Wait();
  EXPECT_EQ(0, in_mask);
  EXPECT_EQ("SigBlk:none SigIgn:none ", child_sees);
}

}  // namespace
}  // namespace webdriver
