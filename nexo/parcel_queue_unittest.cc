/*
 * Checks the queue through its public methods, first with small hand-traced sequences and then
 * against a simple model driven by random steps. The helpers build parcels whose number and size
 * are known, so a pop shows its order and the byte totals show which parcels a run counts. The
 * last test runs a long stream, so that the storage behind the head has to be reused, and ends
 * with a jump to the gap limit.
 */
#include "nexo/parcel_queue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace nexo {
namespace {

// A parcel stamped with its number and carrying `num_bytes` bytes, so pops
// can be checked for order and byte totals for sums.
std::unique_ptr<Parcel> MakeParcel(uint64_t n, size_t num_bytes) {
  auto parcel = std::make_unique<Parcel>();
  parcel->set_sequence_number(n);
  parcel->AllocateData(num_bytes);
  // AllocateData commits nothing, so without this data_size(), and with it each byte total, would
  // be 0.
  parcel->SetDataSize(num_bytes);
  return parcel;
}

bool PushSized(ParcelQueue& queue, uint64_t n, size_t num_bytes) {
  return queue.Push(n, MakeParcel(n, num_bytes));
}

// Byte sizes that make every sum distinct: parcel n carries n + 1 bytes.
bool Push(ParcelQueue& queue, uint64_t n) {
  return PushSized(queue, n, static_cast<size_t>(n + 1));
}

TEST(ParcelQueueTest, OutOfOrderPushesJoinIntoOneRun) {
  ParcelQueue queue;
  // Parcel 2 waits behind the gap at 0 and 1, so nothing counts as ready yet.
  ASSERT_TRUE(Push(queue, 2));
  EXPECT_EQ(queue.available_parcels(), 0u);
  EXPECT_EQ(queue.available_bytes(), 0u);
  ASSERT_TRUE(Push(queue, 0));
  EXPECT_EQ(queue.available_parcels(), 1u);
  EXPECT_EQ(queue.available_bytes(), 1u);
  // Fills the gap between two runs of one, so the merge takes from both sides: 2 bytes of its own,
  // 1 from the left and 3 from the right.
  ASSERT_TRUE(Push(queue, 1));
  EXPECT_EQ(queue.available_parcels(), 3u);
  EXPECT_EQ(queue.available_bytes(), 1u + 2u + 3u);
  EXPECT_EQ(queue.current_sequence_length(), 3u);

  for (uint64_t n = 0; n < 3; ++n) {
    std::unique_ptr<Parcel> parcel;
    ASSERT_TRUE(queue.Pop(parcel));
    EXPECT_EQ(parcel->sequence_number(), n);
    EXPECT_EQ(queue.available_parcels(), 2 - n);
  }
  std::unique_ptr<Parcel> parcel;
  // The failed pop must not spend a number either, which the next check confirms.
  EXPECT_FALSE(queue.Pop(parcel));
  EXPECT_EQ(queue.current_sequence_number(), 3u);
}

// Pops rewrite the run's totals at both its ends; a later push that joins
// the run's tail must see the shortened run, not the one before the pops.
TEST(ParcelQueueTest, RunTailStaysExactAcrossPops) {
  ParcelQueue queue;
  // Parcel 5 stays apart from the run 0 to 3 until 4 arrives.
  for (uint64_t n : {0, 1, 2, 3, 5}) ASSERT_TRUE(Push(queue, n));
  std::unique_ptr<Parcel> parcel;
  ASSERT_TRUE(queue.Pop(parcel));
  ASSERT_TRUE(queue.Pop(parcel));
  // The two pops left parcels 2 and 3, with 3 + 4 = 7 bytes, and slot 3 must say so. Parcel 4 adds
  // its own 5 bytes and the 6 of parcel 5, giving 4 parcels and 18 bytes. The run still records 0
  // as its start although the base is 2, so this also covers the clamp to the head.
  ASSERT_TRUE(Push(queue, 4));
  EXPECT_EQ(queue.available_parcels(), 4u);
  EXPECT_EQ(queue.available_bytes(), 3u + 4u + 5u + 6u);
}

TEST(ParcelQueueTest, GapLimitBoundsPushesAndFinalLength) {
  // A base other than 0 shows that the limit is measured from the head and not from zero.
  const uint64_t base = 7;
  struct Case {
    uint64_t offset;
    bool accepted;
  };
  for (const Case& c : {Case{ParcelQueue::kMaxSequenceGap, true},
                        Case{ParcelQueue::kMaxSequenceGap + 1, false}}) {
    SCOPED_TRACE(c.offset);
    ParcelQueue queue(base);
    EXPECT_EQ(Push(queue, base + c.offset), c.accepted);
    // Needs its own queue: a parcel stored at this offset already covers one number more than the
    // length, which would then be refused for that reason.
    ParcelQueue lengths(base);
    EXPECT_EQ(lengths.SetFinalSequenceLength(base + c.offset), c.accepted);
  }
  ParcelQueue queue(base);
  EXPECT_FALSE(Push(queue, base - 1));
  EXPECT_TRUE(Push(queue, base));
}

TEST(ParcelQueueTest, DuplicateIsRefusedAndTheStoredParcelKept) {
  ParcelQueue queue;
  ASSERT_TRUE(PushSized(queue, 0, 4));
  // The refused parcel has another size, so a total of 9 or 13 would show that it had replaced the
  // first or been added to it.
  EXPECT_FALSE(PushSized(queue, 0, 9));
  EXPECT_EQ(queue.available_bytes(), 4u);
  std::unique_ptr<Parcel> parcel;
  ASSERT_TRUE(queue.Pop(parcel));
  EXPECT_EQ(parcel->data_size(), 4u);
}

TEST(ParcelQueueTest, SkippingSpendsOnlyAnAbsentNumberInsideTheSequence) {
  ParcelQueue queue;
  // An empty queue without a known end can always skip.
  ASSERT_TRUE(queue.SkipAbsentHead());
  EXPECT_EQ(queue.current_sequence_number(), 1u);
  ASSERT_TRUE(Push(queue, 2));
  // Spends number 1, whose empty slot was made when parcel 2 was pushed.
  ASSERT_TRUE(queue.SkipAbsentHead());
  EXPECT_FALSE(queue.SkipAbsentHead());  // Parcel 2 waits there.
  EXPECT_EQ(queue.available_parcels(), 1u);
  std::unique_ptr<Parcel> parcel;
  ASSERT_TRUE(queue.Pop(parcel));
  // The base is 3 after the pop, so length 4 leaves one empty slot, number 3, to skip.
  ASSERT_TRUE(queue.SetFinalSequenceLength(4));
  ASSERT_TRUE(queue.SkipAbsentHead());
  EXPECT_FALSE(queue.SkipAbsentHead());  // The sequence ends at 4.
  EXPECT_FALSE(queue.ExpectsMoreElements());
}

TEST(ParcelQueueTest, FinalLengthBoundsTheSequence) {
  ParcelQueue queue;
  ASSERT_TRUE(queue.SetFinalSequenceLength(5));
  // A fixed length stays fixed, even against a larger one.
  EXPECT_FALSE(queue.SetFinalSequenceLength(6));
  // Length 5 covers the numbers 0 to 4.
  EXPECT_FALSE(Push(queue, 5));
  EXPECT_TRUE(Push(queue, 4));
  EXPECT_EQ(queue.final_sequence_length(), std::optional<uint64_t>(5));

  ParcelQueue full;
  for (uint64_t n = 0; n < 5; ++n) ASSERT_TRUE(Push(full, n));
  // Parcels up to 4 are stored, so 5 is the smallest length that can be accepted.
  EXPECT_FALSE(full.SetFinalSequenceLength(3));
  EXPECT_TRUE(full.SetFinalSequenceLength(5));
}

TEST(ParcelQueueTest, ForceTerminateKeepsTheReadyHead) {
  ParcelQueue queue;
  for (uint64_t n : {0, 1, 3}) ASSERT_TRUE(Push(queue, n));
  std::vector<std::unique_ptr<Parcel>> discarded =
      queue.ForceTerminateSequence();
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0]->sequence_number(), 3u);
  // The run 0 and 1 ends at 2, which becomes the length; number 2 is then past the end.
  EXPECT_EQ(queue.final_sequence_length(), std::optional<uint64_t>(2));
  EXPECT_EQ(queue.available_parcels(), 2u);
  EXPECT_FALSE(queue.ExpectsMoreElements());
  EXPECT_FALSE(Push(queue, 2));

  // With a gap at the head nothing stays; what waited behind it is handed
  // back rather than destroyed in place.
  ParcelQueue gapped(4);
  ASSERT_TRUE(Push(gapped, 6));
  EXPECT_EQ(gapped.ForceTerminateSequence().size(), 1u);
  // The sequence ends at its own base, so it is consumed without a single pop.
  EXPECT_EQ(gapped.final_sequence_length(), std::optional<uint64_t>(4));
  EXPECT_TRUE(gapped.IsFullyConsumed());
}

TEST(ParcelQueueTest, ExpectsMoreOnlyUntilTheKnownEndIsReached) {
  for (bool final_known : {false, true}) {
    SCOPED_TRACE(final_known);
    ParcelQueue queue;
    if (final_known) {
      ASSERT_TRUE(queue.SetFinalSequenceLength(2));
    }
    ASSERT_TRUE(Push(queue, 1));
    // Parcel 1 sits in the last slot, but the ready run is empty while 0 is absent, so more is
    // expected even with the length known.
    EXPECT_TRUE(queue.ExpectsMoreElements());
    ASSERT_TRUE(Push(queue, 0));
    std::unique_ptr<Parcel> parcel;
    ASSERT_TRUE(queue.Pop(parcel));
    ASSERT_TRUE(queue.Pop(parcel));
    EXPECT_EQ(queue.ExpectsMoreElements(), !final_known);
    EXPECT_EQ(queue.IsFullyConsumed(), final_known);
  }
}

// The queue against a plain ordered map: every step, in any order, must
// leave the ready run, its bytes and the end of the sequence the same.
class QueueModel {
 public:
  bool Push(uint64_t n, size_t num_bytes) {
    if (n < base_ || n - base_ > ParcelQueue::kMaxSequenceGap) return false;
    if (final_ && n >= *final_) return false;
    // emplace leaves a stored entry alone and reports false, which matches the refusal of a
    // duplicate.
    return parcels_.emplace(n, num_bytes).second;
  }
  std::optional<uint64_t> Pop() {
    auto it = parcels_.find(base_);
    if (it == parcels_.end()) return std::nullopt;
    parcels_.erase(it);
    return base_++;
  }
  bool SetFinal(uint64_t length) {
    // One past the highest stored number, or the base when nothing is stored; the queue gets the
    // same bound from its live slots.
    const uint64_t covered = parcels_.empty() ? base_ : parcels_.rbegin()->first + 1;
    if (final_ || length < covered || length - base_ > ParcelQueue::kMaxSequenceGap) {
      return false;
    }
    final_ = length;
    return true;
  }
  size_t ForceTerminate() {
    // Overwrites a length fixed before, as the queue does.
    final_ = base_ + ReadyCount();
    size_t dropped = 0;
    for (auto it = parcels_.lower_bound(*final_); it != parcels_.end();) {
      it = parcels_.erase(it);
      ++dropped;
    }
    return dropped;
  }
  uint64_t ReadyCount() const {
    // Counts by scanning on each call, so it shares nothing with the run totals the queue
    // maintains.
    uint64_t n = base_;
    while (parcels_.count(n)) ++n;
    return n - base_;
  }
  uint64_t ReadyBytes() const {
    uint64_t bytes = 0;
    for (uint64_t n = base_; parcels_.count(n); ++n) bytes += parcels_.at(n);
    return bytes;
  }
  bool ExpectsMore() const { return !final_ || base_ + ReadyCount() < *final_; }
  uint64_t base() const { return base_; }
  std::optional<uint64_t> final_length() const { return final_; }

 private:
  std::map<uint64_t, size_t> parcels_;
  uint64_t base_ = 0;
  std::optional<uint64_t> final_;
};

TEST(ParcelQueueTest, MatchesAnOrderedMapModelUnderRandomSteps) {
  // The fixed seed makes every run take the same steps, so a failure can be repeated.
  std::mt19937_64 random(20261228);
  for (int round = 0; round < 40; ++round) {
    ParcelQueue queue;
    QueueModel model;
    for (int step = 0; step < 600; ++step) {
      const uint64_t choice = random() % 100;
      // Stays within 23 of the head, so gaps, duplicates and joins are frequent. Numbers behind
      // the head or past the gap limit do not occur here; the gap limit test covers them.
      const uint64_t n = model.base() + random() % 24;
      if (choice < 55) {
        // Sizes from 0 to 4: an empty parcel must still count in its run while adding no bytes.
        const size_t bytes = random() % 5;
        // Asked before the push, because a stored parcel makes the same number a duplicate.
        const bool can_push = queue.CanPush(n);
        const bool pushed = PushSized(queue, n, bytes);
        EXPECT_EQ(pushed, model.Push(n, bytes)) << n;
        EXPECT_EQ(can_push, pushed) << n;
      } else if (choice < 93) {
        std::unique_ptr<Parcel> parcel;
        std::optional<uint64_t> expected = model.Pop();
        ASSERT_EQ(queue.Pop(parcel), expected.has_value());
        if (expected) {
          EXPECT_EQ(parcel->sequence_number(), *expected);
        }
      } else if (choice < 98) {
        EXPECT_EQ(queue.SetFinalSequenceLength(n), model.SetFinal(n)) << n;
      } else if (choice < 99) {
        EXPECT_EQ(queue.ForceTerminateSequence().size(), model.ForceTerminate());
      } else {
        // Ends the round early; the next one starts with a new queue and model.
        break;
      }
      // Compared after each step, so a wrong total shows at the step that caused it, not at a
      // later pop.
      ASSERT_EQ(queue.current_sequence_number(), model.base());
      ASSERT_EQ(queue.available_parcels(), model.ReadyCount());
      ASSERT_EQ(queue.available_bytes(), model.ReadyBytes());
      ASSERT_EQ(queue.ExpectsMoreElements(), model.ExpectsMore());
      ASSERT_EQ(queue.final_sequence_length(), model.final_length());
    }
  }
}

// A long stream with a window of out-of-order arrivals keeps reusing the
// front of its storage instead of growing with the total count.
TEST(ParcelQueueTest, SteadyStreamStaysInOrderAcrossCompaction) {
  ParcelQueue queue;
  uint64_t next_pop = 0;
  for (uint64_t n = 0; n < 20000; n += 2) {
    ASSERT_TRUE(Push(queue, n + 1));
    ASSERT_TRUE(Push(queue, n));
    std::unique_ptr<Parcel> parcel;
    // Leaves one parcel queued. An emptied queue resets its head to 0, so popping everything would
    // never let the head move far enough to need compaction.
    while (queue.available_parcels() > 1) {
      ASSERT_TRUE(queue.Pop(parcel));
      ASSERT_EQ(parcel->sequence_number(), next_pop++);
    }
  }
  // The last pair was 19998 and 19999, and the loop stopped with 19999 still queued.
  EXPECT_EQ(queue.available_parcels(), 1u);
  EXPECT_EQ(queue.current_sequence_number(), 19999u);

  // A far jump past a moved head regrows the storage; the ready parcel and
  // the far one both survive it.
  const uint64_t far = 19999 + ParcelQueue::kMaxSequenceGap;
  ASSERT_TRUE(PushSized(queue, far, 3));
  EXPECT_EQ(queue.available_parcels(), 1u);
  // Its end lies one past the limit, so it cannot be fixed as the length.
  EXPECT_FALSE(queue.SetFinalSequenceLength(far + 1));
  std::vector<std::unique_ptr<Parcel>> discarded =
      queue.ForceTerminateSequence();
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0]->sequence_number(), far);
  std::unique_ptr<Parcel> parcel;
  // The kept parcel was the whole ready run, so the sequence ends at 20000 and this pop finishes
  // it.
  ASSERT_TRUE(queue.Pop(parcel));
  EXPECT_EQ(parcel->sequence_number(), 19999u);
  EXPECT_TRUE(queue.IsFullyConsumed());
}

}  // namespace
}  // namespace nexo
