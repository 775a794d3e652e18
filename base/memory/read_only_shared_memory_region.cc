/*
 * Restricts a platform region to read-only use. Create maps a writable region first and then
 * converts it, so the returned mapping can write while the region itself no longer can. Create,
 * Deserialize and Duplicate all pass through the private constructor, whose check rejects a valid
 * region of another mode.
 */
#include "base/memory/read_only_shared_memory_region.h"

#include <utility>

#include "base/check.h"

namespace base {

ReadOnlySharedMemoryRegion::ReadOnlySharedMemoryRegion(
    PlatformSharedMemoryRegion region)
    : region_(std::move(region)) {
  CHECK(!region_.IsValid() ||
        region_.GetMode() == SharedMemoryMode::kReadOnly)
      << "not a read-only region";
}

ReadOnlyRegionAndMapping ReadOnlySharedMemoryRegion::Create(
    uint64_t size, SharedMemoryMapper* mapper) {
  PlatformSharedMemoryRegion region =
      PlatformSharedMemoryRegion::CreateWritable(size);
  if (!region.IsValid()) return {};
  const std::optional<std::span<uint8_t>> span = region.MapAt(0, size, mapper);
  if (!span) return {};
  // Takes charge of the span at once, so the early returns below unmap it. The mapping survives
  // the closing of the writable descriptor.
  WritableSharedMemoryMapping mapping(*span, size, *region.GetGuid(), mapper);
  if (!region.ConvertToReadOnly()) return {};
  ReadOnlySharedMemoryRegion read_only(std::move(region));
  if (!read_only.IsValid() || !mapping.IsValid()) return {};
  return {std::move(read_only), std::move(mapping)};
}

ReadOnlySharedMemoryRegion ReadOnlySharedMemoryRegion::Deserialize(
    PlatformSharedMemoryRegion region) {
  return ReadOnlySharedMemoryRegion(std::move(region));
}

ReadOnlySharedMemoryRegion ReadOnlySharedMemoryRegion::Duplicate() const {
  return ReadOnlySharedMemoryRegion(region_.Duplicate());
}

ReadOnlySharedMemoryMapping ReadOnlySharedMemoryRegion::MapAt(
    uint64_t offset, uint64_t size, SharedMemoryMapper* mapper) const {
  const std::optional<std::span<uint8_t>> span =
      region_.MapAt(offset, size, mapper);
  // An invalid region yields no span, so the guid is present when it is dereferenced below.
  if (!span) return {};
  return ReadOnlySharedMemoryMapping(*span, size, *region_.GetGuid(), mapper);
}

}  // namespace base
