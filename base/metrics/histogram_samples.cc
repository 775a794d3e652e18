/*
 * Keeps the shared part of a histogram's sample sets: a lock-free slot holding one bucket and its
 * count, iterators over one bucket or a serialized stream, and merging and text output built on
 * the subclass's iterators. A merge adds the sum and redundant count first, then passes an
 * iterator over the source to the subclass's AddOrSubtract. Recording through AddToSingleSample
 * works the other way round: the slot must accept the count before the sum and redundant count
 * move. A refusal is reported as false, and the caller then has to store the samples elsewhere.
 */
#include "base/metrics/histogram_samples.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/text_format.h"
#include "base/serial_buffer.h"
#include "base/values.h"

namespace base {

using metrics_internal::AppendFormatted;

namespace {

// The count has the upper 16 bits of a SingleSample. The same bound limits one change, so stored +
// count cannot overflow an int32_t.
constexpr int32_t kMaxSingleCount = 0xFFFF;
constexpr int32_t kBarWidth = 72;

// 1.0 while the largest count fits the bar width, else the factor that
// makes the largest bar exactly that wide.
double BarScale(int32_t largest_count) {
  // With a largest count of 144 the factor is 72 / 144 = 0.5, so a count of 36 gets 18 dashes. The
  // double keeps the division from truncating to 0.
  return largest_count <= kBarWidth ? 1.0 : double{kBarWidth} / largest_count;
}

// Rounds to the nearest dash, so a count far below the largest can end up with no dash at all.
int32_t BarLength(int32_t count, double scale) {
  return static_cast<int32_t>(std::round(count * scale));
}

// A histogram obtained once and kept in a process-wide slot.
template <typename MakeHistogram>
HistogramBase* CachedHistogram(std::atomic<HistogramBase*>& slot,
                               MakeHistogram make) {
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // histogram behind it fully built.
  HistogramBase* histogram = slot.load(std::memory_order_acquire);
  // There is no lock, so threads that race here may each run `make`, and the last store stays.
  // `make` must tolerate being called more than once.
  if (histogram == nullptr) {
    histogram = make();
    slot.store(histogram, std::memory_order_release);
  }
  return histogram;
}

}  // namespace

// SingleSample ---------------------------------------------------------------

uint32_t SingleSample::Load() const {
  const uint32_t value = value_.load(std::memory_order_relaxed);
  // A disabled slot reads as empty, so its all-ones marker is never taken for bucket 65535 with
  // 65535 samples.
  return value == kDisabled ? 0 : value;
}

uint32_t SingleSample::Swap(uint32_t new_value) {
  // A plain exchange could overwrite kDisabled and bring the slot back to life. A failed
  // compare-and-swap reloads `old`, so the disabled check runs again on each round.
  uint32_t old = value_.load(std::memory_order_relaxed);
  do {
    if (old == kDisabled) return 0;
  } while (!value_.compare_exchange_weak(old, new_value,
                                         std::memory_order_acq_rel));
  return old;
}

uint32_t SingleSample::TakeAndDisable() {
  // Reading and disabling are one step, so of several racing callers only the first gets the
  // packed counts and the rest get 0. No count is moved twice.
  const uint32_t old = value_.exchange(kDisabled, std::memory_order_acq_rel);
  return old == kDisabled ? 0 : old;
}

bool SingleSample::IsDisabled() const {
  return value_.load(std::memory_order_relaxed) == kDisabled;
}

bool SingleSample::Accumulate(size_t bucket, int32_t count) {
  // Comes before the other checks, so a count of 0 succeeds even on a disabled slot or with a
  // bucket that is out of range.
  if (count == 0) return true;
  // Checked before packing, since a bucket above 16 bits would spill into the count half.
  if (bucket > 0xFFFF || count < -kMaxSingleCount || count > kMaxSingleCount)
    return false;
  uint32_t old = value_.load(std::memory_order_relaxed);
  uint32_t updated;
  do {
    if (old == kDisabled) return false;
    // kEmpty equals bucket 0 with count 0, so any bucket may claim such a slot. A slot whose count
    // fell back to 0 keeps its bucket: bucket 3 with count 0 is the value 3 and still refuses
    // bucket 4.
    if (old != kEmpty && BucketOf(old) != bucket) return false;
    const int32_t stored = static_cast<int32_t>(CountOf(old));
    const int32_t sum = stored + count;
    if (sum < 0 || sum > kMaxSingleCount) return false;
    // Bucket 3 with a sum of 2 packs to 3 + 2 * 65536 = 131075.
    updated = static_cast<uint32_t>(bucket) | static_cast<uint32_t>(sum) << 16;
    // Bucket 65535 with count 65535 has the same bits as the disabled marker, so that one pair is
    // refused.
    if (updated == kDisabled) return false;
  } while (!value_.compare_exchange_weak(old, updated,
                                         std::memory_order_acq_rel));
  return true;
}

// Iterators ------------------------------------------------------------------

bool BucketCountIterator::BucketIndex(size_t* /*index*/) const {
  // The default for iterators without a layout index; `index` is left untouched.
  return false;
}

OneBucketIterator::OneBucketIterator(int32_t minimum, int64_t maximum,
                                     size_t bucket_index, int32_t count,
                                     bool draining)
    : minimum_(minimum),
      maximum_(maximum),
      bucket_index_(bucket_index),
      count_(count),
      draining_(draining) {}

// The count doubles as the end marker: an iterator built with count 0 is done from the start, and
// Next ends the walk by zeroing it.
bool OneBucketIterator::Done() const { return count_ == 0; }

void OneBucketIterator::Next() { count_ = 0; }

void OneBucketIterator::Get(int32_t* minimum, int64_t* maximum,
                            int32_t* count) {
  CHECK(!Done());
  *minimum = minimum_;
  *maximum = maximum_;
  *count = count_;
}

bool OneBucketIterator::BucketIndex(size_t* index) const {
  if (bucket_index_ == kUnknownIndex) return false;
  *index = bucket_index_;
  return true;
}

SerialSampleIterator::SerialSampleIterator(SerialBufferReader* reader)
    : reader_(reader) {
  // Loads the first triple, so Done and Get are meaningful right after construction.
  Next();
}

bool SerialSampleIterator::Done() const { return done_; }

void SerialSampleIterator::Next() {
  // Reading stops at the first field that fails, so a triple cut short ends the walk just as the
  // end of the data does. Get refuses to hand out such a partly read triple.
  done_ = !reader_->ReadInt32(&minimum_) || !reader_->ReadInt64(&maximum_) ||
          !reader_->ReadInt32(&count_);
}

void SerialSampleIterator::Get(int32_t* minimum, int64_t* maximum,
                               int32_t* count) {
  CHECK(!Done());
  *minimum = minimum_;
  *maximum = maximum_;
  *count = count_;
}

// HistogramSamples -----------------------------------------------------------

HistogramSamples::HistogramSamples(uint64_t id, SamplesMeta* meta)
    : meta_(meta) {
  CHECK(meta_ != nullptr);
  SetIdOnce(id);
}

// meta_ takes its pointer from owned_meta_, which works because owned_meta_ is declared first and
// is therefore initialized first. Keep the two members in that order.
HistogramSamples::HistogramSamples(uint64_t id,
                                   std::unique_ptr<SamplesMeta> meta)
    : owned_meta_(std::move(meta)), meta_(owned_meta_.get()) {
  CHECK(meta_ != nullptr);
  SetIdOnce(id);
}

HistogramSamples::~HistogramSamples() = default;

void HistogramSamples::SetIdOnce(uint64_t id) {
  // Metadata in a read-only mapping must not even be compare-and-swapped:
  // the id of such a record was set by its writer.
  if (meta_->id.load(std::memory_order_relaxed) != 0) return;
  // If two writers race past the check above, the exchange succeeds only for the first, and the id
  // it stored stands.
  uint64_t unset = 0;
  meta_->id.compare_exchange_strong(unset, id, std::memory_order_relaxed);
}

bool HistogramSamples::IsKnownEmpty() const {
  // A sum of 0 is not enough: samples of value 0, or 5 and -5 together, leave it at 0 but still
  // raise the redundant count.
  return sum() == 0 && redundant_count() == 0;
}

// The sum and count are applied before the buckets. When AddOrSubtract returns false they already
// include all of `other`, so a false result does not mean that nothing changed.
bool HistogramSamples::Merge(const HistogramSamples& other, Operator op) {
  const int64_t sum = other.sum();
  const int32_t count = other.redundant_count();
  if (op == ADD) {
    AddToSumAndCount(sum, count);
  } else {
    AddToSumAndCount(-sum, -count);
  }
  std::unique_ptr<BucketCountIterator> iterator = other.Iterator();
  return AddOrSubtract(*iterator, op);
}

bool HistogramSamples::Add(const HistogramSamples& other) {
  return Merge(other, ADD);
}

bool HistogramSamples::Subtract(const HistogramSamples& other) {
  return Merge(other, SUBTRACT);
}

bool HistogramSamples::Extract(HistogramSamples& other) {
  // Each exchange reads and zeroes its field in one step, so an amount added to `other` meanwhile
  // is either moved now or left for a later Extract, not lost.
  AddToSumAndCount(
      other.meta_->sum.exchange(0, std::memory_order_relaxed),
      other.meta_->redundant_count.exchange(0, std::memory_order_relaxed));
  std::unique_ptr<BucketCountIterator> iterator = other.DrainingIterator();
  return AddOrSubtract(*iterator, ADD);
}

bool HistogramSamples::AddFromSerial(SerialBufferReader& reader) {
  int64_t sum;
  int32_t count;
  // Both fields are read before anything is added, so data that is too short for them leaves this
  // set unchanged.
  if (!reader.ReadInt64(&sum) || !reader.ReadInt32(&count)) return false;
  AddToSumAndCount(sum, count);
  SerialSampleIterator iterator(&reader);
  return AddOrSubtract(iterator, ADD);
}

void HistogramSamples::AddToSumAndCount(int64_t sum, int32_t count) {
  // The two fields are atomic one by one, not as a pair; a reader in between can see the new sum
  // with the old count.
  if (sum != 0) meta_->sum.fetch_add(sum, std::memory_order_relaxed);
  if (count != 0)
    meta_->redundant_count.fetch_add(count, std::memory_order_relaxed);
}

bool HistogramSamples::AddToSingleSample(int32_t value, int32_t count,
                                         size_t bucket_index) {
  if (count == 0) return true;
  // The slot goes first: if it refuses, the sum and count are still untouched and the caller can
  // record the same samples another way without counting them twice.
  if (!single_sample().Accumulate(bucket_index, count)) return false;
  // Widened before multiplying: 2^30 * 4 would not fit in 32 bits.
  AddToSumAndCount(int64_t{value} * count, count);
  return true;
}

void HistogramSamples::ReportCountOverflow(int32_t reason,
                                           int32_t increment) const {
  static std::atomic<HistogramBase*> reason_slot{nullptr};
  static std::atomic<HistogramBase*> increment_slot{nullptr};
  CachedHistogram(reason_slot, [] {
    return LinearHistogram::FactoryGet("UMA.NegativeSamples.Reason", 1, 9, 10,
                                       kRecordedByHelperFlag);
  })->Add(reason);
  CachedHistogram(increment_slot, [] {
    return Histogram::FactoryGet("UMA.NegativeSamples.Increment", 1,
                                 1 << 30, 100, kRecordedByHelperFlag);
  })->Add(increment);
  // Sparse samples are int32_t, so only the low 32 bits of the id are recorded.
  RecordHistogramSparse("UMA.NegativeSamples.Histogram",
                        static_cast<int32_t>(id()));
}

std::string HistogramSamples::TextHeader(std::string_view name,
                                         int32_t flags) const {
  std::string output = "Histogram: ";
  output.append(name);
  AppendFormatted(&output, " recorded %d samples", TotalCount());
  if (flags != 0) AppendFormatted(&output, " (flags = 0x%x)", flags);
  return output;
}

// Walks the buckets twice: once to find the bar scale and the column width, once to write the
// lines. If samples arrive in between, a bar may exceed 72 dashes, and WriteBucketBar then adds no
// padding.
std::string HistogramSamples::TextBody() const {
  // Dividing a count by a hundredth of the total gives percent: with 4 samples this is 0.04, and 1
  // / 0.04 = 25.
  const double scaled_total = TotalCount() / 100.0;

  int32_t largest_count = 0;
  int32_t largest_minimum = 0;
  bool any = false;
  for (auto it = Iterator(); !it->Done(); it->Next()) {
    int32_t minimum;
    int64_t maximum;
    int32_t count;
    it->Get(&minimum, &maximum, &count);
    largest_count = std::max(largest_count, count);
    // The first minimum replaces the initial 0, so a set with only negative minimums is measured
    // by its own values: -20 and -5 give -5, a width of 2.
    largest_minimum = any ? std::max(largest_minimum, minimum) : minimum;
    any = true;
  }
  const double scale = BarScale(largest_count);
  std::string largest_text;
  AppendFormatted(&largest_text, "%d", largest_minimum);
  const size_t width = largest_text.size();

  std::string output;
  for (auto it = Iterator(); !it->Done(); it->Next()) {
    int32_t minimum;
    int64_t maximum;
    int32_t count;
    it->Get(&minimum, &maximum, &count);
    std::string minimum_text;
    AppendFormatted(&minimum_text, "%d", minimum);
    output += minimum_text;
    // The width is that of the largest minimum, and a negative one can be longer. Without this
    // check the unsigned subtraction would wrap: width 1 and "-200" would give 3 - 4.
    if (width + 1 >= minimum_text.size())
      output.append(width + 2 - minimum_text.size(), ' ');
    WriteBucketBar(BarLength(count, scale), &output);
    WriteBucketValue(count, scaled_total, &output);
    output += '\n';
  }
  return output;
}

DictValue HistogramSamples::GraphDict(std::string_view name,
                                      int32_t flags) const {
  DictValue dict;
  DictSetStringView(dict, "name", name);
  DictSetString(dict, "header", TextHeader(name, flags));
  DictSetString(dict, "body", TextBody());
  return dict;
}

// Text pieces ----------------------------------------------------------------

void WriteBucketBar(int32_t length, std::string* output) {
  // A negative length would turn into a huge size_t in the append below.
  length = std::max(length, 0);
  output->append(static_cast<size_t>(length), '-');
  output->push_back('O');
  // Pads bar and "O" to 73 characters in total, which keeps the values after them in one column.
  if (length < kBarWidth)
    output->append(static_cast<size_t>(kBarWidth - length), ' ');
}

void WriteBucketValue(int32_t count, double scaled_total,
                      std::string* output) {
  AppendFormatted(output, " (%d = %3.1f%%)", count, count / scaled_total);
}

void WriteBucketContext(int64_t past, int32_t current, int64_t remaining,
                        size_t index, std::string* output) {
  const double scaled_sum = (past + current + remaining) / 100.0;
  WriteBucketValue(current, scaled_sum, output);
  // Bucket 0 has nothing before it, so its share would always be 0. With 1 past sample of 3,
  // scaled_sum is 0.03 and the share is 33.3.
  if (index != 0)
    AppendFormatted(output, " {%3.1f%%}", static_cast<double>(past) / scaled_sum);
}

}  // namespace base
