#include "net/base/privacy_mode.h"

#include "base/notreached.h"

namespace net {

std::string_view PrivacyModeToString(PrivacyMode mode) {
  switch (mode) {
    case PrivacyMode::kDisabled:
      return "disabled";
    case PrivacyMode::kEnabled:
      return "enabled";
    case PrivacyMode::kEnabledWithoutClientCerts:
      return "enabled without client certs";
    case PrivacyMode::kEnabledPartitionedStateAllowed:
      return "enabled partitioned state allowed";
  }
  NOTREACHED() << "unknown privacy mode " << static_cast<int>(mode);
}

}  // namespace net
