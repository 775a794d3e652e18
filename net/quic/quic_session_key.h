// QuicSessionKey: what a QUIC session is for. Two keys that differ only in
// the server may share a session (aliasing); any other difference keeps
// the sessions apart.

#ifndef NET_QUIC_QUIC_SESSION_KEY_H_
#define NET_QUIC_QUIC_SESSION_KEY_H_

#include <tuple>

#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/dns/resolution_records.h"
#include "net/quic/quic_server_id.h"
#include "net/socket/socket_tag.h"

namespace net {

enum class QuicSessionUsage : int32_t { kDestination = 0, kProxy = 1 };

// The anonymization key's own three-way order (negative, 0, positive).
inline int AnonymizationKeyCompare(const NetworkAnonymizationKey& a,
                                   const NetworkAnonymizationKey& b) {
  return NetworkAnonymizationKey::Compare(a, b);
}

struct QuicSessionKey {
  QuicSessionKey() = default;
  QuicSessionKey(const HostAndPort& host_and_port, PrivacyMode privacy_mode,
                 ProxyChain proxy_chain, QuicSessionUsage session_usage,
                 const SocketTag& socket_tag,
                 const NetworkAnonymizationKey& network_anonymization_key,
                 SecureDnsPolicy secure_dns_policy, bool require_dns_https_alpn,
                 bool disable_cert_verification_network_fetches)
      : QuicSessionKey(QuicServerId(host_and_port.host(), host_and_port.port()),
                       privacy_mode, std::move(proxy_chain), session_usage,
                       socket_tag, network_anonymization_key, secure_dns_policy,
                       require_dns_https_alpn,
                       disable_cert_verification_network_fetches) {}
  QuicSessionKey(QuicServerId server_id, PrivacyMode privacy_mode,
                 ProxyChain proxy_chain, QuicSessionUsage session_usage,
                 const SocketTag& socket_tag,
                 const NetworkAnonymizationKey& network_anonymization_key,
                 SecureDnsPolicy secure_dns_policy, bool require_dns_https_alpn,
                 bool disable_cert_verification_network_fetches)
      : server_id(std::move(server_id)),
        privacy_mode(privacy_mode),
        proxy_chain(std::move(proxy_chain)),
        session_usage(session_usage),
        socket_tag(socket_tag),
        secure_dns_policy(secure_dns_policy),
        require_dns_https_alpn(require_dns_https_alpn),
        disable_cert_verification_network_fetches(
            disable_cert_verification_network_fetches) {
    SetNetworkAnonymizationKey(network_anonymization_key);
  }

  QuicServerId server_id;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  // The proxies the session's packets go through; direct for a session
  // to the server itself.
  ProxyChain proxy_chain = ProxyChain::Direct();
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;
  // Always empty, and always equal, on this platform.
  SocketTag socket_tag;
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

  // The fields after the anonymization key, in field order.
  auto Tail() const {
    return std::tie(secure_dns_policy, require_dns_https_alpn,
                    disable_cert_verification_network_fetches);
  }

  // Three-way order of everything but the server, in field order (the
  // socket tags are always equal).
  static int CompareAllButServer(const QuicSessionKey& a,
                                 const QuicSessionKey& b) {
    if (a.privacy_mode != b.privacy_mode)
      return a.privacy_mode < b.privacy_mode ? -1 : 1;
    if (const int order = ProxyChain::Compare(a.proxy_chain, b.proxy_chain))
      return order;
    if (a.session_usage != b.session_usage)
      return a.session_usage < b.session_usage ? -1 : 1;
    if (const int order = AnonymizationKeyCompare(a.network_anonymization_key,
                                                  b.network_anonymization_key))
      return order;
    if (a.Tail() != b.Tail()) return a.Tail() < b.Tail() ? -1 : 1;
    return 0;
  }

  // Everything but the server matches.
  bool CanUseForAliasing(const QuicSessionKey& other) const {
    return CompareAllButServer(*this, other) == 0 &&
           socket_tag == other.socket_tag;
  }
  friend bool operator==(const QuicSessionKey& a, const QuicSessionKey& b) {
    return a.server_id == b.server_id && a.CanUseForAliasing(b);
  }
  // The server first (its port before its host), then the rest in field
  // order.
  friend bool operator<(const QuicSessionKey& a, const QuicSessionKey& b) {
    if (!(a.server_id == b.server_id)) return a.server_id < b.server_id;
    return CompareAllButServer(a, b) < 0;
  }
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_KEY_H_
