/*
 * Delays and drops peer-to-peer packets by running them through two simulated networks, one for
 * each direction. The enqueue methods give a packet an id, hand its size and the current time to
 * the simulation and keep the payload in a map under that id. One timer per direction waits for
 * the simulation's next delivery time; its handler takes out the due ids, finds their payloads and
 * passes them to the sockets. Sockets are held as raw pointers, so each must be removed before it
 * is destroyed.
 */
#include "services/network/throttling/throttling_p2p_network_interceptor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"

namespace network {

namespace {

// Throughput is multiplied by 8 to give the link capacity, so 1500 becomes 12000. A value that is
// zero, negative, not finite or too large for int64_t leaves link_capacity_bps at its default.
SimulatedNetworkConfig ConfigFor(const NetworkConditions& conditions,
                                 double throughput, int32_t queue_length) {
  SimulatedNetworkConfig config;
  config.queue_length_packets = queue_length;
  // The cap keeps the cast in range for huge or infinite latencies; fmin also turns a NaN into the
  // cap.
  config.queue_delay_ms = static_cast<int64_t>(
      std::fmin(conditions.latency_ms, 1e12));
  const double bits = throughput * 8;
  if (throughput > 0 && std::isfinite(bits) &&
      bits < static_cast<double>(std::numeric_limits<int64_t>::max())) {
    config.link_capacity_bps = static_cast<int64_t>(bits);
  }
  config.loss_percent = conditions.packet_loss;
  config.allow_reordering = conditions.packet_reordering;
  config.avg_burst_loss_length = -1;
  return config;
}

}  // namespace

PendingPacket::PendingPacket() = default;
PendingPacket::PendingPacket(const net::IPEndPoint& to,
                             std::span<const uint8_t> bytes,
                             const lumom::P2PSendOptions& packet_options,
                             uint64_t id)
    : to(to),
      data(net::MakeNetBuffer<net::VectorNetBuffer>(bytes)),
      size(static_cast<int>(bytes.size())),
      packet_options(packet_options),
      id(id) {}
PendingPacket::PendingPacket(const PendingPacket&) = default;
PendingPacket& PendingPacket::operator=(const PendingPacket&) = default;
PendingPacket::~PendingPacket() = default;

// A null clock selects the default monotonic one. The timers share clock_ with NowUs, because
// their delays are worked out from its time.
ThrottlingP2PNetworkInterceptor::ThrottlingP2PNetworkInterceptor(
    base::MonotonicClockSource* clock,
    base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner)
    : clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      send_network_(SimulatedNetworkConfig(), 1),
      send_timer_(clock_),
      receive_network_(SimulatedNetworkConfig(), 1),
      receive_timer_(clock_) {
  if (timer_runner) {
    send_timer_.SetTaskRunner(timer_runner);
    receive_timer_.SetTaskRunner(std::move(timer_runner));
  }
}

ThrottlingP2PNetworkInterceptor::~ThrottlingP2PNetworkInterceptor() {
  // The timer callbacks hold a raw pointer to this object, so they must not fire once it is gone.
  send_timer_.Stop();
  receive_timer_.Stop();
  for (Socket* socket : sockets_) socket->ForgetInterceptor();
}

int64_t ThrottlingP2PNetworkInterceptor::NowUs() const {
  return clock_->Now().SinceOrigin().InMicroseconds();
}

bool ThrottlingP2PNetworkInterceptor::IsRegistered(Socket* socket) const {
  return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

void ThrottlingP2PNetworkInterceptor::UpdateConditions(
    const NetworkConditions& conditions) {
  conditions_ = conditions;
  VLOG(1) << "UpdateConditions: upload: "
          << static_cast<uint64_t>(
                 std::max(0.0, conditions.upload_throughput * 8))
          << "kbps, download: "
          << static_cast<uint64_t>(
                 std::max(0.0, conditions.download_throughput * 8))
          << "kbps, latency: "
          << static_cast<uint64_t>(std::max(0.0, conditions.latency_ms))
          << "ms, packet drop: " << conditions.packet_loss
          << "%, packet queue: " << conditions.packet_queue_length
          << ", packet reordering: " << conditions.packet_reordering;
  // Only the configurations change here: packets already queued stay in the maps, and the timer
  // handlers still deal with them even if the new conditions are offline.
  send_network_.SetConfig(ConfigFor(conditions, conditions.upload_throughput,
                                    conditions.packet_queue_length));
  receive_network_.SetConfig(
      ConfigFor(conditions, conditions.download_throughput, 0));
}

void ThrottlingP2PNetworkInterceptor::AddSocket(Socket* socket) {
  sockets_.push_back(socket);
}

void ThrottlingP2PNetworkInterceptor::RemoveSocket(Socket* socket) {
  VLOG(1) << "Removing socket 0x" << std::hex
          << reinterpret_cast<uintptr_t>(socket) << " from interceptor";
  // Only the payloads are dropped. Their ids stay in the simulated network, and the timer handlers
  // skip an id that has no map entry.
  std::erase_if(packets_in_send_network_, [socket](const auto& entry) {
    return entry.second.socket == socket;
  });
  std::erase_if(packets_in_receive_network_, [socket](const auto& entry) {
    return entry.second.socket == socket;
  });
  std::erase(sockets_, socket);
}

void ThrottlingP2PNetworkInterceptor::StartTimer(
    base::OneShotTimer* timer, const SimulatedNetwork& network,
    const char* location, bool send) {
  const std::optional<int64_t> next = network.NextDeliveryTimeUs();
  if (!next) return;
  const int64_t now = NowUs();
  // An overdue delivery gets 0 instead of a negative delay: next 5000 and now 3000 wait 2000
  // microseconds, while next 3000 and now 5000 wait none.
  const int64_t delay = *next > now ? *next - now : 0;
  timer->Start(base::SourceLocation(location, __FILE__, __LINE__),
               base::TimeDelta::FromMicroseconds(delay),
               base::BindSingleUse(
                   [](ThrottlingP2PNetworkInterceptor* self, bool send) {
                     if (send) {
                       self->OnSendNetworkTimer();
                     } else {
                       self->OnReceiveNetworkTimer();
                     }
                   },
                   this, send));
}

void ThrottlingP2PNetworkInterceptor::EnqueueSend(const PendingPacket& packet,
                                                  Socket* socket) {
  const int64_t now = NowUs();
  // Completion is reported before the packet's fate is known, so one discarded offline or refused
  // by the simulation is reported to the socket all the same. The time is in milliseconds: 1234567
  // microseconds become 1234.
  socket->SendCompletionNow(
      {packet.id, static_cast<int32_t>(packet.packet_options.packet_id),
       static_cast<uint64_t>(now / 1000)});
  if (conditions_.offline) {
    VLOG(3) << "Offline, discarding packet id: " << packet.id;
    return;
  }
  // A separate counter keeps the map keys unique across sockets, whatever packet.id they use. A
  // refused packet uses up its number too.
  const uint64_t id = next_send_id_++;
  if (!send_network_.EnqueuePacket(
          {static_cast<size_t>(packet.size), now, id})) {
    VLOG(3) << "Dropping packet id: " << packet.id;
    return;
  }
  SendEntry entry{socket, packet};
  entry.packet.reported_sent = true;
  packets_in_send_network_.emplace(id, std::move(entry));
  StartTimer(&send_timer_, send_network_, "EnqueueSend", true);
}

void ThrottlingP2PNetworkInterceptor::OnSendNetworkTimer() {
  for (const DeliveredPacket& delivered :
       send_network_.DequeueDeliverablePackets(NowUs())) {
    auto it = packets_in_send_network_.find(delivered.id);
    if (it == packets_in_send_network_.end()) continue;
    // Moved out and erased before the socket is called, as that call can change the map and would
    // leave the iterator or the entry dangling.
    SendEntry entry = std::move(it->second);
    packets_in_send_network_.erase(it);
    // A receive time of -1 means the packet is not to be delivered; its entry is already erased,
    // so it does not linger in the map.
    if (delivered.receive_time_us == -1) continue;
    // The socket may destroy itself here; its destructor unregisters it and
    // erases its other packets from the map.
    entry.socket->SendFromInterceptor(entry.packet);
  }
  StartTimer(&send_timer_, send_network_, "OnSendNetworkTimer", true);
}

void ThrottlingP2PNetworkInterceptor::EnqueueReceive(
    lumom::P2PReceivedPacket packet, Socket* socket) {
  // Unlike in EnqueueSend, the socket is told nothing when a packet is discarded here or refused
  // below.
  if (conditions_.offline) {
    VLOG(3) << "Offline, discarding incoming packet";
    return;
  }
  const uint64_t id = next_receive_id_++;
  if (!receive_network_.EnqueuePacket(
          {packet.data.bytes.size(), NowUs(), id})) {
    return;
  }
  packets_in_receive_network_.emplace(id,
                                      ReceiveEntry{socket, std::move(packet)});
  StartTimer(&receive_timer_, receive_network_, "EnqueueReceive", false);
}

void ThrottlingP2PNetworkInterceptor::OnReceiveNetworkTimer() {
  for (const DeliveredPacket& delivered :
       receive_network_.DequeueDeliverablePackets(NowUs())) {
    auto it = packets_in_receive_network_.find(delivered.id);
    if (it == packets_in_receive_network_.end()) continue;
    ReceiveEntry entry = std::move(it->second);
    packets_in_receive_network_.erase(it);
    if (delivered.receive_time_us == -1) continue;
    // The socket sees the simulated arrival time in place of the packet's own, so the added delay
    // shows in the timestamp.
    entry.packet.timestamp.microseconds = delivered.receive_time_us;
    entry.socket->ReceiveFromInterceptor(entry.packet);
  }
  // Sets the timer again for packets that are not due yet; without this they would wait until
  // another packet is enqueued.
  StartTimer(&receive_timer_, receive_network_, "OnReceiveNetworkTimer",
             false);
}

}  // namespace network
