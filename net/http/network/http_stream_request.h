// HttpStreamRequest: what a network transaction holds while it waits for a
// stream; destroying it cancels the wait. It forwards the caller's load
// state, priority and tunnel-restart calls to whoever serves it (the
// stream factory's job controller) through Helper, and keeps how the
// request was served, its connection attempts and DNS timing overrides.
//
// HttpStreamRequestDelegate is the caller's side: exactly one of its
// outcome operations runs per request (the proxy-auth one may repeat after
// a tunnel restart).

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_REQUEST_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/notreached.h"
#include "base/time/time.h"
#include "net/base/request_priority.h"
#include "net/dns/resolution_records.h"
#include "net/http/bidirectional_stream_impl.h"
#include "net/http/http_stream.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/pool_peers.h"
#include "net/ssl/ssl_config.h"

namespace net {

class HttpAuthController;
struct HttpResponseInfo;
struct SSLCertRequestInfo;

// 0 BIDIRECTIONAL_STREAM, 1 HTTP_STREAM (WebSocket handshakes too).
enum class StreamType : int32_t {
  BIDIRECTIONAL_STREAM = 0,
  HTTP_STREAM = 1,
};

// 0 "New", 1 "Existing".
enum class SessionSource : int32_t { kNew = 0, kExisting = 1 };

// How a stream request was served.
struct StreamCompletionDetails {
  NextProto negotiated_protocol = NextProto::kProtoUnknown;
  int32_t alternate_protocol_usage = 7;
  // Only for HTTP/2 and QUIC: whether an existing session served it.
  std::optional<SessionSource> session_source;
  // The advertised-QUIC state.
  int32_t advertised_alt_svc_state = 0;
};

class HttpStreamRequestDelegate {
 public:
  virtual ~HttpStreamRequestDelegate() = default;
  virtual void OnStreamReady(const ProxyDecision& proxy_decision,
                             std::unique_ptr<HttpStream> stream) = 0;
  virtual void OnWebSocketStreamReady(const ProxyDecision& proxy_decision,
                                      std::unique_ptr<HttpStream> stream) = 0;
  // Only a requester of a bidirectional stream is handed one.
  virtual void OnBidirectionalStreamImplReady(
      const ProxyDecision& /*proxy_decision*/,
      std::unique_ptr<BidirectionalStreamImpl> /*stream*/) {
    NOTREACHED() << "a bidirectional stream nobody asked for";
  }
  virtual void OnStreamFailed(int status, const NetErrorDetails& details,
                              const ProxyDecision& proxy_decision,
                              const ResolutionErrorInfo& resolve_error_info) = 0;
  virtual void OnCertificateError(int status, const SSLInfo& ssl_info) = 0;
  virtual void OnNeedsProxyAuth(const HttpResponseInfo& proxy_response,
                                const ProxyDecision& proxy_decision,
                                HttpAuthController* auth_controller) = 0;
  virtual void OnNeedsClientAuth(SSLCertRequestInfo* cert_info) = 0;
  virtual void OnQuicBroken() = 0;
};

class HttpStreamRequest {
 public:
  class Helper {
   public:
    virtual ~Helper() = default;
    virtual LoadState GetLoadState() const = 0;
    // The request is going: the helper must forget it.
    virtual void OnRequestComplete() = 0;
    [[nodiscard]] virtual int RestartTunnelWithProxyAuth() = 0;
    virtual void SetPriority(NetRequestPriority priority) = 0;
  };

  HttpStreamRequest(Helper* helper, const SourcedNetLog& net_log,
                    StreamType stream_type);
  HttpStreamRequest(const HttpStreamRequest&) = delete;
  HttpStreamRequest& operator=(const HttpStreamRequest&) = delete;
  ~HttpStreamRequest();

  [[nodiscard]] int RestartTunnelWithProxyAuth();
  void SetPriority(NetRequestPriority priority);
  LoadState GetLoadState() const;

  void Complete(const StreamCompletionDetails& details);
  // Fatal before Complete.
  NextProto negotiated_protocol() const;
  int32_t alternate_protocol_usage() const;
  const std::optional<StreamCompletionDetails>& completion_details() const {
    return completion_details_;
  }

  void AddConnectionAttempts(const ConnectionAttempts& attempts);
  const ConnectionAttempts& connection_attempts() const {
    return connection_attempts_;
  }

  // Keeps the earliest start and, separately, the earliest end.
  void SetDnsResolutionTimeOverrides(base::MonotonicTime start,
                                     base::MonotonicTime end);
  base::MonotonicTime dns_resolution_start_time_override() const {
    return dns_resolution_start_time_override_;
  }
  base::MonotonicTime dns_resolution_end_time_override() const {
    return dns_resolution_end_time_override_;
  }

  void set_helper(Helper* helper) { helper_ = helper; }
  StreamType stream_type() const { return stream_type_; }
  SourcedNetLog net_log() const { return net_log_; }

 private:
  Helper* helper_;
  SourcedNetLog net_log_;
  std::optional<StreamCompletionDetails> completion_details_;
  ConnectionAttempts connection_attempts_;
  const StreamType stream_type_;
  base::MonotonicTime dns_resolution_start_time_override_;
  base::MonotonicTime dns_resolution_end_time_override_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_REQUEST_H_
