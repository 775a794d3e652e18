// The text key of a network for the network quality estimator: its
// identity as a NetworkIDProto record, serialised and base64-encoded.

#ifndef NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_
#define NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace net::nqe {

struct NetworkIdentity {
  int32_t connection_type = 0;
  std::string id;
  int32_t signal_strength = std::numeric_limits<int32_t>::min();

  friend bool operator==(const NetworkIdentity&,
                         const NetworkIdentity&) = default;
};

std::string NetworkIdentityToKey(const NetworkIdentity& identity);
// A key that does not decode or parse gives connection type 0, an empty
// id and the smallest signal strength.
NetworkIdentity NetworkIdentityFromKey(std::string_view key);

}  // namespace net::nqe

#endif  // NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_
