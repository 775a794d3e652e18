#include "base/task/thread_pool/service_thread.h"

namespace base {

ThreadPoolServiceThread::ThreadPoolServiceThread()
    : Thread("ThreadPoolServiceThread") {}

// Its own frame, so stack traces name the service thread.
[[gnu::noinline]] void ThreadPoolServiceThread::Run(RunLoop* run_loop) {
  Thread::Run(run_loop);
  asm volatile("");
}

}  // namespace base
