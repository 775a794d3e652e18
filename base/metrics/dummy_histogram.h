// DummyHistogram: the histogram that factories return for invalid or
// mismatching arguments. Recording into it does nothing; its snapshots are
// empty. One instance per process, never registered.

#ifndef BASE_METRICS_DUMMY_HISTOGRAM_H_
#define BASE_METRICS_DUMMY_HISTOGRAM_H_

#include <memory>

#include "base/metrics/histogram_base.h"

namespace base {

class DummyHistogram : public HistogramBase {
 public:
  // Created on first use (thread-safe), never destroyed.
  static DummyHistogram* GetInstance();

  uint64_t NameHash() const override;
  HistogramType Type() const override;
  bool MatchesConstructionArguments(int32_t minimum, int32_t maximum,
                                    size_t bucket_count) const override;
  void AddCount(int32_t sample, int32_t count) override;
  [[nodiscard]] bool AddSamples(const HistogramSamples& samples) override;
  [[nodiscard]] bool AddSamplesFromSerial(SerialBufferReader& reader) override;
  uint32_t CheckConsistency(const HistogramSamples& samples) const override;
  std::unique_ptr<HistogramSamples> SnapshotAll() const override;
  std::unique_ptr<HistogramSamples> SnapshotUnlogged() const override;
  void MarkLogged(const HistogramSamples& samples) override;
  std::unique_ptr<HistogramSamples> TakeDelta() override;
  std::unique_ptr<HistogramSamples> TakeFinalDelta() const override;
  void WriteText(std::string* output) const override;
  DictValue GraphDict() const override;
  void WriteInfo(SerialBuffer& buffer) const override;
  DictValue Parameters() const override;

 private:
  DummyHistogram();
  ~DummyHistogram() override;
};

}  // namespace base

#endif  // BASE_METRICS_DUMMY_HISTOGRAM_H_
