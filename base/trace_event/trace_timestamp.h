// Monotonic times as trace timestamps.

#ifndef BASE_TRACE_EVENT_TRACE_TIMESTAMP_H_
#define BASE_TRACE_EVENT_TRACE_TIMESTAMP_H_

#include <stdint.h>

#include "base/time/time.h"

namespace base::trace_event {

struct TraceTimestamp {
  uint32_t clock_id;
  int64_t ns;
};

// The trace's clock id with the time in nanoseconds (its microseconds times
// 1,000, saturating at the int64 limits).
TraceTimestamp ToTraceTimestamp(MonotonicTime time);

// The clock id that trace timestamps are given in: 6, the boot-time clock,
// unless set otherwise.
uint32_t TraceClockId();
void SetTraceClockId(uint32_t clock_id);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_TIMESTAMP_H_
