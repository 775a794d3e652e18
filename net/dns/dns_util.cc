/*
 * Stateless conversions and table lookups for the resolver. The first half maps query types to
 * wire numbers, builds compression pointers, reads durations from a field trial and answers local
 * host names. The second half searches a provider table by DNS-over-TLS name, by name server
 * address or by server configuration. The name server lookups share
 * GetDohProviderEntriesFromNameservers, which alone decides their order, filtering and removal of
 * duplicates.
 */
#include "net/dns/dns_util.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/check_op.h"
#include "base/metrics/field_trial.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "net/base/url_util.h"
#include "net/dns/record_rdata.h"

namespace net {

uint16_t DnsQueryTypeToQtype(DnsQueryType type) {
  switch (type) {
    case DnsQueryType::A:
      return dns_protocol::kTypeA;
    case DnsQueryType::AAAA:
      return dns_protocol::kTypeAAAA;
    case DnsQueryType::TXT:
      return dns_protocol::kTypeTXT;
    case DnsQueryType::PTR:
      return dns_protocol::kTypePTR;
    case DnsQueryType::SRV:
      return dns_protocol::kTypeSRV;
    case DnsQueryType::HTTPS:
      return dns_protocol::kTypeHttps;
    case DnsQueryType::UNSPECIFIED:
      break;
  }
  NOTREACHED() << "no DNS type for query type " << static_cast<int>(type);
}

std::array<uint8_t, 2> CreateNamePointer(uint16_t offset) {
  // An offset of 0x4000 or more would spill into the two top bits that mark a pointer.
  CHECK_LT(offset, 0x4000);
  // The high byte goes first, as in all DNS wire data: offset 12 gives 0xC00C, returned as 0xC0,
  // 0x0C.
  const uint16_t pointer = 0xC000 | offset;
  return {static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
}

base::TimeDelta GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
    std::string_view trial_name, base::TimeDelta default_delta,
    int connection_type) {
  const std::string group = base::FieldTrialGroupName(trial_name);
  if (group.empty()) return default_delta;
  // Empty pieces are kept so that an entry's position still equals its connection type. In
  // "10::30" type 2 gets 30 ms, while type 1 finds an empty piece, which is not a number, and gets
  // the default.
  std::vector<std::string_view> pieces = base::SplitTextViews(
      group, ":", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  // Must come before the indexing below: a list may be shorter than the range of connection types,
  // and a negative type has no entry.
  if (connection_type < 0 ||
      static_cast<size_t>(connection_type) >= pieces.size()) {
    return default_delta;
  }
  int64_t milliseconds = 0;
  if (!base::ParseDecimalInt64(pieces[connection_type], &milliseconds)) {
    return default_delta;
  }
  return base::TimeDelta::FromMilliseconds(milliseconds);
}

bool LocalhostEndpoints(std::string_view host, std::vector<IPEndPoint>* out) {
  out->clear();
  if (!IsLocalhostName(host)) return false;
  out->emplace_back(IPAddress::IPv6Localhost(), 0);
  out->emplace_back(IPAddress::IPv4Localhost(), 0);
  return true;
}

}  // namespace net

namespace net {

namespace {
constexpr std::string_view kOtherProvider = "Other";
}  // namespace

std::vector<DohServerConfig> GetDohUpgradeServersFromDotHostname(
    std::string_view dot_hostname, const DohProviderEntry::List& providers) {
  std::vector<DohServerConfig> servers;
  if (dot_hostname.empty()) return servers;
  for (const DohProviderEntry* entry : providers) {
    // The name is looked up exactly as given, so different letter case does not match.
    if (entry->dns_over_tls_hostnames.contains(std::string(dot_hostname)) &&
        IsDohProviderEnabled(*entry)) {
      servers.push_back(entry->doh_server_config);
    }
  }
  return servers;
}

DohProviderEntry::List GetDohProviderEntriesFromNameservers(
    const std::vector<IPEndPoint>& dns_servers,
    const DohProviderEntry::List& providers) {
  DohProviderEntry::List entries;
  for (const IPEndPoint& server : dns_servers) {
    for (const DohProviderEntry* entry : providers) {
      if (!entry->ip_addresses.contains(server.address()) ||
          !IsDohProviderEnabled(*entry)) {
        continue;
      }
      // One provider can own several of the servers, so entries already found are skipped,
      // compared by pointer. The linear search keeps the order of discovery: servers in the outer
      // loop, table order within each server.
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
        entries.push_back(entry);
      }
    }
  }
  return entries;
}

std::vector<DohServerConfig> GetDohUpgradeServersFromNameservers(
    const std::vector<IPEndPoint>& dns_servers,
    const DohProviderEntry::List& providers) {
  std::vector<DohServerConfig> servers;
  for (const DohProviderEntry* entry :
       GetDohProviderEntriesFromNameservers(dns_servers, providers)) {
    servers.push_back(entry->doh_server_config);
  }
  return servers;
}

std::string GetDohProviderIdForHistogramFromServerConfig(
    const DohServerConfig& config, const DohProviderEntry::List& providers) {
  for (const DohProviderEntry* entry : providers) {
    // No check of the provider's feature here, so a disabled provider is still reported under its
    // own id.
    if (entry->doh_server_config == config) return entry->provider;
  }
  return std::string(kOtherProvider);
}

std::string GetDohProviderIdForHistogramFromNameserver(
    const IPEndPoint& nameserver, const DohProviderEntry::List& providers) {
  DohProviderEntry::List entries =
      GetDohProviderEntriesFromNameservers({nameserver}, providers);
  // With a single server the entries are in table order, so when two enabled providers share an
  // address the earlier one in the table is reported.
  return entries.empty() ? std::string(kOtherProvider) : entries[0]->provider;
}

}  // namespace net
