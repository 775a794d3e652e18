// NetworkHandle: the identifier of one network of the machine, for binding
// sockets to it.

#ifndef NET_BASE_NETWORK_HANDLE_H_
#define NET_BASE_NETWORK_HANDLE_H_

#include <cstdint>

namespace net {

using NetworkHandle = int64_t;

// No particular network.
inline constexpr NetworkHandle kInvalidNetworkHandle = -1;

}  // namespace net

#endif  // NET_BASE_NETWORK_HANDLE_H_
