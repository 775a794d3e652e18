#include "base/files/file_util.h"

#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "base/source_location.h"
#include "base/threading/scoped_blocking_call.h"

namespace base {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// `count` units of `unit_size` bytes, saturated at INT64_MAX.
int64_t SaturatedBytes(uint64_t count, uint64_t unit_size) {
  uint64_t bytes;
  if (__builtin_mul_overflow(count, unit_size, &bytes) ||
      bytes > static_cast<uint64_t>(kInt64Max)) {
    return kInt64Max;
  }
  return static_cast<int64_t>(bytes);
}

bool IsMemoryBackedFileSystem(const FilePath& path) {
  struct statfs info;
  if (statfs(path.value().c_str(), &info) != 0) return false;
  return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

}  // namespace

bool GetCurrentDirectory(FilePath* dir) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return false;
  *dir = FilePath(buffer);
  return true;
}

FilePath MakeAbsoluteFilePath(const FilePath& path) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  char buffer[PATH_MAX];
  if (realpath(path.value().c_str(), buffer) == nullptr) return FilePath();
  return FilePath(buffer);
}

bool PathExists(const FilePath& path) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  return access(path.value().c_str(), F_OK) == 0;
}

bool DirectoryExists(const FilePath& path) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  struct stat info;
  return stat(path.value().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadSymbolicLinkTarget(const FilePath& link, FilePath* target) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  char buffer[4096];
  const ssize_t length =
      readlink(link.value().c_str(), buffer, sizeof(buffer) - 1);
  if (length <= 0) {
    *target = FilePath();
    return false;
  }
  *target = FilePath(std::string_view(buffer, static_cast<size_t>(length)));
  return true;
}

bool TempDirectory(FilePath* path) {
  const char* tmpdir = getenv("TMPDIR");
  *path = FilePath(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
  return true;
}

FilePath HomeDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return FilePath(home);
  FilePath temp;
  TempDirectory(&temp);
  return temp;
}

std::optional<DiskSpace> AmountOfDiskSpace(const FilePath& path) {
  ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
  struct statvfs stats;
  if (statvfs(path.value().c_str(), &stats) != 0) return std::nullopt;
  if (stats.f_blocks == 0 && IsMemoryBackedFileSystem(path)) {
    return DiskSpace{kInt64Max, kInt64Max};
  }
  return DiskSpace{SaturatedBytes(stats.f_blocks, stats.f_frsize),
                   SaturatedBytes(stats.f_bavail, stats.f_frsize)};
}

}  // namespace base
