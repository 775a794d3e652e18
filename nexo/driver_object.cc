#include "nexo/driver_object.h"

#include <cstring>
#include <span>
#include <vector>

#include "nexo/message_listener.h"
#include "nexo/node_message.h"

namespace nexo {

namespace {

enum : uint32_t {
  kActivityError = 1,
  kActivityDeactivated = 2,
};

// The envelope of a delivered message: the second 64-bit word of the
// options record (a record of 16 bytes or more), 0 without one.
NexoDriverHandle EnvelopeOf(const void* options) {
  if (!options) return 0;
  uint64_t record[2];
  memcpy(&record[0], options, sizeof(record[0]));
  if (record[0] < sizeof(record)) return 0;
  memcpy(&record[1], static_cast<const uint8_t*>(options) + sizeof(record[0]),
         sizeof(record[1]));
  return record[1];
}

// What the driver calls with the transport's activity; the listener value
// is the transport.
NexoResult OnTransportActivity(NexoHandle listener_value, const void* data,
                               size_t num_bytes,
                               const NexoDriverHandle* handles,
                               size_t num_handles, uint32_t flags,
                               const void* options) {
  APIObject* object = APIObject::FromHandle(listener_value);
  if (!object || object->kind() != APIObject::kTransport ||
      (num_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  auto* transport = static_cast<DriverTransport*>(object);
  if (flags & kActivityDeactivated) {
    Ref<MessageListener> listener = transport->GetListener();
    // Nothing more will arrive: a connector still listening would keep
    // itself alive through the transport for ever.
    transport->SetListener(nullptr);
    if (listener) listener->OnTransportDeactivated();
    listener.reset();
    // The reference taken when the transport was activated.
    transport->Release();
    return NEXO_RESULT_OK;
  }
  Ref<MessageListener> listener = transport->GetListener();
  if (flags & kActivityError) {
    if (listener) listener->OnTransportError();
    return NEXO_RESULT_OK;
  }
  const std::span<const NexoDriverHandle> received(handles, num_handles);
  const NexoDriverHandle envelope = EnvelopeOf(options);
  if (!listener || (num_bytes && !data)) {
    // Nobody takes the handles or the envelope that came with the message.
    if (const NexoDriver* driver = transport->driver_object().driver()) {
      for (NexoDriverHandle handle : received) {
        if (handle) driver->Close(handle, 0, nullptr);
      }
      if (envelope) driver->Close(envelope, 0, nullptr);
    }
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data),
                                       num_bytes);
  return listener->OnTransportMessage(bytes, received, *transport, envelope)
             ? NEXO_RESULT_OK
             : NEXO_RESULT_INVALID_ARGUMENT;
}

}  // namespace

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

DriverTransport::DriverTransport(OwnedDriverObject transport)
    : APIObject(kTransport), transport_(std::move(transport)) {}

DriverTransport::~DriverTransport() = default;

void DriverTransport::SetListener(Ref<MessageListener> listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(listener_, listener);
  }
  // The replaced listener goes unlocked: it may hold the last reference
  // to this transport.
}

Ref<MessageListener> DriverTransport::GetListener() {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_;
}

bool DriverTransport::Activate() {
  if (!transport_.is_valid()) return false;
  AddRef();  // Released when the driver reports the deactivation.
  const NexoResult result = transport_.driver()->ActivateTransport(
      transport_.handle(), reinterpret_cast<uintptr_t>(this),
      &OnTransportActivity, 0, nullptr);
  if (result != NEXO_RESULT_OK) {
    Release();
    return false;
  }
  return true;
}

NexoResult DriverTransport::Deactivate() {
  if (!transport_.is_valid()) return NEXO_RESULT_FAILED_PRECONDITION;
  return transport_.driver()->DeactivateTransport(transport_.handle(), 0,
                                                  nullptr);
}

bool DriverTransport::Transmit(NodeMessageBuilder& message) {
  if (!transport_.is_valid()) return false;
  const NexoDriver& driver = *transport_.driver();
  std::vector<NexoDriverHandle> handles;
  if (!message.Finalize(driver, transport_.handle(), handles)) {
    for (NexoDriverHandle handle : handles) driver.Close(handle, 0, nullptr);
    return false;
  }
  if (driver.Transmit(transport_.handle(), message.bytes().data(),
                      message.bytes().size(), handles.data(), handles.size(), 0,
                      nullptr) != NEXO_RESULT_OK) {
    // The driver took nothing: the serialised objects end here.
    for (NexoDriverHandle handle : handles) driver.Close(handle, 0, nullptr);
    return false;
  }
  return true;
}

}  // namespace nexo
