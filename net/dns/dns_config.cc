/*
 * Gives DnsConfig its copying, comparing and dumping. Copy assignment goes through the copy
 * constructor, which rebuilds the hosts table with CopyHosts instead of copying it directly.
 * Equality runs in two stages: EqualsIgnoreHosts compares the other fields, then Equals matches
 * the hosts entries. The copy constructor, EqualsIgnoreHosts and ToValue each list the fields by
 * hand, so a new field must be added to all three or it is silently lost, ignored or left out of
 * the dump.
 */
#include "net/dns/dns_config.h"

#include <limits>
#include <utility>

namespace net {

namespace {

base::ListValue EndpointsToValue(const std::vector<IPEndPoint>& endpoints) {
  base::ListValue list;
  for (const IPEndPoint& endpoint : endpoints) {
    list.AppendString(endpoint.ToString());
  }
  return list;
}

// The value type holds finite doubles only: a saturated period shows as the
// largest or smallest finite number of seconds.
double SecondsForValue(base::TimeDelta period) {
  // Saturated periods are caught first, as their microsecond count stands for no real length. An
  // ordinary period of 1500000 microseconds takes the last line and gives 1.5.
  if (period.IsMax()) return std::numeric_limits<double>::max();
  if (period.IsMin()) return std::numeric_limits<double>::lowest();
  return static_cast<double>(period.InMicroseconds()) / 1000000.0;
}

DnsHostsTable CopyHosts(const DnsHostsTable& source) {
  // Same bucket count as the source, load factor 1.0 as a fresh table.
  DnsHostsTable copy(source.bucket_count());
  // Set before the insert, so the entries go in under this limit; a source that keeps to it fits
  // the buckets already made without a rehash.
  copy.max_load_factor(1.0f);
  copy.insert(source.begin(), source.end());
  return copy;
}

}  // namespace

DnsConfig::DnsConfig() { hosts.max_load_factor(1.0f); }

// A field left out of this list still compiles, but each copy then holds the header's default
// instead of the source's value.
DnsConfig::DnsConfig(const DnsConfig& other)
    : nameservers(other.nameservers),
      dns_over_tls_active(other.dns_over_tls_active),
      dns_over_tls_hostname(other.dns_over_tls_hostname),
      search(other.search),
      hosts(CopyHosts(other.hosts)),
      unhandled_options(other.unhandled_options),
      append_to_multi_label_name(other.append_to_multi_label_name),
      ndots(other.ndots),
      fallback_period(other.fallback_period),
      attempts(other.attempts),
      doh_attempts(other.doh_attempts),
      rotate(other.rotate),
      use_local_ipv6(other.use_local_ipv6),
      doh_config(other.doh_config),
      secure_dns_mode(other.secure_dns_mode),
      allow_dns_over_https_upgrade(other.allow_dns_over_https_upgrade),
      fallback_doh_nameservers(other.fallback_doh_nameservers),
      should_perform_doh_fallback_upgrade(
          other.should_perform_doh_fallback_upgrade) {}

DnsConfig::DnsConfig(DnsConfig&& other) = default;

DnsConfig& DnsConfig::operator=(const DnsConfig& other) {
  if (this != &other) {
    // This object stays unchanged until the copy is complete, and hosts is again rebuilt by
    // CopyHosts.
    DnsConfig copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DnsConfig& DnsConfig::operator=(DnsConfig&& other) = default;
DnsConfig::~DnsConfig() = default;

bool DnsConfig::EqualsIgnoreHosts(const DnsConfig& d) const {
  return nameservers == d.nameservers &&
         dns_over_tls_active == d.dns_over_tls_active &&
         dns_over_tls_hostname == d.dns_over_tls_hostname &&
         search == d.search && unhandled_options == d.unhandled_options &&
         append_to_multi_label_name == d.append_to_multi_label_name &&
         ndots == d.ndots &&
         fallback_period.InMicroseconds() ==
             d.fallback_period.InMicroseconds() &&
         attempts == d.attempts && doh_attempts == d.doh_attempts &&
         rotate == d.rotate && use_local_ipv6 == d.use_local_ipv6 &&
         doh_config == d.doh_config && secure_dns_mode == d.secure_dns_mode &&
         allow_dns_over_https_upgrade == d.allow_dns_over_https_upgrade &&
         fallback_doh_nameservers == d.fallback_doh_nameservers &&
         should_perform_doh_fallback_upgrade ==
             d.should_perform_doh_fallback_upgrade;
}

bool DnsConfig::Equals(const DnsConfig& other) const {
  // The size test makes the one-way lookup below sufficient: keys are unique, so with equal counts
  // no entry of other can be left over. Without it, a table with one entry would equal a table of
  // two that includes it.
  if (!EqualsIgnoreHosts(other) || hosts.size() != other.hosts.size()) {
    return false;
  }
  for (const auto& [key, address] : hosts) {
    auto it = other.hosts.find(key);
    // A key found with another address counts as a difference too.
    if (it == other.hosts.end() || !(it->second == address)) return false;
  }
  return true;
}

base::DictValue DnsConfig::ToValue() const {
  base::DictValue value;
  value.SetList("nameservers", EndpointsToValue(nameservers));
  value.SetBool("dns_over_tls_active", dns_over_tls_active);
  value.SetString("dns_over_tls_hostname", dns_over_tls_hostname);
  base::ListValue search_list;
  for (const std::string& suffix : search) search_list.AppendString(suffix);
  value.SetList("search", std::move(search_list));
  value.SetBool("unhandled_options", unhandled_options);
  value.SetBool("append_to_multi_label_name", append_to_multi_label_name);
  value.SetInt("ndots", ndots);
  // The key is timeout although the field is fallback_period; the default of one second shows as
  // 1.0.
  value.SetDouble("timeout", SecondsForValue(fallback_period));
  value.SetInt("attempts", attempts);
  value.SetInt("doh_attempts", doh_attempts);
  value.SetBool("rotate", rotate);
  value.SetBool("use_local_ipv6", use_local_ipv6);
  value.SetInt("num_hosts", static_cast<int32_t>(hosts.size()));
  value.SetDict("doh_config", doh_config.ToValue());
  // Written as the enumerator's number, such as 0 for kOff and 2 for kSecure, so renumbering the
  // enum changes the dump.
  value.SetInt("secure_dns_mode", static_cast<int32_t>(secure_dns_mode));
  value.SetBool("allow_dns_over_https_upgrade", allow_dns_over_https_upgrade);
  value.SetList("fallback_doh_nameservers",
                EndpointsToValue(fallback_doh_nameservers));
  value.SetBool("should_perform_doh_fallback_upgrade",
                should_perform_doh_fallback_upgrade);
  return value;
}

}  // namespace net
