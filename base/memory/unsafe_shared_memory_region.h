// UnsafeSharedMemoryRegion: shared memory that everyone who holds it may
// write. Use it only between parties that trust each other.

#ifndef BASE_MEMORY_UNSAFE_SHARED_MEMORY_REGION_H_
#define BASE_MEMORY_UNSAFE_SHARED_MEMORY_REGION_H_

#include <cstdint>

#include "base/memory/platform_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"

namespace base {

class UnsafeSharedMemoryRegion {
 public:
  // A new region of `size` bytes; invalid on failure.
  static UnsafeSharedMemoryRegion Create(uint64_t size);
  // Wraps a received region, which must be invalid or kUnsafe (fatal check
  // otherwise).
  static UnsafeSharedMemoryRegion Deserialize(
      PlatformSharedMemoryRegion region);

  UnsafeSharedMemoryRegion() = default;
  UnsafeSharedMemoryRegion(UnsafeSharedMemoryRegion&&) = default;
  UnsafeSharedMemoryRegion& operator=(UnsafeSharedMemoryRegion&&) = default;

  bool IsValid() const { return region_.IsValid(); }
  uint64_t GetSize() const { return region_.GetSize(); }
  const std::optional<OpaqueToken>& GetGuid() const {
    return region_.GetGuid();
  }
  const PlatformSharedMemoryRegion& GetPlatformRegion() const {
    return region_;
  }

  UnsafeSharedMemoryRegion Duplicate() const;

  // A writable mapping of [offset, offset + size); invalid on failure.
  WritableSharedMemoryMapping MapAt(uint64_t offset, uint64_t size,
                                    SharedMemoryMapper* mapper = nullptr) const;

 private:
  explicit UnsafeSharedMemoryRegion(PlatformSharedMemoryRegion region);

  PlatformSharedMemoryRegion region_;
};

}  // namespace base

#endif  // BASE_MEMORY_UNSAFE_SHARED_MEMORY_REGION_H_
