/*
 * Counts samples per bucket, at first in one packed slot that holds a bucket and its count, later
 * in an array of atomics. Recording finds the bucket, tries the slot while there is no array, and
 * otherwise creates the array and moves the slot's content into it. Readers look at the slot first
 * and turn to the array when the slot's count is zero. Merging pulls buckets from an iterator and
 * matches each one to this layout by its exact bounds. One lock serialises creation of the array,
 * whose pointer is then published for threads that read and add without locking.
 */
#include "base/metrics/sample_vector.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/check_op.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/text_format.h"
#include "base/synchronization/lock.h"

namespace base {

using metrics_internal::AppendFormatted;

namespace {

// Serialises the creation of counts storage of every vector.
Lock& CountsLock() {
  // Not deleted, so no destructor runs at exit while another thread may still want the lock.
  static Lock* lock = new Lock;  // Lives for the process.
  return *lock;
}

// Walks a counts array by index, skipping zero counts.
class VectorIterator : public BucketCountIterator {
 public:
  // An empty span makes the iterator done from the start. The array and the ranges are borrowed,
  // so both must outlive the iterator.
  VectorIterator(SampleVectorCore::Counts counts, const BucketRanges* ranges,
                 bool draining)
      : counts_(counts), ranges_(ranges), draining_(draining) {
    SkipEmpty();
  }

  bool Done() const override { return index_ >= counts_.size(); }

  void Next() override {
    CHECK(!Done());
    ++index_;
    SkipEmpty();
  }

  // When draining, this read also zeroes the bucket, so a second call at the same position would
  // yield 0: read once, then call Next(). The exchange is one atomic step, so an increment racing
  // with it lands either in the returned count or in the array.
  void Get(int32_t* minimum, int64_t* maximum, int32_t* count) override {
    CHECK(!Done());
    *minimum = ranges_->range(index_);
    *maximum = ranges_->range(index_ + 1);
    *count = draining_ ? counts_[index_].exchange(0, std::memory_order_relaxed)
                       : counts_[index_].load(std::memory_order_relaxed);
  }

  bool BucketIndex(size_t* index) const override {
    CHECK(!Done());
    *index = index_;
    return true;
  }

 private:
  // Other threads may record meanwhile, so a bucket skipped as zero can gain samples that this
  // walk does not report.
  void SkipEmpty() {
    while (index_ < counts_.size() &&
           counts_[index_].load(std::memory_order_relaxed) == 0) {
      ++index_;
    }
  }

  const SampleVectorCore::Counts counts_;
  const BucketRanges* const ranges_;
  const bool draining_;
  size_t index_ = 0;
};

}  // namespace

// SampleVectorCore -----------------------------------------------------------

SampleVectorCore::SampleVectorCore(uint64_t id, SamplesMeta* meta,
                                   const BucketRanges* ranges)
    : HistogramSamples(id, meta),
      bucket_ranges_(ranges),
      counts_size_(ranges->size() - 1) {
  // n range values bound n - 1 buckets: {0, 1, 5} gives [0, 1) and [1, 5). Fewer than two values
  // would leave no bucket.
  CHECK_GE(ranges->size(), 2u);
}

SampleVectorCore::SampleVectorCore(uint64_t id,
                                   std::unique_ptr<SamplesMeta> meta,
                                   const BucketRanges* ranges)
    : HistogramSamples(id, std::move(meta)),
      bucket_ranges_(ranges),
      counts_size_(ranges->size() - 1) {
  CHECK_GE(ranges->size(), 2u);
}

SampleVectorCore::~SampleVectorCore() = default;

size_t SampleVectorCore::BucketIndexOf(int32_t value) const {
  const size_t n = counts_size_;
  const BucketRanges& r = *bucket_ranges_;
  CHECK_GE(value, r.range(0));
  CHECK_LT(value, r.range(n));

  // Exact-linear layouts (range i == i) need no search.
  if (r.range(n - 1) == static_cast<int32_t>(n - 1)) {
    // The test above looks at the last start only; it implies range i == i throughout when the
    // starts are strictly increasing integers from 0. Values past the last start share the last,
    // wider bucket.
    if (value <= 0) return 0;
    if (value > r.range(n - 1)) return n - 1;
    return static_cast<size_t>(value);
  }

  size_t under = 0;
  size_t over = n;
  size_t mid;
  // Binary search that keeps range(under) <= value < range(over); the checks at the top establish
  // this for 0 and n. It ends when the two are neighbours and mid rounds down to under. For {0, 1,
  // 3, 7, 100, max} and value 6, mid is 2 (3 <= 6), 3 (7 > 6), then 2 again: bucket 2.
  while (true) {
    mid = under + (over - under) / 2;
    if (mid == under) break;
    if (r.range(mid) <= value) {
      under = mid;
    } else {
      over = mid;
    }
  }
  CHECK_LT(value, r.range(mid + 1));
  return mid;
}

// The release store pairs with the acquire load in counts(), so a thread that sees the pointer
// also sees the initialised counts behind it. Only the pointer is kept, hence the size check and
// the need for the memory to outlive its use here.
void SampleVectorCore::SetCounts(Counts counts) const {
  CHECK_EQ(counts.size(), counts_size_);
  counts_.store(counts.data(), std::memory_order_release);
}

// Const readers may attach storage here, which is why counts_ is mutable. The pointer is loaded
// again after attaching because `existing` still holds the earlier null.
std::atomic<int32_t>* SampleVectorCore::CountsOrAttach() const {
  std::atomic<int32_t>* existing = counts();
  if (existing != nullptr || !AttachExistingCounts()) return existing;
  return counts();
}

// The bucket is found first, so a value outside the layout stops before anything changes.
// AddToSingleSample() covers the sum and redundant count itself; the early return avoids adding
// them twice.
void SampleVectorCore::Accumulate(int32_t value, int32_t count) {
  const size_t index = BucketIndexOf(value);
  if (counts() == nullptr) {
    if (AddToSingleSample(value, count, index)) {
      // Storage may have appeared after the slot was updated; the slot then
      // has to be emptied into it.
      if (counts() != nullptr) FlushSingleSample();
      return;
    }
    // The slot refused the sample. This also moves what the slot held, so earlier samples reach
    // the array too.
    EnsureCounts();
  }
  CHECK_LT(index, counts_size_);
  const int32_t old =
      counts()[index].fetch_add(count, std::memory_order_relaxed);
  // Widening before the multiplication keeps a product such as 70000 * 100000 from overflowing 32
  // bits.
  AddToSumAndCount(int64_t{count} * value, count);
  // The atomic addition wraps, but plain signed overflow is undefined, so the new value is rebuilt
  // in unsigned arithmetic. A flipped sign bit after a positive count is reported: 2147483647 plus
  // 1 becomes -2147483648.
  const int32_t updated = static_cast<int32_t>(static_cast<uint32_t>(old) +
                                               static_cast<uint32_t>(count));
  if (count > 0 && (old ^ updated) < 0) ReportCountOverflow(8, count);
}

int32_t SampleVectorCore::GetCount(int32_t value) const {
  return CountInBucket(BucketIndexOf(value));
}

int32_t SampleVectorCore::CountInBucket(size_t index) const {
  const uint32_t single = single_sample().Load();
  if (SingleSample::CountOf(single) != 0) {
    return SingleSample::BucketOf(single) == index
               ? static_cast<int32_t>(SingleSample::CountOf(single))
               : 0;
  }
  std::atomic<int32_t>* counts = CountsOrAttach();
  if (counts == nullptr) return 0;
  CHECK_LT(index, counts_size_);
  return counts[index].load(std::memory_order_relaxed);
}

// Sums the buckets rather than using the redundant count. The loads are separate, so samples
// recorded during the loop may or may not be included.
int32_t SampleVectorCore::TotalCount() const {
  const uint32_t single = single_sample().Load();
  if (SingleSample::CountOf(single) != 0)
    return static_cast<int32_t>(SingleSample::CountOf(single));
  std::atomic<int32_t>* counts = CountsOrAttach();
  if (counts == nullptr) return 0;
  uint32_t total = 0;  // Wraps, as the counts do.
  for (size_t i = 0; i < counts_size_; ++i)
    total += static_cast<uint32_t>(counts[i].load(std::memory_order_relaxed));
  return static_cast<int32_t>(total);
}

std::unique_ptr<BucketCountIterator> SampleVectorCore::Iterator() const {
  const uint32_t single = single_sample().Load();
  if (SingleSample::CountOf(single) != 0) {
    const size_t bucket = SingleSample::BucketOf(single);
    // Tested before range(bucket + 1) is read. A slot naming a bucket outside the layout yields an
    // iterator that is done at once.
    if (bucket >= bucket_ranges_->size() - 1)
      return std::make_unique<VectorIterator>(Counts(), bucket_ranges_, false);
    return std::make_unique<OneBucketIterator>(
        bucket_ranges_->range(bucket), bucket_ranges_->range(bucket + 1),
        bucket, static_cast<int32_t>(SingleSample::CountOf(single)),
        /*draining=*/false);
  }
  std::atomic<int32_t>* counts = CountsOrAttach();
  return std::make_unique<VectorIterator>(
      counts ? Counts(counts, counts_size_) : Counts(), bucket_ranges_, false);
}

// The slot is emptied when the iterator is made, whereas array counts are zeroed one by one as
// Get() reads them. Abandoning the walk early leaves the unread array counts in place.
std::unique_ptr<BucketCountIterator> SampleVectorCore::DrainingIterator() {
  const uint32_t single = single_sample().Swap(SingleSample::kEmpty);
  if (SingleSample::CountOf(single) != 0) {
    const size_t bucket = SingleSample::BucketOf(single);
    if (bucket >= bucket_ranges_->size() - 1)
      return std::make_unique<VectorIterator>(Counts(), bucket_ranges_, true);
    return std::make_unique<OneBucketIterator>(
        bucket_ranges_->range(bucket), bucket_ranges_->range(bucket + 1),
        bucket, static_cast<int32_t>(SingleSample::CountOf(single)),
        /*draining=*/true);
  }
  std::atomic<int32_t>* counts = CountsOrAttach();
  return std::make_unique<VectorIterator>(
      counts ? Counts(counts, counts_size_) : Counts(), bucket_ranges_, true);
}

void SampleVectorCore::EnsureCounts() {
  {
    AutoLock guard(CountsLock());
    // Tested again under the lock, because another thread may have created the array while this
    // one waited. A second array would replace the first along with the counts in it.
    if (counts() == nullptr) SetCounts(CreateCountsLocked());
  }
  FlushSingleSample();
}

// Needs storage to exist, since it writes through counts(). Only the bucket's count moves; the sum
// and redundant count were updated when the sample entered the slot. A caller that finds the slot
// already emptied sees count 0 and returns.
void SampleVectorCore::FlushSingleSample() {
  const uint32_t single = single_sample().TakeAndDisable();
  const uint32_t count = SingleSample::CountOf(single);
  const size_t bucket = SingleSample::BucketOf(single);
  if (count == 0 || bucket >= counts_size_) return;
  counts()[bucket].fetch_add(static_cast<int32_t>(count),
                             std::memory_order_relaxed);
}

std::optional<size_t> SampleVectorCore::DestinationIndex(
    BucketCountIterator& iterator, int32_t* count) const {
  int32_t minimum;
  int64_t maximum;
  iterator.Get(&minimum, &maximum, count);
  const BucketRanges& r = *bucket_ranges_;
  size_t index;
  if (!iterator.BucketIndex(&index)) {
    // Merged data may come from elsewhere (a serial buffer): a minimum
    // outside the layout has no bucket here rather than being fatal.
    if (minimum < r.range(0) || minimum >= r.range(counts_size_))
      return std::nullopt;
    index = BucketIndexOf(minimum);
  }
  // An index from the iterator belongs to the source's layout, so both bounds must match here as
  // well. Bucket 2 as [6, 10) is refused by {0, 1, 5, 10, max}, where bucket 2 is [5, 10). The
  // size test comes first to keep range(index + 1) within the layout.
  if (index >= counts_size_ || r.range(index) != minimum ||
      r.range(index + 1) != maximum) {
    return std::nullopt;
  }
  return index;
}

bool SampleVectorCore::AddOrSubtract(BucketCountIterator& iterator,
                                     Operator op) {
  if (iterator.Done()) return true;
  int32_t count;
  std::optional<size_t> index = DestinationIndex(iterator, &count);
  if (!index) return false;
  // Stepping on before the count is stored lets Done() tell whether this was the last bucket,
  // which decides if the slot can still serve.
  iterator.Next();
  auto signed_count = [op](int32_t value) {
    // Negation goes through unsigned arithmetic because -value overflows for the smallest int32_t.
    return op == ADD ? value
                     : static_cast<int32_t>(0u - static_cast<uint32_t>(value));
  };

  if (counts() == nullptr) {
    // A single bucket may still fit the single sample; the caller has
    // updated the sum and redundant count already.
    if (iterator.Done() &&
        single_sample().Accumulate(*index, signed_count(count))) {
      if (counts() != nullptr) FlushSingleSample();
      return true;
    }
    EnsureCounts();
  }

  std::atomic<int32_t>* counts = this->counts();
  // The bucket read above is still pending, so each round adds first and fetches afterwards. A
  // mismatch leaves the buckets before it merged.
  while (true) {
    counts[*index].fetch_add(signed_count(count), std::memory_order_relaxed);
    if (iterator.Done()) return true;
    index = DestinationIndex(iterator, &count);
    if (!index) return false;
    iterator.Next();
  }
}

// SampleVector ---------------------------------------------------------------

SampleVector::SampleVector(const BucketRanges* ranges)
    : SampleVector(0, ranges) {}

SampleVector::SampleVector(uint64_t id, const BucketRanges* ranges)
    : SampleVectorCore(id, std::make_unique<SamplesMeta>(), ranges) {}

SampleVector::~SampleVector() = default;

// Creating storage disables the slot, so a vector that once had an array gives false even when its
// counts are all zero. False means only that samples may exist.
bool SampleVector::IsKnownEmpty() const {
  return HistogramSamples::IsKnownEmpty() && !single_sample().IsDisabled() &&
         SingleSample::CountOf(single_sample().Load()) == 0;
}

// Heap storage belongs to this vector alone, so there is nothing elsewhere to attach.
bool SampleVector::AttachExistingCounts() const { return counts() != nullptr; }

// make_unique value-initialises the array, so the counts start at zero. storage_ owns it; the base
// class holds just the raw pointer.
SampleVectorCore::Counts SampleVector::CreateCountsLocked() {
  storage_ = std::make_unique<std::atomic<int32_t>[]>(bucket_count());
  return Counts(storage_.get(), bucket_count());
}

std::string SampleVector::BucketRangeText(size_t index) const {
  std::string text;
  AppendFormatted(&text, "%d", bucket_ranges()->range(index));
  return text;
}

std::string SampleVector::TextHeader(std::string_view name,
                                     int32_t flags) const {
  const int32_t total = TotalCount();
  std::string output = "Histogram: ";
  output.append(name);
  AppendFormatted(&output, " recorded %d samples", total);
  if (total != 0) {
    // A zero total would divide by zero. A sum of 5 over 3 samples prints 1.7.
    const float mean = static_cast<float>(sum()) / static_cast<float>(total);
    AppendFormatted(&output, ", mean = %.1f", mean);
  }
  if (flags != 0) AppendFormatted(&output, " (flags = 0x%x)", flags);
  return output;
}

std::string SampleVector::TextBody() const {
  if (bucket_ranges()->size() <= 1) return std::string();
  const size_t n = bucket_count();
  // One reading of every count, so the lines agree with each other.
  std::vector<int32_t> counts(n);
  for (size_t i = 0; i < n; ++i) counts[i] = CountInBucket(i);

  int64_t remaining = TotalCount();
  const int32_t largest = *std::max_element(counts.begin(), counts.end());
  // Up to 72, a sample is one dash. Above that the largest bar becomes 72: counts 144 and 36 scale
  // by 0.5 to 72 and 18.
  const double scale =
      largest <= 72 ? 1.0 : 72.0 / static_cast<double>(largest);
  size_t width = 1;
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] != 0) width = std::max(width, BucketRangeText(i).size() + 1);
  }
  width += 1;

  std::string output;
  int64_t past = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t current = counts[i];
    const std::string range_text = BucketRangeText(i);
    output += range_text;
    // Only buckets with samples set the width, so an empty bucket's label can be longer; the test
    // keeps the unsigned subtraction from wrapping.
    if (range_text.size() < width) output.append(width - range_text.size(), ' ');
    remaining -= current;
    // Two or more empty buckets in a row share one line. The inner loop stops on the last of them
    // and the for loop steps past it; a lone empty bucket gets an ordinary line.
    if (current == 0 && i + 1 < n && counts[i + 1] == 0) {
      while (i + 1 < n && counts[i + 1] == 0) ++i;
      output += "... \n";
      continue;
    }
    WriteBucketBar(static_cast<int32_t>(std::round(current * scale)), &output);
    WriteBucketContext(past, current, remaining, i, &output);
    output += '\n';
    // Added after the bar is written, while `remaining` was reduced before it, so the context gets
    // the samples strictly below and strictly above this bucket.
    past += current;
  }
  return output;
}

}  // namespace base
