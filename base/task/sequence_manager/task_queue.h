// The public face of a sequence manager's task queues: the creation record
// (TaskQueueSpec), queue names, priorities, fence positions, the observer
// interface, and TaskQueueHandle, through which users own a queue.
// The queue itself is TaskQueueImpl (task_queue_impl.h).

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_handle.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

class TaskQueueImpl;
class TaskQueueServices;

// Queue names, numbered as the trace format's queue-name enumeration.
enum class TaskQueueName : int32_t {
  UNKNOWN_TQ = 0,
  DEFAULT_TQ = 1,
  TASK_ENVIRONMENT_DEFAULT_TQ = 2,
  TEST2_TQ = 3,
  TEST_TQ = 4,
  CONTROL_TQ = 5,
  SUBTHREAD_CONTROL_TQ = 6,
  SUBTHREAD_DEFAULT_TQ = 7,
  SUBTHREAD_INPUT_TQ = 8,
  UI_BEST_EFFORT_TQ = 9,
  UI_BOOTSTRAP_TQ = 10,
  UI_CONTROL_TQ = 11,
  UI_DEFAULT_TQ = 12,
  UI_NAVIGATION_NETWORK_RESPONSE_TQ = 13,
  UI_RUN_ALL_PENDING_TQ = 14,
  UI_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ = 15,
  UI_THREAD_TQ = 16,
  UI_USER_BLOCKING_TQ = 17,
  UI_USER_INPUT_TQ = 18,
  UI_USER_VISIBLE_TQ = 19,
  IO_BEST_EFFORT_TQ = 20,
  IO_BOOTSTRAP_TQ = 21,
  IO_CONTROL_TQ = 22,
  IO_DEFAULT_TQ = 23,
  IO_NAVIGATION_NETWORK_RESPONSE_TQ = 24,
  IO_RUN_ALL_PENDING_TQ = 25,
  IO_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ = 26,
  IO_THREAD_TQ = 27,
  IO_USER_BLOCKING_TQ = 28,
  IO_USER_INPUT_TQ = 29,
  IO_USER_VISIBLE_TQ = 30,
  COMPOSITOR_TQ = 31,
  DETACHED_TQ = 32,
  FRAME_DEFERRABLE_TQ = 33,
  FRAME_LOADING_CONTROL_TQ = 34,
  FRAME_LOADING_TQ = 35,
  FRAME_PAUSABLE_TQ = 36,
  FRAME_THROTTLEABLE_TQ = 37,
  FRAME_UNPAUSABLE_TQ = 38,
  IDLE_TQ = 39,
  INPUT_TQ = 40,
  IPC_TRACKING_FOR_CACHED_PAGES_TQ = 41,
  NON_WAKING_TQ = 42,
  OTHER_TQ = 43,
  Q5_TQ = 44,
  WEB_SCHEDULING_TQ = 45,
  WORKER_IDLE_TQ = 46,
  WORKER_PAUSABLE_TQ = 47,
  WORKER_THREAD_INTERNAL_TQ = 48,
  WORKER_THROTTLEABLE_TQ = 49,
  WORKER_UNPAUSABLE_TQ = 50,
  WORKER_WEB_SCHEDULING_TQ = 51,
  UI_USER_BLOCKING_DEFERRABLE_TQ = 52,
  IO_USER_BLOCKING_DEFERRABLE_TQ = 53,
  UI_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ = 54,
  IO_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ = 55,
  Q5_USER_VISIBLE_TQ = 56,
  Q5_BEST_EFFORT_TQ = 57,
  NETWORK_SERVICE_THREAD_HIGH_TQ = 58,
  NETWORK_SERVICE_THREAD_DEFAULT_TQ = 59,
  UI_STARTUP_TQ = 60,
  IO_STARTUP_TQ = 61,
  NETWORK_SERVICE_THREAD_THROTTLED_TQ = 62,
  NETWORK_SERVICE_THREAD_IDLE_TQ = 63,
  NETWORK_SERVICE_THREAD_LOWEST_TQ = 64,
  NETWORK_SERVICE_THREAD_LOW_TQ = 65,
  NETWORK_SERVICE_THREAD_MEDIUM_TQ = 66,
  NETWORK_SERVICE_THREAD_HIGHEST_TQ = 67,
};

// The name's text, "PBZERO_UNKNOWN_ENUM_VALUE" for values outside the list.
const char* QueueNameText(TaskQueueName name);

// A queue priority: the index of its work queues' set; 0 is the highest.
using QueuePriority = uint8_t;

struct TaskQueueSpec {
  TaskQueueName name = TaskQueueName::UNKNOWN_TQ;
  bool monitor_quiescence = false;
  bool notify_observers = true;
  bool delayed_fences_allowed = false;
  // Kept by the queue and reported by FourthSpecFlag; nothing else reads it.
  bool fourth_flag = true;
  // The queue's delayed tasks never wake the thread by themselves.
  bool non_waking = false;
};

// Where PlaceFence puts a fence.
enum class FencePosition : int32_t {
  // After every task posted so far.
  kNow = 0,
  // Before every task: blocks the whole queue.
  kBeginningOfTime = 1,
};

// Told around each task of a queue created with notify_observers.
class TaskObserver {
 public:
  virtual ~TaskObserver() = default;
  // `was_blocked_or_low_priority`: the task was posted while the queue was
  // blocked by a fence or had a low priority.
  virtual void WillProcessTask(const TaskRecord& task,
                               bool was_blocked_or_low_priority) = 0;
  virtual void DidProcessTask(const TaskRecord& task) = 0;
};

// A queue throttler hook. No throttler exists; queues only keep the slot.
class QueueThrottler {
 public:
  virtual ~QueueThrottler() = default;
};

// The owner of a queue given to users. Destroying it unregisters the queue
// (through its sequence manager, which must still exist) or, when the queue
// is already unregistered, deletes it.
class TaskQueueHandle {
 public:
  TaskQueueHandle();
  TaskQueueHandle(std::unique_ptr<TaskQueueImpl> queue,
                  WeakHandle<TaskQueueServices> services);
  TaskQueueHandle(TaskQueueHandle&&) noexcept;
  TaskQueueHandle& operator=(TaskQueueHandle&&) noexcept;
  ~TaskQueueHandle();

  // Unregisters or deletes the queue now; the handle becomes empty.
  void reset();

  TaskQueueImpl* get() const { return queue_.get(); }
  TaskQueueImpl* operator->() const;
  explicit operator bool() const { return queue_ != nullptr; }

  // The queue's default runner.
  TaskRunnerRef<SingleThreadTaskRunner> task_runner() const;

 private:
  std::unique_ptr<TaskQueueImpl> queue_;
  WeakHandle<TaskQueueServices> services_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
