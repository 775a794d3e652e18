// QuicSessionRequest: one caller's ask for a QUIC session. It builds the
// key, asks the pool, and while it waits hears the job's host-resolution
// and session-creation news so the caller can react early.

#ifndef NET_QUIC_QUIC_SESSION_REQUEST_H_
#define NET_QUIC_QUIC_SESSION_REQUEST_H_

#include <memory>
#include <optional>

#include "base/time/time.h"
#include "net/base/net_completion_callback.h"
#include "net/base/proxy_chain.h"
#include "net/base/request_priority.h"
#include "net/http/connection_management_config.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_session_key.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpUserAgentSettings;
class QuicSessionPool;

class QuicSessionRequest {
 public:
  explicit QuicSessionRequest(QuicSessionPool* pool) : pool_(pool) {}
  QuicSessionRequest(const QuicSessionRequest&) = delete;
  QuicSessionRequest& operator=(const QuicSessionRequest&) = delete;
  // A pending request leaves its job.
  ~QuicSessionRequest();

  // OK, ERR_IO_PENDING (then `callback`) or an error. The session key is
  // built from the URL's host and port and the values after it; a session
  // to a proxy (`session_usage` kProxy) must not fetch for certificate
  // verification. `details` is the caller's and is filled on failure;
  // `failed_on_default_network_callback` runs with OK when the connection
  // on the default network failed and the job tries another.
  [[nodiscard]] int Request(
      url::SchemeHostPortTuple destination, QuicVersion quic_version,
      const ProxyChain& proxy_chain,
      std::optional<int32_t> proxy_annotation_tag,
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
      NetCompletionCallback callback);

  // True when host resolution is still to come; `callback` then runs
  // with its result.
  [[nodiscard]] bool WaitForHostResolution(NetCompletionCallback callback);
  [[nodiscard]] bool WaitForQuicSessionCreation(NetCompletionCallback callback);
  base::TimeDelta GetTimeDelayForWaitingJob() const;
  // None when there is no handle or its session is gone.
  std::unique_ptr<QuicClientSession::Handle> ReleaseSessionHandle();
  // The HTTP proxy connect job's name for the same.
  std::unique_ptr<QuicClientSession::Handle> TakeSessionHandle() {
    return ReleaseSessionHandle();
  }

  // From the pool and its jobs.
  void ExpectOnHostResolution() { expect_on_host_resolution_ = true; }
  void ExpectQuicSessionCreation() { expect_on_session_creation_ = true; }
  void OnHostResolutionComplete(int rv, base::MonotonicTime start,
                                base::MonotonicTime end);
  void OnQuicSessionCreationComplete(int rv);
  void OnConnectionFailedOnDefaultNetwork() {
    if (failed_on_default_network_callback_)
      std::move(failed_on_default_network_callback_).Run(OK);
  }
  // The pool's completion of a pending request.
  void OnRequestComplete(int rv);
  void SetSession(std::unique_ptr<QuicClientSession::Handle> session) {
    session_ = std::move(session);
  }
  void OnAttached() {
    CHECK(!attached_) << "a request joins one job once";
    attached_ = true;
  }
  void OnRemoved() {
    CHECK(attached_ && !removed_) << "only an attached request leaves";
    removed_ = true;
  }
  bool attached() const { return attached_; }
  const QuicSessionKey& session_key() const { return key_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  NetErrorDetails* net_error_details() const { return net_error_details_; }
  base::MonotonicTime dns_resolution_start() const { return dns_start_; }
  base::MonotonicTime dns_resolution_end() const { return dns_end_; }

 private:
  QuicSessionPool* pool_;
  QuicSessionKey key_;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
  NetCompletionCallback callback_;
  NetCompletionCallback failed_on_default_network_callback_;
  NetErrorDetails* net_error_details_ = nullptr;
  std::unique_ptr<QuicClientSession::Handle> session_;
  bool attached_ = false;
  bool removed_ = false;
  base::MonotonicTime dns_start_;
  base::MonotonicTime dns_end_;
  bool expect_on_host_resolution_ = false;
  bool expect_on_session_creation_ = false;
  NetCompletionCallback host_resolution_callback_;
  NetCompletionCallback session_creation_callback_;
};

// The HTTP proxy connect job's name for the request.
using QuicSessionPoolRequest = QuicSessionRequest;

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_REQUEST_H_
