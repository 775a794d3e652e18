#include "webdriver/common/command_status.h"

#include "base/debug/stack_trace.h"

namespace webdriver {

namespace {

// Success and a crashed tab carry no stack: capturing one is costly and a
// crashed tab is reported again and again while the page is gone.
bool RecordsStackTrace(int32_t code) {
  return code != kOk && code != kTabCrashed;
}

std::string CurrentStackTraceText() {
  return base::StackTraceText(base::CaptureStackTrace());
}

}  // namespace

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
  if (RecordsStackTrace(code)) stack_trace_ = CurrentStackTraceText();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details) {
  if (RecordsStackTrace(code)) stack_trace_ = CurrentStackTraceText();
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

void CommandStatus::AppendStatusDetails(const std::string& details) {
  message_ += "\n  (" + details + ")";
}

}  // namespace webdriver
