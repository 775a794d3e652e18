// ReadOnlySharedMemoryRegion: shared memory that everyone it is handed to
// can only read. Made together with the one writable mapping that fills it:
//
//   ReadOnlyRegionAndMapping shm = ReadOnlySharedMemoryRegion::Create(size);
//   if (!shm.region.IsValid()) return false;
//   memcpy(shm.mapping.bytes().data(), data, size);
//   // Send shm.region elsewhere.

#ifndef BASE_MEMORY_READ_ONLY_SHARED_MEMORY_REGION_H_
#define BASE_MEMORY_READ_ONLY_SHARED_MEMORY_REGION_H_

#include <cstdint>

#include "base/memory/platform_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"

namespace base {

struct ReadOnlyRegionAndMapping;

class ReadOnlySharedMemoryRegion {
 public:
  // A new region of `size` bytes and a writable mapping of all of it (made
  // with `mapper`, null for the default); both invalid on failure.
  static ReadOnlyRegionAndMapping Create(uint64_t size,
                                         SharedMemoryMapper* mapper = nullptr);

  // Wraps a received region, which must be invalid or kReadOnly (fatal
  // check otherwise).
  static ReadOnlySharedMemoryRegion Deserialize(
      PlatformSharedMemoryRegion region);

  // The invalid region.
  ReadOnlySharedMemoryRegion() = default;
  ReadOnlySharedMemoryRegion(ReadOnlySharedMemoryRegion&&) = default;
  ReadOnlySharedMemoryRegion& operator=(ReadOnlySharedMemoryRegion&&) = default;

  bool IsValid() const { return region_.IsValid(); }
  uint64_t GetSize() const { return region_.GetSize(); }
  const std::optional<OpaqueToken>& GetGuid() const {
    return region_.GetGuid();
  }
  // The descriptor-level region, for handing it on.
  const PlatformSharedMemoryRegion& GetPlatformRegion() const {
    return region_;
  }

  ReadOnlySharedMemoryRegion Duplicate() const;

  // A read-only mapping of [offset, offset + size); invalid on failure.
  ReadOnlySharedMemoryMapping MapAt(uint64_t offset, uint64_t size,
                                    SharedMemoryMapper* mapper = nullptr) const;

 private:
  explicit ReadOnlySharedMemoryRegion(PlatformSharedMemoryRegion region);

  PlatformSharedMemoryRegion region_;
};

struct ReadOnlyRegionAndMapping {
  ReadOnlySharedMemoryRegion region;
  WritableSharedMemoryMapping mapping;
};

}  // namespace base

#endif  // BASE_MEMORY_READ_ONLY_SHARED_MEMORY_REGION_H_
