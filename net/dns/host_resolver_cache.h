// HostResolverCache: individual resolver results rather than whole host
// cache entries, one per (domain name, anonymization key, query type,
// source, secure) combination, each with its own expiry. Entries stored
// before the last MakeAllResultsStale are stale at once. Single sequence.

#ifndef NET_DNS_HOST_RESOLVER_CACHE_H_
#define NET_DNS_HOST_RESOLVER_CACHE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock_source.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/host_resolver_source.h"

namespace net {

class HostResolverCache {
 public:
  struct Key {
    // Byte-wise by name, then by anonymization key.
    friend bool operator<(const Key& a, const Key& b);

    std::string domain_name;
    NetworkAnonymizationKey network_anonymization_key;
  };

  struct Entry {
    Entry(std::unique_ptr<HostResolverInternalResult> result,
          HostResolverSource source, bool secure, int staleness_generation);
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;
    ~Entry();

    std::unique_ptr<HostResolverInternalResult> result;
    HostResolverSource source;
    bool secure;
    // The cache's generation when stored.
    int staleness_generation;
  };

  // The clocks are not owned and must outlive the cache.
  HostResolverCache(size_t max_entries, base::WallClockSource* clock,
                    base::MonotonicClockSource* tick_clock);
  HostResolverCache(const HostResolverCache&) = delete;
  HostResolverCache& operator=(const HostResolverCache&) = delete;
  ~HostResolverCache();

  // Stores `result`, replacing what matches its name, type, source and
  // secure flag; evicts when the cache grows past its maximum.
  void Set(std::unique_ptr<HostResolverInternalResult> result,
           const NetworkAnonymizationKey& network_anonymization_key,
           HostResolverSource source, bool secure);

  // Every stored result becomes stale.
  void MakeAllResultsStale() { ++staleness_generation_; }

  // The entries for the name (as a URL host) and key that match the type
  // (UNSPECIFIED on either side matches all), the source (kAny matches
  // all) and, when given, the secure flag; the latest stored first.
  std::vector<const Entry*> LookupInternal(
      std::string_view domain_name,
      const NetworkAnonymizationKey& network_anonymization_key,
      DnsQueryType query_type, HostResolverSource source,
      std::optional<bool> secure) const;

  size_t size() const { return entries_.size(); }
  size_t max_entries() const { return max_entries_; }
  int staleness_generation() const { return staleness_generation_; }

 private:
  using EntryMap = std::multimap<Key, Entry>;

  std::vector<EntryMap::const_iterator> Matches(
      std::string_view domain_name,
      const NetworkAnonymizationKey& network_anonymization_key,
      DnsQueryType query_type, HostResolverSource source,
      std::optional<bool> secure) const;
  void Set(std::unique_ptr<HostResolverInternalResult> result,
           const NetworkAnonymizationKey& network_anonymization_key,
           HostResolverSource source, bool secure, bool replace_existing,
           int staleness_generation);
  // Erases every expired or stale entry, or else the one that expires
  // soonest.
  void EvictEntries();

  EntryMap entries_;
  const size_t max_entries_;
  int staleness_generation_ = 0;
  base::WallClockSource* clock_;
  base::MonotonicClockSource* tick_clock_;
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_CACHE_H_
