#include "nexo/fake_driver_for_testing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace nexo {

namespace {

FakeDriverObject* ObjectOf(NexoDriverHandle handle) {
  return reinterpret_cast<FakeDriverObject*>(static_cast<uintptr_t>(handle));
}

NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  ++ObjectOf(handle)->closes;
  return NEXO_RESULT_OK;
}

NexoResult Serialize(NexoDriverHandle handle, NexoDriverHandle transport,
                     uint32_t, const void*, void*, size_t*, NexoDriverHandle*,
                     size_t*) {
  if (!handle || !ObjectOf(handle)->serializable) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  return transport ? NEXO_RESULT_RESOURCE_EXHAUSTED : NEXO_RESULT_ABORTED;
}

NexoResult Deserialize(const void*, size_t, const NexoDriverHandle*, size_t,
                       NexoDriverHandle, uint32_t, const void*,
                       NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult CreateTransports(NexoDriverHandle, NexoDriverHandle, uint32_t,
                            const void*, NexoDriverHandle*,
                            NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

FakeTransport* TransportOf(NexoDriverHandle handle) {
  return handle ? dynamic_cast<FakeTransport*>(ObjectOf(handle)) : nullptr;
}

NexoResult ActivateTransport(NexoDriverHandle handle, NexoHandle listener,
                             NexoTransportActivityHandler handler, uint32_t,
                             const void*) {
  FakeTransport* transport = TransportOf(handle);
  if (!transport || !handler) return NEXO_RESULT_INVALID_ARGUMENT;
  return transport->hub->Activate(*transport, listener, handler);
}

NexoResult DeactivateTransport(NexoDriverHandle handle, uint32_t,
                               const void*) {
  FakeTransport* transport = TransportOf(handle);
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  return transport->hub->Deactivate(*transport);
}

NexoResult Transmit(NexoDriverHandle handle, const void* data,
                    size_t num_bytes, const NexoDriverHandle*,
                    size_t num_handles, uint32_t, const void*) {
  FakeTransport* transport = TransportOf(handle);
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  return transport->hub->Transmit(*transport, data, num_bytes, num_handles);
}

NexoResult ReportBadTransportActivity(NexoDriverHandle, uintptr_t, uint32_t,
                                      const void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult AllocateSharedMemory(size_t, uint32_t, const void*,
                                NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult GetSharedMemoryInfo(NexoDriverHandle, uint32_t, const void*,
                               void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult DuplicateSharedMemory(NexoDriverHandle, uint32_t, const void*,
                                 NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult MapSharedMemory(NexoDriverHandle, uint32_t, const void*,
                           volatile void**, NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

// Not random at all: tests only need names that are not zero and differ
// from one call to the next.
NexoResult GenerateRandomBytes(size_t num_bytes, uint32_t, const void*,
                               void* buffer) {
  if (!num_bytes || !buffer) return NEXO_RESULT_INVALID_ARGUMENT;
  static std::atomic<uint64_t> next{1};
  memset(buffer, 0x5a, num_bytes);
  const uint64_t n = next.fetch_add(1);
  memcpy(buffer, &n, std::min(num_bytes, sizeof(n)));
  return NEXO_RESULT_OK;
}

constexpr NexoDriver kDriver = {
    sizeof(NexoDriver),   &Close,
    &Serialize,           &Deserialize,
    &CreateTransports,    &ActivateTransport,
    &DeactivateTransport, &Transmit,
    &ReportBadTransportActivity, &AllocateSharedMemory,
    &GetSharedMemoryInfo, &DuplicateSharedMemory,
    &MapSharedMemory,     &GenerateRandomBytes,
};

constexpr uint32_t kActivityError = 1;
constexpr uint32_t kActivityDeactivated = 2;

}  // namespace

const NexoDriver& FakeDriver() { return kDriver; }

FakeTransportHub::~FakeTransportHub() {
  for (auto& transport : transports_) {
    if (transport->handler && (transport->active ||
                               transport->deactivation_pending)) {
      transport->handler(transport->listener, nullptr, 0, nullptr, 0,
                         kActivityDeactivated, nullptr);
    }
  }
}

std::pair<NexoDriverHandle, NexoDriverHandle> FakeTransportHub::CreatePair() {
  auto a = std::make_unique<FakeTransport>();
  auto b = std::make_unique<FakeTransport>();
  a->hub = b->hub = this;
  a->peer = b.get();
  b->peer = a.get();
  std::pair<NexoDriverHandle, NexoDriverHandle> handles{a->handle(),
                                                        b->handle()};
  std::lock_guard<std::mutex> lock(mutex_);
  transports_.push_back(std::move(a));
  transports_.push_back(std::move(b));
  return handles;
}

NexoResult FakeTransportHub::Activate(FakeTransport& transport,
                                      NexoHandle listener,
                                      NexoTransportActivityHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transport.active || transport.closed) {
    return NEXO_RESULT_FAILED_PRECONDITION;
  }
  transport.listener = listener;
  transport.handler = handler;
  transport.active = true;
  return NEXO_RESULT_OK;
}

NexoResult FakeTransportHub::Deactivate(FakeTransport& transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transport.active) return NEXO_RESULT_FAILED_PRECONDITION;
  // The listener hears of it later, from a delivery, as from a real IO
  // thread.
  transport.active = false;
  transport.closed = true;
  transport.deactivation_pending = true;
  transport.inbox.clear();
  return NEXO_RESULT_OK;
}

NexoResult FakeTransportHub::Transmit(FakeTransport& transport,
                                      const void* data, size_t num_bytes,
                                      size_t num_handles) {
  if (num_handles) return NEXO_RESULT_UNIMPLEMENTED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transport.active) return NEXO_RESULT_FAILED_PRECONDITION;
  // A peer that stopped listening loses what is sent, like a closed
  // socket.
  if (transport.peer->closed) return NEXO_RESULT_OK;
  const auto* bytes = static_cast<const uint8_t*>(data);
  transport.peer->inbox.emplace_back(bytes, bytes + num_bytes);
  return NEXO_RESULT_OK;
}

bool FakeTransportHub::DeliverNext(FakeTransport& transport) {
  std::vector<uint8_t> message;
  uint32_t flags = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (transport.deactivation_pending) {
      transport.deactivation_pending = false;
      flags = kActivityDeactivated;
    } else if (!transport.active || transport.inbox.empty()) {
      return false;
    } else {
      message = std::move(transport.inbox.front());
      transport.inbox.pop_front();
    }
  }
  const NexoResult result =
      transport.handler(transport.listener, message.data(), message.size(),
                        nullptr, 0, flags, nullptr);
  if (result != NEXO_RESULT_OK) ++rejected_;
  if (flags == kActivityDeactivated) transport.handler = nullptr;
  return true;
}

size_t FakeTransportHub::DeliverAll() {
  size_t delivered = 0;
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < transports_.size(); ++i) {
      while (DeliverNext(*transports_[i])) {
        ++delivered;
        progress = true;
      }
    }
  }
  return delivered;
}

size_t FakeTransportHub::num_transports_with_messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& t : transports_) {
    if (t->deactivation_pending || (t->active && !t->inbox.empty())) ++n;
  }
  return n;
}

bool FakeTransportHub::DeliverOneTo(size_t index) {
  FakeTransport* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : transports_) {
      if (t->deactivation_pending || (t->active && !t->inbox.empty())) {
        if (index-- == 0) {
          target = t.get();
          break;
        }
      }
    }
  }
  return target && DeliverNext(*target);
}

NexoResult FakeTransportHub::Inject(NexoDriverHandle to,
                                    std::span<const uint8_t> bytes,
                                    size_t num_handles) {
  FakeTransport* transport = TransportOf(to);
  if (!transport || !transport->active) return NEXO_RESULT_FAILED_PRECONDITION;
  std::vector<NexoDriverHandle> handles(num_handles, 0);
  const NexoResult result = transport->handler(
      transport->listener, bytes.data(), bytes.size(), handles.data(),
      num_handles, 0, nullptr);
  if (result != NEXO_RESULT_OK) ++rejected_;
  return result;
}

void FakeTransportHub::Break(NexoDriverHandle handle) {
  FakeTransport* transport = TransportOf(handle);
  for (FakeTransport* end : {transport, transport->peer}) {
    if (end->active) {
      end->handler(end->listener, nullptr, 0, nullptr, 0, kActivityError,
                   nullptr);
    }
  }
}

}  // namespace nexo
