/*
 * Runs the collector against a real ReportStore on mock time and checks when sweeps happen and
 * what they remove; a last table checks which reports and clients survive a network change. The
 * fixture's store notifies a forwarder, which passes the calls to the collector, so work on the
 * store can arm the timer. Advancing the mock time then fires the sweep.
 */
#include "net/reporting/reporting_garbage_collector.h"

#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/reporting/network_change_cleaner.h"

namespace net {
namespace {

// Breaks a construction cycle: the store takes its observer when built, and the collector takes
// the store. The target is set once both exist; while it is null, notifications are dropped, as in
// the network change test.
class ForwardingObserver : public ReportStoreObserver {
 public:
  void ReportsChanged() override {
    if (target != nullptr) target->ReportsChanged();
  }
  void OriginEndpointsChanged(
      const std::vector<ReportEndpoint>& endpoints) override {
    if (target != nullptr) target->OriginEndpointsChanged(endpoints);
  }
  ReportStoreObserver* target = nullptr;
};

class ReportingGarbageCollectorTest : public testing::Test {
 protected:
  ReportingGarbageCollectorTest() {
    // Filled in after collector_ was built, which works because the collector keeps a pointer and
    // reads the values when it arms the timer or sweeps.
    settings_.sweep_period = base::TimeDelta::FromSeconds(300);
    settings_.report_max_age = base::TimeDelta::FromSeconds(900);
    settings_.report_attempt_limit = 3;
    forwarder_.target = &collector_;
  }

  void Add(std::optional<base::OpaqueToken> source = std::nullopt) {
    store_.AddReport(source, NetworkAnonymizationKey(),
                     url::CanonicalURL("https://a.example/"), "", "g", "t", {},
                     0, env_.NowTicks(), ReportTarget::site);
  }

  void Fail(const QueuedReport* report, int times) {
    for (int i = 0; i < times; ++i) store_.CountDeliveryAttempt({report});
  }

  base::MockTimeEnvironment env_;
  ReportingSettings settings_;
  ForwardingObserver forwarder_;
  ReportStore store_{&settings_, env_.GetMockClock(), &forwarder_};
  ReportingGarbageCollector collector_{&settings_, env_.GetMockTickClock(),
                                       &store_};
};

TEST_F(ReportingGarbageCollectorTest, SweepsFailedAndOldReports) {
  Add();
  const QueuedReport* failing = store_.ListLiveReports()[0];
  Fail(failing, 3);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(299));
  EXPECT_EQ(store_.ReportCount(), 1u);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  // At the attempt limit: gone though young.
  EXPECT_EQ(store_.ReportCount(), 0u);

  // The sweep's own removals leave the timer stopped.
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);

  Add();
  const QueuedReport* second = store_.ListLiveReports()[0];
  Fail(second, 2);  // below the limit
  env_.FastForwardBy(base::TimeDelta::FromSeconds(600));
  EXPECT_EQ(store_.ReportCount(), 1u);  // 300 s old at the first sweep
  // Only a change restarts the timer; the age alone does not.
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);
  // The clock goes from 900 s to 1200 s. The next Add arms a sweep for 1500 s, when the older
  // report is 1200 s old and the new one 300 s.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(300));
  Add();  // 900 s after the first: that one is now too old
  env_.FastForwardBy(base::TimeDelta::FromSeconds(300));
  ASSERT_EQ(store_.ReportCount(), 1u);
  // Both reports were in the store at once, so their addresses differ; the older pointer is
  // compared but not followed.
  EXPECT_NE(store_.ListLiveReports()[0], second);
}

TEST_F(ReportingGarbageCollectorTest, ExpiredSourceIsForgottenAfterItsLastReport) {
  base::OpaqueToken source = base::CreateOpaqueToken();
  Add(source);
  store_.MarkSourceExpired(source);
  env_.FastForwardBy(settings_.sweep_period);
  // The report is young and untried, so the sweep keeps it and with it the expired source.
  EXPECT_EQ(store_.ExpiredSources().count(source), 1u);

  // The first sweep left the timer stopped, so counting these attempts has to start it again for
  // the second sweep to come.
  Fail(store_.ListLiveReports()[0], 3);
  env_.FastForwardBy(settings_.sweep_period);
  EXPECT_EQ(store_.ReportCount(), 0u);
  EXPECT_TRUE(store_.ExpiredSources().empty());
}

// Each keep flag shields its own kind of data when the connection is lost; the Wi-Fi and Ethernet
// rows clear nothing even with both flags off.
TEST(NetworkChangeCleanerTest, OnlyLosingTheConnectionClears) {
  struct Case {
    ConnectionType type;
    bool keep_reports;
    bool keep_clients;
    size_t reports_left;
    size_t clients_left;
  } cases[] = {
      {CONNECTION_NONE, false, false, 0, 0},
      {CONNECTION_NONE, true, false, 1, 0},
      {CONNECTION_NONE, false, true, 0, 1},
      {CONNECTION_WIFI, false, false, 1, 1},
      {CONNECTION_ETHERNET, false, false, 1, 1},
  };
  base::MockTimeEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ReportingSettings settings;
    settings.keep_reports_across_network_changes = c.keep_reports;
    settings.keep_clients_across_network_changes = c.keep_clients;
    ForwardingObserver observer;
    ReportStore store(&settings, env.GetMockClock(), &observer);
    url::SecurityOrigin origin{url::CanonicalURL("https://a.example/")};
    store.PutEndpoint({std::nullopt, NetworkAnonymizationKey(), origin, "g",
                       ReportTarget::site},
                      url::CanonicalURL("https://r.example/"), 0,
                      env.GetMockClock()->Now() + base::TimeDelta::FromSeconds(60),
                      1, 1);
    store.AddReport(std::nullopt, NetworkAnonymizationKey(),
                    url::CanonicalURL("https://a.example/"), "", "g", "t", {},
                    0, env.NowTicks(), ReportTarget::site);
    NetworkChangeCleaner cleaner(&settings, &store);
    cleaner.OnNetworkChanged(c.type);
    EXPECT_EQ(store.ReportCount(), c.reports_left);
    EXPECT_EQ(store.ClientCount(), c.clients_left);
  }
}

}  // namespace
}  // namespace net
