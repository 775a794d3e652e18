/*
 * Keeps task sources in a binary max-heap stored in a vector, where the children of entry i sit at
 * 2i+1 and 2i+2. Entries settle through Place, which writes the new index into the source; Holds,
 * Remove and UpdateSortKey depend on that index being right. CountIn and CountOut keep the two
 * priority counts in step with the heap.
 */
#include "base/task/thread_pool/task_source_queue.h"

#include <optional>
#include <utility>

#include "base/check.h"

namespace base {

TaskSourceQueue::TaskSourceQueue() = default;

TaskSourceQueue::~TaskSourceQueue() {
  if (flush_on_destroy_) {
    while (!IsEmpty()) {
      TaskSourceRegistration registration = PopTaskSource();
      std::optional<TaskRecord> task = registration.Clear(nullptr);
      if (task && task->callback) std::move(task->callback).Run();
    }
  }
  // Clears the index in each source first, so that one that outlives the queue does not still
  // claim a place in it.
  for (Entry& entry : heap_)
    entry.registration->set_heap_index(TaskSource::kNoIndex);
  heap_.clear();
}

void TaskSourceQueue::Push(TaskSourceRegistration registration,
                           SortKey sort_key) {
  CHECK(registration);
  CountIn(sort_key);
  heap_.push_back(Entry{std::move(registration), sort_key});
  SiftUp(heap_.size() - 1);
}

const SortKey& TaskSourceQueue::PeekSortKey() const {
  CHECK(!IsEmpty());
  return heap_.front().key;
}

TaskSourceRegistration& TaskSourceQueue::PeekTaskSource() {
  CHECK(!IsEmpty());
  return heap_.front().registration;
}

TaskSourceRegistration TaskSourceQueue::PopTaskSource() {
  CHECK(!IsEmpty());
  return TakeAt(0).registration;
}

TaskSourceRegistration TaskSourceQueue::Remove(TaskSource* source) {
  if (IsEmpty() || !Holds(source)) return TaskSourceRegistration();
  return TakeAt(source->heap_index()).registration;
}

void TaskSourceQueue::UpdateSortKey(TaskSource* source, SortKey sort_key) {
  if (!Holds(source)) return;
  const size_t index = source->heap_index();
  // Copied, because the slot is overwritten before the comparison that picks the direction. An
  // unchanged key takes the SiftDown branch, which stops at once and leaves the entry where it is.
  const SortKey old_key = heap_[index].key;
  CountOut(old_key);
  CountIn(sort_key);
  heap_[index].key = sort_key;
  if (old_key < sort_key)
    SiftUp(index);
  else
    SiftDown(index);
}

void TaskSourceQueue::Swap(TaskSourceQueue& other) {
  // Entries keep their positions, so the indices stored in the sources stay right without a
  // rewrite.
  heap_.swap(other.heap_);
  std::swap(num_foreground_, other.num_foreground_);
  std::swap(num_best_effort_, other.num_best_effort_);
}

bool TaskSourceQueue::Holds(TaskSource* source) const {
  // A source queued in another queue has an index into that one.
  const uint64_t index = source->heap_index();
  return index < heap_.size() && heap_[index].registration.get() == source;
}

void TaskSourceQueue::CountIn(const SortKey& key) {
  if (key.priority == static_cast<int32_t>(TaskPriority::BEST_EFFORT))
    ++num_best_effort_;
  else
    ++num_foreground_;
}

void TaskSourceQueue::CountOut(const SortKey& key) {
  if (key.priority == static_cast<int32_t>(TaskPriority::BEST_EFFORT))
    --num_best_effort_;
  else
    --num_foreground_;
}

void TaskSourceQueue::Place(size_t index, Entry entry) {
  entry.registration->set_heap_index(index);
  heap_[index] = std::move(entry);
}

void TaskSourceQueue::SiftUp(size_t index) {
  Entry moving = std::move(heap_[index]);
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!(heap_[parent].key < moving.key)) break;
    Place(index, std::move(heap_[parent]));
    index = parent;
  }
  Place(index, std::move(moving));
}

void TaskSourceQueue::SiftDown(size_t index) {
  Entry moving = std::move(heap_[index]);
  const size_t size = heap_.size();
  while (true) {
    size_t child = 2 * index + 1;
    if (child >= size) break;
    // Picks the greater child, since it becomes the parent of the other.
    if (child + 1 < size && heap_[child].key < heap_[child + 1].key) ++child;
    if (!(moving.key < heap_[child].key)) break;
    Place(index, std::move(heap_[child]));
    index = child;
  }
  Place(index, std::move(moving));
}

TaskSourceQueue::Entry TaskSourceQueue::TakeAt(size_t index) {
  Entry taken = std::move(heap_[index]);
  taken.registration->set_heap_index(TaskSource::kNoIndex);
  CountOut(taken.key);
  // When index is the last slot, this takes the already emptied entry, and the size test below
  // skips the refill.
  Entry last = std::move(heap_.back());
  heap_.pop_back();
  if (index < heap_.size()) {
    Place(index, std::move(last));
    // The last entry may come from another branch and outrank its new parent. With keys 10, 3, 9,
    // 1, 2, 8, 7, taking index 3 puts 7 under 3, so it must go up to index 1.
    if (index > 0 && heap_[(index - 1) / 2].key < heap_[index].key)
      SiftUp(index);
    else
      SiftDown(index);
  }
  return taken;
}

}  // namespace base
