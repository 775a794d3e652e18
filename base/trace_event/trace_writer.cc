/*
 * Turns trace events into protocol-buffer packets and gathers them in one process-wide session.
 * WriteTraceEvent filters by category, encodes the event against the calling thread's own
 * interning state without a lock, and takes the session lock just to append the finished bytes. A
 * generation counter ties the two sides together: starting or clearing a session raises it, and a
 * thread whose copy differs throws its interning state away before encoding. Start, stop, clear
 * and category changes run under the same lock, so a packet encoded for an earlier generation is
 * turned away at the append.
 */
#include "base/trace_event/trace_writer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "base/trace_event/trace_category.h"
#include "base/trace_event/trace_timestamp.h"

namespace base::trace_event {

namespace tf = trace_format;

namespace {

// The buffer is kept after a stop, which is how SnapshotTrace can still return the last session's
// trace.
struct Session {
  Lock lock;
  bool active = false;  // Guarded by `lock`.
  TraceConfig config;   // Guarded by `lock`.
  std::string buffer;   // Guarded by `lock`.
  // Changes whenever sequences must start anew (a new session, a clear).
  std::atomic<uint64_t> generation{1};
  // Mirrors `active` for readers that do not hold the lock. It is an early test; WriteTraceEvent
  // looks at `active` again under the lock before it appends.
  std::atomic<bool> recording{false};
};

// The static pointer is set up once, even when several threads make the first call, and the
// session stays usable by threads that still trace while the process exits.
Session& GetSession() {
  static Session* const session = new Session;  // Never destroyed.
  return *session;
}

std::atomic<uint32_t> g_next_sequence_id{1};

// The calling thread's sequence.
struct Sequence {
  // Taken once per thread and kept across sessions; a new session is told apart by the cleared
  // flag in the packet, not by a new id.
  uint32_t id = g_next_sequence_id.fetch_add(1, std::memory_order_relaxed);
  // The session generation that `state` was built for. Session generations start at 1, so 0 means
  // "start anew at the next event".
  uint64_t generation = 0;
  std::unique_ptr<IncrementalState> state;
};

// Being thread-local, the sequence and its interning tables need no lock.
Sequence& CurrentSequence() {
  thread_local Sequence sequence;
  return sequence;
}

uint32_t EventType(TracePhase phase) {
  switch (phase) {
    case TracePhase::kBegin:
      return tf::kEventTypeSliceBegin;
    case TracePhase::kEnd:
      return tf::kEventTypeSliceEnd;
    case TracePhase::kInstant:
      return tf::kEventTypeInstant;
    case TracePhase::kCounter:
      return tf::kEventTypeCounter;
  }
  return tf::kEventTypeInstant;
}

void WriteInternedName(ProtoWriter& interned, uint32_t field, uint64_t iid,
                       std::string_view name) {
  const size_t entry = interned.BeginNested(field);
  interned.AppendVarInt(tf::kInternedIid, iid);
  interned.AppendString(tf::kInternedName, name);
  interned.EndNested(entry);
}

// Returns the iid of `name`, writing its record into `interned` on first use. Find gives 0 for an
// absent key, which cannot be mistaken for an iid because those start at 1. For the names A, B, A
// on an empty table the results are 1, 2, 1, and two records are written.
uint64_t InternName(InternTable<std::string>& table, ProtoWriter& interned,
                    uint32_t field, std::string_view name) {
  const std::string key(name);
  if (uint64_t iid = table.Find(key))
    return iid;
  const uint64_t iid = table.Insert(key);
  WriteInternedName(interned, field, iid, name);
  return iid;
}

void WriteThreadDescriptor(ProtoWriter& packet) {
  const size_t track = packet.BeginNested(tf::kPacketTrackDescriptor);
  packet.AppendVarInt(tf::kTrackUuid, CurrentThreadTrackUuid());
  const size_t thread = packet.BeginNested(tf::kTrackThread);
  packet.AppendVarInt(tf::kThreadPid, static_cast<uint64_t>(getpid()));
  packet.AppendVarInt(tf::kThreadTid,
                      static_cast<uint64_t>(CurrentThreadId()));
  // A thread without a name gets a descriptor with just its pid and tid.
  if (const char* name = CurrentThreadName(); name && *name)
    packet.AppendString(tf::kThreadName, name);
  packet.EndNested(thread);
  packet.EndNested(track);
}

// The uuid depends on category, name and process but not on the thread, so samples of one counter
// taken on several threads land on the same track.
uint64_t CounterTrackUuid(std::string_view category, std::string_view name) {
  std::string key(category);
  // The separator keeps pairs apart that would otherwise join to the same text, such as "a" with
  // "bc" and "ab" with "c".
  key += '\0';
  key += name;
  return std::hash<std::string>()(key) ^ ProcessScopeMix() ^
         0xC0C0C0C0C0C0C0C0ull;
}

void WriteCounterDescriptor(ProtoWriter& packet, uint64_t uuid,
                            std::string_view name) {
  const size_t track = packet.BeginNested(tf::kPacketTrackDescriptor);
  packet.AppendVarInt(tf::kTrackUuid, uuid);
  packet.AppendString(tf::kTrackName, name);
  // The nested message is empty on purpose: its presence is what marks the track as a counter
  // track.
  const size_t counter = packet.BeginNested(tf::kTrackCounter);
  packet.EndNested(counter);
  packet.EndNested(track);
}

void WriteNamedTrackDescriptor(ProtoWriter& packet,
                               const TracedValue::TrackDescriptor& descriptor) {
  const size_t track = packet.BeginNested(tf::kPacketTrackDescriptor);
  packet.AppendVarInt(tf::kTrackUuid, descriptor.uuid);
  packet.AppendString(tf::kTrackName, descriptor.name);
  if (descriptor.parent_uuid)
    packet.AppendVarInt(tf::kTrackParentUuid, *descriptor.parent_uuid);
  packet.EndNested(track);
}

// Writes the value of `arg` (everything but its name) into the open
// DebugAnnotation.
void WriteAnnotationValue(EventContext& context, const TracedValue::Arg& arg) {
  ProtoWriter& event = context.event();
  switch (arg.kind) {
    case TracedValue::Kind::kString:
      event.AppendString(tf::kAnnotationString, arg.string_value);
      break;
    case TracedValue::Kind::kInteger:
      // A negative value becomes its 64-bit two's complement, as the format's int64 fields expect:
      // -1 is written as 2^64 - 1, a ten-byte varint.
      event.AppendVarInt(tf::kAnnotationInt,
                         static_cast<uint64_t>(arg.int_value));
      break;
    case TracedValue::Kind::kDouble:
      event.AppendDouble(tf::kAnnotationDouble, arg.double_value);
      break;
    case TracedValue::Kind::kBoolean:
      event.AppendVarInt(tf::kAnnotationBool, arg.bool_value ? 1 : 0);
      break;
    case TracedValue::Kind::kLocation: {
      // Interning writes to the packet's interned data, not the event.
      const uint64_t iid = context.InternSourceLocation(
          arg.file_name, arg.string_value, static_cast<int>(arg.int_value));
      event.AppendVarInt(tf::kAnnotationSourceLocationIid, iid);
      break;
    }
    case TracedValue::Kind::kDictionary:
      if (arg.items.empty())
        event.AppendString(tf::kAnnotationJsonText, "{}");
      // Entries carry their names as plain text; names are interned just for top-level arguments,
      // in WriteAnnotation. The recursion goes as deep as the containers are nested, with no limit
      // here.
      for (const TracedValue::Arg& entry : arg.items) {
        const size_t nested = event.BeginNested(tf::kAnnotationDictEntries);
        event.AppendString(tf::kAnnotationName, entry.name);
        WriteAnnotationValue(context, entry);
        event.EndNested(nested);
      }
      break;
    case TracedValue::Kind::kArray:
      if (arg.items.empty())
        event.AppendString(tf::kAnnotationJsonText, "[]");
      for (const TracedValue::Arg& item : arg.items) {
        const size_t nested = event.BeginNested(tf::kAnnotationArrayItems);
        WriteAnnotationValue(context, item);
        event.EndNested(nested);
      }
      break;
  }
}

// Handles one top-level argument: its name goes through the interning table, and the value follows
// in the same DebugAnnotation.
void WriteAnnotation(EventContext& context, const TracedValue::Arg& arg) {
  ProtoWriter& event = context.event();
  const uint64_t name_iid =
      InternName(context.incremental_state().annotation_names,
                 context.interned_data(), tf::kInternedAnnotationNames,
                 arg.name);
  const size_t annotation = event.BeginNested(tf::kEventDebugAnnotations);
  event.AppendVarInt(tf::kAnnotationNameIid, name_iid);
  WriteAnnotationValue(context, arg);
  event.EndNested(annotation);
}

// Encodes one packet for `sequence` into `out` (as a field of the trace).
void EncodeEventPacket(Sequence& sequence, bool first_packet,
                       TracePhase phase, std::string_view category,
                       std::string_view name, const TracedValue& args,
                       std::string* out) {
  // The event and its interned data grow in separate writers, because encoding an event field can
  // add an interned record at the same time. The packet is put together at the end, when both are
  // complete.
  IncrementalState& state = *sequence.state;
  ProtoWriter event;
  ProtoWriter interned;
  EventContext context(&event, &interned, &state);

  event.AppendVarInt(tf::kEventType, EventType(phase));
  event.AppendVarInt(tf::kEventCategoryIids,
                     InternName(state.categories, interned,
                                tf::kInternedCategories, category));
  // An event with an empty name gets no name field at all.
  if (!name.empty()) {
    event.AppendVarInt(tf::kEventNameIid,
                       InternName(state.event_names, interned,
                                  tf::kInternedEventNames, name));
  }

  // Without an explicit track the event belongs to the calling thread. A counter replaces either
  // choice with its own track below.
  uint64_t track = args.track().value_or(CurrentThreadTrackUuid());
  bool new_counter_track = false;
  if (phase == TracePhase::kCounter) {
    track = CounterTrackUuid(category, name);
    // True the first time this sequence uses the counter since its state was cleared, so the
    // descriptor is written once per sequence and generation.
    new_counter_track = state.counter_tracks.insert(track).second;
    int64_t value = 0;
    for (const TracedValue::Arg& arg : args.args()) {
      if (arg.name == "value" && arg.kind == TracedValue::Kind::kInteger)
        value = arg.int_value;
    }
    event.AppendVarInt(tf::kEventCounterValue, static_cast<uint64_t>(value));
  }
  event.AppendVarInt(tf::kEventTrackUuid, track);

  for (const TracedValue::Arg& arg : args.args()) {
    // This argument was already written as the counter value, so it is not repeated as an
    // annotation.
    if (phase == TracePhase::kCounter && arg.name == "value")
      continue;
    WriteAnnotation(context, arg);
  }
  for (uint64_t flow : args.flows())
    event.AppendFixed64(tf::kEventFlowIds, flow);
  for (uint64_t flow : args.terminating_flows())
    event.AppendFixed64(tf::kEventTerminatingFlowIds, flow);
  if (const auto& log = args.log_message()) {
    const uint64_t location_iid =
        context.InternSourceLocation(log->file_name, "", log->line);
    const uint64_t body_iid =
        InternName(state.log_message_bodies, interned,
                   tf::kInternedLogMessageBodies, log->body);
    const size_t message = event.BeginNested(tf::kEventLogMessage);
    event.AppendVarInt(tf::kLogMessageSourceLocationIid, location_iid);
    event.AppendVarInt(tf::kLogMessageBodyIid, body_iid);
    event.EndNested(message);
  }
  // The callbacks may add both event fields and interned records, so they must run before either
  // writer is copied into the packet.
  for (const auto& writer : args.writers())
    writer(context);

  const MonotonicTime time = args.timestamp().value_or(MonotonicNow());
  const TraceTimestamp stamp = ToTraceTimestamp(time);

  ProtoWriter packet;
  packet.AppendVarInt(tf::kPacketTimestamp, static_cast<uint64_t>(stamp.ns));
  if (stamp.clock_id != tf::kBootTimeClockId)
    packet.AppendVarInt(tf::kPacketTimestampClockId, stamp.clock_id);
  packet.AppendVarInt(tf::kPacketSequenceId, sequence.id);
  // The first packet carries both flags, 1 | 2 = 3, telling a reader to forget earlier iids of
  // this sequence; later packets carry 2.
  packet.AppendVarInt(tf::kPacketSequenceFlags,
                      first_packet ? tf::kSequenceIncrementalStateCleared |
                                         tf::kSequenceNeedsIncrementalState
                                   : tf::kSequenceNeedsIncrementalState);
  if (first_packet)
    WriteThreadDescriptor(packet);
  if (new_counter_track)
    WriteCounterDescriptor(packet, track, name);
  for (const TracedValue::TrackDescriptor& descriptor :
       args.track_descriptors()) {
    // The insert succeeds once per uuid, so a track used by many events is described with the
    // first of them.
    if (state.named_tracks.insert(descriptor.uuid).second)
      WriteNamedTrackDescriptor(packet, descriptor);
  }
  if (!interned.empty())
    packet.AppendMessage(tf::kPacketInternedData, interned.data());
  packet.AppendMessage(tf::kPacketTrackEvent, event.data());

  // Wrapping the packet as a repeated field lets the session build a valid trace by plain
  // concatenation of these strings.
  ProtoWriter trace;
  trace.AppendMessage(tf::kTracePacket, packet.data());
  *out = trace.Take();
}

void ApplyCategories(const TraceConfig& config) {
  SetEnabledTraceCategories(config.categories);
}

}  // namespace

IncrementalState::IncrementalState() = default;
IncrementalState::~IncrementalState() = default;

// The state keeps ownership. The pointer stays valid until the same key is set again or the state
// is destroyed, which happens when the thread starts a new generation.
IncrementalState::UserData* IncrementalState::GetUserData(
    const void* key) const {
  auto it = user_data_.find(key);
  return it == user_data_.end() ? nullptr : it->second.get();
}

void IncrementalState::SetUserData(const void* key,
                                   std::unique_ptr<UserData> data) {
  user_data_[key] = std::move(data);
}

uint64_t EventContext::InternSourceLocation(std::string_view file_name,
                                            std::string_view function_name,
                                            int line) {
  // The whole triple is the key, so the same file and line with another function name, or with
  // none as for log messages, is a separate entry.
  auto key = std::make_tuple(std::string(file_name),
                             std::string(function_name), line);
  if (uint64_t iid = state_->source_locations.Find(key))
    return iid;
  const uint64_t iid = state_->source_locations.Insert(key);
  ProtoWriter& interned = *interned_data_;
  const size_t entry = interned.BeginNested(tf::kInternedSourceLocations);
  interned.AppendVarInt(tf::kInternedIid, iid);
  interned.AppendString(tf::kLocationFileName, file_name);
  if (!function_name.empty())
    interned.AppendString(tf::kLocationFunctionName, function_name);
  interned.AppendVarInt(tf::kLocationLineNumber, static_cast<uint64_t>(line));
  interned.EndNested(entry);
  return iid;
}

// Computed on the first call and then reused. The multiplier is odd, so the wrapping product
// differs for different pids.
uint64_t ProcessScopeMix() {
  static const uint64_t mix =
      0x9E3779B97F4A7C15ull * static_cast<uint64_t>(getpid());
  return mix;
}

// Thread id 5 becomes 5 * 2 + 1 = 11 before the mix. The low bit makes the value odd, so it cannot
// equal an even number, such as an aligned address, that is mixed the same way.
uint64_t CurrentThreadTrackUuid() {
  return (static_cast<uint64_t>(CurrentThreadId()) << 1 | 1) ^
         ProcessScopeMix();
}

void StartTracing(const TraceConfig& config) {
  Session& session = GetSession();
  AutoLock guard(session.lock);
  session.active = true;
  session.config = config;
  session.buffer.clear();
  // Raised while the lock is held, together with the emptied buffer, so a packet still being
  // encoded for the old session fails the comparison in WriteTraceEvent.
  session.generation.fetch_add(1, std::memory_order_acq_rel);
  session.recording.store(true, std::memory_order_release);
  ApplyCategories(session.config);
}

std::string StopTracing() {
  Session& session = GetSession();
  std::string trace;
  FilePath path;
  {
    AutoLock guard(session.lock);
    // A second stop in a row ends here, and the file is not written again.
    if (!session.active)
      return std::string();
    session.active = false;
    session.recording.store(false, std::memory_order_release);
    SetEnabledTraceCategories({});
    // Copied rather than moved, since SnapshotTrace may ask for it after the stop.
    trace = session.buffer;
    path = session.config.output_path;
  }
  // Done after the lock is released, so a slow disk does not hold up threads that are tracing. A
  // failed write still returns the trace.
  if (!path.empty() && !WriteFile(path, trace))
    LOG(ERROR) << "Cannot write the trace to " << path.value();
  return trace;
}

bool IsTracing() {
  return GetSession().recording.load(std::memory_order_acquire);
}

void EnableTraceCategory(std::string_view category, bool enabled) {
  TraceCategoryIndex(category);  // Unknown names are fatal.
  Session& session = GetSession();
  AutoLock guard(session.lock);
  if (!session.active) {
    session.active = true;
    session.config = TraceConfig();
    session.buffer.clear();
    session.generation.fetch_add(1, std::memory_order_acq_rel);
    session.recording.store(true, std::memory_order_release);
  }
  std::vector<std::string>& patterns = session.config.categories;
  // Removing the name first keeps a single entry when a category is enabled twice.
  std::erase(patterns, std::string(category));
  if (enabled)
    patterns.emplace_back(category);
  ApplyCategories(session.config);
}

std::string SnapshotTrace() {
  Session& session = GetSession();
  AutoLock guard(session.lock);
  return session.buffer;
}

void ClearTrace() {
  Session& session = GetSession();
  AutoLock guard(session.lock);
  session.buffer.clear();
  // Without this, later packets would refer to iids whose records were just dropped from the
  // buffer.
  session.generation.fetch_add(1, std::memory_order_acq_rel);
}

void WriteTraceEvent(TracePhase phase, std::string_view category,
                     std::string_view name, const TracedValue& args) {
  // Tested before the category, so an unbalanced argument is fatal even when nothing is being
  // recorded.
  CHECK_EQ(args.open_depth(), 0u) << "a trace argument was left open";
  const size_t index = TraceCategoryIndex(category);
  if (!TraceCategoryByteIsOn(TraceCategoryEnabledByte(index)))
    return;
  Session& session = GetSession();
  if (!session.recording.load(std::memory_order_acquire))
    return;
  const uint64_t generation =
      session.generation.load(std::memory_order_acquire);
  Sequence& sequence = CurrentSequence();
  const bool first_packet = sequence.generation != generation || !sequence.state;
  // The old tables describe records that are not in the current buffer, so they are replaced,
  // which makes the event write its names again.
  if (first_packet) {
    sequence.state = std::make_unique<IncrementalState>();
    sequence.generation = generation;
  }
  // Encoding happens outside the lock, so threads wait for one another just for the append.
  // Packets therefore stand in the buffer in append order, which need not be timestamp order.
  std::string packet;
  EncodeEventPacket(sequence, first_packet, phase, category, name, args,
                    &packet);
  AutoLock guard(session.lock);
  // A session that ended or was cleared meanwhile does not take the packet;
  // the next event of this sequence starts anew.
  if (!session.active ||
      session.generation.load(std::memory_order_relaxed) != generation) {
    // The dropped packet may have held interned records that the state now counts as written.
    // Generation 0 matches no session, so the next event rebuilds the state instead of using those
    // iids.
    sequence.generation = 0;
    return;
  }
  session.buffer += packet;
}

}  // namespace base::trace_event
