// The DNS session, its UDP tracker and the server iterators.

#include "net/dns/dns_session.h"

#include <map>
#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_server_iterator.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ = now_ + delta; }

 private:
  base::MonotonicTime now_ = base::MonotonicTime() + base::TimeDelta::FromDays(1);
};

TEST(DnsUdpTrackerTest, PortReuse) {
  FakeClock clock;
  DnsUdpTracker tracker(&clock);
  for (uint16_t id = 0; id < 3; ++id) tracker.RecordQuery(1000, id);
  EXPECT_FALSE(tracker.low_entropy());
  // Uses older than the maximum age no longer count.
  clock.Advance(DnsUdpTracker::kMaxAge + base::TimeDelta::FromSeconds(1));
  tracker.RecordQuery(1000, 3);
  tracker.RecordQuery(1000, 4);
  tracker.RecordQuery(1000, 5);
  EXPECT_FALSE(tracker.low_entropy());
  tracker.RecordQuery(1000, 6);
  EXPECT_TRUE(tracker.low_entropy());
}

TEST(DnsUdpTrackerTest, IdMismatches) {
  FakeClock clock;
  DnsUdpTracker tracker(&clock);
  tracker.RecordQuery(1, 500);
  clock.Advance(base::TimeDelta::FromSeconds(10));
  // 500 was sent 10 s ago: recognized, so it does not count towards the
  // eight unrecognized ones.
  for (int i = 0; i < 20; ++i) tracker.RecordResponseId(7, 500);
  tracker.RecordResponseId(7, 7);  // Matching ids never count.
  for (uint16_t i = 0; i < 7; ++i) tracker.RecordResponseId(7, 900 + i);
  EXPECT_FALSE(tracker.low_entropy());
  // 20 s after the query, 500 is unrecognized too: the eighth raises it.
  clock.Advance(base::TimeDelta::FromSeconds(10));
  tracker.RecordResponseId(7, 500);
  EXPECT_TRUE(tracker.low_entropy());
}

TEST(DnsUdpTrackerTest, RecognizedMismatchLimit) {
  FakeClock clock;
  DnsUdpTracker tracker(&clock);
  tracker.RecordQuery(1, 42);
  for (size_t i = 0; i + 1 < DnsUdpTracker::kRecognizedIdMismatchThreshold; ++i) {
    tracker.RecordResponseId(7, 42);
  }
  EXPECT_FALSE(tracker.low_entropy());
  tracker.RecordResponseId(7, 42);
  EXPECT_TRUE(tracker.low_entropy());
}

TEST(DnsUdpTrackerTest, ConnectionErrors) {
  DnsUdpTracker tracker;
  tracker.RecordConnectionError(ERR_CONNECTION_REFUSED);
  EXPECT_FALSE(tracker.low_entropy());
  tracker.RecordConnectionError(ERR_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(tracker.low_entropy());
}

int64_t LowEntropyReasonCount(int reason) {
  const std::map<int64_t, int64_t> samples = base::GetHistogramSamplesForTesting(
      "Net.DNS.DnsTransaction.UDP.LowEntropyReason");
  const auto it = samples.find(reason);
  return it == samples.end() ? 0 : it->second;
}

// Each way of raising the flag records its reason once; later evidence of
// any kind records nothing more.
TEST(DnsUdpTrackerTest, RaisingTheFlagRecordsItsReasonOnce) {
  struct Case {
    const char* name;
    DnsUdpTracker::LowEntropyReason reason;
    void (*raise)(DnsUdpTracker&);
  } cases[] = {
      {"port reuse", DnsUdpTracker::LowEntropyReason::kPortReuse,
       [](DnsUdpTracker& t) {
         for (uint16_t id = 0; id < 4; ++id) t.RecordQuery(53000, id);
       }},
      {"recognized", DnsUdpTracker::LowEntropyReason::kRecognizedIdMismatch,
       [](DnsUdpTracker& t) {
         t.RecordQuery(1, 42);
         for (size_t i = 0; i < DnsUdpTracker::kRecognizedIdMismatchThreshold; ++i) {
           t.RecordResponseId(7, 42);
         }
       }},
      {"unrecognized", DnsUdpTracker::LowEntropyReason::kUnrecognizedIdMismatch,
       [](DnsUdpTracker& t) {
         for (uint16_t i = 0; i < 8; ++i) t.RecordResponseId(7, 900 + i);
       }},
      {"sockets", DnsUdpTracker::LowEntropyReason::kSocketLimitExhaustion,
       [](DnsUdpTracker& t) { t.RecordConnectionError(ERR_INSUFFICIENT_RESOURCES); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    DnsUdpTracker tracker(&clock);
    int64_t before[4];
    for (int r = 0; r < 4; ++r) before[r] = LowEntropyReasonCount(r);
    c.raise(tracker);
    ASSERT_TRUE(tracker.low_entropy());
    // More evidence of every kind after the flag is up.
    for (uint16_t id = 0; id < 8; ++id) tracker.RecordQuery(53000, id);
    for (uint16_t i = 0; i < 10; ++i) tracker.RecordResponseId(7, 900 + i);
    tracker.RecordConnectionError(ERR_INSUFFICIENT_RESOURCES);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(LowEntropyReasonCount(r) - before[r],
                r == static_cast<int>(c.reason) ? 1 : 0)
          << "reason " << r;
    }
  }
}

// A record exactly at the maximum age still counts; one past it is gone.
TEST(DnsUdpTrackerTest, RecordsExactlyAtTheMaximumAgeStay) {
  FakeClock clock;
  DnsUdpTracker tracker(&clock);
  for (uint16_t id = 0; id < 3; ++id) tracker.RecordQuery(2000, id);
  clock.Advance(DnsUdpTracker::kMaxAge);
  tracker.RecordQuery(2000, 3);
  EXPECT_TRUE(tracker.low_entropy());

  DnsUdpTracker later(&clock);
  for (uint16_t id = 0; id < 3; ++id) later.RecordQuery(2000, id);
  clock.Advance(DnsUdpTracker::kMaxAge + base::TimeDelta::FromMicroseconds(1));
  later.RecordQuery(2000, 3);
  EXPECT_FALSE(later.low_entropy());
}

// Only the newest 256 queries are kept: three uses of a port pushed out by
// 256 later queries no longer count towards reuse.
TEST(DnsUdpTrackerTest, OnlyTheNewestQueriesAreKept) {
  FakeClock clock;
  DnsUdpTracker tracker(&clock);
  for (uint16_t id = 0; id < 3; ++id) tracker.RecordQuery(3000, id);
  for (uint16_t port = 0; port < DnsUdpTracker::kMaxRecordedQueries; ++port) {
    tracker.RecordQuery(static_cast<uint16_t>(10000 + port), 0);
  }
  tracker.RecordQuery(3000, 9);
  EXPECT_FALSE(tracker.low_entropy());
}

DnsConfig TwoServerConfig() {
  DnsConfig config;
  config.nameservers = {IPEndPoint(IPAddress(192, 0, 2, 1), 53),
                        IPEndPoint(IPAddress(192, 0, 2, 2), 53)};
  config.doh_config =
      DohConfig({*DohServerConfig::FromStrings("https://a.example/q{?dns}"),
                 *DohServerConfig::FromStrings("https://b.example/q{?dns}")});
  return config;
}

class ServerIteratorTest : public testing::Test {
 protected:
  ServerIteratorTest() { Make(TwoServerConfig()); }

  void Make(const DnsConfig& config) {
    session_ = new DnsSession(
        config, base::BindReusable([](int32_t, int32_t) { return 7; }), nullptr);
    context_.InvalidateCachesAndPerSessionData(session_.get(), false);
  }
  std::vector<size_t> Drain(DnsServerIterator& it) {
    std::vector<size_t> out;
    while (it.AttemptAvailable() && out.size() < 10) {
      out.push_back(it.GetNextAttemptIndex());
    }
    return out;
  }
  std::unique_ptr<DnsServerIterator> Classic() {
    return context_.GetClassicDnsIterator(session_->config(), session_.get());
  }

  FakeClock clock_;
  ResolveContext context_{nullptr, &clock_};
  DnsSessionRef session_;
};

TEST_F(ServerIteratorTest, ClassicRoundRobin) {
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{0, 1, 0, 1}));
  EXPECT_EQ(session_->NextQueryId(), 7);
}

TEST_F(ServerIteratorTest, ClassicFailingServers) {
  // Server 0 is failing: server 1 first, then the least recently failed.
  for (int i = 0; i < 2; ++i) context_.RecordServerFailure(0, false, -1, session_.get());
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{1, 1, 0, 0}));
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  for (int i = 0; i < 2; ++i) context_.RecordServerFailure(1, false, -1, session_.get());
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{0, 0, 1, 1}));
  // Equal failure times: the server met first from the start index.
  Make(TwoServerConfig());
  for (size_t s = 0; s < 2; ++s) {
    for (int i = 0; i < 2; ++i) context_.RecordServerFailure(s, false, -1, session_.get());
  }
  EXPECT_EQ(Classic()->GetNextAttemptIndex(), 0u);
  context_.RecordServerSuccess(0, false, session_.get());
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{0, 0, 1, 1}));
}

TEST_F(ServerIteratorTest, RotateMovesTheStart) {
  DnsConfig config = TwoServerConfig();
  config.rotate = true;
  config.attempts = 1;
  Make(config);
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(Drain(*Classic()), (std::vector<size_t>{1, 0}));
}

TEST_F(ServerIteratorTest, StaleSessionHasNoAttempt) {
  std::unique_ptr<DnsServerIterator> it = Classic();
  std::unique_ptr<DnsServerIterator> doh = context_.GetDohIterator(
      session_->config(), SecureDnsMode::kSecure, session_.get());
  context_.InvalidateCachesAndPerSessionData(nullptr, false);
  EXPECT_FALSE(it->AttemptAvailable());
  EXPECT_FALSE(doh->AttemptAvailable());
}

TEST_F(ServerIteratorTest, DohAvailability) {
  auto doh = [&](SecureDnsMode mode) {
    return context_.GetDohIterator(session_->config(), mode, session_.get());
  };
  // No success seen yet: nothing in automatic mode, everything in secure.
  EXPECT_EQ(Drain(*doh(SecureDnsMode::kAutomatic)), (std::vector<size_t>{}));
  EXPECT_EQ(Drain(*doh(SecureDnsMode::kSecure)), (std::vector<size_t>{0, 1}));
  context_.RecordServerSuccess(1, true, session_.get());
  EXPECT_EQ(Drain(*doh(SecureDnsMode::kAutomatic)), (std::vector<size_t>{1}));
  for (int i = 0; i < ResolveContext::kAutomaticModeFailureLimit; ++i) {
    context_.RecordServerFailure(1, true, -1, session_.get());
  }
  EXPECT_FALSE(context_.GetDohServerAvailability(1, session_.get()));
  EXPECT_EQ(Drain(*doh(SecureDnsMode::kAutomatic)), (std::vector<size_t>{}));
}

TEST(PlatformDnsServerIteratorTest, OneAttempt) {
  PlatformDnsServerIterator it;
  ASSERT_TRUE(it.AttemptAvailable());
  EXPECT_EQ(it.GetNextAttemptIndex(), 0u);
  EXPECT_FALSE(it.AttemptAvailable());
}

}  // namespace
}  // namespace net
