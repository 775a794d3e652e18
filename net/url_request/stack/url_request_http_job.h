// URLRequestHttpJob: the job of "http", "https", "ws" and "wss" requests.
// It turns the request into an HttpRequestInfo, adds the URL layer's
// headers (Referer, User-Agent, Accept-Encoding, Accept-Language, Cookie),
// starts a transaction of the context's factory, stores the response's
// cookies, answers authentication and certificate questions, and hands the
// headers and the decoded body to the job base.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_HTTP_JOB_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_HTTP_JOB_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/source_location.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/first_party_set_records.h"
#include "net/filter/content_coding_type.h"
#include "net/http/http_request_info.h"
#include "net/http/http_transaction.h"
#include "net/url_request/device_bound_session_records.h"
#include "net/url_request/stack/url_request_job.h"

namespace net {

class FixedUserAgentSettings;

class URLRequestHttpJob : public URLRequestJob {
 public:
  // Who waits for credentials: none, a challenge, credentials given, or
  // the client declined. One state for the proxy and one for the server.
  enum class AuthState : int32_t {
    kNoAuth = 0,
    kAuthNeeded = 1,
    kHaveCredentials = 2,
    kAuthCancelled = 3,
  };
  enum class CompletionCause : int32_t {
    kCompletionAborted = 0,
    kCompletionFinished = 1,
  };

  // A redirect job to the secure URL when Strict-Transport-Security asks
  // for it, else a new HTTP job.
  static std::unique_ptr<URLRequestJob> Create(URLRequestImpl* request);

  URLRequestHttpJob(URLRequestImpl* request,
                    const FixedUserAgentSettings* user_agent_settings);
  ~URLRequestHttpJob() override;

  // URLRequestJob:
  void SetUpload(UploadDataStream* upload) override;
  void SetExtraRequestHeaders(const HttpRequestHeaders& headers) override;
  void SetPriority(NetRequestPriority priority) override;
  void Start() override;
  void Kill() override;
  int64_t TotalReceivedBytes() const override;
  int64_t TotalSentBytes() const override;
  int64_t ReceivedBodyBytes() const override {
    return transaction_ ? transaction_->ReceivedBodyBytes() : 0;
  }
  LoadState CurrentLoadState() const override;
  bool LoadTiming(LoadTimingRecord* load_timing) const override;
  void LoadTimingDetails(HttpStreamInternalTiming* details) const override {
    if (transaction_) transaction_->FillInternalLoadTiming(details);
  }
  [[nodiscard]] bool Charset(std::string* charset) override;
  void ClientDecodingCodings(
      std::vector<ContentCodingType>* codings) const override {
    *codings = client_decoding_codings_;
  }
  bool RemoteEndpoint(IPEndPoint* endpoint) const override {
    return transaction_ && transaction_->RemoteEndpoint(endpoint);
  }
  void FillErrorDetails(NetErrorDetails* details) const override {
    if (transaction_) transaction_->FillErrorDetails(details);
  }
  IPEndPoint ResponseRemoteEndpoint() const override {
    return response_info_ ? response_info_->remote_endpoint : IPEndPoint();
  }
  void ResponseInfo(HttpResponseInfo* info) override;
  bool KeepsFragmentOnRedirect(const url::CanonicalURL& location) override;
  bool IsRedirectAllowed(const url::CanonicalURL& location) override;
  bool NeedsCredentials() override;
  std::optional<AuthChallengeDetails> AuthChallenge() override;
  void SupplyCredentials(const UserCredentials& credentials) override;
  void CancelAuth() override;
  void ContinueWithCertificate(X509CertificateRef client_cert,
                               SSLPrivateKeyRef client_private_key) override;
  void ContinueWithLocalNetworkAccess() override;
  void FailWithoutLocalNetworkAccess() override;
  void ContinueDespiteLastError() override;
  bool MimeType(std::string* mime_type) const override;
  int ResponseCode() const override;
  void NotifyURLRequestDestroyed() override;
  ConnectionAttempts GetConnectionAttempts() const override {
    return transaction_ ? transaction_->GetConnectionAttempts()
                        : ConnectionAttempts();
  }
  void CloseConnectionOnDestruction() override;
  bool ShouldRetryWithStorageAccess() override;
  void SetDictionaryReadAllowedCallback(
      base::ReusableCallback<bool()> callback) override {
    dictionary_read_allowed_callback_ = std::move(callback);
  }
  void SetDictionaryGetter(SharedDictionaryGetter getter) override;
  [[nodiscard]] int ReadBody(NetBuffer* buffer, int size) override;
  void BodyConsumed() override;
  void RedirectBodySkipped() override;
  void RetryBodySkipped() override;
  std::unique_ptr<SourceStream> MakeBodyStream() override;

 private:
  void OnGotFirstPartySetMetadata(FirstPartySetMetadata metadata,
                                  ClearFilterMatch match);
  PrivacyMode ComputePrivacyMode();
  void AddCookieHeaderAndStart();
  void SetCookieHeaderAndStart(const CookieWithOutcomeList& included,
                               const CookieWithOutcomeList& excluded);
  // Where the cookies about to be sent were set, against where they go,
  // and how many are partitioned.
  void RecordSentCookieMetrics(const CookieWithOutcomeList& included);
  // Asks the context's device-bound session service whether the start
  // must wait for a session refresh; true when the request was parked.
  [[nodiscard]] bool DeferForDeviceBoundSession();
  void OnDeviceBoundSessionDeferralDone(DeferralAnswer answer,
                                        DeferralResult result);
  void StartTransaction();
  void OnBeforeStartTransactionDone(
      int result, const std::optional<HttpRequestHeaders>& headers);
  void MaybeStartTransactionInternal(int result);
  void StartTransactionInternal();
  void OnStartCompleted(int result);
  void OnHeadersHookDone(int result);
  void StoreResponseCookies(int result);
  // Records the outcome of one Set-Cookie line (with the cookie made from
  // it when it was made whole), in the order the answers come.
  void OnCookieStored(std::optional<StoredCookie> cookie, std::string line,
                      CookieAccessOutcome outcome);
  void FinishResponseHeaders();
  // Hands the response's first Strict-Transport-Security header to the
  // context's state, when the connection's certificate verified and the
  // host is a name that may learn it.
  void ApplyStrictTransportSecurity();
  void RestartWithCredentials(const UserCredentials& credentials);
  void RestartTransaction();
  void OnReadCompleted(int result);
  // Measures from construction or the latest restart to the start
  // result; a start result without a measurement running is a fault.
  void RecordTimeToFirstByte();
  // A restart starts the next measurement; one may not be running.
  void RestartTimeToFirstByte();
  int FixMismatchedContentLength(int result) const;
  void FinishRequest(CompletionCause cause);
  void RecordCompletionMetrics(CompletionCause cause);
  void DropTransaction();
  const HttpResponseHeaders* GetResponseHeaders() const;
  // Posts `step` to the job's runner; nothing runs once the job is gone.
  // Posts `step` under the caller's location (the step that posts it).
  void PostStep(const base::SourceLocation& from_here,
                void (URLRequestHttpJob::*step)(int), int result);

  int cookie_writes_outstanding_ = 0;
  std::vector<CookieAndLineOutcome> set_cookie_outcomes_;
  NetRequestPriority priority_ = NetRequestPriority::LOWEST;
  HttpRequestInfo request_info_;
  std::unique_ptr<HttpResponseInfo> synthetic_response_info_;
  AuthState proxy_auth_ = AuthState::kNoAuth;
  AuthState server_auth_ = AuthState::kNoAuth;
  std::optional<UserCredentials> pending_credentials_;
  bool read_pending_ = false;
  std::unique_ptr<HttpTransaction> transaction_;
  const HttpResponseInfo* response_info_ = nullptr;
  // From construction or the latest restart to the start result.
  base::WallTime ttfb_start_time_;
  bool finished_ = false;
  base::MonotonicTime transaction_start_time_;
  base::MonotonicTime headers_received_time_;
  std::shared_ptr<HttpResponseHeaders> delegate_response_headers_;
  url::CanonicalURL fragment_keeping_redirect_url_;
  bool headers_hook_pending_ = false;
  const FixedUserAgentSettings* const user_agent_settings_;
  int64_t earlier_received_bytes_ = 0;
  int64_t earlier_sent_bytes_ = 0;
  // Which first-party sets the request's site and top-frame site are in.
  FirstPartySetMetadata fps_metadata_;
  // How often the start waited for the device-bound session service, and
  // since when.
  int park_count_ = 0;
  base::MonotonicTime first_park_time_;
  std::vector<ContentCodingType> client_decoding_codings_;
  base::ReusableCallback<bool()> dictionary_read_allowed_callback_;
  base::WeakHandleFactory<URLRequestHttpJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_HTTP_JOB_H_
