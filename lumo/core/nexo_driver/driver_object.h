#ifndef LUMO_CORE_NEXO_DRIVER_DRIVER_OBJECT_H_
#define LUMO_CORE_NEXO_DRIVER_DRIVER_OBJECT_H_

#include <cstddef>
#include <cstdint>

#include "nexo/api.h"
#include "nexo/ref.h"

namespace lumo::core {

// Base of everything the portal layer holds through a driver handle; the
// handle is the object's address and carries one reference.
class DriverObject : public nexo::RefCounted {
 public:
  enum Kind : uint32_t {
    kTransport = 0,
    kSharedBuffer = 1,
    kSharedBufferMapping = 2,
    kTransferredPlatformHandle = 3,
    kWrappedPlatformHandle = 4,
    kDataPipe = 5,
    kTrap = 6,
    kInvitation = 7,
  };

  Kind kind() const { return kind_; }

  virtual void Close() {}
  virtual bool IsSerializable() const { return false; }

  static DriverObject* FromHandle(NexoDriverHandle handle) {
    return reinterpret_cast<DriverObject*>(static_cast<uintptr_t>(handle));
  }
  NexoDriverHandle handle() const { return reinterpret_cast<uintptr_t>(this); }

 protected:
  explicit DriverObject(Kind kind) : kind_(kind) {}
  ~DriverObject() override = default;

 private:
  const Kind kind_;
};

// The driver table the process's node is created with.
const NexoDriver& GetNexoDriver();

}  // namespace lumo::core

#endif  // LUMO_CORE_NEXO_DRIVER_DRIVER_OBJECT_H_
