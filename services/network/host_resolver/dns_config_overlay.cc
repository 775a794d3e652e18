/*
 * Converts DNS override settings between the stack's types and the message records. Reading
 * descends from the whole overlay through endpoint lists and DNS-over-HTTPS servers to single
 * addresses, and the first refused value ends the read with false at each level above it. The
 * address, endpoint and server readers assign their output only on success, while ReadEndpoints
 * and ReadDnsConfigOverlay fill it as they go. Writing walks the same nesting the other way and
 * has no failure result.
 */
#include "services/network/host_resolver/dns_config_overlay.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/time/time.h"
#include "net/dns/secure_dns_mode.h"

namespace network {

namespace {

// An absent list and an empty one stay distinct: the first resets *out, the second leaves it
// present with no endpoints. If the second of three records is refused, *out is left holding just
// the first endpoint.
bool ReadEndpoints(
    const std::optional<std::vector<lumom::IPEndPointRecord>>& records,
    std::optional<std::vector<net::IPEndPoint>>* out) {
  if (!records) {
    out->reset();
    return true;
  }
  // Starts a new list, so endpoints already in *out are dropped rather than added to.
  out->emplace();
  for (const lumom::IPEndPointRecord& record : *records) {
    net::IPEndPoint endpoint;
    if (!ReadIPEndPoint(record, &endpoint)) return false;
    (*out)->push_back(endpoint);
  }
  return true;
}

std::optional<std::vector<lumom::IPEndPointRecord>> WriteEndpoints(
    const std::optional<std::vector<net::IPEndPoint>>& endpoints) {
  if (!endpoints) return std::nullopt;
  std::vector<lumom::IPEndPointRecord> records;
  for (const net::IPEndPoint& endpoint : *endpoints) {
    lumom::IPEndPointRecord record;
    const auto bytes = endpoint.address().bytes();
    record.address.address_bytes.assign(bytes.begin(), bytes.end());
    record.port = endpoint.port();
    records.push_back(std::move(record));
  }
  return records;
}

// The one-byte `ndots` field holds the count itself, never bits of a
// larger one: past 127 or below -128 the low bits could read back as another
// count, so the count stops at the field's bounds. A negative count stays
// negative, so that the reader refuses it (-1 reads as absent).
std::optional<int8_t> WriteNdots(std::optional<int32_t> ndots) {
  if (!ndots) return std::nullopt;
  // A plain cast would turn 300 into 44 and -200 into 56; clamping gives 127 and -128.
  return static_cast<int8_t>(std::clamp<int32_t>(*ndots, INT8_MIN, INT8_MAX));
}

}  // namespace

bool ReadIPAddress(const lumom::IPAddressRecord& record, net::IPAddress* out) {
  const size_t size = record.address_bytes.size();
  // Refused before *out is touched. 4 bytes is IPv4 and 16 is IPv6; 0 is accepted and yields the
  // default address, so an endpoint may carry a port with an empty address.
  if (size != 0 && size != 4 && size != 16) return false;
  if (size == 0) {
    *out = net::IPAddress();
    return true;
  }
  *out = net::IPAddress(
      std::span<const uint8_t>(record.address_bytes.data(), size));
  return true;
}

bool ReadIPEndPoint(const lumom::IPEndPointRecord& record,
                    net::IPEndPoint* out) {
  net::IPAddress address;
  if (!ReadIPAddress(record.address, &address)) return false;
  *out = net::IPEndPoint(address, record.port);
  return true;
}

bool ReadDohServerConfig(const lumom::DohServerRecord& record,
                         net::DohServerConfig* out) {
  std::vector<net::DohServerConfig::Endpoints> groups;
  for (const std::vector<lumom::IPAddressRecord>& group : record.endpoints) {
    net::DohServerConfig::Endpoints addresses;
    for (const lumom::IPAddressRecord& address_record : group) {
      net::IPAddress address;
      if (!ReadIPAddress(address_record, &address)) return false;
      addresses.push_back(address);
    }
    // Empty groups are kept, so the group count and order match the record.
    groups.push_back(std::move(addresses));
  }
  std::optional<net::DohServerConfig> config = net::DohServerConfig::FromStrings(
      record.server_template, std::move(groups));
  if (!config) return false;
  *out = std::move(*config);
  return true;
}

// All or nothing: if the third server is refused, *out keeps its former value although two were
// read. An empty list succeeds and gives a configuration without servers.
bool ReadDohConfig(const lumom::DohServerListRecord& record,
                   net::DohConfig* out) {
  std::vector<net::DohServerConfig> servers;
  for (const lumom::DohServerRecord& server_record : record.servers) {
    net::DohServerConfig server;
    if (!ReadDohServerConfig(server_record, &server)) return false;
    servers.push_back(std::move(server));
  }
  *out = net::DohConfig(std::move(servers));
  return true;
}

bool ReadDnsConfigOverlay(const lumom::ResolverSettingsOverride& record,
                          DnsConfigOverlay* out) {
  if (!ReadEndpoints(record.nameservers, &out->nameservers)) return false;
  out->search = record.search;
  out->append_to_multi_label_name = record.append_to_multi_label_name;
  if (record.ndots) {
    // Zero is a valid count. A -1 set directly in the record is refused here, whereas a -1 sent
    // through the message arrives as absent and skips this block.
    if (*record.ndots < 0) return false;
    out->ndots = *record.ndots;
  }
  if (record.timeout) {
    out->timeout = base::TimeDelta::FromMicroseconds(record.timeout->microseconds);
  } else {
    out->timeout.reset();
  }
  if (record.attempts) {
    // A refusal here leaves the members above already processed and those from rotate on as they
    // were.
    if (*record.attempts < 0) return false;
    out->attempts = *record.attempts;
  }
  out->rotate = record.rotate;
  out->use_local_ipv6 = record.use_local_ipv6;
  if (record.doh_config) {
    // Read into a local, so a refused server leaves the previous doh_config in place.
    net::DohConfig doh;
    if (!ReadDohConfig(*record.doh_config, &doh)) return false;
    out->doh_config = std::move(doh);
  } else {
    out->doh_config.reset();
  }
  if (record.secure_dns_mode) {
    CHECK(*record.secure_dns_mode >= 0 && *record.secure_dns_mode <= 2);
    out->secure_dns_mode = static_cast<net::SecureDnsMode>(*record.secure_dns_mode);
  } else {
    out->secure_dns_mode.reset();
  }
  out->allow_dns_over_https_upgrade = record.allow_dns_over_https_upgrade;
  if (!ReadEndpoints(record.fallback_doh_nameservers,
                     &out->fallback_doh_nameservers)) {
    return false;
  }
  out->clear_hosts = record.clear_hosts;
  return true;
}

lumom::ResolverSettingsOverride WriteDnsConfigOverlay(
    const DnsConfigOverlay& overlay) {
  lumom::ResolverSettingsOverride record;
  record.nameservers = WriteEndpoints(overlay.nameservers);
  record.search = overlay.search;
  record.append_to_multi_label_name = overlay.append_to_multi_label_name;
  record.ndots = WriteNdots(overlay.ndots);
  record.clear_hosts = overlay.clear_hosts;
  if (overlay.timeout) {
    lumom::TimeRecord time;
    // A timeout of 1500 ms is written as 1500000, the unit ReadDnsConfigOverlay expects.
    time.microseconds = overlay.timeout->InMicroseconds();
    record.timeout = time;
  }
  record.attempts = overlay.attempts;
  record.rotate = overlay.rotate;
  record.use_local_ipv6 = overlay.use_local_ipv6;
  if (overlay.secure_dns_mode) {
    const int32_t mode = static_cast<int32_t>(*overlay.secure_dns_mode);
    // 0 to 2 is the range the reader accepts; a further mode needs both checks widened.
    CHECK(mode >= 0 && mode <= 2);
    record.secure_dns_mode = mode;
  }
  if (overlay.doh_config) {
    lumom::DohServerListRecord list;
    for (const net::DohServerConfig& server : overlay.doh_config->servers()) {
      lumom::DohServerRecord server_record;
      server_record.server_template = server.server_template();
      for (const net::DohServerConfig::Endpoints& group : server.endpoints()) {
        std::vector<lumom::IPAddressRecord> addresses;
        for (const net::IPAddress& address : group) {
          lumom::IPAddressRecord address_record;
          const auto bytes = address.bytes();
          address_record.address_bytes.assign(bytes.begin(), bytes.end());
          addresses.push_back(std::move(address_record));
        }
        server_record.endpoints.push_back(std::move(addresses));
      }
      list.servers.push_back(std::move(server_record));
    }
    // A configuration without servers is still written as a present, empty list, which reads back
    // differently from an absent one.
    record.doh_config = std::move(list);
  }
  record.allow_dns_over_https_upgrade = overlay.allow_dns_over_https_upgrade;
  record.fallback_doh_nameservers =
      WriteEndpoints(overlay.fallback_doh_nameservers);
  return record;
}

}  // namespace network
