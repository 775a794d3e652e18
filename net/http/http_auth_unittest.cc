/*
 * Checks that HttpAuth's scheme names convert both ways, that unknown names are refused, and that
 * targets and results map to the expected header names and log values.
 */
#include "net/http/http_auth.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(HttpAuthTest, SchemeNamesRoundTrip) {
  for (int32_t value = 0; value < 6; ++value) {
    const auto scheme = static_cast<AuthScheme>(value);
    EXPECT_EQ(HttpAuth::StringToScheme(HttpAuth::SchemeToString(scheme)), scheme);
  }
  EXPECT_EQ(HttpAuth::SchemeToString(AuthScheme::kNegotiate), "negotiate");
  // Neither a capitalised name nor one outside the table is found, so the lookup compares case.
  EXPECT_EQ(HttpAuth::StringToScheme("Basic"), std::nullopt);
  EXPECT_EQ(HttpAuth::StringToScheme("kerberos"), std::nullopt);
  // The loop stops at 5 because kNone has the value 6 and no name; asking for one ends the
  // process.
  EXPECT_DEATH(HttpAuth::SchemeToString(AuthScheme::kNone), "auth scheme 6");
}

TEST(HttpAuthTest, TargetsAndResults) {
  EXPECT_EQ(HttpAuth::ChallengeHeaderName(AuthTarget::kProxy), "Proxy-Authenticate");
  EXPECT_EQ(HttpAuth::ChallengeHeaderName(AuthTarget::kServer), "WWW-Authenticate");
  EXPECT_EQ(HttpAuth::AuthorizationHeaderName(AuthTarget::kProxy), "Proxy-Authorization");
  EXPECT_EQ(HttpAuth::AuthorizationHeaderName(AuthTarget::kServer), "Authorization");
  EXPECT_EQ(HttpAuth::TargetToString(AuthTarget::kProxy), "proxy");
  const base::DictValue params = HttpAuth::AuthorizationResultParams(
      "authorization_result", AuthorizationResult::kDifferentRealm);
  const std::string* name = base::DictFindString(params, "authorization_result");
  // A fatal assertion, since the next line dereferences the pointer.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, "different_realm");
}

}  // namespace
}  // namespace net
