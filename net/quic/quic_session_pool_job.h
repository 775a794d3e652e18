// The pool's jobs: one per session key without a usable session. Every
// request for that key attaches to it and hears its result. The direct
// job resolves the host, pools by address when it can, and otherwise runs
// one attempt to the first endpoint with a usable QUIC version. The proxy
// job reaches the destination through the last QUIC proxy of the key's
// chain: it gets a session to that proxy with a request of its own, opens
// a stream on it and runs an attempt over that stream.

#ifndef NET_QUIC_QUIC_SESSION_POOL_JOB_H_
#define NET_QUIC_QUIC_SESSION_POOL_JOB_H_

#include <memory>
#include <optional>
#include <set>

#include "base/memory/weak_handle.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/dns/host_resolver.h"
#include "net/http/connection_management_config.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_pool.h"

namespace net {

class HttpUserAgentSettings;
class QuicSessionRequest;

class QuicSessionPool::Job : public QuicSessionAttemptDelegate {
 public:
  // The job logs under a new source of `source_type` on `net_log`'s log,
  // beginning QUIC_SESSION_POOL_JOB here and ending it when destroyed.
  Job(QuicSessionPool* pool, QuicSessionAliasKey key,
      std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
      NetRequestPriority priority, const SourcedNetLog& net_log,
      NetLogSourceType source_type);
  ~Job() override;

  // OK, an error, or ERR_IO_PENDING and `callback` once.
  [[nodiscard]] virtual int Run(NetCompletionCallback callback) = 0;
  virtual void PopulateNetErrorDetails(NetErrorDetails* details) const = 0;
  virtual void SetRequestExpectations(QuicSessionRequest* request) = 0;
  virtual void UpdatePriority(NetRequestPriority /*old_priority*/,
                              NetRequestPriority /*new_priority*/) {}

  void AddRequest(QuicSessionRequest* request);
  void RemoveRequest(QuicSessionRequest* request);
  // Binds the job's log and the caller's to each other.
  void AssociateWithNetLogSource(const SourcedNetLog& net_log);
  const std::set<QuicSessionRequest*>& requests() const { return requests_; }
  void set_completed() { completed_ = true; }
  NetRequestPriority priority() const { return priority_; }

  // QuicSessionAttemptDelegate.
  QuicSessionPool* GetQuicSessionPool() override { return pool_; }
  const QuicSessionAliasKey& GetKey() override { return key_; }
  const SourcedNetLog& GetNetLog() override { return net_log_; }
  void OnConnectionFailedOnDefaultNetwork() override;
  void OnQuicSessionCreationComplete(int rv) override;

 protected:
  QuicSessionPool* const pool_;
  const QuicSessionAliasKey key_;
  // Keeps the key's crypto configuration alive while the job runs.
  const std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config_;
  const NetRequestPriority priority_;
  SourcedNetLog net_log_;

 private:
  std::set<QuicSessionRequest*> requests_;
  bool completed_ = false;
};

class QuicSessionPool::DirectJob : public QuicSessionPool::Job {
 public:
  DirectJob(QuicSessionPool* pool, QuicVersion version,
            HostResolver* host_resolver, QuicSessionAliasKey key,
            std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
            bool retry_on_alternate_network_before_handshake,
            NetRequestPriority priority, bool use_dns_aliases,
            bool require_dns_https_alpn, int cert_verify_flags,
            SessionCreationInitiator session_creation_initiator,
            std::optional<HttpRequestInfoOptionalRecord> optional_record,
            const SourcedNetLog& net_log);
  ~DirectJob() override;

  [[nodiscard]] int Run(NetCompletionCallback callback) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) const override;
  void SetRequestExpectations(QuicSessionRequest* request) override;
  void UpdatePriority(NetRequestPriority old_priority,
                      NetRequestPriority new_priority) override;

 private:
  enum class State {
    kNone = 0,
    kResolveHost = 1,
    kResolveHostComplete = 2,
    kAttemptSession = 3,
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoResolveHost();
  [[nodiscard]] int DoResolveHostComplete(int rv);
  [[nodiscard]] int DoAttemptSession();
  void OnResolveHostComplete(int rv);
  void OnSessionAttemptComplete(int rv);
  // The version this job would use for `group`; 0 when none fits.
  QuicVersion SelectVersion(const ResolvedEndpointGroup& group,
                            bool svcb_optional) const;
  // Whether endpoints without ALPN hints (address records) may be used:
  // always with ECH off, else unless every hinted endpoint carries ECH.
  bool IsSvcbOptional() const;

  State next_state_ = State::kNone;
  const QuicVersion version_;
  HostResolver* const host_resolver_;
  const bool use_dns_aliases_;
  const bool require_dns_https_alpn_;
  const int cert_verify_flags_;
  const bool retry_on_alternate_network_before_handshake_;
  bool host_resolution_finished_ = false;
  NetCompletionCallback callback_;
  std::unique_ptr<HostResolveRequest> resolve_request_;
  base::MonotonicTime dns_resolution_start_;
  base::MonotonicTime dns_resolution_end_;
  std::unique_ptr<QuicSessionAttempt> session_attempt_;
  const SessionCreationInitiator session_creation_initiator_;
  const std::optional<HttpRequestInfoOptionalRecord> optional_record_;
  base::WeakHandleFactory<DirectJob> weak_factory_{this};
};

class QuicSessionPool::ProxyJob : public QuicSessionPool::Job {
 public:
  // `target_version` must be a known version.
  ProxyJob(QuicSessionPool* pool, QuicVersion target_version,
           QuicSessionAliasKey key, int32_t proxy_annotation_tag,
           SessionCreationInitiator session_creation_initiator,
           std::optional<HttpRequestInfoOptionalRecord> optional_record,
           int cert_verify_flags,
           const HttpUserAgentSettings* http_user_agent_settings,
           NetRequestPriority priority,
           std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
           const SourcedNetLog& net_log);
  ~ProxyJob() override;

  [[nodiscard]] int Run(NetCompletionCallback callback) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) const override;
  void SetRequestExpectations(QuicSessionRequest* request) override;

 private:
  enum class State {
    kNone = 0,
    kCreateProxySession = 1,
    kCreateProxySessionComplete = 2,
    kCreateProxyStream = 3,
    kCreateProxyStreamComplete = 4,
    kAttemptSession = 5,
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoCreateProxySession();
  [[nodiscard]] int DoCreateProxySessionComplete(int rv);
  [[nodiscard]] int DoCreateProxyStream();
  [[nodiscard]] int DoCreateProxyStreamComplete(int rv);
  [[nodiscard]] int DoAttemptSession();
  void OnIOComplete(int rv);
  void OnSessionAttemptComplete(int rv);
  NetCompletionCallback IOCallback();
  // Ends QUIC_SESSION_POOL_PROXY_JOB_CONNECT once, with the job's result.
  void EndConnectEvent(int rv);

  State next_state_ = State::kNone;
  bool connect_event_open_ = false;
  std::unique_ptr<QuicSessionRequest> proxy_session_request_;
  std::unique_ptr<QuicClientSession::Handle> proxy_session_;
  std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream_;
  NetErrorDetails proxy_net_error_details_;
  const QuicVersion target_version_;
  const int32_t proxy_annotation_tag_;
  const SessionCreationInitiator session_creation_initiator_;
  const std::optional<HttpRequestInfoOptionalRecord> optional_record_;
  const int cert_verify_flags_;
  const HttpUserAgentSettings* const http_user_agent_settings_;
  NetCompletionCallback callback_;
  std::unique_ptr<QuicSessionAttempt> session_attempt_;
  base::WeakHandleFactory<ProxyJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_JOB_H_
