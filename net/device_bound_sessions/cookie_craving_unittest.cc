#include "net/device_bound_sessions/cookie_craving.h"

#include <gtest/gtest.h>

#include "base/test/scoped_feature_state_for_testing.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {
namespace {

using E = SessionErrorType;

const base::WallTime kCreation = base::WallTime::FromMicroseconds(13350000000000000);

std::variant<CookieCraving, SessionError> Make(const char* url, const char* name,
                                               const char* attributes) {
  return CookieCraving::Create(url::CanonicalURL(url), name, attributes,
                               kCreation);
}

CookieCraving MakeValid(const char* url, const char* name,
                        const char* attributes) {
  auto result = Make(url, name, attributes);
  EXPECT_TRUE(std::holds_alternative<CookieCraving>(result))
      << name << " " << attributes;
  return std::get<CookieCraving>(std::move(result));
}

TEST(CookieCravingTest, CreationErrors) {
  struct Case {
    const char* url;
    const char* name;
    const char* attributes;
    E error;
  } cases[] = {
      {"https://a.example.com/", "a=b", "", E::kCravingNameInvalid},
      {"https://a.example.com/", "a;b", "", E::kCravingNameInvalid},
      {"https://a.example.com/", "a\x7f", "", E::kCravingNameInvalid},
      {"https://a.example.com/", "a", "Max-Age=3", E::kCravingAttributeNotAllowed},
      {"https://a.example.com/", "a", "Secure; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
       E::kCravingAttributeNotAllowed},
      {"https://a.example.com/", "a", "Partitioned", E::kCravingAttributeNotAllowed},
      {"https://a.example.com/", "a", "Domain=other.org", E::kCravingDomainInvalid},
      {"https://a.example.com/", "__Host-a", "Secure; Path=/; Domain=example.com",
       E::kCravingPrefixInvalid},
      {"https://a.example.com/", "__Secure-a", "Path=/", E::kCravingPrefixInvalid},
      {"https://a.example.com/", "__Host-a", "Secure; Path=/", E::kNoError},
      {"https://a.example.com/", "__Host-Http-a", "Secure; HttpOnly; Path=/",
       E::kNoError},
      // A name of spaces parses to the empty name, whose placeholder (no
      // name, no value) no cookie store takes.
      {"https://a.example.com/", " ", "Path=/", E::kCravingNotStorable},
      {"https://a.example.com/", "a", "Domain=example.com; Path=/; Secure; HttpOnly; SameSite=Strict",
       E::kNoError},
  };
  for (const Case& c : cases) {
    auto result = Make(c.url, c.name, c.attributes);
    E error = E::kNoError;
    if (auto* failure = std::get_if<SessionError>(&result)) error = failure->type;
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error))
        << c.name << " " << c.attributes;
  }
  auto no_time = CookieCraving::Create(url::CanonicalURL("https://example.com/"),
                                       "a", "", base::WallTime());
  ASSERT_TRUE(std::holds_alternative<SessionError>(no_time));
  EXPECT_EQ(std::get<SessionError>(no_time).type, E::kCravingCreationTimeMissing);
}

TEST(CookieCravingTest, FieldsFromAttributes) {
  CookieCraving plain = MakeValid("https://a.example.com:8443/dir/page", "a", "");
  EXPECT_EQ(plain.domain, "a.example.com");
  EXPECT_EQ(plain.path, "/dir");
  EXPECT_FALSE(plain.secure);
  EXPECT_EQ(plain.same_site, CookieSameSite::kUnspecified);
  EXPECT_EQ(plain.source_scheme, CookieSourceScheme::kSecure);
  EXPECT_EQ(plain.source_port, 8443);

  CookieCraving full = MakeValid(
      "http://a.example.com/", "a",
      "Domain=example.com; Path=/p; HttpOnly; SameSite=Lax");
  EXPECT_EQ(full.domain, ".example.com");
  EXPECT_EQ(full.path, "/p");
  EXPECT_TRUE(full.httponly);
  EXPECT_EQ(full.same_site, CookieSameSite::kLax);
  EXPECT_EQ(full.source_scheme, CookieSourceScheme::kNonSecure);
  EXPECT_EQ(full.source_port, 80);
  EXPECT_EQ(full.DebugString(),
            "Name: a; Domain: .example.com; Path: /p; SecureAttribute: false; "
            "IsHttpOnly: true; SameSite: lax; IsPartitioned: false");
}

TEST(CookieCravingTest, Satisfaction) {
  const url::CanonicalURL url("https://a.example.com/");
  CookieCraving craving =
      MakeValid("https://a.example.com/", "a", "Secure; Domain=example.com; Path=/");
  auto cookie = [&](const char* line) {
    CookieInclusionVerdict verdict;
    std::optional<StoredCookie> made = CreateStoredCookie(
        url, line, base::WallClockNow(), std::nullopt, std::nullopt,
        CookieSourceKind::kHttp, &verdict);
    EXPECT_TRUE(made) << line;
    return *made;
  };
  EXPECT_TRUE(craving.IsSatisfiedBy(
      cookie("a=anything; Secure; Domain=example.com; Path=/")));
  EXPECT_TRUE(craving.IsSatisfiedBy(
      cookie("a=; Secure; Domain=example.com; Path=/; Max-Age=60")));
  EXPECT_FALSE(craving.IsSatisfiedBy(
      cookie("a=v; Secure; Domain=example.com; Path=/x")));
  EXPECT_FALSE(craving.IsSatisfiedBy(cookie("a=v; Secure; Path=/")));
  EXPECT_FALSE(craving.IsSatisfiedBy(cookie("a=v; Domain=example.com; Path=/")));
  EXPECT_FALSE(craving.IsSatisfiedBy(
      cookie("a=v; Secure; HttpOnly; Domain=example.com; Path=/")));
  EXPECT_FALSE(craving.IsSatisfiedBy(
      cookie("a=v; Secure; SameSite=Strict; Domain=example.com; Path=/")));
  EXPECT_FALSE(craving.IsSatisfiedBy(
      cookie("b=v; Secure; Domain=example.com; Path=/")));
}

// The placeholder of a craving without Secure is Secure only when cookies
// are bound to their scheme and the craving came from a secure origin.
TEST(CookieCravingTest, PlaceholderSecureFollowsSchemeBinding) {
  struct Case {
    bool scheme_bound;
    const char* url;
    const char* attributes;
    bool secure;
  } cases[] = {
      {false, "https://a.example.com/", "Path=/", false},
      {true, "https://a.example.com/", "Path=/", true},
      {false, "http://a.example.com/", "Path=/", false},
      {true, "http://a.example.com/", "Path=/", false},
      {false, "https://a.example.com/", "Path=/; Secure", true},
      {true, "https://a.example.com/", "Path=/; Secure", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + c.attributes + (c.scheme_bound ? " bound" : ""));
    base::ScopedFeatureStateForTesting bound("EnableSchemeBoundCookies", c.scheme_bound);
    CookieCraving craving = MakeValid(c.url, "a", c.attributes);
    CookieInclusionVerdict verdict;
    std::optional<StoredCookie> placeholder =
        craving.ToStoredCookie(url::CanonicalURL(c.url), &verdict);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->secure, c.secure);
    EXPECT_EQ(placeholder->source_scheme, craving.source_scheme);
  }
}

TEST(CookieCravingTest, StoredRecords) {
  CookieCraving craving = MakeValid("https://a.example.com/", "a",
                                    "Secure; SameSite=None; Path=/");
  proto::CookieCraving record = craving.ToStoredRecord();
  EXPECT_EQ(record.same_site(), proto::NO_RESTRICTION);
  EXPECT_EQ(record.creation_time(), kCreation.ToMicroseconds());
  std::optional<CookieCraving> restored = CookieCraving::FromStoredRecord(record);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->DebugString(), craving.DebugString());
  EXPECT_EQ(restored->source_port, 443);
  EXPECT_EQ(restored->creation, kCreation);

  // Every one of the nine fields is required.
  for (int field = 1; field <= 9; ++field) {
    proto::CookieCraving partial = record;
    switch (field) {
      case 1: partial.clear_name(); break;
      case 2: partial.clear_domain(); break;
      case 3: partial.clear_path(); break;
      case 4: partial.clear_secure(); break;
      case 5: partial.clear_http_only(); break;
      case 6: partial.clear_source_port(); break;
      case 7: partial.clear_creation_time(); break;
      case 8: partial.clear_same_site(); break;
      case 9: partial.clear_source_scheme(); break;
    }
    EXPECT_FALSE(CookieCraving::FromStoredRecord(partial)) << field;
  }
  // A record that would break the prefix rules is refused.
  proto::CookieCraving host_prefix = record;
  host_prefix.set_name("__Host-a");
  host_prefix.set_domain(".example.com");
  EXPECT_FALSE(CookieCraving::FromStoredRecord(host_prefix));
}

}  // namespace
}  // namespace net::device_bound_sessions
