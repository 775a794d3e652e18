#ifndef BASE_METRICS_HISTOGRAM_FUNCTIONS_H_
#define BASE_METRICS_HISTOGRAM_FUNCTIONS_H_

// Interim histogram recording. The metrics subsystem takes these function
// names over; until then each histogram is a process-wide, locked map from
// sample to count that tests read with GetHistogramSamplesForTesting.
//
// Samples of the bucketed kinds are recorded as given (clamped into the
// histogram's range); bucketing belongs to the metrics subsystem.

#include <stdint.h>

#include <map>
#include <string_view>

#include "base/time/time.h"

namespace base {

// Sparse histogram: one count per distinct sample.
void RecordHistogramSparse(std::string_view name, int32_t sample);

void UmaHistogramBoolean(std::string_view name, bool sample);

// Linear 1..101 with 102 buckets; samples above 101 count as 101.
void UmaHistogramPercentage(std::string_view name, int sample);

// 1 ms .. 10 s, 50 buckets, in milliseconds.
void UmaHistogramTimes(std::string_view name, TimeDelta sample);

// Millisecond and microsecond granularity between `minimum` and `maximum`.
void UmaHistogramCustomTimes(std::string_view name, TimeDelta sample,
                             TimeDelta minimum, TimeDelta maximum,
                             int bucket_count);
void UmaHistogramCustomMicrosecondsTimes(std::string_view name,
                                         TimeDelta sample, TimeDelta minimum,
                                         TimeDelta maximum, int bucket_count);

// Counts between `minimum` and `maximum`.
void UmaHistogramCustomCounts(std::string_view name, int sample, int minimum,
                              int maximum, int bucket_count);

// The first four bytes of the SHA-1 digest of `text`, little-endian: the
// sample of name-valued histograms.
uint32_t NameHash32(std::string_view text);

// Sample -> count of the named histogram; empty when nothing was recorded.
std::map<int64_t, int64_t> GetHistogramSamplesForTesting(std::string_view name);
// Forgets every recorded sample.
void ClearHistogramsForTesting();

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_FUNCTIONS_H_
