#include "net/dns/dns_client.h"

#include <utility>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "net/base/ip_address.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_session.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/dns_util.h"
#include "net/dns/resolve_context.h"
#include "net/dns/uri_template.h"
#include "net/log/net_log.h"
#include "url/canonical_url.h"

namespace net {

// Automatic mode may upgrade to the fallback DoH servers even when the name
// servers are local (off by default).
constinit const base::Feature kDohFallbackAllowedWithLocalNameservers{
    "DohFallbackAllowedWithLocalNameservers",
    base::FEATURE_DISABLED_BY_DEFAULT};
// Automatic mode may fall back to a configured list of DoH servers.
constinit const base::Feature kAddAutomaticWithDohFallbackMode{
    "AddAutomaticWithDohFallbackMode", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Values of "Net.DNS.FallbackFromSecureTransactionPreferred".
enum SecureFallbackReason : int32_t {
  kSecureAvailable = 0,
  kSecureUnusable = 1,
  kNoAvailableServers = 4,
  kSecureFallbackReasonLimit = 5,
};

void RecordSecureFallback(SecureFallbackReason reason) {
  base::RecordHistogramExactLinear(
      "Net.DNS.FallbackFromSecureTransactionPreferred", reason,
      kSecureFallbackReasonLimit);
}

// In automatic mode, gives a configuration without DoH servers those of the
// providers that run its DNS-over-TLS host or its name servers, or else its
// fallback list.
void UpgradeConfigToDoh(DnsConfig* config) {
  const bool has_doh = !config->doh_config.empty();
  if (has_doh || config->unhandled_options ||
      !config->allow_dns_over_https_upgrade ||
      config->secure_dns_mode != SecureDnsMode::kAutomatic) {
    base::RecordHistogramBoolean(
        "Net.DNS.UpgradeConfig.Ineligible.DohSpecified", has_doh);
    base::RecordHistogramBoolean(
        "Net.DNS.UpgradeConfig.Ineligible.UnhandledOptions",
        config->unhandled_options);
    return;
  }
  if (!config->dns_over_tls_hostname.empty()) {
    config->doh_config =
        DohConfig(GetDohUpgradeServersFromDotHostname(config->dns_over_tls_hostname));
    base::RecordHistogramBoolean("Net.DNS.UpgradeConfig.DotUpgradeSucceeded",
                                 !config->doh_config.empty());
    return;
  }
  bool has_public = false;
  for (const IPEndPoint& server : config->nameservers) {
    has_public |= IsGloballyRoutable(server.address());
  }
  base::RecordHistogramBoolean(
      "Net.DNS.UpgradeConfig.HasPublicInsecureNameserver", has_public);
  config->doh_config =
      DohConfig(GetDohUpgradeServersFromNameservers(config->nameservers));
  if (config->doh_config.empty()) {
    bool has_loopback = false;
    bool has_private = false;
    for (const IPEndPoint& server : config->nameservers) {
      const bool loopback = IsLoopbackAddress(server.address());
      has_loopback |= loopback;
      has_private |= !loopback && !IsGloballyRoutable(server.address());
    }
    base::RecordHistogramExactLinear(
        "Net.DNS.UpgradeConfigFailed.LocalNameserverState",
        2 * has_private + has_loopback, 4);
    const bool local_allowed =
        (!has_loopback && !has_private) ||
        base::IsFeatureEnabled(kDohFallbackAllowedWithLocalNameservers);
    if (!config->fallback_doh_nameservers.empty() && local_allowed &&
        base::IsFeatureEnabled(kAddAutomaticWithDohFallbackMode)) {
      config->doh_config = DohConfig(
          GetDohUpgradeServersFromNameservers(config->fallback_doh_nameservers));
      config->should_perform_doh_fallback_upgrade =
          !config->doh_config.empty();
    }
  }
  base::RecordHistogramBoolean(
      "Net.DNS.UpgradeConfig.InsecureUpgradeWithFallbackSucceeded",
      config->should_perform_doh_fallback_upgrade);
  base::RecordHistogramBoolean("Net.DNS.UpgradeConfig.InsecureUpgradeSucceeded",
                               !config->doh_config.empty());
}

class DnsClientImpl final : public DnsClient {
 public:
  DnsClientImpl(NetLog* net_log, DnsSession::RandIntCallback rand_int_callback)
      : address_sorter_(CreateDefaultAddressSorter()),
        net_log_(net_log),
        rand_int_callback_(std::move(rand_int_callback)) {}

  ~DnsClientImpl() override {
    // Transactions hold the session; the factory goes first.
    factory_.reset();
  }

  bool CanUseSecureDnsTransactions() const override {
    const DnsConfig* config = GetEffectiveConfig();
    return config && !config->doh_config.empty();
  }

  bool CanUseInsecureDnsTransactions() const override {
    const DnsConfig* config = GetEffectiveConfig();
    return config && !config->nameservers.empty() && insecure_enabled_ &&
           !config->unhandled_options && !config->dns_over_tls_active;
  }

  bool CanQueryAdditionalTypesViaInsecureDns() const override {
    return can_query_additional_types_via_insecure_;
  }

  void SetInsecureEnabled(bool enabled,
                          bool additional_types_enabled) override {
    insecure_enabled_ = enabled;
    can_query_additional_types_via_insecure_ = additional_types_enabled;
  }

  bool FallbackFromSecureTransactionPreferred(
      ResolveContext* resolve_context) const override {
    if (!CanUseSecureDnsTransactions()) {
      RecordSecureFallback(kSecureUnusable);
      return true;
    }
    const bool none_available =
        resolve_context->NumAvailableDohServers(session_.get()) == 0;
    RecordSecureFallback(none_available ? kNoAvailableServers
                                        : kSecureAvailable);
    return none_available;
  }

  bool FallbackFromInsecureTransactionPreferred() const override {
    return !CanUseInsecureDnsTransactions() ||
           insecure_fallback_failures_ >= kMaxInsecureFallbackFailures;
  }

  bool SetSystemConfig(std::optional<DnsConfig> system_config) override {
    if (system_config == system_config_) return false;
    system_config_ = std::move(system_config);
    return UpdateDnsConfig();
  }

  bool SetConfigOverrides(DnsConfigOverrides config_overrides) override {
    if (config_overrides == config_overrides_) return false;
    config_overrides_ = std::move(config_overrides);
    return UpdateDnsConfig();
  }

  void ReplaceCurrentSession() override {
    if (!session_) return;
    UpdateSession(session_->config());
  }

  DnsSession* GetCurrentSession() override { return session_.get(); }

  const DnsConfig* GetEffectiveConfig() const override {
    return session_ ? &session_->config() : nullptr;
  }

  const DnsHostsTable* GetHosts() const override {
    const DnsConfig* config = GetEffectiveConfig();
    return config ? &config->hosts : nullptr;
  }

  std::optional<std::vector<IPEndPoint>> GetPresetAddrs(
      const url::SchemeHostPortTuple& endpoint) const override {
    const DnsConfig* config = GetEffectiveConfig();
    if (!config) return std::nullopt;
    for (const DohServerConfig& server : config->doh_config.servers()) {
      std::optional<url::CanonicalURL> server_url =
          GetURLFromTemplateWithoutParameters(server.server_template());
      if (!server_url || url::SchemeHostPortTuple(*server_url) != endpoint) {
        continue;
      }
      std::vector<IPEndPoint> addresses;
      for (const DohServerConfig::Endpoints& group : server.endpoints()) {
        for (const IPAddress& address : group) {
          addresses.emplace_back(address, endpoint.port());
        }
      }
      return addresses;
    }
    return std::nullopt;
  }

  DnsTransactionFactory* GetTransactionFactory() override {
    return session_ ? factory_.get() : nullptr;
  }

  AddressSorter* GetAddressSorter() override { return address_sorter_.get(); }

  void IncrementInsecureFallbackFailures() override {
    ++insecure_fallback_failures_;
  }
  void ClearInsecureFallbackFailures() override {
    insecure_fallback_failures_ = 0;
  }

  base::DictValue GetDnsConfigAsValueForNetLog() const override {
    const DnsConfig* config = GetEffectiveConfig();
    if (!config) return base::DictValue();
    base::DictValue value = config->ToValue();
    value.SetBool("can_use_secure_dns_transactions", CanUseSecureDnsTransactions());
    value.SetBool("can_use_insecure_dns_transactions",
                  CanUseInsecureDnsTransactions());
    return value;
  }

  std::optional<DnsConfig> StoredSystemConfig() const override {
    return system_config_;
  }
  DnsConfigOverrides StoredConfigOverrides() const override {
    return config_overrides_;
  }

  void SetTransactionFactory(
      std::unique_ptr<DnsTransactionFactory> factory) override {
    factory_ = std::move(factory);
  }
  void SetAddressSorter(
      std::unique_ptr<AddressSorter> address_sorter) override {
    address_sorter_ = std::move(address_sorter);
  }

 private:
  std::optional<DnsConfig> BuildEffectiveConfig() const {
    DnsConfig config;
    if (config_overrides_.OverridesEverything()) {
      config = config_overrides_.ApplyOverrides(DnsConfig());
    } else if (system_config_) {
      config = config_overrides_.ApplyOverrides(*system_config_);
    } else {
      return std::nullopt;
    }
    config.should_perform_doh_fallback_upgrade = false;
    UpgradeConfigToDoh(&config);
    if (config.unhandled_options) config.nameservers.clear();
    if (!config.IsValid()) return std::nullopt;
    return config;
  }

  bool UpdateDnsConfig() {
    std::optional<DnsConfig> config = BuildEffectiveConfig();
    const DnsConfig* current = GetEffectiveConfig();
    if ((!current && !config) || (current && config && *current == *config)) {
      return false;
    }
    insecure_fallback_failures_ = 0;
    UpdateSession(std::move(config));
    if (net_log_ && net_log_->IsCapturing()) {
      net_log_->AddEntryNow(NetLogEventType::DNS_CONFIG_CHANGED,
                            NetLogSource(NetLogSourceType::NONE,
                                         net_log_->NextId()),
                            NetLogEventPhase::NONE,
                            GetDnsConfigAsValueForNetLog());
    }
    return true;
  }

  void UpdateSession(std::optional<DnsConfig> config) {
    // The new session exists before the old one goes, so the two never
    // share an address: resolve contexts tell sessions apart by identity.
    DnsSessionRef session;
    if (config) {
      session = DnsSessionRef(
          new DnsSession(*config, rand_int_callback_, net_log_));
    }
    factory_.reset();
    session_ = std::move(session);
    if (session_) factory_ = DnsTransactionFactory::CreateFactory(session_.get());
  }

  bool insecure_enabled_ = false;
  bool can_query_additional_types_via_insecure_ = false;
  int insecure_fallback_failures_ = 0;
  std::optional<DnsConfig> system_config_;
  DnsConfigOverrides config_overrides_;
  DnsSessionRef session_;
  std::unique_ptr<DnsTransactionFactory> factory_;
  std::unique_ptr<AddressSorter> address_sorter_;
  NetLog* const net_log_;
  const DnsSession::RandIntCallback rand_int_callback_;
};

}  // namespace

bool DnsClient::SetOverrides(DnsConfigOverrides config_overrides) {
  return SetConfigOverrides(std::move(config_overrides));
}

std::unique_ptr<DnsClient> DnsClient::CreateClient(NetLog* net_log) {
  return std::make_unique<DnsClientImpl>(
      net_log, base::BindReusable(&base::RandIntInRange));
}

std::unique_ptr<DnsClient> DnsClient::CreateClientForTesting(
    NetLog* net_log, DnsSession::RandIntCallback rand_int_callback) {
  return std::make_unique<DnsClientImpl>(net_log, std::move(rand_int_callback));
}

}  // namespace net
