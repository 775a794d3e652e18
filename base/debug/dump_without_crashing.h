#ifndef BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
#define BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_

// Diagnostic dumps of a running process, taken by an installed dump
// function. Nothing in this program installs one.

#include "base/source_location.h"
#include "base/time/time.h"

namespace base {

using DumpFunction = void (*)();

// Records a dump without stopping the process, at most once per
// `minimum_interval` for the same location. Records the boolean histogram
// "Stability.DumpWithoutCrashingStatus". Returns whether a dump was taken
// (never without a dump function).
bool DumpWithoutCrashing(const SourceLocation& location,
                         TimeDelta minimum_interval);

// Null removes it. For tests and a future crash reporter.
void SetDumpWithoutCrashingFunction(DumpFunction function);

// Forgets when each location last dumped.
void ClearDumpWithoutCrashingHistoryForTesting();

}  // namespace base

#endif  // BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
