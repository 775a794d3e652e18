/*
 * Tests how preflight results are parsed, checked and cached, with time under the tests' control.
 * The fixture installs a fake clock for results to read, so expiry can be compared exactly and
 * reached without waiting. The earlier tests build results from raw header values through the
 * Result() helper and question them directly. The later ones put such results into a
 * PreflightCache and observe lookups, eviction and clearing by filter.
 */
#include "services/network/cors/preflight_cache.h"

#include <string>

#include "gtest/gtest.h"

namespace network::cors {
namespace {

// Stands still until a test moves `now`, so reads within one step give the same instant. The start
// value, 1000000000 microseconds, is 1000 seconds.
class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(1000000000);
};

// The clock is set for the whole class of results, not per result. `clock_` is built before the
// constructor body runs and destroyed after the destructor body, so the destructor must restore
// the system clock; otherwise later tests would read through a dangling pointer.
class PreflightCacheTest : public testing::Test {
 protected:
  PreflightCacheTest() { PreflightResult::SetClockForTesting(&clock_); }
  ~PreflightCacheTest() override { PreflightResult::SetClockForTesting(nullptr); }

  // Builds a result from header values that are expected to be valid. ASSERT cannot be used in a
  // function that returns a value, so this goes on after a failure; std::get would then throw
  // std::bad_variant_access.
  static std::unique_ptr<PreflightResult> Result(
      std::optional<std::string> methods, std::optional<std::string> headers,
      std::optional<std::string> max_age,
      CredentialsMode mode = CredentialsMode::kOmit) {
    auto created = PreflightResult::Create(mode, methods, headers, max_age);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<PreflightResult>>(created));
    return std::move(std::get<std::unique_ptr<PreflightResult>>(created));
  }

  // A result's expiry is an instant fixed at creation, so this ages results that already exist,
  // cached ones included.
  void Advance(int64_t seconds) {
    clock_.now = clock_.now + base::TimeDelta::FromSeconds(seconds);
  }

  FakeClock clock_;
};

// Lifetimes are measured against the frozen clock. "86400" is cut to the cap of 7200 seconds, a
// negative age counts as 0, and a missing or non-numeric one becomes 5.
TEST_F(PreflightCacheTest, MaxAgeIsCappedAndDefaulted) {
  struct Case {
    std::optional<std::string> max_age;
    int64_t seconds;
  } cases[] = {
      {"86400", 7200}, {"7200", 7200}, {"60", 60}, {"-5", 0},
      {std::nullopt, 5}, {"soon", 5},  {"0", 0},
  };
  for (const Case& c : cases) {
    const auto result = Result("PUT", std::nullopt, c.max_age);
    EXPECT_EQ(result->absolute_expiry_time() - clock_.now,
              base::TimeDelta::FromSeconds(c.seconds))
        << c.max_age.value_or("(none)");
  }
  // A zero lifetime puts the expiry at the current instant, and reaching that instant already
  // counts as expired.
  const auto stale = Result("PUT", std::nullopt, "-5");
  EXPECT_TRUE(stale->IsExpired());
  const auto fresh = Result("PUT", std::nullopt, std::nullopt);
  // The default lifetime is 5 seconds: at 4 the result still holds, at 4 + 1 = 5 it has expired.
  Advance(4);
  EXPECT_FALSE(fresh->IsExpired());
  Advance(1);
  EXPECT_TRUE(fresh->IsExpired());
}

TEST_F(PreflightCacheTest, AllowListsMustBeTokens) {
  // "(" is not a token character, and one bad name rejects the whole list, the valid "GET"
  // included.
  auto methods = PreflightResult::Create(CredentialsMode::kOmit, "GET, PU(T",
                                         std::nullopt, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CorsErrorStatus>(methods));
  EXPECT_EQ(std::get<CorsErrorStatus>(methods).cors_error,
            CorsError::kAllowMethodsInvalid);
  // Blanks around a name are trimmed, but a blank inside it, as in "x b", makes it no token.
  auto headers = PreflightResult::Create(CredentialsMode::kOmit, std::nullopt,
                                         "x-a, x b", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CorsErrorStatus>(headers));
  EXPECT_EQ(std::get<CorsErrorStatus>(headers).cors_error,
            CorsError::kAllowHeadersInvalid);
  // Empty items between commas are skipped. Method names keep their case while header names are
  // lower-cased. "PUT" sorts before "delete" because upper-case letters come first in ASCII.
  const auto result = Result(" PUT ,, delete", "X-A,  x-B", std::nullopt);
  EXPECT_EQ(result->methods(), (std::set<std::string>{"PUT", "delete"}));
  EXPECT_EQ(result->headers(), (std::set<std::string>{"x-a", "x-b"}));
  EXPECT_EQ(result->NetLogParams()[0].second, "PUT,delete");
  EXPECT_EQ(result->NetLogParams()[1].second, "x-a,x-b");
}

TEST_F(PreflightCacheTest, MethodChecks) {
  const auto upper = Result("PUT", std::nullopt, std::nullopt);
  // Without exact matching "put" is accepted for a listed "PUT"; with it the case has to agree.
  EXPECT_EQ(upper->EnsureAllowedCrossOriginMethod("put", false), std::nullopt);
  EXPECT_EQ(upper->EnsureAllowedCrossOriginMethod("put", true),
            (CorsErrorStatus{CorsError::kMethodNotAllowedByPreflight, "put"}));
  // "POST" passes although the list names just "PUT": it needs no permission from the preflight,
  // even under exact matching.
  EXPECT_EQ(upper->EnsureAllowedCrossOriginMethod("POST", true), std::nullopt);
  EXPECT_EQ(upper->EnsureAllowedCrossOriginMethod("DELETE", false),
            (CorsErrorStatus{CorsError::kMethodNotAllowedByPreflight,
                             "DELETE"}));
  const auto star = Result("*", std::nullopt, std::nullopt);
  EXPECT_EQ(star->EnsureAllowedCrossOriginMethod("DELETE", false),
            std::nullopt);
  const auto star_credentials =
      Result("*", std::nullopt, std::nullopt, CredentialsMode::kInclude);
  // An engaged optional is an error, so EXPECT_TRUE means refusal here: with credentials "*" is a
  // literal method name, not a wildcard.
  EXPECT_TRUE(
      star_credentials->EnsureAllowedCrossOriginMethod("DELETE", false));
}

TEST_F(PreflightCacheTest, HeaderChecksAndTheAuthorizationWildcard) {
  net::HttpRequestHeaders headers;
  headers.Put("X-Custom", "1");
  headers.Put("Accept", "*/*");
  const auto named = Result(std::nullopt, "x-custom", std::nullopt);
  EXPECT_EQ(named->EnsureAllowedCrossOriginHeaders(headers, false, true, false),
            std::nullopt);
  headers.Put("X-Other", "1");
  // The error carries the refused name in lower case, though it was set as "X-Other".
  EXPECT_EQ(named->EnsureAllowedCrossOriginHeaders(headers, false, true, false),
            (CorsErrorStatus{CorsError::kHeaderNotAllowedByPreflight,
                             "x-other"}));

  const auto star = Result(std::nullopt, "*", std::nullopt);
  // A copy, so that the two header sets differ in Authorization alone.
  net::HttpRequestHeaders authorized = headers;
  authorized.Put("Authorization", "Basic x");
  EXPECT_EQ(star->EnsureAllowedCrossOriginHeaders(headers, false, true, false),
            std::nullopt);
  // The trailing `true` sets this refusal apart from the plain one above: "*" is in the list, but
  // the third argument keeps it from covering "authorization".
  EXPECT_EQ(
      star->EnsureAllowedCrossOriginHeaders(authorized, false, true, false),
      (CorsErrorStatus{CorsError::kHeaderNotAllowedByPreflight,
                       "authorization", true}));
  EXPECT_EQ(
      star->EnsureAllowedCrossOriginHeaders(authorized, false, false, false),
      std::nullopt);
  EXPECT_TRUE(star->HasAuthorizationCoveredByWildcard(authorized));
  EXPECT_FALSE(star->HasAuthorizationCoveredByWildcard(headers));

  // With credentials "*" is a header name like any other.
  const auto star_credentials =
      Result(std::nullopt, "*", std::nullopt, CredentialsMode::kInclude);
  EXPECT_EQ(star_credentials->EnsureAllowedCrossOriginHeaders(headers, false,
                                                              true, false),
            (CorsErrorStatus{CorsError::kHeaderNotAllowedByPreflight,
                             "x-custom"}));
  net::HttpRequestHeaders safelisted;
  safelisted.Put("Accept", "text/html");
  // "Accept: text/html" needs no permission, so it passes although nothing in the list matches it.
  EXPECT_EQ(star_credentials->EnsureAllowedCrossOriginHeaders(safelisted, false,
                                                              true, false),
            std::nullopt);
}

// Takes one lookup through each status in turn. `lookup` holds pointers to the locals, so a later
// change to `headers` is seen without assigning it again.
TEST_F(PreflightCacheTest, LookupsHitMissGoStaleAndFail) {
  PreflightCache cache;
  const url::SecurityOrigin origin(url::CanonicalURL("https://a.test"));
  const url::CanonicalURL url("https://b.test/r");
  const net::NetworkIsolationKey key;
  net::HttpRequestHeaders headers;
  headers.Put("X-Custom", "1");
  PreflightLookup lookup;
  lookup.origin = &origin;
  lookup.url = &url;
  lookup.network_isolation_key = &key;
  lookup.method = "PUT";
  lookup.headers = &headers;

  EXPECT_FALSE(cache.CheckIfRequestCanSkipPreflight(lookup));
  EXPECT_EQ(cache.last_lookup_status(), "miss");
  cache.AppendEntry(origin, url, key, Result("PUT", "x-custom", "60"));
  EXPECT_TRUE(cache.CheckIfRequestCanSkipPreflight(lookup));
  EXPECT_EQ(cache.last_lookup_status(), "hit-and-pass");
  // Credentials need a result made with credentials: the entry goes.
  lookup.credentials_mode = CredentialsMode::kInclude;
  EXPECT_FALSE(cache.CheckIfRequestCanSkipPreflight(lookup));
  EXPECT_EQ(cache.last_lookup_status(), "hit-and-fail");
  EXPECT_EQ(cache.size(), 0u);
  lookup.credentials_mode = CredentialsMode::kOmit;
  cache.AppendEntry(origin, url, key, Result("PUT", "x-custom", "60"));
  // The entry lives 60 seconds, so at exactly 60 it is stale, and the lookup removes it.
  Advance(60);
  EXPECT_FALSE(cache.CheckIfRequestCanSkipPreflight(lookup));
  EXPECT_EQ(cache.last_lookup_status(), "stale");
  EXPECT_EQ(cache.size(), 0u);
  // A cached "*" never covers "authorization" on a hit.
  cache.AppendEntry(origin, url, key, Result("PUT", "*", "60"));
  // "*" covers X-Custom; adding Authorization is what turns the hit into a failure.
  headers.Put("Authorization", "x");
  EXPECT_FALSE(cache.CheckIfRequestCanSkipPreflight(lookup));
  EXPECT_EQ(cache.last_lookup_status(), "hit-and-fail");
  // Other origins and other keys are other entries.
  cache.AppendEntry(origin, url, key, Result("PUT", "x-custom", "60"));
  const url::SecurityOrigin other(url::CanonicalURL("https://c.test"));
  EXPECT_FALSE(cache.Contains(other, url, key));
  EXPECT_TRUE(cache.Contains(origin, url, key));
}

TEST_F(PreflightCacheTest, LongURLsAreNotCachedAndTheCacheEvictsTen) {
  // The picker chooses where eviction starts. This cache holds one entry at most, far from full,
  // so the choice plays no part here.
  PreflightCache cache([](size_t max) { return max / 2; });
  const url::SecurityOrigin origin(url::CanonicalURL("https://a.test"));
  const net::NetworkIsolationKey key;
  // The prefix has 15 characters. The first URL is 15 + 1009 = 1024 long and is refused, the
  // second 15 + 1008 = 1023 and is kept: the limit itself is already too long.
  const std::string prefix = "https://b.test/";
  cache.AppendEntry(origin,
                    url::CanonicalURL(prefix + std::string(1024 - prefix.size(), 'x')),
                    key, Result("PUT", std::nullopt, "60"));
  EXPECT_EQ(cache.size(), 0u);
  cache.AppendEntry(origin,
                    url::CanonicalURL(prefix + std::string(1023 - prefix.size(), 'x')),
                    key, Result("PUT", std::nullopt, "60"));
  EXPECT_EQ(cache.size(), 1u);

  // A start of 0 makes eviction predictable: it takes the first ten entries in key order.
  PreflightCache full([](size_t) { return 0; });
  for (int i = 0; i < 1024; ++i)
    full.AppendEntry(origin, url::CanonicalURL(prefix + std::to_string(i)), key,
                     Result("PUT", std::nullopt, "60"));
  EXPECT_EQ(full.size(), 1024u);
  // Replacing a present key evicts nothing.
  full.AppendEntry(origin, url::CanonicalURL(prefix + "5"), key,
                   Result("PUT", std::nullopt, "60"));
  EXPECT_EQ(full.size(), 1024u);
  full.AppendEntry(origin, url::CanonicalURL(prefix + "new"), key,
                   Result("PUT", std::nullopt, "60"));
  // 1024 - 10 evicted + 1 added = 1015.
  EXPECT_EQ(full.size(), 1015u);
  EXPECT_TRUE(full.Contains(origin, url::CanonicalURL(prefix + "new"), key));
  // The first ten keys in key order ("0", "1", "10", "100", ...) went.
  EXPECT_FALSE(full.Contains(origin, url::CanonicalURL(prefix + "0"), key));
  EXPECT_FALSE(full.Contains(origin, url::CanonicalURL(prefix + "1"), key));
  // URLs compare as text, so the ten are "0", "1", "10", "100" and "1000" to "1005"; "2" sorts
  // after everything that begins with "1".
  EXPECT_TRUE(full.Contains(origin, url::CanonicalURL(prefix + "2"), key));
}

TEST_F(PreflightCacheTest, ClearingByFilter) {
  const net::NetworkIsolationKey key;
  const url::CanonicalURL url("https://r.test/");
  const url::SecurityOrigin a(url::CanonicalURL("https://a.example.com"));
  const url::SecurityOrigin b(url::CanonicalURL("https://b.other.test"));
  // Both entries share the URL and isolation key, so the filter can tell them apart by origin
  // alone.
  auto fill = [&](PreflightCache* cache) {
    cache->AppendEntry(a, url, key, Result("PUT", std::nullopt, "60"));
    cache->AppendEntry(b, url, key, Result("PUT", std::nullopt, "60"));
  };
  // `a_left` and `b_left` say which entry survives. A domain also matches its subdomains:
  // "other.test" selects b.other.test, so type 0 with it removes b and leaves a.
  struct Case {
    std::optional<ClearDataFilter> filter;
    bool a_left;
    bool b_left;
  } cases[] = {
      {std::nullopt, false, false},
      {ClearDataFilter{0, {}, {}}, true, true},
      {ClearDataFilter{1, {}, {}}, false, false},
      {ClearDataFilter{0, {a}, {}}, false, true},
      {ClearDataFilter{1, {a}, {}}, true, false},
      {ClearDataFilter{0, {}, {"other.test"}}, true, false},
      {ClearDataFilter{0, {}, {"example.com"}}, false, true},
  };
  for (const Case& c : cases) {
    // Clearing changes the cache, so each case starts from a newly filled one.
    PreflightCache cache;
    fill(&cache);
    ClearCorsPreflightCache(&cache, c.filter);
    EXPECT_EQ(cache.Contains(a, url, key), c.a_left);
    EXPECT_EQ(cache.Contains(b, url, key), c.b_left);
  }
}

}  // namespace
}  // namespace network::cors
