// QuicSessionAttempt: makes one session to one endpoint and drives it
// until the connection is confirmed or fails. On success the attempt's
// session is active in the pool: its own, or an existing one that serves
// the key or the same peer address, in which case its own is closed.

#ifndef NET_QUIC_QUIC_SESSION_ATTEMPT_H_
#define NET_QUIC_QUIC_SESSION_ATTEMPT_H_

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/http/connection_management_config.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_argentor_client_stream.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_version.h"

namespace base {
struct Feature;
}

namespace net {

// Sessions of direct attempts are created over an asynchronously connected
// socket.
extern const base::Feature kAsyncQuicSession;

class HttpUserAgentSettings;
class QuicClientSession;
class QuicSessionPool;
struct QuicSessionAliasKey;

// Whoever owns an attempt: a pool job, or an attempt owner of the HTTP
// stream pool.
class QuicSessionAttemptDelegate {
 public:
  virtual ~QuicSessionAttemptDelegate() = default;
  virtual QuicSessionPool* GetQuicSessionPool() = 0;
  virtual const QuicSessionAliasKey& GetKey() = 0;
  virtual const SourcedNetLog& GetNetLog() = 0;
  virtual void OnConnectionFailedOnDefaultNetwork() = 0;
  virtual void OnQuicSessionCreationComplete(int rv) = 0;
};

class QuicSessionAttempt {
 public:
  // A session to `endpoint`, found by host resolution.
  QuicSessionAttempt(
      QuicSessionAttemptDelegate* delegate, IPEndPoint endpoint,
      EndpointMetadata metadata,
      QuicVersion version, int cert_verify_flags, base::MonotonicTime dns_start,
      base::MonotonicTime dns_end,
      bool retry_on_alternate_network_before_handshake, bool use_dns_aliases,
      std::set<std::string> dns_aliases,
      std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config = nullptr,
      SessionCreationInitiator session_creation_initiator =
          SessionCreationInitiator::kOther,
      std::optional<HttpRequestInfoOptionalRecord> optional_record =
          std::nullopt);
  // A session whose packets travel inside `proxy_stream`, a stream of a
  // session to a QUIC proxy (at `proxy_peer_endpoint`, reached from
  // `local_endpoint`). It never retries on another network.
  QuicSessionAttempt(
      QuicSessionAttemptDelegate* delegate, IPEndPoint local_endpoint,
      IPEndPoint proxy_peer_endpoint, QuicVersion version,
      int cert_verify_flags,
      std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream,
      const HttpUserAgentSettings* http_user_agent_settings,
      SessionCreationInitiator session_creation_initiator,
      std::optional<HttpRequestInfoOptionalRecord> optional_record);
  QuicSessionAttempt(const QuicSessionAttempt&) = delete;
  QuicSessionAttempt& operator=(const QuicSessionAttempt&) = delete;
  ~QuicSessionAttempt();

  // OK, an error, or ERR_IO_PENDING and `callback` once.
  [[nodiscard]] int Start(NetCompletionCallback callback);
  void PopulateNetErrorDetails(NetErrorDetails* details) const;
  bool session_creation_finished() const { return session_creation_finished_; }
  // The active session after success; null when it is gone.
  QuicClientSession* session() const;

 private:
  enum class State {
    kNone = 0,
    kCreateSession = 1,
    kCreateSessionComplete = 2,
    kCryptoConnect = 3,
    kConfirmConnection = 4,
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoCreateSession();
  [[nodiscard]] int DoCreateSessionComplete(int rv);
  [[nodiscard]] int DoCryptoConnect(int rv);
  [[nodiscard]] int DoConfirmConnection(int rv);
  void OnCreateSessionComplete(int rv, QuicClientSession* session,
                               NetworkHandle network);
  void OnCryptoConnectComplete(int rv);
  // Records the attempt's time and runs the callback with `rv`, unless it
  // is ERR_IO_PENDING or no callback waits.
  void Complete(int rv);
  // What PopulateNetErrorDetails answers once the session is gone.
  void SaveErrorDetails(const QuicClientSession& session);
  void DropSession();
  // A handshake that failed before returning leaves a session no one
  // will close: close it with `net_error` and forget it.
  void CloseSessionAfterSyncFailure(int net_error);
  void SetSession(QuicClientSession* session);
  // Ends QUIC_SESSION_POOL_JOB_CONNECT once, with `rv`.
  void EndConnectEvent(int rv);
  QuicSessionPool* pool() const { return delegate_->GetQuicSessionPool(); }
  bool is_proxied() const { return proxied_; }

  QuicSessionAttemptDelegate* const delegate_;
  const base::MonotonicTime start_time_;
  // The server's address, or the proxy's for a proxied attempt.
  const IPEndPoint endpoint_;
  // What DNS gave for the endpoint (none for a proxied attempt).
  const EndpointMetadata metadata_;
  const IPEndPoint local_endpoint_;
  const bool proxied_;
  const QuicVersion version_;
  const int cert_verify_flags_;
  const base::MonotonicTime dns_start_;
  const base::MonotonicTime dns_end_;
  const bool require_confirmation_;
  const bool retry_on_alternate_network_before_handshake_;
  const bool use_dns_aliases_;
  std::set<std::string> dns_aliases_;
  const std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config_;
  std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream_;
  const HttpUserAgentSettings* const http_user_agent_settings_ = nullptr;
  const SessionCreationInitiator session_creation_initiator_;
  const std::optional<HttpRequestInfoOptionalRecord> optional_record_;
  State next_state_ = State::kNone;
  bool in_loop_ = false;
  bool connect_event_open_ = false;
  base::WeakHandle<QuicClientSession> session_;
  bool session_creation_finished_ = false;
  bool connection_retried_ = false;
  int32_t saved_quic_error_ = 0;
  int32_t saved_connection_info_ = 0;
  base::MonotonicTime session_creation_time_;
  NetworkHandle network_ = kInvalidNetworkHandle;
  NetCompletionCallback callback_;
  base::WeakHandleFactory<QuicSessionAttempt> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_ATTEMPT_H_
