#ifndef LUMO_CORE_WRAPPED_HANDLE_H_
#define LUMO_CORE_WRAPPED_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/files/scoped_file.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "nexo/ref.h"

namespace lumo::core {

// A descriptor the user wrapped into a handle, owned until it is unwrapped
// or the handle is closed.
class WrappedPlatformHandle : public DriverObject {
 public:
  explicit WrappedPlatformHandle(base::ScopedFile fd)
      : DriverObject(kWrappedPlatformHandle), fd_(std::move(fd)) {}

  void Close() override { fd_.Reset(); }
  bool IsSerializable() const override { return true; }

  base::ScopedFile TakeFd() { return std::move(fd_); }

  // The serialised form after the driver's object header: 8 bytes (header
  // size 8, handle type 0) and the descriptor.
  static constexpr size_t kSerializedSize = 8;
  // Moves the descriptor into `handles`; false when there is none.
  [[nodiscard]] bool Serialize(std::span<uint8_t> bytes,
                               std::vector<base::ScopedFile>& handles);
  // Null for a malformed form or anything but exactly one valid descriptor.
  static nexo::Ref<WrappedPlatformHandle> Deserialize(
      std::span<const uint8_t> bytes, std::span<base::ScopedFile> handles);

 private:
  ~WrappedPlatformHandle() override = default;

  base::ScopedFile fd_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_WRAPPED_HANDLE_H_
