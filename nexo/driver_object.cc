#include "nexo/driver_object.h"

namespace nexo {

OwnedDriverObject& OwnedDriverObject::operator=(
    OwnedDriverObject&& other) noexcept {
  if (this != &other) {
    reset();
    driver_ = std::exchange(other.driver_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void OwnedDriverObject::reset() {
  if (handle_ != 0 && driver_) driver_->Close(handle_, 0, nullptr);
  driver_ = nullptr;
  handle_ = 0;
}

NexoDriverHandle OwnedDriverObject::release() {
  driver_ = nullptr;
  return std::exchange(handle_, 0);
}

bool OwnedDriverObject::IsSerializable() const {
  if (handle_ == 0 || !driver_) return false;
  NexoResult result = driver_->Serialize(handle_, 0, 0, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
  return result == NEXO_RESULT_RESOURCE_EXHAUSTED ||
         result == NEXO_RESULT_ABORTED;
}

}  // namespace nexo
