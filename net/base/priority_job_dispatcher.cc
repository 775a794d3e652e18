/*
 * Starts jobs while the running count is below the limit of their priority, and queues the others.
 * Adding a job, finishing one, changing a priority and raising the limits can each lead to a
 * start; the last three go through one helper that takes the job off the queue, counts it and
 * starts it. Limits never decrease from one priority to the next, so if the best waiting job
 * cannot start, no lower one can either. Jobs are held as raw pointers and must outlive their time
 * in the queue.
 */
#include "net/base/priority_job_dispatcher.h"

#include <numeric>

#include "base/check.h"
#include "base/check_op.h"

namespace net {

DispatcherLimits::DispatcherLimits(size_t num_priorities, size_t total_jobs)
    : reserved_slots(num_priorities, 0), total_jobs(total_jobs) {}

bool DispatcherLimits::ReservationsFit() const {
  // Subtracts from the total instead of adding up, since a sum could wrap. With total 1 and
  // reservations {SIZE_MAX, 2} the sum would wrap to 1 and seem to fit; here the first entry
  // already exceeds what is left.
  size_t left = total_jobs;
  for (size_t reserved : reserved_slots) {
    if (reserved > left) return false;
    left -= reserved;
  }
  return true;
}

using QueueHandle = PriorityJobDispatcher::QueueHandle;
using PriorityJobQueue = PriorityJobDispatcher::PriorityJobQueue;

PriorityJobQueue::PriorityJobQueue(size_t num_priorities)
    : lists_(num_priorities) {}

QueueHandle PriorityJobQueue::Insert(Job* job, size_t priority) {
  CHECK_LT(priority, lists_.size());
  std::list<Job*>& list = lists_[priority];
  ++size_;
  // The handle keeps a list iterator, which stays valid while other jobs are inserted or erased.
  // That makes removal from the middle of the queue constant time.
  return QueueHandle(static_cast<int32_t>(priority),
                     list.insert(list.end(), job));
}

QueueHandle PriorityJobQueue::InsertAtFront(Job* job, size_t priority) {
  CHECK_LT(priority, lists_.size());
  std::list<Job*>& list = lists_[priority];
  ++size_;
  return QueueHandle(static_cast<int32_t>(priority),
                     list.insert(list.begin(), job));
}

void PriorityJobQueue::Erase(const QueueHandle& handle) {
  CHECK(!handle.is_null());
  CHECK_LT(static_cast<size_t>(handle.priority_), lists_.size());
  lists_[handle.priority_].erase(handle.position_);
  --size_;
}

QueueHandle PriorityJobQueue::FirstMax() {
  // The test runs before the decrement, so the body sees size - 1 down to 0 and the unsigned index
  // never wraps inside it.
  for (size_t i = lists_.size(); i-- > 0;) {
    if (!lists_[i].empty()) {
      return QueueHandle(static_cast<int32_t>(i), lists_[i].begin());
    }
  }
  return QueueHandle();
}

QueueHandle PriorityJobQueue::FirstMin() {
  for (size_t i = 0; i < lists_.size(); ++i) {
    if (!lists_[i].empty()) {
      return QueueHandle(static_cast<int32_t>(i), lists_[i].begin());
    }
  }
  return QueueHandle();
}

// The number of priorities is fixed here; SetLimits insists on the same number later.
PriorityJobDispatcher::PriorityJobDispatcher(const DispatcherLimits& limits)
    : queue_(limits.reserved_slots.size()),
      max_running_jobs_(limits.reserved_slots.size()) {
  SetLimits(limits);
}

PriorityJobDispatcher::~PriorityJobDispatcher() = default;

QueueHandle PriorityJobDispatcher::Add(Job* job, size_t priority) {
  CHECK(job);
  CHECK_LT(priority, num_priorities());
  if (num_running_jobs_ < max_running_jobs_[priority]) {
    // Counted before Start(), so a job that finishes inside Start() and reports it at once finds
    // itself in the count.
    ++num_running_jobs_;
    job->Start();
    return QueueHandle();
  }
  return queue_.Insert(job, priority);
}

QueueHandle PriorityJobDispatcher::AddAtHead(Job* job, size_t priority) {
  CHECK(job);
  CHECK_LT(priority, num_priorities());
  if (num_running_jobs_ < max_running_jobs_[priority]) {
    ++num_running_jobs_;
    job->Start();
    return QueueHandle();
  }
  return queue_.InsertAtFront(job, priority);
}

void PriorityJobDispatcher::Cancel(const QueueHandle& handle) {
  queue_.Erase(handle);
}

PriorityJobDispatcher::Job* PriorityJobDispatcher::EvictOldestLowest() {
  QueueHandle handle = queue_.FirstMin();
  if (handle.is_null()) return nullptr;
  // Read the job first: the handle's iterator is dead after Erase. The same order matters wherever
  // a job leaves the queue.
  Job* job = handle.job();
  queue_.Erase(handle);
  return job;
}

QueueHandle PriorityJobDispatcher::ChangePriority(const QueueHandle& handle,
                                                  size_t priority) {
  CHECK(!handle.is_null());
  CHECK_LT(priority, num_priorities());
  // Returning early keeps the job's place; reinserting would send it to the back.
  if (static_cast<size_t>(handle.priority()) == priority) return handle;
  if (MaybeDispatchJob(handle, priority)) return QueueHandle();
  Job* job = handle.job();
  queue_.Erase(handle);
  return queue_.Insert(job, priority);
}

void PriorityJobDispatcher::OnJobFinished() {
  CHECK_GT(num_running_jobs_, 0u);
  --num_running_jobs_;
  MaybeDispatchNextJob();
}

DispatcherLimits PriorityJobDispatcher::GetLimits() const {
  const size_t n = num_priorities();
  // The highest limit includes all reservations and the spare slots, so it equals the total. The
  // guard avoids back() on an empty vector.
  DispatcherLimits limits(n, n == 0 ? 0 : max_running_jobs_.back());
  for (size_t i = 1; i < n; ++i) {
    // Neighbouring limits differ by the reservation of the upper one: 7, 8, 10 gives back 1 and 2.
    limits.reserved_slots[i] = max_running_jobs_[i] - max_running_jobs_[i - 1];
  }
  return limits;
}

void PriorityJobDispatcher::SetLimits(const DispatcherLimits& limits) {
  CHECK_EQ(limits.reserved_slots.size(), num_priorities());
  // Must precede the arithmetic below: it ensures that the sum does not wrap and that `spare` does
  // not go below zero.
  CHECK(limits.ReservationsFit());
  const size_t reserved = std::accumulate(limits.reserved_slots.begin(),
                                          limits.reserved_slots.end(),
                                          size_t{0});
  const size_t spare = limits.total_jobs - reserved;
  size_t sum = 0;
  for (size_t i = 0; i < num_priorities(); ++i) {
    sum += limits.reserved_slots[i];
    // Reservations {0, 1, 2} with total 10 leave 7 spare, so the limits become 7, 8 and 10.
    max_running_jobs_[i] = sum + spare;
  }
  // Lowering the limits stops no running job; the count then simply stays above the limit until
  // enough jobs finish.
  while (MaybeDispatchNextJob()) {
  }
}

void PriorityJobDispatcher::SetLimitsToZero() {
  SetLimits(DispatcherLimits(num_priorities(), 0));
}

bool PriorityJobDispatcher::MaybeDispatchNextJob() {
  QueueHandle handle = queue_.FirstMax();
  if (handle.is_null()) return false;
  return MaybeDispatchJob(handle, static_cast<size_t>(handle.priority()));
}

bool PriorityJobDispatcher::MaybeDispatchJob(const QueueHandle& handle,
                                             size_t priority) {
  CHECK_LT(priority, num_priorities());
  // Uses the `priority` argument, not the handle's own, so ChangePriority can test the new
  // priority before moving the job.
  if (num_running_jobs_ >= max_running_jobs_[priority]) return false;
  Job* job = handle.job();
  queue_.Erase(handle);
  ++num_running_jobs_;
  job->Start();
  return true;
}

}  // namespace net
