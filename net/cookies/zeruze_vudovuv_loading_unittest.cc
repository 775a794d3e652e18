// The cookie store around its operations: the queueing that a
// backing store makes necessary, the adoption of loaded cookies, the
// write-through of persistent cookies, and the metrics.

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "net/cookies/cookie_metrics_sampling.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/cookie_store_test_support.h"
#include "net/cookies/zeruze_vudovuv.h"

namespace net {
namespace {

using cookie_test::CookieStoreTest;
using cookie_test::FakeBackingStore;
using cookie_test::HistogramBucketCount;
using cookie_test::HistogramCount;
using cookie_test::HistogramSum;

// Drives the cookie store through queued work, using a fake backing store whose loads and flushes
// finish when a test says so. The fixture's helpers issue operations that append a tag and a
// result to one shared list, so one comparison shows both the order in which work ran and what the
// store held at that moment. The queueing tests therefore queue first, complete a key load or the
// full load, then compare. Metrics are checked as differences from readings taken beforehand. Wall
// time moves through clock_.now and load timings through env_.AdvanceClock, so a test can move one
// without the other.
class ZeruzeVudovuvLoadingTest : public CookieStoreTest {
 protected:
  ZeruzeVudovuvLoadingTest() : backing_(std::make_shared<FakeBackingStore>()) {
    // store_ is inherited, so it is assigned in the body rather than in the initializer list,
    // after backing_ exists. Replacing it here loads nothing: the first queued operation does
    // that.
    store_ = MakeStore(backing_);
  }

  // Issues a read for `url` whose completion appends `tag` to `order_`.
  void QueueRead(const char* url, std::string tag) {
    // The count is taken when the read runs, not when it is queued, so "readB:1" after a queued
    // set proves that the set ran first.
    store_->GetCookieListWithOptionsAsync(
        url::CanonicalURL(url), Options(), PartitionKeySet(),
        base::BindSingleUse([this, tag](const CookieWithOutcomeList& included,
                                        const CookieWithOutcomeList&) {
          order_.push_back(tag + ":" + std::to_string(included.size()));
        }));
  }
  // Listing all cookies is a global operation: it needs the full load, and once it has been
  // queued, later operations on single keys wait behind it too. Tests use it to switch the store
  // into that state.
  void QueueList(std::string tag) {
    store_->ListAllCookiesAsync(
        base::BindSingleUse([this, tag](const StoredCookieList& all) {
          order_.push_back(tag + ":" + std::to_string(all.size()));
        }));
  }
  void QueueSet(const char* url, const char* line, std::string tag) {
    // The tag ends in ":ok" when the outcome's verdict includes the cookie and in ":no" otherwise,
    // so a refused set cannot pass for a stored one.
    store_->SetCookieAsync(
        Make(url, line), url::CanonicalURL(url), Options(),
        base::BindSingleUse([this, tag](CookieAccessOutcome outcome) {
          order_.push_back(tag + (outcome.verdict.IsInclude() ? ":ok" : ":no"));
        }));
  }

  // Shared with the store, so the fake outlives store_.reset() and a test can still complete loads
  // or run flushes afterwards.
  std::shared_ptr<FakeBackingStore> backing_;
  std::vector<std::string> order_;
};

TEST_F(CookieStoreTest, WithoutABackingStoreEverythingRunsAtOnce) {
  const int64_t blocked = HistogramCount("Cookie.TimeBlockedOnLoad");
  Set("https://a.test/", "n=v");
  EXPECT_EQ(Header("https://a.test/"), "n=v");
  EXPECT_EQ(ListAll().size(), 1u);
  // The answer is false, not null: with nothing left to load, the store can say for certain that
  // no other partition holds a cookie of the site.
  EXPECT_EQ(store_->CookieInOtherPartition(
                SchemefulSite(url::CanonicalURL("https://a.test/")),
                PartitionKeyFor("https://top.test/")),
            false);
  EXPECT_EQ(HistogramCount("Cookie.TimeBlockedOnLoad"), blocked);
}

TEST_F(ZeruzeVudovuvLoadingTest, NothingLoadsBeforeTheFirstOperation) {
  EXPECT_EQ(backing_->load_calls, 0);
  store_->SetCookieSchemes({"https"}, nullptr);  // Runs at once, loads nothing.
  EXPECT_EQ(backing_->load_calls, 0);
  QueueRead("https://a.test/", "read");
  // One read starts both loads: the full load, and a load of its own key that may arrive sooner.
  EXPECT_EQ(backing_->load_calls, 1);
  EXPECT_EQ(backing_->key_load_requests, std::vector<std::string>{"a.test"});
  EXPECT_TRUE(order_.empty());
  // Queued counts as initialized.
  std::optional<bool> applied;
  // The read is still waiting for its load, yet the schemes can no longer change. The refusal is
  // reported at once and is not queued behind the read.
  store_->SetCookieSchemes({"http"},
                           base::BindSingleUse([&](bool ok) { applied = ok; }));
  EXPECT_EQ(applied, false);
}

TEST_F(ZeruzeVudovuvLoadingTest,
       AKeyReadRunsWhenItsKeyArrivesDespiteALaterGlobal) {
  QueueRead("https://www.a.test/", "readA");
  QueueList("list");
  EXPECT_TRUE(order_.empty());
  std::vector<std::unique_ptr<StoredCookie>> a;
  a.push_back(Make("https://www.a.test/", "n=v; Max-Age=1000"));
  backing_->CompleteKeyLoad("a.test", std::move(a));
  // The read was queued before the list, so it sits in its key's queue and needs just that key.
  // The list still waits, since one loaded key does not give it all cookies.
  EXPECT_EQ(order_, std::vector<std::string>{"readA:1"});
  EXPECT_EQ(store_->loaded_key_count_for_testing(), 1u);
  backing_->CompleteFullLoad();
  EXPECT_EQ(order_, (std::vector<std::string>{"readA:1", "list:1"}));
  // The set of loaded keys matters just while the full load is outstanding. The list counted 1
  // because the cookie from the key load stays in the store; the full load itself delivered
  // nothing.
  EXPECT_EQ(store_->loaded_key_count_for_testing(), 0u);  // Emptied.
  // Loaded: everything runs at once now.
  QueueRead("https://b.test/", "readB");
  EXPECT_EQ(order_.back(), "readB:0");
}

TEST_F(ZeruzeVudovuvLoadingTest, AfterAGlobalOperationEverythingWaits) {
  store_->ListAllCookiesAsync(
      base::BindSingleUse([this](const StoredCookieList&) {
        order_.push_back("first");
        // Queued while the global queue drains: it goes to its end.
        QueueRead("https://b.test/", "inner");
      }));
  QueueList("list");
  QueueSet("https://b.test/", "n=v", "setB");
  QueueRead("https://b.test/", "readB");
  // No key load is asked for once a global operation was seen.
  EXPECT_TRUE(backing_->key_load_requests.empty());
  EXPECT_TRUE(order_.empty());
  backing_->CompleteFullLoad();
  // The operations on b.test stand in the global queue in the order of their calls, so readB sees
  // the cookie of setB. The inner read is issued during the first callback, when three tasks
  // already wait, and so comes last instead of running at once.
  EXPECT_EQ(order_, (std::vector<std::string>{"first", "list:0", "setB:ok",
                                              "readB:1", "inner:1"}));
}

TEST_F(ZeruzeVudovuvLoadingTest, KeyQueuesRunAfterTheGlobalQueue) {
  QueueRead("https://a.test/", "readA");       // Waits in a.test's queue.
  QueueSet("https://a.test/", "n=v", "setA");  // Same queue, same load.
  QueueList("list");                           // Global.
  QueueSet("https://b.test/", "m=v", "setB");  // Global: one was seen.
  // The second operation on a.test joins the queue of the first without another request, and
  // b.test is never requested because the list came before it.
  EXPECT_EQ(backing_->key_load_requests, std::vector<std::string>{"a.test"});
  backing_->CompleteFullLoad();
  // The global queue drains first, so setB overtakes readA although it was issued later. Order
  // holds within each queue: readA counts 0 because setA runs after it.
  EXPECT_EQ(order_, (std::vector<std::string>{"list:0", "setB:ok", "readA:0",
                                              "setA:ok"}));
  // a.test's own load, arriving after the full one, finds no queue: its key
  // is not added to the loaded keys.
  backing_->CompleteKeyLoad("a.test");
  EXPECT_EQ(store_->loaded_key_count_for_testing(), 0u);
}

TEST_F(ZeruzeVudovuvLoadingTest, TasksQueuedWhileAKeyRunsKeepTheirOrder) {
  store_->GetCookieListWithOptionsAsync(
      url::CanonicalURL("https://a.test/"), Options(), PartitionKeySet(),
      base::BindSingleUse(
          [this](const CookieWithOutcomeList&, const CookieWithOutcomeList&) {
            order_.push_back("first");
            // Queued for the key that is running: it runs in turn.
            QueueSet("https://a.test/", "n=v", "inner");
          }));
  QueueRead("https://a.test/", "second");
  backing_->CompleteKeyLoad("a.test");
  // The inner set joins the end of the queue being drained, behind the second read, which
  // therefore still counts 0. Running it at once would have made that read count 1.
  EXPECT_EQ(order_,
            (std::vector<std::string>{"first", "second:0", "inner:ok"}));
  EXPECT_EQ(backing_->key_load_requests.size(), 1u);
  // Loaded: a later read of the key runs at once, others still wait.
  QueueRead("https://a.test/", "third");
  EXPECT_EQ(order_.back(), "third:1");
  QueueRead("https://b.test/", "readB");
  EXPECT_EQ(order_.back(), "third:1");
  // Null means "not known yet": b.test has not been loaded, so its cookies in other partitions
  // cannot be ruled out. For a.test, whose key has arrived, the answer below is a definite false.
  EXPECT_EQ(store_->CookieInOtherPartition(
                SchemefulSite(url::CanonicalURL("https://b.test/")),
                PartitionKeyFor("https://top.test/")),
            std::nullopt);
  EXPECT_EQ(store_->CookieInOtherPartition(
                SchemefulSite(url::CanonicalURL("https://a.test/")),
                PartitionKeyFor("https://top.test/")),
            false);
}

TEST_F(ZeruzeVudovuvLoadingTest, ALoadedValueWithATabIsEvicted) {
  std::vector<std::string> changes;
  auto watch = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& change) {
        changes.push_back(std::string(CookieDeletionCauseName(change.kind)) +
                          ":" + change.cookie.name);
      });
  QueueList("list");
  std::vector<std::unique_ptr<StoredCookie>> loaded;
  loaded.push_back(Make("https://a.test/", "good=v; Max-Age=1000"));
  loaded.push_back(Make("https://a.test/", "tab=v; Max-Age=1000"));
  // The control characters are written into the finished cookies, one into a value and one into a
  // name, so the store meets them as loaded data. DEL (0x7f) counts as a control character just as
  // the tab does.
  loaded.back()->value = "a\tb";
  loaded.push_back(Make("https://a.test/", "del=v; Max-Age=1000"));
  loaded.back()->name = "d\x7f";
  backing_->CompleteFullLoad(std::move(loaded));
  // Adoption dispatches nothing; the two removals are "evicted".
  EXPECT_EQ(changes,
            (std::vector<std::string>{"evicted:tab", "evicted:d\x7f"}));
  // Unlike the adoption, the removals are passed on to the backing store; otherwise the same
  // cookies would come back with the next load.
  EXPECT_EQ(backing_->deleted, (std::vector<std::string>{"tab", "d\x7f"}));
  EXPECT_TRUE(backing_->added.empty());  // Adopted without a sync.
  // The waiting list runs after the removals, so it counts just the one good cookie of the three.
  EXPECT_EQ(order_, std::vector<std::string>{"list:1"});
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

// The log hook is a plain function and cannot capture a test's local vector, so it reaches it
// through this pointer. Null means that nothing is collected.
std::vector<std::string>* g_error_lines = nullptr;

// Keeps error lines alone and cuts each at message_start, so that a test compares the message
// without the prefix in front of it.
bool CaptureErrors(base::LogSeverity severity, const char*, int,
                   size_t message_start, const std::string& line) {
  if (severity == base::LOGGING_ERROR && g_error_lines)
    g_error_lines->push_back(line.substr(message_start));
  return true;
}

TEST_F(ZeruzeVudovuvLoadingTest, DuplicatesAreTrimmedWithOneErrorLine) {
  std::vector<std::string> global, by_url;
  auto all = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& change) {
        global.push_back(change.cookie.Value());
      });
  auto watch = store_->GetChangeNotifier().AddCallbackForUrl(
      url::CanonicalURL("https://a.test/"), std::nullopt,
      [&](const CookieChange& change) {
        by_url.push_back(std::string(CookieDeletionCauseName(change.kind)) +
                         ":" + change.cookie.Value());
      });
  std::vector<std::unique_ptr<StoredCookie>> loaded;
  loaded.push_back(Make("https://a.test/", "n=older; Max-Age=1000"));
  clock_.now += base::TimeDelta::FromSeconds(1);
  loaded.push_back(Make("https://a.test/", "n=newer; Max-Age=1000"));
  clock_.now += base::TimeDelta::FromSeconds(1);
  loaded.push_back(Make("https://a.test/", "n=oldest; Max-Age=1000"));
  // Creation, not load order, decides which duplicate stays. With the first cookie made at t, the
  // three stand at t, t+1 and t+2-10 = t-8, so "newer" is kept although "oldest" was loaded after
  // it.
  loaded.back()->creation -= base::TimeDelta::FromSeconds(10);
  loaded.push_back(Make("https://a.test/", "other=v; Max-Age=1000"));

  std::vector<std::string> errors;
  g_error_lines = &errors;
  base::SetLogHook(&CaptureErrors);
  QueueList("list");
  backing_->CompleteFullLoad(std::move(loaded));
  // The vector is local to this test, so hook and pointer are both cleared before it goes out of
  // scope.
  base::SetLogHook(nullptr);
  g_error_lines = nullptr;

  EXPECT_EQ(Names(), (std::set<std::string>{"n", "other"}));
  // "newer" was created at t+1 and "other" at t+2; with equal paths the older cookie comes first
  // in the header.
  EXPECT_EQ(Header("https://a.test/"), "n=newer; other=v");
  EXPECT_TRUE(global.empty());  // Trimming is not global.
  // A watch on the URL does hear of the trimming, as kind "explicit", with the younger of the two
  // losers removed first.
  EXPECT_EQ(by_url,
            (std::vector<std::string>{"explicit:older", "explicit:oldest"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Found 2 duplicate cookies for key='a.test', with "
                           "{name='n', domain='a.test', path='/'}"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

// Both a key task and a global task are pending when the store goes away. Completing the loads
// must neither reach the destroyed store nor run the callbacks that waited in it.
TEST_F(ZeruzeVudovuvLoadingTest, LoadsArrivingAfterTheStoreIsGoneAreDropped) {
  QueueRead("https://a.test/", "read");
  QueueList("list");
  store_.reset();
  backing_->CompleteKeyLoad("a.test");
  backing_->CompleteFullLoad();
  EXPECT_TRUE(order_.empty());
}

TEST_F(ZeruzeVudovuvLoadingTest, PersistentCookiesAreWrittenThrough) {
  QueueList("list");
  backing_->CompleteFullLoad();
  Set("https://a.test/", "p=v; Max-Age=1000");
  Set("https://a.test/", "s=v");
  // "s" has no Max-Age and is thus a session cookie, which is not written until the switch below
  // is set. Setting it does not write "s" afterwards: the next list gains just "t".
  EXPECT_EQ(backing_->added, std::vector<std::string>{"p"});
  store_->SetPersistSessionCookies(true);
  Set("https://a.test/", "t=v");
  EXPECT_EQ(backing_->added, (std::vector<std::string>{"p", "t"}));

  // 61 s is just past the 60 s threshold under which a read leaves the last-access time alone. All
  // three cookies are then updated in the backing store, "s" included, although it was never added
  // there.
  clock_.now += base::TimeDelta::FromSeconds(61);
  Read("https://a.test/");
  EXPECT_EQ(backing_->access_updated.size(), 3u);

  store_->KeepSessionStateOnShutdown();
  EXPECT_EQ(backing_->keep_session_state_calls, 1);

  // Delete counts arrive through the backing store's flush.
  std::optional<uint32_t> count;
  store_->DeleteSessionOnlyCookiesAsync(CountInto(&count));
  EXPECT_EQ(backing_->deleted, (std::vector<std::string>{"s", "t"}));
  EXPECT_EQ(backing_->flush_calls, 1);
  env_.RunUntilIdle();
  // Running the posted tasks is not enough: the cookies are already gone, but the count is held
  // back until the backing store reports its flush.
  EXPECT_FALSE(count);
  backing_->RunFlushes();
  EXPECT_EQ(count, 2u);

  // A flush that completes after the store is gone reports nothing.
  std::optional<uint32_t> late;
  store_->DeleteMatchingAsync(
      base::BindReusable([](const StoredCookie&) { return true; }),
      CountInto(&late));
  // The deletion itself takes place at once; just the report waits for the flush, and it is
  // dropped because the store is destroyed first.
  EXPECT_EQ(backing_->deleted.back(), "p");
  store_.reset();
  backing_->RunFlushes();
  EXPECT_FALSE(late);
}

TEST_F(ZeruzeVudovuvLoadingTest, LoadTimingsOnMockTime) {
  const int64_t blocked = HistogramCount("Cookie.TimeBlockedOnLoad");
  const int64_t blocked_sum = HistogramSum("Cookie.TimeBlockedOnLoad");
  const int64_t global = HistogramCount("Cookie.TimeOpsBlockedDueToGlobalOp");
  const int64_t global_sum = HistogramSum("Cookie.TimeOpsBlockedDueToGlobalOp");
  QueueRead("https://a.test/", "read");  // Starts the load.
  env_.AdvanceClock(base::TimeDelta::FromSeconds(2));
  QueueList("list");  // The first global task waits from here.
  env_.AdvanceClock(base::TimeDelta::FromSeconds(3));
  backing_->CompleteFullLoad();
  EXPECT_EQ(HistogramCount("Cookie.TimeBlockedOnLoad"), blocked + 1);
  // The load starts with the read and lasts 2 s + 3 s, recorded as 5000 ms. The wait of the global
  // queue starts with the list, 2 s later, and so gives 3000 ms.
  EXPECT_EQ(HistogramSum("Cookie.TimeBlockedOnLoad") - blocked_sum, 5000);
  EXPECT_EQ(HistogramCount("Cookie.TimeOpsBlockedDueToGlobalOp"), global + 1);
  EXPECT_EQ(HistogramSum("Cookie.TimeOpsBlockedDueToGlobalOp") - global_sum,
            3000);
}

TEST_F(ZeruzeVudovuvLoadingTest, NoStatisticsWhileTheFullLoadRuns) {
  const int64_t counted = HistogramCount("Cookie.Count2");
  const int64_t timed = HistogramCount("Cookie.TimeToRecordPeriodicStats");
  clock_.now += base::TimeDelta::FromSeconds(601);
  QueueRead("https://a.test/", "read");
  backing_->CompleteKeyLoad("a.test");  // The read runs; the full load not.
  EXPECT_EQ(order_, std::vector<std::string>{"read:0"});
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted);
  // The attempt is timed even though it records no statistics, so this histogram grows while the
  // cookie count does not: with the full load still running, the count would be incomplete.
  EXPECT_EQ(HistogramCount("Cookie.TimeToRecordPeriodicStats"), timed + 1);
  // Not recorded, so the next read tries again; once loaded it records.
  backing_->CompleteFullLoad();
  QueueRead("https://a.test/", "again");
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted + 1);
}

// Statistics and sampled histograms -----------------------------------------

TEST_F(CookieStoreTest, JarStatisticsEveryTenMinutes) {
  const int64_t counted = HistogramCount("Cookie.Count2");
  const int64_t count_sum = HistogramSum("Cookie.Count2");
  const int64_t partitions =
      HistogramCount("Cookie.CookiePartitionSizeKibibytes");
  Set("https://a.test/", "a=1");
  Set("https://www.a.test/", "b=2");
  Set("https://b.test/", "c=3; Secure; Partitioned", Options(),
      PartitionKeyFor("https://top.test/"));
  clock_.now += base::TimeDelta::FromSeconds(600);
  Read("https://a.test/");  // Exactly ten minutes: not more than 600 s.
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted);
  clock_.now += base::TimeDelta::FromSeconds(1);
  Read("https://a.test/");
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted + 1);
  // One sample of value 2: "a" and "b" are counted, the partitioned "c" is not. It shows up as the
  // single partition size sample below.
  EXPECT_EQ(HistogramSum("Cookie.Count2") - count_sum, 2);
  EXPECT_EQ(HistogramCount("Cookie.CookiePartitionSizeKibibytes"),
            partitions + 1);
  // The interval runs from the last recording, not from the last read: 599 s is too short, and the
  // 2 s added next make 601 s, which is more than 600.
  clock_.now += base::TimeDelta::FromSeconds(599);
  Read("https://a.test/");
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted + 1);
  clock_.now += base::TimeDelta::FromSeconds(2);
  Read("https://a.test/");
  EXPECT_EQ(HistogramCount("Cookie.Count2"), counted + 2);
}

TEST_F(CookieStoreTest, SampledSetAndReadHistograms) {
  const char* const kNames[] = {
      "Cookie.Type2.Subsampled",
      "Cookie.SourceType.Subsampled",
      "Cookie.IsPersistentWhenSet.Subsampled",
      "Cookie.ExpirationDurationMinutesSecure.Subsampled2",
      "Cookie.DomainSet.Subsampled",
      "Cookie.Port.Set.RemoteHost.Subsampled",
      "Cookie.Port.Set.Localhost.Subsampled",
      "Cookie.CookieSourceSchemeName.Subsampled",
      "Cookie.SameSiteNoneSizeBytes.Subsampled",
      "Cookie.SameSiteNoneSizeBytes.Unpartitioned.Subsampled",
      "Cookie.Port.Read.RemoteHost.Subsampled",
      "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled",
      "Cookie.Port.ReadDiffersFromSet.DomainSet.Subsampled",
      "Cookie.GetCookieListWithOptions.Duration.Subsampled",
  };
  std::map<std::string, int64_t> before;
  for (const char* name : kNames) before[name] = HistogramCount(name);
  {
    // With sampling forced off, the same kind of set and read that feeds these histograms further
    // down must leave each of them unchanged.
    ScopedCookieMetricsSamplingForTesting never(false);
    Set("https://a.test/", "n=v; Secure; HttpOnly; Max-Age=600; SameSite=Lax");
    Read("https://a.test/");
  }
  for (const char* name : kNames)
    EXPECT_EQ(HistogramCount(name), before[name]) << name;

  const int64_t type15 = HistogramBucketCount("Cookie.Type2.Subsampled", 15);
  const int64_t minutes_sum =
      HistogramSum("Cookie.ExpirationDurationMinutesSecure.Subsampled2");
  const int64_t same_port = HistogramBucketCount(
      "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 4);
  const int64_t default_port = HistogramBucketCount(
      "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 3);
  const int64_t localhost_port = HistogramBucketCount(
      "Cookie.Port.Set.Localhost.Subsampled", ReducePortForMetrics(8080));
  {
    ScopedCookieMetricsSamplingForTesting always(true);
    Set("https://a.test/", "n=w; Secure; HttpOnly; Max-Age=600; SameSite=Lax");
    EXPECT_EQ(HistogramBucketCount("Cookie.Type2.Subsampled", 15), type15 + 1);
    // Max-Age=600 is 600 s / 60 = 10 minutes, so a single sample raises the sum by 10.
    EXPECT_EQ(
        HistogramSum("Cookie.ExpirationDurationMinutesSecure.Subsampled2") -
            minutes_sum,
        10);
    // The one cookie here with a Domain attribute and SameSite=None; the histograms for those
    // cases would stay at their old counts without it.
    Set("https://a.test/", "d=v; Domain=a.test; SameSite=None; Secure");
    Read("https://a.test/");
    // The read returns "n" and "d", both set from port 443 and read on port 443, which gives two
    // samples in the bucket for an unchanged port.
    EXPECT_EQ(HistogramBucketCount(
                  "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 4),
              same_port + 2);
    Read("http://a.test/");  // Only the secure-scheme cookies' defaults.
    Set("http://localhost:8080/", "l=v");
  }
  for (const char* name : kNames) {
    EXPECT_GT(HistogramCount(name), before[name]) << name;
  }
  EXPECT_EQ(HistogramBucketCount("Cookie.Port.Set.Localhost.Subsampled",
                                 ReducePortForMetrics(8080)),
            localhost_port + 1);
  // http://a.test/ reads no secure cookie; nothing at code 3 from it.
  EXPECT_EQ(HistogramBucketCount(
                "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 3),
            default_port);
}

TEST_F(CookieStoreTest, ReadPortCodeForADefaultPortMove) {
  const int64_t before = HistogramBucketCount(
      "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 3);
  // Set without Secure, so the plain http read below still gets it. The port moves from 443 to 80,
  // each the default of its scheme, and that lands in bucket 3 rather than in bucket 4 for an
  // equal port.
  Set("https://a.test/", "n=v");  // Source port 443, secure scheme.
  ScopedCookieMetricsSamplingForTesting always(true);
  CookieWithOutcomeList included = Read("http://a.test/");
  ASSERT_EQ(included.size(), 1u);
  EXPECT_EQ(HistogramBucketCount(
                "Cookie.Port.ReadDiffersFromSet.RemoteHost.Subsampled", 3),
            before + 1);
}

}  // namespace
}  // namespace net
