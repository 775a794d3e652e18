#ifndef WEBDRIVER_COMMON_LOGGING_H_
#define WEBDRIVER_COMMON_LOGGING_H_

// The server's own log and the client-visible logs of a session.
//
// Every line of the runtime's logging passes WriteServerLogLine, which
// filters it by the server log level, writes it to standard error (which
// "--log-path" redirects into a file) and copies it into the driver log of
// the session the calling thread serves. The logs clients fetch through the
// WebDriver log commands are ClientLogBuffers: bounded batches of entries
// that each fetch drains.

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/scoped_file.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "base/values.h"

namespace webdriver {

enum class LogLevel : int32_t {
  kAll = 0,
  kDebug = 1,
  kInfo = 2,
  kWarning = 3,
  kSevere = 4,
  kOff = 5,
};

// "ALL", "DEBUG", "INFO", "WARNING", "SEVERE" or "OFF".
const char* LogLevelName(LogLevel level);

// Accepts exactly the names above (case-sensitive, whole text).
[[nodiscard]] bool LogLevelFromName(std::string_view name, LogLevel* level);

// The level of a runtime message: ERROR and FATAL are SEVERE, WARNING is
// WARNING, INFO is INFO and verbose messages are DEBUG.
LogLevel LogLevelForSeverity(base::LogSeverity severity);

// A log that a session offers to its client.
class ClientLog {
 public:
  virtual ~ClientLog() = default;

  virtual void AddEntryTimestamped(base::WallTime timestamp, LogLevel level,
                                   std::string_view source,
                                   std::string_view message) = 0;
  // True until the log is first fetched and after a fetch that returned
  // nothing; false after a fetch that returned entries.
  virtual bool Emptied() const = 0;

  // Stamp the current wall-clock time; the first form has no source.
  void AddEntry(LogLevel level, std::string_view message);
  void AddEntry(LogLevel level, std::string_view source,
                std::string_view message);
};

// Entries in batches of at most kMaxEntriesPerBatch, fetched one batch at a
// time so that a client drains a long log in chunks. Used by one thread.
class ClientLogBuffer : public ClientLog {
 public:
  static constexpr size_t kMaxEntriesPerBatch = 100000;

  // `type` is "driver", "browser", "performance" or "dizirire".
  ClientLogBuffer(std::string type, LogLevel min_level);
  ClientLogBuffer(const ClientLogBuffer&) = delete;
  ClientLogBuffer& operator=(const ClientLogBuffer&) = delete;
  // Logs, at verbose level 1, how many entries were never fetched.
  ~ClientLogBuffer() override;

  // Entries below the minimum level are dropped. An entry is
  // {"timestamp": whole milliseconds since 1970, "level", "source" (only
  // when not empty), "message"}.
  void AddEntryTimestamped(base::WallTime timestamp, LogLevel level,
                           std::string_view source,
                           std::string_view message) override;
  bool Emptied() const override { return emptied_; }

  // The oldest batch, which the buffer then forgets; an empty list when
  // there is none.
  base::ListValue GetAndClearEntries();

  const std::string& type() const { return type_; }
  LogLevel min_level() const { return min_level_; }
  void SetMinLevel(LogLevel level) { min_level_ = level; }

 private:
  const std::string type_;
  LogLevel min_level_;
  bool emptied_ = true;
  std::deque<base::ListValue> batches_;
};

// Opens the server log file at `path` for writing (appending or truncating).
// A symbolic link at the path is refused, and a regular file ends up with
// mode 0600 whether it was created or already existed. On failure the
// result is invalid; `error` then explains a refused link or a mode that
// could not be changed, and stays empty when the file cannot be opened.
base::ScopedFile OpenServerLogFile(const std::string& path, bool append,
                                   std::string* error);

// The "vmodule" value the server adds when none is given: verbose level 3
// for the server's own sources. The first pattern is the server's directory
// when it is built inside the browser's source tree; the second is this
// tree's webdriver/, however the build named the file (from the source
// root, absolute, or relative to the build directory).
inline constexpr char kServerVmodule[] =
    "*/vellum/test/ziveziverovu/*=3,*webdriver/*=3";

// Reads the logging switches of the process command line ("log-path",
// "append-log", "readable-timestamp", "replayable", "silent", "verbose",
// "log-level"), redirects standard error into the log file when there is
// one (see OpenServerLogFile), and installs WriteServerLogLine and
// IsServerVLogOn. Problems are printed on standard output; false means the
// server must not start. Called once, before other threads exist.
// The runtime's minimum severity stays at WARNING, which holds back
// LOG(INFO) before it reaches the log hook: the server's own informational
// lines are written with VLOG(0), which the server's verbose levels let
// through and the server log shows at INFO.
[[nodiscard]] bool SetUpServerLogging();

// The runtime's log hook: writes the line in the server's format when its
// level is at least the server log level, copies it into the calling
// thread's session driver log, and returns true so that the runtime writes
// nothing itself.
bool WriteServerLogLine(base::LogSeverity severity, const char* file, int line,
                        size_t message_start, const std::string& full_line);

// Whether a message of verbose level `verbose_level` (0 INFO, above 0
// DEBUG, -1 WARNING, -2 and -3 SEVERE) would reach the server log or the
// current session's driver log.
bool IsServerVLogOn(int verbose_level);

// Asks the installed verbose-log query (IsServerVLogOn once the server log
// is set up); false when none is installed. Lets code build costly verbose
// lines only when someone will read them.
bool IsVLogOn(int verbose_level);
// Another name for IsVLogOn.
inline bool VerboseLogEnabled(int verbose_level) {
  return IsVLogOn(verbose_level);
}
void SetVLogQuery(bool (*query)(int verbose_level));

// Whether values shown in the log have their long strings shortened: true
// unless "--replayable" was given.
bool TruncateLongStringsInLog();

// The driver log of the session the calling thread serves, or null. The
// session layer installs the lookup; without one no thread serves a session.
using CurrentDriverLogLookup = ClientLogBuffer* (*)();
void SetCurrentDriverLogLookup(CurrentDriverLogLookup lookup);

// One server log line: "[%.3lf][%s]: %s" with the seconds since 1970, or,
// with readable timestamps, "[%02d-%02d-%04d %02d:%02d:%02d.%06ld][%s]: %s"
// with the local month, day, year, time and microseconds. `text` keeps its
// line break.
std::string FormatServerLogLine(bool readable_timestamp, LogLevel level,
                                std::string_view text);

// The server log level in force (WARNING until SetUpServerLogging).
LogLevel ServerLogLevel();

}  // namespace webdriver

#endif  // WEBDRIVER_COMMON_LOGGING_H_
