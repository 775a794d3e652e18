// The trace writer: records trace events of enabled categories into the
// running tracing session and writes the session out as a trace file.
//
//   StartTracing(TraceConfig{.categories = {"toplevel", "toplevel.flow"},
//                            .output_path = path});
//   ...run work...
//   std::string trace = StopTracing();   // also written to `path`
//
// Trace format. A trace is a sequence of packets in the protocol-buffer
// wire format, using the field numbers of the published track-event
// schema: the file is a message whose field 1 repeats one TracePacket each.
//
//   TracePacket:   8 timestamp (ns), 58 timestamp clock id (only when not
//                  6, the boot-time clock), 10 sequence id, 13 sequence
//                  flags (1 incremental state cleared, 2 needs incremental
//                  state), 12 InternedData, 11 TrackEvent, 60 TrackDescriptor
//   TrackDescriptor: 1 uuid, 2 name, 4 thread {1 pid, 2 tid, 5 name},
//                  8 counter {} (a counter track)
//   TrackEvent:    9 type (1 slice begin, 2 slice end, 3 instant,
//                  4 counter), 3 category iid, 10 name iid, 11 track uuid,
//                  4 DebugAnnotation (repeated), 30 counter value (int64),
//                  47 flow ids and 48 terminating flow ids (fixed64),
//                  34 source location iid, 21 log message {1 source
//                  location iid, 2 body iid}
//   DebugAnnotation: 1 name iid (an argument) or 10 name (an entry of a
//                  dictionary; an item of an array has none), 2 bool,
//                  4 int, 5 double, 6 string, 11 dictionary entries and
//                  12 array items (each a DebugAnnotation, repeated),
//                  9 JSON text, written only as "{}" or "[]" for an empty
//                  dictionary or array (which would otherwise look alike),
//                  1001 source location iid (an extension of this writer)
//   InternedData:  1 categories, 2 event names, 3 annotation names (each
//                  {1 iid, 2 name}), 4 source locations {1 iid, 2 file,
//                  3 function, 4 line}, 20 log message bodies {1 iid,
//                  2 body}, and the code-location tables of
//                  interned_locations.h (16, 17, 19, 28)
//
// Each thread writes one sequence. Interned values are numbered from 1 per
// sequence and table and written with the first packet that uses them; the
// first packet of a sequence in a session clears the incremental state and
// carries the thread's track descriptor.

#ifndef BASE_TRACE_EVENT_TRACE_WRITER_H_
#define BASE_TRACE_EVENT_TRACE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/trace_event/proto_wire.h"
#include "base/trace_event/traced_value.h"

namespace base::trace_event {

// Field numbers of the trace format described above.
namespace trace_format {
inline constexpr uint32_t kTracePacket = 1;

inline constexpr uint32_t kPacketTimestamp = 8;
inline constexpr uint32_t kPacketSequenceId = 10;
inline constexpr uint32_t kPacketTrackEvent = 11;
inline constexpr uint32_t kPacketInternedData = 12;
inline constexpr uint32_t kPacketSequenceFlags = 13;
inline constexpr uint32_t kPacketTimestampClockId = 58;
inline constexpr uint32_t kPacketTrackDescriptor = 60;

inline constexpr uint32_t kSequenceIncrementalStateCleared = 1;
inline constexpr uint32_t kSequenceNeedsIncrementalState = 2;

inline constexpr uint32_t kTrackUuid = 1;
inline constexpr uint32_t kTrackName = 2;
inline constexpr uint32_t kTrackThread = 4;
inline constexpr uint32_t kTrackParentUuid = 5;
inline constexpr uint32_t kTrackCounter = 8;
inline constexpr uint32_t kThreadPid = 1;
inline constexpr uint32_t kThreadTid = 2;
inline constexpr uint32_t kThreadName = 5;

inline constexpr uint32_t kEventCategoryIids = 3;
inline constexpr uint32_t kEventDebugAnnotations = 4;
inline constexpr uint32_t kEventType = 9;
inline constexpr uint32_t kEventNameIid = 10;
inline constexpr uint32_t kEventTrackUuid = 11;
inline constexpr uint32_t kEventLogMessage = 21;
inline constexpr uint32_t kEventCounterValue = 30;
inline constexpr uint32_t kEventSourceLocationIid = 34;
inline constexpr uint32_t kEventFlowIds = 47;
inline constexpr uint32_t kEventTerminatingFlowIds = 48;

inline constexpr uint32_t kEventTypeSliceBegin = 1;
inline constexpr uint32_t kEventTypeSliceEnd = 2;
inline constexpr uint32_t kEventTypeInstant = 3;
inline constexpr uint32_t kEventTypeCounter = 4;

inline constexpr uint32_t kLogMessageSourceLocationIid = 1;
inline constexpr uint32_t kLogMessageBodyIid = 2;

inline constexpr uint32_t kAnnotationNameIid = 1;
inline constexpr uint32_t kAnnotationBool = 2;
inline constexpr uint32_t kAnnotationInt = 4;
inline constexpr uint32_t kAnnotationDouble = 5;
inline constexpr uint32_t kAnnotationString = 6;
inline constexpr uint32_t kAnnotationJsonText = 9;
inline constexpr uint32_t kAnnotationName = 10;
inline constexpr uint32_t kAnnotationDictEntries = 11;
inline constexpr uint32_t kAnnotationArrayItems = 12;
inline constexpr uint32_t kAnnotationSourceLocationIid = 1001;

inline constexpr uint32_t kInternedCategories = 1;
inline constexpr uint32_t kInternedEventNames = 2;
inline constexpr uint32_t kInternedAnnotationNames = 3;
inline constexpr uint32_t kInternedSourceLocations = 4;
inline constexpr uint32_t kInternedLogMessageBodies = 20;
inline constexpr uint32_t kInternedIid = 1;
inline constexpr uint32_t kInternedName = 2;
inline constexpr uint32_t kLocationFileName = 2;
inline constexpr uint32_t kLocationFunctionName = 3;
inline constexpr uint32_t kLocationLineNumber = 4;

// The boot-time clock, the trace's default clock.
inline constexpr uint32_t kBootTimeClockId = 6;
}  // namespace trace_format

// One interning table: each new key gets the next iid, counted from 1.
template <typename Key>
class InternTable {
 public:
  // The iid of `key`, or 0.
  uint64_t Find(const Key& key) const {
    auto it = iids_.find(key);
    return it == iids_.end() ? 0 : it->second;
  }
  // Adds `key` (which must be absent) with iid size + 1.
  uint64_t Insert(const Key& key) {
    const uint64_t iid = iids_.size() + 1;
    iids_.emplace(key, iid);
    return iid;
  }
  // {iid, whether the key was new}.
  std::pair<uint64_t, bool> Intern(const Key& key) {
    if (uint64_t iid = Find(key))
      return {iid, false};
    return {Insert(key), true};
  }
  size_t size() const { return iids_.size(); }

 private:
  std::map<Key, uint64_t, std::less<>> iids_;
};

// What one sequence has written since its state was last cleared.
class IncrementalState {
 public:
  // Data kept in the state by other trace helpers under a key of theirs,
  // destroyed with the state.
  class UserData {
   public:
    virtual ~UserData() = default;
  };

  IncrementalState();
  IncrementalState(const IncrementalState&) = delete;
  IncrementalState& operator=(const IncrementalState&) = delete;
  ~IncrementalState();

  InternTable<std::string> categories;
  InternTable<std::string> event_names;
  InternTable<std::string> annotation_names;
  InternTable<std::tuple<std::string, std::string, int>> source_locations;
  InternTable<std::string> log_message_bodies;

  // The table of interned-data field `field` for helpers that add their own
  // (keyed by text, or by a number such as an address).
  InternTable<std::string>& TextTable(uint32_t field) {
    return text_tables_[field];
  }
  InternTable<uint64_t>& NumberTable(uint32_t field) {
    return number_tables_[field];
  }

  UserData* GetUserData(const void* key) const;
  void SetUserData(const void* key, std::unique_ptr<UserData> data);

  // Counter tracks already described on this sequence.
  std::set<uint64_t> counter_tracks;
  // Named tracks already described on this sequence.
  std::set<uint64_t> named_tracks;

 private:
  std::map<uint32_t, InternTable<std::string>> text_tables_;
  std::map<uint32_t, InternTable<uint64_t>> number_tables_;
  std::map<const void*, std::unique_ptr<UserData>> user_data_;
};

// The event being written: its TrackEvent fields, the interned data of its
// packet, and its sequence's incremental state.
class EventContext {
 public:
  EventContext(ProtoWriter* event, ProtoWriter* interned_data,
               IncrementalState* state)
      : event_(event), interned_data_(interned_data), state_(state) {}

  ProtoWriter& event() { return *event_; }
  ProtoWriter& interned_data() { return *interned_data_; }
  IncrementalState& incremental_state() { return *state_; }

  // Interns `location` in the source-location table, writing its record
  // when new; returns its iid.
  uint64_t InternSourceLocation(std::string_view file_name,
                                std::string_view function_name, int line);

 private:
  ProtoWriter* const event_;
  ProtoWriter* const interned_data_;
  IncrementalState* const state_;
};

enum class TracePhase : char {
  kInstant = 'I',
  kBegin = 'B',
  kEnd = 'E',
  kCounter = 'C',
};

struct TraceConfig {
  // Category patterns: exact names, "*" (every category not disabled by
  // default) or a prefix followed by "*".
  std::vector<std::string> categories;
  // Where StopTracing writes the trace; empty keeps it in memory only.
  FilePath output_path;
};

// Starts a session, replacing one that is running (its events are
// dropped), and enables the configured categories.
void StartTracing(const TraceConfig& config);
// Ends the session, disables every category and returns the trace; writes
// it to the configured file too (an error is logged). Empty when no
// session runs.
std::string StopTracing();
bool IsTracing();

// Changes the running session's categories, starting an in-memory session
// with no categories first when none runs.
void EnableTraceCategory(std::string_view category, bool enabled);
// The trace recorded so far by the running (or last stopped) session.
std::string SnapshotTrace();
// Drops what the running session recorded so far; sequences start anew.
void ClearTrace();

// Writes one event of `category` when that category is enabled. `args`
// must have no container left open.
void WriteTraceEvent(TracePhase phase, std::string_view category,
                     std::string_view name, const TracedValue& args);

// The uuid of the calling thread's track.
uint64_t CurrentThreadTrackUuid();

// The per-process value mixed into flow ids and track uuids derived from
// addresses, so that ids of different processes differ.
uint64_t ProcessScopeMix();

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_WRITER_H_
