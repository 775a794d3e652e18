/*
 * Keeps the tags of the running task in one thread_local record, which the lookups read without a
 * lock and TaskTagScope swaps in and out. Two process-wide atomic counters supply new tag values.
 * Scopes must close in reverse order on the thread that opened them, since each destructor writes
 * back what its constructor saw.
 */
#include "base/task/task_tags.h"

#include <atomic>

namespace base {

namespace {

// fetch_add returns the value before the increment, so the first tag is 0 and concurrent callers
// get different ones.
std::atomic<int32_t> g_next_sequence_tag{0};
std::atomic<int32_t> g_next_task_tag{0};

struct ThreadTags {
  SequenceTag sequence = SequenceTag::None();
  TaskTag task = TaskTag::None();
  bool thread_bound = true;
  bool runs_synchronously = false;
};

thread_local ThreadTags t_tags;

}  // namespace

SequenceTag SequenceTag::Create() {
  return SequenceTag(g_next_sequence_tag.fetch_add(1));
}

TaskTag TaskTag::Create() { return TaskTag(g_next_task_tag.fetch_add(1)); }

TaskTag TaskTag::Current() { return t_tags.task; }

SequenceTag LazyThreadIndex() {
  if (t_tags.sequence.is_none()) t_tags.sequence = SequenceTag::Create();
  return t_tags.sequence;
}

bool CurrentTaskIsThreadBound() { return t_tags.thread_bound; }

bool CurrentTaskRunsSynchronously() { return t_tags.runs_synchronously; }

TaskTagScope::TaskTagScope(SequenceTag sequence, bool thread_bound,
                           bool runs_synchronously)
    : previous_task_(t_tags.task),
      // A thread without a sequence tag gets one on leaving the scope, so it
      // keeps a tag of its own afterwards.
      previous_sequence_(t_tags.sequence.is_none() ? SequenceTag::Create()
                                                   : t_tags.sequence),
      previous_thread_bound_(t_tags.thread_bound),
      previous_runs_synchronously_(t_tags.runs_synchronously) {
  // The initialisers have saved the old state by now. Each entry takes a new task tag, even for
  // the same sequence.
  t_tags.task = TaskTag::Create();
  t_tags.sequence = sequence;
  t_tags.thread_bound = thread_bound;
  t_tags.runs_synchronously = runs_synchronously;
}

TaskTagScope::~TaskTagScope() {
  t_tags.task = previous_task_;
  t_tags.sequence = previous_sequence_;
  t_tags.thread_bound = previous_thread_bound_;
  t_tags.runs_synchronously = previous_runs_synchronously_;
}

}  // namespace base
