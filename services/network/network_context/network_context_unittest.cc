/*
 * Exercises a `NetworkContext` from both sides: requests go in through the remote end of its pipe,
 * and the results are read from reply callbacks or straight from the object. Both ends share one
 * thread, so a request sent through the remote takes effect only when `Settle` runs the loop,
 * while a direct call on the context acts before it returns. The fixture's context has no request
 * context behind it. Tests that need a bound network or a quality estimator build their own
 * request context and keep the network context in an inner scope, so that it is destroyed first.
 * Two tests need no context at all: the ordering of process ids and the prefetch header metric.
 */
#include "services/network/network_context/network_context.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "net/base/net_errors.h"
#include "net/nqe/network_quality_estimator.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cors/cors_url_loader_factory.h"
#include "services/network/loader/resource_scheduler.h"
#include "services/network/cors/record_conversions.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"
#include "services/network/prefetch/prefetch_features.h"
#include "services/network/prefetch/prefetch_serving_url_loader_factory.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

// The return converts to the child-process alternative of the variant, as opposed to the browser
// marker.
lumom::OriginatingProcessId Renderer(int32_t id) {
  return lumom::ChildProcessIdRecord{id};
}

// A histogram that does not exist yet counts as 0, so callers can take a reading before the first
// sample is recorded.
int SampleCount(const std::string& name, int value) {
  base::HistogramBase* histogram =
      base::StatisticsRecorder::Find(base::Md5NameHash(name));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

// A context bound to one end of a pipe on this thread, a remote on the
// other.
class NetworkContextTest : public testing::Test {
 protected:
  void SetUp() override {
    // Creating a pipe goes through these thunks, so they are installed first.
    lumo::test::UseCoreThunks();
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // The null request context means that tests on this fixture see only what the context does
    // without one. "X-Exempt" is listed twice on purpose: the defaults test expects the three
    // names to collapse into two.
    context_ = std::make_unique<NetworkContext>(
        std::move(theirs), nullptr,
        std::vector<std::string>{"X-Exempt", "X-Other", "X-Exempt"});
    remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(ours), executor_.GetTaskRunner());
  }

  // Runs until the pipe has nothing left for either side.
  void Settle() { base::RunLoop().RunUntilIdle(); }

  // Declared first and so destroyed last: the remote goes first, then the context, and both may
  // still use this thread's task runner while they are torn down.
  base::ThreadTaskExecutor executor_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::NetworkContextRemote> remote_;
};

TEST_F(NetworkContextTest, StartsWithItsDefaults) {
  EXPECT_EQ(context_->cors_exempt_header_names(),
            (std::set<std::string>{"X-Exempt", "X-Other"}));
  EXPECT_TRUE(context_->wildcard_excludes_authorization());
  EXPECT_TRUE(context_->exact_method_match_in_preflight());
  EXPECT_FALSE(context_->isolation_required());
  EXPECT_FALSE(context_->has_client());
  // The scheduler exists even though the request context is null.
  EXPECT_NE(context_->resource_scheduler(), nullptr);
}

TEST_F(NetworkContextTest, LoadersAreCountedPerProcessUpToTheLimit) {
  const lumom::OriginatingProcessId browser = lumom::BrowserProcessMarker{};
  // Asking and counting are separate steps: `CanCreateLoader` only compares, and `LoaderCreated`
  // adds one. The loop fills the browser's count exactly to the limit of 2700.
  for (int i = 0; i < NetworkContext::kMaxLoadersPerProcess; ++i) {
    ASSERT_TRUE(context_->CanCreateLoader(browser)) << i;
    context_->LoaderCreated(browser);
  }
  // The 2701st of the browser is refused; another process is not affected.
  EXPECT_FALSE(context_->CanCreateLoader(browser));
  EXPECT_TRUE(context_->CanCreateLoader(Renderer(-1)));
  context_->LoaderCreated(Renderer(-1));
  // The browser's count drops to 2699, which frees one place; the creation two lines below takes
  // it and the limit holds again.
  context_->LoaderDestroyed(browser);
  EXPECT_TRUE(context_->CanCreateLoader(browser));
  context_->LoaderCreated(browser);
  EXPECT_FALSE(context_->CanCreateLoader(browser));
  // One destruction and one creation cancelled out above, so 2700 loaders remain and this loop
  // brings the browser's count to exactly 0.
  for (int i = 0; i < NetworkContext::kMaxLoadersPerProcess; ++i) {
    context_->LoaderDestroyed(browser);
  }
  context_->LoaderDestroyed(Renderer(-1));
  // Every entry is gone: a loader of a process without one dies loudly.
  EXPECT_DEATH(context_->LoaderDestroyed(browser), "");
}

// The comparison has to be strict, as an ordered container requires: an id is never less than
// itself, whether browser or renderer. Renderer ids compare as signed numbers, so -1 comes before
// 3, yet the browser still precedes -1.
TEST(OriginatingProcessLessTest, TheBrowserComesBeforeRenderersInIdOrder) {
  const OriginatingProcessLess less;
  const lumom::OriginatingProcessId browser = lumom::BrowserProcessMarker{};
  EXPECT_TRUE(less(browser, Renderer(-1)));
  EXPECT_FALSE(less(Renderer(-1), browser));
  EXPECT_FALSE(less(browser, browser));
  EXPECT_TRUE(less(Renderer(-1), Renderer(3)));
  EXPECT_FALSE(less(Renderer(3), Renderer(3)));
}

TEST_F(NetworkContextTest, OperationsWithoutStateAnswerAtOnce) {
  // The replies share one vector, so the final comparison checks their order as well as their
  // content.
  std::vector<std::string> answers;
  (*remote_)->ComputeHttpCacheSize(
      {}, {}, base::BindSingleUse(
                  [](std::vector<std::string>* answers, bool ok, int64_t size) {
                    answers->push_back("size " + std::to_string(ok) + " " +
                                       std::to_string(size));
                  },
                  &answers));
  // The first issuer is a default record and the second a real origin; both must give the same
  // status.
  for (const lumom::OriginRecord& issuer :
       {lumom::OriginRecord(),
        lumom::OriginToRecord(
            url::SecurityOrigin(url::CanonicalURL("https://issuer.test")))}) {
    (*remote_)->DeletePrivateStateTokens(
      issuer, base::BindSingleUse(
              [](std::vector<std::string>* answers, int32_t status) {
                answers->push_back("deleted " + std::to_string(status));
              },
              &answers));
  }
  (*remote_)->ClearSessionOnlyPrivateStateTokenData(base::BindSingleUse(
      [](std::vector<std::string>* answers, bool any) {
        answers->push_back("session " + std::to_string(any));
      },
      &answers));
  (*remote_)->ClearCorsPreflightCache(
      std::nullopt,
      base::BindSingleUse(
          [](std::vector<std::string>* answers) {
            answers->push_back("preflight cleared");
          },
          &answers));
  (*remote_)->SetBlockPrivateStateTokens(true);
  // Nothing above has reached the context yet. This one run handles the queued requests and
  // delivers their replies.
  Settle();
  // Without a store deletion answers 2 for any issuer.
  EXPECT_EQ(answers, (std::vector<std::string>{"size 0 0", "deleted 2",
                                               "deleted 2", "session 0",
                                               "preflight cleared"}));
  // `SetBlockPrivateStateTokens` has no reply, so its effect is read from the object once the loop
  // has run.
  EXPECT_TRUE(context_->block_private_state_tokens());
}

// Methods answer at once: a socket that cannot be made (here: the empty
// address the wire allows) says so, never OK.
TEST_F(NetworkContextTest, MethodsWithoutTheirComponentsAnswerAtOnce) {
  std::vector<std::string> answers;
  lumo::ScopedHandle socket_ours, socket_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(socket_ours, socket_theirs),
            LUMO_RESULT_OK);
  (*remote_)->CreateTCPServerSocket(
      {}, {}, {}, lumo::PendingReceiverHandle(std::move(socket_theirs)),
      base::BindSingleUse(
          [](std::vector<std::string>* answers, int32_t result,
             const std::optional<lumom::IPEndPointRecord>& local) {
            answers->push_back("server " + std::to_string(result) + " " +
                               std::to_string(local.has_value()));
          },
          &answers));
  (*remote_)->ClearNetworkErrorLogging(
      std::nullopt, base::BindSingleUse(
                        [](std::vector<std::string>* answers) {
                          answers->push_back("nel cleared");
                        },
                        &answers));
  Settle();
  // The " 0" after the error is `has_value()` of the local address: a refused socket reports none.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "server " + std::to_string(net::ERR_ADDRESS_INVALID) +
                             " 0",
                         "nel cleared"}));
}

TEST_F(NetworkContextTest, SetClientKeepsAValidClientAndDropsAnInvalidOne) {
  // `b` stays here so that the client's pipe keeps a live peer while `has_client` is checked.
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  (*remote_)->SetClient(lumo::PendingRemoteHandle(std::move(a), 0));
  Settle();
  EXPECT_TRUE(context_->has_client());
  // A direct call, so the client is gone on return and no `Settle` is needed before the check.
  context_->SetClient(lumo::PendingRemoteHandle());
  EXPECT_FALSE(context_->has_client());
}

// A replaced client's pipe closes at once: however often the client is
// replaced, only the last one set stays bound, until an invalid one
// clears it.
TEST_F(NetworkContextTest, AReplacedClientsPipeCloses) {
  // Reads the handle's current signal state without waiting, so the loop must have run before the
  // answer means anything.
  auto peer_closed = [](const lumo::ScopedHandle& handle) {
    LumoHandleSignalsState state{};
    lumo::SystemThunks::QueryHandleSignalsState(handle.get(), &state);
    return (state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED) != 0;
  };
  // These are the test's own ends; the context receives the other ends as its successive clients.
  std::vector<lumo::ScopedHandle> clients(4);
  for (lumo::ScopedHandle& ours : clients) {
    lumo::ScopedHandle theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    (*remote_)->SetClient(lumo::PendingRemoteHandle(std::move(theirs), 0));
  }
  // All four `SetClient` messages are handled in this one run, so the replacements follow each
  // other without a pause.
  Settle();
  // `i + 1 < size` stops before the last client: 0, 1 and 2 must be closed, and 3 is checked
  // separately as still open.
  for (size_t i = 0; i + 1 < clients.size(); ++i) {
    EXPECT_TRUE(peer_closed(clients[i])) << i;
  }
  EXPECT_FALSE(peer_closed(clients.back()));
  EXPECT_TRUE(context_->has_client());
  context_->SetClient(lumo::PendingRemoteHandle());
  Settle();
  EXPECT_TRUE(peer_closed(clients.back()));
  EXPECT_FALSE(context_->has_client());
}

TEST_F(NetworkContextTest, FactoriesLiveUntilResetClosesTheirPipes) {
  // Makes the id sequence predictable: the factory opened below takes 500. That the next id is
  // then 501 proves it took exactly one.
  ResourceScheduler::SetNextClientIdForTesting(500);
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  (*remote_)->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(theirs)), std::move(params));
  // The factory exists only after the message has been handled, so the counts are read after this.
  Settle();
  EXPECT_EQ(context_->url_loader_factory_count(), 1u);
  EXPECT_EQ(ResourceScheduler::NewClientId(), 501u);

  lumom::URLLoaderFactoryRemote factory(std::move(ours),
                                        executor_.GetTaskRunner());
  bool closed = false;
  // Installed before the reset is sent, so the closing of the pipe cannot be missed.
  factory.client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* closed) { *closed = true; }, &closed));
  (*remote_)->ResetURLLoaderFactories();
  Settle();
  EXPECT_EQ(context_->url_loader_factory_count(), 0u);
  EXPECT_TRUE(closed);
}

// With prefetching off no cache and no factory exist; with it on the
// context opens one trusted browser factory for the cache's loads, with a
// default client security state and opaque response blocking on.
TEST_F(NetworkContextTest, PrefetchingOpensATrustedBrowserFactory) {
  // The fixture's context was built in `SetUp`, before this test turns the feature on, so it shows
  // the state with prefetching off.
  EXPECT_EQ(context_->prefetch_cache(), nullptr);
  EXPECT_EQ(context_->url_loader_factory_count(), 0u);

  // Must be in place before the contexts below are constructed, and it stays on until the end of
  // the test, including for the context over a bound network.
  ScopedPrefetchFeaturesForTesting features(/*prefetch=*/true,
                                            /*use_matches=*/false);
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  NetworkContext context(std::move(theirs), nullptr, {});
  EXPECT_NE(context.prefetch_cache(), nullptr);
  // Fatal, because the checks that follow dereference the first factory.
  ASSERT_EQ(context.url_loader_factory_count(), 1u);
  EXPECT_NE(context.first_url_loader_factory_for_testing()->cors_factory(),
            nullptr);
  EXPECT_TRUE(std::holds_alternative<lumom::BrowserProcessMarker>(
      context.first_url_loader_factory_for_testing()
          ->cors_factory()
          ->originating_process()));

  // The parameters are checked at their source as well, since the open factory is only asked for
  // its originating process.
  const lumom::URLLoaderFactoryParams params =
      NetworkContext::PrefetchFactoryParams();
  EXPECT_TRUE(std::holds_alternative<lumom::BrowserProcessMarker>(
      params.process_id));
  EXPECT_TRUE(params.is_trusted);
  EXPECT_FALSE(params.disable_web_security);
  EXPECT_TRUE(params.orb_enabled);
  ASSERT_TRUE(params.client_security_state.has_value());
  // Compared with a freshly made record rather than a literal, so the check follows the default if
  // it changes.
  EXPECT_EQ(params.client_security_state->ip_address_space,
            lumom::ClientSecurityStateRecord().ip_address_space);
  EXPECT_EQ(params.debug_tag, "CreateURLLoaderFactoryParamsForPrefetch");

  // Over a request context bound to one network, nothing is prefetched
  // even with the feature on.
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  std::unique_ptr<net::URLRequestContext> request_context =
      builder.BuildRequestContext();
  // `set_bound_network` is called on the implementation class, while the variable holds the result
  // as the base type.
  auto* impl = dynamic_cast<net::URLRequestContextImpl*>(request_context.get());
  ASSERT_NE(impl, nullptr);
  // Done before the network context is constructed, because its cache and factory are checked
  // straight after construction.
  impl->set_bound_network(7);
  lumo::ScopedHandle bound_ours, bound_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(bound_ours, bound_theirs), LUMO_RESULT_OK);
  {
    // The inner scope destroys this context before the request context it points to.
    NetworkContext bound(std::move(bound_theirs), request_context.get(), {});
    EXPECT_EQ(bound.prefetch_cache(), nullptr);
    EXPECT_EQ(bound.url_loader_factory_count(), 0u);
  }
  // Lets work left over from the closed context run while the request context is still alive.
  Settle();
}

// The non-wildcard request-header switch is stored only while its feature
// is on.
TEST_F(NetworkContextTest, TheNonWildcardHeaderSwitchFollowsItsFeature) {
  struct Case {
    bool feature;
    bool value;
    // The cases run in order on the same context. With the feature off, the `false` sent is
    // ignored and the default `true` stays. With it on, `false` is stored; the last case then
    // starts from that `false`, so reading `true` proves it was written.
    bool stored;
  } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.feature) + " " + std::to_string(c.value));
    // The override lasts for one iteration and must still hold during `Settle`, since the message
    // is handled there and not when it is sent.
    base::ScopedFeatureStateForTesting feature(
        "CorsNonWildcardRequestHeadersSupport", c.feature);
    (*remote_)->SetCorsNonWildcardRequestHeadersSupport(c.value);
    Settle();
    EXPECT_EQ(context_->wildcard_excludes_authorization(), c.stored);
  }
}

// An estimator that the test makes announce connection types.
class AnnouncingEstimator : public net::NetworkQualityEstimator {
 public:
  // Bypasses measurement altogether: the given type goes straight to the registered observers.
  void Announce(net::EffectiveConnectionType type) {
    NotifyEffectiveConnectionTypeObservers(type);
  }
};

// A factory's scheduler client listens to the request context's network
// quality estimator: its limits follow the connection type it announces.
TEST_F(NetworkContextTest, FactorySchedulerClientsFollowTheEstimator) {
  using T = net::EffectiveConnectionType;
  // Declared before the request context, which is given a plain pointer to it, so the estimator is
  // destroyed after everything that listens to it.
  AnnouncingEstimator estimator;
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  builder.set_network_quality_estimator(&estimator);
  std::unique_ptr<net::URLRequestContext> request_context =
      builder.BuildRequestContext();
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  {
    NetworkContext context(std::move(theirs), request_context.get(), {});
    constexpr SchedulerClientId kClient = 9001;
    // Fixes the id the next scheduler client gets, so the client belonging to the factory can be
    // looked up by number below.
    ResourceScheduler::SetNextClientIdForTesting(kClient);
    lumo::ScopedHandle factory_ours, factory_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(factory_ours, factory_theirs),
              LUMO_RESULT_OK);
    // Called directly rather than through a remote, so the scheduler client can be looked up
    // without running the loop.
    context.OpenURLLoaderFactory(
        lumo::PendingReceiverHandle(std::move(factory_theirs)),
        lumom::URLLoaderFactoryParams());
    SchedulerClient* client = context.resource_scheduler()->client(kClient);
    ASSERT_NE(client, nullptr);
    const ResourceScheduler& scheduler = *context.resource_scheduler();
    // Two different types in turn: the second pass shows that the client follows a change and does
    // not merely hold the first value it was given.
    for (T type : {T::k2G, T::k4G}) {
      estimator.Announce(type);
      Settle();
      EXPECT_EQ(client->connection_type(), type);
      // The expected limits come from the scheduler's own table for that type, so the test repeats
      // none of its numbers.
      EXPECT_EQ(client->quality(), scheduler.params().For(type));
    }
  }
  Settle();
}

TEST_F(NetworkContextTest, AContextWithoutAPipeStaysUnbound) {
  EXPECT_TRUE(context_->is_bound());
  // An empty handle leaves the context without a pipe, and it must not be treated as an error.
  NetworkContext unbound(lumo::ScopedHandle(), nullptr, {});
  EXPECT_FALSE(unbound.is_bound());
  // It still serves in-process callers.
  bool cleared = false;
  unbound.ClearCorsPreflightCache(
      std::nullopt,
      base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
  // There is no `Settle` before this check, so the callback must have run inside the call itself.
  EXPECT_TRUE(cleared);
}

TEST_F(NetworkContextTest, DestroyingTheContextClosesItsPipe) {
  bool closed = false;
  // Watches the pipe of the context itself, not that of the factory opened below.
  remote_->client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* closed) { *closed = true; }, &closed));
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  // Gives the context an open factory, so that its destruction is tested with something still
  // attached to it.
  context_->OpenURLLoaderFactory(lumo::PendingReceiverHandle(std::move(theirs)),
                                 lumom::URLLoaderFactoryParams());
  context_.reset();
  // The closing is noticed by the remote only when the loop runs, so `closed` cannot be true
  // before this.
  Settle();
  EXPECT_TRUE(closed);
}

TEST(PrefetchHeaderMetricTest, NamesRecordTheirPlaceInTheList) {
  // Places count from 1, which leaves 0 for a name that is not in the list. The match is exact:
  // "accept" gives 1, while "Accept" with a capital and "accept " with a trailing space both give
  // 0, as does the empty string.
  const struct {
    const char* name;
    int value;
  } kCases[] = {
      {"accept", 1},
      {"accept-encoding", 2},
      {"talvio-translate-element-mode", 13},
      {"if-modified-since", 14},
      {"sec-ch-ua", 27},
      {"sec-ch-ua-arch", 28},
      {"x-vellum-connected", 48},
      {"x-client-data", 50},
      {"x-webchannel-content-type", 63},
      {"Accept", 0},
      {"accept ", 0},
      {"", 0},
      {"x-unknown", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PrefetchHeaderMetricValue(c.name), c.value) << c.name;
  }
  const std::string histogram = "Network.PrefetchMatches.HeaderOnlyInPrefetch";
  // Histograms are shared by the whole process and may already hold samples, so the test compares
  // counts before and after instead of expecting 1.
  const int before_63 = SampleCount(histogram, 63);
  const int before_0 = SampleCount(histogram, 0);
  RecordPrefetchHeaderMetric(histogram, "x-webchannel-content-type");
  // An unmatched name is not dropped but recorded under 0, here because of the capital letter.
  RecordPrefetchHeaderMetric(histogram, "Accept");
  EXPECT_EQ(SampleCount(histogram, 63), before_63 + 1);
  EXPECT_EQ(SampleCount(histogram, 0), before_0 + 1);
}

}  // namespace
}  // namespace network
