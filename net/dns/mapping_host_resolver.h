// MappingHostResolver: rewrites the host (and maybe the port) of every
// request through HostMappingRules before an inner resolver it owns sees
// it. A name mapped to "^NOTFOUND" fails with ERR_NAME_NOT_RESOLVED at
// Start, and the inner resolver never hears of it.

#ifndef NET_DNS_MAPPING_HOST_RESOLVER_H_
#define NET_DNS_MAPPING_HOST_RESOLVER_H_

#include <memory>
#include <optional>
#include <string_view>

#include "net/base/host_mapping_rules.h"
#include "net/dns/host_resolver.h"

namespace net {

class MappingHostResolver final : public HostResolver {
 public:
  explicit MappingHostResolver(std::unique_ptr<HostResolver> impl);
  MappingHostResolver(const MappingHostResolver&) = delete;
  MappingHostResolver& operator=(const MappingHostResolver&) = delete;
  ~MappingHostResolver() override;

  void OnShutdown() override;
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host,
      NetworkAnonymizationKey network_anonymization_key, SourcedNetLog net_log,
      std::optional<ResolveOptions> optional_parameters) override;
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host,
      const NetworkAnonymizationKey& network_anonymization_key,
      const SourcedNetLog& net_log,
      const std::optional<ResolveOptions>& optional_parameters) override;
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, ResolveOptions parameters) override;
  std::unique_ptr<DohProbeRequest> CreateDohProbeRequest() override;
  // Forwarded: a client's mDNS listener must not find a resolver that
  // cannot make one.
  std::unique_ptr<MdnsListener> CreateMdnsListener(
      const HostAndPort& host, DnsQueryType query_type) override;
  HostCache* GetHostCache() override;
  base::DictValue GetDnsConfigAsValue() const override;
  void SetRequestContextForProbes(
      URLRequestContext* url_request_context) override;
  bool IsHappyEyeballsV3Enabled() const override;
  HostResolverManager* GetManager() override;
  std::unique_ptr<CanaryDomainService> CreateCanaryDomainService() override;

  // Replaces the rules; rules that do not parse are logged and skipped.
  void SetRulesFromString(std::string_view rules_text);

 private:
  // The rewritten target, or nothing when the name must fail to resolve.
  std::optional<ResolveTarget> Rewrite(ResolveTarget target) const;

  std::unique_ptr<HostResolver> impl_;
  // Declared after the inner resolver so that the rules go first.
  std::unique_ptr<HostMappingRules> rules_;
};

}  // namespace net

#endif  // NET_DNS_MAPPING_HOST_RESOLVER_H_
