/*
 * Drives one HTTP exchange over a stream requested from a QUIC session and reports its progress to
 * a delegate. Start asks for the stream; OnStreamReady takes it over and writes the request
 * headers if asked to, and the reads of initial headers and then of trailers follow as posted
 * tasks, while the caller reads and sends the body. Outcomes found inside Start,
 * SendRequestHeaders and SendvData are posted, and the checks of may_invoke_callbacks_ enforce
 * this. The first failure detaches the delegate, so OnFailed is the last thing it hears. No member
 * is touched after a delegate call.
 */
#include "net/quic/bidirectional_stream_quic_impl.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_util.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_version.h"
#include "net/spdy/spdy_http_utils.h"

namespace net {

namespace {

constexpr char kFile[] = "net/quic/bidirectional_stream_quic_impl";

// Queues the task on the current thread's runner, so it runs only after the present call has
// returned; `from` merely labels the source location.
void Post(const char* from, base::SingleUseClosure task) {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      base::SourceLocation(from, kFile, 0), std::move(task));
}

}  // namespace

class BidirectionalStreamQuicImpl::ScopedNoCallbacks {
 public:
  explicit ScopedNoCallbacks(BidirectionalStreamQuicImpl* impl)
      : impl_(impl), saved_(impl->may_invoke_callbacks_) {
    impl_->may_invoke_callbacks_ = false;
  }
  // Restoring the saved value instead of true lets scopes nest: an inner scope that found the flag
  // false leaves it false for the outer one.
  ~ScopedNoCallbacks() { impl_->may_invoke_callbacks_ = saved_; }

 private:
  BidirectionalStreamQuicImpl* const impl_;
  const bool saved_;
};

BidirectionalStreamQuicImpl::BidirectionalStreamQuicImpl(
    std::unique_ptr<QuicClientSession::Handle> session)
    : session_(std::move(session)) {}

BidirectionalStreamQuicImpl::~BidirectionalStreamQuicImpl() {
  // The delegate is dropped before the reset, so anything the reset sets off finds nobody to
  // notify.
  if (stream_) {
    delegate_ = nullptr;
    stream_->Reset(QUIC_STREAM_CANCELLED);
  }
}

void BidirectionalStreamQuicImpl::Start(
    const BidirectionalStreamRequestInfo* request_info,
    const SourcedNetLog& net_log, bool send_request_headers_automatically,
    Delegate* delegate, std::unique_ptr<base::OneShotTimer> /*timer*/,
    const TrafficAnnotation& traffic_annotation) {
  ScopedNoCallbacks scoped(this);
  CHECK(delegate);
  SourcedNetLog log = net_log;
  log.AddEventReferencingSource(
      NetLogEventType::BIDIRECTIONAL_STREAM_BOUND_TO_QUIC_SESSION,
      session_->net_log().source());
  send_request_headers_automatically_ = send_request_headers_automatically;
  delegate_ = delegate;
  request_info_ = request_info;
  // Early data can be replayed, so only safe methods such as GET, or requests that explicitly
  // allow it, may go out before the handshake is confirmed. For a plain POST the first argument
  // below is true.
  const bool early_data_allowed = HttpText::IsSafeMethod(request_info->method) ||
                                  request_info->allow_early_data_override;
  const int rv = session_->RequestStream(
      !early_data_allowed,
      base::BindSingleUse(&BidirectionalStreamQuicImpl::OnStreamReady,
                          weak_factory_.GetWeakHandle()),
      traffic_annotation.unique_id_hash_code);
  if (rv == ERR_IO_PENDING) return;
  if (rv == OK) {
    Post("Start", base::BindSingleUse(&BidirectionalStreamQuicImpl::OnStreamReady,
                                      weak_factory_.GetWeakHandle(), rv));
    return;
  }
  // Without 1-RTT keys the handshake has not completed, so a handshake failure is reported in
  // place of the request's own error.
  PostNotifyError("Start", session_->OneRttKeysAvailable()
                               ? rv
                               : ERR_QUIC_HANDSHAKE_FAILED);
}

void BidirectionalStreamQuicImpl::SendRequestHeaders() {
  ScopedNoCallbacks scoped(this);
  const int rv = WriteHeaders();
  if (rv < 0) PostNotifyError("SendRequestHeaders", rv);
}

// Builds the header block from request_info_, which is a borrowed pointer, so the caller's object
// must stay valid until the headers are written. A negative result leaves has_sent_headers_ false;
// other results are byte counts.
int BidirectionalStreamQuicImpl::WriteHeaders() {
  HttpRequestInfo http_request;
  http_request.url = request_info_->url;
  http_request.method = request_info_->method;
  http_request.extra_headers = request_info_->extra_headers;
  Http2HeaderBlock headers;
  RequestToHttp2Headers(http_request, std::nullopt, http_request.extra_headers,
                        &headers);
  const int rv = stream_->WriteHeaders(std::move(headers),
                                       request_info_->end_stream_on_headers);
  if (rv >= 0) {
    headers_bytes_sent_ += rv;
    has_sent_headers_ = true;
  }
  return rv;
}

int BidirectionalStreamQuicImpl::ReadData(NetBuffer* buffer, int length) {
  ScopedNoCallbacks scoped(this);
  // Reading is allowed only once the stream has been handed over in OnStreamReady.
  CHECK(stream_);
  const int rv = stream_->ReadBody(
      buffer, length,
      base::BindSingleUse(&BidirectionalStreamQuicImpl::OnReadDataComplete,
                          weak_factory_.GetWeakHandle()));
  // Only a pending read needs the extra reference: it keeps the buffer alive until
  // OnReadDataComplete, even if the caller lets go of its own.
  if (rv == ERR_IO_PENDING) {
    read_buffer_ = NetBufferRef<NetBuffer>(buffer);
    read_buffer_len_ = length;
    return rv;
  }
  if (rv < 0) return rv;
  // Covers a read that reaches the end at once; OnReadDataComplete does the same for a pending
  // one. The stream has to hear that its end was consumed before it can close.
  if (stream_->IsDoneReading()) stream_->OnFinRead();
  return rv;
}

void BidirectionalStreamQuicImpl::SendvData(
    const std::vector<NetBufferRef<NetBuffer>>& buffers,
    const std::vector<int32_t>& lengths, bool end_stream) {
  ScopedNoCallbacks scoped(this);
  // The handle can outlast the open stream, so both are tested.
  if (!stream_ || !stream_->IsOpen()) {
    LOG(ERROR) << "Trying to send data after stream has been closed.";
    PostNotifyError("SendvData", ERR_UNEXPECTED);
    return;
  }
  // Headers and data leave in the same packets.
  std::unique_ptr<QuicPacketBundler> bundler = session_->CreatePacketBundler();
  // If neither the automatic path nor SendRequestHeaders has written the headers, the first send
  // does; WriteHeaders sets the flag, so later sends skip this.
  if (!has_sent_headers_) {
    const int rv = WriteHeaders();
    if (rv < 0) {
      PostNotifyError("SendvData", rv);
      return;
    }
  }
  const int rv = stream_->WritevStreamData(
      buffers, lengths, end_stream,
      base::BindSingleUse(&BidirectionalStreamQuicImpl::OnSendDataComplete,
                          weak_factory_.GetWeakHandle()));
  // A pending write reaches the same handler through the stream; posting here as well would report
  // it twice.
  if (rv != ERR_IO_PENDING)
    Post("SendvData",
         base::BindSingleUse(&BidirectionalStreamQuicImpl::OnSendDataComplete,
                             weak_factory_.GetWeakHandle(), rv));
}

int64_t BidirectionalStreamQuicImpl::GetTotalReceivedBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->BytesConsumed())
                 : closed_stream_received_bytes_;
}

int64_t BidirectionalStreamQuicImpl::GetTotalSentBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->BytesWritten())
                 : closed_stream_sent_bytes_;
}

bool BidirectionalStreamQuicImpl::GetLoadTimingInfo(LoadTimingRecord* record) const {
  // connect_timing_ is filled in when the initial headers arrive, so until then a first stream
  // reports default timing. Later streams of a connection get only socket_reused = true.
  const bool first = stream_ ? stream_->IsFirstStream() : closed_is_first_stream_;
  if (first) {
    record->socket_reused = false;
    record->connect_timing = connect_timing_;
  } else {
    record->socket_reused = true;
  }
  return true;
}

void BidirectionalStreamQuicImpl::PopulateNetErrorDetails(
    NetErrorDetails* details) {
  details->connection_info = ConnectionInfoFromQuicVersion(session_->GetQuicVersion());
  session_->PopulateNetErrorDetails(details);
  // Comes after the session has filled in the details, so the stream's own connection error takes
  // precedence.
  if (session_->OneRttKeysAvailable() && stream_)
    details->quic_connection_error = stream_->ConnectionError();
}

void BidirectionalStreamQuicImpl::OnStreamReady(int rv) {
  if (rv == OK) {
    stream_ = session_->ReleaseStream();
    // The stream may close between being granted and this task running, which is reported as
    // ERR_CONNECTION_CLOSED.
    if (stream_ && stream_->IsOpen()) {
      // Posted before the delegate is told: if the delegate destroys this object during the call,
      // the weak handle drops the task.
      Post("OnStreamReady",
           base::BindSingleUse(&BidirectionalStreamQuicImpl::ReadInitialHeaders,
                               weak_factory_.GetWeakHandle()));
      NotifyStreamReady();
      return;
    }
    rv = ERR_CONNECTION_CLOSED;
  }
  NotifyError(rv);
}

void BidirectionalStreamQuicImpl::NotifyStreamReady() {
  CHECK(may_invoke_callbacks_);
  if (send_request_headers_automatically_) {
    const int rv = WriteHeaders();
    // The delegate then gets OnFailed without an OnStreamReady before it.
    if (rv < 0) {
      PostNotifyError("NotifyStreamReady", rv);
      return;
    }
  }
  if (delegate_) delegate_->OnStreamReady(has_sent_headers_);
}

void BidirectionalStreamQuicImpl::ReadInitialHeaders() {
  const int rv = stream_->ReadInitialHeaders(
      &initial_headers_,
      base::BindSingleUse(&BidirectionalStreamQuicImpl::OnReadInitialHeadersComplete,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) OnReadInitialHeadersComplete(rv);
}

void BidirectionalStreamQuicImpl::OnReadInitialHeadersComplete(int rv) {
  CHECK(may_invoke_callbacks_);
  if (rv < 0) {
    NotifyError(rv);
    return;
  }
  // Size, protocol and timing are stored before the delegate call, so from OnHeadersReceived on
  // GetProtocol answers kProtoQUIC; earlier it answers kProtoUnknown.
  headers_bytes_received_ += rv;
  negotiated_protocol_ = NextProto::kProtoQUIC;
  connect_timing_ = session_->GetConnectTiming();
  Post("OnReadInitialHeadersComplete",
       base::BindSingleUse(&BidirectionalStreamQuicImpl::ReadTrailingHeaders,
                           weak_factory_.GetWeakHandle()));
  if (delegate_) delegate_->OnHeadersReceived(initial_headers_);
}

void BidirectionalStreamQuicImpl::ReadTrailingHeaders() {
  const int rv = stream_->ReadTrailingHeaders(
      &trailing_headers_,
      base::BindSingleUse(
          &BidirectionalStreamQuicImpl::OnReadTrailingHeadersComplete,
          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) OnReadTrailingHeadersComplete(rv);
}

void BidirectionalStreamQuicImpl::OnReadTrailingHeadersComplete(int rv) {
  CHECK(may_invoke_callbacks_);
  if (rv < 0) {
    NotifyError(rv);
    return;
  }
  headers_bytes_received_ += rv;
  if (delegate_) delegate_->OnTrailersReceived(trailing_headers_);
}

void BidirectionalStreamQuicImpl::OnReadDataComplete(int rv) {
  CHECK(may_invoke_callbacks_);
  // Cleared before the delegate is told, because OnDataRead may start another ReadData that sets
  // these fields anew.
  read_buffer_ = NetBufferRef<NetBuffer>();
  read_buffer_len_ = 0;
  if (stream_->IsDoneReading()) stream_->OnFinRead();
  if (!delegate_) return;
  if (rv < 0) {
    NotifyError(rv);
    return;
  }
  delegate_->OnDataRead(rv);
}

void BidirectionalStreamQuicImpl::OnSendDataComplete(int rv) {
  CHECK(may_invoke_callbacks_);
  if (rv < 0) {
    NotifyError(rv);
    return;
  }
  if (delegate_) delegate_->OnDataSent();
}

void BidirectionalStreamQuicImpl::PostNotifyError(const char* from, int error) {
  Post(from, base::BindSingleUse(&BidirectionalStreamQuicImpl::NotifyError,
                                 weak_factory_.GetWeakHandle(), error));
}

void BidirectionalStreamQuicImpl::NotifyError(int error) {
  // The counters are saved even when no delegate is left to inform.
  ResetStream();
  if (!delegate_) return;
  response_status_ = error;
  // Clearing the member first makes a second failure stop at the null check above: a SendvData
  // after OnFailed posts ERR_UNEXPECTED, which ends there.
  Delegate* delegate = std::exchange(delegate_, nullptr);
  // Nothing posted or pending on this object runs after a failure.
  weak_factory_.InvalidateAll();
  CHECK(may_invoke_callbacks_);
  delegate->OnFailed(error);
}

// Copies the stream's counters. It neither closes the stream nor releases the handle, so the
// destructor still resets the stream.
void BidirectionalStreamQuicImpl::ResetStream() {
  if (!stream_) return;
  closed_stream_received_bytes_ = static_cast<int64_t>(stream_->BytesRead());
  closed_stream_sent_bytes_ = static_cast<int64_t>(stream_->BytesWritten());
  closed_is_first_stream_ = stream_->IsFirstStream();
}

}  // namespace net
