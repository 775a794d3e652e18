// QueueCancelToken: the cancel token that task-queue runners hand out with
// cancellable delayed posts. The posted task carries a WeakHandle to the
// token, through which the queue's delayed heap keeps the task's heap index
// current, so a cancellation removes the task from the heap at once.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_CANCEL_TOKEN_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_CANCEL_TOKEN_H_

#include <cstdint>

#include "base/memory/weak_handle.h"
#include "base/task/delayed_task_handle.h"

namespace base {

class TaskQueueImpl;

class QueueCancelToken : public CancelToken {
 public:
  explicit QueueCancelToken(TaskQueueImpl* queue) : queue_(queue) {}
  ~QueueCancelToken() override;

  // True while the task is queued and neither started nor cancelled.
  bool StillPending() const override;
  // On the queue's thread: makes the task cancelled and, when it waits in
  // the delayed heap, removes it from there.
  void Cancel() override;

  // The handle that travels with the task.
  WeakHandle<QueueCancelToken> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  // The task is about to run: the handle can no longer cancel it.
  void InvalidateWeakHandles() { weak_factory_.InvalidateAll(); }

  int64_t heap_index() const { return heap_index_; }
  void set_heap_index(int64_t index) { heap_index_ = index; }

 private:
  TaskQueueImpl* queue_;
  int64_t heap_index_ = -1;
  WeakHandleFactory<QueueCancelToken> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_CANCEL_TOKEN_H_
