/*
 * Assembles a per-thread scheduler from parts made in a fixed order. The constructor makes the
 * pump, a detached sequence manager and its default queue, and only then binds the manager to the
 * pump. GetTaskRunner() hands out the runner of that same queue.
 */
#include "base/task/thread_task_executor.h"

#include <utility>

namespace base {

namespace {

SequenceManagerSettings SettingsFor(MessagePumpType type,
                                    bool is_main_thread) {
  SequenceManagerSettings settings;
  settings.message_pump_type = type;
  settings.is_main_thread = is_main_thread;
  return settings;
}

TaskQueueSpec DefaultQueueSpec() {
  TaskQueueSpec spec;
  spec.name = TaskQueueName::DEFAULT_TQ;
  spec.monitor_quiescence = false;
  spec.notify_observers = true;
  spec.delayed_fences_allowed = false;
  spec.fourth_flag = true;
  spec.non_waking = false;
  return spec;
}

}  // namespace

ThreadTaskExecutor::ThreadTaskExecutor(MessagePumpType type,
                                       bool is_main_thread)
    : pump_type_(type) {
  std::unique_ptr<MessagePump> pump = MakePump(type);
  sequence_manager_ =
      SequenceManager::MakeDetached(SettingsFor(type, is_main_thread));
  default_queue_ = sequence_manager_->MakeTaskQueue(DefaultQueueSpec());
  sequence_manager_->MakeDefaultQueue(default_queue_.get());
  // Comes last, so the default queue is already in place when the manager takes over the pump.
  sequence_manager_->BindWithPump(std::move(pump));
}

ThreadTaskExecutor::~ThreadTaskExecutor() {
  // The queue handle goes before the manager that made the queue.
  default_queue_.reset();
  sequence_manager_.reset();
}

TaskRunnerRef<SingleThreadTaskRunner> ThreadTaskExecutor::GetTaskRunner()
    const {
  return default_queue_.task_runner();
}

}  // namespace base
