// The identity of a network for the network quality estimator, and its
// text form: a NetworkIDProto record, serialised and base64-encoded.

#ifndef NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_
#define NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace net::nqe {

struct NetworkID {
  // Text that does not decode or parse gives type 0, an empty id and the
  // smallest signal strength.
  static NetworkID FromString(std::string_view text);
  std::string ToString() const;

  int32_t type = 0;
  std::string id;
  // INT32_MIN when absent.
  int32_t signal_strength = std::numeric_limits<int32_t>::min();

  friend bool operator==(const NetworkID&, const NetworkID&) = default;
};

}  // namespace net::nqe

#endif  // NET_DEVICE_BOUND_SESSIONS_NETWORK_ID_KEY_H_
