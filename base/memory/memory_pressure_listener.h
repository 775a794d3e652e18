// Memory pressure listeners: components that keep caches hear the memory
// pressure level on their own sequence.
//
//   class Cache : public MemoryPressureListener {
//     void OnMemoryPressure(MemoryPressureLevel level) override { Trim(); }
//     AsyncMemoryPressureListenerRegistration registration_{FROM_HERE, 15,
//                                                           this, 0};
//   };
//
// A registration keeps a companion on the main thread, where the process's
// pressure notifier lives, and levels travel back through a WeakHandle, so
// a registration destroyed meanwhile hears nothing. This program has no
// pressure notifier: registrations are made and undone, but no level ever
// arrives and every listener stays at kNone.

#ifndef BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
#define BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_handle.h"
#include "base/observer_list_types.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

enum class MemoryPressureLevel : int32_t {
  kNone = 0,
  kModerate = 1,
  kCritical = 2,
};

class MemoryPressureListener : public ListObserverBase {
 public:
  // Called on the registering sequence with each new level.
  virtual void OnMemoryPressure(MemoryPressureLevel level) = 0;

  // The last level delivered (kNone before any).
  MemoryPressureLevel level() const { return level_; }
  // The share of cached state to keep at that level: 1 for kNone, 0.5 for
  // kModerate, 0 for kCritical.
  double RetainedFraction() const;

 protected:
  MemoryPressureListener() = default;
  ~MemoryPressureListener() override = default;

 private:
  friend class AsyncMemoryPressureListenerRegistration;

  MemoryPressureLevel level_ = MemoryPressureLevel::kNone;
};

// Registers `listener` (not owned; it must outlive the registration) from
// the calling sequence. Inert when the process has no main-thread runner or
// the calling thread no sequenced runner.
class AsyncMemoryPressureListenerRegistration {
 public:
  AsyncMemoryPressureListenerRegistration(const SourceLocation& location,
                                          int32_t tag,
                                          MemoryPressureListener* listener,
                                          uint8_t flag);
  AsyncMemoryPressureListenerRegistration(
      const AsyncMemoryPressureListenerRegistration&) = delete;
  AsyncMemoryPressureListenerRegistration& operator=(
      const AsyncMemoryPressureListenerRegistration&) = delete;
  // Deletes the companion on the main thread; levels still on their way are
  // dropped.
  ~AsyncMemoryPressureListenerRegistration();

  const SourceLocation& location() const { return location_; }

  // Makes the companion report `level` on the main thread as the notifier
  // would. Nothing for an inert registration.
  void SimulatePressureForTesting(MemoryPressureLevel level);

 private:
  class Companion;

  // On the listener's sequence: stores and hands on a delivered level.
  void Deliver(MemoryPressureLevel level);

  MemoryPressureListener* listener_;  // Not owned.
  TaskRunnerRef<SingleThreadTaskRunner> main_task_runner_;
  std::unique_ptr<Companion> companion_;  // Deleted on the main thread.
  const SourceLocation location_;
  WeakHandleFactory<AsyncMemoryPressureListenerRegistration> weak_factory_{
      this};
};

}  // namespace base

#endif  // BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
