/*
 * Checks the source-to-profile registration on its own and then together with the network context.
 * The first test follows one id through refusal, replacement and removal. The second registers a
 * source, sets conditions on the context for the same profile, and looks up interceptors by source
 * and URL. Registration and conditions are separate inputs, and the test takes them away one after
 * the other.
 */
#include "services/network/throttling/throttling_registration.h"

#include <limits>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/network_context/network_context.h"
#include "services/network/throttling/throttling_registry.h"
#include "url/canonical_url.h"

namespace network {
namespace {

TEST(ThrottlingRegistrationTest, TokensRegisterForTheirLifetime) {
  EXPECT_EQ(ThrottlingRegistrationToken::MaybeCreate(7, std::nullopt), nullptr);
  // The refused creation left no entry behind.
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  auto first =
      ThrottlingRegistrationToken::MaybeCreate(7, base::RandomToken(1, 2));
  auto second =
      ThrottlingRegistrationToken::MaybeCreate(7, base::RandomToken(3, 4));
  ASSERT_TRUE(first && second);
  // The second registration replaced the first one's value under the shared key 7.
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), base::RandomToken(3, 4));
  // Destroying either removes the one entry.
  first.reset();
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  // The entry is gone already; erasing a key the map lacks does nothing.
  second.reset();
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(7), std::nullopt);
  // Negative ids are ids like any other.
  auto negative =
      ThrottlingRegistrationToken::MaybeCreate(-1, base::RandomToken(5, 6));
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(-1), base::RandomToken(5, 6));
}

}  // namespace
}  // namespace network

namespace network {
namespace {

// A client's network conditions reach the registry through the context, and
// a registered load's source finds them.
TEST(ThrottlingRegistrationTest, ContextConditionsReachTheLoadsOfTheProfile) {
  lumo::test::UseCoreThunks();
  base::MockTimeEnvironment env;
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  NetworkContext context(std::move(theirs), nullptr, {});
  const lumom::TokenRecord profile{9, 9};
  const lumom::TokenRecord rule_set{9, 10};
  // Source 31 gets the same 9, 9 token as the profile below, which is what links its loads to the
  // conditions.
  auto token = ThrottlingRegistrationToken::MaybeCreate(
      31, base::RandomToken(profile.high, profile.low));

  lumom::NetworkConditionsEntry slow;
  slow.profile_id = "https://slow.test/*";
  // In microseconds: 100500 / 1000 gives the 100.5 ms expected below.
  slow.conditions.latency.microseconds = 100500;
  slow.conditions.download_throughput = 1500;
  lumom::NetworkConditionsEntry endless;
  endless.profile_id = "";
  // The largest value stands for no finite delay: it is expected back as infinite milliseconds and
  // as the maximum TimeDelta.
  endless.conditions.latency.microseconds = INT64_MAX;
  // Called directly on the context, so the conditions are in place when the call returns and no
  // message has to cross the pipe.
  context.SetNetworkConditions(profile, rule_set, {slow, endless});

  ThrottlingNetworkInterceptor* interceptor = ThrottlingRegistry::FindInterceptor(
      31, url::CanonicalURL("https://slow.test/a"));
  ASSERT_NE(interceptor, nullptr);
  EXPECT_EQ(interceptor->conditions().latency_ms, 100.5);
  EXPECT_EQ(interceptor->conditions().download_throughput, 1500);
  ThrottlingNetworkInterceptor* other = ThrottlingRegistry::FindInterceptor(
      31, url::CanonicalURL("https://other.test/"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->conditions().latency_ms,
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(other->latency_length(), base::TimeDelta::Max());

  // An empty list withdraws the conditions of this profile and rule set. The token is still held,
  // so the null result comes from the missing conditions and not from a missing registration.
  context.SetNetworkConditions(profile, rule_set, {});
  EXPECT_EQ(ThrottlingRegistry::FindInterceptor(
                31, url::CanonicalURL("https://slow.test/a")),
            nullptr);
  token.reset();
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(31), std::nullopt);
}

}  // namespace
}  // namespace network
