// Whether a request may send or store credentials and state.

#ifndef NET_BASE_PRIVACY_MODE_H_
#define NET_BASE_PRIVACY_MODE_H_

#include <cstdint>
#include <string_view>

namespace net {

enum class PrivacyMode : int32_t {
  kDisabled = 0,
  kEnabled = 1,
  kEnabledWithoutClientCerts = 2,
  kEnabledPartitionedStateAllowed = 3,
};

// "disabled", "enabled", "enabled without client certs", "enabled
// partitioned state allowed"; fatal for any other value.
std::string_view PrivacyModeToString(PrivacyMode mode);

}  // namespace net

#endif  // NET_BASE_PRIVACY_MODE_H_
