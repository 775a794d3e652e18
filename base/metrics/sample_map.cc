/*
 * Counts exact values in a std::map, with wrapping arithmetic throughout. Accumulate also updates
 * the sum in the metadata, while AddOrSubtract and draining change the per-value counts alone. One
 * iterator template serves both walks: over a const map it only reads, over a mutable one it can
 * clear what it returns.
 */
#include "base/metrics/sample_map.h"

#include <type_traits>
#include <utility>

#include "base/check.h"

namespace base {

namespace {

// Walks a value -> count map in value order, skipping zero counts.
template <typename Map>
class MapIterator : public BucketCountIterator {
 public:
  MapIterator(Map& counts, bool draining)
      : it_(counts.begin()), end_(counts.end()), draining_(draining) {
    SkipEmpty();
  }

  bool Done() const override { return it_ == end_; }

  void Next() override {
    CHECK(!Done());
    ++it_;
    SkipEmpty();
  }

  void Get(int32_t* minimum, int64_t* maximum, int32_t* count) override {
    CHECK(!Done());
    *minimum = it_->first;
    *maximum = int64_t{it_->first} + 1;
    *count = it_->second;
    // Over a const map the assignment would not compile, so it is left out there. A drained entry
    // is set to zero and not erased, which keeps `it_` valid.
    if constexpr (!std::is_const_v<Map>) {
      if (draining_) it_->second = 0;
    }
  }

 private:
  void SkipEmpty() {
    while (it_ != end_ && it_->second == 0) ++it_;
  }

  decltype(std::declval<Map&>().begin()) it_;
  const decltype(std::declval<Map&>().end()) end_;
  const bool draining_;
};

// Counts wrap like the atomic counts of the other samples kinds.
int32_t WrappingAdd(int32_t a, int32_t b) {
  // Signed overflow is undefined, so the sum is taken unsigned: 2147483647 plus 1 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}

}  // namespace

HeapSampleMap::HeapSampleMap(uint64_t id)
    : HistogramSamples(id, std::make_unique<SamplesMeta>()) {}

HeapSampleMap::~HeapSampleMap() = default;

void HeapSampleMap::Accumulate(int32_t value, int32_t count) {
  int32_t& stored = counts_[value];
  stored = WrappingAdd(stored, count);
  AddToSumAndCount(int64_t{count} * value, count);
}

int32_t HeapSampleMap::GetCount(int32_t value) const {
  const auto it = counts_.find(value);
  return it == counts_.end() ? 0 : it->second;
}

int32_t HeapSampleMap::TotalCount() const {
  uint32_t total = 0;  // Wraps, as the counts do.
  for (const auto& [value, count] : counts_) total += static_cast<uint32_t>(count);
  return static_cast<int32_t>(total);
}

std::unique_ptr<BucketCountIterator> HeapSampleMap::Iterator() const {
  return std::make_unique<MapIterator<const std::map<int32_t, int32_t>>>(
      counts_, false);
}

std::unique_ptr<BucketCountIterator> HeapSampleMap::DrainingIterator() {
  return std::make_unique<MapIterator<std::map<int32_t, int32_t>>>(counts_,
                                                                   true);
}

// An entry whose count has returned to zero still makes this false, as after adding 1 and then -1
// to value 11.
bool HeapSampleMap::IsKnownEmpty() const {
  return HistogramSamples::IsKnownEmpty() && counts_.empty();
}

bool HeapSampleMap::AddOrSubtract(BucketCountIterator& iterator, Operator op) {
  for (; !iterator.Done(); iterator.Next()) {
    int32_t minimum;
    int64_t maximum;
    int32_t count;
    iterator.Get(&minimum, &maximum, &count);
    // Checked before the lookup, so a wide bucket adds no entry; buckets already merged stay
    // merged.
    if (maximum != int64_t{minimum} + 1) return false;
    int32_t& stored = counts_[minimum];
    // Negated as unsigned because -2147483648 has no positive counterpart in 32 bits; it maps to
    // itself and the addition wraps.
    stored = WrappingAdd(
        stored, op == ADD ? count
                          : static_cast<int32_t>(0u - static_cast<uint32_t>(count)));
  }
  return true;
}

}  // namespace base
