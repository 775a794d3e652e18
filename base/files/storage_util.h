// Storage probes: what kind of device holds a file, prefetching a file's
// contents, and reserving disk blocks for a region of an open file.

#ifndef BASE_FILES_STORAGE_UTIL_H_
#define BASE_FILES_STORAGE_UTIL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/files/file.h"
#include "base/files/file_path.h"

namespace base {

struct StorageDeviceInfo {
  // The device is rotational.
  std::optional<bool> has_seek_penalty;
  std::optional<bool> is_removable;
  // For tmpfs the file system's size in bytes; otherwise the block device's
  // "size" attribute as the kernel reports it (512-byte sectors).
  std::optional<int64_t> size;
};

// Describes the device holding `path` from the block device's attributes
// under /sys/dev/block (the whole disk's when the device is a partition).
// Nothing when the file cannot be opened or its file system queried.
[[nodiscard]] std::optional<StorageDeviceInfo> ProbeStorageDevice(const FilePath& path);

// Asks the kernel to read ahead the first `max_bytes` of `path`
// (sequentially or not). `is_executable` has no effect. False when the file
// cannot be opened or the advice is refused; with `max_bytes` 0 it only
// opens the file.
[[nodiscard]] bool PrefetchFile(const FilePath& path, bool is_executable, bool sequential,
                  int64_t max_bytes);

// Makes sure the blocks of [offset, offset + size) are allocated, growing
// the file when the region ends past it. Without fallocate support, touches
// one byte per block of the new part, leaving non-zero bytes as they are.
[[nodiscard]] bool ReserveFileRegion(File& file, int64_t offset, int64_t size);

namespace internal {
// ProbeStorageDevice with the /sys/dev/block paths read below the directory
// `root` (normally "", the file system root).
[[nodiscard]] std::optional<StorageDeviceInfo> ProbeStorageDeviceUnder(
    const FilePath& path, std::string_view root);
// The fallback of ReserveFileRegion: touches one byte per block from
// `old_length` (rounded up to a block) up to `end`.
[[nodiscard]] bool TouchFileBlocks(File& file, int64_t old_length, int64_t end);
}  // namespace internal

}  // namespace base

#endif  // BASE_FILES_STORAGE_UTIL_H_
