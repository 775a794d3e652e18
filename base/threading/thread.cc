/*
 * Runs a task loop on a new operating-system thread around a scheduler that is built beforehand on
 * the starting thread. Start creates the ThreadSchedulingDelegate and publishes its task runner,
 * then creates the thread; EnterThread binds the scheduler there, signals that it is up and runs
 * the loop. StopSoon posts a task that quits the loop once idle, and Stop adds the join. When the
 * loop ends, EnterThread withdraws the runner and destroys the scheduler, so a later Start builds
 * a new one.
 */
#include "base/threading/thread.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/files/file_descriptor_watcher.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/threading/thread_restrictions.h"

namespace base {

// ThreadOptions ---------------------------------------------------------------

ThreadOptions::ThreadOptions() = default;

ThreadOptions::ThreadOptions(MessagePumpType type, size_t size)
    : message_pump_type(type), stack_size(size) {}

// moved_from is not copied: the new object starts with false from its default initializer, even if
// the source had itself been moved from.
ThreadOptions::ThreadOptions(ThreadOptions&& other) noexcept
    : message_pump_type(other.message_pump_type),
      message_pump_factory(std::move(other.message_pump_factory)),
      stack_size(other.stack_size),
      thread_type(other.thread_type),
      joinable(other.joinable),
      sequence_manager_settings(std::move(other.sequence_manager_settings)) {
  other.moved_from = true;
}

ThreadOptions& ThreadOptions::operator=(ThreadOptions&& other) noexcept {
  message_pump_type = other.message_pump_type;
  message_pump_factory = std::move(other.message_pump_factory);
  stack_size = other.stack_size;
  thread_type = other.thread_type;
  joinable = other.joinable;
  sequence_manager_settings = std::move(other.sequence_manager_settings);
  // The target holds usable values again, whatever was moved out of it earlier.
  moved_from = false;
  other.moved_from = true;
  return *this;
}

ThreadOptions::~ThreadOptions() = default;

// ThreadSchedulingDelegate ----------------------------------------------------

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/threading/thread.cc";

// Settings from the caller are taken whole, and pump_type is then not written into them.
std::unique_ptr<SequenceManager> MakeManager(
    MessagePumpType pump_type,
    std::unique_ptr<SequenceManagerSettings> settings) {
  if (settings) return CreateUnboundSequenceManager(std::move(*settings));
  SequenceManagerSettings defaults;
  defaults.message_pump_type = pump_type;
  return CreateUnboundSequenceManager(std::move(defaults));
}

TaskQueueSpec DefaultQueueSpec() {
  TaskQueueSpec spec;
  spec.name = TaskQueueName::DEFAULT_TQ;
  return spec;
}

}  // namespace

// The initializers depend on the members' declaration order: the manager makes the queue, and the
// queue supplies the runner. The factory is only stored, as the pump is made later on the new
// thread.
ThreadSchedulingDelegate::ThreadSchedulingDelegate(
    MessagePumpType pump_type, ThreadOptions::MessagePumpFactory pump_factory,
    std::unique_ptr<SequenceManagerSettings> settings)
    : pump_type_(pump_type),
      sequence_manager_(MakeManager(pump_type, std::move(settings))),
      default_queue_(sequence_manager_->MakeTaskQueue(DefaultQueueSpec())),
      default_runner_(default_queue_.task_runner()),
      pump_factory_(std::move(pump_factory)) {
  sequence_manager_->MakeDefaultQueue(default_queue_.get());
}

// The queue handle is released before the manager that made it.
ThreadSchedulingDelegate::~ThreadSchedulingDelegate() {
  default_queue_.reset();
  sequence_manager_.reset();
}

TaskRunnerRef<SingleThreadTaskRunner>
ThreadSchedulingDelegate::DefaultTaskRunner() const {
  return default_runner_;
}

void ThreadSchedulingDelegate::BindToCurrentThread() {
  // The factory is single use: a second bind has none.
  CHECK(pump_factory_);
  std::unique_ptr<MessagePump> pump = std::move(pump_factory_).Run();
  CHECK(pump);
  sequence_manager_->BindWithPump(std::move(pump));
}

// The manager stays, but has_default_queue() turns false, which is how a later Start knows to
// replace this delegate.
void ThreadSchedulingDelegate::ShutDownDefaultQueue() { default_queue_.reset(); }

// Thread ----------------------------------------------------------------------

Thread::Thread(std::string name) : name_(std::move(name)) {}

// A derived class's part is already destroyed here, so a subclass that overrides the hooks or Run
// has to call Stop in its own destructor.
Thread::~Thread() { Stop(); }

bool Thread::Start() { return Start(ThreadOptions()); }

bool Thread::Start(ThreadOptions options) {
  // The event is manual-reset and stays signaled after a run; without this, GetThreadId after a
  // restart could return before the new id is there.
  id_event_.Reset();
  id_ = 0;

  // A failed start leaves a scheduler whose queue is gone: start afresh.
  if (scheduling_ && !scheduling_->has_default_queue()) scheduling_.reset();
  // Null on the first Start and after a completed run, whose EnterThread dropped it.
  if (!scheduling_) {
    if (options.message_pump_factory) {
      scheduling_ = std::make_unique<ThreadSchedulingDelegate>(
          MessagePumpType::CUSTOM, std::move(options.message_pump_factory),
          std::move(options.sequence_manager_settings));
    } else {
      // Copied so that the lambda holds its own value: it runs on the new thread, when options may
      // be gone.
      const MessagePumpType type = options.message_pump_type;
      scheduling_ = std::make_unique<ThreadSchedulingDelegate>(
          type, BindSingleUse([type] { return MakePump(type); }),
          std::move(options.sequence_manager_settings));
    }
    AutoLock hold(task_runner_lock_);
    task_runner_ = scheduling_->DefaultTaskRunner();
  }

  // Has to come before creation, as the new thread may signal at any moment and a later reset
  // would erase that.
  start_event_.Reset();
  start_failed_ = false;
  state_ = State::RUNNING;

  bool created;
  {
    AutoLock hold(thread_lock_);
    // Only the joinable branch fills thread_, so Stop on a non-joinable thread requests the quit
    // and returns without waiting.
    if (options.joinable) {
      created = PlatformThreadCreate(options.stack_size, this, &thread_,
                                     options.thread_type,
                                     options.message_pump_type);
    } else {
      created = PlatformThreadCreateNonJoinable(options.stack_size, this,
                                                options.thread_type,
                                                options.message_pump_type);
    }
  }
  if (!created) {
    // Nothing will ever run the queue's tasks: refuse them instead.
    start_failed_ = true;
    scheduling_->ShutDownDefaultQueue();
    return false;
  }
  joinable_ = options.joinable;
  return true;
}

bool Thread::WaitUntilThreadStarted() {
  // A refused creation leaves state_ at RUNNING, so start_failed_ is tested too; otherwise the
  // wait would never end.
  if (state_ == State::NOT_STARTED || start_failed_) return false;
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
      SourceLocation("WaitUntilThreadStarted", kFixedFile, 265));
  start_event_.Wait(SourceLocation("WaitUntilThreadStarted", kFixedFile, 266));
  return true;
}

void Thread::StopSoon() {
  // Only the step from RUNNING to STOPPING posts a quit task, so Stop after StopSoon posts no
  // second one and just joins.
  if (state_ != State::RUNNING) return;
  state_ = State::STOPPING;
  // Null when the thread's body has already withdrawn the runner; there is then no loop left to
  // quit.
  if (TaskRunnerRef<SingleThreadTaskRunner> runner = GetTaskRunner()) {
    runner->PostTask(SourceLocation("StopSoon", kFixedFile, 324),
                     BindSingleUse(&Thread::QuitRunLoopWhenIdle, this));
  }
}

void Thread::Stop() {
  AutoLock hold(thread_lock_);
  StopSoon();
  if (!thread_.is_null()) {
    PlatformThreadJoin(thread_);
    // Clearing the handle keeps a second Stop, such as the destructor's, from joining again.
    thread_ = PlatformThreadHandle();
    state_ = State::STOPPED;
  }
}

PlatformThreadId Thread::GetThreadId() {
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
  id_event_.Wait(FROM_HERE);
  return id_;
}

TaskRunnerRef<SingleThreadTaskRunner> Thread::GetTaskRunner() const {
  AutoLock hold(task_runner_lock_);
  return task_runner_;
}

void Thread::Run(RunLoop* run_loop) {
  run_loop->Run(SourceLocation("Run", kFixedFile, 356));
}

void Thread::QuitRunLoopWhenIdle() {
  CHECK(run_loop_);
  run_loop_->QuitWhenIdle();
}

void Thread::EnterThread() {
  SetCurrentThreadName(name_);
  // Stored before the signal, so a caller released from id_event_ reads the new id.
  id_ = CurrentThreadId();
  id_event_.Signal();

  scheduling_->BindToCurrentThread();
  // Code on any sequence can watch descriptors through an IO thread's pump.
  std::optional<FileDescriptorWatcher> fd_watcher;
  if (scheduling_->pump_type() == MessagePumpType::IO) {
    fd_watcher.emplace(scheduling_->DefaultTaskRunner());
  }
  // Runs before start_event_ is signaled, so WaitUntilThreadStarted also waits for a subclass's
  // setup.
  BeforeRun();
  start_event_.Signal();

  // An optional lets the teardown below destroy the loop at a chosen point, after the scheduler.
  std::optional<RunLoop> run_loop;
  run_loop.emplace();
  run_loop_ = &*run_loop;
  Run(run_loop_);
  AfterRun();

  {
    // The runner is withdrawn before the scheduler goes, so GetTaskRunner gives null from here on.
    AutoLock hold(task_runner_lock_);
    task_runner_ = nullptr;
  }
  // Tasks still queued, delayed or not, are destroyed unrun.
  scheduling_.reset();
  run_loop_ = nullptr;
  run_loop.reset();
  fd_watcher.reset();
}

}  // namespace base
