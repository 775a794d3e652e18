// The crypto client configuration of the QUIC library interface: the
// proof verifier and the TLS session cache that the connections of one
// partition share, so that a new connection to a server resumes TLS and
// may send early data. The transport backend reads it when it builds a
// connection's TLS state and fills the cache from the tickets it gets.

#ifndef NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_H_
#define NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_H_

#include <openssl/base.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "net/quic/quic_server_id.h"
#include "net/quic/quic_server_info.h"

namespace net {

class QuicProofVerifier;

// The creation time, in whole seconds since 1970, to give a ticket that came
// at `received_unix_millis` and is offered at `now_unix_millis`. The TLS
// library reports a ticket's age as the difference of whole seconds, which
// counts a second more than has passed whenever the clock's second turned
// in between; a server that finds the client's age above its own refuses
// the early data. With this time the age is the whole seconds that really
// passed, never more. Clocks that went back keep the second of arrival.
uint64_t OfferedTicketTime(int64_t received_unix_millis, int64_t now_unix_millis);

// Session tickets by server, most recently used first, bounded.
class QuicTlsSessionCache {
 public:
  struct Entry {
    bssl::UniquePtr<SSL_SESSION> session;
    // The server's transport parameters of the connection that got the
    // ticket, in their wire form: early data must respect them.
    std::string peer_transport_params;
    // When the ticket came, in milliseconds since 1970 (the TLS library
    // keeps whole seconds); 0 when not known.
    int64_t received_unix_millis = 0;
  };

  explicit QuicTlsSessionCache(size_t capacity) : limit_(capacity) {}
  QuicTlsSessionCache(const QuicTlsSessionCache&) = delete;
  QuicTlsSessionCache& operator=(const QuicTlsSessionCache&) = delete;
  ~QuicTlsSessionCache();

  void Insert(const QuicServerId& server_id, bssl::UniquePtr<SSL_SESSION> session,
              std::string peer_transport_params, int64_t received_unix_millis = 0);
  // The server's newest ticket that has not expired at `now_seconds`
  // (seconds since 1970), taken out of the cache: a TLS 1.3 ticket is
  // offered once. Nothing when there is none.
  std::optional<Entry> Lookup(const QuicServerId& server_id,
                              uint64_t now_seconds);
  void Clear();
  void RemoveExpiredEntries(uint64_t now_seconds);
  void RemoveMatching(const std::function<bool(const QuicServerId&)>& filter);
  // Evicts the least recently used servers until `limit` are left; later
  // inserts keep to it.
  void SetLimit(size_t limit);
  size_t size() const { return entries_.size(); }
  size_t limit() const { return limit_; }

 private:
  using List = std::list<std::pair<QuicServerId, Entry>>;
  void EvictToLimit();
  template <typename Predicate>
  void RemoveMatchingEntries(Predicate predicate) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (predicate(*it)) {
        index_.erase(it->first);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  size_t limit_;
  List entries_;
  std::map<QuicServerId, List::iterator> index_;
};

class QuicCryptoClientConfig {
 public:
  // Owns both.
  QuicCryptoClientConfig(std::unique_ptr<QuicProofVerifier> proof_verifier,
                         std::unique_ptr<QuicTlsSessionCache> session_cache);
  QuicCryptoClientConfig(const QuicCryptoClientConfig&) = delete;
  QuicCryptoClientConfig& operator=(const QuicCryptoClientConfig&) = delete;
  ~QuicCryptoClientConfig();

  // Whether configurations built from now on refuse TLS early data.
  static void SetTlsZeroRttDisabled(bool disabled);
  static bool IsTlsZeroRttDisabled();

  QuicProofVerifier* proof_verifier() const { return proof_verifier_.get(); }
  QuicTlsSessionCache* session_cache() const { return session_cache_.get(); }
  // Fixed when the configuration is built.
  bool early_data_enabled() const { return early_data_enabled_; }

  // What the older QUIC crypto handshake learned of one server, and when
  // it was set; seeded from saved server information. The ngtcp2 backend,
  // which offers only version 1 over TLS, neither reads nor fills it.
  struct CachedState {
    bool IsEmpty() const { return state.server_config.empty(); }
    // Takes `source`'s fields, set at `now`; no expiry.
    void Initialize(const QuicCryptoCachedState& source, base::WallTime now) {
      state = source;
      set_time = now;
    }
    QuicCryptoCachedState state;
    base::WallTime set_time;
  };
  // The server's cached state, made empty on first use.
  CachedState* LookupOrCreate(const QuicServerId& server_id) {
    return &cached_states_[server_id];
  }
  size_t cached_state_count() const { return cached_states_.size(); }

  // Forgets the cached state of every server `filter` accepts.
  void ClearCachedStates(const std::function<bool(const QuicServerId&)>& filter);

  // Servers under one of these suffixes share cached state.
  void AddCanonicalSuffix(std::string suffix) {
    canonical_suffixes_.push_back(std::move(suffix));
  }
  const std::vector<std::string>& canonical_suffixes() const {
    return canonical_suffixes_;
  }

  // TLS GREASE values in the ClientHello.
  void set_grease_enabled(bool enabled) { grease_enabled_ = enabled; }
  bool grease_enabled() const { return grease_enabled_; }
  // Brotli certificate decompression is offered.
  void set_brotli_cert_decompression(bool enabled) {
    brotli_cert_decompression_ = enabled;
  }
  bool brotli_cert_decompression() const { return brotli_cert_decompression_; }
  // The key-exchange groups to offer (wire identifiers, most preferred
  // first), and those among them that get a key share in the first
  // flight; empty leaves the TLS library's own. Backend: the TLS library
  // of this build takes the groups and picks its key shares itself.
  void set_preferred_groups(std::vector<uint16_t> groups) {
    preferred_groups_ = std::move(groups);
  }
  const std::vector<uint16_t>& preferred_groups() const {
    return preferred_groups_;
  }
  void set_key_share_groups(std::vector<uint16_t> groups) {
    key_share_groups_ = std::move(groups);
  }
  const std::vector<uint16_t>& key_share_groups() const {
    return key_share_groups_;
  }

 private:
  const std::unique_ptr<QuicProofVerifier> proof_verifier_;
  const std::unique_ptr<QuicTlsSessionCache> session_cache_;
  const bool early_data_enabled_;
  std::vector<std::string> canonical_suffixes_;
  std::map<QuicServerId, CachedState> cached_states_;
  bool grease_enabled_ = false;
  bool brotli_cert_decompression_ = false;
  std::vector<uint16_t> preferred_groups_;
  std::vector<uint16_t> key_share_groups_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CRYPTO_CLIENT_CONFIG_H_
