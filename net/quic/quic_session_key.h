// QuicSessionKey: what a QUIC session is for. Two keys that differ only in
// the server may share a session (aliasing); any other difference keeps
// the sessions apart.

#ifndef NET_QUIC_QUIC_SESSION_KEY_H_
#define NET_QUIC_QUIC_SESSION_KEY_H_

#include <tuple>

#include "net/base/privacy_mode.h"
#include "net/quic/quic_server_id.h"

namespace net {

enum class QuicSessionUsage : int32_t { kDestination = 0, kProxy = 1 };

struct QuicSessionKey {
  QuicServerId server_id;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;
  bool require_dns_https_alpn = false;

  // Everything but the server matches.
  bool CanUseForAliasing(const QuicSessionKey& other) const {
    return std::tie(privacy_mode, session_usage, require_dns_https_alpn) ==
           std::tie(other.privacy_mode, other.session_usage,
                    other.require_dns_https_alpn);
  }
  friend bool operator==(const QuicSessionKey&, const QuicSessionKey&) =
      default;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_KEY_H_
