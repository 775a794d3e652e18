// The network context's host resolution rows, over the request context's
// resolver, and the auxiliary services it hands out: net-log exporters,
// one per pipe, and the mDNS responders of one manager made on first use.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/host_resolver.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/host_resolver/dns_config_overlay.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/host_resolver.lumom.h"

namespace network {

namespace {

// Tells `client` at once that the connection allowlist refused the host.
void ReplyNetworkAccessRevoked(lumo::PendingRemoteHandle client) {
  if (!client.is_valid()) return;
  lumom::ResolveHostClientRemote remote(client.PassPipe(),
                                        base::GetCurrentSequencedTaskRunner());
  lumom::ResolutionErrorInfoRecord error_info;
  error_info.error = net::ERR_NETWORK_ACCESS_REVOKED;
  error_info.secure_network_error = false;
  remote->OnResolveComplete(net::ERR_NETWORK_ACCESS_REVOKED, error_info,
                            lumom::AddressListRecord(), {});
}

}  // namespace

void NetworkContext::ResolveHost(
    const lumom::HostResolverHost& host,
    const lumom::NetworkAnonymizationKey& key,
    std::optional<lumom::ResolveHostParameters> optional_parameters,
    lumo::PendingRemoteHandle response_client) {
  if (optional_parameters && optional_parameters->connection_allowlist_token) {
    const lumom::TokenRecord& record =
        *optional_parameters->connection_allowlist_token;
    std::optional<base::OpaqueToken> token =
        base::OpaqueToken::FromHalves(record.high, record.low);
    if (token && !IsHostAllowedByConnectionAllowlist(
                     *token, host, AnonymizationKeyFromRecord(key))) {
      ReplyNetworkAccessRevoked(std::move(response_client));
      return;
    }
  }
  net::URLRequestContextImpl* context = request_context_impl();
  // Without a resolver to ask the client's pipe closes unanswered.
  if (!context || !context->host_resolver()) return;
  if (!internal_host_resolver_) {
    internal_host_resolver_ = std::make_unique<HostResolver>(
        context->host_resolver(), context->net_log());
  }
  internal_host_resolver_->ResolveHost(host, key, std::move(optional_parameters),
                                       std::move(response_client));
}

void NetworkContext::CreateHostResolver(
    const std::optional<lumom::ResolverSettingsOverride>& config_overrides,
    lumo::PendingReceiverHandle host_resolver) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->host_resolver()) return;
  net::HostResolver* resolver = context->host_resolver();
  std::unique_ptr<net::HostResolver> owned_resolver;
  if (config_overrides && *config_overrides != lumom::ResolverSettingsOverride()) {
    // A resolver of its own, whose built-in client uses the given settings.
    // The message has no place for the DNS-over-TLS settings and the
    // DNS-over-HTTPS attempts: they take the defaults of a configuration,
    // so that settings naming every member the message carries replace the
    // whole configuration (this program reads none from the system).
    net::HostResolverManagerOptions options;
    options.insecure_dns_client_enabled = true;
    options.additional_types_via_insecure_dns_enabled = false;
    const net::DnsConfig defaults;
    options.dns_config_overrides.dns_over_tls_active =
        defaults.dns_over_tls_active;
    options.dns_config_overrides.dns_over_tls_hostname =
        defaults.dns_over_tls_hostname;
    options.dns_config_overrides.doh_attempts = defaults.doh_attempts;
    if (!ReadDnsConfigOverlay(*config_overrides,
                              &options.dns_config_overrides)) {
      static constexpr char kBadOverrides[] =
          "NetworkContext: DNS configuration overrides the resolver refuses";
      if (lumo::MessageDispatchContext::Current())
        lumo::ReportBadMessageForCurrent(kBadOverrides);
      LOG(ERROR) << kBadOverrides;
      if (receiver_) receiver_->client()->RaiseError();
      return;
    }
    // Settings that leave members out apply over the system's
    // configuration, which this program does not read: such a resolver
    // resolves through the system's resolver instead.
    if (!options.dns_config_overrides.OverridesEverything()) {
      LOG(WARNING) << "NetworkContext: DNS configuration overrides without "
                      "every member leave resolution to the system resolver";
    }
    owned_resolver = net::HostResolver::CreateStandalone(
        context->net_log(), std::move(options), /*host_mapping_rules=*/"",
        /*enable_caching=*/true, /*enable_stale=*/false);
    resolver = owned_resolver.get();
  }
  auto bound = std::make_unique<HostResolver>(
      std::move(host_resolver),
      base::BindSingleUse(&NetworkContext::ForgetHostResolver, this), resolver,
      std::move(owned_resolver), context->net_log());
  HostResolver* raw = bound.get();
  host_resolvers_.emplace(raw, std::move(bound));
}

void NetworkContext::ForgetHostResolver(HostResolver* resolver) {
  auto it = host_resolvers_.find(resolver);
  CHECK(it != host_resolvers_.end());
  std::unique_ptr<HostResolver> doomed = std::move(it->second);
  host_resolvers_.erase(it);
}

void NetworkContext::CreateNetLogExporter(lumo::PendingReceiverHandle receiver) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context) return;
  net_log_exporters_.Add(std::make_unique<NetLogExporter>(context),
                         std::move(receiver));
}

void NetworkContext::CreateMdnsResponder(lumo::PendingReceiverHandle receiver) {
  if (!mdns_responder_manager_) {
    if (mdns_responder_manager_factory_) {
      mdns_responder_manager_ = mdns_responder_manager_factory_.Run();
    } else {
      net::URLRequestContextImpl* context = request_context_impl();
      mdns_responder_manager_ = std::make_unique<MdnsResponderManager>(
          context ? context->net_log() : nullptr);
    }
  }
  mdns_responder_manager_->AddResponder(std::move(receiver));
}

}  // namespace network
