/*
 * Carries one request from creation to completion across redirects and retries, with a fresh job
 * for each hop. Start asks the network delegate first, StartJob installs the job, and the job
 * reports back through the Notify methods, which update the status and then call the request's
 * delegate. The status ties these together: OK lets a hop start or a read proceed, ERR_IO_PENDING
 * means a job is working, and another value is a final error. A redirect or storage-access retry
 * goes through PrepareToRestart back to Start, while completion is announced to the network
 * delegate at most once.
 */
#include "net/url_request/stack/url_request_impl.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/log/net_log_values.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_error_job.h"
#include "net/url_request/stack/url_request_job.h"
#include "net/url_request/stack/url_request_redirect_job.h"

namespace net {

namespace {
// Relaxed ordering is enough in the accessors below because the flag stands alone: no other data
// is published through it.
std::atomic<bool> g_default_can_use_cookies{true};

const char* RequestTypeName(IsolationInfo::RequestType type) {
  switch (type) {
    case IsolationInfo::RequestType::kMainFrame:
      return "main frame";
    case IsolationInfo::RequestType::kSubFrame:
      return "subframe";
    default:
      return "other";
  }
}
}  // namespace

void URLRequestImpl::SetDefaultCanUseCookies(bool allowed) {
  g_default_can_use_cookies.store(allowed, std::memory_order_relaxed);
}

bool URLRequestImpl::DefaultCanUseCookies() {
  return g_default_can_use_cookies.load(std::memory_order_relaxed);
}

// The context is held as a plain pointer and is still used in the destructor, so it must outlive
// the request. The URL chain begins with the one requested URL, and each redirect or retry appends
// to it.
URLRequestImpl::URLRequestImpl(URLRequestContextImpl* context,
                               const url::CanonicalURL& url,
                               NetRequestPriority priority,
                               URLRequestDelegate* delegate,
                               TrafficAnnotation traffic_annotation,
                               bool is_for_websockets,
                               const NetLogSource& net_log_source)
    : URLRequest(url, priority, delegate, net_log_source),
      context_(context),
      traffic_annotation_(traffic_annotation),
      is_for_websockets_(is_for_websockets),
      url_chain_{url} {
  CHECK(context_);
  NetLog* log = context_->net_log() ? context_->net_log() : NetLog::Get();
  // A valid source passed in continues that source's log, and otherwise a new one is made. Either
  // way the resulting source is handed to the base class, so both log under the same one.
  net_log_ = net_log_source.IsValid()
                 ? SourcedNetLog::FromSource(log, net_log_source)
                 : SourcedNetLog::Make(log, NetLogSourceType::URL_REQUEST);
  set_net_log_source(net_log_.source());
  context_->AddLiveRequest(this);
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::REQUEST_ALIVE, net_log_.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode mode) {
          return base::DictValue()
              .SetString("url", NetLogUrlText(url, mode))
              .SetStringView("priority", NetRequestPriorityToString(priority))
              .SetInt("traffic_annotation",
                      traffic_annotation_.unique_id_hash_code);
        });
  }
}

// The order matters. Cancelling first settles the status and completion while the job still
// exists. The network delegate and the job then hear of the destruction before the job is freed,
// and the context forgets the request only after that. The log entry opened in the constructor is
// closed last, with a plain abort recorded as OK.
URLRequestImpl::~URLRequestImpl() {
  Cancel();
  if (NetworkDelegate* delegate = context_->network_delegate()) {
    delegate->NotifyURLRequestDestroyed(this);
  }
  if (job_) job_->NotifyURLRequestDestroyed();
  job_.reset();
  context_->RemoveLiveRequest(this);
  net_log_.EndEventWithNetErrorCode(NetLogEventType::REQUEST_ALIVE,
                                    status_ == ERR_ABORTED ? OK : status_);
}

// Runs for the first hop and again for each redirect or storage-access retry, so the network
// delegate is consulted on every hop. Without a network delegate the job starts at once.
void URLRequestImpl::Start() {
  // Requests of a network partition of their own (DNS over HTTPS and the
  // like) never carry credentials.
  CHECK(isolation_info().network_isolation_key().GetPartition() ==
            IsolationPartition::kGeneral ||
        !allow_credentials())
      << "a request outside the general partition must disallow credentials";
  // A request cancelled before it started keeps its error and never gets a job. Restarts pass this
  // test because PrepareToRestart puts the status back to OK.
  if (status_ != OK) return;
  response_info_.request_time = base::WallClockNow();
  ResetLoadTiming();
  NetworkDelegate* network_delegate = context_->network_delegate();
  if (!network_delegate) {
    StartJob(context_->job_factory()->CreateJob(this));
    return;
  }
  BeginDelegateCall(NetLogEventType::NETWORK_DELEGATE_BEFORE_URL_REQUEST);
  // The hook either answers at once, and its result is handled below, or returns ERR_IO_PENDING
  // and answers through the callback. The weak handle turns a late answer into a no-op if the
  // request is gone by then.
  const int rv = network_delegate->NotifyBeforeURLRequest(
      this,
      base::BindSingleUse(&URLRequestImpl::OnBeforeRequestDone,
                          weak_factory_.GetWeakHandle()),
      &delegate_redirect_url_);
  if (rv != ERR_IO_PENDING) OnBeforeRequestDone(rv);
}

// Picks the hop's job from the hook's answer: an error gives an error job, a redirect URL gives a
// synthetic 307, and anything else gives the job factory's choice. Errors and redirects thus reach
// the delegate by the same job path as network results.
void URLRequestImpl::OnBeforeRequestDone(int result) {
  // Does nothing if a cancel has already closed the delegate event, so it can come before the
  // status test.
  EndDelegateCall(result);
  // Cancelled while the hook ran: no job starts.
  if (status_ != OK) return;
  if (result != OK) {
    net_log_.AddEventWithStringParams(NetLogEventType::CANCELLED, "source",
                                      "delegate");
    StartJob(std::make_unique<URLRequestErrorJob>(this, result));
  } else if (delegate_redirect_url_.is_valid()) {
    url::CanonicalURL target = std::move(delegate_redirect_url_);
    // Cleared explicitly, since a moved-from URL need not be empty. A URL left here would be taken
    // for a new redirect on the next hop, as Start passes this same member to the hook again.
    delegate_redirect_url_ = url::CanonicalURL();
    StartJob(std::make_unique<URLRequestRedirectJob>(this, target, 307,
                                                     "Delegate"));
  } else {
    StartJob(context_->job_factory()->CreateJob(this));
  }
}

// Installs the job for this hop, gives it everything it needs from the request, and starts it. The
// job passed in may be discarded unstarted in favour of an error job when the referrer breaks the
// policy.
void URLRequestImpl::StartJob(std::unique_ptr<URLRequestJob> job) {
  // A referrer its policy does not allow as it stands is not sent at all,
  // unless the network delegate fails the request for it.
  const url::CanonicalURL referrer_url(referrer_);
  bool same_origin = false;
  const url::CanonicalURL allowed = ReferrerAllowedByPolicy(
      referrer_policy_, referrer_url, current_url(), &same_origin);
  // The comparison is on the exact text, with an invalid result counted as empty. If the policy
  // permits just the origin and the referrer still has a path, the two differ and the referrer is
  // dropped rather than trimmed.
  if ((allowed.is_valid() ? allowed.spec() : std::string()) != referrer_) {
    NetworkDelegate* network_delegate = context_->network_delegate();
    if (network_delegate &&
        network_delegate->CancelForPolicyViolatingReferrer(this)) {
      job = std::make_unique<URLRequestErrorJob>(this, ERR_BLOCKED_BY_CLIENT);
    }
    referrer_.clear();
  }
  LogStartJob();
  // Marks the log event as open so that EndStartJobEvent closes it once, whether the hop ends in a
  // response or in a restart.
  start_job_event_open_ = true;
  job_ = std::move(job);
  // Headers, priority, callbacks and upload go in before Start, because the job may act on them as
  // soon as it runs. They are set again on every hop, since each hop has a new job.
  job_->SetExtraRequestHeaders(extra_request_headers());
  job_->SetPriority(priority());
  if (!dictionary_read_allowed_callback_.is_null()) {
    job_->SetDictionaryReadAllowedCallback(dictionary_read_allowed_callback_);
  }
  if (!shared_dictionary_getter_.is_null()) {
    job_->SetDictionaryGetter(shared_dictionary_getter_);
  }
  if (UploadDataStream* upload = const_cast<UploadDataStream*>(get_upload())) {
    job_->SetUpload(upload);
  }
  is_pending_ = true;
  is_redirecting_ = false;
  deferred_redirect_.reset();
  response_info_.was_cached = false;
  // These lists describe one attempt, so entries from the previous hop must not be reported with
  // this one.
  maybe_sent_cookies_.clear();
  maybe_stored_cookies_.clear();
  // Uses the URL parsed at the top of the method, so a referrer that was just cleared is still
  // counted as it was supplied.
  RecordReferrerMetrics(referrer_url, same_origin);
  // Set before the job starts, so that a status the job reports from within Start is not
  // overwritten afterwards.
  status_ = ERR_IO_PENDING;
  job_->Start();
}

void URLRequestImpl::LogStartJob() {
  if (!net_log_.IsCapturing()) return;
  net_log_.net_log()->AddEntry(
      NetLogEventType::URL_REQUEST_START_JOB, net_log_.source(),
      NetLogEventPhase::BEGIN, [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetString("url", NetLogUrlText(current_url(), mode));
        params.SetString("method", method());
        params.SetInt("load_flags", effective_load_flags());
        params.SetString(
            "network_isolation_key",
            isolation_info().network_isolation_key().ToDebugString());
        params.SetCString("request_type",
                          RequestTypeName(isolation_info().request_type()));
        params.SetString("site_for_cookies", site_for_cookies().ToDebugString());
        params.SetString("initiator", initiator() ? initiator()->Serialize()
                                                  : "not an origin");
        // An upload with a negative identifier is left out of the log entry.
        if (const UploadDataStream* upload = get_upload();
            upload && upload->identifier() >= 0) {
          params.SetString("upload_id",
                           base::FormatDecimal(upload->identifier()));
        }
        return params;
      });
}

void URLRequestImpl::RecordReferrerMetrics(const url::CanonicalURL& referrer,
                                           bool same_origin) const {
  // Eight policies; the exclusive maximum leaves one overflow bucket.
  static base::HistogramHandle policies[2], informative_paths[2];
  base::RecordHistogramExactLinear(
      policies[same_origin],
      same_origin ? "Net.URLRequest.ReferrerPolicyForRequest.SameOrigin"
                  : "Net.URLRequest.ReferrerPolicyForRequest.CrossOrigin",
      static_cast<int32_t>(referrer_policy_), 8);
  // A path and query of more than "/" say more than the origin alone.
  base::RecordHistogramBoolean(
      informative_paths[same_origin],
      same_origin ? "Net.URLRequest.ReferrerHasInformativePath.SameOrigin"
                  : "Net.URLRequest.ReferrerHasInformativePath.CrossOrigin",
      referrer.is_valid() && referrer.PathForRequest().size() > 1);
}

// Returns a positive byte count, 0 at the end, or an error. With ERR_IO_PENDING the result comes
// later through NotifyReadCompleted, and the buffer must stay usable until then.
int URLRequestImpl::Read(NetBuffer* buffer, int max_bytes) {
  // A read is the delegate's answer to OnResponseStarted, so the event opened for that call ends
  // here.
  if (calling_delegate_) EndDelegateCall();
  // Also covers a read still in flight: the status is then ERR_IO_PENDING, and a second call
  // returns that without reaching the job.
  if (status_ != OK) return status_;
  CHECK(job_) << "a read before the response started";
  // Asking for zero bytes returns 0 without completing the request, unlike a 0 that comes from the
  // job.
  if (max_bytes == 0 || job_->is_done()) return 0;
  const int rv = job_->Read(buffer, max_bytes);
  if (rv == ERR_IO_PENDING) {
    status_ = ERR_IO_PENDING;
    return rv;
  }
  // Zero or an error ends the request, so completion is announced before the caller sees the
  // result.
  if (rv <= 0) NotifyRequestCompleted();
  return rv;
}

// Can be called at any stage and more than once. It closes open delegate events, records the
// error, stops the job and announces completion.
void URLRequestImpl::CancelWithError(int net_error) {
  if (calling_delegate_) {
    LogUnblocked();
    EndDelegateCall();
  }
  // The first error wins. If the request has already failed, a later cancel with a different code
  // leaves the stored status as it is.
  if (status_ == OK || status_ == ERR_IO_PENDING) {
    status_ = net_error;
    if (!has_notified_completion_) {
      net_log_.AddEventWithNetErrorCode(
          NetLogEventType::CANCELLED, net_error == ERR_ABORTED ? OK : net_error);
    }
  }
  // The job must be killed before completion is announced, because NotifyRequestCompleted clears
  // the pending flag that this test relies on.
  if (is_pending_ && job_) job_->Kill();
  NotifyRequestCompleted();
}

void URLRequestImpl::AbortAndCloseConnection() {
  // A request that failed or finished has no connection of its own left.
  if (status_ != OK || has_notified_completion_ || !job_) {
    CancelWithError(ERR_ABORTED);
    return;
  }
  // The job has to be told before it is destroyed, since it closes its connection as part of
  // destruction.
  job_->CloseConnectionOnDestruction();
  job_.reset();
}

void URLRequestImpl::CancelWithSslError(int net_error,
                                        const SSLInfo& ssl_info) {
  CHECK(is_pending_) << "a certificate error is refused while it is pending";
  // Same condition as in CancelWithError, so the certificate details are stored only together with
  // the error that becomes final. They go in first because completion, announced inside that call,
  // lets the network delegate look at the request.
  if (status_ == OK || status_ == ERR_IO_PENDING)
    response_info_.ssl_info = ssl_info;
  CancelWithError(net_error);
}

// No delegate event is closed here, as NotifyAuthRequired opens none. The status returns to
// pending because the job resumes work on the response.
void URLRequestImpl::CancelAuth() {
  CHECK(job_);
  status_ = ERR_IO_PENDING;
  job_->CancelAuth();
}

void URLRequestImpl::SupplyCredentials(const UserCredentials& credentials) {
  CHECK(job_);
  // The job is about to send again with credentials, so cookies noted for the refused attempt are
  // dropped.
  maybe_sent_cookies_.clear();
  maybe_stored_cookies_.clear();
  status_ = ERR_IO_PENDING;
  job_->SupplyCredentials(credentials);
}

// One answer to OnSSLCertificateError. The delegate event is closed and the status made pending
// before the job resumes, as the job may report back from within the call.
void URLRequestImpl::ContinueDespiteLastError() {
  CHECK(job_);
  if (calling_delegate_) EndDelegateCall();
  status_ = ERR_IO_PENDING;
  job_->ContinueDespiteLastError();
}

// Answers OnCertificateRequested. Ownership of the certificate and key references passes on to the
// job.
void URLRequestImpl::ContinueWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key) {
  CHECK(job_);
  if (calling_delegate_) EndDelegateCall();
  status_ = ERR_IO_PENDING;
  job_->ContinueWithCertificate(std::move(client_cert),
                                std::move(client_private_key));
}

void URLRequestImpl::GrantLocalNetworkAccess() {
  CHECK(job_) << "local network access granted without a job";
  if (calling_delegate_) EndDelegateCall();
  status_ = ERR_IO_PENDING;
  job_->ContinueWithLocalNetworkAccess();
}

void URLRequestImpl::DenyLocalNetworkAccess() {
  CHECK(job_);
  if (calling_delegate_) EndDelegateCall();
  status_ = ERR_IO_PENDING;
  job_->FailWithoutLocalNetworkAccess();
}

// Yields -1 when there is no job, for example before the start or between two hops.
int32_t URLRequestImpl::GetResponseCode() const {
  return job_ ? job_->ResponseCode() : -1;
}

// The pointer is borrowed from the response info and may be null. PrepareToRestart replaces that
// info, so do not keep the pointer across a redirect or retry.
const HttpResponseHeaders* URLRequestImpl::response_headers() const {
  return response_info_.headers.get();
}

const URLResponseInfo& URLRequestImpl::response_info() const {
  return url_response_info_;
}

const URLRequestConnectionRecord& URLRequestImpl::connection_record() const {
  return connection_record_;
}

// A valid URL is stored in its referrer form, while text that does not parse is kept unchanged.
// The policy is applied later, in StartJob, because it depends on the URL of each hop.
void URLRequestImpl::SetReferrer(std::string_view referrer) {
  const url::CanonicalURL parsed(referrer);
  referrer_ = parsed.is_valid() ? parsed.ForReferrer().spec()
                                : std::string(referrer);
}

void URLRequestImpl::SetExtraHeader(std::string_view name,
                                    std::string_view value, bool overwrite) {
  HttpRequestHeaders* headers = mutable_extra_request_headers();
  if (overwrite) {
    headers->Put(name, value);
  } else {
    headers->PutIfAbsent(name, value);
  }
}

void URLRequestImpl::RemoveExtraHeader(std::string_view name) {
  mutable_extra_request_headers()->Erase(name);
}

void URLRequestImpl::SetPriority(NetRequestPriority priority) {
  // Tested before the equality check, so a request that ignores limits fails here on any lower
  // priority, even one it already has.
  if (effective_load_flags() & LOAD_IGNORE_LIMITS) {
    CHECK(priority == NetRequestPriority::HIGHEST)
        << "a request that ignores limits keeps the highest priority";
  }
  if (priority == this->priority()) return;
  set_priority(priority);
  net_log_.AddEventWithStringParams(NetLogEventType::URL_REQUEST_SET_PRIORITY,
                                    "priority",
                                    NetRequestPriorityToString(priority));
  // Without a job the stored value is enough, as StartJob passes it to the next one.
  if (job_) job_->SetPriority(priority);
}

void URLRequestImpl::SetSharedDictionaryGetter(SharedDictionaryGetter getter) {
  CHECK(shared_dictionary_getter_.is_null() && !job_)
      << "the dictionary getter is set once, before the request starts";
  shared_dictionary_getter_ = std::move(getter);
}

// The request owns the data. Setting a key again destroys the earlier value, and storing null
// makes GetUserData answer as if the key were absent.
void URLRequestImpl::SetUserData(const std::string& key,
                                 std::unique_ptr<UserData> data) {
  user_data_[key] = std::move(data);
}

URLRequestImpl::UserData* URLRequestImpl::GetUserData(
    const std::string& key) const {
  auto it = user_data_.find(key);
  return it == user_data_.end() ? nullptr : it->second.get();
}

std::vector<ContentCodingType> URLRequestImpl::ClientDecodingCodings() const {
  std::vector<ContentCodingType> codings;
  if (job_) job_->ClientDecodingCodings(&codings);
  return codings;
}

bool URLRequestImpl::RemoteEndpoint(IPEndPoint* endpoint) const {
  return job_ && job_->RemoteEndpoint(endpoint);
}

ConnectionAttempts URLRequestImpl::GetConnectionAttempts() const {
  return job_ ? job_->GetConnectionAttempts() : ConnectionAttempts();
}

int64_t URLRequestImpl::ExpectedContentSize() const {
  return job_ ? job_->expected_content_size() : -1;
}

bool URLRequestImpl::GetMimeType(std::string* mime_type) const {
  return job_ && job_->MimeType(mime_type);
}

bool URLRequestImpl::GetCharset(std::string* charset) const {
  return job_ && job_->Charset(charset);
}

int64_t URLRequestImpl::GetTotalReceivedBytes() const {
  return job_ ? job_->TotalReceivedBytes() : 0;
}

int64_t URLRequestImpl::GetTotalSentBytes() const {
  return job_ ? job_->TotalSentBytes() : 0;
}

int64_t URLRequestImpl::GetRawBodyBytes() const {
  return job_ ? job_->ReceivedBodyBytes() : 0;
}

void URLRequestImpl::PopulateNetErrorDetails(NetErrorDetails* details) const {
  if (job_) job_->FillErrorDetails(details);
}

// Replaces the history but keeps the current URL: the last entry given is ignored. With a current
// URL of D, the chain A, B, C becomes A, B, D.
void URLRequestImpl::SetUrlChain(const std::vector<url::CanonicalURL>& chain) {
  CHECK(chain.size() >= 2) << "a chain has at least two URLs";
  std::vector<url::CanonicalURL> replaced(chain.begin(), chain.end() - 1);
  replaced.push_back(current_url());
  url_chain_ = std::move(replaced);
}

void URLRequestImpl::LogBlockedBy(std::string_view blocked_by) {
  // While a job is running and no delegate call is open, nothing is waiting on a delegate, so the
  // blocker is not recorded.
  if (job_ && !calling_delegate_) return;
  // Ends the event of an earlier blocker first, so that begin and end entries stay paired when one
  // blocker follows another.
  LogUnblocked();
  blocked_by_ = std::string(blocked_by);
  net_log_.BeginEventWithStringParams(NetLogEventType::DELEGATE_INFO,
                                      "delegate_blocked_by", blocked_by_);
}

void URLRequestImpl::LogUnblocked() {
  // An empty name doubles as the sign that no event is open, which makes repeated calls harmless.
  if (blocked_by_.empty()) return;
  net_log_.EndEvent(NetLogEventType::DELEGATE_INFO);
  blocked_by_.clear();
}

UploadProgress URLRequestImpl::GetUploadProgress() const {
  if (!job_) return UploadProgress();
  // Once a redirect or retry has captured the progress, that value is reported from then on, even
  // if the upload itself has been dropped.
  if (final_upload_progress_) return *final_upload_progress_;
  if (const UploadDataStream* upload = get_upload()) {
    return upload->GetUploadProgress();
  }
  return UploadProgress();
}

base::DictValue URLRequestImpl::GetStateAsValue(NetLogCaptureMode mode) const {
  base::DictValue state;
  state.SetString("url", NetLogUrlText(url_chain_.front(), mode));
  // The chain is listed only when there is more than the first URL, which is already given on its
  // own.
  if (url_chain_.size() > 1) {
    base::ListValue chain;
    for (const url::CanonicalURL& url : url_chain_) {
      chain.AppendString(NetLogUrlText(url, mode));
    }
    state.SetList("url_chain", std::move(chain));
  }
  state.SetInt("load_flags", effective_load_flags());
  state.SetInt("load_state", static_cast<int32_t>(CurrentLoadState()));
  if (!blocked_by_.empty()) state.SetString("delegate_blocked_by", blocked_by_);
  if (calling_delegate_) {
    state.SetCString("delegate_event", NetLogEventTypeName(delegate_event_type_));
  }
  state.SetString("method", method());
  state.SetString("network_anonymization_key",
                  isolation_info().network_anonymization_key().ToDebugString());
  state.SetString("network_isolation_key",
                  isolation_info().network_isolation_key().ToDebugString());
  state.SetBool("has_upload", get_upload() != nullptr);
  state.SetBool("is_pending", is_pending_);
  state.SetInt("traffic_annotation", traffic_annotation_.unique_id_hash_code);
  // ERR_IO_PENDING is not OK either, so a request whose job is still working shows a net_error
  // too.
  if (status_ != OK) state.SetInt("net_error", status_);
  return state;
}

// Waiting on a delegate takes precedence over the job's own state, since the job cannot advance
// until the delegate answers.
LoadState URLRequestImpl::CurrentLoadState() const {
  if (calling_delegate_ || !blocked_by_.empty()) {
    return LoadState::WAITING_FOR_DELEGATE;
  }
  return job_ ? job_->CurrentLoadState() : LoadState::IDLE;
}

// On failure the request completes before the delegate hears of it, so the delegate sees a
// finished request. On success the status is left alone, having been set to OK by
// RecordLoadTimingAtHeaders. The delegate call comes last because the delegate may destroy the
// request.
void URLRequestImpl::NotifyResponseStarted(int net_error) {
  url_response_info_.connection_protocol = response_info_.connection_info;
  RecordConnection();
  if (net_error != OK) status_ = net_error;
  EndStartJobEvent(net_error);
  if (net_error != OK) NotifyRequestCompleted();
  BeginDelegateCall(NetLogEventType::URL_REQUEST_DELEGATE_RESPONSE_STARTED);
  delegate()->OnResponseStarted(this, net_error);
}

void URLRequestImpl::RecordConnection() {
  // Starts from a blank record, so a cached response or a missing detail cannot show values of an
  // earlier connection.
  connection_record_ = URLRequestConnectionRecord();
  // A response from the cache came over no connection of this request.
  if (response_info_.was_cached) return;
  HttpStreamInternalTiming timing;
  LoadTimingDetails(&timing);
  if (timing.session_source) {
    connection_record_.session_source =
        static_cast<uint32_t>(*timing.session_source);
  }
  connection_record_.stream_limit_pending_delay =
      timing.stream_limit_pending_delay;
  if (response_info_.ssl_info.cert) {
    connection_record_.early_data_accepted =
        response_info_.ssl_info.early_data_accepted;
  }
}

// Finishes a read that returned ERR_IO_PENDING. Received data sets the status back to OK so that
// Read can be called again, while zero or an error completes the request. A value of -1 is
// replaced by the stored status before the delegate sees it.
void URLRequestImpl::NotifyReadCompleted(int bytes_read) {
  if (bytes_read > 0) {
    status_ = OK;
  } else {
    NotifyRequestCompleted();
    if (bytes_read == -1) bytes_read = status_;
  }
  delegate()->OnReadCompleted(this, bytes_read);
}

void URLRequestImpl::NotifyReceivedRedirect(const RedirectDescriptor& redirect) {
  is_redirecting_ = true;
  // Flags meant for one hop end with it: the cache bypass set by RetryWithStorageAccess must not
  // carry over to the redirect target.
  per_hop_load_flags_ = 0;
  bool defer = false;
  base::WeakHandle<URLRequestImpl> alive = weak_factory_.GetWeakHandle();
  BeginDelegateCall(NetLogEventType::URL_REQUEST_DELEGATE_RECEIVED_REDIRECT);
  delegate()->OnReceivedRedirect(this, redirect, &defer);
  // The delegate may have destroyed the request, so this test must come before any member is read.
  if (!alive) return;
  // An error status here means the delegate cancelled the request from within the callback, and
  // the redirect is dropped.
  if (status_ != OK && status_ != ERR_IO_PENDING) return;
  if (defer) {
    deferred_redirect_ = redirect;
    return;
  }
  // Followed from a task of its own: the job that reported the redirect is
  // still on the stack and must not be destroyed under it.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<URLRequestImpl> request,
             RedirectDescriptor redirect) {
            // The request may be destroyed or cancelled between posting and running, so both
            // conditions are tested again here.
            if (!request) return;
            if (request->status_ != OK && request->status_ != ERR_IO_PENDING) {
              return;
            }
            request->FollowRedirect(std::move(redirect), std::nullopt,
                                    std::nullopt);
          },
          weak_factory_.GetWeakHandle(), redirect));
}

// The delegate's answer to a redirect it deferred. The optional arguments let it remove or change
// headers for the next hop.
void URLRequestImpl::FollowDeferredRedirect(
    const std::optional<std::vector<std::string>>& removed_headers,
    const std::optional<HttpRequestHeaders>& modified_headers) {
  CHECK(deferred_redirect_) << "no redirect is deferred";
  maybe_sent_cookies_.clear();
  maybe_stored_cookies_.clear();
  status_ = ERR_IO_PENDING;
  // Moved out and cleared before following, so one deferred redirect cannot be followed twice: a
  // second call fails the check above.
  RedirectDescriptor redirect = std::move(*deferred_redirect_);
  deferred_redirect_.reset();
  FollowRedirect(std::move(redirect), removed_headers, modified_headers);
}

// Turns the finished hop into the next one. The old URL and method are copied before anything
// changes, because the header update compares them with the new ones, and the new URL joins the
// chain before Start, which begins the next hop.
void URLRequestImpl::FollowRedirect(
    RedirectDescriptor redirect,
    const std::optional<std::vector<std::string>>& removed,
    const std::optional<HttpRequestHeaders>& modified) {
  if (calling_delegate_) EndDelegateCall();
  // Captured before the body may be dropped below, and only once, so later hops do not overwrite
  // the first figure.
  if (!final_upload_progress_ && get_upload()) {
    final_upload_progress_ = get_upload()->GetUploadProgress();
  }
  if (net_log_.IsCapturing()) {
    net_log_.AddEventWithStringParams(NetLogEventType::URL_REQUEST_REDIRECTED,
                                      "location",
                                      redirect.new_url.ForReferrer().spec());
  }
  const url::CanonicalURL old_url = current_url();
  const std::string old_method = method();
  PrepareToRestart();
  bool body_must_go = false;
  UpdateRequestForRedirect(old_url, old_method, redirect, removed, modified,
                           mutable_extra_request_headers(), &body_must_go);
  if (body_must_go) set_upload(nullptr);
  set_method(redirect.new_method);
  referrer_ = redirect.new_referrer;
  referrer_policy_ = redirect.new_referrer_policy;
  set_site_for_cookies(redirect.new_site_for_cookies);
  // The next hop is isolated as a request of the new origin.
  set_isolation_info(
      isolation_info().CreateForRedirect(url::SecurityOrigin(redirect.new_url)));
  const int32_t partial = load_flags();
  // Clears the flag only when both flags are set and the hop crosses origins. The change goes into
  // the request's own load flags, so a later hop back to the first origin does not bring
  // dictionaries back.
  if ((partial & LOAD_CAN_USE_SHARED_DICTIONARY) &&
      (partial & LOAD_DISABLE_SHARED_DICTIONARY_AFTER_CROSS_ORIGIN_REDIRECT) &&
      !url::SecurityOrigin::IsSameOriginURLs(redirect.new_url, old_url)) {
    SetLoadFlags(partial & ~LOAD_CAN_USE_SHARED_DICTIONARY);
  }
  url_chain_.push_back(redirect.new_url);
  --redirect_limit_;
  Start();
}

// Gives no value when there is no network delegate or when it has no answer. While a redirect is
// deferred, its target is passed along so that the delegate can judge the coming hop.
std::optional<int32_t> URLRequestImpl::ComputeStorageAccessStatus() {
  std::optional<int32_t> status;
  if (NetworkDelegate* network_delegate = context_->network_delegate()) {
    std::optional<url::CanonicalURL> redirect_url;
    if (deferred_redirect_) redirect_url = deferred_redirect_->new_url;
    status = network_delegate->GetStorageAccessStatus(this, redirect_url);
  }
  // The bounds also keep the histogram sample below its maximum of 5: statuses 0, 1 and 2 are
  // recorded as 2, 3 and 4, and no answer as 1.
  CHECK(!status || (*status >= 0 && *status <= 2))
      << "a storage-access status is 0, 1 or 2";
  // 1 no answer, else the status shifted past it.
  base::RecordHistogramExactLinear(
      "API.StorageAccessHeader.StorageAccessStatusOutcome",
      status ? *status + 2 : 1, 5);
  return status;
}

void URLRequestImpl::RetryWithStorageAccess() {
  CHECK(!(cookie_setting_overrides() &
          (kStorageAccessRetried | kStorageAccessGrantEligible)))
      << "a request is retried with storage access once, and only when it "
         "could not use a grant";
  net_log_.AddEntry(NetLogEventType::URL_REQUEST_RETRY_WITH_STORAGE_ACCESS);
  if (NetworkDelegate* network_delegate = context_->network_delegate()) {
    network_delegate->NotifyBeforeRetry(this);
  }
  // This override outlasts the restart, so a second retry of the same request fails the check at
  // the top.
  set_cookie_setting_overrides(cookie_setting_overrides() |
                               kStorageAccessRetried);
  // The retry needs a fresh answer from the server, so it must not be served the cached response
  // to the first attempt.
  per_hop_load_flags_ = LOAD_BYPASS_CACHE;
  SetStorageAccessStatus(ComputeStorageAccessStatus());
  CHECK(storage_access_status_ == 2)
      << "a retry with storage access needs an active grant";
  SetExtraHeader("Sec-Fetch-Storage-Access", "active", /*overwrite=*/true);
  if (!final_upload_progress_ && get_upload()) {
    final_upload_progress_ = get_upload()->GetUploadProgress();
  }
  // The job that asked is still on the stack: it is replaced from a task
  // of its own, as for a redirect.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<URLRequestImpl> request) {
                       if (!request) return;
                       if (request->status_ != OK &&
                           request->status_ != ERR_IO_PENDING) {
                         return;
                       }
                       request->RestartWithStorageAccess();
                     },
                     weak_factory_.GetWeakHandle()));
}

// Loads the same URL again. It is added to the chain a second time, so A becomes A, A, and one
// unit of the redirect limit is spent as for a redirect.
void URLRequestImpl::RestartWithStorageAccess() {
  const url::CanonicalURL url = current_url();
  PrepareToRestart();
  url_chain_.push_back(url);
  --redirect_limit_;
  Start();
}

// Raises times that lie before the request to a sensible floor, as happens when a connection was
// opened earlier for other use. With a start of 100 and proxy resolution ending at 130, a
// dns_start of 90 becomes 130 and a send_start of 150 stays. Null times stay null, so a phase that
// did not occur is not made up.
void ClampLoadTimingToRequestStart(LoadTimingRecord* load_timing) {
  const base::MonotonicTime start = load_timing->request_start;
  auto raise = [](base::MonotonicTime* time, base::MonotonicTime floor) {
    if (!time->IsNull() && *time < floor) *time = floor;
  };
  raise(&load_timing->proxy_resolve_start, start);
  raise(&load_timing->proxy_resolve_end, start);
  // Computed after proxy_resolve_end itself was raised, so the later phases can precede neither
  // the start nor the end of proxy resolution.
  const base::MonotonicTime floor =
      std::max(start, load_timing->proxy_resolve_end);
  ConnectTiming& connect = load_timing->connect_timing;
  for (base::MonotonicTime* time :
       {&connect.dns_start, &connect.dns_end, &connect.connect_start,
        &connect.connect_end, &connect.tls_start, &connect.tls_end,
        &load_timing->send_start, &load_timing->send_end,
        &load_timing->receive_headers_start,
        &load_timing->receive_non_informational_headers_start,
        &load_timing->receive_headers_end,
        &load_timing->first_early_hints_time}) {
    raise(time, floor);
  }
}

void URLRequestImpl::ResetLoadTiming() {
  load_timing_ = LoadTimingRecord();
  load_timing_.request_start_time = base::WallClockNow();
  load_timing_.request_start = base::MonotonicNow();
}

// Takes the timing from the job while keeping the two start times that ResetLoadTiming noted for
// this hop. They are saved first because the whole record is replaced before the job fills it.
void URLRequestImpl::RecordLoadTimingAtHeaders() {
  // The hop's headers are in: whatever the delegate is asked next (a
  // redirect, a challenge), nothing is pending until it answers.
  status_ = OK;
  const base::WallTime start_time = load_timing_.request_start_time;
  const base::MonotonicTime start = load_timing_.request_start;
  load_timing_ = LoadTimingRecord();
  if (job_) job_->LoadTiming(&load_timing_);
  load_timing_.request_start_time = start_time;
  load_timing_.request_start = start;
  ClampLoadTimingToRequestStart(&load_timing_);
  // The job's transaction is asked now: a later hop replaces the job.
  request_timing_details_ = RequestTimingDetails();
  if (job_) job_->LoadTimingDetails(&request_timing_details_);
}

// Returns the request to a startable state between hops. The log event is closed and the job
// destroyed first, then response data and timing are reset. The OK status is essential, as Start
// returns at once on any other.
void URLRequestImpl::PrepareToRestart() {
  EndStartJobEvent(OK);
  job_.reset();
  proxy_chain_ = ProxyChain();
  response_info_ = HttpResponseInfo();
  response_info_.request_time = base::WallClockNow();
  ResetLoadTiming();
  request_timing_details_ = RequestTimingDetails();
  status_ = OK;
  is_pending_ = false;
}

void URLRequestImpl::NotifyAuthRequired() {
  delegate()->OnAuthRequired(this);
}

// The status becomes OK while the delegate decides, but the pending flag stays set, which
// CancelWithSslError requires.
void URLRequestImpl::NotifySSLCertificateError(int net_error,
                                               const SSLInfo& ssl_info,
                                               bool fatal) {
  status_ = OK;
  BeginDelegateCall(NetLogEventType::URL_REQUEST_DELEGATE_SSL_CERTIFICATE_ERROR);
  delegate()->OnSSLCertificateError(this, net_error, ssl_info, fatal);
}

// Lets the delegate approve a connection, at once or later. The delegate event is closed in either
// case: below for an immediate result, or in the wrapped callback after ERR_IO_PENDING. The
// request is still used after OnConnected returns, so the delegate must not destroy it inside that
// call.
int URLRequestImpl::NotifyConnected(const TransportInfo& info,
                                    NetCompletionCallback callback) {
  BeginDelegateCall(NetLogEventType::URL_REQUEST_DELEGATE_CONNECTED);
  const int rv = delegate()->OnConnected(
      this, info,
      base::BindSingleUse(
          [](base::WeakHandle<URLRequestImpl> self,
             NetCompletionCallback job_callback, int result) {
            // If the request is gone, the job's callback is dropped unrun, since the job belonged
            // to the request.
            if (!self) return;
            // Closed before the job continues, because the job may open the next delegate event
            // straight away.
            self->EndDelegateCall(result);
            std::move(job_callback).Run(result);
          },
          weak_factory_.GetWeakHandle(), std::move(callback)));
  if (rv != ERR_IO_PENDING) EndDelegateCall(rv);
  return rv;
}

void URLRequestImpl::NotifyCertificateRequested(
    const SSLCertRequestInfo& cert_request_info) {
  status_ = OK;
  BeginDelegateCall(NetLogEventType::URL_REQUEST_DELEGATE_CERTIFICATE_REQUESTED);
  delegate()->OnCertificateRequested(this, cert_request_info);
}

// The job waits until the delegate answers with GrantLocalNetworkAccess or DenyLocalNetworkAccess,
// or cancels.
void URLRequestImpl::NotifyLocalNetworkAccessRequested() {
  status_ = OK;
  BeginDelegateCall(
      NetLogEventType::
          URL_REQUEST_DELEGATE_PLATFORM_LOCAL_NETWORK_ACCESS_PERMISSION_REQUIRED);
  delegate()->OnLocalNetworkAccessPermissionRequired(this);
}

// There is room for one open event, whose type is remembered so that EndDelegateCall can close the
// matching one. An earlier call must therefore be ended before the next begins.
void URLRequestImpl::BeginDelegateCall(NetLogEventType type) {
  calling_delegate_ = true;
  delegate_event_type_ = type;
  net_log_.BeginEvent(type);
}

// A call with no open event does nothing, so a cancel and a late callback can both try to close
// the same one.
void URLRequestImpl::EndDelegateCall(int result) {
  if (!calling_delegate_) return;
  calling_delegate_ = false;
  net_log_.EndEventWithNetErrorCode(delegate_event_type_, result);
}

void URLRequestImpl::EndStartJobEvent(int result) {
  if (!start_job_event_open_) return;
  start_job_event_open_ = false;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::URL_REQUEST_START_JOB,
                                    result);
}

// Without a network delegate every cookie is allowed here, and only a refusal is logged.
bool URLRequestImpl::CanSetCookie(const StoredCookie& cookie,
                                  const CookieAccessOptions& options) {
  NetworkDelegate* network_delegate = context_->network_delegate();
  if (!network_delegate ||
      network_delegate->CanSetCookie(this, cookie, options)) {
    return true;
  }
  net_log_.AddEntry(NetLogEventType::COOKIE_SET_BLOCKED_BY_NETWORK_DELEGATE);
  return false;
}

void URLRequestImpl::NotifyRequestCompleted() {
  // Several paths lead here, such as a failed read followed by a cancel, and only the first one
  // counts.
  if (has_notified_completion_) return;
  is_pending_ = false;
  is_redirecting_ = false;
  deferred_redirect_.reset();
  // Set before the network delegate is told, so that a cancel from inside that call does not
  // announce completion again.
  has_notified_completion_ = true;
  if (NetworkDelegate* network_delegate = context_->network_delegate()) {
    network_delegate->NotifyCompleted(this, job_ != nullptr, status_);
  }
}

void URLRequestImpl::RaiseDeviceBoundSessionUsage(const DeviceSessionKey& key,
                                                  SessionUseLevel usage) {
  // A key seen for the first time is inserted with a zero-initialized level. After that the level
  // can only rise, so a later and weaker use does not hide an earlier, stronger one.
  SessionUseLevel& kept = device_bound_session_usage_[key];
  kept = std::max(kept, usage);
}

}  // namespace net
