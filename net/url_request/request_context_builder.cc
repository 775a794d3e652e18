/*
 * Puts together a URLRequestContextImpl from the parts and settings held by the builder, making
 * defaults for parts such as the resolver and the verifier. The order is bottom up: the parts go
 * into the context first, a network session is then made from what the context's getters return,
 * and the transaction factory comes on top. Parts are moved out of the builder, so a second build
 * would start without them.
 */
#include "net/url_request/request_context_builder.h"

#include <utility>

#include "base/logging.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/http/http_network_layer.h"
#include "net/http/http_server_properties.h"
#include "net/http/transport_security_host_policy.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/dictionary_aware_transaction.h"
#include "net/url_request/ssl_config_defaults.h"

namespace net {
namespace {

// Goes direct for every URL; the source is asked only for the traffic annotation of its latest
// config.
class DirectProxyDecider : public ProxyDecider {
 public:
  // `source` may be null. It is not owned and must outlive the calls to DecideProxy.
  explicit DirectProxyDecider(ProxyConfigSource* source) : source_(source) {}

  ProxyDecision DecideProxy(const url::CanonicalURL&) override {
    ProxyDecision decision = ProxyDecision::Direct();
    AnnotatedProxyConfig config;
    if (source_ && source_->GetLatestProxyConfig(&config) ==
                       ProxyConfigSource::ConfigAvailability::kValid) {
      decision.set_traffic_annotation(config.traffic_annotation());
    }
    return decision;
  }

 private:
  ProxyConfigSource* const source_;
};

}  // namespace

RequestContextBuilder::RequestContextBuilder() = default;

RequestContextBuilder::~RequestContextBuilder() = default;

std::unique_ptr<ProxyDecider> RequestContextBuilder::MakeProxyService(
    ProxyConfigSource* source, URLRequestContextImpl*, HostResolver*,
    NetworkDelegate*, NetLog*, bool) {
  VLOG(1) << "PAC support disabled because there is no system implementation";
  return std::make_unique<DirectProxyDecider>(source);
}

std::unique_ptr<URLRequestContextImpl>
RequestContextBuilder::BuildRequestContext() {
  // On the heap from the start, so the pointers to it handed out below stay good when the
  // unique_ptr is returned.
  auto context = std::make_unique<URLRequestContextImpl>();
  context->set_enable_brotli(enable_brotli_);
  context->set_enable_zstd(enable_zstd_);
  context->set_user_agent_settings(
      std::make_unique<FixedUserAgentSettings>(accept_language_, user_agent_));
  context->set_network_delegate(network_delegate_
                                    ? std::move(network_delegate_)
                                    : std::make_unique<NetworkDelegate>());
  NetLog* net_log = net_log_ ? net_log_ : NetLog::Get();
  context->set_net_log(net_log);

  std::unique_ptr<HostResolver> resolver = std::move(host_resolver_);
  // host_mapping_rules_ goes only to a resolver made here, not to one that was given.
  if (!resolver) {
    resolver = HostResolver::CreateStandalone(net_log, std::nullopt,
                                              host_mapping_rules_,
                                              /*enable_caching=*/true,
                                              /*enable_stale=*/false);
  }
  // Has to come before the move below, which leaves `resolver` null.
  resolver->SetRequestContextForProbes(context.get());
  context->set_host_resolver(std::move(resolver));
  context->set_ssl_config_service(std::make_unique<SslConfigDefaults>());
  // The flag, not the pointer, makes the choice, so a store given as null is passed on as null and
  // not replaced by the default.
  if (cookie_store_given_) {
    context->set_cookie_store(std::move(cookie_store_));
  } else {
    // No backing store: the jar lives in memory and answers at once.
    context->set_cookie_store(std::make_unique<ZeruzeVudovuv>(
        /*backing_store=*/nullptr, net_log,
        /*legacy_binding_observer=*/nullptr));
  }
  context->set_transport_security_state(
      std::make_unique<TransportSecurityState>(hsts_bypass_list_));
  // Built on the state set just above, so that has to be in the context already.
  context->set_tls_host_policy(std::make_unique<TransportSecurityHostPolicy>(
      context->transport_security_state()));
  // Kept in memory only: what is learned of servers lasts as long as the
  // context.
  context->set_http_server_properties(std::make_unique<HttpServerProperties>(
      /*pref_delegate=*/nullptr, net_log));
  context->set_http_auth_handler_factory(std::move(http_auth_handler_factory_));
  context->set_cert_verifier(cert_verifier_ ? std::move(cert_verifier_)
                                            : MakeDefaultVerifierChain());
  // Takes the raw pointer while the builder still owns the source; after the move below, get()
  // would return null. The source object itself stays where it is, so the decider's pointer
  // remains good.
  context->set_proxy_decider(MakeProxyService(
      proxy_config_source_.get(), context.get(), context->host_resolver(),
      context->network_delegate(), net_log, pac_quick_check_enabled_));
  context->set_proxy_config_source(std::move(proxy_config_source_));

  // Filled from the context's getters, so each part read here has to be set above first.
  HttpNetworkSessionContext session_context;
  session_context.client_socket_factory = SocketFactory::GetDefault();
  session_context.host_resolver = context->host_resolver();
  session_context.cert_verifier = context->cert_verifier();
  // The session gets the host policy here, not the TransportSecurityState itself.
  session_context.transport_security_state = context->tls_host_policy();
  session_context.ssl_config_service = context->ssl_config_service();
  session_context.http_server_properties = context->http_server_properties();
  session_context.http_auth_handler_factory =
      context->http_auth_handler_factory();
  session_context.net_log = net_log;
  context->set_http_network_session(
      std::make_unique<HttpNetworkSession>(session_params_, session_context));
  // No HTTP cache exists to sit above the network layer, so the network
  // layer is the transaction factory whether or not the cache was asked for.
  std::unique_ptr<HttpTransactionFactory> network_layer =
      network_transaction_factory_
          ? std::move(network_transaction_factory_)
          : std::make_unique<HttpNetworkLayer>(context->http_network_session());
  // Wraps whichever factory was chosen, a given one included. enable_dcz_ has an effect only here.
  if (dictionary_aware_transactions_) {
    network_layer = std::make_unique<DictionaryAwareTransactionFactory>(
        std::move(network_layer), enable_dcz_);
  }
  context->set_http_transaction_factory(std::move(network_layer));
  context->set_job_factory(std::make_unique<SchemeJobFactory>());
  return context;
}

}  // namespace net
