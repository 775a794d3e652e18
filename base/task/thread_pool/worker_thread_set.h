// IdleWorkerSet: the idle workers of one thread group, ordered by their
// sequence numbers. The first worker is the standby: it is the next one
// taken and its reclaim clock never runs. Every other member ages: its
// reclaim clock runs from the moment it stopped being first or joined.
//
// Not locked by itself; its group's lock guards it.

#ifndef BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_
#define BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_

#include <cstddef>
#include <set>

namespace base {

class WorkerThread;

class IdleWorkerSet {
 public:
  IdleWorkerSet();
  IdleWorkerSet(const IdleWorkerSet&) = delete;
  IdleWorkerSet& operator=(const IdleWorkerSet&) = delete;
  ~IdleWorkerSet();

  // Adds `worker` (not owned). A worker that is not the new first starts
  // ageing; a new first makes the previous first start ageing instead.
  void Insert(WorkerThread* worker);
  // Removes and returns the first worker (null when empty); the new first
  // stops ageing.
  WorkerThread* Take();
  WorkerThread* Peek() const;
  // Removes `worker`; a worker not in the set is a fatal check.
  void Remove(WorkerThread* worker);
  bool Contains(WorkerThread* worker) const;
  size_t Size() const { return workers_.size(); }
  bool IsEmpty() const { return workers_.empty(); }

 private:
  struct BySequenceNumber {
    bool operator()(const WorkerThread* a, const WorkerThread* b) const;
  };

  std::set<WorkerThread*, BySequenceNumber> workers_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_
