// ProxyClientSocket: a stream socket that is a CONNECT tunnel through one
// proxy hop (over HTTP/1.1, an HTTP/2 stream or a QUIC stream). Beyond the
// stream operations it shows the proxy's answer to the CONNECT, the
// proxy's authentication controller and the restart after a 407. The
// helpers below are shared by every kind of tunnel.

#ifndef NET_HTTP_PROXY_CLIENT_SOCKET_H_
#define NET_HTTP_PROXY_CLIENT_SOCKET_H_

#include <string>
#include <string_view>

#include "net/base/host_port_pair.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/http/http_auth_controller.h"
#include "net/socket/stream_socket.h"

namespace net {

class HttpRequestHeaders;
struct HttpResponseInfo;

class ProxyClientSocket : public StreamSocket {
 public:
  ~ProxyClientSocket() override = default;

  // The proxy's answer to the CONNECT, or null while no headers are held.
  virtual const HttpResponseInfo* ConnectResponseInfo() const = 0;
  virtual const HttpAuthControllerRef& TunnelAuthController() const = 0;
  // Sends the CONNECT again once the controller holds credentials.
  virtual int RestartTunnelWithAuth(NetCompletionCallback callback) = 0;
  virtual void SetTunnelPriority(NetRequestPriority priority) = 0;
};

// The CONNECT line ("CONNECT host:port HTTP/1.1\r\n") and its headers:
// "Host", "Proxy-Connection", "User-Agent" when not empty, then
// `extra_headers` (a header of the same name replaces the value in place).
void ComposeConnectRequest(const HostAndPort& endpoint,
                           std::string_view user_agent,
                           const HttpRequestHeaders& extra_headers,
                           std::string* request_line,
                           HttpRequestHeaders* request_headers);

// Hands a 407 to the controller and moves the challenge description into
// the response: ERR_PROXY_AUTH_REQUESTED, or the controller's error.
int ProcessProxyAuthChallenge(HttpAuthController* auth_controller,
                              HttpResponseInfo* response,
                              const SourcedNetLog& net_log);

// Keeps only the status line, the framing headers and "Proxy-Authenticate"
// of a proxy's 407: nothing else a proxy said reaches the caller.
void StripProxyAuthResponse(HttpResponseInfo* response);

}  // namespace net

#endif  // NET_HTTP_PROXY_CLIENT_SOCKET_H_
