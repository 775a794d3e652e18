/*
 * Keeps resumable TLS sessions in a list ordered by use, with a map from key to list node, so a
 * lookup finds an entry by key and eviction takes the list's tail. Find moves a hit to the front,
 * which means that inserting and clearing early data count as use too. Insert and Lookup push and
 * pop the sessions of an entry, at most two, while both flushes raise the generation that Insert
 * compares. Memory signals change max_size_, sweep expired sessions or empty the cache, depending
 * on two features.
 */
#include "net/ssl/ssl_client_session_cache.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/feature_list.h"
#include "base/time/unix_seconds.h"

namespace net {

namespace {

constinit const base::Feature kStatefulMemoryPressure{
    "StatefulMemoryPressure", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kIgnoreMemoryPressureForSessionCache{
    "IgnoreMemoryPressureForSslClientSessionCache",
    base::FEATURE_DISABLED_BY_DEFAULT};

// The limit is a percentage: 10 entries at 20 give 10 * 20 / 100 = 2, rounded down. Zero and below
// are answered first, as a negative limit would turn into a huge size_t.
size_t ScaledEntries(size_t max_entries, int32_t limit) {
  if (limit <= 0) return 0;
  return max_entries * static_cast<size_t>(limit) / 100;
}

}  // namespace

SSLClientSessionCache::Key::Key() = default;
SSLClientSessionCache::Key::Key(const Key&) = default;
SSLClientSessionCache::Key& SSLClientSessionCache::Key::operator=(const Key&) =
    default;
SSLClientSessionCache::Key::~Key() = default;

// Orders keys field by field for the map. A field left out here would make keys that differ in it
// equal, and their connections would share sessions.
bool operator<(const SSLClientSessionCache::Key& a,
               const SSLClientSessionCache::Key& b) {
  if (a.server < b.server) return true;
  if (b.server < a.server) return false;
  if (a.dest_ip_addr != b.dest_ip_addr) return a.dest_ip_addr < b.dest_ip_addr;
  int nak = NetworkAnonymizationKey::Compare(a.network_anonymization_key,
                                             b.network_anonymization_key);
  if (nak != 0) return nak < 0;
  if (a.privacy_mode != b.privacy_mode) return a.privacy_mode < b.privacy_mode;
  if (a.session_usage != b.session_usage)
    return a.session_usage < b.session_usage;
  if (!(a.proxy_chain == b.proxy_chain)) return a.proxy_chain < b.proxy_chain;
  return a.proxy_chain_index < b.proxy_chain_index;
}

SSLClientSessionCache::SSLClientSessionCache(Config config,
                                             base::WallClockSource* clock)
    : config_(config),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      max_size_(config.max_entries),
      memory_registration_(std::make_unique<base::AsyncMemoryConsumerRegistration>(
          "SSLClientSessionCache", std::nullopt, this, 0,
          /*coordinator_may_be_absent=*/true)) {}

SSLClientSessionCache::~SSLClientSessionCache() = default;

// static
bool SSLClientSessionCache::IsExpired(const SSL_SESSION* session,
                                      int64_t now) {
  if (now < 0) return true;
  const int64_t created = static_cast<int64_t>(SSL_SESSION_get_time(session));
  const int64_t timeout =
      static_cast<int64_t>(SSL_SESSION_get_timeout(session));
  // A second of slack: the library stamps sessions with its own clock.
  return now < created - 1 || now >= created + timeout;
}

int64_t SSLClientSessionCache::NowSeconds() {
  return base::WallTimeToUnixSeconds(clock_->Now());
}

void SSLClientSessionCache::Entry::Push(bssl::UniquePtr<SSL_SESSION> session) {
  // Pushing single-use T1, T2 and T3 leaves {T3, T2} and frees T1. A reusable session is simply
  // replaced, since it can serve again and needs no spare.
  if (sessions[0] && SSL_SESSION_should_be_single_use(sessions[0].get()))
    sessions[1] = std::move(sessions[0]);
  sessions[0] = std::move(session);
}

bssl::UniquePtr<SSL_SESSION> SSLClientSessionCache::Entry::PopNewest() {
  if (!sessions[0]) return nullptr;
  if (!SSL_SESSION_should_be_single_use(sessions[0].get())) {
    // A reusable session stays in its slot, so the caller gets a reference of its own.
    SSL_SESSION_up_ref(sessions[0].get());
    return bssl::UniquePtr<SSL_SESSION>(sessions[0].get());
  }
  bssl::UniquePtr<SSL_SESSION> newest = std::move(sessions[0]);
  sessions[0] = std::move(sessions[1]);
  return newest;
}

bool SSLClientSessionCache::Entry::ExpireSessions(int64_t now) {
  if (!sessions[0] || IsExpired(sessions[0].get(), now)) return true;
  if (sessions[1] && IsExpired(sessions[1].get(), now)) sessions[1].reset();
  return false;
}

SSLClientSessionCache::List::iterator SSLClientSessionCache::Find(
    const Key& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return entries_.end();
  // splice relinks the node without invalidating iterators, so the one stored in index_ remains
  // right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second;
}

void SSLClientSessionCache::Erase(List::iterator it) {
  // The index goes first, because it->first lives in the node that the next line frees.
  index_.erase(it->first);
  entries_.erase(it);
}

bssl::UniquePtr<SSL_SESSION> SSLClientSessionCache::Lookup(const Key& key) {
  if (++lookups_since_flush_ >= config_.expiration_check_count) {
    lookups_since_flush_ = 0;
    FlushExpiredSessions();
  }
  auto it = Find(key);
  if (it == entries_.end()) return nullptr;
  const int64_t now = NowSeconds();
  // Popping comes before the expiry check, which then also reports an entry emptied by this pop,
  // so that it is erased. The popped session may have left the entry and needs a check of its own.
  bssl::UniquePtr<SSL_SESSION> session = it->second.PopNewest();
  if (it->second.ExpireSessions(now)) Erase(it);
  if (session && IsExpired(session.get(), now)) return nullptr;
  return session;
}

void SSLClientSessionCache::Insert(size_t flush_generation, const Key& key,
                                   bssl::UniquePtr<SSL_SESSION> session) {
  if (flush_generation != flush_generation_) return;
  auto it = Find(key);
  if (it == entries_.end()) {
    // Also keeps max_size_ - 1 below from wrapping round. Evicting before adding holds the size at
    // max_size_ or less.
    if (max_size_ == 0) return;
    EvictTo(max_size_ - 1);
    entries_.emplace_front(key, Entry());
    it = entries_.begin();
    index_.emplace(key, it);
  }
  it->second.Push(std::move(session));
}

void SSLClientSessionCache::ClearEarlyData(const Key& key) {
  auto it = Find(key);
  if (it == entries_.end()) return;
  for (bssl::UniquePtr<SSL_SESSION>& session : it->second.sessions) {
    // The copy is made before reset releases the old session, and a connection still holding the
    // old one keeps it unchanged.
    if (session)
      session.reset(SSL_SESSION_copy_without_early_data(session.get()));
  }
}

void SSLClientSessionCache::FlushForServers(
    const std::set<HostAndPort>& servers) {
  // Raised even if no entry matches, since a handshake in progress may still bring a session for
  // one of these servers.
  ++flush_generation_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (servers.contains(it->first.server)) Erase(it);
    it = next;
  }
}

void SSLClientSessionCache::Flush() {
  ++flush_generation_;
  entries_.clear();
  index_.clear();
}

void SSLClientSessionCache::FlushExpiredSessions() {
  const int64_t now = NowSeconds();
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->second.ExpireSessions(now)) Erase(it);
    it = next;
  }
}

void SSLClientSessionCache::EvictTo(size_t size) {
  while (entries_.size() > size) Erase(std::prev(entries_.end()));
}

void SSLClientSessionCache::OnUpdateMemoryLimit() {
  if (!base::IsFeatureEnabled(kStatefulMemoryPressure)) return;
  // The limit alone evicts nothing: the maximum stops at the current size until OnReleaseMemory
  // applies the scaled value.
  max_size_ = std::max(ScaledEntries(config_.max_entries, MemoryLimit()),
                       entries_.size());
}

void SSLClientSessionCache::OnReleaseMemory() {
  if (base::IsFeatureEnabled(kIgnoreMemoryPressureForSessionCache)) return;
  const int32_t limit = MemoryLimit();
  if (base::IsFeatureEnabled(kStatefulMemoryPressure)) {
    max_size_ = ScaledEntries(config_.max_entries, limit);
    EvictTo(max_size_);
    return;
  }
  // Without the stateful feature, 0 empties the cache, 30 sweeps out expired sessions and 100
  // changes nothing.
  if (limit <= 0) {
    Flush();
  } else if (limit <= 50) {
    FlushExpiredSessions();
  }
}

}  // namespace net
