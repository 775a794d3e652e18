#ifndef NEXO_DRIVER_OBJECT_H_
#define NEXO_DRIVER_OBJECT_H_

#include <cstdint>
#include <mutex>
#include <utility>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/ref.h"

namespace nexo {

// Sole owner of one driver handle: the handle is closed through the driver
// when the owner is reset or destroyed still holding it.
class OwnedDriverObject {
 public:
  OwnedDriverObject() = default;
  OwnedDriverObject(const NexoDriver* driver, NexoDriverHandle handle)
      : driver_(driver), handle_(handle) {}
  OwnedDriverObject(OwnedDriverObject&& other) noexcept
      : driver_(std::exchange(other.driver_, nullptr)),
        handle_(std::exchange(other.handle_, 0)) {}
  OwnedDriverObject& operator=(OwnedDriverObject&& other) noexcept;
  ~OwnedDriverObject() { reset(); }

  const NexoDriver* driver() const { return driver_; }
  NexoDriverHandle handle() const { return handle_; }
  bool is_valid() const { return handle_ != 0; }

  void reset();
  // Lets go of the handle without closing it.
  NexoDriverHandle release();

  // The driver answers 8 (buffers too small) or 10 (no transport given) to a
  // size query for an object it can serialise.
  bool IsSerializable() const;

 private:
  const NexoDriver* driver_ = nullptr;
  NexoDriverHandle handle_ = 0;
};

class MessageListener;
class NodeMessageBuilder;

// A connection to another node, named by a driver transport handle. It is
// never closed through the table: the node connection code owns its life.
// What arrives goes to its listener: the node connector during the
// handshake, the node link after it.
class DriverTransport : public APIObject {
 public:
  explicit DriverTransport(OwnedDriverObject transport);

  const OwnedDriverObject& driver_object() const { return transport_; }
  // The transport leaves for another node (a referral hands it over).
  OwnedDriverObject TakeDriverObject() { return std::move(transport_); }

  // Replaces the listener; null lets the last one go.
  void SetListener(Ref<MessageListener> listener);
  Ref<MessageListener> GetListener();

  // Has the driver deliver to the listener from now on. The driver holds
  // a reference to the transport until it reports it deactivated. False
  // when the driver refuses, or without a handle.
  [[nodiscard]] bool Activate();
  // 9 without a handle; otherwise the driver's answer.
  [[nodiscard]] NexoResult Deactivate();
  // Serialises the message's driver objects for this transport and
  // transmits it; false when the driver refuses either (the serialised
  // objects are closed).
  [[nodiscard]] bool Transmit(NodeMessageBuilder& message);

  [[nodiscard]] NexoResult Close() override {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }

 private:
  ~DriverTransport() override;

  OwnedDriverObject transport_;
  std::mutex mutex_;
  Ref<MessageListener> listener_;
};

}  // namespace nexo

#endif  // NEXO_DRIVER_OBJECT_H_
