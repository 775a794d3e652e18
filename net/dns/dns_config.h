// DnsConfig: how the built-in DNS client resolves names (name servers,
// search rules, retry and timing budget, DNS-over-HTTPS servers and mode).
// A plain value, copied freely on the network sequence.

#ifndef NET_DNS_DNS_CONFIG_H_
#define NET_DNS_DNS_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "net/base/address_family.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/doh_provider_entry.h"
#include "net/dns/secure_dns_mode.h"

namespace net {

struct DnsHostsKey {
  std::string name;
  AddressFamily family = ADDRESS_FAMILY_UNSPECIFIED;
  friend bool operator==(const DnsHostsKey&, const DnsHostsKey&) = default;
};

struct DnsHostsKeyHash {
  size_t operator()(const DnsHostsKey& key) const {
    return std::hash<std::string>()(key.name) +
           static_cast<size_t>(key.family);
  }
};

// Static name-to-address entries; one address per name and family.
using DnsHostsTable = std::unordered_map<DnsHostsKey, IPAddress, DnsHostsKeyHash>;

struct DnsConfig {
  DnsConfig();
  DnsConfig(const DnsConfig& other);
  DnsConfig(DnsConfig&& other);
  DnsConfig& operator=(const DnsConfig& other);
  DnsConfig& operator=(DnsConfig&& other);
  ~DnsConfig();

  // Every field but `hosts`, in declaration order.
  bool EqualsIgnoreHosts(const DnsConfig& other) const;
  // EqualsIgnoreHosts, and the same hosts entries in any order.
  bool Equals(const DnsConfig& other) const;
  friend bool operator==(const DnsConfig& a, const DnsConfig& b) {
    return a.Equals(b);
  }

  // Usable when it names at least one classic or DNS-over-HTTPS server.
  bool IsValid() const { return !nameservers.empty() || !doh_config.empty(); }

  // The form written to the event log and the resolver's dump; of the
  // hosts table only its size.
  base::DictValue ToValue() const;

  std::vector<IPEndPoint> nameservers;
  bool dns_over_tls_active = false;
  std::string dns_over_tls_hostname;
  std::vector<std::string> search;
  DnsHostsTable hosts;
  // The source held options the built-in client does not handle.
  bool unhandled_options = false;
  // A name with a dot still gets the search suffixes.
  bool append_to_multi_label_name = true;
  // A name with at least this many dots is also tried as given, first.
  int32_t ndots = 1;
  // Base wait before a transaction starts its next attempt.
  base::TimeDelta fallback_period = base::TimeDelta::FromSeconds(1);
  // Tries per classic server in one query, and the consecutive failures at
  // which any server counts as failing.
  int32_t attempts = 2;
  int32_t doh_attempts = 1;
  // The first classic server moves on by one for every query.
  bool rotate = false;
  bool use_local_ipv6 = false;
  DohConfig doh_config;
  SecureDnsMode secure_dns_mode = SecureDnsMode::kOff;
  bool allow_dns_over_https_upgrade = false;
  std::vector<IPEndPoint> fallback_doh_nameservers;
  bool should_perform_doh_fallback_upgrade = false;
};

}  // namespace net

#endif  // NET_DNS_DNS_CONFIG_H_
