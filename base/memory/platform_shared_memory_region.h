// PlatformSharedMemoryRegion: a block of shared memory named by descriptors
// of an unlinked file, which can be handed to other processes, duplicated,
// restricted to read-only and mapped. The typed regions
// (read_only_shared_memory_region.h and friends) wrap it with the rules of
// their mode; use those.

#ifndef BASE_MEMORY_PLATFORM_SHARED_MEMORY_REGION_H_
#define BASE_MEMORY_PLATFORM_SHARED_MEMORY_REGION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "base/files/scoped_file.h"
#include "base/token.h"

namespace base {

class SharedMemoryMapper;

enum class SharedMemoryMode : int32_t {
  // One descriptor, opened read-only.
  kReadOnly = 0,
  // A read-write descriptor plus a read-only one for the same file, so the
  // region can later be turned read-only.
  kWritable = 1,
  // One read-write descriptor; writable by everyone who holds it.
  kUnsafe = 2,
};

// The region's descriptors. Destroying the pair closes `readonly_fd`, then
// `fd`.
struct ScopedFdPair {
  ScopedFdPair() = default;
  ScopedFdPair(ScopedFile fd, ScopedFile readonly_fd)
      : fd(std::move(fd)), readonly_fd(std::move(readonly_fd)) {}

  ScopedFile fd;
  // -1 unless the region is kWritable.
  ScopedFile readonly_fd;
};

class PlatformSharedMemoryRegion {
 public:
  // Why Take refused descriptors.
  enum class TakeError : int32_t {
    kNotReadOnly = 0,           // a read-only region's descriptor is writable
    kNotReadWrite = 1,          // a writable/unsafe region's is not read-write
    kFcntlFailed = 2,           // its access mode could not be read
    kReadOnlyFdWritable = 3,    // a writable region's second one is writable
    kUnexpectedReadOnlyFd = 4,  // a second descriptor for another mode
    kFileTooSmall = 5,          // a descriptor's file is shorter than `size`
  };

  // Regions are at most this large (exclusive).
  static constexpr uint64_t kMaxSize = uint64_t{1} << 31;

  // The invalid region.
  PlatformSharedMemoryRegion() = default;
  PlatformSharedMemoryRegion(PlatformSharedMemoryRegion&&) = default;
  PlatformSharedMemoryRegion& operator=(PlatformSharedMemoryRegion&&) = default;
  PlatformSharedMemoryRegion(const PlatformSharedMemoryRegion&) = delete;
  PlatformSharedMemoryRegion& operator=(const PlatformSharedMemoryRegion&) =
      delete;
  ~PlatformSharedMemoryRegion();

  // A new zero-filled region of `size` bytes (0 < size < 2^31) in the
  // shared-memory directory, under a fresh guid; invalid on failure. A
  // "/dev/shm" that cannot be written to is fatal.
  static PlatformSharedMemoryRegion CreateWritable(uint64_t size);
  static PlatformSharedMemoryRegion CreateUnsafe(uint64_t size);

  // Adopts descriptors received from elsewhere once their access modes fit
  // `mode` and their file holds at least `size` bytes. No descriptor, or a
  // size of 0 or 2^31 and more, gives the invalid region (not an error).
  static std::variant<PlatformSharedMemoryRegion, TakeError> Take(
      ScopedFdPair handle, SharedMemoryMode mode, uint64_t size,
      const OpaqueToken& guid);
  // Take, with any error a fatal check.
  static PlatformSharedMemoryRegion TakeChecked(ScopedFdPair handle,
                                                SharedMemoryMode mode,
                                                uint64_t size,
                                                const OpaqueToken& guid);

  bool IsValid() const;
  SharedMemoryMode GetMode() const { return mode_; }
  uint64_t GetSize() const { return size_; }
  // Empty for the invalid region.
  const std::optional<OpaqueToken>& GetGuid() const { return guid_; }

  // (fd, readonly_fd) as plain numbers, still owned by the region.
  std::pair<int32_t, int32_t> GetPlatformHandle() const;
  // Hands the descriptors over; the region is left invalid.
  ScopedFdPair PassPlatformHandle();

  // Another region for the same memory with a new descriptor. The invalid
  // region gives the invalid region (also when dup fails); a kWritable one
  // cannot be duplicated (fatal check).
  PlatformSharedMemoryRegion Duplicate() const;

  // kWritable only (fatal check otherwise): keeps just the read-only
  // descriptor (ConvertToReadOnly) or just the read-write one
  // (ConvertToUnsafe). False for a region without descriptors.
  [[nodiscard]] bool ConvertToReadOnly();
  [[nodiscard]] bool ConvertToUnsafe();

  // Maps [offset, offset + size) with `mapper` (null: the default), writable
  // unless the region is kReadOnly, and charges the process-wide budget.
  // The span starts exactly at `offset`. Nothing when the range is empty or
  // outside the region, or the budget or the mapping fails.
  std::optional<std::span<uint8_t>> MapAt(uint64_t offset, uint64_t size,
                                          SharedMemoryMapper* mapper) const;

 private:
  PlatformSharedMemoryRegion(ScopedFdPair handle, SharedMemoryMode mode,
                             uint64_t size, const OpaqueToken& guid);

  static PlatformSharedMemoryRegion Create(SharedMemoryMode mode,
                                           uint64_t size);

  ScopedFdPair handle_;
  SharedMemoryMode mode_ = SharedMemoryMode::kReadOnly;
  uint64_t size_ = 0;
  std::optional<OpaqueToken> guid_;
};

}  // namespace base

#endif  // BASE_MEMORY_PLATFORM_SHARED_MEMORY_REGION_H_
