// TcpConnectJob: the transport job that takes addresses as the resolver
// delivers them. It watches a service-endpoint request and races up to two
// connectors over one growing list of addresses: the first alone at
// first, a second one 300 ms after the first address was handed out, then
// one family each (IPv6 for the first) until resolution has finished.
// An address that was tried once is never tried again.

#ifndef NET_SOCKET_POOLS_TCP_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_TCP_CONNECT_JOB_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/dns/host_resolver.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"

namespace net {

class TcpConnectJob : public ConnectJob,
                      public ServiceEndpointRequest::Delegate {
 public:
  static constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(240);
  static constexpr base::TimeDelta kSecondConnectorDelay =
      base::TimeDelta::FromMilliseconds(300);

  // Connect to these endpoints, without resolving.
  struct TcpEndpointOverride {
    TcpEndpointOverride();
    TcpEndpointOverride(std::vector<ServiceEndpoint> endpoints,
                        std::set<std::string> dns_aliases);
    TcpEndpointOverride(const TcpEndpointOverride&);
    TcpEndpointOverride& operator=(const TcpEndpointOverride&);
    ~TcpEndpointOverride();

    std::vector<ServiceEndpoint> endpoints;
    std::set<std::string> dns_aliases;
  };

  TcpConnectJob(NetRequestPriority priority, const SocketTag& socket_tag,
                const ConnectJobCommonParams* common_params,
                std::shared_ptr<const TransportSocketParams> params,
                ConnectJobDelegate* delegate,
                const SourcedNetLog* parent_net_log,
                std::optional<TcpEndpointOverride> endpoint_override =
                    std::nullopt);
  ~TcpConnectJob() override;

  LoadState GetLoadState() const override;
  bool HasEstablishedConnection() const override {
    return has_established_connection_;
  }
  ConnectionAttempts GetConnectionAttempts() const override {
    return connection_attempts_;
  }
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return resolution_details_;
  }
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return resolve_error_info_;
  }
  // The endpoint the connected address belongs to; set on success.
  const std::optional<ServiceEndpoint>& GetServiceEndpoint() const {
    return service_endpoint_;
  }

  // ServiceEndpointRequest::Delegate:
  void OnServiceEndpointsUpdated() override;
  void OnServiceEndpointRequestFinished(int rv) override;

 private:
  class Connector;

  [[nodiscard]] int ConnectInternal() override;
  void ChangePriorityInternal(NetRequestPriority priority) override;

  [[nodiscard]] int DoServiceEndpointsUpdated(bool finished, int result);
  [[nodiscard]] int DoTryAdvanceWaitingConnectors();
  // Runs DoTryAdvanceWaitingConnectors from a task or timer and reports a
  // final result.
  void TryAdvanceAndReport();
  void OnHostResolutionCallbackDone();
  void OnSecondConnectorTimer();
  // An address for `connector`, or ERR_IO_PENDING / ERR_NAME_NOT_RESOLVED.
  int GetNextIPEndPoint(const Connector* connector, IPEndPoint* address);
  void OnConnectorComplete(int result, Connector* connector);
  [[nodiscard]] int HandleConnectorResult(int result, Connector* connector);
  [[nodiscard]] int CompleteJob(int result, Connector* connector);

  const std::vector<ServiceEndpoint>& CurrentEndpoints() const;
  const std::set<std::string>& CurrentAliases() const;
  bool EndpointsCryptoReady() const;
  // The ALPN and SVCB rules that every endpoint must pass.
  bool IsEndpointUsable(const ServiceEndpoint& endpoint) const;
  Connector* OtherConnector(const Connector* connector) const;

  const std::shared_ptr<const TransportSocketParams> params_;
  int64_t pending_callback_count_ = 0;
  const std::optional<TcpEndpointOverride> override_;
  std::unique_ptr<ServiceEndpointRequest> request_;
  bool resolution_finished_ = false;
  size_t cursor_ = 0;
  std::unique_ptr<Connector> first_;
  std::unique_ptr<Connector> second_;
  bool prefer_ipv6_ = true;
  ResolutionErrorInfo resolve_error_info_;
  std::optional<ResolutionDetails> resolution_details_;
  base::OneShotTimer second_connector_timer_;
  std::set<IPEndPoint> attempted_endpoints_;
  ConnectionAttempts connection_attempts_;
  bool svcb_optional_ = true;
  bool has_established_connection_ = false;
  std::optional<ServiceEndpoint> service_endpoint_;
  bool done_ = false;
  base::WeakHandleFactory<TcpConnectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_TCP_CONNECT_JOB_H_
