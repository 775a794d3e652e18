/*
 * Decodes a serialized trace into events, tracks and an overall verdict. Parser walks the
 * top-level packets; for each one it first gathers the fields, then updates the interned tables of
 * the packet's sequence, and only then decodes the event, whose ids are resolved through those
 * tables. The tables persist from packet to packet, so a definition has to arrive before the event
 * that uses it or in the same packet. Damage clears the result's ok flag, and whatever was decoded
 * up to then is kept.
 */
#include "base/trace_event/trace_reader.h"

#include <optional>
#include <tuple>
#include <vector>

#include "base/trace_event/proto_wire.h"

namespace base::trace_event {

namespace tf = trace_format;

namespace {

// Containers nested deeper than this make the trace malformed; the bound
// keeps a damaged or foreign trace from exhausting the stack.
constexpr int kMaxAnnotationDepth = 256;

// An interned source location; fields absent from the trace stay empty or 0.
struct Location {
  std::string file_name;
  std::string function_name;
  int64_t line = 0;
};

// The interned data of one sequence.
struct SequenceTables {
  // Each kind of data has its own table, so iid 1 can name a category and an event name at once.
  std::map<uint64_t, std::string> categories;
  std::map<uint64_t, std::string> event_names;
  std::map<uint64_t, std::string> annotation_names;
  std::map<uint64_t, Location> locations;
  std::map<uint64_t, std::string> bodies;
};

// Good for one trace: Run moves the result out, and the tables keep what they learned.
class Parser {
 public:
  ParsedTrace Run(std::string_view trace) {
    ProtoReader reader(trace);
    // The loop stops both at the end of the input and at bytes that can't be decoded; error()
    // tells the two apart afterwards.
    while (auto field = reader.Next()) {
      if (field->number == tf::kTracePacket &&
          field->type == WireType::kLengthDelimited) {
        ReadPacket(field->bytes);
      }
    }
    if (reader.error())
      result_.ok = false;
    // A member isn't moved implicitly on return, so without the move the whole result would be
    // copied.
    return std::move(result_);
  }

 private:
  // Stores the entry only after the loop, because the iid and the name may come in either order. A
  // repeated iid replaces the earlier name.
  static void ReadNamed(std::string_view bytes,
                        std::map<uint64_t, std::string>* table) {
    uint64_t iid = 0;
    std::string name;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      if (field->number == tf::kInternedIid)
        iid = field->int_value;
      else if (field->number == tf::kInternedName)
        name = std::string(field->bytes);
    }
    (*table)[iid] = std::move(name);
  }

  // Works like ReadNamed, for entries that have three values instead of one name.
  static void ReadLocation(std::string_view bytes,
                           std::map<uint64_t, Location>* table) {
    uint64_t iid = 0;
    Location location;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      switch (field->number) {
        case tf::kInternedIid:
          iid = field->int_value;
          break;
        case tf::kLocationFileName:
          location.file_name = std::string(field->bytes);
          break;
        case tf::kLocationFunctionName:
          location.function_name = std::string(field->bytes);
          break;
        case tf::kLocationLineNumber:
          location.line = field->as_int64();
          break;
      }
    }
    (*table)[iid] = std::move(location);
  }

  // Adds to the tables without clearing them. Empty input, as from a packet with no interned data,
  // changes nothing.
  void ReadInterned(std::string_view bytes, SequenceTables& tables) {
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      switch (field->number) {
        case tf::kInternedCategories:
          ReadNamed(field->bytes, &tables.categories);
          break;
        case tf::kInternedEventNames:
          ReadNamed(field->bytes, &tables.event_names);
          break;
        case tf::kInternedAnnotationNames:
          ReadNamed(field->bytes, &tables.annotation_names);
          break;
        case tf::kInternedSourceLocations:
          ReadLocation(field->bytes, &tables.locations);
          break;
        case tf::kInternedLogMessageBodies:
          ReadNamed(field->bytes, &tables.bodies);
          break;
      }
    }
  }

  void ReadTrack(std::string_view bytes) {
    uint64_t uuid = 0;
    int64_t tid = 0;
    // Kept apart from tid so that a thread descriptor without a tid is still listed as a thread
    // track, with id 0.
    bool is_thread = false;
    std::string name;
    // Optional, so that a track with no parent differs from one whose parent uuid is 0.
    std::optional<uint64_t> parent;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      if (field->number == tf::kTrackUuid) {
        uuid = field->int_value;
      } else if (field->number == tf::kTrackParentUuid) {
        parent = field->int_value;
      } else if (field->number == tf::kTrackName) {
        name = std::string(field->bytes);
      } else if (field->number == tf::kTrackThread) {
        is_thread = true;
        ProtoReader thread(field->bytes);
        while (auto t = thread.Next()) {
          if (t->number == tf::kThreadTid)
            tid = t->as_int64();
        }
      }
    }
    if (is_thread)
      result_.thread_tracks[uuid] = tid;
    // A later descriptor without a name leaves the name already known for the track in place.
    if (!name.empty())
      result_.track_names[uuid] = name;
    if (parent)
      result_.track_parents[uuid] = *parent;
  }

  // Finds an interned entry. A miss marks the trace as bad but doesn't stop the parsing; callers
  // skip the value on null. The pointer refers into the table, so it must not be kept past a reset
  // of the sequence.
  template <typename Table>
  const typename Table::mapped_type* Lookup(const Table& table, uint64_t iid) {
    auto it = table.find(iid);
    if (it == table.end()) {
      result_.ok = false;
      return nullptr;
    }
    return &it->second;
  }

  // Reads one DebugAnnotation into `args`: as an argument or an entry of
  // the open dictionary, or as an item of the open array.
  void ReadAnnotation(std::string_view bytes, SequenceTables& tables,
                      TracedValue* args, int depth) {
    // An event's own annotations start at depth 1, so 256 levels are read, and an annotation at
    // level 257 is dropped with everything below it.
    if (depth > kMaxAnnotationDepth) {
      result_.ok = false;
      return;
    }
    std::string name;
    std::optional<ProtoField> value;
    // Children are held back as raw bytes until the loop ends: the container has to be opened
    // under its name first, and the name may come after them.
    std::vector<std::string_view> entries, items;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      switch (field->number) {
        case tf::kAnnotationNameIid:
          if (const std::string* found =
                  Lookup(tables.annotation_names, field->int_value)) {
            name = *found;
          }
          break;
        case tf::kAnnotationName:
          name = std::string(field->bytes);
          break;
        case tf::kAnnotationDictEntries:
          entries.push_back(field->bytes);
          break;
        case tf::kAnnotationArrayItems:
          items.push_back(field->bytes);
          break;
        case tf::kAnnotationBool:
        case tf::kAnnotationInt:
        case tf::kAnnotationDouble:
        case tf::kAnnotationString:
        case tf::kAnnotationJsonText:
        case tf::kAnnotationSourceLocationIid:
          // If several scalar fields are present, the last one wins.
          value = *field;
          break;
      }
    }
    if (reader.error())
      result_.ok = false;

    // Asked before any container is opened here, since it describes the parent. Array items are
    // appended without a name; everything else is set by name.
    const bool item = args->InArray();
    // A container without children has no entry or item fields to reveal its kind, so the JSON
    // texts "{}" and "[]" stand for the empty dictionary and the empty array.
    const bool json = value && value->number == tf::kAnnotationJsonText;
    if (!entries.empty() || (json && value->bytes == "{}")) {
      item ? args->BeginDictionary() : args->BeginDictionary(name);
      // The dictionary stays open during the recursion, so the entries land inside it. For a
      // dictionary "d" holding an array "a" of 1 and 2, this call opens "d", the depth 2 call
      // opens "a", and two depth 3 calls append the numbers.
      for (std::string_view entry : entries)
        ReadAnnotation(entry, tables, args, depth + 1);
      args->EndDictionary();
      return;
    }
    if (!items.empty() || (json && value->bytes == "[]")) {
      item ? args->BeginArray() : args->BeginArray(name);
      for (std::string_view element : items)
        ReadAnnotation(element, tables, args, depth + 1);
      args->EndArray();
      return;
    }
    // An annotation with a name but no value adds nothing.
    if (value)
      ReadScalar(*value, name, item, tables, args);
  }

  void ReadScalar(const ProtoField& value, const std::string& name, bool item,
                  SequenceTables& tables, TracedValue* args) {
    switch (value.number) {
      case tf::kAnnotationBool:
        item ? args->AppendBoolean(value.int_value != 0)
             : args->SetBoolean(name, value.int_value != 0);
        break;
      case tf::kAnnotationInt:
        item ? args->AppendInteger(value.as_int64())
             : args->SetInteger(name, value.as_int64());
        break;
      case tf::kAnnotationDouble:
        item ? args->AppendDouble(value.as_double())
             : args->SetDouble(name, value.as_double());
        break;
      case tf::kAnnotationString:
        item ? args->AppendString(value.bytes)
             : args->SetString(name, value.bytes);
        break;
      // The lookup comes before the array test, so an undefined iid marks the trace as bad even
      // for an array item.
      case tf::kAnnotationSourceLocationIid:
        // The writer never puts a location into an array.
        if (const Location* location = Lookup(tables.locations,
                                              value.int_value);
            location && !item) {
          args->SetLocation(name, location->function_name,
                            location->file_name,
                            static_cast<int>(location->line));
        }
        break;
    }
  }

  // Resolves the two iids of a log message. If either is undefined, no arguments are added at all,
  // though the event itself is still kept.
  void ReadLogMessage(std::string_view bytes, SequenceTables& tables,
                      TracedValue* args) {
    uint64_t location_iid = 0, body_iid = 0;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      if (field->number == tf::kLogMessageSourceLocationIid)
        location_iid = field->int_value;
      else if (field->number == tf::kLogMessageBodyIid)
        body_iid = field->int_value;
    }
    // Both lookups run before the check. An iid field that is absent is looked up as 0 and
    // normally fails like any undefined one.
    const Location* location = Lookup(tables.locations, location_iid);
    const std::string* body = Lookup(tables.bodies, body_iid);
    if (!location || !body)
      return;
    args->SetString("file", location->file_name);
    args->SetInteger("line", location->line);
    args->SetString("message", *body);
    // Besides the three plain arguments, the message is also set as a log message on the same
    // values.
    args->SetLogMessage(location->file_name, static_cast<int>(location->line),
                        *body);
  }

  void ReadEvent(std::string_view bytes, SequenceTables& tables,
                 TraceEvent* event) {
    // A separate flag, so that a counter whose value is 0 still gets its "value" argument.
    bool has_counter = false;
    int64_t counter = 0;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      switch (field->number) {
        case tf::kEventType:
          switch (field->int_value) {
            case tf::kEventTypeSliceBegin:
              event->phase = TracePhase::kBegin;
              break;
            case tf::kEventTypeSliceEnd:
              event->phase = TracePhase::kEnd;
              break;
            case tf::kEventTypeCounter:
              event->phase = TracePhase::kCounter;
              break;
            // Unknown types are read as instants, which is also the phase of an event with no type
            // field.
            default:
              event->phase = TracePhase::kInstant;
          }
          break;
        // An event has room for one category; of several iids the last one that resolves is kept.
        case tf::kEventCategoryIids:
          if (const std::string* name =
                  Lookup(tables.categories, field->int_value)) {
            event->category = *name;
          }
          break;
        case tf::kEventNameIid:
          if (const std::string* name =
                  Lookup(tables.event_names, field->int_value)) {
            event->name = *name;
          }
          break;
        case tf::kEventTrackUuid:
          event->track_uuid = field->int_value;
          break;
        case tf::kEventDebugAnnotations:
          ReadAnnotation(field->bytes, tables, &event->args, 1);
          break;
        case tf::kEventCounterValue:
          has_counter = true;
          counter = field->as_int64();
          break;
        // Flow ids go both into the event's own list and into its arguments; terminating flows are
        // handled the same way.
        case tf::kEventFlowIds:
          event->flow_ids.push_back(field->int_value);
          event->args.AddFlow(field->int_value);
          break;
        case tf::kEventTerminatingFlowIds:
          event->terminating_flow_ids.push_back(field->int_value);
          event->args.AddTerminatingFlow(field->int_value);
          break;
        case tf::kEventLogMessage:
          ReadLogMessage(field->bytes, tables, &event->args);
          break;
      }
    }
    if (has_counter)
      event->args.SetInteger("value", counter);
  }

  // Decodes one packet in two passes. The loop only collects, because fields may come in any order
  // and the sequence id that selects the tables could follow the data that needs them.
  void ReadPacket(std::string_view bytes) {
    TraceEvent event;
    uint32_t flags = 0;
    std::string_view interned, track_event;
    std::vector<std::string_view> tracks;
    ProtoReader reader(bytes);
    while (auto field = reader.Next()) {
      switch (field->number) {
        case tf::kPacketTimestamp:
          event.timestamp_ns = field->as_int64();
          break;
        case tf::kPacketTimestampClockId:
          event.clock_id = static_cast<uint32_t>(field->int_value);
          break;
        case tf::kPacketSequenceId:
          event.sequence_id = static_cast<uint32_t>(field->int_value);
          break;
        case tf::kPacketSequenceFlags:
          flags = static_cast<uint32_t>(field->int_value);
          break;
        case tf::kPacketInternedData:
          interned = field->bytes;
          break;
        case tf::kPacketTrackEvent:
          track_event = field->bytes;
          break;
        case tf::kPacketTrackDescriptor:
          tracks.push_back(field->bytes);
          break;
      }
    }
    if (reader.error())
      result_.ok = false;
    // The reset must precede ReadInterned, or the packet would lose its own definitions. If iid 1
    // was "a" and a packet with this flag defines iid 1 as "b", the tables afterwards hold just
    // "b".
    if (flags & tf::kSequenceIncrementalStateCleared)
      sequences_[event.sequence_id] = SequenceTables();
    // A sequence seen for the first time gets empty tables here.
    SequenceTables& tables = sequences_[event.sequence_id];
    // Tracks go first, so an event can find the thread of a track described in its own packet.
    for (std::string_view track : tracks)
      ReadTrack(track);
    ReadInterned(interned, tables);
    // The view keeps its initial null pointer when the packet has no event field; such a packet
    // only contributes tracks and interned data.
    if (track_event.data() == nullptr)
      return;
    ReadEvent(track_event, tables, &event);
    // On a track not described as a thread's by now, thread_id stays 0.
    auto thread = result_.thread_tracks.find(event.track_uuid);
    if (thread != result_.thread_tracks.end())
      event.thread_id = thread->second;
    result_.events.push_back(std::move(event));
  }

  ParsedTrace result_;
  // Keyed by sequence id, because the same iid can mean different things in different sequences.
  std::map<uint32_t, SequenceTables> sequences_;
};

}  // namespace

ParsedTrace ParseTrace(std::string_view trace) { return Parser().Run(trace); }

}  // namespace base::trace_event
