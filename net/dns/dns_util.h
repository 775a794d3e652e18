// Small stateless helpers of the resolver: DNS type numbers of query types,
// compression pointers, per-connection-type durations from a field trial
// and the answer for local host names.

#ifndef NET_DNS_DNS_UTIL_H_
#define NET_DNS_DNS_UTIL_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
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

// For "localhost" and names under ".localhost" (ASCII case and one trailing
// dot ignored): fills `out` with ::1 then 127.0.0.1, port 0, and returns
// true. Otherwise clears `out` and returns false.
bool LocalhostEndpoints(std::string_view host, std::vector<IPEndPoint>* out);

}  // namespace net

#endif  // NET_DNS_DNS_UTIL_H_
