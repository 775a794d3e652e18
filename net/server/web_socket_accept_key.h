// The value of "Sec-WebSocket-Accept" for a client's "Sec-WebSocket-Key".
#ifndef NET_SERVER_WEB_SOCKET_ACCEPT_KEY_H_
#define NET_SERVER_WEB_SOCKET_ACCEPT_KEY_H_

#include <string>
#include <string_view>

namespace net {

// Base64 (padded) of the SHA-1 digest of `key` followed by the RFC 6455
// GUID. `key` is used exactly as given.
std::string ComputeWebSocketAcceptKey(std::string_view key);

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_ACCEPT_KEY_H_
