#ifndef NEXO_DRIVER_MEMORY_H_
#define NEXO_DRIVER_MEMORY_H_

#include <cstddef>
#include <utility>

#include "nexo/api.h"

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

}  // namespace nexo

#endif  // NEXO_DRIVER_MEMORY_H_
