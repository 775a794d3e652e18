#include "base/logging.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <iomanip>
#include <mutex>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/immediate_crash.h"
#include "base/logging_facade.h"
#include "base/posix/safe_strerror.h"
#include "base/time/libc_time_lock.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// Plain globals: set at start-up before other threads run.
int32_t g_min_log_level = LOGGING_INFO;
int32_t g_destinations = LOG_DEST_DEFAULT;
bool g_log_process_id = false;
bool g_log_thread_id = false;
bool g_log_timestamp = true;
bool g_log_tick_count = false;
LogHook g_log_hook = nullptr;

// Guards the log file and its name. Never destroyed, so lines logged during
// exit still find it.
Lock& LoggingLock() {
  static Lock* lock = new Lock;
  return *lock;
}

// Both under LoggingLock(). The name is never freed.
std::string* g_log_file_name = nullptr;
FILE* g_log_file = nullptr;

// Set once the first FATAL line has set its crash key.
bool g_fatal_crash_key_set = false;

// Saves errno and clears it; restores it at the end of the scope.
class ScopedErrnoRestorer {
 public:
  ScopedErrnoRestorer() : saved_(errno) { errno = 0; }
  ScopedErrnoRestorer(const ScopedErrnoRestorer&) = delete;
  ScopedErrnoRestorer& operator=(const ScopedErrnoRestorer&) = delete;
  ~ScopedErrnoRestorer() { errno = saved_; }

 private:
  int saved_;
};

// Writes all of `data` to `fd`; EINTR is retried, any other failure gives up.
void WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Under LoggingLock(). Opens the log file unless it is open or file output
// is off; returns whether lines can be written (or need not be).
bool OpenLogFile() {
  if (g_log_file)
    return true;
  if (!g_log_file_name)
    g_log_file_name = new std::string("debug.log");
  if ((g_destinations & LOG_DEST_FILE) == 0)
    return true;
  g_log_file = fopen(g_log_file_name->c_str(), "a");
  return g_log_file != nullptr;
}

void CloseLogFileUnlocked() {
  if (g_log_file) {
    fclose(g_log_file);
    g_log_file = nullptr;
  }
}

// The path as the prefix shows it: a path starting with "." loses its first
// six characters (the "../../" of builds run from a subdirectory).
const char* PrefixPath(const char* file) {
  if (file[0] != '.')
    return file;
  size_t length = strlen(file);
  return file + (length < 6 ? length : 6);
}

const char* BaseName(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// Answers yes for every level and writes through FacadeLog.
class LogMessageFacadeLogger : public FacadeLogger {
 public:
  bool Enabled(FacadeLevel) const override { return true; }
  void Log(const FacadeRecord& record) override { FacadeLog(record); }
};

LogSeverity SeverityForLevel(FacadeLevel level) {
  switch (level) {
    case FacadeLevel::kError:
      return LOGGING_ERROR;
    case FacadeLevel::kWarning:
      return LOGGING_WARNING;
    default:
      return LOGGING_INFO;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

namespace internal {

int32_t* MinimumSeverityAddress() { return &g_min_log_level; }

void ResetLoggingForTesting() {
  g_min_log_level = LOGGING_INFO;
  g_destinations = LOG_DEST_DEFAULT;
  g_log_process_id = false;
  g_log_thread_id = false;
  g_log_timestamp = true;
  g_log_tick_count = false;
  g_log_hook = nullptr;
  AutoLock guard(LoggingLock());
  CloseLogFileUnlocked();
  delete g_log_file_name;
  g_log_file_name = nullptr;
}

}  // namespace internal

bool ApplyLoggingSettings(const LogSettings& settings) {
  InstallVerboseLevels();
  g_destinations = settings.destinations;
  InitFacadeLogging();
  if ((g_destinations & LOG_DEST_FILE) == 0)
    return true;

  // Checked before taking the lock: the FATAL line of a failed check writes
  // to the log file under that lock.
  CHECK(!settings.log_file_path.empty());
  AutoLock guard(LoggingLock());
  CloseLogFileUnlocked();
  if (!g_log_file_name)
    g_log_file_name = new std::string;
  *g_log_file_name = settings.log_file_path;
  if (settings.old_file_handling == 0)
    unlink(g_log_file_name->c_str());
  return OpenLogFile() && g_log_file != nullptr;
}

void SetMinimumSeverity(LogSeverity level) {
  g_min_log_level = level < LOGGING_FATAL ? level : LOGGING_FATAL;
}

LogSeverity GetMinimumSeverity() { return g_min_log_level; }

void SetLogPrefixItems(bool process_id, bool thread_id, bool timestamp,
                       bool tick_count) {
  g_log_process_id = process_id;
  g_log_thread_id = thread_id;
  g_log_timestamp = timestamp;
  g_log_tick_count = tick_count;
}

void SetLogHook(LogHook hook) { g_log_hook = hook; }

namespace {

// Severities past FATAL name no level: they are neither, so they get none
// of the errors' fallbacks.
bool IsErrorOrFatal(LogSeverity severity) {
  return severity == LOGGING_ERROR || severity == LOGGING_FATAL;
}

}  // namespace

bool IsLogSeverityEnabled(LogSeverity severity) {
  if (severity < g_min_log_level)
    return false;
  return IsErrorOrFatal(severity) || g_log_hook != nullptr ||
         g_destinations != LOG_DEST_NONE;
}

std::string LogSeverityName(LogSeverity severity) {
  static constexpr const char* kNames[] = {"INFO", "WARNING", "ERROR",
                                           "FATAL"};
  if (severity < 0)
    return "VERBOSE" + std::to_string(-static_cast<int64_t>(severity));
  if (severity > LOGGING_FATAL)
    return "UNKNOWN";
  return kNames[severity];
}

void WriteRawLogLine(LogSeverity severity, const char* text) {
  if (text && severity >= g_min_log_level) {
    size_t length = strlen(text);
    WriteFully(STDERR_FILENO, text, length);
    if (length > 0 && text[length - 1] != '\n') {
      // A write of 0 bytes is retried too: the newline must not be lost.
      while (true) {
        ssize_t written = write(STDERR_FILENO, "\n", 1);
        if (written == 1 || (written < 0 && errno != EINTR))
          break;
      }
    }
  }
  if (severity == LOGGING_FATAL)
    ImmediateCrash();
}

int LastErrorNumber() { return errno; }

std::string ErrorNumberText(int error_number) {
  return SystemErrorText(error_number) + " (" + std::to_string(error_number) +
         ")";
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file ? file : ""), line_(line) {
  WriteLogPrefix();
}

LogMessage::~LogMessage() { FlushLogMessage(); }

std::string LogMessage::LogCrashString() const {
  std::string message = stream_.str().substr(message_start_);
  while (!message.empty() && message.back() == '\n')
    message.pop_back();
  return std::string(BaseName(file_)) + ":" + std::to_string(line_) + ": " +
         message;
}

void LogMessage::WriteLogPrefix() {
  ScopedErrnoRestorer errno_restorer;
  stream_ << '[';
  if (g_log_process_id)
    stream_ << ProcessIdForLog() << ':';
  if (g_log_thread_id)
    stream_ << CurrentThreadId() << ':';
  if (g_log_timestamp) {
    timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    struct tm local;
    {
      std::lock_guard<std::mutex> hold(LibcTimeLock());
      localtime_r(&seconds, &local);
    }
    // The fill stays '0' for the rest of the line on purpose: callers that
    // stream with a field width get zero padding.
    stream_ << std::setfill('0') << std::setw(2) << 1 + local.tm_mon
            << std::setw(2) << local.tm_mday << '/' << std::setw(2)
            << local.tm_hour << std::setw(2) << local.tm_min << std::setw(2)
            << local.tm_sec << '.' << std::setw(6) << now.tv_usec << ':';
  }
  if (g_log_tick_count) {
    timespec ticks;
    clock_gettime(CLOCK_MONOTONIC, &ticks);
    stream_ << static_cast<int64_t>(ticks.tv_sec) * 1000000 +
                   ticks.tv_nsec / 1000
            << ':';
  }
  stream_ << LogSeverityName(severity_) << ':' << PrefixPath(file_) << ':'
          << line_ << "] ";
  message_start_ = static_cast<size_t>(stream_.tellp());
}

void LogMessage::FlushLogMessage() {
  if (flushed_)
    return;
  flushed_ = true;
  ScopedErrnoRestorer errno_restorer;

  stream_ << std::endl;
  const std::string full_line = stream_.str();

  if (TRACE_EVENT_CATEGORY_ENABLED("log")) {
    // The trace interns the location and the message body.
    trace_event::TracedValue args;
    args.SetLogMessage(file_ ? file_ : "", line_,
                       std::string_view(full_line).substr(message_start_));
    trace_event::AddTraceEvent(trace_event::TracePhase::kInstant, "log",
                               "LogMessage", std::move(args));
  }

  if (severity_ == LOGGING_FATAL && !g_fatal_crash_key_set) {
    g_fatal_crash_key_set = true;
    static CrashKeyHandle* const fatal_key =
        CrashKey::Create("LOG_FATAL", CrashKey::kLarge);
    CrashKey::Set(fatal_key, LogCrashString());
  }

  const bool consumed =
      g_log_hook &&
      g_log_hook(severity_, file_, line_, message_start_, full_line);
  if (!consumed) {
    const bool only_file_or_nothing = (g_destinations & ~LOG_DEST_FILE) == 0;
    if ((g_destinations & LOG_DEST_STDERR) ||
        (only_file_or_nothing && IsErrorOrFatal(severity_))) {
      WriteFully(STDERR_FILENO, full_line.data(), full_line.size());
    }
    if (g_destinations & LOG_DEST_FILE) {
      AutoLock guard(LoggingLock());
      if (OpenLogFile() && g_log_file) {
        fwrite(full_line.data(), 1, full_line.size(), g_log_file);
        fflush(g_log_file);
      }
    }
  }

  if (severity_ == LOGGING_FATAL) {
    // Kept on the stack so that a crash dump shows the line.
    char last_line[1024];
    size_t length = full_line.size() < sizeof(last_line) - 1
                        ? full_line.size()
                        : sizeof(last_line) - 1;
    memcpy(last_line, full_line.data(), length);
    last_line[length] = '\0';
    asm volatile("" : : "r"(last_line) : "memory");
    ImmediateCrash();
  }
}

ErrorNumberLogMessage::ErrorNumberLogMessage(const char* file, int line,
                                             LogSeverity severity,
                                             int error_number)
    : LogMessage(file, line, severity), error_number_(error_number) {}

ErrorNumberLogMessage::~ErrorNumberLogMessage() {
  ScopedErrnoRestorer errno_restorer;
  stream() << ": " << ErrorNumberText(error_number_);
}

FatalLogMessage::FatalLogMessage(const char* file, int line,
                                 LogSeverity severity)
    : LogMessage(file, line, severity) {}

FatalLogMessage::~FatalLogMessage() { FlushLogMessageAndTrap(); }

void FatalLogMessage::FlushLogMessageAndTrap() {
  FlushLogMessage();
  ImmediateCrash();
}

// The bridge from the logging facade to LogMessage.

void InitFacadeLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetFacadeCrashHookFunction(&FacadeCrashHook);
    static LogMessageFacadeLogger* logger = new LogMessageFacadeLogger;
    CHECK(SetFacadeLogger(logger));
    SetFacadeMaxLevel(FacadeLevel::kTrace);
  });
}

void FacadeLog(const FacadeRecord& record) {
  CHECK(record.file.has_value());
  CHECK(record.file->find('\0') == std::string_view::npos);
  const std::string file(*record.file);
  const int line = static_cast<int>(record.line.value_or(0));
  LogMessage message(file.c_str(), line, SeverityForLevel(record.level));
  std::string text;
  for (const FacadeMessagePiece& piece : record.message) {
    if (const auto* run = std::get_if<std::string_view>(&piece))
      text.append(*run);
    else
      AppendUtf8(text, std::get<char32_t>(piece));
  }
  message.stream() << text;
}

void FacadeCrashHook(const FacadeErrorInfo& error) {
  const std::string file(error.file);
  FatalLogMessage message(file.c_str(), static_cast<int>(error.line));
  message.stream() << "panicked at " << file << ":" << error.line << ":"
                   << error.column;
  if (error.payload)
    message.stream() << ":\n" << *error.payload;
}

}  // namespace base
