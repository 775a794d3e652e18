// DnsClient: the resolver manager's handle on the built-in DNS client. It
// merges the system's DNS configuration with the overrides into one
// effective configuration, owns the DNS session and transaction factory made
// for it and the address sorter, and answers which kinds of transactions may
// be used and when to fall back to the next kind. Used on the network
// sequence only; the manager is the one owner.

#ifndef NET_DNS_DNS_CLIENT_H_
#define NET_DNS_DNS_CLIENT_H_

#include <memory>
#include <optional>
#include <vector>

#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_session.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class AddressSorter;
class DnsTransactionFactory;
class NetLog;
class ResolveContext;
struct DnsConfigOverrides;

class DnsClient {
 public:
  // Insecure fallback failures at which insecure DNS is no longer preferred.
  static constexpr int kMaxInsecureFallbackFailures = 16;

  // A client whose sessions draw their random numbers from RandIntInRange.
  static std::unique_ptr<DnsClient> CreateClient(NetLog* net_log);
  // The same with the sessions' random numbers from `rand_int_callback`.
  static std::unique_ptr<DnsClient> CreateClientForTesting(
      NetLog* net_log, DnsSession::RandIntCallback rand_int_callback);

  virtual ~DnsClient() = default;

  // An effective configuration with at least one DNS-over-HTTPS server.
  virtual bool CanUseSecureDnsTransactions() const = 0;
  // An effective configuration with a name server, insecure use enabled, no
  // unhandled options and DNS-over-TLS not active.
  virtual bool CanUseInsecureDnsTransactions() const = 0;
  virtual bool CanQueryAdditionalTypesViaInsecureDns() const = 0;
  virtual void SetInsecureEnabled(bool enabled,
                                  bool additional_types_enabled) = 0;

  // Records "Net.DNS.FallbackFromSecureTransactionPreferred".
  virtual bool FallbackFromSecureTransactionPreferred(
      ResolveContext* resolve_context) const = 0;
  // Insecure use impossible, or at least kMaxInsecureFallbackFailures.
  virtual bool FallbackFromInsecureTransactionPreferred() const = 0;

  // Each returns whether the effective configuration changed.
  [[nodiscard]] virtual bool SetSystemConfig(
      std::optional<DnsConfig> system_config) = 0;
  [[nodiscard]] virtual bool SetConfigOverrides(
      DnsConfigOverrides config_overrides) = 0;

  // A fresh session (and factory) for the same configuration, if any.
  virtual void ReplaceCurrentSession() = 0;
  virtual DnsSession* GetCurrentSession() = 0;
  // The session's configuration; null without a session.
  virtual const DnsConfig* GetEffectiveConfig() const = 0;
  virtual const DnsHostsTable* GetHosts() const = 0;
  // The addresses configured for the DNS-over-HTTPS server whose template
  // names `endpoint`, each with its port; none when no server matches.
  virtual std::optional<std::vector<IPEndPoint>> GetPresetAddrs(
      const url::SchemeHostPortTuple& endpoint) const = 0;

  // Null without a session.
  virtual DnsTransactionFactory* GetTransactionFactory() = 0;
  virtual AddressSorter* GetAddressSorter() = 0;

  virtual void IncrementInsecureFallbackFailures() = 0;
  virtual void ClearInsecureFallbackFailures() = 0;

  // Empty without an effective configuration.
  virtual base::DictValue GetDnsConfigAsValueForNetLog() const = 0;

  virtual std::optional<DnsConfig> StoredSystemConfig() const = 0;
  virtual DnsConfigOverrides StoredConfigOverrides() const = 0;

  virtual void SetTransactionFactory(
      std::unique_ptr<DnsTransactionFactory> factory) = 0;
  virtual void SetAddressSorter(
      std::unique_ptr<AddressSorter> address_sorter) = 0;

  // The names the resolver front uses for the operations above.
  static std::unique_ptr<DnsClient> Create(NetLog* net_log) {
    return CreateClient(net_log);
  }
  DnsSession* CurrentSession() { return GetCurrentSession(); }
  void ReplaceSession() { ReplaceCurrentSession(); }
  void SetInsecureMode(bool enabled, bool additional_types_enabled) {
    SetInsecureEnabled(enabled, additional_types_enabled);
  }
  [[nodiscard]] bool SetOverrides(DnsConfigOverrides config_overrides);
  const DnsConfig* EffectiveConfig() const { return GetEffectiveConfig(); }
  bool CanUseSecureDns() const { return CanUseSecureDnsTransactions(); }
  bool CanUseInsecureDns() const { return CanUseInsecureDnsTransactions(); }
  bool PrefersFallbackFromSecure(ResolveContext* resolve_context) const {
    return FallbackFromSecureTransactionPreferred(resolve_context);
  }
  bool PrefersFallbackFromInsecure() const {
    return FallbackFromInsecureTransactionPreferred();
  }
  std::optional<std::vector<IPEndPoint>> PresetAddresses(
      const url::SchemeHostPortTuple& endpoint) const {
    return GetPresetAddrs(endpoint);
  }
  const DnsHostsTable* HostsTable() const { return GetHosts(); }
  base::DictValue ConfigAsLogValue() const {
    return GetDnsConfigAsValueForNetLog();
  }
};

}  // namespace net

#endif  // NET_DNS_DNS_CLIENT_H_
