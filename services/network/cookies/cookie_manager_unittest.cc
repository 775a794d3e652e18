/*
 * Drives a CookieManager on top of a cookie store the way a client does, through message pipes on
 * a single thread. A call on the remote only sends a message; Settle() then runs the loop until
 * the manager has handled it and the reply callback has written into the test's locals, so results
 * are read after Settle(). The fixture's helpers share one store, one manager and one clock. Time
 * stands still unless a test moves the clock, which makes age checks exact to the microsecond.
 */
#include "services/network/cookies/cookie_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "services/network/cookies/cookie_record_conversions.h"

namespace network {
namespace {

using Verdict = net::CookieInclusionVerdict;

// The time changes only when a test assigns `now`. It starts 20000 days after the epoch, so a
// stamp taken from it is never the zero time.
class TestClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

// Keeps every change it hears.
class RecordingListener : public lumom::CookieChangeListener {
 public:
  void OnCookieChange(const lumom::CookieChangeInfoRecord& change) override {
    changes.push_back(change);
  }
  std::vector<lumom::CookieChangeInfoRecord> changes;
};

class CookieManagerTest : public testing::Test {
 protected:
  CookieManagerTest() {
    lumo::test::UseCoreThunks();
    net::SetCookieClockForTesting(&clock_);
    store_ = std::make_unique<net::ZeruzeVudovuv>(nullptr, nullptr, nullptr);
    // With no first-party sets and no params, the settings keep their defaults, and the access
    // delegate put into the store asks those settings.
    manager_ = std::make_unique<CookieManager>(store_.get(), nullptr, std::nullopt,
                                               CookieSettingsFeatures());
    remote_ = Bind();
  }
  // The order matters. The manager holds a raw pointer to the store and takes its delegate out of
  // it on destruction, so the store must go after the manager. The clock is taken back last, while
  // clock_ still exists; otherwise the cookie code would keep a pointer to a destroyed member.
  ~CookieManagerTest() override {
    remote_.reset();
    manager_.reset();
    store_.reset();
    net::SetCookieClockForTesting(nullptr);
  }

  // Gives one end of a new pipe to the manager and wraps the other in a remote. Every call adds a
  // receiver to the same manager, so all remotes act on the same cookies and settings. The pipe
  // check is an EXPECT because gtest's ASSERT macros do not compile in a function that returns a
  // value.
  std::unique_ptr<lumom::CookieManagerRemote> Bind() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    manager_->AddReceiver(lumo::PendingReceiverHandle(std::move(theirs)));
    return std::make_unique<lumom::CookieManagerRemote>(std::move(ours),
                                                        executor_.GetTaskRunner());
  }

  // A listener bound to a new pipe; the far end is returned for the call.
  lumo::PendingRemoteHandle Listen(RecordingListener* listener) {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // Receivers are stored in the order of the Listen() calls, so a test can close the pipe of its
    // first listener by resetting element 0.
    listener_receivers_.push_back(std::make_unique<lumom::CookieChangeListenerReceiver>(
        listener, std::move(ours), executor_.GetTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }

  // Both the call and its reply travel as tasks on this thread, and one run until idle covers
  // both. Callbacks are bound to pointers to locals, so they must be settled before those locals
  // go out of scope.
  void Settle() { base::RunLoop().RunUntilIdle(); }

  // A cookie of "a.test" set through the pipe; its access result.
  lumom::CookieAccessResultRecord Put(std::string name, bool httponly = false,
                                      bool session = false) {
    lumom::StoredCookieRecord cookie;
    cookie.name = std::move(name);
    cookie.value = "v";
    cookie.domain = "a.test";
    cookie.path = "/";
    cookie.creation = WallTimeToRecord(clock_.now);
    cookie.last_access = WallTimeToRecord(clock_.now);
    cookie.last_update = WallTimeToRecord(clock_.now);
    // Without an expiry the record describes a session cookie. The 30 days of a persistent one
    // outlast the seven days by which the stale-cookie test moves the clock.
    if (!session) cookie.expiry = WallTimeToRecord(clock_.now + base::TimeDelta::FromDays(30));
    // Bit 0 is secure and bit 1 is HTTP-only: a plain cookie has flags 1, a hidden one 1 | 2 = 3.
    // Secure is always set, which fits the https source URL below.
    cookie.flags = 1 | (httponly ? 2 : 0);
    cookie.same_site = static_cast<int32_t>(net::CookieSameSite::kLax);
    cookie.priority = 1;
    cookie.source_scheme = 2;
    cookie.source_port = 443;
    lumom::CookieAccessResultRecord result;
    (*remote_)->SetCookie(
        cookie, lumom::URLRecord{"https://a.test/"}, AllInclusive(),
        base::BindSingleUse([](lumom::CookieAccessResultRecord* out,
                               const lumom::CookieAccessResultRecord& r) { *out = r; },
                            &result));
    Settle();
    return result;
  }

  static lumom::CookieAccessOptionsRecord AllInclusive() {
    return AccessOptionsToRecord(net::CookieAccessOptions::MakeAllInclusive());
  }

  std::vector<std::string> AllNames() {
    std::vector<std::string> names;
    (*remote_)->GetAllCookies(base::BindSingleUse(
        [](std::vector<std::string>* names,
           const std::vector<lumom::StoredCookieRecord>& cookies) {
          for (const auto& cookie : cookies) names->push_back(cookie.name);
        },
        &names));
    Settle();
    // Sorting lets tests compare against a fixed list without relying on the order in which the
    // store returns cookies.
    std::sort(names.begin(), names.end());
    return names;
  }

  base::ThreadTaskExecutor executor_;
  TestClock clock_;
  std::unique_ptr<net::ZeruzeVudovuv> store_;
  std::unique_ptr<CookieManager> manager_;
  std::unique_ptr<lumom::CookieManagerRemote> remote_;
  std::vector<std::unique_ptr<lumom::CookieChangeListenerReceiver>> listener_receivers_;
};

TEST_F(CookieManagerTest, SetAndGetForAUrl) {
  EXPECT_EQ(Put("plain").status.exclusion_reasons.bits, 0u);
  EXPECT_EQ(Put("hidden", /*httponly=*/true).status.exclusion_reasons.bits, 0u);
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"hidden", "plain"}));

  // HTTP-only cookies excluded (bit 0); the excluded ones come back only
  // when the options ask for them (bit 2).
  std::vector<lumom::CookieWithAccessResultRecord> included, excluded;
  for (uint32_t flags : {1u, 1u | 4u}) {
    // Only the flags are replaced. The same-site context stays all-inclusive, so being HTTP-only
    // is the one thing that can keep a cookie out here.
    lumom::CookieAccessOptionsRecord script = AllInclusive();
    script.flags = flags;
    (*remote_)->GetCookiesForUrl(
        lumom::URLRecord{"https://a.test/page"}, script,
        lumom::CookiePartitionKeyCollectionRecord{},
        base::BindSingleUse(
            [](std::vector<lumom::CookieWithAccessResultRecord>* in,
               std::vector<lumom::CookieWithAccessResultRecord>* out,
               const std::vector<lumom::CookieWithAccessResultRecord>& i,
               const std::vector<lumom::CookieWithAccessResultRecord>& e) {
              *in = i;
              *out = e;
            },
            &included, &excluded));
    Settle();
    ASSERT_EQ(included.size(), 1u);
    EXPECT_EQ(included[0].cookie.name, "plain");
    if (flags == 1u) {
      EXPECT_TRUE(excluded.empty());
    }
  }
  // The callback overwrites both lists on each pass, so this looks at the second pass, with flags
  // 1 | 4 = 5.
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded[0].cookie.name, "hidden");
  // The reasons are a bit set with one bit per reason. Comparing the whole value also proves that
  // no other reason was recorded.
  EXPECT_EQ(excluded[0].access_result.status.exclusion_reasons.bits,
            uint64_t{1} << Verdict::EXCLUDE_HTTP_ONLY);

  // A record the store would not take is a client that misbehaves: the
  // message is refused as unreadable and the pipe closes, with no answer
  // and nothing stored.
  for (const char* path : {"nopath", ""}) {
    // One path lacks the leading slash and the other is empty; both have to be refused in the same
    // way.
    SCOPED_TRACE(path);
    lumom::StoredCookieRecord broken;
    broken.name = "x";
    broken.domain = "a.test";
    broken.path = path;
    bool closed = false;
    // The handler has to be in place before the call, since the pipe closes while Settle() runs.
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
    bool answered = false;
    (*remote_)->SetCookie(
        broken, lumom::URLRecord{"https://a.test/"}, AllInclusive(),
        base::BindSingleUse(
            [](bool* answered, const lumom::CookieAccessResultRecord&) {
              *answered = true;
            },
            &answered));
    Settle();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(answered);
    // The old pipe is closed for good, so AllNames() and the next round need a new one. The count
    // of 2 is "hidden" and "plain", still there from the start of the test.
    remote_ = Bind();
    EXPECT_EQ(AllNames().size(), 2u);
  }
}

TEST_F(CookieManagerTest, DeleteMatchingCountsAndFlushAnswers) {
  Put("one");
  Put("two");
  Put("three");
  lumom::CookieDeletionFilterRecord filter;
  filter.cookie_name = "two";
  // 99 cannot be a real count here, so a reply that never arrives fails the check instead of
  // passing as 0.
  uint32_t deleted = 99;
  (*remote_)->DeleteMatchingCookies(
      filter, base::BindSingleUse([](uint32_t* out, uint32_t n) { *out = n; }, &deleted));
  Settle();
  EXPECT_EQ(deleted, 1u);
  // Clearing the name leaves the domain as the only condition. "two" is already gone, so the
  // filter now matches "one" and "three" and the count is 2.
  filter.cookie_name.reset();
  filter.including_domains = std::vector<std::string>{"a.test"};
  (*remote_)->DeleteMatchingCookies(
      filter, base::BindSingleUse([](uint32_t* out, uint32_t n) { *out = n; }, &deleted));
  Settle();
  EXPECT_EQ(deleted, 2u);
  EXPECT_TRUE(AllNames().empty());

  bool flushed = false;
  (*remote_)->FlushCookieStore(base::BindSingleUse([](bool* f) { *f = true; }, &flushed));
  Settle();
  EXPECT_TRUE(flushed);
}

TEST_F(CookieManagerTest, AChangeListenerGetsExactlyItsChange) {
  RecordingListener named, all;
  (*remote_)->AddCookieChangeListener(lumom::URLRecord{"https://a.test/"},
                                      std::string("watched"), Listen(&named));
  (*remote_)->AddGlobalChangeListener(Listen(&all));
  Settle();
  EXPECT_EQ(manager_->listener_count(), 2u);
  Put("other");
  Put("watched");
  Settle();
  ASSERT_EQ(named.changes.size(), 1u);
  EXPECT_EQ(named.changes[0].cookie.name, "watched");
  // No cookie of that name existed before, so the cause is an insertion.
  EXPECT_EQ(named.changes[0].cause, static_cast<int32_t>(net::CookieChangeKind::kInserted));
  EXPECT_EQ(all.changes.size(), 2u);

  // Closing one listener's pipe removes its registration; the other hears on.
  listener_receivers_[0].reset();
  Settle();
  EXPECT_EQ(manager_->listener_count(), 1u);
  Put("third");
  Settle();
  // The global listener has heard "other", "watched" and "third".
  EXPECT_EQ(all.changes.size(), 3u);
}

// Checks both sides of the limit: a session cookie unused for exactly seven days stays, and one
// microsecond more makes it stale. The persistent cookie is just as old but must survive.
TEST_F(CookieManagerTest, StaleSessionCookiesGoAfterSevenDays) {
  Put("session", false, /*session=*/true);
  Put("persistent");
  uint32_t deleted = 99;
  // A single-use callback is spent by its reply, so each request needs a fresh one; all of them
  // write to the same counter.
  auto count = [&deleted] {
    return base::BindSingleUse([](uint32_t* out, uint32_t n) { *out = n; }, &deleted);
  };
  clock_.now = clock_.now + CookieManager::kStaleSessionCookieAge;
  (*remote_)->DeleteStaleSessionCookies(count());
  Settle();
  EXPECT_EQ(deleted, 0u);
  clock_.now = clock_.now + base::TimeDelta::FromMicroseconds(1);
  (*remote_)->DeleteStaleSessionCookies(count());
  Settle();
  EXPECT_EQ(deleted, 1u);
  EXPECT_EQ(AllNames(), std::vector<std::string>{"persistent"});
}

TEST_F(CookieManagerTest, SessionOnlyRulesDeleteThroughTheSettings) {
  Put("a");
  uint32_t deleted = 99;
  (*remote_)->DeleteCookiesBySettingsRule(
      base::BindSingleUse([](uint32_t* out, uint32_t n) { *out = n; }, &deleted));
  Settle();
  // A cookie exists, but without a session-only rule nothing is named for deletion, so the answer
  // is 0 and not 99.
  EXPECT_EQ(deleted, 0u);

  lumom::ContentSettingEntryRecord rule;
  rule.primary_pattern.is_valid = true;
  // The scheme, port and path are wildcards, and the domain wildcard makes the host cover a.test
  // with its subdomains. The secondary pattern is all wildcards, so the rule holds for the cookie
  // whatever the second site is.
  rule.primary_pattern.parts = {"", true, "a.test", true, "", true, "", true};
  rule.secondary_pattern.is_valid = true;
  rule.secondary_pattern.parts = {"", true, "", true, "", true, "", true};
  rule.setting_value = lumom::HeldValue(base::ValueFromInt(SETTING_SESSION_ONLY));
  bool replied = false;
  (*remote_)->SetContentSettings(COOKIES, {rule},
                                 base::BindSingleUse([](bool* r) { *r = true; }, &replied));
  Settle();
  EXPECT_TRUE(replied);
  EXPECT_TRUE(manager_->cookie_settings().HasSessionOnlyRule());
  (*remote_)->DeleteCookiesBySettingsRule(
      base::BindSingleUse([](uint32_t* out, uint32_t n) { *out = n; }, &deleted));
  Settle();
  EXPECT_EQ(deleted, 1u);

  // Metadata with an expiry but no lifetime closes the client's pipe.
  rule.metadata.expiration.microseconds = 5;
  bool closed = false;
  remote_->client()->set_connection_error_handler(
      base::BindSingleUse([](bool* c) { *c = true; }, &closed));
  (*remote_)->SetContentSettings(COOKIES, {rule}, {});
  Settle();
  EXPECT_TRUE(closed);
}

TEST_F(CookieManagerTest, SettingsChangesAndReceivers) {
  auto second = Bind();
  Settle();
  EXPECT_EQ(manager_->receiver_count(), 2u);
  (*second)->SetSettingsFallbackFlag(true);
  Settle();
  // The flag was sent through the second remote and is read from the manager itself: clients do
  // not have settings of their own.
  EXPECT_TRUE(manager_->cookie_settings().block_third_party_cookies());
  second.reset();
  Settle();
  EXPECT_EQ(manager_->receiver_count(), 1u);
  // The store asks the installed delegate, which asks the settings: no
  // legacy rules, so every domain keeps the current semantics.
  ASSERT_TRUE(store_->cookie_semantics_delegate());
  net::CookieFields cookie;
  cookie.domain = ".a.test";
  EXPECT_EQ(store_->cookie_semantics_delegate()->GetSameSiteLegacyMode(cookie),
            net::SameSiteLegacyMode::kNonLegacy);
  // The store lives on after the manager, so the delegate must be gone from it; a pointer left
  // behind would lead to destroyed settings.
  manager_.reset();
  EXPECT_FALSE(store_->cookie_semantics_delegate());
}

// The first request must come before any cookie operation, so no helper that touches cookies, such
// as Put() or AllNames(), may be called ahead of it.
TEST_F(CookieManagerTest, FileSchemeCookiesAndParams) {
  bool allowed = false;
  (*remote_)->AllowFileSchemeCookies(
      true, base::BindSingleUse([](bool* out, bool r) { *out = r; }, &allowed));
  Settle();
  EXPECT_TRUE(allowed);
  // Refused once a cookie operation has run.
  Put("a");
  (*remote_)->AllowFileSchemeCookies(
      false, base::BindSingleUse([](bool* out, bool r) { *out = r; }, &allowed));
  Settle();
  EXPECT_FALSE(allowed);

  // A separate store keeps the second manager's delegate apart from the fixture's. It is declared
  // before the manager and so destroyed after it, as the manager requires.
  net::ZeruzeVudovuv other_store(nullptr, nullptr, nullptr);
  CookieManagerParams params;
  params.block_third_party_cookies = true;
  params.access_delegate_type = 1;
  CookieManager with_params(&other_store, nullptr, params, CookieSettingsFeatures());
  EXPECT_TRUE(with_params.cookie_settings().block_third_party_cookies());
  net::CookieFields cookie;
  cookie.domain = ".a.test";
  // The same domain gets kNonLegacy from a manager without params. Here the delegate type alone
  // turns the answer to kLegacy, with no rule set.
  EXPECT_EQ(other_store.cookie_semantics_delegate()->GetSameSiteLegacyMode(cookie),
            net::SameSiteLegacyMode::kLegacy);
}

}  // namespace
}  // namespace network
