#include "base/trace_event/trace_event.h"

#include <stdio.h>

#include <map>
#include <memory>

#include "base/source_location.h"
#include "base/synchronization/lock.h"

namespace base::trace_event {

namespace {

struct TraceState {
  Lock lock;
  // Stable addresses: call sites keep the pointer to a category's byte.
  std::map<std::string, std::unique_ptr<uint8_t>, std::less<>> categories;
  std::vector<TraceEvent> events;
};

TraceState& State() {
  static TraceState* state = new TraceState;  // Never destroyed.
  return *state;
}

uint8_t* CategoryByte(TraceState& state, std::string_view category) {
  auto it = state.categories.find(category);
  if (it == state.categories.end()) {
    it = state.categories
             .emplace(std::string(category), std::make_unique<uint8_t>(0))
             .first;
  }
  return it->second.get();
}

}  // namespace

void TracedValue::SetString(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void TracedValue::SetInteger(std::string_view name, int64_t value) {
  entries_.emplace_back(std::string(name), std::to_string(value));
}

void TracedValue::SetDouble(std::string_view name, double value) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.17g", value);
  entries_.emplace_back(std::string(name), buffer);
}

void TracedValue::SetBoolean(std::string_view name, bool value) {
  entries_.emplace_back(std::string(name), value ? "true" : "false");
}

const std::string* TracedValue::Find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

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
  TracedValue fields;
  value.WriteIntoTrace(fields);
  for (const auto& [key, text] : fields.entries())
    args.SetString(std::string(name) + "." + key, text);
}

const uint8_t* GetCategoryEnabled(std::string_view category) {
  TraceState& state = State();
  AutoLock guard(state.lock);
  return CategoryByte(state, category);
}

bool IsCategoryEnabled(std::string_view category) {
  return *GetCategoryEnabled(category) != 0;
}

void AddTraceEvent(TracePhase phase, std::string_view category,
                   std::string_view name, TracedValue args) {
  TraceState& state = State();
  AutoLock guard(state.lock);
  if (*CategoryByte(state, category) == 0)
    return;
  state.events.push_back(TraceEvent{phase, std::string(category),
                                    std::string(name), std::move(args)});
}

ScopedTraceSlice::~ScopedTraceSlice() {
  if (IsCategoryEnabled(category_))
    AddTraceEvent(TracePhase::kEnd, category_, name_);
}

void SetCategoryEnabledForTesting(std::string_view category, bool enabled) {
  TraceState& state = State();
  AutoLock guard(state.lock);
  *CategoryByte(state, category) = enabled ? 1 : 0;
}

std::vector<TraceEvent> GetTraceEventsForTesting() {
  TraceState& state = State();
  AutoLock guard(state.lock);
  return state.events;
}

void ClearTraceEventsForTesting() {
  TraceState& state = State();
  AutoLock guard(state.lock);
  state.events.clear();
}

}  // namespace base::trace_event
