#ifndef LUMO_CORE_SHARED_BUFFER_H_
#define LUMO_CORE_SHARED_BUFFER_H_

#include <cstdint>
#include <memory>

#include "base/memory/platform_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "nexo/ref.h"

namespace lumo::core {

// A shared-memory region held as a driver object.
class SharedBuffer : public DriverObject {
 public:
  explicit SharedBuffer(base::PlatformSharedMemoryRegion region);

  void Close() override;
  bool IsSerializable() const override { return true; }

  base::PlatformSharedMemoryRegion& region() { return region_; }

 private:
  ~SharedBuffer() override;

  base::PlatformSharedMemoryRegion region_;
};

// One mapping of a shared buffer's region; unmapped on Close or when the
// last reference goes.
class SharedBufferMapping : public DriverObject {
 public:
  // Maps the whole region; null when that fails.
  static nexo::Ref<SharedBufferMapping> MapWhole(
      const base::PlatformSharedMemoryRegion& region);

  void Close() override;

  uint8_t* address() const { return address_; }
  uint64_t size() const { return size_; }

 private:
  class Mapping;

  SharedBufferMapping(std::unique_ptr<Mapping> mapping, uint8_t* address,
                      uint64_t size);
  ~SharedBufferMapping() override;

  std::unique_ptr<Mapping> mapping_;
  uint8_t* address_;
  uint64_t size_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_SHARED_BUFFER_H_
