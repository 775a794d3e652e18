// BatchHandoff: batches of items handed from one thread to another without
// a vector or a task made per batch.
#ifndef WEBDRIVER_SERVER_BATCH_HANDOFF_H_
#define WEBDRIVER_SERVER_BATCH_HANDOFF_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "base/synchronization/lock.h"

namespace webdriver {

// Batches handed from one thread to another, taken out in the order they
// were put in, one per posted run of a task bound once. Their vectors travel
// back emptied, so once a few batches have gone by neither side allocates a
// vector or a task for a batch. Any thread may call any method.
template <typename T>
class BatchHandoff {
 public:
  BatchHandoff() = default;
  BatchHandoff(const BatchHandoff&) = delete;
  BatchHandoff& operator=(const BatchHandoff&) = delete;

  // Queues the items of `*batch` as one batch; `*batch` is left empty, with
  // the room of an earlier batch when one came back.
  void Push(std::vector<T>* batch) {
    base::AutoLock hold(lock_);
    if (count_ == queue_.size()) Grow();
    // The slot's vector was emptied by Pop and has no room.
    queue_[(head_ + count_) % queue_.size()].swap(*batch);
    ++count_;
    if (!spares_.empty()) {
      batch->swap(spares_.back());
      spares_.pop_back();
    }
  }

  // The oldest batch queued, or an empty vector when none is.
  std::vector<T> Pop() {
    std::vector<T> batch;
    base::AutoLock hold(lock_);
    if (count_ == 0) return batch;
    batch.swap(queue_[head_]);
    head_ = (head_ + 1) % queue_.size();
    --count_;
    return batch;
  }

  // Takes back a vector once its items are done with; they are destroyed
  // here, on the calling thread.
  void Recycle(std::vector<T> batch) {
    batch.clear();
    if (batch.capacity() == 0) return;
    base::AutoLock hold(lock_);
    if (spares_.size() < kMaxSpares) spares_.push_back(std::move(batch));
  }

  // An empty vector, with room when one came back.
  std::vector<T> TakeSpare() {
    std::vector<T> spare;
    base::AutoLock hold(lock_);
    if (!spares_.empty()) {
      spare.swap(spares_.back());
      spares_.pop_back();
    }
    return spare;
  }

 private:
  // The vectors kept for reuse; more come back only after a burst.
  static constexpr size_t kMaxSpares = 4;

  // Doubles the ring, keeping the queued batches in order.
  void Grow() {
    std::vector<std::vector<T>> grown(queue_.empty() ? 4 : 2 * queue_.size());
    for (size_t i = 0; i < count_; ++i)
      grown[i].swap(queue_[(head_ + i) % queue_.size()]);
    queue_.swap(grown);
    head_ = 0;
  }

  base::Lock lock_;
  // A ring of count_ batches from head_.
  std::vector<std::vector<T>> queue_;
  size_t head_ = 0;
  size_t count_ = 0;
  std::vector<std::vector<T>> spares_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_BATCH_HANDOFF_H_
