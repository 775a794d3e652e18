/*
 * Takes rate-limited diagnostic dumps through a replaceable function pointer. A call first needs
 * an installed function, then ShouldDump's consent from a lock-protected history of last dump
 * times, and either outcome is recorded in a histogram. The function check comes first, so calls
 * made while none is installed leave no trace in the history and cannot hold back a later dump.
 */
#include "base/debug/dump_without_crashing.h"

#include <atomic>
#include <map>
#include <string>
#include <tuple>

#include "base/debug/crash_logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/synchronization/lock.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

std::atomic<DumpFunction> g_dump_function{nullptr};

using LocationKey = std::tuple<const void*, const void*, int, const void*>;

// Names enter the key as pointers, so locations are told apart by address, not by text.
LocationKey KeyOf(const SourceLocation& location) {
  return {location.function_name(), location.file_name(),
          location.line_number(), location.program_counter()};
}

struct DumpHistory {
  Lock lock;
  std::map<LocationKey, MonotonicTime> last_dump;
};

DumpHistory& History() {
  static DumpHistory* history = new DumpHistory;  // Never destroyed.
  return *history;
}

// Whether `location` has not dumped within `minimum_interval`; if so the
// current time is remembered for it.
bool ShouldDump(const SourceLocation& location, TimeDelta minimum_interval) {
  DumpHistory& history = History();
  const MonotonicTime now = MonotonicNow();
  AutoLock guard(history.lock);
  // Looks up and inserts in one step; an existing entry keeps its old time.
  auto [it, inserted] = history.last_dump.try_emplace(KeyOf(location), now);
  if (inserted)
    return true;
  // A refusal leaves the stored time alone, so the interval runs from the last accepted dump and
  // frequent calls cannot postpone the next one.
  if (now - it->second < minimum_interval)
    return false;
  it->second = now;
  return true;
}

// 1 when a dump was taken, else 0, in an exact linear histogram of two
// values.
void RecordDumpStatus(bool dumped) {
  RecordHistogramExactLinear("Stability.DumpWithoutCrashingStatus",
                             dumped ? 1 : 0, 2);
}

}  // namespace

bool DumpWithoutCrashing(const SourceLocation& location,
                         TimeDelta minimum_interval) {
  TRACE_EVENT("base", "DumpWithoutCrashing");
  // Acquire pairs with the release store in the setter, so whatever was written before installing
  // the function is visible when it runs.
  DumpFunction function = g_dump_function.load(std::memory_order_acquire);
  if (!function || !ShouldDump(location, minimum_interval)) {
    RecordDumpStatus(false);
    return false;
  }
  static CrashKeyHandle* const file_key =
      CrashKey::Create("DumpWithoutCrashing-file", CrashKey::kLarge);
  static CrashKeyHandle* const line_key =
      CrashKey::Create("DumpWithoutCrashing-line", CrashKey::kSmall);
  // Both scoped values must outlive the call to function(), so that the dump can carry them; they
  // are cleared on return.
  CrashKey::ScopedSet scoped_file(
      file_key, location.file_name() ? location.file_name() : "");
  CrashKey::ScopedSet scoped_line(line_key,
                                  std::to_string(location.line_number()));
  function();
  RecordDumpStatus(true);
  return true;
}

void SetDumpWithoutCrashingFunction(DumpFunction function) {
  g_dump_function.store(function, std::memory_order_release);
}

void ClearDumpWithoutCrashingHistoryForTesting() {
  DumpHistory& history = History();
  AutoLock guard(history.lock);
  history.last_dump.clear();
}

}  // namespace base
