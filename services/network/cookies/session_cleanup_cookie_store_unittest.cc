/*
 * Drives the clean-up against a real SQLite file: the sqlite shell creates the cookies table, a
 * CookieManager holding the clean-up store is destroyed, and the shell then reads which rows are
 * left. SetUp wires the pieces, SessionOnly installs the rule that decides what goes, EndManager
 * triggers the deletion, and Remaining reports the result. A log observer records the filtered
 * origins on the side, so a test can compare the rows with the events.
 */
#include "services/network/cookies/session_cleanup_cookie_store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_event_type.h"
#include "services/network/cookies/cookie_manager.h"
#include "sql/test/sqlite_shell.h"

namespace network {
namespace {

// Session cookies of four origins in the database; the clean-up store is
// told about three of them.
constexpr char kCookieTable[] =
    "CREATE TABLE cookies(host_key TEXT NOT NULL, name TEXT NOT NULL, "
    "is_secure INTEGER NOT NULL);"
    "INSERT INTO cookies VALUES"
    "('a.test', 'secure-a', 1), ('a.test', 'plain-a', 0),"
    "('b.test', 'unknown-b', 1), ('keep.test', 'kept', 0);";

// The filtered origins it hears, with their parameters.
class FilteredOrigins : public net::NetLogObserverBase {
 public:
  // Entries without an origin become a fixed text, so a test can tell an event stripped of its
  // parameters from no event at all.
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type != net::NetLogEventType::COOKIE_PERSISTENT_STORE_ORIGIN_FILTERED) return;
    const std::string* origin = base::DictFindString(entry.params, "origin");
    const std::optional<bool> https = base::DictFindBool(entry.params, "is_https");
    seen.push_back(origin ? *origin + (https.value_or(false) ? " https" : " http")
                          : "(no parameters)");
  }
  std::vector<std::string> seen;
};

SettingPattern Host(std::string host) {
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = std::move(host);
  return SettingPattern(std::move(parts), true);
}

class SessionCleanupTest : public testing::Test {
 protected:
  SessionCleanupTest() {
    lumo::test::UseCoreThunks();
    store_ = std::make_unique<net::ZeruzeVudovuv>(nullptr, nullptr, nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("session-cleanup"));
    path_ = dir_.GetPath().value() + "/Cookies";
    Shell(kCookieTable);
    cleanup_ = std::make_shared<SessionCleanupCookieStore>(
        std::make_unique<net::SqlitePersistentCookieStore>(path_, env_.runner()),
        &net_log_);
    cleanup_->SetSessionCookiesStored("a.test", true, true);
    cleanup_->SetSessionCookiesStored("a.test", false, true);
    cleanup_->SetSessionCookiesStored("keep.test", false, true);
    // Stored and then withdrawn, so this origin checks that a false call takes the pair out of the
    // set again.
    cleanup_->SetSessionCookiesStored("gone.test", false, true);
    cleanup_->SetSessionCookiesStored("gone.test", false, false);
    // The fixture keeps its own reference to cleanup_, so the tests can still query it after the
    // manager is gone.
    manager_ = std::make_unique<CookieManager>(store_.get(), nullptr, std::nullopt,
                                               CookieSettingsFeatures(), nullptr,
                                               cleanup_);
  }

  std::string Shell(const std::string& script) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(path_, script);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  // Sorted by name so that the expected text does not depend on row order; the shell prints one
  // name per line.
  std::string Remaining() { return Shell("SELECT name FROM cookies ORDER BY name;"); }

  // Cookies of `host` are deleted when the session ends.
  void SessionOnly(const std::string& host) {
    EXPECT_TRUE(manager_->cookie_settings().ReplaceRules(
        COOKIES, {ContentRuleSource(Host(host), Host(""),
                                    base::ValueFromInt(SETTING_SESSION_ONLY),
                                    SettingRuleMetadata(), 0, false)}));
  }

  void EndManager() {
    manager_.reset();
    // The persistent store was given this environment's runner, so pending tasks are run to the
    // end before the file is read.
    env_.RunUntilIdle();
  }

  // Members are destroyed in reverse order, so the manager and the clean-up store go before the
  // log and the task environment they use.
  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  std::string path_;
  net::NetLog net_log_;
  std::unique_ptr<net::ZeruzeVudovuv> store_;
  std::shared_ptr<SessionCleanupCookieStore> cleanup_;
  std::unique_ptr<CookieManager> manager_;
};

// The manager's end deletes the session cookies of the origins a
// session-only rule names, both schemes of each, and logs each origin with
// its domain and scheme for a log that may see them.
TEST_F(SessionCleanupTest, SessionOnlyOriginsLoseTheirSessionCookies) {
  FilteredOrigins observer;
  net_log_.AddObserver(&observer, net::NetLogCaptureMode::kIncludeSensitive);
  SessionOnly("a.test");
  EndManager();
  net_log_.RemoveObserver(&observer);
  // keep.test has no session-only rule, and b.test neither has a rule nor was ever reported to the
  // clean-up store, so both rows stay.
  EXPECT_EQ(Remaining(), "kept\nunknown-b\n");
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"a.test http", "a.test https"}));
  EXPECT_TRUE(cleanup_->HasSessionCookies("keep.test", false));
  EXPECT_FALSE(cleanup_->HasSessionCookies("gone.test", false));
}

// A log that may not see cookie origins gets the events without them.
TEST_F(SessionCleanupTest, AnOrdinaryLogSeesNoOrigins) {
  FilteredOrigins observer;
  net_log_.AddObserver(&observer, net::NetLogCaptureMode::kDefault);
  SessionOnly("keep.test");
  EndManager();
  net_log_.RemoveObserver(&observer);
  // Only the row of keep.test is gone: the capture mode limits what is logged, not what is
  // deleted.
  EXPECT_EQ(Remaining(), "plain-a\nsecure-a\nunknown-b\n");
  EXPECT_EQ(observer.seen, std::vector<std::string>{"(no parameters)"});
}

// Kept session state, or no session-only rule, deletes nothing.
TEST_F(SessionCleanupTest, KeptSessionStateOrNoRuleDeletesNothing) {
  FilteredOrigins observer;
  net_log_.AddObserver(&observer, net::NetLogCaptureMode::kEverything);
  SessionOnly("a.test");
  manager_->KeepSessionStateOnExit();
  EXPECT_TRUE(cleanup_->force_keep_session_state());
  EndManager();
  EXPECT_EQ(Remaining(), "kept\nplain-a\nsecure-a\nunknown-b\n");

  // The keep flag has no way back, so the missing predicate is tested on a new store; its a.test
  // entry leaves the missing predicate as the only reason for nothing to be deleted.
  auto fresh = std::make_shared<SessionCleanupCookieStore>(
      std::make_unique<net::SqlitePersistentCookieStore>(path_, env_.runner()),
      &net_log_);
  fresh->SetSessionCookiesStored("a.test", true, true);
  // Empty until the callback runs, which tells a callback that never came from one that reported
  // false.
  std::optional<bool> done;
  fresh->DeleteSessionCookies(
      std::nullopt,
      base::BindSingleUse([](std::optional<bool>* out, bool all) { *out = all; }, &done));
  env_.RunUntilIdle();
  net_log_.RemoveObserver(&observer);
  EXPECT_EQ(done, std::optional<bool>(true));
  EXPECT_EQ(Remaining(), "kept\nplain-a\nsecure-a\nunknown-b\n");
  EXPECT_TRUE(observer.seen.empty());
}

}  // namespace
}  // namespace network
