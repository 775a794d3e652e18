// WritableSharedMemoryRegion: shared memory its holder may write and later
// turn into a read-only region (it keeps a second, read-only descriptor for
// that).

#ifndef BASE_MEMORY_WRITABLE_SHARED_MEMORY_REGION_H_
#define BASE_MEMORY_WRITABLE_SHARED_MEMORY_REGION_H_

#include <cstdint>

#include "base/memory/platform_shared_memory_region.h"

namespace base {

class WritableSharedMemoryRegion {
 public:
  // A new region of `size` bytes; invalid on failure.
  static WritableSharedMemoryRegion Create(uint64_t size);
  // Wraps a received region, which must be invalid or kWritable (fatal
  // check otherwise).
  static WritableSharedMemoryRegion Deserialize(
      PlatformSharedMemoryRegion region);

  WritableSharedMemoryRegion() = default;
  WritableSharedMemoryRegion(WritableSharedMemoryRegion&&) = default;
  WritableSharedMemoryRegion& operator=(WritableSharedMemoryRegion&&) =
      default;

  bool IsValid() const { return region_.IsValid(); }
  uint64_t GetSize() const { return region_.GetSize(); }
  const std::optional<OpaqueToken>& GetGuid() const {
    return region_.GetGuid();
  }
  const PlatformSharedMemoryRegion& GetPlatformRegion() const {
    return region_;
  }

 private:
  explicit WritableSharedMemoryRegion(PlatformSharedMemoryRegion region);

  PlatformSharedMemoryRegion region_;
};

}  // namespace base

#endif  // BASE_MEMORY_WRITABLE_SHARED_MEMORY_REGION_H_
