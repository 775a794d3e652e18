/*
 * Turns the events of one HTTP/2 stream into reads and writes that finish at once or through a
 * callback. Arriving data is queued in read_data_ and copied out by Read itself, or by
 * OnDataReceived when a read is already waiting. When the stream closes, stream_ is cleared and
 * stream_error_ keeps the result: writes get it at once, reads only after the queue is empty.
 */
#include "net/websockets/client/websocket_http2_stream_adapter.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/spdy/spdy_buffer.h"

namespace net {

// The stream must still be alive here, as it is dereferenced at once. Disconnect sets no error of
// its own, so the initial ERR_CONNECTION_CLOSED is what calls after it return.
WebSocketHttp2StreamAdapter::WebSocketHttp2StreamAdapter(
    base::WeakHandle<SpdyStream> stream,
    WebSocketHttp2StreamAdapterDelegate* delegate, NetLogSource net_log_source)
    : stream_(std::move(stream)),
      stream_error_(ERR_CONNECTION_CLOSED),
      delegate_(delegate),
      net_log_source_(net_log_source) {
  stream_->SetDelegate(this);
}

WebSocketHttp2StreamAdapter::~WebSocketHttp2StreamAdapter() { Disconnect(); }

int WebSocketHttp2StreamAdapter::Read(NetBuffer* buffer, int length,
                                      NetCompletionCallback callback) {
  CHECK(!read_callback_);
  CHECK(length > 0);
  // Checked before stream_, so bytes that arrived ahead of a close are still delivered. The
  // callback is dropped on this path because the count is returned directly.
  if (!read_data_.IsEmpty()) {
    read_buffer_ = NetBufferRef<NetBuffer>(buffer);
    read_length_ = length;
    return CopySavedReadDataIntoBuffer();
  }
  if (!stream_) return stream_error_;
  read_buffer_ = NetBufferRef<NetBuffer>(buffer);
  read_length_ = length;
  read_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int WebSocketHttp2StreamAdapter::Write(
    NetBuffer* buffer, int length, NetCompletionCallback callback,
    const TrafficAnnotation& /*traffic_annotation*/) {
  CHECK(headers_sent_);
  CHECK(!write_callback_);
  if (!stream_) return stream_error_;
  // OnDataSent carries no count, so the length is kept here and reported as a full write.
  write_length_ = length;
  write_callback_ = std::move(callback);
  stream_->SendData(buffer, length, MORE_DATA_TO_SEND);
  return ERR_IO_PENDING;
}

void WebSocketHttp2StreamAdapter::Disconnect() {
  if (!stream_) return;
  // Cancels the stream with ERR_ABORTED; no notice comes back.
  stream_->DetachDelegate();
  stream_.reset();
}

void WebSocketHttp2StreamAdapter::OnHeadersSent() {
  headers_sent_ = true;
  if (delegate_) delegate_->OnHeadersSent();
}

// Early hints are no part of a WebSocket handshake.
void WebSocketHttp2StreamAdapter::OnEarlyHintsReceived(
    const Http2HeaderBlock& /*headers*/) {}

void WebSocketHttp2StreamAdapter::OnHeadersReceived(
    const Http2HeaderBlock& headers) {
  if (delegate_) delegate_->OnHeadersReceived(headers);
}

void WebSocketHttp2StreamAdapter::OnDataReceived(
    std::unique_ptr<SpdyBuffer> buffer) {
  if (!buffer) {
    // The peer's half-close ends the connection: half-closed WebSocket
    // streams are not supported.
    if (stream_) stream_->Close();
    return;
  }
  read_data_.Enqueue(std::move(buffer));
  if (read_callback_) {
    const int count = CopySavedReadDataIntoBuffer();
    std::move(read_callback_).Run(count);
  }
}

void WebSocketHttp2StreamAdapter::OnDataSent() {
  CHECK(write_callback_);
  std::move(write_callback_).Run(write_length_);
}

void WebSocketHttp2StreamAdapter::OnTrailers(
    const Http2HeaderBlock& /*trailers*/) {}

void WebSocketHttp2StreamAdapter::OnClose(int status) {
  // OK from Read would look like a successful read of zero bytes, so a clean end becomes an error.
  stream_error_ = status == OK ? ERR_CONNECTION_CLOSED : status;
  // Cleared before the callbacks run, so a Read or Write made inside one gets the error instead of
  // waiting on a dead stream.
  stream_.reset();
  // Either callback may destroy this adapter; members are touched again only while the handle is
  // still valid.
  base::WeakHandle<WebSocketHttp2StreamAdapter> self =
      weak_factory_.GetWeakHandle();
  if (read_callback_) {
    read_buffer_ = nullptr;
    std::move(read_callback_).Run(stream_error_);
    if (!self) return;
  }
  if (write_callback_) {
    std::move(write_callback_).Run(stream_error_);
    if (!self) return;
  }
  // With data still queued the notice waits until it has been read.
  if (read_data_.IsEmpty()) CallDelegateOnClose();
}

int WebSocketHttp2StreamAdapter::CopySavedReadDataIntoBuffer() {
  const int count = static_cast<int>(read_data_.Dequeue(
      read_buffer_->data(), static_cast<size_t>(read_length_)));
  read_buffer_ = nullptr;
  // This read took the last bytes of an ended stream, so the held-back close notice is due. It is
  // posted so that the caller gets its count first. With 3 bytes queued and a length of 2, the
  // first read returns 2 and posts nothing; the next returns 1 and posts.
  if (!stream_ && delegate_ && read_data_.IsEmpty()) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&WebSocketHttp2StreamAdapter::CallDelegateOnClose,
                            weak_factory_.GetWeakHandle()));
  }
  return count;
}

void WebSocketHttp2StreamAdapter::CallDelegateOnClose() {
  if (delegate_) delegate_->OnClose(stream_error_);
}

}  // namespace net
