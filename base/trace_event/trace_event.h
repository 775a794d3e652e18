#ifndef BASE_TRACE_EVENT_TRACE_EVENT_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_H_

// Interim trace-event recording. The tracing subsystem takes these names
// over; until it exists every category is disabled unless a test enables it,
// and enabled events go to an in-process list that tests read.
//
//   if (TRACE_EVENT_CATEGORY_ENABLED("log")) ...
//   TRACE_EVENT_INSTANT("base", "Name", "arg", 5, "other", "text");
//   TRACE_EVENT("base", "Slice");            // scoped begin/end
//   TRACE_COUNTER("base", "Counter", 42);

#include <stdint.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

class SourceLocation;

namespace trace_event {

// Named arguments of an event, each rendered as text.
class TracedValue {
 public:
  void SetString(std::string_view name, std::string_view value);
  void SetInteger(std::string_view name, int64_t value);
  void SetDouble(std::string_view name, double value);
  void SetBoolean(std::string_view name, bool value);

  // The argument's text, or null when there is none of that name.
  const std::string* Find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Adds one named argument; overloads for the argument kinds events take.
void AddTraceArg(TracedValue& args, std::string_view name,
                 std::string_view value);
void AddTraceArg(TracedValue& args, std::string_view name, const char* value);
void AddTraceArg(TracedValue& args, std::string_view name,
                 const std::string& value);
void AddTraceArg(TracedValue& args, std::string_view name, bool value);
void AddTraceArg(TracedValue& args, std::string_view name, double value);
void AddTraceArg(TracedValue& args, std::string_view name,
                 const SourceLocation& value);
template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
void AddTraceArg(TracedValue& args, std::string_view name, T value) {
  args.SetInteger(name, static_cast<int64_t>(value));
}

inline void AddTraceArgs(TracedValue&) {}
template <typename V, typename... Rest>
void AddTraceArgs(TracedValue& args, std::string_view name, const V& value,
                  const Rest&... rest) {
  AddTraceArg(args, name, value);
  AddTraceArgs(args, rest...);
}

// The category's enabled byte (0 disabled). The address is stable for the
// life of the process, so call sites may cache it.
const uint8_t* GetCategoryEnabled(std::string_view category);
bool IsCategoryEnabled(std::string_view category);

enum class TracePhase : char {
  kInstant = 'I',
  kBegin = 'B',
  kEnd = 'E',
  kCounter = 'C',
};

struct TraceEvent {
  TracePhase phase;
  std::string category;
  std::string name;
  TracedValue args;
};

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
      : category_(category), name_(name) {
    if (IsCategoryEnabled(category))
      AddTraceEventWithArgs(TracePhase::kBegin, category, name, args...);
  }
  ScopedTraceSlice(const ScopedTraceSlice&) = delete;
  ScopedTraceSlice& operator=(const ScopedTraceSlice&) = delete;
  ~ScopedTraceSlice();

 private:
  const char* category_;
  const char* name_;
};

// Test support: switch a category on or off, read and clear what was
// recorded.
void SetCategoryEnabledForTesting(std::string_view category, bool enabled);
std::vector<TraceEvent> GetTraceEventsForTesting();
void ClearTraceEventsForTesting();

}  // namespace trace_event
}  // namespace base

#define TRACE_EVENT_CATEGORY_ENABLED(category) \
  (*::base::trace_event::GetCategoryEnabled(category) != 0)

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

#define TRACE_EVENT_END(category)                                         \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEvent(                                 \
          ::base::trace_event::TracePhase::kEnd, category, "");           \
    }                                                                     \
  } while (false)

#define TRACE_EVENT(category, name, ...)                                  \
  ::base::trace_event::ScopedTraceSlice ZV_TRACE_CONCAT(zv_trace_slice_,  \
                                                        __LINE__)(        \
      category, name __VA_OPT__(, ) __VA_ARGS__)

#define TRACE_COUNTER(category, name, value)                              \
  do {                                                                    \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) {                         \
      ::base::trace_event::AddTraceEventWithArgs(                         \
          ::base::trace_event::TracePhase::kCounter, category, name,      \
          "value", static_cast<int64_t>(value));                          \
    }                                                                     \
  } while (false)

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_H_
