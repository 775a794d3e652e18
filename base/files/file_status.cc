#include "base/files/file_status.h"

#include <limits>

namespace base {

namespace {

// Only the file-type bits of the mode count.
constexpr mode_t kTypeMask = 0xF000;
constexpr mode_t kTypeDirectory = 0x4000;
constexpr mode_t kTypeSymbolicLink = 0xA000;

WallTime WallTimeFromStatTimespec(const struct timespec& ts) {
  return internal::WallTimeFromStatTime(ts.tv_sec, ts.tv_nsec);
}

}  // namespace

namespace internal {

WallTime WallTimeFromStatTime(int64_t seconds, int64_t nanoseconds) {
  WallTime time;
  if (seconds == std::numeric_limits<int64_t>::max()) {
    time = WallTime::Max();
  } else if (seconds != 0) {
    time = WallTime::UnixEpoch() + TimeDelta::FromSeconds(seconds);
  }
  // A plain saturating sum, not time arithmetic: a time whose seconds
  // already saturated still moves by the sub-second part where that stays
  // in range, so only the side that overflows is pinned.
  int64_t sum;
  if (__builtin_add_overflow(time.ToMicroseconds(), nanoseconds / 1000, &sum)) {
    sum = nanoseconds < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return WallTime::FromMicroseconds(sum);
}

}  // namespace internal

void FileStatus::FillFromStatRecord(const struct stat& record) {
  size = record.st_size;
  directory = (record.st_mode & kTypeMask) == kTypeDirectory;
  symbolic_link = (record.st_mode & kTypeMask) == kTypeSymbolicLink;
  last_modified = WallTimeFromStatTimespec(record.st_mtim);
  last_accessed = WallTimeFromStatTimespec(record.st_atim);
  status_changed = WallTimeFromStatTimespec(record.st_ctim);
}

}  // namespace base
