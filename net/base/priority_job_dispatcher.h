// PriorityJobDispatcher: bounds how many jobs of one kind run at once, keeps
// slots reserved for higher priorities, and queues the rest by priority and
// arrival order.
//
//   DispatcherLimits limits(/*num_priorities=*/3, /*total_jobs=*/10);
//   limits.reserved_slots = {0, 1, 2};   // running limits 7, 8, 10
//   PriorityJobDispatcher dispatcher(limits);
//   PriorityJobDispatcher::QueueHandle handle = dispatcher.Add(&job, 1);
//   ...  // when a started job is done:
//   dispatcher.OnJobFinished();
//
// Priorities run from 0 (lowest) to the number of priorities - 1 (highest).
// The dispatcher never owns jobs. Single sequence.

#ifndef NET_BASE_PRIORITY_JOB_DISPATCHER_H_
#define NET_BASE_PRIORITY_JOB_DISPATCHER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace net {

// How many jobs may run, and how many slots each priority keeps for itself.
struct DispatcherLimits {
  // Every reservation 0.
  DispatcherLimits(size_t num_priorities, size_t total_jobs);

  // Whether the reservations add up to no more than total_jobs, summed
  // without wrapping: reservations near the largest size_t do not fit.
  bool ReservationsFit() const;

  // One per priority (index = priority). Their sum must not exceed
  // total_jobs.
  std::vector<size_t> reserved_slots;
  size_t total_jobs;
};

class PriorityJobDispatcher {
 public:
  // What the dispatcher starts.
  class Job {
   public:
    virtual void Start() = 0;

   protected:
    virtual ~Job() = default;
  };

  class PriorityJobQueue;

  // What a queued job is known by; valid until the job leaves the queue.
  class QueueHandle {
   public:
    // The null handle: refers to no job.
    QueueHandle() = default;

    bool is_null() const { return priority_ < 0; }
    int32_t priority() const { return priority_; }
    // The job, or null for the null handle.
    Job* job() const { return is_null() ? nullptr : *position_; }

   private:
    friend class PriorityJobQueue;
    QueueHandle(int32_t priority, std::list<Job*>::iterator position)
        : priority_(priority), position_(position) {}

    int32_t priority_ = -1;
    std::list<Job*>::iterator position_;
  };

  // Queued jobs, one FIFO list per priority.
  class PriorityJobQueue {
   public:
    explicit PriorityJobQueue(size_t num_priorities);

    QueueHandle Insert(Job* job, size_t priority);
    QueueHandle InsertAtFront(Job* job, size_t priority);
    // The job leaves the queue; `handle` becomes invalid.
    void Erase(const QueueHandle& handle);

    // The oldest job of the highest (lowest) non-empty priority, or the null
    // handle when nothing is queued.
    QueueHandle FirstMax();
    QueueHandle FirstMin();

    size_t num_priorities() const { return lists_.size(); }
    size_t size() const { return size_; }
    size_t size_at(size_t priority) const { return lists_[priority].size(); }

   private:
    std::vector<std::list<Job*>> lists_;
    size_t size_ = 0;
  };

  // Applies SetLimits(limits).
  explicit PriorityJobDispatcher(const DispatcherLimits& limits);
  PriorityJobDispatcher(const PriorityJobDispatcher&) = delete;
  PriorityJobDispatcher& operator=(const PriorityJobDispatcher&) = delete;
  ~PriorityJobDispatcher();

  // Starts `job` at once when fewer jobs run than `priority` allows (the null
  // handle is returned); otherwise queues it at the back (front) of its
  // priority and returns its handle.
  QueueHandle Add(Job* job, size_t priority);
  QueueHandle AddAtHead(Job* job, size_t priority);

  // Removes a queued job; `handle` must not be null.
  void Cancel(const QueueHandle& handle);

  // Removes and returns the oldest job of the lowest non-empty priority, or
  // null when nothing is queued.
  Job* EvictOldestLowest();

  // Moves a queued job to `priority`: it starts when that priority allows
  // (the null handle is returned), else it goes to the back of that
  // priority. The same priority returns `handle` unchanged.
  QueueHandle ChangePriority(const QueueHandle& handle, size_t priority);

  // One running job has finished; may start the next queued job.
  void OnJobFinished();

  // The limits as SetLimits would take them: the lowest priority's
  // reservation always reads 0 (its slots are not told apart from spares).
  DispatcherLimits GetLimits() const;
  // Running limit of priority i = sum of the reservations up to i plus the
  // unreserved rest. Starts as many queued jobs as the new limits allow.
  void SetLimits(const DispatcherLimits& limits);
  // No new job starts until the limits are raised again.
  void SetLimitsToZero();

  size_t num_running_jobs() const { return num_running_jobs_; }
  size_t num_queued_jobs() const { return queue_.size(); }
  size_t num_queued_jobs_at(size_t priority) const {
    return queue_.size_at(priority);
  }
  size_t num_priorities() const { return max_running_jobs_.size(); }

 private:
  // Starts the oldest job of the highest priority if its priority allows;
  // false when nothing started.
  bool MaybeDispatchNextJob();
  // Starts the queued `handle` if `priority` allows; false otherwise.
  [[nodiscard]] bool MaybeDispatchJob(const QueueHandle& handle,
                                      size_t priority);

  PriorityJobQueue queue_;
  // The running limit while a job of each priority starts.
  std::vector<size_t> max_running_jobs_;
  size_t num_running_jobs_ = 0;
};

// The host resolver's name for it: the dispatcher of its resolution jobs.
using PriorityDispatcher = PriorityJobDispatcher;

}  // namespace net

#endif  // NET_BASE_PRIORITY_JOB_DISPATCHER_H_
