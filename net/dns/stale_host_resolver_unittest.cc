#include "net/dns/stale_host_resolver.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

constexpr char kHost[] = "stale.test";

IPEndPoint Ep(const char* text, uint16_t port) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return IPEndPoint(address, port);
}

// A manager whose IPv6 probe always says reachable, so that no request
// waits on the machine's routes.
class ReachableManager final : public HostResolverManager {
 public:
  explicit ReachableManager(std::unique_ptr<DnsClient> client)
      : HostResolverManager(HostResolverManagerOptions(), nullptr, nullptr,
                            std::move(client)) {}
  int StartGloballyReachableCheck(const IPAddress&, const SourcedNetLog&,
                                  SocketFactory*,
                                  NetCompletionCallback) override {
    return OK;
  }
};

// A stale resolver over a manager whose jobs the test completes by hand.
class StaleWorld {
 public:
  explicit StaleWorld(StaleHostResolver::StaleOptions options = {}) {
    auto client = std::make_unique<test::FakeDnsClient>();
    client_ = client.get();
    manager_ = std::make_unique<ReachableManager>(std::move(client));
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    jobs_ = std::make_unique<test::JobRecorder>(manager_.get());
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
        env_.GetMockTickClock());
    context_ = context.get();
    resolver_ = std::make_unique<StaleHostResolver>(
        std::make_unique<ContextBoundHostResolver>(manager_.get(),
                                                   std::move(context)),
        options);
    resolver_->SetTickClockForTesting(env_.GetMockTickClock());
  }

  // Stores an entry for kHost that expired `expired_by` ago (negative:
  // still fresh) and has already been served stale `stale_hits` times.
  void CacheEntry(int error, base::TimeDelta expired_by, int stale_hits) {
    ResolveJobKey key(ResolveTarget(HostAndPort(kHost, 80)));
    IPAddress unused;
    manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                         SourcedNetLog(), &key, &unused);
    const HostCacheKey cache_key = key.ToCacheKey(false);
    const base::TimeDelta ttl = base::TimeDelta::FromHours(10);
    HostCacheEntry entry =
        error == OK ? HostCacheEntry(OK, {Ep("192.0.2.1", 0)}, {},
                                     HostCacheEntrySource::kDns)
                    : HostCacheEntry(error, HostCacheEntrySource::kDns);
    context_->host_cache()->Set(cache_key, entry,
                                env_.NowTicks() - ttl - expired_by, ttl);
    CacheStaleness unused_staleness;
    for (int i = 0; i < stale_hits; ++i) {
      context_->host_cache()->LookupStale(cache_key, env_.NowTicks(),
                                          &unused_staleness);
    }
  }

  // Answers the newest job's newest request as a job would.
  void CompleteNetwork(int error) {
    ASSERT_FALSE(jobs_->records.empty());
    ASSERT_FALSE(jobs_->records.back()->requests.empty());
    HostResolverManagerRequestImpl* request =
        jobs_->records.back()->requests.back();
    jobs_->records.back()->requests.pop_back();
    ResolutionDetails details;
    details.source = ResolutionDetails::kSystem;
    request->SetResults(
        error == OK ? HostCacheEntry(OK, {Ep("192.0.2.2", 80)}, {},
                                     HostCacheEntrySource::kUnknown)
                    : HostCacheEntry(error, HostCacheEntrySource::kUnknown),
        details);
    request->OnJobCompleted(request->job_key(), error, false);
  }

  base::MockTimeEnvironment env_;
  test::FakeDnsClient* client_ = nullptr;
  std::unique_ptr<ReachableManager> manager_;
  std::unique_ptr<test::JobRecorder> jobs_;
  ResolveContext* context_ = nullptr;
  std::unique_ptr<StaleHostResolver> resolver_;
};

std::string FirstAddress(const HostResolveRequest& request) {
  const std::vector<IPEndPoint>& endpoints =
      request.GetAddressResults().endpoints();
  return endpoints.empty() ? "" : endpoints.front().ToString();
}

TEST(StaleHostResolverTest, OutcomeTable) {
  enum class Cached { kNone, kAddress, kError };
  enum class Network {
    kNotStarted,
    kAnswersFirst,  // The network answers before the timer fires.
    kSlow,          // The timer fires first, then the network answers.
    kHostsTable,    // Answered synchronously from the hosts table.
  };
  constexpr int kNoCallback = 1;
  struct Case {
    const char* name;
    Cached cached;
    base::TimeDelta expired_by;
    int stale_hits;
    CacheUsage cache_usage;
    bool stale_on_name_not_resolved;
    Network network;
    int network_error;
    int expected_start;
    int expected_callback;
    const char* expected_address;
  };
  using base::TimeDelta;
  const TimeDelta kFresh = TimeDelta::FromSeconds(-10);
  const TimeDelta k10s = TimeDelta::FromSeconds(10);
  const Case kCases[] = {
      {"fresh hit", Cached::kAddress, kFresh, 0, CacheUsage::kAllowed, true,
       Network::kNotStarted, OK, OK, kNoCallback, "192.0.2.1:80"},
      {"cached failure", Cached::kError, kFresh, 0, CacheUsage::kAllowed, true,
       Network::kNotStarted, OK, ERR_NAME_NOT_RESOLVED, kNoCallback, ""},
      {"caller allows stale", Cached::kAddress, k10s, 0,
       CacheUsage::kStaleAllowed, true, Network::kNotStarted, OK, OK,
       kNoCallback, "192.0.2.1:80"},
      {"miss", Cached::kNone, k10s, 0, CacheUsage::kAllowed, true,
       Network::kSlow, OK, ERR_IO_PENDING, OK, "192.0.2.2:80"},
      {"stale, network slow", Cached::kAddress, k10s, 0, CacheUsage::kAllowed,
       true, Network::kSlow, OK, ERR_IO_PENDING, OK, "192.0.2.1:80"},
      {"expired 7 h ago", Cached::kAddress, TimeDelta::FromHours(7), 0,
       CacheUsage::kAllowed, true, Network::kSlow, OK, ERR_IO_PENDING, OK,
       "192.0.2.2:80"},
      {"served stale twice", Cached::kAddress, k10s, 2, CacheUsage::kAllowed,
       true, Network::kSlow, OK, ERR_IO_PENDING, OK, "192.0.2.2:80"},
      {"stale cached failure", Cached::kError, k10s, 0, CacheUsage::kAllowed,
       true, Network::kSlow, OK, ERR_IO_PENDING, OK, "192.0.2.2:80"},
      {"network first", Cached::kAddress, k10s, 0, CacheUsage::kAllowed, true,
       Network::kAnswersFirst, OK, ERR_IO_PENDING, OK, "192.0.2.2:80"},
      {"network fails first", Cached::kAddress, k10s, 0, CacheUsage::kAllowed,
       true, Network::kAnswersFirst, ERR_INTERNET_DISCONNECTED, ERR_IO_PENDING,
       ERR_INTERNET_DISCONNECTED, ""},
      {"network name not resolved", Cached::kAddress, k10s, 0,
       CacheUsage::kAllowed, true, Network::kAnswersFirst,
       ERR_NAME_NOT_RESOLVED, ERR_IO_PENDING, OK, "192.0.2.1:80"},
      {"name not resolved, no stale fallback", Cached::kAddress, k10s, 0,
       CacheUsage::kAllowed, false, Network::kAnswersFirst,
       ERR_NAME_NOT_RESOLVED, ERR_IO_PENDING, ERR_NAME_NOT_RESOLVED, ""},
      {"network synchronous", Cached::kAddress, k10s, 0, CacheUsage::kAllowed,
       true, Network::kHostsTable, OK, OK, kNoCallback, "192.0.2.9:80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StaleHostResolver::StaleOptions options;
    options.stale_on_name_not_resolved = c.stale_on_name_not_resolved;
    StaleWorld world(options);
    if (c.cached != Cached::kNone) {
      world.CacheEntry(
          c.cached == Cached::kAddress ? OK : ERR_NAME_NOT_RESOLVED,
          c.expired_by, c.stale_hits);
    }
    if (c.network == Network::kHostsTable) {
      // The hosts table serves only where the DNS client could be used.
      DnsConfig config;
      config.nameservers.push_back(Ep("127.0.0.1", 53));
      world.client_->SetInsecureEnabled(true, true);
      config.hosts[DnsHostsKey{kHost, ADDRESS_FAMILY_IPV4}] =
          Ep("192.0.2.9", 0).address();
      world.client_->SetConfig(config);
    }
    ResolveOptions parameters;
    parameters.cache_usage = c.cache_usage;
    std::unique_ptr<HostResolveRequest> request =
        world.resolver_->CreateRequest(HostAndPort(kHost, 80),
                                       NetworkAnonymizationKey(),
                                       SourcedNetLog(), parameters);
    int callback_result = kNoCallback;
    EXPECT_EQ(c.expected_start,
              request->Start(base::BindSingleUse(
                  [](int* out, int rv) { *out = rv; }, &callback_result)));
    switch (c.network) {
      case Network::kNotStarted:
      case Network::kHostsTable:
        EXPECT_TRUE(world.jobs_->records.empty());
        world.env_.RunUntilIdle();
        break;
      case Network::kAnswersFirst:
        world.CompleteNetwork(c.network_error);
        world.env_.RunUntilIdle();
        break;
      case Network::kSlow:
        world.env_.RunUntilIdle();
        if (c.expected_address == std::string("192.0.2.1:80")) {
          // Answered stale; the resolution goes on without the caller.
          EXPECT_EQ(OK, callback_result);
          EXPECT_EQ(1u, world.resolver_->detached_request_count_for_testing());
        } else {
          EXPECT_EQ(kNoCallback, callback_result);
        }
        world.CompleteNetwork(c.network_error);
        EXPECT_EQ(0u, world.resolver_->detached_request_count_for_testing());
        break;
    }
    EXPECT_EQ(c.expected_callback, callback_result);
    EXPECT_EQ(c.expected_address, FirstAddress(*request));
  }
}

TEST(StaleHostResolverTest, DestructionCancelsWithoutCallbacks) {
  StaleWorld world;
  world.CacheEntry(OK, base::TimeDelta::FromSeconds(10), 0);
  // A scheme is dropped: the resolution is by host and port.
  std::unique_ptr<HostResolveRequest> detached = world.resolver_->CreateRequest(
      url::SchemeHostPortTuple("https", kHost, 80,
                               url::SchemeHostPortTuple::kAlreadyCanonicalized),
      NetworkAnonymizationKey(), SourcedNetLog(), std::nullopt);
  int detached_result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            detached->Start(base::BindSingleUse(
                [](int* out, int rv) { *out = rv; }, &detached_result)));
  ASSERT_EQ(1u, world.jobs_->records.size());
  test::JobRecord& job = *world.jobs_->records[0];
  EXPECT_FALSE(job.params.key.target.HasScheme());
  world.env_.RunUntilIdle();
  EXPECT_EQ(OK, detached_result);
  EXPECT_EQ(1u, job.requests.size());

  // A request destroyed while waiting is never called back.
  std::unique_ptr<HostResolveRequest> waiting = world.resolver_->CreateRequest(
      HostAndPort(kHost, 80), NetworkAnonymizationKey(), SourcedNetLog(),
      std::nullopt);
  ASSERT_EQ(ERR_IO_PENDING, waiting->Start(base::BindSingleUse([](int) {
    ADD_FAILURE() << "a destroyed request was called back";
  })));
  EXPECT_EQ(2u, job.requests.size());
  waiting.reset();
  world.env_.RunUntilIdle();
  EXPECT_EQ(1u, job.requests.size());

  // The resolver takes its detached resolution with it.
  world.resolver_.reset();
  EXPECT_TRUE(job.requests.empty());
}

}  // namespace
}  // namespace net
