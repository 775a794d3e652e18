/*
 * Carries one caller's ask from building the session key to its answer. Request asks the pool and
 * keeps the completion callback only for ERR_IO_PENDING; until OnRequestComplete ends that wait,
 * the job's progress arrives through the other On methods. A null pool_ marks a request that has
 * been answered, at once or later, so one object serves one Request.
 */
#include "net/quic/quic_session_request.h"

#include "net/base/net_errors.h"
#include "net/quic/quic_session_pool.h"
#include "net/ssl/ssl_config.h"

namespace net {

QuicSessionRequest::~QuicSessionRequest() {
  // callback_ is set only between a pending Request and OnRequestComplete, so a request never made
  // or already answered cancels nothing.
  if (pool_ && callback_) pool_->CancelRequest(this);
}

int QuicSessionRequest::Request(
    url::SchemeHostPortTuple destination, QuicVersion quic_version,
    const ProxyChain& proxy_chain, std::optional<int32_t> proxy_annotation_tag,
    const HttpUserAgentSettings* http_user_agent_settings,
    QuicSessionUsage session_usage, PrivacyMode privacy_mode,
    NetRequestPriority priority, const SocketTag& socket_tag,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool require_dns_https_alpn,
    int cert_verify_flags, const url::CanonicalURL& url,
    const SourcedNetLog& net_log, NetErrorDetails* net_error_details,
    SessionCreationInitiator session_creation_initiator,
    std::optional<HttpRequestInfoOptionalRecord> optional_record,
    NetCompletionCallback failed_on_default_network_callback,
    NetCompletionCallback callback) {
  CHECK(pool_) << "a request asks its pool once";
  net_error_details_ = net_error_details;
  failed_on_default_network_callback_ =
      std::move(failed_on_default_network_callback);
  const bool disable_fetches =
      (cert_verify_flags & kCertVerifyDisableNetworkFetches) != 0;
  CHECK(session_usage != QuicSessionUsage::kProxy || disable_fetches)
      << "a session to a proxy never fetches for certificate verification";
  const url::SchemeHostPortTuple origin(url);
  // The key takes its host and port from the URL; `destination` stays out of it and goes to the
  // pool separately.
  key_ = QuicSessionKey(HostAndPort(origin.host(), origin.port()), privacy_mode,
                        proxy_chain, session_usage, socket_tag,
                        network_anonymization_key, secure_dns_policy,
                        require_dns_https_alpn, disable_fetches);
  const int rv = pool_->RequestSession(
      key_, destination, quic_version, proxy_annotation_tag,
      session_creation_initiator, optional_record, http_user_agent_settings,
      priority,
      /*use_dns_aliases=*/session_usage != QuicSessionUsage::kProxy,
      cert_verify_flags, url, net_log, this);
  // The callback is stored only after the pool returns, so a completion from inside RequestSession
  // would find callback_ empty.
  if (rv == ERR_IO_PENDING) {
    net_log_ = net_log;
    callback_ = std::move(callback);
  } else {
    pool_ = nullptr;
  }
  return rv;
}

bool QuicSessionRequest::WaitForHostResolution(NetCompletionCallback callback) {
  // False means no result is to come, and `callback` is dropped without running.
  if (!expect_on_host_resolution_) return false;
  host_resolution_callback_ = std::move(callback);
  return true;
}

bool QuicSessionRequest::WaitForQuicSessionCreation(
    NetCompletionCallback callback) {
  if (!expect_on_session_creation_) return false;
  session_creation_callback_ = std::move(callback);
  return true;
}

void QuicSessionRequest::OnHostResolutionComplete(int rv,
                                                  base::MonotonicTime start,
                                                  base::MonotonicTime end) {
  // Cleared before the callback runs, so a WaitForHostResolution made from inside it returns
  // false. The times are stored first for the same reason: the callback can read them.
  expect_on_host_resolution_ = false;
  dns_start_ = start;
  dns_end_ = end;
  if (host_resolution_callback_) std::move(host_resolution_callback_).Run(rv);
}

void QuicSessionRequest::OnQuicSessionCreationComplete(int rv) {
  expect_on_session_creation_ = false;
  if (session_creation_callback_) std::move(session_creation_callback_).Run(rv);
}

base::TimeDelta QuicSessionRequest::GetTimeDelayForWaitingJob() const {
  return pool_ ? pool_->GetTimeDelayForWaitingJob(key_) : base::TimeDelta();
}

std::unique_ptr<QuicClientSession::Handle>
QuicSessionRequest::ReleaseSessionHandle() {
  // A handle whose session has disconnected stays in session_; a released one is moved out, so a
  // second call gives null.
  if (!session_ || !session_->IsConnected()) return nullptr;
  return std::move(session_);
}

void QuicSessionRequest::OnRequestComplete(int rv) {
  // Cleared before the callback runs, so that a destructor reached from it does not cancel a
  // finished request.
  pool_ = nullptr;
  net_log_ = SourcedNetLog::Unbound();
  // The callback may destroy this request.
  NetCompletionCallback callback = std::move(callback_);
  std::move(callback).Run(rv);
}

}  // namespace net
