// ConnectJob: turns one destination into one connected StreamSocket. The
// base keeps what every kind of job shares: the overall time limit, the
// connect timing, the job's net-log source and connect event, the socket
// built so far, the final result, and the hand-off of an asynchronous
// result to exactly one delegate (a pool group or an enclosing job).
//
//   std::unique_ptr<ConnectJob> job = factory.CreateConnectJob(...);
//   int rv = job->Connect();  // ERR_IO_PENDING: the delegate hears later.
//   if (rv == OK) socket = job->TakeSocket();
//
// A synchronous result is the caller's; the delegate is never told of it.

#ifndef NET_SOCKET_POOLS_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_CONNECT_JOB_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/dns/host_resolver.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/pool_peers.h"
#include "net/ssl/ssl_config.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_tag.h"
#include "net/socket/stream_socket.h"

namespace net {

class Http2ProxyTunnels;
class HttpAuthCache;
class HttpAuthController;
class HttpAuthHandlerFactory;
class QuicProxyTunnels;
struct HttpResponseInfo;
struct SSLCertRequestInfo;
class WebSocketEndpointLockManager;

// What a request is waiting for.
enum class LoadState : int32_t {
  IDLE = 0,
  WAITING_FOR_STALLED_SOCKET_POOL = 1,
  WAITING_FOR_AVAILABLE_SOCKET = 2,
  WAITING_FOR_DELEGATE = 3,
  WAITING_FOR_CACHE = 4,
  DOWNLOADING_PAC_FILE = 6,
  RESOLVING_PROXY_FOR_URL = 7,
  ESTABLISHING_PROXY_TUNNEL = 9,
  RESOLVING_HOST = 10,
  CONNECTING = 11,
  SSL_HANDSHAKE = 12,
  SENDING_REQUEST = 13,
  WAITING_FOR_RESPONSE = 14,
  READING_RESPONSE = 15,
};

// When each phase of one connection began and ended; zero when it did not
// happen.
struct ConnectTiming {
  base::MonotonicTime dns_start;
  base::MonotonicTime dns_end;
  base::MonotonicTime connect_start;
  base::MonotonicTime connect_end;
  base::MonotonicTime tls_start;
  base::MonotonicTime tls_end;
};

// One failed resolution (empty endpoint) or connect.
struct ConnectionAttempt {
  IPEndPoint endpoint;
  int result = 0;
  friend bool operator==(const ConnectionAttempt&,
                         const ConnectionAttempt&) = default;
};
using ConnectionAttempts = std::vector<ConnectionAttempt>;

// Answers of a host-resolution callback.
enum class OnHostResolutionCallbackResult : int32_t {
  kContinue = 0,
  // The callback's owner may destroy the job (another session serves it).
  kMayBeDeletedAsync = 1,
};

// The resolved endpoints in the form the resolving job has them.
struct HostResolutionEndpoints {
  const std::vector<ResolvedEndpointGroup>* groups = nullptr;
  const std::vector<ServiceEndpoint>* service_endpoints = nullptr;
};

using HostResolutionCallback =
    base::ReusableCallback<OnHostResolutionCallbackResult(
        const HostAndPort& host, HostResolutionEndpoints endpoints,
        const std::set<std::string>& aliases)>;

// Services shared by every job of one HTTP session. Not owned by the jobs;
// every pointer must outlive them.
struct ConnectJobCommonParams {
  ConnectJobCommonParams();
  ConnectJobCommonParams(const ConnectJobCommonParams&);
  ConnectJobCommonParams& operator=(const ConnectJobCommonParams&);
  ~ConnectJobCommonParams();

  SocketFactory* client_socket_factory = nullptr;
  HostResolver* host_resolver = nullptr;
  SpdySessionPoolPeer* spdy_session_pool = nullptr;
  SSLClientContext* ssl_client_context = nullptr;
  // Must stay null: sockets are made without a performance watcher.
  void* socket_performance_watcher_factory = nullptr;
  NetworkQualityEstimator* network_quality_estimator = nullptr;
  NetLog* net_log = nullptr;
  WebSocketEndpointLockManager* websocket_endpoint_lock_manager = nullptr;
  HttpServerProperties* http_server_properties = nullptr;
  std::vector<NextProto> alpn_protos;
  std::map<NextProto, std::vector<uint8_t>> application_settings;
  const bool* ignore_certificate_errors = nullptr;
  const bool* enable_early_data = nullptr;
  // The clock of every time limit and timing; the default clock when null.
  base::MonotonicClockSource* tick_clock = nullptr;
  // Proxy tunnels: the proxies' authentication, the user agent of the
  // CONNECT requests (none when null) and the HTTP/2 and QUIC session pools
  // that carry tunnels over those protocols (none when null).
  HttpAuthCache* http_auth_cache = nullptr;
  HttpAuthHandlerFactory* http_auth_handler_factory = nullptr;
  HttpUserAgentSettings* http_user_agent_settings = nullptr;
  Http2ProxyTunnels* http2_proxy_tunnels = nullptr;
  QuicProxyTunnels* quic_proxy_tunnels = nullptr;
};

class ConnectJob;

class ConnectJobDelegate {
 public:
  virtual ~ConnectJobDelegate() = default;
  // The delegate may destroy `job` inside the call.
  virtual void OnConnectJobComplete(int result, ConnectJob* job) = 0;
  virtual void OnNeedsProxyAuth(const HttpResponseInfo& response,
                                HttpAuthController* auth_controller,
                                base::SingleUseClosure restart_with_auth,
                                ConnectJob* job) = 0;
};

class ConnectJob {
 public:
  // A `timeout` of zero means no time limit. Without `parent_net_log` the
  // job is top level: a source of its own with a "CONNECT_JOB" event.
  ConnectJob(NetRequestPriority priority, const SocketTag& socket_tag,
             base::TimeDelta timeout,
             const ConnectJobCommonParams* common_params,
             ConnectJobDelegate* delegate,
             const SourcedNetLog* parent_net_log,
             NetLogSourceType net_log_source_type,
             NetLogEventType net_log_connect_event_type);
  ConnectJob(const ConnectJob&) = delete;
  ConnectJob& operator=(const ConnectJob&) = delete;
  // Destroying an unfinished job aborts it with ERR_ABORTED.
  virtual ~ConnectJob();

  [[nodiscard]] int Connect();
  void ChangePriority(NetRequestPriority priority);
  std::unique_ptr<StreamSocket> TakeSocket() { return std::move(socket_); }
  // Runs `callback` when the job is destroyed, with its result or
  // ERR_ABORTED. Replaces an earlier one.
  void SetOnDestroyResultCallback(NetCompletionCallback callback);

  virtual LoadState GetLoadState() const = 0;
  virtual bool HasEstablishedConnection() const = 0;
  virtual ConnectionAttempts GetConnectionAttempts() const;
  virtual std::optional<ResolutionDetails> GetResolutionDetails() const;
  virtual ResolutionErrorInfo GetResolveErrorInfo() const;
  virtual bool IsTlsError() const;
  virtual SSLCertRequestInfo* GetCertRequestInfo();
  // The endpoint group being connected, when there is one.
  virtual std::optional<ResolvedEndpointGroup> GetEndpointResult() const;

  const ConnectTiming& connect_timing() const { return connect_timing_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  SourcedNetLog& net_log() { return net_log_; }
  NetRequestPriority priority() const { return priority_; }
  base::TimeDelta timeout_duration() const { return timeout_; }
  const std::optional<int>& result() const { return result_; }
  bool is_finished() const { return delegate_ == nullptr; }

 protected:
  [[nodiscard]] virtual int ConnectInternal() = 0;
  virtual void ChangePriorityInternal(NetRequestPriority priority) = 0;
  virtual void OnTimedOutInternal() {}

  void SetSocket(std::unique_ptr<StreamSocket> socket,
                 std::optional<std::set<std::string>> dns_aliases);
  void NotifyDelegateOfCompletion(int result);
  void NotifyDelegateOfProxyAuth(const HttpResponseInfo& response,
                                 HttpAuthController* auth_controller,
                                 base::SingleUseClosure restart_with_auth);
  void ResetTimer(base::TimeDelta remaining);

  const SocketTag& socket_tag() const { return socket_tag_; }
  const ConnectJobCommonParams* common_params() const {
    return common_params_;
  }
  ConnectTiming& connect_timing_mutable() { return connect_timing_; }
  StreamSocket* socket() const { return socket_.get(); }
  base::MonotonicTime Now() const { return tick_clock_->Now(); }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }

 private:
  void StartTimer(const base::SourceLocation& from, base::TimeDelta delay);
  void OnTimeout();
  void Finish(int result);

  ConnectTiming connect_timing_;
  const base::TimeDelta timeout_;
  NetRequestPriority priority_;
  const SocketTag socket_tag_;
  const ConnectJobCommonParams* const common_params_;
  base::MonotonicClockSource* const tick_clock_;
  base::OneShotTimer timer_;
  ConnectJobDelegate* delegate_;
  std::unique_ptr<StreamSocket> socket_;
  const bool top_level_;
  SourcedNetLog net_log_;
  std::optional<int> result_;
  NetCompletionCallback on_destroy_callback_;
  const NetLogEventType connect_event_type_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_CONNECT_JOB_H_
