// HttpStreamPool::AttemptManager: where a group's destination is reached.
// It resolves the destination's service endpoints, races TCP/TLS attempts
// over its IP endpoints (IPv6 first, switching family when an attempt is
// slow) against at most one QUIC attempt, and hands each waiting job a
// stream or its failure; it also completes preconnect jobs.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_ATTEMPT_MANAGER_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_ATTEMPT_MANAGER_H_

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/dns/host_resolver.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_job.h"
#include "net/http/network/http_stream_pool_quic_attempt.h"
#include "net/http/network/http_stream_pool_tcp_based_attempt.h"
#include "net/ssl/ssl_config.h"

namespace net {

class SpdySession;
class SpdySessionPool;

class HttpStreamPool::AttemptManager : public ServiceEndpointRequest::Delegate {
 public:
  enum class Availability { kAvailable = 0, kDraining = 1, kFailing = 2 };
  enum class TcpBasedAttemptState {
    kNotStarted = 0,
    kAttempting = 1,
    kSucceededAtLeastOnce = 2,
    kAllEndpointsFailed = 3,
  };
  enum class TcpBasedAttemptReadiness {
    kAttempt = 0,
    kNoPendingJob = 1,
    kTcpWaitingOnUdp = 2,
    kThrottledForSpdy = 3,
    kReachedGroupLimit = 4,
    kReachedPoolLimit = 5,
    kTcpNotAllowed = 6,
    kUdpSucceeded = 7,
    kShuttingDown = 8,
  };
  // Net-log names of the states above.
  static const char* TcpBasedAttemptStateToString(TcpBasedAttemptState state);
  static const char* TcpBasedAttemptReadinessToString(
      TcpBasedAttemptReadiness readiness);

  // States of endpoints in the tracker; an endpoint without one is untried
  // or being tried normally.
  enum class EndpointState { kFailed = 0, kSlowAttempting = 1, kSlowSucceeded = 2 };

  // What the manager learnt of each IP endpoint, and which family the
  // next choice favours.
  struct EndpointStateTracker {
    // The other family is favoured after a slow attempt.
    void MarkSlow(const IPEndPoint& endpoint);
    void MarkFailed(const IPEndPoint& endpoint);
    void MarkSlowSucceeded(const IPEndPoint& endpoint);
    void ClearSlowMarks();

    std::map<IPEndPoint, EndpointState> states;
    bool prefer_ipv6 = true;
  };

  static constexpr base::TimeDelta kSpdyThrottleDelay =
      base::TimeDelta::FromMilliseconds(300);

  AttemptManager(Group* group, NetLog* net_log);
  AttemptManager(const AttemptManager&) = delete;
  AttemptManager& operator=(const AttemptManager&) = delete;
  ~AttemptManager() override;

  void RequestStream(Job* job);
  void Preconnect(Job* job);
  void DetachJob(Job* job);
  void ChangeJobPriority(Job* job, NetRequestPriority priority);
  void CancelJobs(int error, StreamCloseReason close_reason);
  void CancelTcpBasedAttempts(StreamCloseReason close_reason);
  void ProcessPendingJob();
  NetRequestPriority GetPriority() const;
  bool IsStalledByPoolLimit();
  LoadState GetLoadState() const;

  // ServiceEndpointRequest::Delegate:
  void OnServiceEndpointsUpdated() override;
  void OnServiceEndpointRequestFinished(int rv) override;

  // Calls from the attempts.
  void OnTcpBasedAttemptSlow(TcpBasedAttempt* attempt);
  void OnTcpBasedAttemptComplete(TcpBasedAttempt* attempt, int rv);
  bool AllowsNonSvcbEndpoints();
  TlsStreamAttempt::ConfigProvider::EndpointForTls GetServiceEndpointForIpEndpoint(
      const IPEndPoint& ip_endpoint);
  bool EndpointsCryptoReady() const;
  void MaybeRunTcpBasedAttemptDelayTimer();
  void OnQuicAttemptSlow(QuicAttempt* attempt);
  void OnQuicAttemptComplete(QuicAttemptResult result);

  bool using_tls() const { return using_tls_; }
  base::MonotonicTime created_time() const { return created_time_; }
  // Recorded when the first TCP-based attempt starts.
  std::optional<int> initial_attempt_state() const {
    return initial_attempt_state_;
  }
  Group* group() const { return group_; }
  HttpStreamPool* pool() const;
  const std::optional<SSLConfig>& base_ssl_config() const {
    return base_ssl_config_;
  }
  Availability availability() const { return availability_; }
  TcpBasedAttemptState tcp_based_attempt_state() const {
    return tcp_based_attempt_state_;
  }
  size_t TcpBasedAttemptSlotCount() const { return slots_.size(); }
  size_t RequestJobCount() const { return request_count_; }
  size_t PreconnectCount() const { return preconnects_.size(); }
  AlpnProtocolSet allowed_alpns() const { return allowed_alpns_; }
  bool quic_attempt_alive() const { return quic_attempt_ != nullptr; }
  std::optional<int> quic_attempt_result() const {
    return quic_attempt_result_;
  }
  const EndpointStateTracker& endpoint_state_tracker() const {
    return endpoint_state_tracker_;
  }
  ServiceEndpointRequest* GetServiceEndpointRequest() const {
    return service_endpoint_request_.get();
  }
  base::TimeDelta tcp_based_attempt_delay() const {
    return tcp_based_attempt_delay_;
  }
  bool should_block_tcp_based_attempt() const {
    return should_block_tcp_based_attempt_;
  }
  TcpBasedAttemptReadiness GetTcpBasedAttemptReadiness();
  SourcedNetLog& net_log() { return net_log_; }
  base::MonotonicTime dns_resolution_start_time() const {
    return dns_resolution_start_time_;
  }
  // The end of the host resolution; null while it runs.
  std::optional<base::MonotonicTime> dns_resolution_end_time() const {
    if (!service_endpoint_request_finished_) return std::nullopt;
    return dns_resolution_end_time_;
  }
  base::DictValue GetInfoAsValue() const;
  base::DictValue GetSummaryAsValue() const;
  // The manager's value for event parameters: the full state with the
  // "verbose_netlog" parameter, else the summary.
  base::DictValue NetLogValue() const;
  // The protocol names of `alpns` joined by ",".
  static std::string AlpnsText(AlpnProtocolSet alpns);

 private:
  // One unit of the connecting-stream budget: at most one attempt per
  // address family.
  struct TcpBasedAttemptSlot {
    std::unique_ptr<TcpBasedAttempt> ipv4;
    std::unique_ptr<TcpBasedAttempt> ipv6;
    bool is_slow = false;

    void Place(std::unique_ptr<TcpBasedAttempt> attempt);
    std::unique_ptr<TcpBasedAttempt> Take(TcpBasedAttempt* attempt);
    bool Empty() const { return !ipv4 && !ipv6; }
    bool HasEndpoint(const IPEndPoint& endpoint) const;
    void UpdateIsSlow();
  };

  // {"num_slots": count, "slots": each slot's attempts}.
  base::DictValue SlotsAsValue() const;
  bool AllowsQuic() const;
  bool AllowsTcp() const;
  void AddJob(Job* job);
  void StartServiceEndpointRequest(NetRequestPriority priority);
  void HandleServiceEndpointChanges();
  void NotifyFailure(int error);
  void MaybeNotifyFailureIfAllFailed();
  // The resolution has finished, no attempt runs and no endpoint is left
  // that an attempt could take.
  bool NoEndpointLeftToTry();
  // The session the group's HTTP/2 key already has, to which an h2
  // connection just made gives way; empty when there is none.
  base::WeakHandle<SpdySession> ExistingSpdySessionOfKey(SpdySessionPool* spdy);
  // What the jobs hear once no endpoint is left and no QUIC attempt runs.
  int AllEndpointsFailedError() const;
  void SetQuicAttemptResult(int result, bool forced);
  void ForgetJob(Job* job);
  void EnterDrainingIfIdle();
  void MaybeCompleteLater();
  void MaybeComplete();
  // Takes the next request to serve. When it was the last limit-ignoring
  // one, the slots past the limits go; `trimmed` says whether any did.
  Job* ChooseJobToServe(bool* trimmed = nullptr);
  // Cancels slots while the group (or, with `pool_limit_too`, the pool) is
  // past its limit; true when one went.
  bool TrimSlotsBeyondLimits(bool pool_limit_too);
  size_t NeededStreams() const;
  size_t NonSlowSlotCount() const;
  bool ShouldThrottleForSpdy();
  bool IsTcpBasedAttemptReady();
  void StartTcpBasedAttemptsIfReady();
  std::optional<IPEndPoint> ChooseTcpBasedEndpoint();
  bool IsEndpointUsableForTcpBasedAttempt(const ServiceEndpoint& endpoint,
                                          bool svcb_optional) const;
  bool HasEnoughTcpBasedAttemptsForSlowEndpoint(const IPEndPoint& endpoint);
  TcpBasedAttemptSlot* AcquireSlot(const IPEndPoint& endpoint);
  void ReleaseSlot(TcpBasedAttemptSlot* slot);
  // Once the last slot went with jobs still waiting, looks again (from a
  // posted task, after whatever the slot's end hands out) whether they can
  // be served or must fail: an endpoint that failed is never tried again,
  // so jobs left with no slot and no endpoint would otherwise wait for
  // ever.
  void ProcessPendingJobIfNoSlotLeftLater();
  TcpBasedAttemptSlot* FindSlot(TcpBasedAttempt* attempt);
  void StartTcpBasedAttempt(const IPEndPoint& endpoint, TcpBasedAttemptSlot* slot);
  void OnTcpBasedAttemptDelayPassed();
  void OnSpdyThrottleDelayPassed();
  void PreconnectCountdown(int result);
  void NotifyJobOfPreconnectComplete(Job* job, int result);
  void CompleteAllPreconnects(int result);
  void NotifyJobOfFailure(Job* job);
  void HandOutSocket(std::unique_ptr<StreamSocket> socket,
                     StreamSocketHandle::SocketReuseType reuse_type,
                     const ConnectTiming& connect_timing);
  void NotifyStreamReady(std::unique_ptr<HttpStream> stream,
                         NextProto protocol,
                         std::optional<bool> session_existed);
  std::optional<QuicEndpoint> ChooseQuicEndpoint();
  bool FindUsableQuicSession();
  void StartQuicAttemptIfNeeded();
  void QuicSessionReady(StreamCloseReason reason);
  void SpdySessionReady(base::WeakHandle<SpdySession> session,
                        StreamCloseReason reason);
  base::WeakHandle<SpdySession> FindUsableSpdySession();
  bool HasAvailableSpdySession() const;
  void MaybeMarkQuicBroken();
  bool SupportsSpdy();

  Group* const group_;
  SourcedNetLog net_log_;
  const base::MonotonicTime created_time_;
  const bool using_tls_;
  AlpnProtocolSet allowed_alpns_;
  std::array<std::list<Job*>, 6> requests_;
  size_t request_count_ = 0;
  std::set<Job*> preconnects_;
  std::set<Job*> limit_ignoring_jobs_;
  std::set<Job*> ip_pooling_disabled_jobs_;
  std::unique_ptr<ServiceEndpointRequest> service_endpoint_request_;
  bool service_endpoint_request_finished_ = false;
  base::MonotonicTime dns_resolution_start_time_;
  base::MonotonicTime dns_resolution_end_time_;
  Availability availability_ = Availability::kAvailable;
  NetErrorDetails net_error_details_;
  ResolutionErrorInfo resolve_error_info_;
  ConnectionAttempts connection_attempts_;
  std::optional<int> final_error_to_notify_jobs_;
  std::optional<int> most_recent_tcp_error_;
  std::optional<SSLInfo> cert_error_ssl_info_;
  std::shared_ptr<SSLCertRequestInfo> client_auth_cert_info_;
  std::optional<SSLConfig> base_ssl_config_;
  std::map<TcpBasedAttemptSlot*, std::unique_ptr<TcpBasedAttemptSlot>> slots_;
  base::OneShotTimer spdy_throttle_timer_;
  bool spdy_throttle_delay_passed_ = false;
  EndpointStateTracker endpoint_state_tracker_;
  TcpBasedAttemptState tcp_based_attempt_state_ =
      TcpBasedAttemptState::kNotStarted;
  std::optional<int> initial_attempt_state_;
  QuicVersion quic_version_ = 0;
  std::unique_ptr<QuicAttempt> quic_attempt_;
  std::optional<int> quic_attempt_result_;
  std::optional<bool> supports_spdy_;
  base::TimeDelta tcp_based_attempt_delay_;
  bool should_block_tcp_based_attempt_ = false;
  base::OneShotTimer tcp_based_attempt_delay_timer_;
  base::WeakHandleFactory<AttemptManager> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_ATTEMPT_MANAGER_H_
