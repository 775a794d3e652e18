// For tests: looks for a typed record that an event writer (an EventContext
// callable, trace_event.h) added to a track event, in the raw bytes of a
// trace (SnapshotTrace, trace_writer.h).
//
//   EXPECT_TRUE(TraceHoldsRecord(SnapshotTrace(), 1040,
//                                VarIntRecord({{1, 5}, {2, 23}})));

#ifndef BASE_TRACE_EVENT_TRACK_EVENT_RECORD_FOR_TESTING_H_
#define BASE_TRACE_EVENT_TRACK_EVENT_RECORD_FOR_TESTING_H_

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace base::trace_event::test {

inline void AppendVarIntForTesting(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The bytes of a record made of varint fields {number, value}, in order.
inline std::string VarIntRecord(
    std::initializer_list<std::pair<uint32_t, uint64_t>> fields) {
  std::string record;
  for (const auto& [number, value] : fields) {
    AppendVarIntForTesting(record, uint64_t{number} << 3);
    AppendVarIntForTesting(record, value);
  }
  return record;
}

// Whether `trace` holds field `field` as a length-delimited record whose
// payload is exactly `payload`. The length may be written in the padded
// fixed-size form the trace writer uses for nested records.
inline bool TraceHoldsRecord(std::string_view trace, uint32_t field,
                             std::string_view payload) {
  std::string tag;
  AppendVarIntForTesting(tag, (uint64_t{field} << 3) | 2);
  for (size_t at = trace.find(tag); at != std::string_view::npos;
       at = trace.find(tag, at + 1)) {
    size_t position = at + tag.size();
    uint64_t length = 0;
    bool complete = false;
    for (int shift = 0; shift < 64 && position < trace.size(); shift += 7) {
      const uint8_t byte = static_cast<uint8_t>(trace[position++]);
      length |= uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) {
        complete = true;
        break;
      }
    }
    if (complete && length == payload.size() &&
        trace.substr(position, payload.size()) == payload) {
      return true;
    }
  }
  return false;
}

}  // namespace base::trace_event::test

#endif  // BASE_TRACE_EVENT_TRACK_EVENT_RECORD_FOR_TESTING_H_
