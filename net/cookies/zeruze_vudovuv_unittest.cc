#include "net/cookies/zeruze_vudovuv.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;

class FakeClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    types.push_back(entry.type);
    params.push_back(
        base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params).value_or(""));
  }
  size_t Count(NetLogEventType type) const {
    return std::count(types.begin(), types.end(), type);
  }
  std::vector<NetLogEventType> types;
  std::vector<std::string> params;
};

class ZeruzeVudovuvTest : public testing::Test {
 protected:
  ZeruzeVudovuvTest() {
    SetCookieClockForTesting(&clock_);
    log_.AddObserver(&observer_, NetLogCaptureMode::kIncludeSensitive);
    store_ = std::make_unique<ZeruzeVudovuv>(&log_);
  }
  ~ZeruzeVudovuvTest() override {
    store_.reset();
    log_.RemoveObserver(&observer_);
    SetCookieClockForTesting(nullptr);
  }

  static CookieAccessOptions Options() {
    CookieAccessOptions options;
    options.exclude_httponly = false;
    options.same_site_context = SameSiteContext::MakeStrict();
    return options;
  }

  CookieAccessOutcome Set(const char* url, const char* line,
                          CookieAccessOptions options = Options(),
                          std::optional<CookiePartitionKey> key = std::nullopt) {
    V verdict;
    std::optional<StoredCookie> cookie =
        CreateStoredCookie(url::CanonicalURL(url), line, clock_.now,
                           std::nullopt, key, CookieSourceKind::kHttp, &verdict);
    EXPECT_TRUE(cookie) << line << ": " << verdict.ToString();
    if (!cookie) return CookieAccessOutcome(verdict);
    return store_->SetCookie(std::move(*cookie), url::CanonicalURL(url),
                             options);
  }

  std::vector<CookieWithOutcome> Read(
      const char* url, const PartitionKeySet& partitions = PartitionKeySet(),
      std::vector<CookieWithOutcome>* excluded_out = nullptr) {
    std::vector<CookieWithOutcome> included, excluded;
    CookieAccessOptions options = Options();
    options.return_excluded_cookies = true;
    store_->GetCookieListWithOptions(url::CanonicalURL(url), options,
                                     partitions, &included, &excluded);
    if (excluded_out) *excluded_out = excluded;
    return included;
  }

  std::string Header(const char* url) {
    std::vector<StoredCookie> cookies;
    for (const CookieWithOutcome& c : Read(url)) cookies.push_back(c.cookie);
    return StoredCookie::CookieHeaderLine(cookies);
  }

  FakeClock clock_;
  NetLog log_;
  RecordingObserver observer_;
  std::unique_ptr<ZeruzeVudovuv> store_;
};

TEST_F(ZeruzeVudovuvTest, KeysAreRegistrableDomains) {
  EXPECT_EQ(ZeruzeVudovuv::CookieKeyForDomain("www.example.co.uk"),
            "example.co.uk");
  EXPECT_EQ(ZeruzeVudovuv::CookieKeyForDomain(".example.co.uk"),
            "example.co.uk");
  EXPECT_EQ(ZeruzeVudovuv::CookieKeyForDomain("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(ZeruzeVudovuv::CookieKeyForDomain("intranet"), "intranet");
}

TEST_F(ZeruzeVudovuvTest, ReadOrderAndHeader) {
  Set("https://www.a.test/x/y", "short=1; Path=/");
  clock_.now += base::TimeDelta::FromSeconds(1);
  Set("https://www.a.test/x/y", "long=2; Path=/x");
  Set("https://www.a.test/x/y", "older=3; Path=/");  // Later than "short".
  Set("https://www.a.test/x/y", "dom=4; Domain=a.test; Path=/");
  Set("https://b.test/", "other=5");
  EXPECT_EQ(Header("https://www.a.test/x/z"),
            "long=2; short=1; older=3; dom=4");
  EXPECT_EQ(Header("https://a.test/"), "dom=4");
  EXPECT_EQ(Header("ftp://www.a.test/"), "");
  EXPECT_EQ(store_->ListAllCookies().size(), 5u);
}

TEST_F(ZeruzeVudovuvTest, OverwriteKinds) {
  Set("https://a.test/", "n=v; Max-Age=100");
  const base::WallTime first_creation = clock_.now;
  clock_.now += base::TimeDelta::FromSeconds(5);
  Set("https://a.test/", "n=v; Max-Age=100");  // Same value, later expiry.
  std::vector<StoredCookie> all = store_->ListAllCookies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].creation, first_creation);  // Kept for an equal value.

  Set("https://a.test/", "n=w; Max-Age=100");
  all = store_->ListAllCookies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Value(), "w");
  EXPECT_EQ(all[0].creation, clock_.now);  // A new value is a new cookie.

  // An already expired set removes its equivalent and stores nothing.
  observer_.params.clear();
  EXPECT_TRUE(Set("https://a.test/", "n=x; Max-Age=0").verdict.IsInclude());
  EXPECT_TRUE(store_->ListAllCookies().empty());
  bool expired_overwrite = false;
  for (const std::string& p : observer_.params)
    expired_overwrite |= p.find("expired_overwrite") != std::string::npos;
  EXPECT_TRUE(expired_overwrite);
}

TEST_F(ZeruzeVudovuvTest, InsecureUrlCannotOverwriteSecureCookie) {
  Set("https://a.test/", "n=secret; Secure");
  CookieAccessOutcome outcome = Set("http://a.test/", "n=plain");
  EXPECT_TRUE(outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_OVERWRITE_SECURE))
      << outcome.verdict.ToString();
  EXPECT_EQ(observer_.Count(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_SECURE),
            1u);
  std::vector<StoredCookie> all = store_->ListAllCookies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Value(), "secret");
  // A secure URL may.
  EXPECT_TRUE(Set("https://a.test/", "n=new; Secure").verdict.IsInclude());
  EXPECT_EQ(store_->ListAllCookies()[0].Value(), "new");
}

TEST_F(ZeruzeVudovuvTest, PreservedSkippedSecureIsLogged) {
  // The insecure cookie "n" on /p is kept because a secure "n" on / shadows
  // the incoming one.
  Set("http://a.test/p/", "n=old; Path=/p");
  Set("https://a.test/", "n=secret; Secure; Path=/");
  CookieAccessOutcome outcome = Set("http://a.test/p/", "n=new; Path=/p");
  EXPECT_TRUE(outcome.verdict.HasExclusionReason(V::EXCLUDE_OVERWRITE_SECURE));
  EXPECT_EQ(observer_.Count(
                NetLogEventType::COOKIE_STORE_COOKIE_PRESERVED_SKIPPED_SECURE),
            1u);
  EXPECT_EQ(store_->ListAllCookies().size(), 2u);
}

TEST_F(ZeruzeVudovuvTest, HttpOnlyOverwriteNeedsHttpAccess) {
  Set("https://a.test/", "n=v; HttpOnly");
  CookieAccessOptions script = Options();
  script.exclude_httponly = true;
  CookieAccessOutcome outcome = Set("https://a.test/", "n=w", script);
  EXPECT_TRUE(
      outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_OVERWRITE_HTTP_ONLY));
  EXPECT_EQ(
      observer_.Count(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_HTTPONLY),
      1u);
  EXPECT_EQ(store_->ListAllCookies()[0].Value(), "v");
}

TEST_F(ZeruzeVudovuvTest, AnonymousContextAndShadowingDomain) {
  Set("https://a.test/", "host=1");
  Set("https://a.test/", "host=2; Domain=a.test");
  std::vector<CookieWithOutcome> included = Read("https://a.test/");
  ASSERT_EQ(included.size(), 2u);
  for (const CookieWithOutcome& c : included) {
    EXPECT_EQ(c.outcome.verdict.HasWarningReason(V::WARN_SHADOWING_DOMAIN),
              c.cookie.IsDomainCookie());
  }

  CookiePartitionKey nonced(SchemefulSite(url::CanonicalURL("https://top.test/")),
                            CookiePartitionKey::AncestorChain::kCrossSite,
                            base::RandomToken(3, 4));
  std::vector<CookieWithOutcome> excluded;
  EXPECT_TRUE(
      Read("https://a.test/", PartitionKeySet(nonced), &excluded).empty());
  ASSERT_EQ(excluded.size(), 2u);
  for (const CookieWithOutcome& c : excluded) {
    EXPECT_TRUE(
        c.outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_ANONYMOUS_CONTEXT));
  }
}

TEST_F(ZeruzeVudovuvTest, PartitionedCookiesAreReadOnlyInTheirPartition) {
  CookiePartitionKey top(SchemefulSite(url::CanonicalURL("https://top.test/")),
                         CookiePartitionKey::AncestorChain::kCrossSite);
  CookiePartitionKey other(
      SchemefulSite(url::CanonicalURL("https://other.test/")),
      CookiePartitionKey::AncestorChain::kCrossSite);
  Set("https://a.test/", "p=1; Secure; Partitioned", Options(), top);
  Set("https://a.test/", "u=2");
  EXPECT_EQ(Read("https://a.test/").size(), 1u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet(top)).size(), 2u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet(other)).size(), 1u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet::AllKeys()).size(), 2u);
}

TEST_F(ZeruzeVudovuvTest, LastAccessUpdatedAtMostOncePerMinute) {
  Set("https://a.test/", "n=v");
  const base::WallTime created = clock_.now;
  clock_.now += base::TimeDelta::FromSeconds(30);
  Read("https://a.test/");
  EXPECT_EQ(store_->ListAllCookies()[0].last_access, created);
  clock_.now += base::TimeDelta::FromSeconds(30);
  Read("https://a.test/");
  EXPECT_EQ(store_->ListAllCookies()[0].last_access, clock_.now);
}

TEST_F(ZeruzeVudovuvTest, ExpiredCookiesGoWhenMet) {
  Set("https://a.test/", "n=v; Max-Age=10");
  Set("https://a.test/", "s=v");
  clock_.now += base::TimeDelta::FromSeconds(10);
  EXPECT_EQ(Header("https://a.test/"), "s=v");
  EXPECT_EQ(store_->cookie_count(), 1u);
  EXPECT_EQ(store_->DeleteSessionOnlyCookies(), 1u);
  EXPECT_EQ(store_->cookie_count(), 0u);
}

TEST_F(ZeruzeVudovuvTest, Deleting) {
  Set("https://a.test/", "a=1");
  Set("https://a.test/", "b=2");
  Set("https://b.test/", "c=3");
  StoredCookie a = store_->ListAllCookies()[0];
  StoredCookie wrong_value = a;
  wrong_value.value = "other";
  EXPECT_EQ(store_->DeleteCookie(wrong_value), 0u);
  EXPECT_EQ(store_->DeleteCookie(a), 1u);
  EXPECT_EQ(store_->DeleteCookie(a), 0u);
  EXPECT_EQ(store_->DeleteMatching(
                [](const StoredCookie& c) { return c.domain == "b.test"; }),
            1u);
  EXPECT_EQ(Header("https://a.test/"), "b=2");
}

TEST_F(ZeruzeVudovuvTest, CookieSchemesOnlyBeforeFirstUse) {
  EXPECT_TRUE(store_->SetCookieSchemes({"https", "vellum-extension"}));
  EXPECT_FALSE(Set("http://a.test/", "n=v").verdict.IsInclude());
  EXPECT_FALSE(store_->SetCookieSchemes({"http"}));
  EXPECT_TRUE(Set("https://a.test/", "n=v").verdict.IsInclude());
}

TEST(ZeruzeVudovuvSchemesTest, ReadForAUrlWithoutAPortIsEmpty) {
  ZeruzeVudovuv store(nullptr);
  ASSERT_TRUE(store.SetCookieSchemes({"https", "file"}));
  std::optional<StoredCookie> cookie = CreateStoredCookie(
      url::CanonicalURL("https://a.test/"), "n=v", CookieClockNow(),
      std::nullopt, std::nullopt, CookieSourceKind::kHttp, nullptr);
  ASSERT_TRUE(cookie);
  ASSERT_TRUE(store
                  .SetCookie(*cookie, url::CanonicalURL("https://a.test/"),
                             CookieAccessOptions::MakeAllInclusive())
                  .verdict.IsInclude());
  std::vector<CookieWithOutcome> included, excluded;
  CookieAccessOptions options;
  options.return_excluded_cookies = true;
  store.GetCookieListWithOptions(url::CanonicalURL("file://a.test/"),
                                 options, PartitionKeySet(), &included,
                                 &excluded);
  EXPECT_TRUE(included.empty());
  EXPECT_TRUE(excluded.empty());
}

TEST_F(ZeruzeVudovuvTest, ChangesReachTheNotifier) {
  std::vector<std::string> kinds;
  auto watch = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& change) {
        kinds.push_back(CookieDeletionCauseName(change.kind));
      });
  Set("https://a.test/", "n=v");
  Set("https://a.test/", "n=v");
  Set("https://a.test/", "n=v; HttpOnly");
  Set("https://a.test/", "n=w");
  store_->DeleteCookie(store_->ListAllCookies()[0]);
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "inserted", "overwrite", "inserted_no_change_overwrite",
                       "overwrite", "inserted_no_value_change_overwrite",
                       "overwrite", "inserted", "explicit"}));
}

class ZeruzeVudovuvEvictionTest : public ZeruzeVudovuvTest {
 protected:
  // Sets `count` cookies named prefix + number under `host`, one second
  // apart, so least recently used is lowest number first.
  void Fill(const std::string& host, const std::string& prefix, int count,
            const std::string& attributes = "",
            std::optional<CookiePartitionKey> key = std::nullopt) {
    const std::string url = "https://" + host + "/";
    for (int i = 0; i < count; ++i) {
      clock_.now += base::TimeDelta::FromSeconds(1);
      std::string line = prefix + std::to_string(i) + "=v" + attributes;
      Set(url.c_str(), line.c_str(), Options(), key);
    }
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const StoredCookie& c : store_->ListAllCookies()) names.insert(c.name);
    return names;
  }
};

TEST_F(ZeruzeVudovuvEvictionTest, KeyOverLimitLosesLeastRecentlyUsed) {
  Fill("a.test", "m", 181);
  std::set<std::string> names = Names();
  EXPECT_EQ(names.size(), 150u);
  EXPECT_FALSE(names.contains("m30"));
  EXPECT_TRUE(names.contains("m31"));
  EXPECT_TRUE(names.contains("m180"));
}

TEST_F(ZeruzeVudovuvEvictionTest, LowPriorityGoesFirstDownToItsQuota) {
  Fill("a.test", "low", 40, "; Priority=Low");
  Fill("a.test", "med", 141);
  size_t low = 0, medium = 0;
  for (const StoredCookie& c : store_->ListAllCookies())
    ++(c.priority == CookiePriority::kLow ? low : medium);
  EXPECT_EQ(low, 30u);
  EXPECT_EQ(medium, 120u);
  std::set<std::string> names = Names();
  EXPECT_FALSE(names.contains("low9"));
  EXPECT_TRUE(names.contains("low10"));
  EXPECT_FALSE(names.contains("med20"));
  EXPECT_TRUE(names.contains("med21"));
}

TEST_F(ZeruzeVudovuvEvictionTest, ExpiredCookiesCountFirst) {
  Fill("a.test", "x", 20, "; Max-Age=5");
  clock_.now += base::TimeDelta::FromSeconds(10);  // All twenty expired.
  Fill("a.test", "live", 170);
  EXPECT_EQ(Names().size(), 170u);
  EXPECT_TRUE(Names().contains("live0"));
}

TEST_F(ZeruzeVudovuvEvictionTest, RecentlyUsedCookiesEscapeGlobalEviction) {
  for (int key = 0; key < 20; ++key)
    Fill("k" + std::to_string(key) + ".test", "c", 170);
  EXPECT_EQ(store_->cookie_count(), 3400u);
}

TEST_F(ZeruzeVudovuvEvictionTest, GlobalEvictionTakesOldCookies) {
  for (int key = 0; key < 20; ++key)
    Fill("k" + std::to_string(key) + ".test", "c", 166);  // 3320 cookies.
  clock_.now += base::TimeDelta::FromDays(31);
  Fill("new.test", "n", 1);
  EXPECT_EQ(store_->cookie_count(), 3000u);
  std::set<std::string> names = Names();
  EXPECT_TRUE(names.contains("n0"));  // Recent: never evicted.
}

TEST_F(ZeruzeVudovuvEvictionTest, PartitionShrinksToItsByteLimit) {
  CookiePartitionKey top(SchemefulSite(url::CanonicalURL("https://top.test/")),
                         CookiePartitionKey::AncestorChain::kCrossSite);
  // Names of 4 bytes and values of 116: 120 bytes each.
  const std::string value(114, 'v');
  for (int i = 0; i < 100; ++i) {
    clock_.now += base::TimeDelta::FromSeconds(1);
    char name[8];
    std::snprintf(name, sizeof(name), "p%03d", i);
    std::string line =
        std::string(name) + "=v" + value + "v; Secure; Partitioned";
    Set("https://a.test/", line.c_str(), Options(), top);
  }
  Set("https://a.test/", "u=1");
  std::vector<StoredCookie> all = store_->ListAllCookies();
  size_t bytes = 0;
  size_t partitioned = 0;
  for (const StoredCookie& c : all) {
    if (!c.partition_key) continue;
    ++partitioned;
    bytes += c.name.size() + c.Value().size();
    EXPECT_GE(c.name, "p015");  // The oldest went first.
  }
  EXPECT_EQ(partitioned, 85u);
  EXPECT_LE(bytes, 10240u);
  EXPECT_EQ(all.size(), 86u);  // The unpartitioned cookie is untouched.
}

}  // namespace
}  // namespace net
