#include "base/memory/memory_pressure_listener.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"

namespace base {

double MemoryPressureListener::RetainedFraction() const {
  switch (level_) {
    case MemoryPressureLevel::kNone:
      return 1.0;
    case MemoryPressureLevel::kModerate:
      return 0.5;
    case MemoryPressureLevel::kCritical:
      return 0.0;
  }
  return 1.0;
}

// Lives on the main thread, where the process's pressure notifier would
// tell it the level; passes each level to the listener's sequence.
class AsyncMemoryPressureListenerRegistration::Companion
    : public ListObserverBase {
 public:
  Companion() = default;

  void Init(WeakHandle<AsyncMemoryPressureListenerRegistration> registration,
            TaskRunnerRef<SequencedTaskRunner> listener_task_runner,
            int32_t tag, uint8_t flag) {
    registration_ = std::move(registration);
    listener_task_runner_ = std::move(listener_task_runner);
    tag_ = tag;
    flag_ = flag;
    // Here the companion would join the process's notifier under `tag` and
    // `flag` and copy its current level; no notifier exists in this program.
    if (level_ != MemoryPressureLevel::kNone) OnMemoryPressure(level_);
  }

  virtual void OnMemoryPressure(MemoryPressureLevel level) {
    level_ = level;
    PostTask(listener_task_runner_, FROM_HERE,
             BindSingleUse(&AsyncMemoryPressureListenerRegistration::Deliver,
                           registration_, level));
  }

 private:
  MemoryPressureLevel level_ = MemoryPressureLevel::kNone;
  TaskRunnerRef<SequencedTaskRunner> listener_task_runner_;
  WeakHandle<AsyncMemoryPressureListenerRegistration> registration_;
  // What the notifier would be told.
  int32_t tag_ = 0;
  uint8_t flag_ = 0;
};

AsyncMemoryPressureListenerRegistration::
    AsyncMemoryPressureListenerRegistration(const SourceLocation& location,
                                            int32_t tag,
                                            MemoryPressureListener* listener,
                                            uint8_t flag)
    : listener_(listener), location_(location) {
  if (!HasMainThreadTaskRunner() || !HasCurrentSequencedTaskRunner()) return;
  main_task_runner_ = GetMainThreadTaskRunner();
  companion_ = std::make_unique<Companion>();
  PostTask(main_task_runner_, FROM_HERE,
           BindSingleUse(&Companion::Init, companion_.get(),
                         weak_factory_.GetWeakHandle(),
                         GetCurrentSequencedTaskRunner(), tag, flag));
}

AsyncMemoryPressureListenerRegistration::
    ~AsyncMemoryPressureListenerRegistration() {
  if (companion_) {
    // The companion dies on the main thread after the tasks already posted
    // to it. The task owns it, so a main thread that is torn down with the
    // task still queued (or that refuses it, being gone already) frees it
    // with the task instead of leaking it; no other thread uses it then.
    main_task_runner_->PostNonNestableDelayedTask(
        FROM_HERE,
        BindSingleUse([](std::unique_ptr<Companion>) {}, std::move(companion_)),
        TimeDelta());
  }
  weak_factory_.InvalidateAll();
  main_task_runner_.Reset();
  listener_ = nullptr;
}

void AsyncMemoryPressureListenerRegistration::SimulatePressureForTesting(
    MemoryPressureLevel level) {
  if (!companion_) return;
  PostTask(main_task_runner_, FROM_HERE,
           BindSingleUse(&Companion::OnMemoryPressure, companion_.get(),
                         level));
}

void AsyncMemoryPressureListenerRegistration::Deliver(
    MemoryPressureLevel level) {
  TRACE_EVENT("base", "AsyncNotify", "level", level);
  listener_->level_ = level;
  listener_->OnMemoryPressure(level);
}

}  // namespace base
