/*
 * Drives service endpoint requests through a real manager whose IPv6 probe is replaced, with a
 * mock clock and recorded jobs. Requests are made through the context-bound resolver, or directly
 * on the manager when a test needs its own context. The tests then play the job's part by calling
 * the request's completion or cancellation methods themselves. A recording delegate shows which
 * events arrived, and draining the task queue separates posted updates from those made inside
 * Start.
 */
#include "net/dns/host_resolver_manager_service_endpoint_request_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

// A malformed literal fails the test but does not stop it; the unparsed address is then used.
IPEndPoint Ep(const char* text, uint16_t port) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return IPEndPoint(address, port);
}

// The IPv6 probe answers "reachable" at once, or waits when asked to.
class ProbeFreeManager final : public HostResolverManager {
 public:
  explicit ProbeFreeManager(std::unique_ptr<DnsClient> client)
      : HostResolverManager(HostResolverManagerOptions(), nullptr, nullptr,
                            std::move(client)) {}
  // With pending set, the callback is kept for the test to run. A later check overwrites it, so
  // only the newest waiting request can be resumed.
  int StartGloballyReachableCheck(const IPAddress&, const SourcedNetLog&,
                                  SocketFactory*,
                                  NetCompletionCallback callback) override {
    if (!pending) return OK;
    pending_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  bool pending = false;
  NetCompletionCallback pending_callback;
};

// Finish codes are kept in a list rather than as a last value, so a second finish would show up in
// the comparison.
class RecordingDelegate final : public ServiceEndpointRequest::Delegate {
 public:
  void OnServiceEndpointsUpdated() override { ++updates; }
  void OnServiceEndpointRequestFinished(int rv) override {
    finished.push_back(rv);
  }
  int updates = 0;
  std::vector<int> finished;
};

class ServiceEndpointRequestTest : public testing::Test {
 protected:
  // The raw pointers are taken before the resolver receives ownership of the manager and the
  // context. Both use the mock clock, so an entry's age depends only on the times the test sets.
  ServiceEndpointRequestTest() {
    auto manager = std::make_unique<ProbeFreeManager>(
        std::make_unique<test::FakeDnsClient>());
    manager_ = manager.get();
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    jobs_ = std::make_unique<test::JobRecorder>(manager_);
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
        env_.GetMockTickClock());
    context_ = context.get();
    resolver_ = std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                           std::move(context));
  }

  std::unique_ptr<ServiceEndpointRequest> Make(const char* host,
                                               ResolveOptions options = {}) {
    return resolver_->CreateServiceEndpointRequest(
        ResolveTarget(HostAndPort(host, 443)), NetworkAnonymizationKey(),
        SourcedNetLog(), options);
  }

  // An address entry for `host` that expired `expired_by` ago.
  void CacheStale(const char* host, const char* address,
                  base::TimeDelta expired_by) {
    // The manager fills the key just as it does for a request with default options, so that the
    // request's lookup finds this entry.
    ResolveJobKey key(ResolveTarget(HostAndPort(host, 443)));
    IPAddress unused;
    manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                         SourcedNetLog(), &key, &unused);
    const base::TimeDelta ttl = base::TimeDelta::FromSeconds(60);
    // With a lifetime of 60 seconds and expired_by of 5, the entry is stored as of 65 seconds ago
    // and ran out 5 seconds ago. Its port is 0; the request puts in its own port, 443, when it
    // converts the entry.
    context_->host_cache()->Set(
        key.ToCacheKey(false),
        HostCacheEntry(OK, {Ep(address, 0)}, {}, HostCacheEntrySource::kDns),
        env_.NowTicks() - ttl - expired_by, ttl);
  }

  // Declared first and so destroyed last, which keeps the clock alive for the manager and the
  // context.
  base::MockTimeEnvironment env_;
  // This and context_ point into objects that resolver_ owns.
  ProbeFreeManager* manager_ = nullptr;
  ResolveContext* context_ = nullptr;
  std::unique_ptr<test::JobRecorder> jobs_;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
  RecordingDelegate delegate_;
};

// Lists IPv6 before IPv4 within each endpoint, so expected vectors must follow that order.
std::vector<IPEndPoint> AllEndpoints(ServiceEndpointRequest& request) {
  std::vector<IPEndPoint> out;
  for (const ServiceEndpoint& endpoint : request.GetEndpointResults()) {
    out.insert(out.end(), endpoint.ipv6_endpoints.begin(),
               endpoint.ipv6_endpoints.end());
    out.insert(out.end(), endpoint.ipv4_endpoints.begin(),
               endpoint.ipv4_endpoints.end());
  }
  return out;
}

// A literal finishes at once with one endpoint; the delegate hears nothing.
TEST_F(ServiceEndpointRequestTest, LiteralFinishesSynchronously) {
  std::unique_ptr<ServiceEndpointRequest> request = Make("192.0.2.5");
  EXPECT_EQ(request->Start(&delegate_), OK);
  EXPECT_EQ(AllEndpoints(*request), std::vector<IPEndPoint>{Ep("192.0.2.5", 443)});
  EXPECT_TRUE(request->EndpointsCryptoReady());
  EXPECT_EQ(request->GetResolutionDetails()->source, ResolutionDetails::kLocal);
  // Runs anything Start may have posted, so that the zero counts below also rule out a late
  // notification.
  env_.RunUntilIdle();
  EXPECT_EQ(delegate_.updates, 0);
  EXPECT_TRUE(delegate_.finished.empty());
  EXPECT_TRUE(jobs_->records.empty());
}

// Allowed to serve stale while refreshing: the stale endpoints show at once
// and are announced by a posted update; the job's answer replaces them.
TEST_F(ServiceEndpointRequestTest, StaleEndpointsServeWhileTheJobRefreshes) {
  CacheStale("stale.test", "192.0.2.1", base::TimeDelta::FromSeconds(5));
  ResolveOptions options;
  // The entry is 5 seconds stale and no network change has occurred, so its address is shown while
  // a job is joined for a fresh one.
  options.cache_usage = CacheUsage::kStaleAllowedWhileRefreshing;
  std::unique_ptr<ServiceEndpointRequest> request = Make("stale.test", options);
  ASSERT_EQ(request->Start(&delegate_), ERR_IO_PENDING);
  ASSERT_EQ(jobs_->records.size(), 1u);
  EXPECT_EQ(AllEndpoints(*request), std::vector<IPEndPoint>{Ep("192.0.2.1", 443)});
  EXPECT_TRUE(request->IsStaleWhileRefreshing());
  EXPECT_EQ(delegate_.updates, 0) << "never inside Start";
  env_.RunUntilIdle();
  EXPECT_EQ(delegate_.updates, 1);

  // The recorded request is cast to the implementation type to reach OnJobCompleted, which the
  // test calls in place of the job.
  auto* impl = static_cast<HostResolverManagerServiceEndpointRequestImpl*>(
      jobs_->records[0]->service_endpoint_requests[0]);
  ResolutionDetails details;
  details.source = ResolutionDetails::kSystem;
  impl->OnJobCompleted(HostCacheEntry(OK, {Ep("192.0.2.2", 0)}, {"alias.test"},
                                      HostCacheEntrySource::kUnknown),
                       /*secure=*/false, details);
  EXPECT_EQ(delegate_.finished, std::vector<int>{OK});
  // The finalized answer wins over the stale address, and the port again comes from the request
  // rather than from the entry's 0.
  EXPECT_EQ(AllEndpoints(*request), std::vector<IPEndPoint>{Ep("192.0.2.2", 443)});
  EXPECT_FALSE(request->IsStaleWhileRefreshing());
  EXPECT_FALSE(request->GetStaleInfo().has_value());
  EXPECT_EQ(request->GetDnsAliasResults(), std::set<std::string>{"alias.test"});
  EXPECT_EQ(request->GetResolutionDetails()->source, ResolutionDetails::kSystem);
}

// Without the refresh permission a stale entry is not served, and before
// any answer there is nothing to show; a cancelled job finishes the request
// with a squashed error, and a destroyed request leaves its job.
TEST_F(ServiceEndpointRequestTest, PendingRequestsShowNothingUntilTheEnd) {
  CacheStale("stale.test", "192.0.2.1", base::TimeDelta::FromSeconds(5));
  std::unique_ptr<ServiceEndpointRequest> request = Make("stale.test");
  ASSERT_EQ(request->Start(&delegate_), ERR_IO_PENDING);
  EXPECT_TRUE(request->GetEndpointResults().empty());
  EXPECT_FALSE(request->EndpointsCryptoReady());
  EXPECT_FALSE(request->IsStaleWhileRefreshing());
  // A job is attached but has no results manager, which is also why the getters above have nothing
  // to show.
  EXPECT_EQ(request->DebugString(), "it=[0,],j=true,rm=false");

  auto* impl = static_cast<HostResolverManagerServiceEndpointRequestImpl*>(
      jobs_->records[0]->service_endpoint_requests[0]);
  impl->OnJobCancelled();
  // The delegate gets the squashed code, while the error info keeps the precise cancellation.
  EXPECT_EQ(delegate_.finished, std::vector<int>{ERR_NAME_NOT_RESOLVED});
  EXPECT_EQ(request->GetResolveErrorInfo().error, ERR_DNS_REQUEST_CANCELLED);
  EXPECT_EQ(request->DebugString(), "it=[0,],j=false");

  // A delegate of its own, because delegate_ already holds the finish of the first request.
  RecordingDelegate other;
  std::unique_ptr<ServiceEndpointRequest> dropped = Make("other.test");
  ASSERT_EQ(dropped->Start(&other), ERR_IO_PENDING);
  ASSERT_EQ(jobs_->records.size(), 2u);
  // Destroying the request must take it out of the job's list without telling the delegate.
  dropped.reset();
  EXPECT_TRUE(jobs_->records[1]->service_endpoint_requests.empty());
  EXPECT_TRUE(other.finished.empty());
}

// The ways a request ends at once.
TEST_F(ServiceEndpointRequestTest, ImmediateEnds) {
  manager_->pending = true;
  ResolveOptions local_only;
  local_only.source = HostResolverSource::kLocalOnly;
  std::unique_ptr<ServiceEndpointRequest> local = Make("a.test", local_only);
  // The probe is pending, and a local-only request gives up rather than wait for it.
  EXPECT_EQ(local->Start(&delegate_), ERR_NAME_NOT_RESOLVED);
  EXPECT_TRUE(local->GetEndpointResults().empty());

  // Waiting for the probe, then resolved locally once it answers.
  std::unique_ptr<ServiceEndpointRequest> waiting = Make("localhost");
  ASSERT_EQ(waiting->Start(&delegate_), ERR_IO_PENDING);
  // Running the stored callback resumes the state machine. The single OK in the list also shows
  // that the local-only request, which used the same delegate, ended without notifying it.
  std::move(manager_->pending_callback).Run(OK);
  EXPECT_EQ(delegate_.finished, std::vector<int>{OK});
  EXPECT_EQ(AllEndpoints(*waiting),
            (std::vector<IPEndPoint>{Ep("::1", 443), Ep("127.0.0.1", 443)}));

  auto orphan_context = std::make_unique<ResolveContext>(
      static_cast<URLRequestContext*>(nullptr), false, env_.GetMockTickClock());
  // Built directly on the manager, because resolver_ would bind the request to its own context,
  // which has to stay alive.
  std::unique_ptr<ServiceEndpointRequest> orphan =
      manager_->CreateServiceEndpointRequestImpl(
          ResolveTarget(HostAndPort("a.test", 443)), NetworkAnonymizationKey(),
          SourcedNetLog(), ResolveOptions(), orphan_context.get());
  // The request holds only a weak handle to the context, so Start finds it empty and ends before
  // reaching the probe, which is still set to pending.
  orphan_context.reset();
  EXPECT_EQ(orphan->Start(&delegate_), ERR_CONTEXT_SHUT_DOWN);
  EXPECT_EQ(orphan->GetResolveErrorInfo().error, ERR_CONTEXT_SHUT_DOWN);
}

}  // namespace
}  // namespace net
