// TaskTraits: the attributes of a task posted to the thread pool.
//
//   TaskTraits traits(TaskPriority::BEST_EFFORT, MayBlock(),
//                     TaskShutdownBehavior::BLOCK_SHUTDOWN);
//
// Each attribute may be given at most once, in any order; the others keep
// their defaults. For the enumerated attributes the traits remember whether
// the value was given explicitly.

#ifndef BASE_TASK_TASK_TRAITS_H_
#define BASE_TASK_TASK_TRAITS_H_

#include <cstdint>
#include <optional>
#include <type_traits>

namespace base {

enum class TaskPriority : uint8_t {
  BEST_EFFORT = 0,
  USER_VISIBLE = 1,
  USER_BLOCKING = 2,
  LOWEST = BEST_EFFORT,
  HIGHEST = USER_BLOCKING,
};

enum class TaskShutdownBehavior : uint8_t {
  // May still be running when shutdown completes; not run once it started.
  CONTINUE_ON_SHUTDOWN = 0,
  // Not started once shutdown began; shutdown waits for running ones.
  SKIP_ON_SHUTDOWN = 1,
  // Shutdown waits for every such task, queued or running.
  BLOCK_SHUTDOWN = 2,
};

enum class ThreadPolicy : uint8_t {
  ALLOW_BACKGROUND = 0,
  FOREGROUND_THREADS_ONLY = 1,
};

// The task may block (file or other slow system calls).
struct MayBlock {};
// The task may wait on the base synchronisation primitives.
struct WithBaseSyncPrimitives {};
// The task's priority follows the posting thread's type, capped at `cap`.
struct InheritPriorityCap {
  uint8_t cap;
};

class TaskTraits {
 public:
  constexpr TaskTraits() = default;

  template <typename... Args>
  requires(sizeof...(Args) > 0) constexpr explicit(false)
      TaskTraits(Args... args) {
    static_assert(CountOf<TaskPriority, Args...>() <= 1 &&
                      CountOf<TaskShutdownBehavior, Args...>() <= 1 &&
                      CountOf<ThreadPolicy, Args...>() <= 1 &&
                      CountOf<MayBlock, Args...>() <= 1 &&
                      CountOf<WithBaseSyncPrimitives, Args...>() <= 1 &&
                      CountOf<InheritPriorityCap, Args...>() <= 1,
                  "each trait may be given once");
    (Apply(args), ...);
  }

  TaskPriority priority() const {
    return static_cast<TaskPriority>(priority_ & kValueMask);
  }
  bool priority_set_explicitly() const { return priority_ & kExplicitBit; }
  // The inherit cap, when one was given.
  std::optional<uint8_t> inherit_cap() const {
    if (!(inherit_cap_ & kExplicitBit)) return std::nullopt;
    return static_cast<uint8_t>(inherit_cap_ & kValueMask);
  }
  TaskShutdownBehavior shutdown_behavior() const {
    return static_cast<TaskShutdownBehavior>(shutdown_behavior_ & kValueMask);
  }
  bool shutdown_behavior_set_explicitly() const {
    return shutdown_behavior_ & kExplicitBit;
  }
  ThreadPolicy thread_policy() const {
    return static_cast<ThreadPolicy>(thread_policy_ & kValueMask);
  }
  bool thread_policy_set_explicitly() const {
    return thread_policy_ & kExplicitBit;
  }
  bool may_block() const { return may_block_; }
  bool with_base_sync_primitives() const { return with_base_sync_primitives_; }

  // Replaces the priority (marked explicit).
  void UpdatePriority(TaskPriority priority) {
    priority_ = Explicit(static_cast<uint8_t>(priority));
  }

  friend bool operator==(const TaskTraits&, const TaskTraits&) = default;

 private:
  static constexpr uint8_t kExplicitBit = 0x80;
  static constexpr uint8_t kValueMask = 0x7f;

  static constexpr uint8_t Explicit(uint8_t value) {
    return static_cast<uint8_t>(kExplicitBit | (value & kValueMask));
  }

  template <typename T, typename... Args>
  static constexpr int CountOf() {
    return (0 + ... + (std::is_same_v<T, Args> ? 1 : 0));
  }

  constexpr void Apply(TaskPriority p) {
    priority_ = Explicit(static_cast<uint8_t>(p));
  }
  constexpr void Apply(TaskShutdownBehavior s) {
    shutdown_behavior_ = Explicit(static_cast<uint8_t>(s));
  }
  constexpr void Apply(ThreadPolicy t) {
    thread_policy_ = Explicit(static_cast<uint8_t>(t));
  }
  constexpr void Apply(MayBlock) { may_block_ = true; }
  constexpr void Apply(WithBaseSyncPrimitives) {
    with_base_sync_primitives_ = true;
  }
  constexpr void Apply(InheritPriorityCap c) { inherit_cap_ = Explicit(c.cap); }

  uint8_t priority_ = static_cast<uint8_t>(TaskPriority::USER_BLOCKING);
  uint8_t inherit_cap_ = 0;
  uint8_t shutdown_behavior_ =
      static_cast<uint8_t>(TaskShutdownBehavior::SKIP_ON_SHUTDOWN);
  uint8_t thread_policy_ = static_cast<uint8_t>(ThreadPolicy::ALLOW_BACKGROUND);
  bool may_block_ = false;
  bool with_base_sync_primitives_ = false;
};

}  // namespace base

#endif  // BASE_TASK_TASK_TRAITS_H_
