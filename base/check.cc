/*
 * Turns failed checks into log messages and decides whether the process goes on. A failure builds
 * a heap-allocated message that further text can be streamed into; an ending function deletes it,
 * and the destructors of the check and not-reached messages set crash keys and, when not fatal,
 * request a dump. Plain checks use no message object: they crash directly, after calling a hook if
 * a test has installed one.
 */
#include "base/check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <sstream>

#include "base/check_op.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/immediate_crash.h"
#include "base/notreached.h"

namespace base {

namespace {

// Each location dumps at most once in 30 days.
constexpr TimeDelta kDumpInterval =
    TimeDelta::FromMicroseconds(int64_t{30} * 24 * 3600 * 1000000);

// -1 stands for no milestone and is fatal. Otherwise the check is fatal once the current milestone
// has reached the given one: with kCurrentMilestone at 100, 100 would be fatal and 101 would only
// log an error.
LogSeverity SeverityForMilestone(int32_t milestone) {
  return milestone == -1 || milestone <= kCurrentMilestone ? LOGGING_FATAL
                                                          : LOGGING_ERROR;
}

// Null when no hook is installed. The release store pairs with the acquire loads, so a thread that
// sees the hook also sees what was written before it was installed.
std::atomic<PlainCheckHookForTesting> g_plain_check_hook{nullptr};

// What a plain check's text goes into while a test's hook is installed.
std::ostringstream& PlainCheckText() {
  thread_local std::ostringstream text;
  return text;
}

CrashKeyHandle* MilestoneCrashKey() {
  static CrashKeyHandle* const key =
      CrashKey::Create("Logging-FATAL_MILESTONE", CrashKey::kSmall);
  return key;
}

// What a failed check's message does before its line is written: a fatal
// one only records its milestone (the flush stops the process); a
// non-fatal one annotates and requests a diagnostic dump.
void AnnotateFailure(const LogMessage& message, CrashKeyHandle* class_key,
                     const SourceLocation& location, int32_t milestone) {
  if (message.severity() == LOGGING_FATAL) {
    if (milestone != -1)
      CrashKey::Set(MilestoneCrashKey(), std::to_string(milestone));
    return;
  }
  const std::string crash_string = message.LogCrashString();
  // The key holds the message only within this scope, which must therefore contain the dump
  // request.
  CrashKey::ScopedSet scoped_message(class_key, crash_string);
  if (milestone != -1)
    CrashKey::Set(MilestoneCrashKey(), std::to_string(milestone));
  // Kept on the stack so that the dump shows the message.
  char message_copy[1024];
  // Leaves room for the terminator: a message of 2000 bytes is cut to 1023, one of 10 is copied
  // whole.
  size_t length = crash_string.size() < sizeof(message_copy) - 1
                      ? crash_string.size()
                      : sizeof(message_copy) - 1;
  memcpy(message_copy, crash_string.data(), length);
  message_copy[length] = '\0';
  // Nothing else reads the copy, so the compiler could drop it; passing its address here with a
  // memory clobber forces the bytes to be stored before the dump.
  asm volatile("" : : "r"(message_copy) : "memory");
  DumpWithoutCrashing(location, kDumpInterval);
  // The process goes on after a non-fatal failure, so the milestone must not linger and label a
  // later report.
  CrashKey::Clear(MilestoneCrashKey());
}

}  // namespace

CheckFailureMessage::CheckFailureMessage(const char* condition,
                                         int32_t milestone,
                                         const SourceLocation& location)
    : LogMessage(location.file_name(), location.line_number(),
                 SeverityForMilestone(milestone)),
      location_(location),
      milestone_(milestone) {
  stream() << "Check failed: " << condition << ". ";
}

// The delegated constructor streams the text before it returns, so `owned_condition` need only
// live for this call.
CheckFailureMessage::CheckFailureMessage(std::string owned_condition,
                                         int32_t milestone,
                                         const SourceLocation& location)
    : CheckFailureMessage(owned_condition.c_str(), milestone, location) {}

// Passes LOGGING_ERROR directly instead of going through SeverityForMilestone, where the milestone
// of -1 would mean fatal.
CheckFailureMessage::CheckFailureMessage(const char* condition,
                                         const SourceLocation& location)
    : LogMessage(location.file_name(), location.line_number(), LOGGING_ERROR),
      location_(location),
      milestone_(-1) {
  stream() << "Check failed: " << condition << ". ";
}

// Runs before the base destructor, while the message text is still there for AnnotateFailure to
// read. The key is created at the first failure and then reused.
CheckFailureMessage::~CheckFailureMessage() {
  static CrashKeyHandle* const key = CrashKey::Create(
      "Logging-DUMP_WILL_BE_CHECK_MESSAGE", CrashKey::kLarge);
  AnnotateFailure(*this, key, location_, milestone_);
}

NotReachedMessage::NotReachedMessage(const SourceLocation& location,
                                     LogSeverity severity)
    : LogMessage(location.file_name(), location.line_number(), severity),
      location_(location) {
  stream() << "NOTREACHED hit. ";
}

NotReachedMessage::~NotReachedMessage() {
  static CrashKeyHandle* const key =
      CrashKey::Create("Logging-NOTREACHED_MESSAGE", CrashKey::kLarge);
  AnnotateFailure(*this, key, location_, milestone_);
}

void CheckFailureEnd(LogMessage* message) {
  // Read first, because the message is gone after the delete.
  const bool fatal = message->severity() == LOGGING_FATAL;
  delete message;
  if (fatal)
    ImmediateCrash();
}

// Crashes whatever the severity, unlike CheckFailureEnd.
void ErrorNumberCheckFailureEnd(LogMessage* message) {
  delete message;
  ImmediateCrash();
}

void RawFatalCheck(const char* text) {
  WriteRawLogLine(LOGGING_FATAL, text);
  ImmediateCrash();
}

bool TestOnlyFlag() { return false; }

void SetPlainCheckHookForTesting(PlainCheckHookForTesting hook) {
  g_plain_check_hook.store(hook, std::memory_order_release);
}

internal::ErrorNumberCheckError ErrorNumberCheckFailure(
    const char* condition, const SourceLocation& location) {
  // Taken before anything else, since the allocation and streaming below may change the error
  // number.
  const int error_number = LastErrorNumber();
  auto* message = new ErrorNumberLogMessage(
      location.file_name(), location.line_number(), LOGGING_FATAL,
      error_number);
  message->stream() << "Check failed: " << condition << ". ";
  return internal::ErrorNumberCheckError(message);
}

internal::ErrorNumberCheckError ErrorNumberCheckFailure(
    const SourceLocation& location) {
  return ErrorNumberCheckFailure("", location);
}

std::string CheckOpUnsignedText(uint32_t value) {
  char buffer[50];
  snprintf(buffer, sizeof(buffer), "%u", value);
  return buffer;
}

std::string CheckOpUnsignedText(uint64_t value) {
  char buffer[50];
  snprintf(buffer, sizeof(buffer), "%llu",
           static_cast<unsigned long long>(value));
  return buffer;
}

// For "a == b" with "1" and "2" the result is "a == b (1 vs. 2)".
std::string CheckOpMessageText(const char* expression,
                               const std::string& first,
                               const std::string& second) {
  std::string text(expression);
  text += " (";
  text += first;
  text += " vs. ";
  text += second;
  text += ")";
  return text;
}

namespace internal {

// The crash follows even when a hook has run, if the hook returns.
PlainCheckFailure::~PlainCheckFailure() {
  if (const PlainCheckHookForTesting hook =
          g_plain_check_hook.load(std::memory_order_acquire)) {
    hook(condition_, location_, PlainCheckText().str());
  }
  ImmediateCrash();
}

std::ostream& PlainCheckFailure::stream() {
  if (g_plain_check_hook.load(std::memory_order_acquire)) {
    std::ostringstream& text = PlainCheckText();
    // Drops text left by an earlier check on this thread, so that it does not run into the current
    // one.
    text.str(std::string());
    return text;
  }
  // A stream without a buffer is in a failed state, so whatever is streamed into it is discarded.
  thread_local std::ostream nowhere(nullptr);
  return nowhere;
}

CheckError CheckFailed(const char* condition, const SourceLocation& location,
                       NotFatalUntil milestone) {
  return CheckError(new CheckFailureMessage(
      condition, static_cast<int32_t>(milestone), location));
}

CheckError DumpWillBeCheckFailed(const char* condition,
                                 const SourceLocation& location) {
  return CheckError(new CheckFailureMessage(condition, location));
}

CheckError CheckOpFailed(const char* /*expression*/, std::string text,
                         const SourceLocation& location,
                         NotFatalUntil milestone) {
  return CheckError(new CheckFailureMessage(
      std::move(text), static_cast<int32_t>(milestone), location));
}

// The value's type is erased here: `write` must cast the pointer back to the type that `value`
// really points to.
std::string StreamedCheckOpText(void (*write)(std::ostream&, const void*),
                                const void* value) {
  std::ostringstream stream;
  write(stream, value);
  return stream.str();
}

CheckError DumpWillBeNotReachedFailed(const SourceLocation& location) {
  return CheckError(new NotReachedMessage(location, LOGGING_ERROR));
}

}  // namespace internal

}  // namespace base
