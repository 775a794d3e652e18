/*
 * Carries packets over a stream socket: Init connects, OnOpen reports the addresses to the client,
 * and a read loop cuts the incoming bytes into packets while a queue keeps outgoing frames in
 * order. The two subclasses supply the framing through ProcessInput and DoSend, and the base does
 * the rest. Until a STUN request or response has come in, data packets end the socket in both
 * directions. Methods that return bool return false after OnError has run; the object may then be
 * destroyed, so callers must return without touching a member.
 */
#include "services/network/p2p/p2p_socket_tcp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "components/webrtc/fake_ssl_client_socket.h"
#include "services/network/p2p/stun_helpers.h"
#include "services/network/p2p/tcp_framing.h"
#include "url/canonical_url.h"

namespace network {

// A null clock selects the default monotonic one; a caller can pass its own to control the times
// put on packets and completions.
P2PSocketTcpBase::P2PSocketTcpBase(Delegate* delegate,
                                   lumo::PendingRemoteHandle client,
                                   lumo::PendingReceiverHandle receiver,
                                   P2PSocketType type,
                                   uint32_t traffic_annotation,
                                   P2PStreamSocketFactory* factory,
                                   base::MonotonicClockSource* clock)
    : P2PSocket(delegate, std::move(client), std::move(receiver)),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      type_(type),
      traffic_annotation_(traffic_annotation),
      factory_(factory) {}

P2PSocketTcpBase::~P2PSocketTcpBase() = default;

// The local address and the port range are ignored for these socket types.
void P2PSocketTcpBase::Init(const net::IPEndPoint&, uint16_t, uint16_t,
                            const P2PHostAndIPEndPoint& remote_address,
                            const net::NetworkAnonymizationKey& key) {
  remote_address_ = remote_address;
  remote_endpoint_ = EndpointFromRecord(remote_address.ip_address);
  // A hostname is preferred over the address, but the port comes from the address record in both
  // cases.
  const net::HostAndPort destination =
      remote_address.hostname.empty()
          ? net::HostAndPort::FromEndpoint(remote_endpoint_)
          : net::HostAndPort(remote_address.hostname, remote_endpoint_.port());
  // The scheme is the same for all types and does not decide on TLS; use_tls does.
  const url::CanonicalURL url("https://" + destination.ToString());
  const bool use_tls = type_ == P2PSocketType::kTlsClient ||
                       type_ == P2PSocketType::kStunTlsClient;
  socket_ = factory_->CreateSocket(url.spec(), key, use_tls);
  if (!socket_) {
    LOG(ERROR) << "No socket for " << url.spec() << ", destroying socket";
    OnError();
    return;
  }
  if (type_ == P2PSocketType::kSslTcpClient ||
      type_ == P2PSocketType::kStunSslTcpClient) {
    // These types were created without TLS above. The wrapper takes over the plain socket, and
    // connecting through it adds the fake SSL handshake.
    socket_ = std::make_unique<net::FakeSSLClientSocket>(std::move(socket_));
  }
  const int result = socket_->Connect(base::BindSingleUse(
      [](P2PSocketTcpBase* self, int result) { self->OnConnected(result); },
      this));
  // A result that is ready at once does not come through the callback. OnConnected then runs
  // inside Init and may end the socket, so nothing may follow this call.
  if (result != net::ERR_IO_PENDING) OnConnected(result);
}

void P2PSocketTcpBase::OnConnected(int result) {
  if (result != net::OK) {
    LOG(WARNING) << "Error from connecting socket, result=" << result
                 << ", destroying socket";
    OnError();
    return;
  }
  // A refused buffer size, here or for sending, is logged and the connection goes on with the size
  // it has.
  if (socket_->SetReceiveBufferSize(kSocketBufferSize) != net::OK) {
    LOG(WARNING) << "Failed to set socket receive buffer size to "
                 << kSocketBufferSize;
  }
  if (socket_->SetSendBufferSize(kSocketBufferSize) != net::OK) {
    LOG(WARNING) << "Failed to set socket send buffer size to "
                 << kSocketBufferSize;
  }
  // Only the log line is left once the socket is gone.
  if (!OnOpen()) LOG(ERROR) << "Socket destroyed in OnConnected/OnOpen";
}

bool P2PSocketTcpBase::OnOpen() {
  net::IPEndPoint local;
  int result = socket_->GetLocalAddress(&local);
  if (result < 0) {
    LOG(ERROR) << "P2PSocketTcpBase::OnConnected: unable to get local"
               << " address: " << result;
    OnError();
    return false;
  }
  VLOG(1) << "Local address: " << local.ToString();
  net::IPEndPoint peer;
  result = socket_->GetPeerAddress(&peer);
  // ERR_NAME_NOT_RESOLVED is the one error accepted here: it is handled below as a proxied
  // connection whose peer address is unknown.
  if (result < 0 && result != net::ERR_NAME_NOT_RESOLVED) {
    LOG(ERROR) << "P2PSocketTcpBase::OnConnected: unable to get peer"
               << " address: " << result;
    OnError();
    return false;
  }
  if (result < 0 || peer.address().empty()) {
    peer = net::IPEndPoint();
    VLOG(1) << "Remote address is unknown since connection is proxied";
  } else {
    VLOG(1) << "Remote address: " << peer.ToString();
    // When the client gave a hostname without an address, the connected peer becomes the remote
    // endpoint. SendPacket compares destinations with it, so without this step no packet to the
    // real peer would be accepted.
    if (remote_endpoint_.address().empty()) {
      remote_endpoint_ = peer;
      remote_address_.ip_address = EndpointToRecord(peer);
    }
  }
  // Sent before the first read, so the client learns of the socket before it gets data from it.
  // For a proxied connection the peer address is empty.
  client()->SocketCreated(EndpointToRecord(local), EndpointToRecord(peer));
  return DoRead();
}

// Loops while reads finish at once and returns true when one is pending; OnRead continues from
// there.
bool P2PSocketTcpBase::DoRead() {
  while (true) {
    if (!read_buffer_) {
      read_buffer_ = net::ResizableNetBuffer::Create();
      read_buffer_->SetCapacity(kReadStep);
    } else if (read_buffer_->capacity() - read_buffer_->offset() < kReadStep) {
      // Unparsed bytes stay at the front of the buffer, so room is added behind them. With 8 bytes
      // left over, the capacity becomes 8 + kReadStep and the next read can again take a full
      // step.
      read_buffer_->SetCapacity(read_buffer_->offset() + kReadStep);
    }
    const int result = socket_->Read(
        read_buffer_.get(), read_buffer_->capacity() - read_buffer_->offset(),
        base::BindSingleUse(
            [](P2PSocketTcpBase* self, int result) { self->OnRead(result); },
            this));
    if (result == net::ERR_IO_PENDING) return true;
    if (!HandleReadResult(result)) return false;
  }
}

void P2PSocketTcpBase::OnRead(int result) {
  if (!HandleReadResult(result)) {
    LOG(ERROR) << "OnRead/HandleReadResult reports socket destroyed";
    return;
  }
  if (!DoRead()) LOG(ERROR) << "OnRead/DoRead reports socket destroyed";
}

// Adds the new bytes to those left from earlier reads and hands out as many whole packets as they
// hold. If 30 bytes are filled and ProcessInput takes 12, then 10, then none, the last 8 are moved
// to the front and wait for the next read.
bool P2PSocketTcpBase::HandleReadResult(int result) {
  if (result < 0) {
    LOG(ERROR) << "Error when reading from TCP socket: " << result;
    OnError();
    return false;
  }
  if (result == 0) {
    // A read of zero bytes is the end of the stream, and it ends the socket just as an error does.
    LOG(WARNING) << "Remote peer has shutdown TCP socket.";
    OnError();
    return false;
  }
  const int filled = read_buffer_->offset() + result;
  read_buffer_->SetOffset(filled);
  const std::span<uint8_t> whole = read_buffer_->WholeSpan();
  size_t position = 0;
  while (position < static_cast<size_t>(filled)) {
    size_t consumed = 0;
    if (!ProcessInput(std::span<const uint8_t>(whole.data() + position,
                                               filled - position),
                      &consumed)) {
      return false;
    }
    // Zero consumed means that the rest is not a whole packet yet. Without this exit the loop
    // would never end.
    if (consumed == 0) break;
    position += consumed;
  }
  const size_t rest = static_cast<size_t>(filled) - position;
  // The two ranges can overlap, which memmove allows and memcpy does not.
  if (position > 0 && rest > 0)
    std::memmove(whole.data(), whole.data() + position, rest);
  // The offset is both the count of leftover bytes and the place where the next read writes.
  read_buffer_->SetOffset(static_cast<int>(rest));
  return true;
}

// The first packets have to be STUN. Anything else, or a data indication, ends the socket while
// connected_ is false.
bool P2PSocketTcpBase::OnPacket(std::span<const uint8_t> packet) {
  if (!connected_) {
    StunMessageType type;
    if (!GetStunPacketType(packet, &type) ||
        type == StunMessageType::kDataIndication) {
      LOG(ERROR) << "Received unexpected data packet from "
                 << remote_endpoint_.ToString()
                 << " before STUN binding is finished. "
                 << "Terminating connection.";
      OnError();
      return false;
    }
    // Incoming packets alone set connected_; sending a request does not. A STUN packet of another
    // kind is delivered but leaves the socket unconnected.
    if (IsRequestOrResponse(type)) connected_ = true;
  }
  if (packet.empty()) {
    LOG(WARNING) << "Ignoring empty RTP-over-TCP frame.";
    // True keeps the connection and the read loop going; only this frame is dropped.
    return true;
  }
  P2PReceivedPacket received;
  received.data.bytes.assign(packet.begin(), packet.end());
  received.socket_address = EndpointToRecord(remote_endpoint_);
  received.timestamp.microseconds =
      clock_->Now().SinceOrigin().InMicroseconds();
  received.ecn = 0;
  client()->DataReceived({received});
  delegate()->DumpPacket(packet, true);
  return true;
}

void P2PSocketTcpBase::Send(const std::vector<uint8_t>& data,
                            const P2PPacketInfo& packet_info) {
  if (!SendPacket(data, packet_info))
    LOG(ERROR) << "Socket destroyed while sending";
}

void P2PSocketTcpBase::SendBatch(
    const std::vector<P2PSendPacket>& packet_batch) {
  // Stops at the first failure, because the socket may be gone and the remaining packets have
  // nowhere to go.
  for (const P2PSendPacket& packet : packet_batch) {
    if (!SendPacket(packet.data, packet.packet_info)) {
      LOG(ERROR) << "Socket destroyed while sending";
      return;
    }
  }
}

bool P2PSocketTcpBase::SendPacket(std::span<const uint8_t> data,
                                  const P2PPacketInfo& packet_info) {
  const net::IPEndPoint to = EndpointFromRecord(packet_info.destination);
  // The stream has a single peer, so a packet for another destination cannot be delivered. The
  // size limit is also what lets P2PSocketTcp::DoSend count on getting a frame.
  if (data.size() > kMaxPacketSize || !(to == remote_endpoint_)) {
    // Outside what a client may send: a client error.
    LOG(ERROR) << "Invalid packet of " << data.size() << " bytes to "
               << to.ToString() << ", destroying socket";
    OnError();
    return false;
  }
  if (!connected_) {
    StunMessageType type;
    if (!GetStunPacketType(data, &type) ||
        type == StunMessageType::kDataIndication) {
      LOG(ERROR) << "Page tried to send a data packet to " << to.ToString()
                 << " before STUN binding is finished.";
      OnError();
      return false;
    }
  }
  return DoSend(to, data, packet_info.packet_options);
}

// Frames leave in the order they were queued. write_buffer_ holds the one being written, and
// write_queue_ has entries only while write_buffer_ is set.
bool P2PSocketTcpBase::WriteOrQueue(std::vector<uint8_t> framed,
                                    int32_t rtc_packet_id) {
  const int size = static_cast<int>(framed.size());
  SendBuffer send_buffer{
      rtc_packet_id,
      net::ConsumableNetBuffer::Create(
          net::MakeNetBuffer<net::VectorNetBuffer>(std::move(framed)), size)};
  if (write_buffer_) {
    write_queue_.push_back(std::move(send_buffer));
    return true;
  }
  write_buffer_ = std::move(send_buffer);
  if (write_pending_) return true;
  return DoWrite();
}

// Keeps writing while writes finish at once. A pending write stops the loop, so there is never
// more than one write in progress.
bool P2PSocketTcpBase::DoWrite() {
  while (write_buffer_ && !write_pending_) {
    const int result = socket_->Write(
        write_buffer_->buffer.get(), write_buffer_->buffer->size(),
        base::BindSingleUse(
            [](P2PSocketTcpBase* self, int result) { self->OnWritten(result); },
            this),
        net::TrafficAnnotation{static_cast<int32_t>(traffic_annotation_)});
    if (result == net::ERR_IO_PENDING) {
      write_pending_ = true;
      return true;
    }
    if (!HandleWriteResult(result)) return false;
  }
  return true;
}

void P2PSocketTcpBase::OnWritten(int result) {
  // Cleared first, since DoWrite below does nothing while a write counts as pending.
  write_pending_ = false;
  if (!HandleWriteResult(result)) {
    LOG(ERROR) << "Socket destroyed in OnWritten/HandleWriteResult";
    return;
  }
  if (!DoWrite()) LOG(ERROR) << "Socket destroyed in OnWritten/DoWrite";
}

bool P2PSocketTcpBase::HandleWriteResult(int result) {
  if (result < 0) {
    LOG(ERROR) << "Error when sending data in TCP socket: " << result;
    OnError();
    return false;
  }
  write_buffer_->buffer->Consume(result);
  // A short write keeps the frame in place. If 60 of 100 bytes were taken, DoWrite sends the
  // remaining 40 next, and the completion is reported once, after the last byte.
  if (write_buffer_->buffer->size() > 0) return true;
  client()->SendComplete(
      {0, write_buffer_->rtc_packet_id,
       static_cast<uint64_t>(clock_->Now().SinceOrigin().InMilliseconds())});
  if (write_queue_.empty()) {
    write_buffer_.reset();
  } else {
    // The next frame becomes current here but is not written; the DoWrite loop picks it up.
    write_buffer_ = std::move(write_queue_.front());
    write_queue_.pop_front();
  }
  return true;
}

void P2PSocketTcpBase::SetOption(int32_t option, int32_t value) {
  // There is no stream to set options on before Init has created one; such a call is dropped.
  if (!socket_) return;
  // A negative value becomes 0, and a value above kSocketBufferSize is cut to it.
  const int32_t size = std::clamp(value, 0, kSocketBufferSize);
  switch (static_cast<P2PSocketOption>(option)) {
    case P2PSocketOption::kReceiveBufferSize:
      // SetOption has no answer: a size the socket refuses leaves the one
      // it had.
      static_cast<void>(socket_->SetReceiveBufferSize(size));
      break;
    case P2PSocketOption::kSendBufferSize:
      static_cast<void>(socket_->SetSendBufferSize(size));
      break;
    case P2PSocketOption::kDscp:
    // Accepted without effect on these sockets, as is a number that matches no option.
    case P2PSocketOption::kReceiveEcn:
      break;
  }
}

bool P2PSocketTcp::ProcessInput(std::span<const uint8_t> bytes,
                                size_t* consumed) {
  const std::optional<FramedPacket> packet = TakeRtpOverTcpPacket(bytes);
  *consumed = packet ? packet->consumed : 0;
  // An incomplete packet is no failure: it gives true with zero consumed, and the read loop waits
  // for more bytes.
  return !packet || OnPacket(packet->packet);
}

bool P2PSocketTcp::DoSend(const net::IPEndPoint&,
                          std::span<const uint8_t> data,
                          const lumom::P2PSendOptions& options) {
  std::optional<std::vector<uint8_t>> framed = FrameRtpOverTcpPacket(data);
  // The size check before guarantees a frame.
  return WriteOrQueue(std::move(*framed),
                      static_cast<int32_t>(options.packet_id));
}

bool P2PSocketStunTcp::ProcessInput(std::span<const uint8_t> bytes,
                                    size_t* consumed) {
  const std::optional<FramedPacket> packet = TakeStunTcpPacket(bytes);
  *consumed = packet ? packet->consumed : 0;
  // False comes solely from OnPacket, after the socket has been ended; a packet that is still
  // incomplete gives true.
  return !packet || OnPacket(packet->packet);
}

bool P2PSocketStunTcp::DoSend(const net::IPEndPoint& to,
                              std::span<const uint8_t> data,
                              const lumom::P2PSendOptions& options) {
  std::optional<std::vector<uint8_t>> framed = FrameStunTcpPacket(data);
  if (!framed) {
    // Shorter than a header, or not the length its header gives.
    LOG(ERROR) << "Invalid STUN-framed packet of " << data.size()
               << " bytes to " << to.ToString() << ", destroying socket";
    OnError();
    return false;
  }
  // The dump must come before the frame is moved into the write queue.
  delegate()->DumpPacket(*framed, false);
  return WriteOrQueue(std::move(*framed),
                      static_cast<int32_t>(options.packet_id));
}

}  // namespace network
