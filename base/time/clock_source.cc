/*
 * Wraps the two system time functions in stateless objects and hands out one shared object per
 * interface.
 */
#include "base/time/clock_source.h"

namespace base {

namespace {

class SystemWallClock final : public WallClockSource {
 public:
  WallTime Now() override { return WallClockNow(); }
};

class SystemMonotonicClock final : public MonotonicClockSource {
 public:
  MonotonicTime Now() override { return MonotonicNow(); }
};

}  // namespace

template <>
WallClockSource* DefaultClocks::Get<WallClockSource>() {
  // Intentionally leaked so it outlives every user during shutdown.
  static WallClockSource* const clock = new SystemWallClock();
  return clock;
}

template <>
MonotonicClockSource* DefaultClocks::Get<MonotonicClockSource>() {
  // Leaked like the wall clock. A local static is initialised once even when several threads make
  // the first call together, so they all get the same pointer.
  static MonotonicClockSource* const clock = new SystemMonotonicClock();
  return clock;
}

}  // namespace base
