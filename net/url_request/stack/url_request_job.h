// URLRequestJob: the work of one hop of a request, replaced on every
// redirect or restart. The base owns the body pipeline (the decoding chain
// over the job's raw reads), decides after the response headers whether the
// hop ends in authentication, a redirect or the final response, and reports
// the outcome to the request.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_JOB_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_JOB_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/ip_endpoint.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/upload/upload_data_stream.h"
#include "net/base/user_credentials.h"
#include "net/filter/source_stream.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/shared_dictionary.h"
#include "net/log/net_log_event_type.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "url/canonical_url.h"

namespace net {

class URLRequestImpl;

class URLRequestJob {
 public:
  explicit URLRequestJob(URLRequestImpl* request);
  URLRequestJob(const URLRequestJob&) = delete;
  URLRequestJob& operator=(const URLRequestJob&) = delete;
  virtual ~URLRequestJob();

  virtual void SetUpload(UploadDataStream* /*upload*/) {}
  virtual void SetExtraRequestHeaders(const HttpRequestHeaders& /*headers*/) {}
  virtual void SetPriority(NetRequestPriority /*priority*/) {}
  virtual void Start() = 0;
  // Stops the job; the request hears of its error on a later task.
  virtual void Kill();

  virtual int64_t TotalReceivedBytes() const { return 0; }
  virtual int64_t TotalSentBytes() const { return 0; }
  // Body bytes received before any decoding; 0 for jobs without a network
  // transaction.
  virtual int64_t ReceivedBodyBytes() const { return 0; }
  virtual LoadState CurrentLoadState() const { return LoadState::IDLE; }
  // The timing of the job's response; false when it has none.
  virtual bool LoadTiming(LoadTimingRecord* /*load_timing*/) const {
    return false;
  }
  // The stream's own timing details of the response; nothing by default.
  virtual void LoadTimingDetails(HttpStreamInternalTiming* /*details*/) const {}
  [[nodiscard]] virtual bool Charset(std::string* /*charset*/) { return false; }
  // The codings the client decodes itself (the body stays encoded).
  virtual void ClientDecodingCodings(
      std::vector<ContentCodingType>* /*codings*/) const {}
  virtual bool RemoteEndpoint(IPEndPoint* /*endpoint*/) const { return false; }
  virtual IPEndPoint ResponseRemoteEndpoint() const { return IPEndPoint(); }
  // What went wrong below the job beyond the error code; nothing by
  // default.
  virtual void FillErrorDetails(NetErrorDetails* /*details*/) const {}
  virtual void ResponseInfo(HttpResponseInfo* /*info*/) {}
  virtual bool KeepsFragmentOnRedirect(const url::CanonicalURL& /*location*/) {
    return true;
  }
  virtual bool IsRedirectAllowed(const url::CanonicalURL& /*location*/) {
    return true;
  }
  virtual bool NeedsCredentials() { return false; }
  // Only jobs that answer NeedsCredentials implement these.
  virtual std::optional<AuthChallengeDetails> AuthChallenge();
  virtual void SupplyCredentials(const UserCredentials& credentials);
  virtual void CancelAuth();
  virtual void ContinueWithCertificate(X509CertificateRef client_cert,
                                       SSLPrivateKeyRef client_private_key);
  virtual void ContinueWithLocalNetworkAccess();
  virtual void FailWithoutLocalNetworkAccess();
  virtual void ContinueDespiteLastError();
  virtual bool MimeType(std::string* /*mime_type*/) const { return false; }
  // The status code of the request's response headers, -1 without them.
  virtual int ResponseCode() const;
  virtual void NotifyURLRequestDestroyed() {}
  // The addresses the job failed to connect to, with the error of each;
  // none for jobs that open no connection.
  virtual ConnectionAttempts GetConnectionAttempts() const { return {}; }
  virtual void CloseConnectionOnDestruction() {}
  virtual bool ShouldRetryWithStorageAccess() { return false; }
  virtual void SetDictionaryReadAllowedCallback(
      base::ReusableCallback<bool()> /*callback*/) {}
  virtual void SetDictionaryGetter(SharedDictionaryGetter /*getter*/) {}

  // The raw body: a count, 0 at its end, an error or ERR_IO_PENDING (then
  // RawReadDone follows).
  [[nodiscard]] virtual int ReadBody(NetBuffer* /*buffer*/, int /*size*/) {
    return 0;
  }
  virtual void BodyConsumed() {}
  virtual void RedirectBodySkipped() {}
  virtual void RetryBodySkipped() {}
  // The decoding chain over the raw body; none fails the request.
  virtual std::unique_ptr<SourceStream> MakeBodyStream();

  // The redirect the response headers ask for, resolved against the
  // request's URL.
  bool RedirectTarget(url::CanonicalURL* location, int32_t* status_code,
                      bool* upgraded) const;

  // Decoded body bytes, as URLRequestImpl::Read answers.
  [[nodiscard]] int Read(NetBuffer* buffer, int size);

  bool is_done() const { return done_; }
  int64_t expected_content_size() const { return expected_content_size_; }
  uint64_t prefilter_bytes_read() const { return prefilter_bytes_read_; }
  uint64_t postfilter_bytes_read() const { return postfilter_bytes_read_; }

 protected:
  URLRequestImpl* request() const { return request_; }

  void BeginDelegateWait(NetLogEventType type);
  void EndDelegateWait(int result = OK);
  // Hands the request a start error with what response there is.
  void FailStart(int net_error);
  // The response headers are known: authentication, redirect or final.
  void HeadersReady();
  void FinalHeadersReady();
  // The transaction's connection is up: the request's user may stop it.
  [[nodiscard]] int ReportConnected(const TransportInfo& info,
                                    NetCompletionCallback callback);
  void ReportClientCertificateRequest(
      const SSLCertRequestInfo& cert_request_info);
  void ReportCertificateError(int net_error, const SSLInfo& ssl_info,
                              bool fatal);
  void ReportLocalNetworkAccessRequest();
  bool MaySetCookie(const StoredCookie& cookie,
                    const CookieAccessOptions& options);
  void RecordProxyChain(const ProxyChain& proxy_chain);
  // A ReadBody that answered ERR_IO_PENDING finished.
  void RawReadDone(int result);
  // Ends the job; with `notify` the request hears of a failure later.
  void OnDone(int net_error, bool notify);

  // The raw stream reads through here.
  [[nodiscard]] int ReadRawData(NetBuffer* buffer, int size,
                                NetCompletionCallback callback);

 private:
  class RawSourceStream;

  void ReadCompleted(bool synchronous, int result);
  void NotifyDone();
  void RecordRawRead(int result);

  URLRequestImpl* const request_;
  bool done_ = false;
  uint64_t prefilter_bytes_read_ = 0;
  uint64_t postfilter_bytes_read_ = 0;
  std::unique_ptr<SourceStream> source_stream_;
  NetBufferRef<NetBuffer> pending_read_buffer_;
  NetBufferRef<NetBuffer> raw_read_buffer_;
  bool has_handled_response_ = false;
  int64_t expected_content_size_ = -1;
  NetCompletionCallback pending_raw_read_callback_;
  base::WeakHandleFactory<URLRequestJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_JOB_H_
