#include "net/dns/resolve_context.h"

#include <limits>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/rand_util.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_session.h"

namespace net {
namespace {

class CountingObserver : public ResolveContext::DohStatusObserver {
 public:
  void OnSessionChanged() override { ++session_changes; }
  void OnDohServerUnavailable(bool network_change) override {
    unavailable.push_back(network_change);
  }
  int session_changes = 0;
  std::vector<bool> unavailable;
};

DnsSessionRef DohSession(size_t servers, DnsConfig config = DnsConfig()) {
  std::vector<DohServerConfig> doh_servers;
  for (size_t i = 0; i < servers; ++i) {
    doh_servers.push_back(*DohServerConfig::FromStrings(
        "https://doh" + std::to_string(i) + ".test/dns-query"));
  }
  config.doh_config = DohConfig(std::move(doh_servers));
  config.secure_dns_mode = SecureDnsMode::kAutomatic;
  return DnsSessionRef(new DnsSession(
      config, base::BindReusable(&base::RandIntInRange), nullptr));
}

// A session with `servers` classic name servers and no DoH server.
DnsSessionRef ClassicSession(size_t servers, base::TimeDelta fallback_period,
                             bool rotate = false) {
  DnsConfig config;
  for (size_t i = 0; i < servers; ++i) {
    config.nameservers.emplace_back(IPAddress::IPv4Localhost(),
                                    static_cast<uint16_t>(5300 + i));
  }
  config.fallback_period = fallback_period;
  config.rotate = rotate;
  return DnsSessionRef(new DnsSession(
      config, base::BindReusable(&base::RandIntInRange), nullptr));
}

// The upper boundary, in ms, of the RTT bucket that holds `ms`.
int32_t UpperBoundaryOfBucketHolding(int32_t ms) {
  const base::BucketRanges* ranges = ResolveContext::RttBuckets();
  for (size_t i = 0; i + 1 < ranges->size(); ++i) {
    if (ranges->range(i) <= ms && ms < ranges->range(i + 1)) {
      return ranges->range(i + 1);
    }
  }
  ADD_FAILURE() << ms << " ms lies outside the buckets";
  return 0;
}

// Field-trial groups for the connection-type tables (the first entry is
// the unknown connection type, the only one this program reports).
class ScopedTrials {
 public:
  void Set(std::string_view trial, std::string_view group) {
    EXPECT_TRUE(
        base::FieldTrialList::Register(base::TaskRunnerRef<base::FieldTrial>(
            new base::FieldTrial(trial, group))));
  }

 private:
  base::FieldTrialList list_{nullptr};
};

class ResolveContextWaitsTest : public testing::Test {
 protected:
  base::MockTimeEnvironment env_;
  ResolveContext context_{static_cast<URLRequestContext*>(nullptr),
                          /*enable_caching=*/false, env_.GetMockTickClock()};
};

// A fresh server waits for the upper boundary of the bucket holding its
// seeded initial period; each full pass over the servers doubles the wait,
// up to the 5 s cap.
TEST_F(ResolveContextWaitsTest, FallbackPeriodsGrowPerPassUpToTheCap) {
  const base::TimeDelta fresh = base::TimeDelta::FromMilliseconds(
      UpperBoundaryOfBucketHolding(1000));
  ASSERT_GT(fresh, base::TimeDelta::FromSeconds(1));

  DnsSessionRef single = ClassicSession(1, base::TimeDelta::FromSeconds(1));
  context_.InvalidateCachesAndPerSessionData(single.get(), false);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, single.get()), fresh);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 1, single.get()), fresh * 2);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 2, single.get()),
            std::min(fresh * 4, ResolveContext::kDefaultMaxFallbackPeriod));
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 60, single.get()),
            ResolveContext::kDefaultMaxFallbackPeriod);

  DnsSessionRef pair = ClassicSession(2, base::TimeDelta::FromSeconds(1));
  context_.InvalidateCachesAndPerSessionData(pair.get(), false);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(1, 0, pair.get()), fresh);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(1, 1, pair.get()), fresh);
  EXPECT_EQ(context_.NextClassicFallbackPeriod(1, 2, pair.get()), fresh * 2);
}

// Round-trip times that the server really shows replace the seeded guess,
// and no wait goes below 10 ms.
TEST_F(ResolveContextWaitsTest, FallbackPeriodFollowsRecordedRoundTrips) {
  DnsSessionRef session = ClassicSession(2, base::TimeDelta::FromSeconds(1));
  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  for (int i = 0; i < 200; ++i) {
    context_.RecordRtt(0, false, base::TimeDelta::FromMilliseconds(40), OK,
                       session.get());
    context_.RecordRtt(1, false, base::TimeDelta::FromMicroseconds(300), OK,
                       session.get());
  }
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, session.get()),
            base::TimeDelta::FromMilliseconds(UpperBoundaryOfBucketHolding(40)));
  EXPECT_EQ(context_.NextClassicFallbackPeriod(1, 0, session.get()),
            ResolveContext::kMinFallbackPeriod);
  // Another session's report leaves the statistics alone.
  DnsSessionRef other = ClassicSession(2, base::TimeDelta::FromSeconds(1));
  context_.RecordRtt(0, false, base::TimeDelta::FromSeconds(4), OK,
                     other.get());
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, session.get()),
            base::TimeDelta::FromMilliseconds(UpperBoundaryOfBucketHolding(40)));
  // For a session that is not current: the configured period, capped.
  EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, other.get()),
            base::TimeDelta::FromSeconds(1));
}

// An initial period above the cap is used as it is, every time.
TEST_F(ResolveContextWaitsTest, InitialPeriodAboveTheCapIsKept) {
  ScopedTrials trials;
  trials.Set("AsyncDnsInitialTimeoutMsByConnectionType", "20000");
  DnsSessionRef session = DohSession(1, [] {
    DnsConfig config;
    config.nameservers.emplace_back(IPAddress::IPv4Localhost(), 5300);
    return config;
  }());
  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  for (int attempt : {0, 1, 5}) {
    EXPECT_EQ(context_.NextClassicFallbackPeriod(0, attempt, session.get()),
              base::TimeDelta::FromSeconds(20));
  }
  EXPECT_EQ(context_.NextDohFallbackPeriod(0, session.get()),
            base::TimeDelta::FromSeconds(20));
}

// Configured periods and round trips of 2^31-1 ms and more (a client may
// set any period) fall in the last bucket; the configured one is kept.
TEST_F(ResolveContextWaitsTest, PeriodsPastTheSampleRangeAreCountedInTheLastBucket) {
  const int64_t kLargest = std::numeric_limits<int32_t>::max();
  for (const base::TimeDelta period :
       {base::TimeDelta::FromMilliseconds(kLargest - 1),
        base::TimeDelta::FromMilliseconds(kLargest),
        base::TimeDelta::FromDays(30)}) {
    SCOPED_TRACE(period.InMilliseconds());
    DnsSessionRef session = ClassicSession(1, period);
    context_.InvalidateCachesAndPerSessionData(session.get(), false);
    EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, session.get()), period);
    context_.RecordRtt(0, false, period, OK, session.get());
    EXPECT_EQ(context_.NextClassicFallbackPeriod(0, 0, session.get()), period);
  }
}

// A transaction may run 7.5 times the shortest server wait, at least 12 s.
TEST_F(ResolveContextWaitsTest, TransactionTimeoutScalesWithTheShortestWait) {
  struct Case {
    const char* initial_ms;
    base::TimeDelta secure_timeout;
  } const kCases[] = {
      {"1000", base::TimeDelta::FromSeconds(12)},
      {"2000", base::TimeDelta::FromSeconds(15)},
      {"4000", base::TimeDelta::FromSeconds(30)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.initial_ms);
    ScopedTrials trials;
    // A cap below the initial period pins every wait to the initial one.
    trials.Set("AsyncDnsMaxTimeoutMsByConnectionType", "500");
    trials.Set("AsyncDnsInitialTimeoutMsByConnectionType", c.initial_ms);
    ResolveContext context(static_cast<URLRequestContext*>(nullptr), false,
                           env_.GetMockTickClock());
    DnsSessionRef session = DohSession(1);
    context.InvalidateCachesAndPerSessionData(session.get(), false);
    EXPECT_EQ(context.SecureTransactionTimeout(SecureDnsMode::kSecure,
                                               session.get()),
              c.secure_timeout);
    DnsSessionRef other = DohSession(1);
    EXPECT_EQ(
        context.SecureTransactionTimeout(SecureDnsMode::kSecure, other.get()),
        base::TimeDelta::FromSeconds(12));
  }
}

// A session freed and another made at the same address is a new session:
// none of its reports lands in the statistics of the old one.
TEST_F(ResolveContextWaitsTest, NewSessionAtAFreedSessionsAddressIsNotCurrent) {
  DnsSessionRef first = DohSession(1);
  const DnsSession* const old_address = first.get();
  context_.InvalidateCachesAndPerSessionData(first.get(), false);
  first = DnsSessionRef();
  DnsSessionRef second = DohSession(1);
  if (second.get() != old_address) {
    GTEST_SKIP() << "the allocator did not reuse the freed session's memory";
  }
  EXPECT_FALSE(context_.IsCurrentSession(second.get()));
  context_.RecordServerSuccess(0, true, second.get());
  EXPECT_EQ(context_.NumAvailableDohServers(second.get()), 0u);
}

// Invalidating the caches for the session that is already current keeps
// what is known about its servers; a new session starts afresh and tells
// the observers, DoH ones too.
TEST_F(ResolveContextWaitsTest, SameSessionKeepsItsStatistics) {
  CountingObserver observer;
  context_.RegisterDohStatusObserver(&observer);
  DnsSessionRef session = DohSession(2);
  context_.InvalidateCachesAndPerSessionData(session.get(), true);
  EXPECT_EQ(observer.session_changes, 1);
  EXPECT_EQ(observer.unavailable, std::vector<bool>{true});
  context_.RecordServerSuccess(1, true, session.get());

  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  EXPECT_EQ(observer.session_changes, 1);
  EXPECT_TRUE(context_.GetDohServerAvailability(1, session.get()));

  DnsSessionRef next = DohSession(2);
  context_.InvalidateCachesAndPerSessionData(next.get(), false);
  EXPECT_EQ(observer.session_changes, 2);
  EXPECT_EQ(observer.unavailable, (std::vector<bool>{true, false}));
  EXPECT_FALSE(context_.GetDohServerAvailability(1, next.get()));
  EXPECT_FALSE(context_.IsCurrentSession(session.get()));

  context_.InvalidateCachesAndPerSessionData(nullptr, false);
  EXPECT_EQ(observer.session_changes, 3);
  EXPECT_FALSE(context_.IsCurrentSession(next.get()));
  context_.UnregisterDohStatusObserver(&observer);
}

// Classic iterations start one server further on each time when the
// configuration rotates, and always at 0 otherwise; DoH ones at 0.
TEST_F(ResolveContextWaitsTest, FirstServerIndexRotatesWhenAsked) {
  DnsSessionRef rotating =
      ClassicSession(3, base::TimeDelta::FromSeconds(1), /*rotate=*/true);
  context_.InvalidateCachesAndPerSessionData(rotating.get(), false);
  std::vector<size_t> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(context_.FirstServerIndex(false, rotating.get()));
  }
  EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 2, 0}));
  EXPECT_EQ(context_.FirstServerIndex(true, rotating.get()), 0u);

  DnsSessionRef fixed = ClassicSession(3, base::TimeDelta::FromSeconds(1));
  context_.InvalidateCachesAndPerSessionData(fixed.get(), false);
  context_.FirstServerIndex(false, fixed.get());
  EXPECT_EQ(context_.FirstServerIndex(false, fixed.get()), 0u);
}

int32_t HistogramCount(std::string_view name, int32_t value) {
  for (base::HistogramBase* histogram : base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(value);
    }
  }
  return 0;
}

// Failures and times are recorded per provider and kind of server; times of
// DoH servers not yet known to work are not.
TEST_F(ResolveContextWaitsTest, ServerMetricsByKindAndProvider) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  DnsSessionRef session = DohSession(1, [] {
    DnsConfig config;
    config.nameservers.emplace_back(IPAddress::IPv4Localhost(), 5300);
    return config;
  }());
  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  const base::TimeDelta rtt = base::TimeDelta::FromMilliseconds(30);
  context_.RecordRtt(0, true, rtt, OK, session.get());
  context_.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, session.get());
  context_.RecordRtt(0, false, rtt, ERR_NAME_NOT_RESOLVED, session.get());
  context_.RecordServerSuccess(0, true, session.get());
  context_.RecordRtt(0, true, rtt, ERR_TIMED_OUT, session.get());

  EXPECT_EQ(HistogramCount(
                "Net.DNS.DnsTransaction.SecureNotValidated.Other.FailureError",
                -ERR_CONNECTION_REFUSED),
            1);
  EXPECT_EQ(HistogramCount("Net.DNS.DnsTransaction.Insecure.Other.SuccessTime",
                           30),
            1);
  EXPECT_EQ(HistogramCount(
                "Net.DNS.DnsTransaction.SecureValidated.Other.FailureTime", 30),
            1);
  EXPECT_EQ(HistogramCount(
                "Net.DNS.DnsTransaction.SecureNotValidated.Other.SuccessTime",
                30),
            0);
}

// Observers hear when a failure takes a DNS-over-HTTPS server out of the
// available set, and only then.
TEST(ResolveContextTest, FailuresThatMakeADohServerUnavailableAreReported) {
  base::MockTimeEnvironment env;
  ResolveContext context(static_cast<URLRequestContext*>(nullptr),
                         /*enable_caching=*/false, env.GetMockTickClock());
  DnsSessionRef session = DohSession(2);
  CountingObserver observer;
  context.RegisterDohStatusObserver(&observer);
  context.InvalidateCachesAndPerSessionData(session.get(), false);
  context.RecordServerSuccess(0, /*is_doh_server=*/true, session.get());
  observer.unavailable.clear();

  // Server 1 never counted as available: its failures change nothing.
  context.RecordServerFailure(1, true, ERR_CONNECTION_REFUSED, session.get());
  for (int i = 1; i < ResolveContext::kAutomaticModeFailureLimit; ++i) {
    context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, session.get());
  }
  EXPECT_TRUE(observer.unavailable.empty());
  EXPECT_TRUE(context.GetDohServerAvailability(0, session.get()));
  context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, session.get());
  EXPECT_FALSE(context.GetDohServerAvailability(0, session.get()));
  EXPECT_EQ(observer.unavailable, std::vector<bool>{false});

  // A report about another session is ignored.
  DnsSessionRef other = DohSession(2);
  context.RecordServerSuccess(0, true, session.get());
  context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, other.get());
  EXPECT_EQ(observer.unavailable.size(), 1u);
  context.UnregisterDohStatusObserver(&observer);
}

// A minute after the timer starts, automatic mode records how each DoH
// server fared; a server never heard of records nothing, and a new session
// stops a running timer.
TEST_F(ResolveContextWaitsTest, DohAutoupgradeStatusAfterAMinute) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  constexpr char kStatus[] = "Net.DNS.ResolveContext.DohAutoupgrade.Other.Status";
  DnsSessionRef session = DohSession(5);
  context_.InvalidateCachesAndPerSessionData(session.get(), false);
  context_.RecordServerSuccess(0, true, session.get());
  context_.RecordServerSuccess(1, true, session.get());
  context_.RecordServerFailure(1, true, ERR_TIMED_OUT, session.get());
  context_.RecordServerSuccess(2, true, session.get());
  for (int i = 0; i < ResolveContext::kAutomaticModeFailureLimit; ++i) {
    context_.RecordServerFailure(2, true, ERR_TIMED_OUT, session.get());
  }
  context_.RecordServerFailure(3, true, ERR_TIMED_OUT, session.get());

  context_.StartDohAutoupgradeSuccessTimer(session.get());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(59));
  EXPECT_EQ(HistogramCount(kStatus, 0), 0);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  for (int32_t status = 0; status < 4; ++status) {
    EXPECT_EQ(HistogramCount(kStatus, status), 1) << status;
  }

  DnsSessionRef next = DohSession(1);
  context_.InvalidateCachesAndPerSessionData(next.get(), false);
  context_.RecordServerSuccess(0, true, next.get());
  context_.StartDohAutoupgradeSuccessTimer(next.get());
  DnsSessionRef last = DohSession(1);
  context_.InvalidateCachesAndPerSessionData(last.get(), false);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(61));
  EXPECT_EQ(HistogramCount(kStatus, 0), 1) << "the stopped timer recorded";
}

}  // namespace
}  // namespace net
