#ifndef NEXO_DRIVER_MEMORY_H_
#define NEXO_DRIVER_MEMORY_H_

#include <cstddef>
#include <utility>

#include "nexo/api.h"
#include "nexo/driver_object.h"

namespace nexo {

// One mapping of a shared-memory region made through the driver, unmapped
// through the driver's close entry when it goes. Keeps its own copy of the
// driver table. Moving leaves the source empty.
class DriverMemoryMapping {
 public:
  DriverMemoryMapping() = default;
  DriverMemoryMapping(const NexoDriver& driver, NexoDriverHandle mapping,
                      void* address, size_t size)
      : driver_(driver), mapping_(mapping), address_(address), size_(size) {}
  DriverMemoryMapping(DriverMemoryMapping&& other) noexcept {
    *this = std::move(other);
  }
  DriverMemoryMapping& operator=(DriverMemoryMapping&& other) noexcept;
  ~DriverMemoryMapping() { Reset(); }

  bool is_valid() const { return address_ != nullptr; }
  void* address() const { return address_; }
  size_t size() const { return size_; }

 private:
  void Reset();

  NexoDriver driver_{};
  NexoDriverHandle mapping_ = 0;
  void* address_ = nullptr;
  size_t size_ = 0;
};

// A shared-memory region held through the driver, with its size; invalid
// (size 0) when the driver refused it.
class DriverMemory {
 public:
  DriverMemory() = default;
  // Takes the object when the driver names it a region.
  explicit DriverMemory(OwnedDriverObject object);
  // Moving leaves the source invalid, as a refused region is.
  DriverMemory(DriverMemory&& other) noexcept { *this = std::move(other); }
  DriverMemory& operator=(DriverMemory&& other) noexcept;

  static DriverMemory Allocate(const NexoDriver& driver, size_t num_bytes);

  bool is_valid() const { return size_ != 0; }
  size_t size() const { return size_; }
  const OwnedDriverObject& driver_object() const { return object_; }
  // Gives up the region as a driver object, to send it.
  OwnedDriverObject TakeDriverObject();

  // A second handle to the same region, invalid when the driver refuses.
  DriverMemory Clone() const;
  // An empty mapping on failure.
  DriverMemoryMapping Map() const;

 private:
  OwnedDriverObject object_;
  size_t size_ = 0;
};

// A region and one mapping of it, moved and destroyed together.
struct DriverMemoryWithMapping {
  DriverMemory memory;
  DriverMemoryMapping mapping;

  bool is_valid() const { return memory.is_valid() && mapping.is_valid(); }
};

}  // namespace nexo

#endif  // NEXO_DRIVER_MEMORY_H_
