// ThreadPoolServiceThread: the pool's own thread, with an IO pump. It runs
// the delayed-task manager's timer and whatever the thread groups and
// workers post to it (blocked-worker checks, descriptor watches).

#ifndef BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_
#define BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_

#include "base/threading/thread.h"

namespace base {

class ThreadPoolServiceThread : public Thread {
 public:
  ThreadPoolServiceThread();

 protected:
  void Run(RunLoop* run_loop) override;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_
