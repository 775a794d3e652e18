#ifndef LUMO_CORE_WRAPPED_HANDLE_H_
#define LUMO_CORE_WRAPPED_HANDLE_H_

#include "base/files/scoped_file.h"
#include "lumo/core/nexo_driver/driver_object.h"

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

 private:
  ~WrappedPlatformHandle() override = default;

  base::ScopedFile fd_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_WRAPPED_HANDLE_H_
