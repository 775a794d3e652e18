/*
 * Orders idle workers by sequence number and switches their reclaim clocks when an insertion or a
 * take changes which one comes first. The set stores plain pointers and reads the numbers through
 * them, so a worker must stay alive while it is a member.
 */
#include "base/task/thread_pool/worker_thread_set.h"

#include "base/check.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base {

bool IdleWorkerSet::BySequenceNumber::operator()(const WorkerThread* a,
                                                 const WorkerThread* b) const {
  return a->sequence_number() < b->sequence_number();
}

IdleWorkerSet::IdleWorkerSet() = default;
IdleWorkerSet::~IdleWorkerSet() = default;

void IdleWorkerSet::Insert(WorkerThread* worker) {
  CHECK(worker);
  // Read before inserting, because afterwards Peek may return the new worker. Adding 3 to {5}
  // starts 5's clock; adding 7 starts 7's own.
  WorkerThread* const previous_first = Peek();
  const bool inserted = workers_.insert(worker).second;
  CHECK(inserted) << "worker already idle";
  if (Peek() != worker) {
    worker->StartReclaimClock();
  } else if (previous_first) {
    previous_first->StartReclaimClock();
  }
}

WorkerThread* IdleWorkerSet::Take() {
  if (workers_.empty())
    return nullptr;
  WorkerThread* const worker = *workers_.begin();
  workers_.erase(workers_.begin());
  if (!workers_.empty())
    (*workers_.begin())->StopReclaimClock();
  return worker;
}

WorkerThread* IdleWorkerSet::Peek() const {
  return workers_.empty() ? nullptr : *workers_.begin();
}

void IdleWorkerSet::Remove(WorkerThread* worker) {
  auto it = workers_.find(worker);
  // A different worker with an equal sequence number would also match in find, so the pointer is
  // compared too.
  CHECK(it != workers_.end() && *it == worker) << "worker is not idle";
  workers_.erase(it);
}

bool IdleWorkerSet::Contains(WorkerThread* worker) const {
  auto it = workers_.find(worker);
  return it != workers_.end() && *it == worker;
}

}  // namespace base
