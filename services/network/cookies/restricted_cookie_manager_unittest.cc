#include "services/network/cookies/restricted_cookie_manager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

const url::CanonicalURL kUrl("https://a.test/page");
const url::SecurityOrigin kOrigin(url::CanonicalURL("https://a.test/"));

// Keeps every call it gets: one vector of reports per call.
class RecordingObserver : public lumom::CookieAccessObserver {
 public:
  void OnCookiesAccessed(const std::vector<lumom::CookieAccessDetailsRecord>& details) override {
    calls.push_back(details);
  }
  void CloneObserver(lumo::PendingReceiverHandle) override {}
  std::vector<std::vector<lumom::CookieAccessDetailsRecord>> calls;
};

class RestrictedCookieManagerTest : public testing::Test {
 protected:
  RestrictedCookieManagerTest() {
    lumo::test::UseCoreThunks();
    net::SetCookieClockForTesting(env_.GetMockClock());
    store_ = std::make_unique<net::ZeruzeVudovuv>(nullptr, nullptr, nullptr);
  }
  ~RestrictedCookieManagerTest() override {
    remote_.reset();
    manager_.reset();
    observer_receiver_.reset();
    store_.reset();
    net::SetCookieClockForTesting(nullptr);
  }

  static net::IsolationInfo Isolation() {
    return net::IsolationInfo::Create(net::IsolationInfo::RequestType::kOther, kOrigin,
                                      kOrigin, net::SiteForCookiesFromOrigin(kOrigin));
  }

  // A manager of `role` for kOrigin served over a pipe, with the observer.
  void Start(int32_t role, std::optional<size_t> cache_size = std::nullopt,
             bool (*sampler)(double) = nullptr) {
    lumo::ScopedHandle observer_end, observer_far;
    ASSERT_EQ(lumo::CreateMessagePipe(observer_end, observer_far), LUMO_RESULT_OK);
    observer_receiver_ = std::make_unique<lumom::CookieAccessObserverReceiver>(
        &observer_, std::move(observer_end), env_.runner());
    manager_ = RestrictedCookieManager::Create(
        role, store_.get(), &settings_, kOrigin, Isolation(), 0,
        OVERRIDE_FORCE_BLOCK_THIRD_PARTY,
        lumo::PendingRemoteHandle(std::move(observer_far), 0), {},
        {env_.runner(), env_.GetMockTickClock(), cache_size, sampler});
    ASSERT_TRUE(manager_);
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    manager_->Bind(lumo::PendingReceiverHandle(std::move(theirs)), {});
    remote_ = std::make_unique<lumom::RestrictedCookieManagerRemote>(std::move(ours),
                                                                     env_.runner());
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed_));
  }

  // Puts a cookie into the store directly, as a server would.
  void PutInStore(const std::string& line) {
    std::optional<net::StoredCookie> cookie = net::CreateStoredCookie(
        kUrl, line, net::CookieClockNow(), std::nullopt, std::nullopt,
        net::CookieSourceKind::kHttp, nullptr);
    ASSERT_TRUE(cookie) << line;
    store_->SetCookieAsync(std::make_unique<net::StoredCookie>(std::move(*cookie)), kUrl,
                           net::CookieAccessOptions::MakeAllInclusive(), {});
    env_.RunUntilIdle();
  }

  lumom::SiteForCookiesRecord Site() const {
    return SiteForCookiesToRecord(net::SiteForCookiesFromOrigin(kOrigin));
  }

  std::vector<std::string> List(const std::string& url = kUrl.spec()) {
    std::vector<std::string> names;
    (*remote_)->GetAllCookiesForUrl(
        lumom::URLRecord{url}, Site(), lumom::OriginToRecord(kOrigin), 0,
        lumom::CookieNameFilterRecord{"", 1}, false, false, false,
        base::BindSingleUse(
            [](std::vector<std::string>* names,
               const std::vector<lumom::CookieWithAccessResultRecord>& cookies) {
              for (const auto& entry : cookies) names->push_back(entry.cookie.name);
            },
            &names));
    env_.RunUntilIdle();
    return names;
  }

  void SetFromString(const std::string& line) {
    (*remote_)->SetCookieFromString(lumom::URLRecord{kUrl.spec()}, Site(),
                                    lumom::OriginToRecord(kOrigin), 0, false, false, line);
    env_.RunUntilIdle();
  }

  size_t ReportedCookies() const {
    size_t count = 0;
    for (const auto& call : observer_.calls)
      for (const auto& report : call) count += report.cookie_list.size();
    return count;
  }

  base::MockTimeEnvironment env_;
  std::unique_ptr<net::ZeruzeVudovuv> store_;
  CookieSettings settings_{CookieSettingsFeatures()};
  RecordingObserver observer_;
  std::unique_ptr<lumom::CookieAccessObserverReceiver> observer_receiver_;
  std::unique_ptr<RestrictedCookieManager> manager_;
  std::unique_ptr<lumom::RestrictedCookieManagerRemote> remote_;
  bool closed_ = false;
};

TEST_F(RestrictedCookieManagerTest, AnotherOriginClosesThePipe) {
  Start(RestrictedCookieManager::kScript);
  PutInStore("b=1");
  EXPECT_EQ(List(), std::vector<std::string>{"b"});
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(List("https://b.test/").empty());
  EXPECT_TRUE(closed_);
}

// A site for cookies that is not in site form (a host below the registrable
// domain) cannot be read: the call gets nothing and the pipe closes.
TEST_F(RestrictedCookieManagerTest, ASiteNotInSiteFormClosesThePipe) {
  Start(RestrictedCookieManager::kScript);
  PutInStore("b=1");
  lumom::SiteForCookiesRecord site = Site();
  site.site.site =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://www.a.test/")));
  std::vector<std::string> names{"<no reply>"};
  (*remote_)->GetAllCookiesForUrl(
      lumom::URLRecord{kUrl.spec()}, site, lumom::OriginToRecord(kOrigin), 0,
      lumom::CookieNameFilterRecord{"", 1}, false, false, false,
      base::BindSingleUse(
          [](std::vector<std::string>* names,
             const std::vector<lumom::CookieWithAccessResultRecord>& cookies) {
            names->clear();
            for (const auto& entry : cookies) names->push_back(entry.cookie.name);
          },
          &names));
  env_.RunUntilIdle();
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(closed_);
}

TEST_F(RestrictedCookieManagerTest, CookiesOfOtherDomainsAreRefused) {
  Start(RestrictedCookieManager::kScript);
  lumom::RestrictedCookieRecord parts;
  parts.name = "x";
  parts.value = "1";
  parts.domain = "b.test";
  parts.path = "/";
  parts.flags = 1;
  bool stored = true;
  (*remote_)->SetCookieFromParts(
      parts, lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false,
      false, base::BindSingleUse([](bool* out, bool ok) { *out = ok; }, &stored));
  env_.RunUntilIdle();
  EXPECT_FALSE(stored);
  EXPECT_TRUE(closed_);
  EXPECT_TRUE(store_->cookie_count() == 0);
}

TEST_F(RestrictedCookieManagerTest, CookiesFromPartsAreStoredAndFiltered) {
  Start(RestrictedCookieManager::kScript);
  lumom::RestrictedCookieRecord parts;
  parts.name = "own";
  parts.value = "1";
  parts.domain = ".a.test";
  parts.path = "/";
  parts.flags = 1;
  parts.three_valued_attribute = 1;
  bool stored = false;
  (*remote_)->SetCookieFromParts(
      parts, lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false,
      false, base::BindSingleUse([](bool* out, bool ok) { *out = ok; }, &stored));
  env_.RunUntilIdle();
  EXPECT_TRUE(stored);
  PutInStore("other=2");
  PutInStore("o=3");
  // Match type 0 wants the exact name, 1 a prefix.
  std::vector<std::string> exact, prefix;
  for (auto [type, out] : {std::pair{0, &exact}, std::pair{1, &prefix}}) {
    (*remote_)->GetAllCookiesForUrl(
        lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0,
        lumom::CookieNameFilterRecord{"o", type}, false, false, false,
        base::BindSingleUse(
            [](std::vector<std::string>* names,
               const std::vector<lumom::CookieWithAccessResultRecord>& cookies) {
              for (const auto& entry : cookies) names->push_back(entry.cookie.name);
            },
            out));
  }
  env_.RunUntilIdle();
  std::sort(prefix.begin(), prefix.end());
  EXPECT_EQ(exact, std::vector<std::string>{"o"});
  EXPECT_EQ(prefix, (std::vector<std::string>{"o", "other", "own"}));
}

TEST_F(RestrictedCookieManagerTest, ScriptsNeverSeeHttpOnlyCookies) {
  PutInStore("plain=1");
  PutInStore("hidden=2; HttpOnly");
  Start(RestrictedCookieManager::kScript);
  EXPECT_EQ(List(), std::vector<std::string>{"plain"});
  std::string line;
  (*remote_)->GetCookiesString(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false, false,
      false, false,
      base::BindSingleUse(
          [](std::string* out, uint64_t, std::optional<lumom::SharedMemoryRegionRecord>,
             const std::string& cookies) { *out = cookies; },
          &line));
  env_.RunUntilIdle();
  EXPECT_EQ(line, "plain=1");
  // A script cannot set one either.
  SetFromString("hidden=3; HttpOnly");
  EXPECT_EQ(List(), std::vector<std::string>{"plain"});

  manager_.reset();
  Start(RestrictedCookieManager::kNetwork);
  std::vector<std::string> names = List();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hidden", "plain"}));
}

TEST_F(RestrictedCookieManagerTest, ReportsWithinAWindowGoOutTogether) {
  Start(RestrictedCookieManager::kScript);
  SetFromString("a=1");
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  SetFromString("b=1");
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  SetFromString("c=1");
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(79));
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(manager_->pending_report_count(), 3u);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(observer_.calls.size(), 1u);
  ASSERT_EQ(observer_.calls[0].size(), 3u);
  EXPECT_EQ(observer_.calls[0][0].type, 1);
  const auto* first = std::get_if<lumom::StoredCookieRecord>(
      &observer_.calls[0][0].cookie_list.at(0).cookie_or_line);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "a");
  // A line that does not parse is reported as the line.
  SetFromString("=");
  env_.FastForwardBy(kAccessReportDelay);
  ASSERT_EQ(observer_.calls.size(), 2u);
  EXPECT_EQ(std::get<std::string>(observer_.calls[1][0].cookie_list.at(0).cookie_or_line),
            "=");
}

TEST_F(RestrictedCookieManagerTest, TheAccessCacheHoldsBackRepeatedReads) {
  for (int i = 0; i < 33; ++i) PutInStore("c" + std::to_string(i) + "=1");
  Start(RestrictedCookieManager::kScript, 100);
  EXPECT_EQ(List().size(), 33u);
  EXPECT_EQ(List().size(), 33u);
  env_.FastForwardBy(kAccessReportDelay);
  // The second read of unchanged cookies is not reported again.
  EXPECT_EQ(ReportedCookies(), 33u);

  manager_.reset();
  observer_.calls.clear();
  Start(RestrictedCookieManager::kScript, 32);
  EXPECT_EQ(List().size(), 33u);
  EXPECT_EQ(List().size(), 33u);
  env_.FastForwardBy(kAccessReportDelay);
  // More cookies than the cache holds: every read reports all of them.
  EXPECT_EQ(ReportedCookies(), 66u);
}

// Cookies a read excluded count too, though a script never hears of
// HTTP-only ones: three in all pass a cache of two, so both reads report.
TEST_F(RestrictedCookieManagerTest, ExcludedCookiesCountAgainstTheAccessCache) {
  PutInStore("seen=1");
  PutInStore("h1=1; HttpOnly");
  PutInStore("h2=1; HttpOnly");
  Start(RestrictedCookieManager::kScript, 2);
  EXPECT_EQ(List().size(), 1u);
  EXPECT_EQ(List().size(), 1u);
  env_.FastForwardBy(kAccessReportDelay);
  EXPECT_EQ(ReportedCookies(), 2u);
}

TEST_F(RestrictedCookieManagerTest, TheSharedVersionGrowsOnChangeAndExpiry) {
  Start(RestrictedCookieManager::kScript);
  uint64_t version = 0;
  bool has_region = false;
  (*remote_)->GetCookiesString(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, true, false,
      false, false,
      base::BindSingleUse(
          [](uint64_t* version, bool* has_region, uint64_t v,
             std::optional<lumom::SharedMemoryRegionRecord> region, const std::string&) {
            *version = v;
            *has_region = region.has_value();
          },
          &version, &has_region));
  env_.RunUntilIdle();
  EXPECT_EQ(version, 1u);
  EXPECT_TRUE(has_region);
  // A change of a cookie of the watched URL.
  PutInStore("changed=1; Max-Age=3600");
  EXPECT_EQ(manager_->version(), 2u);
  // Setting from a line counts once as a change by the client and once as
  // the store's change.
  SetFromString("mine=1");
  EXPECT_EQ(manager_->version(), 4u);
  EXPECT_EQ(manager_->write_count(), 1u);
  // Reading the cookie that expires in an hour schedules one more step.
  List();
  env_.FastForwardBy(base::TimeDelta::FromMinutes(59));
  EXPECT_EQ(manager_->version(), 4u);
  env_.FastForwardBy(base::TimeDelta::FromMinutes(1));
  EXPECT_EQ(manager_->version(), 5u);
}

TEST_F(RestrictedCookieManagerTest, WithoutTheHandleTheVersionStillComes) {
  Start(RestrictedCookieManager::kScript);
  // One step from the line written; no handle was asked for, so no
  // subscription counts the store's change.
  SetFromString("a=1");
  ASSERT_EQ(manager_->version(), 2u);
  uint64_t version = 0;
  bool has_region = true;
  std::string line;
  (*remote_)->GetCookiesString(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0,
      /*return_version_handle=*/false, false, false, false,
      base::BindSingleUse(
          [](uint64_t* version, bool* has_region, std::string* line, uint64_t v,
             std::optional<lumom::SharedMemoryRegionRecord> region,
             const std::string& text) {
            *version = v;
            *has_region = region.has_value();
            *line = text;
          },
          &version, &has_region, &line));
  env_.RunUntilIdle();
  EXPECT_EQ(version, 2u);
  EXPECT_FALSE(has_region);
  EXPECT_EQ(line, "a=1");
}

TEST_F(RestrictedCookieManagerTest, ANoncedPartitionNeverHasFullAccess) {
  const net::IsolationInfo nonced = net::IsolationInfo::Create(
      net::IsolationInfo::RequestType::kOther, kOrigin, kOrigin,
      net::SiteForCookiesFromOrigin(kOrigin), base::RandomToken(3, 4));
  RestrictedCookieManager::Tuning tuning;
  tuning.task_runner = env_.runner();
  std::unique_ptr<RestrictedCookieManager> manager =
      RestrictedCookieManager::Create(RestrictedCookieManager::kScript,
                                      store_.get(), &settings_, kOrigin, nonced,
                                      0, 0, {}, {}, tuning);
  ASSERT_TRUE(manager);
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  manager->Bind(lumo::PendingReceiverHandle(std::move(theirs)), {});
  lumom::RestrictedCookieManagerRemote remote(std::move(ours), env_.runner());
  std::optional<bool> enabled;
  remote->AreCookiesEnabled(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false,
      base::BindSingleUse([](std::optional<bool>* out, bool ok) { *out = ok; },
                          &enabled));
  env_.RunUntilIdle();
  EXPECT_EQ(enabled, std::optional<bool>(false));
}

// Keeps the names of the changes it hears.
class NamingListener : public lumom::CookieChangeListener {
 public:
  void OnCookieChange(const lumom::CookieChangeInfoRecord& change) override {
    names.push_back(change.cookie.name);
  }
  std::vector<std::string> names;
};

TEST_F(RestrictedCookieManagerTest, WatchersForwardOnlyWhatTheClientMaySee) {
  Start(RestrictedCookieManager::kScript);
  NamingListener listener;
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  auto receiver = std::make_unique<lumom::CookieChangeListenerReceiver>(
      &listener, std::move(ours), env_.runner());
  bool answered = false;
  (*remote_)->AddUrlChangeListener(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0,
      lumo::PendingRemoteHandle(std::move(theirs), 0),
      base::BindSingleUse([](bool* a) { *a = true; }, &answered));
  env_.RunUntilIdle();
  EXPECT_TRUE(answered);
  EXPECT_EQ(manager_->watcher_count(), 1u);
  PutInStore("hidden=1; HttpOnly");
  PutInStore("plain=1");
  EXPECT_EQ(listener.names, std::vector<std::string>{"plain"});
  // A listener that goes ends its watcher.
  receiver.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(manager_->watcher_count(), 0u);
}

TEST_F(RestrictedCookieManagerTest, EnabledQueriesAndRefusedBindings) {
  Start(RestrictedCookieManager::kScript);
  bool enabled = false;
  (*remote_)->AreCookiesEnabled(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false,
      base::BindSingleUse([](bool* out, bool ok) { *out = ok; }, &enabled));
  env_.RunUntilIdle();
  EXPECT_TRUE(enabled);

  const url::SecurityOrigin other(url::CanonicalURL("https://b.test/"));
  EXPECT_FALSE(RestrictedCookieManager::Create(RestrictedCookieManager::kScript,
                                               store_.get(), &settings_, other,
                                               Isolation(), 0, 0, {}, {}));
  EXPECT_FALSE(RestrictedCookieManager::Create(RestrictedCookieManager::kNetwork,
                                               store_.get(), &settings_, kOrigin,
                                               Isolation(), 0, 1, {}, {}));
  EXPECT_TRUE(RestrictedCookieManager::Create(RestrictedCookieManager::kNetwork,
                                              store_.get(), &settings_, other,
                                              Isolation(), 0, 0, {}, {}));
}

// The count of samples in `name`, all buckets together.
int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

int64_t InBucket(const std::string& name, int64_t bucket) {
  const auto samples = base::GetHistogramSamplesForTesting(name);
  const auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

bool AlwaysSample(double) { return true; }
bool NeverSample(double) { return false; }

constexpr char kSiteOK[] = "Net.RestrictedCookieManager.SiteForCookiesOK.Subsampled";
constexpr char kTopOK[] = "Net.RestrictedCookieManager.TopFrameOriginOK.Subsampled";
constexpr char kShortExpiry[] = "Cookie.ScriptExpirationInHoursLTEOneWeek.Subsampled";
constexpr char kLongExpiry[] = "Cookie.ScriptExpirationInHoursGTOneWeek.Subsampled";
constexpr char kSetDuration[] =
    "Net.RestrictedCookieManager.SetCookieFromString.Duration.Subsampled";
constexpr char kGetDuration[] =
    "Net.RestrictedCookieManager.GetCookiesString.Duration.Subsampled";
constexpr char kSetPartitioned[] =
    "Net.RestrictedCookieManager.SetPartitionedCookie.Subsampled";
constexpr char kPartitionedRead[] =
    "Net.RestrictedCookieManager.PartitionedCookiesInScript.Subsampled";

// When the one-in-a-thousand sample is drawn, each check and step records
// what it saw: a differing top-frame origin counts as false, the expiry of
// a script's cookie goes to the histogram of its side of one week, in whole
// hours, and each line written or read counts its duration.
TEST_F(RestrictedCookieManagerTest, DrawnSamplesRecordWhatTheCallsSaw) {
  Start(RestrictedCookieManager::kScript, std::nullopt, &AlwaysSample);
  const int64_t site_true = InBucket(kSiteOK, 1), top_false = InBucket(kTopOK, 0);
  const int64_t short_two = InBucket(kShortExpiry, 2), long_total = Total(kLongExpiry);
  const int64_t set_total = Total(kSetDuration), get_total = Total(kGetDuration);
  const int64_t set_plain = InBucket(kSetPartitioned, 0);
  const int64_t set_partitioned = InBucket(kSetPartitioned, 1);
  const int64_t read_one_partitioned = InBucket(kPartitionedRead, 1);
  ASSERT_TRUE(manager_->partition_key());

  const url::SecurityOrigin elsewhere(url::CanonicalURL("https://c.test/"));
  (*remote_)->GetAllCookiesForUrl(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(elsewhere), 0,
      lumom::CookieNameFilterRecord{"", 1}, false, false, false,
      base::BindSingleUse([](const std::vector<lumom::CookieWithAccessResultRecord>&) {}));
  env_.RunUntilIdle();
  EXPECT_FALSE(closed_);  // Only counted: the call goes on.
  EXPECT_EQ(InBucket(kSiteOK, 1), site_true + 1);
  EXPECT_EQ(InBucket(kTopOK, 0), top_false + 1);

  SetFromString("soon=1; Max-Age=7200");        // 2 hours
  SetFromString("later=1; Max-Age=864000");     // 240 hours
  SetFromString("session=1");                   // no expiry: no expiry sample
  SetFromString("part=1; Secure; Partitioned");
  EXPECT_EQ(InBucket(kShortExpiry, 2), short_two + 1);
  EXPECT_EQ(Total(kLongExpiry), long_total + 1);
  EXPECT_EQ(Total(kSetDuration), set_total + 4);
  EXPECT_EQ(InBucket(kSetPartitioned, 0), set_plain + 3);
  EXPECT_EQ(InBucket(kSetPartitioned, 1), set_partitioned + 1);

  std::string line;
  (*remote_)->GetCookiesString(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false, false,
      false, false,
      base::BindSingleUse(
          [](std::string* out, uint64_t, std::optional<lumom::SharedMemoryRegionRecord>,
             const std::string& l) { *out = l; },
          &line));
  env_.RunUntilIdle();
  EXPECT_EQ(line, "soon=1; later=1; session=1; part=1");
  EXPECT_EQ(Total(kGetDuration), get_total + 1);
  // One of the four cookies read is partitioned.
  EXPECT_EQ(InBucket(kPartitionedRead, 1), read_one_partitioned + 1);
}

// A drawn sample counts a cookie set from parts even when its rebuilt form
// then fails the store checks, and times a line read that is refused.
TEST_F(RestrictedCookieManagerTest, RefusedCallsAreStillSampled) {
  Start(RestrictedCookieManager::kScript, std::nullopt, &AlwaysSample);
  ASSERT_TRUE(manager_->partition_key());
  const int64_t set_plain = InBucket(kSetPartitioned, 0);
  const int64_t get_total = Total(kGetDuration);

  // Dated 100 days ahead to last 350 days: past the 400-day limit once it
  // is rebuilt with the present as its creation time.
  const base::WallTime now = net::CookieClockNow();
  lumom::RestrictedCookieRecord parts;
  parts.name = "old";
  parts.value = "1";
  parts.path = "/";
  parts.first_time = WallTimeToRecord(now + base::TimeDelta::FromDays(100));
  parts.second_time = WallTimeToRecord(now + base::TimeDelta::FromDays(450));
  parts.third_time = WallTimeToRecord(now);
  bool stored = true;
  (*remote_)->SetCookieFromParts(
      parts, lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false,
      false, base::BindSingleUse([](bool* out, bool ok) { *out = ok; }, &stored));
  env_.RunUntilIdle();
  EXPECT_FALSE(stored);
  EXPECT_EQ(InBucket(kSetPartitioned, 0), set_plain + 1);

  // A URL of another origin is refused (and the pipe closed).
  (*remote_)->GetCookiesString(
      lumom::URLRecord{"https://elsewhere.test/"}, Site(), lumom::OriginToRecord(kOrigin), 0,
      false, false, false, false,
      base::BindSingleUse([](uint64_t, std::optional<lumom::SharedMemoryRegionRecord>,
                             const std::string&) {}));
  env_.RunUntilIdle();
  EXPECT_TRUE(closed_);
  EXPECT_EQ(Total(kGetDuration), get_total + 1);
}

// Without a drawn sample none of the subsampled histograms moves.
TEST_F(RestrictedCookieManagerTest, UndrawnSamplesRecordNothing) {
  Start(RestrictedCookieManager::kScript, std::nullopt, &NeverSample);
  const char* const names[] = {kSiteOK,      kTopOK,       kShortExpiry,    kLongExpiry,
                               kSetDuration, kGetDuration, kSetPartitioned, kPartitionedRead};
  std::vector<int64_t> before;
  for (const char* name : names) before.push_back(Total(name));
  SetFromString("soon=1; Max-Age=7200");
  EXPECT_EQ(List(), std::vector<std::string>{"soon"});
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(Total(names[i]), before[i]) << names[i];
}

// Writing and reading a cookie line each span one trace slice.
TEST_F(RestrictedCookieManagerTest, LineWritesAndReadsAreTraced) {
  Start(RestrictedCookieManager::kScript);
  base::trace_event::SetCategoryEnabledForTesting("network", true);
  base::trace_event::ClearTraceEventsForTesting();
  SetFromString("a=1");
  (*remote_)->GetCookiesString(
      lumom::URLRecord{kUrl.spec()}, Site(), lumom::OriginToRecord(kOrigin), 0, false, false,
      false, false,
      base::BindSingleUse([](uint64_t, std::optional<lumom::SharedMemoryRegionRecord>,
                             const std::string&) {}));
  env_.RunUntilIdle();
  base::trace_event::SetCategoryEnabledForTesting("network", false);
  std::map<std::string, int> begins;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category == "network" &&
        event.phase == base::trace_event::TracePhase::kBegin)
      ++begins[event.name];
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(begins["RestrictedCookieManager::SetCookieFromString"], 1);
  EXPECT_EQ(begins["RestrictedCookieManager::GetCookiesString"], 1);
}

// Each shared version region counts whether it could be made; a made one
// starts at version 1.
TEST(SharedCookieVersionTest, ItsCreationIsCounted) {
  constexpr char kName[] = "Lumo.SharedMemoryVersion.SharedMemoryAllocationSucceeded";
  const int64_t made = InBucket(kName, 1);
  SharedCookieVersion version;
  EXPECT_EQ(InBucket(kName, 1), made + 1);
  EXPECT_EQ(version.ReadVersion(), 1u);
}

// The access cache holds 100 entries per call while
// "IncreaseCookieAccessCacheSize" is on (its parameter can change that), 32
// while it is off.
TEST(CookieAccessCacheTest, ItsSizeFollowsItsSwitch) {
  EXPECT_EQ(CookieAccessCache::DefaultSize(), 100u);
  {
    base::ScopedFeatureParamsForTesting size(kIncreaseCookieAccessCacheSize,
                                             {{"cookie-access-cache-size", "7"}});
    EXPECT_EQ(CookieAccessCache::DefaultSize(), 7u);
  }
  base::ScopedFeatureStateForTesting off("IncreaseCookieAccessCacheSize", false);
  EXPECT_EQ(CookieAccessCache::DefaultSize(), 32u);
}

}  // namespace
}  // namespace network
