// FileStatus: what the file-information queries report about a file.

#ifndef BASE_FILES_FILE_STATUS_H_
#define BASE_FILES_FILE_STATUS_H_

#include <sys/stat.h>

#include <cstdint>

#include "base/time/time.h"

namespace base {

struct FileStatus {
  // Sets every field from a POSIX status record.
  void FillFromStatRecord(const struct stat& record);

  int64_t size = 0;
  bool directory = false;
  bool symbolic_link = false;
  WallTime last_modified;   // st_mtim: last change of the contents.
  WallTime last_accessed;   // st_atim.
  WallTime status_changed;  // st_ctim: last change of the file's status.
};

namespace internal {
// A status-record time (seconds and nanoseconds since 1970) as a WallTime.
// Seconds 0 map to the null time, INT64_MAX to the maximum; the nanoseconds
// are added (truncated to microseconds) in every case, saturating.
WallTime WallTimeFromStatTime(int64_t seconds, int64_t nanoseconds);
}  // namespace internal

}  // namespace base

#endif  // BASE_FILES_FILE_STATUS_H_
