// CachedNow: the current time read lazily, at most once per step of the
// task machinery. Steps that need "now" several times share one CachedNow
// so they all see the same reading and the clock is read only if needed.

#ifndef BASE_TASK_SEQUENCE_MANAGER_CACHED_NOW_H_
#define BASE_TASK_SEQUENCE_MANAGER_CACHED_NOW_H_

#include "base/check.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace base {

// The clock the task machinery reads; the default is
// DefaultClocks::Get<MonotonicClockSource>(), tests substitute their own.
using TimeSource = MonotonicClockSource;

class CachedNow {
 public:
  // Empty: the first Get reads `source` (not owned, must outlive this).
  explicit CachedNow(TimeSource* source) : source_(source) {}
  // Already holding a reading.
  explicit CachedNow(MonotonicTime now) : now_(now), has_now_(true) {}
  CachedNow(const CachedNow&) = delete;
  CachedNow& operator=(const CachedNow&) = delete;

  MonotonicTime Get() {
    if (!has_now_) {
      CHECK(source_);
      now_ = source_->Now();
      has_now_ = true;
    }
    return now_;
  }
  bool has_now() const { return has_now_; }

 private:
  MonotonicTime now_;
  bool has_now_ = false;
  TimeSource* source_ = nullptr;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_CACHED_NOW_H_
