/*
 * Exercises a cookie store from the outside: most cases set, read or delete cookies through the
 * fixture's helpers, then check what is stored, what is sent and which changes, log entries or
 * callbacks come out. They share the fixture's store_, a clock_ that is moved by hand, observer_
 * for log entries and env_ for posted tasks. Unchecked sets and listings answer inside the call,
 * while deletion counts are posted and need the task queue to run. A second fixture installs a
 * delegate whose answers a case can change midway, and a third fills the store past its limits.
 * Cases that switch a feature flag build a new store_ after the switch, so no cookies carry over.
 */
#include "net/cookies/zeruze_vudovuv.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/isolation_info.h"
#include "net/cookies/cookie_store_test_support.h"
#include "net/cookies/first_party_set_lookup.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;
using cookie_test::CookieStoreTest;
using cookie_test::FakeLegacyBindingObserver;
using cookie_test::FakeSemanticsDelegate;

using ZeruzeVudovuvTest = CookieStoreTest;

// Since "co.uk" is a public suffix, the registrable domain keeps one more label, and the leading
// dot of a domain cookie makes no difference. An IP address and a single-label host have no
// registrable domain, so the host itself serves as the key.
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
  // Longer paths come first, then earlier creation: "long" leads because of /x although it was set
  // after "short". "older" and "dom" tie on both path length and time and come out in the order
  // they were set.
  EXPECT_EQ(Header("https://www.a.test/x/z"),
            "long=2; short=1; older=3; dom=4");
  EXPECT_EQ(Header("https://a.test/"), "dom=4");
  // The host and path would match here, so the empty header comes from the scheme, which is not
  // one that carries cookies.
  EXPECT_EQ(Header("ftp://www.a.test/"), "");
  EXPECT_EQ(ListAll().size(), 5u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

TEST_F(ZeruzeVudovuvTest, OverwriteKinds) {
  Set("https://a.test/", "n=v; Max-Age=100");
  // Reading the clock after the set is exact, because time only moves when a test moves it.
  const base::WallTime first_creation = clock_.now;
  clock_.now += base::TimeDelta::FromSeconds(5);
  Set("https://a.test/", "n=v; Max-Age=100");  // Same value, later expiry.
  StoredCookieList all = ListAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].creation, first_creation);  // Kept for an equal value.

  // The clock has not moved since the second set, so a creation equal to clock_.now means five
  // seconds after first_creation, not a time carried over from the replaced cookie.
  Set("https://a.test/", "n=w; Max-Age=100");
  all = ListAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Value(), "w");
  EXPECT_EQ(all[0].creation, clock_.now);  // A new value is a new cookie.

  // An already expired set removes its equivalent and stores nothing.
  observer_.params.clear();
  // Max-Age=0 makes the cookie expired on arrival. The verdict is still an inclusion, because the
  // set was allowed and did its work by removing "n"; callers cannot take an included verdict as
  // proof that a cookie is now stored.
  EXPECT_TRUE(Set("https://a.test/", "n=x; Max-Age=0").verdict.IsInclude());
  EXPECT_TRUE(ListAll().empty());
  EXPECT_TRUE(observer_.AnyParamsContain("expired_overwrite"));
}

// The plain cookie lacks the Secure attribute, so nothing else about it is objectionable and the
// overwrite rule has to be the one reason given. The refusal must also leave the stored value
// alone and be logged once.
TEST_F(ZeruzeVudovuvTest, InsecureUrlCannotOverwriteSecureCookie) {
  Set("https://a.test/", "n=secret; Secure");
  CookieAccessOutcome outcome = Set("http://a.test/", "n=plain");
  EXPECT_TRUE(
      outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_OVERWRITE_SECURE))
      << outcome.verdict.ToString();
  EXPECT_EQ(
      observer_.Count(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_SECURE),
      1u);
  StoredCookieList all = ListAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Value(), "secret");
  // A secure URL may.
  EXPECT_TRUE(Set("https://a.test/", "n=new; Secure").verdict.IsInclude());
  EXPECT_EQ(ListAll()[0].Value(), "new");
}

TEST_F(ZeruzeVudovuvTest, PreservedSkippedSecureIsLogged) {
  // The insecure cookie "n" on /p is kept because a secure "n" on / shadows
  // the incoming one.
  Set("http://a.test/p/", "n=old; Path=/p");
  // Order matters: the insecure cookie has to be stored before the secure one. With the secure "n"
  // on / already there, an insecure set for /p is refused, which is what happens to the third set.
  // The differing paths let both cookies stay.
  Set("https://a.test/", "n=secret; Secure; Path=/");
  CookieAccessOutcome outcome = Set("http://a.test/p/", "n=new; Path=/p");
  EXPECT_TRUE(outcome.verdict.HasExclusionReason(V::EXCLUDE_OVERWRITE_SECURE));
  // One refused set yields two different log entries: this one for the incoming cookie that was
  // turned away, and the next for the equivalent old cookie on /p that would otherwise have been
  // replaced.
  EXPECT_EQ(
      observer_.Count(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_SECURE),
      1u);
  EXPECT_EQ(observer_.Count(
                NetLogEventType::COOKIE_STORE_COOKIE_PRESERVED_SKIPPED_SECURE),
            1u);
  // Both originals survive: "old" on /p and "secret" on /.
  EXPECT_EQ(ListAll().size(), 2u);
}

TEST_F(ZeruzeVudovuvTest, HttpOnlyOverwriteNeedsHttpAccess) {
  Set("https://a.test/", "n=v; HttpOnly");
  CookieAccessOptions script = Options();
  // Access without HttpOnly cookies is how a script sees the store. It may not replace such a
  // cookie either, since that would let it overwrite a cookie it cannot read.
  script.exclude_httponly = true;
  CookieAccessOutcome outcome = Set("https://a.test/", "n=w", script);
  EXPECT_TRUE(
      outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_OVERWRITE_HTTP_ONLY));
  EXPECT_EQ(
      observer_.Count(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_HTTPONLY),
      1u);
  EXPECT_EQ(ListAll()[0].Value(), "v");
}

TEST_F(ZeruzeVudovuvTest, AnonymousContextAndShadowingDomain) {
  // A host cookie and a domain cookie of the same name are not equivalent, so the second set adds
  // a cookie instead of overwriting.
  Set("https://a.test/", "host=1");
  Set("https://a.test/", "host=2; Domain=a.test");
  CookieWithOutcomeList included = Read("https://a.test/");
  ASSERT_EQ(included.size(), 2u);
  for (const CookieWithOutcome& c : included) {
    // Compares the two flags for both cookies, so the check fails if the domain cookie lacks the
    // warning and equally if the host cookie carries it.
    EXPECT_EQ(c.outcome.verdict.HasWarningReason(V::WARN_SHADOWING_DOMAIN),
              c.cookie.IsDomainCookie());
  }

  CookieWithOutcomeList excluded;
  // The key made with true carries a nonce and so stands for an anonymous context. Unpartitioned
  // cookies are withheld there, whereas a read with an ordinary partition key still returns them
  // alongside that partition's own.
  EXPECT_TRUE(Read("https://a.test/",
                   PartitionKeySet(PartitionKeyFor("https://top.test/", true)),
                   &excluded)
                  .empty());
  ASSERT_EQ(excluded.size(), 2u);
  for (const CookieWithOutcome& c : excluded) {
    EXPECT_TRUE(
        c.outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_ANONYMOUS_CONTEXT));
  }
}

// With scheme-bound cookies on, a domain cookie that shadows a host
// cookie of the same name is not sent; off, it is sent with a warning.
TEST_F(ZeruzeVudovuvTest, SchemeBoundCookiesExcludeTheShadowingDomainCookie) {
  for (bool scheme_bound : {false, true}) {
    SCOPED_TRACE(scheme_bound);
    base::ScopedFeatureStateForTesting feature("EnableSchemeBoundCookies",
                                               scheme_bound);
    // Made after the flag is set, so the store sees the flag whether it looks at construction or
    // later, and made in each pass so the pair from the previous pass is gone.
    store_ = MakeStore(nullptr);
    Set("https://a.test/", "host=1");
    Set("https://a.test/", "host=2; Domain=a.test");
    CookieWithOutcomeList excluded;
    CookieWithOutcomeList included =
        Read("https://a.test/", PartitionKeySet(), &excluded);
    // Asserted, not just expected, because the lines below index into the lists. With the flag on,
    // the pair splits into one included host cookie and one excluded domain cookie; with it off,
    // both are included.
    ASSERT_EQ(included.size(), scheme_bound ? 1u : 2u);
    if (scheme_bound) {
      EXPECT_FALSE(included[0].cookie.IsDomainCookie());
      ASSERT_EQ(excluded.size(), 1u);
      EXPECT_TRUE(excluded[0].cookie.IsDomainCookie());
      EXPECT_TRUE(excluded[0].outcome.verdict.HasExclusionReason(
          V::EXCLUDE_SHADOWING_DOMAIN));
    } else {
      EXPECT_TRUE(excluded.empty());
    }
  }
}

TEST_F(ZeruzeVudovuvTest, PartitionedCookiesAreReadOnlyInTheirPartition) {
  const CookiePartitionKey top = PartitionKeyFor("https://top.test/");
  const CookiePartitionKey other = PartitionKeyFor("https://other.test/");
  Set("https://a.test/", "p=1; Secure; Partitioned", Options(), top);
  Set("https://a.test/", "u=2");
  // The four reads show the rule: no key gives only the unpartitioned "u", the right key gives "p"
  // and "u", another site's key gives "u" again, and all keys give both.
  EXPECT_EQ(Read("https://a.test/").size(), 1u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet(top)).size(), 2u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet(other)).size(), 1u);
  EXPECT_EQ(Read("https://a.test/", PartitionKeySet::AllKeys()).size(), 2u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

TEST_F(ZeruzeVudovuvTest, LastAccessUpdatedAtMostOncePerMinute) {
  Set("https://a.test/", "n=v");
  const base::WallTime created = clock_.now;
  clock_.now += base::TimeDelta::FromSeconds(30);
  Read("https://a.test/");
  // The creation time counts as the first access. A read 30 seconds later is within the minute and
  // leaves the stamp as it was.
  EXPECT_EQ(ListAll()[0].last_access, created);
  clock_.now += base::TimeDelta::FromSeconds(30);
  Read("https://a.test/");
  // Exactly 60 seconds after the stamp is enough, so the limit includes its boundary. The earlier
  // read at 30 seconds did not restart the minute.
  EXPECT_EQ(ListAll()[0].last_access, clock_.now);
}

TEST_F(ZeruzeVudovuvTest, ExpiredCookiesGoWhenMet) {
  Set("https://a.test/", "n=v; Max-Age=10");
  Set("https://a.test/", "s=v");
  clock_.now += base::TimeDelta::FromSeconds(10);
  // The clock stands exactly at the expiry time, 10 seconds after the set, and that already counts
  // as expired.
  EXPECT_EQ(Header("https://a.test/"), "s=v");
  // The read removed "n" from the store as well as leaving it out of the header.
  EXPECT_EQ(store_->cookie_count(), 1u);
  // "s" has neither Max-Age nor Expires, which makes it a session cookie, so it is the one that
  // goes here.
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteSessionOnlyCookiesAsync(std::move(cb));
            }),
            1u);
  EXPECT_EQ(store_->cookie_count(), 0u);
}

TEST_F(ZeruzeVudovuvTest, Deleting) {
  Set("https://a.test/", "a=1");
  Set("https://a.test/", "b=2");
  Set("https://b.test/", "c=3");
  // The copy is taken while the cookie is stored and then used as the description of what to
  // delete. The three cookies share one creation time, and the first one set is listed first.
  StoredCookie a = ListAll()[0];
  StoredCookie wrong_value = a;
  wrong_value.value = "other";
  auto delete_one = [&](const StoredCookie& cookie) {
    return Delete(
        [&](auto cb) { store_->DeleteCookieAsync(cookie, std::move(cb)); });
  };
  // The value is part of the match: a copy with a different value deletes nothing, so a caller
  // holding an outdated copy cannot remove a cookie that has since been changed. Repeating a
  // successful deletion finds nothing and counts 0.
  EXPECT_EQ(delete_one(wrong_value), 0u);
  EXPECT_EQ(delete_one(a), 1u);
  EXPECT_EQ(delete_one(a), 0u);
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteMatchingAsync(
                  base::BindReusable([](const StoredCookie& c) {
                    return c.domain == "b.test";
                  }),
                  std::move(cb));
            }),
            1u);
  EXPECT_EQ(Header("https://a.test/"), "b=2");
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

TEST_F(ZeruzeVudovuvTest, DeleteCreatedInRangeAndMatchingInfo) {
  const base::WallTime t0 = clock_.now;
  Set("https://a.test/", "first=1");
  clock_.now += base::TimeDelta::FromSeconds(10);
  Set("https://a.test/", "second=2; Max-Age=1000");
  clock_.now += base::TimeDelta::FromSeconds(10);
  Set("https://www.b.test/", "third=3");
  Set("https://a.test/", "p=4; Secure; Partitioned", Options(),
      PartitionKeyFor("https://top.test/"));

  // "first" was created at t0 and "second" at t0 + 10 seconds, the end of the range. A count of 1
  // shows that the start is included and the end is not; with an inclusive end, "second" would go
  // too.
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteCreatedInRangeAsync(
                  CreationTimeRange(t0, t0 + base::TimeDelta::FromSeconds(10)),
                  std::move(cb));
            }),
            1u);
  EXPECT_EQ(Names(), (std::set<std::string>{"second", "third", "p"}));

  CookieDeletionFilter filter;
  filter.domains_to_delete = std::set<std::string>{"a.test"};
  // The domain alone would also match "second", which is unpartitioned. Adding this condition
  // narrows the filter to "p".
  filter.partitioned_only = true;
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteMatchingInfoAsync(std::move(filter), std::move(cb));
            }),
            1u);
  EXPECT_EQ(Names(), (std::set<std::string>{"second", "third"}));
  // "p" was the only cookie of its partition, so the partition itself has to go with it.
  EXPECT_EQ(store_->partition_count_for_testing(), 0u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());

  // A filter URL that does not parse matches nothing, and stops nothing.
  CookieDeletionFilter by_url;
  by_url.url = url::CanonicalURL("not a url");
  // "second" and "third" are still stored at this point, so the 0 means that the filter matched
  // none of them, not that there was nothing left to match.
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteMatchingInfoAsync(std::move(by_url), std::move(cb));
            }),
            0u);
}

TEST_F(ZeruzeVudovuvTest, DeleteCountsArePostedAndNeverOutliveTheStore) {
  Set("https://a.test/", "a=1");
  // Starts without a value so that a callback which has not run can be told apart from one that
  // ran with a count of 0.
  std::optional<uint32_t> count;
  store_->DeleteSessionOnlyCookiesAsync(CountInto(&count));
  EXPECT_FALSE(count);  // Posted, not run inside the call.
  EXPECT_EQ(env_.GetPendingTaskCount(), 1u);
  env_.RunUntilIdle();
  EXPECT_EQ(count, 1u);

  // The store goes before the posted task runs: the callback never runs.
  Set("https://a.test/", "b=2");
  std::optional<uint32_t> late;
  store_->DeleteSessionOnlyCookiesAsync(CountInto(&late));
  EXPECT_EQ(env_.GetPendingTaskCount(), 1u);
  // Destroys the store while its task is still queued; running the queue afterwards must neither
  // call back nor touch the destroyed store.
  store_.reset();
  env_.RunUntilIdle();
  EXPECT_FALSE(late);
}

// Goes through the store's asynchronous calls with empty callbacks. Each must do its work all the
// same and skip only the answer.
TEST_F(ZeruzeVudovuvTest, NullCallbacksAreNotRun) {
  store_->SetCookieAsync(Make("https://a.test/", "n=v; Max-Age=100"),
                         url::CanonicalURL("https://a.test/"), Options(),
                         CookieJar::SetCookiesCallback());
  // "m" is a session cookie and "n" a persistent one, so the deletions that follow have both kinds
  // to deal with.
  store_->SetCookieUncheckedAsync(Make("https://a.test/", "m=v"),
                                  CookieJar::SetCookiesCallback());
  store_->GetCookieListWithOptionsAsync(url::CanonicalURL("https://a.test/"),
                                        Options(), PartitionKeySet(),
                                        CookieJar::GetCookieListCallback());
  store_->ListAllCookiesAsync(CookieJar::GetAllCookiesCallback());
  store_->ListAllCookiesWithAccessAsync(
      CookieJar::GetAllCookiesWithAccessCallback());
  store_->DeleteCookieAsync(ListAll()[0], CookieJar::DeleteCallback());
  store_->DeleteCreatedInRangeAsync(CreationTimeRange(),
                                    CookieJar::DeleteCallback());
  store_->DeleteMatchingInfoAsync(CookieDeletionFilter(),
                                  CookieJar::DeleteCallback());
  store_->DeleteSessionOnlyCookiesAsync(CookieJar::DeleteCallback());
  store_->DeleteMatchingAsync(CookieJar::DeletePredicate(),
                              CookieJar::DeleteCallback());
  store_->FlushStore(base::SingleUseClosure());
  store_->SetCookieSchemes({"https"}, CookieJar::SetCookieSchemesCallback());
  // A deletion with a real callback leaves one pending task behind, so a count of 0 after five
  // deletions shows that empty callbacks are noticed before posting.
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);  // Nothing posted for nobody.
  // An empty store shows that the deletions took effect although nobody was told.
  EXPECT_EQ(store_->cookie_count(), 0u);
}

TEST_F(ZeruzeVudovuvTest, UncheckedSetStoresWithoutChecks) {
  std::unique_ptr<StoredCookie> cookie = Make("https://a.test/", "n=v; Secure");
  CookieAccessOutcome outcome;
  // Seeded with an exclusion so that the inclusion expected below can only come from the callback
  // having run and replaced it. The callback writes to this local by reference, which works
  // because it runs inside the call.
  outcome.verdict.AddExclusionReason(V::EXCLUDE_UNKNOWN_ERROR);
  store_->SetCookieUncheckedAsync(
      std::move(cookie),
      base::BindSingleUse([&](CookieAccessOutcome o) { outcome = o; }));
  EXPECT_TRUE(outcome.verdict.IsInclude());
  EXPECT_EQ(Names(), (std::set<std::string>{"n"}));

  std::unique_ptr<StoredCookie> broken = Make("https://a.test/", "m=v");
  // A cookie path has to start with a slash. Skipping the checks on who may set what does not
  // extend to storing a malformed cookie: it is refused with a failure to store, and "n" stays
  // alone.
  broken->path = "no-slash";
  store_->SetCookieUncheckedAsync(
      std::move(broken),
      base::BindSingleUse([&](CookieAccessOutcome o) { outcome = o; }));
  EXPECT_TRUE(
      outcome.verdict.HasOnlyExclusionReason(V::EXCLUDE_FAILURE_TO_STORE));
  EXPECT_EQ(Names(), (std::set<std::string>{"n"}));
}

TEST_F(ZeruzeVudovuvTest, CookieSchemesOnlyBeforeFirstUse) {
  std::optional<bool> applied;
  // A single-use callback can run once, so each call to SetCookieSchemes gets a fresh one; they
  // all write to the same applied.
  auto record = [&]() {
    return base::BindSingleUse([&applied](bool ok) { applied = ok; });
  };
  store_->SetCookieSchemes({"https", "vellum-extension"}, record());
  EXPECT_EQ(applied, true);
  // The list replaces the default schemes instead of adding to them, so http no longer carries
  // cookies.
  EXPECT_FALSE(Set("http://a.test/", "n=v").verdict.IsInclude());
  store_->SetCookieSchemes({"http"}, record());
  EXPECT_EQ(applied, false);
  // The refused list must have left the first one in force: had {"http"} been taken, this https
  // set would fail.
  EXPECT_TRUE(Set("https://a.test/", "n=v").verdict.IsInclude());
}

TEST_F(ZeruzeVudovuvTest, CookieSchemesRefusedAfterARead) {
  // The store is empty, so a read that finds nothing still counts as use and closes the door on
  // changing the schemes.
  Read("https://a.test/");
  std::optional<bool> applied;
  store_->SetCookieSchemes({"http"},
                           base::BindSingleUse([&](bool ok) { applied = ok; }));
  EXPECT_EQ(applied, false);
}

// A cookieable scheme without a default port (file:) leaves the port
// unspecified: its cookies are read back like any other.
TEST_F(ZeruzeVudovuvTest, ReadForAUrlWithoutAPortFindsItsCookies) {
  store_->SetCookieSchemes({"https", "file"}, nullptr);
  ASSERT_TRUE(Set("file:///tmp/a.html", "n=v").verdict.IsInclude());
  EXPECT_EQ(Header("file:///tmp/a.html"), "n=v");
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
  Delete(
      [&](auto cb) { store_->DeleteCookieAsync(ListAll()[0], std::move(cb)); });
  // The five calls give eight changes. The first set reports "inserted". Each of the next three
  // reports the removal of the old cookie, then an insertion whose kind tells what changed:
  // nothing, only an attribute (HttpOnly), or the value. The final deletion reports "explicit".
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "inserted", "overwrite", "inserted_no_change_overwrite",
                       "overwrite", "inserted_no_value_change_overwrite",
                       "overwrite", "inserted", "explicit"}));
}

// A watch's callback may call back into the store while an operation walks
// the cookies it removes: here it deletes another cookie of the same walk,
// during a deletion of all and during a key's eviction. The walk must not
// meet the removed cookie; every removal is offered once.
TEST_F(ZeruzeVudovuvTest, ChangeCallbacksMayDeleteCookiesOfTheWalkInProgress) {
  for (const bool evict : {false, true}) {
    SCOPED_TRACE(evict ? "eviction" : "deletion of all");
    store_ = MakeStore(nullptr);
    // In the eviction pass the last of these sets is the one that goes over the limit, so the walk
    // runs inside that set. The other pass stores n0, n1 and n2 and deletes them all afterwards.
    const size_t count = evict ? ZeruzeVudovuv::kMaxCookiesPerKey + 1 : 3;
    // The cookie the callback deletes: one the walk removes later.
    const std::string victim = evict ? "n20" : "n2";
    std::vector<std::string> removed;
    bool deleted_victim = false;
    auto watch = store_->GetChangeNotifier().AddCallbackForAllChanges(
        [&](const CookieChange& change) {
          if (change.kind == CookieChangeKind::kInserted) return;
          removed.push_back(change.cookie.name);
          if (deleted_victim) return;
          // Set before the nested deletion, because that deletion calls this same callback again.
          // The nested call records the victim's name and returns; with the flag still unset it
          // would start another deletion from within.
          deleted_victim = true;
          for (const StoredCookie& cookie : ListAll()) {
            if (cookie.name == victim)
              store_->DeleteCookieAsync(cookie, CookieJar::DeleteCallback());
          }
        });
    for (size_t i = 0; i < count; ++i) {
      // Steps of one second give each cookie its own age, so the order of eviction is fixed.
      clock_.now += base::TimeDelta::FromSeconds(1);
      const std::string line = "n" + std::to_string(i) + "=v";
      ASSERT_TRUE(Set("https://a.test/", line.c_str())
                      .verdict.IsInclude());
    }
    if (!evict) {
      // The count stays 3 although the callback itself took n2 out during the walk.
      EXPECT_EQ(Delete([&](auto cb) {
                  store_->DeleteMatchingAsync(
                      base::BindReusable([](const StoredCookie&) { return true; }),
                      std::move(cb));
                }),
                3u);
    }
    EXPECT_TRUE(store_->InvariantsHoldForTesting());
    EXPECT_TRUE(deleted_victim);
    // Sorted because adjacent_find only notices equal neighbours, and the two reports of a cookie
    // removed twice could be far apart.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(std::adjacent_find(removed.begin(), removed.end()), removed.end())
        << "a removal offered twice";
    EXPECT_NE(std::find(removed.begin(), removed.end(), victim), removed.end());
  }
}

// Change kinds are coarser than causes: several causes share "evicted", and a duplicate in the
// store is reported as "explicit". The global flag therefore cannot be worked out from the kind.
// "evicted" appears with both values, and only the duplicate and the legacy collapse are kept from
// global listeners.
TEST(CookieDeletionCauseTest, MapsToChangeKindsAndGlobalFlag) {
  struct Row {
    CookieDeletionCause cause;
    const char* kind;
    bool global;
  } const kRows[] = {
      {CookieDeletionCause::kExplicit, "explicit", true},
      {CookieDeletionCause::kOverwrite, "overwrite", true},
      {CookieDeletionCause::kExpired, "expired", true},
      {CookieDeletionCause::kDuplicateInStore, "explicit", false},
      {CookieDeletionCause::kEvictedDomain, "evicted", true},
      {CookieDeletionCause::kEvictedGlobal, "evicted", true},
      {CookieDeletionCause::kExpiredOverwrite, "expired_overwrite", true},
      {CookieDeletionCause::kControlCharacter, "evicted", true},
      {CookieDeletionCause::kEvictedPartitionKey, "evicted", true},
      {CookieDeletionCause::kLegacyCollapse, "evicted", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(static_cast<int>(row.cause));
    // Compares the text of the names, since comparing the two char pointers would only test their
    // addresses.
    EXPECT_STREQ(CookieDeletionCauseName(ChangeKindForDeletionCause(row.cause)),
                 row.kind);
    EXPECT_EQ(DeletionCauseNotifiesGlobal(row.cause), row.global);
  }
}

TEST_F(ZeruzeVudovuvTest, CookieInOtherPartition) {
  const SchemefulSite site(url::CanonicalURL("https://a.test/"));
  const CookiePartitionKey mine = PartitionKeyFor("https://top.test/");
  const CookiePartitionKey other = PartitionKeyFor("https://other.test/");
  const CookiePartitionKey nonced = PartitionKeyFor("https://n.test/", true);
  EXPECT_EQ(store_->CookieInOtherPartition(site, mine), false);
  Set("https://www.a.test/", "n=1; Secure; Partitioned", Options(), nonced);
  // Only nonced partitions hold its cookies: false.
  EXPECT_EQ(store_->CookieInOtherPartition(site, mine), false);
  Set("https://www.a.test/", "m=1; Secure; Partitioned", Options(), mine);
  EXPECT_EQ(store_->CookieInOtherPartition(site, mine), false);
  EXPECT_EQ(store_->CookieInOtherPartition(site, other), true);
}

TEST_F(ZeruzeVudovuvTest, EmptiedPartitionIsRemoved) {
  const CookiePartitionKey top = PartitionKeyFor("https://top.test/");
  Set("https://a.test/", "p=1; Secure; Partitioned", Options(), top);
  EXPECT_EQ(store_->partition_count_for_testing(), 1u);
  Delete(
      [&](auto cb) { store_->DeleteCookieAsync(ListAll()[0], std::move(cb)); });
  EXPECT_EQ(store_->partition_count_for_testing(), 0u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
  // A set into it again makes it anew.
  Set("https://a.test/", "p=2; Secure; Partitioned", Options(), top);
  // Creating the partition again must not trip over remains of the old one, which the invariant
  // check then confirms for the store as a whole.
  EXPECT_EQ(store_->partition_count_for_testing(), 1u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

// The delegate's answers --------------------------------------------------

class ZeruzeVudovuvDelegateTest : public CookieStoreTest {
 protected:
  // Installs the delegate before the test body can use the store. Ownership passes to the store,
  // so the raw pointer has to be taken before the move, after which the local is null. delegate_
  // is valid only while the store keeps this delegate, so a case that replaces store_ must not use
  // it afterwards.
  ZeruzeVudovuvDelegateTest() {
    auto delegate = std::make_unique<FakeSemanticsDelegate>();
    delegate_ = delegate.get();
    store_->SetCookieSemanticsDelegate(std::move(delegate));
  }
  FakeSemanticsDelegate* delegate_;
};

// Trust is judged at each access. The same http set fails, then succeeds once the host is listed,
// and after the list is cleared the stored cookie is withheld from the header again.
TEST_F(ZeruzeVudovuvDelegateTest, TrustworthyUrlsMaySetAndReadSecureCookies) {
  EXPECT_TRUE(Set("http://a.test/", "s=1; Secure")
                  .verdict.HasExclusionReason(V::EXCLUDE_SECURE_ONLY));
  delegate_->trustworthy_hosts.insert("a.test");
  EXPECT_TRUE(Set("http://a.test/", "s=1; Secure").verdict.IsInclude());
  EXPECT_EQ(Header("http://a.test/"), "s=1");
  delegate_->trustworthy_hosts.clear();
  EXPECT_EQ(Header("http://a.test/"), "");
}

TEST_F(ZeruzeVudovuvDelegateTest, SameSiteLegacyModeJudgesReads) {
  Set("https://a.test/", "n=v");  // SameSite unspecified.
  clock_.now += base::TimeDelta::FromMinutes(10);
  CookieAccessOptions cross = Options();
  cross.same_site_context = SameSiteContext::MakeCrossSite();
  CookieWithOutcomeList excluded;
  EXPECT_TRUE(
      Read("https://a.test/", PartitionKeySet(), &excluded, cross).empty());
  ASSERT_EQ(excluded.size(), 1u);
  // Changed after the cookie was stored, so the mode must be looked up at the time of the read.
  // The very cookie that was just excluded from a cross-site request is now included.
  delegate_->same_site_modes["a.test"] = SameSiteLegacyMode::kLegacy;
  CookieWithOutcomeList included =
      Read("https://a.test/", PartitionKeySet(), nullptr, cross);
  ASSERT_EQ(included.size(), 1u);
  EXPECT_EQ(included[0].outcome.same_site_legacy_mode,
            SameSiteLegacyMode::kLegacy);

  // The modes come back in a list alongside the cookies, with one entry here for the one cookie.
  // Starting empty, it fails the comparison if the callback does not run.
  std::vector<SameSiteLegacyMode> modes;
  store_->ListAllCookiesWithAccessAsync(
      base::BindSingleUse([&](const StoredCookieList& cookies,
                              const std::vector<SameSiteLegacyMode>& m) {
        EXPECT_EQ(cookies.size(), 1u);
        modes = m;
      }));
  EXPECT_EQ(modes,
            std::vector<SameSiteLegacyMode>{SameSiteLegacyMode::kLegacy});
}

TEST_F(ZeruzeVudovuvDelegateTest, RemovalsCarryTheDelegatesModes) {
  delegate_->same_site_modes["a.test"] = SameSiteLegacyMode::kNonLegacy;
  delegate_->binding_modes["a.test"] = BindingLegacyMode::kNonLegacy;
  Set("https://a.test/", "n=v");
  std::vector<CookieChange> changes;
  // Registered after the set, so the insertion is not seen and the removal is the only change
  // recorded.
  auto watch = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& change) { changes.push_back(change); });
  Delete(
      [&](auto cb) { store_->DeleteSessionOnlyCookiesAsync(std::move(cb)); });
  ASSERT_EQ(changes.size(), 1u);
  // Clearing session cookies is reported as expiry, unlike the deletion of a single cookie, which
  // is reported as "explicit".
  EXPECT_EQ(changes[0].kind, CookieChangeKind::kExpired);
  EXPECT_EQ(changes[0].outcome.same_site_legacy_mode,
            SameSiteLegacyMode::kNonLegacy);
  EXPECT_EQ(changes[0].outcome.binding_legacy_mode,
            BindingLegacyMode::kNonLegacy);
  EXPECT_TRUE(changes[0].outcome.may_read_secure);
  EXPECT_TRUE(changes[0].outcome.verdict.IsInclude());
}

TEST_F(ZeruzeVudovuvDelegateTest, UrlWatchesAskTheDelegateForTrust) {
  int delivered = 0;
  // The watch is added before the host becomes trustworthy and is not renewed, so the later
  // deliveries show that trust is asked for at each change and not fixed when the watch is made.
  auto watch = store_->GetChangeNotifier().AddCallbackForUrl(
      url::CanonicalURL("http://a.test/"), std::nullopt,
      [&](const CookieChange&) { ++delivered; });
  ASSERT_TRUE(watch);
  Set("https://a.test/", "s=1; Secure");
  EXPECT_EQ(delivered, 0);  // Secure, and "http" is not trustworthy.
  delegate_->trustworthy_hosts.insert("a.test");
  Set("https://a.test/", "s=2; Secure");
  EXPECT_EQ(delivered, 2);  // The overwrite and the insertion.
}

TEST_F(ZeruzeVudovuvDelegateTest, FilterUrlTrustComesFromTheDelegate) {
  Set("https://a.test/", "s=1; Secure");
  // Builds a fresh filter for each deletion. Its http URL cannot reach the Secure cookie until the
  // delegate trusts the host, so the same request counts 0 and then 1.
  auto by_http_url = [] {
    CookieDeletionFilter filter;
    filter.url = url::CanonicalURL("http://a.test/");
    return filter;
  };
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteMatchingInfoAsync(by_http_url(), std::move(cb));
            }),
            0u);
  delegate_->trustworthy_hosts.insert("a.test");
  EXPECT_EQ(Delete([&](auto cb) {
              store_->DeleteMatchingInfoAsync(by_http_url(), std::move(cb));
            }),
            1u);
}

TEST_F(ZeruzeVudovuvDelegateTest, FirstPartySetAnswerMayComeLater) {
  const CookieSemanticsDelegate* delegate = store_->cookie_semantics_delegate();
  ASSERT_EQ(delegate, delegate_);
  const SchemefulSite site(url::CanonicalURL("https://a.test/"));
  const SchemefulSite top(url::CanonicalURL("https://top.test/"));
  std::optional<FirstPartySetMetadata> later;
  // The answer has two routes: returned at once, or left empty and passed to the callback later.
  // Each request needs its own single-use callback, and they all record into later.
  auto remember = [&]() {
    return base::BindSingleUse(
        [&later](FirstPartySetMetadata metadata, ClearFilterMatch match) {
          EXPECT_EQ(match.clear_at_run_id, 7);
          later = std::move(metadata);
        });
  };
  auto at_once =
      delegate->ComputeFirstPartySetMetadataMaybeAsync(site, top, remember());
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->first.top_frame_member->primary(), top);

  delegate_->answer_first_party_sets_later = true;
  EXPECT_FALSE(delegate->ComputeFirstPartySetMetadataMaybeAsync(
      site, std::nullopt, remember()));
  // Covers both requests so far: the one answered at once must not also run its callback, and the
  // deferred one must wait for the task queue.
  EXPECT_FALSE(later);
  env_.RunUntilIdle();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->frame_member->primary(), site);
  EXPECT_FALSE(later->top_frame_member);

  // The way the HTTP job asks: through the store's delegate, or without one.
  later.reset();
  EXPECT_FALSE(
      FirstPartySetMetadataFor(site, IsolationInfo(), delegate, remember()));
  env_.RunUntilIdle();
  EXPECT_TRUE(later);
  const CookieSemanticsDelegate* none = nullptr;
  // With no delegate there is nobody to ask, so the helper answers at once with empty metadata and
  // has nothing to wait for.
  auto empty =
      FirstPartySetMetadataFor(site, IsolationInfo(), none, remember());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first, FirstPartySetMetadata());
}

TEST_F(ZeruzeVudovuvDelegateTest, LegacyBindingCollapsesAKey) {
  // Two cookies that differ only in their source scheme can coexist (set
  // unchecked); when the key turns legacy, the newer one stays.
  std::unique_ptr<StoredCookie> old_cookie = Make("http://a.test/", "n=old");
  clock_.now += base::TimeDelta::FromSeconds(1);
  std::unique_ptr<StoredCookie> new_cookie = Make("https://a.test/", "n=new");
  store_->SetCookieUncheckedAsync(std::move(old_cookie), nullptr);
  store_->SetCookieUncheckedAsync(std::move(new_cookie), nullptr);
  ASSERT_EQ(ListAll().size(), 2u);
  std::vector<std::string> global_kinds, url_kinds;
  // Both watches start after the two unchecked sets, so anything they record comes from the
  // collapse. Having one of each kind shows who is told about it.
  auto global = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& c) {
        global_kinds.push_back(CookieDeletionCauseName(c.kind));
      });
  auto by_url = store_->GetChangeNotifier().AddCallbackForUrl(
      url::CanonicalURL("https://a.test/"), std::nullopt,
      [&](const CookieChange& c) {
        // The std::string in the middle is needed because the name is a plain char pointer, and
        // two pointers cannot be joined with +.
        url_kinds.push_back(CookieDeletionCauseName(c.kind) + std::string(":") +
                            c.cookie.Value());
      });

  // The paths are equal, so the earlier creation comes first. This read also asks for the key's
  // mode and finds it is not legacy, which leaves the dictionary empty.
  EXPECT_EQ(Header("https://a.test/"), "n=old; n=new");  // Not legacy yet.
  ASSERT_TRUE(store_->legacy_binding_keys_for_testing());
  EXPECT_EQ(base::DictSize(*store_->legacy_binding_keys_for_testing()), 0u);

  delegate_->binding_modes["a.test"] = BindingLegacyMode::kLegacy;
  // Reading is what brings the collapse about: the change of mode is noticed, the older cookie is
  // evicted, and the header is built from what remains.
  EXPECT_EQ(Header("https://a.test/"), "n=new");
  EXPECT_EQ(url_kinds, std::vector<std::string>{"evicted:old"});
  EXPECT_TRUE(global_kinds.empty());  // A legacy collapse is not global.
  EXPECT_TRUE(
      base::DictFindBool(*store_->legacy_binding_keys_for_testing(), "a.test"));

  // Back to non-legacy: the key leaves the dictionary.
  delegate_->binding_modes.clear();
  Read("https://a.test/");
  EXPECT_EQ(base::DictSize(*store_->legacy_binding_keys_for_testing()), 0u);
}

TEST_F(ZeruzeVudovuvDelegateTest, LegacyDomainSetsReplaceByLegacyKey) {
  std::unique_ptr<StoredCookie> http_cookie = Make("http://a.test/", "n=1");
  store_->SetCookieUncheckedAsync(std::move(http_cookie), nullptr);
  delegate_->binding_modes["a.test"] = BindingLegacyMode::kLegacy;
  // The stored cookie came from http and this one comes from https. Under the legacy mode the
  // source scheme does not keep them apart, so the set replaces the old cookie; a pair like this
  // coexists in the case above while its key is not legacy.
  EXPECT_TRUE(Set("https://a.test/", "n=2").verdict.IsInclude());
  StoredCookieList all = ListAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Value(), "2");
}

TEST_F(CookieStoreTest, LegacyBindingObserverSeesEveryChange) {
  FakeLegacyBindingObserver::Record record;
  store_ =
      MakeStore(nullptr, std::make_unique<FakeLegacyBindingObserver>(&record));
  auto delegate = std::make_unique<FakeSemanticsDelegate>();
  FakeSemanticsDelegate* fake = delegate.get();
  store_->SetCookieSemanticsDelegate(std::move(delegate));
  Read("https://a.test/");
  // The first read makes the observer supply its starting state, once, and that is not reported
  // back as a change.
  EXPECT_EQ(record.initial_calls, 1);
  EXPECT_TRUE(record.changes.empty());
  fake->binding_modes["a.test"] = BindingLegacyMode::kLegacy;
  Read("https://a.test/");
  Read("https://a.test/");  // No change: nothing more.
  ASSERT_EQ(record.changes.size(), 1u);
  // "preset.test" is not touched by this case up to here, yet it belongs to the reported keys
  // together with the new one. The two searches are independent, as "a.test" does not occur inside
  // "preset.test".
  EXPECT_NE(record.changes[0].find("preset.test"), std::string::npos);
  EXPECT_NE(record.changes[0].find("a.test"), std::string::npos);
  // Leaving the legacy mode is a change too. It is noticed when that key is read, and the second
  // report no longer holds it.
  fake->binding_modes["preset.test"] = BindingLegacyMode::kNonLegacy;
  Read("https://preset.test/");
  ASSERT_EQ(record.changes.size(), 2u);
  EXPECT_EQ(record.changes[1].find("preset.test"), std::string::npos);
  EXPECT_EQ(record.initial_calls, 1);
}

TEST_F(CookieStoreTest, WithoutADelegateTheLegacyKeysStayEmpty) {
  Set("https://a.test/", "n=v");
  Read("https://a.test/");
  // The dictionary itself is there even without a delegate; it is just empty, so it can be read
  // below.
  ASSERT_TRUE(store_->legacy_binding_keys_for_testing());
  EXPECT_EQ(base::DictSize(*store_->legacy_binding_keys_for_testing()), 0u);
}

// Eviction ----------------------------------------------------------------

class ZeruzeVudovuvEvictionTest : public CookieStoreTest {
 protected:
  // Sets `count` cookies named prefix + number under `host`, one second
  // apart, so least recently used is lowest number first.
  void Fill(const std::string& host, const std::string& prefix, int count,
            const std::string& attributes = "",
            std::optional<CookiePartitionKey> key = std::nullopt) {
    const std::string url = "https://" + host + "/";
    for (int i = 0; i < count; ++i) {
      // Advances before each set, not after, so a second Fill starts a second later than the last
      // cookie of the first. Cases that fill twice rely on the whole second batch being newer.
      clock_.now += base::TimeDelta::FromSeconds(1);
      std::string line = prefix + std::to_string(i) + "=v" + attributes;
      Set(url.c_str(), line.c_str(), Options(), key);
    }
  }
};

// Going over the limit removes more than the one excess cookie: 181 are cut to 150, so the 31
// oldest, m0 to m30, go and m31 becomes the oldest left.
TEST_F(ZeruzeVudovuvEvictionTest, KeyOverLimitLosesLeastRecentlyUsed) {
  Fill("a.test", "m", 181);
  std::set<std::string> names = Names();
  EXPECT_EQ(names.size(), 150u);
  EXPECT_FALSE(names.contains("m30"));
  EXPECT_TRUE(names.contains("m31"));
  EXPECT_TRUE(names.contains("m180"));
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

// 40 low and 141 medium cookies make 181, so 31 must go. Low priority gives up its ten oldest,
// low0 to low9, and stops at 30. The other 21 come from medium, med0 to med20, which leaves 120.
TEST_F(ZeruzeVudovuvEvictionTest, LowPriorityGoesFirstDownToItsQuota) {
  Fill("a.test", "low", 40, "; Priority=Low");
  Fill("a.test", "med", 141);
  size_t low = 0, medium = 0;
  // The conditional yields the counter itself, so the increment applies to whichever one the
  // cookie's priority selects.
  for (const StoredCookie& c : ListAll())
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
  std::vector<std::string> kinds;
  // Starts only after the expiry, and still sees all twenty removals, so the expired cookies
  // stayed in the store until the second fill.
  auto watch = store_->GetChangeNotifier().AddCallbackForAllChanges(
      [&](const CookieChange& c) {
        if (c.kind != CookieChangeKind::kInserted)
          kinds.push_back(CookieDeletionCauseName(c.kind));
      });
  Fill("a.test", "live", 170);
  // 190 cookies are set in all, but clearing the 20 expired ones makes enough room. If live
  // cookies had been evicted as well, live0 would be the first to go, and the recorded kinds would
  // not all be "expired".
  EXPECT_EQ(Names().size(), 170u);
  EXPECT_TRUE(Names().contains("live0"));
  EXPECT_EQ(kinds, std::vector<std::string>(20, "expired"));
}

// 20 keys of 170 cookies each keep every key below its own limit, and the whole fill spans less
// than an hour. Being over the total is therefore not enough: without cookies that have gone
// unused for long, all 3400 stay.
TEST_F(ZeruzeVudovuvEvictionTest, RecentlyUsedCookiesEscapeGlobalEviction) {
  for (int key = 0; key < 20; ++key)
    Fill("k" + std::to_string(key) + ".test", "c", 170);
  EXPECT_EQ(store_->cookie_count(), 3400u);
}

TEST_F(ZeruzeVudovuvEvictionTest, GlobalEvictionTakesOldCookies) {
  for (int key = 0; key < 20; ++key)
    Fill("k" + std::to_string(key) + ".test", "c", 166);  // 3320 cookies.
  // Makes the 3320 stored cookies old without touching them. The next set brings the total to
  // 3321, and 321 of the old ones go to reach 3000.
  clock_.now += base::TimeDelta::FromDays(31);
  Fill("new.test", "n", 1);
  EXPECT_EQ(store_->cookie_count(), 3000u);
  EXPECT_TRUE(Names().contains("n0"));  // Recent: never evicted.
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

TEST_F(ZeruzeVudovuvEvictionTest, PartitionShrinksToItsByteLimit) {
  const CookiePartitionKey top = PartitionKeyFor("https://top.test/");
  const CookiePartitionKey other = PartitionKeyFor("https://other.test/");
  Set("https://a.test/", "o=1; Secure; Partitioned", Options(), other);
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
  size_t bytes = 0;
  size_t in_top = 0;
  for (const StoredCookie& c : ListAll()) {
    if (!c.partition_key || !(*c.partition_key == top)) continue;
    ++in_top;
    bytes += c.name.size() + c.Value().size();
    // Zero-padded numbers make string order the same as age order, so this comparison says that
    // p000 to p014 are gone.
    EXPECT_GE(c.name, "p015");  // The oldest went first.
  }
  // 85 cookies of 120 bytes take 10200, within the 10240 allowed, while 86 would take 10320. So 15
  // of the 100 have to go.
  EXPECT_EQ(in_top, 85u);
  EXPECT_LE(bytes, 10240u);
  // Another partition and the unpartitioned cookie are untouched.
  EXPECT_EQ(ListAll().size(), 87u);
  EXPECT_TRUE(store_->InvariantsHoldForTesting());
}

}  // namespace
// With origin-bound eviction on, a key over its limit loses its domain
// cookies before its host cookies, even newer ones; off, age alone decides.
// The port-binding feature turns it on (the store reads it, no override).
TEST_F(ZeruzeVudovuvEvictionTest, OriginBoundEvictionTakesDomainCookiesFirst) {
  for (bool origin_bound : {false, true}) {
    SCOPED_TRACE(origin_bound);
    base::ScopedFeatureStateForTesting port_bound("EnablePortBoundCookies",
                                                  origin_bound);
    store_ = MakeStore(nullptr);
    // The host cookies are set first and so are all older than the domain cookies. By age alone
    // they would go first, which makes the two orders tell apart.
    Fill("a.test", "h", 100);
    Fill("a.test", "d", 81, "; Domain=a.test");
    std::set<std::string> names = Names();
    EXPECT_EQ(names.size(), 150u);
    if (origin_bound) {
      // 181 cookies are cut to 150. With the flag on, the 31 removals are d0 to d30 and all 100
      // host cookies stay; with it off, they are h0 to h30 and all 81 domain cookies stay.
      EXPECT_TRUE(names.contains("h0"));
      EXPECT_FALSE(names.contains("d30"));
      EXPECT_TRUE(names.contains("d31"));
    } else {
      EXPECT_FALSE(names.contains("h30"));
      EXPECT_TRUE(names.contains("h31"));
      EXPECT_TRUE(names.contains("d0"));
    }
    EXPECT_TRUE(store_->InvariantsHoldForTesting());
  }
}

// The same order holds inside a partition over its cookie count.
TEST_F(ZeruzeVudovuvEvictionTest, OriginBoundPartitionEvictionTakesDomainFirst) {
  const CookiePartitionKey top = PartitionKeyFor("https://top.test/");
  for (bool origin_bound : {false, true}) {
    SCOPED_TRACE(origin_bound);
    store_ = MakeStore(nullptr);
    // Set on the new store directly, so this case does not depend on any feature flag. It has to
    // be repeated in each pass because it belongs to the store that was just made.
    store_->SetOriginBoundEvictionForTesting(origin_bound);
    Fill("a.test", "h", 100, "; Secure; Partitioned", top);
    Fill("a.test", "d", 81, "; Secure; Partitioned; Domain=a.test", top);
    std::set<std::string> names = Names();
    // A partition over its count loses just the excess, unlike a key, which is cut to 150: 181
    // cookies become 180. The single one removed is d0 with the setting on and h0 with it off.
    // Names and values this short stay far below the byte limit, so only the count is at work.
    EXPECT_EQ(names.size(), 180u);
    EXPECT_EQ(names.contains("h0"), origin_bound);
    EXPECT_EQ(names.contains("d0"), !origin_bound);
    EXPECT_TRUE(store_->InvariantsHoldForTesting());
  }
}

}  // namespace net
