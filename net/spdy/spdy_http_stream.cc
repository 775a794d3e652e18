#include "net/spdy/spdy_http_stream.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "net/upload/upload_data_stream.h"

namespace net {

SpdyHttpStream::SpdyHttpStream(base::WeakHandle<SpdySession> session,
                               NetLogSource source_dependency,
                               std::set<std::string> dns_aliases)
    : MultiplexedHttpStream(std::make_unique<MultiplexedSessionHandle>(
          session->GetMultiplexedWeakHandle())),
      spdy_session_(session),
      was_reused_(session->IsReused()),
      source_dependency_(source_dependency),
      buffered_read_timer_(session->clock()),
      dns_aliases_(std::move(dns_aliases)) {}

SpdyHttpStream::~SpdyHttpStream() {
  if (stream_) {
    SpdyStream* stream = stream_;
    stream_ = nullptr;
    stream->DetachDelegate();
  }
}

void SpdyHttpStream::RegisterRequest(const HttpRequestInfo* request_info) {
  request_info_ = request_info;
}

int SpdyHttpStream::InitializeStream(bool can_send_early,
                                     NetRequestPriority priority,
                                     const SourcedNetLog& net_log,
                                     NetCompletionCallback callback) {
  if (!spdy_session_) return ERR_CONNECTION_CLOSED;
  CHECK(request_info_);
  priority_ = priority;
  int rv = stream_request_.Start(
      SPDY_REQUEST_RESPONSE_STREAM, spdy_session_, request_info_->url,
      can_send_early, priority, net_log,
      base::BindSingleUse(&SpdyHttpStream::OnStreamCreated,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
  if (rv == OK) InitializeStreamHandle();
  return rv;
}

void SpdyHttpStream::OnStreamCreated(NetCompletionCallback callback, int rv) {
  if (rv == OK) InitializeStreamHandle();
  std::move(callback).Run(rv);
}

void SpdyHttpStream::InitializeStreamHandle() {
  stream_limit_pending_delay_ = stream_request_.time_waited();
  base::WeakHandle<SpdyStream> stream = stream_request_.TakeStream();
  CHECK(stream);
  stream_ = stream.get();
  stream_->SetDelegate(this);
}

bool SpdyHttpStream::HasUploadData() const {
  const UploadDataStream* upload =
      request_info_ ? request_info_->upload_data_stream.get() : nullptr;
  return upload && (upload->size() > 0 || upload->is_chunked());
}

int SpdyHttpStream::SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback) {
  if (stream_closed_) return closed_stream_status_;
  CHECK(stream_);
  CHECK(request_info_);
  const base::WallTime now = base::WallClockNow();
  stream_->set_request_time(now);
  if (response) response->request_time = now;
  const bool has_upload = HasUploadData();
  if (has_upload) {
    CHECK(!request_body_buf_);
    request_body_buf_ = SizedNetBuffer::Create(kRequestBodyBufferSize);
    request_body_buf_size_ = 0;
  }
  response_info_ = response;
  const int address_rv = stream_->GetPeerAddress(&response->remote_endpoint);
  if (address_rv != OK) return address_rv;
  Http2HeaderBlock headers;
  RequestToHttp2Headers(*request_info_, priority_, request_headers, &headers);
  DispatchRequestHeadersCallback(headers);
  SpdySendStatus status =
      has_upload || (spdy_session_ && spdy_session_->EndStreamWithDataFrame())
          ? MORE_DATA_TO_SEND
          : NO_MORE_DATA_TO_SEND;
  int rv = stream_->SendRequestHeaders(std::move(headers), status);
  if (rv == ERR_IO_PENDING) {
    CHECK(!request_callback_);
    request_callback_ = std::move(callback);
  }
  return rv;
}

// Request body.

void SpdyHttpStream::OnHeadersSent() {
  if (HasUploadData()) {
    ReadAndSendRequestBody();
  } else if (spdy_session_ && spdy_session_->EndStreamWithDataFrame()) {
    // An empty DATA frame carries the END_STREAM flag instead.
    auto empty = SizedNetBuffer::Create(0);
    stream_->SendData(empty.get(), 0, NO_MORE_DATA_TO_SEND);
  } else {
    MaybePostRequestCallback(OK);
  }
}

void SpdyHttpStream::ReadAndSendRequestBody() {
  upload_stream_in_progress_ = true;
  CHECK(request_body_buf_size_ == 0);
  UploadDataStream* upload = request_info_->upload_data_stream.get();
  if (upload->IsEOF()) {
    MaybePostRequestCallback(OK);
    upload_stream_in_progress_ = false;
    if (response_headers_complete_) request_info_ = nullptr;
    return;
  }
  int rv = upload->Read(
      request_body_buf_.get(), request_body_buf_->size(),
      base::BindSingleUse(&SpdyHttpStream::OnRequestBodyReadCompleted,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) OnRequestBodyReadCompleted(rv);
}

void SpdyHttpStream::OnRequestBodyReadCompleted(int status) {
  if (status < 0) {
    // Resetting inside the upload's own callback could destroy it while
    // it still runs.
    ResetStreamAsync(status);
    return;
  }
  request_body_buf_size_ = status;
  const bool eof = request_info_->upload_data_stream->IsEOF();
  // Only the final chunk may be empty.
  CHECK(request_body_buf_size_ > 0 || eof);
  stream_->SendData(request_body_buf_.get(), request_body_buf_size_,
                    eof ? NO_MORE_DATA_TO_SEND : MORE_DATA_TO_SEND);
}

void SpdyHttpStream::ResetStreamAsync(int status) {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<SpdyHttpStream> self, int status) {
                       if (!self || !self->stream_ ||
                           !self->spdy_session_ ||
                           self->stream_->stream_id() == 0) {
                         return;
                       }
                       self->spdy_session_->ResetStream(
                           self->stream_->stream_id(),
                           static_cast<NetError>(status), std::string());
                     },
                     weak_factory_.GetWeakHandle(), status));
}

void SpdyHttpStream::OnDataSent() {
  if (HasUploadData()) {
    request_body_buf_size_ = 0;
    ReadAndSendRequestBody();
    return;
  }
  CHECK(spdy_session_ && spdy_session_->EndStreamWithDataFrame());
  MaybePostRequestCallback(OK);
}

void SpdyHttpStream::MaybePostRequestCallback(int rv) {
  CHECK(rv != ERR_IO_PENDING);
  if (!request_callback_) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<SpdyHttpStream> self, int rv) {
                       if (!self || !self->request_callback_) return;
                       std::move(self->request_callback_).Run(rv);
                     },
                     weak_factory_.GetWeakHandle(), rv));
}

// Response headers.

int SpdyHttpStream::ReadResponseHeaders(NetCompletionCallback callback) {
  const bool failed = stream_closed_ && closed_stream_status_ != OK;
  if (!failed && !pending_early_hints_.empty()) {
    Http2HeaderBlock hints = std::move(pending_early_hints_.front());
    pending_early_hints_.pop_front();
    ApplyEarlyHints(hints);
    return OK;
  }
  if (!failed && held_final_headers_) {
    Http2HeaderBlock headers = std::move(*held_final_headers_);
    held_final_headers_.reset();
    const int rv = ApplyFinalHeaders(headers);
    if (rv != OK) return rv;
  }
  if (stream_closed_) return closed_stream_status_;
  if (response_headers_complete_) {
    CHECK(!stream_->IsIdle());
    return OK;
  }
  CHECK(!response_callback_);
  response_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

void SpdyHttpStream::OnEarlyHintsReceived(const Http2HeaderBlock& headers) {
  CHECK(response_info_);
  // Without a waiting read the block waits for the next one.
  if (!response_callback_) {
    pending_early_hints_.push_back(headers);
    return;
  }
  ApplyEarlyHints(headers);
  std::move(response_callback_).Run(OK);
}

void SpdyHttpStream::ApplyEarlyHints(const Http2HeaderBlock& hints) {
  // The block was told from the final headers by its 1xx status, so it has
  // one; a block that does not convert leaves the response as it was.
  const int rv = Http2HeadersToResponse(hints, response_info_);
  CHECK(rv != ERR_INCOMPLETE_HTTP2_HEADERS);
}

void SpdyHttpStream::OnHeadersReceived(const Http2HeaderBlock& headers) {
  CHECK(response_info_);
  // Early hints not yet read go first; the final headers wait behind them.
  if (!pending_early_hints_.empty()) {
    held_final_headers_ = headers;
    return;
  }
  if (ApplyFinalHeaders(headers) != OK) return;
  if (response_callback_) std::move(response_callback_).Run(OK);
}

int SpdyHttpStream::ApplyFinalHeaders(const Http2HeaderBlock& headers) {
  response_headers_complete_ = true;
  int rv = Http2HeadersToResponse(headers, response_info_);
  if (rv == ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION) {
    // The reader hears of it through OnClose.
    CancelStream(ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION);
    return ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION;
  }
  // When the session received the headers (they may have waited behind
  // early hints); now when the stream is already gone.
  const base::WallTime received =
      stream_ && !stream_->response_time().IsNull() ? stream_->response_time()
                                                    : base::WallClockNow();
  response_info_->response_time = received;
  response_info_->original_response_time = received;
  CHECK(!spdy_session_ || spdy_session_->NegotiatedProtocol() ==
                              static_cast<int>(NextProto::kProtoHTTP2));
  response_info_->was_alpn_negotiated = true;
  // Final headers held behind early hints may be applied after the stream
  // closed; the response then keeps the time set when it was sent.
  if (stream_) response_info_->request_time = stream_->request_time();
  response_info_->connection_info = kConnectionProtocolHttp2;
  response_info_->alpn_negotiated_protocol = "h2";
  if (!upload_stream_in_progress_) request_info_ = nullptr;
  return OK;
}

void SpdyHttpStream::CancelStream(NetError error) {
  if (!stream_ || !spdy_session_) return;
  if (stream_->stream_id() != 0) {
    spdy_session_->ResetStream(stream_->stream_id(), error, std::string());
  } else {
    spdy_session_->CloseCreatedStream(stream_->GetWeakHandle(), error);
  }
}

// Trailers carry nothing the transaction reads.
void SpdyHttpStream::OnTrailers(const Http2HeaderBlock&) {}

// Response body.

void SpdyHttpStream::OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) {
  if (!buffer) return;  // The close follows.
  response_body_queue_.Enqueue(std::move(buffer));
  MaybeScheduleBufferedReadCallback();
}

void SpdyHttpStream::MaybeScheduleBufferedReadCallback() {
  if (!user_buffer_) return;
  // A full buffer goes at once; a partial one waits a moment for more.
  base::TimeDelta delay =
      response_body_queue_.GetTotalSize() >=
              static_cast<size_t>(user_buffer_len_)
          ? base::TimeDelta()
          : kBufferTime;
  buffered_read_timer_.Start(
      FROM_HERE, delay,
      base::BindSingleUse(&SpdyHttpStream::DoBufferedReadCallback,
                          weak_factory_.GetWeakHandle()));
}

int SpdyHttpStream::ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) {
  if (stream_) CHECK(!stream_->IsIdle());
  CHECK(buf);
  CHECK(buf_len > 0);
  CHECK(callback);
  if (!response_body_queue_.IsEmpty()) {
    return static_cast<int>(response_body_queue_.Dequeue(
        buf->data(), static_cast<size_t>(buf_len)));
  }
  if (stream_closed_) return closed_stream_status_;
  CHECK(!response_callback_);
  CHECK(!user_buffer_);
  response_callback_ = std::move(callback);
  user_buffer_ = NetBufferRef<NetBuffer>(buf);
  user_buffer_len_ = buf_len;
  return ERR_IO_PENDING;
}

void SpdyHttpStream::DoBufferedReadCallback() {
  buffered_read_timer_.Stop();
  if (stream_closed_ && closed_stream_status_ != OK) {
    if (response_callback_) {
      std::move(response_callback_).Run(closed_stream_status_);
    }
    return;
  }
  if (!user_buffer_) return;
  if (!response_body_queue_.IsEmpty()) {
    int rv = static_cast<int>(response_body_queue_.Dequeue(
        user_buffer_->data(), static_cast<size_t>(user_buffer_len_)));
    user_buffer_ = NetBufferRef<NetBuffer>();
    user_buffer_len_ = 0;
    if (response_callback_) std::move(response_callback_).Run(rv);
    return;
  }
  if (stream_closed_ && response_callback_) {
    user_buffer_ = NetBufferRef<NetBuffer>();
    user_buffer_len_ = 0;
    std::move(response_callback_).Run(closed_stream_status_);
  }
}

// Closing.

void SpdyHttpStream::OnClose(int status) {
  if (request_info_ && request_info_->upload_data_stream) {
    request_info_->upload_data_stream->Reset();
  }
  stream_closed_ = true;
  closed_stream_status_ = status;
  closed_stream_id_ = stream_->stream_id();
  closed_stream_received_bytes_ = stream_->raw_received_bytes();
  closed_stream_sent_bytes_ = stream_->raw_sent_bytes();
  closed_stream_has_load_timing_ = StreamLoadTiming(&closed_stream_load_timing_);
  closed_stream_internal_timing_ = StreamInternalTiming();
  stream_ = nullptr;
  base::WeakHandle<SpdyHttpStream> self = weak_factory_.GetWeakHandle();
  if (request_callback_) {
    std::move(request_callback_).Run(status);
    if (!self) return;
  }
  if (status == OK) {
    DoBufferedReadCallback();
    if (!self) return;
  }
  if (response_callback_) std::move(response_callback_).Run(status);
}

void SpdyHttpStream::Close(bool) {
  request_callback_ = NetCompletionCallback();
  response_callback_ = NetCompletionCallback();
  // Cancelled while this object is still its delegate, so that the close is
  // kept as any other: later reads answer with its status instead of
  // reaching for a stream that is gone or waiting for one that never comes.
  CancelStream(ERR_ABORTED);
}

int64_t SpdyHttpStream::GetTotalReceivedBytes() const {
  if (stream_closed_) return closed_stream_received_bytes_;
  return stream_ ? stream_->raw_received_bytes() : 0;
}

int64_t SpdyHttpStream::GetTotalSentBytes() const {
  if (stream_closed_) return closed_stream_sent_bytes_;
  return stream_ ? stream_->raw_sent_bytes() : 0;
}

void SpdyHttpStream::SetPriority(NetRequestPriority priority) {
  priority_ = priority;
  if (stream_ && stream_->priority() != priority) stream_->SetPriority(priority);
}

bool SpdyHttpStream::StreamLoadTiming(LoadTimingRecord* load_timing) const {
  if (!stream_ || !stream_->GetLoadTimingInfo(load_timing)) return false;
  ApplyConfirmHandshakeEnd(load_timing);
  return true;
}

void SpdyHttpStream::ApplyConfirmHandshakeEnd(
    LoadTimingRecord* load_timing) const {
  // A request that waited for the TLS handshake to be confirmed was
  // connected only then.
  const base::MonotonicTime confirmed = stream_request_.confirm_handshake_end();
  if (load_timing->connect_timing.tls_end.IsNull() || confirmed.IsNull()) return;
  load_timing->connect_timing.tls_end = confirmed;
  load_timing->connect_timing.connect_end = confirmed;
}

HttpStreamInternalTiming SpdyHttpStream::StreamInternalTiming() const {
  HttpStreamInternalTiming timing;
  if (!stream_) return timing;
  timing.first_response_start = stream_->recv_first_byte_time();
  timing.non_informational_response_start =
      stream_->non_informational_first_byte_time();
  timing.first_early_hints = stream_->first_early_hints_time();
  timing.stream_limit_pending_delay = stream_limit_pending_delay_;
  return timing;
}

bool SpdyHttpStream::GetLoadTimingInfo(LoadTimingRecord* load_timing) const {
  if (stream_closed_) {
    if (!closed_stream_has_load_timing_) return false;
    *load_timing = closed_stream_load_timing_;
    return true;
  }
  return StreamLoadTiming(load_timing);
}

void SpdyHttpStream::PopulateInternalTimingInfo(
    HttpStreamInternalTiming* timing) const {
  CHECK(timing);
  *timing = stream_closed_ ? closed_stream_internal_timing_
                           : StreamInternalTiming();
}

int SpdyHttpStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  if (!spdy_session_) return ERR_SOCKET_NOT_CONNECTED;
  return spdy_session_->GetPeerAddress(endpoint);
}

void SpdyHttpStream::PopulateNetErrorDetails(NetErrorDetails* details) {
  details->connection_info = kConnectionProtocolHttp2;
}

std::string_view SpdyHttpStream::GetAcceptChViaAlps() const {
  if (!request_info_) return {};
  return session()->GetAcceptChViaAlps(
      url::SchemeHostPortTuple(request_info_->url));
}

void SpdyHttpStream::DrainSessionForHttp11() {
  if (!spdy_session_) return;
  spdy_session_->CloseSessionOnError(ERR_HTTP_1_1_REQUIRED,
                                     "HTTP/1.x is required.",
                                     /*force_send_go_away=*/true);
}

}  // namespace net
