/*
 * Runs header values through the registration header parser and checks which list members survive
 * and what the survivors hold. Parse builds a response with Headers and passes it to
 * ParseRegistrationHeaders, together with the request URL and any restricted sites, and the tests
 * look at the returned vector. The last two tests also switch a named feature, so their parsing
 * has to happen while the scoped feature object is alive.
 */
#include "net/device_bound_sessions/registration_request_param.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/test/scoped_feature_state_for_testing.h"

namespace net::device_bound_sessions {
namespace {

// Adds each value as a header of its own, so two values are not joined by this helper; an empty
// vector gives a response without the header.
std::shared_ptr<HttpResponseHeaders> Headers(
    std::vector<std::string> registration_values) {
  HttpResponseHeaders::Builder builder(MakeHttpVersion(1, 1), "200");
  for (const std::string& value : registration_values)
    builder.AddHeader("Secure-Session-Registration", value);
  return builder.Build();
}

std::vector<RegistrationRequestParam> Parse(
    const char* request_url, std::vector<std::string> values,
    std::vector<RegistrableSite> restricted = {}) {
  // Held in a local because the parser gets only a raw pointer, which must stay valid until it
  // returns.
  auto headers = Headers(std::move(values));
  return ParseRegistrationHeaders(url::CanonicalURL(request_url), headers.get(),
                                  restricted);
}

TEST(RegistrationRequestParamTest, UsableMember) {
  auto params = Parse("https://www.example.com/dir/page",
                      {"(ES256 RS256);path=\"reg\";challenge=\"c1\""});
  ASSERT_EQ(params.size(), 1u);
  // "reg" resolves against the directory of the request URL: /dir/page gives /dir/reg, not /reg.
  EXPECT_EQ(params[0].registration_endpoint.spec(),
            "https://www.example.com/dir/reg");
  // The algorithms keep the order in which the header lists them.
  EXPECT_EQ(params[0].supported_algorithms,
            (std::vector<SignatureAlgorithm>{SignatureAlgorithm::kEcdsaSha256,
                                             SignatureAlgorithm::kRsaPkcs1Sha256}));
  EXPECT_EQ(params[0].challenge, "c1");
  EXPECT_FALSE(params[0].authorization);
  EXPECT_FALSE(params[0].provider_url);
}

// A member that breaks a rule is dropped alone: of the three members in the "bare" row, one
// survives. A syntax error costs the whole list, so the row with a trailing comma yields 0
// although its first member would pass by itself.
TEST(RegistrationRequestParamTest, MembersKeptOrDropped) {
  struct Case {
    // When a parameter repeats, the last one counts, so a foreign path followed by "/r" is kept.
    // Algorithm names must be exact, unquoted tokens. Unknown parameters are ignored, while a
    // known one of the wrong type, such as the token in challenge=c, drops its member.
    const char* value;
    // Members kept from the whole value. The provider rows reach 1 only when key, URL and session
    // id are all present and the URL is absolute https.
    size_t count;
  } cases[] = {
      {"(ES256);path=\"/r\"", 1},
      {"(ES256);path=1", 0},
      {"(PS256);path=\"/r\"", 0},
      {"(es256);path=\"/r\"", 0},
      {"(\"ES256\");path=\"/r\"", 0},
      {"(ES256)", 0},
      {"(ES256);path=\"https://other.org/r\"", 0},
      {"(ES256);path=\"http://www.example.com/r\"", 0},
      {"(ES256);path=\"https://a.example.com/r\"", 1},
      {"(ES256);path=\"https://other.org/r\";path=\"/r\"", 1},
      {"(ES256);path=\"/r\";challenge=c", 0},
      {"(ES256);path=\"/r\";authorization=?1", 0},
      {"(ES256);path=\"/r\";unknown=5", 1},
      {"ES256;path=\"/r\"", 0},
      {"(ES256);path=\"/r\", (RS256);path=\"/s\"", 2},
      {"(ES256);path=\"/r\", bare, (RS256);path=1", 1},
      {"(ES256);path=\"/r\";provider_key=\"k\";provider_url=\"https://p.org/\"", 0},
      {"(ES256);path=\"/r\";provider_key=\"k\";provider_url=\"https://p.org/\";"
       "provider_session_id=\"s\"", 1},
      {"(ES256);path=\"/r\";provider_key=\"k\";provider_url=\"http://p.org/\";"
       "provider_session_id=\"s\"", 0},
      {"(ES256);path=\"/r\";provider_key=\"k\";provider_url=\"/relative\";"
       "provider_session_id=\"s\"", 0},
      {"(ES256);path=\"/r\",", 0},
      {"(ES256", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Parse("https://www.example.com/", {c.value}).size(), c.count)
        << c.value;
}

TEST(RegistrationRequestParamTest, HeaderAndRequestConditions) {
  // Several header lines are one list.
  EXPECT_EQ(Parse("https://www.example.com/",
                  {"(ES256);path=\"/a\"", "(RS256);path=\"/b\""})
                .size(),
            2u);
  EXPECT_TRUE(Parse("https://www.example.com/", {}).empty());
  EXPECT_TRUE(Parse("not a url", {"(ES256);path=\"/a\""}).empty());
  // The restricted entry is built from example.com but also covers the www host, because the match
  // is by site.
  EXPECT_TRUE(Parse("https://www.example.com/", {"(ES256);path=\"/a\""},
                    {RegistrableSite(url::CanonicalURL("https://example.com"))})
                  .empty());
  // Calls the parser directly, since Parse cannot pass null headers.
  EXPECT_TRUE(ParseRegistrationHeaders(url::CanonicalURL("https://example.com/"),
                                       nullptr, {})
                  .empty());
  // A localhost host is secure without https.
  auto local = Parse("http://localhost:8080/", {"(ES256);path=\"/reg\""});
  // Fatal on purpose: the next line indexes the vector.
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].registration_endpoint.spec(), "http://localhost:8080/reg");
  // Escapes are decoded before resolution, path separators included.
  auto decoded = Parse("https://www.example.com/", {"(ES256);path=\"%2Fa%2Fb\""});
  ASSERT_EQ(decoded.size(), 1u);
  // "%2Fa%2Fb" turns into "/a/b", an absolute path.
  EXPECT_EQ(decoded[0].registration_endpoint.spec(), "https://www.example.com/a/b");

  // The element is moved from, so decoded[0] must not be read after this.
  RegistrationFetcherParam fetch =
      RegistrationFetcherParam::FromRequestParam(std::move(decoded[0]));
  EXPECT_EQ(fetch.endpoint.spec(), "https://www.example.com/a/b");
  EXPECT_FALSE(fetch.session_id);
}

// A restricted site's registration is refused unless
// "DeviceBoundSessionsForRestrictedSites" is on.
TEST(RegistrationRequestParamTest, RestrictedSitesRegisterWithTheFeatureOn) {
  const std::vector<RegistrableSite> restricted = {
      RegistrableSite(url::CanonicalURL("https://example.com"))};
  // Header and restricted list are the same in both passes, so the feature alone accounts for 0 or
  // 1.
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    base::ScopedFeatureStateForTesting feature(
        "DeviceBoundSessionsForRestrictedSites", allowed);
    EXPECT_EQ(Parse("https://www.example.com/", {"(ES256);path=\"/a\""},
                    restricted)
                  .size(),
              allowed ? 1u : 0u);
  }
}

// "aik_required" is read only with "DeviceBoundSessionsForSingleSignOn" on,
// and then must be a boolean.
TEST(RegistrationRequestParamTest, AttestationParameterWithSingleSignOn) {
  struct Case {
    bool feature;
    const char* member;
    size_t count;
    // Compared only when a member is kept. A parameter without a value is boolean true, so a bare
    // aik_required gives true and =?0 gives false.
    bool attestation;
  } cases[] = {
      {false, "(ES256);path=\"/a\";aik_required", 1, false},
      {false, "(ES256);path=\"/a\";aik_required=\"x\"", 1, false},
      {true, "(ES256);path=\"/a\";aik_required", 1, true},
      {true, "(ES256);path=\"/a\";aik_required=?0", 1, false},
      {true, "(ES256);path=\"/a\";aik_required=\"x\"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.feature << " " << c.member);
    base::ScopedFeatureStateForTesting feature(
        "DeviceBoundSessionsForSingleSignOn", c.feature);
    auto params = Parse("https://www.example.com/", {c.member});
    ASSERT_EQ(params.size(), c.count);
    if (c.count) {
      EXPECT_EQ(params[0].attestation_required, c.attestation);
    }
  }
}

}  // namespace
}  // namespace net::device_bound_sessions
