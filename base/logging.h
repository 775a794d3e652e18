#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

// Log lines of the runtime.
//
//   LOG(INFO) << "text";            LOG_IF(ERROR, cond) << ...;
//   PLOG(ERROR) << "open failed";   // appends ": <errno text> (<errno>)"
//   VLOG(2) << "detail";            // see base/vlog.h for --v / --vmodule
//   DLOG(WARNING) << ...;           // only when DCHECK_IS_ON()
//
// A line reads "[" + prefix items + severity + ":" + file + ":" + line + "] "
// + message + newline. LOG(FATAL) writes its line and stops the process.
//
//   LOG_AT(ERROR, "../../net/base/host_port_pair.cc", 129) << ...;
//   PLOG_AT(ERROR, file, line) << ...;
//
// name a fixed file and line in place of the macro's own: for the few lines
// whose prefix is part of what their readers match, so that it stays the
// same when the code around them moves. The file is given the way __FILE__
// reads in this build ("../../" and the path in the tree).

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

#include "base/vlog.h"

namespace base {

using LogSeverity = int32_t;

inline constexpr LogSeverity LOGGING_VERBOSE = -1;
inline constexpr LogSeverity LOGGING_INFO = 0;
inline constexpr LogSeverity LOGGING_WARNING = 1;
inline constexpr LogSeverity LOGGING_ERROR = 2;
inline constexpr LogSeverity LOGGING_FATAL = 3;

// Destination bits of LogSettings::destinations.
inline constexpr int32_t LOG_DEST_NONE = 0;
inline constexpr int32_t LOG_DEST_FILE = 1;
inline constexpr int32_t LOG_DEST_SYSTEM = 2;
inline constexpr int32_t LOG_DEST_STDERR = 4;
inline constexpr int32_t LOG_DEST_DEFAULT = LOG_DEST_SYSTEM | LOG_DEST_STDERR;

// What ApplyLoggingSettings installs.
struct LogSettings {
  int32_t destinations = LOG_DEST_DEFAULT;
  std::string log_file_path;
  // 0 deletes an existing log file first; anything else appends to it.
  int32_t old_file_handling = 1;
};

// Called with every line before it is written; returning true consumes the
// line (it then goes neither to stderr nor to the log file).
// `message_start` is the offset of the message within `full_line`.
using LogHook = bool (*)(LogSeverity severity, const char* file, int line,
                         size_t message_start, const std::string& full_line);

// Installs the verbose levels, the destinations and, with LOG_DEST_FILE, the
// log file. Returns false only when the log file could not be opened.
[[nodiscard]] bool ApplyLoggingSettings(const LogSettings& settings);

// Stores min(level, FATAL). Negative values let verbose levels through.
void SetMinimumSeverity(LogSeverity level);
LogSeverity GetMinimumSeverity();

// Which items precede the severity in each line's prefix. Defaults: only the
// timestamp.
void SetLogPrefixItems(bool process_id, bool thread_id, bool timestamp,
                       bool tick_count);

// Null removes the hook.
void SetLogHook(LogHook hook);

// Whether a line of `severity` would be written anywhere. Cheap; call sites
// build a LogMessage only when this is true.
bool IsLogSeverityEnabled(LogSeverity severity);

// "INFO", "WARNING", "ERROR", "FATAL", "VERBOSE<n>" for -n, "UNKNOWN" above 3.
std::string LogSeverityName(LogSeverity severity);

// Writes `text` and a newline (unless it ends with one) to stderr without
// allocating; stops the process for FATAL. Usable after fork and on crash
// paths.
void WriteRawLogLine(LogSeverity severity, const char* text);

// The current errno.
int LastErrorNumber();
// The system's text for `error_number` followed by " (<number>)".
std::string ErrorNumberText(int error_number);

// One log line under construction; written when destroyed. errno as seen by
// the caller is unchanged by construction and destruction.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  virtual ~LogMessage();

  std::ostream& stream() { return stream_; }
  LogSeverity severity() const { return severity_; }
  const char* file() const { return file_; }
  int line() const { return line_; }

  // "<file base name>:<line>: <message so far>", the text crash keys carry.
  std::string LogCrashString() const;

 protected:
  // Writes the line; a FATAL line stops the process. Runs at most once.
  void FlushLogMessage();

 private:
  void WriteLogPrefix();

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_ = 0;
  const char* file_;
  int line_;
  bool flushed_ = false;
};

// Appends ": " + ErrorNumberText(error_number) before the line is written.
class ErrorNumberLogMessage : public LogMessage {
 public:
  ErrorNumberLogMessage(const char* file, int line, LogSeverity severity,
                        int error_number);
  ~ErrorNumberLogMessage() override;

 private:
  int error_number_;
};

// Writes its line and then stops the process, whatever the severity.
class FatalLogMessage : public LogMessage {
 public:
  FatalLogMessage(const char* file, int line,
                  LogSeverity severity = LOGGING_FATAL);
  [[noreturn]] ~FatalLogMessage() override;

 private:
  [[noreturn]] void FlushLogMessageAndTrap();
};

namespace internal {

// The process-wide minimum severity, which the verbose-level table reads and
// writes as the global verbose level.
int32_t* MinimumSeverityAddress();

// Restores the defaults of every logging setting (minimum severity 0,
// destinations LOG_DEST_DEFAULT, timestamp only, no hook) and closes the log
// file. For tests.
void ResetLoggingForTesting();

// Makes the streamed expression a void operand of the ?: in the macros.
// "&" binds looser than "<<" and tighter than "?:".
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace internal

struct FacadeRecord;
struct FacadeErrorInfo;

// Connects the facade to the log (once per process; later calls do nothing):
// installs FacadeCrashHook and a logger that passes every record to
// FacadeLog, and lets every level through.
void InitFacadeLogging();

// One record as a log line: error -> ERROR, warning -> WARNING, others ->
// INFO; no line number gives line 0. A record without a file, or with a NUL
// in it, stops the process.
void FacadeLog(const FacadeRecord& record);

// Logs "panicked at <file>:<line>:<column>" (plus ":\n<payload>" for a text
// payload) as a FATAL line, which stops the process.
[[noreturn]] void FacadeCrashHook(const FacadeErrorInfo& error);

}  // namespace base

#define ZV_LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::base::internal::LogMessageVoidify() & (stream)

// Swallows its stream; the expression is type-checked but never evaluated.
#define ZV_EAT_STREAM(stream) ZV_LAZY_STREAM(stream, false)

#define ZV_LOG_STREAM_AT_VERBOSE(file, line) \
  ::base::LogMessage(file, line, ::base::LOGGING_VERBOSE).stream()
#define ZV_LOG_STREAM_AT_INFO(file, line) \
  ::base::LogMessage(file, line, ::base::LOGGING_INFO).stream()
#define ZV_LOG_STREAM_AT_WARNING(file, line) \
  ::base::LogMessage(file, line, ::base::LOGGING_WARNING).stream()
#define ZV_LOG_STREAM_AT_ERROR(file, line) \
  ::base::LogMessage(file, line, ::base::LOGGING_ERROR).stream()
#define ZV_LOG_STREAM_AT_FATAL(file, line) \
  ::base::FatalLogMessage(file, line).stream()

#define ZV_LOG_STREAM_VERBOSE ZV_LOG_STREAM_AT_VERBOSE(__FILE__, __LINE__)
#define ZV_LOG_STREAM_INFO ZV_LOG_STREAM_AT_INFO(__FILE__, __LINE__)
#define ZV_LOG_STREAM_WARNING ZV_LOG_STREAM_AT_WARNING(__FILE__, __LINE__)
#define ZV_LOG_STREAM_ERROR ZV_LOG_STREAM_AT_ERROR(__FILE__, __LINE__)
#define ZV_LOG_STREAM_FATAL ZV_LOG_STREAM_AT_FATAL(__FILE__, __LINE__)

#define ZV_PLOG_STREAM_AT(severity, file, line)                    \
  ::base::ErrorNumberLogMessage(file, line,                        \
                                ::base::LOGGING_##severity,        \
                                ::base::LastErrorNumber())         \
      .stream()
#define ZV_PLOG_STREAM(severity) ZV_PLOG_STREAM_AT(severity, __FILE__, __LINE__)

// FATAL is always enabled; a literal true lets the compiler see that
// LOG(FATAL) does not return.
#define ZV_LOG_IS_ON_VERBOSE ::base::IsLogSeverityEnabled(::base::LOGGING_VERBOSE)
#define ZV_LOG_IS_ON_INFO ::base::IsLogSeverityEnabled(::base::LOGGING_INFO)
#define ZV_LOG_IS_ON_WARNING ::base::IsLogSeverityEnabled(::base::LOGGING_WARNING)
#define ZV_LOG_IS_ON_ERROR ::base::IsLogSeverityEnabled(::base::LOGGING_ERROR)
#define ZV_LOG_IS_ON_FATAL true

#define LOG_IS_ON(severity) (ZV_LOG_IS_ON_##severity)

#define LOG(severity) ZV_LAZY_STREAM(ZV_LOG_STREAM_##severity, LOG_IS_ON(severity))
#define LOG_IF(severity, condition) \
  ZV_LAZY_STREAM(ZV_LOG_STREAM_##severity, LOG_IS_ON(severity) && (condition))

#define LOG_AT(severity, file, line)                                 \
  ZV_LAZY_STREAM(ZV_LOG_STREAM_AT_##severity(file, line),            \
                 LOG_IS_ON(severity))

#define PLOG(severity) \
  ZV_LAZY_STREAM(ZV_PLOG_STREAM(severity), LOG_IS_ON(severity))
#define PLOG_AT(severity, file, line) \
  ZV_LAZY_STREAM(ZV_PLOG_STREAM_AT(severity, file, line), LOG_IS_ON(severity))
#define PLOG_IF(severity, condition) \
  ZV_LAZY_STREAM(ZV_PLOG_STREAM(severity), LOG_IS_ON(severity) && (condition))

// Verbose level n is logged with severity -n when n is at most the level in
// force for this source file.
#define VLOG_IS_ON(verbose_level) \
  ((verbose_level) <= ::base::VerbosityForFile(__FILE__, sizeof(__FILE__)))
#define ZV_VLOG_STREAM(verbose_level) \
  ::base::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream()
#define VLOG(verbose_level) \
  ZV_LAZY_STREAM(ZV_VLOG_STREAM(verbose_level), VLOG_IS_ON(verbose_level))
#define VLOG_IF(verbose_level, condition)          \
  ZV_LAZY_STREAM(ZV_VLOG_STREAM(verbose_level),    \
                 VLOG_IS_ON(verbose_level) && (condition))

// Debug-only checks and logs are active in builds without NDEBUG.
#if defined(NDEBUG)
#define DCHECK_IS_ON() false
#else
#define DCHECK_IS_ON() true
#endif

#if DCHECK_IS_ON()
#define DLOG(severity) LOG(severity)
#define DLOG_IF(severity, condition) LOG_IF(severity, condition)
#define DPLOG(severity) PLOG(severity)
#define DPLOG_IF(severity, condition) PLOG_IF(severity, condition)
#define DVLOG(verbose_level) VLOG(verbose_level)
#define DVLOG_IF(verbose_level, condition) VLOG_IF(verbose_level, condition)
#else
#define DLOG(severity) ZV_EAT_STREAM(ZV_LOG_STREAM_INFO)
#define DLOG_IF(severity, condition) \
  ZV_EAT_STREAM(ZV_LOG_STREAM_INFO << (condition))
#define DPLOG(severity) ZV_EAT_STREAM(ZV_LOG_STREAM_INFO)
#define DPLOG_IF(severity, condition) \
  ZV_EAT_STREAM(ZV_LOG_STREAM_INFO << (condition))
#define DVLOG(verbose_level) ZV_EAT_STREAM(ZV_VLOG_STREAM(verbose_level))
#define DVLOG_IF(verbose_level, condition) \
  ZV_EAT_STREAM(ZV_VLOG_STREAM(verbose_level) << (condition))
#endif

#endif  // BASE_LOGGING_H_
