/*
 * Runs the service against a scripted resolver and a real resolve context whose probe check is
 * forced to true. The shared Script sets the answer, counts requests and exposes the callback of a
 * pending one, so a test can finish a probe by hand or see that it was cancelled. Outcomes are
 * read back from the context's canary status and from the result histogram. Posted probes run only
 * when the mock time environment is told to run its tasks.
 */
#include "net/dns/canary_domain_service.h"

#include <memory>
#include <optional>
#include <string>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_session.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

constexpr char kResultHistogram[] =
    "Net.DNS.CanaryDomainService.SecureDns.Result";

// Returns how often `value` was recorded so far, or 0 when the histogram doesn't exist yet, as
// before the first probe. Counts add up over a test, so callers compare the values before and
// after.
int32_t SamplesOf(int32_t value) {
  for (base::HistogramBase* histogram : base::StatisticsRecorder::FilterByName(
           base::StatisticsRecorder::ListHistograms(), kResultHistogram,
           true)) {
    // Compares the full name, so another histogram that the filter lets through isn't counted.
    if (histogram->histogram_name() == kResultHistogram) {
      return histogram->SnapshotAll()->GetCount(value);
    }
  }
  return 0;
}

// A context that lets the canary probe run.
class ProbingContext final : public ResolveContext {
 public:
  ProbingContext() : ResolveContext(static_cast<URLRequestContext*>(nullptr), false) {}
  bool ShouldProbeCanaryDomain() const override { return true; }
};

// What the resolver hands out: a request that answers `rv` (at once, or
// later through its callback when `rv` is ERR_IO_PENDING) with `addresses`.
struct Script {
  int rv = OK;
  EndpointList addresses;
  // Set while a pending request lives.
  NetCompletionCallback* pending = nullptr;
  // Counts requests created by the resolver, whether or not they have finished.
  int requests = 0;
  std::optional<ResolveOptions> last_options;
  std::string last_host;
};

class ScriptedRequest final : public HostResolveRequest {
 public:
  explicit ScriptedRequest(Script* script) : script_(script) {}
  // Clears `pending` only if it points at this request's own callback, so a callback stored by
  // another request stays. A null `pending` is how a test sees that the request is gone.
  ~ScriptedRequest() override {
    if (script_->pending == &callback_) script_->pending = nullptr;
  }
  int Start(NetCompletionCallback callback) override {
    if (script_->rv == ERR_IO_PENDING) {
      callback_ = std::move(callback);
      // Points into this request, so it is valid only while the service holds the request.
      script_->pending = &callback_;
    }
    return script_->rv;
  }
  // Read from the script at the time of the call, so `addresses` has to be set before the probe
  // completes.
  const EndpointList& GetAddressResults() const override {
    return script_->addresses;
  }
  const std::vector<ResolvedEndpointGroup>& GetEndpointResults() const override {
    return groups_;
  }
  const std::vector<std::string>& GetTextResults() const override {
    return strings_;
  }
  const std::vector<HostAndPort>& GetHostnameResults() const override {
    return hosts_;
  }
  const std::set<std::string>& GetDnsAliasResults() const override {
    return aliases_;
  }
  ResolutionErrorInfo GetResolveErrorInfo() const override { return {}; }
  const std::optional<CacheStaleness>& GetStaleInfo() const override {
    return stale_;
  }
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return std::nullopt;
  }

 private:
  Script* const script_;
  NetCompletionCallback callback_;
  std::vector<ResolvedEndpointGroup> groups_;
  std::vector<std::string> strings_;
  std::vector<HostAndPort> hosts_;
  std::set<std::string> aliases_;
  std::optional<CacheStaleness> stale_;
};

class ScriptedResolver final : public HostResolver {
 public:
  explicit ScriptedResolver(Script* script) : script_(script) {}
  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions>) override {
    // The service must use the overload that takes a host and port; a call to this one fails the
    // test.
    ADD_FAILURE() << "the canary host has no scheme";
    return nullptr;
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host, const NetworkAnonymizationKey&,
      const SourcedNetLog&,
      const std::optional<ResolveOptions>& options) override {
    ++script_->requests;
    script_->last_options = options;
    script_->last_host = host.host();
    return std::make_unique<ScriptedRequest>(script_);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    return nullptr;
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  base::WeakHandle<HostResolver> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  Script* const script_;
  base::WeakHandleFactory<HostResolver> weak_factory_{this};
};

class CanaryDomainServiceTest : public testing::Test {
 protected:
  // The tests keep the service in a local variable, so it is destroyed before the fixture's
  // resolver and context. Its destructor needs that order, because it unregisters from the
  // context.
  std::unique_ptr<CanaryDomainService> MakeService() {
    return std::make_unique<CanaryDomainService>(resolver_.GetWeakHandle(),
                                                 context_.GetWeakHandle());
  }

  base::MockTimeEnvironment env_;
  // A recorder of its own keeps samples from other tests out of the counts.
  std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  // The canary host is a setting: tests name one of their own.
  base::ScopedFeatureParamsForTesting params_{
      kProbeSecureDnsCanaryDomain, {{"canary_domain_host", "canary.example"}}};
  Script script_;
  ScriptedResolver resolver_{&script_};
  ProbingContext context_;
};

// Runs each answer twice, once returned from Start and once through the callback; both ways must
// give the same status and histogram value. For example, OK with no addresses gives kNotResolved
// and outcome 2, while a time-out gives kNotResolved and outcome 4.
TEST_F(CanaryDomainServiceTest, ProbeOutcomes) {
  EndpointList one(IPEndPoint(IPAddress::IPv4Localhost(), 0));
  struct Case {
    const char* name;
    int rv;
    EndpointList addresses;
    int32_t expected_status;
    int32_t expected_outcome;
  } cases[] = {
      {"one address", OK, one, CanaryDomainService::kResolved, 1},
      {"no such name", ERR_NAME_NOT_RESOLVED, {}, CanaryDomainService::kNotResolved,
       3},
      {"time-out", ERR_DNS_TIMED_OUT, {}, CanaryDomainService::kNotResolved, 4},
      {"empty answer", OK, {}, CanaryDomainService::kNotResolved, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool async : {false, true}) {
      SCOPED_TRACE(async ? "asynchronous" : "synchronous");
      const int32_t before = SamplesOf(c.expected_outcome);
      // The asynchronous pass returns ERR_IO_PENDING first and delivers the case's own result
      // through the callback below.
      script_.rv = async ? ERR_IO_PENDING : c.rv;
      script_.addresses = c.addresses;
      std::unique_ptr<CanaryDomainService> service = MakeService();
      // The context is shared by all passes, so this also shows that a new service replaces the
      // status left by the one before.
      EXPECT_EQ(CanaryDomainService::kIdle, context_.canary_domain_status());
      service->Start();
      if (async) {
        EXPECT_EQ(CanaryDomainService::kProbing, context_.canary_domain_status());
        ASSERT_TRUE(script_.pending);
        std::move(*script_.pending).Run(c.rv);
      }
      EXPECT_EQ(c.expected_status, context_.canary_domain_status());
      // Exactly one more sample: a probe that reported twice would fail here.
      EXPECT_EQ(before + 1, SamplesOf(c.expected_outcome));
    }
  }
  // Holds the last request only, which is enough since the host and options don't depend on the
  // case.
  EXPECT_EQ("canary.example", script_.last_host);
  ASSERT_TRUE(script_.last_options);
  EXPECT_EQ(CacheUsage::kDisallowed, script_.last_options->cache_usage);
  EXPECT_EQ(SecureDnsPolicy::kDisable, script_.last_options->secure_dns_policy);
  EXPECT_EQ(DnsQueryType::UNSPECIFIED, script_.last_options->dns_query_type);
}

TEST_F(CanaryDomainServiceTest, SessionChangeCancelsTheProbe) {
  script_.rv = ERR_IO_PENDING;
  std::unique_ptr<CanaryDomainService> service = MakeService();
  service->Start();
  ASSERT_TRUE(script_.pending);
  // A new session (the first one) reaches the service through the context.
  DnsSessionRef session(new DnsSession(
      DnsConfig(), base::BindReusable([](int32_t low, int32_t) { return low; }),
      nullptr));
  // Goes through the context and not straight to the service, so it also tests that Start
  // registered the observer.
  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  // Null because the request was destroyed, which shows that the probe was cancelled and not just
  // ignored.
  EXPECT_FALSE(script_.pending);
  EXPECT_EQ(CanaryDomainService::kIdle, context_.canary_domain_status());
  // Moves the context off the local session before the reference to that session goes out of
  // scope.
  context_.InvalidateCachesAndPerSessionData(nullptr, false);
}

TEST_F(CanaryDomainServiceTest, UnavailableServerProbesAgainFromAPostedTask) {
  script_.rv = ERR_NAME_NOT_RESOLVED;
  std::unique_ptr<CanaryDomainService> service = MakeService();
  service->Start();
  EXPECT_EQ(1, script_.requests);
  service->OnDohServerUnavailable(false);
  // Still one request: the notification only queues the probe, and the second request appears once
  // the queue runs.
  EXPECT_EQ(1, script_.requests);
  env_.RunUntilIdle();
  EXPECT_EQ(2, script_.requests);

  // A posted probe of a service that is gone does nothing.
  service->OnDohServerUnavailable(false);
  // The service goes while its probe is still queued. The task holds a weak handle, so running it
  // must leave the count at 2.
  service.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(2, script_.requests);
}

TEST_F(CanaryDomainServiceTest, EmptyHostDisablesProbing) {
  // Overrides the fixture's host for this test and has to come before MakeService, which reads the
  // setting.
  base::ScopedFeatureParamsForTesting empty(kProbeSecureDnsCanaryDomain,
                                            {{"canary_domain_host", ""}});
  std::unique_ptr<CanaryDomainService> service = MakeService();
  EXPECT_FALSE(service->enabled());
  EXPECT_EQ(CanaryDomainService::kDisabled, context_.canary_domain_status());
  service->Start();
  // The context would allow a probe, so it is the service's own enabled check that stops Start.
  EXPECT_EQ(0, script_.requests);
  EXPECT_EQ(CanaryDomainService::kDisabled, context_.canary_domain_status());
}

}  // namespace
}  // namespace net
