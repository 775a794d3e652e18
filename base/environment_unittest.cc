/*
 * Exercises Environment against the real process environment, using one name in two spellings that
 * the fixture clears before and after each test, so a leftover variable cannot satisfy a lookup.
 */
#include "base/environment.h"

#include <stdlib.h>

#include "gtest/gtest.h"

namespace base {
namespace {

constexpr char kLower[] = "zv_env_test_home";
constexpr char kUpper[] = "ZV_ENV_TEST_HOME";

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kLower);
    unsetenv(kUpper);
  }
  void TearDown() override { SetUp(); }

  std::unique_ptr<Environment> env_ = Environment::Create();
};

TEST_F(EnvironmentTest, SetGetUnset) {
  EXPECT_EQ(env_->Get(kUpper), std::nullopt);
  EXPECT_TRUE(env_->Set(kUpper, "one"));
  EXPECT_EQ(env_->Get(kUpper), "one");
  // Read through getenv to show that Set changed the process's own variable.
  EXPECT_STREQ(getenv(kUpper), "one");
  EXPECT_TRUE(env_->Set(kUpper, ""));
  // A variable set to the empty text is present, so this is "" and not nullopt.
  EXPECT_EQ(env_->Get(kUpper), "");
  EXPECT_TRUE(env_->Unset(kUpper));
  EXPECT_EQ(env_->Get(kUpper), std::nullopt);
  // setenv refuses names with "=" and empty names.
  EXPECT_FALSE(env_->Set("A=B", "x"));
  EXPECT_FALSE(env_->Set("", "x"));
}

TEST_F(EnvironmentTest, FallsBackToOtherCaseOfWholeName) {
  ASSERT_TRUE(env_->Set(kLower, "lower"));
  EXPECT_EQ(env_->Get(kUpper), "lower");
  // Starts with 'Z', so it is lower-cased as a whole and matches kLower.
  EXPECT_EQ(env_->Get("Zv_Env_Test_Home"), "lower");
  EXPECT_EQ(env_->Get("_zv_env_test_home"), std::nullopt);
  EXPECT_EQ(env_->Get(""), std::nullopt);

  // kLower has to go first: an exact hit would hide the fallback.
  ASSERT_TRUE(env_->Unset(kLower));
  ASSERT_TRUE(env_->Set(kUpper, "upper"));
  EXPECT_EQ(env_->Get(kLower), "upper");
  // "zV..." upper-cases to the set name; "Zv..." would lower-case and miss.
  EXPECT_EQ(env_->Get("zV_ENV_TEST_HOME"), "upper");
  EXPECT_EQ(env_->Get("Zv_env_test_home"), std::nullopt);

  // The exact name wins over the other case.
  ASSERT_TRUE(env_->Set(kLower, "lower"));
  EXPECT_EQ(env_->Get(kLower), "lower");
  EXPECT_EQ(env_->Get(kUpper), "upper");
}

}  // namespace
}  // namespace base
