/*
 * Runs the SOCKS4 handshake as a state machine over a transport socket it owns, then forwards
 * reads and writes to that socket. Connect starts DoLoop at name resolution; the address found
 * there goes into the request, and the proxy's reply decides the result. A step that starts an
 * operation names its completion state first, so OnIOComplete can re-enter DoLoop with the result
 * when the operation was pending. A granted reply sets completed_handshake_, which gates
 * IsConnected, and Disconnect clears it again.
 */
#include "net/socket/pools/socks_client_socket.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// One version byte, one status byte, two of port and four of address. The handshake checks the
// first two and ignores the other six, but must still read them, or they would reach the caller as
// payload.
constexpr int kReplySize = 8;
// Goes into the request only; the reply's version byte is 0, not 4.
constexpr uint8_t kVersion = 0x04;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kStatusGranted = 0x5A;
constexpr uint8_t kStatusHostUnreachable = 0x5C;

}  // namespace

// Starts no I/O. net_log_ is read through the member transport_socket_, as the parameter of the
// same name has been moved from; this works because the header declares transport_socket_ before
// net_log_.
SOCKSClientSocket::SOCKSClientSocket(
    std::unique_ptr<StreamSocket> transport_socket,
    const HostAndPort& destination,
    const NetworkAnonymizationKey& network_anonymization_key,
    NetRequestPriority priority, HostResolver* host_resolver,
    SecureDnsPolicy secure_dns_policy,
    const TrafficAnnotation& traffic_annotation)
    : transport_socket_(std::move(transport_socket)),
      host_resolver_(host_resolver),
      secure_dns_policy_(secure_dns_policy),
      destination_(destination),
      network_anonymization_key_(network_anonymization_key),
      priority_(priority),
      net_log_(transport_socket_->GetNetLog()),
      traffic_annotation_(traffic_annotation) {}

SOCKSClientSocket::~SOCKSClientSocket() { Disconnect(); }

std::vector<uint8_t> SOCKSClientSocket::BuildRequest(const IPAddress& address,
                                                     uint16_t port) {
  // The address field has no length of its own, so 16 bytes of IPv6 would be taken for an IPv4
  // address followed by a user id.
  CHECK(address.IsIPv4());
  std::vector<uint8_t> request = {kVersion, kCommandConnect,
                                  static_cast<uint8_t>(port >> 8),
                                  static_cast<uint8_t>(port & 0xff)};
  for (uint8_t byte : address.bytes()) request.push_back(byte);
  request.push_back(0x00);  // empty user id
  return request;
}

// Returns OK at once if the handshake is already done. Otherwise a result other than
// ERR_IO_PENDING is final and `callback` is dropped without being run; it is kept just for the
// pending case, where OnIOComplete runs it and closes the log event.
int SOCKSClientSocket::Connect(NetCompletionCallback callback) {
  if (completed_handshake_) return OK;
  next_state_ = kResolveHost;
  net_log_.BeginEvent(NetLogEventType::SOCKS_CONNECT);
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) {
    user_callback_ = std::move(callback);
  } else {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SOCKS_CONNECT, rv);
  }
  return rv;
}

// Also the destructor's whole work. A Connect still pending is given up silently: its callback is
// reset, not run with an error.
void SOCKSClientSocket::Disconnect() {
  completed_handshake_ = false;
  resolve_request_.reset();
  if (transport_socket_) transport_socket_->Disconnect();
  next_state_ = kNone;
  user_callback_.Reset();
}

// False during the handshake even though the TCP connection to the proxy is up, since payload
// can't flow before the proxy grants the request.
bool SOCKSClientSocket::IsConnected() const {
  return completed_handshake_ && transport_socket_->IsConnected();
}

bool SOCKSClientSocket::IsConnectedAndNoData() const {
  return completed_handshake_ && transport_socket_->IsConnectedAndNoData();
}

int SOCKSClientSocket::NegotiatedProtocol() const {
  return transport_socket_->NegotiatedProtocol();
}

bool SOCKSClientSocket::GetTlsInfo(SSLInfo* info) {
  return transport_socket_->GetTlsInfo(info);
}

int64_t SOCKSClientSocket::TotalReceivedBytes() const {
  return transport_socket_->TotalReceivedBytes();
}

void SOCKSClientSocket::ApplyTag(const SocketTag& tag) {
  transport_socket_->ApplyTag(tag);
}

int SOCKSClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return transport_socket_->GetPeerAddress(address);
}

int SOCKSClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return transport_socket_->GetLocalAddress(address);
}

// A result reaches was_used_ by one of two ways: a byte count returned directly is noted here, a
// later one in OnPayloadComplete, which then runs the caller's callback.
int SOCKSClientSocket::Read(NetBuffer* buf, int buf_len,
                            NetCompletionCallback callback) {
  int rv = transport_socket_->Read(
      buf, buf_len,
      base::BindSingleUse(&SOCKSClientSocket::OnPayloadComplete,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
  if (rv > 0) was_used_ = true;
  return rv;
}

// Unlike Read, hands the callback down unwrapped, so just a byte count returned directly marks the
// socket as used.
int SOCKSClientSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) {
  int rv = transport_socket_->ReadWhenReady(buf, buf_len, std::move(callback));
  if (rv > 0) was_used_ = true;
  return rv;
}

int SOCKSClientSocket::CancelReadWhenReady() {
  return transport_socket_->CancelReadWhenReady();
}

// Payload goes out under the caller's annotation; the member traffic_annotation_ covers the
// handshake request.
int SOCKSClientSocket::Write(NetBuffer* buf, int buf_len,
                             NetCompletionCallback callback,
                             const TrafficAnnotation& traffic_annotation) {
  int rv = transport_socket_->Write(
      buf, buf_len,
      base::BindSingleUse(&SOCKSClientSocket::OnPayloadComplete,
                          weak_factory_.GetWeakHandle(), std::move(callback)),
      traffic_annotation);
  if (rv > 0) was_used_ = true;
  return rv;
}

int SOCKSClientSocket::SetReceiveBufferSize(int32_t size) {
  return transport_socket_->SetReceiveBufferSize(size);
}

int SOCKSClientSocket::SetSendBufferSize(int32_t size) {
  return transport_socket_->SetSendBufferSize(size);
}

void SOCKSClientSocket::OnPayloadComplete(NetCompletionCallback callback,
                                          int result) {
  // Must come before the callback runs, because the callback may delete this socket.
  if (result > 0) was_used_ = true;
  std::move(callback).Run(result);
}

NetCompletionCallback SOCKSClientSocket::IOCallback() {
  return base::BindSingleUse(&SOCKSClientSocket::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

// Picks up the handshake after a pending step. If the next step is pending too, user_callback_
// stays for a later round. The log event is ended before the callback runs, and no member is
// touched after it, as the caller may delete the socket there.
void SOCKSClientSocket::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::SOCKS_CONNECT, rv);
  std::move(user_callback_).Run(rv);
}

int SOCKSClientSocket::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    // Cleared before the step runs, so a step that names no successor ends the loop. That is how
    // completion steps stop on an error: they return it before setting next_state_. An error from
    // a starting step still passes through its completion step, whose state is already set.
    next_state_ = kNone;
    switch (state) {
      case kResolveHost: rv = DoResolveHost(); break;
      case kResolveHostComplete: rv = DoResolveHostComplete(rv); break;
      case kHandshakeWrite: rv = DoHandshakeWrite(); break;
      case kHandshakeWriteComplete: rv = DoHandshakeWriteComplete(rv); break;
      case kHandshakeRead: rv = DoHandshakeRead(); break;
      case kHandshakeReadComplete: rv = DoHandshakeReadComplete(rv); break;
      case kNone: NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != kNone);
  return rv;
}

int SOCKSClientSocket::DoResolveHost() {
  next_state_ = kResolveHostComplete;
  // The protocol carries only an IPv4 address.
  ResolveOptions options;
  options.dns_query_type = DnsQueryType::A;
  options.initial_priority = priority_;
  options.secure_dns_policy = secure_dns_policy_;
  resolve_request_ = host_resolver_->CreateRequest(
      destination_, network_anonymization_key_, net_log_, options);
  return resolve_request_->Start(IOCallback());
}

int SOCKSClientSocket::DoResolveHostComplete(int result) {
  // Saved before the result is checked, since the details matter most when resolution failed.
  resolve_error_info_ = resolve_request_->GetResolveErrorInfo();
  if (result != OK) return result;
  next_state_ = kHandshakeWrite;
  return OK;
}

int SOCKSClientSocket::DoHandshakeWrite() {
  next_state_ = kHandshakeWriteComplete;
  // Built on the first pass only. After a partial write this step runs again with the unsent rest
  // in the buffer, and rebuilding it would send the start of the request twice.
  if (!write_buffer_) {
    const EndpointList& addresses = resolve_request_->GetAddressResults();
    CHECK(!addresses.empty());
    // The first address is the one the proxy gets; a refusal ends the handshake without trying the
    // others.
    const IPAddress& address = addresses.front().address();
    CHECK(address.IsIPv4());
    NetBufferRef<VectorNetBuffer> request = MakeNetBuffer<VectorNetBuffer>(
        BuildRequest(address, destination_.port()));
    // Read before the move below, which leaves `request` without its buffer.
    int size = request->size();
    write_buffer_ = ConsumableNetBuffer::Create(std::move(request), size);
  }
  return transport_socket_->Write(write_buffer_.get(), write_buffer_->size(),
                                  IOCallback(), traffic_annotation_);
}

int SOCKSClientSocket::DoHandshakeWriteComplete(int result) {
  if (result < 0) return result;
  // If 4 of the 9 bytes were written, 5 remain and kHandshakeWrite runs again; once 0 remain, the
  // reply is read.
  write_buffer_->Consume(result);
  if (write_buffer_->size() > 0) {
    next_state_ = kHandshakeWrite;
  } else {
    write_buffer_ = nullptr;
    next_state_ = kHandshakeRead;
  }
  return OK;
}

int SOCKSClientSocket::DoHandshakeRead() {
  next_state_ = kHandshakeReadComplete;
  if (!read_buffer_) {
    read_buffer_ = ResizableNetBuffer::Create();
    read_buffer_->SetCapacity(kReplySize);
  }
  // Asks for no more than the missing part of the reply. Payload that follows right behind it
  // stays in the transport for the caller's first Read.
  return transport_socket_->Read(read_buffer_.get(), read_buffer_->size(),
                                 IOCallback());
}

int SOCKSClientSocket::DoHandshakeReadComplete(int result) {
  if (result < 0) return result;
  // The proxy closed the connection before the 8 bytes were complete.
  if (result == 0) return ERR_CONNECTION_CLOSED;
  // Moves past what has arrived, so size() is what is still missing: after a read of 3 bytes it is
  // 5, and the next read appends to them.
  read_buffer_->SetOffset(read_buffer_->offset() + result);
  if (read_buffer_->size() > 0) {
    next_state_ = kHandshakeRead;
    return OK;
  }
  // The offset now stands at the end of the reply, so its fields are taken from the whole buffer.
  // Both are copied out before the buffer is released.
  const uint8_t version = read_buffer_->WholeSpan()[0];
  const uint8_t status = read_buffer_->WholeSpan()[1];
  read_buffer_ = nullptr;
  if (version != 0x00) return ERR_SOCKS_CONNECTION_FAILED;
  if (status == kStatusGranted) {
    completed_handshake_ = true;
    return OK;
  }
  // This one refusal gets its own error; any other status than granted falls through to the
  // general failure below.
  if (status == kStatusHostUnreachable) {
    return ERR_SOCKS_CONNECTION_HOST_UNREACHABLE;
  }
  return ERR_SOCKS_CONNECTION_FAILED;
}

}  // namespace net
