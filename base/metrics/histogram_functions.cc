#include "base/metrics/histogram_functions.h"

#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "base/synchronization/lock.h"

namespace base {

namespace {

struct HistogramRegistry {
  Lock lock;
  std::map<std::string, std::map<int64_t, int64_t>, std::less<>> histograms;
};

HistogramRegistry& Registry() {
  static HistogramRegistry* registry = new HistogramRegistry;  // Never freed.
  return *registry;
}

void AddSample(std::string_view name, int64_t sample) {
  HistogramRegistry& registry = Registry();
  AutoLock guard(registry.lock);
  auto it = registry.histograms.find(name);
  if (it == registry.histograms.end())
    it = registry.histograms.try_emplace(std::string(name)).first;
  ++it->second[sample];
}

// Clamps into [minimum, maximum]: values outside land in the edge buckets.
int64_t Clamp(int64_t sample, int64_t minimum, int64_t maximum) {
  return std::clamp(sample, minimum, std::max(minimum, maximum));
}

}  // namespace

void RecordHistogramSparse(std::string_view name, int32_t sample) {
  AddSample(name, sample);
}

void UmaHistogramBoolean(std::string_view name, bool sample) {
  AddSample(name, sample ? 1 : 0);
}

void UmaHistogramPercentage(std::string_view name, int sample) {
  // Bucket 0 takes everything below 1 (underflow), 101 everything above.
  AddSample(name, Clamp(sample, 0, 101));
}

void UmaHistogramTimes(std::string_view name, TimeDelta sample) {
  UmaHistogramCustomTimes(name, sample, TimeDelta::FromMicroseconds(1000),
                          TimeDelta::FromMicroseconds(10'000'000), 50);
}

void UmaHistogramCustomTimes(std::string_view name, TimeDelta sample,
                             TimeDelta minimum, TimeDelta maximum,
                             int /*bucket_count*/) {
  constexpr int64_t kPerMs = TimeDelta::kMicrosecondsPerMillisecond;
  // Below the minimum is the underflow bucket (0); above the maximum the
  // overflow bucket at the maximum.
  int64_t ms = sample.InMicroseconds() / kPerMs;
  AddSample(name, ms < minimum.InMicroseconds() / kPerMs
                      ? 0
                      : std::min(ms, maximum.InMicroseconds() / kPerMs));
}

void UmaHistogramCustomMicrosecondsTimes(std::string_view name,
                                         TimeDelta sample, TimeDelta minimum,
                                         TimeDelta maximum,
                                         int /*bucket_count*/) {
  int64_t us = sample.InMicroseconds();
  AddSample(name, us < minimum.InMicroseconds()
                      ? 0
                      : std::min(us, maximum.InMicroseconds()));
}

void UmaHistogramCustomCounts(std::string_view name, int sample, int minimum,
                              int maximum, int /*bucket_count*/) {
  // Below the minimum is the underflow bucket (0).
  AddSample(name, sample < minimum ? 0 : std::min(sample, maximum));
}

uint32_t NameHash32(std::string_view text) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  return static_cast<uint32_t>(digest[0]) |
         static_cast<uint32_t>(digest[1]) << 8 |
         static_cast<uint32_t>(digest[2]) << 16 |
         static_cast<uint32_t>(digest[3]) << 24;
}

std::map<int64_t, int64_t> GetHistogramSamplesForTesting(
    std::string_view name) {
  HistogramRegistry& registry = Registry();
  AutoLock guard(registry.lock);
  auto it = registry.histograms.find(name);
  return it == registry.histograms.end() ? std::map<int64_t, int64_t>()
                                         : it->second;
}

void ClearHistogramsForTesting() {
  HistogramRegistry& registry = Registry();
  AutoLock guard(registry.lock);
  registry.histograms.clear();
}

}  // namespace base
