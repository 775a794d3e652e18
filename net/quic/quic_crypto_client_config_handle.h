// The key under which the session pool shares one crypto client
// configuration, and the counted handle through which jobs, attempts and
// connections hold it.

#ifndef NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_
#define NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_

#include <string>
#include <tuple>

#include "net/base/network_anonymization_key.h"
#include "net/quic/quic_session_key.h"

namespace net {

class QuicCryptoClientConfig;

// Connections of different partitions, proxy chains or usages never share
// tickets.
struct QuicCryptoClientConfigKey {
  QuicCryptoClientConfigKey() = default;
  explicit QuicCryptoClientConfigKey(const QuicSessionKey& key)
      : session_usage(key.session_usage) {}

  NetworkAnonymizationKey network_anonymization_key;
  // The proxy chain's text; empty for a direct connection.
  std::string proxy_chain;
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;

  friend bool operator==(const QuicCryptoClientConfigKey& a,
                         const QuicCryptoClientConfigKey& b) {
    return !(a < b) && !(b < a);
  }
  friend bool operator<(const QuicCryptoClientConfigKey& a,
                        const QuicCryptoClientConfigKey& b) {
    if (a.network_anonymization_key < b.network_anonymization_key) return true;
    if (b.network_anonymization_key < a.network_anonymization_key) return false;
    return std::tie(a.proxy_chain, a.session_usage) <
           std::tie(b.proxy_chain, b.session_usage);
  }
};

class QuicCryptoClientConfigHandle {
 public:
  virtual ~QuicCryptoClientConfigHandle() = default;
  virtual QuicCryptoClientConfig* GetConfig() const = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_
