#include "nexo/driver_memory.h"

#include <utility>

namespace nexo {

DriverMemoryMapping& DriverMemoryMapping::operator=(
    DriverMemoryMapping&& other) noexcept {
  if (this != &other) {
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
  mapping_ = 0;
  address_ = nullptr;
  size_ = 0;
}

}  // namespace nexo
