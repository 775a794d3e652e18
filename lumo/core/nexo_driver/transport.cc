#include "lumo/core/nexo_driver/transport.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "lumo/core/core_state.h"

namespace lumo::core {

namespace {

constexpr uint32_t kActivityError = 1;
constexpr uint32_t kActivityDeactivated = 2;

std::mutex g_io_task_runner_mutex;
base::TaskRunnerRef<base::SingleThreadTaskRunner>& IOTaskRunnerSlot() {
  static base::TaskRunnerRef<base::SingleThreadTaskRunner> runner;
  return runner;
}

base::TaskRunnerRef<base::SingleThreadTaskRunner> CurrentIOTaskRunner() {
  std::lock_guard<std::mutex> lock(g_io_task_runner_mutex);
  return IOTaskRunnerSlot();
}

// The serialised form: destination type, whether the transport's remote
// process is the sender, peer trusted, trusted by peer, one unused byte.
struct SerializedTransport {
  uint32_t destination_type;
  uint8_t remote_is_sender;
  uint8_t peer_trusted;
  uint8_t trusted_by_peer;
  uint8_t unused;
};
static_assert(sizeof(SerializedTransport) == NexoTransport::kSerializedSize);

}  // namespace

void NexoTransport::SetIOTaskRunner(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner) {
  std::lock_guard<std::mutex> lock(g_io_task_runner_mutex);
  IOTaskRunnerSlot() = std::move(runner);
}

base::TaskRunnerRef<base::SingleThreadTaskRunner>
NexoTransport::GetIOTaskRunner() {
  return CurrentIOTaskRunner();
}

NexoTransport::NexoTransport(EndpointType source, EndpointType destination,
                             PlatformChannelEndpoint endpoint)
    : DriverObject(kTransport),
      source_(source),
      destination_(destination),
      io_task_runner_(CurrentIOTaskRunner()),
      endpoint_(std::move(endpoint)) {}

NexoTransport::NexoTransport(
    EndpointType source, EndpointType destination,
    PlatformChannelEndpoint endpoint,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : DriverObject(kTransport),
      source_(source),
      destination_(destination),
      io_task_runner_(std::move(io_task_runner)),
      endpoint_(std::move(endpoint)) {}

NexoTransport::~NexoTransport() = default;

void NexoTransport::Activate(NexoHandle listener,
                             NexoTransportActivityHandler handler) {
  Ref<Channel> channel;
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_ || !endpoint_.is_valid()) return;
    listener_ = listener;
    handler_ = handler;
    self_ = nexo::WrapRefCounted(this);
    channel_ = Channel::Create(this, std::move(endpoint_),
                               HandlePolicy::kAcceptHandles, io_task_runner_);
    handed_to_channel_ = true;
    channel = channel_;
    pending = std::move(pending_);
    if (release_socket_on_shutdown_ && io_task_runner_) {
      io_task_runner_->PostTask(
          FROM_HERE, base::BindSingleUse([channel] {
            channel->ReleaseSocketOnShutdown();
          }));
    }
  }
  channel->Start();
  // A broker offers its non-broker peer the shared-memory fast path; the
  // peer offers the other direction once it accepted.
  if (Channel::CanUpgradeChannels() && source_ == EndpointType::kBroker &&
      destination_ == EndpointType::kNonBroker) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_ == channel) channel->TryOfferUpgrade();
  }
  for (Pending& message : pending) {
    // A refused frame has closed its handles; the same frame would be
    // refused again.
    (void)channel->Write(message.bytes, std::move(message.handles));
  }
}

void NexoTransport::Deactivate() {
  Ref<Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channel = std::move(channel_);
  }
  // Dropped outside the lock: the channel's end calls back into this
  // transport.
  if (channel) channel->ShutDown();
}

void NexoTransport::Close() { Deactivate(); }

void NexoTransport::Transmit(std::span<const uint8_t> bytes,
                             std::vector<PlatformHandle> handles) {
  Ref<Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handed_to_channel_) {
      pending_.push_back(
          Pending{std::vector<uint8_t>(bytes.begin(), bytes.end()),
                  std::move(handles)});
      return;
    }
    channel = channel_;
  }
  // A deactivated transport sends nothing; the handles close here.
  // A refused frame has closed its handles; the same frame would be
  // refused again.
  if (channel) (void)channel->Write(bytes, std::move(handles));
}

bool NexoTransport::Serialize(std::span<uint8_t> bytes,
                              std::vector<base::ScopedFile>& handles) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!endpoint_.is_valid() || bytes.size() < kSerializedSize) return false;
  // The remote-is-sender byte tells the receiver that this transport's
  // peer is the process sending it, which the receiver knows as the
  // process at the far end of its own transport.
  const bool remote_is_sender =
      remote_process_ != 0 && remote_process_ == static_cast<int32_t>(getpid());
  const SerializedTransport form{static_cast<uint32_t>(destination_),
                                 remote_is_sender, peer_trusted_,
                                 trusted_by_peer_, 0};
  memcpy(bytes.data(), &form, 7);
  handles.push_back(endpoint_.TakePlatformHandle().TakeFD());
  return true;
}

nexo::Ref<NexoTransport> NexoTransport::Deserialize(
    const NexoTransport& from, std::span<const uint8_t> bytes,
    std::span<base::ScopedFile> handles) {
  if (bytes.size() < kSerializedSize || handles.empty() ||
      !handles[0].IsValid()) {
    return nullptr;
  }
  SerializedTransport form;
  memcpy(&form, bytes.data(), sizeof(form));
  if (form.destination_type > 1) return nullptr;
  // A connection claiming a broker or a trusted peer at its far end is
  // taken only from a trusted peer or from a broker.
  const bool accepted = from.peer_trusted_ ||
                        from.destination_ == EndpointType::kBroker ||
                        (!form.peer_trusted && form.destination_type != 0);
  if (!accepted) return nullptr;
  auto transport = nexo::AdoptRef(new NexoTransport(
      from.source_, static_cast<EndpointType>(form.destination_type),
      PlatformChannelEndpoint(PlatformHandle(std::move(handles[0])))));
  transport->peer_trusted_ = form.peer_trusted;
  transport->trusted_by_peer_ = form.trusted_by_peer;
  if (form.remote_is_sender) transport->remote_process_ = from.remote_process_;
  return transport;
}

void NexoTransport::ReportBadActivity(const std::string& report) {
  if (error_handler_) {
    error_handler_(error_handler_context_, report.data(),
                   static_cast<uint32_t>(report.size()));
    return;
  }
  if (LumoProcessErrorHandler handler = GetDefaultProcessErrorHandler()) {
    handler(report.data(), static_cast<uint32_t>(report.size()));
  }
}

void NexoTransport::NotifyActivity(const void* data, size_t num_bytes,
                                   const NexoDriverHandle* handles,
                                   size_t num_handles, uint32_t flags) {
  NexoTransportActivityHandler handler;
  NexoHandle listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
    listener = listener_;
  }
  if (!handler) return;
  struct {
    uint64_t size;
    uint64_t reserved;
  } options{16, 0};
  const NexoResult result =
      handler(listener, data, num_bytes, handles, num_handles, flags, &options);
  if (!flags && result != NEXO_RESULT_OK &&
      result != NEXO_RESULT_UNIMPLEMENTED) {
    handler(listener, nullptr, 0, nullptr, 0, kActivityError, &options);
  }
}

void NexoTransport::DeliverMessage(const void* payload, size_t size,
                                   std::vector<PlatformHandle> handles) {
  std::vector<NexoDriverHandle> received;
  received.reserve(handles.size());
  for (PlatformHandle& handle : handles) {
    received.push_back(
        nexo::MakeRefCounted<TransferredPlatformHandle>(std::move(handle))
            .release()
            ->handle());
  }
  // The node layer owns the received handles from here on.
  NotifyActivity(payload, size, received.data(), received.size(), 0);
}

void NexoTransport::ReportError(ChannelError) {
  NotifyActivity(nullptr, 0, nullptr, 0, kActivityError);
}

void NexoTransport::ChannelGone() {
  NotifyActivity(nullptr, 0, nullptr, 0, kActivityDeactivated);
  nexo::Ref<NexoTransport> self;
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = nullptr;
  self = std::move(self_);
  // `self` is declared before the lock, so the lock is released first.
}

}  // namespace lumo::core
