#include "base/logging_facade.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/check.h"
#include "base/immediate_crash.h"
#include "base/logging.h"

namespace base {

namespace {

std::atomic<FacadeLogger*> g_facade_logger{nullptr};
std::atomic<FacadeLevel> g_facade_max_level{FacadeLevel::kError};
std::atomic<FacadeCrashHookFunction> g_facade_crash_hook{nullptr};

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

bool SetFacadeLogger(FacadeLogger* logger) {
  FacadeLogger* expected = nullptr;
  return g_facade_logger.compare_exchange_strong(expected, logger);
}

void SetFacadeMaxLevel(FacadeLevel level) { g_facade_max_level = level; }

FacadeLevel GetFacadeMaxLevel() { return g_facade_max_level; }

void SetFacadeCrashHookFunction(FacadeCrashHookFunction hook) {
  g_facade_crash_hook = hook;
}

void FacadeEmit(const FacadeRecord& record) {
  FacadeLogger* logger = g_facade_logger.load();
  if (!logger || record.level > g_facade_max_level.load() ||
      !logger->Enabled(record.level)) {
    return;
  }
  logger->Log(record);
}

void FacadeUnrecoverableError(const FacadeErrorInfo& error) {
  if (FacadeCrashHookFunction hook = g_facade_crash_hook.load())
    hook(error);
  ImmediateCrash();
}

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
