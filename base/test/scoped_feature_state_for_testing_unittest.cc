#include "base/test/scoped_feature_state_for_testing.h"

#include "base/feature_list.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A scope turns every record of its name on or off, nested scopes shadow
// outer ones, and leaving them restores the default.
TEST(ScopedFeatureStateForTestingTest, OverridesByNameAndNests) {
  static const Feature off{"ScopedStateTestFeature", FEATURE_DISABLED_BY_DEFAULT};
  static const Feature same_name{"ScopedStateTestFeature",
                                 FEATURE_DISABLED_BY_DEFAULT};
  static const Feature other{"ScopedStateOtherFeature",
                             FEATURE_ENABLED_BY_DEFAULT};
  EXPECT_FALSE(IsFeatureEnabled(off));
  {
    ScopedFeatureStateForTesting on("ScopedStateTestFeature", true);
    EXPECT_TRUE(IsFeatureEnabled(off));
    EXPECT_TRUE(IsFeatureEnabled(same_name));
    EXPECT_TRUE(IsFeatureEnabled(other));
    {
      ScopedFeatureStateForTesting inner("ScopedStateTestFeature", false);
      ScopedFeatureStateForTesting other_off("ScopedStateOtherFeature", false);
      EXPECT_FALSE(IsFeatureEnabled(off));
      EXPECT_FALSE(IsFeatureEnabled(other));
    }
    EXPECT_TRUE(IsFeatureEnabled(off));
    EXPECT_TRUE(IsFeatureEnabled(other));
  }
  EXPECT_FALSE(IsFeatureEnabled(off));
  EXPECT_EQ(ScopedFeatureStateForTesting::StateOf("ScopedStateTestFeature"),
            std::nullopt);
}

}  // namespace
}  // namespace base
