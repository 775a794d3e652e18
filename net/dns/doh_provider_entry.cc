/*
 * Turns a provider row of literals into a checked, read-only entry, and a template string into a
 * server configuration. Both paths meet in FromStrings(), which keeps a template only after
 * ValidateTemplate() has expanded it with a sample query and inspected the resulting URL. Bad
 * input ends differently by source: FromStrings() hands nullopt to its caller, while the row
 * helpers turn a bad literal into a CHECK failure. The ToValue() methods describe the finished
 * configurations as nested dictionaries.
 */
#include "net/dns/doh_provider_entry.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/check.h"
#include "net/dns/dns_features.h"
#include "net/dns/uri_template.h"
#include "url/canonical_url.h"

namespace net {

namespace {

// What the "dns" variable expands to while a template is checked; it must
// not end up in the host.
constexpr std::string_view kTestQuery = "this_is_a_test_query";

bool ValidateTemplate(std::string_view server_template, bool* use_post) {
  std::string expanded;
  std::set<std::string> vars_found;
  if (!ExpandUriTemplate(server_template, {{"dns", std::string(kTestQuery)}},
                         &expanded, &vars_found)) {
    return false;
  }
  const url::CanonicalURL url(expanded);
  if (!url.is_valid() || !url.HasScheme("https")) return false;
  if (url.ComponentView(url::HOST).find(kTestQuery) !=
      std::string_view::npos) {
    return false;
  }
  *use_post = !vars_found.contains("dns");
  return true;
}

IPAddress ParseRowAddress(std::string_view literal) {
  IPAddress address;
  CHECK(ParseIPAddressLiteral(literal, &address)) << literal;
  return address;
}

// The set sorts the addresses and drops duplicates, so the order written in the row is lost.
std::set<IPAddress> ParseAddressSet(const std::vector<std::string_view>& in) {
  std::set<IPAddress> out;
  for (std::string_view literal : in) out.insert(ParseRowAddress(literal));
  return out;
}

std::set<std::string> TextSet(const std::vector<std::string_view>& in) {
  return std::set<std::string>(in.begin(), in.end());
}

// Upgrades are switched per provider, so every row names its switch.
const base::Feature& RowFeature(const DohProviderEntry::Row& row) {
  // The entry keeps a reference, which cannot be null, so the pointer is checked before it is
  // dereferenced.
  CHECK(row.feature) << "provider " << row.provider << " has no feature";
  return *row.feature;
}

DohServerConfig RowServerConfig(const DohProviderEntry::Row& row) {
  std::vector<DohServerConfig::Endpoints> endpoints;
  // A row without server addresses gets no group at all, not one empty group.
  if (!row.dns_over_https_server_ip_addresses.empty()) {
    std::set<IPAddress> sorted =
        ParseAddressSet(row.dns_over_https_server_ip_addresses);
    endpoints.emplace_back(sorted.begin(), sorted.end());
  }
  std::optional<DohServerConfig> config = DohServerConfig::FromStrings(
      std::string(row.dns_over_https_template), std::move(endpoints));
  CHECK(config) << "provider " << row.provider << " has an invalid template";
  return std::move(*config);
}

}  // namespace

DohServerConfig::DohServerConfig() = default;
DohServerConfig::DohServerConfig(const DohServerConfig&) = default;
DohServerConfig& DohServerConfig::operator=(const DohServerConfig&) = default;
DohServerConfig::DohServerConfig(DohServerConfig&&) = default;
DohServerConfig& DohServerConfig::operator=(DohServerConfig&&) = default;
DohServerConfig::~DohServerConfig() = default;

std::optional<DohServerConfig> DohServerConfig::FromStrings(
    std::string server_template, std::vector<Endpoints> endpoints) {
  DohServerConfig config;
  // Must run before the move below, after which `server_template` no longer holds a dependable
  // value.
  if (!ValidateTemplate(server_template, &config.use_post_)) {
    return std::nullopt;
  }
  config.server_template_ = std::move(server_template);
  config.endpoints_ = std::move(endpoints);
  return config;
}

base::DictValue DohServerConfig::ToValue() const {
  base::DictValue value;
  value.SetString("template", server_template_);
  if (!endpoints_.empty()) {
    base::ListValue groups;
    for (const Endpoints& group : endpoints_) {
      base::ListValue ips;
      for (const IPAddress& ip : group) ips.AppendString(ip.ToString());
      base::DictValue group_value;
      group_value.SetList("ips", std::move(ips));
      groups.AppendDict(std::move(group_value));
    }
    value.SetList("endpoints", std::move(groups));
  }
  return value;
}

// The order of the groups, and of the addresses inside a group, counts.
bool operator==(const DohServerConfig& a, const DohServerConfig& b) {
  return a.server_template_ == b.server_template_ &&
         a.endpoints_ == b.endpoints_;
}

DohConfig::DohConfig() = default;
DohConfig::DohConfig(std::vector<DohServerConfig> servers)
    : servers_(std::move(servers)) {}
DohConfig::DohConfig(const DohConfig&) = default;
DohConfig& DohConfig::operator=(const DohConfig&) = default;
DohConfig::DohConfig(DohConfig&&) = default;
DohConfig& DohConfig::operator=(DohConfig&&) = default;
DohConfig::~DohConfig() = default;

base::DictValue DohConfig::ToValue() const {
  base::ListValue servers;
  // With no servers the loop adds nothing, and "servers" is still written as an empty list.
  for (const DohServerConfig& server : servers_) {
    servers.AppendDict(server.ToValue());
  }
  base::DictValue value;
  value.SetList("servers", std::move(servers));
  return value;
}

// Members are initialised in declaration order, so a null feature is reported before a bad
// address, and a bad address before a bad template. The texts are copied out of `row`; the feature
// is only referenced and must outlive the entry.
DohProviderEntry::DohProviderEntry(const Row& row)
    : provider(row.provider),
      feature(RowFeature(row)),
      ip_addresses(ParseAddressSet(row.ip_addresses)),
      dns_over_tls_hostnames(TextSet(row.dns_over_tls_hostnames)),
      doh_server_config(RowServerConfig(row)),
      ui_name(row.ui_name),
      privacy_policy(row.privacy_policy),
      display_globally(row.display_globally),
      display_countries(TextSet(row.display_countries)) {}

DohProviderEntry::~DohProviderEntry() = default;

bool IsDohProviderEnabled(const DohProviderEntry& entry) {
  return IsDnsFeatureEnabled(entry.feature);
}

}  // namespace net
