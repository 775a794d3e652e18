/*
 * Ties a platform region to the kUnsafe mode. Create, Deserialize and Duplicate all build their
 * result through the private constructor, so its check covers each of them.
 */
#include "base/memory/unsafe_shared_memory_region.h"

#include <utility>

#include "base/check.h"

namespace base {

UnsafeSharedMemoryRegion::UnsafeSharedMemoryRegion(
    PlatformSharedMemoryRegion region)
    : region_(std::move(region)) {
  // An invalid region passes, which lets a failed creation come back as an invalid object instead
  // of ending the process.
  CHECK(!region_.IsValid() || region_.GetMode() == SharedMemoryMode::kUnsafe)
      << "not an unsafe region";
}

UnsafeSharedMemoryRegion UnsafeSharedMemoryRegion::Create(uint64_t size) {
  return UnsafeSharedMemoryRegion(
      PlatformSharedMemoryRegion::CreateUnsafe(size));
}

UnsafeSharedMemoryRegion UnsafeSharedMemoryRegion::Deserialize(
    PlatformSharedMemoryRegion region) {
  return UnsafeSharedMemoryRegion(std::move(region));
}

UnsafeSharedMemoryRegion UnsafeSharedMemoryRegion::Duplicate() const {
  return UnsafeSharedMemoryRegion(region_.Duplicate());
}

WritableSharedMemoryMapping UnsafeSharedMemoryRegion::MapAt(
    uint64_t offset, uint64_t size, SharedMemoryMapper* mapper) const {
  const std::optional<std::span<uint8_t>> span =
      region_.MapAt(offset, size, mapper);
  if (!span) return {};
  // The mapping gets the size asked for beside the span, which may be longer, and the same mapper
  // so that it unmaps with it.
  return WritableSharedMemoryMapping(*span, size, *region_.GetGuid(), mapper);
}

}  // namespace base
