/*
 * Keeps task queues in a binary min-heap keyed by the latest time of their next wake-up, and tells
 * the subclass when the front wake-up changes. Each queue stores its own heap position, so
 * SetQueueWakeUp finds an entry without a search; Place writes slot and position together to keep
 * them in step. One subclass forwards front changes to TaskQueueServices, the other ignores them.
 */
#include "base/task/sequence_manager/wake_up_queue.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_services.h"

namespace base {

namespace {

// The heap key: the wake-up's latest time.
MonotonicTime Key(const WakeUp& wake_up) { return wake_up.latest_time(); }

bool SameWakeUp(const std::optional<WakeUp>& a,
                const std::optional<WakeUp>& b) {
  return a == b;
}

// Milliseconds as a double, infinities as the largest or smallest double.
double MillisecondsOrLimit(TimeDelta delta) {
  if (delta.IsMax()) return std::numeric_limits<double>::max();
  if (delta.IsMin()) return std::numeric_limits<double>::lowest();
  return delta.InMillisecondsF();
}

}  // namespace

WakeUpQueue::WakeUpQueue(std::shared_ptr<BoundThreadId> bound_thread)
    : bound_thread_(std::move(bound_thread)) {}

WakeUpQueue::~WakeUpQueue() {
  bound_thread_.reset();
  for (WaitingQueueEntry& entry : heap_)
    entry.queue->set_wake_up_heap_index(-1);
}

void WakeUpQueue::Place(size_t position, const WaitingQueueEntry& entry) {
  entry.queue->set_wake_up_heap_index(static_cast<int64_t>(position));
  heap_[position] = entry;
}

// Parents slide down into the hole and the entry is written once at the end. With keys 10, 20, 30
// and a new 5 at position 3, 20 moves to 3, 10 moves to 1 and 5 lands at 0.
void WakeUpQueue::SiftUp(size_t hole, WaitingQueueEntry entry) {
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(Key(entry.wake_up) < Key(heap_[parent].wake_up))) break;
    Place(hole, heap_[parent]);
    hole = parent;
  }
  Place(hole, entry);
}

void WakeUpQueue::SiftDown(size_t hole, WaitingQueueEntry entry) {
  const size_t size = heap_.size();
  while (true) {
    const size_t left = 2 * hole + 1;
    if (left >= size) break;
    size_t child = left;
    if (left + 1 < size &&
        Key(heap_[left + 1].wake_up) < Key(heap_[left].wake_up)) {
      child = left + 1;
    }
    if (!(Key(heap_[child].wake_up) < Key(entry.wake_up))) break;
    Place(hole, heap_[child]);
    hole = child;
  }
  Place(hole, entry);
}

void WakeUpQueue::EraseAt(size_t position) {
  CHECK(position < heap_.size());
  heap_[position].queue->set_wake_up_heap_index(-1);
  WaitingQueueEntry last = heap_.back();
  heap_.pop_back();
  if (position == heap_.size()) return;
  // The last entry can come from another branch and be earlier than its new parent. With keys 1,
  // 10, 2, 11, 12, 3, erasing position 3 puts key 3 under key 10, so it must go up.
  if (position > 0 &&
      Key(last.wake_up) < Key(heap_[(position - 1) / 2].wake_up)) {
    SiftUp(position, last);
  } else {
    SiftDown(position, last);
  }
}

void WakeUpQueue::SetQueueWakeUp(TaskQueueImpl* queue, CachedNow* now,
                                 std::optional<WakeUp> wake_up) {
  const std::optional<WakeUp> previous_top = NextWakeUp();
  const int64_t index = queue->wake_up_heap_index();
  if (wake_up) {
    if (index < 0) {
      heap_.push_back({*wake_up, queue});
      SiftUp(heap_.size() - 1, {*wake_up, queue});
    } else {
      CHECK(static_cast<size_t>(index) < heap_.size());
      const size_t position = static_cast<size_t>(index);
      // Taken before the slot is overwritten. An equal key goes to SiftUp, which rewrites the
      // entry in place, so a changed time or leeway with the same latest time is still stored.
      const bool later = Key(heap_[position].wake_up) < Key(*wake_up);
      if (later) {
        SiftDown(position, {*wake_up, queue});
      } else {
        SiftUp(position, {*wake_up, queue});
      }
    }
  } else if (index >= 0) {
    EraseAt(static_cast<size_t>(index));
  }
  const std::optional<WakeUp> new_top = NextWakeUp();
  if (SameWakeUp(previous_top, new_top)) return;
  EarliestWakeUpChanged(now, new_top);
}

std::optional<WakeUp> WakeUpQueue::NextWakeUp() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.front().wake_up;
}

void WakeUpQueue::MoveReadyDelayedTasksToQueues(CachedNow* now,
                                                EnqueueOrder enqueue_order) {
  // The heap is ordered by latest time, but due is judged by the earliest. Behind a front entry
  // with the window 100 to 100, one with the window 95 to 105 waits at 97; that is within its
  // leeway, as no entry has an earlier latest time than the front.
  auto top_is_due = [&] {
    return !heap_.empty() &&
           heap_.front().wake_up.earliest_time() <= now->Get();
  };
  if (!top_is_due()) return;
  while (top_is_due()) {
    // Moving the tasks refreshes the queue's wake-up, which moves or
    // removes its entry.
    TaskQueueImpl* queue = heap_.front().queue;
    queue->MoveReadyDelayedTasks(now, enqueue_order);
    // A queue that stays due at the top had nothing ripe to move; don't
    // spin on it.
    if (top_is_due() && heap_.front().queue == queue) break;
  }
  // A refresh can move or remove the front entry and bring up another queue, which then needs its
  // own refresh; the pass ends when the queue just refreshed is still in front.
  TaskQueueImpl* refreshed = nullptr;
  while (!heap_.empty() && heap_.front().queue != refreshed) {
    refreshed = heap_.front().queue;
    refreshed->RefreshWakeUp(now);
  }
}

void WakeUpQueue::DropCancelledFromFront(CachedNow* now) {
  // The work is done in the condition: the call must return false once it has nothing more to
  // drop, or the loop would not end.
  while (!heap_.empty() &&
         heap_.front().queue->DropCancelledDelayedTasksFromFront(now)) {
  }
}

DictValue WakeUpQueue::DescribeWakeUpQueue(MonotonicTime now) const {
  DictValue state;
  state.SetCString("name", WakeUpQueueName());
  state.SetInt("registered_delay_count", static_cast<int32_t>(heap_.size()));
  if (!heap_.empty()) {
    // Uses the wanted time, not the heap key, so leeway is left out; a wake-up 10 ms overdue gives
    // -10.
    state.SetDouble("next_delay_ms",
                    MillisecondsOrLimit(heap_.front().wake_up.time - now));
  }
  return state;
}

// --- DefaultWakeUpQueue ---

DefaultWakeUpQueue::DefaultWakeUpQueue(
    std::shared_ptr<BoundThreadId> bound_thread, TaskQueueServices* services)
    : WakeUpQueue(std::move(bound_thread)), services_(services) {}

DefaultWakeUpQueue::~DefaultWakeUpQueue() { services_ = nullptr; }

void DefaultWakeUpQueue::ForgetQueue(TaskQueueImpl* queue) {
  CachedNow now(services_->GetClock());
  SetQueueWakeUp(queue, &now, std::nullopt);
}

void DefaultWakeUpQueue::EarliestWakeUpChanged(CachedNow* now,
                                               std::optional<WakeUp> wake_up) {
  services_->UpdateNextWakeUp(now, wake_up);
}

const char* DefaultWakeUpQueue::WakeUpQueueName() const {
  return "DefaultWakeUpQueue";
}

// --- NonWakingWakeUpQueue ---

NonWakingWakeUpQueue::NonWakingWakeUpQueue(
    std::shared_ptr<BoundThreadId> bound_thread)
    : WakeUpQueue(std::move(bound_thread)) {}

NonWakingWakeUpQueue::~NonWakingWakeUpQueue() = default;

void NonWakingWakeUpQueue::ForgetQueue(TaskQueueImpl* queue) {
  // A null clock is enough here: SetQueueWakeUp only passes it on, and EarliestWakeUpChanged below
  // ignores it.
  SetQueueWakeUp(queue, nullptr, std::nullopt);
}

void NonWakingWakeUpQueue::EarliestWakeUpChanged(CachedNow*,
                                                 std::optional<WakeUp>) {}

const char* NonWakingWakeUpQueue::WakeUpQueueName() const {
  return "NonWakingWakeUpQueue";
}

}  // namespace base
