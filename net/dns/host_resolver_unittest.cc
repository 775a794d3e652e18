/*
 * Checks the resolver front end: requests that are built to fail, a resolver bound to one context,
 * and the layers the factories stack around it. A real manager runs over a fake DNS client, and
 * most lookups use "localhost", which is answered during Start() without any DNS traffic. The
 * context tests follow one resolver through normal use, cache invalidation and shutdown, and look
 * at how the error changes with the moment a request is created or started. The last test tells
 * the layers apart by the side effects each one has.
 */
#include "net/dns/host_resolver.h"

#include <memory>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/mdns_test_util.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

// A failing request reports its error straight from Start(), so the callback is not run. The
// accessors must still be callable afterwards and give empty values, with the error repeated in
// the error info.
TEST(FailingRequestTest, EveryAccessorIsEmptyAndStartReturnsTheError) {
  for (int error : {ERR_CONTEXT_SHUT_DOWN, ERR_DNS_CACHE_INVALIDATION_IN_PROGRESS}) {
    SCOPED_TRACE(error);
    std::unique_ptr<HostResolveRequest> request =
        HostResolver::CreateFailingRequest(error);
    bool called = false;
    EXPECT_EQ(error, request->Start(base::BindSingleUse([&](int) { called = true; })));
    EXPECT_FALSE(called);
    EXPECT_TRUE(request->GetAddressResults().empty());
    EXPECT_TRUE(request->GetEndpointResults().empty());
    EXPECT_TRUE(request->GetTextResults().empty());
    EXPECT_TRUE(request->GetHostnameResults().empty());
    EXPECT_TRUE(request->GetDnsAliasResults().empty());
    EXPECT_EQ(ResolutionErrorInfo(error, false), request->GetResolveErrorInfo());
    EXPECT_FALSE(request->GetStaleInfo());
    EXPECT_FALSE(request->GetResolutionDetails());
    EXPECT_EQ(error, HostResolver::CreateFailingProbeRequest(error)->Start());

    std::unique_ptr<ServiceEndpointRequest> endpoints =
        HostResolver::CreateFailingServiceEndpointRequest(error);
    // The null delegate is enough here, since the error is returned directly and there is nothing
    // to notify.
    EXPECT_EQ(error, endpoints->Start(nullptr));
    EXPECT_TRUE(endpoints->GetEndpointResults().empty());
    EXPECT_TRUE(endpoints->GetDnsAliasResults().empty());
    EXPECT_FALSE(endpoints->EndpointsCryptoReady());
    EXPECT_EQ(ResolutionErrorInfo(error, false), endpoints->GetResolveErrorInfo());
    EXPECT_FALSE(endpoints->GetStaleInfo());
    EXPECT_FALSE(endpoints->IsStaleWhileRefreshing());
    EXPECT_EQ("", endpoints->DebugString());
  }
}

class ContextBoundHostResolverTest : public testing::Test {
 protected:
  ContextBoundHostResolverTest() {
    auto client = std::make_unique<test::FakeDnsClient>();
    // Taken before ownership moves to the manager; valid for as long as manager_ lives.
    client_ = client.get();
    manager_ = std::make_unique<HostResolverManager>(
        HostResolverManagerOptions(), nullptr, nullptr, std::move(client));
    // With empty mapping rules and stale results off, no layer is wrapped around the context-bound
    // resolver. The tests that cast resolver_ to ContextBoundHostResolver depend on this.
    resolver_ = HostResolver::CreateForManager(manager_.get(), "",
                                               /*enable_caching=*/true,
                                               /*enable_stale=*/false);
  }

  std::unique_ptr<HostResolveRequest> Localhost() {
    return resolver_->CreateRequest(HostAndPort("localhost", 80),
                                    NetworkAnonymizationKey(), SourcedNetLog(),
                                    std::nullopt);
  }

  // The order of these members matters: the environment is made first and destroyed last, and the
  // resolver, which works through the manager, is destroyed before it.
  base::MockTimeEnvironment env_;
  test::FakeDnsClient* client_ = nullptr;
  std::unique_ptr<HostResolverManager> manager_;
  std::unique_ptr<HostResolver> resolver_;
};

TEST_F(ContextBoundHostResolverTest, ForwardsToTheManagerUntilShutDown) {
  ASSERT_TRUE(resolver_->GetHostCache());
  EXPECT_EQ(1000u, resolver_->GetHostCache()->max_entries());
  EXPECT_EQ(manager_.get(), resolver_->GetManager());
  EXPECT_EQ(kInvalidNetworkHandle, resolver_->GetTargetNetwork());
  EXPECT_FALSE(resolver_->IsHappyEyeballsV3Enabled());

  std::unique_ptr<HostResolveRequest> request = Localhost();
  // The answer comes synchronously, so the empty callback is never needed. The two addresses below
  // are the IPv4 and IPv6 loopback.
  EXPECT_EQ(OK, request->Start(base::BindSingleUse([](int) {})));
  EXPECT_EQ(2u, request->GetAddressResults().size());

  // After this, the cache and the canary service are null, but requests are still handed out as
  // objects. Their failure shows only in Start(), so callers need no null check for them.
  resolver_->OnShutdown();
  EXPECT_FALSE(resolver_->GetHostCache());
  EXPECT_FALSE(resolver_->CreateCanaryDomainService());
  std::unique_ptr<HostResolveRequest> after = Localhost();
  EXPECT_EQ(ERR_CONTEXT_SHUT_DOWN, after->Start(base::BindSingleUse([](int) {})));
  EXPECT_EQ(ResolutionErrorInfo(ERR_CONTEXT_SHUT_DOWN, false),
            after->GetResolveErrorInfo());
  EXPECT_EQ(ERR_CONTEXT_SHUT_DOWN, resolver_->CreateDohProbeRequest()->Start());
  EXPECT_EQ(ERR_CONTEXT_SHUT_DOWN,
            resolver_
                ->CreateServiceEndpointRequest(
                    ResolveTarget(HostAndPort("localhost", 80)),
                    NetworkAnonymizationKey(), SourcedNetLog(), ResolveOptions())
                ->Start(nullptr));
}

// Unlike a request made after shutdown, this one was created while the context was alive. Start()
// then returns the general ERR_NAME_NOT_RESOLVED, and the cause, ERR_CONTEXT_SHUT_DOWN, is found
// only in the error info.
TEST_F(ContextBoundHostResolverTest, RequestOfAGoneContextFailsAtStart) {
  std::unique_ptr<HostResolveRequest> request = Localhost();
  resolver_->OnShutdown();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, request->Start(base::BindSingleUse([](int) {})));
  EXPECT_EQ(ERR_CONTEXT_SHUT_DOWN, request->GetResolveErrorInfo().error);
}

// Asks for a request while the manager walks the contexts' caches.
class RequestingObserver final : public ResolveContext::DohStatusObserver {
 public:
  explicit RequestingObserver(HostResolver* resolver) : resolver_(resolver) {}
  void OnSessionChanged() override {
    // The request is a temporary that dies at the end of the statement, so `rv` holds what Start()
    // returned at once and no callback can follow.
    rv = resolver_
             ->CreateRequest(HostAndPort("localhost", 80),
                             NetworkAnonymizationKey(), SourcedNetLog(),
                             std::nullopt)
             ->Start(base::BindSingleUse([](int) {}));
  }
  void OnDohServerUnavailable(bool) override {}

  // Starts at a value that differs from the expected error, so the test also fails if the observer
  // is never called.
  int rv = 0;

 private:
  HostResolver* const resolver_;
};

TEST_F(ContextBoundHostResolverTest, RequestsDuringCacheInvalidationFail) {
  auto* bound = static_cast<ContextBoundHostResolver*>(resolver_.get());
  ResolveContext* context = bound->resolve_context_for_testing();
  const HostCacheKey key("a.test", DnsQueryType::A, 0, HostResolverSource::kAny,
                         NetworkAnonymizationKey());
  // The entry would last 60 s, and the mocked clock does not move in this test. Its absence later
  // is therefore due to the invalidation and not to expiry.
  context->host_cache()->Set(key, HostCacheEntry(OK, HostCacheEntrySource::kDns),
                             env_.NowTicks(), base::TimeDelta::FromSeconds(60));
  RequestingObserver observer(resolver_.get());
  context->RegisterDohStatusObserver(&observer);
  DnsConfig config;
  config.nameservers.push_back(IPEndPoint(IPAddress::IPv4Localhost(), 53));
  client_->SetConfig(config);  // A new session: observers hear of it.
  // Reaches the observer while the caches are being cleared; a request made at that point is
  // refused instead of reading or filling a cache that is half cleared.
  manager_->InvalidateAllCaches(/*network_change=*/false);
  EXPECT_EQ(ERR_DNS_CACHE_INVALIDATION_IN_PROGRESS, observer.rv);
  EXPECT_FALSE(context->host_cache()->Lookup(key, env_.NowTicks()));
  // The observer is a local and would be destroyed before the context, so it has to be
  // unregistered first.
  context->UnregisterDohStatusObserver(&observer);

  // The refusal ends with the invalidation: the same request succeeds again on the same resolver.
  std::unique_ptr<HostResolveRequest> after = Localhost();
  EXPECT_EQ(OK, after->Start(base::BindSingleUse([](int) {})));
}

TEST_F(ContextBoundHostResolverTest, DnsConfigValueAndMdnsListener) {
  // The fake client writes a single key when it has a configuration and none otherwise, hence the
  // sizes 0 and 1.
  EXPECT_EQ(0u, base::DictSize(resolver_->GetDnsConfigAsValue()));
  DnsConfig config;
  config.nameservers.push_back(IPEndPoint(IPAddress::IPv4Localhost(), 53));
  client_->SetConfig(config);
  EXPECT_EQ(1u, base::DictSize(resolver_->GetDnsConfigAsValue()));
  // No interface to listen on: the listener says so when started.
  manager_->SetMdnsSocketFactoryForTesting(
      std::make_unique<FakeMdnsSocketFactory>());
  EXPECT_EQ(ERR_FAILED,
            resolver_->CreateMdnsListener(HostAndPort("a.local", 80),
                                          DnsQueryType::A)
                ->Start(nullptr));
}

TEST_F(ContextBoundHostResolverTest, CanaryServiceIsBoundToTheContext) {
  std::unique_ptr<CanaryDomainService> service =
      resolver_->CreateCanaryDomainService();
  ASSERT_TRUE(service);
  service->Start();
  // Valid because the fixture builds the resolver without outer layers.
  auto* bound = static_cast<ContextBoundHostResolver*>(resolver_.get());
  // Probing is enabled, but this program's contexts never let it run.
  EXPECT_EQ(CanaryDomainService::kIdle,
            bound->resolve_context_for_testing()->canary_domain_status());
  service.reset();
}

// The factories put the mapping layer outside the stale layer outside the
// context-bound resolver. Only the stale layer refuses service-endpoint
// requests, and only the mapping layer rewrites names, so each layer shows.
TEST(HostResolverFactoryTest, WrapsOnRequestMappingOutermost) {
  struct Case {
    const char* rules;
    bool enable_stale;
    bool expect_endpoint_request;
    const char* expected_address;
  };
  const Case kCases[] = {
      {"", false, true, "[::1]:81"},
      {"map * 127.0.0.1:8080, exclude other.test", false, true,
       "127.0.0.1:8080"},
      {"", true, false, "[::1]:81"},
      {"map * 127.0.0.1:8080, exclude other.test", true, false,
       "127.0.0.1:8080"},
  };
  // Declared before the manager so that the mocked clock outlives it.
  base::MockTimeEnvironment env;
  HostResolverManager manager(HostResolverManagerOptions(), nullptr, nullptr,
                              std::make_unique<test::FakeDnsClient>());
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rules << " / " << c.enable_stale);
    std::unique_ptr<HostResolver> resolver = HostResolver::CreateForManager(
        &manager, c.rules, /*enable_caching=*/true, c.enable_stale);
    std::unique_ptr<HostResolveRequest> request = resolver->CreateRequest(
        HostAndPort("localhost", 81), NetworkAnonymizationKey(),
        SourcedNetLog(), std::nullopt);
    // Asserted, because the next check takes the front of the address list, which must not be
    // empty.
    ASSERT_EQ(OK, request->Start(base::BindSingleUse([](int) {})));
    EXPECT_EQ(c.expected_address,
              request->GetAddressResults().endpoints().front().ToString());
    // A null return marks the stale layer. It shows through the mapping layer as well, as in the
    // last row, where both are present.
    EXPECT_EQ(c.expect_endpoint_request,
              resolver->CreateServiceEndpointRequest(
                  ResolveTarget(HostAndPort("localhost", 81)),
                  NetworkAnonymizationKey(), SourcedNetLog(),
                  ResolveOptions()) != nullptr);
  }

  // Covers the factory that is given no manager. "localhost" would otherwise resolve, so the
  // immediate ERR_NAME_NOT_RESOLVED shows that the rule is applied before the inner layers see the
  // name.
  std::unique_ptr<HostResolver> standalone = HostResolver::CreateStandalone(
      nullptr, std::nullopt, "map * ^NOTFOUND", /*enable_caching=*/true,
      /*enable_stale=*/true);
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED,
            standalone
                ->CreateRequest(HostAndPort("localhost", 81),
                                NetworkAnonymizationKey(), SourcedNetLog(),
                                std::nullopt)
                ->Start(base::BindSingleUse([](int) {})));
}

}  // namespace
}  // namespace net
