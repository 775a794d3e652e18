// The parts of the HTTP session, the proxy resolution result and the HTTP/2
// session pool that the pools and connect jobs call. Each is a narrow
// interface here so that the pools work (and are tested) before those
// owners exist; their real classes implement them. The server properties
// are the real store (net/http/server_properties/http_server_properties.h).

#ifndef NET_SOCKET_POOLS_POOL_PEERS_H_
#define NET_SOCKET_POOLS_POOL_PEERS_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"

#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/base/endpoint_list.h"
#include "net/base/endpoint_metadata.h"
#include "net/dns/resolution_records.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"
#include "net/socket/socket_tag.h"
#include "net/socket/traffic_annotation.h"
#include "net/spdy/spdy_session_key.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class ClientSocketPool;

enum class SocketPoolType : int32_t {
  kNormal = 0,
  kWebSocket = 1,
};

// The pools take the proxy resolution's decision as it is: the chosen chain
// is its first, and its annotation tags the traffic to proxies.
using ProxyInfo = ProxyDecision;

// What the socket request helpers ask of the HTTP session; the session
// (net/http/network/http_network_session.h) implements it.
class HttpNetworkSessionPools {
 public:
  virtual ~HttpNetworkSessionPools() = default;
  // Replaces the port with the session's fixed testing port, when one is
  // configured for the destination's kind of scheme.
  virtual void ApplyTestingFixedPort(url::SchemeHostPortTuple& destination) = 0;
  // The pool of the session's manager of `type` for `proxy_chain`.
  virtual ClientSocketPool* GetSocketPool(SocketPoolType type,
                                          const ProxyChain& proxy_chain) = 0;
};

// The HTTP/2 session pool (net/spdy/spdy_session_pool.h), as the
// host-resolution callback asks it.
class SpdySessionPoolPeer {
 public:
  virtual ~SpdySessionPoolPeer() = default;
  virtual bool HasPendingRequestForSession(const SpdySessionKey& key) = 0;
  // Whether an available session exists; `supports_websockets` tells
  // whether it can carry WebSockets.
  [[nodiscard]] virtual bool FindAvailableSession(
      const SpdySessionKey& key, bool* supports_websockets) = 0;
  // True when an existing session can serve the resolved addresses.
  [[nodiscard]] virtual bool OnHostResolutionCompleteShared(
      const SpdySessionKey& key, bool is_websocket,
      const EndpointMetadata& metadata,
      const std::vector<IPEndPoint>& addresses,
      const std::set<std::string>& aliases) = 0;
};
// The user agent a session sends, where the session's settings keep it.
class HttpUserAgentSettings {
 public:
  virtual ~HttpUserAgentSettings() = default;
  virtual std::string GetUserAgent() const = 0;
};

// Settings whose user agent is fixed when they are made (empty: none).
class StoredUserAgentSettings final : public HttpUserAgentSettings {
 public:
  explicit StoredUserAgentSettings(std::string user_agent)
      : user_agent_(std::move(user_agent)) {}
  std::string GetUserAgent() const override { return user_agent_; }

 private:
  const std::string user_agent_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_POOL_PEERS_H_
