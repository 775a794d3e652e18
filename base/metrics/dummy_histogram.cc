/*
 * Implements a histogram that discards whatever is recorded and answers queries with empty or
 * successful results, so code that was handed it can carry on as with a real one. Snapshots and
 * deltas are new DummySamples objects owned by the caller, and their iterators are finished from
 * the start.
 */
#include "base/metrics/dummy_histogram.h"

#include "base/check.h"
#include "base/metrics/histogram_samples.h"
#include "base/values.h"

namespace base {

namespace {

constexpr char kDummyName[] = "dummy_histogram";

// Holds nothing: accumulating does nothing and merging succeeds.
class DummySamples : public HistogramSamples {
 public:
  DummySamples() : HistogramSamples(0, std::make_unique<SamplesMeta>()) {}

  void Accumulate(int32_t /*value*/, int32_t /*count*/) override {}
  int32_t GetCount(int32_t /*value*/) const override { return 0; }
  int32_t TotalCount() const override { return 0; }
  std::unique_ptr<BucketCountIterator> Iterator() const override {
    return std::make_unique<EmptyIterator>();
  }
  std::unique_ptr<BucketCountIterator> DrainingIterator() override {
    return std::make_unique<EmptyIterator>();
  }

 protected:
  bool AddOrSubtract(BucketCountIterator& /*iterator*/,
                     Operator /*op*/) override {
    // Reports success without advancing the iterator, so the source's samples are neither read nor
    // kept.
    return true;
  }

 private:
  class EmptyIterator : public BucketCountIterator {
   public:
    bool Done() const override { return true; }
    void Next() override {}
    // Done() is true from the start, so a loop that tests it first does not get here; calling Get
    // anyway is fatal.
    void Get(int32_t*, int64_t*, int32_t*) override { CHECK(false); }
  };
};

}  // namespace

DummyHistogram* DummyHistogram::GetInstance() {
  // A function-local static is initialised once even when threads race here. Holding a pointer
  // means no destructor runs at exit, so code that still records during shutdown has a live
  // object.
  static DummyHistogram* instance = new DummyHistogram;  // Never destroyed.
  return instance;
}

DummyHistogram::DummyHistogram() : HistogramBase(kDummyName) {}
DummyHistogram::~DummyHistogram() = default;

uint64_t DummyHistogram::NameHash() const {
  // Computed on the first call and reused afterwards, since the name is constant.
  static const uint64_t hash = Md5NameHash(kDummyName);
  return hash;
}

HistogramType DummyHistogram::Type() const { return DUMMY_HISTOGRAM; }

bool DummyHistogram::MatchesConstructionArguments(int32_t, int32_t,
                                                  size_t) const {
  // Accepts whatever arguments are asked about, so a caller comparing them with this instance sees
  // no mismatch.
  return true;
}

void DummyHistogram::AddCount(int32_t, int32_t) {}

bool DummyHistogram::AddSamples(const HistogramSamples&) { return true; }

// Succeeds without consuming anything: the reader's position stays where it was.
bool DummyHistogram::AddSamplesFromSerial(SerialBufferReader&) { return true; }

uint32_t DummyHistogram::CheckConsistency(const HistogramSamples&) const {
  return kNoInconsistencies;
}

std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotAll() const {
  return std::make_unique<DummySamples>();
}

std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotUnlogged() const {
  return std::make_unique<DummySamples>();
}

void DummyHistogram::MarkLogged(const HistogramSamples&) {}

// No state has to be reset, unlike a delta over real counts: each call gives another empty result.
std::unique_ptr<HistogramSamples> DummyHistogram::TakeDelta() {
  return std::make_unique<DummySamples>();
}

std::unique_ptr<HistogramSamples> DummyHistogram::TakeFinalDelta() const {
  return std::make_unique<DummySamples>();
}

void DummyHistogram::WriteText(std::string*) const {}

DictValue DummyHistogram::GraphDict() const { return DictValue(); }

// Appends nothing, so the buffer is the same before and after the call.
void DummyHistogram::WriteInfo(SerialBuffer&) const {}

DictValue DummyHistogram::Parameters() const { return DictValue(); }

}  // namespace base
