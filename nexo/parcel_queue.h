#ifndef NEXO_PARCEL_QUEUE_H_
#define NEXO_PARCEL_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nexo/parcel.h"

namespace nexo {

// Parcels of one direction of a route, ordered by sequence number. Links may
// deliver out of order and the final length may be learnt before every
// parcel arrived; the queue releases parcels strictly in order and knows,
// without scanning, how many consecutive parcels and bytes sit at its head.
// It has no lock: the owning router's mutex guards it.
class ParcelQueue {
 public:
  // How far past the next expected number a parcel or a final length may
  // reach. It bounds the slots a peer can make this queue allocate.
  static constexpr uint64_t kMaxSequenceGap = 1'000'000;

  ParcelQueue() = default;
  explicit ParcelQueue(uint64_t initial_sequence_number)
      : base_sequence_number_(initial_sequence_number) {}
  ParcelQueue(const ParcelQueue&) = delete;
  ParcelQueue& operator=(const ParcelQueue&) = delete;

  // Starts a queue that has never held anything at `n`: a router that
  // arrives from another node continues its route's numbering.
  void ResetInitialSequenceNumber(uint64_t n);

  // Stores `parcel` at sequence number `n`. A refused parcel (behind the
  // head, past the final length or the gap limit, or a duplicate) is
  // destroyed and the queue is unchanged.
  [[nodiscard]] bool Push(uint64_t n, std::unique_ptr<Parcel> parcel);
  // Whether Push(n, ...) would store the parcel. Lets a caller holding a
  // lock keep a refused parcel and destroy it after unlocking: destroying
  // closes the parcel's objects, which may need that very lock.
  bool CanPush(uint64_t n) const;
  // Spends the head's sequence number on a parcel that went out without
  // being stored. False when a parcel sits there or the sequence ended.
  [[nodiscard]] bool SkipAbsentHead();
  // Removes the parcel at the head, when one is there.
  [[nodiscard]] bool Pop(std::unique_ptr<Parcel>& parcel);
  // Fixes how many parcels will ever be in the sequence. Refused when already
  // fixed, too far ahead, or behind a number already covered.
  [[nodiscard]] bool SetFinalSequenceLength(uint64_t length);
  // Ends the sequence after the parcels ready at the head and hands back
  // everything behind the first gap, for the caller to destroy once it has
  // released its lock.
  std::vector<std::unique_ptr<Parcel>> ForceTerminateSequence();
  bool ExpectsMoreElements() const;

  uint64_t current_sequence_number() const { return base_sequence_number_; }
  // One past the last parcel that could be popped in a row from now.
  uint64_t current_sequence_length() const {
    return base_sequence_number_ + available_parcels();
  }
  uint64_t available_parcels() const {
    return HasNextElement() ? entries_[head_].span_count : 0;
  }
  uint64_t available_bytes() const {
    return HasNextElement() ? entries_[head_].span_bytes : 0;
  }
  bool HasNextElement() const {
    return head_ < entries_.size() && entries_[head_].present;
  }
  Parcel* NextElement() {
    return HasNextElement() ? entries_[head_].parcel.get() : nullptr;
  }
  std::optional<uint64_t> final_sequence_length() const;
  // Nothing left to read and nothing more to come.
  bool IsFullyConsumed() const {
    return !HasNextElement() && !ExpectsMoreElements();
  }

 private:
  struct Entry {
    std::unique_ptr<Parcel> parcel;
    uint64_t span_count = 0;
    uint64_t span_bytes = 0;
    uint64_t span_start = 0;
    uint64_t span_end = 0;
    bool present = false;
  };

  size_t SlotOf(uint64_t n) const {
    return head_ + static_cast<size_t>(n - base_sequence_number_);
  }
  size_t num_live_slots() const { return entries_.size() - head_; }
  void MakeRoomFor(uint64_t n);
  void Compact(uint64_t n);
  void JoinNeighbours(size_t i);

  std::vector<Entry> entries_;
  size_t head_ = 0;
  bool final_length_known_ = false;
  uint64_t base_sequence_number_ = 0;
};

}  // namespace nexo

#endif  // NEXO_PARCEL_QUEUE_H_
