// HttpStreamPool: the per-destination stream pool used when the feature
// "HappyEyeballsV3" is on (the stream factory's job controller hands it
// direct, non-WebSocket requests). It keeps one group per destination key,
// the stream limits across groups and the running totals of handed-out,
// idle and connecting streams, and gives a freed slot to the waiting group
// of highest priority.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/values.h"
#include "net/base/network_change_notifier.h"
#include "net/base/request_priority.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool_request_info.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/tcp_stream_attempt.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"

namespace net {

class HttpNetworkSession;
class HttpStreamRequest;
class HttpStreamRequestDelegate;
class QuicSessionProvider;
class SpdySession;

using StreamCloseReason = StreamSocketCloseReason;

// An entry with a parameter dictionary on `log`'s source.
inline void AddNetLogEntry(const SourcedNetLog& log, NetLogEventType type,
                           NetLogEventPhase phase, base::DictValue params) {
  log.net_log()->AddEntryNow(type, log.source(), phase, std::move(params));
}

class HttpStreamPool : public IPAddressChangeObserver,
                       public SSLClientContext::Observer {
 public:
  class Group;
  class Job;
  class JobController;
  class AttemptManager;
  class TcpBasedAttempt;
  class QuicAttempt;

  // How "consistency_check" runs: off, logging mismatches, or fatal.
  enum class ConsistencyCheckMode { kDisabled = 0, kLogging = 1, kStrict = 2 };

  struct StreamCounts {
    uint64_t handed_out = 0;
    uint64_t idle = 0;
    uint64_t connecting = 0;
    friend bool operator==(const StreamCounts&, const StreamCounts&) = default;
    std::string ToString() const;
    base::DictValue ToValue() const;
  };

  HttpStreamPool(HttpNetworkSession* session, bool cleanup_on_ip_address_change);
  HttpStreamPool(const HttpStreamPool&) = delete;
  HttpStreamPool& operator=(const HttpStreamPool&) = delete;
  ~HttpStreamPool() override;

  void OnShuttingDown();

  // The results reach `delegate` later, always through a posted task.
  void RequestStream(HttpStreamRequest* request,
                     HttpStreamRequestDelegate* delegate,
                     HttpStreamPoolRequestInfo request_info,
                     NetRequestPriority priority,
                     std::vector<AllowedBadCert> allowed_bad_certs,
                     bool enable_ip_based_pooling,
                     bool enable_alternative_services);
  // ERR_IO_PENDING (then `callback` runs), or a result at once (the
  // callback does not run).
  [[nodiscard]] int Preconnect(HttpStreamPoolRequestInfo request_info,
                               size_t num_streams,
                               NetCompletionCallback callback);
  void OnJobControllerComplete(JobController* controller);

  Group& GetOrCreateGroup(const HttpStreamKey& key);
  Group* GetGroupForTesting(const HttpStreamKey& key);
  void OnGroupComplete(Group* group);

  base::WeakHandle<SpdySession> FindAvailableSpdySession(
      const HttpStreamKey& key, const SpdySessionKey& spdy_key,
      bool enable_ip_based_pooling, const SourcedNetLog& net_log);
  bool RequiresHttp11(const url::SchemeHostPortTuple& destination,
                      const NetworkAnonymizationKey& key);
  bool IsQuicBroken(const url::SchemeHostPortTuple& destination,
                    const NetworkAnonymizationKey& key);
  bool CanUseQuic(const HttpStreamKey& key, bool enable_alternative_services);
  bool CanReuseQuicSession(const HttpStreamKey& key,
                           bool enable_alternative_services);

  bool IsPoolStalled();
  void ProcessPendingRequestsIfNeeded();
  // The same from a posted task, once however often it is asked for before
  // it runs: for an attempt that ended without a stream, whose slot may be
  // what a group waiting at the pool's limit needs.
  void ProcessPendingRequestsSoon();
  bool CloseOneIdleStreamSocket();

  void IncrementTotalIdleStreamCount();
  void DecrementTotalIdleStreamCount();
  void IncrementTotalHandedOutStreamCount();
  void DecrementTotalHandedOutStreamCount();
  void IncrementTotalConnectingStreamCount();
  void DecrementTotalConnectingStreamCount();

  void FlushWithError(int error, StreamCloseReason close_reason,
                      std::string_view reason);
  void CloseIdleStreams(std::string_view reason);

  // IPAddressChangeObserver:
  void OnIPAddressChanged() override { OnIPAddressChangedOfKind(0); }
  // Kind 2 (a change of IPv6 temporary addresses) keeps every connection
  // while "MaintainConnectionsOnIpv6TempAddrChange" is on.
  void OnIPAddressChangedOfKind(int32_t kind);
  // SSLClientContext::Observer:
  void OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType change_type) override;
  void OnSSLConfigForServersChanged(
      const std::set<HostAndPort>& servers) override;

  base::DictValue GetInfoAsValue() const;
  // Sums the groups' counts and compares them with the totals; runs every
  // 3 s while "consistency_check" is not "disabled".
  void CheckConsistency();

  // The QUIC sessions; null (no QUIC) until the QUIC library is wired in.
  QuicSessionProvider* quic_session_provider() const {
    return quic_session_provider_;
  }
  void SetQuicSessionProviderForTesting(QuicSessionProvider* provider) {
    quic_session_provider_ = provider;
  }

  HttpNetworkSession* session() const { return session_; }
  const StreamAttemptParams* stream_attempt_params() const {
    return &stream_attempt_params_;
  }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }
  base::MonotonicTime Now() const { return tick_clock_->Now(); }
  bool cleanup_on_ip_address_change() const {
    return cleanup_on_ip_address_change_;
  }
  bool shutting_down() const { return shutting_down_; }
  uint64_t max_stream_sockets_per_pool() const { return max_per_pool_; }
  uint64_t max_stream_sockets_per_group() const { return max_per_group_; }
  uint64_t TotalActiveStreamCount() const {
    return handed_out_ + idle_ + connecting_;
  }
  bool ReachedMaxStreamLimit() const {
    return TotalActiveStreamCount() >= max_per_pool_;
  }
  StreamCounts totals() const { return {handed_out_, idle_, connecting_}; }
  size_t job_controller_count() const { return job_controllers_.size(); }
  size_t group_count() const { return groups_.size(); }
  SourcedNetLog& net_log() { return net_log_; }

 private:
  Group* FindHighestStalledGroup();
  // Called before each increment of a total: a fatal check that the pool
  // stays within its limit and the streams limit-ignoring requests took past
  // it.
  void CheckTotalBelowLimit();
  // Called after each decrement: once the totals are below the limit, no
  // stream taken past it is out any longer.
  void ForgetStreamsPastLimitIfBelow();
  JobController* AddJobController(std::unique_ptr<JobController> controller,
                                  bool ignores_limits);

  HttpNetworkSession* const session_;
  bool shutting_down_ = false;
  bool pending_requests_pass_posted_ = false;
  StreamAttemptParams stream_attempt_params_;
  base::MonotonicClockSource* tick_clock_;
  const bool cleanup_on_ip_address_change_;
  SourcedNetLog net_log_;
  uint64_t max_per_pool_;
  uint64_t max_per_group_;
  uint64_t handed_out_ = 0;
  uint64_t idle_ = 0;
  uint64_t connecting_ = 0;
  std::map<HttpStreamKey, std::unique_ptr<Group>> groups_;
  std::map<const JobController*, std::unique_ptr<JobController>>
      job_controllers_;
  std::set<const JobController*> limit_ignoring_controllers_;
  // How far past the pool's limit the totals went while a limit-ignoring
  // request was active. Those streams outlive their requests (a transaction
  // keeps the stream and drops the request), and an attempt already under
  // way may still connect beside them, so the check allows them until the
  // totals are back below the limit.
  uint64_t streams_past_limit_ = 0;
  QuicSessionProvider* quic_session_provider_ = nullptr;
  // The provider over the network session's QUIC pool, when that pool can
  // make sessions.
  std::unique_ptr<QuicSessionProvider> own_quic_session_provider_;
  base::WeakHandleFactory<HttpStreamPool> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_H_
