/*
 * Sends log lines to two places: the process's standard error, which may be redirected to a log
 * file, and the log buffer that the installed lookup returns. SetUpServerLogging reads the
 * switches, fixes the global level and flags, and installs WriteServerLogLine as the hook, which
 * then filters a line separately for each place. IsServerVLogOn tells beforehand whether either
 * place wants a verbose line. ClientLogBuffer keeps its entries in batches until
 * GetAndClearEntries hands them out, oldest first.
 */
#include "webdriver/common/logging.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "base/command_line.h"
#include "base/files/retry_on_eintr.h"
#include "base/files/scoped_file.h"
#include "base/strings/stringprintf.h"
#include "base/time/libc_time_lock.h"

namespace webdriver {

namespace {

// Indexed by the numeric value of LogLevel, in both directions, so the order here must match the
// enum's.
constexpr std::array<const char*, 6> kLevelNames = {"ALL",     "DEBUG",  "INFO",
                                                    "WARNING", "SEVERE", "OFF"};

// Fixed by SetUpServerLogging before other threads start, then only read.
std::atomic<LogLevel> g_server_log_level{LogLevel::kWarning};
std::atomic<bool> g_readable_timestamp{false};
std::atomic<bool> g_truncate_long_strings{true};

// Both pointers are null until their setters run; readers then see verbose logging as off and no
// driver log.
std::atomic<bool (*)(int)> g_vlog_query{nullptr};
std::atomic<CurrentDriverLogLookup> g_driver_log_lookup{nullptr};

ClientLogBuffer* CurrentDriverLog() {
  // Loaded once, so that the pointer tested is the pointer called.
  CurrentDriverLogLookup lookup = g_driver_log_lookup.load();
  return lookup ? lookup() : nullptr;
}

// Makes the server log file the process's standard error.
bool RedirectStderrToFile(const std::string& path, bool append) {
  std::string error;
  base::ScopedFile file = OpenServerLogFile(path, append, &error);
  if (!file.IsValid()) {
    if (!error.empty()) printf("%s\n", error.c_str());
    return false;
  }
  // Whatever is still buffered belongs to the old standard error and must leave before the
  // descriptor changes its target.
  fflush(stderr);
  // dup2 returns the new descriptor on success. The copy does not inherit O_CLOEXEC, and it stays
  // open when `file` closes its own descriptor.
  return base::RetryOnEintr([&] { return dup2(file.Get(), STDERR_FILENO); }) ==
         STDERR_FILENO;
}

// Seconds since 1970 as the monotonic clock counts them.
double MonotonicSecondsSinceUnixEpoch() {
  const int64_t micros =
      (base::MonotonicNow() - base::MonotonicUnixEpoch()).InMicroseconds();
  // Microseconds become fractional seconds: 1500000 gives 1.5, which the log line prints as
  // "1.500".
  return static_cast<double>(micros) / 1000000.0;
}

// Applies "silent", "verbose" and "log-level"; only one may be given.
bool ApplyLevelSwitches(const base::CommandLine& line) {
  int given = 0;
  if (base::CommandLineHasSwitch(line, "silent")) {
    g_server_log_level = LogLevel::kOff;
    ++given;
  }
  if (base::CommandLineHasSwitch(line, "verbose")) {
    g_server_log_level = LogLevel::kAll;
    ++given;
  }
  if (base::CommandLineHasSwitch(line, "log-level")) {
    LogLevel level;
    if (!LogLevelFromName(base::CommandLineGetSwitchValue(line, "log-level"),
                          &level)) {
      printf("Invalid --log-level value.\n");
      return false;
    }
    g_server_log_level = level;
    ++given;
  }
  if (given > 1) {
    printf("Only one of --log-level, --verbose, or --silent is allowed.\n");
    return false;
  }
  return true;
}

// Gives a regular file mode 0600. Devices such as /dev/null are shared
// with everyone and keep their mode.
bool MakeRegularFilePrivate(int fd) {
  struct stat info;
  // Works on the open descriptor and not on the path, so the file examined is the one that will be
  // written.
  if (fstat(fd, &info) != 0) return false;
  // The mask drops the file type bits and keeps the permission and set-id bits: a file with 0644
  // goes on to fchmod, one with 0600 is left alone.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 07777) == 0600) return true;
  return fchmod(fd, 0600) == 0;
}

}  // namespace

// Returns an invalid file on failure. `error` is written only when there is something to add to
// the caller's own message, so the caller must pass it in empty.
base::ScopedFile OpenServerLogFile(const std::string& path, bool append,
                                   std::string* error) {
  // No link is followed: a link planted at the path would otherwise make
  // the server truncate, and then write secrets into, a file of its choice.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                    (append ? O_APPEND : O_TRUNC);
  // The mode argument counts only when open creates the file; an existing one keeps its mode until
  // the step below.
  base::ScopedFile file(
      base::RetryOnEintr([&] { return open(path.c_str(), flags, 0600); }));
  if (!file.IsValid()) {
    // A missing directory or a denied access needs no words beyond the
    // caller's; a refused link does, or it would look like one.
    if (errno == ELOOP)
      *error = "The log path " + path + " is a symbolic link.";
    return base::ScopedFile();
  }
  // The log shows page contents and what a test types, so an existing file
  // loses whatever wider mode it had.
  if (!MakeRegularFilePrivate(file.Get())) {
    *error = "Cannot make the log file " + path +
             " private: " + strerror(errno) + ".";
    return base::ScopedFile();
  }
  return file;
}

const char* LogLevelName(LogLevel level) {
  // A negative value turns into a huge index here and so also reads "UNKNOWN".
  const auto index = static_cast<size_t>(level);
  return index < kLevelNames.size() ? kLevelNames[index] : "UNKNOWN";
}

// The match is exact and case-sensitive: "INFO" is found, "info" is not. `level` is left untouched
// when nothing matches.
bool LogLevelFromName(std::string_view name, LogLevel* level) {
  for (size_t i = 0; i < kLevelNames.size(); ++i) {
    if (name == kLevelNames[i]) {
      *level = static_cast<LogLevel>(i);
      return true;
    }
  }
  return false;
}

LogLevel LogLevelForSeverity(base::LogSeverity severity) {
  // Takes in everything from ERROR upwards; what matches none of the three tests becomes kDebug.
  if (severity >= base::LOGGING_ERROR) return LogLevel::kSevere;
  if (severity == base::LOGGING_WARNING) return LogLevel::kWarning;
  if (severity == base::LOGGING_INFO) return LogLevel::kInfo;
  return LogLevel::kDebug;
}

void ClientLog::AddEntry(LogLevel level, std::string_view message) {
  AddEntryTimestamped(base::WallClockNow(), level, std::string_view(), message);
}

void ClientLog::AddEntry(LogLevel level, std::string_view source,
                         std::string_view message) {
  AddEntryTimestamped(base::WallClockNow(), level, source, message);
}

ClientLogBuffer::ClientLogBuffer(std::string type, LogLevel min_level)
    : type_(std::move(type)), min_level_(min_level) {}

ClientLogBuffer::~ClientLogBuffer() {
  size_t lost = 0;
  // Counts the entries that no GetAndClearEntries call has fetched.
  for (const base::ListValue& batch : batches_) lost += batch.size();
  VLOG(1) << "Log type '" << type_ << "' lost " << lost
          << " entries on destruction";
}

// Appends to the newest batch and opens another once that one is full, so no batch grows beyond
// kMaxEntriesPerBatch.
void ClientLogBuffer::AddEntryTimestamped(base::WallTime timestamp,
                                          LogLevel level,
                                          std::string_view source,
                                          std::string_view message) {
  if (level < min_level_) return;
  base::DictValue entry;
  // Milliseconds since 1970 are far beyond 32 bits, yet small enough for a double to hold exactly.
  entry.SetDouble("timestamp",
                  static_cast<double>(base::WallTimeToUnixMillis(timestamp)));
  entry.SetCString("level", LogLevelName(level));
  // The "source" key is left out altogether when there is none, as with the two-argument AddEntry.
  if (!source.empty()) entry.SetStringView("source", source);
  entry.SetStringView("message", message);
  if (batches_.empty() || batches_.back().size() >= kMaxEntriesPerBatch)
    batches_.emplace_back();
  batches_.back().AppendDict(std::move(entry));
}

// Hands out one batch per call, so a caller that wants everything repeats until the list is empty.
// With one entry more than kMaxEntriesPerBatch, the calls return a full batch, then one entry,
// then nothing. `emptied_` turns true only on that last call, not when the final batch leaves.
base::ListValue ClientLogBuffer::GetAndClearEntries() {
  if (batches_.empty()) {
    emptied_ = true;
    return base::ListValue();
  }
  base::ListValue oldest = std::move(batches_.front());
  batches_.pop_front();
  emptied_ = false;
  return oldest;
}

// Returns false if a switch is invalid or the log file cannot be used. Those errors are printed to
// standard output, because standard error may already be the log file.
bool SetUpServerLogging() {
  base::CommandLine& line = *base::CurrentProcessCommandLine();
  if (base::CommandLineHasSwitch(line, "log-path")) {
    // Only a default for logging to a file: the level switches are applied later and override it.
    g_server_log_level = LogLevel::kInfo;
    const bool append = base::CommandLineHasSwitch(line, "append-log");
    g_readable_timestamp =
        base::CommandLineHasSwitch(line, "readable-timestamp");
    if (!RedirectStderrToFile(
            base::CommandLineGetSwitchValueNative(line, "log-path"), append)) {
      printf("Failed to redirect stderr to log file.\n");
      return false;
    }
  }
  g_truncate_long_strings = !base::CommandLineHasSwitch(line, "replayable");
  // Makes IsVLogOn answer by the server's and the session's levels.
  SetVLogQuery(&IsServerVLogOn);

  if (!ApplyLevelSwitches(line)) return false;

  // The server's own sources log their details at verbose levels up to 3;
  // everything else only from WARNING on, unless "vmodule" says otherwise.
  // The leading "*" lets the pattern match however the build named the
  // source file: from the source root, absolute, or relative to the build
  // directory (as a compiler cache that rewrites paths leaves it).
  if (!base::CommandLineHasSwitch(line, "vmodule"))
    base::CommandLineAppendSwitchValue(line, "vmodule", kServerVmodule);

  base::SetMinimumSeverity(base::LOGGING_WARNING);
  // FormatServerLogLine writes a prefix of its own, so the library's four items are turned off.
  base::SetLogPrefixItems(false, false, false, false);
  base::SetLogHook(&WriteServerLogLine);
  base::LogSettings settings;
  settings.destinations = base::LOG_DEST_SYSTEM | base::LOG_DEST_STDERR;
  return base::ApplyLoggingSettings(settings);
}

std::string FormatServerLogLine(bool readable_timestamp, LogLevel level,
                                std::string_view text) {
  // The text is a view that need not end in a zero byte, which "%s" requires.
  const std::string body(text);
  if (readable_timestamp) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    {
      // Held for the conversion alone; formatting works on the local copy.
      std::lock_guard<std::mutex> hold(base::LibcTimeLock());
      localtime_r(&now.tv_sec, &local);
    }
    // struct tm counts months from 0 and years from 1900, so tm_mon 0 prints as 01 and tm_year 100
    // as 2000. No newline is added, so the text must bring its own.
    return base::StringPrintf("[%02d-%02d-%04d %02d:%02d:%02d.%06ld][%s]: %s",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_usec), LogLevelName(level),
                  body.c_str());
  }
  return base::StringPrintf("[%.3lf][%s]: %s", MonotonicSecondsSinceUnixEpoch(),
                LogLevelName(level), body.c_str());
}

bool WriteServerLogLine(base::LogSeverity severity, const char* /*file*/,
                        int /*line*/, size_t message_start,
                        const std::string& full_line) {
  // substr throws when the start lies past the end; the clamp gives an empty text instead.
  const std::string_view text = std::string_view(full_line).substr(
      std::min(message_start, full_line.size()));
  const LogLevel level = LogLevelForSeverity(severity);
  if (level >= g_server_log_level.load()) {
    const std::string formatted =
        FormatServerLogLine(g_readable_timestamp.load(), level, text);
    fputs(formatted.c_str(), stderr);
    fflush(stderr);
  }
  // Independent of the server's level: a line too low for standard error can still enter the
  // session's log, where the buffer applies its own minimum.
  if (ClientLogBuffer* driver_log = CurrentDriverLog())
    driver_log->AddEntry(level, text);
  return true;
}

bool IsServerVLogOn(int verbose_level) {
  LogLevel level;
  if (verbose_level > 0)
    level = LogLevel::kDebug;
  else if (verbose_level == 0)
    level = LogLevel::kInfo;
  else if (verbose_level == -1)
    level = LogLevel::kWarning;
  else if (verbose_level >= -3)
    level = LogLevel::kSevere;
  else
    level = LogLevel::kDebug;
  const ClientLogBuffer* driver_log = CurrentDriverLog();
  // Without a session kOff, the highest level, leaves the minimum below to the server's level
  // alone.
  const LogLevel session_level =
      driver_log ? driver_log->min_level() : LogLevel::kOff;
  // The lower threshold decides, so a line passes if either place wants it. With the server at
  // kWarning and a session at kAll, verbose level 1 maps to kDebug and passes; without that
  // session it does not.
  return level >= std::min(g_server_log_level.load(), session_level);
}

bool IsVLogOn(int verbose_level) {
  bool (*query)(int) = g_vlog_query.load();
  return query && query(verbose_level);
}

void SetVLogQuery(bool (*query)(int verbose_level)) { g_vlog_query = query; }

// True unless "replayable" was given, which keeps long strings whole.
bool TruncateLongStringsInLog() { return g_truncate_long_strings.load(); }

void SetCurrentDriverLogLookup(CurrentDriverLogLookup lookup) {
  g_driver_log_lookup = lookup;
}

LogLevel ServerLogLevel() { return g_server_log_level.load(); }

}  // namespace webdriver
