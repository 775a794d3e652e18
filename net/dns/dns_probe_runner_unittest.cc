// DNS-over-HTTPS probes on mock time and a scripted URL request context:
// the back-off between probes, what counts as a working server, and when a
// sequence ends.

#include "net/dns/dns_probe_runner.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/rand_util.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_http_attempt_test_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_session.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/resolve_context.h"
#include "net/url_request/url_request_test_util.h"

namespace net {
namespace {

using base::TimeDelta;
using test::FakeResponse;
using test::SentRequest;

// What the scripted servers do: fail the request, answer with an address, or send a DNS answer
// that has none. The last one separates a reachable server from a working one.
enum class ProbeAnswer { kRefused, kAddress, kNoAddress };

// Joins a mock clock, a fake URL request context and a real session and resolve context. A test
// calls Configure first, then MakeRunner, which needs the session. Member order matters:
// `context_` takes its clock from `env_`, and `probe_host_` must be set before a runner copies the
// name.
class DohProbeTest : public testing::Test {
 protected:
  DohProbeTest() {
    // `answer_` is read when a request is sent, not when the responder is installed, so a test can
    // change it between two probes.
    url_context_.set_responder([this](const SentRequest& sent) {
      FakeResponse response;
      response.headers = {{"Content-Type", "application/dns-message"}};
      switch (answer_) {
        case ProbeAnswer::kRefused:
          response.start_error = ERR_CONNECTION_REFUSED;
          break;
        case ProbeAnswer::kAddress:
          response.body_chunks = {test::AnswerTo(test::QueryOf(sent))};
          break;
        case ProbeAnswer::kNoAddress:
          response.body_chunks = {test::EmptyAnswerTo(test::QueryOf(sent))};
          break;
      }
      return response;
    });
  }

  // Servers are named doh0, doh1 and so on in index order, which lets tests match a request's URL
  // to a server index. Calling it again replaces the session, and the context is handed the new
  // one.
  void Configure(size_t servers) {
    DnsConfig config;
    std::vector<DohServerConfig> doh_servers;
    for (size_t i = 0; i < servers; ++i) {
      doh_servers.push_back(*DohServerConfig::FromStrings(
          "https://doh" + std::to_string(i) + ".test/dns-query"));
    }
    config.doh_config = DohConfig(std::move(doh_servers));
    config.secure_dns_mode = SecureDnsMode::kAutomatic;
    session_ = new DnsSession(config, base::BindReusable(&base::RandIntInRange),
                              nullptr);
    context_.InvalidateCachesAndPerSessionData(session_.get(), false);
    context_.set_url_request_context(&url_context_);
  }

  // The runner gets the mock clock, so its back-off and the delayed tasks advance together.
  std::unique_ptr<DnsOverHttpsProbeRunner> MakeRunner() {
    return std::make_unique<DnsOverHttpsProbeRunner>(
        session_.get(), &context_, env_.GetMockTickClock());
  }

  size_t sent() const { return url_context_.sent().size(); }
  int failures(size_t server = 0) const {
    return context_.GetServerStats(server, true).last_failure_count;
  }
  bool available(size_t server = 0) const {
    return context_.GetDohServerAvailability(server, session_.get());
  }

  base::MockTimeEnvironment env_;
  ScopedDohProbeHostnameForTesting probe_host_{"probe.test"};
  ProbeAnswer answer_ = ProbeAnswer::kRefused;
  test::FakeURLRequestContext url_context_;
  ResolveContext context_{nullptr, env_.GetMockTickClock()};
  DnsSessionRef session_;
};

// Parses the sent bytes back into a query, so the name is checked in wire form as well as the
// record type.
TEST_F(DohProbeTest, ProbesTheProbeHost) {
  Configure(1);
  std::unique_ptr<DnsOverHttpsProbeRunner> runner = MakeRunner();
  runner->Start(false);
  env_.RunUntilIdle();
  ASSERT_EQ(sent(), 1u);
  const std::vector<uint8_t> query = test::QueryOf(url_context_.sent()[0]);
  DnsQuery parsed(MakeNetBuffer<VectorNetBuffer>(query));
  ASSERT_TRUE(parsed.Parse(query.size()));
  EXPECT_EQ(parsed.qtype(), 1);
  const std::vector<uint8_t> probe_name = {5, 'p', 'r', 'o', 'b', 'e',
                                           4, 't', 'e', 's', 't', 0};
  EXPECT_EQ(std::vector<uint8_t>(parsed.qname().begin(), parsed.qname().end()),
            probe_name);
  EXPECT_EQ(url_context_.sent()[0].priority, NetRequestPriority::LOWEST);
}

// Failed probes come about 1 s, 1.5 s, 2.25 s, ... apart (each up to a fifth
// shorter at random); the first probe with an address makes the server
// available and the next scheduled step ends the sequence.
TEST_F(DohProbeTest, BacksOffUntilTheServerIsAvailable) {
  // Gives the test its own histogram counts, so that samples recorded elsewhere cannot disturb the
  // totals at the end.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Configure(1);
  std::unique_ptr<DnsOverHttpsProbeRunner> runner = MakeRunner();
  runner->Start(false);
  // Start sends the first probe without a delay, so running the ready tasks is enough to see it
  // fail.
  env_.RunUntilIdle();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(failures(), 1);

  // `base_ms` is the delay without jitter before each probe: 1000 before the second, 1500 before
  // the third, up to 5062.5 before the sixth.
  double base_ms = 1000;
  for (size_t probe = 2; probe <= 6; ++probe, base_ms *= 1.5) {
    SCOPED_TRACE(probe);
    const TimeDelta delay = runner->GetDelayUntilNextProbe(0);
    // Jitter only shortens the delay, by up to a fifth. The extra millisecond allows for rounding.
    EXPECT_GE(delay.InMillisecondsF(), base_ms * 0.8 - 1);
    EXPECT_LE(delay.InMillisecondsF(), base_ms);
    // Stopping one microsecond early and then taking that last step shows that the probe comes
    // exactly when GetDelayUntilNextProbe said.
    env_.FastForwardBy(delay - TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(sent(), probe - 1) << "probed early";
    env_.FastForwardBy(TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(sent(), probe);
    EXPECT_EQ(failures(), static_cast<int>(probe));
  }

  // Takes effect for the seventh probe, whose delay was already fixed when the sixth was sent.
  answer_ = ProbeAnswer::kAddress;
  env_.FastForwardBy(runner->GetDelayUntilNextProbe(0));
  EXPECT_EQ(sent(), 7u);
  EXPECT_TRUE(available());
  // The sequence runs until its next step finds the server available.
  EXPECT_GT(runner->GetDelayUntilNextProbe(0), TimeDelta());
  // This step finds the server available and clears the slot without sending a query, so the count
  // stays at seven and the delay becomes zero.
  env_.FastForwardBy(runner->GetDelayUntilNextProbe(0));
  EXPECT_EQ(runner->GetDelayUntilNextProbe(0), TimeDelta());
  // Two hours is longer than the one-hour cap on the back-off, so a sequence still alive would
  // have probed again.
  env_.FastForwardBy(TimeDelta::FromHours(2));
  EXPECT_EQ(sent(), 7u);
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);

  // Each probe's time since the sequence began, by its outcome.
  auto count = [](const std::string& outcome) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(
             "Net.DNS.ProbeSequence.ConfigChange." + outcome + ".AttemptTime")) {
      total += n;
    }
    return total;
  };
  EXPECT_EQ(count("Failure"), 6);
  EXPECT_EQ(count("Success"), 1);
}

// The request itself succeeds, so the failure counted here comes from HasProbeAddress finding no
// address in the response.
TEST_F(DohProbeTest, AnAnswerWithoutAddressIsAFailure) {
  Configure(1);
  answer_ = ProbeAnswer::kNoAddress;
  std::unique_ptr<DnsOverHttpsProbeRunner> runner = MakeRunner();
  runner->Start(false);
  env_.RunUntilIdle();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(failures(), 1);
  EXPECT_FALSE(context_.GetServerStats(0, true).current_connection_success);
  EXPECT_FALSE(available());
}

// The second Start passes a different `network_change` and still sends nothing, since both slots
// are taken. Index 2 lies past the last slot and reads as zero.
TEST_F(DohProbeTest, StartLeavesRunningSequencesAlone) {
  Configure(2);
  std::unique_ptr<DnsOverHttpsProbeRunner> runner = MakeRunner();
  runner->Start(false);
  env_.RunUntilIdle();
  ASSERT_EQ(sent(), 2u);
  EXPECT_EQ(url_context_.sent()[0].url, "https://doh0.test/dns-query");
  EXPECT_EQ(url_context_.sent()[1].url, "https://doh1.test/dns-query");
  runner->Start(true);
  env_.RunUntilIdle();
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(runner->GetDelayUntilNextProbe(2), TimeDelta()) << "no server 2";
}

// Ends the probing in two ways. Without the runner, the pending task has no target left; without
// the session, the task still runs, finds the session gone and clears the slots.
TEST_F(DohProbeTest, ProbesStopWithTheRunnerOrTheSession) {
  for (const bool drop_session : {false, true}) {
    SCOPED_TRACE(drop_session ? "session dropped" : "runner destroyed");
    Configure(1);
    url_context_.set_responder([](const SentRequest&) {
      FakeResponse response;
      response.start_error = ERR_CONNECTION_REFUSED;
      return response;
    });
    // The fake URL context is shared by both rounds and keeps its list of requests, so the second
    // round has to count from here.
    const size_t before = sent();
    std::unique_ptr<DnsOverHttpsProbeRunner> runner = MakeRunner();
    runner->Start(false);
    env_.RunUntilIdle();
    ASSERT_EQ(sent(), before + 1);
    if (drop_session) {
      // The runner holds only a weak handle, so it does not keep the session alive once the
      // fixture lets go of it.
      session_ = nullptr;
    } else {
      runner.reset();
    }
    env_.FastForwardBy(TimeDelta::FromHours(2));
    EXPECT_EQ(sent(), before + 1);
    if (runner) {
      // A spent runner has no sequence left.
      EXPECT_EQ(runner->GetDelayUntilNextProbe(0), TimeDelta());
    }
  }
}

// A runner from the factory probes every server, and a minute after it was
// made the resolve context records how each server fared.
TEST_F(DohProbeTest, TheFactoryRunnerAndTheAutoupgradeStatus) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Configure(2);
  // Chooses the behaviour by URL instead of `answer_`, so that the two servers can differ within
  // one run.
  url_context_.set_responder([](const SentRequest& sent) {
    FakeResponse response;
    response.headers = {{"Content-Type", "application/dns-message"}};
    if (sent.url.find("doh0") != std::string::npos) {
      response.body_chunks = {test::AnswerTo(test::QueryOf(sent))};
    } else {
      response.start_error = ERR_CONNECTION_REFUSED;
    }
    return response;
  });
  std::unique_ptr<DnsTransactionFactory> factory =
      DnsTransactionFactory::CreateFactory(session_.get());
  // Made through the factory instead of MakeRunner, because the status is recorded at a fixed time
  // after this call.
  std::unique_ptr<DnsProbeRunner> runner =
      factory->CreateDohProbeRunner(&context_);
  runner->Start(false);
  env_.RunUntilIdle();
  EXPECT_EQ(sent(), 2u);
  constexpr char kStatus[] = "Net.DNS.ResolveContext.DohAutoupgrade.Other.Status";
  // One millisecond before the timeout nothing may be recorded yet; the step after it brings one
  // sample for each of the two servers.
  env_.FastForwardBy(ResolveContext::kDohAutoupgradeSuccessMetricTimeout -
                     TimeDelta::FromMilliseconds(1));
  EXPECT_TRUE(base::GetHistogramSamplesForTesting(kStatus).empty());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  // Server 0: available, never failed. Server 1: failed, never worked.
  EXPECT_EQ(base::GetHistogramSamplesForTesting(kStatus),
            (std::map<int64_t, int64_t>{{0, 1}, {3, 1}}));
}

}  // namespace
}  // namespace net
