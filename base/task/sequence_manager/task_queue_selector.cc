/*
 * Keeps a bit mask of the priorities that have work and picks the next work queue from it. The
 * delayed and immediate sets call back into OnSetFilled and OnSetDrained, which update counts_
 * and, on a priority's first fill or last drain, active_priorities_. SelectWorkQueue starts at the
 * lowest set bit, then either looks for immediate work alone or lets SelectDefault weigh both sets
 * by age and starvation count.
 */
#include "base/task/sequence_manager/task_queue_selector.h"

#include <bit>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue.h"

namespace base {

TaskQueueSelector::TaskQueueSelector(
    std::shared_ptr<BoundThreadId> bound_thread,
    const SequenceManagerSettings& settings)
    : bound_thread_(std::move(bound_thread)),
      counts_(settings.priority_settings.priority_count, 0),
      delayed_sets_("delayed", this, settings.priority_settings.priority_count),
      immediate_sets_("immediate", this,
                      settings.priority_settings.priority_count) {
  CHECK_GE(settings.priority_settings.priority_count, 1);
  // active_priorities_ has one bit per priority in a uint64_t, so 63 is the highest index that can
  // be shifted to.
  CHECK_LE(settings.priority_settings.priority_count, 64);
}

TaskQueueSelector::~TaskQueueSelector() = default;

void TaskQueueSelector::AttachQueue(TaskQueueImpl* queue,
                                    QueuePriority priority) {
  delayed_sets_.AdmitQueue(queue->delayed_work_queue(), priority);
  immediate_sets_.AdmitQueue(queue->immediate_work_queue(), priority);
}

void TaskQueueSelector::DetachQueue(TaskQueueImpl* queue) {
  if (!queue->IsEnabled()) return;
  delayed_sets_.DismissQueue(queue->delayed_work_queue());
  immediate_sets_.DismissQueue(queue->immediate_work_queue());
}

void TaskQueueSelector::ChangeQueuePriority(TaskQueueImpl* queue,
                                            QueuePriority priority) {
  CHECK_LT(priority, counts_.size());
  if (queue->IsEnabled()) {
    delayed_sets_.MoveQueueToSet(queue->delayed_work_queue(), priority);
    immediate_sets_.MoveQueueToSet(queue->immediate_work_queue(), priority);
  } else {
    // A disabled queue is in neither set, so only the index stored in its work queues changes;
    // counts and mask stay as they are.
    queue->delayed_work_queue()->SetSetIndex(priority);
    queue->immediate_work_queue()->SetSetIndex(priority);
  }
}

std::optional<QueuePriority> TaskQueueSelector::FirstPriorityWithImmediateWork(
    size_t first) const {
  for (size_t p = first; p < counts_.size(); ++p) {
    // The bit alone may stand for delayed work. With mask 0b101 and only delayed work at priority
    // 0, the loop passes 0, finds no bit at 1 and returns 2 if its immediate set has a queue.
    if ((active_priorities_ >> p) & 1 && !immediate_sets_.SetHasNoQueue(p))
      return static_cast<QueuePriority>(p);
  }
  return std::nullopt;
}

std::optional<QueuePriority> TaskQueueSelector::HighestPendingPriority(
    SelectionMode mode) const {
  // std::countr_zero gives 64 for an empty mask, which is no valid priority, so zero has to be
  // handled first. For 0b110 it gives 1.
  if (active_priorities_ == 0) return std::nullopt;
  const size_t highest = std::countr_zero(active_priorities_);
  if (mode == SelectionMode::DEFAULT)
    return static_cast<QueuePriority>(highest);
  return FirstPriorityWithImmediateWork(highest);
}

WorkQueue* TaskQueueSelector::SelectWorkQueue(SelectionMode mode) {
  if (active_priorities_ == 0) return nullptr;
  const size_t highest = std::countr_zero(active_priorities_);
  // This path leaves immediate_starvation_count_ untouched, so a streak of delayed picks carries
  // on across it.
  if (mode == SelectionMode::SKIP_DELAYED) {
    std::optional<QueuePriority> priority =
        FirstPriorityWithImmediateWork(highest);
    if (!priority) return nullptr;
    return immediate_sets_.OldestQueueInSet(*priority)->queue;
  }
  return SelectDefault(highest);
}

// Every call counts as a selection, even if the caller runs nothing. With immediate work waiting
// behind older delayed work, three calls return delayed queues (count 1, 2, 3) and the fourth
// returns the immediate one and resets the count to 0. One count serves all priorities.
WorkQueue* TaskQueueSelector::SelectDefault(size_t priority) {
  std::optional<WorkQueueSets::OldestQueue> immediate =
      immediate_sets_.OldestQueueInSet(priority);
  WorkQueue* chosen = nullptr;
  if (immediate_starvation_count_ >= kMaxDelayedStarvationTasks) {
    // Delayed work has gone ahead often enough: immediate work first.
    chosen = immediate ? immediate->queue
                       : delayed_sets_.OldestQueueInSet(priority)->queue;
  } else {
    std::optional<WorkQueueSets::OldestQueue> delayed =
        delayed_sets_.OldestQueueInSet(priority);
    // The priority bit is set only while one of the sets has a queue.
    CHECK(immediate || delayed);
    if (!delayed)
      chosen = immediate->queue;
    else if (!immediate)
      chosen = delayed->queue;
    else
      chosen =
          immediate->key < delayed->key ? immediate->queue : delayed->queue;
  }

  if (chosen->queue_type() == WorkQueue::QueueType::kDelayed && immediate)
    ++immediate_starvation_count_;
  else
    immediate_starvation_count_ = 0;
  return chosen;
}

void TaskQueueSelector::OnSetFilled(size_t set_index) {
  CHECK_LT(set_index, counts_.size());
  // The second set to fill at a priority finds the bit already set. The mask is updated before the
  // observer is called, so the observer can already select the new work.
  if (++counts_[set_index] != 1) return;
  const bool had_work = active_priorities_ != 0;
  active_priorities_ |= uint64_t{1} << set_index;
  if (!had_work && observer_) observer_->OnWorkBecameAvailable();
}

void TaskQueueSelector::OnSetDrained(size_t set_index) {
  CHECK_LT(set_index, counts_.size());
  CHECK_GT(counts_[set_index], 0);
  // Going from 2 to 1 keeps the bit, because the other set still has a queue at this priority.
  if (--counts_[set_index] == 0)
    active_priorities_ &= ~(uint64_t{1} << set_index);
}

DictValue TaskQueueSelector::DescribeState() const {
  DictValue state;
  state.SetInt("immediate_starvation_count", immediate_starvation_count_);
  return state;
}

}  // namespace base
