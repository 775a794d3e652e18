#include "net/server/server_web_socket.h"

#include <algorithm>

#include "base/base64.h"
#include "base/check.h"
#include "base/logging.h"
#include "base/strings/utf_validation.h"
#include "net/server/connection_write_queue.h"
#include "net/server/http_connection.h"
#include "net/server/http_server.h"
#include "net/server/server_request.h"
#include "net/websockets/websocket_deflate_parameters.h"
#include "net/websockets/websocket_frame.h"

namespace net {

ServerWebSocket::ServerWebSocket(HttpServer* server, HttpConnection* connection,
                                 std::unique_ptr<WebSocketFrameCodec> codec,
                                 std::string handshake)
    : server_(server),
      connection_(connection),
      codec_(std::move(codec)),
      handshake_(std::move(handshake)) {}

ServerWebSocket::~ServerWebSocket() = default;

// static
std::unique_ptr<ServerWebSocket> ServerWebSocket::Create(
    HttpServer* server, HttpConnection* connection,
    const ServerRequest& request, std::string* refusal) {
  if (request.method != "GET") {
    *refusal = "Invalid request format. A WebSocket upgrade must use GET.";
    return nullptr;
  }
  const std::string_view version =
      request.GetHeaderView("sec-websocket-version");
  // 13 is the version of the standard protocol; 8 named a draft whose
  // clients are long gone, and a client asking for it would not be
  // speaking what this end speaks.
  if (version != "13") {
    *refusal = "Invalid request format. The version is not valid.";
    return nullptr;
  }
  const std::string_view key = request.GetHeaderView("sec-websocket-key");
  if (key.empty()) {
    *refusal =
        "Invalid request format. Sec-WebSocket-Key is empty or isn't "
        "specified.";
    return nullptr;
  }
  // The key is a nonce of 16 bytes in base64. Anything else is not a
  // client of the protocol, whatever its other headers say.
  constexpr size_t kKeyNonceSize = 16;
  std::string nonce;
  if (!base::DecodeBase64(key, &nonce) || nonce.size() != kKeyNonceSize) {
    *refusal =
        "Invalid request format. Sec-WebSocket-Key is not 16 bytes in "
        "base64.";
    return nullptr;
  }
  std::unique_ptr<WebSocketFrameCodec> codec;
  std::string extensions_line;
  auto offer = request.headers.find("sec-websocket-extensions");
  if (offer == request.headers.end()) {
    codec = WebSocketFrameCodec::CreateServer();
  } else {
    DeflateParameters parameters;
    std::string failure;
    codec = WebSocketFrameCodec::CreateServer(offer->second, &parameters,
                                              &failure);
    if (!codec) {
      *refusal = "Invalid request format. " + failure + ".";
      return nullptr;
    }
    if (codec->deflate_enabled()) {
      extensions_line = "Sec-WebSocket-Extensions: " +
                        DeflateParametersToExtension(parameters).ToString() +
                        "\r\n";
    }
  }
  std::string handshake =
      "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
      "Upgrade: WebSocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      ComputeWebSocketAcceptKey(key) + "\r\n" + extensions_line + "\r\n";
  return std::unique_ptr<ServerWebSocket>(new ServerWebSocket(
      server, connection, std::move(codec), std::move(handshake)));
}

void ServerWebSocket::Accept() {
  if (state_ != State::kAwaitingAccept) return;
  state_ = State::kOpen;
  server_->SendRaw(connection_->id(), handshake_);
}

FrameReadResult ServerWebSocket::Read(std::string* message) {
  ConnectionReadBuffer* read_buf = connection_->read_buf();
  size_t consumed = 0;
  switch (state_) {
    case State::kAwaitingAccept:
      return FrameReadResult::kError;
    case State::kClosed:
      return FrameReadResult::kClose;
    case State::kClosing: {
      const FrameReadResult result =
          codec_->SkipFrames(read_buf->ReadData(), &consumed);
      read_buf->DidConsume(static_cast<int>(consumed));
      if (result == FrameReadResult::kClose) state_ = State::kClosed;
      return result;
    }
    case State::kOpen:
      break;
  }
  codec_->set_max_message_size(MaxMessageSize());
  FrameReadResult result =
      codec_->DecodeFrame(read_buf->ReadData(), &consumed, message);
  read_buf->DidConsume(static_cast<int>(consumed));
  if (result == FrameReadResult::kClose) {
    static constexpr char kNormalClosure[] = {'\x03', '\xE8'};  // 1000
    std::string frame;
    codec_->EncodeCloseFrame(std::string_view(kNormalClosure, 2), &frame);
    server_->SendRawBeyondMaxSize(connection_->id(), std::move(frame));
    state_ = State::kClosed;
  } else if (result == FrameReadResult::kPing) {
    Send(*message, kOpCodePong);
  }
  return result;
}

size_t ServerWebSocket::MaxMessageSize() const {
  // No message beyond its bound, nor beyond what the connection would
  // buffer.
  return std::min(HttpServer::kMaxWebSocketMessageSize,
                  static_cast<size_t>(connection_->read_buf()->max_size()));
}

size_t ServerWebSocket::BufferedMessageSize() const {
  if (state_ != State::kOpen) return 0;
  return codec_->pending_size() +
         static_cast<size_t>(connection_->read_buf()->ReadDataSize());
}

void ServerWebSocket::Send(std::string_view message, int op_code) {
  // Nothing goes out before the handshake was answered, nor after a close.
  if (state_ != State::kOpen) return;
  std::string frame;
  if (op_code == kOpCodeText) {
    codec_->EncodeTextFrame(message, &frame);
  } else {
    CHECK_EQ(op_code, kOpCodePong);
    codec_->EncodePongFrame(message, &frame);
  }
  const size_t frame_size = frame.size();
  if (server_->TrySendRaw(connection_->id(), std::move(frame))) return;
  // The peer has stopped reading: what it was sent fills the write queue.
  // Dropping this message and going on would leave it a gap it never
  // learns of; it is told instead, after everything queued before. One
  // line says both what was refused and what is done about it.
  const ConnectionWriteQueue* write_buf = connection_->write_buf();
  const int32_t queued = write_buf->total_size();
  LOG(ERROR) << "Too large write data is pending: size="
             << static_cast<int64_t>(queued) + static_cast<int64_t>(frame_size)
             << ", max_buffer_size=" << write_buf->max_size()
             << "; closing WebSocket connection " << connection_->id()
             << " with status " << kClosePolicyViolation
             << ": the client stopped reading while " << queued
             << " bytes of messages were waiting for it";
  Close(kClosePolicyViolation,
        "the client stopped reading: " + std::to_string(queued) +
            " bytes of messages were waiting; nothing after them was sent");
}

void ServerWebSocket::Close(uint16_t status, std::string_view reason) {
  if (state_ == State::kAwaitingAccept) {
    Fail();
    return;
  }
  if (state_ != State::kOpen) return;
  codec_->DropMessage();
  server_->SendRawBeyondMaxSize(connection_->id(), CloseFrame(status, reason));
  // The peer may be in the middle of a message, which it finishes before
  // it reads the close frame: its frames are skipped until its answer.
  state_ = State::kClosing;
}

void ServerWebSocket::FailWithClose(uint16_t status, std::string_view reason) {
  if (state_ != State::kOpen) {
    Fail();
    return;
  }
  codec_->DropMessage();
  state_ = State::kClosed;
  server_->SendRawBeyondMaxSize(connection_->id(), CloseFrame(status, reason));
  server_->CloseWhenSent(connection_->id());
}

std::string ServerWebSocket::CloseFrame(uint16_t status,
                                        std::string_view reason) {
  // A control frame carries at most 125 bytes: the status takes two.
  constexpr size_t kMaxReasonBytes = 123;
  std::string payload = {static_cast<char>(status >> 8),
                         static_cast<char>(status & 0xFF)};
  std::string fitted;
  base::TruncateUtf8AtCharBoundary(reason, kMaxReasonBytes, &fitted);
  payload += fitted;
  std::string frame;
  codec_->EncodeCloseFrame(payload, &frame);
  return frame;
}

void ServerWebSocket::Fail() {
  state_ = State::kClosed;
  server_->Close(connection_->id());
}

void ServerWebSocket::SendErrorResponse(std::string_view message) {
  if (state_ == State::kClosing || state_ == State::kClosed) return;
  state_ = State::kClosed;
  server_->Send500(connection_->id(), message);
}

}  // namespace net
