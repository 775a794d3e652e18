/*
 * Lays optional values over a base DNS configuration. ApplyOverrides picks its starting point with
 * OverridesEverything, replaces each field whose override is present and then empties the hosts if
 * asked. The base itself is not changed; the result is a separate configuration.
 */
#include "net/dns/dns_config_overrides.h"

namespace net {

DnsConfigOverrides::DnsConfigOverrides() = default;
DnsConfigOverrides::DnsConfigOverrides(const DnsConfigOverrides&) = default;
DnsConfigOverrides& DnsConfigOverrides::operator=(const DnsConfigOverrides&) =
    default;
DnsConfigOverrides::DnsConfigOverrides(DnsConfigOverrides&&) = default;
DnsConfigOverrides& DnsConfigOverrides::operator=(DnsConfigOverrides&&) =
    default;
DnsConfigOverrides::~DnsConfigOverrides() = default;

// Asks for presence, not for value: a dns_over_tls_active that holds false counts. A new optional
// field belongs here as well as in ApplyOverrides.
bool DnsConfigOverrides::OverridesEverything() const {
  return nameservers && dns_over_tls_active && dns_over_tls_hostname &&
         search && append_to_multi_label_name && ndots && timeout &&
         attempts && doh_attempts && rotate && use_local_ipv6 && doh_config &&
         secure_dns_mode && allow_dns_over_https_upgrade &&
         fallback_doh_nameservers && clear_hosts;
}

namespace {

template <typename T>
void Override(const std::optional<T>& value, T* field) {
  // A present false or empty list replaces the field too.
  if (value) *field = *value;
}

}  // namespace

DnsConfig DnsConfigOverrides::ApplyOverrides(const DnsConfig& config) const {
  // unhandled_options and should_perform_doh_fallback_upgrade have no override, so this choice
  // alone settles them: the base's values, or false when everything is overridden.
  DnsConfig overridden = OverridesEverything() ? DnsConfig() : config;
  Override(nameservers, &overridden.nameservers);
  Override(dns_over_tls_active, &overridden.dns_over_tls_active);
  Override(dns_over_tls_hostname, &overridden.dns_over_tls_hostname);
  Override(search, &overridden.search);
  Override(append_to_multi_label_name, &overridden.append_to_multi_label_name);
  Override(ndots, &overridden.ndots);
  Override(timeout, &overridden.fallback_period);
  Override(attempts, &overridden.attempts);
  Override(doh_attempts, &overridden.doh_attempts);
  Override(rotate, &overridden.rotate);
  Override(use_local_ipv6, &overridden.use_local_ipv6);
  Override(doh_config, &overridden.doh_config);
  Override(secure_dns_mode, &overridden.secure_dns_mode);
  Override(allow_dns_over_https_upgrade,
           &overridden.allow_dns_over_https_upgrade);
  Override(fallback_doh_nameservers, &overridden.fallback_doh_nameservers);
  if (clear_hosts) overridden.hosts.clear();
  return overridden;
}

}  // namespace net
