/*
 * Runs one hop's response from headers to the end of the body. HeadersReady picks the hop's
 * outcome, and FinalHeadersReady builds the decoding chain that Read needs. A read goes down
 * through that chain to RawSourceStream, ReadRawData and the subclass's ReadBody; a pending one
 * comes back up through RawReadDone and the stored callback to ReadCompleted. Two flags keep the
 * reports in order: done_ makes OnDone take effect once, and has_handled_response_ decides whether
 * a later failure is told as a failed start or a failed read.
 */
#include "net/url_request/stack/url_request_job.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/redirect_util.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net {

// The bottom of the decoding chain: reads the job's raw body.
class URLRequestJob::RawSourceStream : public SourceStream {
 public:
  explicit RawSourceStream(URLRequestJob* job)
      : SourceStream(ContentCodingType::kNone), job_(job) {}

  int Read(NetBuffer* buffer, int size, NetCompletionCallback callback) override {
    return job_->ReadRawData(buffer, size, std::move(callback));
  }
  std::string DescribeChain() const override { return std::string(); }
  // The end of the raw body isn't known in advance; it shows when a read returns 0.
  bool HasMoreBytes() const override { return true; }

 private:
  // Not owned. The job keeps the chain in source_stream_, so it outlives this stream.
  URLRequestJob* const job_;
};

URLRequestJob::URLRequestJob(URLRequestImpl* request) : request_(request) {}

URLRequestJob::~URLRequestJob() = default;

// Invalidation comes first: it drops a pending ReadCompleted and any NotifyDone already posted,
// while the NotifyDone that OnDone posts next takes a new handle and still runs.
void URLRequestJob::Kill() {
  weak_factory_.InvalidateAll();
  if (!done_) OnDone(ERR_ABORTED, /*notify=*/true);
}

// HeadersReady asks for a challenge after NeedsCredentials has answered true. The base answers
// false there, so a job that overrides NeedsCredentials must override this too.
std::optional<AuthChallengeDetails> URLRequestJob::AuthChallenge() {
  CHECK(false) << "only jobs that need credentials have a challenge";
  return std::nullopt;
}

void URLRequestJob::SupplyCredentials(const UserCredentials&) {
  CHECK(false) << "only jobs that need credentials take them";
}

void URLRequestJob::CancelAuth() {
  CHECK(false) << "only jobs that need credentials cancel authentication";
}

void URLRequestJob::ContinueWithCertificate(X509CertificateRef,
                                            SSLPrivateKeyRef) {
  CHECK(false) << "only HTTP jobs ask for client certificates";
}

void URLRequestJob::ContinueWithLocalNetworkAccess() {
  CHECK(false) << "only HTTP jobs ask for local network access";
}

void URLRequestJob::FailWithoutLocalNetworkAccess() {
  CHECK(false) << "only HTTP jobs ask for local network access";
}

void URLRequestJob::ContinueDespiteLastError() {
  CHECK(false) << "only HTTP jobs report certificate errors";
}

int URLRequestJob::ResponseCode() const {
  const HttpResponseHeaders* headers = request_->response_headers();
  return headers ? headers->response_code() : -1;
}

std::unique_ptr<SourceStream> URLRequestJob::MakeBodyStream() {
  return std::make_unique<RawSourceStream>(this);
}

bool URLRequestJob::RedirectTarget(url::CanonicalURL* location,
                                   int32_t* status_code, bool* upgraded) const {
  const HttpResponseHeaders* headers = request_->response_headers();
  std::string text;
  if (!headers || !headers->RedirectTarget(&text)) return false;
  *location = request_->current_url().ResolveRelative(text);
  *status_code = headers->response_code();
  *upgraded = false;
  if (request_->upgrade_insecure_redirects() && location->HasScheme("http")) {
    *location = UpgradeSchemeToSecure(*location);
    *upgraded = true;
  }
  return true;
}

int URLRequestJob::Read(NetBuffer* buffer, int size) {
  CHECK(source_stream_) << "a read before the response started";
  // Kept before the read starts because ReadCompleted logs from it, whether the read ends now or
  // later.
  pending_read_buffer_ = buffer;
  const int rv = source_stream_->Read(
      buffer, size,
      base::BindSingleUse(&URLRequestJob::ReadCompleted,
                          weak_factory_.GetWeakHandle(), false));
  // A synchronous result is also this method's return value, so ReadCompleted does the bookkeeping
  // without notifying the request; otherwise it would hear of the same read twice.
  if (rv != ERR_IO_PENDING) ReadCompleted(/*synchronous=*/true, rv);
  return rv;
}

void URLRequestJob::ReadCompleted(bool synchronous, int result) {
  if (result > 0 && request_->net_log().IsCapturing()) {
    request_->net_log().AddByteTransferEvent(
        NetLogEventType::URL_REQUEST_JOB_FILTERED_BYTES_READ, result,
        pending_read_buffer_->data());
  }
  pending_read_buffer_ = nullptr;
  // An asynchronous error reaches the request through the task OnDone posts, not through the
  // notification at the end of this method.
  if (result < 0) {
    OnDone(result, /*notify=*/!synchronous);
    return;
  }
  if (result == 0) {
    BodyConsumed();
    if (!done_) {
      done_ = true;
      request_->set_is_pending(false);
      // Only a pending status becomes OK, so an error recorded earlier survives the end of the
      // body.
      if (request_->status() == ERR_IO_PENDING) request_->set_status(OK);
    }
  } else {
    // Tests the room left before adding, since an unsigned sum would wrap: with 10 left below the
    // maximum, a result of 10 passes and 11 stops the program.
    CHECK(postfilter_bytes_read_ <=
          std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(result));
    postfilter_bytes_read_ += result;
  }
  if (!synchronous) request_->NotifyReadCompleted(result);
}

int URLRequestJob::ReadRawData(NetBuffer* buffer, int size,
                               NetCompletionCallback callback) {
  raw_read_buffer_ = buffer;
  const int rv = ReadBody(buffer, size);
  if (rv == ERR_IO_PENDING) {
    // Kept only for a pending read. A synchronous result goes back by return value and the
    // callback is dropped without being run.
    pending_raw_read_callback_ = std::move(callback);
    return rv;
  }
  RecordRawRead(rv);
  return rv;
}

void URLRequestJob::RawReadDone(int result) {
  CHECK(!pending_raw_read_callback_.is_null()) << "no raw read is pending";
  // The record is made before the callback runs, because the callback may start the next raw read.
  // That read stores its own buffer and callback, and recording afterwards would clear the new
  // buffer.
  RecordRawRead(result);
  std::move(pending_raw_read_callback_).Run(result);
}

void URLRequestJob::RecordRawRead(int result) {
  // A body decoded with a shared dictionary has its raw bytes logged by
  // the dictionary's own reader.
  if (result > 0 && source_stream_ &&
      source_stream_->type() != ContentCodingType::kNone &&
      !request_->http_response_info().shared_dictionary_used &&
      request_->net_log().IsCapturing()) {
    request_->net_log().AddByteTransferEvent(
        NetLogEventType::URL_REQUEST_JOB_BYTES_READ, result,
        raw_read_buffer_->data());
  }
  if (result > 0) {
    CHECK(prefilter_bytes_read_ <=
          std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(result));
    prefilter_bytes_read_ += result;
    if (NetworkQualityEstimator* estimator =
            request_->context()->network_quality_estimator()) {
      // The total equals the latest result only on the first non-empty read. Reads of 500 and 300
      // bytes give 500 == 500, reported as headers, then 800 != 300, reported as bytes read.
      const int64_t total = static_cast<int64_t>(prefilter_bytes_read_);
      // The first raw bytes mark the headers as received for the estimator.
      if (prefilter_bytes_read_ == static_cast<uint64_t>(result)) {
        estimator->NotifyHeadersReceived(*request_, total);
      } else {
        estimator->NotifyBytesRead(*request_, total);
      }
    }
  }
  raw_read_buffer_ = nullptr;
}

void URLRequestJob::BeginDelegateWait(NetLogEventType type) {
  request_->BeginDelegateCall(type);
}

void URLRequestJob::EndDelegateWait(int result) {
  request_->EndDelegateCall(result);
}

void URLRequestJob::FailStart(int net_error) {
  // Set first so that a late HeadersReady or FinalHeadersReady does nothing and the request isn't
  // told of a second start.
  has_handled_response_ = true;
  ResponseInfo(request_->mutable_response_info());
  request_->NotifyResponseStarted(net_error);
}

void URLRequestJob::HeadersReady() {
  if (has_handled_response_) return;
  // The headers arrived now, unless the job's response carries its own
  // times: a transaction's response keeps when it was received, and one
  // served from the cache when it was first fetched. A response record
  // without times keeps the request's.
  HttpResponseInfo* info = request_->mutable_response_info();
  // Saved because ResponseInfo may overwrite the whole record, leaving this time null.
  const base::WallTime request_time = info->request_time;
  const base::WallTime now = base::WallClockNow();
  info->response_time = now;
  info->original_response_time = now;
  ResponseInfo(info);
  if (info->request_time.IsNull()) info->request_time = request_time;
  if (info->response_time.IsNull()) info->response_time = now;
  // Must follow the repair of response_time: a response received at T without an original time
  // gets T here, not the current time.
  if (info->original_response_time.IsNull())
    info->original_response_time = info->response_time;
  request_->RecordLoadTimingAtHeaders();

  if (NeedsCredentials()) {
    url::CanonicalURL location;
    int32_t status = 0;
    bool upgraded = false;
    CHECK(!RedirectTarget(&location, &status, &upgraded))
        << "a response that asks for credentials cannot redirect";
    // Waiting for credentials leaves has_handled_response_ false, so FinalHeadersReady can still
    // deliver this response later. Without a challenge the response goes on through the checks
    // below.
    if (AuthChallenge()) {
      request_->NotifyAuthRequired();
      return;
    }
  }
  if (ShouldRetryWithStorageAccess()) {
    // The job cleans up before the request is told, because a restart replaces the job; nothing
    // here may touch it after that call. The redirect path below keeps the same order.
    RetryBodySkipped();
    request_->RetryWithStorageAccess();
    return;
  }
  url::CanonicalURL location;
  int32_t status = 0;
  bool upgraded = false;
  if (RedirectTarget(&location, &status, &upgraded)) {
    CHECK(!NeedsCredentials());
    RedirectBodySkipped();
    // A limit of 1 lets this redirect through and 0 refuses it, before the location is even
    // checked. The refusals here come while has_handled_response_ is false, so NotifyDone reports
    // them as failed starts.
    if (request_->redirect_limit() < 1) {
      OnDone(ERR_TOO_MANY_REDIRECTS, /*notify=*/true);
      return;
    }
    if (!location.is_valid()) {
      OnDone(ERR_INVALID_REDIRECT, /*notify=*/true);
      return;
    }
    if (!IsRedirectAllowed(location)) {
      OnDone(ERR_UNSAFE_REDIRECT, /*notify=*/true);
      return;
    }
    const RedirectDescriptor redirect = ComputeRedirectDescriptor(
        request_->method(), request_->current_url(),
        request_->site_for_cookies(), request_->first_party_url_policy(),
        request_->referrer_policy(), request_->referrer(),
        request_->initiator(), status, location,
        ReferrerPolicyHeaderValue(request_->response_headers()), upgraded,
        KeepsFragmentOnRedirect(location));
    request_->NotifyReceivedRedirect(redirect);
    return;
  }
  FinalHeadersReady();
}

void URLRequestJob::FinalHeadersReady() {
  if (has_handled_response_) return;
  if (request_->status() == ERR_IO_PENDING) request_->set_status(OK);
  has_handled_response_ = true;
  // An error already in the status is kept above, and then no body stream is built.
  if (request_->status() == OK) {
    source_stream_ = MakeBodyStream();
    if (!source_stream_) {
      OnDone(ERR_CONTENT_DECODING_INIT_FAILED, /*notify=*/true);
      return;
    }
    const HttpResponseHeaders* headers = request_->response_headers();
    if (source_stream_->type() != ContentCodingType::kNone) {
      if (request_->net_log().IsCapturing()) {
        request_->net_log().AddEventWithStringParams(
            NetLogEventType::URL_REQUEST_FILTERS_SET, "filters",
            source_stream_->DescribeChain());
      }
    } else if (headers && expected_content_size_ == -1) {
      expected_content_size_ = headers->BodyLength().value_or(-1);
    }
  }
  request_->NotifyResponseStarted(OK);
}

int URLRequestJob::ReportConnected(const TransportInfo& info,
                                   NetCompletionCallback callback) {
  return request_->NotifyConnected(info, std::move(callback));
}

void URLRequestJob::ReportClientCertificateRequest(
    const SSLCertRequestInfo& cert_request_info) {
  request_->NotifyCertificateRequested(cert_request_info);
}

void URLRequestJob::ReportCertificateError(int net_error,
                                           const SSLInfo& ssl_info,
                                           bool fatal) {
  request_->NotifySSLCertificateError(net_error, ssl_info, fatal);
}

void URLRequestJob::ReportLocalNetworkAccessRequest() {
  request_->NotifyLocalNetworkAccessRequested();
}

bool URLRequestJob::MaySetCookie(const StoredCookie& cookie,
                                 const CookieAccessOptions& options) {
  return request_->CanSetCookie(cookie, options);
}

void URLRequestJob::RecordProxyChain(const ProxyChain& proxy_chain) {
  request_->set_proxy_chain(proxy_chain);
}

void URLRequestJob::OnDone(int net_error, bool notify) {
  if (done_) return;
  done_ = true;
  request_->set_is_pending(false);
  const int status = request_->status();
  // The first error wins: a status that already holds a failure is neither logged again nor
  // replaced. An abort is stored but not logged as a failure.
  if (status == OK || status == ERR_IO_PENDING) {
    if (net_error != OK && net_error != ERR_ABORTED) {
      request_->net_log().AddEventWithNetErrorCode(NetLogEventType::FAILED,
                                                   net_error);
    }
    request_->set_status(net_error);
  }
  // Posted rather than called, so the request isn't re-entered from inside the call that failed.
  // The weak handle drops the task if the job is gone by then.
  if (notify) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&URLRequestJob::NotifyDone,
                                       weak_factory_.GetWeakHandle()));
  }
}

void URLRequestJob::NotifyDone() {
  const int status = request_->status();
  // A job that ended without an error has nothing to report here.
  if (status == OK || status == ERR_IO_PENDING) return;
  if (has_handled_response_) {
    // The request replaces -1 by the failure its status holds.
    request_->NotifyReadCompleted(-1);
    return;
  }
  has_handled_response_ = true;
  request_->NotifyResponseStarted(status);
}

}  // namespace net
