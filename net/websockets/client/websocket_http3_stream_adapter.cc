#include "net/websockets/client/websocket_http3_stream_adapter.h"

#include <string_view>
#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// Reset codes the library's table leaves out.
constexpr int32_t kStreamGeneralProtocolError = 18;
constexpr int32_t kStreamInternalError = 19;

}  // namespace

int WebSocketHttp3StreamCloseStatus(QuicErrorCode connection_error,
                                    QuicRstStreamErrorCode stream_error) {
  if (connection_error != QUIC_NO_ERROR) return ERR_QUIC_PROTOCOL_ERROR;
  switch (static_cast<int32_t>(stream_error)) {
    case QUIC_STREAM_NO_ERROR:
      return OK;
    case QUIC_STREAM_CANCELLED:
      return ERR_ABORTED;
    case kStreamGeneralProtocolError:
      return ERR_QUIC_PROTOCOL_ERROR;
    case kStreamInternalError:
      return ERR_FAILED;
    default:
      return ERR_CONNECTION_RESET;
  }
}

WebSocketHttp3Stream::WebSocketHttp3Stream(QuicStreamId id,
                                           QuicSpdyClientSessionBase* session,
                                           QuicStreamType type)
    : QuicClientStreamBase(id, session, type) {}

WebSocketHttp3Stream::~WebSocketHttp3Stream() {
  if (adapter_) adapter_->OnStreamGone();
}

void WebSocketHttp3Stream::OnInitialHeadersComplete(
    bool fin, size_t frame_len, const QuicHeaderList& list) {
  QuicSpdyStream::OnInitialHeadersComplete(fin, frame_len, list);
  Http2HeaderBlock headers;
  int64_t content_length = -1;
  const bool valid = CopyAndValidateHeaders(list, &content_length, &headers);
  ConsumeHeaderList();
  if (!valid) {
    Reset(QUIC_BAD_APPLICATION_PAYLOAD);
    return;
  }
  if (adapter_) adapter_->OnHeadersReceived(headers);
}

void WebSocketHttp3Stream::OnBodyAvailable() {
  if (adapter_) adapter_->OnBodyAvailable();
}

void WebSocketHttp3Stream::OnCanWrite() {
  QuicSpdyStream::OnCanWrite();
  if (adapter_) adapter_->OnCanWriteNewData();
}

void WebSocketHttp3Stream::OnClose() {
  const int status =
      WebSocketHttp3StreamCloseStatus(connection_error(), stream_error());
  QuicSpdyStream::OnClose();
  if (adapter_) std::exchange(adapter_, nullptr)->OnClose(status);
}

void WebSocketHttp3Stream::DetachAndCancel() {
  adapter_ = nullptr;
  Reset(QUIC_STREAM_CANCELLED);
}

WebSocketHttp3StreamAdapter::WebSocketHttp3StreamAdapter(
    WebSocketHttp3Stream* stream, WebSocketHttp3StreamAdapterDelegate* delegate)
    : stream_(stream), delegate_(delegate) {
  stream_->set_adapter(this);
}

WebSocketHttp3StreamAdapter::~WebSocketHttp3StreamAdapter() { Disconnect(); }

int WebSocketHttp3StreamAdapter::Read(NetBuffer* buffer, int length,
                                      NetCompletionCallback callback) {
  CHECK(read_callback_.is_null()) << "one read at a time";
  if (!stream_) return ERR_UNEXPECTED;
  const int rv = ReadFromStream(buffer, length);
  if (rv != ERR_IO_PENDING) return rv;
  read_buffer_ = NetBufferRef<NetBuffer>(buffer);
  read_length_ = length;
  read_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int WebSocketHttp3StreamAdapter::ReadFromStream(NetBuffer* buffer, int length) {
  if (stream_->HasBytesToRead()) {
    return static_cast<int>(
        stream_->Readv(buffer->data(), static_cast<size_t>(length)));
  }
  if (stream_->fin_received()) {
    stream_->OnFinRead();
    return 0;
  }
  return ERR_IO_PENDING;
}

int WebSocketHttp3StreamAdapter::Write(
    NetBuffer* buffer, int length, NetCompletionCallback callback,
    const TrafficAnnotation& /*traffic_annotation*/) {
  CHECK_GT(length, 0);
  CHECK(write_callback_.is_null()) << "one write at a time";
  // The stream may be gone already; it is never touched then.
  if (!stream_) return ERR_CONNECTION_CLOSED;
  // The connection may close inside the write: the stream is gone then, and
  // a read callback run by the close may have destroyed this adapter.
  base::WeakHandle<WebSocketHttp3StreamAdapter> self =
      weak_factory_.GetWeakHandle();
  stream_->WriteOrBufferBody(
      std::string_view(buffer->data(), static_cast<size_t>(length)),
      /*fin=*/false);
  if (!self || !stream_) return ERR_CONNECTION_CLOSED;
  if (!stream_->HasBufferedData()) return length;
  write_length_ = length;
  write_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

void WebSocketHttp3StreamAdapter::Disconnect() {
  if (!stream_) return;
  std::exchange(stream_, nullptr)->DetachAndCancel();
}

size_t WebSocketHttp3StreamAdapter::WriteHeaders(Http2HeaderBlock header_block,
                                                 bool fin) {
  if (!stream_) return 0;
  // A connection that refuses the request closes inside the write: the
  // delegate has heard of the close by then and may have destroyed this
  // adapter, and headers that never went out are not reported as sent.
  base::WeakHandle<WebSocketHttp3StreamAdapter> self =
      weak_factory_.GetWeakHandle();
  const size_t written = stream_->WriteHeaders(std::move(header_block), fin);
  if (!self || !stream_) return written;
  if (delegate_) delegate_->OnHeadersSent();
  return written;
}

void WebSocketHttp3StreamAdapter::SetPriority(const QuicStreamPriority& priority) {
  if (stream_) stream_->SetPriority(priority);
}

int64_t WebSocketHttp3StreamAdapter::ReceivedBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->stream_bytes_read()) : 0;
}

int64_t WebSocketHttp3StreamAdapter::SentBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->stream_bytes_written()) : 0;
}

void WebSocketHttp3StreamAdapter::OnHeadersReceived(
    const Http2HeaderBlock& headers) {
  if (delegate_) delegate_->OnHeadersReceived(headers);
}

void WebSocketHttp3StreamAdapter::OnBodyAvailable() {
  if (!stream_->FinishedReadingHeaders() || read_callback_.is_null()) return;
  // The peer's FIN ends a pending read too: nothing else would.
  if (!stream_->HasBytesToRead() && !stream_->fin_received()) return;
  const int rv = ReadFromStream(read_buffer_.get(), read_length_);
  if (rv == ERR_IO_PENDING) return;
  read_buffer_ = nullptr;
  std::move(read_callback_).Run(rv);
}

void WebSocketHttp3StreamAdapter::OnCanWriteNewData() {
  if (write_callback_.is_null() || stream_->HasBufferedData()) return;
  std::move(write_callback_).Run(write_length_);
}

void WebSocketHttp3StreamAdapter::OnClose(int status) {
  stream_ = nullptr;
  const int result = status == OK ? ERR_CONNECTION_CLOSED : status;
  base::WeakHandle<WebSocketHttp3StreamAdapter> self =
      weak_factory_.GetWeakHandle();
  if (!read_callback_.is_null()) {
    read_buffer_ = nullptr;
    std::move(read_callback_).Run(result);
    if (!self) return;
  }
  if (!write_callback_.is_null()) {
    std::move(write_callback_).Run(result);
    if (!self) return;
  }
  if (delegate_) delegate_->OnClose(result);
}

std::unique_ptr<WebSocketHttp3StreamAdapter> CreateWebSocketHttp3StreamAdapter(
    QuicSpdyClientSessionBase* session,
    WebSocketHttp3StreamAdapterDelegate* delegate) {
  CHECK(session->CanOpenNextOutgoingBidirectionalStream())
      << "a WebSocket stream needs stream credit";
  auto stream = std::make_unique<WebSocketHttp3Stream>(
      session->GetNextOutgoingBidirectionalStreamId(), session,
      QuicStreamType::kBidirectional);
  auto adapter =
      std::make_unique<WebSocketHttp3StreamAdapter>(stream.get(), delegate);
  session->ActivateStream(std::move(stream));
  return adapter;
}

}  // namespace net
