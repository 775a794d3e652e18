/*
 * Relays datagrams between a client pipe and one bound UDP socket, filtering by peer address in
 * both directions. Init binds, tells the client the local address and starts a read loop whose
 * packets pass HandleReadResult and leave in batches. Outgoing packets run through SendInternal,
 * DoSend, SendImpl and HandleSendResult; while send_pending_ is set, later ones wait in
 * send_queue_ until OnSend or OnRetryTimer drains it. An interceptor, when present, takes packets
 * out of both paths and hands them back through SendFromInterceptor and ReceiveFromInterceptor.
 * OnError can destroy the object, so a false result must travel up the call chain without a member
 * being touched.
 */
#include "services/network/p2p/p2p_socket_udp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/restricted_port_settings.h"
#include "net/socket/udp_listen_socket.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {

namespace {

constexpr char kTraceCategory[] = "network";

}  // namespace

// Read once per socket, in the constructor, so a later change of the feature's state affects only
// sockets created after it.
constinit const base::Feature kP2PSocketSendRetry{
    "P2PSocketSendRetry", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Attempts to change the marking back off after failures: 100 ms, doubling,
// at most a minute.
constexpr net::RetryBackoffPolicy kTosBackoffPolicy = {
    0, 100, 2.0, 0.0, 60000, -1, false,
};

// Send and receive errors after which the socket carries on.
bool IsTransientError(int error) {
  // The reaction differs by caller: reading just continues, SendImpl tries the send a second time,
  // HandleSendResult drops the packet, and SetDscpAndEcn leaves its back-off alone.
  return error == net::ERR_ADDRESS_UNREACHABLE ||
         error == net::ERR_ADDRESS_INVALID ||
         error == net::ERR_INTERNET_DISCONNECTED ||
         error == net::ERR_CONNECTION_RESET ||
         error == net::ERR_OUT_OF_MEMORY || error == net::ERR_ACCESS_DENIED;
}

// The bucket of a marking whose setting failed.
int TosErrorBucket(int dscp, int ecn) {
  // Bucket 0 collects ECN values other than 0 and 1. The rest pair up, odd for ECN 0 and even for
  // ECN 1: DSCP 34 with ECN 1 gives 7 + 1 = 8, and an unlisted DSCP such as 46 gives 1 or 2. The
  // highest is 10, which fits the 11 exact buckets of the histogram.
  if (ecn != 0 && ecn != 1) return 0;
  int base = 1;
  switch (dscp) {
    case 0: base = 3; break;
    case 8: base = 5; break;
    case 34: base = 7; break;
    case 36: base = 9; break;
    default: base = 1; break;
  }
  return base + ecn;
}

std::unique_ptr<net::DatagramListenSocket> MakeUdpSocket(net::NetLog* log) {
  return std::make_unique<net::UdpListenSocket>(log, net::NetLogSource());
}

}  // namespace

// No system socket is opened here; socket_ stays null until Init. clock_ is declared before
// tos_backoff_ and retry_timer_ and must stay so, because both are initialized from it.
P2PSocketUdp::P2PSocketUdp(Delegate* delegate,
                           lumo::PendingRemoteHandle client,
                           lumo::PendingReceiverHandle receiver,
                           StunMessageThrottler* throttler,
                           net::NetLog* net_log,
                           DatagramServerSocketFactory socket_factory,
                           base::MonotonicClockSource* clock,
                           base::WallClockSource* wall_clock,
                           const std::optional<base::RandomToken>&
                               throttling_profile)
    : P2PSocket(delegate, std::move(client), std::move(receiver)),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      wall_clock_(wall_clock
                      ? wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()),
      throttler_(throttler),
      net_log_(net_log),
      socket_factory_(socket_factory ? std::move(socket_factory)
                                     : DatagramServerSocketFactory(
                                           base::BindReusable(&MakeUdpSocket))),
      sourced_net_log_(net_log ? net::SourcedNetLog::Make(
                                     net_log, net::NetLogSourceType::SOCKET)
                               : net::SourcedNetLog::MakeProcessWide(
                                     net::NetLogSourceType::SOCKET)),
      tos_backoff_(&kTosBackoffPolicy, clock_),
      retry_timer_(clock_),
      send_retry_enabled_(base::IsFeatureEnabled(kP2PSocketSendRetry)) {
  if (!throttling_profile) return;
  const uint32_t source_id = sourced_net_log_.source().id;
  // Registration has to come before the lookup below: the interceptor is found by source id, and
  // the token is what ties that id to the profile.
  throttling_token_ = ThrottlingEmulationToken::MaybeCreate(
      static_cast<int32_t>(source_id), throttling_profile);
  // Only a profile whose conditions are set now has an interceptor; a
  // socket made before that keeps its traffic direct.
  interceptor_ = ThrottlingRegistry::FindPeerToPeerInterceptor(source_id);
  if (interceptor_) interceptor_->AddSocket(this);
}

// ForgetInterceptor nulls interceptor_, so a socket whose interceptor has gone away skips the
// removal instead of using a stale pointer.
P2PSocketUdp::~P2PSocketUdp() {
  if (interceptor_) interceptor_->RemoveSocket(this);
}

int64_t P2PSocketUdp::NowMs() const {
  return clock_->Now().SinceOrigin().InMilliseconds();
}

// With min_port 0 the local address is bound as given. With a range and local port 0 the ports are
// tried in ascending order; with a range and a fixed port only that port is tried, and only if it
// lies inside. For 5000-5002 with the first two taken, three sockets are made and the last one is
// bound to 5002.
void P2PSocketUdp::Init(const net::IPEndPoint& local_address,
                        uint16_t min_port, uint16_t max_port,
                        const P2PHostAndIPEndPoint& remote_address,
                        const net::NetworkAnonymizationKey&) {
  socket_ = socket_factory_.Run(net_log_);
  // Stays in force if the range is empty (min_port above max_port): the loop then never runs and
  // Init takes the failure path.
  int result = net::ERR_FAILED;
  if (min_port == 0) {
    result = socket_->Listen(local_address);
  } else if (local_address.port() == 0) {
    // The counter is wider than a port on purpose: with max_port 65535 a 16-bit counter would wrap
    // to 0 and the loop would not end.
    for (uint32_t port = min_port; port <= max_port; ++port) {
      result = socket_->Listen(
          net::IPEndPoint(local_address.address(), static_cast<uint16_t>(port)));
      if (result == net::OK) break;
      // Each attempt gets a new socket, as the failed one is not bound again. After the last port
      // none is made, since the failure path follows.
      if (port != max_port) socket_ = socket_factory_.Run(net_log_);
    }
  } else if (local_address.port() >= min_port &&
             local_address.port() <= max_port) {
    result = socket_->Listen(local_address);
  } else {
    // Not a net error: the bind is refused before any system call.
    result = kPortOutsideRange;
  }
  if (result < 0) {
    LOG(ERROR) << "bind() to " << local_address.address().ToString()
               << (min_port == 0
                       ? ":" + std::to_string(local_address.port())
                       : ", port range [" + std::to_string(min_port) + "-" +
                             std::to_string(max_port) + "]")
               << " failed: " << result;
    // The client gets no SocketCreated on this path. The object may be gone after OnError, so the
    // return must follow at once.
    OnError();
    return;
  }
  // Buffer sizes are a matter of performance only, so a refusal is logged and the socket is used
  // with the size it has.
  if (socket_->SetReceiveBufferSize(kSocketBufferSize) != net::OK) {
    LOG(WARNING) << "Failed to set socket receive buffer size to "
                 << kSocketBufferSize;
  }
  if (socket_->SetSendBufferSize(kSocketBufferSize) != net::OK) {
    LOG(WARNING) << "Failed to set socket send buffer size to "
                 << kSocketBufferSize;
  }
  net::IPEndPoint address;
  // Asked back from the socket because binding to port 0 lets the system choose, and the client
  // needs the real port.
  result = socket_->GetLocalAddress(&address);
  if (result < 0) {
    LOG(ERROR) << "P2PSocketUdp::Init(): unable to get local address: "
               << result;
    OnError();
    return;
  }
  VLOG(1) << "Local address: " << address.ToString();
  // Sent before reading starts, so that the client learns its address before the first packet.
  // DoRead stays last because a read error in it can destroy the object.
  client()->SocketCreated(EndpointToRecord(address), remote_address.ip_address);
  receive_buffer_ = net::SizedNetBuffer::Create(kReceiveBufferSize);
  DoRead();
}

// Takes results that are ready at once in a loop, not by recursion, so a long burst does not grow
// the stack. A pending read ends the loop, and OnRecv enters it again later.
void P2PSocketUdp::DoRead() {
  while (true) {
    const int result = socket_->RecvFrom(
        receive_buffer_.get(), kReceiveBufferSize, &receive_address_,
        base::BindSingleUse(
            [](P2PSocketUdp* self, int result) { self->OnRecv(result); },
            this));
    if (!HandleReadResult(result)) return;
  }
}

void P2PSocketUdp::OnRecv(int result) {
  if (HandleReadResult(result)) DoRead();
}

// Returns true when the caller should read again. Refused, empty and transiently failed reads also
// return true, so a stray datagram cannot end the socket.
bool P2PSocketUdp::HandleReadResult(int result) {
  if (result == net::ERR_IO_PENDING) {
    // Nothing more is ready, and no timer drives delivery, so a partial batch must go out now or
    // it would wait until another datagram arrives.
    MaybeDeliverReceivedPackets(true);
    return false;
  }
  if (result == 0 || IsTransientError(result)) return true;
  if (result < 0) {
    // Hands over what was already received before OnError, after which the members may no longer
    // exist.
    MaybeDeliverReceivedPackets(true);
    LOG(ERROR) << "Error when reading from UDP socket: " << result;
    OnError();
    return false;
  }
  const std::span<const uint8_t> datagram(receive_buffer_->bytes(),
                                          static_cast<size_t>(result));
  // The sender is not confirmed yet. STUN other than data indications is let through, but only a
  // type accepted by IsRequestOrResponse adds the address below; a shared-secret request, for
  // example, is delivered without connecting its sender. This is the only place that adds a peer,
  // so sending STUN to an address does not confirm it.
  if (!connected_peers_.contains(receive_address_)) {
    StunMessageType type;
    if (!GetStunPacketType(datagram, &type) ||
        type == StunMessageType::kDataIndication) {
      LOG(ERROR) << "Received unexpected data packet from "
                 << receive_address_.ToString()
                 << " before STUN binding is finished.";
      return true;
    }
    if (IsRequestOrResponse(type)) connected_peers_.insert(receive_address_);
  }
  // Dumped ahead of the interceptor, so a packet that the emulation then loses still shows up as
  // incoming.
  delegate()->DumpPacket(datagram, true);

  P2PReceivedPacket packet;
  packet.data.bytes.assign(datagram.begin(), datagram.end());
  packet.socket_address = EndpointToRecord(receive_address_);
  packet.timestamp.microseconds = clock_->Now().SinceOrigin().InMicroseconds();
  // ECN occupies the low two bits of the TOS byte.
  packet.ecn = socket_->LastReceivedTos().ecn & 3;
  if (interceptor_) {
    interceptor_->EnqueueReceive(std::move(packet), this);
  } else {
    pending_received_packets_.push_back(std::move(packet));
  }
  // `datagram` points into the old buffer, so nothing below this line may use it; the packet holds
  // its own copy.
  receive_buffer_ = net::SizedNetBuffer::Create(kReceiveBufferSize);
  MaybeDeliverReceivedPackets(false);
  return true;
}

// Unless forced, waits until 64 packets are held or the newest is at least 1000 us younger than
// the oldest. With stamps 0, 500 and 1000 us the third packet releases all three, and one stamped
// 1500 starts a new batch. The age is checked only when a packet arrives.
void P2PSocketUdp::MaybeDeliverReceivedPackets(bool force) {
  if (pending_received_packets_.empty()) return;
  if (!force && pending_received_packets_.size() < kMaxReceiveBatch &&
      pending_received_packets_.back().timestamp.microseconds -
              pending_received_packets_.front().timestamp.microseconds <
          kReceiveBatchWindowUs) {
    return;
  }
  // The swap empties the member before the client is called, so no packet can be delivered twice.
  std::vector<P2PReceivedPacket> packets;
  packets.swap(pending_received_packets_);
  TRACE_EVENT(kTraceCategory, "P2PSocketUdp::MaybeDeliverReceivedPackets",
              "number_of_packets", static_cast<int64_t>(packets.size()));
  base::RecordHistogramCustomCounts(
      "WebRTC.P2P.UDP.BatchingNumberOfReceivedPackets",
      static_cast<int32_t>(packets.size()), 1,
      static_cast<int32_t>(kMaxReceiveBatch), kMaxReceiveBatch);
  client()->DataReceived(packets);
}

void P2PSocketUdp::Send(const std::vector<uint8_t>& data,
                        const P2PPacketInfo& packet_info) {
  TRACE_EVENT(kTraceCategory, "P2PSocketUdp::Send");
  if (SendInternal(data, packet_info)) ProcessSendCompletions();
}

// Completions collect during the loop and leave in one message. If a send becomes pending midway,
// the remaining packets are queued and DrainSendQueue reports them later. On failure the rest of
// the batch is abandoned, as the object may be gone.
void P2PSocketUdp::SendBatch(const std::vector<P2PSendPacket>& packet_batch) {
  TRACE_EVENT(kTraceCategory, "P2PSocketUdp::SendBatch");
  for (const P2PSendPacket& packet : packet_batch) {
    if (!SendInternal(packet.data, packet.packet_info)) return;
  }
  ProcessSendCompletions();
}

// The size limit is inclusive: 32768 bytes pass, 32769 end the socket.
bool P2PSocketUdp::SendInternal(std::span<const uint8_t> data,
                                const P2PPacketInfo& packet_info) {
  if (data.size() > kMaxPacketSize) {
    // Outside what a client may send: a client error.
    LOG(ERROR) << "Packet of " << data.size()
               << " bytes is larger than allowed, destroying socket";
    OnError();
    return false;
  }
  PendingPacket packet(EndpointFromRecord(packet_info.destination), data,
                       packet_info.packet_options, packet_info.packet_id);
  // Comes before the pending check, so the emulation takes packets even while a send is
  // outstanding. The port and peer checks of DoSend run only once the packet comes back through
  // SendFromInterceptor.
  if (interceptor_) {
    interceptor_->EnqueueSend(packet, this);
    return true;
  }
  // Queuing keeps the packets in order and upholds the rule of SendImpl that no second send starts
  // while one is pending.
  if (send_pending_) {
    send_queue_.push_back(std::move(packet));
    return true;
  }
  return DoSend(packet);
}

// Must be called with no send pending. True means that the socket lives on, not that the packet
// left: it may be pending, awaiting a retry, or dropped by the throttler.
bool P2PSocketUdp::DoSend(const PendingPacket& packet) {
  const base::MonotonicTime now = clock_->Now();
  const int32_t rtc_packet_id =
      static_cast<int32_t>(packet.packet_options.packet_id);
  // Checked ahead of the peer state, so STUN and confirmed peers are covered as well.
  if (!net::RestrictedPortSettings::IsPortAllowed(packet.to)) {
    OnError();
    return false;
  }
  const std::span<const uint8_t> bytes(packet.data->bytes(),
                                       static_cast<size_t>(packet.size));
  // Stricter than on receipt: data for an unconfirmed peer ends the socket here, while data from
  // one is merely dropped.
  if (!connected_peers_.contains(packet.to)) {
    StunMessageType type;
    if (!GetStunPacketType(bytes, &type) ||
        type == StunMessageType::kDataIndication) {
      LOG(ERROR) << "Page tried to send a data packet to "
                 << packet.to.ToString() << " before STUN binding is finished.";
      OnError();
      return false;
    }
    // The operand order matters. A packet already reported skips the byte budget altogether,
    // whereas with an interceptor set DropNextPacket is still called and only its verdict is
    // ignored.
    if (!packet.reported_sent && throttler_->DropNextPacket(bytes.size()) &&
        !interceptor_) {
      LOG(INFO) << "Throttling outgoing STUN message.";
      // The client sees a throttled packet as sent, so its accounting of outstanding packets still
      // adds up.
      pending_send_completions_.push_back(
          {packet.id, rtc_packet_id,
           static_cast<uint64_t>(now.SinceOrigin().InMilliseconds())});
      return true;
    }
  }
  // The send and its result share one flow, named by the packet id.
  TRACE_EVENT_INSTANT(kTraceCategory, "UdpAsyncSendTo",
                      base::trace_event::Flow::ProcessScoped(packet.id),
                      "size", static_cast<int64_t>(packet.size));
  // The marking belongs to the socket, not to the datagram, so it has to be in place before the
  // send.
  SetDscpAndEcn(packet.packet_options.dscp,
                packet.packet_options.include_ecn ? 1 : 0);
  if (!SendImpl(packet, now)) return false;
  // Reached also when the send is pending or waits for a retry. Retries call SendImpl directly, so
  // a packet is dumped once however often it is tried.
  delegate()->DumpPacket(bytes, false);
  return true;
}

// A DSCP of -1 means no change. With 46 in force, a packet asking for -1 and ECN 0 causes no call,
// while one asking for 0 does. The last values are updated only on success, so a refused marking
// is requested again by a later packet.
void P2PSocketUdp::SetDscpAndEcn(int dscp, int ecn) {
  const bool dscp_changed = dscp != -1 && dscp != last_dscp_;
  const bool ecn_changed = ecn != last_ecn_;
  if (!dscp_changed && !ecn_changed) return;
  // During back-off the packet still goes out, with the marking already in force. After a first
  // refusal this lasts 100 ms, after a second in a row 200 ms.
  if (tos_backoff_.ShouldReject()) return;
  const int result = socket_->SetTos(dscp, ecn);
  if (result == net::OK) {
    if (dscp_changed) last_dscp_ = dscp;
    if (ecn_changed) last_ecn_ = ecn;
    tos_backoff_.Reset();
    return;
  }
  // Neither counted nor backed off, so the next packet that needs the change tries again at once.
  if (IsTransientError(result)) return;
  base::RecordHistogramExactLinear("WebRTC.P2P.UDP.SetTosErrorCountByArgument",
                                   TosErrorBucket(dscp, ecn), 11);
  tos_backoff_.RecordAttempt(false);
}

// Makes one or two attempts, then ends in one of three ways: pending in the socket, waiting for
// the retry timer, or finished through HandleSendResult.
bool P2PSocketUdp::SendImpl(const PendingPacket& packet,
                            base::MonotonicTime send_time) {
  CHECK(!send_pending_) << "a send is already pending";
  const int32_t rtc_packet_id =
      static_cast<int32_t>(packet.packet_options.packet_id);
  // The completion carries plain values and not the packet, which belongs to the caller and may be
  // gone when the callback runs.
  auto send = [&] {
    return socket_->SendTo(
        packet.data.get(), packet.size, packet.to,
        base::BindSingleUse(
            [](P2PSocketUdp* self, uint64_t id, int32_t rtc_id,
               base::MonotonicTime time, bool reported_sent, int result) {
              self->OnSend(id, rtc_id, time, reported_sent, result);
            },
            this, packet.id, rtc_packet_id, send_time, packet.reported_sent));
  };
  int result = send();
  // Only the second attempt's result is looked at from here on, so each packet yields one recorded
  // result.
  if (IsTransientError(result)) result = send();
  if (result == net::ERR_IO_PENDING) {
    send_pending_ = true;
    return true;
  }
  // The wait counts as a pending send, so later packets line up behind this one. Once 12 retries
  // are used up the error falls through to HandleSendResult, which does not treat it as transient
  // and ends the socket.
  if (result == net::ERR_NO_BUFFER_SPACE && send_retry_enabled_ &&
      retry_count_ < kMaxSendRetries) {
    send_pending_ = true;
    StartSendRetryTimer(packet, send_time);
    LOG(ERROR) << "Retrying after P2PSocketUdp::Send error: " << result
               << ", retry #" << retry_count_;
    return true;
  }
  return HandleSendResult(packet.id, rtc_packet_id, send_time,
                          packet.reported_sent, result);
}

void P2PSocketUdp::StartSendRetryTimer(const PendingPacket& packet,
                                       base::MonotonicTime send_time) {
  // Marks the first refusal of this packet; HandleSendResult measures the total retry delay from
  // it.
  if (retry_count_ == 0) first_retry_time_ = wall_clock_->Now();
  // Doubles from 1 ms: the first retry waits 1 << 0 = 1 ms and the twelfth 1 << 11 = 2048 ms, 4095
  // ms in all.
  const base::TimeDelta delay =
      base::TimeDelta::FromMilliseconds(int64_t{1} << retry_count_);
  ++retry_count_;
  retry_timer_.Start(
      base::SourceLocation("StartSendRetryTimer", __FILE__, __LINE__), delay,
      base::BindSingleUse(
          [](P2PSocketUdp* self, PendingPacket packet,
             base::MonotonicTime time) {
            self->OnRetryTimer(std::move(packet), time);
          },
          this, packet, send_time));
}

// Goes to SendImpl and not DoSend, so the peer check, STUN budget, marking and dump are not
// repeated. send_pending_ must be cleared first, or the CHECK in SendImpl would fail.
void P2PSocketUdp::OnRetryTimer(PendingPacket packet,
                                base::MonotonicTime send_time) {
  CHECK(send_pending_) << "a retry fired without a pending send";
  send_pending_ = false;
  if (!client_bound()) return;
  if (!SendImpl(packet, send_time)) return;
  // A send that fails has reported the error (OnError) already, and
  // nothing follows here.
  if (!send_pending_) (void)DrainSendQueue();
}

void P2PSocketUdp::OnSend(uint64_t packet_id, int32_t rtc_packet_id,
                          base::MonotonicTime send_time, bool reported_sent,
                          int result) {
  // Cleared first because HandleSendResult checks that no send is pending, and so that the queue
  // can move on.
  send_pending_ = false;
  if (!HandleSendResult(packet_id, rtc_packet_id, send_time, reported_sent,
                        result)) {
    return;
  }
  // A send that fails has reported the error (OnError) already, and
  // nothing follows here.
  (void)DrainSendQueue();
}

// Sends waiting packets until the queue is empty or one becomes pending, then reports what has
// finished so far. A retried packet and those that followed it can thus share one completion
// message.
bool P2PSocketUdp::DrainSendQueue() {
  while (!send_queue_.empty() && !send_pending_) {
    // Taken off the queue before sending, since DoSend may destroy the object and the queue with
    // it.
    PendingPacket packet = std::move(send_queue_.front());
    send_queue_.pop_front();
    if (!DoSend(packet)) return false;
  }
  ProcessSendCompletions();
  return true;
}

// Settles the final outcome of one packet. Completions are only collected here; the callers on the
// sending path flush them.
bool P2PSocketUdp::HandleSendResult(uint64_t packet_id, int32_t rtc_packet_id,
                                    base::MonotonicTime send_time,
                                    bool reported_sent, int result) {
  CHECK(!send_pending_) << "a send result while another send is pending";
  TRACE_EVENT_INSTANT(
      kTraceCategory, "UdpAsyncSendTo",
      base::trace_event::TerminatingFlow::ProcessScoped(packet_id), "result",
      result);
  // A successful send returns a byte count; min folds all of those into 0 and leaves the negative
  // error codes distinct.
  base::RecordHistogramSparse("WebRTC.P2P.UDP.SendResult",
                              std::min(result, 0));
  // Any final result resets the count, so the next packet has its full 12 retries.
  if (retry_count_ > 0) {
    retry_count_ = 0;
    base::RecordHistogramSparse("WebRTC.P2P.UDP.SendRetryResult",
                                std::min(result, 0));
    base::RecordHistogramTimes("WebRTC.P2P.UDP.SendRetryDelay",
                               wall_clock_->Now() - first_retry_time_);
  }
  if (result < 0 && !IsTransientError(result)) {
    LOG(ERROR) << "Error when sending data in UDP socket: " << result;
    OnError();
    return false;
  }
  if (result < 0) {
    LOG(INFO) << "sendto() has failed twice returning a  transient error "
              << net::NetErrorToName(result)
              << ". Dropping the packet.";
  }
  // A packet that went through the emulation was reported when it entered.
  if (!reported_sent) {
    pending_send_completions_.push_back(
        {packet_id, rtc_packet_id,
         static_cast<uint64_t>(send_time.SinceOrigin().InMilliseconds())});
  }
  return true;
}

void P2PSocketUdp::ProcessSendCompletions() {
  TRACE_EVENT(kTraceCategory, "P2PSocketUdp::ProcessSendCompletions");
  // While the client is unbound the completions are kept, not discarded.
  if (pending_send_completions_.empty() || !client_bound()) return;
  std::vector<P2PSendPacketMetrics> completions;
  completions.swap(pending_send_completions_);
  if (completions.size() == 1) {
    client()->SendComplete(completions.front());
  } else {
    client()->SendBatchComplete(completions);
  }
}

void P2PSocketUdp::SetOption(int32_t option, int32_t value) {
  if (!socket_) return;
  // Applies to the two buffer sizes only: 200000 becomes 131072 and -5 becomes 0. The DSCP case
  // uses the raw value, and option numbers without a case are ignored.
  const int32_t buffer_size = std::clamp(value, 0, 131072);
  switch (static_cast<P2PSocketOption>(option)) {
    case P2PSocketOption::kReceiveBufferSize:
      // SetOption has no answer: a setting the socket refuses leaves the
      // one it had.
      static_cast<void>(socket_->SetReceiveBufferSize(buffer_size));
      break;
    case P2PSocketOption::kSendBufferSize:
      static_cast<void>(socket_->SetSendBufferSize(buffer_size));
      break;
    case P2PSocketOption::kDscp:
      if (value != -1) static_cast<void>(socket_->SetTos(value, -1));
      break;
    case P2PSocketOption::kReceiveEcn:
      static_cast<void>(socket_->EnableRecvTos());
      break;
  }
}

// Bypasses pending_send_completions_: the emulation reports a packet when it enters, long before a
// real send might happen.
void P2PSocketUdp::SendCompletionNow(const P2PSendPacketMetrics& metrics) {
  if (client_bound()) client()->SendComplete(metrics);
}

// Uses the same queue as direct sends, so a packet released during a pending send waits its turn
// and leaves through DrainSendQueue.
void P2PSocketUdp::SendFromInterceptor(const PendingPacket& packet) {
  if (send_pending_) {
    send_queue_.push_back(packet);
    return;
  }
  // A send that fails has reported the error (OnError) already.
  (void)DoSend(packet);
}

// Delivers each packet in a message of its own, without batching. The peer check and the dump
// already took place in HandleReadResult before the packet entered the emulation.
void P2PSocketUdp::ReceiveFromInterceptor(const P2PReceivedPacket& packet) {
  if (client_bound()) client()->DataReceived({packet});
}

}  // namespace network
