// Reads a trace written by the trace writer (format in trace_writer.h) back
// into events, resolving each sequence's interned data.

#ifndef BASE_TRACE_EVENT_TRACE_READER_H_
#define BASE_TRACE_EVENT_TRACE_READER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace_event/trace_writer.h"
#include "base/trace_event/traced_value.h"

namespace base::trace_event {

// One event read back. Its annotations are in `args`, dictionaries and
// arrays nested as written, and as text (see traced_value.h); a counter's
// value is the argument "value", and a log message gives the arguments
// "file", "line" and "message".
struct TraceEvent {
  TracePhase phase = TracePhase::kInstant;
  std::string category;
  std::string name;
  TracedValue args;

  int64_t timestamp_ns = 0;
  uint32_t clock_id = trace_format::kBootTimeClockId;
  uint32_t sequence_id = 0;
  uint64_t track_uuid = 0;
  // The thread whose track the event is on; 0 for other tracks.
  int64_t thread_id = 0;
  std::vector<uint64_t> flow_ids;
  std::vector<uint64_t> terminating_flow_ids;
};

struct ParsedTrace {
  std::vector<TraceEvent> events;
  // Track uuid -> thread id, for thread tracks.
  std::map<uint64_t, int64_t> thread_tracks;
  // Track uuid -> name, for named tracks (counters and others).
  std::map<uint64_t, std::string> track_names;
  // Track uuid -> its parent track's uuid.
  std::map<uint64_t, uint64_t> track_parents;
  // False when the trace is malformed or refers to an iid never defined;
  // the events read until then are kept.
  bool ok = true;
};

ParsedTrace ParseTrace(std::string_view trace);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_READER_H_
