// TracedValue: the named arguments and options of one trace event.
//
//   TracedValue args;
//   args.SetInteger("count", 3);
//   args.SetLocation("src", FROM_HERE);     // interned in the trace
//   args.AddFlow(Flow::FromPointer(this).id);
//   AddTraceEvent(TracePhase::kBegin, "base", "Work", std::move(args));
//
// An argument may also be a dictionary or an array, nested to any depth:
//
//   args.BeginDictionary("request");
//   args.SetString("method", "GET");
//   args.BeginArray("ports");
//   args.AppendInteger(80);
//   args.EndArray();
//   args.EndDictionary();
//
// Arguments keep their order. Each argument is also kept as text (integers
// in decimal, doubles with 17 significant digits, booleans as "true" and
// "false", a location as three arguments "<name>.function_name",
// "<name>.file_name" and "<name>.line_number", a dictionary or an array as
// its JSON text, such as {"method":"GET","ports":[80]}), which is how
// events read back from a trace present them.

#ifndef BASE_TRACE_EVENT_TRACED_VALUE_H_
#define BASE_TRACE_EVENT_TRACED_VALUE_H_

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/time.h"

namespace base {

class SourceLocation;

namespace trace_event {

class EventContext;

class TracedValue {
 public:
  enum class Kind : uint8_t {
    kString,
    kInteger,
    kDouble,
    kBoolean,
    kLocation,
    kDictionary,
    kArray,
  };

  struct Arg {
    std::string name;  // Empty for an item of an array.
    Kind kind = Kind::kString;
    std::string string_value;  // kString; the function name of kLocation.
    std::string file_name;     // kLocation.
    int64_t int_value = 0;     // kInteger; the line of kLocation.
    double double_value = 0;
    bool bool_value = false;
    // kDictionary: its entries in the order they were set (a name set twice
    // is kept twice, as at the top level); kArray: its items in order.
    std::vector<Arg> items;
  };

  // A log message carried by the event (interned in the trace).
  struct LogMessage {
    std::string file_name;
    int line = 0;
    std::string body;
  };

  TracedValue();
  TracedValue(const TracedValue&);
  TracedValue(TracedValue&&) noexcept;
  TracedValue& operator=(const TracedValue&);
  TracedValue& operator=(TracedValue&&) noexcept;
  ~TracedValue();

  void SetString(std::string_view name, std::string_view value);
  void SetInteger(std::string_view name, int64_t value);
  void SetDouble(std::string_view name, double value);
  void SetBoolean(std::string_view name, bool value);
  void SetLocation(std::string_view name, std::string_view function_name,
                   std::string_view file_name, int line);
  void SetLocation(std::string_view name, const SourceLocation& location);

  // Nesting. The named Begin forms open a dictionary or an array as an
  // entry of the open dictionary (the argument list itself when nothing is
  // open); the unnamed forms open one as the next item of the open array.
  // Until the matching End, the Set functions add entries to an open
  // dictionary and the Append functions add items to an open array. Using
  // the one that does not fit the open container, or ending a container
  // of the other kind or none, is a fatal error.
  void BeginDictionary(std::string_view name);
  void BeginArray(std::string_view name);
  void BeginDictionary();
  void BeginArray();
  void EndDictionary();
  void EndArray();
  void AppendString(std::string_view value);
  void AppendInteger(int64_t value);
  void AppendDouble(double value);
  void AppendBoolean(bool value);
  // Whether the innermost open container is an array.
  bool InArray() const;
  // How many containers are open; an event is written only with none.
  size_t open_depth() const { return open_.size(); }

  // The argument's text, or null when there is none of that name.
  const std::string* Find(std::string_view name) const;
  // Every argument as (name, text), in order.
  const std::vector<std::pair<std::string, std::string>>& entries() const {
    return entries_;
  }
  // The arguments as set, containers with their entries and items.
  const std::vector<Arg>& args() const { return args_; }

  // Options of the event. Flow ids must already be process-scoped (see
  // Flow in trace_event.h).
  void AddFlow(uint64_t id) { flows_.push_back(id); }
  void AddTerminatingFlow(uint64_t id) { terminating_flows_.push_back(id); }
  // Records the event on the track `uuid` instead of its thread's track.
  void SetTrack(uint64_t uuid) { track_ = uuid; }
  // A named track the trace describes (once per sequence) before the
  // event; a parent, when given, must be described first.
  struct TrackDescriptor {
    uint64_t uuid = 0;
    std::string name;
    std::optional<uint64_t> parent_uuid;
  };
  void AddTrackDescriptor(TrackDescriptor descriptor) {
    track_descriptors_.push_back(std::move(descriptor));
  }
  const std::vector<TrackDescriptor>& track_descriptors() const {
    return track_descriptors_;
  }
  // Records the event at `time` instead of now.
  void SetTimestamp(MonotonicTime time) { timestamp_ = time; }
  void SetLogMessage(std::string_view file_name, int line,
                     std::string_view body);
  // Runs `writer` while the event is written, to add fields of its own.
  void AddEventWriter(std::function<void(EventContext&)> writer) {
    writers_.push_back(std::move(writer));
  }

  const std::vector<uint64_t>& flows() const { return flows_; }
  const std::vector<uint64_t>& terminating_flows() const {
    return terminating_flows_;
  }
  const std::optional<uint64_t>& track() const { return track_; }
  const std::optional<MonotonicTime>& timestamp() const { return timestamp_; }
  const std::optional<LogMessage>& log_message() const { return log_message_; }
  const std::vector<std::function<void(EventContext&)>>& writers() const {
    return writers_;
  }

 private:
  // The entries of the open dictionary, or the items of the open array;
  // fatal when the open container is not of `kind` (the argument list
  // counts as a dictionary).
  std::vector<Arg>& OpenItems(Kind kind);
  // The innermost open container, or null when none is open.
  const Arg* Innermost() const;
  Arg* Innermost();
  Arg& NewArg(std::string_view name, Kind kind);
  Arg& NewItem(Kind kind);
  // Opens the value just added to the innermost open container.
  void OpenNewest();
  void Close(Kind kind);
  void AddText(std::string_view name, std::string text);

  std::vector<Arg> args_;
  // The open containers, outermost first, each as its index among the
  // items of the one before (of args_ for the first). Indices rather than
  // pointers, so that a copy of a value being built stays correct.
  std::vector<size_t> open_;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::vector<uint64_t> flows_;
  std::vector<uint64_t> terminating_flows_;
  std::optional<uint64_t> track_;
  std::vector<TrackDescriptor> track_descriptors_;
  std::optional<MonotonicTime> timestamp_;
  std::optional<LogMessage> log_message_;
  std::vector<std::function<void(EventContext&)>> writers_;
};

// The text form of a double argument.
std::string TraceDoubleText(double value);

}  // namespace trace_event
}  // namespace base

#endif  // BASE_TRACE_EVENT_TRACED_VALUE_H_
