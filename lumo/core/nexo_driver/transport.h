#ifndef LUMO_CORE_NEXO_DRIVER_TRANSPORT_H_
#define LUMO_CORE_NEXO_DRIVER_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/task/single_thread_task_runner.h"
#include "lumo/core/channel.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/platform_handle.h"
#include "lumo/core/system_thunks.h"
#include "nexo/ref.h"

namespace lumo::core {

// A descriptor on its way through the node layer: what serialising an
// object makes of each of its descriptors, and what a transport makes of
// each descriptor it receives.
class TransferredPlatformHandle : public DriverObject {
 public:
  explicit TransferredPlatformHandle(PlatformHandle handle)
      : DriverObject(kTransferredPlatformHandle), handle_(std::move(handle)) {}

  void Close() override { handle_.reset(); }
  bool IsSerializable() const override { return true; }

  PlatformHandle TakeHandle() { return std::move(handle_); }

 private:
  ~TransferredPlatformHandle() override = default;

  PlatformHandle handle_;
};

// The node layer's connection to another node over a channel. Messages
// written before activation wait and go first once the channel starts;
// everything the channel receives goes to the node layer's activity
// handler on the IO thread.
class NexoTransport : public DriverObject, public ChannelDelegate {
 public:
  enum class EndpointType : uint32_t { kBroker = 0, kNonBroker = 1 };

  // The IO task runner of the transports made afterwards; set at start-up
  // and by tests.
  static void SetIOTaskRunner(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> runner);

  NexoTransport(EndpointType source, EndpointType destination,
                PlatformChannelEndpoint endpoint);
  // A transport whose channel runs on `io_task_runner` in place of the
  // shared IO task runner.
  NexoTransport(EndpointType source, EndpointType destination,
                PlatformChannelEndpoint endpoint,
                base::TaskRunnerRef<base::SingleThreadTaskRunner>
                    io_task_runner);

  EndpointType source_type() const { return source_; }
  EndpointType destination_type() const { return destination_; }
  void set_remote_process(int32_t pid) { remote_process_ = pid; }
  int32_t remote_process() const { return remote_process_; }
  void set_peer_trusted(bool trusted) { peer_trusted_ = trusted; }
  bool peer_trusted() const { return peer_trusted_; }
  void set_trusted_by_peer(bool trusted) { trusted_by_peer_ = trusted; }
  bool trusted_by_peer() const { return trusted_by_peer_; }
  // When set, the channel leaves the socket open when it shuts down.
  void set_release_socket_on_shutdown(bool release) {
    release_socket_on_shutdown_ = release;
  }
  // Where reports of a peer's bad messages go in place of the process's
  // default error handler; set for the transports of invitations.
  void set_error_handler(LumoInvitationErrorHandler handler,
                         uintptr_t context) {
    error_handler_ = handler;
    error_handler_context_ = context;
  }
  // The runner that SetIOTaskRunner gave; null when none was set.
  static base::TaskRunnerRef<base::SingleThreadTaskRunner> GetIOTaskRunner();

  // The connection's endpoint, for a transport that is never activated;
  // empty once a channel has it.
  PlatformChannelEndpoint TakeEndpoint() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(endpoint_);
  }

  void Activate(NexoHandle listener, NexoTransportActivityHandler handler);
  void Deactivate();
  void Transmit(std::span<const uint8_t> bytes,
                std::vector<PlatformHandle> handles);

  // A peer's message was found bad: the process's default error handler,
  // when one is set, hears of it.
  void ReportBadActivity(const std::string& report);

  // DriverObject:
  void Close() override;
  bool IsSerializable() const override { return true; }

  // The serialised form after the driver's object header: 8 bytes and the
  // connection's descriptor. False once the descriptor went to a channel.
  static constexpr size_t kSerializedSize = 8;
  [[nodiscard]] bool Serialize(std::span<uint8_t> bytes,
                               std::vector<base::ScopedFile>& handles);
  // A transport received over `from`; null for a malformed form or one
  // `from` may not accept.
  static nexo::Ref<NexoTransport> Deserialize(
      const NexoTransport& from, std::span<const uint8_t> bytes,
      std::span<base::ScopedFile> handles);

  // ChannelDelegate:
  bool ServesNexo() override { return true; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override;
  void ReportError(ChannelError error) override;
  void ChannelGone() override;

 private:
  ~NexoTransport() override;

  void NotifyActivity(const void* data, size_t num_bytes,
                      const NexoDriverHandle* handles, size_t num_handles,
                      uint32_t flags);

  const EndpointType source_;
  const EndpointType destination_;
  int32_t remote_process_ = 0;
  bool peer_trusted_ = false;
  bool trusted_by_peer_ = false;
  bool release_socket_on_shutdown_ = false;
  LumoInvitationErrorHandler error_handler_ = nullptr;
  uintptr_t error_handler_context_ = 0;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;

  std::mutex mutex_;
  PlatformChannelEndpoint endpoint_;
  Ref<Channel> channel_;
  bool handed_to_channel_ = false;
  struct Pending {
    std::vector<uint8_t> bytes;
    std::vector<PlatformHandle> handles;
  };
  std::vector<Pending> pending_;
  nexo::Ref<NexoTransport> self_;
  NexoHandle listener_ = 0;
  NexoTransportActivityHandler handler_ = nullptr;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_NEXO_DRIVER_TRANSPORT_H_
