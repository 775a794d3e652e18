/*
 * Caches a pointer to the shared atomic count of each value, filled from the store's records only
 * when a lookup misses or a whole-map read needs them all. A write goes from FindOrCreateCount
 * through FindCount to ImportRecords, and a record created here enters the cache by that same
 * import, so record order and not the creator decides which count is used. Totals and both
 * iterators import everything first. Because the cache and the cursor are mutable, const reads
 * change them too and need the same locking as writes.
 */
#include "base/metrics/persistent_sample_map.h"

#include <type_traits>
#include <utility>

#include "base/check_op.h"
#include "base/metrics/persistent_histogram_store.h"
#include "base/metrics/process_lifetime_counts.h"
#include "base/notreached.h"

namespace base {

namespace {

// Walks value -> count pointers in value order, skipping zero counts.
class PersistentMapIterator : public BucketCountIterator {
 public:
  using Counts = std::map<int32_t, std::atomic<int32_t>*>;

  PersistentMapIterator(const Counts& counts, bool draining)
      : it_(counts.begin()), end_(counts.end()), draining_(draining) {
    SkipEmpty();
  }

  bool Done() const override { return it_ == end_; }

  void Next() override {
    CHECK(!Done());
    ++it_;
    SkipEmpty();
  }

  // Draining reads and clears in one exchange, so an add from another process lands either in the
  // returned count or in the zeroed counter, and is not lost between a load and a store. The
  // maximum is 64 bits wide because value 2147483647 gives 2147483648.
  void Get(int32_t* minimum, int64_t* maximum, int32_t* count) override {
    CHECK(!Done());
    *minimum = it_->first;
    *maximum = int64_t{it_->first} + 1;
    *count = draining_ ? it_->second->exchange(0, std::memory_order_relaxed)
                       : it_->second->load(std::memory_order_relaxed);
  }

 private:
  void SkipEmpty() {
    while (it_ != end_ && it_->second->load(std::memory_order_relaxed) == 0)
      ++it_;
  }

  // Insertions into a std::map leave these iterators valid, but the map must outlive this object.
  Counts::const_iterator it_;
  const Counts::const_iterator end_;
  const bool draining_;
};

}  // namespace

PersistentSampleMap::PersistentSampleMap(uint64_t id,
                                         PersistentHistogramStore* store,
                                         SamplesMeta* meta)
    : HistogramSamples(id, meta), store_(store) {}

PersistentSampleMap::~PersistentSampleMap() = default;

PersistentMemoryAllocator::Reference PersistentSampleMap::CreateRecord(
    PersistentMemoryAllocator* allocator, uint64_t id, int32_t value) {
  return CreateSparseSampleRecord(allocator, id, value);
}

// The cursor is kept between calls, so each import carries on where the last one stopped. The loop
// ends at an empty batch or at the wanted value.
std::atomic<int32_t>* PersistentSampleMap::ImportRecords(
    std::optional<int32_t> until) const {
  // The id is read from the shared metadata, not from the constructor argument.
  if (!cursor_)
    cursor_ = store_->SampleRecordsFor(meta()->id.load(std::memory_order_relaxed));
  PersistentMemoryAllocator* allocator = store_->allocator();
  while (true) {
    const std::vector<PersistentMemoryAllocator::Reference> refs =
        cursor_->ReadMoreRecords(until);
    if (refs.empty()) return nullptr;
    for (size_t i = 0; i < refs.size(); ++i) {
      auto* record = allocator->GetAsObject<SparseSampleRecord>(
          refs[i], kSparseSampleRecordTypeId);
      if (record == nullptr) continue;  // Unreadable: skipped.
      // The first record seen for a value is the one everybody uses.
      const auto [it, inserted] =
          counts_.try_emplace(record->value, &record->count);
      if (until && record->value == *until) {
        // The cursor has already moved past the whole batch, so returning before its end would
        // leave the remaining records out of the cache for good.
        CHECK_EQ(i + 1, refs.size()) << "record not last of its batch";
        return it->second;
      }
    }
  }
}

std::atomic<int32_t>* PersistentSampleMap::FindCount(int32_t value) const {
  const auto it = counts_.find(value);
  if (it != counts_.end()) return it->second;
  return ImportRecords(value);
}

// Say this process misses 7, another publishes a 7, and then this one publishes its own: the
// import meets the other record first and returns its count, while the record made here stays at
// zero.
std::atomic<int32_t>* PersistentSampleMap::FindOrCreateCount(int32_t value) {
  if (std::atomic<int32_t>* count = FindCount(value)) return count;
  const PersistentMemoryAllocator::Reference ref = CreateRecord(
      store_->allocator(), meta()->id.load(std::memory_order_relaxed), value);
  if (ref == 0) {
    // Segment full or corrupt: count on the heap for the rest of the
    // process, unshared and unpersisted.
    std::atomic<int32_t>* count =
        metrics_internal::AllocateProcessLifetimeCounts(1);
    // A record of this value imported later does not replace the entry, since try_emplace keeps
    // what is there.
    counts_[value] = count;
    return count;
  }
  // Another process may have published a record of the value first; the
  // import finds whichever came first.
  std::atomic<int32_t>* count = ImportRecords(value);
  CHECK(count != nullptr) << "created sample record not found";
  return count;
}

void PersistentSampleMap::Accumulate(int32_t value, int32_t count) {
  FindOrCreateCount(value)->fetch_add(count, std::memory_order_relaxed);
  // Widened before multiplying: 3 samples of 2000000000 add 6000000000, which 32 bits cannot hold.
  AddToSumAndCount(int64_t{count} * value, count);
}

// An unknown value reads as 0 and gets no record.
int32_t PersistentSampleMap::GetCount(int32_t value) const {
  const std::atomic<int32_t>* count = FindCount(value);
  return count ? count->load(std::memory_order_relaxed) : 0;
}

int32_t PersistentSampleMap::TotalCount() const {
  ImportRecords(std::nullopt);
  // Summed unsigned because signed overflow is undefined: 2147483647 plus 1 comes out as
  // -2147483648.
  uint32_t total = 0;  // Wraps, as the counts do.
  for (const auto& [value, count] : counts_)
    total += static_cast<uint32_t>(count->load(std::memory_order_relaxed));
  return static_cast<int32_t>(total);
}

std::unique_ptr<BucketCountIterator> PersistentSampleMap::Iterator() const {
  ImportRecords(std::nullopt);
  return std::make_unique<PersistentMapIterator>(counts_, false);
}

// Only buckets on which Get is called are cleared; stepping past one with Next leaves its count.
// The sum in the metadata is not touched here.
std::unique_ptr<BucketCountIterator> PersistentSampleMap::DrainingIterator() {
  ImportRecords(std::nullopt);
  return std::make_unique<PersistentMapIterator>(counts_, true);
}

bool PersistentSampleMap::IsKnownEmpty() const {
  NOTREACHED() << "IsKnownEmpty is not supported on persistent samples";
}

// Changes the per-value counts only, not the sum. Buckets handled before a false return stay
// applied.
bool PersistentSampleMap::AddOrSubtract(BucketCountIterator& iterator,
                                        Operator op) {
  for (; !iterator.Done(); iterator.Next()) {
    int32_t minimum;
    int64_t maximum;
    int32_t count;
    iterator.Get(&minimum, &maximum, &count);
    // Tested before the width, so an empty wide bucket passes. An iterator that skips zeros can
    // still return one when the count is drained between its skip and its Get.
    if (count == 0) continue;
    if (maximum != int64_t{minimum} + 1) return false;
    std::atomic<int32_t>* stored = FindOrCreateCount(minimum);
    if (op == ADD) {
      stored->fetch_add(count, std::memory_order_relaxed);
    } else {
      stored->fetch_sub(count, std::memory_order_relaxed);
    }
  }
  return true;
}

}  // namespace base
