#include "services/network/loader/throttling_registration.h"

#include "gtest/gtest.h"

namespace network {
namespace {

TEST(ThrottlingRegistrationTest, TokensRegisterForTheirLifetime) {
  EXPECT_EQ(ThrottlingRegistrationToken::MaybeCreate(7, std::nullopt), nullptr);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  auto first =
      ThrottlingRegistrationToken::MaybeCreate(7, base::RandomToken(1, 2));
  auto second =
      ThrottlingRegistrationToken::MaybeCreate(7, base::RandomToken(3, 4));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), base::RandomToken(3, 4));
  // Destroying either removes the one entry.
  first.reset();
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  second.reset();
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  // Negative ids are ids like any other.
  auto negative =
      ThrottlingRegistrationToken::MaybeCreate(-1, base::RandomToken(5, 6));
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(-1), base::RandomToken(5, 6));
}

}  // namespace
}  // namespace network
