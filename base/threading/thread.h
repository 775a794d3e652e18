// Thread: a named operating-system thread with its own task scheduler (a
// sequence manager with one default queue) driven by a message pump of a
// chosen type. It runs a RunLoop until it is stopped.
//
//   Thread io_thread("ZiveziVerovu IO");
//   CHECK(io_thread.Start(ThreadOptions(MessagePumpType::IO, 0)));
//   io_thread.GetTaskRunner()->PostTask(FROM_HERE, ...);
//   io_thread.Stop();  // runs what is due, then joins
//
// Start, Stop, StopSoon and the destructor belong to the owning thread;
// GetTaskRunner may be called from any thread. A non-joinable thread must
// be kept alive by its owner until its body has returned.

#ifndef BASE_THREADING_THREAD_H_
#define BASE_THREADING_THREAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/platform_thread.h"

namespace base {

class RunLoop;

struct ThreadOptions {
  // Makes the thread's pump on the new thread.
  using MessagePumpFactory = SingleUseCallback<std::unique_ptr<MessagePump>()>;

  ThreadOptions();
  ThreadOptions(MessagePumpType type, size_t size);
  ThreadOptions(ThreadOptions&& other) noexcept;
  ThreadOptions& operator=(ThreadOptions&& other) noexcept;
  ~ThreadOptions();

  MessagePumpType message_pump_type = MessagePumpType::DEFAULT;
  // When set, makes the pump instead of message_pump_type (CUSTOM).
  MessagePumpFactory message_pump_factory;
  // Bytes; 0 takes the platform's default.
  size_t stack_size = 0;
  ThreadType thread_type = ThreadType::kDefault;
  bool joinable = true;
  // The scheduler's settings; the defaults with the pump type when unset.
  std::unique_ptr<SequenceManagerSettings> sequence_manager_settings;
  // Set on the source of a move.
  bool moved_from = false;
};

// The scheduler a Thread owns: an unbound sequence manager, its default
// queue, and the factory of the pump it is bound to on the new thread.
class ThreadSchedulingDelegate {
 public:
  ThreadSchedulingDelegate(MessagePumpType pump_type,
                           ThreadOptions::MessagePumpFactory pump_factory,
                           std::unique_ptr<SequenceManagerSettings> settings);
  ThreadSchedulingDelegate(const ThreadSchedulingDelegate&) = delete;
  ThreadSchedulingDelegate& operator=(const ThreadSchedulingDelegate&) = delete;
  // Drops every task still queued, delayed or not.
  ~ThreadSchedulingDelegate();

  // A new reference to the default queue's runner.
  TaskRunnerRef<SingleThreadTaskRunner> DefaultTaskRunner() const;
  // Makes the pump and binds the manager to it on the calling thread. Only
  // once: a second bind stops the process.
  void BindToCurrentThread();
  // Unregisters the default queue: posts to its runner are refused.
  void ShutDownDefaultQueue();
  bool has_default_queue() const { return static_cast<bool>(default_queue_); }
  MessagePumpType pump_type() const { return pump_type_; }

 private:
  const MessagePumpType pump_type_;
  std::unique_ptr<SequenceManager> sequence_manager_;
  TaskQueueHandle default_queue_;
  const TaskRunnerRef<SingleThreadTaskRunner> default_runner_;
  ThreadOptions::MessagePumpFactory pump_factory_;
};

class Thread : public ThreadEntryDelegate {
 public:
  enum class State : int32_t {
    NOT_STARTED = 0,
    RUNNING = 1,
    STOPPING = 2,
    STOPPED = 3,
  };

  explicit Thread(std::string name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops (and joins) the thread.
  ~Thread() override;

  // Starts with the default options (DEFAULT pump, joinable).
  [[nodiscard]] bool Start();
  // False when the system refused to create the thread; the thread's runner
  // then refuses every post.
  [[nodiscard]] bool Start(ThreadOptions options);

  // Blocks until the thread has bound its scheduler and is about to run its
  // loop; false (at once) when it was never started or failed to start.
  [[nodiscard]] bool WaitUntilThreadStarted();

  // Asks the thread to stop once it has no ready task, without waiting.
  // Delayed tasks that are not due do not keep it alive.
  void StopSoon();
  // StopSoon, then joins.
  void Stop();

  // The thread's runner (a new reference), or null before Start and after
  // the thread's body returned. Any thread.
  TaskRunnerRef<SingleThreadTaskRunner> GetTaskRunner() const;

  // The thread's kernel id; blocks until the started thread has published
  // it.
  PlatformThreadId GetThreadId();

  const std::string& thread_name() const { return name_; }
  State state() const { return state_; }

 protected:
  // Hooks run on the thread around its loop.
  virtual void BeforeRun() {}
  // Runs `run_loop` until it quits.
  virtual void Run(RunLoop* run_loop);
  virtual void AfterRun() {}

 private:
  // ThreadEntryDelegate: the thread's body.
  void EnterThread() override;
  // On the thread: quits its loop once idle.
  void QuitRunLoopWhenIdle();

  bool joinable_ = true;
  State state_ = State::NOT_STARTED;
  PlatformThreadHandle thread_;
  // Guards creation against joining.
  Lock thread_lock_;
  PlatformThreadId id_ = 0;
  WaitableEvent id_event_{WaitableEvent::ResetMode::MANUAL,
                          WaitableEvent::StartState::UNSIGNALED};
  std::unique_ptr<ThreadSchedulingDelegate> scheduling_;
  // Published while the loop runs; used on the thread only.
  RunLoop* run_loop_ = nullptr;
  const std::string name_;
  WaitableEvent start_event_{WaitableEvent::ResetMode::MANUAL,
                             WaitableEvent::StartState::UNSIGNALED};
  bool start_failed_ = false;
  // The scheduler's runner as other threads may read it.
  mutable Lock task_runner_lock_;
  TaskRunnerRef<SingleThreadTaskRunner> task_runner_;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_H_
