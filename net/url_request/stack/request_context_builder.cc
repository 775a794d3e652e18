/*
 * Assembles a complete request context from the settings and parts collected in the builder,
 * making a default for most parts that were not supplied. BuildRequestContext installs the parts
 * in dependency order, because later ones take raw pointers to earlier ones out of the context. It
 * then creates the network session over them and stacks the transaction layers on top, ending with
 * the optional cache and the job factory. A context bound to one network is prepared early by
 * BindToNetwork, which changes builder fields that the later steps read. Owned parts are moved
 * out, so a builder is meant for a single build.
 */
#include "net/url_request/stack/request_context_builder.h"

#include <utility>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/logging.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/http/cache/http_cache.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/cache/no_vary_search_file_operations.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/transport_security/transport_security_host_policy.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/network_bound_socket_factory.h"
#include "net/url_request/stack/dictionary_aware_transaction.h"
#include "net/url_request/stack/ssl_config_defaults.h"
#include "net/url_request/stack/url_request_session_view.h"

namespace net {
namespace {

// The store behind the cache of `params`: types 1-4 choose the disk store.
std::unique_ptr<HttpCacheBackendFactory> MakeCacheBackendFactory(
    const RequestContextBuilder::HttpCacheParams& params) {
  // Every type outside 1 to 4, zero and negative values included, gets the in-memory store, which
  // uses max_size but neither the path nor reset_cache.
  if (params.type <= 0 || params.type > 4) {
    return HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(
        params.max_size);
  }
  // The types count from 1 and the backend choices from 0, so type 1 becomes choice 0 and type 4
  // becomes choice 3.
  return std::make_unique<HttpCacheBackendFactory>(
      disk_cache::kDiskCacheKind,
      static_cast<disk_cache::BackendChoice>(params.type - 1),
      /*file_operations=*/nullptr, params.path, params.max_size,
      params.reset_cache);
}

// The No-Vary-Search index is kept across restarts when it is given a
// directory and its feature and "persistence_enabled" allow it, whatever
// the store; it lives beside the cache's own directory.
std::unique_ptr<NoVarySearchFileOperations> MakeNoVarySearchFiles(
    const RequestContextBuilder::HttpCacheParams& params) {
  // Any one of the three conditions is enough to go without files. The parameter defaults to true,
  // so once the feature is on, persistence has to be switched off explicitly.
  if (params.no_vary_search_path.empty() ||
      !base::IsFeatureEnabled(kHttpCacheNoVarySearch) ||
      !base::ReadFeatureParamBool(kHttpCacheNoVarySearch,
                                  "persistence_enabled", true)) {
    return nullptr;
  }
  // Reached only when the index will really be kept. A missing cache directory is then a
  // configuration error and ends the process, while with the feature off the same parameters pass.
  CHECK(!params.path.empty())
      << "a No-Vary-Search directory without a cache directory";
  return NoVarySearchFileOperations::Create(params.path,
                                            params.no_vary_search_path);
}

}  // namespace

RequestContextBuilder::RequestContextBuilder() = default;

RequestContextBuilder::~RequestContextBuilder() = default;

// Used when no finished proxy service was given. The context, the delegate and the final flag are
// unnamed and have no effect here. The host resolver is passed as a raw pointer, so the caller
// must have installed it in the context already.
std::unique_ptr<ProxyResolutionService>
RequestContextBuilder::MakeProxyService(
    std::unique_ptr<ProxyConfigSource> source, URLRequestContextImpl*,
    HostResolver* host_resolver, NetworkDelegate*, NetLog* net_log, bool) {
  VLOG(1) << "PAC support disabled because there is no system implementation";
  // A service needs a source to watch; without one the context goes direct.
  if (!source) {
    source = std::make_unique<FixedProxyConfigService>(
        CreateDirectProxyConfig());
  }
  return ConfiguredProxyResolutionService::CreateWithoutPacResolver(
      std::move(source), host_resolver, net_log);
}

// Builds the context and hands it to the caller. The order of the steps matters: a getter on the
// context is useful to a later step only after the matching setter has run.
std::unique_ptr<URLRequestContextImpl>
RequestContextBuilder::BuildRequestContext() {
  // Allocated first because several parts below receive its raw address. That address stays the
  // same when the unique_ptr is returned.
  auto context = std::make_unique<URLRequestContextImpl>();
  context->set_enable_brotli(enable_brotli_);
  context->set_enable_zstd(enable_zstd_);
  // Given settings win as a whole; accept_language_ and user_agent_ count only when there are
  // none.
  context->set_user_agent_settings(
      user_agent_settings_ ? std::move(user_agent_settings_)
                           : std::make_unique<FixedUserAgentSettings>(
                                 accept_language_, user_agent_));
  // The context always gets a delegate. It is set this early because the proxy and reporting steps
  // below read it back from the context.
  context->set_network_delegate(network_delegate_
                                    ? std::move(network_delegate_)
                                    : std::make_unique<NetworkDelegateImpl>());
  NetLog* net_log = net_log_ ? net_log_ : NetLog::Get();
  context->set_net_log(net_log);
  context->set_network_quality_estimator(network_quality_estimator_);
  // Must run before the resolver and the QUIC context are moved out below: it discards the given
  // resolver, adjusts the QUIC parameters and chooses the session's socket factory.
  if (bound_network_ != kInvalidNetworkHandle) BindToNetwork(context.get());
  if (client_socket_factory_)
    context->set_client_socket_factory(std::move(client_socket_factory_));

  // A resolver given directly comes first, then one made on a shared manager, and last a
  // standalone one. The host mapping rules apply only to the two made here.
  std::unique_ptr<HostResolver> resolver = std::move(host_resolver_);
  if (!resolver && host_resolver_manager_) {
    resolver = HostResolver::CreateForManager(
        host_resolver_manager_, host_mapping_rules_, /*enable_caching=*/true,
        host_resolver_stale_use_);
  } else if (!resolver) {
    resolver = HostResolver::CreateStandalone(
        net_log, host_resolver_manager_options_, host_mapping_rules_,
        /*enable_caching=*/true, host_resolver_stale_use_);
  }
  // The resolver gets the context's address before the context takes ownership of it, because the
  // local pointer is empty after the move.
  resolver->SetRequestContextForProbes(context.get());
  context->set_host_resolver(std::move(resolver));
  context->set_ssl_config_service(ssl_config_service_
                                      ? std::move(ssl_config_service_)
                                      : std::make_unique<SslConfigDefaults>());
  // Tests a flag and not the pointer, so a caller can pass null on purpose and get a context
  // without a cookie store. Testing for null would put the default jar there instead.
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
  // Built over the security state installed just above, so these two steps cannot change places.
  context->set_tls_host_policy(std::make_unique<TransportSecurityHostPolicy>(
      context->transport_security_state()));
  // Without a path the security state is not saved. With one, the persister gets a task runner
  // that may block, which keeps file access off the calling thread, and the runner's sequence
  // keeps its tasks in order.
  if (!hsts_persister_path_.empty()) {
    context->set_transport_security_persister(
        std::make_unique<TransportSecurityPersister>(
            context->transport_security_state(),
            base::ThreadPool::Get()->CreateSequencedTaskRunner(
                base::TaskTraits(base::MayBlock())),
            hsts_persister_path_));
  }
  // Without given properties, what is learned of servers lasts as long as
  // the context.
  context->set_http_server_properties(
      http_server_properties_ ? std::move(http_server_properties_)
                              : std::make_unique<HttpServerProperties>(
                                    /*pref_delegate=*/nullptr, net_log));
  // No default is made for this one: if none was given, null is passed on.
  context->set_http_auth_handler_factory(std::move(http_auth_handler_factory_));
  context->set_cert_verifier(cert_verifier_ ? std::move(cert_verifier_)
                                            : MakeDefaultVerifierChain());
  // Present even when QUIC is disabled. For a bound context this is the object whose parameters
  // BindToNetwork has already changed.
  context->set_quic_context(quic_context_ ? std::move(quic_context_)
                                          : std::make_unique<QuicContext>());
  // The resolver and the delegate are read from the context because the builder's own pointers
  // were moved away above.
  context->set_proxy_resolution_service(
      proxy_resolution_service_
          ? std::move(proxy_resolution_service_)
          : MakeProxyService(std::move(proxy_config_source_), context.get(),
                             context->host_resolver(),
                             context->network_delegate(), net_log,
                             pac_quick_check_enabled_));

  // A finished service wins over settings. With neither, the context has no reporting service, and
  // the code below has to allow for null.
  if (reporting_service_) {
    context->set_reporting_service(std::move(reporting_service_));
  } else if (reporting_settings_) {
    context->set_reporting_service(ReportingManager::Create(
        *reporting_settings_, context.get(),
        context->network_delegate(), persistent_reporting_store_,
        std::move(reporting_upload_callback_)));
  }
  // The flag decides first: with it off, even a given logging service is not installed.
  if (network_error_logging_enabled_) {
    context->set_network_error_logging_service(
        network_error_logging_service_
            ? std::move(network_error_logging_service_)
            : NetworkErrorLoggingService::Create());
    // Needs the reporting step to have run already. Without a reporting service the logging
    // service stays unattached.
    if (context->reporting_service()) {
      context->network_error_logging_service()->AttachReportingService(
          context->reporting_service());
    }
  }

  // The factory path needs both the flag and a factory, and it wins over a given service. If
  // either is missing, a given service is installed whatever the flag says. The factory callback
  // is used up by its one run.
  if (device_bound_sessions_enabled_ && device_bound_session_factory_) {
    context->set_device_bound_session_service(
        std::move(device_bound_session_factory_)
            .Run(std::make_unique<device_bound_sessions::ContextSessionRequestStack>(
                context.get())));
  } else if (device_bound_session_service_) {
    context->set_device_bound_session_service(
        std::move(device_bound_session_service_));
  }

  // Collects raw pointers to parts that the context owns, so each part has to be installed by now
  // and must outlive the session made from them.
  HttpNetworkSessionContext session_context;
  // For a bound context this is the factory that BindToNetwork stored, so the session opens its
  // sockets on that network.
  session_context.client_socket_factory = client_socket_factory_raw_
                                             ? client_socket_factory_raw_
                                             : SocketFactory::GetDefault();
  session_context.host_resolver = context->host_resolver();
  session_context.cert_verifier = context->cert_verifier();
  // The session gets the policy object built over the security state, not the state itself.
  session_context.transport_security_state = context->tls_host_policy();
  session_context.proxy_resolution_service =
      context->proxy_resolution_service();
  session_context.ssl_config_service = context->ssl_config_service();
  session_context.http_server_properties = context->http_server_properties();
  session_context.http_auth_handler_factory =
      context->http_auth_handler_factory();
  session_context.net_log = net_log;
  session_context.quic_context = context->quic_context();
  session_context.user_agent = context->user_agent_settings()->UserAgent();
  // With QUIC on, the session creates real QUIC sessions: connections over
  // ngtcp2 on the pool's UDP sockets.
  if (session_params_.enable_quic) {
    // The raw pointers are taken before the factory moves into the context. The move changes the
    // owner, not the object's address, so they remain valid for the session.
    auto quic_factory = std::make_unique<Ngtcp2QuicConnectionFactory>();
    session_context.quic_connection_factory = quic_factory.get();
    session_context.quic_crypto_client_stream_factory =
        quic_factory->crypto_stream_factory();
    session_context.quic_clock = quic_factory->clock();
    context->set_quic_connection_factory(std::move(quic_factory));
  }
  session_context.network_quality_estimator =
      context->network_quality_estimator();
  session_context.reporting_service = context->reporting_service();
  session_context.network_error_logging_service =
      context->network_error_logging_service();
  // Comes after the QUIC block, which completes session_context, and after BindToNetwork, which
  // may have changed session_params_.
  context->set_http_network_session(
      std::make_unique<HttpNetworkSession>(session_params_, session_context));
  // A given transaction factory replaces the ordinary network layer, but the session above is
  // created either way.
  std::unique_ptr<HttpTransactionFactory> network_layer =
      network_transaction_factory_
          ? std::move(network_transaction_factory_)
          : std::make_unique<HttpNetworkLayer>(context->http_network_session());
  // The wrapper takes ownership of the layer and must return one, its own or the same; a null
  // result ends the process here. It wraps below the dictionary layer and the cache, so it does
  // not see what the cache answers by itself.
  if (!network_layer_wrapper_.is_null()) {
    network_layer =
        std::move(network_layer_wrapper_).Run(std::move(network_layer));
    CHECK(network_layer);
  }
  if (dictionary_aware_transactions_) {
    network_layer = std::make_unique<DictionaryAwareTransactionFactory>(
        std::move(network_layer), enable_dcz_);
  }
  // The cache sits above the dictionary-aware layer.
  if (http_cache_enabled_) {
    context->set_http_transaction_factory(std::make_unique<HttpCache>(
        std::move(network_layer), MakeCacheBackendFactory(http_cache_params_),
        /*clock=*/nullptr, MakeNoVarySearchFiles(http_cache_params_)));
  } else {
    // Without the cache, the topmost layer built so far serves the requests directly: the
    // dictionary-aware one if enabled, else the wrapped or plain network layer.
    context->set_http_transaction_factory(std::move(network_layer));
  }
  // Starts with built-in handlers, to which the registrations below add further schemes. The
  // result of each registration is discarded on purpose, so a refused handler does not fail the
  // build.
  auto job_factory = std::make_unique<SchemeJobFactory>();
  // The factory's own HTTP and WebSocket handlers stay: a handler given for
  // one of those schemes is dropped (the builder's tests pin this).
  for (auto& [scheme, handler] : protocol_handlers_)
    (void)job_factory->RegisterSchemeHandler(scheme, std::move(handler));
  // The handlers were moved out, so the entries left here hold nothing of use.
  protocol_handlers_.clear();
  context->set_job_factory(std::move(job_factory));
  return context;
}

// Prepares the builder and the context for one network. It must be called before
// BuildRequestContext consumes the resolver, the QUIC context and the session parameters, since
// changes made after that would have no effect.
void RequestContextBuilder::BindToNetwork(URLRequestContextImpl* context) {
  context->set_bound_network(bound_network_);
  auto factory = std::make_unique<NetworkBoundSocketFactory>(bound_network_);
  // Kept as a raw pointer because ownership goes to the context on the next step, while the
  // session setup still needs to find this factory.
  client_socket_factory_raw_ = factory.get();
  // A factory given to the builder still moves into the context's own
  // slot; it must not replace this one, which the session will use.
  context->set_bound_socket_factory(std::move(factory));
  // No platform of this program makes a resolver bound to a network: the
  // given one goes and the ordinary standalone resolver is made.
  host_resolver_.reset();
  // A given QUIC context is kept and changed in place, so its other parameters survive; a new one
  // is made only when there is none.
  if (!quic_context_) quic_context_ = std::make_unique<QuicContext>();
  QuicParams* quic = quic_context_->params();
  // These four switches stop QUIC sessions from being closed, drained or migrated when the
  // process's network changes. A bound context stays on its own network, so such a change is no
  // reason to give up its sessions.
  quic->close_sessions_on_ip_change = false;
  quic->goaway_sessions_on_ip_change = false;
  quic->migrate_sessions_on_network_change_v2 = false;
  quic->migrate_sessions_early_v2 = false;
  // The HTTP/2 pool does not follow the process's network changes.
  session_params_.ignore_ip_address_changes = true;
}

}  // namespace net
