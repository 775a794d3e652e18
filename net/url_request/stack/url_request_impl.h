// URLRequestImpl: the request that a URLRequestContextImpl makes. It keeps
// the URL chain and the request settings, asks the network delegate before
// each hop, lets the context's job factory choose the hop's job, follows
// redirects under the redirect rules (at most 20), and tells its delegate
// of every step. A failure reaches the delegate once, and the request keeps
// its first error.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_IMPL_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_IMPL_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/site_for_cookies.h"
#include "net/cookies/stored_cookie.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/filter/content_coding_type.h"
#include "base/values.h"
#include "net/base/upload_progress.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream.h"
#include "net/http/http_transaction.h"
#include "net/http/shared_dictionary.h"
#include "net/url_request/device_bound_session_records.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/socket/traffic_annotation.h"
#include "net/url_request/redirect_util.h"
#include "net/url_request/url_request.h"

namespace net {

class URLRequestContextImpl;
class URLRequestJob;
class WebSocketHandshakeStreamCreateHelper;

class URLRequestImpl : public URLRequest {
 public:
  // Objects that other layers attach to a request (the WebSocket handshake
  // is found under "WebSocket").
  class UserData {
   public:
    virtual ~UserData() = default;
    // What the HTTP job hands its transaction for a WebSocket handshake;
    // only the object kept under "WebSocket" has one.
    virtual WebSocketHandshakeStreamCreateHelper*
    AsWebSocketHandshakeStreamCreateHelper() {
      return nullptr;
    }
  };

  URLRequestImpl(URLRequestContextImpl* context, const url::CanonicalURL& url,
                 NetRequestPriority priority, URLRequestDelegate* delegate,
                 TrafficAnnotation traffic_annotation, bool is_for_websockets,
                 const NetLogSource& net_log_source);
  ~URLRequestImpl() override;

  // The process-wide answer to "may this request use cookies" for contexts
  // without a network delegate: set (the default) allows them, clear keeps
  // requests in privacy mode and marks their cookies as blocked.
  static void SetDefaultCanUseCookies(bool allowed);
  static bool DefaultCanUseCookies();

  // URLRequest:
  void Start() override;
  [[nodiscard]] int Read(NetBuffer* buffer, int max_bytes) override;
  void CancelWithError(int net_error) override;
  void CancelAuth() override;
  int32_t GetResponseCode() const override;
  const HttpResponseHeaders* response_headers() const override;
  const URLResponseInfo& response_info() const override;
  const URLRequestConnectionRecord& connection_record() const override;
  NetLog* net_log_target() const override { return net_log_.net_log(); }

  void Cancel() { CancelWithError(ERR_ABORTED); }
  void AbortAndCloseConnection() override;
  // Cancels a request whose certificate error was refused, keeping the
  // connection's TLS details in the response for whoever reports the
  // failure. Only while the request is pending.
  void CancelWithSslError(int net_error, const SSLInfo& ssl_info);
  // After OnReceivedRedirect deferred the redirect.
  void FollowDeferredRedirect(
      const std::optional<std::vector<std::string>>& removed_headers,
      const std::optional<HttpRequestHeaders>& modified_headers) override;
  // After OnAuthRequired.
  void SupplyCredentials(const UserCredentials& credentials);
  // After OnSSLCertificateError.
  void ContinueDespiteLastError();
  // After OnCertificateRequested: presents `client_cert`, signed with
  // `client_private_key`; both null goes on without a certificate.
  void ContinueWithCertificate(X509CertificateRef client_cert,
                               SSLPrivateKeyRef client_private_key);
  // After OnLocalNetworkAccessPermissionRequired.
  void GrantLocalNetworkAccess();
  void DenyLocalNetworkAccess();

  // A referrer that parses as a URL is kept in its referrer form.
  void SetReferrer(std::string_view referrer) override;
  const std::string& referrer() const { return referrer_; }
  void set_referrer_policy(ReferrerPolicy policy) override {
    referrer_policy_ = policy;
  }
  ReferrerPolicy referrer_policy() const { return referrer_policy_; }
  // 0 keeps the site for cookies on redirect, 1 takes the new URL's.
  void set_first_party_url_policy(int32_t policy) override {
    first_party_url_policy_ = policy;
  }
  int32_t first_party_url_policy() const { return first_party_url_policy_; }
  // Replaces (with `overwrite`) or keeps an existing header of that name.
  void SetExtraHeader(std::string_view name, std::string_view value,
                      bool overwrite) override;
  void RemoveExtraHeader(std::string_view name) override;
  // Any time; passed on to the job.
  void SetPriority(NetRequestPriority priority) override;
  void set_accepted_content_codings(
      std::optional<std::set<ContentCoding>> codings) override {
    accepted_content_codings_ = std::move(codings);
  }
  const std::optional<std::set<ContentCoding>>& accepted_content_codings()
      const {
    return accepted_content_codings_;
  }
  // Once, before the request starts.
  void SetSharedDictionaryGetter(SharedDictionaryGetter getter);
  // Before Start: hear each hop's request headers as sent, with its
  // request line, and each hop's response headers as received.
  void SetRequestHeadersCallback(RequestHeadersCallback callback) {
    request_headers_callback_ = std::move(callback);
  }
  void SetResponseHeadersCallback(ResponseHeadersCallback callback) {
    response_headers_callback_ = std::move(callback);
  }
  // Before Start: hear the headers of every 103 response, each as it
  // arrives, ahead of the final response.
  void SetEarlyResponseHeadersCallback(ResponseHeadersCallback callback) {
    early_response_headers_callback_ = std::move(callback);
  }
  const ResponseHeadersCallback& early_response_headers_callback() const {
    return early_response_headers_callback_;
  }
  const RequestHeadersCallback& request_headers_callback() const {
    return request_headers_callback_;
  }
  const ResponseHeadersCallback& response_headers_callback() const {
    return response_headers_callback_;
  }
  void set_dictionary_read_allowed_callback(
      base::ReusableCallback<bool()> callback) {
    dictionary_read_allowed_callback_ = std::move(callback);
  }
  // The client decodes the body itself; the job reports the codings.
  void set_client_side_content_decoding_enabled(bool enabled) override {
    client_side_content_decoding_enabled_ = enabled;
  }
  bool client_side_content_decoding_enabled() const {
    return client_side_content_decoding_enabled_;
  }
  // The codings left to the client; none without a job.
  std::vector<ContentCodingType> ClientDecodingCodings() const override;
  // The storage-access status as the network delegate answers it now: 0
  // none, 1 inactive, 2 active, or none when the delegate has no say (and
  // without a delegate). The held-back redirect, if any, is passed along.
  // Not stored: the caller keeps it with SetStorageAccessStatus.
  std::optional<int32_t> ComputeStorageAccessStatus();
  void SetStorageAccessStatus(std::optional<int32_t> status) {
    storage_access_status_ = status;
    storage_access_status_computed_ = true;
  }
  // Whether a status was stored, and the stored status.
  bool storage_access_status_computed() const {
    return storage_access_status_computed_;
  }
  const std::optional<int32_t>& storage_access_status() const {
    return storage_access_status_;
  }
  // The stored status; the delegate is asked, and its answer stored, only
  // when none was stored before. A later question for the same hop gets
  // the same answer without asking again.
  const std::optional<int32_t>& StoredOrComputedStorageAccessStatus() {
    if (!storage_access_status_computed_) {
      SetStorageAccessStatus(ComputeStorageAccessStatus());
    }
    return storage_access_status_;
  }
  // From the job, when the response asks to be fetched again with storage
  // access: the request restarts at its current URL, bypassing the cache,
  // with "Sec-Fetch-Storage-Access: active". Once per request.
  void RetryWithStorageAccess();
  // Where the response came from; false without a job or endpoint.
  bool RemoteEndpoint(IPEndPoint* endpoint) const;
  // The current hop's failed connection attempts; none without a job.
  ConnectionAttempts GetConnectionAttempts() const;
  // A copy of the request's timing details record.
  void LoadTimingDetails(RequestTimingDetails* details) const {
    *details = request_timing_details_;
  }
  const RequestTimingDetails& request_timing_details() const override {
    return request_timing_details_;
  }
  const ProxyChain& proxy_chain() const override { return proxy_chain_; }
  void set_proxy_chain(const ProxyChain& chain) { proxy_chain_ = chain; }
  void SetUserData(const std::string& key, std::unique_ptr<UserData> data);
  UserData* GetUserData(const std::string& key) const;

  const std::vector<url::CanonicalURL>& url_chain() const override {
    return url_chain_;
  }
  // The partial flags, the per-hop ones and what the credential mode adds.
  int32_t effective_load_flags() const {
    return load_flags() | per_hop_load_flags_;
  }
  bool is_for_websockets() const { return is_for_websockets_; }
  TrafficAnnotation traffic_annotation() const { return traffic_annotation_; }
  int redirect_limit() const { return redirect_limit_; }
  int status() const { return status_; }
  bool is_pending() const { return is_pending_; }
  bool is_redirecting() const { return is_redirecting_; }
  bool has_deferred_redirect() const { return deferred_redirect_.has_value(); }
  bool calling_delegate() const { return calling_delegate_; }
  URLRequestContextImpl* context() const { return context_; }
  const HttpResponseInfo& http_response_info() const override {
    return response_info_;
  }
  std::optional<AuthChallengeDetails> auth_challenge() const {
    return response_info_.auth_challenge;
  }
  // The cookies the job considered sending and storing for this hop.
  const std::vector<CookieWithOutcome>& maybe_sent_cookies() const override {
    return maybe_sent_cookies_;
  }
  const std::vector<CookieAndLineOutcome>& maybe_stored_cookies()
      const override {
    return maybe_stored_cookies_;
  }
  int64_t received_content_length() const { return received_content_length_; }
  // How the request met each session; levels only rise.
  const std::map<DeviceSessionKey, SessionUseLevel>& device_bound_session_usage()
      const {
    return device_bound_session_usage_;
  }
  void RaiseDeviceBoundSessionUsage(const DeviceSessionKey& key,
                                    SessionUseLevel usage);
  // Hears every device-bound session access made for this request.
  void set_device_bound_session_access_callback(SessionAccessCallback callback) {
    device_bound_session_access_callback_ = std::move(callback);
  }
  const SessionAccessCallback& device_bound_session_access_callback() const {
    return device_bound_session_access_callback_;
  }
  // What the request resumed with after waiting for each session.
  const std::map<DeviceSessionKey, DeferralResult>&
  device_bound_session_deferral_results() const {
    return device_bound_session_deferral_results_;
  }
  void SetDeviceBoundSessionDeferralResult(const DeviceSessionKey& key,
                                           DeferralResult result) {
    device_bound_session_deferral_results_[key] = result;
  }
  // Replaces the history before the current URL with all but the last
  // entry of `chain` (at least two URLs).
  void SetUrlChain(const std::vector<url::CanonicalURL>& chain) override;
  // Names what holds the request up while it waits (before it starts, or
  // during a delegate call).
  void LogBlockedBy(std::string_view blocked_by) override;
  void LogUnblocked() override;
  // The progress recorded at the first redirect, else the upload's own;
  // zero without a job.
  UploadProgress GetUploadProgress() const override;
  // What the network log shows of the request. The URLs keep their user
  // name and password only when `mode` includes sensitive data.
  base::DictValue GetStateAsValue(NetLogCaptureMode mode) const;
  // The state at the default capture mode.
  base::DictValue StateForNetLog() const {
    return GetStateAsValue(NetLogCaptureMode::kDefault);
  }
  // The job's expected size of the body, -1 without job or when unknown.
  int64_t ExpectedContentSize() const override;
  bool GetMimeType(std::string* mime_type) const override;
  bool GetCharset(std::string* charset) const override;
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  int64_t GetRawBodyBytes() const override;
  // The job's details of the failure below it; nothing without a job.
  void PopulateNetErrorDetails(NetErrorDetails* details) const override;
  // The request's start, and once the headers are in the timing of the
  // hop that brought them.
  const LoadTimingRecord& load_timing() const override { return load_timing_; }
  // When the request object was made.
  base::MonotonicTime creation_time() const override { return creation_time_; }
  // From the job when its response headers arrive.
  void RecordLoadTimingAtHeaders();
  LoadState CurrentLoadState() const;
  base::WeakHandle<URLRequestImpl> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  // From the job.
  void NotifyResponseStarted(int net_error);
  void NotifyReadCompleted(int bytes_read);
  void NotifyReceivedRedirect(const RedirectDescriptor& redirect);
  void NotifyAuthRequired();
  void NotifySSLCertificateError(int net_error, const SSLInfo& ssl_info,
                                 bool fatal);
  [[nodiscard]] int NotifyConnected(const TransportInfo& info,
                                    NetCompletionCallback callback);
  void NotifyCertificateRequested(const SSLCertRequestInfo& cert_request_info);
  void NotifyLocalNetworkAccessRequested();
  // Brackets a call into a delegate with the net-log event `type`; ending
  // does nothing unless a call is pending.
  void BeginDelegateCall(NetLogEventType type);
  void EndDelegateCall(int result = OK);
  SourcedNetLog& net_log() { return net_log_; }
  bool CanSetCookie(const StoredCookie& cookie,
                    const CookieAccessOptions& options);
  void set_status(int status) { status_ = status; }
  void set_is_pending(bool pending) { is_pending_ = pending; }
  HttpResponseInfo* mutable_response_info() { return &response_info_; }
  HttpRequestHeaders* mutable_extra_headers() {
    return mutable_extra_request_headers();
  }
  void set_maybe_sent_cookies(std::vector<CookieWithOutcome> cookies) {
    maybe_sent_cookies_ = std::move(cookies);
  }
  void set_maybe_stored_cookies(std::vector<CookieAndLineOutcome> cookies) {
    maybe_stored_cookies_ = std::move(cookies);
  }
  void set_received_content_length(int64_t length) {
    received_content_length_ = length;
  }

 private:
  void OnBeforeRequestDone(int result);
  // A record with fresh start times.
  void ResetLoadTiming();
  // What the hop that brought the response knows of its connection.
  void RecordConnection();
  void StartJob(std::unique_ptr<URLRequestJob> job);
  // URL_REQUEST_START_JOB's beginning, with what the job starts from.
  void LogStartJob();
  // The referrer-policy histograms of one job start, split by whether the
  // referrer is same-origin with the current URL.
  void RecordReferrerMetrics(const url::CanonicalURL& referrer,
                             bool same_origin) const;
  void FollowRedirect(RedirectDescriptor redirect,
                      const std::optional<std::vector<std::string>>& removed,
                      const std::optional<HttpRequestHeaders>& modified);
  void PrepareToRestart();
  // The restart half of RetryWithStorageAccess, once the job that asked
  // for it is off the stack.
  void RestartWithStorageAccess();
  void NotifyRequestCompleted();
  void EndStartJobEvent(int result);

  URLRequestContextImpl* const context_;
  const TrafficAnnotation traffic_annotation_;
  const bool is_for_websockets_;
  std::map<std::string, std::unique_ptr<UserData>> user_data_;
  std::unique_ptr<URLRequestJob> job_;
  std::vector<url::CanonicalURL> url_chain_;
  url::CanonicalURL delegate_redirect_url_;
  std::string referrer_;
  ReferrerPolicy referrer_policy_ = ReferrerPolicy::kNoReferrerWhenDowngrade;
  int32_t first_party_url_policy_ = 0;
  int32_t per_hop_load_flags_ = 0;
  std::optional<std::set<ContentCoding>> accepted_content_codings_;
  std::vector<CookieWithOutcome> maybe_sent_cookies_;
  std::vector<CookieAndLineOutcome> maybe_stored_cookies_;
  int status_ = 0;
  HttpResponseInfo response_info_;
  URLResponseInfo url_response_info_;
  URLRequestConnectionRecord connection_record_;
  bool is_pending_ = false;
  bool is_redirecting_ = false;
  std::optional<RedirectDescriptor> deferred_redirect_;
  int redirect_limit_ = 20;
  bool storage_access_status_computed_ = false;
  std::optional<int32_t> storage_access_status_;
  bool calling_delegate_ = false;
  std::string blocked_by_;
  std::optional<UploadProgress> final_upload_progress_;
  NetLogEventType delegate_event_type_ = NetLogEventType::CANCELLED;
  bool start_job_event_open_ = false;
  SourcedNetLog net_log_;
  bool has_notified_completion_ = false;
  int64_t received_content_length_ = 0;
  std::map<DeviceSessionKey, SessionUseLevel> device_bound_session_usage_;
  SessionAccessCallback device_bound_session_access_callback_;
  std::map<DeviceSessionKey, DeferralResult>
      device_bound_session_deferral_results_;
  LoadTimingRecord load_timing_;
  RequestTimingDetails request_timing_details_;
  const base::MonotonicTime creation_time_ = base::MonotonicNow();
  SharedDictionaryGetter shared_dictionary_getter_;
  bool client_side_content_decoding_enabled_ = false;
  ProxyChain proxy_chain_;
  base::ReusableCallback<bool()> dictionary_read_allowed_callback_;
  RequestHeadersCallback request_headers_callback_;
  ResponseHeadersCallback response_headers_callback_;
  ResponseHeadersCallback early_response_headers_callback_;
  base::WeakHandleFactory<URLRequestImpl> weak_factory_{this};
};

// Work that began before the request did (a socket connected earlier, a
// resolution shared with another request) is shown as starting with it:
// proxy resolution no earlier than the request start, every later time no
// earlier than the later of the request start and the proxy resolution's
// end. Null times stay null.
void ClampLoadTimingToRequestStart(LoadTimingRecord* load_timing);

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_IMPL_H_
