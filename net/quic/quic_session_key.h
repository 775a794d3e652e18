// QuicSessionKey: what a QUIC session is for. Two keys that differ only in
// the server may share a session (aliasing); any other difference keeps
// the sessions apart.

#ifndef NET_QUIC_QUIC_SESSION_KEY_H_
#define NET_QUIC_QUIC_SESSION_KEY_H_

#include <tuple>

#include "net/base/privacy_mode.h"
#include "net/dns/resolution_records.h"
#include "net/quic/quic_server_id.h"

namespace net {

enum class QuicSessionUsage : int32_t { kDestination = 0, kProxy = 1 };

struct QuicSessionKey {
  QuicServerId server_id;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
  bool require_dns_https_alpn = false;
  bool disable_cert_verification_network_fetches = false;

  // Every field but the server, in field order.
  auto Rest() const {
    return std::tie(privacy_mode, session_usage, secure_dns_policy,
                    require_dns_https_alpn,
                    disable_cert_verification_network_fetches);
  }

  // Everything but the server matches.
  bool CanUseForAliasing(const QuicSessionKey& other) const {
    return Rest() == other.Rest();
  }
  friend bool operator==(const QuicSessionKey&, const QuicSessionKey&) =
      default;
  // The server first (its port before its host), then the rest in field
  // order.
  friend bool operator<(const QuicSessionKey& a, const QuicSessionKey& b) {
    if (!(a.server_id == b.server_id)) return a.server_id < b.server_id;
    return a.Rest() < b.Rest();
  }
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_KEY_H_
