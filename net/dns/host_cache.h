// HostCache: the outcome of host resolutions (successes and errors) kept
// for a limited time, keyed by what was asked and for whom. Staleness is
// measured by expiry and by network changes; stale entries stay until they
// are evicted and can still be served by the stale lookup. Single-sequence,
// no locking; pointers returned by lookups are valid until the next change.

#ifndef NET_DNS_HOST_CACHE_H_
#define NET_DNS_HOST_CACHE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_cache_entry.h"
#include "net/dns/host_resolver_source.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

struct HostCacheKey {
  // A tuple when the request named a scheme, else the host text without
  // brackets.
  using Host = std::variant<url::SchemeHostPortTuple, std::string>;

  HostCacheKey();
  HostCacheKey(Host host, DnsQueryType dns_query_type,
               HostResolverFlags host_resolver_flags,
               HostResolverSource host_resolver_source,
               NetworkAnonymizationKey network_anonymization_key,
               bool secure = false);
  HostCacheKey(const HostCacheKey&);
  HostCacheKey& operator=(const HostCacheKey&);
  HostCacheKey(HostCacheKey&&) noexcept;
  HostCacheKey& operator=(HostCacheKey&&) noexcept;
  ~HostCacheKey();

  // The tuple's host, or the text.
  const std::string& HostText() const;

  // By query type, flags, host, source, anonymization key, secure.
  friend bool operator<(const HostCacheKey& a, const HostCacheKey& b);
  friend bool operator==(const HostCacheKey& a, const HostCacheKey& b) {
    return !(a < b) && !(b < a);
  }

  Host host;
  // A single type; UNSPECIFIED stands for A and AAAA together.
  DnsQueryType dns_query_type = DnsQueryType::UNSPECIFIED;
  HostResolverFlags host_resolver_flags = 0;
  HostResolverSource host_resolver_source = HostResolverSource::kAny;
  NetworkAnonymizationKey network_anonymization_key;
  // The result came from secure DNS.
  bool secure = false;
};

// How stale a served entry is.
struct CacheStaleness {
  // Now minus expiry; negative while not expired.
  base::TimeDelta expired_by = base::TimeDelta::FromSeconds(-1);
  // Network changes since the entry was stored.
  int network_changes = 0;
  // Times the entry was served stale.
  int stale_hits = 0;

  bool is_stale() const {
    return network_changes > 0 || !expired_by.IsNegative();
  }
};

// Histogram values.
enum class CacheLookupOutcome : int32_t {
  kMissAbsent = 0,
  kMissStale = 1,
  kHitValid = 2,
  kHitStale = 3,
};
enum class CacheEraseReason : int32_t { kEvict = 0, kClear = 1, kDestruct = 2 };

// kDebug writes every entry with a readable anonymization key; kRestorable
// writes the key's storable form and skips entries whose key has none.
enum class HostCacheSerialization { kDebug, kRestorable };

class HostCache {
 public:
  using Key = HostCacheKey;
  using Entry = HostCacheEntry;
  using EntryMap = std::map<Key, Entry>;

  // Told when stored results change, so that they can be written out.
  class PersistenceDelegate {
   public:
    virtual ~PersistenceDelegate() = default;
    virtual void ScheduleWrite() = 0;
  };

  // Receives a host text; true to erase the entry.
  using HostFilter = base::ReusableCallback<bool(const std::string&)>;

  // 0 disables the cache: stores are ignored and lookups miss.
  explicit HostCache(size_t max_entries);
  HostCache(const HostCache&) = delete;
  HostCache& operator=(const HostCache&) = delete;
  ~HostCache();

  // The fresh entry for `key`, or null; counts a hit.
  const EntryMap::value_type* Lookup(const Key& key, base::MonotonicTime now,
                                     bool ignore_secure = false);
  // The entry for `key` even when stale, or null; counts a hit (and a
  // stale hit) and fills `stale_out` when given.
  const EntryMap::value_type* LookupStale(const Key& key,
                                          base::MonotonicTime now,
                                          CacheStaleness* stale_out,
                                          bool ignore_secure = false);

  // Stores `entry` to expire at now + `ttl`, evicting when full. A
  // replaced entry's active pin carries over unless `entry` has its own.
  void Set(const Key& key, const Entry& entry, base::MonotonicTime now,
           base::TimeDelta ttl);

  // A network change: every stored entry becomes stale, active pins end.
  void Invalidate();
  void Clear();
  // Erases the entries whose host text `filter` accepts; a null filter
  // clears everything.
  void ClearForHosts(const HostFilter& filter);

  // Replaces `*entry_list` with the list form, in key order.
  void WriteList(base::ListValue* entry_list, bool include_staleness,
                 HostCacheSerialization serialization) const;

  // "Net.DNS.HostCache." + `name`, with the maker's suffix for its own
  // hosts.
  static std::string HistogramName(std::string_view name, const Key& key);

  size_t size() const { return entries_.size(); }
  size_t max_entries() const { return max_entries_; }
  int network_changes() const { return network_changes_; }
  const EntryMap& entries() const { return entries_; }

  // Not owned; must outlive the cache or be reset to null.
  void set_persistence_delegate(PersistenceDelegate* delegate) {
    delegate_ = delegate;
  }
  // Not owned; must outlive the cache.
  void set_tick_clock_for_testing(base::MonotonicClockSource* tick_clock) {
    tick_clock_ = tick_clock;
  }

 private:
  EntryMap::iterator FindPreferred(const Key& key, base::MonotonicTime now,
                                   bool ignore_secure);
  [[nodiscard]] bool EvictOne(base::MonotonicTime now);
  bool HasActivePin(const Entry& entry) const;
  void RecordLookup(CacheLookupOutcome outcome, base::MonotonicTime now,
                    const Key& key, const Entry* entry) const;
  void RecordErase(CacheEraseReason reason, base::MonotonicTime now,
                   const Key& key, const Entry& entry) const;
  void RecordEraseAll(CacheEraseReason reason, base::MonotonicTime now) const;
  void ScheduleWrite();

  EntryMap entries_;
  const size_t max_entries_;
  int network_changes_ = 0;
  PersistenceDelegate* delegate_ = nullptr;
  base::MonotonicClockSource* tick_clock_;
};

// The "hostResolverInfo" part of the network event log's net-information
// dump: the cache (capacity, network changes, the list form with
// staleness) beside the resolver's DNS configuration.
base::DictValue HostResolverInfoValue(const HostCache& cache,
                                      base::DictValue dns_config);

}  // namespace net

#endif  // NET_DNS_HOST_CACHE_H_
