/*
 * Drives the results manager with hand-built answers under a mock clock, and checks which
 * endpoints it publishes, in what order, and how many times it calls its delegate. A test fills an
 * Answer through the shared builders, passes its pointers to ProcessDnsTransactionResults, moves
 * time forward where a delay matters, and compares current_endpoints() with values made by
 * Endpoint(). The update count tells silence from publication, and the recorded net log tells how
 * a resolution delay ended.
 */
#include "net/dns/dns_task_results_manager.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/host_port_pair.h"
#include "net/dns/dns_task_test_util.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Endpoints;
using test::MakeAlias;
using test::MakeData;
using test::MakeError;
using test::MakeMetadata;
using test::Metadata;
using test::RecordingNetLogObserver;

// The builders leave port 0 in their addresses, so 443 in the published endpoints shows that the
// manager took the port from its host.
constexpr uint16_t kPort = 443;
constexpr base::TimeDelta kMs = base::TimeDelta::FromMilliseconds(1);

class CountingDelegate : public DnsTaskResultsManager::Delegate {
 public:
  // Counting the calls, besides reading the endpoints, catches both a missing notification and a
  // repeated one.
  void OnServiceEndpointsUpdated() override { ++updates; }
  int updates = 0;
};

// The results of one transaction: owned here, handed over by pointer as the
// job does.
class Answer {
 public:
  // Takes ownership and returns the object itself, so that several results can be chained into one
  // transaction.
  Answer& Add(std::unique_ptr<HostResolverInternalResult> result) {
    owned_.push_back(std::move(result));
    return *this;
  }
  // The pointers stay valid while this Answer lives and is not assigned to. The set orders them by
  // address, not by the order of the Add calls, so an expectation must not rest on that order.
  std::set<const HostResolverInternalResult*> Pointers() const {
    std::set<const HostResolverInternalResult*> pointers;
    for (const auto& result : owned_) pointers.insert(result.get());
    return pointers;
  }

 private:
  std::vector<std::unique_ptr<HostResolverInternalResult>> owned_;
};

// An empty list is how a missing address family is expected, and default metadata is how an
// endpoint that no HTTPS record has joined is expected.
ServiceEndpoint Endpoint(std::vector<IPEndPoint> v4, std::vector<IPEndPoint> v6,
                         EndpointMetadata metadata = {}) {
  ServiceEndpoint endpoint;
  endpoint.ipv4_endpoints = std::move(v4);
  endpoint.ipv6_endpoints = std::move(v6);
  endpoint.metadata = std::move(metadata);
  return endpoint;
}

// Managers are locals of the test bodies, so they are destroyed before TearDown and before the
// delegate, clock and log they point to.
class DnsTaskResultsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kEverything);
  }
  // observer_ is declared after net_log_ and is therefore destroyed first, so the log has to let
  // go of it here.
  void TearDown() override { net_log_.RemoveObserver(&observer_); }

  std::unique_ptr<DnsTaskResultsManager> Make(DnsQueryTypeSet types) {
    // The mock tick clock makes the delay follow FastForwardBy instead of real time. The log
    // source is bound to net_log_, so observer_ sees the manager's events.
    return std::make_unique<DnsTaskResultsManager>(
        &delegate_, ResolveTarget(HostAndPort("q.test", kPort)), types,
        SourcedNetLog::Make(&net_log_,
                            NetLogSourceType::HOST_RESOLVER_IMPL_JOB),
        env_.GetMockTickClock());
  }

  // The END entries of the resolution delay event.
  std::vector<const RecordingNetLogObserver::Entry*> DelayEnds() const {
    // An END entry carries the outcome of the delay: whether it timed out, and the elapsed time,
    // which the tests compare as a decimal string.
    return observer_.Find(
        NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_RESOLUTION_DELAY,
        NetLogEventPhase::END);
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  RecordingNetLogObserver observer_;
  CountingDelegate delegate_;
};

TEST_F(DnsTaskResultsManagerTest, IPv4WaitsForTheResolutionDelay) {
  auto manager = Make({DnsQueryType::A, DnsQueryType::AAAA});
  Answer a, aaaa;
  a.Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));
  aaaa.Add(MakeData("q.test", DnsQueryType::AAAA, {"2001:db8::1"}));

  // AAAA is asked for and unanswered, so the A answer starts the 50 ms delay: at 49 ms nothing is
  // out, and one more millisecond publishes IPv4 alone.
  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
  env_.FastForwardBy(49 * kMs);
  EXPECT_EQ(delegate_.updates, 0);
  EXPECT_TRUE(manager->current_endpoints().empty());

  env_.FastForwardBy(kMs);
  EXPECT_EQ(delegate_.updates, 1);
  EXPECT_EQ(manager->current_endpoints(),
            (std::vector{Endpoint(Endpoints({"192.0.2.1"}, kPort), {})}));
  auto ends = DelayEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(base::DictFindBool(ends[0]->params, "timedout"), true);
  EXPECT_EQ(*base::DictFindString(ends[0]->params, "elapsed"), "50");

  // Once the delay is over, the IPv6 answer is published as it comes.
  manager->ProcessDnsTransactionResults(DnsQueryType::AAAA, aaaa.Pointers());
  EXPECT_EQ(delegate_.updates, 2);
  EXPECT_EQ(manager->current_endpoints(),
            (std::vector{Endpoint(Endpoints({"192.0.2.1"}, kPort),
                                  Endpoints({"2001:db8::1"}, kPort))}));
  // The late AAAA answer must not close the delay a second time.
  EXPECT_EQ(DelayEnds().size(), 1u);
}

TEST_F(DnsTaskResultsManagerTest, AaaaWithinTheDelayStopsIt) {
  auto manager = Make({DnsQueryType::A, DnsQueryType::AAAA});
  Answer a, aaaa;
  a.Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));
  aaaa.Add(MakeData("q.test", DnsQueryType::AAAA, {"2001:db8::1"}));

  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
  env_.FastForwardBy(10 * kMs);
  manager->ProcessDnsTransactionResults(DnsQueryType::AAAA, aaaa.Pointers());
  // This carries the clock to 110 ms, past the 50 ms mark, so a timer left running would show as a
  // second update.
  env_.FastForwardBy(100 * kMs);

  EXPECT_EQ(delegate_.updates, 1);
  EXPECT_EQ(manager->current_endpoints(),
            (std::vector{Endpoint(Endpoints({"192.0.2.1"}, kPort),
                                  Endpoints({"2001:db8::1"}, kPort))}));
  // The answer cut the delay short at 10 ms, so its one END entry must not say that it timed out.
  auto ends = DelayEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(base::DictFindBool(ends[0]->params, "timedout"), false);
  EXPECT_EQ(*base::DictFindString(ends[0]->params, "elapsed"), "10");
}

// What the IPv4 answer does depends on whether IPv6 is asked for at all and
// on what the IPv6 answer was.
TEST_F(DnsTaskResultsManagerTest, WhenIPv4IsPublished) {
  // The two flags choose when the AAAA answer is processed: before A, 5 ms after A, or, with both
  // false, not at all.
  struct Case {
    const char* name;
    DnsQueryTypeSet types;
    bool aaaa_first;
    bool aaaa_fails;
  } cases[] = {
      {"no AAAA asked", {DnsQueryType::A}, false, false},
      {"AAAA answered first", {DnsQueryType::A, DnsQueryType::AAAA}, true,
       false},
      {"AAAA has no such name during the delay",
       {DnsQueryType::A, DnsQueryType::AAAA}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A delegate and manager per case let the counts start from zero. The mock clock is shared and
    // keeps the time reached by the case before.
    CountingDelegate delegate;
    DnsTaskResultsManager manager(
        &delegate, ResolveTarget(HostAndPort("q.test", kPort)), c.types,
        SourcedNetLog::Unbound(), env_.GetMockTickClock());
    Answer a, aaaa;
    a.Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));
    if (c.aaaa_fails) {
      aaaa.Add(
          MakeError("q.test", DnsQueryType::AAAA, ERR_NAME_NOT_RESOLVED));
    } else {
      // A data result without addresses: AAAA was answered, yet there is no IPv6 endpoint to
      // publish.
      aaaa.Add(MakeData("q.test", DnsQueryType::AAAA, {}));
    }
    if (c.aaaa_first) {
      manager.ProcessDnsTransactionResults(DnsQueryType::AAAA,
                                           aaaa.Pointers());
      EXPECT_EQ(delegate.updates, 0);  // Nothing to connect to yet.
    }
    manager.ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
    if (c.aaaa_fails) {
      EXPECT_EQ(delegate.updates, 0);
      env_.FastForwardBy(5 * kMs);
      // A failed AAAA answer ends the wait as well, here at 5 ms instead of 50.
      manager.ProcessDnsTransactionResults(DnsQueryType::AAAA,
                                           aaaa.Pointers());
    }
    EXPECT_EQ(delegate.updates, 1);
    EXPECT_EQ(manager.current_endpoints(),
              (std::vector{Endpoint(Endpoints({"192.0.2.1"}, kPort), {})}));
    // Running out the clock gives a leftover delay timer its chance to fire; the count must stay
    // at one.
    env_.FastForwardUntilNoTasksRemain();
    EXPECT_EQ(delegate.updates, 1);
  }
}

TEST_F(DnsTaskResultsManagerTest, MetadataJoinsTheAddressesOfItsTargetName) {
  auto manager = Make({DnsQueryType::A, DnsQueryType::HTTPS});
  Answer https;
  // The record belongs to q.test but its target is t.test, so it must not attach to the addresses
  // of q.test, which come out with empty metadata.
  https.Add(MakeMetadata("q.test", {{1, Metadata("t.test")}}));
  manager->ProcessDnsTransactionResults(DnsQueryType::HTTPS,
                                        https.Pointers());
  EXPECT_EQ(delegate_.updates, 0);  // Metadata alone forms no endpoint.
  EXPECT_TRUE(manager->IsMetadataReady());

  Answer a;
  a.Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));
  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
  EXPECT_EQ(delegate_.updates, 1);
  EXPECT_EQ(manager->current_endpoints(),
            (std::vector{Endpoint(Endpoints({"192.0.2.1"}, kPort), {})}));
}

TEST_F(DnsTaskResultsManagerTest, EndpointOrder) {
  auto manager =
      Make({DnsQueryType::A, DnsQueryType::AAAA, DnsQueryType::HTTPS});
  Answer https, aaaa, a;
  https.Add(MakeMetadata(
      "q.test", {{2, Metadata("q.test", {"h2"})},
                 {1, Metadata("q.test", {"h3"})}}));
  aaaa.Add(MakeData("b.test", DnsQueryType::AAAA, {"2001:db8::b"}));
  a.Add(MakeData("a.test", DnsQueryType::A, {"192.0.2.10"}))
      .Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));

  // HTTPS publishes nothing by itself, AAAA gives the first update and A the second, hence the two
  // logged updates below. AAAA before A also keeps the resolution delay out of this test.
  manager->ProcessDnsTransactionResults(DnsQueryType::HTTPS,
                                        https.Pointers());
  manager->ProcessDnsTransactionResults(DnsQueryType::AAAA, aaaa.Pointers());
  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());

  // With metadata first, by priority; then IPv6-capable before IPv4-only,
  // although "a.test" sorts before "b.test".
  const auto q4 = Endpoints({"192.0.2.1"}, kPort);
  // The address of q.test appears twice, once for each of its metadata records, and not a third
  // time without metadata.
  EXPECT_EQ(manager->current_endpoints(),
            (std::vector{
                Endpoint(q4, {}, Metadata("q.test", {"h3"})),
                Endpoint(q4, {}, Metadata("q.test", {"h2"})),
                Endpoint({}, Endpoints({"2001:db8::b"}, kPort)),
                Endpoint(Endpoints({"192.0.2.10"}, kPort), {}),
            }));
  EXPECT_EQ(observer_
                .Find(NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_UPDATED)
                .size(),
            2u);
}

TEST_F(DnsTaskResultsManagerTest, LateHttpsAnswerMakesMetadataReady) {
  auto manager = Make({DnsQueryType::A, DnsQueryType::HTTPS});
  EXPECT_FALSE(manager->IsMetadataReady());
  Answer a, https;
  a.Add(MakeData("q.test", DnsQueryType::A, {"192.0.2.1"}));
  https.Add(MakeError("q.test", DnsQueryType::HTTPS, ERR_NAME_NOT_RESOLVED));

  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
  EXPECT_EQ(delegate_.updates, 1);
  // An HTTPS error still counts as the answer. The delegate hears of it although the endpoints
  // stay the same, because the metadata became ready while endpoints were already published.
  manager->ProcessDnsTransactionResults(DnsQueryType::HTTPS,
                                        https.Pointers());
  EXPECT_TRUE(manager->IsMetadataReady());
  EXPECT_EQ(delegate_.updates, 2);
  EXPECT_EQ(manager->current_endpoints().size(), 1u);
}

TEST_F(DnsTaskResultsManagerTest, EmptyHttpsAnswerBeforeAddressesIsSilent) {
  auto manager = Make({DnsQueryType::A, DnsQueryType::HTTPS});
  Answer https;
  https.Add(MakeError("q.test", DnsQueryType::HTTPS, ERR_NAME_NOT_RESOLVED));
  // The same error with no address published yet changes readiness but leaves nothing for a
  // connection to use, so the delegate is not called.
  manager->ProcessDnsTransactionResults(DnsQueryType::HTTPS,
                                        https.Pointers());
  EXPECT_TRUE(manager->IsMetadataReady());
  EXPECT_EQ(delegate_.updates, 0);
}

TEST_F(DnsTaskResultsManagerTest, AliasesAreCollectedAndFixedUp) {
  auto manager = Make({DnsQueryType::A});
  Answer a;
  // The mixed-case target must not show up as a second spelling, and the target with an empty
  // label, a..b, must be left out, so two names remain.
  a.Add(MakeAlias("q.test", DnsQueryType::A, "Alias.Test"))
      .Add(MakeAlias("alias.test", DnsQueryType::A, "a..b"))
      .Add(MakeData("alias.test", DnsQueryType::A, {"192.0.2.1"}));
  manager->ProcessDnsTransactionResults(DnsQueryType::A, a.Pointers());
  EXPECT_EQ(manager->aliases(),
            (std::set<std::string>{"alias.test", "q.test"}));
}

}  // namespace
}  // namespace net
