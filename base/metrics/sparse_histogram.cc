/*
 * Counts samples by exact value, without a bucket layout, in two sets: unlogged samples and logged
 * ones. The factory finds a histogram by name or creates one, in the persistent store if there is
 * one and on the heap otherwise. New samples enter the unlogged set, and taking a delta or marking
 * a snapshot as logged moves them to the other. One lock guards both sets, so a snapshot does not
 * see a move half done.
 */
#include "base/metrics/sparse_histogram.h"

#include <utility>

#include "base/check_op.h"
#include "base/metrics/dummy_histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/persistent_histogram_store.h"
#include "base/metrics/persistent_sample_map.h"
#include "base/metrics/sample_map.h"
#include "base/metrics/statistics_recorder.h"
#include "base/serial_buffer.h"
#include "base/values.h"

namespace base {

HistogramBase* SparseHistogram::FactoryGet(std::string_view name,
                                           int32_t flags) {
  // The name hash is only needed when the name alone does not find the
  // histogram.
  HistogramBase* histogram = StatisticsRecorder::FindByName(name);
  // The quick way out. A histogram of another type goes on, because its hash is needed for the
  // mismatch report below.
  if (histogram != nullptr && histogram->Type() == SPARSE_HISTOGRAM)
    return histogram;
  const uint64_t hash = Md5NameHash(name);
  if (histogram == nullptr) histogram = StatisticsRecorder::Find(hash, name);
  if (histogram == nullptr) {
    // The upper half of the hash decides whether this name is recorded. A refused name gets the
    // shared dummy, so the caller has an object to use rather than null.
    if (!StatisticsRecorder::ShouldRecord(static_cast<uint32_t>(hash >> 32)))
      return DummyHistogram::GetInstance();
    std::unique_ptr<HistogramBase> created;
    PersistentHistogramStore* store = PersistentHistogramStore::Global();
    PersistentHistogramStore::Reference record_ref = 0;
    if (store != nullptr) {
      created = store->NewHistogram(SPARSE_HISTOGRAM, name, hash, 0, 0,
                                    nullptr, flags, &record_ref);
    }
    // Reached without a store and also when the store returned nothing. The samples then live on
    // the heap, so the persistent flag is masked out.
    if (created == nullptr) {
      created.reset(new SparseHistogram(InternName(name), hash));
      created->SetFlags(static_cast<uint16_t>(flags) &
                        static_cast<uint16_t>(~kIsPersistentFlag));
    }
    // Kept because release() empties `created`. Afterwards it is only compared, not dereferenced,
    // since Register() may return a different histogram.
    HistogramBase* const made = created.get();
    histogram = StatisticsRecorder::Register(created.release());
    // Has to follow registration, which settles whether this record's histogram is the one in use.
    // The reference stays 0 without a store, so the test also covers a null `store`.
    if (record_ref != 0) store->Finalize(record_ref, histogram == made);
  }
  if (histogram->Type() != SPARSE_HISTOGRAM) {
    // The name belongs to a histogram of another type. The low 32 bits of its hash are recorded as
    // the sample.
    RecordHistogramSparse("Histogram.MismatchedConstructionArguments",
                          static_cast<int32_t>(static_cast<uint32_t>(hash)));
    return DummyHistogram::GetInstance();
  }
  return histogram;
}

HistogramBase* SparseHistogram::FactoryGet(const char* name, int32_t flags) {
  // Building a string_view from a null pointer is undefined, so this is checked first.
  CHECK(name != nullptr);
  return FactoryGet(std::string_view(name), flags);
}

std::unique_ptr<HistogramBase> SparseHistogram::CreateFromRecord(
    PersistentHistogramStore* store, std::string_view name, uint64_t name_hash,
    SamplesMeta* meta, SamplesMeta* logged_meta) {
  // The logged samples are told apart from the unlogged ones in the
  // segment's sample records by their id.
  auto unlogged = std::make_unique<PersistentSampleMap>(name_hash, store, meta);
  // With a name hash of 100, the unlogged set has id 100 and the logged set 101. NameHash() reads
  // the unlogged id, so that set must keep the plain hash.
  auto logged = std::make_unique<PersistentSampleMap>(unlogged->id() + 1,
                                                      store, logged_meta);
  return std::unique_ptr<HistogramBase>(
      new SparseHistogram(name, std::move(unlogged), std::move(logged)));
}

SparseHistogram::SparseHistogram(std::string_view name, uint64_t name_hash)
    : SparseHistogram(name, std::make_unique<HeapSampleMap>(name_hash),
                      std::make_unique<HeapSampleMap>(name_hash)) {}

SparseHistogram::SparseHistogram(
    std::string_view name, std::unique_ptr<HistogramSamples> unlogged_samples,
    std::unique_ptr<HistogramSamples> logged_samples)
    : HistogramBase(name),
      unlogged_samples_(std::move(unlogged_samples)),
      logged_samples_(std::move(logged_samples)) {}

SparseHistogram::~SparseHistogram() = default;

uint64_t SparseHistogram::NameHash() const { return unlogged_samples_->id(); }

HistogramType SparseHistogram::Type() const { return SPARSE_HISTOGRAM; }

// There is no minimum, maximum or bucket count to compare, so the arguments are ignored.
bool SparseHistogram::MatchesConstructionArguments(int32_t, int32_t,
                                                   size_t) const {
  return false;
}

void SparseHistogram::AddCount(int32_t value, int32_t count) {
  CHECK_GT(count, 0);
  {
    AutoLock guard(lock_);
    unlogged_samples_->Accumulate(value, count);
  }
  // Runs after the lock is released; a callback that takes a snapshot of this histogram would
  // otherwise wait for a lock its own thread holds.
  if (StatisticsRecorder::have_active_callbacks()) RunCallbacks(value);
}

bool SparseHistogram::AddSamples(const HistogramSamples& samples) {
  AutoLock guard(lock_);
  return unlogged_samples_->Add(samples);
}

bool SparseHistogram::AddSamplesFromSerial(SerialBufferReader& reader) {
  AutoLock guard(lock_);
  return unlogged_samples_->AddFromSerial(reader);
}

uint32_t SparseHistogram::CheckConsistency(const HistogramSamples&) const {
  return kNoInconsistencies;
}

// Sample maps hold any value, so merging one into another cannot fail.
std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotAll() const {
  auto snapshot = std::make_unique<HeapSampleMap>(NameHash());
  // Held across both additions. Otherwise a TakeDelta() between them could move samples that were
  // already copied, and they would be counted twice.
  AutoLock guard(lock_);
  (void)snapshot->Add(*unlogged_samples_);
  (void)snapshot->Add(*logged_samples_);
  return snapshot;
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotUnlogged() const {
  auto snapshot = std::make_unique<HeapSampleMap>(NameHash());
  AutoLock guard(lock_);
  (void)snapshot->Add(*unlogged_samples_);
  return snapshot;
}

// Moves exactly what `samples` holds, so samples recorded since that snapshot stay unlogged. If 5
// were in the snapshot and 2 came later, 2 remain unlogged and 5 become logged.
void SparseHistogram::MarkLogged(const HistogramSamples& samples) {
  AutoLock guard(lock_);
  (void)unlogged_samples_->Subtract(samples);
  (void)logged_samples_->Add(samples);
}

std::unique_ptr<HistogramSamples> SparseHistogram::TakeDelta() {
  auto snapshot = std::make_unique<HeapSampleMap>(NameHash());
  // Extraction empties the unlogged set, and its content is in neither set until the next
  // addition. Holding the lock hides that gap from SnapshotAll().
  AutoLock guard(lock_);
  (void)snapshot->Extract(*unlogged_samples_);
  (void)logged_samples_->Add(*snapshot);
  return snapshot;
}

std::unique_ptr<HistogramSamples> SparseHistogram::TakeFinalDelta() const {
  auto snapshot = std::make_unique<HeapSampleMap>(NameHash());
  AutoLock guard(lock_);
  // Set from a const method, and the samples are copied rather than moved: the unlogged set keeps
  // its content.
  final_delta_taken_ = true;
  (void)snapshot->Add(*unlogged_samples_);
  return snapshot;
}

DictValue SparseHistogram::GraphDict() const {
  // SnapshotAll() takes the lock itself, so this must not be called with lock_ held.
  return SnapshotAll()->GraphDict(histogram_name(), flags());
}

void SparseHistogram::WriteInfo(SerialBuffer& buffer) const {
  const std::string_view name = histogram_name();
  // The length goes with the bytes, as a string_view need not end in a null character.
  buffer.WriteBytesWithLength(name.data(), name.size());
  buffer.WriteUInt32(flags());
}

DictValue SparseHistogram::Parameters() const {
  DictValue parameters;
  DictSetCString(parameters, "type", HistogramTypeName(SPARSE_HISTOGRAM));
  return parameters;
}

}  // namespace base
