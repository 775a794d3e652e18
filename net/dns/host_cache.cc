/*
 * Caches host resolution results, each with an expiry time and the number of network changes at
 * which it was stored. Set() replaces an entry or evicts others to make room, and the lookups
 * judge freshness against the current `network_changes_`. Invalidate() only raises that counter,
 * so old entries stay available to LookupStale(). Evictions, clears and destruction are recorded
 * in histograms while the entry still exists. Changes worth persisting are announced through the
 * delegate, and WriteList() produces the list form.
 */
#include "net/dns/host_cache.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/url_util.h"

namespace net {

namespace {

// Form 0 (tuple) before form 1 (text); tuples by port, scheme, host.
bool HostLess(const HostCacheKey::Host& a, const HostCacheKey::Host& b) {
  // Once the indexes are equal both sides hold the same alternative, so the std::get calls on `b`
  // cannot throw.
  if (a.index() != b.index()) return a.index() < b.index();
  if (const auto* tuple_a = std::get_if<url::SchemeHostPortTuple>(&a)) {
    const auto& tuple_b = std::get<url::SchemeHostPortTuple>(b);
    return std::forward_as_tuple(tuple_a->port(), tuple_a->scheme(),
                                 tuple_a->host()) <
           std::forward_as_tuple(tuple_b.port(), tuple_b.scheme(),
                                 tuple_b.host());
  }
  return std::get<std::string>(a) < std::get<std::string>(b);
}

// On a platform with a 64-bit size_t and a 32-bit int, 5000000000 becomes 2147483647 instead of
// wrapping to an unrelated number.
int ClampToInt(size_t value) {
  return static_cast<int>(
      std::min<size_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

HostCacheKey::HostCacheKey() = default;

HostCacheKey::HostCacheKey(Host host, DnsQueryType dns_query_type,
                           HostResolverFlags host_resolver_flags,
                           HostResolverSource host_resolver_source,
                           NetworkAnonymizationKey network_anonymization_key,
                           bool secure)
    : host(std::move(host)),
      dns_query_type(dns_query_type),
      host_resolver_flags(host_resolver_flags),
      host_resolver_source(host_resolver_source),
      network_anonymization_key(std::move(network_anonymization_key)),
      secure(secure) {}

HostCacheKey::HostCacheKey(const HostCacheKey&) = default;
HostCacheKey& HostCacheKey::operator=(const HostCacheKey&) = default;
HostCacheKey::HostCacheKey(HostCacheKey&&) noexcept = default;
HostCacheKey& HostCacheKey::operator=(HostCacheKey&&) noexcept = default;
HostCacheKey::~HostCacheKey() = default;

const std::string& HostCacheKey::HostText() const {
  if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&host))
    return tuple->host();
  return std::get<std::string>(host);
}

// Every field takes part, so two keys are equivalent only if they agree in all of them. A new
// field must be added here too, or keys that differ in it would count as the same.
bool operator<(const HostCacheKey& a, const HostCacheKey& b) {
  if (a.dns_query_type != b.dns_query_type)
    return a.dns_query_type < b.dns_query_type;
  if (a.host_resolver_flags != b.host_resolver_flags)
    return a.host_resolver_flags < b.host_resolver_flags;
  // HostLess() answers only "less", so it is asked in both directions; if neither holds, the hosts
  // are equal and the next field decides.
  if (HostLess(a.host, b.host)) return true;
  if (HostLess(b.host, a.host)) return false;
  if (a.host_resolver_source != b.host_resolver_source)
    return a.host_resolver_source < b.host_resolver_source;
  const int keys = NetworkAnonymizationKey::Compare(
      a.network_anonymization_key, b.network_anonymization_key);
  if (keys != 0) return keys < 0;
  // False sorts before true, so the secure and insecure results for one host are separate entries.
  // FindPreferred() chooses between them.
  return a.secure < b.secure;
}

HostCache::HostCache(size_t max_entries)
    : max_entries_(max_entries),
      tick_clock_(base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

HostCache::~HostCache() {
  // Entries still present at destruction are counted with their own reason. The clock is read
  // once, so they are all measured against the same moment.
  RecordEraseAll(CacheEraseReason::kDestruct, tick_clock_->Now());
}

const HostCache::EntryMap::value_type* HostCache::Lookup(
    const Key& key, base::MonotonicTime now, bool ignore_secure) {
  // A capacity of 0 switches the cache off: nothing is found, and no miss is recorded either.
  if (max_entries_ == 0) return nullptr;
  auto it = FindPreferred(key, now, ignore_secure);
  if (it == entries_.end()) {
    RecordLookup(CacheLookupOutcome::kMissAbsent, now, key, nullptr);
    return nullptr;
  }
  // A stale entry counts as a miss but stays in the map, where LookupStale() can still return it.
  if (it->second.IsStale(now, network_changes_)) {
    RecordLookup(CacheLookupOutcome::kMissStale, now, it->first, &it->second);
    return nullptr;
  }
  it->second.CountHit(/*stale=*/false);
  // Reports the key that was found, which may differ from the requested one in `secure` when
  // `ignore_secure` is set.
  RecordLookup(CacheLookupOutcome::kHitValid, now, it->first, &it->second);
  return &*it;
}

// Unlike Lookup(), returns an entry even if it is stale and describes how stale it is. `stale_out`
// may be null, and it is left untouched when nothing is found.
const HostCache::EntryMap::value_type* HostCache::LookupStale(
    const Key& key, base::MonotonicTime now, CacheStaleness* stale_out,
    bool ignore_secure) {
  if (max_entries_ == 0) return nullptr;
  auto it = FindPreferred(key, now, ignore_secure);
  if (it == entries_.end()) {
    RecordLookup(CacheLookupOutcome::kMissAbsent, now, key, nullptr);
    return nullptr;
  }
  Entry& entry = it->second;
  const bool stale = entry.IsStale(now, network_changes_);
  // Counted before `stale_out` is filled, so the reported stale hits already reflect this lookup.
  entry.CountHit(stale);
  RecordLookup(stale ? CacheLookupOutcome::kHitStale
                     : CacheLookupOutcome::kHitValid,
               now, it->first, &entry);
  if (stale_out) {
    // Negative while the expiry time still lies ahead, for example -30 s for an entry with 30 s
    // left.
    stale_out->expired_by = now - entry.expires();
    stale_out->network_changes = network_changes_ - entry.network_changes();
    stale_out->stale_hits = entry.stale_hits();
  }
  return &*it;
}

void HostCache::Set(const Key& key, const Entry& entry,
                    base::MonotonicTime now, base::TimeDelta ttl) {
  TRACE_EVENT("net", "HostCache::Set");
  if (max_entries_ == 0) return;

  bool result_changed = true;
  bool had_active_pin = false;
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // Read before the old entry is erased, so that its pin can pass to the replacement.
    had_active_pin = HasActivePin(it->second);
    // An error after a success is kept but is nothing worth persisting.
    result_changed =
        entry.error() == OK && !entry.ContentsEqual(it->second);
    // Replacing does not make the map larger, so this path evicts nothing.
    entries_.erase(it);
  } else {
    // Stops early if EvictOne() finds only actively pinned entries, and the cache then grows past
    // its limit. With a limit of 2 and two pinned entries a third is still stored. After
    // Invalidate() the pins lapse, and the next new key evicts from 3 down to 1 before it is
    // added.
    while (entries_.size() >= max_entries_ && EvictOne(now)) {
    }
  }

  Entry stored = Entry::WithExpiry(entry, now, ttl, network_changes_);
  // An explicit pinning value in `entry` wins, even if it is false. Without one, the new entry is
  // pinned exactly if it replaces an actively pinned one.
  stored.set_pinning(entry.pinning().value_or(had_active_pin));
  entries_.emplace(key, std::move(stored));
  if (result_changed && delegate_) delegate_->ScheduleWrite();
}

// Touches no entry. Those stored earlier now carry a smaller count than the cache, which also ends
// their pins.
void HostCache::Invalidate() { ++network_changes_; }

void HostCache::Clear() {
  RecordEraseAll(CacheEraseReason::kClear, tick_clock_->Now());
  // An already empty cache has not changed, so no write is requested.
  if (entries_.empty()) return;
  entries_.clear();
  ScheduleWrite();
}

// Erases the entries whose host text the filter accepts; a null filter means all of them. However
// many are removed, one write is requested, and none if nothing matched.
void HostCache::ClearForHosts(const HostFilter& filter) {
  if (filter.is_null()) {
    Clear();
    return;
  }
  const base::MonotonicTime now = tick_clock_->Now();
  bool changed = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!filter.Run(it->first.HostText())) {
      ++it;
      continue;
    }
    // Has to come before the erase, which destroys the key and the entry.
    RecordErase(CacheEraseReason::kClear, now, it->first, it->second);
    it = entries_.erase(it);
    changed = true;
  }
  if (changed) ScheduleWrite();
}

void HostCache::WriteList(base::ListValue* entry_list, bool include_staleness,
                          HostCacheSerialization serialization) const {
  *entry_list = base::ListValue();
  // Both clocks are read once, so all entries in the list are described relative to the same
  // moment.
  const base::WallTime wall_now =
      base::DefaultClocks::Get<base::WallClockSource>()->Now();
  const base::MonotonicTime tick_now = tick_clock_->Now();
  for (const auto& [key, entry] : entries_) {
    base::DictValue dict = entry.ToValue(include_staleness, wall_now, tick_now);
    // The debug form prints the network key as text and so includes every entry. The other form
    // leaves out entries whose key cannot be stored.
    if (serialization == HostCacheSerialization::kDebug) {
      dict.SetString("network_anonymization_key",
                     key.network_anonymization_key.ToDebugString());
    } else {
      base::Value stored = base::ValueFromKind(base::ValueKind::kNone);
      // Transient keys must not outlive the session.
      if (!key.network_anonymization_key.ToValue(&stored)) continue;
      dict.Set("network_anonymization_key", std::move(stored));
    }
    dict.SetString("hostname", key.HostText());
    // Scheme and port are written only for the tuple form; their absence marks a host stored as
    // plain text.
    if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&key.host)) {
      dict.SetString("scheme", tuple->scheme());
      dict.SetInt("port", tuple->port());
    }
    dict.SetInt("dns_query_type", static_cast<int>(key.dns_query_type));
    dict.SetInt("flags", key.host_resolver_flags);
    dict.SetInt("host_resolver_source",
                static_cast<int>(key.host_resolver_source));
    dict.SetBool("secure", key.secure);
    entry_list->AppendDict(std::move(dict));
  }
}

std::string HostCache::HistogramName(std::string_view name, const Key& key) {
  std::string full = "Net.DNS.HostCache.";
  full += name;
  // Certain hosts are counted under a name of their own: "Lookup" gives
  // "Net.DNS.HostCache.Lookup", or "Net.DNS.HostCache.Lookup.TalvioHost" for them.
  if (IsMakerMainHost(key.HostText())) full += ".TalvioHost";
  return full;
}

// Finds the entry for `key`. With `ignore_secure` it also looks up the twin whose `secure` bit is
// flipped and returns the better of the two, or the end iterator if neither exists.
HostCache::EntryMap::iterator HostCache::FindPreferred(
    const Key& key, base::MonotonicTime now, bool ignore_secure) {
  auto it = entries_.find(key);
  if (!ignore_secure) return it;
  Key flipped = key;
  flipped.secure = !key.secure;
  auto other = entries_.find(flipped);
  if (it == entries_.end()) return other;
  if (other == entries_.end()) return it;

  // Sorts the two results by their secure bit, whichever of them was asked for, so the rules below
  // do not depend on the request.
  auto secure = key.secure ? it : other;
  auto insecure = key.secure ? other : it;
  const Entry& s = secure->second;
  const Entry& i = insecure->second;
  // Prefer what was stored after more network changes.
  if (s.network_changes() != i.network_changes())
    return s.network_changes() > i.network_changes() ? secure : insecure;
  // Reached only when both were stored at the same network count. An unexpired insecure entry
  // beats an expired secure one; if both or neither have expired, the secure one wins.
  if (s.IsExpired(now) != i.IsExpired(now))
    return s.IsExpired(now) ? insecure : secure;
  return secure;
}

// Removes one entry, preferring an early expiry, and returns false if there is none it may remove.
// Scans the whole map.
bool HostCache::EvictOne(base::MonotonicTime now) {
  auto candidate = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    if (HasActivePin(entry)) continue;
    // The first unpinned entry becomes the candidate whatever its state, so an unpinned entry is
    // enough for an eviction.
    if (candidate == entries_.end()) {
      candidate = it;
      continue;
    }
    const Entry& current = candidate->second;
    const bool candidate_stale_by_network =
        current.network_changes() != network_changes_;
    // An earlier expiry alone is not enough: a fresh entry does not displace a candidate from
    // before a network change. Such a candidate stays even if the fresh entry expires sooner.
    if (entry.expires() < current.expires() &&
        (entry.IsStale(now, network_changes_) || !candidate_stale_by_network)) {
      candidate = it;
    }
  }
  if (candidate == entries_.end()) return false;
  RecordErase(CacheEraseReason::kEvict, now, candidate->first,
              candidate->second);
  entries_.erase(candidate);
  return true;
}

// A pin protects an entry only until the next network change, and an unset pinning value counts as
// not pinned.
bool HostCache::HasActivePin(const Entry& entry) const {
  return entry.pinning().value_or(false) &&
         entry.network_changes() == network_changes_;
}

// `entry` may be null for a miss. It is dereferenced only for stale hits, which LookupStale()
// reports together with an entry.
void HostCache::RecordLookup(CacheLookupOutcome outcome,
                             base::MonotonicTime now, const Key& key,
                             const Entry* entry) const {
  base::RecordHistogramExactLinear(HistogramName("Lookup", key),
                                   static_cast<int32_t>(outcome), 4);
  if (outcome != CacheLookupOutcome::kHitStale) return;
  base::RecordHistogramLongTimes50(HistogramName("LookupStale.ExpiredBy", key),
                                   now - entry->expires());
  base::RecordHistogramCounts1000(
      HistogramName("LookupStale.NetworkChanges", key),
      network_changes_ - entry->network_changes());
}

void HostCache::RecordErase(CacheEraseReason reason, base::MonotonicTime now,
                            const Key& key, const Entry& entry) const {
  base::RecordHistogramExactLinear(HistogramName("Erase", key),
                                   static_cast<int32_t>(reason), 3);
  // A valid entry records how long it would still have lasted; a stale one records its age past
  // expiry, the network changes since it was stored and its stale hits.
  if (!entry.IsStale(now, network_changes_)) {
    base::RecordHistogramLongTimes50(HistogramName("EraseValid.ValidFor", key),
                                     entry.expires() - now);
    return;
  }
  base::RecordHistogramLongTimes50(HistogramName("EraseStale.ExpiredBy", key),
                                   now - entry.expires());
  base::RecordHistogramCounts1000(
      HistogramName("EraseStale.NetworkChanges", key),
      network_changes_ - entry.network_changes());
  base::RecordHistogramCounts1000(HistogramName("EraseStale.StaleHits", key),
                                  entry.stale_hits());
}

void HostCache::RecordEraseAll(CacheEraseReason reason,
                               base::MonotonicTime now) const {
  for (const auto& [key, entry] : entries_) RecordErase(reason, now, key, entry);
}

void HostCache::ScheduleWrite() {
  if (delegate_) delegate_->ScheduleWrite();
}

// The debug form is used, so entries with transient network keys appear as well, and staleness
// details are included.
base::DictValue HostResolverInfoValue(const HostCache& cache,
                                      base::DictValue dns_config) {
  base::ListValue entries;
  cache.WriteList(&entries, /*include_staleness=*/true,
                  HostCacheSerialization::kDebug);
  base::DictValue cache_value;
  // The capacity is a size_t but the dictionary takes an int, hence the clamp.
  cache_value.SetInt("capacity", ClampToInt(cache.max_entries()));
  cache_value.SetInt("network_changes", cache.network_changes());
  cache_value.SetList("entries", std::move(entries));
  base::DictValue info;
  info.SetDict("dns_config", std::move(dns_config));
  info.SetDict("cache", std::move(cache_value));
  return info;
}

}  // namespace net
