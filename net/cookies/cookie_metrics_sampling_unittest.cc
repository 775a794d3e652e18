// The process-wide sample source and the cookie records' own metrics (the
// parse metrics of CreateStoredCookie and StoredCookieFromStorage, the
// same-site token and the inclusion metrics), each forced through the
// source's test hook.

#include "net/cookies/cookie_metrics_sampling.h"

#include <string>

#include "gtest/gtest.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/cookie_store_test_support.h"
#include "net/cookies/stored_cookie.h"

namespace net {
namespace {

using cookie_test::HistogramBucketCount;
using cookie_test::HistogramCount;

// A fixed creation time, 20000 days after the Unix epoch, keeps the results independent of the
// clock of the machine running the tests.
const base::WallTime kT =
    base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);

// Parses one cookie line as if it had come from the URL at kT. The final argument is null, so a
// test learns of a refusal from the empty optional alone. Without a key or kind the cookie is
// unpartitioned and counts as set over HTTP.
std::optional<StoredCookie> Create(
    const char* url, const char* line,
    std::optional<CookiePartitionKey> key = std::nullopt,
    CookieSourceKind kind = CookieSourceKind::kHttp) {
  return CreateStoredCookie(url::CanonicalURL(url), line, kT, std::nullopt, key,
                            kind, nullptr);
}

TEST(CookieMetricsSamplingTest, TheTestHookForcesEveryDraw) {
  {
    ScopedCookieMetricsSamplingForTesting always(true);
    // At the probability of 0.001 checked below, an unforced source would practically never say
    // yes 1000 times running, so the loop shows that the hook decides the draw.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ShouldSampleCookieMetrics());
    {
      // The hooks nest: the inner one overrides the outer, and its destructor must bring back the
      // outer value instead of returning to random draws.
      ScopedCookieMetricsSamplingForTesting never(false);
      for (int i = 0; i < 1000; ++i) ASSERT_FALSE(ShouldSampleCookieMetrics());
    }
    EXPECT_TRUE(ShouldSampleCookieMetrics());  // Restored.
  }
  EXPECT_DOUBLE_EQ(kCookieMetricsSampleProbability, 0.001);
}

TEST(CookieMetricsSamplingTest, StorageAccessOutcomeGoesThroughTheSource) {
  constexpr char kName[] = "API.StorageAccess.AllowedRequests4.Subsampled";
  // Histograms outlive a single test and may already hold samples, so the tests here read a count
  // first and then compare differences, not absolute totals.
  const int64_t before = HistogramCount(kName);
  {
    ScopedCookieMetricsSamplingForTesting never(false);
    // With the source forced to no, none of the 200 calls may add a sample.
    for (int i = 0; i < 200; ++i) RecordStorageAccessRequestOutcome(3);
  }
  EXPECT_EQ(HistogramCount(kName), before);
  ScopedCookieMetricsSamplingForTesting always(true);
  // The two buckets are read separately as well as the total. One more in each and two more
  // overall shows that neither outcome was clamped or merged into another bucket.
  const int64_t threes = HistogramBucketCount(kName, 3);
  const int64_t elevens = HistogramBucketCount(kName, 11);
  RecordStorageAccessRequestOutcome(3);
  RecordStorageAccessRequestOutcome(11);
  EXPECT_EQ(HistogramBucketCount(kName, 3), threes + 1);
  EXPECT_EQ(HistogramBucketCount(kName, 11), elevens + 1);
  EXPECT_EQ(HistogramCount(kName), before + 2);
}

TEST(CookieParseMetricsTest, EmptyNameIsAlwaysRecorded) {
  // Sampling is forced off for the whole test, so every increase expected below comes from a
  // metric recorded without a draw.
  ScopedCookieMetricsSamplingForTesting never(false);
  // Bucket 0 counts cookies with a name and bucket 1 those without. Of the four lines parsed
  // below, "n=v" goes to 0 and the other three to 1.
  const int64_t named = HistogramBucketCount("Cookie.Parse.EmptyName", 0);
  const int64_t nameless = HistogramBucketCount("Cookie.Parse.EmptyName", 1);
  // The parse type tells apart how a nameless cookie was written: the bare "v" lands in bucket 0
  // and "=v", with its leading equals sign, in bucket 2. The same sample also goes to a histogram
  // named for the source, Http or Script.
  const int64_t bare =
      HistogramBucketCount("Cookie.Parse.EmptyNameParseType", 0);
  const int64_t bare_http =
      HistogramBucketCount("Cookie.Parse.EmptyNameParseType.Http", 0);
  const int64_t equals =
      HistogramBucketCount("Cookie.Parse.EmptyNameParseType", 2);
  const int64_t script =
      HistogramCount("Cookie.Parse.EmptyNameParseType.Script");
  const int64_t ambiguous =
      HistogramBucketCount("Cookie.Parse.EmptyNameAmbiguousValue", 1);
  ASSERT_TRUE(Create("https://a.test/", "n=v"));
  ASSERT_TRUE(Create("https://a.test/", "v"));
  ASSERT_TRUE(
      Create("https://a.test/", "=v", std::nullopt, CookieSourceKind::kScript));
  // The refused line still counts as nameless, which is why that bucket rises by three, and as
  // ambiguous. It adds nothing to the parse type: bucket 2 rises by one, for "=v" alone.
  EXPECT_FALSE(Create("https://a.test/", "=a=b"));  // Ambiguous: refused.
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyName", 0), named + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyName", 1), nameless + 3);
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyNameAmbiguousValue", 1),
            ambiguous + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyNameParseType", 0),
            bare + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyNameParseType.Http", 0),
            bare_http + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.Parse.EmptyNameParseType", 2),
            equals + 1);
  EXPECT_EQ(HistogramCount("Cookie.Parse.EmptyNameParseType.Script"),
            script + 1);
}

TEST(CookieParseMetricsTest, SampledParseMetrics) {
  // These histograms all depend on the draw. The first half of the test expects no change in them
  // with sampling off, the second expects growth in each with sampling on.
  const char* const kSampled[] = {
      "Cookie.NameOrValueHtab.Subsampled",
      "Cookie.DomainHasNonASCII.Subsampled",
      "Cookie.CookiePrefix.Subsampled",
      "Cookie.HasNonASCII.Name.Subsampled",
      "Cookie.HasNonASCII.Value.Subsampled",
      "Cookie.DoubleUnderscorePrefixedName.Subsampled",
      "Cookie.SameSiteAttributeValue.Subsampled",
      "Cookie.IsPartitionedValid",
  };
  std::map<std::string, int64_t> before;
  for (const char* name : kSampled) before[name] = HistogramCount(name);
  {
    ScopedCookieMetricsSamplingForTesting never(false);
    // One line carries SameSite, Partitioned and Secure together, so that a metric tied to an
    // attribute would have something to record if it ignored the draw.
    ASSERT_TRUE(
        Create("https://a.test/", "n=v; SameSite=Strict; Partitioned; Secure"));
  }
  for (const char* name : kSampled)
    EXPECT_EQ(HistogramCount(name), before[name]) << name;

  ScopedCookieMetricsSamplingForTesting always(true);
  // Each baseline below belongs to one particular bucket, and the cookies that follow are chosen
  // so that exactly one of them moves it.
  const int64_t host_prefix =
      HistogramBucketCount("Cookie.CookiePrefix.Subsampled", 2);
  const int64_t strict =
      HistogramBucketCount("Cookie.SameSiteAttributeValue.Subsampled", 4);
  const int64_t underscore =
      HistogramBucketCount("Cookie.DoubleUnderscorePrefixedName.Subsampled", 1);
  const int64_t invalid_partitioned =
      HistogramBucketCount("Cookie.IsPartitionedValid", 0);
  const int64_t tab =
      HistogramBucketCount("Cookie.NameOrValueHtab.Subsampled", 1);
  // Moves two baselines at once: the prefix bucket 2 for "__Host-" and the SameSite bucket 4 for
  // Strict.
  ASSERT_TRUE(
      Create("https://a.test/", "__Host-x=1; Secure; Path=/; SameSite=Strict"));
  // Both this name and "__Host-x" begin with two underscores, yet bucket 1 of the underscore
  // metric is expected to rise by one only, so a name with a recognised prefix and one without are
  // not counted alike.
  ASSERT_TRUE(Create("https://a.test/", "__x=1"));
  // Partitioned without Secure, over plain http, is refused. The validity metric must still get
  // its sample in bucket 0, so it has to be recorded before the refusal ends the parse.
  EXPECT_FALSE(Create(
      "http://a.test/", "p=1; Partitioned",
      CookiePartitionKey(SchemefulSite(url::CanonicalURL("https://top.test/")),
                         CookiePartitionKey::AncestorChain::kCrossSite)));
  // The result is deliberately not checked: this call is here for the tab metric, whatever becomes
  // of the cookie.
  Create("https://a.test/", "t=a\tb");
  // Several of the four lines can add to the same histogram, so this asks for growth and leaves
  // exact counts to the single buckets below.
  for (const char* name : kSampled)
    EXPECT_GT(HistogramCount(name), before[name]) << name;
  EXPECT_EQ(HistogramBucketCount("Cookie.CookiePrefix.Subsampled", 2),
            host_prefix + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.SameSiteAttributeValue.Subsampled", 4),
            strict + 1);
  EXPECT_EQ(
      HistogramBucketCount("Cookie.DoubleUnderscorePrefixedName.Subsampled", 1),
      underscore + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.IsPartitionedValid", 0),
            invalid_partitioned + 1);
  EXPECT_EQ(HistogramBucketCount("Cookie.NameOrValueHtab.Subsampled", 1),
            tab + 1);
}

TEST(CookieParseMetricsTest, FromStorageRecordsItsCallersLength) {
  std::optional<StoredCookie> cookie = Create("https://a.test/", "n=v");
  ASSERT_TRUE(cookie);
  // The middle part of the histogram name is the caller string passed to StoredCookieFromStorage
  // below, so the two must match.
  const char kName[] =
      "Cookie.FromStorageWithValidLength.CookieManager.Subsampled";
  const int64_t valid = HistogramBucketCount(kName, 1);
  {
    ScopedCookieMetricsSamplingForTesting always(true);
    // The cookie was made by the normal parser and has a valid length, which is counted in bucket
    // 1. The second call succeeds as well, so a rise of one shows that only the named call
    // recorded.
    EXPECT_TRUE(StoredCookieFromStorage(*cookie, "CookieManager"));
    EXPECT_TRUE(StoredCookieFromStorage(*cookie));  // No caller: no record.
  }
  EXPECT_EQ(HistogramBucketCount(kName, 1), valid + 1);
}

TEST(CookieInclusionMetricsTest, SampledReadAndWrite) {
  std::optional<StoredCookie> cookie =
      Create("https://a.test/", "n=v; SameSite=Lax");
  ASSERT_TRUE(cookie);
  const int64_t context =
      HistogramBucketCount("Cookie.RequestSameSiteContext", 3);
  const int64_t read_lax = HistogramBucketCount(
      "Cookie.IncludedRequestEffectiveSameSite.Subsampled", 1);
  const int64_t write_lax = HistogramBucketCount(
      "Cookie.IncludedResponseEffectiveSameSite.Subsampled", 1);
  CookieAccessOptions options;
  // A strict same-site context lets the Lax cookie be included for both the read and the write,
  // which the two inclusion metrics need.
  options.same_site_context = SameSiteContext::MakeStrict();
  {
    ScopedCookieMetricsSamplingForTesting never(false);
    cookie->IncludeForRequestUrl(url::CanonicalURL("https://a.test/"), options,
                                 CookieAccessTerms());
  }
  EXPECT_EQ(HistogramBucketCount("Cookie.RequestSameSiteContext", 3), context);
  ScopedCookieMetricsSamplingForTesting always(true);
  // The read is expected to move the context metric and the request metric, the write below only
  // the response metric. This is why the context bucket rises by one although two operations ran.
  cookie->IncludeForRequestUrl(url::CanonicalURL("https://a.test/"), options,
                               CookieAccessTerms());
  cookie->SetPermittedInContext(url::CanonicalURL("https://a.test/"), options,
                                CookieAccessTerms(), {"https"});
  EXPECT_EQ(HistogramBucketCount("Cookie.RequestSameSiteContext", 3),
            context + 1);
  EXPECT_EQ(HistogramBucketCount(
                "Cookie.IncludedRequestEffectiveSameSite.Subsampled", 1),
            read_lax + 1);
  EXPECT_EQ(HistogramBucketCount(
                "Cookie.IncludedResponseEffectiveSameSite.Subsampled", 1),
            write_lax + 1);
}

}  // namespace
}  // namespace net
