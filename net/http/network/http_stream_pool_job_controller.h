// HttpStreamPool::JobController: serves one request or preconnect that
// the stream pool accepted. It reuses an HTTP/2 or QUIC session or an idle
// HTTP/1 socket when one fits, else races a job for the origin against at
// most one job for an alternative service, reports the first stream (or
// the last failure) from a posted task, and marks a failed alternative
// broken when the origin did not fail too.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_CONTROLLER_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_CONTROLLER_H_

#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_job.h"
#include "net/http/network/http_stream_request.h"

namespace net {

class HttpStreamPool::JobController : public Job::Delegate,
                                      public HttpStreamRequest::Helper {
 public:
  // Streams a preconnect asks for at most.
  static constexpr size_t kMaxPreconnectStreams = 6;

  JobController(HttpStreamPool* pool, HttpStreamPoolRequestInfo request_info,
                NetRequestPriority priority,
                std::vector<AllowedBadCert> allowed_bad_certs,
                bool enable_ip_based_pooling,
                bool enable_alternative_services);
  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;
  ~JobController() override;

  void HandleStreamRequest(HttpStreamRequest* request,
                           HttpStreamRequestDelegate* delegate);
  [[nodiscard]] int Preconnect(size_t num_streams,
                               NetCompletionCallback callback);

  // Job::Delegate:
  NetRequestPriority priority() const override { return priority_; }
  bool respect_limits() const override { return respect_limits_; }
  const std::vector<AllowedBadCert>& allowed_bad_certs() const override {
    return allowed_bad_certs_;
  }
  bool enable_ip_based_pooling() const override {
    return enable_ip_based_pooling_;
  }
  bool enable_alternative_services() const override {
    return enable_alternative_services_;
  }
  AlpnProtocolSet allowed_alpns() const override { return allowed_alpns_; }
  const ProxyDecision& proxy_info() const override { return proxy_info_; }
  const SourcedNetLog& net_log() const override { return net_log_; }
  void OnStreamReady(Job* job, std::unique_ptr<HttpStream> stream,
                     NextProto negotiated_protocol,
                     std::optional<bool> session_existed) override;
  void OnStreamFailed(Job* job, int status, const NetErrorDetails& details,
                      ResolutionErrorInfo resolve_error_info) override;
  void OnCertificateError(Job* job, int status,
                          const SSLInfo& ssl_info) override;
  void OnNeedsClientAuth(
      Job* job, std::shared_ptr<SSLCertRequestInfo> cert_info) override;
  void OnPreconnectComplete(Job* job, int status) override;

  // HttpStreamRequest::Helper:
  LoadState GetLoadState() const override;
  void OnRequestComplete() override;
  [[nodiscard]] int RestartTunnelWithProxyAuth() override;
  void SetPriority(NetRequestPriority priority) override;

  base::DictValue GetInfoAsValue() const;
  bool ignores_limits() const { return !respect_limits_; }
  const HttpStreamKey& origin_stream_key() const { return origin_key_; }

 private:
  struct Alternative {
    HttpStreamKey stream_key;
    NextProto protocol;
    QuicVersion quic_version;
  };
  struct StreamResult {
    std::unique_ptr<HttpStream> stream;
    NextProto protocol;
    std::optional<bool> session_existed;
  };

  std::optional<Alternative> CalculateAlternative() const;
  std::optional<StreamResult> CreateStreamFromExistingSession();
  bool MaybeStartAlternativeJob();
  // Whether the origin's group can take a QUIC-only job: QUIC sessions in
  // this stack, QUIC usable for the origin and allowed for the request.
  bool CanMakeOriginQuicJob();
  void StartOriginQuicPreconnect();
  void CallRequestComplete();
  void CallOnStreamFailed(int status, NetErrorDetails details,
                          ResolutionErrorInfo resolve_error_info);
  void CallOnCertificateError(int status, SSLInfo ssl_info);
  void CallOnNeedsClientAuth(std::shared_ptr<SSLCertRequestInfo> cert_info);
  void CallOnPreconnectComplete(Job* job, int status);
  void SetJobResult(Job* job, int result);
  void MaybeMarkAlternativeServiceBroken();
  // Posts under `from_here`: each task carries the location of the step
  // that posted it.
  void PostTask(const base::SourceLocation& from_here,
                base::SingleUseClosure task);

  HttpStreamPool* const pool_;
  NetRequestPriority priority_;
  std::vector<AllowedBadCert> allowed_bad_certs_;
  const bool enable_ip_based_pooling_;
  const bool enable_alternative_services_;
  const bool respect_limits_;
  const AlpnProtocolSet allowed_alpns_;
  const ProxyDecision proxy_info_;
  const AlternativeServiceInfo alternative_service_info_;
  const int32_t advertised_alt_svc_state_;
  const HttpStreamKey origin_key_;
  QuicVersion origin_quic_version_ = 0;
  std::optional<Alternative> alternative_;
  SourcedNetLog net_log_;
  const base::MonotonicTime created_time_;
  std::optional<base::MonotonicTime> request_complete_time_;
  HttpStreamRequestDelegate* delegate_ = nullptr;
  HttpStreamRequest* stream_request_ = nullptr;
  NetCompletionCallback preconnect_callback_;
  std::unique_ptr<Job> origin_job_;
  std::optional<int> origin_job_result_;
  std::unique_ptr<Job> alternative_job_;
  std::optional<int> alternative_job_result_;
  std::optional<StreamResult> stream_result_;
  base::WeakHandleFactory<JobController> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_JOB_CONTROLLER_H_
