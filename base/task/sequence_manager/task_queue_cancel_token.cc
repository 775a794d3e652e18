#include "base/task/sequence_manager/task_queue_cancel_token.h"

#include "base/task/sequence_manager/task_queue_impl.h"

namespace base {

QueueCancelToken::~QueueCancelToken() = default;

bool QueueCancelToken::StillPending() const {
  return weak_factory_.HasWeakHandles();
}

void QueueCancelToken::Cancel() {
  if (weak_factory_.HasWeakHandles()) weak_factory_.InvalidateAll();
  // The queue clears the index whenever the task leaves its heap, so a
  // set index means the queue (and the task in it) still exist. The dead
  // link cannot reach this token any more, so clear the index here.
  if (heap_index_ != -1) {
    const int64_t index = heap_index_;
    heap_index_ = -1;
    queue_->RemoveCancelableDelayedTask(index);
  }
}

}  // namespace base
