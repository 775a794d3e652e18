/*
 * Keeps one binary min-heap per priority and stores each entry's position in the queue itself, so
 * a queue can be re-keyed or erased without a search. The handlers read the front task's key from
 * the queue and turn it into Insert, ChangeKey or Erase. A heap index of -1 marks a queue outside
 * the heaps. Place writes slot and index together, which keeps them in step while entries are
 * sifted.
 */
#include "base/task/sequence_manager/work_queue_sets.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/work_queue.h"

namespace base {

WorkQueueSets::WorkQueueSets(const char* name, WorkQueueSetsObserver* observer,
                             size_t priority_count)
    : name_(name), heaps_(priority_count), observer_(observer) {}

WorkQueueSets::~WorkQueueSets() {
  for (Heap& heap : heaps_) {
    for (Entry& entry : heap) entry.queue->SetHeapIndex(-1);
  }
}

WorkQueueSets::Heap& WorkQueueSets::HeapAt(size_t set_index) {
  CHECK(set_index < heaps_.size());
  return heaps_[set_index];
}

const WorkQueueSets::Heap& WorkQueueSets::HeapAt(size_t set_index) const {
  CHECK(set_index < heaps_.size());
  return heaps_[set_index];
}

void WorkQueueSets::AdmitQueue(WorkQueue* queue, size_t set_index) {
  std::optional<TaskOrderKey> key = queue->FrontTaskOrder();
  queue->SetOwnerSets(this);
  queue->SetSetIndex(set_index);
  if (key) Insert(set_index, {*key, queue});
}

void WorkQueueSets::DismissQueue(WorkQueue* queue) {
  // The set index stays untouched, since the erase below still needs it to find the heap.
  queue->SetOwnerSets(nullptr);
  if (queue->heap_index() < 0) return;
  Erase(queue->set_index(), static_cast<size_t>(queue->heap_index()));
}

void WorkQueueSets::MoveQueueToSet(WorkQueue* queue, size_t set_index) {
  std::optional<TaskOrderKey> key = queue->FrontTaskOrder();
  // Saved before the overwrite, because the entry still sits in the old heap.
  const size_t old_set = queue->set_index();
  HeapAt(set_index);  // Checks the index before anything changes.
  queue->SetSetIndex(set_index);
  if (!key || queue->heap_index() < 0) return;
  // Erase comes first because it resets the heap index that Insert then sets. If this was the old
  // set's last queue, the observer hears drained before filled.
  Erase(old_set, static_cast<size_t>(queue->heap_index()));
  Insert(set_index, {*key, queue});
}

void WorkQueueSets::OnFrontTaskChanged(WorkQueue* queue) {
  std::optional<TaskOrderKey> key = queue->FrontTaskOrder();
  const size_t set = queue->set_index();
  // The queue may have gained, lost or kept its key: dropping cancelled tasks can expose a front
  // behind the fence, which takes the queue out of the heap.
  if (key) {
    if (queue->heap_index() >= 0) {
      ChangeKey(set, static_cast<size_t>(queue->heap_index()), *key);
    } else {
      Insert(set, {*key, queue});
    }
  } else if (queue->heap_index() >= 0) {
    Erase(set, static_cast<size_t>(queue->heap_index()));
  }
}

void WorkQueueSets::OnQueueBecameRunnable(WorkQueue* queue) {
  std::optional<TaskOrderKey> key = queue->FrontTaskOrder();
  CHECK(key);
  if (queue->heap_index() >= 0) {
    ChangeKey(queue->set_index(), static_cast<size_t>(queue->heap_index()),
              *key);
    return;
  }
  Insert(queue->set_index(), {*key, queue});
}

void WorkQueueSets::OnTopQueuePopped(WorkQueue* queue) {
  const size_t set = queue->set_index();
  // Popping from another position would break the oldest-first order of this set.
  CHECK(queue->heap_index() == 0);
  std::optional<TaskOrderKey> key = queue->FrontTaskOrder();
  if (key) {
    ChangeKey(set, 0, *key);
  } else {
    Erase(set, 0);
  }
}

void WorkQueueSets::OnQueueFenced(WorkQueue* queue) {
  if (queue->heap_index() < 0) return;
  Erase(queue->set_index(), static_cast<size_t>(queue->heap_index()));
}

std::optional<WorkQueueSets::OldestQueue> WorkQueueSets::OldestQueueInSet(
    size_t set_index) const {
  const Heap& heap = HeapAt(set_index);
  if (heap.empty()) return std::nullopt;
  return OldestQueue{heap.front().queue, heap.front().key};
}

bool WorkQueueSets::SetHasNoQueue(size_t set_index) const {
  return HeapAt(set_index).empty();
}

void WorkQueueSets::Place(Heap& heap, size_t position, Entry entry) {
  entry.queue->SetHeapIndex(static_cast<int64_t>(position));
  heap[position] = entry;
}

void WorkQueueSets::SiftUp(Heap& heap, size_t hole, Entry entry) {
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(entry.key < heap[parent].key)) break;
    Place(heap, hole, heap[parent]);
    hole = parent;
  }
  Place(heap, hole, entry);
}

void WorkQueueSets::SiftDown(Heap& heap, size_t hole, Entry entry) {
  const size_t size = heap.size();
  while (true) {
    const size_t left = 2 * hole + 1;
    if (left >= size) break;
    size_t child = left;
    // Lifting the smaller child keeps it from ending up below a larger sibling.
    if (left + 1 < size && heap[left + 1].key < heap[left].key) child++;
    if (!(heap[child].key < entry.key)) break;
    Place(heap, hole, heap[child]);
    hole = child;
  }
  Place(heap, hole, entry);
}

void WorkQueueSets::Insert(size_t set_index, Entry entry) {
  Heap& heap = HeapAt(set_index);
  const bool was_empty = heap.empty();
  heap.push_back(entry);
  // The push only makes room; SiftUp writes the entry to its final slot along with its heap index.
  SiftUp(heap, heap.size() - 1, entry);
  if (was_empty && observer_) observer_->OnSetFilled(set_index);
}

void WorkQueueSets::ChangeKey(size_t set_index, size_t position,
                              TaskOrderKey key) {
  Heap& heap = HeapAt(set_index);
  CHECK(position < heap.size());
  Entry entry = heap[position];
  // Compared before the overwrite: a larger key can only move down, a smaller one only up. An
  // equal key takes SiftUp and lands where it was.
  const bool greater = entry.key < key;
  entry.key = key;
  if (greater) {
    SiftDown(heap, position, entry);
  } else {
    SiftUp(heap, position, entry);
  }
}

void WorkQueueSets::Erase(size_t set_index, size_t position) {
  Heap& heap = HeapAt(set_index);
  CHECK(position < heap.size());
  heap[position].queue->SetHeapIndex(-1);
  Entry last = heap.back();
  heap.pop_back();
  if (position < heap.size()) {
    // The last entry fills the hole and moves whichever way its key says.
    if (position > 0 && last.key < heap[(position - 1) / 2].key) {
      // Needed when the last entry comes from another branch: in 1, 10, 2, 11, 12, 3, erasing 11
      // puts 3 under 10, so it climbs to slot 1.
      SiftUp(heap, position, last);
    } else {
      SiftDown(heap, position, last);
    }
  }
  // Told last, when the heap and the stored positions are already settled.
  if (heap.empty() && observer_) observer_->OnSetDrained(set_index);
}

}  // namespace base
