// How fast the network behaves, in the coarse classes that page scripts
// and servers understand, with the HTTP RTT typical of each class.

#ifndef NET_NQE_EFFECTIVE_CONNECTION_TYPE_H_
#define NET_NQE_EFFECTIVE_CONNECTION_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time/time.h"

namespace net {

enum class EffectiveConnectionType : int32_t {
  kUnknown = 0,
  kOffline = 1,
  kSlow2G = 2,
  k2G = 3,
  k3G = 4,
  k4G = 5,
  // The number of types; never a type.
  kLast = 6,
};

// A fatal check for kLast and values outside the enumeration.
std::string_view EffectiveConnectionTypeName(EffectiveConnectionType type);
// The names above, and "Slow2G" for kSlow2G; nothing for any other text.
std::optional<EffectiveConnectionType> EffectiveConnectionTypeFromName(
    std::string_view name);
// A fatal check for kLast and values outside the enumeration.
base::TimeDelta TypicalHttpRttForEffectiveConnectionType(
    EffectiveConnectionType type);

// The names the network service's scheduler uses for the two above.
inline std::optional<EffectiveConnectionType> ParseEffectiveConnectionType(
    std::string_view name) {
  return EffectiveConnectionTypeFromName(name);
}
inline base::TimeDelta TypicalHttpRtt(EffectiveConnectionType type) {
  return TypicalHttpRttForEffectiveConnectionType(type);
}

}  // namespace net

#endif  // NET_NQE_EFFECTIVE_CONNECTION_TYPE_H_
