#ifndef BASE_TRACE_EVENT_TRACE_EVENT_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_H_

// Trace points. Every category is compiled in (trace_category.cc); its
// enabled byte is read before any work is done, so a disabled trace point
// costs one lookup and one load. Enabled events go to the running tracing
// session (trace_writer.h), which writes them out as a trace file.
//
//   if (TRACE_EVENT_CATEGORY_ENABLED("log")) ...
//   TRACE_EVENT_INSTANT("base", "Name", "arg", 5, "other", "text");
//   TRACE_EVENT("base", "Slice");            // scoped begin/end
//   TRACE_EVENT("toplevel", "Run", Flow::FromPointer(this), "src", FROM_HERE);
//   TRACE_COUNTER("base", "Counter", 42);
//
// Besides ("name", value) pairs the macros take event options: a Flow or
// TerminatingFlow, a Track, an EventTimestamp, or a callable taking an
// EventContext& that adds fields of its own to the event being written.

#include <stdint.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "base/trace_event/trace_category.h"
#include "base/trace_event/trace_reader.h"
#include "base/trace_event/trace_writer.h"
#include "base/trace_event/traced_value.h"

namespace base {

class SourceLocation;

namespace trace_event {

// A flow that the event starts or continues. Ids derived from addresses
// (or other process-local values) are made process-scoped by mixing in a
// per-process value.
struct Flow {
  uint64_t id;
  static Flow ProcessScoped(uint64_t raw) { return {raw ^ ProcessScopeMix()}; }
  static Flow FromPointer(const void* pointer) {
    return ProcessScoped(reinterpret_cast<uintptr_t>(pointer));
  }
  // An id that is already unique across processes.
  static Flow Global(uint64_t id) { return {id}; }
};

// A flow that the event ends.
struct TerminatingFlow {
  uint64_t id;
  static TerminatingFlow ProcessScoped(uint64_t raw) {
    return {raw ^ ProcessScopeMix()};
  }
  static TerminatingFlow FromPointer(const void* pointer) {
    return ProcessScoped(reinterpret_cast<uintptr_t>(pointer));
  }
  static TerminatingFlow Global(uint64_t id) { return {id}; }
};

// The track the event is recorded on, instead of its thread's.
struct Track {
  uint64_t uuid;
  static Track FromPointer(const void* pointer) {
    return {reinterpret_cast<uintptr_t>(pointer) ^ ProcessScopeMix()};
  }
};

// A track of its own with a name; the trace describes it the first time
// an event uses it.
struct NamedTrack {
  uint64_t uuid = 0;
  std::string name;
};

// A track of its own with a name, placed under a named parent track; the
// trace describes both the first time an event uses them.
struct ChildTrack {
  uint64_t uuid = 0;
  std::string name;
  uint64_t parent_uuid = 0;
  std::string parent_name;
};

// The time the event happened, instead of now.
struct EventTimestamp {
  MonotonicTime time;
};

// Adds one named argument; overloads for the argument kinds events take.
void AddTraceArg(TracedValue& args, std::string_view name,
                 std::string_view value);
void AddTraceArg(TracedValue& args, std::string_view name, const char* value);
void AddTraceArg(TracedValue& args, std::string_view name,
                 const std::string& value);
void AddTraceArg(TracedValue& args, std::string_view name, bool value);
void AddTraceArg(TracedValue& args, std::string_view name, double value);
// Interned in the trace.
void AddTraceArg(TracedValue& args, std::string_view name,
                 const SourceLocation& value);
template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
void AddTraceArg(TracedValue& args, std::string_view name, T value) {
  args.SetInteger(name, static_cast<int64_t>(value));
}
// A value that writes itself as a structured argument.
template <typename T>
  requires requires(const T& value, TracedValue* args, std::string_view name) {
    value.WriteIntoTrace(args, name);
  }
void AddTraceArg(TracedValue& args, std::string_view name, const T& value) {
  value.WriteIntoTrace(&args, name);
}

inline void AddTraceArgs(TracedValue&) {}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const Flow& flow, const Rest&... rest);
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const TerminatingFlow& flow,
                  const Rest&... rest);
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const Track& track, const Rest&... rest);
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const ChildTrack& track,
                  const Rest&... rest);
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const NamedTrack& track,
                  const Rest&... rest);
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const EventTimestamp& timestamp,
                  const Rest&... rest);
template <typename F, typename... Rest>
  requires std::invocable<const F&, EventContext&>
void AddTraceArgs(TracedValue& args, const F& writer, const Rest&... rest);
template <typename V, typename... Rest>
void AddTraceArgs(TracedValue& args, std::string_view name, const V& value,
                  const Rest&... rest);

template <typename... Rest>
void AddTraceArgs(TracedValue& args, const Flow& flow, const Rest&... rest) {
  args.AddFlow(flow.id);
  AddTraceArgs(args, rest...);
}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const TerminatingFlow& flow,
                  const Rest&... rest) {
  args.AddTerminatingFlow(flow.id);
  AddTraceArgs(args, rest...);
}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const Track& track, const Rest&... rest) {
  args.SetTrack(track.uuid);
  AddTraceArgs(args, rest...);
}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const ChildTrack& track,
                  const Rest&... rest) {
  args.SetTrack(track.uuid);
  args.AddTrackDescriptor({track.parent_uuid, track.parent_name, std::nullopt});
  args.AddTrackDescriptor({track.uuid, track.name, track.parent_uuid});
  AddTraceArgs(args, rest...);
}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const NamedTrack& track,
                  const Rest&... rest) {
  args.SetTrack(track.uuid);
  args.AddTrackDescriptor({track.uuid, track.name, std::nullopt});
  AddTraceArgs(args, rest...);
}
template <typename... Rest>
void AddTraceArgs(TracedValue& args, const EventTimestamp& timestamp,
                  const Rest&... rest) {
  args.SetTimestamp(timestamp.time);
  AddTraceArgs(args, rest...);
}
template <typename F, typename... Rest>
  requires std::invocable<const F&, EventContext&>
void AddTraceArgs(TracedValue& args, const F& writer, const Rest&... rest) {
  args.AddEventWriter(writer);
  AddTraceArgs(args, rest...);
}
template <typename V, typename... Rest>
void AddTraceArgs(TracedValue& args, std::string_view name, const V& value,
                  const Rest&... rest) {
  AddTraceArg(args, name, value);
  AddTraceArgs(args, rest...);
}

// The category's enabled byte (0 disabled). The address is stable for the
// life of the process, so call sites may cache it. An unknown category is
// a fatal error.
const uint8_t* GetCategoryEnabled(std::string_view category);
bool IsCategoryEnabled(std::string_view category);

// Records an event in an enabled category; events in disabled categories
// are dropped.
void AddTraceEvent(TracePhase phase, std::string_view category,
                   std::string_view name, TracedValue args = {});

template <typename... Args>
void AddTraceEventWithArgs(TracePhase phase, std::string_view category,
                           std::string_view name, const Args&... args) {
  TracedValue values;
  AddTraceArgs(values, args...);
  AddTraceEvent(phase, category, name, std::move(values));
}

// Begins a slice at construction and ends it at destruction.
class ScopedTraceSlice {
 public:
  template <typename... Args>
  ScopedTraceSlice(const char* category, const char* name, const Args&... args)
      : ScopedTraceSlice(GetCategoryEnabled(category), category, name,
                         args...) {}
  // With the category's enabled byte already looked up (TRACE_EVENT keeps
  // it per call site).
  template <typename... Args>
  ScopedTraceSlice(const uint8_t* enabled, const char* category,
                   const char* name, const Args&... args)
      : enabled_(enabled), category_(category), name_(name) {
    if (TraceCategoryByteIsOn(enabled)) {
      TracedValue values;
      AddTraceArgs(values, args...);
      // The slice ends on the track it began on.
      track_ = values.track();
      AddTraceEvent(TracePhase::kBegin, category, name, std::move(values));
    }
  }
  ScopedTraceSlice(const ScopedTraceSlice&) = delete;
  ScopedTraceSlice& operator=(const ScopedTraceSlice&) = delete;
  ~ScopedTraceSlice();

 private:
  const uint8_t* const enabled_;
  const char* category_;
  const char* name_;
  std::optional<uint64_t> track_;
};

using ScopedTraceEvent = ScopedTraceSlice;

// An instant event, and an instant event carrying one flow.
template <typename... Args>
void TraceInstantEvent(const char* category, const char* name,
                       const Args&... args) {
  if (IsCategoryEnabled(category))
    AddTraceEventWithArgs(TracePhase::kInstant, category, name, args...);
}
void TraceFlowEvent(const char* category, const char* name, Flow flow);

// Test support: switch a category on or off (starting an in-memory session
// when none runs), read the events the session recorded and clear them.
void SetCategoryEnabledForTesting(std::string_view category, bool enabled);
std::vector<TraceEvent> GetTraceEventsForTesting();
// The same read with the tracks the session described.
ParsedTrace GetParsedTraceForTesting();
void ClearTraceEventsForTesting();

}  // namespace trace_event
}  // namespace base

// The enabled byte of `category`, looked up by name once per call site: a
// trace point costs one load afterwards. `category` must be a constant (a
// literal or a namespace-scope array).
#define ZV_TRACE_CATEGORY_BYTE(category)                        \
  ([]() -> const uint8_t* {                                     \
    static const uint8_t* const zv_trace_enabled_byte =         \
        ::base::trace_event::GetCategoryEnabled(category);      \
    return zv_trace_enabled_byte;                               \
  }())

#define TRACE_EVENT_CATEGORY_ENABLED(category) \
  (::base::trace_event::TraceCategoryByteIsOn(ZV_TRACE_CATEGORY_BYTE(category)))

#define ZV_TRACE_CONCAT_INNER(a, b) a##b
#define ZV_TRACE_CONCAT(a, b) ZV_TRACE_CONCAT_INNER(a, b)

#define TRACE_EVENT_INSTANT(category, name, ...)                          \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEventWithArgs(                         \
          ::base::trace_event::TracePhase::kInstant, category,            \
          name __VA_OPT__(, ) __VA_ARGS__);                               \
    }                                                                     \
  } while (false)

#define TRACE_EVENT_BEGIN(category, name, ...)                            \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEventWithArgs(                         \
          ::base::trace_event::TracePhase::kBegin, category,              \
          name __VA_OPT__(, ) __VA_ARGS__);                               \
    }                                                                     \
  } while (false)

#define TRACE_EVENT_END(category, ...)                                    \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEventWithArgs(                         \
          ::base::trace_event::TracePhase::kEnd, category,                \
          "" __VA_OPT__(, ) __VA_ARGS__);                                 \
    }                                                                     \
  } while (false)

#define TRACE_EVENT(category, name, ...)                                  \
  ::base::trace_event::ScopedTraceSlice ZV_TRACE_CONCAT(zv_trace_slice_,  \
                                                        __LINE__)(        \
      ZV_TRACE_CATEGORY_BYTE(category), category,                         \
      name __VA_OPT__(, ) __VA_ARGS__)

#define TRACE_COUNTER(category, name, value)                              \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEventWithArgs(                         \
          ::base::trace_event::TracePhase::kCounter, category, name,      \
          "value", static_cast<int64_t>(value));                          \
    }                                                                     \
  } while (false)

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_H_
