/*
 * Checks scheduler parameter parsing, the monitor's registry of contexts and its clearing modes,
 * and the dispatcher's run-all step. Beacon outcomes are visible only through the histogram that a
 * beacon writes when it is destroyed, so the clearing test takes baselines first and then compares
 * differences. The monitor owns the contexts; the tests hold plain pointers to them, valid only
 * until the contexts are cleared.
 */
#include "net/device_bound_sessions/domain_reliability.h"

#include <gtest/gtest.h>

#include "base/functional/bind.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/histogram_functions.h"

namespace domain_reliability {
namespace {

// An outcome that has not been recorded yet is absent from the samples and reads as 0.
int64_t OutcomeCount(int64_t outcome) {
  auto samples =
      base::GetHistogramSamplesForTesting("Net.DomainReliability.BeaconOutcome");
  auto it = samples.find(outcome);
  return it == samples.end() ? 0 : it->second;
}

url::SecurityOrigin Origin(const char* text) {
  return url::SecurityOrigin(url::CanonicalURL(text));
}

TEST(DomainReliabilityTest, SchedulerParameters) {
  using Params = DomainReliabilityScheduler::Params;
  // Read before any trial is registered, so all three values are the defaults.
  Params defaults = Params::GetFromFieldTrialsOrDefaults();
  EXPECT_EQ(defaults.minimum_upload_delay, base::TimeDelta::FromSeconds(60));
  EXPECT_EQ(defaults.maximum_upload_delay, base::TimeDelta::FromSeconds(300));
  EXPECT_EQ(defaults.upload_retry_interval, base::TimeDelta::FromSeconds(60));

  base::FieldTrialList list(nullptr);
  auto trial = [](const char* name, const char* group) {
    base::TaskRunnerRef<base::FieldTrial> made(new base::FieldTrial(name, group));
    EXPECT_TRUE(base::FieldTrialList::Register(made));
  };
  // One case for each path: "abc" is no number, "7" is accepted, and "-5" is a number but not an
  // unsigned one, so it falls back like "abc".
  trial("DomRel-MaximumUploadDelay", "abc");
  trial("DomRel-MinimumUploadDelay", "7");
  trial("DomRel-UploadRetryInterval", "-5");
  // The capture has to surround the read, because the messages are logged while the trials are
  // parsed.
  testing::internal::CaptureStderr();
  Params read = Params::GetFromFieldTrialsOrDefaults();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.minimum_upload_delay, base::TimeDelta::FromSeconds(7));
  EXPECT_EQ(read.maximum_upload_delay, base::TimeDelta::FromSeconds(300));
  EXPECT_EQ(read.upload_retry_interval, base::TimeDelta::FromSeconds(60));
  EXPECT_NE(logged.find("Expected unsigned integer for field trial "
                        "DomRel-MaximumUploadDelay group name, but got \"abc\"."),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("but got \"-5\"."), std::string::npos) << logged;

  DomainReliabilityScheduler scheduler(2, read);
  EXPECT_EQ(scheduler.collector_count(), 2u);
  // The back-off starts at the retry interval, 60 s or 60000 ms, and not at the minimum upload
  // delay of 7 s. The cap is 1000 times that start.
  EXPECT_EQ(scheduler.backoff_policy().initial_delay_ms, 60000);
  EXPECT_EQ(scheduler.backoff_policy().growth_factor, 2.0);
  EXPECT_EQ(scheduler.backoff_policy().maximum_delay_ms, 60000000);
}

TEST(DomainReliabilityTest, ContextsAndClearing) {
  DomainReliabilityMonitor monitor;
  const url::CanonicalURL collector("https://collector.example/upload");
  DomainReliabilityContext* first =
      monitor.AddContextForTesting(Origin("https://a.example"), collector);
  // Only the host is the key, so another port finds the context already there and the second
  // configuration is dropped.
  EXPECT_EQ(monitor.AddContextForTesting(Origin("https://a.example:8443"), collector),
            first);
  DomainReliabilityContext* other =
      monitor.AddContextForTesting(Origin("https://b.example"), collector);
  EXPECT_EQ(monitor.context_count(), 2u);
  EXPECT_EQ(first->config().success_sample_rate, 1.0);

  for (int i = 0; i < 3; ++i)
    first->AddBeaconForTesting(std::make_unique<DomainReliabilityBeacon>());
  other->AddBeaconForTesting(std::make_unique<DomainReliabilityBeacon>());
  // Baselines are taken after the beacons are added and before anything is cleared.
  const int64_t cleared = OutcomeCount(DomainReliabilityBeacon::kCleared);
  const int64_t shut_down = OutcomeCount(DomainReliabilityBeacon::kContextShutDown);

  // Beacons of the filtered origin only.
  EXPECT_TRUE(monitor.ClearBrowsingData(
      0, base::BindReusable([](const url::SecurityOrigin& origin) {
        return origin.tuple().host() == "a.example";
      })));
  EXPECT_EQ(OutcomeCount(DomainReliabilityBeacon::kCleared), cleared + 3);
  EXPECT_EQ(first->pending_beacon_count(), 0u);
  // The beacon of b.example did not match the filter and is still pending, ready for the context
  // clear below.
  EXPECT_EQ(other->pending_beacon_count(), 1u);

  // The valid modes are 0 and 1, so 2 is the first value to be refused.
  EXPECT_FALSE(monitor.ClearBrowsingData(2, std::nullopt));
  EXPECT_EQ(monitor.context_count(), 2u);

  // Contexts go, their beacons with the "shut down" outcome.
  EXPECT_TRUE(monitor.ClearBrowsingData(1, std::nullopt));
  // The contexts are destroyed here, so `first` and `other` dangle from this point on.
  EXPECT_EQ(monitor.context_count(), 0u);
  // Only one is added: the three beacons of a.example already ended as cleared.
  EXPECT_EQ(OutcomeCount(DomainReliabilityBeacon::kContextShutDown), shut_down + 1);
}

TEST(DomainReliabilityTest, DispatcherRunsEveryTaskOnce) {
  DomainReliabilityMonitor monitor;
  int runs = 0;
  // One task of each eligibility, since the run-all step must not skip the ineligible one.
  for (bool eligible : {true, false}) {
    monitor.dispatcher().AddTask(
        base::BindSingleUse([](int* runs) { ++*runs; }, &runs), eligible);
  }
  monitor.ForceUploadsForTesting();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(monitor.dispatcher().task_count(), 0u);
  // The tasks were forgotten after the first run, so the count stays at 2.
  monitor.ForceUploadsForTesting();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace domain_reliability
