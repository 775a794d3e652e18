#ifndef BASE_CHECK_H_
#define BASE_CHECK_H_

// Fatal checks of programming errors.
//
//   CHECK(cond) << "more text";       stops the process when cond is false
//   CHECK(cond, base::NotFatalUntil::M155)
//                                    fatal only from that milestone on;
//                                    before it an ERROR line and a dump
//   DUMP_WILL_BE_CHECK(cond)          ERROR line and a dump, then continues
//   PCHECK(cond)                      adds the errno text, then stops
//   DCHECK(cond)                      CHECK when DCHECK_IS_ON(), else nothing
//   RAW_CHECK(cond)                   allocation-free, for fork children
//   PCHECK_AT(cond, location)         PCHECK naming a fixed SourceLocation
//                                    instead of the macro's own place (see
//                                    LOG_AT in base/logging.h)
//
// A plain failed check (CHECK, CHECK_op, NOTREACHED, DCHECK) writes nothing
// at all and traps at once: text streamed into it goes nowhere. Only the
// other forms write a line: a check naming a milestone ("Check failed:
// <cond>. <text>", FATAL up to the current release), the early forms
// (ERROR and a dump), PCHECK (with the errno text) and RAW_CHECK.
// Comparisons are in base/check_op.h, unreachable points in
// base/notreached.h.

#include <stdint.h>

#include <ostream>
#include <string>

#include "base/logging.h"
#include "base/source_location.h"

namespace base {

// The program's own release is 150: checks naming 150 or lower are fatal.
enum class NotFatalUntil : int32_t {
  NoSpecifiedMilestone = -1,
  M140 = 140, M141, M142, M143, M144, M145, M146, M147, M148, M149, M150,
  M151, M152, M153, M154, M155, M156, M157, M158, M159, M160,
  M161, M162, M163, M164, M165, M166, M167, M168, M169, M170,
};

inline constexpr int32_t kCurrentMilestone = 150;

// The message of a failed check that has a milestone, or of an early check.
// Non-fatal ones set their crash key and request a diagnostic dump before
// the line is written.
class CheckFailureMessage : public LogMessage {
 public:
  // A check naming `milestone`: FATAL up to the current milestone, else
  // ERROR. -1 (no milestone) is FATAL.
  CheckFailureMessage(const char* condition, int32_t milestone,
                      const SourceLocation& location);
  CheckFailureMessage(std::string owned_condition, int32_t milestone,
                      const SourceLocation& location);
  // An early check: ERROR, no milestone.
  CheckFailureMessage(const char* condition, const SourceLocation& location);
  ~CheckFailureMessage() override;

 private:
  SourceLocation location_;
  int32_t milestone_;
};

// The message of an unreachable point: "NOTREACHED hit. <text>".
class NotReachedMessage : public LogMessage {
 public:
  // The early form writes an ERROR line, dumps and continues; the fatal form
  // (FATAL) stops the process.
  explicit NotReachedMessage(const SourceLocation& location,
                             LogSeverity severity = LOGGING_ERROR);
  ~NotReachedMessage() override;

 private:
  SourceLocation location_;
  int32_t milestone_ = -1;
};

// Ends a failed check: writes the line and stops the process when the
// message was FATAL.
void CheckFailureEnd(LogMessage* message);
// Writes the line and stops the process.
[[noreturn]] void ErrorNumberCheckFailureEnd(LogMessage* message);

// Writes `text` with WriteRawLogLine at FATAL and stops. Never allocates.
[[noreturn]] void RawFatalCheck(const char* text);

// Whether this process is a test. Nothing sets it, so it is always false.
bool TestOnlyFlag();

// Test and fuzz programs only (base/test/plain_check_texts_for_testing.cc):
// a hook that a plain failed check calls with its condition (null for an
// unreachable point), its place and the text streamed into it, before it
// traps (the hook may end the process itself), so that a death test can
// tell which check stopped the process. The program itself never installs
// one: there a plain check writes nothing.
using PlainCheckHookForTesting = void (*)(const char* condition,
                                          const SourceLocation& location,
                                          const std::string& streamed);
void SetPlainCheckHookForTesting(PlainCheckHookForTesting hook);

namespace internal {

// Holds a failed check that may let the caller continue (milestone and
// early forms). The caller streams into the message before it ends.
class CheckError {
 public:
  explicit CheckError(LogMessage* message) : message_(message) {}
  CheckError(const CheckError&) = delete;
  CheckError& operator=(const CheckError&) = delete;
  ~CheckError() { CheckFailureEnd(message_); }

  std::ostream& stream() { return message_->stream(); }

 private:
  LogMessage* message_;
};

// Holds a plain failed check: nothing is written, and the process stops
// where the holder ends, once the streamed operands have been evaluated
// into a stream that keeps nothing (unless a test program installed a
// hook: see SetPlainCheckHookForTesting).
class PlainCheckFailure {
 public:
  // `condition` is null for an unreachable point.
  PlainCheckFailure(const char* condition, const SourceLocation& location)
      : condition_(condition), location_(location) {}
  PlainCheckFailure(const PlainCheckFailure&) = delete;
  PlainCheckFailure& operator=(const PlainCheckFailure&) = delete;
  [[noreturn]] ~PlainCheckFailure();

  // The calling thread's stream without a buffer: every write only sets
  // its bad bit.
  std::ostream& stream();

 private:
  const char* condition_;
  SourceLocation location_;
};

// Holds a failed PCHECK: the errno text is appended, then the process stops.
class ErrorNumberCheckError {
 public:
  explicit ErrorNumberCheckError(LogMessage* message) : message_(message) {}
  ErrorNumberCheckError(const ErrorNumberCheckError&) = delete;
  ErrorNumberCheckError& operator=(const ErrorNumberCheckError&) = delete;
  [[noreturn]] ~ErrorNumberCheckError() { ErrorNumberCheckFailureEnd(message_); }

  std::ostream& stream() { return message_->stream(); }

 private:
  LogMessage* message_;
};

inline PlainCheckFailure CheckFailed(const char* condition,
                                     const SourceLocation& location) {
  return PlainCheckFailure(condition, location);
}
CheckError CheckFailed(const char* condition, const SourceLocation& location,
                       NotFatalUntil milestone);
CheckError DumpWillBeCheckFailed(const char* condition,
                                 const SourceLocation& location);

}  // namespace internal

// Captures errno, then starts the FATAL line "Check failed: <cond>. ".
internal::ErrorNumberCheckError ErrorNumberCheckFailure(
    const char* condition, const SourceLocation& location);
// The same with an empty condition: "Check failed: . ".
internal::ErrorNumberCheckError ErrorNumberCheckFailure(
    const SourceLocation& location);

}  // namespace base

#define CHECK(condition, ...)                                            \
  ZV_LAZY_STREAM(::base::internal::CheckFailed(                          \
                     #condition, FROM_HERE __VA_OPT__(, ) __VA_ARGS__)   \
                     .stream(),                                          \
                 __builtin_expect(!(condition), 0))

// The condition is written as given, so both spell the stream out rather
// than pass the condition on to another macro (which would expand it).
#define PCHECK(condition)                                                 \
  ZV_LAZY_STREAM(                                                         \
      ::base::ErrorNumberCheckFailure(#condition, FROM_HERE).stream(),    \
      __builtin_expect(!(condition), 0))
#define PCHECK_AT(condition, location)                                    \
  ZV_LAZY_STREAM(                                                         \
      ::base::ErrorNumberCheckFailure(#condition, location).stream(),     \
      __builtin_expect(!(condition), 0))

#define DUMP_WILL_BE_CHECK(condition)                                     \
  ZV_LAZY_STREAM(                                                         \
      ::base::internal::DumpWillBeCheckFailed(#condition, FROM_HERE)      \
          .stream(),                                                      \
      __builtin_expect(!(condition), 0))

// Stops the process unless this is a test (which nothing ever declares).
#define CHECK_IS_TEST() CHECK(::base::TestOnlyFlag())

#define RAW_CHECK(condition)                                              \
  do {                                                                    \
    if (__builtin_expect(!(condition), 0))                                \
      ::base::RawFatalCheck("Check failed: " #condition "\n");            \
  } while (false)

#if DCHECK_IS_ON()
#define DCHECK(condition) CHECK(condition)
#define DPCHECK(condition) PCHECK(condition)
#else
// The condition is type-checked but never evaluated.
#define DCHECK(condition) \
  ZV_LAZY_STREAM(ZV_LOG_STREAM_INFO, false && (condition))
#define DPCHECK(condition) DCHECK(condition)
#endif

#include "base/check_op.h"  // IWYU pragma: export

#endif  // BASE_CHECK_H_
