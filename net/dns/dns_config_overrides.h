// DnsConfigOverrides: values imposed on top of the DNS configuration read
// from the system. An absent field leaves the base value alone.

#ifndef NET_DNS_DNS_CONFIG_OVERRIDES_H_
#define NET_DNS_DNS_CONFIG_OVERRIDES_H_

#include <optional>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/dns_config.h"
#include "net/dns/doh_provider_entry.h"
#include "net/dns/secure_dns_mode.h"

namespace net {

struct DnsConfigOverrides {
  DnsConfigOverrides();
  DnsConfigOverrides(const DnsConfigOverrides&);
  DnsConfigOverrides& operator=(const DnsConfigOverrides&);
  DnsConfigOverrides(DnsConfigOverrides&&);
  DnsConfigOverrides& operator=(DnsConfigOverrides&&);
  ~DnsConfigOverrides();

  // Every optional field present and clear_hosts set: the base is ignored.
  bool OverridesEverything() const;
  // The base (or, when everything is overridden, a default configuration)
  // with every present field replaced, and the hosts emptied when asked.
  DnsConfig ApplyOverrides(const DnsConfig& config) const;

  friend bool operator==(const DnsConfigOverrides&,
                         const DnsConfigOverrides&) = default;

  std::optional<std::vector<IPEndPoint>> nameservers;
  std::optional<bool> dns_over_tls_active;
  std::optional<std::string> dns_over_tls_hostname;
  std::optional<std::vector<std::string>> search;
  std::optional<bool> append_to_multi_label_name;
  std::optional<int32_t> ndots;
  // The fallback period between servers.
  std::optional<base::TimeDelta> timeout;
  std::optional<int32_t> attempts;
  std::optional<int32_t> doh_attempts;
  std::optional<bool> rotate;
  std::optional<bool> use_local_ipv6;
  std::optional<DohConfig> doh_config;
  std::optional<SecureDnsMode> secure_dns_mode;
  std::optional<bool> allow_dns_over_https_upgrade;
  std::optional<std::vector<IPEndPoint>> fallback_doh_nameservers;
  bool clear_hosts = false;
};

// The name the resolver manager's options use for the record, and its
// comparison.
using DnsConfigOverrideSet = DnsConfigOverrides;
inline bool DnsConfigOverridesEqual(const DnsConfigOverrides& a,
                                    const DnsConfigOverrides& b) {
  return a == b;
}

}  // namespace net

#endif  // NET_DNS_DNS_CONFIG_OVERRIDES_H_
