// Replaceable clocks: code that must be testable against a fake clock takes
// one of these interfaces instead of calling WallClockNow / MonotonicNow.

#ifndef BASE_TIME_CLOCK_SOURCE_H_
#define BASE_TIME_CLOCK_SOURCE_H_

#include "base/time/time.h"

namespace base {

class WallClockSource {
 public:
  virtual ~WallClockSource() = default;
  virtual WallTime Now() = 0;
};

class MonotonicClockSource {
 public:
  virtual ~MonotonicClockSource() = default;
  virtual MonotonicTime Now() = 0;
};

// The process-wide clocks that read the system: created on first use and
// never destroyed. Use as DefaultClocks::Get<WallClockSource>() or
// DefaultClocks::Get<MonotonicClockSource>().
class DefaultClocks {
 public:
  template <typename Source>
  static Source* Get();
};

template <>
WallClockSource* DefaultClocks::Get<WallClockSource>();
template <>
MonotonicClockSource* DefaultClocks::Get<MonotonicClockSource>();

}  // namespace base

#endif  // BASE_TIME_CLOCK_SOURCE_H_
