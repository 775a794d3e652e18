// Memory consumers: components that can give memory back when asked, or
// shrink to a limit given in percent of their normal use.
//
// As with pressure listeners (memory_pressure_listener.h), a registration
// keeps a companion on the main thread, where the process's memory
// coordinator would live, and requests travel back to the consumer's
// sequence through a WeakHandle. This program has no coordinator: no request
// ever arrives, and every consumer's limit stays 100.

#ifndef BASE_MEMORY_MEMORY_CONSUMER_H_
#define BASE_MEMORY_MEMORY_CONSUMER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

class MemoryConsumer {
 public:
  virtual ~MemoryConsumer() = default;

  // Give back what can be given back. Called on the registering sequence.
  virtual void OnReleaseMemory() {}
  // memory_limit() changed. Called on the registering sequence.
  virtual void OnUpdateMemoryLimit() {}

  // Percent of the normal memory use this consumer should keep to.
  int32_t memory_limit() const { return memory_limit_; }

 private:
  friend class AsyncMemoryConsumerRegistration;

  int32_t memory_limit_ = 100;
};

// The consumer's characteristics for the coordinator, passed on unread.
struct MemoryConsumerTraits {
  std::array<uint8_t, 11> values{};
};

// Registers `consumer` (not owned; it must outlive the registration) under
// `consumer_id`. Inert when the process has no main-thread runner; otherwise
// the calling thread must have a sequenced runner (fatal check). Without a
// coordinator (always, here) `coordinator_may_be_absent` must be true: the
// main thread stops the process otherwise.
class AsyncMemoryConsumerRegistration {
 public:
  AsyncMemoryConsumerRegistration(std::string_view consumer_id,
                                  std::optional<MemoryConsumerTraits> traits,
                                  MemoryConsumer* consumer, int32_t value,
                                  bool coordinator_may_be_absent);
  AsyncMemoryConsumerRegistration(const AsyncMemoryConsumerRegistration&) =
      delete;
  AsyncMemoryConsumerRegistration& operator=(
      const AsyncMemoryConsumerRegistration&) = delete;
  ~AsyncMemoryConsumerRegistration();

  // Make the companion pass on a release request, or a new limit, on the
  // main thread as the coordinator would. Nothing for an inert
  // registration.
  void SimulateReleaseMemoryForTesting();
  void SimulateMemoryLimitForTesting(int32_t limit);

 private:
  class Companion;

  // On the consumer's sequence.
  void ReleaseMemory();
  void UpdateMemoryLimit(int32_t limit);

  MemoryConsumer* consumer_;  // Not owned.
  TaskRunnerRef<SingleThreadTaskRunner> main_task_runner_;
  std::unique_ptr<Companion> companion_;  // Deleted on the main thread.
  WeakHandleFactory<AsyncMemoryConsumerRegistration> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_MEMORY_MEMORY_CONSUMER_H_
