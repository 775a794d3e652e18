/*
 * Checks the typed readers, the record getters and the caching getter against field trials
 * attached by ScopedFeatureParamsForTesting. A test opens such a scope with name-to-text pairs and
 * reads through the public functions. Rejected text leaves two traces to compare: the histogram
 * total from Reports and the ERROR lines caught by ScopedErrorLines. The parameter records at
 * namespace scope are shared by the tests, and a cached value outlives the test that first read
 * it.
 */
#include "base/feature_list_params.h"

#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Has to be enabled, because the readers ignore the parameters of a feature that is off.
constinit const Feature kTestFeature{"CmdlineParamTestFeature",
                                     FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kOffFeature{"CmdlineParamOffFeature",
                                    FEATURE_DISABLED_BY_DEFAULT};

// Collects the ERROR lines written meanwhile.
class ScopedErrorLines {
 public:
  // The hook is a plain function and needs static storage for its lines, so they are cleared here
  // and only one object may be alive at a time.
  ScopedErrorLines() {
    lines_ = {};
    SetLogHook(&Hook);
  }
  ~ScopedErrorLines() { SetLogHook(nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static bool Hook(LogSeverity severity, const char*, int,
                   size_t message_start, const std::string& line) {
    if (severity != LOGGING_ERROR) return false;
    std::string message = line.substr(message_start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    lines_.push_back(message);
    return true;
  }
  static inline std::vector<std::string> lines_;
};

// gtest builds a new fixture for each test, so each starts with its own temporary recorder and
// Reports counts from zero.
class FeatureParamTest : public testing::Test {
 protected:
  // Reports so far: sparse samples of the trial-name hash.
  static int64_t Reports() {
    // Samples are keyed by the hash of a trial name that differs for each scope, so the counts are
    // summed over all keys.
    int64_t total = 0;
    for (const auto& [sample, count] : GetHistogramSamplesForTesting(
             "Variations.FieldTriamParamsLogInvalidValue")) {
      total += count;
    }
    return total;
  }

  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
};

TEST_F(FeatureParamTest, ReadersReturnDefaultsWithoutTrial) {
  EXPECT_EQ(FeatureAssociatedTrial(kTestFeature), nullptr);
  EXPECT_TRUE(ReadFeatureParamBool(kTestFeature, "b", true));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "i", -7), -7);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "d", 0.5), 0.5);
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "s", "dflt"), "dflt");
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "t",
                                      TimeDelta::FromMilliseconds(36)),
            TimeDelta::FromMilliseconds(36));
  EXPECT_EQ(GetFeatureParamValue(kTestFeature, "s"), "");
  EXPECT_TRUE(FieldTrialList::GetActiveGroups().empty());
  EXPECT_EQ(Reports(), 0);
}

TEST_F(FeatureParamTest, ReadersParseAssociatedValues) {
  ScopedFeatureParamsForTesting params(
      kTestFeature, {{"b", "false"},
                     {"i", "-12"},
                     {"d", "2.25"},
                     {"s", "text value"},
                     {"t", "1.5s"},
                     {"empty", ""}});
  ASSERT_NE(FeatureAssociatedTrial(kTestFeature), nullptr);
  EXPECT_FALSE(ReadFeatureParamBool(kTestFeature, "b", true));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "i", 1), -12);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "d", 0.0), 2.25);
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "s", "x"), "text value");
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "t", TimeDelta()),
            TimeDelta::FromMilliseconds(1500));
  // Empty texts: the default without a report, but the string reader
  // answers the present empty value.
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "empty", "x"), "");
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "empty", 3), 3);
  EXPECT_TRUE(ReadFeatureParamBool(kTestFeature, "empty", true));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "absent", 3), 3);
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "absent", "x"), "x");
  EXPECT_EQ(Reports(), 0);
}

TEST_F(FeatureParamTest, DisabledFeatureIsNeverConsulted) {
  // "5" would parse and "bad" would be reported if the trial were read; getting 1 both times with
  // no report shows that the disabled state is decided before any parsing.
  ScopedFeatureParamsForTesting params(kOffFeature, {{"i", "5"}, {"v", "bad"}});
  EXPECT_EQ(ReadFeatureParamInt(kOffFeature, "i", 1), 1);
  EXPECT_EQ(ReadFeatureParamInt(kOffFeature, "v", 1), 1);
  EXPECT_EQ(ReadFeatureParamString(kOffFeature, "i", "x"), "x");
  EXPECT_EQ(Reports(), 0);
}

// Texts that do not parse give the default after a report: the sparse
// sample of the trial name's hash and one ERROR line.
TEST_F(FeatureParamTest, UnparsableValuesAreReported) {
  // Each text fails for its own reason: "yes" is not one of the two accepted words, "TRUE" has the
  // wrong case, "true " and " 12" carry a space, 4000000000 exceeds the int32 maximum of
  // 2147483647, 1e999 overflows a double, and "soon" is no duration.
  ScopedFeatureParamsForTesting params(
      kTestFeature, {{"x", "yes"},
                     {"TRUE", "TRUE"},
                     {"space", "true "},
                     {"n", " 12"},
                     {"big", "4000000000"},
                     {"d", "1e999"},
                     {"t", "soon"}});
  // The name ends in a per-process scope counter, so it is taken from the live trial instead of
  // being written out.
  const std::string trial_name =
      FeatureAssociatedTrial(kTestFeature)->trial_name();
  ScopedErrorLines errors;
  EXPECT_TRUE(ReadFeatureParamBool(kTestFeature, "x", true));
  // The default is false here and on the next line, so a lenient parser that took the text as true
  // would be caught.
  EXPECT_FALSE(ReadFeatureParamBool(kTestFeature, "TRUE", false));
  EXPECT_FALSE(ReadFeatureParamBool(kTestFeature, "space", false));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "n", 4), 4);
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "big", 4), 4);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "d", 1.25), 1.25);
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "t",
                                      TimeDelta::FromMilliseconds(1500)),
            TimeDelta::FromMilliseconds(1500));
  const std::string prefix = "Failed to parse field trial param ";
  const std::string feature = " under feature CmdlineParamTestFeature into ";
  EXPECT_EQ(errors.lines(),
            (std::vector<std::string>{
                prefix + "x with string value yes" + feature +
                    "a bool. Falling back to default value of true",
                prefix + "TRUE with string value TRUE" + feature +
                    "a bool. Falling back to default value of false",
                prefix + "space with string value true " + feature +
                    "a bool. Falling back to default value of false",
                prefix + "n with string value  12" + feature +
                    "an int. Falling back to default value of 4",
                prefix + "big with string value 4000000000" + feature +
                    "an int. Falling back to default value of 4",
                prefix + "d with string value 1e999" + feature +
                    "a double. Falling back to default value of 1.25",
                prefix + "t with string value soon" + feature +
                    "a base::TimeDelta. Falling back to default value of 1.5 s",
            }));
  // Seven failed reads under one trial give a single key with count 7. The cast yields the signed
  // 32-bit form in which samples are recorded.
  EXPECT_EQ(GetHistogramSamplesForTesting(
                "Variations.FieldTriamParamsLogInvalidValue"),
            (std::map<int64_t, int64_t>{
                {static_cast<int32_t>(Sha1NameHash(trial_name)), 7}}));

  // Called after the histogram comparison, so nothing it records can disturb the count of 7.
  ReportInvalidEnumValue(kTestFeature, "mode", "fast", 2);
  EXPECT_EQ(errors.lines().back(),
            prefix + "mode with string value fast" + feature +
                "an enum. Falling back to default value of 2");
}

// The macro's lambda captures nothing, so it converts to a function pointer in a constant
// initializer, as constinit demands. Its static holds the first value read for the rest of the
// process.
constinit const FeatureParam<int32_t> kCachedParam{
    &kTestFeature, "cached", 10, BASE_FEATURE_PARAM_CACHING_GETTER(int32_t)};
constinit const FeatureParam<int32_t> kUncachedParam{&kTestFeature, "uncached",
                                                     20};
constinit const FeatureParam<std::string> kTextParam{
    &kTestFeature, "text", "default text",
    BASE_FEATURE_PARAM_CACHING_GETTER(std::string)};
constinit const FeatureParam<TimeDelta> kDelayParam{
    &kTestFeature, "delay", TimeDelta::FromMilliseconds(36)};
constinit const FeatureParam<size_t> kSizeParam{&kTestFeature, "size", 9};
constinit const FeatureParam<bool> kBoolParam{&kTestFeature, "flag", false};
constinit const FeatureParam<double> kDoubleParam{&kTestFeature, "ratio", 0.5};

TEST_F(FeatureParamTest, RecordGetters) {
  ScopedFeatureParamsForTesting params(kTestFeature, {{"size", "4000"},
                                                      {"flag", "true"},
                                                      {"ratio", "0.125"},
                                                      {"delay", "2m"},
                                                      {"text", "t"}});
  EXPECT_EQ(GetFeatureParamSize(kSizeParam), 4000u);
  EXPECT_TRUE(GetFeatureParamBool(kBoolParam));
  EXPECT_EQ(GetFeatureParamDouble(kDoubleParam), 0.125);
  EXPECT_EQ(GetFeatureParamTimeDelta(kDelayParam), TimeDelta::FromMinutes(2));
  // Reads past kTextParam's caching getter, so "t" is not stored. Going through
  // CachedFeatureParamValue here would fix the value at "t" and break the "t1" expectation in
  // CachingGetterKeepsFirstValue if this test ran first in the same process.
  EXPECT_EQ(GetFeatureParamString(kTextParam), "t");
  EXPECT_EQ(GetFeatureParamInt(kUncachedParam), 20);
}

// A size parameter with a negative text answers its default.
TEST_F(FeatureParamTest, NegativeSizeGivesTheDefault) {
  ScopedFeatureParamsForTesting params(kTestFeature, {{"size", "-1"}});
  ScopedErrorLines errors;
  // "-1" parses as an int; the size getter then rejects it and makes the one report counted below.
  EXPECT_EQ(GetFeatureParamSize(kSizeParam), 9u);
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(errors.lines().size(), 1u);
}

TEST(FeatureParamDeathTest, BadRecordsStop) {
  // The default is 2147483648, one above the int32 maximum, so CHECK_LE fails before any read.
  constinit static const FeatureParam<size_t> kHugeDefault{
      &kTestFeature, "huge",
      static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1};
  EXPECT_DEATH(GetFeatureParamSize(kHugeDefault), "");
  constinit static const FeatureParam<int32_t> kNoName{&kTestFeature, nullptr,
                                                       1};
  EXPECT_DEATH(GetFeatureParamInt(kNoName), "");
}

TEST_F(FeatureParamTest, CachingGetterKeepsFirstValue) {
  // With this feature off the caching getters would be bypassed and the read in the second scope
  // would give 12.
  EXPECT_TRUE(IsFeatureEnabled(kFeatureParamWithCache));
  {
    ScopedFeatureParamsForTesting params(
        kTestFeature, {{"cached", "11"}, {"uncached", "21"}, {"text", "t1"}});
    EXPECT_EQ(CachedFeatureParamValue(kCachedParam), 11);
    EXPECT_EQ(CachedFeatureParamValue(kUncachedParam), 21);
    EXPECT_EQ(CachedFeatureParamValue(kTextParam), "t1");
  }
  ScopedFeatureParamsForTesting params(
      kTestFeature, {{"cached", "12"}, {"uncached", "22"}, {"text", "t2"}});
  // The trial now says 12, yet the getter still returns the 11 it stored in the first scope;
  // ReadFeatureParam skips the getter and sees 12.
  EXPECT_EQ(CachedFeatureParamValue(kCachedParam), 11);
  EXPECT_EQ(ReadFeatureParam(kCachedParam), 12);
  EXPECT_EQ(CachedFeatureParamValue(kUncachedParam), 22);
  EXPECT_EQ(CachedFeatureParamValue(kTextParam), "t1");
  // There is no "delay" pair and no caching getter, so the record's default comes back.
  EXPECT_EQ(CachedFeatureParamValue(kDelayParam),
            TimeDelta::FromMilliseconds(36));
}

}  // namespace
}  // namespace base
