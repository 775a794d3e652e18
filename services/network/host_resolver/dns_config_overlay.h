// DnsConfigOverlay: the DNS settings a client may hand the network context
// with a request for a host resolver, as the stack applies them on top of
// its configuration, and the readers that take them out of the records of
// the resolver-settings message. A reader returns false for a value the
// stack refuses; the member read so far stays in place.
//
// The network context reads the optional overlay of CreateHostResolver
// with ReadDnsConfigOverlay, puts it into the options of a resolver that
// the new network::HostResolver then owns:
//
//   net::HostResolverManagerOptions options;
//   if (!ReadDnsConfigOverlay(*config_overrides, &options.dns_config_overrides))
//     return ReportBadMessage();
//   auto owned = net::HostResolver::CreateStandalone(net_log, options, "",
//                                                    true, false);

#ifndef SERVICES_NETWORK_HOST_RESOLVER_DNS_CONFIG_OVERLAY_H_
#define SERVICES_NETWORK_HOST_RESOLVER_DNS_CONFIG_OVERLAY_H_

#include <optional>

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/doh_provider_entry.h"
#include "services/network/public/bindings/host_resolution.lumom.h"

namespace network {

// Its hosts switch is the overrides' `clear_hosts` (`drop_hosts` in the
// settings' log form).
using DnsConfigOverlay = net::DnsConfigOverrides;

// An address of 0, 4 or 16 bytes.
[[nodiscard]] bool ReadIPAddress(const lumom::IPAddressRecord& record,
                                 net::IPAddress* out);
[[nodiscard]] bool ReadIPEndPoint(const lumom::IPEndPointRecord& record,
                                  net::IPEndPoint* out);
// Fails when the stack refuses the server's template.
[[nodiscard]] bool ReadDohServerConfig(const lumom::DohServerRecord& record,
                                       net::DohServerConfig* out);
// The servers in order; the first refused one fails the read.
[[nodiscard]] bool ReadDohConfig(const lumom::DohServerListRecord& record,
                                 net::DohConfig* out);
// Every member the message carries, in message order: an absent list,
// time or DNS-over-HTTPS configuration empties its member, an absent
// `ndots` or `attempts` leaves it as it was. The DNS-over-TLS members and
// `doh_attempts` have no place in the message and stay as they were.
[[nodiscard]] bool ReadDnsConfigOverlay(
    const lumom::ResolverSettingsOverride& record, DnsConfigOverlay* out);

// The message form of `overlay`. `attempts` travels whole; `ndots` is
// clamped to its one-byte field, -128..127, so that a large count reads back
// as 127 and never as the value of its low bits. A count of -1 reads back as
// absent, and a count below -1 is refused by the reader. The DNS-over-TLS
// members and `doh_attempts` are dropped.
lumom::ResolverSettingsOverride WriteDnsConfigOverlay(
    const DnsConfigOverlay& overlay);

}  // namespace network

#endif  // SERVICES_NETWORK_HOST_RESOLVER_DNS_CONFIG_OVERLAY_H_
