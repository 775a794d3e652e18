// HostCacheEntry: one resolution as the resolver keeps and hands it out,
// either an error or addresses with what came with them (aliases, canonical
// names, HTTPS-record metadata, text records, host-and-port answers), plus
// the bookkeeping the host cache needs to judge staleness.

#ifndef NET_DNS_HOST_CACHE_ENTRY_H_
#define NET_DNS_HOST_CACHE_ENTRY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/resolution_records.h"

namespace net {

enum class HostCacheEntrySource : int32_t {
  kUnknown = 0,
  kDns = 1,
  kHosts = 2,
  kConfig = 3,
};

class HostCacheEntry {
 public:
  using Metadatas = std::multimap<uint16_t, EndpointMetadata>;

  // What a TTL of "none" is stored as.
  static constexpr base::TimeDelta kNoTtl = base::TimeDelta::FromSeconds(-1);

  HostCacheEntry(int error, HostCacheEntrySource source,
                 std::optional<base::TimeDelta> ttl = std::nullopt);
  HostCacheEntry(int error, std::vector<IPEndPoint> ip_endpoints,
                 std::set<std::string> aliases, HostCacheEntrySource source,
                 std::optional<base::TimeDelta> ttl = std::nullopt);
  HostCacheEntry(const HostCacheEntry&);
  HostCacheEntry& operator=(const HostCacheEntry&);
  HostCacheEntry(HostCacheEntry&&) noexcept;
  HostCacheEntry& operator=(HostCacheEntry&&) noexcept;
  ~HostCacheEntry();

  // Merges the results of one resolution; `empty_source` is the source of
  // an entry made from no results. Contradicting errors are fatal.
  static HostCacheEntry FromResults(
      const HostResolverInternalResultSet& results, base::WallTime wall_now,
      base::MonotonicTime tick_now,
      HostCacheEntrySource empty_source = HostCacheEntrySource::kUnknown);

  // The entry as a cache stores it: expiry now + `ttl`, the cache's network
  // change count, hit counts reset.
  static HostCacheEntry WithExpiry(const HostCacheEntry& entry,
                                   base::MonotonicTime now, base::TimeDelta ttl,
                                   int network_changes);

  int error() const { return error_; }
  void set_error(int error) { error_ = error; }
  const std::vector<IPEndPoint>& ip_endpoints() const { return ip_endpoints_; }
  void set_ip_endpoints(std::vector<IPEndPoint> endpoints) {
    ip_endpoints_ = std::move(endpoints);
  }
  const Metadatas& endpoint_metadatas() const { return endpoint_metadatas_; }
  void set_endpoint_metadatas(Metadatas metadatas) {
    endpoint_metadatas_ = std::move(metadatas);
  }
  const std::set<std::string>& aliases() const { return aliases_; }
  void set_aliases(std::set<std::string> aliases) {
    aliases_ = std::move(aliases);
  }
  const std::vector<std::string>& text_records() const {
    return text_records_;
  }
  void set_text_records(std::vector<std::string> records) {
    text_records_ = std::move(records);
  }
  const std::vector<HostAndPort>& hostnames() const { return hostnames_; }
  void set_hostnames(std::vector<HostAndPort> hostnames) {
    hostnames_ = std::move(hostnames);
  }
  HostCacheEntrySource source() const { return source_; }
  const std::optional<bool>& pinning() const { return pinning_; }
  void set_pinning(std::optional<bool> pinning) { pinning_ = pinning; }
  const std::set<std::string>& canonical_names() const {
    return canonical_names_;
  }
  void set_canonical_names(std::set<std::string> names) {
    canonical_names_ = std::move(names);
  }
  // kNoTtl when the resolution reported none.
  base::TimeDelta ttl() const { return ttl_; }
  bool has_ttl() const { return ttl_ != kNoTtl; }
  base::MonotonicTime expires() const { return expires_; }
  int network_changes() const { return network_changes_; }
  int total_hits() const { return total_hits_; }
  int stale_hits() const { return stale_hits_; }

  // Everything that was resolved is equal; source, pinning, TTL, expiry and
  // counters are not compared.
  bool ContentsEqual(const HostCacheEntry& other) const;

  // The metadata values in weight order.
  std::vector<EndpointMetadata> GetMetadatas() const;
  // One group per metadata of the single canonical name, then a group of
  // all addresses without metadata; empty without addresses.
  std::vector<ResolvedEndpointGroup> GetEndpoints() const;
  // Families apart, port 0 replaced by `default_port`: one endpoint per
  // metadata whose target is a canonical name, then one without metadata.
  std::vector<ServiceEndpoint> ToServiceEndpoints(uint16_t default_port) const;
  // Addresses and host-and-port answers with port 0 get `port`.
  HostCacheEntry CopyWithDefaultPort(uint16_t port) const;

  bool IsExpired(base::MonotonicTime now) const { return now >= expires_; }
  bool IsStale(base::MonotonicTime now, int network_changes) const {
    return IsExpired(now) || network_changes_ != network_changes;
  }
  // Counts one more hit, and one more stale hit when `stale`; both stop at
  // the largest int.
  void CountHit(bool stale);
  void set_hit_counts_for_testing(int total_hits, int stale_hits) {
    total_hits_ = total_hits;
    stale_hits_ = stale_hits;
  }

  // The value form; with `include_staleness` the expiry on the log's
  // monotonic base and the cache bookkeeping, else the expiry moved onto
  // the wall clock through the two readings given.
  base::DictValue ToValue(bool include_staleness, base::WallTime wall_now,
                          base::MonotonicTime tick_now) const;
  // The same with the process clocks.
  base::DictValue ToValue(bool include_staleness) const;
  base::Value ToNetLogValue() const;

 private:
  // The smallest time left over all results; none when none expires.
  static std::optional<base::TimeDelta> MinimumTtl(
      const HostResolverInternalResultSet& results, base::WallTime wall_now,
      base::MonotonicTime tick_now);

  void WriteContents(base::DictValue& dict) const;

  int error_ = OK;
  std::vector<IPEndPoint> ip_endpoints_;
  Metadatas endpoint_metadatas_;
  std::set<std::string> aliases_;
  std::vector<std::string> text_records_;
  std::vector<HostAndPort> hostnames_;
  HostCacheEntrySource source_ = HostCacheEntrySource::kUnknown;
  std::optional<bool> pinning_;
  std::set<std::string> canonical_names_;
  base::TimeDelta ttl_ = kNoTtl;
  base::MonotonicTime expires_;
  int network_changes_ = -1;
  int total_hits_ = 0;
  int stale_hits_ = 0;
};

}  // namespace net

#endif  // NET_DNS_HOST_CACHE_ENTRY_H_
