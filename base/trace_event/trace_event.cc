#include "base/trace_event/trace_event.h"

#include "base/source_location.h"

namespace base::trace_event {

void AddTraceArg(TracedValue& args, std::string_view name,
                 std::string_view value) {
  args.SetString(name, value);
}

void AddTraceArg(TracedValue& args, std::string_view name, const char* value) {
  args.SetString(name, value ? value : "");
}

void AddTraceArg(TracedValue& args, std::string_view name,
                 const std::string& value) {
  args.SetString(name, value);
}

void AddTraceArg(TracedValue& args, std::string_view name, bool value) {
  args.SetBoolean(name, value);
}

void AddTraceArg(TracedValue& args, std::string_view name, double value) {
  args.SetDouble(name, value);
}

void AddTraceArg(TracedValue& args, std::string_view name,
                 const SourceLocation& value) {
  args.SetLocation(name, value);
}

const uint8_t* GetCategoryEnabled(std::string_view category) {
  return TraceCategoryEnabledByte(TraceCategoryIndex(category));
}

bool IsCategoryEnabled(std::string_view category) {
  return TraceCategoryByteIsOn(GetCategoryEnabled(category));
}

void AddTraceEvent(TracePhase phase, std::string_view category,
                   std::string_view name, TracedValue args) {
  WriteTraceEvent(phase, category, name, args);
}

ScopedTraceSlice::~ScopedTraceSlice() {
  if (!TraceCategoryByteIsOn(enabled_)) return;
  TracedValue args;
  if (track_) args.SetTrack(*track_);
  AddTraceEvent(TracePhase::kEnd, category_, name_, std::move(args));
}

void TraceFlowEvent(const char* category, const char* name, Flow flow) {
  if (IsCategoryEnabled(category))
    AddTraceEventWithArgs(TracePhase::kInstant, category, name, flow);
}

void SetCategoryEnabledForTesting(std::string_view category, bool enabled) {
  EnableTraceCategory(category, enabled);
}

std::vector<TraceEvent> GetTraceEventsForTesting() {
  return ParseTrace(SnapshotTrace()).events;
}

ParsedTrace GetParsedTraceForTesting() { return ParseTrace(SnapshotTrace()); }

void ClearTraceEventsForTesting() { ClearTrace(); }

}  // namespace base::trace_event
