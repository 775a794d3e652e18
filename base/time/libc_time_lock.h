// gmtime_r, localtime_r, mktime and timegm read and update the C library's
// shared time-zone state; every call of them in this program holds this lock.

#ifndef BASE_TIME_LIBC_TIME_LOCK_H_
#define BASE_TIME_LIBC_TIME_LOCK_H_

#include <mutex>

namespace base {

// The process-wide lock, created on first use and never destroyed.
std::mutex& LibcTimeLock();

}  // namespace base

#endif  // BASE_TIME_LIBC_TIME_LOCK_H_
