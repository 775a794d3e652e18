/*
 * Carries one request over a stream of an HTTP/2 session and reports to a
 * BidirectionalStreamImpl::Delegate. Start asks for the stream, OnStreamInitialized takes it and
 * sends the headers, and OnHeadersSent tells the delegate that it may go on. Received DATA waits
 * in a queue until ReadData takes it, or a timer gathers it for a read already pending; writes go
 * one at a time, until OnDataSent. OnClose copies status, byte counts and timing, since the stream
 * is let go after it. Errors leave through NotifyError, which drops the delegate before its last
 * call.
 */
#include "net/spdy/bidirectional_stream_spdy_impl.h"

#include <string.h>

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/notreached.h"
#include "base/source_location.h"
#include "base/task/single_thread_task_runner.h"
#include "net/http/http_request_info.h"
#include "net/spdy/spdy_http_utils.h"

namespace net {

BidirectionalStreamSpdyImpl::BidirectionalStreamSpdyImpl(
    base::WeakHandle<SpdySession> spdy_session, NetLogSource source_dependency)
    : spdy_session_(std::move(spdy_session)),
      source_dependency_(source_dependency) {}

BidirectionalStreamSpdyImpl::~BidirectionalStreamSpdyImpl() { ResetStream(); }

// request_info is kept as a pointer and read again when the headers are sent, so it must live
// until then.
void BidirectionalStreamSpdyImpl::Start(
    const BidirectionalStreamRequestInfo* request_info,
    const SourcedNetLog& net_log, bool /*send_request_headers_automatically*/,
    BidirectionalStreamImpl::Delegate* delegate,
    std::unique_ptr<base::OneShotTimer> timer,
    const TrafficAnnotation& traffic_annotation) {
  CHECK(!stream_);
  CHECK(timer);
  delegate_ = delegate;
  timer_ = std::move(timer);
  // Posted, so the delegate does not hear of the failure from inside Start.
  if (!spdy_session_) {
    PostNotifyError(FROM_HERE, ERR_CONNECTION_CLOSED);
    return;
  }
  request_info_ = request_info;
  const int rv = stream_request_.Start(
      SPDY_BIDIRECTIONAL_STREAM, spdy_session_, request_info_->url,
      /*can_send_early=*/false, request_info_->priority, net_log,
      base::BindSingleUse(&BidirectionalStreamSpdyImpl::OnStreamInitialized,
                          weak_factory_.GetWeakHandle()),
      traffic_annotation, request_info_->detect_broken_connection,
      request_info_->heartbeat_interval);
  // A result at hand is dealt with here, so the delegate can be called before Start returns.
  if (rv != ERR_IO_PENDING) OnStreamInitialized(rv);
}

void BidirectionalStreamSpdyImpl::SendRequestHeaders() {
  NOTREACHED() << "HTTP/2 bidirectional streams send their headers at once";
}

int BidirectionalStreamSpdyImpl::ReadData(NetBuffer* buf, int buf_len) {
  // Queued bytes go first, even after the close. Only an empty queue lets the final status
  // through, where OK, being 0, means the end of the data.
  if (!read_data_queue_.IsEmpty()) {
    // A read of no bytes takes none and answers 0, the queue kept.
    CHECK_GE(buf_len, 0);
    if (buf_len == 0) return 0;
    CHECK(buf->size() >= buf_len);
    return static_cast<int>(
        read_data_queue_.Dequeue(buf->data(), static_cast<size_t>(buf_len)));
  }
  if (stream_closed_) return closed_stream_status_;
  // Keep the buffer until DATA arrives.
  read_buffer_ = NetBufferRef<NetBuffer>(buf);
  read_buffer_len_ = buf_len;
  return ERR_IO_PENDING;
}

void BidirectionalStreamSpdyImpl::SendvData(
    const std::vector<NetBufferRef<NetBuffer>>& buffers,
    const std::vector<int32_t>& lengths, bool end_stream) {
  CHECK_EQ(buffers.size(), lengths.size());
  CHECK(!write_pending_);
  // The flag is also set by a request whose headers end the stream, so such a request refuses
  // writes.
  if (written_end_of_stream_) {
    LOG(ERROR) << "Writing after end of stream is written.";
    PostNotifyError(FROM_HERE, ERR_UNEXPECTED);
    return;
  }
  // Set before the closed-stream check, whose posted OnDataSent or NotifyError clears it again.
  write_pending_ = true;
  written_end_of_stream_ = end_stream;
  if (MaybeHandleStreamClosedInSendData()) return;

  size_t total_len = 0;
  for (int32_t len : lengths) {
    // A negative length would turn into a huge size_t in the casts that follow.
    CHECK(len >= 0);
    total_len += static_cast<size_t>(len);
  }
  CHECK(total_len <= NetBuffer::kMaxSize);
  // An empty write that does not end the stream has nothing to put on the
  // wire (an empty DATA frame only ever ends a stream): it is done at once,
  // and the caller hears so as of any write, from a posted task.
  if (total_len == 0 && !end_stream) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&BidirectionalStreamSpdyImpl::OnDataSent,
                                       weak_factory_.GetWeakHandle()));
    return;
  }
  // A single buffer is sent without a copy. Otherwise the parts are joined: lengths 3 and 4 make a
  // 7-byte buffer with the second part at offset 3.
  if (buffers.size() == 1) {
    CHECK(lengths[0] <= buffers[0]->size());
    pending_combined_buffer_ = buffers[0];
  } else {
    auto combined = SizedNetBuffer::Create(total_len);
    size_t offset = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
      const size_t len = static_cast<size_t>(lengths[i]);
      CHECK(lengths[i] <= buffers[i]->size());
      CHECK(len <= total_len - offset);
      // memcpy needs valid pointers even for no bytes, so empty parts are passed over.
      if (len > 0) memcpy(combined->data() + offset, buffers[i]->data(), len);
      offset += len;
    }
    pending_combined_buffer_ = std::move(combined);
  }
  stream_->SendData(pending_combined_buffer_.get(), static_cast<int>(total_len),
                    end_stream ? NO_MORE_DATA_TO_SEND : MORE_DATA_TO_SEND);
}

int64_t BidirectionalStreamSpdyImpl::GetTotalReceivedBytes() const {
  // After the close the copies made in OnClose answer, as stream_ is let go there.
  if (stream_closed_) return closed_stream_received_bytes_;
  return stream_ ? stream_->raw_received_bytes() : 0;
}

int64_t BidirectionalStreamSpdyImpl::GetTotalSentBytes() const {
  if (stream_closed_) return closed_stream_sent_bytes_;
  return stream_ ? stream_->raw_sent_bytes() : 0;
}

bool BidirectionalStreamSpdyImpl::GetLoadTimingInfo(
    LoadTimingRecord* load_timing_info) const {
  if (stream_closed_) {
    if (!closed_has_load_timing_info_) return false;
    *load_timing_info = closed_load_timing_info_;
    return true;
  }
  return StreamLoadTiming(load_timing_info);
}

// The stream's answer: the connection, reused from the session's second
// stream on, and the stream's header times.
bool BidirectionalStreamSpdyImpl::StreamLoadTiming(
    LoadTimingRecord* load_timing_info) const {
  return stream_ && stream_->GetLoadTimingInfo(load_timing_info);
}

void BidirectionalStreamSpdyImpl::PopulateNetErrorDetails(
    NetErrorDetails* /*details*/) {}

void BidirectionalStreamSpdyImpl::OnStreamInitialized(int rv) {
  if (rv != OK) {
    NotifyError(rv);
    return;
  }
  stream_ = stream_request_.TakeStream();
  CHECK(stream_);
  // Set before the headers go out, so that the stream's events find this object.
  stream_->SetDelegate(this);
  rv = SendRequestHeadersHelper();
  if (rv == OK) {
    OnHeadersSent();
  } else if (rv != ERR_IO_PENDING) {
    NotifyError(rv);
  }
}

int BidirectionalStreamSpdyImpl::SendRequestHeadersHelper() {
  HttpRequestInfo http_request_info;
  http_request_info.url = request_info_->url;
  http_request_info.method = request_info_->method;
  http_request_info.extra_headers = request_info_->extra_headers;
  Http2HeaderBlock headers;
  RequestToHttp2Headers(http_request_info, std::nullopt,
                        http_request_info.extra_headers, &headers);
  written_end_of_stream_ = request_info_->end_stream_on_headers;
  return stream_->SendRequestHeaders(
      std::move(headers), request_info_->end_stream_on_headers
                              ? NO_MORE_DATA_TO_SEND
                              : MORE_DATA_TO_SEND);
}

void BidirectionalStreamSpdyImpl::OnHeadersSent() {
  negotiated_protocol_ = NextProto::kProtoHTTP2;
  if (delegate_) delegate_->OnStreamReady(/*request_headers_sent=*/true);
}

void BidirectionalStreamSpdyImpl::OnEarlyHintsReceived(
    const Http2HeaderBlock& /*headers*/) {}

void BidirectionalStreamSpdyImpl::OnHeadersReceived(
    const Http2HeaderBlock& response_headers) {
  if (delegate_) delegate_->OnHeadersReceived(response_headers);
}

void BidirectionalStreamSpdyImpl::OnDataReceived(
    std::unique_ptr<SpdyBuffer> buffer) {
  // The end of the stream: OnClose follows.
  if (!buffer) return;
  read_data_queue_.Enqueue(std::move(buffer));
  if (read_buffer_) ScheduleBufferedRead();
}

void BidirectionalStreamSpdyImpl::OnDataSent() {
  // State is cleared before the call, because the delegate may start its next write from inside
  // OnDataSent and SendvData checks write_pending_.
  pending_combined_buffer_ = nullptr;
  write_pending_ = false;
  if (delegate_) delegate_->OnDataSent();
}

void BidirectionalStreamSpdyImpl::OnTrailers(const Http2HeaderBlock& trailers) {
  if (delegate_) delegate_->OnTrailersReceived(trailers);
}

void BidirectionalStreamSpdyImpl::OnClose(int status) {
  CHECK(stream_);
  stream_closed_ = true;
  closed_stream_status_ = status;
  // Must be read before ResetStream or NotifyError drops the stream.
  closed_stream_received_bytes_ = stream_->raw_received_bytes();
  closed_stream_sent_bytes_ = stream_->raw_sent_bytes();
  // GetLoadTimingInfo would not do here: stream_closed_ is already set, so it would answer from
  // the very copy being filled.
  closed_has_load_timing_info_ = StreamLoadTiming(&closed_load_timing_info_);
  if (status != OK) {
    NotifyError(status);
    return;
  }
  ResetStream();
  timer_->Stop();
  // OnDataRead may delete this object; the weak handle tells whether the members can still be
  // touched.
  base::WeakHandle<BidirectionalStreamSpdyImpl> self =
      weak_factory_.GetWeakHandle();
  // A pending read completes with what is queued, or 0.
  DoBufferedRead();
  // The peer needs no more data: a write still waiting is done.
  if (self && write_pending_) OnDataSent();
}

bool BidirectionalStreamSpdyImpl::CanGreaseFrameType() const { return false; }

NetLogSource BidirectionalStreamSpdyImpl::SourceDependency() const {
  return source_dependency_;
}

// The first DATA for a pending read starts the timer, and DATA arriving while it runs only sets
// the flag. Several small frames can so be handed over in one OnDataRead.
void BidirectionalStreamSpdyImpl::ScheduleBufferedRead() {
  if (timer_->IsRunning()) {
    more_read_data_pending_ = true;
    return;
  }
  more_read_data_pending_ = false;
  timer_->Start(FROM_HERE, kBufferTime,
                base::BindSingleUse(&BidirectionalStreamSpdyImpl::DoBufferedRead,
                                    weak_factory_.GetWeakHandle()));
}

// Runs when the timer fires and straight from OnClose. For a 100-byte read with 40 bytes queued,
// DATA that came during the interval starts another one; after a quiet interval the 40 are
// delivered.
void BidirectionalStreamSpdyImpl::DoBufferedRead() {
  // Wait another interval while DATA keeps coming and the caller's buffer
  // is not full yet.
  if (more_read_data_pending_ && !stream_closed_ &&
      read_data_queue_.GetTotalSize() <
          static_cast<size_t>(read_buffer_len_)) {
    ScheduleBufferedRead();
    return;
  }
  if (!read_buffer_) return;
  // Should not be pending: the timer starts only after DATA is queued, and OnClose sets
  // stream_closed_ first.
  const int rv = ReadData(read_buffer_.get(), read_buffer_len_);
  CHECK(rv != ERR_IO_PENDING);
  // Cleared before the call, so the delegate can start the next read from OnDataRead.
  read_buffer_ = nullptr;
  read_buffer_len_ = 0;
  if (delegate_) delegate_->OnDataRead(rv);
}

// Returns true when there is no stream to write to and the outcome has been posted. After a close
// with OK the write counts as sent, though nothing goes out; before the stream exists, or after an
// error, it fails.
bool BidirectionalStreamSpdyImpl::MaybeHandleStreamClosedInSendData() {
  if (stream_) return false;
  if (stream_closed_ && closed_stream_status_ == OK) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&BidirectionalStreamSpdyImpl::OnDataSent,
                            weak_factory_.GetWeakHandle()));
    return true;
  }
  LOG(ERROR) << "Trying to send data after stream has been destroyed.";
  PostNotifyError(FROM_HERE, ERR_UNEXPECTED);
  return true;
}

// The weak handle drops the task if this object is gone or has already failed.
void BidirectionalStreamSpdyImpl::PostNotifyError(
    const base::SourceLocation& from_here, int error) {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      from_here,
      base::BindSingleUse(&BidirectionalStreamSpdyImpl::NotifyError,
                          weak_factory_.GetWeakHandle(), error));
}

void BidirectionalStreamSpdyImpl::NotifyError(int error) {
  ResetStream();
  write_pending_ = false;
  if (!delegate_) return;
  // OnFailed may delete this object, so the pointer is copied out and no member is touched after
  // the call. With delegate_ null, a second error goes no further than the check above.
  BidirectionalStreamImpl::Delegate* delegate = delegate_;
  delegate_ = nullptr;
  // A pending read timer and posted tasks now do nothing.
  weak_factory_.InvalidateAll();
  delegate->OnFailed(error);
}

void BidirectionalStreamSpdyImpl::ResetStream() {
  if (!stream_) return;
  if (stream_->IsClosed()) {
    stream_.reset();
    return;
  }
  // Cancels the stream with ERR_ABORTED; it calls no delegate any more.
  SpdyStream* stream = stream_.get();
  // Let go of first, so that nothing reached from DetachDelegate finds the stream here.
  stream_.reset();
  stream->DetachDelegate();
}

}  // namespace net
