// HttpStreamPool::TcpBasedAttempt: one TCP (or TCP and TLS) connection
// attempt of an attempt manager to one IP endpoint. It reports once to its
// manager, and tells it when it has run longer than the connection attempt
// delay, so that the manager may try another endpoint beside it.

#ifndef NET_HTTP_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_
#define NET_HTTP_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_

#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/http/http_stream_pool.h"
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

  // TlsStreamAttempt::ConfigProvider:
  void OnTcpHandshakeComplete() override;
  int WaitForTlsHandshakeReady(NetCompletionCallback callback) override;
  EndpointForTls GetServiceEndpointForTls() override;

  const IPEndPoint& ip_endpoint() const { return ip_endpoint_; }
  StreamAttempt* stream_attempt() const { return stream_attempt_.get(); }
  bool is_slow() const { return is_slow_; }
  bool is_aborted() const { return is_aborted_; }
  base::MonotonicTime start_time() const { return start_time_; }
  base::DictValue GetInfoAsValue() const;

 private:
  void OnStreamAttemptComplete(int rv);
  void OnSlow();
  void StartSlowTimer();

  AttemptManager* const manager_;
  const IPEndPoint ip_endpoint_;
  std::unique_ptr<StreamAttempt> stream_attempt_;
  base::MonotonicTime start_time_;
  std::optional<int> result_;
  std::optional<StreamCloseReason> cancel_reason_;
  base::OneShotTimer slow_timer_;
  bool is_slow_ = false;
  bool is_aborted_ = false;
  NetCompletionCallback ssl_config_waiting_callback_;
  base::WeakHandleFactory<TcpBasedAttempt> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_H_
