/*
 * Holds shared-memory regions and their mappings through the driver's table. A region comes from
 * Allocate or from a driver object whose size the driver reports; Clone duplicates its handle, and
 * Map gives a mapping with a handle of its own, closed separately. Failures yield an empty object
 * rather than an error code.
 */
#include "nexo/driver_memory.h"

#include <utility>

namespace nexo {

DriverMemoryMapping& DriverMemoryMapping::operator=(
    DriverMemoryMapping&& other) noexcept {
  if (this != &other) {
    // Must run before driver_ is replaced, as the old mapping is closed through the old table.
    // Without the self check, assigning a mapping to itself would close it.
    Reset();
    driver_ = other.driver_;
    mapping_ = std::exchange(other.mapping_, 0);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void DriverMemoryMapping::Reset() {
  if (mapping_ && driver_.Close) driver_.Close(mapping_, 0, nullptr);
  // Clearing the handle keeps a later Reset, such as the destructor's, from closing it twice.
  mapping_ = 0;
  address_ = nullptr;
  size_ = 0;
}

DriverMemory::DriverMemory(OwnedDriverObject object) {
  if (!object.is_valid()) return;
  NexoSharedMemoryInfo info{sizeof(info), 0};
  if (object.driver()->GetSharedMemoryInfo(object.handle(), 0, nullptr,
                                           &info) != NEXO_RESULT_OK ||
      !info.region_num_bytes) {
    // The object was taken by value, so returning here closes its handle.
    return;
  }
  object_ = std::move(object);
  size_ = info.region_num_bytes;
}

DriverMemory& DriverMemory::operator=(DriverMemory&& other) noexcept {
  if (this != &other) {
    object_ = std::move(other.object_);
    // Validity is read from size_, so a stale size would make the source look valid without a
    // handle.
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

DriverMemory DriverMemory::Allocate(const NexoDriver& driver,
                                    size_t num_bytes) {
  DriverMemory memory;
  NexoDriverHandle handle = 0;
  if (!num_bytes || driver.AllocateSharedMemory(num_bytes, 0, nullptr,
                                                &handle) != NEXO_RESULT_OK) {
    return memory;
  }
  // The region keeps a pointer to the driver table, so the table must outlive it; a mapping copies
  // the table instead.
  memory.object_ = OwnedDriverObject(&driver, handle);
  memory.size_ = num_bytes;
  return memory;
}

OwnedDriverObject DriverMemory::TakeDriverObject() {
  size_ = 0;
  return std::move(object_);
}

DriverMemory DriverMemory::Clone() const {
  if (!is_valid()) return DriverMemory();
  NexoDriverHandle handle = 0;
  if (object_.driver()->DuplicateSharedMemory(object_.handle(), 0, nullptr,
                                              &handle) != NEXO_RESULT_OK) {
    return DriverMemory();
  }
  // The constructor asks the driver for the size again; if that fails, the duplicate handle is
  // closed and the clone is invalid.
  return DriverMemory(OwnedDriverObject(object_.driver(), handle));
}

DriverMemoryMapping DriverMemory::Map() const {
  if (!is_valid()) return DriverMemoryMapping();
  volatile void* address = nullptr;
  NexoDriverHandle mapping = 0;
  if (object_.driver()->MapSharedMemory(object_.handle(), 0, nullptr, &address,
                                        &mapping) != NEXO_RESULT_OK ||
      !address) {
    return DriverMemoryMapping();
  }
  return DriverMemoryMapping(*object_.driver(), mapping,
                             const_cast<void*>(address), size_);
}

}  // namespace nexo
