// URLRequest: one request of a URL request context, as its users see it.
// The user describes the request (method, body, extra headers, load flags,
// credentials, isolation, secure-DNS policy), starts it and then, told by
// its URLRequestDelegate that the response started, reads the body. The
// context decides how the request is carried; this header is the surface
// every carrier shares.

#ifndef NET_URL_REQUEST_URL_REQUEST_H_
#define NET_URL_REQUEST_URL_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/isolation_info.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_buffer.h"
#include "net/base/network_handle.h"
#include "net/base/proxy_chain.h"
#include "net/base/request_priority.h"
#include "net/base/request_timing_details.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/stored_cookie.h"
#include "net/filter/content_coding_type.h"
#include "net/upload/upload_data_stream.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/log/net_log_source.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/url_request/redirect_util.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class NetLog;
class URLRequest;

// Load flags: how the request may use caches, proxies and cookies.
enum LoadFlags : int32_t {
  LOAD_NORMAL = 0,
  LOAD_VALIDATE_CACHE = 1 << 0,
  LOAD_BYPASS_CACHE = 1 << 1,
  LOAD_SKIP_CACHE_VALIDATION = 1 << 2,
  LOAD_ONLY_FROM_CACHE = 1 << 3,
  LOAD_DISABLE_CACHE = 1 << 4,
  LOAD_DISABLE_CERT_NETWORK_FETCHES = 1 << 5,
  LOAD_DO_NOT_SAVE_COOKIES = 1 << 6,
  LOAD_BYPASS_PROXY = 1 << 7,
  LOAD_MAIN_FRAME_DEPRECATED = 1 << 8,
  LOAD_PREFETCH = 1 << 9,
  LOAD_IGNORE_LIMITS = 1 << 10,
  LOAD_CAN_USE_SHARED_DICTIONARY = 1 << 16,
  LOAD_DISABLE_SHARED_DICTIONARY_AFTER_CROSS_ORIGIN_REDIRECT = 1 << 17,
  // A plain-text request that Strict-Transport-Security must not upgrade.
  LOAD_SHOULD_BYPASS_HSTS = 1 << 18,
};

// Bits of a request's cookie-setting overrides that the request layer
// itself reads or sets.
enum CookieSettingOverride : int32_t {
  // The request may use a storage-access grant.
  kStorageAccessGrantEligible = 0x2,
  // The request has been retried with storage access.
  kStorageAccessRetried = 0x80,
};

// What a redirect leads to.
using RedirectInfo = RedirectDescriptor;

// What the carrier knows of the response beyond its headers.
struct URLResponseInfo {
  // The connection protocol value of the connection that carried it
  // (0 unknown); its family is ConnectionProtocolFamily.
  int32_t connection_protocol = 0;
};

// The connection that carried the response, when one was recorded.
struct URLRequestConnectionRecord {
  // 0 a new connection, any other value where a reused one came from.
  std::optional<uint32_t> session_source;
  // Whether the server took the request's TLS early data; none when the
  // response did not come over TLS.
  std::optional<bool> early_data_accepted;
  // How long the request waited for a stream on a session that was at its
  // stream limit; absent when the connection keeps no such count.
  std::optional<base::TimeDelta> stream_limit_pending_delay;
};

// Tells the user what happened. Each notification may destroy the request.
// The ones a user does not override refuse what they are asked about, so
// that a request never silently goes on without its user's consent.
class URLRequestDelegate {
 public:
  virtual ~URLRequestDelegate();

  // The request is about to follow a redirect; cancelling refuses it.
  virtual void OnReceivedRedirect(URLRequest* request,
                                  const RedirectInfo& redirect_info,
                                  bool* defer_redirect);
  // The server wants credentials: declined, the response is read as it is.
  virtual void OnAuthRequired(URLRequest* request);
  // The connection is up. An error ends the request with it; ERR_IO_PENDING
  // holds it until `callback` brings the answer. OK by default.
  [[nodiscard]] virtual int OnConnected(URLRequest* request,
                                        const TransportInfo& info,
                                        NetCompletionCallback callback);
  // The server asks for a client certificate: the request fails unless
  // the user answers through URLRequestImpl::ContinueWithCertificate.
  virtual void OnCertificateRequested(
      URLRequest* request, const SSLCertRequestInfo& cert_request_info);
  // The server's certificate did not verify (`ssl_info` holds the chain
  // and its status): the request fails.
  virtual void OnSSLCertificateError(URLRequest* request, int net_error,
                                     const SSLInfo& ssl_info, bool is_fatal);
  // Reaching a local network needs a permission: the request fails.
  virtual void OnLocalNetworkAccessPermissionRequired(URLRequest* request);

  // The headers are in (`net_error` OK) or the request failed.
  virtual void OnResponseStarted(URLRequest* request, int net_error) = 0;
  // A Read that returned ERR_IO_PENDING finished with `bytes_read` (0 at
  // the end of the body, or an error).
  virtual void OnReadCompleted(URLRequest* request, int bytes_read) = 0;
};

class URLRequest {
 public:
  URLRequest(const URLRequest&) = delete;
  URLRequest& operator=(const URLRequest&) = delete;
  // Destroying a running request cancels it.
  virtual ~URLRequest();

  const url::CanonicalURL& url() const { return url_; }
  NetRequestPriority priority() const { return priority_; }
  URLRequestDelegate* delegate() const { return delegate_; }
  // The source the request logs under: the one it was created with, or
  // the new one the request made when that was not valid.
  const NetLogSource& net_log_source() const { return net_log_source_; }
  // The log the request writes under that source, null where the carrier
  // keeps none: work done on the request's behalf logs there too.
  virtual NetLog* net_log_target() const { return nullptr; }
  // Goes null once the request is destroyed: for work posted on its
  // behalf that must not outlive it.
  base::WeakHandle<URLRequest> GetWeakRequestHandle() {
    return request_weak_factory_.GetWeakHandle();
  }

  // Before Start.
  void set_method(std::string method) { method_ = std::move(method); }
  const std::string& method() const { return method_; }
  void set_upload(std::unique_ptr<UploadDataStream> upload) {
    upload_ = std::move(upload);
  }
  const UploadDataStream* get_upload() const { return upload_.get(); }
  // How much of the body has been handed to the network: the upload's own
  // progress, zero without an upload.
  virtual UploadProgress GetUploadProgress() const;
  void SetExtraRequestHeaders(const HttpRequestHeaders& headers) {
    extra_request_headers_ = headers;
  }
  const HttpRequestHeaders& extra_request_headers() const {
    return extra_request_headers_;
  }
  // 0 allow, 1 disable, 2 bootstrap: whether resolving the request's host
  // may itself use secure DNS.
  void SetSecureDnsPolicy(int32_t policy) { secure_dns_policy_ = policy; }
  int32_t secure_dns_policy() const { return secure_dns_policy_; }
  // A request without credentials keeps LOAD_DO_NOT_SAVE_COOKIES among
  // them; LOAD_IGNORE_LIMITS raises the priority to HIGHEST.
  void SetLoadFlags(int32_t flags);
  // The flags set and those that the credential mode implies.
  int32_t load_flags() const;
  // No cookies or stored credentials are sent and no cookies are saved.
  void DisallowCredentials() {
    allow_credentials_ = false;
    partial_load_flags_ |= LOAD_DO_NOT_SAVE_COOKIES;
  }
  bool allow_credentials() const { return allow_credentials_; }
  void set_isolation_info(const IsolationInfo& isolation_info) {
    isolation_info_ = isolation_info;
  }
  const IsolationInfo& isolation_info() const { return isolation_info_; }
  void set_site_for_cookies(const SiteForCookies& site) {
    site_for_cookies_ = site;
  }
  const SiteForCookies& site_for_cookies() const { return site_for_cookies_; }
  void set_initiator(std::optional<url::SecurityOrigin> initiator) {
    initiator_ = std::move(initiator);
  }
  const std::optional<url::SecurityOrigin>& initiator() const {
    return initiator_;
  }
  // 0 for ordinary requests; a report upload carries one more than the
  // deepest report it sends, so reports about uploads cannot recurse.
  void SetReportingUploadDepth(int32_t depth) {
    reporting_upload_depth_ = depth;
  }
  int32_t reporting_upload_depth() const { return reporting_upload_depth_; }
  // Bits that widen what the cookie settings allow for this request
  // (CookieSettingOverride).
  void set_cookie_setting_overrides(uint64_t overrides) {
    cookie_setting_overrides_ = overrides;
  }
  uint64_t cookie_setting_overrides() const {
    return cookie_setting_overrides_;
  }
  // The request fetches a resource whose response one cache entry may
  // serve to every top-level site.
  void set_is_shared_resource(bool shared) { is_shared_resource_ = shared; }
  bool is_shared_resource() const { return is_shared_resource_; }
  // The request fetches an advertisement: its HTTP job also counts the
  // bytes read before content decoding under the ads histogram.
  void set_is_ad_request(bool ad) { is_ad_request_ = ad; }
  bool is_ad_request() const { return is_ad_request_; }
  // 0 default, 1 idempotent, 2 not idempotent.
  void SetIdempotency(int32_t idempotency) { idempotency_ = idempotency; }
  int32_t idempotency() const { return idempotency_; }
  // Whether the response may be processed in pieces as it arrives: sent
  // with the request's urgency to servers that take priorities (true by
  // default).
  void SetPriorityIncremental(bool incremental) {
    priority_incremental_ = incremental;
  }
  bool priority_incremental() const { return priority_incremental_; }
  // The request navigates to a document; carried unchanged to the
  // transaction.
  void set_is_navigation_to_document(bool navigation) {
    is_navigation_to_document_ = navigation;
  }
  bool is_navigation_to_document() const { return is_navigation_to_document_; }
  // The network the request's connections are bound to;
  // kInvalidNetworkHandle (the default) for the context's own.
  void set_target_network(NetworkHandle network) { target_network_ = network; }
  NetworkHandle target_network() const { return target_network_; }
  // Whether a request without credentials may still present a client
  // certificate (true by default).
  void set_send_client_certificates(bool send) {
    send_client_certificates_ = send;
  }
  bool send_client_certificates() const { return send_client_certificates_; }
  // Same-site cookie rules for the request: treat it as a main-frame
  // navigation (also for its cookie partition), and keep a lax context
  // even for a method that is not safe.
  void set_force_main_frame_for_same_site_cookies(bool force) {
    force_main_frame_for_same_site_cookies_ = force;
  }
  bool force_main_frame_for_same_site_cookies() const {
    return force_main_frame_for_same_site_cookies_;
  }
  void set_keep_lax_for_unsafe_methods(bool keep) {
    keep_lax_for_unsafe_methods_ = keep;
  }
  bool keep_lax_for_unsafe_methods() const {
    return keep_lax_for_unsafe_methods_;
  }
  // Redirect locations with the scheme "http" are taken as "https".
  void set_upgrade_insecure_redirects(bool upgrade) {
    upgrade_insecure_redirects_ = upgrade;
  }
  bool upgrade_insecure_redirects() const { return upgrade_insecure_redirects_; }
  // Every redirect target may be followed, whatever its scheme; by
  // default only http and https targets and those the context's job
  // factory accepts.
  void set_every_redirect_is_safe(bool safe) { every_redirect_is_safe_ = safe; }
  bool every_redirect_is_safe() const { return every_redirect_is_safe_; }
  // Device-bound sessions: 0 normal, 1 never deferred (the session
  // service's own fetches), 2 sessions off for this request.
  int32_t device_bound_session_usage_mode() const {
    return device_bound_session_usage_mode_;
  }
  void set_device_bound_session_usage_mode(int32_t mode) {
    device_bound_session_usage_mode_ = mode;
  }

  // Begins the request; the delegate hears of it later, never inside Start.
  virtual void Start() = 0;
  // Reads body bytes into `buf` (up to `max_bytes`): a count, 0 at the end,
  // an error, or ERR_IO_PENDING with OnReadCompleted to follow.
  [[nodiscard]] virtual int Read(NetBuffer* buf, int max_bytes) = 0;
  // Stops the request. The delegate hears of it once, later: a pending read
  // completes with `net_error`, and before the response started
  // OnResponseStarted gets it.
  virtual void CancelWithError(int net_error) = 0;
  // Gives the request up for good: its job goes now and the connection is
  // closed rather than handed back for reuse, so that a response the caller
  // refused leaves nothing of itself on a shared connection. A request that
  // has already failed or finished is only cancelled.
  virtual void AbortAndCloseConnection() = 0;
  // After OnAuthRequired: go on without credentials.
  virtual void CancelAuth() = 0;

  // Before Start. A referrer that parses as a URL is kept in its referrer
  // form.
  virtual void SetReferrer(std::string_view referrer) = 0;
  virtual void set_referrer_policy(ReferrerPolicy policy) = 0;
  // 0 keeps the site for cookies on redirect, 1 takes the new URL's.
  virtual void set_first_party_url_policy(int32_t policy) = 0;
  // Replaces (with `overwrite`) or keeps an existing header of that name.
  virtual void SetExtraHeader(std::string_view name, std::string_view value,
                              bool overwrite) = 0;
  virtual void RemoveExtraHeader(std::string_view name) = 0;
  // Replaces the history before the current URL with all but the last
  // entry of `chain` (at least two URLs).
  virtual void SetUrlChain(const std::vector<url::CanonicalURL>& chain) = 0;
  // The content codings the user accepts; none for the default set.
  virtual void set_accepted_content_codings(
      std::optional<std::set<ContentCoding>> codings) = 0;
  // The user decodes the body itself; the carrier reports the codings.
  virtual void set_client_side_content_decoding_enabled(bool enabled) = 0;
  // Names what holds the request up while it waits (before it starts, or
  // during a delegate call).
  virtual void LogBlockedBy(std::string_view blocked_by) = 0;
  virtual void LogUnblocked() = 0;
  // Any time; passed on to the carrier.
  virtual void SetPriority(NetRequestPriority priority) = 0;
  // After OnReceivedRedirect deferred the redirect.
  virtual void FollowDeferredRedirect(
      const std::optional<std::vector<std::string>>& removed_headers,
      const std::optional<HttpRequestHeaders>& modified_headers) = 0;

  // The URL the request started with, then each redirect's target.
  virtual const std::vector<url::CanonicalURL>& url_chain() const = 0;
  const url::CanonicalURL& current_url() const { return url_chain().back(); }
  // The cookie partition of the request, from its isolation information
  // and current URL; none outside a top-frame site.
  std::optional<CookiePartitionKey> cookie_partition_key() const;
  // When the request object was made.
  virtual base::MonotonicTime creation_time() const = 0;
  // What the carrier knows of the current hop's response.
  virtual const HttpResponseInfo& http_response_info() const = 0;
  // The request's start, and once the headers are in the timing of the
  // hop that brought them.
  virtual const LoadTimingRecord& load_timing() const = 0;
  // What the stream and transaction of that hop measured, taken when its
  // headers came in; every value absent before that and again after a
  // redirect restarts the request.
  virtual const RequestTimingDetails& request_timing_details() const = 0;
  // The hop's expected body size, -1 when unknown.
  virtual int64_t ExpectedContentSize() const = 0;
  // The response's MIME type and charset; false when unknown.
  virtual bool GetMimeType(std::string* mime_type) const = 0;
  virtual bool GetCharset(std::string* charset) const = 0;
  // Bytes received and sent over the network by the current hop's job; the
  // next hop of a redirect counts afresh.
  virtual int64_t GetTotalReceivedBytes() const = 0;
  virtual int64_t GetTotalSentBytes() const = 0;
  // Body bytes as they arrived, before any decoding.
  virtual int64_t GetRawBodyBytes() const = 0;
  // What the current hop's transaction knows of its failure beyond the
  // error code (the QUIC error, the name resolution's error); nothing
  // where the carrier knows none.
  virtual void PopulateNetErrorDetails(NetErrorDetails* /*details*/) const {}
  // The codings left to the user to decode, after the response started;
  // none without a job.
  virtual std::vector<ContentCodingType> ClientDecodingCodings() const = 0;
  // The proxies the current hop went through; empty when direct.
  virtual const ProxyChain& proxy_chain() const = 0;
  // The cookies the current hop considered sending, each with the decision
  // about it: those it sent are the included ones.
  virtual const std::vector<CookieWithOutcome>& maybe_sent_cookies()
      const = 0;
  // The cookies the response of the current hop tried to store.
  virtual const std::vector<CookieAndLineOutcome>& maybe_stored_cookies()
      const = 0;

  // After the response started: the status code (-1 without headers) and
  // the headers (null without them).
  virtual int32_t GetResponseCode() const = 0;
  virtual const HttpResponseHeaders* response_headers() const = 0;
  // The values of the response header `name` joined with ", "; none
  // without headers or without such a header.
  std::optional<std::string> GetResponseHeaderByName(std::string_view name) const;
  virtual const URLResponseInfo& response_info() const = 0;
  virtual const URLRequestConnectionRecord& connection_record() const = 0;

 protected:
  URLRequest(const url::CanonicalURL& url, NetRequestPriority priority,
             URLRequestDelegate* delegate, const NetLogSource& net_log_source);

  void set_priority(NetRequestPriority priority) { priority_ = priority; }
  // The source a request made for itself, once at construction.
  void set_net_log_source(const NetLogSource& source) {
    net_log_source_ = source;
  }
  HttpRequestHeaders* mutable_extra_request_headers() {
    return &extra_request_headers_;
  }

 private:
  const url::CanonicalURL url_;
  NetRequestPriority priority_;
  URLRequestDelegate* const delegate_;
  NetLogSource net_log_source_;
  std::string method_ = "GET";
  std::unique_ptr<UploadDataStream> upload_;
  HttpRequestHeaders extra_request_headers_;
  int32_t secure_dns_policy_ = 0;
  int32_t partial_load_flags_ = LOAD_NORMAL;
  bool allow_credentials_ = true;
  IsolationInfo isolation_info_;
  int32_t idempotency_ = 0;
  uint64_t cookie_setting_overrides_ = 0;
  SiteForCookies site_for_cookies_;
  std::optional<url::SecurityOrigin> initiator_;
  int32_t reporting_upload_depth_ = 0;
  bool is_shared_resource_ = false;
  bool is_ad_request_ = false;
  bool priority_incremental_ = true;
  bool is_navigation_to_document_ = false;
  NetworkHandle target_network_ = kInvalidNetworkHandle;
  bool send_client_certificates_ = true;
  bool force_main_frame_for_same_site_cookies_ = false;
  bool keep_lax_for_unsafe_methods_ = false;
  bool every_redirect_is_safe_ = false;
  bool upgrade_insecure_redirects_ = false;
  int32_t device_bound_session_usage_mode_ = 0;
  base::WeakHandleFactory<URLRequest> request_weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_URL_REQUEST_H_
