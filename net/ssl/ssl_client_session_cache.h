// SSLClientSessionCache: the TLS sessions that later connections resume,
// keyed by server and by everything that must not share a session (the
// destination address for RSA key exchange, the network partition, the
// privacy mode, the proxy chain). Each key keeps the two newest sessions,
// since TLS 1.3 tickets are used once each. Least recently used keys are
// evicted past `max_entries`; every `expiration_check_count` lookups the
// whole cache is swept for expired sessions.
//
// A flush generation protects against a race: a socket reads it when it
// starts, and a session it later inserts is dropped if a flush came in
// between (its server's client-certificate state may have changed).
//
// Network thread only.

#ifndef NET_SSL_SSL_CLIENT_SESSION_CACHE_H_
#define NET_SSL_SSL_CLIENT_SESSION_CACHE_H_

#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/memory/memory_consumer.h"
#include "base/time/clock_source.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/ssl/ssl_config.h"

namespace net {

class SSLClientSessionCache : public base::MemoryConsumer {
 public:
  struct Config {
    size_t max_entries = 1024;
    size_t expiration_check_count = 256;
  };

  struct Key {
    Key();
    Key(const Key&);
    Key& operator=(const Key&);
    ~Key();

    HostAndPort server;
    std::optional<IPAddress> dest_ip_addr;
    NetworkAnonymizationKey network_anonymization_key;
    PrivacyMode privacy_mode = PrivacyMode::kDisabled;
    SessionUsage session_usage = SessionUsage::kDestination;
    ProxyChain proxy_chain = ProxyChain::Direct();
    size_t proxy_chain_index = 0;

    friend bool operator<(const Key& a, const Key& b);
  };

  // `clock` (the process wall clock when null) must outlive the cache.
  explicit SSLClientSessionCache(Config config,
                                 base::WallClockSource* clock = nullptr);
  SSLClientSessionCache(const SSLClientSessionCache&) = delete;
  SSLClientSessionCache& operator=(const SSLClientSessionCache&) = delete;
  ~SSLClientSessionCache() override;

  // Expired, or created more than a second after `now` (seconds since the
  // Unix epoch).
  static bool IsExpired(const SSL_SESSION* session, int64_t now);

  size_t size() const { return entries_.size(); }
  size_t max_size() const { return max_size_; }

  // A new reference, or null. A single-use session leaves the cache.
  bssl::UniquePtr<SSL_SESSION> Lookup(const Key& key);
  // Dropped unless `flush_generation` is still current.
  void Insert(size_t flush_generation, const Key& key,
              bssl::UniquePtr<SSL_SESSION> session);
  // Keeps the key's sessions but without 0-RTT, after a rejection.
  void ClearEarlyData(const Key& key);
  void FlushForServers(const std::set<HostAndPort>& servers);
  void Flush();
  size_t FlushGeneration() const { return flush_generation_; }

  // base::MemoryConsumer:
  void OnReleaseMemory() override;
  void OnUpdateMemoryLimit() override;

  base::AsyncMemoryConsumerRegistration* memory_registration_for_testing() {
    return memory_registration_.get();
  }

 private:
  struct Entry {
    // Newest first.
    std::array<bssl::UniquePtr<SSL_SESSION>, 2> sessions;

    void Push(bssl::UniquePtr<SSL_SESSION> session);
    bssl::UniquePtr<SSL_SESSION> PopNewest();
    // Drops expired sessions; true when nothing usable remains.
    [[nodiscard]] bool ExpireSessions(int64_t now);
  };
  using List = std::list<std::pair<Key, Entry>>;

  int64_t NowSeconds();
  // Moves the key to the front; end() when absent.
  List::iterator Find(const Key& key);
  void Erase(List::iterator it);
  void FlushExpiredSessions();
  void EvictTo(size_t size);
  int32_t MemoryLimit() const { return memory_limit(); }

  const Config config_;
  base::WallClockSource* const clock_;
  size_t flush_generation_ = 0;
  // Most recently used first.
  List entries_;
  std::map<Key, List::iterator> index_;
  size_t max_size_;
  size_t lookups_since_flush_ = 0;
  std::unique_ptr<base::AsyncMemoryConsumerRegistration> memory_registration_;
};

}  // namespace net

#endif  // NET_SSL_SSL_CLIENT_SESSION_CACHE_H_
