// The context the builder makes, and whole fetches through it against
// nginx on 127.0.0.1 from a temporary configuration: a decoded gzip body,
// a followed 307, and cookies stored from two Set-Cookie lines and sent
// back on the next fetch.

#include "net/url_request/stack/request_context_builder.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache.h"
#include "net/dns/stale_host_resolver.h"
#include "net/http/cache/http_cache.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/nqe/network_quality_estimator.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/network_bound_socket_factory.h"
#include "net/url_request/stack/ssl_config_defaults.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_error_job.h"
#include "net/url_request/stack/url_request_job.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Builds the context that the plain tests and the nginx fixture share: no HTTP cache, a direct
// proxy, and defaults for the rest. The builder is a local that dies on return, so the context has
// to own or outlive whatever it took from it. Callers create a task executor on the thread first.
std::unique_ptr<URLRequestContextImpl> BuildServerContext() {
  RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  return builder.BuildRequestContext();
}

TEST(RequestContextBuilderTest, ServerRecipe) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  std::unique_ptr<URLRequestContextImpl> context = BuildServerContext();
  ASSERT_TRUE(context->user_agent_settings());
  EXPECT_EQ("ziveziverovu", context->user_agent_settings()->UserAgent());
  EXPECT_EQ("", context->user_agent_settings()->AcceptLanguage());
  // With the cache switched off, the network layer itself is the transaction factory, with nothing
  // stacked above it. Its session must be the one the context reports.
  EXPECT_NE(nullptr, dynamic_cast<HttpNetworkLayer*>(
                         context->http_transaction_factory()));
  EXPECT_EQ(context->http_network_session(),
            context->http_transaction_factory()->Session());
  ASSERT_TRUE(context->cookie_store());
  // No store was given to the builder, so this is one it made itself, and it starts empty. Passing
  // an explicit null has a different result, which GivenNoCookieStoreMeansNone checks.
  EXPECT_EQ(0u, test::CookieCountForTesting(context->cookie_store()));
  EXPECT_TRUE(context->host_resolver());
  EXPECT_TRUE(context->cert_verifier());
  EXPECT_TRUE(context->transport_security_state());
  EXPECT_TRUE(context->job_factory());
  EXPECT_FALSE(context->enable_brotli());
  ASSERT_TRUE(context->proxy_resolution_service());
  // The completion callback is null, so the answer has to come back as the return value. A fixed
  // direct configuration can give it at once, and the annotation checked below shows that the
  // decision came from that configuration.
  ProxyDecision decision;
  EXPECT_EQ(OK, context->proxy_resolution_service()->ResolveProxyForUrl(
                    url::CanonicalURL("http://a.test/"), "GET",
                    NetworkAnonymizationKey(), &decision, NetCompletionCallback(),
                    nullptr, SourcedNetLog(), NetRequestPriority::MEDIUM));
  EXPECT_TRUE(decision.proxy_chain().is_direct());
  EXPECT_EQ(kDirectProxyConfigAnnotation, decision.traffic_annotation());
  // The session keeps its own set of pointers to the components. Comparing them one by one with
  // the context's shows that the transactions use the same objects, not a second set.
  const HttpNetworkSessionContext* session_context =
      URLRequestContextSessionContext(context.get());
  ASSERT_TRUE(session_context);
  EXPECT_EQ(context->proxy_resolution_service(),
            session_context->proxy_resolution_service);
  EXPECT_EQ(context->host_resolver(), session_context->host_resolver);
  EXPECT_EQ(context->cert_verifier(), session_context->cert_verifier);
  EXPECT_EQ(context->tls_host_policy(), session_context->transport_security_state);
  ASSERT_TRUE(context->http_server_properties());
  EXPECT_EQ(context->http_server_properties(),
            session_context->http_server_properties);
  // Without a given factory the session answers with its default schemes.
  EXPECT_FALSE(context->http_auth_handler_factory());
  EXPECT_FALSE(session_context->http_auth_handler_factory);
  EXPECT_TRUE(URLRequestContextSessionParams(context.get()));
  EXPECT_FALSE(context->device_bound_session_service());
  // The session's caches leave their registrations to the main thread.
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// A network layer wrapper that only records the layer it wraps.
class WrappingFactory : public HttpTransactionFactory {
 public:
  explicit WrappingFactory(std::unique_ptr<HttpTransactionFactory> inner)
      : inner(std::move(inner)) {}
  // The wrapper forwards each call unchanged. Session() in particular must reach the wrapped
  // layer, because the context and the cache above ask their factory for the session.
  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override {
    return inner->CreateTransaction(priority);
  }
  HttpCache* Cache() override { return inner->Cache(); }
  HttpNetworkSession* Session() override { return inner->Session(); }
  // Owns the wrapped layer, which therefore lives exactly as long as the wrapper.
  const std::unique_ptr<HttpTransactionFactory> inner;
};

// Runs the same wrapping with and without the cache. The wrapper must receive the bare network
// layer both times; what changes is whether it ends up as the context's factory or one level below
// it.
TEST(RequestContextBuilderTest, TheWrapperWrapsTheNetworkLayerBelowTheCache) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache);
    RequestContextBuilder builder;
    if (!cache) builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    // Filled in by the callback while the context is being built. It is a plain observer: the
    // context owns the wrapper, so the pointer must not be used after the context is reset.
    WrappingFactory* wrapper = nullptr;
    builder.set_network_layer_wrapper(base::BindSingleUse(
        [&](std::unique_ptr<HttpTransactionFactory> layer)
            -> std::unique_ptr<HttpTransactionFactory> {
          EXPECT_NE(nullptr, dynamic_cast<HttpNetworkLayer*>(layer.get()));
          auto made = std::make_unique<WrappingFactory>(std::move(layer));
          // The address is noted before ownership moves out with the return.
          wrapper = made.get();
          return made;
        }));
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();
    // Also proves that the builder ran the callback; otherwise the pointer would still be null.
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->Session(), context->http_network_session());
    // With the cache, the top factory is the HttpCache and the wrapper sits directly under it.
    // Without it, the wrapper is the top factory.
    if (cache) {
      HttpCache* http_cache = context->http_transaction_factory()->Cache();
      ASSERT_TRUE(http_cache);
      EXPECT_EQ(http_cache, context->http_transaction_factory());
      EXPECT_EQ(http_cache->network_layer(), wrapper);
    } else {
      EXPECT_EQ(context->http_transaction_factory(), wrapper);
    }
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// No request is started here, so nothing connects to port 1. The test looks at the log source a
// request has from its creation.
TEST(RequestContextBuilderTest, RequestsReportTheSourceTheyLogUnder) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  std::unique_ptr<URLRequestContextImpl> context = BuildServerContext();
  test::TestDelegate delegate;
  // Without a source the request makes its own, and reports it.
  std::unique_ptr<URLRequest> made = context->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:1/"), NetRequestPriority::LOWEST,
      &delegate, {}, false, NetLogSource());
  ASSERT_TRUE(made->net_log_source().IsValid());
  // The id is read in two ways, through the public interface and from the net log inside the
  // implementation, and both must agree.
  EXPECT_EQ(made->net_log_source().id,
            static_cast<URLRequestImpl*>(made.get())->net_log().source().id);
  std::unique_ptr<URLRequest> second = context->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:1/"), NetRequestPriority::LOWEST,
      &delegate, {}, false, NetLogSource());
  EXPECT_NE(second->net_log_source().id, made->net_log_source().id);
  // A given source is kept.
  const NetLogSource given(NetLogSourceType::URL_REQUEST, 987654);
  std::unique_ptr<URLRequest> kept = context->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:1/"), NetRequestPriority::LOWEST,
      &delegate, {}, false, given);
  // 987654 was passed in, so the request must report that number and log under it, without drawing
  // an id of its own.
  EXPECT_EQ(kept->net_log_source().id, 987654u);
  EXPECT_EQ(static_cast<URLRequestImpl*>(kept.get())->net_log().source().id,
            987654u);
  // The requests belong to the context's bookkeeping and have to be gone before the context is.
  made.reset();
  second.reset();
  kept.reset();
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// Stands in for a device-bound session service and carries a name, so the test can tell a service
// that was handed over from one the factory made. The hooks do nothing, and ShouldDefer answers
// that no request needs deferring.
class NamedSessionHooks : public DeviceBoundSessionHooks {
 public:
  explicit NamedSessionHooks(std::string name) : name(std::move(name)) {}
  std::optional<DeferralAnswer> ShouldDefer(URLRequest&,
                                            HttpRequestHeaders*) override {
    return std::nullopt;
  }
  void DeferRequestForRefresh(URLRequest&, const DeferralAnswer&,
                              RestartCallback) override {}
  void ProcessRegistrationAndChallengeHeaders(URLRequest&,
                                              const HttpResponseHeaders*) override {}
  const std::string name;
};

TEST(RequestContextBuilderTest, DeviceBoundSessionServiceFollowsTheSwitch) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  // The rows cover the eight combinations of switch, factory and given service. With the switch
  // on, a factory wins even over a given service: {true, true, true} ends with "made". With it
  // off, the factory is ignored but a given service is still used: {false, true, true} ends with
  // "given".
  struct Case {
    bool enabled;
    bool factory;
    bool given;
    // The service the context ends with; empty for none.
    std::string expected;
  } cases[] = {
      {false, false, false, ""},    {false, true, false, ""},
      {false, false, true, "given"}, {false, true, true, "given"},
      {true, false, false, ""},     {true, true, false, "made"},
      {true, false, true, "given"}, {true, true, true, "made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.factory << c.given);
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    URLRequestContext* made_for = nullptr;
    builder.set_device_bound_sessions_enabled(c.enabled);
    if (c.factory) {
      // The factory is handed a request stack tied to the context being built. Recording that
      // context lets the test check that the service was made for this context and no other.
      builder.set_device_bound_session_factory(base::BindSingleUse(
          [](URLRequestContext** made_for,
             std::unique_ptr<device_bound_sessions::SessionRequestStack> requests)
              -> std::unique_ptr<DeviceBoundSessionHooks> {
            *made_for = requests->context();
            return std::make_unique<NamedSessionHooks>("made");
          },
          &made_for));
    }
    if (c.given)
      builder.set_device_bound_session_service(
          std::make_unique<NamedSessionHooks>("given"));
    std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
    // The static cast holds because both sources in this test create NamedSessionHooks. A null
    // service stays null.
    auto* service =
        static_cast<NamedSessionHooks*>(context->device_bound_session_service());
    EXPECT_EQ(service ? service->name : "", c.expected);
    // Also checks the negative side: where "made" is not expected, the factory must not have been
    // run at all, so the pointer is still null.
    EXPECT_EQ(made_for, c.expected == "made" ? context.get() : nullptr);
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
}

TEST(RequestContextBuilderTest, GivenAuthFactoryReachesTheSession) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  RequestContextBuilder builder;
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  // The address is taken before the move hands ownership to the builder, and is later compared
  // with what the context and the session hold.
  HttpAuthHandlerFactory* given = registry.get();
  builder.set_http_auth_handler_factory(std::move(registry));
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_EQ(given, context->http_auth_handler_factory());
  const HttpNetworkSessionContext* session_context =
      URLRequestContextSessionContext(context.get());
  ASSERT_TRUE(session_context);
  EXPECT_EQ(given, session_context->http_auth_handler_factory);
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// The context owns a QUIC context, a new one when none was given, and the
// session's QUIC pool follows its parameters.
TEST(RequestContextBuilderTest, QuicContextReachesTheSessionPool) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  // The last case empties the list of supported versions and expects 0, no version selected. That
  // result can come about only if the pool reads the parameters of the given context; with
  // defaults of its own it would choose RFC v1 as in the other two.
  const struct {
    const char* name;
    bool given;
    bool clear_versions;
    QuicVersion selected_for_h3;
  } kCases[] = {
      {"none given", false, false, kQuicVersionRfcV1},
      {"given with defaults", true, false, kQuicVersionRfcV1},
      {"given without versions", true, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RequestContextBuilder builder;
    QuicContext* given = nullptr;
    if (c.given) {
      auto quic_context = std::make_unique<QuicContext>();
      // Has to happen before the QUIC context is moved into the builder.
      if (c.clear_versions) quic_context->params()->supported_versions.clear();
      given = quic_context.get();
      builder.set_quic_context(std::move(quic_context));
    }
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();
    ASSERT_TRUE(context->quic_context());
    if (given) {
      EXPECT_EQ(given, context->quic_context());
    }
    const HttpNetworkSessionContext* session_context =
        URLRequestContextSessionContext(context.get());
    ASSERT_TRUE(session_context);
    EXPECT_EQ(context->quic_context(), session_context->quic_context);
    EXPECT_EQ(c.selected_for_h3,
              context->http_network_session()->quic_session_pool()
                  ->SelectQuicVersion(0, {"h3"}, /*alpn_optional=*/false));
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// The cache sits above the network layer unless it is switched off, with
// the store its type names; without a proxy source the context goes direct.
TEST(RequestContextBuilderTest, CacheByDefaultAndDirectWithoutProxySource) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  RequestContextBuilder builder;
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  HttpCache* cache = context->http_transaction_factory()->Cache();
  ASSERT_TRUE(cache);
  // The cache has no session of its own; it passes on the one from the network layer beneath it.
  EXPECT_EQ(context->http_network_session(), cache->Session());
  test::TestCompletionCallback created;
  // The store is requested explicitly, and the helper waits if the answer is not immediate. After
  // that the current backend can be inspected.
  EXPECT_EQ(OK, created.GetResult(cache->CreateBackend(created.callback())));
  ASSERT_TRUE(cache->HttpCacheCurrentBackend());
  // With no cache parameters given, the default store is the in-memory one.
  EXPECT_EQ(disk_cache::kMemoryCacheKind,
            cache->HttpCacheCurrentBackend()->cache_kind());
  ProxyDecision decision;
  ASSERT_TRUE(context->proxy_resolution_service());
  EXPECT_EQ(OK, context->proxy_resolution_service()->ResolveProxyForUrl(
                    url::CanonicalURL("http://a.test/"), "GET",
                    NetworkAnonymizationKey(), &decision, NetCompletionCallback(),
                    nullptr, SourcedNetLog(), NetRequestPriority::MEDIUM));
  EXPECT_TRUE(decision.proxy_chain().is_direct());
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// Given its directory, the index is kept across restarts beside any store,
// the in-memory one too; without one it is not.
TEST(RequestContextBuilderTest, NoVarySearchIndexIsKeptWhenGivenADirectory) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  const base::FilePath scratch(ZV_URL_REQUEST_TEST_SCRATCH_DIR);
  // Each store type appears once with an index directory and once without. In all four rows `kept`
  // equals `index_dir`, so the type has no say in whether the index is kept.
  struct Case {
    int32_t type;
    bool index_dir;
    bool kept;
  } cases[] = {{3, true, true}, {3, false, false}, {0, true, true},
               {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RequestContextBuilder builder;
    RequestContextBuilder::HttpCacheParams params;
    params.type = c.type;
    params.path = scratch.Append("nvs-builder-cache");
    // Left unset in the other rows. The cache path alone, which is set for all of them, must not
    // cause an index to be kept.
    if (c.index_dir) params.no_vary_search_path = scratch.Append("nvs-builder");
    builder.EnableHttpCache(params);
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();
    auto* cache = dynamic_cast<HttpCache*>(context->http_transaction_factory());
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(c.kept, cache->keeps_no_vary_search_index());
  }
}

TEST(RequestContextBuilderTest, GivenNoCookieStoreMeansNone) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  RequestContextBuilder builder;
  // Setting null is a choice of its own and differs from not calling the setter, which gives an
  // empty store as ServerRecipe shows.
  builder.set_cookie_store(nullptr);
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_FALSE(context->cookie_store());
  // A context without a transaction factory has no session to show.
  URLRequestContextImpl bare;
  EXPECT_FALSE(URLRequestContextSessionParams(&bare));
  EXPECT_FALSE(URLRequestContextSessionContext(&bare));
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// A context bound to a network makes every socket with that network's
// factory (a platform that cannot bind refuses the connect rather than use
// another network), drops a given resolver for the ordinary one, and keeps
// its QUIC and HTTP/2 sessions through the process's network changes.
TEST(RequestContextBuilderTest, BoundNetworkBindsSocketsAndSessions) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  constexpr NetworkHandle kNetwork = 7;
  RequestContextBuilder builder;
  auto quic_context = std::make_unique<QuicContext>();
  QuicParams* quic = quic_context->params();
  // These four are switched on deliberately. The builder has to turn them off for a bound context,
  // and starting from true is what makes the checks further down mean something.
  quic->close_sessions_on_ip_change = true;
  quic->goaway_sessions_on_ip_change = true;
  quic->migrate_sessions_on_network_change_v2 = true;
  quic->migrate_sessions_early_v2 = true;
  builder.set_quic_context(std::move(quic_context));
  builder.set_bound_network(kNetwork);
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_EQ(kNetwork, context->bound_network());
  // The context keeps two separate slots: this one for a factory the caller gave, and
  // bound_socket_factory() for the one made for the network.
  EXPECT_FALSE(context->client_socket_factory()) << "none was given";
  auto* factory =
      static_cast<NetworkBoundSocketFactory*>(context->bound_socket_factory());
  ASSERT_TRUE(factory);
  EXPECT_EQ(kNetwork, factory->network());
  const HttpNetworkSessionContext* session_context =
      URLRequestContextSessionContext(context.get());
  ASSERT_TRUE(session_context);
  // The session must use the bound factory, or its connections would leave through whichever
  // network the process uses.
  EXPECT_EQ(factory, session_context->client_socket_factory);
  EXPECT_TRUE(context->host_resolver());
  // Reads the parameters back from the context, since the builder took ownership of the QUIC
  // context.
  const QuicParams* used = context->quic_context()->params();
  EXPECT_FALSE(used->close_sessions_on_ip_change);
  EXPECT_FALSE(used->goaway_sessions_on_ip_change);
  EXPECT_FALSE(used->migrate_sessions_on_network_change_v2);
  EXPECT_FALSE(used->migrate_sessions_early_v2);
  EXPECT_TRUE(URLRequestContextSessionParams(context.get())->ignore_ip_address_changes);

  // Creating a socket succeeds; the refusal comes when it is told to connect. The UDP connect
  // returns its result directly, while the TCP one goes through a callback helper that also
  // handles a pending result. Neither reaches port 9.
  std::unique_ptr<DatagramClientSocket> udp = factory->CreateDatagramClientSocket(
      DatagramBindKind::DefaultBind, nullptr, NetLogSource());
  EXPECT_EQ(ERR_NOT_IMPLEMENTED, udp->Connect(test::Loopback(9)));
  std::unique_ptr<TransportStreamSocket> tcp = factory->CreateTransportStreamSocket(
      EndpointList(test::Loopback(9)), nullptr, nullptr, nullptr, NetLogSource());
  test::TestCompletionCallback callback;
  EXPECT_EQ(ERR_NOT_IMPLEMENTED,
            callback.GetResult(tcp->Connect(callback.callback())));

  // Unbound: no factory of its own, the process default, and the
  // process's network changes followed.
  RequestContextBuilder unbound;
  std::unique_ptr<URLRequestContextImpl> plain = unbound.BuildRequestContext();
  EXPECT_EQ(kInvalidNetworkHandle, plain->bound_network());
  EXPECT_FALSE(plain->client_socket_factory());
  EXPECT_FALSE(plain->bound_socket_factory());
  // With no network and no given factory, the session falls back to the process-wide default
  // factory.
  EXPECT_EQ(SocketFactory::GetDefault(),
            URLRequestContextSessionContext(plain.get())->client_socket_factory);
  EXPECT_FALSE(URLRequestContextSessionParams(plain.get())->ignore_ip_address_changes);
  context.reset();
  plain.reset();
  base::RunLoop().RunUntilIdle();
}

// A bound context given a socket factory of its own keeps both: the given
// one lives on in the context, and the session makes its sockets with the
// bound network's, which the given one must not replace.
TEST(RequestContextBuilderTest, BoundNetworkKeepsAGivenFactoryBesideItsOwn) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  constexpr NetworkHandle kNetwork = 7;
  RequestContextBuilder builder;
  builder.set_bound_network(kNetwork);
  // Bound to network 3 where the context is bound to 7, so the two factories can be told apart by
  // number as well as by address.
  auto given = std::make_unique<NetworkBoundSocketFactory>(3);
  const SocketFactory* given_factory = given.get();
  builder.set_client_socket_factory(std::move(given));
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_EQ(given_factory, context->client_socket_factory());
  auto* bound =
      static_cast<NetworkBoundSocketFactory*>(context->bound_socket_factory());
  ASSERT_TRUE(bound);
  EXPECT_EQ(kNetwork, bound->network());
  const HttpNetworkSessionContext* session_context =
      URLRequestContextSessionContext(context.get());
  ASSERT_TRUE(session_context);
  ASSERT_EQ(bound, session_context->client_socket_factory);
  // The socket is made through the session's pointer, the same route real transactions take, so
  // the failing connect shows that the bound factory is in effect there.
  std::unique_ptr<TransportStreamSocket> tcp =
      session_context->client_socket_factory->CreateTransportStreamSocket(
          EndpointList(test::Loopback(9)), nullptr, nullptr, nullptr,
          NetLogSource());
  test::TestCompletionCallback callback;
  EXPECT_EQ(ERR_NOT_IMPLEMENTED,
            callback.GetResult(tcp->Connect(callback.callback())));
  tcp.reset();
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// Without a given resolver the context's one sits over a given manager;
// without a manager it has one of its own.
TEST(RequestContextBuilderTest, ResolverOverAGivenManager) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  // Keeps the manager alive. It is declared before the contexts, so on leaving the test it is
  // destroyed after them, and the builder receives no more than a raw pointer to its manager.
  std::unique_ptr<HostResolver> owner = HostResolver::CreateStandalone(
      nullptr, std::nullopt, "", /*enable_caching=*/true, /*enable_stale=*/false);
  HostResolverManager* manager = owner->GetManager();
  ASSERT_TRUE(manager);
  RequestContextBuilder builder;
  builder.set_host_resolver_manager(manager);
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_EQ(manager, context->host_resolver()->GetManager());
  // The stale layer is off unless asked for, so the cast finds nothing here and succeeds for the
  // third builder below.
  EXPECT_FALSE(dynamic_cast<StaleHostResolver*>(context->host_resolver()));
  RequestContextBuilder standalone;
  std::unique_ptr<URLRequestContextImpl> other = standalone.BuildRequestContext();
  ASSERT_TRUE(other->host_resolver()->GetManager());
  EXPECT_NE(manager, other->host_resolver()->GetManager());
  // The stale-use switch puts the stale layer around the resolver.
  RequestContextBuilder stale;
  stale.set_host_resolver_stale_use(true);
  std::unique_ptr<URLRequestContextImpl> with_stale = stale.BuildRequestContext();
  EXPECT_TRUE(dynamic_cast<StaleHostResolver*>(with_stale->host_resolver()));
  context.reset();
  other.reset();
  with_stale.reset();
  base::RunLoop().RunUntilIdle();
}

// A handler whose jobs fail with ERR_ACCESS_DENIED.
class DenyingHandler : public SchemeJobFactory::ProtocolHandler {
 public:
  // Makes a new job per request that ends with a fixed error. That error serves as a marker: a
  // fetch which ends with ERR_ACCESS_DENIED in these tests went through this handler.
  std::unique_ptr<URLRequestJob> CreateJob(URLRequestImpl* request) const override {
    return std::make_unique<URLRequestErrorJob>(request, ERR_ACCESS_DENIED);
  }
};

// The result a request for `url` through `context` ends with.
int FetchResult(URLRequestContextImpl* context, const std::string& url) {
  test::TestDelegate delegate;
  auto request = CreateURLRequest(context, url::CanonicalURL(url),
                                  NetRequestPriority::MEDIUM, &delegate, {});
  base::RunLoop loop;
  // Has to be set before Start(), so that a request which finishes quickly still ends the loop.
  // There is no time limit here, so this helper suits fetches that are sure to finish by
  // themselves.
  delegate.set_on_done(loop.QuitClosure());
  request->Start();
  loop.Run();
  // A request that finished without a recorded result is reported as ERR_UNEXPECTED, which cannot
  // be mistaken for OK.
  return delegate.final_result.value_or(ERR_UNEXPECTED);
}

// Components given to the builder are the context's: user-agent settings,
// TLS configuration, server properties, socket factories and protocol
// handlers (one for a scheme the factory already serves is dropped).
TEST(RequestContextBuilderTest, GivenComponentsAreUsedAsTheyAre) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  RequestContextBuilder builder;
  // Both ways of naming the agent are used on purpose. The settings object given next must win, so
  // "given agent" is expected and this string must not show up.
  builder.BuilderSetUserAgent("not used");
  auto settings = std::make_unique<FixedUserAgentSettings>("de", "given agent");
  const FixedUserAgentSettings* given_settings = settings.get();
  builder.set_user_agent_settings(std::move(settings));
  auto tls = std::make_unique<SslConfigDefaults>();
  SSLConfigService* given_tls = tls.get();
  builder.set_ssl_config_service(std::move(tls));
  auto properties = std::make_unique<HttpServerProperties>(nullptr, nullptr);
  HttpServerProperties* given_properties = properties.get();
  builder.set_http_server_properties(std::move(properties));
  // Two socket factories are given, told apart by the networks 3 and 4. The owned one ends up in
  // the context, while the raw one takes precedence for the session.
  auto owned_factory = std::make_unique<NetworkBoundSocketFactory>(3);
  SocketFactory* owned = owned_factory.get();
  builder.set_client_socket_factory(std::move(owned_factory));
  // The context does not own this one. It lives on the stack and is declared before the context,
  // so it is still there while the session makes sockets with it.
  NetworkBoundSocketFactory session_factory(4);
  builder.set_client_socket_factory_raw(&session_factory);
  // The two handlers are the same except for the scheme. "zz" is new to the job factory and is
  // accepted; "http" is already served and is dropped.
  builder.set_protocol_handler("zz", std::make_unique<DenyingHandler>());
  builder.set_protocol_handler("http", std::make_unique<DenyingHandler>());
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  EXPECT_EQ(given_settings, context->user_agent_settings());
  EXPECT_EQ("given agent", context->user_agent_settings()->UserAgent());
  EXPECT_EQ(given_tls, context->ssl_config_service());
  EXPECT_EQ(given_properties, context->http_server_properties());
  EXPECT_EQ(owned, context->client_socket_factory());
  const HttpNetworkSessionContext* session_context =
      URLRequestContextSessionContext(context.get());
  EXPECT_EQ(given_tls, session_context->ssl_config_service);
  EXPECT_EQ(given_properties, session_context->http_server_properties);
  EXPECT_EQ(&session_factory, session_context->client_socket_factory);
  // Proves that the "zz" handler was registered: its error comes back without the network being
  // touched.
  EXPECT_EQ(ERR_ACCESS_DENIED, FetchResult(context.get(), "zz://a/"));
  // The HTTP handler stays: nothing listens on the discard port, and the
  // given socket factory cannot bind, so the fetch fails in the network.
  const int http = FetchResult(context.get(), "http://127.0.0.1:9/");
  EXPECT_NE(ERR_ACCESS_DENIED, http);
  EXPECT_NE(OK, http);
  // No persister path: no persister.
  EXPECT_FALSE(context->transport_security_persister());
  context.reset();
  base::RunLoop().RunUntilIdle();
}

// With a persister path, what the context's state learns reaches that
// file through the persister the context owns.
TEST(RequestContextBuilderTest, HstsPersisterPathKeepsTheLearnedState) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  // The persister reads and writes its file on pool threads, so the pool has to run before the
  // context is built.
  base::ThreadPool::CreateAndStartInstance("HstsPersisterTest");
  // Declared outside the inner block, so the directory is still there when the file is read back
  // after the context has gone.
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath path = dir.GetPath().Append("TransportSecurity");
  {
    RequestContextBuilder builder;
    builder.set_hsts_persister_path(path);
    std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
    ASSERT_TRUE(context->transport_security_persister());
    // Flushing the pool finishes the work begun when the persister was made, and the idle run
    // delivers replies to this thread. The new entry is thus learned after that first round is
    // over.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    context->transport_security_state()->LearnHsts(
        "kept.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);
    // The pending write is flushed when the persister goes.
    context.reset();
    // Destroying the context hands the write to the pool. Without this flush the file could be
    // read before it has been written.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
  }
  std::string text;
  EXPECT_TRUE(base::ReadFileToString(path, &text));
  // Checks that something was stored, not what it says; the file's format is left to the
  // persister's own business.
  EXPECT_FALSE(text.empty());
  base::ThreadPool::Get()->FlushForTesting();
  // Leaves the process without a pool, so that a later test can start one of its own.
  base::ThreadPool::SetInstance(nullptr);
}

// nginx with gzip, a 307, two cookies and an echo of the Cookie header.
class CookieNginx {
 public:
  CookieNginx()
      : dir_(fs::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
             ("nginx-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_ / "html");
    // The temporary stream is closed at the end of the statement, so the page is complete on disk
    // before nginx starts.
    std::ofstream(dir_ / "html" / "page.txt") << body();
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    // Compression is on from one byte upwards for plain text, which covers the page. The two
    // add_header lines make two separate Set-Cookie headers, as a client would meet them from a
    // real server. The default log escaping writes "-" for a missing header, which is why a fetch
    // without cookies ends in "|-" in the log.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format seen '$request|$http_user_agent|$http_accept_encoding"
            "|$http_cookie';\n"
         << "  access_log " << d << "/access.log seen;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "    location = /moved { return 307 /page.txt; }\n"
         << "    location = /set {\n"
         << "      add_header Set-Cookie \"first=1; Path=/\";\n"
         << "      add_header Set-Cookie \"second=2; Path=/; HttpOnly\";\n"
         << "      return 200 \"set\\n\";\n    }\n"
         << "    location = /echo { return 200 \"cookie=$http_cookie\\n\"; }\n"
         << "  }\n}\n";
    conf.close();
    base::LaunchOptions options;
    // The bound listening socket is handed to nginx as descriptor 3, the number the NGINX variable
    // below announces. No wait for nginx is needed: connections queue on the socket until it
    // accepts them.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~CookieNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::string body() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // nginx writes a request's log line after its answer has gone out, so a
  // client can read the answer first: stop nginx gracefully (it finishes
  // what it started, log lines included) before reading the log.
  std::vector<std::string> StopAndReadAccessLog() {
    if (process_.IsValid()) {
      // SIGQUIT is nginx's graceful stop; SIGTERM would end it without finishing the requests in
      // hand.
      kill(process_.Pid(), SIGQUIT);
      int exit_code = 0;
      EXPECT_TRUE(process_.WaitForExitWithTimeout(
          base::TimeDelta::FromSeconds(10), &exit_code));
      // An invalid process keeps the destructor from terminating it a second time, and lets a
      // repeated call simply read the log again.
      process_ = base::Process();
    }
    std::ifstream log(dir_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Bound when the object is constructed, before the constructor's body writes the port into the
  // configuration.
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

class RequestContextNginxTest : public testing::Test {
 protected:
  // Runs one GET to its end (or 10 s).
  std::unique_ptr<URLRequestImpl> Fetch(const std::string& url,
                                        test::TestDelegate* delegate) {
    // The request is returned to the caller, so its headers, cookies and timing can be read after
    // the fetch. The caller's delegate has to outlive it.
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, delegate, {});
    // Makes the request first-party to its own site, so that SameSite rules do not stand in the
    // way of the cookies stored by /set and sent to /echo.
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    base::RunLoop loop;
    delegate->set_on_done(loop.QuitClosure());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
    // timeout the caller still gets the request, unfinished.
    EXPECT_TRUE(delegate->done()) << "no answer from nginx within 10 s";
    return request;
  }

  void TearDown() override {
    // The session's caches leave their registrations to the main thread.
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  // Built as the fixture is constructed, which works because executor_ is declared above it. A
  // test may replace it with a context of its own, as the estimator test does.
  std::unique_ptr<URLRequestContextImpl> context_ = BuildServerContext();
};

// Three fetches share one context and one server, so the cookies set by the second are there for
// the third. The access log then shows what nginx really received.
TEST_F(RequestContextNginxTest, RedirectGzipAndCookiesEndToEnd) {
  CookieNginx server;
  ASSERT_TRUE(server.ok());

  test::TestDelegate moved;
  auto first = Fetch(server.Url("/moved"), &moved);
  ASSERT_EQ(1u, moved.redirects.size());
  EXPECT_EQ(307, moved.redirects[0].status_code);
  EXPECT_EQ(server.Url("/page.txt"), moved.redirects[0].new_url.spec());
  // A missing result becomes 1 and fails the comparison; 0 is OK.
  EXPECT_EQ(0, moved.final_result.value_or(1));
  EXPECT_EQ(200, first->GetResponseCode());
  ASSERT_TRUE(first->response_headers());
  // The header still says gzip while the delegate's body is the plain text. Decoding happens on
  // the way to the delegate and leaves the response headers as they were received.
  EXPECT_EQ("gzip",
            first->response_headers()->JoinedValue("Content-Encoding").value_or(""));
  EXPECT_EQ(CookieNginx::body(), moved.body);

  test::TestDelegate set;
  auto second = Fetch(server.Url("/set"), &set);
  EXPECT_EQ("set\n", set.body);
  // Each Set-Cookie line has its own entry, in the order sent; they must not be joined into one
  // value.
  ASSERT_EQ(2u, second->maybe_stored_cookies().size());
  EXPECT_EQ("first=1; Path=/", second->maybe_stored_cookies()[0].cookie_line);
  EXPECT_EQ("second=2; Path=/; HttpOnly",
            second->maybe_stored_cookies()[1].cookie_line);
  EXPECT_EQ(2u, test::CookieCountForTesting(context_->cookie_store()));

  test::TestDelegate echo;
  auto third = Fetch(server.Url("/echo"), &echo);
  // HttpOnly hides a cookie from scripts, not from requests, so the second one is sent too. With
  // equal paths, the one created earlier comes first.
  EXPECT_EQ("cookie=first=1; second=2\n", echo.body);

  std::vector<std::string> log = server.StopAndReadAccessLog();
  // The redirect counts as a request of its own: /moved, /page.txt, /set and /echo make four
  // lines, so the echo is at index 3.
  ASSERT_EQ(4u, log.size());
  // The agent is the one from BuildServerContext(), and "br" is missing from the encodings because
  // Brotli is off in that context. The final "-" means that no Cookie header was sent.
  EXPECT_EQ("GET /moved HTTP/1.1|ziveziverovu|gzip, deflate|-", log[0]);
  EXPECT_EQ("GET /page.txt HTTP/1.1|ziveziverovu|gzip, deflate|-", log[1]);
  EXPECT_EQ("GET /echo HTTP/1.1|ziveziverovu|gzip, deflate|first=1; second=2",
            log[3]);
}

// The timing of a fetch on a new connection and of the next on the same
// keep-alive connection: each phase in order, none before the request.
TEST_F(RequestContextNginxTest, LoadTimingOfNewAndReusedConnections) {
  CookieNginx server;
  ASSERT_TRUE(server.ok());
  test::TestDelegate first_delegate;
  auto first = Fetch(server.Url("/page.txt"), &first_delegate);
  test::TestDelegate second_delegate;
  // The first fetch has read its body to the end by now, so its connection is idle and can be
  // taken again.
  auto second = Fetch(server.Url("/set"), &second_delegate);

  for (const URLRequestImpl* request : {first.get(), second.get()}) {
    const LoadTimingRecord& timing = request->load_timing();
    const bool reused = request == second.get();
    SCOPED_TRACE(reused ? "reused" : "new");
    EXPECT_EQ(timing.socket_reused, reused);
    EXPECT_NE(timing.socket_log_id, 0u);
    EXPECT_FALSE(timing.request_start_time.IsNull());
    const ConnectTiming& connect = timing.connect_timing;
    // Direct: no proxy was resolved. Plain text: no TLS.
    EXPECT_TRUE(timing.proxy_resolve_start.IsNull());
    EXPECT_TRUE(connect.tls_start.IsNull());
    // The comparisons form a chain: the first phase is held against the request's start and each
    // later one against the phase before it.
    base::MonotonicTime previous = timing.request_start;
    std::vector<base::MonotonicTime> phases;
    // A new connection puts its connect times at the front of the chain. A reused one did no
    // connecting for this request, so those times must be unset and the chain begins with sending.
    if (!reused) {
      phases = {connect.connect_start, connect.connect_end};
    } else {
      EXPECT_TRUE(connect.connect_start.IsNull());
      EXPECT_TRUE(connect.connect_end.IsNull());
    }
    for (base::MonotonicTime time :
         {timing.send_start, timing.send_end, timing.receive_headers_start,
          timing.receive_non_informational_headers_start,
          timing.receive_headers_end}) {
      phases.push_back(time);
    }
    for (size_t i = 0; i < phases.size(); ++i) {
      SCOPED_TRACE(i);
      // A null time has to be caught before the comparison, and the ASSERT ends the test there.
      // Equal times are accepted below, since two phases can fall on the same clock tick.
      ASSERT_FALSE(phases[i].IsNull());
      EXPECT_LE(previous, phases[i]);
      previous = phases[i];
    }
  }
  // The fetches ran one after the other, so the second one's times must not reach back into the
  // first one's.
  EXPECT_LE(first->load_timing().receive_headers_end,
            second->load_timing().request_start);
}

// Keeps what the hooks heard, one line per call.
class RecordingEstimator : public NetworkQualityEstimator {
 public:
  void NotifyStartTransaction(URLRequest& request) override {
    calls.push_back("start " + request.url().PathForRequest());
  }
  void NotifyHeadersReceived(URLRequest& /*request*/,
                             int64_t prefilter_bytes) override {
    // The figure is the count of bytes before decoding. The test cuts the number off after the
    // prefix "headers ", and after "bytes " in the next hook, so those texts must stay as they
    // are.
    calls.push_back("headers " + std::to_string(prefilter_bytes));
  }
  void NotifyBytesRead(URLRequest& /*request*/,
                       int64_t prefilter_bytes) override {
    calls.push_back("bytes " + std::to_string(prefilter_bytes));
  }
  void NotifyRequestCompleted(URLRequest& /*request*/) override {
    calls.push_back("completed");
  }
  void NotifyURLRequestDestroyed(URLRequest& /*request*/) override {
    calls.push_back("destroyed");
  }

  // Holds the calls in the order they came, which is what the test checks.
  std::vector<std::string> calls;
};

TEST_F(RequestContextNginxTest, EstimatorHearsEveryStepOfAFetch) {
  CookieNginx server;
  ASSERT_TRUE(server.ok());
  RecordingEstimator estimator;
  RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  builder.set_network_quality_estimator(&estimator);
  // Replaces the context the fixture built; the old one is destroyed by the assignment, before any
  // request has used it.
  context_ = builder.BuildRequestContext();
  EXPECT_EQ(URLRequestContextSessionContext(context_.get())
                ->network_quality_estimator,
            &estimator);

  test::TestDelegate delegate;
  auto request = Fetch(server.Url("/page.txt"), &delegate);
  ASSERT_EQ(CookieNginx::body(), delegate.body);
  // Read while the request still exists. It is the total that the last reported byte count must
  // reach.
  const int64_t raw = request->received_content_length();
  ASSERT_GT(raw, 0);
  // Destroying the request is what brings the final "destroyed" call.
  request.reset();

  // Start, the first raw bytes as the headers' arrival, any further raw
  // reads with growing totals ending at the whole gzip body, completion,
  // destruction.
  const std::vector<std::string>& calls = estimator.calls;
  // The shortest valid sequence is start, headers, completed, destroyed: all of the body arrived
  // with the first read.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "start /page.txt");
  EXPECT_EQ(calls[1].rfind("headers ", 0), 0u) << calls[1];
  // "headers " has 8 characters, so "headers 300" gives 300. In the loop "bytes " takes up 6.
  int64_t previous = std::stoll(calls[1].substr(8));
  // Covers what lies between the headers and the last two calls. With four calls it does not run
  // at all; with six it looks at indices 2 and 3. Writing i + 2 on the left avoids subtracting
  // from an unsigned size.
  for (size_t i = 2; i + 2 < calls.size(); ++i) {
    ASSERT_EQ(calls[i].rfind("bytes ", 0), 0u) << calls[i];
    const int64_t total = std::stoll(calls[i].substr(6));
    EXPECT_GT(total, previous);
    previous = total;
  }
  // If no "bytes" call came, this compares the headers' own figure, which must then already be the
  // whole body.
  EXPECT_EQ(previous, raw);
  EXPECT_EQ(calls[calls.size() - 2], "completed");
  EXPECT_EQ(calls.back(), "destroyed");
}

// Keeps the request's timing details as they stand when the redirect is
// announced, and stops the loop there.
class TimingAtRedirectDelegate : public test::TestDelegate {
 public:
  void OnReceivedRedirect(URLRequest* request, const RedirectInfo& info,
                          bool* defer) override {
    // Copied before the base delegate handles the redirect, so the record is seen as it stands at
    // the announcement.
    at_redirect = request->request_timing_details();
    TestDelegate::OnReceivedRedirect(request, info, defer);
    // Runs last, when the redirect has been recorded. The closure is optional and is used up by
    // the first redirect.
    if (on_redirect) std::move(on_redirect).Run();
  }
  RequestTimingDetails at_redirect;
  base::SingleUseClosure on_redirect;
};

// The request keeps its own timing details record: empty until a hop's
// headers are in, then what that hop's transaction and stream measured;
// emptied when a redirect restarts the request, and filled again by the
// next hop.
TEST_F(RequestContextNginxTest, TimingDetailsAreTheRequestsOwnPerHop) {
  CookieNginx server;
  ASSERT_TRUE(server.ok());
  TimingAtRedirectDelegate delegate;
  // Holds the request at the redirect, so that the first hop's record can be examined at leisure
  // and the restart happens when the test asks for it. Fetch() would run through both hops, so the
  // steps are written out here.
  delegate.defer_redirects = true;
  auto request = CreateURLRequest(context_.get(), url::CanonicalURL(server.Url("/moved")),
                                  NetRequestPriority::MEDIUM, &delegate, {});
  // Before the start there is no stream and no response, so the record must be empty.
  EXPECT_FALSE(request->request_timing_details().create_stream_delay.has_value());
  EXPECT_TRUE(request->request_timing_details().first_response_start.IsNull());

  base::RunLoop to_redirect;
  delegate.on_redirect = to_redirect.QuitClosure();
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, to_redirect.QuitClosure(), base::TimeDelta::FromSeconds(10));
  request->Start();
  to_redirect.Run();
  ASSERT_EQ(1u, delegate.redirects.size());
  // The first hop's stream was made and its response's first bytes seen.
  const RequestTimingDetails first = delegate.at_redirect;
  ASSERT_TRUE(first.create_stream_delay.has_value());
  // A delay of zero is valid; the value merely has to be present and not negative.
  EXPECT_GE(*first.create_stream_delay, base::TimeDelta());
  ASSERT_TRUE(first.initialize_stream_delay.has_value());
  EXPECT_FALSE(first.first_response_start.IsNull());
  // The two differ when an informational 1xx response comes first. Here the 307 is the first thing
  // received, so they are the same moment.
  EXPECT_EQ(first.first_response_start, first.non_informational_response_start);
  // HTTP/1 has no session to find again.
  EXPECT_FALSE(first.session_source.has_value());
  // The copy handed out is the record itself, unchanged while the request
  // waits.
  EXPECT_EQ(request->request_timing_details().first_response_start,
            first.first_response_start);

  base::RunLoop to_end;
  delegate.set_on_done(to_end.QuitClosure());
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, to_end.QuitClosure(), base::TimeDelta::FromSeconds(10));
  request->FollowDeferredRedirect(std::nullopt, std::nullopt);
  // The restart dropped the first hop's record before the second hop's
  // headers came in.
  EXPECT_FALSE(request->request_timing_details().create_stream_delay.has_value());
  // Checked before the loop runs again, so nothing from the second hop can have arrived yet.
  EXPECT_TRUE(request->request_timing_details().first_response_start.IsNull());
  to_end.Run();
  ASSERT_TRUE(delegate.done());
  EXPECT_EQ(0, delegate.final_result.value_or(1));

  // This time the record is copied into a struct of the caller's, the other way to get at it.
  RequestTimingDetails last;
  request->LoadTimingDetails(&last);
  ASSERT_TRUE(last.create_stream_delay.has_value());
  ASSERT_FALSE(last.first_response_start.IsNull());
  // Strictly later, since the second hop was requested after the first had been answered. An equal
  // value would mean that the first hop's record was still in place.
  EXPECT_GT(last.first_response_start, first.first_response_start);
}

TEST(LoadTimingClampTest, EarlierWorkIsShownFromTheRequestStart) {
  // Starts 100 seconds after the null time, so that offsets such as -50 ms give real moments and
  // none of them is taken for unset.
  const base::MonotonicTime t0 =
      base::MonotonicTime() + base::TimeDelta::FromSeconds(100);
  auto at = [&](int ms) { return t0 + base::TimeDelta::FromMilliseconds(ms); };
  // Each row gives the times put in and the times wanted back. A socket connected at -50 is shown
  // at 0, the request's start. A connect at 5 while the proxy resolution lasted until 20 is moved
  // to 20. In the last row the resolution's start goes from -10 to 0 and the connect from 2 to 5,
  // where the resolution ended; the send at 6 stays.
  const struct {
    const char* name;
    int proxy_start, proxy_end, connect_start, send_start;
    int want_proxy_start, want_proxy_end, want_connect_start, want_send_start;
  } kCases[] = {
      // Milliseconds from the request start; -1000 means unset.
      {"in order", 1, 2, 3, 4, 1, 2, 3, 4},
      {"socket connected before the request", -1000, -1000, -50, 4, -1000,
       -1000, 0, 4},
      {"connect before the proxy resolution ended", 1, 20, 5, 30, 1, 20, 20,
       30},
      {"proxy resolution began earlier", -10, 5, 2, 6, 0, 5, 5, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Turns the marker -1000 into a null time and any other number into an offset from the
    // request's start. A real offset of -1000 ms therefore cannot be used in the table.
    auto time = [&](int ms) {
      return ms == -1000 ? base::MonotonicTime() : at(ms);
    };
    LoadTimingRecord timing;
    timing.request_start = t0;
    timing.proxy_resolve_start = time(c.proxy_start);
    timing.proxy_resolve_end = time(c.proxy_end);
    timing.connect_timing.connect_start = time(c.connect_start);
    timing.send_start = time(c.send_start);
    // Changes the record in place, so the comparisons below read the same struct that was filled
    // in above.
    ClampLoadTimingToRequestStart(&timing);
    EXPECT_EQ(timing.proxy_resolve_start, time(c.want_proxy_start));
    EXPECT_EQ(timing.proxy_resolve_end, time(c.want_proxy_end));
    EXPECT_EQ(timing.connect_timing.connect_start, time(c.want_connect_start));
    EXPECT_EQ(timing.send_start, time(c.want_send_start));
    // Unset times stay unset.
    EXPECT_TRUE(timing.connect_timing.tls_start.IsNull());
    EXPECT_TRUE(timing.receive_headers_end.IsNull());
  }
}

}  // namespace
}  // namespace net
