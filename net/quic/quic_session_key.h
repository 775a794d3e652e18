// QuicSessionKey: what a QUIC session is for. Two keys that differ only in
// the server may share a session (aliasing); any other difference keeps
// the sessions apart.

#ifndef NET_QUIC_QUIC_SESSION_KEY_H_
#define NET_QUIC_QUIC_SESSION_KEY_H_

#include <tuple>

#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/dns/resolution_records.h"
#include "net/quic/quic_server_id.h"

namespace net {

enum class QuicSessionUsage : int32_t { kDestination = 0, kProxy = 1 };

// The anonymization key's own three-way order (negative, 0, positive).
inline int AnonymizationKeyCompare(const NetworkAnonymizationKey& a,
                                   const NetworkAnonymizationKey& b) {
  return NetworkAnonymizationKey::Compare(a, b);
}

struct QuicSessionKey {
  QuicServerId server_id;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;
  // Kept only while connections are partitioned; see
  // SetNetworkAnonymizationKey.
  NetworkAnonymizationKey network_anonymization_key = NetworkAnonymizationKey();
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
  bool require_dns_https_alpn = false;
  bool disable_cert_verification_network_fetches = false;

  // Stores `key` when connections are partitioned by it, else the empty
  // key, so that keys differing only in it are then equal.
  void SetNetworkAnonymizationKey(const NetworkAnonymizationKey& key) {
    network_anonymization_key =
        IsNetworkPartitioningEnabled() ? key : NetworkAnonymizationKey();
  }

  // The fields before and after the anonymization key, in field order.
  auto Head() const { return std::tie(privacy_mode, session_usage); }
  auto Tail() const {
    return std::tie(secure_dns_policy, require_dns_https_alpn,
                    disable_cert_verification_network_fetches);
  }

  // Everything but the server matches.
  bool CanUseForAliasing(const QuicSessionKey& other) const {
    return Head() == other.Head() &&
           AnonymizationKeyCompare(network_anonymization_key,
                                   other.network_anonymization_key) == 0 &&
           Tail() == other.Tail();
  }
  friend bool operator==(const QuicSessionKey& a, const QuicSessionKey& b) {
    return a.server_id == b.server_id && a.CanUseForAliasing(b);
  }
  // The server first (its port before its host), then the rest in field
  // order.
  friend bool operator<(const QuicSessionKey& a, const QuicSessionKey& b) {
    if (!(a.server_id == b.server_id)) return a.server_id < b.server_id;
    if (a.Head() != b.Head()) return a.Head() < b.Head();
    if (const int order = AnonymizationKeyCompare(a.network_anonymization_key,
                                                  b.network_anonymization_key))
      return order < 0;
    return a.Tail() < b.Tail();
  }
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_KEY_H_
