/*
 * Folds the separate results of one host resolution into a single entry and turns that entry into
 * the forms callers need: endpoint groups, service endpoints, copies with a port filled in, and
 * dictionary values. FromResults sorts the results by kind, settles the error and TTL, then merges
 * the contents. Expiry and the network change count are set only by WithExpiry, so an entry has to
 * pass through it before its staleness means anything. The conversions are const and build new
 * objects, while CountHit changes the entry in place.
 */
#include "net/dns/host_cache_entry.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/time/clock_source.h"
#include "net/log/net_log_entry.h"

namespace net {

namespace {

constexpr int kMaxCount = std::numeric_limits<int>::max();

// Narrows by saturation instead of wrapping: a TTL of 30 days is 2592000000 ms and comes out as
// 2147483647.
int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(
      value, std::numeric_limits<int>::min(), kMaxCount));
}

// Keeps the container's own order, so a set is listed sorted and a vector as it was filled.
base::ListValue StringList(const auto& strings) {
  base::ListValue list;
  for (const std::string& text : strings) list.AppendString(text);
  return list;
}

IPEndPoint WithPortIfZero(const IPEndPoint& endpoint, uint16_t port) {
  if (endpoint.port() != 0) return endpoint;
  return IPEndPoint(endpoint.address(), port);
}

// kConfig has no counterpart among the result sources, so it is never returned here. The return
// after the switch covers a value outside the named enumerators.
HostCacheEntrySource EntrySourceOf(HostResolverInternalResult::Source source) {
  switch (source) {
    case HostResolverInternalResult::Source::DNS:
      return HostCacheEntrySource::kDns;
    case HostResolverInternalResult::Source::HOSTS:
      return HostCacheEntrySource::kHosts;
    case HostResolverInternalResult::Source::UNKNOWN:
      return HostCacheEntrySource::kUnknown;
  }
  return HostCacheEntrySource::kUnknown;
}

// The one error that may stand beside data: no record of one type.
bool IsNoDataForType(const HostResolverInternalResult& result) {
  // With UNSPECIFIED the same error code is a verdict on the whole name rather than on one record
  // type, so it may not stand beside data.
  return result.AsError().error() == ERR_NAME_NOT_RESOLVED &&
         result.query_type() != DnsQueryType::UNSPECIFIED;
}

bool HasAnyExpiration(const HostResolverInternalResult& result) {
  return result.expiration() || result.timed_expiration();
}

// The results of one resolution, sorted by kind.
struct SortedResults {
  // AAAA data first: a data result whose first address is IPv6 goes to the
  // front.
  std::deque<const HostResolverInternalDataResult*> data;
  // Null when there was no metadata result, which FromResults treats differently from a metadata
  // result that is empty.
  const HostResolverInternalMetadataResult* metadata = nullptr;
  std::vector<const HostResolverInternalErrorResult*> errors;
  std::vector<const HostResolverInternalAliasResult*> aliases;
};

// The returned pointers refer into `results`, which must outlive them. If several metadata results
// occur, the last one wins.
SortedResults SortResults(const HostResolverInternalResultSet& results) {
  SortedResults sorted;
  for (const auto& result : results) {
    switch (result->type()) {
      case HostResolverInternalResult::Type::DATA: {
        const auto& data = result->AsData();
        // The emptiness test guards front(): a data result may carry only text records or hosts,
        // and then goes to the back. Only the first address decides, so the endpoints within one
        // result are not reordered.
        if (!data.endpoints().empty() &&
            data.endpoints().front().address().IsIPv6()) {
          sorted.data.push_front(&data);
        } else {
          sorted.data.push_back(&data);
        }
        break;
      }
      case HostResolverInternalResult::Type::METADATA:
        sorted.metadata = &result->AsMetadata();
        break;
      case HostResolverInternalResult::Type::ERROR:
        sorted.errors.push_back(&result->AsError());
        break;
      case HostResolverInternalResult::Type::ALIAS:
        sorted.aliases.push_back(&result->AsAlias());
        break;
    }
  }
  return sorted;
}

}  // namespace

// An absent TTL becomes kNoTtl, so passing exactly -1 s cannot be told apart from passing none.
// The network change count starts at -1, which makes the entry stale against any count from 0 up.
HostCacheEntry::HostCacheEntry(int error, HostCacheEntrySource source,
                               std::optional<base::TimeDelta> ttl)
    : error_(error), source_(source), ttl_(ttl.value_or(kNoTtl)) {}

HostCacheEntry::HostCacheEntry(int error, std::vector<IPEndPoint> ip_endpoints,
                               std::set<std::string> aliases,
                               HostCacheEntrySource source,
                               std::optional<base::TimeDelta> ttl)
    : error_(error),
      ip_endpoints_(std::move(ip_endpoints)),
      aliases_(std::move(aliases)),
      source_(source),
      ttl_(ttl.value_or(kNoTtl)) {}

HostCacheEntry::HostCacheEntry(const HostCacheEntry&) = default;
HostCacheEntry& HostCacheEntry::operator=(const HostCacheEntry&) = default;
HostCacheEntry::HostCacheEntry(HostCacheEntry&&) noexcept = default;
HostCacheEntry& HostCacheEntry::operator=(HostCacheEntry&&) noexcept = default;
HostCacheEntry::~HostCacheEntry() = default;

// Each expiration is measured against its own clock, because the two time bases cannot be compared
// directly. With 30 s left on the monotonic clock and 20 s on the wall clock the result is 20 s.
// It is negative when something has already expired.
std::optional<base::TimeDelta> HostCacheEntry::MinimumTtl(
    const HostResolverInternalResultSet& results, base::WallTime wall_now,
    base::MonotonicTime tick_now) {
  std::optional<base::TimeDelta> minimum;
  auto consider = [&minimum](base::TimeDelta left) {
    if (!minimum || left < *minimum) minimum = left;
  };
  for (const auto& result : results) {
    if (result->expiration()) consider(*result->expiration() - tick_now);
    if (result->timed_expiration())
      consider(*result->timed_expiration() - wall_now);
  }
  return minimum;
}

HostCacheEntry HostCacheEntry::FromResults(
    const HostResolverInternalResultSet& results, base::WallTime wall_now,
    base::MonotonicTime tick_now, HostCacheEntrySource empty_source) {
  HostCacheEntry entry(ERR_FAILED, HostCacheEntrySource::kUnknown);
  const std::optional<base::TimeDelta> ttl =
      MinimumTtl(results, wall_now, tick_now);
  // Must come before the source is read from the first result below. The entry keeps kNoTtl.
  if (results.empty()) {
    entry.error_ = ERR_NAME_NOT_RESOLVED;
    entry.source_ = empty_source;
    return entry;
  }

  const SortedResults sorted = SortResults(results);
  // The first result in the set's own order names the source for the whole entry, even if later
  // results came from elsewhere.
  entry.source_ = EntrySourceOf((*results.begin())->source());
  entry.ttl_ = ttl.value_or(kNoTtl);

  if (!sorted.data.empty() || sorted.metadata) {
    entry.error_ = OK;
    // An error such as a timeout next to data is a contradiction and ends the process; "no AAAA"
    // next to A data passes.
    for (const auto* error : sorted.errors) CHECK(IsNoDataForType(*error));
  } else {
    // Also the outcome when there are only aliases, or only errors about single types.
    entry.error_ = ERR_NAME_NOT_RESOLVED;
    bool any_expiration = false;
    for (const auto* error : sorted.errors) {
      any_expiration |= HasAnyExpiration(*error);
      if (IsNoDataForType(*error)) continue;
      // An error about the whole resolution must be the only one; even a single-type error beside
      // it fails this check.
      CHECK_EQ(sorted.errors.size(), 1u);
      entry.error_ = error->error();
    }
    // A failure gets a TTL only if an error carries an expiration. An alias with 60 s left beside
    // an error without one yields no TTL; if the error has 300 s, the minimum of 60 s stands.
    if (!any_expiration) entry.ttl_ = kNoTtl;
  }

  // IPv6-led results were sorted to the front, so their addresses come first in the merged list.
  for (const auto* data : sorted.data) {
    entry.ip_endpoints_.insert(entry.ip_endpoints_.end(),
                               data->endpoints().begin(),
                               data->endpoints().end());
    entry.text_records_.insert(entry.text_records_.end(),
                               data->strings().begin(), data->strings().end());
    entry.hostnames_.insert(entry.hostnames_.end(), data->hosts().begin(),
                            data->hosts().end());
    entry.aliases_.insert(data->domain_name());
    // A and AAAA data under one name leave a single canonical name. Data under two names leaves
    // two, and GetEndpoints then attaches no metadata.
    entry.canonical_names_.insert(data->domain_name());
  }
  for (const auto* alias : sorted.aliases) {
    // Taking both ends of each alias collects the whole chain: a to b and b to c give a, b and c.
    entry.aliases_.insert(alias->domain_name());
    entry.aliases_.insert(alias->alias_target());
  }
  if (sorted.metadata) {
    entry.endpoint_metadatas_ = sorted.metadata->metadatas();
    // A metadata result alone was enough for OK above; if it turns out empty and there is no data,
    // the entry becomes an error after all. Its TTL is kept, since the failure branch did not run.
    if (sorted.data.empty() && entry.endpoint_metadatas_.empty())
      entry.error_ = ERR_NAME_NOT_RESOLVED;
  }
  return entry;
}

HostCacheEntry HostCacheEntry::WithExpiry(const HostCacheEntry& entry,
                                          base::MonotonicTime now,
                                          base::TimeDelta ttl,
                                          int network_changes) {
  // `ttl` sets only the expiry; the copy still reports the TTL the resolution gave, which may
  // differ or be absent. Pinning is copied too.
  HostCacheEntry stored(entry);
  stored.expires_ = now + ttl;
  stored.network_changes_ = network_changes;
  stored.total_hits_ = 0;
  stored.stale_hits_ = 0;
  return stored;
}

bool HostCacheEntry::ContentsEqual(const HostCacheEntry& other) const {
  // Lists compare in order, so the same addresses in a different sequence count as a change.
  return error_ == other.error_ && ip_endpoints_ == other.ip_endpoints_ &&
         endpoint_metadatas_ == other.endpoint_metadatas_ &&
         aliases_ == other.aliases_ && text_records_ == other.text_records_ &&
         hostnames_ == other.hostnames_ &&
         canonical_names_ == other.canonical_names_;
}

std::vector<EndpointMetadata> HostCacheEntry::GetMetadatas() const {
  std::vector<EndpointMetadata> metadatas;
  metadatas.reserve(endpoint_metadatas_.size());
  // The map is sorted by weight, lowest first, and equal weights stay in insertion order.
  for (const auto& [weight, metadata] : endpoint_metadatas_)
    metadatas.push_back(metadata);
  return metadatas;
}

std::vector<ResolvedEndpointGroup> HostCacheEntry::GetEndpoints() const {
  std::vector<ResolvedEndpointGroup> groups;
  if (ip_endpoints_.empty()) return groups;
  // Metadata can only be matched to its target when the name is unambiguous.
  if (!endpoint_metadatas_.empty() && canonical_names_.size() == 1) {
    const std::string& name = *canonical_names_.begin();
    for (const auto& [weight, metadata] : endpoint_metadatas_) {
      if (metadata.target_name != name) continue;
      ResolvedEndpointGroup& group = groups.emplace_back();
      group.endpoints = ip_endpoints_;
      group.metadata = metadata;
    }
  }
  // Added in every case, so the addresses remain usable without metadata. Two matching metadatas
  // give three groups, all with the same addresses.
  groups.emplace_back().endpoints = ip_endpoints_;
  return groups;
}

std::vector<ServiceEndpoint> HostCacheEntry::ToServiceEndpoints(
    uint16_t default_port) const {
  std::vector<IPEndPoint> ipv4;
  std::vector<IPEndPoint> ipv6;
  for (const IPEndPoint& endpoint : ip_endpoints_) {
    (endpoint.address().IsIPv6() ? ipv6 : ipv4)
        .push_back(WithPortIfZero(endpoint, default_port));
  }
  std::vector<ServiceEndpoint> endpoints;
  if (ipv4.empty() && ipv6.empty()) return endpoints;
  auto add = [&](const EndpointMetadata& metadata) {
    ServiceEndpoint& endpoint = endpoints.emplace_back();
    endpoint.ipv4_endpoints = ipv4;
    endpoint.ipv6_endpoints = ipv6;
    endpoint.metadata = metadata;
  };
  for (const auto& [weight, metadata] : endpoint_metadatas_) {
    // Unlike GetEndpoints, this accepts a match with any of several canonical names.
    if (canonical_names_.contains(metadata.target_name)) add(metadata);
  }
  add(EndpointMetadata());
  return endpoints;
}

HostCacheEntry HostCacheEntry::CopyWithDefaultPort(uint16_t port) const {
  HostCacheEntry copy(*this);
  for (IPEndPoint& endpoint : copy.ip_endpoints_)
    endpoint = WithPortIfZero(endpoint, port);
  for (HostAndPort& host : copy.hostnames_) {
    if (host.port() == 0) host.set_port(port);
  }
  return copy;
}

void HostCacheEntry::CountHit(bool stale) {
  // Incrementing an int at its maximum is undefined behavior, so both counters stop there.
  if (total_hits_ < kMaxCount) ++total_hits_;
  if (stale && stale_hits_ < kMaxCount) ++stale_hits_;
}

base::DictValue HostCacheEntry::ToValue(bool include_staleness,
                                        base::WallTime wall_now,
                                        base::MonotonicTime tick_now) const {
  base::DictValue dict;
  if (include_staleness) {
    dict.SetString("expiration", NetLogTimeText(expires_));
    // An entry without a TTL shows up as -1000.
    dict.SetInt("ttl", ClampToInt(ttl_.InMilliseconds()));
    dict.SetInt("network_changes", network_changes_);
    if (pinning_) dict.SetBool("pinned", *pinning_);
  } else {
    // Carries the remaining time over to the wall clock: expiry at 500 s with the monotonic clock
    // at 470 s becomes `wall_now` + 30 s. Both readings should belong to the same moment, or their
    // gap shifts the result.
    const base::WallTime expiration = wall_now + (expires_ - tick_now);
    dict.SetString("expiration", std::to_string(expiration.ToMicroseconds()));
  }
  if (error_ != OK) {
    dict.SetInt("net_error", error_);
    // An error entry is written without contents, so aliases it may have gathered do not appear.
    return dict;
  }
  WriteContents(dict);
  return dict;
}

// Lists with nothing in them are still written, so every key is present for a successful entry.
void HostCacheEntry::WriteContents(base::DictValue& dict) const {
  base::ListValue endpoints;
  for (const IPEndPoint& endpoint : ip_endpoints_) {
    endpoints.AppendDict(
        base::DictValue()
            .SetString("endpoint_address", endpoint.ToStringWithoutPort())
            .SetInt("endpoint_port", endpoint.port()));
  }
  dict.SetList("ip_endpoints", std::move(endpoints));

  base::ListValue metadatas;
  for (const auto& [weight, metadata] : endpoint_metadatas_) {
    metadatas.AppendDict(
        base::DictValue()
            .SetInt("endpoint_metadata_weight", weight)
            .SetDict("endpoint_metadata_value", metadata.ToValue()));
  }
  dict.SetList("endpoint_metadatas", std::move(metadatas));

  dict.SetList("aliases", StringList(aliases_));
  dict.SetList("text_records", StringList(text_records_));

  // Host and port go into two parallel lists; the item at one index in the first belongs with the
  // same index in the second, so they must be filled together.
  base::ListValue hosts;
  base::ListValue ports;
  for (const HostAndPort& host : hostnames_) {
    hosts.AppendString(host.host());
    ports.AppendInt(host.port());
  }
  dict.SetList("hostname_results", std::move(hosts));
  dict.SetList("host_ports", std::move(ports));
  dict.SetList("canonical_names", StringList(canonical_names_));
}

base::DictValue HostCacheEntry::ToValue(bool include_staleness) const {
  return ToValue(include_staleness,
                 base::DefaultClocks::Get<base::WallClockSource>()->Now(),
                 base::DefaultClocks::Get<base::MonotonicClockSource>()->Now());
}

base::Value HostCacheEntry::ToNetLogValue() const {
  return base::ValueFromDict(ToValue(/*include_staleness=*/false));
}

}  // namespace net
