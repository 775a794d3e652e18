/*
 * Converts monotonic times to nanosecond trace timestamps, each tagged with a process-wide clock
 * id that can be changed at run time.
 */
#include "base/trace_event/trace_timestamp.h"

#include <atomic>
#include <limits>

namespace base::trace_event {

namespace {

constexpr uint32_t kBootTimeClockId = 6;
std::atomic<uint32_t> g_clock_id{kBootTimeClockId};

}  // namespace

uint32_t TraceClockId() { return g_clock_id.load(std::memory_order_relaxed); }

void SetTraceClockId(uint32_t clock_id) {
  g_clock_id.store(clock_id, std::memory_order_relaxed);
}

TraceTimestamp ToTraceTimestamp(MonotonicTime time) {
  int64_t ns;
  // 5 microseconds become 5000 ns; a product too large for 64 bits is clamped to the limit of the
  // same sign instead of wrapping.
  if (__builtin_mul_overflow(time.ToMicroseconds(), int64_t{1000}, &ns)) {
    ns = time.ToMicroseconds() < 0 ? std::numeric_limits<int64_t>::min()
                                   : std::numeric_limits<int64_t>::max();
  }
  return TraceTimestamp{TraceClockId(), ns};
}

}  // namespace base::trace_event
