/*
 * Ties a platform region to the kWritable mode through a constructor check that both Create and
 * Deserialize pass.
 */
#include "base/memory/writable_shared_memory_region.h"

#include <utility>

#include "base/check.h"

namespace base {

WritableSharedMemoryRegion::WritableSharedMemoryRegion(
    PlatformSharedMemoryRegion region)
    : region_(std::move(region)) {
  // Validity is tested first, so an invalid region is accepted whatever its mode and a failed
  // Create can return one.
  CHECK(!region_.IsValid() ||
        region_.GetMode() == SharedMemoryMode::kWritable)
      << "not a writable region";
}

WritableSharedMemoryRegion WritableSharedMemoryRegion::Create(uint64_t size) {
  return WritableSharedMemoryRegion(
      PlatformSharedMemoryRegion::CreateWritable(size));
}

WritableSharedMemoryRegion WritableSharedMemoryRegion::Deserialize(
    PlatformSharedMemoryRegion region) {
  return WritableSharedMemoryRegion(std::move(region));
}

}  // namespace base
