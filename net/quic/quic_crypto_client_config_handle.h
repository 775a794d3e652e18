// The key under which the session pool shares one crypto client
// configuration, and the counted handle through which jobs, attempts and
// connections hold it.

#ifndef NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_
#define NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_

#include "net/base/network_anonymization_key.h"
#include "net/base/proxy_chain.h"
#include "net/quic/quic_session_key.h"

namespace net {

class QuicCryptoClientConfig;

// Connections of different partitions, proxy chains or usages never share
// tickets.
struct QuicCryptoClientConfigKey {
  QuicCryptoClientConfigKey() = default;
  // The session key's partition, proxy chain and usage.
  explicit QuicCryptoClientConfigKey(const QuicSessionKey& key)
      : network_anonymization_key(key.network_anonymization_key),
        proxy_chain(key.proxy_chain),
        session_usage(key.session_usage) {}

  NetworkAnonymizationKey network_anonymization_key;
  ProxyChain proxy_chain = ProxyChain::Direct();
  QuicSessionUsage session_usage = QuicSessionUsage::kDestination;

  friend bool operator==(const QuicCryptoClientConfigKey& a,
                         const QuicCryptoClientConfigKey& b) {
    return !(a < b) && !(b < a);
  }
  // Lexicographic: the partition, the chain, the usage.
  friend bool operator<(const QuicCryptoClientConfigKey& a,
                        const QuicCryptoClientConfigKey& b) {
    if (const int order = AnonymizationKeyCompare(a.network_anonymization_key,
                                                  b.network_anonymization_key))
      return order < 0;
    if (const int order = ProxyChain::Compare(a.proxy_chain, b.proxy_chain))
      return order < 0;
    return a.session_usage < b.session_usage;
  }
};

class QuicCryptoClientConfigHandle {
 public:
  virtual ~QuicCryptoClientConfigHandle() = default;
  virtual QuicCryptoClientConfig* GetConfig() const = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_HANDLE_H_
