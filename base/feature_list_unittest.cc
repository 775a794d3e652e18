/*
 * Checks how feature queries answer and what they record when no feature list exists. The first
 * two tests install a temporary statistics recorder, query features through IsFeatureEnabled and
 * then read both histograms back through SampleCount, expecting one sample per feature however
 * often, or from however many threads, it is asked. The last test covers parameter overrides,
 * which give a feature a trial for as long as the scoped object lives.
 */
#include "base/feature_list.h"

#include <thread>
#include <vector>

#include "base/metrics/field_trial.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr char kAccess[] = "Variations.FeatureAccess";
constexpr char kAccessEarly[] = "Variations.FeatureAccessEarly";

int64_t SampleCount(const char* histogram, int64_t sample) {
  const std::map<int64_t, int64_t> samples =
      GetHistogramSamplesForTesting(histogram);
  const auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Fresh records per test, so each test sees first queries.
TEST(FeatureListTest, AnswersDefaultStateAndRecordsFirstQueryOnce) {
  const Feature on{"CmdlineTestFeatureOn", FEATURE_ENABLED_BY_DEFAULT};
  const Feature off{"CmdlineTestFeatureOff", FEATURE_DISABLED_BY_DEFAULT};
  // SHA-1 prefixes computed with python's hashlib.
  constexpr int64_t kOnSample = -1684077506;
  constexpr int64_t kOffSample = 629946982;
  const auto recorder = StatisticsRecorder::CreateTemporaryForTesting();

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsFeatureEnabled(on));
    EXPECT_FALSE(IsFeatureEnabled(off));
  }
  EXPECT_EQ(SampleCount(kAccess, kOnSample), 1);
  EXPECT_EQ(SampleCount(kAccessEarly, kOnSample), 1);
  EXPECT_EQ(SampleCount(kAccess, kOffSample), 1);
  EXPECT_EQ(SampleCount(kAccessEarly, kOffSample), 1);
  // Equality rather than a bit test, so any further bit set by the three queries of this feature
  // would fail too.
  EXPECT_EQ(on.bookkeeping.load(), Feature::kFirstQueryRecorded |
                                       Feature::kQueriedWithoutFeatureList);
}

TEST(FeatureListTest, ConcurrentFirstQueriesRecordOneSample) {
  const Feature feature{"CmdlineTestFeatureRace", FEATURE_ENABLED_BY_DEFAULT};
  // The cast gives the signed key under which the sample is looked up: a 32-bit hash of 2610889790
  // becomes -1684077506, the value the test above spells out for its own feature.
  const int64_t sample = static_cast<int32_t>(NameHash32(feature.name));
  const auto recorder = StatisticsRecorder::CreateTemporaryForTesting();

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&feature] {
      for (int j = 0; j < 100; ++j) EXPECT_TRUE(IsFeatureEnabled(feature));
    });
  }
  // Joining comes first because the threads hold a reference to the local feature, and the counts
  // are final only after all 800 queries are done.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(SampleCount(kAccess, sample), 1);
  EXPECT_EQ(SampleCount(kAccessEarly, sample), 1);
}

TEST(FeatureListTest, NoFeatureListAndNoTrialOutsideTests) {
  const Feature feature{"CmdlineTestFeatureTrial", FEATURE_ENABLED_BY_DEFAULT};
  const Feature other{"CmdlineTestFeatureOther", FEATURE_ENABLED_BY_DEFAULT};
  EXPECT_EQ(CurrentFeatureList(), nullptr);
  EXPECT_FALSE(FeatureListAltFlag());
  EXPECT_EQ(FeatureAssociatedTrial(feature), nullptr);
  {
    ScopedFeatureParamsForTesting outer(feature, {{"p", "outer"}});
    FieldTrial* const outer_trial = FeatureAssociatedTrial(feature);
    ASSERT_NE(outer_trial, nullptr);
    {
      ScopedFeatureParamsForTesting inner(feature, {{"p", "inner"}});
      // The inner override hides the outer one rather than ending it: the same outer trial pointer
      // has to come back after this block.
      EXPECT_NE(FeatureAssociatedTrial(feature), outer_trial);
      EXPECT_EQ(GetFeatureParamValue(feature, "p"), "inner");
      EXPECT_EQ(FeatureAssociatedTrial(other), nullptr);
    }
    EXPECT_EQ(FeatureAssociatedTrial(feature), outer_trial);
    EXPECT_EQ(GetFeatureParamValue(feature, "p"), "outer");
  }
  EXPECT_EQ(FeatureAssociatedTrial(feature), nullptr);
}

}  // namespace
}  // namespace base
