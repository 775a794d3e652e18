// TransportConnectJob: reaches a destination over plain TCP. It resolves
// the host, keeps the endpoint groups it can use, and connects to their
// addresses, IPv6 first with IPv4 started in parallel after a fixed delay.
// It is also the transport stage of the TLS, SOCKS and HTTP-proxy jobs.

#ifndef NET_SOCKET_POOLS_TRANSPORT_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_TRANSPORT_CONNECT_JOB_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/dns/host_resolver.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"

namespace net {

extern const base::Feature kHappyEyeballsV2;

class TransportConnectJob : public ConnectJob {
 public:
  static constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(240);
  static constexpr base::TimeDelta kIPv6FallbackTime =
      base::TimeDelta::FromMilliseconds(300);

  // Connect to exactly this group, without resolving.
  struct EndpointResultOverride {
    ResolvedEndpointGroup result;
    std::set<std::string> dns_aliases;
  };

  // A TcpConnectJob when "HappyEyeballsV2" is on (it is off by default),
  // else a TransportConnectJob.
  static std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const TransportSocketParams> params,
      ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log);

  TransportConnectJob(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const TransportSocketParams> params,
      ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log,
      std::optional<EndpointResultOverride> endpoint_result_override =
          std::nullopt);
  ~TransportConnectJob() override;

  LoadState GetLoadState() const override;
  bool HasEstablishedConnection() const override { return false; }
  ConnectionAttempts GetConnectionAttempts() const override {
    return connection_attempts_;
  }
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return resolution_details_;
  }
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return resolve_error_info_;
  }
  std::optional<ResolvedEndpointGroup> GetEndpointResult() const override;

  // Whether endpoint groups that advertise no ALPN may be used.
  static bool IsSvcbOptional(
      const TransportSocketParams& params,
      const ConnectJobCommonParams* common_params,
      const std::vector<ResolvedEndpointGroup>& results);
  static bool IsSvcbOptional(const TransportSocketParams& params,
                             const ConnectJobCommonParams* common_params,
                             const std::vector<ServiceEndpoint>& endpoints);

 private:
  class TransportSubJob;
  enum State : int32_t {
    kResolveHost = 0,
    kResolveHostComplete = 1,
    kProcessEndpoints = 2,
    kTransportConnect = 3,
    kTransportConnectComplete = 4,
    kNone = 5,
  };

  [[nodiscard]] int ConnectInternal() override;
  void ChangePriorityInternal(NetRequestPriority priority) override;

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoResolveHost();
  [[nodiscard]] int DoResolveHostComplete(int result);
  [[nodiscard]] int DoProcessEndpoints();
  [[nodiscard]] int DoTransportConnect();
  [[nodiscard]] int DoTransportConnectComplete(int result);

  void OnSubJobComplete(int result, TransportSubJob* job);
  [[nodiscard]] int HandleSubJobResult(int result, TransportSubJob* job);
  void StartIPv4Fallback();

  const std::shared_ptr<const TransportSocketParams> params_;
  std::unique_ptr<HostResolveRequest> request_;
  std::vector<ResolvedEndpointGroup> endpoint_results_;
  size_t current_endpoint_result_ = 0;
  std::set<std::string> dns_aliases_;
  const bool has_override_;
  State next_state_ = kNone;
  std::unique_ptr<TransportSubJob> ipv4_job_;
  std::unique_ptr<TransportSubJob> ipv6_job_;
  base::OneShotTimer fallback_timer_;
  ResolutionErrorInfo resolve_error_info_;
  std::optional<ResolutionDetails> resolution_details_;
  ConnectionAttempts connection_attempts_;
  base::WeakHandleFactory<TransportConnectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_TRANSPORT_CONNECT_JOB_H_
