#include "base/time/libc_time_lock.h"

namespace base {

std::mutex& LibcTimeLock() {
  // Leaked so that calls made during static destruction still find it.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace base
