/*
 * Holds the logger, the maximum level and the crash hook in process-wide atomics, so installing
 * and emitting may happen on different threads; a record is tested against the level before the
 * logger is asked.
 */
#include "base/logging_facade.h"

#include <atomic>

#include "base/immediate_crash.h"

namespace base {

namespace {

std::atomic<FacadeLogger*> g_facade_logger{nullptr};
std::atomic<FacadeLevel> g_facade_max_level{FacadeLevel::kError};
std::atomic<FacadeCrashHookFunction> g_facade_crash_hook{nullptr};

}  // namespace

bool SetFacadeLogger(FacadeLogger* logger) {
  // Passing null while the slot is still empty returns true and leaves it empty.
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
  // Higher numbers are more verbose: with the maximum at kWarning (2), a kInfo record (3) is
  // dropped.
  if (!logger || record.level > g_facade_max_level.load() ||
      !logger->Enabled(record.level)) {
    return;
  }
  logger->Log(record);
}

void FacadeUnrecoverableError(const FacadeErrorInfo& error) {
  if (FacadeCrashHookFunction hook = g_facade_crash_hook.load())
    hook(error);
  // Reached when the hook returns or none is set.
  ImmediateCrash();
}

}  // namespace base
