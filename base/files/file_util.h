// File-system queries on paths. Each one that touches the file system runs
// inside a ScopedBlockingCall; do not call them on threads that must not
// block.

#ifndef BASE_FILES_FILE_UTIL_H_
#define BASE_FILES_FILE_UTIL_H_

#include <cstdint>
#include <optional>

#include "base/files/file_path.h"

namespace base {

// The current working directory. False, leaving `*dir` unchanged, when it
// cannot be read.
bool GetCurrentDirectory(FilePath* dir);

// The absolute form of `path` with every symbolic link resolved; empty when
// the path does not exist or cannot be resolved.
FilePath MakeAbsoluteFilePath(const FilePath& path);

// Whether `path` exists (at all / as a directory). Symbolic links are
// followed.
bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);

// The target text of the symbolic link `link` (at most 4095 bytes). On
// failure `*target` is cleared and the result is false.
bool ReadSymbolicLinkTarget(const FilePath& link, FilePath* target);

// The variable "TMPDIR" when it is set and not empty, else "/tmp". Always
// true.
bool TempDirectory(FilePath* path);

// The variable "HOME" when it is set and not empty, else the temporary
// directory.
FilePath HomeDirectory();

struct DiskSpace {
  int64_t total_bytes = 0;
  // Bytes available to unprivileged users.
  int64_t available_bytes = 0;
};

// The size and free space of the file system holding `path`, each saturated
// at INT64_MAX; both INT64_MAX for a memory-backed file system that reports
// no blocks. Nothing when the statistics cannot be read.
std::optional<DiskSpace> AmountOfDiskSpace(const FilePath& path);

}  // namespace base

#endif  // BASE_FILES_FILE_UTIL_H_
