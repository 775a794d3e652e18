// SOCKSConnectJob: connects to a SOCKS proxy over TCP, then asks it with a
// SOCKS4 or SOCKS5 handshake to connect on to the destination. Its socket
// is the SOCKS client socket, which then passes payload bytes through.

#ifndef NET_SOCKET_POOLS_SOCKS_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_SOCKS_CONNECT_JOB_H_

#include <memory>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"

namespace net {

class SOCKSClientSocket;

class SOCKSConnectJob : public ConnectJob, public ConnectJobDelegate {
 public:
  // No limit while the proxy is reached; this long for the handshake.
  static constexpr base::TimeDelta kHandshakeTimeout =
      base::TimeDelta::FromSeconds(30);

  SOCKSConnectJob(NetRequestPriority priority, const SocketTag& socket_tag,
                  const ConnectJobCommonParams* common_params,
                  std::shared_ptr<const SOCKSSocketParams> params,
                  ConnectJobDelegate* delegate,
                  const SourcedNetLog* parent_net_log);
  ~SOCKSConnectJob() override;

  LoadState GetLoadState() const override;
  bool HasEstablishedConnection() const override;
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return resolve_error_info_;
  }

  // ConnectJobDelegate, for the transport job.
  void OnConnectJobComplete(int result, ConnectJob* job) override;
  void OnNeedsProxyAuth(const HttpResponseInfo& response,
                        HttpAuthController* auth_controller,
                        base::SingleUseClosure restart_with_auth,
                        ConnectJob* job) override;

 private:
  enum State : int32_t {
    kTransportConnect = 0,
    kTransportConnectComplete = 1,
    kSOCKSConnect = 2,
    kSOCKSConnectComplete = 3,
    kNone = 4,
  };

  [[nodiscard]] int ConnectInternal() override;
  void ChangePriorityInternal(NetRequestPriority priority) override;

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoTransportConnect();
  [[nodiscard]] int DoTransportConnectComplete(int result);
  [[nodiscard]] int DoSOCKSConnect();
  [[nodiscard]] int DoSOCKSConnectComplete(int result);

  const std::shared_ptr<const SOCKSSocketParams> params_;
  State next_state_ = kTransportConnect;
  std::unique_ptr<ConnectJob> transport_connect_job_;
  std::unique_ptr<StreamSocket> socket_;
  SOCKSClientSocket* socks4_socket_ = nullptr;
  ResolutionErrorInfo resolve_error_info_;
  base::WeakHandleFactory<SOCKSConnectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_SOCKS_CONNECT_JOB_H_
