// HttpStreamPool::TcpBasedAttempt: one TCP (or TCP and TLS) connection
// attempt of an attempt manager to one IP endpoint. It reports once to its
// manager, and tells it when it has run longer than the connection attempt
// delay, so that the manager may try another endpoint beside it.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_

#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/http/network/http_stream_pool.h"
#include "net/socket/pools/tls_stream_attempt.h"

namespace net {

class HttpStreamPool::TcpBasedAttempt : public TlsStreamAttempt::ConfigProvider {
 public:
  TcpBasedAttempt(AttemptManager* manager, IPEndPoint ip_endpoint);
  TcpBasedAttempt(const TcpBasedAttempt&) = delete;
  TcpBasedAttempt& operator=(const TcpBasedAttempt&) = delete;
  ~TcpBasedAttempt() override;

  // Never reports before it returns.
  void Start();
  void SetCancelReason(StreamCloseReason reason);
  NetCompletionCallback MaybeTakeSSLConfigWaitingCallback();

  // OK when the manager's endpoints are crypto-ready; otherwise keeps
  // `callback` until they are and returns ERR_IO_PENDING.
  [[nodiscard]] int WaitForTlsConfigReady(NetCompletionCallback callback);
  EndpointForTls GetServiceEndpoint();

  // TlsStreamAttempt::ConfigProvider:
  void OnTcpHandshakeComplete() override;
  [[nodiscard]] int WaitForTlsHandshakeReady(
      NetCompletionCallback callback) override {
    return WaitForTlsConfigReady(std::move(callback));
  }
  EndpointForTls GetServiceEndpointForTls() override {
    return GetServiceEndpoint();
  }

  const IPEndPoint& ip_endpoint() const { return ip_endpoint_; }
  StreamAttempt* stream_attempt() const { return stream_attempt_.get(); }
  bool is_slow() const { return is_slow_; }
  bool is_aborted() const { return is_aborted_; }
  base::MonotonicTime start_time() const { return start_time_; }
  base::DictValue GetInfoAsValue() const;

 private:
  void OnStreamAttemptComplete(int rv);
  void OnSlow();
  // Starts the slow timer under `from_here`, the step that starts it.
  void StartSlowTimer(const base::SourceLocation& from_here);
  void RecordSuccessHistograms(base::TimeDelta duration) const;
  // The manager's state for the events of its log.
  base::DictValue ManagerNetLogValue() const;

  AttemptManager* const manager_;
  const IPEndPoint ip_endpoint_;
  std::unique_ptr<StreamAttempt> stream_attempt_;
  base::MonotonicTime start_time_;
  std::optional<int> result_;
  std::optional<StreamCloseReason> cancel_reason_;
  base::OneShotTimer slow_timer_;
  bool is_slow_ = false;
  bool is_aborted_ = false;
  base::MonotonicTime tcp_handshake_complete_time_;
  base::MonotonicTime tls_config_wait_start_time_;
  base::MonotonicTime tls_config_ready_time_;
  NetCompletionCallback ssl_config_waiting_callback_;
  base::WeakHandleFactory<TcpBasedAttempt> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_
