#include "base/feature_list_params.h"

#include <limits>

#include "gtest/gtest.h"

namespace base {
namespace {

constinit const Feature kTestFeature{"CmdlineParamTestFeature",
                                     FEATURE_DISABLED_BY_DEFAULT};

TEST(FeatureParamTest, ReadersReturnDefaultsWithoutTrial) {
  EXPECT_TRUE(ReadFeatureParamBool(kTestFeature, "b", true));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "i", -7), -7);
  EXPECT_EQ(ReadFeatureParamUnsigned(kTestFeature, "u", 9u), 9u);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "d", 0.5), 0.5);
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "s", "dflt"), "dflt");
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "t",
                                      TimeDelta::FromMilliseconds(36)),
            TimeDelta::FromMilliseconds(36));
}

TEST(FeatureParamTest, ReadersParseAssociatedValues) {
  ScopedFeatureParamsForTesting params(
      kTestFeature, {{"b", "false"},
                     {"i", "-12"},
                     {"u", "4000000000"},
                     {"d", "2.25"},
                     {"s", "text value"},
                     {"t", "1.5s"},
                     {"empty", ""}});
  EXPECT_FALSE(ReadFeatureParamBool(kTestFeature, "b", true));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "i", 1), -12);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "d", 0.0), 2.25);
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "s", "x"), "text value");
  EXPECT_EQ(ReadFeatureParamString(kTestFeature, "empty", "x"), "");
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "t", TimeDelta()),
            TimeDelta::FromMilliseconds(1500));
  // Absent parameters still give the default.
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "absent", 3), 3);
  // Out of int32 range does not parse: the default.
  EXPECT_EQ(ReadFeatureParamUnsigned(kTestFeature, "u", 5u), 5u);
}

TEST(FeatureParamTest, UnparsableValuesGiveDefaults) {
  ScopedFeatureParamsForTesting params(
      kTestFeature, {{"v", "garbage"}, {"n", " 12"}, {"c", "TRUE"}});
  EXPECT_TRUE(ReadFeatureParamBool(kTestFeature, "c", true));
  EXPECT_FALSE(ReadFeatureParamBool(kTestFeature, "v", false));
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "n", 4), 4);
  EXPECT_EQ(ReadFeatureParamInt(kTestFeature, "v", 4), 4);
  EXPECT_EQ(ReadFeatureParamDouble(kTestFeature, "v", 1.5), 1.5);
  EXPECT_EQ(ReadFeatureParamTimeDelta(kTestFeature, "n", TimeDelta::Max()),
            TimeDelta::Max());
}

TEST(FeatureParamDeathTest, UnsignedOutOfRangeStops) {
  ScopedFeatureParamsForTesting params(kTestFeature, {{"neg", "-1"}});
  EXPECT_DEATH(ReadFeatureParamUnsigned(kTestFeature, "neg", 1u), "");
  EXPECT_DEATH(ReadFeatureParamUnsigned(
                   kTestFeature, "absent",
                   static_cast<unsigned>(std::numeric_limits<int32_t>::max()) +
                       1u),
               "");
}

constinit const FeatureParam<int32_t> kCachedParam{
    &kTestFeature, "cached", 10, BASE_FEATURE_PARAM_CACHING_GETTER(int32_t)};
constinit const FeatureParam<int32_t> kUncachedParam{&kTestFeature, "uncached",
                                                     20};
constinit const FeatureParam<std::string> kTextParam{
    &kTestFeature, "text", "default text",
    BASE_FEATURE_PARAM_CACHING_GETTER(std::string)};
constinit const FeatureParam<TimeDelta> kDelayParam{
    &kTestFeature, "delay", TimeDelta::FromMilliseconds(36)};

TEST(FeatureParamTest, CachingGetterKeepsFirstValue) {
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
  EXPECT_EQ(CachedFeatureParamValue(kCachedParam), 11);
  EXPECT_EQ(ReadFeatureParam(kCachedParam), 12);
  EXPECT_EQ(CachedFeatureParamValue(kUncachedParam), 22);
  EXPECT_EQ(CachedFeatureParamValue(kTextParam), "t1");
  EXPECT_EQ(CachedFeatureParamValue(kDelayParam),
            TimeDelta::FromMilliseconds(36));
}

}  // namespace
}  // namespace base
