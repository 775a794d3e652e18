/*
 * Runs each request's target through the mapping rules and passes the result to the wrapped
 * resolver. Both CreateRequest overloads and CreateServiceEndpointRequest share Rewrite; when it
 * returns nothing they hand back a request object that fails, so the failure shows up at Start.
 * Rewriting happens at creation, so new rules do not affect requests that already exist. The
 * remaining calls go straight through.
 */
#include "net/dns/mapping_host_resolver.h"

#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"
#include "net/dns/canary_domain_service.h"
#include "url/canonical_url.h"

namespace net {

namespace {

// A replacement host that can never resolve: mapping a name to it makes
// the name fail.
constexpr std::string_view kNotFoundHost = "^NOTFOUND";

}  // namespace

// The rules start out empty rather than null, so Rewrite works before SetRulesFromString is
// called. The check reads the member because the parameter has been moved from.
MappingHostResolver::MappingHostResolver(std::unique_ptr<HostResolver> impl)
    : impl_(std::move(impl)), rules_(std::make_unique<HostMappingRules>()) {
  CHECK(impl_);
}

MappingHostResolver::~MappingHostResolver() = default;

void MappingHostResolver::SetRulesFromString(std::string_view rules_text) {
  rules_->SetRulesFromString(rules_text);
}

// Keeps the form of the target: one with a scheme comes back with a scheme, a bare host and port
// as such. The callers' AsSchemeHostPort and AsHostAndPort rely on it.
std::optional<ResolveTarget> MappingHostResolver::Rewrite(
    ResolveTarget target) const {
  if (target.HasScheme()) {
    url::CanonicalURL url = target.AsSchemeHostPort().ToURL();
    switch (rules_->RewriteUrl(&url)) {
      // A "^NOTFOUND" replacement ends up here, as it does not make a valid URL.
      case HostMappingRules::RewriteResult::INVALID_REWRITE:
        return std::nullopt;
      case HostMappingRules::RewriteResult::REWRITTEN:
        return ResolveTarget(url::SchemeHostPortTuple(url));
      case HostMappingRules::RewriteResult::NO_MATCHING_RULE:
        return target;
    }
    // Each case above returns, so only a value outside the enum gets here.
    CHECK(false) << "unknown URL mapping outcome";
  }
  HostAndPort host = target.AsHostAndPort();
  rules_->RewriteHost(&host);
  // This form has no invalid outcome to report, so the marker is compared by name.
  if (host.host() == kNotFoundHost) return std::nullopt;
  return ResolveTarget(std::move(host));
}

void MappingHostResolver::OnShutdown() { impl_->OnShutdown(); }

std::unique_ptr<HostResolveRequest> MappingHostResolver::CreateRequest(
    url::SchemeHostPortTuple host,
    NetworkAnonymizationKey network_anonymization_key, SourcedNetLog net_log,
    std::optional<ResolveOptions> optional_parameters) {
  std::optional<ResolveTarget> target = Rewrite(ResolveTarget(std::move(host)));
  if (!target) return CreateFailingRequest(ERR_NAME_NOT_RESOLVED);
  return impl_->CreateRequest(
      target->AsSchemeHostPort(), std::move(network_anonymization_key),
      std::move(net_log), std::move(optional_parameters));
}

std::unique_ptr<HostResolveRequest> MappingHostResolver::CreateRequest(
    const HostAndPort& host,
    const NetworkAnonymizationKey& network_anonymization_key,
    const SourcedNetLog& net_log,
    const std::optional<ResolveOptions>& optional_parameters) {
  std::optional<ResolveTarget> target = Rewrite(ResolveTarget(host));
  if (!target) return CreateFailingRequest(ERR_NAME_NOT_RESOLVED);
  return impl_->CreateRequest(target->AsHostAndPort(),
                              network_anonymization_key, net_log,
                              optional_parameters);
}

std::unique_ptr<ServiceEndpointRequest>
MappingHostResolver::CreateServiceEndpointRequest(
    ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, ResolveOptions parameters) {
  std::optional<ResolveTarget> target = Rewrite(std::move(host));
  if (!target)
    return CreateFailingServiceEndpointRequest(ERR_NAME_NOT_RESOLVED);
  return impl_->CreateServiceEndpointRequest(
      *std::move(target), std::move(network_anonymization_key),
      std::move(net_log), std::move(parameters));
}

std::unique_ptr<MdnsListener> MappingHostResolver::CreateMdnsListener(
    const HostAndPort& host, DnsQueryType query_type) {
  return impl_->CreateMdnsListener(host, query_type);
}

std::unique_ptr<DohProbeRequest> MappingHostResolver::CreateDohProbeRequest() {
  return impl_->CreateDohProbeRequest();
}

HostCache* MappingHostResolver::GetHostCache() { return impl_->GetHostCache(); }

// Shows the inner resolver's configuration; the mapping rules are not added to it.
base::DictValue MappingHostResolver::GetDnsConfigAsValue() const {
  return impl_->GetDnsConfigAsValue();
}

void MappingHostResolver::SetRequestContextForProbes(
    URLRequestContext* url_request_context) {
  impl_->SetRequestContextForProbes(url_request_context);
}

bool MappingHostResolver::IsHappyEyeballsV3Enabled() const {
  return impl_->IsHappyEyeballsV3Enabled();
}

HostResolverManager* MappingHostResolver::GetManager() {
  return impl_->GetManager();
}

std::unique_ptr<CanaryDomainService>
MappingHostResolver::CreateCanaryDomainService() {
  return impl_->CreateCanaryDomainService();
}

}  // namespace net
