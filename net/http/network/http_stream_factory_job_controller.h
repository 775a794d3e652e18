// HttpStreamFactory::JobController: serves one stream request (or one
// preconnect) of the factory. It resolves the proxy, chooses at most one
// alternative service of the origin, creates the main job and, for an
// HTTP/2 alternative, an alternative job that the main job waits for,
// binds the request to the job that reports first and hands its result to
// the delegate; a losing alternative runs on as an orphan so that its
// failure marks it broken. When the host resolver reports
// "HappyEyeballsV3", direct non-WebSocket requests and preconnects go to
// the stream pool instead.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_CONTROLLER_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_factory_job.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class ProxyResolveRequest;

class HttpStreamFactory::JobController : public HttpStreamFactory::Job::Delegate,
                                         public HttpStreamRequest::Helper {
 public:
  // The longest a main job waits for a QUIC job that has resolved its host.
  static constexpr base::TimeDelta kMaxDelayTimeForMainJob =
      base::TimeDelta::FromSeconds(3);

  JobController(HttpStreamFactory* factory,
                HttpStreamRequestDelegate* delegate,
                HttpNetworkSession* session, JobFactory* job_factory,
                const HttpRequestInfo& request_info, bool is_preconnect,
                bool is_websocket, bool enable_ip_based_pooling,
                bool enable_alternative_services,
                bool delay_main_job_with_available_spdy_session,
                const std::vector<AllowedBadCert>& allowed_bad_certs);
  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;
  ~JobController() override;

  std::unique_ptr<HttpStreamRequest> Start(HttpStreamRequestDelegate* delegate,
                                           const SourcedNetLog& source_net_log,
                                           StreamType stream_type,
                                           NetRequestPriority priority);
  void Preconnect(int num_streams, base::SingleUseClosure callback);

  // HttpStreamRequest::Helper:
  LoadState GetLoadState() const override;
  void OnRequestComplete() override;
  [[nodiscard]] int RestartTunnelWithProxyAuth() override;
  void SetPriority(NetRequestPriority priority) override;

  // Job::Delegate:
  void OnStreamReady(Job* job) override;
  void OnBidirectionalStreamImplReady(Job* job) override;
  void OnStreamFailed(Job* job, int status) override;
  void OnCertificateError(Job* job, int status,
                          const SSLInfo& ssl_info) override;
  void OnNeedsClientAuth(Job* job, SSLCertRequestInfo* cert_info) override;
  void OnNeedsProxyAuth(Job* job, const HttpResponseInfo& proxy_response,
                        const ProxyInfo& proxy_info,
                        HttpAuthController* auth_controller) override;
  void OnPreconnectsComplete(Job* job, int result) override;
  void AddConnectionAttemptsToRequest(
      Job* job, const ConnectionAttempts& attempts) override;
  void OnConnectionInitialized(Job* job, int rv) override;
  bool ShouldWait(Job* job) override;
  void MaybeSetWaitTimeForMainJob(base::TimeDelta delay) override;
  void OnQuicHostResolution(const url::SchemeHostPortTuple& destination,
                            base::MonotonicTime start,
                            base::MonotonicTime end) override;
  void OnFailedOnDefaultNetwork(Job* job) override;
  SourcedNetLog* GetNetLog() override { return &net_log_; }
  WebSocketHandshakeStreamCreateHelper*
  websocket_handshake_stream_create_helper() override {
    return websocket_create_helper_;
  }
  // Before Start, for a WebSocket request; must outlive the request.
  void set_websocket_handshake_stream_create_helper(
      WebSocketHandshakeStreamCreateHelper* helper) {
    websocket_create_helper_ = helper;
  }

  Job* main_job() const { return main_job_.get(); }
  Job* alternative_job() const { return alternative_job_.get(); }
  Job* dns_alpn_h3_job() const { return dns_alpn_h3_job_.get(); }
  Job* websocket_over_h3_job() const { return websocket_over_h3_job_.get(); }
  Job* preconnect_backup_job() const { return preconnect_backup_job_.get(); }
  bool main_job_is_blocked() const { return main_job_is_blocked_; }
  bool is_preconnect() const { return is_preconnect_; }
  bool switched_to_http_stream_pool() const {
    return switched_to_http_stream_pool_;
  }
  const AlternativeServiceInfo& alternative_service_info() const {
    return alternative_service_info_;
  }

 private:
  enum State {
    STATE_RESOLVE_PROXY = 0,
    STATE_RESOLVE_PROXY_COMPLETE = 1,
    STATE_CREATE_JOBS = 2,
    STATE_NONE = 3,
  };

  void OnIOComplete(int result);
  void RunLoop(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoResolveProxy();
  [[nodiscard]] int DoResolveProxyComplete(int result);
  [[nodiscard]] int DoCreateJobs();
  // The alternative service for the request, with the advertised-QUIC
  // state; records "Net.AlternativeServiceTypeForRequest".
  void ChooseAltSvcForRequest();
  // The advertised version of the chosen QUIC alternative that this
  // stack supports.
  QuicVersion SelectAlternativeQuicVersion() const;
  bool ShouldSwitchToHttpStreamPool() const;
  // Whether a job may try QUIC because DNS may advertise HTTP/3 for the
  // origin.
  bool IsDnsAlpnH3Enabled(const url::SchemeHostPortTuple& destination) const;
  // The chosen alternative's destination, WebSocket schemes converted.
  url::SchemeHostPortTuple AlternativeDestination(
      const url::SchemeHostPortTuple& destination) const;
  [[nodiscard]] int CreatePreconnectJobs(
      const url::SchemeHostPortTuple& destination, bool dns_alpn_h3_enabled);
  // A WebSocket over HTTP/3 rides only an existing QUIC session.
  void MaybeCreateWebSocketOverHttp3Job(
      const url::SchemeHostPortTuple& destination);
  // The QUIC alternative every DNS-ALPN-H3 job tries: the origin itself.
  AlternativeService DnsAlpnH3Service() const;
  // Destroys whichever slot holds `job`.
  void ResetJob(Job* job);
  void SwitchToHttpStreamPool();
  // OK when the failed main job's chain gave way to the next one (the
  // loop then makes new jobs); otherwise the error to report.
  [[nodiscard]] int ReconsiderProxyAfterError(Job* job, int error);
  void NotifyRequestFailed(int rv);
  void BindJob(Job* job);
  void MarkRequestComplete(Job* job);
  bool IsJobOrphaned(Job* job) const;
  // Releases a held-back main job when `job` (another one) reports.
  void MaybeResumeMainJob(Job* job, base::TimeDelta delay);
  void ResumeMainJobLater(base::TimeDelta delay);
  void ResumeMainJob();
  // Marks `service` broken after a failure that says something about it,
  // while the main job succeeded; one that worked only off the default
  // network stays broken until the default network changes.
  void ReportBrokenAlternativeService(const AlternativeService& service,
                                      int error, bool failed_on_default_network,
                                      std::string_view histogram_name);
  int JobCount() const;
  void OnOrphanedJobComplete(Job* job);
  void MaybeNotifyFactoryOfCompletion();

  HttpStreamFactory* const factory_;
  HttpNetworkSession* const session_;
  JobFactory* const job_factory_;
  HttpStreamRequest* request_ = nullptr;
  WebSocketHandshakeStreamCreateHelper* websocket_create_helper_ = nullptr;
  HttpStreamRequestDelegate* delegate_;
  const bool is_preconnect_;
  const bool is_websocket_;
  const bool enable_ip_based_pooling_;
  const bool enable_alternative_services_;
  const bool delay_main_job_with_available_spdy_session_;
  std::unique_ptr<Job> main_job_;
  std::unique_ptr<Job> alternative_job_;
  std::unique_ptr<Job> dns_alpn_h3_job_;
  std::unique_ptr<Job> websocket_over_h3_job_;
  // Runs in the main slot's place when a DNS-ALPN-H3 preconnect finds no
  // matching ALPN.
  std::unique_ptr<Job> preconnect_backup_job_;
  int main_job_net_error_ = 0;
  int alternative_job_net_error_ = 0;
  int dns_alpn_h3_job_net_error_ = 0;
  // The job's connection failed on the default network (it then tried
  // another).
  bool alternative_job_failed_on_default_network_ = false;
  bool dns_alpn_h3_job_failed_on_default_network_ = false;
  bool main_job_is_resumed_ = false;
  base::TimeDelta main_job_wait_time_;
  bool job_bound_ = false;
  Job* bound_job_ = nullptr;
  bool main_job_is_blocked_ = false;
  AlternativeServiceInfo alternative_service_info_;
  int32_t advertised_alt_svc_state_ = kNoQuicAdvertised;
  bool switched_to_http_stream_pool_ = false;
  State next_state_ = STATE_RESOLVE_PROXY;
  std::unique_ptr<ProxyResolveRequest> proxy_resolve_request_;
  StreamRequestInfo request_info_;
  // The scheme-host-port of request_info_.url, which never changes: built
  // once instead of at every use.
  const url::SchemeHostPortTuple request_origin_;
  ProxyInfo proxy_info_;
  std::vector<AllowedBadCert> allowed_bad_certs_;
  int num_streams_ = 0;
  base::SingleUseClosure preconnect_callback_;
  StreamType stream_type_ = StreamType::HTTP_STREAM;
  NetRequestPriority priority_ = NetRequestPriority::IDLE;
  SourcedNetLog net_log_;
  // Cancels a posted resume of the main job when invalidated.
  base::WeakHandleFactory<JobController> resume_weak_factory_{this};
  base::WeakHandleFactory<JobController> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_CONTROLLER_H_
