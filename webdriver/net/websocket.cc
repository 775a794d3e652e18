#include "webdriver/net/websocket.h"


#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/rand_util.h"
#include "net/base/endpoint_list.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/log/net_log_source.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/traffic_annotation.h"
#include "webdriver/net/net_util.h"

namespace webdriver {

namespace {

constexpr int32_t kTrafficAnnotation = 3556498;

}  // namespace

WebSocket::WebSocket(const url::CanonicalURL& url, WebSocketReceiver* listener,
                     size_t read_buffer_size, size_t max_message_bytes)
    : url_(url), listener_(listener), max_message_bytes_(max_message_bytes),
      read_buffer_(net::SizedNetBuffer::Create(read_buffer_size)) {}

WebSocket::~WebSocket() = default;

void WebSocket::Connect(net::NetCompletionCallback callback) {
  CHECK(state_ == WebSocketState::Initialized) << "a WebSocket connects once";
  const int port = url_.PortOrDefault();
  const std::string host(url_.ComponentView(url::HOST));
  net::EndpointList endpoints =
      ResolveHostEndpoints(host, static_cast<uint16_t>(port < 0 ? 0 : port));
  if (endpoints.empty()) {
    std::move(callback).Run(net::ERR_ADDRESS_UNREACHABLE);
    return;
  }
  socket_ = std::make_unique<net::TcpClientSocket>(endpoints, nullptr,
                                                   net::NetLogSource());
  state_ = WebSocketState::Connecting;
  connect_callback_ = std::move(callback);
  int code = socket_->Connect(
      base::BindSingleUse(&WebSocket::OnSocketConnect, weak_factory_.GetWeakHandle()));
  VLOG(4) << "WebSocket::Connect code=" << net::NetErrorToShortName(code);
  if (code != net::ERR_IO_PENDING) OnSocketConnect(code);
}

void WebSocket::OnSocketConnect(int code) {
  VLOG(4) << "WebSocket::OnSocketConnect code=" << net::NetErrorToShortName(code);
  if (code != net::OK) {
    VLOG(1) << "failed to connect to " << url_.HostWithoutBrackets()
            << " (error " << code << ")";
    Close(code);
    return;
  }
  handshake_key_ = base::EncodeBase64(base::RandomByteVector(16));
  std::string request = "GET " + std::string(url_.ComponentView(url::PATH)) +
                        " HTTP/1.1\r\nHost: " +
                        std::string(url_.ComponentView(url::HOST)) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: " +
                        handshake_key_ +
                        "\r\nSec-WebSocket-Version: 13\r\nPragma: no-cache\r\n"
                        "Cache-Control: no-cache\r\n\r\n";
  VLOG(4) << "WebSocket::OnSocketConnect handshake\n" << request;
  base::WeakHandle<WebSocket> alive = weak_factory_.GetWeakHandle();
  Write(std::move(request));
  if (alive && state_ != WebSocketState::Closed) Read();
}

bool WebSocket::Send(const std::string& message) {
  VLOG(4) << "WebSocket::Send " << message;
  if (state_ != WebSocketState::Open) return false;
  net::WebSocketFrameHead head(net::kWebSocketOpCodeText);
  head.final = true;
  head.masked = true;
  head.payload_length = message.size();
  const net::WebSocketMaskKey key = net::MakeRandomWebSocketMaskKey();
  const size_t header_size = net::WebSocketFrameHeaderLength(head);
  std::string frame(header_size, '\0');
  CHECK_EQ(static_cast<int>(header_size),
           net::EncodeWebSocketFrameHeader(head, key, frame.data(),
                                           frame.size()));
  frame += message;
  net::ApplyWebSocketMask(key, 0, frame.data() + header_size, message.size());
  Write(std::move(frame));
  return true;
}

void WebSocket::Write(std::string bytes) {
  pending_output_ += bytes;
  if (!write_buffer_ || write_buffer_->size() == 0) StartNextWrite();
}

void WebSocket::StartNextWrite() {
  if (!write_buffer_ || write_buffer_->size() == 0) {
    if (pending_output_.empty()) return;
    const int size = static_cast<int>(pending_output_.size());
    write_buffer_ = net::ConsumableNetBuffer::Create(
        net::MakeNetBuffer<net::StringNetBuffer>(std::move(pending_output_)),
        size);
    pending_output_.clear();
  }
  int result = socket_->Write(
      write_buffer_.get(), write_buffer_->size(),
      base::BindSingleUse(&WebSocket::OnWrite, weak_factory_.GetWeakHandle()),
      net::TrafficAnnotation{kTrafficAnnotation});
  if (result != net::ERR_IO_PENDING) OnWrite(result);
}

void WebSocket::OnWrite(int result) {
  if (!socket_ || !socket_->IsConnected()) result = net::ERR_FAILED;
  if (result < 0) {
    Close(result);  // may destroy this
    return;
  }
  write_buffer_->Consume(result);
  StartNextWrite();
}

void WebSocket::Read() {
  base::WeakHandle<WebSocket> alive = weak_factory_.GetWeakHandle();
  while (state_ != WebSocketState::Closed) {
    int result = socket_->Read(
        read_buffer_.get(), read_buffer_->size(),
        base::BindSingleUse(&WebSocket::OnRead, weak_factory_.GetWeakHandle(), true));
    if (result == net::ERR_IO_PENDING) return;
    OnRead(false, result);
    if (!alive) return;
  }
}

void WebSocket::OnRead(bool asynchronous, int result) {
  if (result == 0) result = net::ERR_CONNECTION_CLOSED;
  if (result < 0) {
    VLOG(4) << "WebSocket::OnRead error " << net::NetErrorToShortName(result);
    Close(result);
    return;
  }
  // The connect callback and the listener may destroy this client: its
  // owner may let go of it from either (the channel's core does, when the
  // callback holds its last reference).
  base::WeakHandle<WebSocket> alive = weak_factory_.GetWeakHandle();
  if (state_ == WebSocketState::Open)
    OnReadDuringOpen(read_buffer_->data(), static_cast<size_t>(result));
  else if (state_ == WebSocketState::Connecting)
    OnReadDuringHandshake(read_buffer_->data(), static_cast<size_t>(result));
  if (!alive) return;
  if (asynchronous && state_ != WebSocketState::Closed) Read();
}

void WebSocket::OnReadDuringHandshake(const char* data, size_t size) {
  VLOG(4) << "WebSocket::OnReadDuringHandshake\n" << std::string(data, size);
  // Only the last three old bytes can start the blank line with new ones:
  // the scan resumes there, so a head that comes in many reads is read once.
  const size_t resume = handshake_bytes_.size() > 3 ? handshake_bytes_.size() - 3 : 0;
  handshake_bytes_.append(data, size);
  const std::optional<size_t> end =
      net::HttpText::FindEndOfHeaders(handshake_bytes_, resume);
  if (!end) {
    if (handshake_bytes_.size() > kMaxHandshakeBytes)
      Close(net::ERR_RESPONSE_HEADERS_TOO_BIG);  // may destroy this
    return;
  }
  const std::string accept = net::ComputeWebSocketAcceptKey(handshake_key_);
  std::shared_ptr<net::HttpResponseHeaders> head =
      net::HttpResponseHeaders::TryCreate(
          std::string_view(handshake_bytes_).substr(0, *end));
  if (!head || head->response_code() != 101 ||
      !head->ContainsValue("Upgrade", "WebSocket") ||
      !head->ContainsValue("Connection", "Upgrade") ||
      !head->ContainsValue("Sec-WebSocket-Accept", accept)) {
    Close(net::ERR_FAILED);
    return;
  }
  std::string frame_bytes = handshake_bytes_.substr(*end);
  handshake_bytes_.clear();
  handshake_key_.clear();
  state_ = WebSocketState::Open;
  base::WeakHandle<WebSocket> alive = weak_factory_.GetWeakHandle();
  std::move(connect_callback_).Run(net::OK);
  if (!alive) return;
  if (!frame_bytes.empty() && state_ == WebSocketState::Open)
    OnReadDuringOpen(frame_bytes.data(), frame_bytes.size());
}

void WebSocket::OnReadDuringOpen(const char* data, size_t size) {
  base::WeakHandle<WebSocket> alive = weak_factory_.GetWeakHandle();
  std::vector<net::WebSocketFramePiece> pieces;
  // A refused frame has no defined recovery: end as after a read error.
  const bool decoded = frame_decoder_.Decode(data, size, &pieces);
  for (const net::WebSocketFramePiece& piece : pieces) {
    if (piece.head) {
      // Control frames may come between the frames of a message; they are
      // skipped and leave the message alone.
      frame_is_control_ = piece.head->opcode >= net::kWebSocketOpCodeClose;
      if (frame_is_control_) continue;
      frame_masked_ = piece.head->masked;
      frame_mask_ = piece.head->masking_key;
      frame_final_ = piece.head->final;
      frame_offset_ = 0;
      if (piece.head->opcode != net::kWebSocketOpCodeContinuation) {
        text_message_ = piece.head->opcode == net::kWebSocketOpCodeText;
        message_text_.clear();
      }
    }
    if (frame_is_control_ || !text_message_) continue;
    if (message_text_.size() + piece.payload.size() > max_message_bytes_) {
      LOG(ERROR) << "WebSocket message larger than " << max_message_bytes_
                 << " bytes";
      Close(net::ERR_MSG_TOO_BIG);
      return;
    }
    const size_t start = message_text_.size();
    message_text_ += piece.payload;
    if (frame_masked_)
      net::ApplyWebSocketMask(frame_mask_, frame_offset_,
                              message_text_.data() + start,
                              piece.payload.size());
    frame_offset_ += piece.payload.size();
    if (piece.final_piece && frame_final_) {
      VLOG(4) << "WebSocket::OnReadDuringOpen " << message_text_;
      std::string message = std::move(message_text_);
      message_text_.clear();
      listener_->OnMessageReceived(message);
      if (!alive || state_ != WebSocketState::Open) return;
    }
  }
  if (!decoded) Close(net::ERR_FAILED);
}

void WebSocket::Close(int code) {
  if (socket_) socket_->Disconnect();
  const bool was_open = state_ == WebSocketState::Open;
  state_ = WebSocketState::Closed;
  // Last: either may destroy this client.
  if (connect_callback_) {
    std::move(connect_callback_).Run(code);
    return;
  }
  if (was_open) listener_->OnClose();
}

}  // namespace webdriver
