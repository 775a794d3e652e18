// SSLConnectJob: a TLS connection to one host. It runs the lower connect
// job its parameters name (TCP, SOCKS or an HTTP proxy tunnel), puts a TLS
// client socket over the result and runs the handshake under its own
// 30-second limit. It restarts itself from the
// lower connect at most once after a connection-level handshake failure,
// and at most once with the server's ECH retry configurations. A
// certificate error ends the job with the socket attached, so the caller
// can inspect the certificate.

#ifndef NET_SOCKET_POOLS_SSL_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_SSL_CONNECT_JOB_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"
#include "net/socket/pools/tcp_connect_job.h"
#include "net/socket/pools/transport_connect_job.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/ssl/ssl_client_socket.h"

namespace net {

// Makes the proxy tunnel job beneath a TLS connection.
class TunnelConnectJobMaker {
 public:
  virtual ~TunnelConnectJobMaker() = default;
  virtual std::unique_ptr<ConnectJob> MakeTunnelJob(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const HttpProxySocketParams> params,
      ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log) = 0;
};

// Which lower jobs the TLS job makes: by default as the feature switch
// says, and settable, so that one process can run both.
struct SSLConnectJobLowerJobs {
  // The service-endpoint TCP job in place of the transport job.
  bool use_tcp_connect_job = base::IsFeatureEnabled(kHappyEyeballsV2);
  // Without one the tunnel is an HttpProxyConnectJob. Must outlive the
  // job.
  TunnelConnectJobMaker* tunnel_job_maker = nullptr;
};

class SSLConnectJob : public ConnectJob, public ConnectJobDelegate {
 public:
  // The handshake's own limit.
  static constexpr base::TimeDelta kHandshakeTimeout =
      base::TimeDelta::FromSeconds(30);

  SSLConnectJob(NetRequestPriority priority, const SocketTag& socket_tag,
                const ConnectJobCommonParams* common_params,
                std::shared_ptr<const SSLSocketParams> params,
                ConnectJobDelegate* delegate,
                const SourcedNetLog* parent_net_log,
                SSLConnectJobLowerJobs lower_jobs = SSLConnectJobLowerJobs());
  ~SSLConnectJob() override;

  // ConnectJob:
  LoadState GetLoadState() const override;
  bool HasEstablishedConnection() const override;
  ConnectionAttempts GetConnectionAttempts() const override;
  std::optional<ResolutionDetails> GetResolutionDetails() const override;
  ResolutionErrorInfo GetResolveErrorInfo() const override;
  bool IsTlsError() const override;
  SSLCertRequestInfo* GetCertRequestInfo() override;

  // ConnectJobDelegate:
  void OnConnectJobComplete(int result, ConnectJob* job) override;
  void OnNeedsProxyAuth(const HttpResponseInfo& response,
                        HttpAuthController* auth_controller,
                        base::SingleUseClosure restart_with_auth,
                        ConnectJob* job) override;

 private:
  enum State {
    STATE_TRANSPORT_CONNECT,
    STATE_TRANSPORT_CONNECT_COMPLETE,
    STATE_SOCKS_CONNECT,
    STATE_SOCKS_CONNECT_COMPLETE,
    STATE_TUNNEL_CONNECT,
    STATE_TUNNEL_CONNECT_COMPLETE,
    STATE_SSL_CONNECT,
    STATE_SSL_CONNECT_COMPLETE,
    STATE_NONE,
  };

  // ConnectJob:
  [[nodiscard]] int ConnectInternal() override;
  void ChangePriorityInternal(NetRequestPriority priority) override;

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoTransportConnect();
  [[nodiscard]] int DoTransportConnectComplete(int result);
  [[nodiscard]] int DoSOCKSConnect();
  [[nodiscard]] int DoSOCKSConnectComplete(int result);
  [[nodiscard]] int DoTunnelConnect();
  [[nodiscard]] int DoTunnelConnectComplete(int result);
  [[nodiscard]] int DoSSLConnect();
  [[nodiscard]] int DoSSLConnectComplete(int result);
  State GetInitialState() const;
  void ResetStateForRestart();
  // Destroys the lower job and forgets the view of it as a TCP job.
  void ResetNestedJob();
  // Copies the lower job's resolution records.
  void TakeResolutionRecords();
  // Whether the saved endpoint's DNS metadata offered trust anchor ids.
  bool TrustAnchorIdsFromDns() const;

  const std::shared_ptr<const SSLSocketParams> params_;
  const SSLConnectJobLowerJobs lower_jobs_;
  std::optional<ResolutionDetails> resolution_details_;
  State next_state_ = STATE_NONE;
  std::unique_ptr<ConnectJob> nested_connect_job_;
  // The lower job, when it is a TcpConnectJob.
  TcpConnectJob* tcp_connect_job_ = nullptr;
  std::unique_ptr<StreamSocket> nested_socket_;
  std::unique_ptr<SSLClientSocket> ssl_socket_;
  bool ssl_negotiation_started_ = false;
  bool restart_allowed_ = true;
  std::unique_ptr<SSLCertRequestInfo> ssl_cert_request_info_;
  ConnectionAttempts connection_attempts_;
  ResolutionErrorInfo resolve_error_info_;
  IPEndPoint server_address_;
  std::set<std::string> dns_aliases_;
  std::optional<ResolvedEndpointGroup> endpoint_result_;
  std::optional<ServiceEndpoint> service_endpoint_;
  std::optional<std::vector<uint8_t>> ech_retry_configs_;
  base::WeakHandleFactory<SSLConnectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_SSL_CONNECT_JOB_H_
