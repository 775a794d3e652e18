#include "base/trace_event/traced_value.h"

#include <stdio.h>

#include "base/source_location.h"

namespace base::trace_event {

TracedValue::TracedValue() = default;
TracedValue::TracedValue(const TracedValue&) = default;
TracedValue::TracedValue(TracedValue&&) noexcept = default;
TracedValue& TracedValue::operator=(const TracedValue&) = default;
TracedValue& TracedValue::operator=(TracedValue&&) noexcept = default;
TracedValue::~TracedValue() = default;

std::string TraceDoubleText(double value) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

TracedValue::Arg& TracedValue::NewArg(std::string_view name, Kind kind) {
  Arg& arg = args_.emplace_back();
  arg.name = std::string(name);
  arg.kind = kind;
  return arg;
}

void TracedValue::AddText(std::string_view name, std::string text) {
  entries_.emplace_back(std::string(name), std::move(text));
}

void TracedValue::SetString(std::string_view name, std::string_view value) {
  Arg& arg = NewArg(name, Kind::kString);
  arg.string_value = std::string(value);
  AddText(name, std::string(value));
}

void TracedValue::SetInteger(std::string_view name, int64_t value) {
  NewArg(name, Kind::kInteger).int_value = value;
  AddText(name, std::to_string(value));
}

void TracedValue::SetDouble(std::string_view name, double value) {
  NewArg(name, Kind::kDouble).double_value = value;
  AddText(name, TraceDoubleText(value));
}

void TracedValue::SetBoolean(std::string_view name, bool value) {
  NewArg(name, Kind::kBoolean).bool_value = value;
  AddText(name, value ? "true" : "false");
}

void TracedValue::SetLocation(std::string_view name,
                              std::string_view function_name,
                              std::string_view file_name, int line) {
  Arg& arg = NewArg(name, Kind::kLocation);
  arg.string_value = std::string(function_name);
  arg.file_name = std::string(file_name);
  arg.int_value = line;
  const std::string prefix = std::string(name) + ".";
  AddText(prefix + "function_name", std::string(function_name));
  AddText(prefix + "file_name", std::string(file_name));
  AddText(prefix + "line_number", std::to_string(line));
}

void TracedValue::SetLocation(std::string_view name,
                              const SourceLocation& location) {
  SetLocation(name, location.function_name() ? location.function_name() : "",
              location.file_name() ? location.file_name() : "",
              location.line_number());
}

void TracedValue::SetLogMessage(std::string_view file_name, int line,
                                std::string_view body) {
  log_message_ =
      LogMessage{std::string(file_name), line, std::string(body)};
}

const std::string* TracedValue::Find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

}  // namespace base::trace_event
