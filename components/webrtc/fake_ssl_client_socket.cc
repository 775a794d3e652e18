/*
 * Wraps a transport socket so that its connection opens with a fixed, SSL-looking exchange, after
 * which data passes through unchanged and unencrypted. Connect runs a small state machine: connect
 * the transport, write the canned client hello, then read the reply and compare it byte for byte
 * with the canned server hello. Steps that finish at once continue in a loop, and pending ones
 * resume it from their completion handlers. The two buffers remember progress over partial writes
 * and reads, and Disconnect rewinds them for another Connect.
 */
#include "components/webrtc/fake_ssl_client_socket.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// An SSL 2.0-format CLIENT-HELLO announcing version 3.1: 2-byte header
// (70 bytes follow), type, version, spec length 45, no session id, a
// 16-byte challenge, the fifteen specs, the challenge.
constexpr uint8_t kClientHello[] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10,
    // Cipher specs.
    0x07, 0x00, 0xc0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x2f,
    0x00, 0x00, 0x35, 0x00, 0x00, 0x0a, 0x03, 0x00, 0x80, 0x01, 0x00, 0x80,
    0x00, 0x00, 0x09, 0x06, 0x00, 0x40, 0x00, 0x00, 0x64, 0x00, 0x00, 0x62,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x02, 0x00, 0x80,
    // Challenge.
    0x5a, 0x7e, 0x31, 0x09, 0xc4, 0x6b, 0x22, 0xd0, 0x8f, 0x13, 0xb5, 0x4e,
    0x77, 0x02, 0xe9, 0x3c};
// Eleven leading bytes, 45 of specs and 16 of challenge; the header's 70 leaves out its own two
// bytes.
static_assert(sizeof(kClientHello) == 72);

// One handshake record (74 bytes) holding a 70-byte ServerHello for
// version 3.1: random, a 32-byte session id, a cipher suite, no
// compression.
constexpr uint8_t kServerHello[] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01,
    // Server random.
    0x4f, 0x19, 0x8b, 0xe2, 0x30, 0x6d, 0xa7, 0x51, 0x0c, 0xf3, 0x94, 0x2e,
    0x68, 0xbd, 0x05, 0x7a, 0xc1, 0x3f, 0x82, 0x5e, 0x17, 0xe0, 0x49, 0xa6,
    0x2b, 0xd8, 0x73, 0x0f, 0x96, 0x44, 0xcd, 0x18,
    // Session id.
    0x20, 0x8a, 0x5d, 0x26, 0xf1, 0x03, 0xb9, 0x6e, 0x47, 0xdc, 0x12, 0x85,
    0x39, 0xae, 0x60, 0xf7, 0x2c, 0x9b, 0x54, 0x0e, 0xc3, 0x7d, 0x18, 0xe6,
    0xa1, 0x4b, 0x32, 0xfd, 0x69, 0x07, 0xb4, 0x5a, 0x8f,
    // Cipher suite, compression.
    0x00, 0x05, 0x00};
// A 5-byte record header and the 74 bytes it announces, which are a 4-byte handshake header and
// the 70-byte body.
static_assert(sizeof(kServerHello) == 79);

constexpr TrafficAnnotation kTrafficAnnotation{3556498};

}  // namespace

// static
std::span<const uint8_t> FakeSSLClientSocket::FakeSSLClientHello() {
  // The array has static storage, so the span stays valid without any socket.
  return kClientHello;
}
// static
std::span<const uint8_t> FakeSSLClientSocket::FakeSSLServerHello() {
  return kServerHello;
}

FakeSSLClientSocket::FakeSSLClientSocket(
    std::unique_ptr<StreamSocket> transport_socket)
    : transport_socket_(std::move(transport_socket)) {
  // Later calls use the transport without testing it for null.
  CHECK(transport_socket_);
  // The constant is copied because the transport writes from a reference-counted buffer, not from
  // a plain array.
  auto hello = SizedNetBuffer::Create(sizeof(kClientHello));
  std::memcpy(hello->data(), kClientHello, sizeof(kClientHello));
  write_buf_ = ConsumableNetBuffer::Create(std::move(hello),
                                           sizeof(kClientHello));
  // Sized to exactly the expected reply, so the handshake can never read past it. Bytes the peer
  // sends right behind the reply stay in the transport for the first Read.
  read_buf_ = ConsumableNetBuffer::Create(
      SizedNetBuffer::Create(sizeof(kServerHello)), sizeof(kServerHello));
}

FakeSSLClientSocket::~FakeSSLClientSocket() = default;

// Does not check that the handshake is over. A caller must wait for Connect to finish, or it would
// take bytes the handshake needs to compare.
int FakeSSLClientSocket::Read(NetBuffer* buf, int buf_len,
                              NetCompletionCallback callback) {
  return transport_socket_->Read(buf, buf_len, std::move(callback));
}
int FakeSSLClientSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                       NetCompletionCallback callback) {
  return transport_socket_->ReadWhenReady(buf, buf_len, std::move(callback));
}
int FakeSSLClientSocket::CancelReadWhenReady() {
  return transport_socket_->CancelReadWhenReady();
}
int FakeSSLClientSocket::Write(NetBuffer* buf, int buf_len,
                               NetCompletionCallback callback,
                               const TrafficAnnotation& traffic_annotation) {
  return transport_socket_->Write(buf, buf_len, std::move(callback),
                                  traffic_annotation);
}
int FakeSSLClientSocket::SetReceiveBufferSize(int32_t size) {
  return transport_socket_->SetReceiveBufferSize(size);
}
int FakeSSLClientSocket::SetSendBufferSize(int32_t size) {
  return transport_socket_->SetSendBufferSize(size);
}

void FakeSSLClientSocket::SetPreConnectHook(PreConnectHook /*hook*/) {
  LOG(FATAL) << "the disguised socket takes no pre-connect hook";
}

int FakeSSLClientSocket::Connect(NetCompletionCallback callback) {
  next_handshake_state_ = STATE_CONNECT;
  int rv = DoHandshakeLoop();
  // Kept only when the result is still to come. A result known at once is the return value, and
  // the callback is then dropped without being run.
  if (rv == ERR_IO_PENDING) user_connect_callback_ = std::move(callback);
  return rv;
}

// Runs steps until one is pending, fails or completes the handshake. A step asks for a successor
// by setting next_handshake_state_.
int FakeSSLClientSocket::DoHandshakeLoop() {
  int rv = OK;
  do {
    HandshakeState state = next_handshake_state_;
    // Cleared before the step runs, so a step that fails and sets nothing ends the loop with its
    // error.
    next_handshake_state_ = STATE_NONE;
    switch (state) {
      case STATE_CONNECT:
        rv = DoConnect();
        break;
      case STATE_SEND_CLIENT_HELLO:
        rv = DoSendClientHello();
        break;
      case STATE_VERIFY_SERVER_HELLO:
        rv = DoVerifyServerHello();
        break;
      // Reached when the loop is entered with no state set, so handlers must set one first.
      default:
        LOG(ERROR) << "unexpected state: " << state;
        return ERR_UNEXPECTED;
    }
    // The state is STATE_NONE while an operation is pending; its completion handler sets the next
    // one.
    if (rv == ERR_IO_PENDING) return rv;
  } while (next_handshake_state_ != STATE_NONE);
  return rv;
}

void FakeSSLClientSocket::FinishConnect(int result) {
  next_handshake_state_ = STATE_NONE;
  // Comes last here and in the handlers that call this, so no member is touched once the caller
  // has its result.
  std::move(user_connect_callback_).Run(result);
}

int FakeSSLClientSocket::DoConnect() {
  // The weak handle turns a completion that arrives after destruction or Disconnect into a no-op.
  int rv = transport_socket_->Connect(base::BindSingleUse(
      &FakeSSLClientSocket::OnConnectDone, weak_factory_.GetWeakHandle()));
  if (rv == OK) next_handshake_state_ = STATE_SEND_CLIENT_HELLO;
  return rv;
}

void FakeSSLClientSocket::OnConnectDone(int result) {
  if (result == OK) {
    next_handshake_state_ = STATE_SEND_CLIENT_HELLO;
    result = DoHandshakeLoop();
    // A later step is now pending, and its own handler will report the result.
    if (result == ERR_IO_PENDING) return;
  }
  FinishConnect(result);
}

int FakeSSLClientSocket::DoSendClientHello() {
  int rv = transport_socket_->Write(
      write_buf_.get(), write_buf_->size(),
      base::BindSingleUse(&FakeSSLClientSocket::OnSendClientHelloDone,
                          weak_factory_.GetWeakHandle()),
      kTrafficAnnotation);
  // Covers ERR_IO_PENDING as well as real errors; either way the state stays STATE_NONE.
  if (rv < 0) return rv;
  ProcessSendClientHelloDone(static_cast<size_t>(rv));
  return OK;
}

// Repeats the write until the hello is out. If 50 of 72 bytes were written, 50 are consumed and
// the next round offers the remaining 22.
void FakeSSLClientSocket::ProcessSendClientHelloDone(size_t written) {
  if (written < static_cast<size_t>(write_buf_->size())) {
    write_buf_->Consume(static_cast<int>(written));
    next_handshake_state_ = STATE_SEND_CLIENT_HELLO;
  } else {
    next_handshake_state_ = STATE_VERIFY_SERVER_HELLO;
  }
}

void FakeSSLClientSocket::OnSendClientHelloDone(int result) {
  if (result >= 0) {
    ProcessSendClientHelloDone(static_cast<size_t>(result));
    result = DoHandshakeLoop();
    if (result == ERR_IO_PENDING) return;
  }
  FinishConnect(result);
}

int FakeSSLClientSocket::DoVerifyServerHello() {
  int rv = transport_socket_->Read(
      read_buf_.get(), read_buf_->size(),
      base::BindSingleUse(&FakeSSLClientSocket::OnVerifyServerHelloDone,
                          weak_factory_.GetWeakHandle()));
  if (rv < 0) return rv;
  return ProcessVerifyServerHelloDone(static_cast<size_t>(rv));
}

int FakeSSLClientSocket::ProcessVerifyServerHelloDone(size_t read) {
  // Zero bytes mean the peer closed the connection before the reply was complete.
  if (read == 0) return ERR_UNEXPECTED;
  // The bytes already matched are the full size minus what the buffer still expects. After a first
  // read of 30, 49 remain and the offset is 79 - 49 = 30.
  const size_t offset = sizeof(kServerHello) - read_buf_->size();
  // Compares only the new bytes, so a wrong reply fails at the first chunk that differs.
  if (std::memcmp(read_buf_->data(), kServerHello + offset, read) != 0)
    return ERR_UNEXPECTED;
  if (read < static_cast<size_t>(read_buf_->size())) {
    read_buf_->Consume(static_cast<int>(read));
    next_handshake_state_ = STATE_VERIFY_SERVER_HELLO;
  } else {
    next_handshake_state_ = STATE_NONE;
    handshake_completed_ = true;
  }
  // OK stands for both a matching part and the whole reply; handshake_completed_ tells them apart.
  return OK;
}

void FakeSSLClientSocket::OnVerifyServerHelloDone(int result) {
  if (result >= 0) {
    result = ProcessVerifyServerHelloDone(static_cast<size_t>(result));
    // A completed handshake must not enter the loop again: with STATE_NONE it would turn success
    // into ERR_UNEXPECTED.
    if (result == OK && !handshake_completed_) {
      result = DoHandshakeLoop();
      if (result == ERR_IO_PENDING) return;
    }
  }
  FinishConnect(result);
}

// Nothing is left to confirm once Connect has succeeded, so the callback is never run.
int FakeSSLClientSocket::ConfirmReady(NetCompletionCallback /*callback*/) {
  return OK;
}

void FakeSSLClientSocket::Disconnect() {
  transport_socket_->Disconnect();
  next_handshake_state_ = STATE_NONE;
  handshake_completed_ = false;
  // Drops a waiting Connect callback without running it.
  user_connect_callback_ = NetCompletionCallback();
  // Completions of the old connection must not drive the new one.
  weak_factory_.InvalidateAll();
  // Rewinds both buffers, so the next Connect sends the whole hello and compares the reply from
  // its first byte.
  write_buf_->SetConsumed(0);
  read_buf_->SetConsumed(0);
}

// During the handshake the transport is already connected, but this socket must not yet pass as
// ready for data.
bool FakeSSLClientSocket::IsConnected() const {
  return handshake_completed_ && transport_socket_->IsConnected();
}
bool FakeSSLClientSocket::IsConnectedAndNoData() const {
  return handshake_completed_ && transport_socket_->IsConnectedAndNoData();
}
int FakeSSLClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return transport_socket_->GetPeerAddress(address);
}
int FakeSSLClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return transport_socket_->GetLocalAddress(address);
}
const SourcedNetLog& FakeSSLClientSocket::GetNetLog() const {
  return transport_socket_->GetNetLog();
}
bool FakeSSLClientSocket::WasUsed() const {
  return transport_socket_->WasUsed();
}
int FakeSSLClientSocket::NegotiatedProtocol() const {
  return transport_socket_->NegotiatedProtocol();
}
// Reports what the transport knows; the canned hellos negotiate nothing of their own.
bool FakeSSLClientSocket::GetTlsInfo(SSLInfo* info) {
  return transport_socket_->GetTlsInfo(info);
}
void FakeSSLClientSocket::TlsCertRequestInfo(SSLCertRequestInfo* /*info*/) {
  LOG(FATAL) << "the disguised socket never asks for a client certificate";
}
// Every byte arrives through the transport, the disguise's reply included,
// and a tag belongs on the socket that carries the traffic: a count of
// nothing or a dropped tag would hide this socket's traffic from its
// accounting.
int64_t FakeSSLClientSocket::TotalReceivedBytes() const {
  return transport_socket_->TotalReceivedBytes();
}
void FakeSSLClientSocket::ApplyTag(const SocketTag& tag) {
  transport_socket_->ApplyTag(tag);
}

}  // namespace net
