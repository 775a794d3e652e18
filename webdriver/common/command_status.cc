#include "webdriver/common/command_status.h"

#include <stdint.h>

#include "base/debug/stack_trace.h"
#include "base/debug/stack_trace_symbolizer.h"

namespace webdriver {

namespace {

// Room for a frame's function name or source location.
constexpr size_t kFrameTextSize = 4096;

// Success and a crashed tab carry no stack: capturing one is costly and a
// crashed tab is reported again and again while the page is gone.
bool RecordsStackTrace(int32_t code) {
  return code != kOk && code != kTabCrashed;
}

// The innermost frames of a capture are the recording's own.
bool IsRecordingFrame(std::string_view function) {
  return function.starts_with("base::StackTrace::") ||
         function.starts_with("webdriver::CommandStatus::") ||
         function.find("ReplyStackTraceText") != std::string_view::npos;
}

// The first frame of the thread's task loop, the same under every task.
bool IsTaskLoopFrame(std::string_view function) {
  return function.starts_with("base::TaskAnnotator::");
}

// The calling thread's stack in the form of the header's comment, from the
// code that made the error out to the task that ran it. Frames without a
// function name tell nothing and are left out.
std::string ReplyStackTraceText() {
  const base::StackTrace trace = base::CaptureStackTrace();
  const base::LoadedModuleTables modules = base::LoadedModuleTables::Current();
  std::string text;
  size_t number = 0;
  bool recording = true;
  for (const void* address : trace.addresses()) {
    // A return address may already be the next function's first byte.
    const uintptr_t call = reinterpret_cast<uintptr_t>(address) - 1;
    char function[kFrameTextSize];
    if (!modules.Symbolize(call, function, sizeof(function))) continue;
    if (recording && IsRecordingFrame(function)) continue;
    recording = false;
    if (IsTaskLoopFrame(function)) break;
    text += "#" + std::to_string(number++) + " " + function;
    char location[kFrameTextSize];
    if (modules.SourceLine(call, location, sizeof(location)))
      text += " [" + SourceLocationForReply(location) + "]";
    text += "\n";
  }
  return text;
}

}  // namespace

std::string SourceLocationForReply(std::string_view location) {
  while (location.starts_with("../") || location.starts_with("./"))
    location.remove_prefix(location.find('/') + 1);
  if (location.starts_with('/'))
    location.remove_prefix(location.rfind('/') + 1);
  return std::string(location);
}

const char* ErrorNameForCode(int32_t code) {
  switch (code) {
#define WEBDRIVER_STATUS_NAME(name, value, text) \
  case k##name:                                  \
    return text;
    WEBDRIVER_COMMAND_STATUS_CODES(WEBDRIVER_STATUS_NAME)
#undef WEBDRIVER_STATUS_NAME
  }
  return "<unknown>";
}

CommandStatus::CommandStatus() : CommandStatus(kOk) {}

CommandStatus::CommandStatus(int32_t code)
    : code_(code), message_(ErrorNameForCode(code)) {
  if (RecordsStackTrace(code)) stack_trace_ = ReplyStackTraceText();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details) {
  if (RecordsStackTrace(code)) stack_trace_ = ReplyStackTraceText();
}

CommandStatus::CommandStatus(int32_t code, const CommandStatus& cause)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + "\nfrom " +
               cause.message()) {
  if (RecordsStackTrace(code)) stack_trace_ = cause.stack_trace();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details,
                             const CommandStatus& cause)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details +
               "\nfrom " + cause.message()) {
  if (RecordsStackTrace(code)) stack_trace_ = cause.stack_trace();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details,
                             WithoutStackTrace)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details) {}

CommandStatus CommandStatus::Refusal(int32_t code, const std::string& details) {
  return CommandStatus(code, details, WithoutStackTrace());
}

void CommandStatus::AppendStatusDetails(const std::string& details) {
  message_ += "\n  (" + details + ")";
}

}  // namespace webdriver
