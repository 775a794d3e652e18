/*
 * Exercises cookie creation, expiry, SameSite, inclusion, identity and storage checks against a
 * clock that moves only when a test moves it. Most cookies come from a "Set-Cookie" line through
 * the fixture's Create, and are then offered to a URL, compared, or spoiled and checked again. The
 * same clock supplies creation times and the "now" of later age checks, so advancing it ages
 * cookies made earlier. Feature overrides are scoped objects and last until the end of their
 * block. Table-driven tests use -1 for "no reason expected", and verdict reason numbers otherwise.
 */
#include "net/cookies/stored_cookie.h"

#include <string>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/cookies/cookie_rules.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;

// Starts 20000 days after the epoch, which is 4 October 2024. The literal dates in the expiry test
// are chosen against this day, so changing it can turn a future date into a past one or push it
// beyond the 400-day cap.
class FakeClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::UnixEpoch() +
                       base::TimeDelta::FromDays(20000);
};

// The cookie code holds a plain pointer to `clock_`. The constructor body runs after the member
// exists and the destructor body before it is destroyed, so the pointer is never left dangling
// between tests.
class StoredCookieTest : public testing::Test {
 protected:
  StoredCookieTest() { SetCookieClockForTesting(&clock_); }
  ~StoredCookieTest() override { SetCookieClockForTesting(nullptr); }

  // Creation time is the fake clock's present, so a `server_time` different from `clock_.now`
  // simulates clock skew. A null `verdict` is accepted; the result alone then tells whether the
  // line was refused.
  std::optional<StoredCookie> Create(
      const char* url, const char* line, V* verdict = nullptr,
      std::optional<CookiePartitionKey> key = std::nullopt,
      std::optional<base::WallTime> server_time = std::nullopt) {
    return CreateStoredCookie(url::CanonicalURL(url), line, clock_.now,
                              server_time, std::move(key),
                              CookieSourceKind::kHttp, verdict);
  }

  FakeClock clock_;
};

// "DisallowNonAsciiCookies" refuses non-ASCII names and values, which are
// stored while it is off.
TEST_F(StoredCookieTest, NonAsciiCookiesRefusedWithTheFeatureOn) {
  // The same two UTF-8 bytes stand first in the value and then in the name, so both sides of the
  // "=" are checked.
  for (const char* line : {"n=caf\xc3\xa9", "caf\xc3\xa9=v"}) {
    SCOPED_TRACE(line);
    for (bool disallow : {false, true}) {
      base::ScopedFeatureStateForTesting feature("DisallowNonAsciiCookies",
                                                 disallow);
      // Fresh for each pass, so a reason from one feature state cannot be read as the result of
      // the other.
      V verdict;
      std::optional<StoredCookie> cookie = Create("https://a.test/", line, &verdict);
      EXPECT_EQ(cookie.has_value(), !disallow);
      EXPECT_EQ(verdict.HasExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER),
                disallow);
    }
  }
}

// "SameSiteDefaultChecksMethodRigorously" takes away the two minutes in
// which a cookie without SameSite still goes with an unsafe top-level
// request.
// "CookieParseRejectEmptyNameAmbiguous" (on by default) refuses a nameless
// cookie whose value holds "="; switched off, such a cookie is stored.
TEST_F(StoredCookieTest, AmbiguousNamelessCookieStoredWithTheFeatureOff) {
  base::ScopedFeatureStateForTesting off("CookieParseRejectEmptyNameAmbiguous",
                                         false);
  V verdict;
  // The split is at the first "=": the name is empty and the value is "a=b". A nameless cookie is
  // sent as its bare value, so the header would show "a=b", just like a cookie named "a" with
  // value "b". That is the ambiguity the feature refuses.
  std::optional<StoredCookie> cookie = Create("https://a.test/", "=a=b", &verdict);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->name, "");
  EXPECT_EQ(cookie->Value(), "a=b");
  EXPECT_FALSE(verdict.HasExclusionReason(V::EXCLUDE_AMBIGUOUS_SERIALIZATION));
}

TEST_F(StoredCookieTest, LaxAllowUnsafeWindowFollowsTheRigorousFeature) {
  StoredCookie cookie;
  EXPECT_EQ(cookie.LaxAllowUnsafeMaxAge(), base::TimeDelta::FromMinutes(2));
  base::ScopedFeatureStateForTesting rigorous(
      "SameSiteDefaultChecksMethodRigorously", true);
  // The feature is read on each call, as the same object now answers differently. The most
  // negative delta serves as "no window": no ordinary cookie age is as small as that.
  EXPECT_EQ(cookie.LaxAllowUnsafeMaxAge(), base::TimeDelta::Min());
}

TEST_F(StoredCookieTest, ExpiryFromMaxAgeAndExpires) {
  const base::WallTime now = clock_.now;
  const char* kFuture = "Expires=Wed, 01 Jan 2025 00:00:00 GMT";
  // Zero does not make creation fail. It yields a cookie that has already expired, and a caller
  // has to look at IsExpired to see that the line asks for a deletion.
  std::optional<StoredCookie> zero = Create("https://a.test/", "n=v; Max-Age=0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsExpired(now));

  // Max-Age takes precedence over Expires: the negative age expires the cookie although the date
  // is still ahead.
  std::string minus = std::string("n=v; Max-Age=-5; ") + kFuture;
  std::optional<StoredCookie> negative = Create("https://a.test/", minus.c_str());
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->IsExpired(now));

  // A Max-Age that is not a number is ignored rather than refusing the line or making a session
  // cookie, so Expires decides.
  std::string junk = std::string("n=v; Max-Age=soon; ") + kFuture;
  std::optional<StoredCookie> expires = Create("https://a.test/", junk.c_str());
  ASSERT_TRUE(expires);
  // This date is 89 days after the fake present, inside the 400-day cap, so the expiry can be
  // compared with it exactly.
  const base::WallTime date = ParseCookieDate("Wed, 01 Jan 2025 00:00:00 GMT");
  EXPECT_EQ(expires->expiry, date);

  // A server clock an hour ahead moves the expiry an hour earlier.
  std::optional<StoredCookie> skewed =
      Create("https://a.test/", junk.c_str(), nullptr, std::nullopt,
             now + base::TimeDelta::FromHours(1));
  ASSERT_TRUE(skewed);
  // The correction `current - server` is minus one hour here and is added to the parsed date.
  EXPECT_EQ(skewed->expiry, date - base::TimeDelta::FromHours(1));

  // The number is too large for 64 bits. It must count as a very long age and end at the cap, not
  // wrap around to a past time or be dropped as junk.
  std::optional<StoredCookie> big =
      Create("https://a.test/", "n=v; Max-Age=99999999999999999999999");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->expiry, now + base::TimeDelta::FromDays(400));
  std::optional<StoredCookie> session = Create("https://a.test/", "n=v");
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->IsPersistent());
}

TEST_F(StoredCookieTest, ExpiryIsCappedAt400Days) {
  std::optional<StoredCookie> cookie = Create(
      "https://a.test/", "n=v; Max-Age=315360000");  // Ten years.
  ASSERT_TRUE(cookie);
  // 315360000 seconds are 3650 days, cut to 400 counted from creation.
  EXPECT_EQ(cookie->expiry, clock_.now + base::TimeDelta::FromDays(400));
  EXPECT_TRUE(cookie->IsCanonical());
  // Setting the field directly bypasses the cap that creation applies, giving a record one day too
  // long.
  StoredCookie uncapped = *cookie;
  uncapped.expiry = clock_.now + base::TimeDelta::FromDays(401);
  // Zero is a failed rule, not success; only an empty optional means canonical. Code that tests
  // the contained number for zero would get this case backwards.
  EXPECT_EQ(uncapped.NonCanonicalReason(), 0);
  EXPECT_EQ(uncapped.NonCanonicalReason(/*check_expiry_cap=*/false),
            std::nullopt);
}

TEST_F(StoredCookieTest, LineRefusals) {
  // A key without a nonce, the kind that is allowed only together with Secure; a nonced key would
  // not need it.
  const CookiePartitionKey unnonced(
      SchemefulSite(url::CanonicalURL("https://top.test/")),
      CookiePartitionKey::AncestorChain::kCrossSite);
  struct Case {
    const char* url;
    const char* line;
    bool partitioned;
    int32_t reason;  // -1: stored.
  } cases[] = {
      {"https://a.test/", "=a=b", false, V::EXCLUDE_AMBIGUOUS_SERIALIZATION},
      {"https://a.test/", "=plain", false, -1},
      {"https://a.test/", "n=v; Partitioned", true,
       V::EXCLUDE_INVALID_PARTITIONED},
      {"https://a.test/", "n=v; Partitioned; Secure", true, -1},
      {"https://a.test/", "__Host-n=v; Secure", false,
       V::EXCLUDE_INVALID_PREFIX},
      {"https://a.test/", "__Host-n=v; Secure; Path=/", false, -1},
      {"https://a.test/", "__Host-n=v; Secure; Path=/; Domain=a.test", false,
       V::EXCLUDE_INVALID_PREFIX},
      {"https://a.test/", "__Host-Http-n=v; Secure; Path=/", false,
       V::EXCLUDE_INVALID_PREFIX},
      {"https://a.test/", "__Host-Http-n=v; Secure; HttpOnly; Path=/", false,
       -1},
      {"http://a.test/", "__Secure-n=v; Secure", false,
       V::EXCLUDE_INVALID_PREFIX},
      {"https://a.test/", "=__Secure-x", false, V::EXCLUDE_INVALID_PREFIX},
      {"https://www.a.test/", "n=v; Domain=b.test", false,
       V::EXCLUDE_DOMAIN_MISMATCH},
      {"https://www.a.test/", "n=v; Domain=sub.www.a.test", false,
       V::EXCLUDE_INVALID_DOMAIN},
      {"not a url", "n=v", false, V::EXCLUDE_FAILURE_TO_STORE},
  };
  for (const Case& c : cases) {
    V verdict;
    // If this reason survived, the rows expected to be stored would fail the IsInclude check
    // below.
    verdict.AddExclusionReason(V::EXCLUDE_HTTP_ONLY);  // Reset by creation.
    std::optional<StoredCookie> cookie =
        Create(c.url, c.line, &verdict,
               c.partitioned ? std::optional(unnonced) : std::nullopt);
    EXPECT_EQ(cookie.has_value(), c.reason < 0) << c.line;
    if (c.reason >= 0) {
      // Other reasons may be present too, since one line can break several rules; only the
      // expected one is required.
      EXPECT_TRUE(verdict.HasExclusionReason(c.reason))
          << c.line << ": " << verdict.ToString();
    } else {
      EXPECT_TRUE(verdict.IsInclude()) << c.line << ": " << verdict.ToString();
    }
  }
  // A key passed by the caller is only an offer. The line must ask for it with "Partitioned",
  // otherwise the cookie is still stored but loses the key.
  std::optional<StoredCookie> dropped =
      Create("https://a.test/", "n=v; Secure", nullptr, unnonced);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->partition_key);  // Unpartitioned without the attribute.
}

TEST_F(StoredCookieTest, SecureFromPort80RecordsTheSecurePort) {
  V verdict;
  std::optional<StoredCookie> cookie =
      Create("http://a.test/", "n=v; Secure", &verdict);
  ASSERT_TRUE(cookie);
  // The record claims a secure source although the URL is http, and port 80 becomes 443 to agree
  // with that scheme. The warning marks that this was allowed tentatively.
  EXPECT_EQ(cookie->source_scheme, CookieSourceScheme::kSecure);
  EXPECT_EQ(cookie->source_port, 443);
  EXPECT_TRUE(
      verdict.HasWarningReason(V::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME));
  std::optional<StoredCookie> plain = Create("http://a.test:8080/p/q", "n=v");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->source_scheme, CookieSourceScheme::kNonSecure);
  EXPECT_EQ(plain->source_port, 8080);
  // The default path is the URL path up to its last slash, so "/p/q" gives "/p". The domain below
  // has no leading dot because the line names none, which makes this a host cookie.
  EXPECT_EQ(plain->path, "/p");
  EXPECT_EQ(plain->domain, "a.test");
  EXPECT_EQ(plain->last_access, clock_.now);
}

TEST_F(StoredCookieTest, ReadInclusion) {
  // The optionals are dereferenced unchecked, so each of these lines must be one that creation
  // accepts. The host and domain cookies differ only in Domain: the first warns on another port
  // and stays off subdomains, the second does neither.
  StoredCookie secure = *Create("https://localhost/", "n=v; Secure");
  StoredCookie host8080 = *Create("http://a.test:8080/", "n=v");
  StoredCookie domain8080 = *Create("http://a.test:8080/", "n=v; Domain=a.test");
  StoredCookie lax = *Create("https://a.test/", "n=v; SameSite=Lax");
  struct Case {
    const StoredCookie* cookie;
    const char* url;
    int32_t exclusion;  // -1: included.
    int32_t warning;    // -1: none expected.
  } cases[] = {
      {&secure, "http://localhost/", -1,
       V::WARN_SECURE_ACCESS_GRANTED_NON_CRYPTOGRAPHIC},
      {&host8080, "http://a.test:8081/", -1, V::WARN_PORT_MISMATCH},
      {&domain8080, "http://www.a.test:8081/", -1, -1},
      {&host8080, "http://www.a.test:8080/", V::EXCLUDE_DOMAIN_MISMATCH, -1},
      {&host8080, "http://a.test:8080/x", -1, -1},
      {&lax, "https://a.test/", -1, -1},
  };
  CookieAccessOptions options;
  // A lax context keeps SameSite out of the table, so each row shows only its scheme, port or
  // domain rule.
  options.same_site_context = SameSiteContext::MakeLax();
  for (const Case& c : cases) {
    CookieAccessOutcome outcome = c.cookie->IncludeForRequestUrl(
        url::CanonicalURL(c.url), options, CookieAccessTerms());
    EXPECT_EQ(outcome.verdict.IsInclude(), c.exclusion < 0) << c.url;
    if (c.exclusion >= 0) {
      EXPECT_TRUE(outcome.verdict.HasExclusionReason(c.exclusion)) << c.url;
    }
    if (c.warning >= 0) {
      EXPECT_TRUE(outcome.verdict.HasWarningReason(c.warning)) << c.url;
    } else {
      // Rows with -1 must carry no warning at all, and that includes the row that is excluded.
      EXPECT_FALSE(outcome.verdict.ShouldWarn())
          << c.url << ": " << outcome.verdict.ToString();
    }
  }
  // Unlike localhost, a.test over http is not allowed to read Secure cookies, so the cookie is
  // excluded rather than sent with a warning.
  StoredCookie secure_elsewhere = *Create("https://a.test/", "n=v; Secure");
  CookieAccessOutcome refused = secure_elsewhere.IncludeForRequestUrl(
      url::CanonicalURL("http://a.test/"), options, CookieAccessTerms());
  EXPECT_TRUE(refused.verdict.HasExclusionReason(V::EXCLUDE_SECURE_ONLY));
  EXPECT_FALSE(refused.may_read_secure);

  // Default options stand for a cross-site request, which is what shuts out the Lax cookie here.
  CookieAccessOptions cross;
  CookieAccessOutcome lax_cross = lax.IncludeForRequestUrl(
      url::CanonicalURL("https://a.test/"), cross, CookieAccessTerms());
  EXPECT_TRUE(lax_cross.verdict.HasOnlyExclusionReason(V::EXCLUDE_SAMESITE_LAX));
}

TEST_F(StoredCookieTest, UnspecifiedSameSiteIsLaxForUnsafeMethodsWhileYoung) {
  StoredCookie cookie = *Create("https://a.test/", "n=v");
  CookieAccessOptions options;
  options.same_site_context =
      SameSiteContext(SameSiteContext::Value::kSameSiteLaxMethodUnsafe,
                      SameSiteContext::Value::kSameSiteLaxMethodUnsafe);
  const url::CanonicalURL url("https://a.test/");

  // The window includes its end: an age of exactly two minutes still passes, and the added second
  // below closes it.
  clock_.now += base::TimeDelta::FromMinutes(2);  // Still young enough.
  CookieAccessOutcome young =
      cookie.IncludeForRequestUrl(url, options, CookieAccessTerms());
  EXPECT_TRUE(young.verdict.IsInclude());
  EXPECT_EQ(young.effective_same_site, EffectiveSameSite::kLaxModeAllowUnsafe);
  EXPECT_TRUE(young.verdict.HasWarningReason(
      V::WARN_SAMESITE_UNSPECIFIED_LAX_ALLOW_UNSAFE));
  // While the window is open only the lax-allow-unsafe warning is given; the cross-site warning
  // belongs to the refusal.
  EXPECT_FALSE(young.verdict.HasWarningReason(
      V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT));

  clock_.now += base::TimeDelta::FromSeconds(1);
  CookieAccessOutcome old =
      cookie.IncludeForRequestUrl(url, options, CookieAccessTerms());
  EXPECT_TRUE(old.verdict.HasOnlyExclusionReason(
      V::EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX));
  EXPECT_TRUE(old.verdict.HasWarningReason(
      V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT));

  // In legacy mode a missing SameSite attribute restricts nothing, so the cookie goes even into a
  // cross-site request and after the two minutes are over.
  CookieAccessTerms legacy;
  legacy.same_site_legacy_mode = SameSiteLegacyMode::kLegacy;
  EXPECT_TRUE(cookie.IncludeForRequestUrl(url, CookieAccessOptions(), legacy)
                  .verdict.IsInclude());
}

TEST_F(StoredCookieTest, SettingInContext) {
  const std::vector<std::string> schemes = {"http", "https"};
  StoredCookie strict = *Create("https://a.test/", "n=v; SameSite=Strict");
  CookieAccessOptions lax;
  lax.same_site_context = SameSiteContext::MakeLax();
  // A lax context is enough to set a cookie, even a Strict one.
  EXPECT_TRUE(strict
                  .SetPermittedInContext(url::CanonicalURL("https://a.test/"),
                                         lax, CookieAccessTerms(), schemes)
                  .verdict.IsInclude());
  CookieAccessOutcome cross = strict.SetPermittedInContext(
      url::CanonicalURL("ftp://a.test/"), CookieAccessOptions(),
      CookieAccessTerms(), schemes);
  // Both reasons are expected from a single call: the check gathers failures instead of stopping
  // at the first.
  EXPECT_TRUE(cross.verdict.HasExclusionReason(V::EXCLUDE_SAMESITE_STRICT));
  EXPECT_TRUE(cross.verdict.HasExclusionReason(V::EXCLUDE_NONCOOKIEABLE_SCHEME));
  // SameSite=None without Secure passes creation and is refused only when the setting context is
  // checked. The exclusion and the warning of the same name come together.
  StoredCookie none = *Create("https://a.test/", "n=v; SameSite=None");
  CookieAccessOutcome insecure = none.SetPermittedInContext(
      url::CanonicalURL("https://a.test/"), lax, CookieAccessTerms(), schemes);
  EXPECT_TRUE(
      insecure.verdict.HasOnlyExclusionReason(V::EXCLUDE_SAMESITE_NONE_INSECURE));
  EXPECT_TRUE(insecure.verdict.HasWarningReason(V::WARN_SAMESITE_NONE_INSECURE));
}

TEST_F(StoredCookieTest, HeaderLineAndComparisons) {
  StoredCookie nameless = *Create("https://a.test/", "v");
  StoredCookie named = *Create("https://a.test/", "a=b");
  // A line without "=" makes a nameless cookie, which is written as its value with no "=" in
  // front.
  EXPECT_EQ(StoredCookie::CookieHeaderLine({nameless, named}), "v; a=b");
  EXPECT_EQ(StoredCookie::CookieHeaderLine({}), "");

  StoredCookie changed = named;
  changed.value = "c";
  // The value is not part of the identity, so a changed value replaces the cookie instead of
  // adding a second one, yet it still matters to a change notification.
  EXPECT_TRUE(changed.HasSameKeyView(named));
  EXPECT_TRUE(changed.SameFieldsExceptValue(named));
  EXPECT_FALSE(changed.IsSameForNotification(named));
  StoredCookie other_path = *Create("https://a.test/", "a=b; Path=/x");
  EXPECT_FALSE(other_path.HasSameKeyView(named));

  StoredCookie secure = *Create("https://a.test/", "a=s; Secure; Domain=a.test");
  StoredCookie sub = *Create("https://www.a.test/", "a=b; Path=/x");
  EXPECT_TRUE(sub.MatchesForSecureShadowing(secure));
  StoredCookie other_name = *Create("https://www.a.test/", "c=b");
  EXPECT_FALSE(other_name.MatchesForSecureShadowing(secure));
}

TEST_F(StoredCookieTest, FromStorageRefusesNonCanonicalRecords) {
  StoredCookie good = *Create("https://a.test/", "a=b");
  // An out-of-range port is the one defect here that is repaired: the record is kept with
  // kPortInvalid, while the spoiled records below are dropped.
  good.source_port = 70000;
  std::optional<StoredCookie> kept = StoredCookieFromStorage(good);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->source_port, kPortInvalid);

  // Each function breaks one thing in an otherwise good record. NonCanonicalReason reports only
  // the first failing rule, so a second defect with a lower number would hide the intended one.
  struct Case {
    void (*spoil)(StoredCookie&);
    int reason;
  } cases[] = {
      {[](StoredCookie& c) { c.name = " a"; }, 1},
      {[](StoredCookie& c) { c.value = "x;y"; }, 2},
      {[](StoredCookie& c) { c.creation = base::WallTime(); }, 5},
      {[](StoredCookie& c) { c.domain = "A.test"; }, 7},
      {[](StoredCookie& c) { c.path = "x"; }, 8},
      {[](StoredCookie& c) { c.name = "__Host-a"; }, 9},
      {[](StoredCookie& c) { c.name = "__Secure-a"; }, 10},
      {[](StoredCookie& c) {
         c.name = "";
         c.value = "__Host-x";
       },
       13},
  };
  for (const Case& c : cases) {
    StoredCookie spoiled = *Create("https://a.test/", "a=b");
    c.spoil(spoiled);
    EXPECT_EQ(spoiled.NonCanonicalReason(), c.reason);
    EXPECT_FALSE(StoredCookieFromStorage(spoiled));
  }
}

TEST_F(StoredCookieTest, FromParts) {
  struct Case {
    const char* url;
    const char* name;
    const char* value;
    // A string rather than a pointer because one row builds its domain at run time, 1025 letters
    // long, to go past the attribute size limit.
    std::string domain;
    const char* path;
    bool secure;
    bool with_creation;
    int32_t reason;  // -1: made.
  } cases[] = {
      // An empty path part is the default path; "/" satisfies "__Host-".
      {"https://a.test/", "__Host-n", "v", "", "", true, true, -1},
      {"https://a.test/x/y", "__Host-n", "v", "", "", true, true,
       V::EXCLUDE_INVALID_PREFIX},
      {"https://a.test/", "n", "v", "", "/p/../q", false, true, -1},
      {"https://a.test/", "n", "v", "", "p", false, true,
       V::EXCLUDE_INVALID_PATH},
      {"https://a.test/", "n", "v", "a.test;x", "/", false, true,
       V::EXCLUDE_INVALID_DOMAIN},
      {"https://a.test/", "n", "v", std::string(1025, 'a'), "/", false, true,
       V::EXCLUDE_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE},
      {"https://a.test/", "n;", "v", "", "/", false, true,
       V::EXCLUDE_DISALLOWED_CHARACTER},
      {"https://a.test/", "", "", "", "/", false, true,
       V::EXCLUDE_NO_COOKIE_CONTENT},
      {"https://a.test/", "n", "v", "", "/", false, false,
       V::EXCLUDE_FAILURE_TO_STORE},
      {"not a url", "n", "v", "", "/", false, true, V::EXCLUDE_INVALID_DOMAIN},
  };
  for (const Case& c : cases) {
    V verdict;
    // The null expiry makes session cookies, so the cap plays no part in these rows. From "/x/y"
    // the default path is "/x", which breaks "__Host-". An unusable URL is reported here as an
    // invalid domain, whereas creation from a line reports a failure to store.
    std::optional<StoredCookie> cookie = CreateStoredCookieFromParts(
        url::CanonicalURL(c.url), c.name, c.value, c.domain, c.path,
        c.with_creation ? clock_.now : base::WallTime(), base::WallTime(),
        clock_.now, c.secure, false, CookieSameSite::kLax,
        CookiePriority::kMedium, std::nullopt, &verdict);
    EXPECT_EQ(cookie.has_value(), c.reason < 0) << c.name << " " << c.path;
    if (c.reason >= 0) {
      EXPECT_TRUE(verdict.HasExclusionReason(c.reason))
          << c.name << " " << c.path << ": " << verdict.ToString();
    }
  }
  V verdict;
  std::optional<StoredCookie> cookie = CreateStoredCookieFromParts(
      url::CanonicalURL("http://www.a.test/"), "n", "v", "a.test", "/p",
      clock_.now, clock_.now + base::TimeDelta::FromDays(1000), clock_.now,
      true, true, CookieSameSite::kStrict, CookiePriority::kHigh, std::nullopt,
      &verdict);
  ASSERT_TRUE(cookie) << verdict.ToString();
  // The domain part is given without a dot; creation adds it to mark a domain cookie.
  EXPECT_EQ(cookie->domain, ".a.test");
  EXPECT_EQ(cookie->path, "/p");
  EXPECT_EQ(cookie->source_port, 443);
  EXPECT_EQ(cookie->source_kind, CookieSourceKind::kOther);
  // The requested 1000 days are cut to 400, as for a line, which is why the record also passes the
  // full canonical check.
  EXPECT_EQ(cookie->expiry, clock_.now + base::TimeDelta::FromDays(400));
  EXPECT_TRUE(
      verdict.HasWarningReason(V::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME));
  EXPECT_TRUE(cookie->IsCanonical());
  // The record keeps the path as the URL library writes it.
  EXPECT_EQ(CreateStoredCookieFromParts(
                url::CanonicalURL("https://a.test/"), "n", "v", "", "/p/../q",
                clock_.now, base::WallTime(), clock_.now, false, false,
                CookieSameSite::kLax, CookiePriority::kMedium, std::nullopt,
                nullptr)
                ->path,
            "/q");
}

}  // namespace
}  // namespace net
