/*
 * Keeps parcels in an array with one slot per sequence number, where `head_` is the slot of
 * `base_sequence_number_` and the slots before it are spent. Push fills a slot and merges it with
 * the runs beside it; Pop and SkipAbsentHead advance head and base together, so live numbers keep
 * their slots. Once the final length is known, the end of the array marks it.
 */
#include "nexo/parcel_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/check.h"

namespace nexo {

bool ParcelQueue::CanPush(uint64_t n) const {
  // Must come first: the differences below are unsigned and would wrap for a number behind the
  // head.
  if (n < base_sequence_number_) return false;
  if (n - base_sequence_number_ > kMaxSequenceGap) return false;
  if (final_length_known_ && n - base_sequence_number_ >= num_live_slots()) {
    return false;
  }
  return !(SlotOf(n) < entries_.size() && entries_[SlotOf(n)].present);
}

bool ParcelQueue::Push(uint64_t n, std::unique_ptr<Parcel> parcel) {
  if (!CanPush(n)) return false;
  // Not reached once the final length is fixed, since CanPush then admits only numbers that
  // already have a slot.
  if (SlotOf(n) >= entries_.size()) MakeRoomFor(n);

  const size_t i = SlotOf(n);
  Entry& entry = entries_[i];
  entry.span_count = 1;
  // Pop subtracts data_size() again, so a parcel's size must not change while it is queued.
  entry.span_bytes = parcel->data_size();
  entry.span_start = entry.span_end = n;
  entry.parcel = std::move(parcel);
  entry.present = true;
  JoinNeighbours(i);
  return true;
}

void ParcelQueue::MakeRoomFor(uint64_t n) {
  // Compacts only where growing would reallocate. With capacity 8 and head and base both 5, number
  // 8 needs slot 8; after compaction it takes slot 3.
  if (head_ > 0 && SlotOf(n) + 1 > entries_.capacity()) Compact(n);
  entries_.resize(SlotOf(n) + 1);
}

// Reuses the front of the array once the head has moved on, so a steady
// stream keeps the array small.
void ParcelQueue::Compact(uint64_t n) {
  const uint64_t needed = n - base_sequence_number_ + 1;
  if (needed <= entries_.capacity()) {
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<ptrdiff_t>(head_));
  } else {
    std::vector<Entry> moved;
    moved.reserve(static_cast<size_t>(
        std::max<uint64_t>(2 * (entries_.capacity() - head_), needed)));
    std::move(entries_.begin() + static_cast<ptrdiff_t>(head_),
              entries_.end(), std::back_inserter(moved));
    entries_.swap(moved);
  }
  head_ = 0;
}

// Merges the new entry at `i` with the runs that touch it and writes the
// run's totals into its first and last slots, the only ones ever read.
void ParcelQueue::JoinNeighbours(size_t i) {
  Entry& entry = entries_[i];
  if (i > head_ && entries_[i - 1].present) {
    const Entry& left = entries_[i - 1];
    entry.span_start = left.span_start;
    entry.span_count += left.span_count;
    entry.span_bytes += left.span_bytes;
  }
  if (i + 1 < entries_.size() && entries_[i + 1].present) {
    const Entry& right = entries_[i + 1];
    entry.span_end = right.span_end;
    entry.span_count += right.span_count;
    entry.span_bytes += right.span_bytes;
  }
  // Pops leave the run's old start in its slots, so it can lie behind the base, where SlotOf would
  // wrap; the run then begins at the head.
  const size_t first = entry.span_start > base_sequence_number_
                           ? SlotOf(entry.span_start)
                           : head_;
  Entry& first_entry = entries_[first];
  first_entry.span_end = entry.span_end;
  first_entry.span_count = entry.span_count;
  first_entry.span_bytes = entry.span_bytes;
  Entry& last_entry = entries_[SlotOf(entry.span_end)];
  last_entry.span_start = entry.span_start;
  last_entry.span_count = entry.span_count;
  last_entry.span_bytes = entry.span_bytes;
}

bool ParcelQueue::Pop(std::unique_ptr<Parcel>& parcel) {
  if (!HasNextElement()) return false;
  Entry& popped = entries_[head_];
  parcel = std::move(popped.parcel);
  const uint64_t old_base = base_sequence_number_++;
  if (head_ + 1 < entries_.size() && entries_[head_ + 1].present) {
    Entry& next = entries_[head_ + 1];
    next.span_start = popped.span_start;
    next.span_end = popped.span_end;
    next.span_count = popped.span_count - 1;
    next.span_bytes = popped.span_bytes - parcel->data_size();
    // In a run of two, `next` is also the last slot and is already up to date.
    if (popped.span_end > old_base + 1) {
      // The head has not moved yet, so the slot is counted from the old base.
      Entry& last =
          entries_[head_ + static_cast<size_t>(popped.span_end - old_base)];
      last.span_count = next.span_count;
      last.span_bytes = next.span_bytes;
    }
  }
  popped = Entry();
  if (head_ + 1 < entries_.size()) {
    ++head_;
  } else {
    entries_.clear();
    head_ = 0;
  }
  return true;
}

bool ParcelQueue::SkipAbsentHead() {
  if (HasNextElement()) return false;
  // No live slots with a known length means the base has reached the end.
  if (final_length_known_ && num_live_slots() == 0) return false;
  ++base_sequence_number_;
  if (head_ + 1 < entries_.size()) {
    ++head_;
  } else {
    entries_.clear();
    head_ = 0;
  }
  return true;
}

bool ParcelQueue::SetFinalSequenceLength(uint64_t length) {
  if (final_length_known_ || length < base_sequence_number_) return false;
  const uint64_t span = length - base_sequence_number_;
  // Live slots reach up to the highest number stored, so a shorter length would cut off a parcel.
  if (span > kMaxSequenceGap || span < num_live_slots()) return false;
  final_length_known_ = true;
  entries_.resize(head_ + static_cast<size_t>(span));
  return true;
}

std::vector<std::unique_ptr<Parcel>> ParcelQueue::ForceTerminateSequence() {
  final_length_known_ = true;
  std::vector<std::unique_ptr<Parcel>> discarded;
  const uint64_t ready = available_parcels();
  // With nothing ready the sequence ends at the head; whatever waited behind
  // the gap still goes to the caller, so no parcel dies under its lock.
  const size_t cut = head_ + static_cast<size_t>(ready);
  for (size_t i = cut; i < entries_.size(); ++i) {
    if (entries_[i].present) discarded.push_back(std::move(entries_[i].parcel));
  }
  // Either way the array now ends at the cut, which replaces a final length set earlier.
  if (ready == 0) {
    std::vector<Entry>().swap(entries_);
    head_ = 0;
  } else {
    entries_.resize(cut);
  }
  return discarded;
}

bool ParcelQueue::ExpectsMoreElements() const {
  if (!final_length_known_) return true;
  return current_sequence_length() < *final_sequence_length();
}

std::optional<uint64_t> ParcelQueue::final_sequence_length() const {
  if (!final_length_known_) return std::nullopt;
  // Stays constant as the head moves: each step adds one to the base and takes away one live slot.
  return base_sequence_number_ + num_live_slots();
}

void ParcelQueue::ResetInitialSequenceNumber(uint64_t n) {
  // The base test also catches a queue that was used and then emptied.
  CHECK(entries_.empty() && head_ == 0 && !final_length_known_ &&
        base_sequence_number_ == 0);
  base_sequence_number_ = n;
}

}  // namespace nexo
