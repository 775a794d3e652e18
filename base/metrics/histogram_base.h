// HistogramBase: the interface of every histogram, a process-wide named
// counter of integer samples.
//
// Histograms are never built directly: the factories of histogram.h and
// sparse_histogram.h return the one registered for a name (or the do-nothing
// DummyHistogram when the arguments are bad), and recording into what they
// return is always safe and lock-free.

#ifndef BASE_METRICS_HISTOGRAM_BASE_H_
#define BASE_METRICS_HISTOGRAM_BASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class DictValue;
class HistogramSamples;
class SerialBuffer;
class SerialBufferReader;

enum HistogramType : int32_t {
  HISTOGRAM = 0,  // Exponential buckets.
  LINEAR_HISTOGRAM = 1,
  BOOLEAN_HISTOGRAM = 2,
  CUSTOM_HISTOGRAM = 3,
  SPARSE_HISTOGRAM = 4,
  DUMMY_HISTOGRAM = 5,
};

// "HISTOGRAM", "LINEAR_HISTOGRAM", ...; any other value is a fatal check.
const char* HistogramTypeName(HistogramType type);

// Bits of a histogram's flag word.
enum HistogramFlags : uint16_t {
  kNoHistogramFlags = 0,
  // Set by every recording helper; nothing reads it.
  kRecordedByHelperFlag = 0x1,
  // Sample watchers exist for this name (statistics_recorder.h).
  kCallbackExistsFlag = 0x20,
  // The counts live in persistent memory.
  kIsPersistentFlag = 0x40,
  // Left out of StatisticsRecorder::WriteAllText.
  kExcludedFromTextFlag = 0x80,
};

// The first 8 bytes of the MD5 digest of `name`, big-endian: the key under
// which histograms are registered and found.
uint64_t Md5NameHash(std::string_view name);

// The first 4 bytes of the SHA-1 digest of `text`, little-endian: the hash of
// feature and field-trial names.
uint32_t Sha1NameHash(std::string_view text);

class HistogramBase {
 public:
  // Names longer than this are cut.
  static constexpr size_t kMaxNameLength = 65535;

  HistogramBase(const HistogramBase&) = delete;
  HistogramBase& operator=(const HistogramBase&) = delete;
  virtual ~HistogramBase();

  // A view of the stored copy of `name` in the process-wide set of histogram
  // names, inserting it when absent. Interned names live until the process
  // ends.
  static std::string_view InternName(std::string_view name);

  std::string_view histogram_name() const {
    return std::string_view(name_, name_length_);
  }

  uint16_t flags() const { return flags_.load(std::memory_order_relaxed); }
  // Atomic OR into the flag word.
  void SetFlags(uint16_t flags);
  // Whether every bit of `mask` is set.
  bool HasFlags(uint16_t mask) const;

  // The name hash (Md5NameHash of the name for factory-made histograms).
  virtual uint64_t NameHash() const = 0;
  virtual HistogramType Type() const = 0;
  // Whether a factory request with these (sanitised) arguments describes
  // this histogram.
  virtual bool MatchesConstructionArguments(int32_t minimum, int32_t maximum,
                                            size_t bucket_count) const = 0;

  // AddCount(sample, 1).
  virtual void Add(int32_t sample);
  // `count` must be positive (fatal check).
  virtual void AddCount(int32_t sample, int32_t count) = 0;
  // Merges `samples` into the unlogged samples.
  [[nodiscard]] virtual bool AddSamples(const HistogramSamples& samples) = 0;
  // Merges the serial form of HistogramSamples::AddFromSerial.
  [[nodiscard]] virtual bool AddSamplesFromSerial(SerialBufferReader& reader) = 0;

  // Bit set of inconsistencies found in `samples` of this histogram; 0 when
  // sound.
  enum Inconsistency : uint32_t {
    kNoInconsistencies = 0,
    kRangeChecksumError = 0x1,
    kBucketOrderError = 0x2,
    kCountHighError = 0x4,
    kCountLowError = 0x8,
  };
  virtual uint32_t CheckConsistency(const HistogramSamples& samples) const = 0;

  // Copies of the unlogged plus logged samples, and of the unlogged ones.
  virtual std::unique_ptr<HistogramSamples> SnapshotAll() const = 0;
  virtual std::unique_ptr<HistogramSamples> SnapshotUnlogged() const = 0;
  // Moves `samples` from the unlogged to the logged samples.
  virtual void MarkLogged(const HistogramSamples& samples) = 0;
  // Takes the unlogged samples out (they become empty), adds them to the
  // logged ones and returns them.
  virtual std::unique_ptr<HistogramSamples> TakeDelta() = 0;
  // A copy of the unlogged samples, for the last report of the process.
  virtual std::unique_ptr<HistogramSamples> TakeFinalDelta() const = 0;

  // Appends the "header" text, "\n" and the "body" text of GraphDict.
  virtual void WriteText(std::string* output) const;
  // {"name", "header", "body"} of a snapshot of all samples.
  virtual DictValue GraphDict() const = 0;
  // Describes the histogram in `buffer` (name, flags, layout).
  virtual void WriteInfo(SerialBuffer& buffer) const = 0;
  // {"type", "min", "max", "bucket_count"} (only "type" for sparse ones).
  virtual DictValue Parameters() const = 0;

 protected:
  // `name` must outlive the histogram (interned, persistent or a literal).
  explicit HistogramBase(std::string_view name);

  // Tells the sample watchers of this name about `sample`, when the process
  // has any and this histogram has kCallbackExistsFlag.
  void RunCallbacks(int32_t sample) const;

 private:
  const char* const name_;
  const uint16_t name_length_;
  std::atomic<uint16_t> flags_{0};
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_BASE_H_
