#include "lumo/core/shared_buffer.h"

#include <utility>

namespace lumo::core {

// Gives the region's raw span the owner that unmaps it through the same
// mapper and budget that mapped it.
class SharedBufferMapping::Mapping : public base::SharedMemoryMapping {
 public:
  Mapping(std::span<uint8_t> span, uint64_t size,
          const base::OpaqueToken& guid)
      : base::SharedMemoryMapping(span, size, guid, nullptr) {}
};

SharedBuffer::SharedBuffer(base::PlatformSharedMemoryRegion region)
    : DriverObject(kSharedBuffer), region_(std::move(region)) {}

SharedBuffer::~SharedBuffer() = default;

void SharedBuffer::Close() {
  base::PlatformSharedMemoryRegion closed = std::move(region_);
}

nexo::Ref<SharedBufferMapping> SharedBufferMapping::MapWhole(
    const base::PlatformSharedMemoryRegion& region) {
  if (!region.IsValid()) return nullptr;
  std::optional<std::span<uint8_t>> span =
      region.MapAt(0, region.GetSize(), nullptr);
  if (!span) return nullptr;
  auto mapping = std::make_unique<Mapping>(*span, region.GetSize(),
                                           *region.GetGuid());
  return nexo::AdoptRef(new SharedBufferMapping(
      std::move(mapping), span->data(), region.GetSize()));
}

SharedBufferMapping::SharedBufferMapping(std::unique_ptr<Mapping> mapping,
                                         uint8_t* address, uint64_t size)
    : DriverObject(kSharedBufferMapping),
      mapping_(std::move(mapping)),
      address_(address),
      size_(size) {}

SharedBufferMapping::~SharedBufferMapping() = default;

void SharedBufferMapping::Close() {
  mapping_.reset();
  address_ = nullptr;
}

}  // namespace lumo::core
