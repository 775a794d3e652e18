#include "base/files/storage_util.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/files/file_util.h"
#include "base/files/retry_on_eintr.h"
#include "base/strings/string_number_conversions.h"

namespace base {

namespace {

std::string_view WithoutTrailingNewlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// "0" or "1", optionally followed by newlines.
std::optional<bool> ParseFlag(const std::string& text) {
  const std::string_view value = WithoutTrailingNewlines(text);
  if (value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

// Reads the byte at `position`; writes a zero byte there when it is zero, so
// that the block gets allocated without changing the file.
bool TouchBlock(int descriptor, int64_t position) {
  char byte;
  if (RetryOnEintr([&] { return pread(descriptor, &byte, 1, position); }) != 1)
    return false;
  if (byte != 0) return true;
  return RetryOnEintr([&] { return pwrite(descriptor, &byte, 1, position); }) ==
         1;
}

int64_t BlockSizeOf(int descriptor) {
  struct stat info;
  if (Fstat(descriptor, &info) == 0 && info.st_blksize > 0 &&
      (info.st_blksize & (info.st_blksize - 1)) == 0) {
    return info.st_blksize;
  }
  return 512;
}

}  // namespace

namespace internal {

std::optional<StorageDeviceInfo> ProbeStorageDeviceUnder(
    const FilePath& path, std::string_view root) {
  File file(path, File::FLAG_OPEN | File::FLAG_READ);
  if (!FileIsValid(file)) return std::nullopt;
  struct stat info;
  if (Fstat(file.Descriptor(), &info) != 0) return std::nullopt;
  struct statfs fs_info;
  if (fstatfs(file.Descriptor(), &fs_info) != 0) return std::nullopt;

  StorageDeviceInfo result;
  if (fs_info.f_type == TMPFS_MAGIC) {
    result.has_seek_penalty = false;
    result.is_removable = false;
    uint64_t bytes;
    const bool overflow =
        __builtin_mul_overflow(static_cast<uint64_t>(fs_info.f_bsize),
                               static_cast<uint64_t>(fs_info.f_blocks), &bytes);
    constexpr uint64_t kMax =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    result.size = static_cast<int64_t>(overflow || bytes > kMax ? kMax : bytes);
    return result;
  }

  // major()/minor() rather than the second byte and the low byte of st_dev:
  // the kernel's device numbers carry 12 major and 20 minor bits, spread
  // over the value.
  const unsigned long device_major = major(info.st_dev);
  const unsigned long device_minor = minor(info.st_dev);
  auto device_path = [&](const char* format) {
    char text[96];
    snprintf(text, sizeof(text), format, device_major, device_minor);
    return FilePath(std::string(root) + text);
  };
  std::string rotational;
  std::string removable;
  const bool has_rotational = ReadFileToString(
      device_path("/sys/dev/block/%lu:%lu/queue/rotational"), &rotational);
  const bool has_removable = ReadFileToString(
      device_path("/sys/dev/block/%lu:%lu/removable"), &removable);
  if (!has_rotational && !has_removable) {
    // A partition: the attributes belong to the whole disk, its parent.
    // A device with no entry there (a virtual file system) has no disk:
    // its attributes stay empty, never read from the working directory.
    const FilePath entry =
        MakeAbsoluteFilePath(device_path("/sys/dev/block/%lu:%lu"));
    if (!entry.empty()) {
      const FilePath disk = entry.DirName();
      // An attribute that cannot be read stays empty, which reads as "no".
      (void)ReadFileToString(disk.Append("queue/rotational"), &rotational);
      (void)ReadFileToString(disk.Append("removable"), &removable);
    }
  }
  result.has_seek_penalty = ParseFlag(rotational);
  result.is_removable = ParseFlag(removable);

  std::string size_text;
  uint64_t size;
  if (ReadFileToString(device_path("/sys/dev/block/%lu:%lu/size"),
                       &size_text) &&
      ParseDecimalUInt64(WithoutTrailingNewlines(size_text), &size)) {
    result.size = static_cast<int64_t>(size);
  }
  return result;
}

}  // namespace internal

std::optional<StorageDeviceInfo> ProbeStorageDevice(const FilePath& path) {
  return internal::ProbeStorageDeviceUnder(path, "");
}

bool PrefetchFile(const FilePath& path, bool /*is_executable*/, bool sequential,
                  int64_t max_bytes) {
  File file(path, File::FLAG_OPEN | File::FLAG_READ);
  if (!FileIsValid(file)) return false;
  if (max_bytes == 0) return true;
  return posix_fadvise(
             file.Descriptor(), 0, max_bytes,
             sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_WILLNEED) == 0;
}

bool ReserveFileRegion(File& file, int64_t offset, int64_t size) {
  const int64_t length = file.GetLength();
  if (length < 0 || size < 0) return false;
  int64_t end;
  if (offset < 0 || __builtin_add_overflow(offset, size, &end)) return false;
  if (!file.SetLength(std::max(length, end))) return false;
  if (RetryOnEintr(
          [&] { return fallocate(file.Descriptor(), 0, offset, size); }) == 0) {
    return true;
  }
  // No fallocate on this file system.
  return internal::TouchFileBlocks(file, length, end);
}

namespace internal {

bool TouchFileBlocks(File& file, int64_t old_length, int64_t end) {
  const int64_t block = BlockSizeOf(file.Descriptor());
  for (int64_t position = (old_length + block - 1) / block * block;
       position < end; position += block) {
    if (!TouchBlock(file.Descriptor(), position)) return false;
  }
  return true;
}

}  // namespace internal

}  // namespace base
