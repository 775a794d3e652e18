// Per-thread tags of the running sequence and task.
//
// Every sequence of tasks has a SequenceTag and every running task a fresh
// TaskTag. The task machinery opens a TaskTagScope around each task it runs,
// so code can tell without locks whether it runs on a given sequence. A
// thread that runs no task still gets a sequence tag of its own on first use
// (LazyThreadIndex).

#ifndef BASE_TASK_TASK_TAGS_H_
#define BASE_TASK_TASK_TAGS_H_

#include <cstdint>

namespace base {

// A process-unique sequence tag: 0, 1, 2 ... in creation order; -1 is none.
class SequenceTag {
 public:
  constexpr explicit SequenceTag(int32_t value) : value_(value) {}
  static SequenceTag Create();
  static constexpr SequenceTag None() { return SequenceTag(-1); }

  constexpr int32_t value() const { return value_; }
  constexpr bool is_none() const { return value_ == -1; }
  friend constexpr bool operator==(SequenceTag, SequenceTag) = default;

 private:
  int32_t value_;
};

// A process-unique task tag, from its own counter; -1 is none.
class TaskTag {
 public:
  constexpr explicit TaskTag(int32_t value) : value_(value) {}
  static TaskTag Create();
  static constexpr TaskTag None() { return TaskTag(-1); }
  // The tag of the task the calling thread is running (none outside tasks).
  static TaskTag Current();

  constexpr int32_t value() const { return value_; }
  constexpr bool is_none() const { return value_ == -1; }
  friend constexpr bool operator==(TaskTag, TaskTag) = default;

 private:
  int32_t value_;
};

// The calling thread's current sequence tag. A thread without one gets a new
// tag, which stays its own from then on.
SequenceTag LazyThreadIndex();

// Whether the calling thread's current task is bound to this thread (true
// outside tasks).
bool CurrentTaskIsThreadBound();
// Whether the calling thread's current task runs synchronously (false outside
// tasks).
bool CurrentTaskRunsSynchronously();

// Installs the tags of a task for its run and restores the previous ones
// when it ends. Scopes nest.
class TaskTagScope {
 public:
  TaskTagScope(SequenceTag sequence, bool thread_bound,
               bool runs_synchronously);
  TaskTagScope(const TaskTagScope&) = delete;
  TaskTagScope& operator=(const TaskTagScope&) = delete;
  ~TaskTagScope();

 private:
  TaskTag previous_task_;
  SequenceTag previous_sequence_;
  bool previous_thread_bound_;
  bool previous_runs_synchronously_;
};

}  // namespace base

#endif  // BASE_TASK_TASK_TAGS_H_
