// What an HTTP stream over a multiplexed session (HTTP/2 here) asks of the
// session beyond its own stream, and a handle that keeps the answers about
// TLS after the session has gone: a stream may outlive its session, and its
// owner still asks how the response was fetched.

#ifndef NET_SPDY_MULTIPLEXED_SESSION_H_
#define NET_SPDY_MULTIPLEXED_SESSION_H_

#include <string_view>

#include "base/memory/weak_handle.h"
#include "net/base/ip_endpoint.h"
#include "net/ssl/ssl_config.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class MultiplexedSession {
 public:
  virtual ~MultiplexedSession() = default;
  // False when the connection carries no TLS information.
  virtual bool GetSSLInfo(SSLInfo* ssl_info) const = 0;
  [[nodiscard]] virtual int GetRemoteEndpoint(IPEndPoint* endpoint) const = 0;
  // The ACCEPT_CH value the handshake gave for `origin`; empty when none.
  virtual std::string_view GetAcceptChViaAlps(
      const url::SchemeHostPortTuple& origin) const = 0;
};

class MultiplexedSessionHandle {
 public:
  // Saves the session's TLS information at once.
  explicit MultiplexedSessionHandle(base::WeakHandle<MultiplexedSession> session);
  virtual ~MultiplexedSessionHandle();
  MultiplexedSessionHandle(const MultiplexedSessionHandle&) = delete;
  MultiplexedSessionHandle& operator=(const MultiplexedSessionHandle&) = delete;

  // Refreshes the saved information while the session lives.
  void SaveSSLInfo();
  // SaveSSLInfo, then GetSSLInfo into `ssl_info`.
  void RefreshAndGetSSLInfo(SSLInfo* ssl_info);
  // Copies the saved information; false when none was ever saved.
  bool GetSSLInfo(SSLInfo* ssl_info) const;
  // ERR_SOCKET_NOT_CONNECTED once the session is gone.
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) const;
  // Empty once the session is gone.
  virtual std::string_view GetAcceptChViaAlps(
      const url::SchemeHostPortTuple& origin) const;

 private:
  base::WeakHandle<MultiplexedSession> session_;
  SSLInfo ssl_info_;
  bool has_ssl_info_ = false;
};

}  // namespace net

#endif  // NET_SPDY_MULTIPLEXED_SESSION_H_
