// The file "index" in an SQL cache directory: "SQLCache" and the shard
// count in decimal. It marks the directory as a SQL cache of this shard
// layout; a directory of another layout is refused, never repaired.

#ifndef NET_DISK_CACHE_SQL_SQL_FAKE_INDEX_FILE_H_
#define NET_DISK_CACHE_SQL_SQL_FAKE_INDEX_FILE_H_

#include <cstdint>

#include "base/files/file_path.h"

namespace disk_cache {

// Recorded in histograms: the numbers are fixed. 0 and 1 are success.
enum class FakeIndexFileError : int32_t {
  kOkNewFile = 0,
  kOkExisting = 1,
  kFailedToCreateFile = 2,
  kFailedToWriteFile = 3,
  kWrongFileSize = 4,
  kFailedToOpenFile = 5,
  kFailedToReadFile = 6,
  kWrongFileContent = 7,
  kFailedToCreateDirectory = 8,
};

// Checks the file, or creates it (and the directory) when missing; may
// block. Records the outcome and returns whether it is a success.
[[nodiscard]] bool CheckFakeIndexFile(const base::FilePath& directory,
                                      int shard_count);
// The same, returning the outcome itself.
FakeIndexFileError CheckFakeIndexFileForOutcome(
    const base::FilePath& directory, int shard_count);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_FAKE_INDEX_FILE_H_
