// DNS-over-HTTPS server descriptions (DohServerConfig, the list DohConfig)
// and the built-in, read-only table of known providers (DohProviderEntry)
// that upgrades classic name servers to servers of the same provider.

#ifndef NET_DNS_DOH_PROVIDER_ENTRY_H_
#define NET_DNS_DOH_PROVIDER_ENTRY_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/values.h"
#include "net/base/ip_address.h"

namespace net {

class DohServerConfig {
 public:
  // An ordered group of addresses to connect to for the template's host.
  using Endpoints = std::vector<IPAddress>;

  // Empty template, GET, no endpoints.
  DohServerConfig();
  DohServerConfig(const DohServerConfig&);
  DohServerConfig& operator=(const DohServerConfig&);
  DohServerConfig(DohServerConfig&&);
  DohServerConfig& operator=(DohServerConfig&&);
  ~DohServerConfig();

  // None when `server_template` does not validate: it must expand, become
  // a valid "https" URL and keep the "dns" variable out of its host. A
  // template without "dns" sends its queries as POST bodies.
  static std::optional<DohServerConfig> FromStrings(
      std::string server_template, std::vector<Endpoints> endpoints = {});

  const std::string& server_template() const { return server_template_; }
  bool use_post() const { return use_post_; }
  const std::vector<Endpoints>& endpoints() const { return endpoints_; }

  // {"template": ..., "endpoints": [{"ips": [...]}, ...]}, the latter only
  // with at least one group.
  base::DictValue ToValue() const;

  // use_post follows from the template, so it is not compared.
  friend bool operator==(const DohServerConfig& a, const DohServerConfig& b);

 private:
  std::string server_template_;
  bool use_post_ = false;
  std::vector<Endpoints> endpoints_;
};

// The DNS-over-HTTPS servers of a configuration, in order of preference.
class DohConfig {
 public:
  DohConfig();
  explicit DohConfig(std::vector<DohServerConfig> servers);
  DohConfig(const DohConfig&);
  DohConfig& operator=(const DohConfig&);
  DohConfig(DohConfig&&);
  DohConfig& operator=(DohConfig&&);
  ~DohConfig();

  const std::vector<DohServerConfig>& servers() const { return servers_; }
  bool empty() const { return servers_.empty(); }

  // {"servers": [...]}.
  base::DictValue ToValue() const;

  friend bool operator==(const DohConfig& a, const DohConfig& b) {
    return a.servers_ == b.servers_;
  }

 private:
  std::vector<DohServerConfig> servers_;
};

// One known provider. Entries are made only from table rows (or by tests)
// and never copied.
class DohProviderEntry {
 public:
  using List = std::vector<const DohProviderEntry*>;

  // One row of the table, as literals.
  struct Row {
    std::string_view provider;
    const base::Feature* feature;
    std::vector<std::string_view> ip_addresses;
    std::vector<std::string_view> dns_over_tls_hostnames;
    std::string_view dns_over_https_template;
    std::vector<std::string_view> dns_over_https_server_ip_addresses;
    std::string_view ui_name;
    std::string_view privacy_policy;
    bool display_globally;
    std::vector<std::string_view> display_countries;
  };

  // The built-in table in row order: the same entries on every call, made
  // on first use and never freed.
  static const List& GetList();

  // An entry from `row`; an address literal that does not parse or a
  // template that does not validate stops the process.
  explicit DohProviderEntry(const Row& row);
  DohProviderEntry(const DohProviderEntry&) = delete;
  DohProviderEntry& operator=(const DohProviderEntry&) = delete;
  ~DohProviderEntry();

  const std::string provider;
  const base::Feature& feature;
  const std::set<IPAddress> ip_addresses;
  const std::set<std::string> dns_over_tls_hostnames;
  const DohServerConfig doh_server_config;
  const std::string ui_name;
  const std::string privacy_policy;
  const bool display_globally;
  const std::set<std::string> display_countries;
};

// The table's own name in the interfaces that speak of providers.
using DohProvider = DohProviderEntry;

// Whether `entry`'s feature switch is on (tests may force it).
bool IsDohProviderEnabled(const DohProviderEntry& entry);

}  // namespace net

#endif  // NET_DNS_DOH_PROVIDER_ENTRY_H_
