#ifndef NEXO_FAKE_DRIVER_FOR_TESTING_H_
#define NEXO_FAKE_DRIVER_FOR_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "nexo/api.h"

namespace nexo {

// A driver object of the fake driver: the handle is its address.
struct FakeDriverObject {
  virtual ~FakeDriverObject() = default;

  bool serializable = true;
  // Serialisable, but not for a transport.
  bool transport_refuses = false;
  int closes = 0;
  // Made by the driver itself (regions, mappings): closing destroys it.
  bool driver_owned = false;

  NexoDriverHandle handle() { return reinterpret_cast<uintptr_t>(this); }
};

// A driver whose objects are `FakeDriverObject`s owned by the test, except
// the shared-memory regions and mappings it makes itself, which are heap
// memory shared by every holder in the process.
const NexoDriver& FakeDriver();

// Shared-memory regions the fake driver made so far, and a switch that
// makes it refuse to make more.
size_t FakeDriverRegionsAllocated();
void SetFakeDriverRegionsFail(bool fail);

class FakeTransportHub;

// One end of an in-process transport pair of the fake driver.
struct FakeTransport : FakeDriverObject {
  FakeTransportHub* hub = nullptr;
  FakeTransport* peer = nullptr;
  NexoHandle listener = 0;
  NexoTransportActivityHandler handler = nullptr;
  bool active = false;
  // A transport that carries no driver objects (they must go round).
  bool carries_objects = true;
  // Deactivated: what is sent to it is lost.
  bool closed = false;
  bool deactivation_pending = false;
  // Contexts of the driver's bad-activity reports about this transport.
  std::vector<uintptr_t> bad_activity_reports;
  struct Message {
    std::vector<uint8_t> bytes;
    std::vector<NexoDriverHandle> handles;
  };
  std::deque<Message> inbox;
};

// Owns transport pairs of the fake driver and delivers what they carry
// only when asked, so tests choose every interleaving.
class FakeTransportHub {
 public:
  FakeTransportHub() = default;
  FakeTransportHub(const FakeTransportHub&) = delete;
  FakeTransportHub& operator=(const FakeTransportHub&) = delete;
  // Reports every transport still active as deactivated.
  ~FakeTransportHub();

  std::pair<NexoDriverHandle, NexoDriverHandle> CreatePair();

  // Delivers until nothing is queued; answers how many were delivered.
  size_t DeliverAll();
  // Delivers the next message queued for the `index`-th transport that
  // has one; false when none has.
  [[nodiscard]] bool DeliverOneTo(size_t index);
  size_t num_transports_with_messages();
  // Sizes of the messages queued for `to`, oldest first.
  std::vector<size_t> QueuedMessageSizes(NexoDriverHandle to);
  // Copies of the bytes of the messages queued for `to`, oldest first.
  std::vector<std::vector<uint8_t>> QueuedMessages(NexoDriverHandle to);
  // Hands `bytes` to the listener of `to` as if its peer had sent them;
  // answers the listener's result.
  [[nodiscard]] NexoResult Inject(NexoDriverHandle to,
                                  std::span<const uint8_t> bytes,
                                  size_t num_handles = 0);
  // The same with real driver handles, and an envelope (0 for none) handed
  // over with the message, which the listener then owns.
  [[nodiscard]] NexoResult InjectWithHandles(
      NexoDriverHandle to, std::span<const uint8_t> bytes,
      std::vector<NexoDriverHandle> handles, NexoDriverHandle envelope = 0);
  // Both ends report an error to their listeners.
  void Break(NexoDriverHandle transport);
  // Messages a listener refused so far.
  size_t num_rejected() const { return rejected_; }

  // Driver entries.
  [[nodiscard]] NexoResult Activate(FakeTransport& transport,
                                    NexoHandle listener,
                                    NexoTransportActivityHandler handler);
  [[nodiscard]] NexoResult Deactivate(FakeTransport& transport);
  [[nodiscard]] NexoResult Transmit(FakeTransport& transport, const void* data,
                                    size_t num_bytes,
                                    const NexoDriverHandle* handles,
                                    size_t num_handles);

 private:
  [[nodiscard]] bool DeliverNext(FakeTransport& transport);

  std::mutex mutex_;
  std::vector<std::unique_ptr<FakeTransport>> transports_;
  size_t rejected_ = 0;
};

}  // namespace nexo

#endif  // NEXO_FAKE_DRIVER_FOR_TESTING_H_
