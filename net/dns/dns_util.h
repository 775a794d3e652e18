// Small stateless helpers of the resolver: DNS type numbers of query types,
// compression pointers, per-connection-type durations from a field trial
// the answer for local host names and the lookups in the table of
// DNS-over-HTTPS providers.

#ifndef NET_DNS_DNS_UTIL_H_
#define NET_DNS_DNS_UTIL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/doh_provider_entry.h"
#include "net/dns/dns_query_type.h"

namespace net {

// The DNS type number; fatal for UNSPECIFIED and values outside the enum.
uint16_t DnsQueryTypeToQtype(DnsQueryType type);

// The two bytes of a compression pointer to `offset` (below 0x4000).
std::array<uint8_t, 2> CreateNamePointer(uint16_t offset);

// The field trial's group name is a ":"-separated list of milliseconds, one
// per connection type; the entry for `connection_type`, or `default_delta`
// when there is no group, no such entry or the entry is not a number.
base::TimeDelta GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
    std::string_view trial_name, base::TimeDelta default_delta,
    int connection_type);
// The same lookup under the name the resolve context reads its settings by.
inline base::TimeDelta GetTimeDeltaForConnectionType(
    std::string_view trial_name, base::TimeDelta default_delta,
    int connection_type) {
  return GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
      trial_name, default_delta, connection_type);
}

// For "localhost" and names under ".localhost" (ASCII case and one trailing
// dot ignored): fills `out` with ::1 then 127.0.0.1, port 0, and returns
// true. Otherwise clears `out` and returns false.
[[nodiscard]] bool LocalhostEndpoints(std::string_view host,
                                      std::vector<IPEndPoint>* out);

// The lookups below read `providers`, the built-in table unless a caller
// (a test) passes another.

// The server configuration of every enabled provider that lists
// `dot_hostname` among its DNS-over-TLS names, in table order; nothing for
// an empty name.
std::vector<DohServerConfig> GetDohUpgradeServersFromDotHostname(
    std::string_view dot_hostname,
    const DohProviderEntry::List& providers = DohProviderEntry::GetList());

// The enabled providers owning one of the name servers' addresses (ports
// ignored), each once, in the order first found.
DohProviderEntry::List GetDohProviderEntriesFromNameservers(
    const std::vector<IPEndPoint>& dns_servers,
    const DohProviderEntry::List& providers = DohProviderEntry::GetList());

// The server configurations of those providers, in that order.
std::vector<DohServerConfig> GetDohUpgradeServersFromNameservers(
    const std::vector<IPEndPoint>& dns_servers,
    const DohProviderEntry::List& providers = DohProviderEntry::GetList());

// The id of the first provider whose server configuration equals `config`
// (features not consulted), else "Other".
std::string GetDohProviderIdForHistogramFromServerConfig(
    const DohServerConfig& config,
    const DohProviderEntry::List& providers = DohProviderEntry::GetList());

// The id of the first enabled provider owning `nameserver`'s address, else
// "Other".
std::string GetDohProviderIdForHistogramFromNameserver(
    const IPEndPoint& nameserver,
    const DohProviderEntry::List& providers = DohProviderEntry::GetList());

}  // namespace net

#endif  // NET_DNS_DNS_UTIL_H_
