/*
 * Turns queue names into text and gives queue handles their ownership rules. A TaskQueueHandle
 * holds its queue by unique_ptr, together with a weak link to the services that know the queue.
 * Destruction, move assignment and an explicit call all go through reset(), which deletes an
 * unregistered queue itself but passes a registered one to UnregisterTaskQueue. operator-> and
 * task_runner() demand a non-empty handle, while reset() accepts an empty one.
 */
#include "base/task/sequence_manager/task_queue.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_services.h"

namespace base {

// The results are string literals, so they stay valid for the whole run of the program and nobody
// frees them.
const char* QueueNameText(TaskQueueName name) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // name added to the enum but not here. Each case returns the enumerator's own spelling.
  switch (name) {
    // Zero is a listed name of its own, so a spec left at its default gives this text and not the
    // fallback after the switch.
    case TaskQueueName::UNKNOWN_TQ:
      return "UNKNOWN_TQ";
    case TaskQueueName::DEFAULT_TQ:
      return "DEFAULT_TQ";
    case TaskQueueName::TASK_ENVIRONMENT_DEFAULT_TQ:
      return "TASK_ENVIRONMENT_DEFAULT_TQ";
    case TaskQueueName::TEST2_TQ:
      return "TEST2_TQ";
    case TaskQueueName::TEST_TQ:
      return "TEST_TQ";
    case TaskQueueName::CONTROL_TQ:
      return "CONTROL_TQ";
    case TaskQueueName::SUBTHREAD_CONTROL_TQ:
      return "SUBTHREAD_CONTROL_TQ";
    case TaskQueueName::SUBTHREAD_DEFAULT_TQ:
      return "SUBTHREAD_DEFAULT_TQ";
    case TaskQueueName::SUBTHREAD_INPUT_TQ:
      return "SUBTHREAD_INPUT_TQ";
    case TaskQueueName::UI_BEST_EFFORT_TQ:
      return "UI_BEST_EFFORT_TQ";
    case TaskQueueName::UI_BOOTSTRAP_TQ:
      return "UI_BOOTSTRAP_TQ";
    case TaskQueueName::UI_CONTROL_TQ:
      return "UI_CONTROL_TQ";
    case TaskQueueName::UI_DEFAULT_TQ:
      return "UI_DEFAULT_TQ";
    case TaskQueueName::UI_NAVIGATION_NETWORK_RESPONSE_TQ:
      return "UI_NAVIGATION_NETWORK_RESPONSE_TQ";
    case TaskQueueName::UI_RUN_ALL_PENDING_TQ:
      return "UI_RUN_ALL_PENDING_TQ";
    case TaskQueueName::UI_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ:
      return "UI_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ";
    case TaskQueueName::UI_THREAD_TQ:
      return "UI_THREAD_TQ";
    case TaskQueueName::UI_USER_BLOCKING_TQ:
      return "UI_USER_BLOCKING_TQ";
    case TaskQueueName::UI_USER_INPUT_TQ:
      return "UI_USER_INPUT_TQ";
    case TaskQueueName::UI_USER_VISIBLE_TQ:
      return "UI_USER_VISIBLE_TQ";
    case TaskQueueName::IO_BEST_EFFORT_TQ:
      return "IO_BEST_EFFORT_TQ";
    case TaskQueueName::IO_BOOTSTRAP_TQ:
      return "IO_BOOTSTRAP_TQ";
    case TaskQueueName::IO_CONTROL_TQ:
      return "IO_CONTROL_TQ";
    case TaskQueueName::IO_DEFAULT_TQ:
      return "IO_DEFAULT_TQ";
    case TaskQueueName::IO_NAVIGATION_NETWORK_RESPONSE_TQ:
      return "IO_NAVIGATION_NETWORK_RESPONSE_TQ";
    case TaskQueueName::IO_RUN_ALL_PENDING_TQ:
      return "IO_RUN_ALL_PENDING_TQ";
    case TaskQueueName::IO_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ:
      return "IO_SERVICE_WORKER_STORAGE_CONTROL_RESPONSE_TQ";
    case TaskQueueName::IO_THREAD_TQ:
      return "IO_THREAD_TQ";
    case TaskQueueName::IO_USER_BLOCKING_TQ:
      return "IO_USER_BLOCKING_TQ";
    case TaskQueueName::IO_USER_INPUT_TQ:
      return "IO_USER_INPUT_TQ";
    case TaskQueueName::IO_USER_VISIBLE_TQ:
      return "IO_USER_VISIBLE_TQ";
    case TaskQueueName::COMPOSITOR_TQ:
      return "COMPOSITOR_TQ";
    case TaskQueueName::DETACHED_TQ:
      return "DETACHED_TQ";
    case TaskQueueName::FRAME_DEFERRABLE_TQ:
      return "FRAME_DEFERRABLE_TQ";
    case TaskQueueName::FRAME_LOADING_CONTROL_TQ:
      return "FRAME_LOADING_CONTROL_TQ";
    case TaskQueueName::FRAME_LOADING_TQ:
      return "FRAME_LOADING_TQ";
    case TaskQueueName::FRAME_PAUSABLE_TQ:
      return "FRAME_PAUSABLE_TQ";
    case TaskQueueName::FRAME_THROTTLEABLE_TQ:
      return "FRAME_THROTTLEABLE_TQ";
    case TaskQueueName::FRAME_UNPAUSABLE_TQ:
      return "FRAME_UNPAUSABLE_TQ";
    case TaskQueueName::IDLE_TQ:
      return "IDLE_TQ";
    case TaskQueueName::INPUT_TQ:
      return "INPUT_TQ";
    case TaskQueueName::IPC_TRACKING_FOR_CACHED_PAGES_TQ:
      return "IPC_TRACKING_FOR_CACHED_PAGES_TQ";
    case TaskQueueName::NON_WAKING_TQ:
      return "NON_WAKING_TQ";
    case TaskQueueName::OTHER_TQ:
      return "OTHER_TQ";
    case TaskQueueName::Q5_TQ:
      return "Q5_TQ";
    case TaskQueueName::WEB_SCHEDULING_TQ:
      return "WEB_SCHEDULING_TQ";
    case TaskQueueName::WORKER_IDLE_TQ:
      return "WORKER_IDLE_TQ";
    case TaskQueueName::WORKER_PAUSABLE_TQ:
      return "WORKER_PAUSABLE_TQ";
    case TaskQueueName::WORKER_THREAD_INTERNAL_TQ:
      return "WORKER_THREAD_INTERNAL_TQ";
    case TaskQueueName::WORKER_THROTTLEABLE_TQ:
      return "WORKER_THROTTLEABLE_TQ";
    case TaskQueueName::WORKER_UNPAUSABLE_TQ:
      return "WORKER_UNPAUSABLE_TQ";
    case TaskQueueName::WORKER_WEB_SCHEDULING_TQ:
      return "WORKER_WEB_SCHEDULING_TQ";
    case TaskQueueName::UI_USER_BLOCKING_DEFERRABLE_TQ:
      return "UI_USER_BLOCKING_DEFERRABLE_TQ";
    case TaskQueueName::IO_USER_BLOCKING_DEFERRABLE_TQ:
      return "IO_USER_BLOCKING_DEFERRABLE_TQ";
    case TaskQueueName::UI_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ:
      return "UI_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ";
    case TaskQueueName::IO_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ:
      return "IO_BEFORE_UNLOAD_BROWSER_RESPONSE_TQ";
    case TaskQueueName::Q5_USER_VISIBLE_TQ:
      return "Q5_USER_VISIBLE_TQ";
    case TaskQueueName::Q5_BEST_EFFORT_TQ:
      return "Q5_BEST_EFFORT_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_HIGH_TQ:
      return "NETWORK_SERVICE_THREAD_HIGH_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_DEFAULT_TQ:
      return "NETWORK_SERVICE_THREAD_DEFAULT_TQ";
    case TaskQueueName::UI_STARTUP_TQ:
      return "UI_STARTUP_TQ";
    case TaskQueueName::IO_STARTUP_TQ:
      return "IO_STARTUP_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_THROTTLED_TQ:
      return "NETWORK_SERVICE_THREAD_THROTTLED_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_IDLE_TQ:
      return "NETWORK_SERVICE_THREAD_IDLE_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_LOWEST_TQ:
      return "NETWORK_SERVICE_THREAD_LOWEST_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_LOW_TQ:
      return "NETWORK_SERVICE_THREAD_LOW_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_MEDIUM_TQ:
      return "NETWORK_SERVICE_THREAD_MEDIUM_TQ";
    case TaskQueueName::NETWORK_SERVICE_THREAD_HIGHEST_TQ:
      return "NETWORK_SERVICE_THREAD_HIGHEST_TQ";
  }
  // Reached when the value matches no enumerator, as an integer cast to the enum may; 68, one past
  // the last listed name, ends here. Callers therefore never get null.
  return "PBZERO_UNKNOWN_ENUM_VALUE";
}

// An empty handle owns no queue, so reset() and the destructor do nothing on it.
TaskQueueHandle::TaskQueueHandle() = default;

// Takes sole ownership of the queue. The services are held weakly, so a handle does not keep them
// alive.
TaskQueueHandle::TaskQueueHandle(std::unique_ptr<TaskQueueImpl> queue,
                                 WeakHandle<TaskQueueServices> services)
    : queue_(std::move(queue)), services_(std::move(services)) {}

// Moving the unique_ptr leaves the source null, so the source's destructor finds nothing to
// unregister.
TaskQueueHandle::TaskQueueHandle(TaskQueueHandle&&) noexcept = default;

TaskQueueHandle& TaskQueueHandle::operator=(TaskQueueHandle&& other) noexcept {
  // Without this test a self-move would give up the very queue it is meant to keep.
  if (this != &other) {
    // The old queue leaves through reset() first, so a registered one is handed to its services;
    // assigning over queue_ would delete it directly instead.
    reset();
    queue_ = std::move(other.queue_);
    services_ = std::move(other.services_);
  }
  return *this;
}

TaskQueueHandle::~TaskQueueHandle() { reset(); }

void TaskQueueHandle::reset() {
  if (!queue_) return;
  // An unregistered queue needs no services and can be deleted after they are gone, so this branch
  // must come before the CHECK below.
  if (queue_->IsUnregistered()) {
    queue_.reset();
    return;
  }
  // A registered queue is still known to its manager, which must be alive
  // to shut it down.
  TaskQueueServices* services = services_.get();
  CHECK(services);
  // Ownership is passed on here, so the handle no longer deletes the queue itself.
  services->UnregisterTaskQueue(std::move(queue_));
  services_.reset();
}

TaskQueueImpl* TaskQueueHandle::operator->() const {
  // An empty handle stops here instead of yielding a null pointer; get() and operator bool are the
  // ways to test first.
  CHECK(queue_);
  return queue_.get();
}

TaskRunnerRef<SingleThreadTaskRunner> TaskQueueHandle::task_runner() const {
  // The runner is looked up through the queue, so an empty handle has none to give.
  CHECK(queue_);
  return queue_->DefaultTaskRunner();
}

}  // namespace base
