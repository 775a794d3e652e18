// ThreadTaskExecutor: gives a plain thread (the program's main thread) a
// complete task scheduler: a message pump, a sequence manager and one
// default task queue whose runner becomes the thread's current default.
//
//   ThreadTaskExecutor executor(MessagePumpType::DEFAULT);
//   RunLoop run_loop;
//   executor.GetTaskRunner()->PostTask(FROM_HERE, run_loop.QuitClosure());
//   run_loop.Run();
//
// Made, used and destroyed on one thread.

#ifndef BASE_TASK_THREAD_TASK_EXECUTOR_H_
#define BASE_TASK_THREAD_TASK_EXECUTOR_H_

#include <memory>

#include "base/message_loop/message_pump.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

class ThreadTaskExecutor {
 public:
  // With `is_main_thread` the runner is also published as the process's
  // main-thread runner.
  explicit ThreadTaskExecutor(MessagePumpType type = MessagePumpType::DEFAULT,
                              bool is_main_thread = false);
  ThreadTaskExecutor(const ThreadTaskExecutor&) = delete;
  ThreadTaskExecutor& operator=(const ThreadTaskExecutor&) = delete;
  // Unregisters the default queue (its runner refuses later posts), then
  // destroys the scheduler with every task still queued.
  ~ThreadTaskExecutor();

  // The default queue's runner.
  TaskRunnerRef<SingleThreadTaskRunner> GetTaskRunner() const;
  MessagePumpType pump_type() const { return pump_type_; }

 private:
  std::unique_ptr<SequenceManager> sequence_manager_;
  TaskQueueHandle default_queue_;
  const MessagePumpType pump_type_;
};

// Another name for ThreadTaskExecutor as the program's main thread uses it.
using MainThreadTaskExecutor = ThreadTaskExecutor;

}  // namespace base

#endif  // BASE_TASK_THREAD_TASK_EXECUTOR_H_
