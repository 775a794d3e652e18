/*
 * Performs the SOCKS5 client handshake, without authentication, over a transport it is given, and
 * afterwards passes payload straight through. Connect enters DoLoop, which writes the greeting,
 * reads the answer, writes the connect request and reads the reply; when the transport is pending,
 * OnIOComplete re-enters the loop at the saved state. Both phases share one write buffer and one
 * read buffer, and a null buffer means the next step starts afresh. Read and Write do not check
 * that the handshake is done, so callers must wait for Connect to succeed.
 */
#include "net/socket/pools/socks5_client_socket.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressTypeIPv4 = 0x01;
constexpr uint8_t kAddressTypeDomain = 0x03;
constexpr uint8_t kAddressTypeIPv6 = 0x04;
// The request carries the host length in a single byte.
constexpr size_t kMaxHostLength = 255;
constexpr int kGreetReplySize = 2;
// Version, reply code, reserved byte, address type and the first address byte. For a domain that
// fifth byte is the name's length, so these five bytes are enough to work out the size of any
// reply.
constexpr int kReplyHeaderSize = 5;
// Version, one method offered, no authentication.
constexpr uint8_t kGreeting[] = {kVersion, 0x01, 0x00};

}  // namespace

// The log is taken from the member because the parameter has already been moved from. The
// transport must not be null.
SOCKS5ClientSocket::SOCKS5ClientSocket(
    std::unique_ptr<StreamSocket> transport_socket,
    const HostAndPort& destination, const TrafficAnnotation& traffic_annotation)
    : transport_socket_(std::move(transport_socket)),
      destination_(destination),
      net_log_(transport_socket_->GetNetLog()),
      traffic_annotation_(traffic_annotation) {}

SOCKS5ClientSocket::~SOCKS5ClientSocket() { Disconnect(); }

// The host is sent as a name, whatever it contains, so resolving it is left to the proxy. Five
// bytes precede the host and two port bytes follow: a 6-character host with port 443 gives 13
// bytes, ending in 0x01 0xbb. The length CHECK holds during a handshake because DoGreetWrite turns
// longer hosts away first.
std::vector<uint8_t> SOCKS5ClientSocket::BuildRequest(
    const HostAndPort& destination) {
  const std::string& host = destination.host();
  CHECK(host.size() <= kMaxHostLength);
  std::vector<uint8_t> request;
  request.reserve(7 + host.size());
  for (uint8_t byte : {kVersion, kCommandConnect, uint8_t{0x00},
                       kAddressTypeDomain, static_cast<uint8_t>(host.size())}) {
    request.push_back(byte);
  }
  for (char c : host) request.push_back(static_cast<uint8_t>(c));
  request.push_back(static_cast<uint8_t>(destination.port() >> 8));
  request.push_back(static_cast<uint8_t>(destination.port() & 0xff));
  return request;
}

int SOCKS5ClientSocket::Connect(NetCompletionCallback callback) {
  // A repeated call after success returns at once and never runs the callback.
  if (completed_handshake_) return OK;
  net_log_.BeginEvent(NetLogEventType::SOCKS5_CONNECT);
  next_state_ = kGreetWrite;
  // An earlier attempt may have stopped halfway through a buffer. The steps reuse any buffer that
  // is not null, so leftovers would be taken for part of this handshake.
  write_buffer_ = nullptr;
  read_buffer_ = nullptr;
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) {
    // Kept only when the handshake is pending; a result that is returned directly does not also
    // run the callback.
    user_callback_ = std::move(callback);
  } else {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SOCKS5_CONNECT, rv);
  }
  return rv;
}

void SOCKS5ClientSocket::Disconnect() {
  completed_handshake_ = false;
  if (transport_socket_) transport_socket_->Disconnect();
  next_state_ = kNone;
  // The caller gets no completion for a Connect that was still pending.
  user_callback_.Reset();
}

bool SOCKS5ClientSocket::IsConnected() const {
  return completed_handshake_ && transport_socket_->IsConnected();
}

bool SOCKS5ClientSocket::IsConnectedAndNoData() const {
  return completed_handshake_ && transport_socket_->IsConnectedAndNoData();
}

int SOCKS5ClientSocket::NegotiatedProtocol() const {
  return transport_socket_->NegotiatedProtocol();
}

bool SOCKS5ClientSocket::GetTlsInfo(SSLInfo* info) {
  return transport_socket_->GetTlsInfo(info);
}

int64_t SOCKS5ClientSocket::TotalReceivedBytes() const {
  return transport_socket_->TotalReceivedBytes();
}

void SOCKS5ClientSocket::ApplyTag(const SocketTag& tag) {
  transport_socket_->ApplyTag(tag);
}

int SOCKS5ClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return transport_socket_->GetPeerAddress(address);
}

int SOCKS5ClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return transport_socket_->GetLocalAddress(address);
}

// The callback is wrapped so that an asynchronous result also marks the socket as used. The
// wrapper is bound to a weak handle, so once this object is destroyed the caller's callback no
// longer runs.
int SOCKS5ClientSocket::Read(NetBuffer* buf, int buf_len,
                             NetCompletionCallback callback) {
  int rv = transport_socket_->Read(
      buf, buf_len,
      base::BindSingleUse(&SOCKS5ClientSocket::OnPayloadComplete,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
  if (rv > 0) was_used_ = true;
  return rv;
}

int SOCKS5ClientSocket::Write(NetBuffer* buf, int buf_len,
                              NetCompletionCallback callback,
                              const TrafficAnnotation& traffic_annotation) {
  int rv = transport_socket_->Write(
      buf, buf_len,
      base::BindSingleUse(&SOCKS5ClientSocket::OnPayloadComplete,
                          weak_factory_.GetWeakHandle(), std::move(callback)),
      traffic_annotation);
  if (rv > 0) was_used_ = true;
  return rv;
}

int SOCKS5ClientSocket::SetReceiveBufferSize(int32_t size) {
  return transport_socket_->SetReceiveBufferSize(size);
}

int SOCKS5ClientSocket::SetSendBufferSize(int32_t size) {
  return transport_socket_->SetSendBufferSize(size);
}

void SOCKS5ClientSocket::OnPayloadComplete(NetCompletionCallback callback,
                                           int result) {
  // Set before the callback runs, since the callback may delete this socket.
  if (result > 0) was_used_ = true;
  std::move(callback).Run(result);
}

NetCompletionCallback SOCKS5ClientSocket::IOCallback() {
  return base::BindSingleUse(&SOCKS5ClientSocket::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

void SOCKS5ClientSocket::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  // The asynchronous end carries no parameters; the phase event that
  // failed has already logged the error.
  net_log_.EndEvent(NetLogEventType::SOCKS5_CONNECT);
  // Must stay the last statement: the callback may delete this socket.
  std::move(user_callback_).Run(rv);
}

// Runs states until one is pending or none is left. Each handler's return value is the next
// handler's input, so the byte count from a write or read reaches its completion state the same
// way whether it came synchronously or through OnIOComplete.
int SOCKS5ClientSocket::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    // Cleared first, so a handler that returns without choosing a next state ends the loop. Both
    // errors and the final success finish that way.
    next_state_ = kNone;
    switch (state) {
      case kGreetWrite:
        net_log_.BeginEvent(NetLogEventType::SOCKS5_GREET_WRITE);
        rv = DoGreetWrite();
        break;
      case kGreetWriteComplete:
        rv = DoWriteComplete(rv, NetLogEventType::SOCKS5_GREET_WRITE,
                             kGreetWrite, kGreetRead);
        break;
      case kGreetRead:
        net_log_.BeginEvent(NetLogEventType::SOCKS5_GREET_READ);
        rv = DoGreetRead();
        break;
      case kGreetReadComplete:
        rv = DoGreetReadComplete(rv);
        net_log_.EndEventWithNetErrorCode(NetLogEventType::SOCKS5_GREET_READ,
                                          rv);
        break;
      case kHandshakeWrite:
        net_log_.BeginEvent(NetLogEventType::SOCKS5_HANDSHAKE_WRITE);
        rv = DoHandshakeWrite();
        break;
      case kHandshakeWriteComplete:
        rv = DoWriteComplete(rv, NetLogEventType::SOCKS5_HANDSHAKE_WRITE,
                             kHandshakeWrite, kHandshakeRead);
        break;
      case kHandshakeRead:
        net_log_.BeginEvent(NetLogEventType::SOCKS5_HANDSHAKE_READ);
        rv = DoHandshakeRead();
        break;
      case kHandshakeReadComplete:
        rv = DoHandshakeReadComplete(rv);
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::SOCKS5_HANDSHAKE_READ, rv);
        break;
      case kNone:
        NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != kNone);
  return rv;
}

int SOCKS5ClientSocket::DoGreetWrite() {
  // Checked before anything is sent, so an oversized host costs no round trip.
  if (destination_.host().size() > kMaxHostLength) {
    net_log_.AddEntry(NetLogEventType::SOCKS_HOSTNAME_TOO_BIG);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  // After a partial write this state runs again and must go on with the bytes that are left, so
  // the buffer is only built when there is none.
  if (!write_buffer_) {
    // The buffer borrows kGreeting without copying it; the array has static storage and outlives
    // any pending write.
    auto greeting = MakeNetBuffer<BorrowedNetBuffer>(
        const_cast<uint8_t*>(kGreeting), sizeof(kGreeting));
    write_buffer_ =
        ConsumableNetBuffer::Create(std::move(greeting), sizeof(kGreeting));
  }
  // Set before the write, because a pending write leaves the loop and OnIOComplete resumes from
  // this state.
  next_state_ = kGreetWriteComplete;
  return transport_socket_->Write(write_buffer_.get(), write_buffer_->size(),
                                  IOCallback(), traffic_annotation_);
}

// Shared by both writes. If 1 of the 3 greeting bytes is taken, 2 remain and `again` runs; once
// the buffer is empty it is dropped, so the next phase builds its own.
int SOCKS5ClientSocket::DoWriteComplete(int result, NetLogEventType event,
                                        State again, State next) {
  net_log_.EndEventWithNetErrorCode(event, result < 0 ? result : OK);
  if (result < 0) return result;
  write_buffer_->Consume(result);
  if (write_buffer_->size() > 0) {
    next_state_ = again;
  } else {
    write_buffer_ = nullptr;
    next_state_ = next;
  }
  return OK;
}

int SOCKS5ClientSocket::DoGreetRead() {
  next_state_ = kGreetReadComplete;
  if (!read_buffer_) {
    read_buffer_ = ResizableNetBuffer::Create();
    // Sized to exactly the expected answer, so a read cannot take in bytes that belong to a later
    // message.
    read_buffer_->SetCapacity(kGreetReplySize);
  }
  return transport_socket_->Read(read_buffer_.get(), read_buffer_->size(),
                                 IOCallback());
}

int SOCKS5ClientSocket::DoGreetReadComplete(int result) {
  if (result < 0) return result;
  if (result == 0) {
    net_log_.AddEntry(
        NetLogEventType::SOCKS_UNEXPECTEDLY_CLOSED_DURING_GREETING);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  // Moving the offset leaves size() as the part still missing: after 1 of 2 bytes it is 1, and the
  // read state runs again.
  read_buffer_->SetOffset(read_buffer_->offset() + result);
  if (read_buffer_->size() > 0) {
    next_state_ = kGreetRead;
    return OK;
  }
  // The offset is now at the end, so the reply is looked at through the whole span, from its first
  // byte.
  std::span<uint8_t> reply = read_buffer_->WholeSpan();
  if (reply[0] != kVersion) {
    net_log_.AddEventWithIntParams(NetLogEventType::SOCKS_UNEXPECTED_VERSION,
                                   "version", reply[0]);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  // Only method 0 was offered, so any other answer, a refusal included, ends the handshake.
  if (reply[1] != 0x00) {
    net_log_.AddEventWithIntParams(NetLogEventType::SOCKS_UNEXPECTED_AUTH,
                                   "method", reply[1]);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  // Dropped so that the reply read starts with a new buffer of its own size.
  read_buffer_ = nullptr;
  next_state_ = kHandshakeWrite;
  return OK;
}

int SOCKS5ClientSocket::DoHandshakeWrite() {
  next_state_ = kHandshakeWriteComplete;
  if (!write_buffer_) {
    NetBufferRef<VectorNetBuffer> request =
        MakeNetBuffer<VectorNetBuffer>(BuildRequest(destination_));
    int size = request->size();
    write_buffer_ = ConsumableNetBuffer::Create(std::move(request), size);
  }
  return transport_socket_->Write(write_buffer_.get(), write_buffer_->size(),
                                  IOCallback(), traffic_annotation_);
}

int SOCKS5ClientSocket::DoHandshakeRead() {
  next_state_ = kHandshakeReadComplete;
  if (!read_buffer_) {
    read_buffer_ = ResizableNetBuffer::Create();
    read_buffer_->SetCapacity(kReplyHeaderSize);
  }
  return transport_socket_->Read(read_buffer_.get(), read_buffer_->size(),
                                 IOCallback());
}

// Takes the reply in two stages: the 5-byte header, then the rest once its size is known. An IPv4
// reply arriving as 3, 2 and 5 bytes asks for more at offset 3, checks the header at 5 and
// finishes at 10.
int SOCKS5ClientSocket::DoHandshakeReadComplete(int result) {
  if (result < 0) return result;
  if (result == 0) {
    net_log_.AddEntry(
        NetLogEventType::SOCKS_UNEXPECTEDLY_CLOSED_DURING_HANDSHAKE);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  read_buffer_->SetOffset(read_buffer_->offset() + result);
  // The first buffer holds only five bytes, so reads cannot skip past this offset. Every full
  // reply is at least 7 bytes long, so the header is never mistaken for the end.
  if (read_buffer_->offset() == kReplyHeaderSize) {
    int rv = CheckReplyHeader();
    if (rv != OK) return rv;
    next_state_ = kHandshakeRead;
    return OK;
  }
  if (read_buffer_->size() > 0) {
    next_state_ = kHandshakeRead;
    return OK;
  }
  completed_handshake_ = true;
  read_buffer_ = nullptr;
  return OK;
}

// On success grows the buffer to the whole reply, whose bound address is
// read and ignored.
int SOCKS5ClientSocket::CheckReplyHeader() {
  std::span<uint8_t> header = read_buffer_->WholeSpan();
  // A nonzero reserved byte fails here too, and is logged under the version event with the version
  // byte.
  if (header[0] != kVersion || header[2] != 0x00) {
    net_log_.AddEventWithIntParams(NetLogEventType::SOCKS_UNEXPECTED_VERSION,
                                   "version", header[0]);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  if (header[1] != 0x00) {
    net_log_.AddEventWithIntParams(NetLogEventType::SOCKS_SERVER_ERROR,
                                   "error_code", header[1]);
    return ERR_SOCKS_CONNECTION_FAILED;
  }
  int reply_size = 0;
  switch (header[3]) {
    case kAddressTypeDomain:
      // Four fixed bytes, one length byte, the name and two port bytes: a 10-character name gives
      // 17. The fixed sizes below add up the same way, 4 + 4 + 2 for IPv4 and 4 + 16 + 2 for IPv6.
      reply_size = header[4] + 7;
      break;
    case kAddressTypeIPv4:
      reply_size = 10;
      break;
    case kAddressTypeIPv6:
      reply_size = 22;
      break;
    default:
      net_log_.AddEventWithIntParams(
          NetLogEventType::SOCKS_UNKNOWN_ADDRESS_TYPE, "address_type",
          header[3]);
      return ERR_SOCKS_CONNECTION_FAILED;
  }
  // Grown to the exact reply size, so payload the server sends right behind the reply stays in the
  // transport for the first Read.
  read_buffer_->SetCapacity(reply_size);
  return OK;
}

}  // namespace net
