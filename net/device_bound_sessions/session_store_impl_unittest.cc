/*
 * Runs SessionStoreImpl through its public calls against a real SQLite file in a temporary
 * directory. The database task runner and nearly all clocks come from one mock time environment,
 * so delays pass only when a test moves time on. The usual path is to build sessions with real
 * software keys, save them, advance the clock, and then look at the result through the store or
 * through the sqlite3 shell, which sees only what has reached the file. Tests of persistence
 * destroy the store, drain the runner and open a second store over the same path. Subclasses of
 * the key service count or replace the calls the store makes.
 */
#include "net/device_bound_sessions/session_store_impl.h"

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "sql/test/sqlite_shell.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {
namespace {

using unexportable_keys::BackgroundTaskPriority;
using unexportable_keys::KeyServiceError;
using unexportable_keys::ServiceErrorOr;

// Counts the rebuilds the store asks for.
class CountingKeyService : public unexportable_keys::UnexportableKeysService {
 public:
  using UnexportableKeysService::UnexportableKeysService;
  // Counts the call and then forwards it, so the key really is rebuilt and a test can compare it
  // with the saved one.
  void FromWrappedSigningKeyAsync(std::span<const uint8_t> wrapped,
                                  BackgroundTaskPriority priority,
                                  Callback<SigningKeyId> callback) override {
    ++rebuilds;
    UnexportableKeysService::FromWrappedSigningKeyAsync(wrapped, priority,
                                                        std::move(callback));
  }
  int rebuilds = 0;
};

class SessionStoreTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test works with an empty
  // path_.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("dbsc_store"));
    path_ = dir_.GetPath().Append("sessions.db");
  }

  // The path is a parameter so that a test can name a file that cannot be opened; Shell() still
  // looks at path_. The store only borrows keys_, which the fixture keeps alive longer than any
  // store held by a test body.
  std::unique_ptr<SessionStoreImpl> MakeStore(base::FilePath path) {
    SessionStoreImpl::Options options;
    options.db_task_runner = env_.runner();
    // Lets the sqlite3 shell look while the store is open.
    options.database_options.exclusive_locking = false;
    options.clocks = {env_.GetMockClock(), env_.GetMockTickClock()};
    // Several tests move time far ahead; with the clean-up off, that never makes the store list or
    // delete keys.
    options.delete_unused_keys = false;
    return std::make_unique<SessionStoreImpl>(std::move(path), &keys_, options);
  }

  // The callback writes through pointers to these locals, so it has to run before the function
  // returns. The done flag tells a load that answered with no sessions from one that never
  // answered, since both leave the map empty.
  SessionsMap Load(SessionStoreImpl& store) {
    SessionsMap loaded;
    bool done = false;
    store.LoadSessions(base::BindSingleUse(
        [](SessionsMap* out, bool* done, SessionsMap sessions) {
          *out = std::move(sessions);
          *done = true;
        },
        &loaded, &done));
    env_.RunUntilIdle();
    EXPECT_TRUE(done);
    return loaded;
  }

  // Generation is asynchronous, so id is filled only while the runner drains. Work that is already
  // due, a store's included, runs here too, but the clock stays where it is.
  SigningKeyId NewKey() {
    SigningKeyId id;
    keys_.GenerateSigningKeyAsync(
        {unexportable_keys::SignatureAlgorithm::kEcdsaSha256},
        BackgroundTaskPriority::kUserBlocking,
        base::BindSingleUse(
            [](SigningKeyId* out, ServiceErrorOr<SigningKeyId> result) {
              *out = std::get<0>(result);
            },
            &id));
    env_.RunUntilIdle();
    return id;
  }

  std::unique_ptr<DeviceBoundSession> Session(const char* id, const char* host) {
    SessionParams params;
    params.session_id = id;
    params.fetch_url = url::CanonicalURL(std::string("https://") + host + "/reg");
    params.refresh_url = "/refresh";
    params.credentials = {{"auth", "Secure"}};
    params.key_identifier = NewKey();
    auto result = DeviceBoundSession::CreateIfValid(
        params, {env_.GetMockClock(), env_.GetMockTickClock()});
    return std::get<std::unique_ptr<DeviceBoundSession>>(std::move(result));
  }

  // Runs outside the mock environment: writes still queued or waiting for a timer do not show in
  // the output. The output ends with a newline, which callers compare or strip.
  std::string Shell(const std::string& script) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(path_.value(), script);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }

  // Members are destroyed in reverse order: first the key service, then the manager it points to,
  // and the environment that supplies their runner last.
  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  base::FilePath path_;
  unexportable_keys::KeyTaskManager manager_{
      env_.runner(),
      base::BindReusable([]() -> std::unique_ptr<unexportable_keys::KeyProvider> {
        // Software keys let the tests run on machines without a hardware key store.
        return std::make_unique<unexportable_keys::SoftwareKeyProvider>();
      })};
  CountingKeyService keys_{&manager_,
                           unexportable_keys::KeyServicePurpose::kDeviceBoundSessions};
};

// A session that expires after the store loaded is left out of the
// sessions it lists, not a stop.
TEST_F(SessionStoreTest, ASessionExpiredSinceTheLoadIsLeftOut) {
  auto store = MakeStore(path_);
  EXPECT_TRUE(Load(*store).empty());
  const RegistrableSite site(url::CanonicalURL("https://example.com"));
  // The session is a temporary that dies with this statement, yet it is listed 3 seconds later, so
  // the store must keep its own record of it.
  store->SaveSession(site, *Session("s1", "example.com"));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  // Proves that the session was there, so the empty result below comes from expiry and not from a
  // failed save.
  ASSERT_EQ(store->GetAllSessions().size(), 1u);
  env_.FastForwardBy(DeviceBoundSession::kSessionLifetime);
  EXPECT_TRUE(store->GetAllSessions().empty());
}

// The first save starts the write timer and the second does not restart it. At 1500 + 499 = 1999
// ms the table is still empty, and at 2000 ms one row appears. A timer restarted by the second
// save would fire only at 3500 ms.
TEST_F(SessionStoreTest, SavesWithinTheDelayMakeOneRow) {
  auto store = MakeStore(path_);
  EXPECT_TRUE(Load(*store).empty());
  EXPECT_EQ(store->db_status(), SessionStoreImpl::DbStatus::kSuccess);
  const RegistrableSite site(url::CanonicalURL("https://example.com"));
  auto first = Session("s1", "example.com");
  auto second = Session("s2", "a.example.com");
  store->SaveSession(site, *first);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1500));
  store->SaveSession(site, *second);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(499));
  EXPECT_EQ(Shell("SELECT count(*) FROM dbsc_session_tbl;"), "0\n");
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  // Rows are keyed by the site passed to SaveSession, so the session on a.example.com shares the
  // row of example.com.
  EXPECT_EQ(Shell("SELECT key FROM dbsc_session_tbl;"), "https://example.com\n");

  // The row holds both sessions, each with its key's wrapped form.
  SessionsMap all = store->GetAllSessions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all.contains(DeviceSessionKey(site, "s1")));
  EXPECT_TRUE(all.contains(DeviceSessionKey(site, "s2")));
  // Only a lower bound is checked, because the wrapped keys are new in each run and their bytes
  // cannot be fixed in advance.
  EXPECT_EQ(Shell("SELECT length(proto) > 100 FROM dbsc_session_tbl;"), "1\n");

  // A new store over the file finds them again.
  store.reset();
  // Work the old store left on the runner has to finish before a second store opens the same file.
  env_.RunUntilIdle();
  auto reopened = MakeStore(path_);
  SessionsMap loaded = Load(*reopened);
  ASSERT_EQ(loaded.size(), 2u);
  const DeviceBoundSession& restored = *loaded.at(DeviceSessionKey(site, "s2"));
  EXPECT_EQ(restored.refresh_url().spec(), "https://a.example.com/refresh");
  // Loading does not rebuild keys. A loaded session reports kKeyNotReady until its key is restored
  // through RestoreSessionBindingKey.
  EXPECT_EQ(std::get<KeyServiceError>(restored.key_state()),
            KeyServiceError::kKeyNotReady);
}

TEST_F(SessionStoreTest, DeletionsAndPendingWritesAtDestruction) {
  auto store = MakeStore(path_);
  Load(*store);
  const RegistrableSite site(url::CanonicalURL("https://example.com"));
  auto first = Session("s1", "example.com");
  auto second = Session("s2", "example.com");
  store->SaveSession(site, *first);
  store->SaveSession(site, *second);
  // Lets the 2-second timer write both sessions, so the deletions below act on a row that is in
  // the file.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  store->DeleteSession(DeviceSessionKey(site, "s1"));
  // Deleting an id the site does not have must change nothing; the count below would drop to 0 if
  // it touched s2.
  store->DeleteSession(DeviceSessionKey(site, "unknown"));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  ASSERT_EQ(store->GetAllSessions().size(), 1u);

  // The last session of a site takes the row with it at once.
  store->DeleteSession(DeviceSessionKey(site, "s2"));
  // Draining does not advance the clock, so a removal that waited for the write timer would still
  // leave 1 row here.
  env_.RunUntilIdle();
  EXPECT_EQ(Shell("SELECT count(*) FROM dbsc_session_tbl;"), "0\n");

  // A write still waiting for its timer is flushed when the store goes.
  store->SaveSession(site, *first);
  store.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(Shell("SELECT key FROM dbsc_session_tbl;"), "https://example.com\n");
}

// The row is the unit of loss: s3 without its wrapped key makes the whole example.org row
// unusable, so the intact s2 goes too, while example.com is untouched.
TEST_F(SessionStoreTest, BadRowsGoAtLoadWithTheirSite) {
  auto store = MakeStore(path_);
  Load(*store);
  const RegistrableSite good(url::CanonicalURL("https://example.com"));
  const RegistrableSite bad(url::CanonicalURL("https://example.org"));
  auto kept = Session("s1", "example.com");
  auto lost = Session("s2", "example.org");
  auto keyless = Session("s3", "example.org");
  store->SaveSession(good, *kept);
  store->SaveSession(bad, *lost);
  store->SaveSession(bad, *keyless);
  // The pending saves are flushed and the database is closed before the shell edits it, so the old
  // store cannot overwrite the changes.
  store.reset();
  env_.RunUntilIdle();

  // Take the wrapped key out of one session of example.org, and add a row
  // whose key is not a site.
  proto::SiteSessions record;
  // The column is binary and the shell's output is text, so the record travels as hex, two digits
  // a byte.
  std::string hex = Shell(
      "SELECT hex(proto) FROM dbsc_session_tbl WHERE key='https://example.org';");
  // Drops the newline the shell adds, which is not a hex digit.
  hex.pop_back();
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_TRUE(record.ParseFromString(bytes));
  (*record.mutable_sessions())["s3"].clear_wrapped_key();
  std::string changed;
  // The unsigned type matters: a byte of 0x80 or more in a signed char would shift to a negative
  // index. 0x4A becomes "4", then "A".
  for (unsigned char c : record.SerializeAsString()) {
    static const char kDigits[] = "0123456789ABCDEF";
    changed += kDigits[c >> 4];
    changed += kDigits[c & 15];
  }
  Shell("UPDATE dbsc_session_tbl SET proto=X'" + changed +
        "' WHERE key='https://example.org';"
        "INSERT INTO dbsc_session_tbl VALUES('not a url', X'');");

  auto reopened = MakeStore(path_);
  SessionsMap loaded = Load(*reopened);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.contains(DeviceSessionKey(good, "s1")));
  // Bad rows are not just skipped in the result. The load also deletes them from the file, and
  // Load() has already drained that work.
  EXPECT_EQ(Shell("SELECT key FROM dbsc_session_tbl ORDER BY key;"),
            "https://example.com\n");
}

// Restorations of one session asked for while a rebuild is running join it, and all get its answer
// in the order they asked.
TEST_F(SessionStoreTest, RestoresShareOneRebuild) {
  auto store = MakeStore(path_);
  Load(*store);
  const RegistrableSite site(url::CanonicalURL("https://example.com"));
  auto session = Session("s1", "example.com");
  store->SaveSession(site, *session);
  store.reset();
  env_.RunUntilIdle();

  // A fresh key service, as after a restart.
  CountingKeyService fresh(&manager_,
                           unexportable_keys::KeyServicePurpose::kDeviceBoundSessions);
  SessionStoreImpl::Options options;
  options.db_task_runner = env_.runner();
  options.delete_unused_keys = false;
  // Declared after the key service it borrows, so it is destroyed first.
  SessionStoreImpl reopened(path_, &fresh, options);
  Load(reopened);
  std::vector<std::pair<int, ServiceErrorOr<SigningKeyId>>> answers;
  // Tags each answer with the number of its request, so the order of answers can be checked as
  // well as their content.
  auto record = [&answers](int n) {
    return base::BindSingleUse(
        [](decltype(answers)* out, int n, ServiceErrorOr<SigningKeyId> r) {
          out->emplace_back(n, std::move(r));
        },
        &answers, n);
  };
  for (int n = 0; n < 3; ++n)
    reopened.RestoreSessionBindingKey(DeviceSessionKey(site, "s1"), record(n));
  // An unknown session is answered inside the call, before the runner moves. That is why 9 comes
  // first although it was asked last.
  reopened.RestoreSessionBindingKey(DeviceSessionKey(site, "other"), record(9));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 9);
  EXPECT_EQ(std::get<1>(answers[0].second), KeyServiceError::kKeyNotFound);
  env_.RunUntilIdle();
  EXPECT_EQ(fresh.rebuilds, 1);
  ASSERT_EQ(answers.size(), 4u);
  // Slot 0 holds the answer for 9, so requests 0, 1 and 2 fill slots 1 to 3.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(answers[n + 1].first, n);
  // Ids are fresh for every key a task produces, so this one cannot be matched with the id in
  // keys_. The public keys are compared instead.
  const SigningKeyId id = std::get<0>(answers[1].second);
  EXPECT_EQ(std::get<0>(answers[2].second), id);
  EXPECT_EQ(std::get<0>(answers[3].second), id);
  // The rebuilt key is the saved one.
  EXPECT_EQ(std::get<0>(fresh.GetSubjectPublicKeyInfo(id)),
            std::get<0>(keys_.GetSubjectPublicKeyInfo(
                std::get<SigningKeyId>(session->key_state()))));
}

// Lists the keys it is given, gives each the creation time it is given
// (none: unknown) and records what the store asks it to delete.
class ListingKeyService : public CountingKeyService {
 public:
  using CountingKeyService::CountingKeyService;
  // Answers before returning, so the store's follow-up, down to the deletion, runs within the same
  // task. The stored list is read at the time of the call, which lets the test fill it after
  // loading.
  void ListStoredSigningKeysAsync(
      BackgroundTaskPriority priority,
      Callback<std::vector<SigningKeyId>> callback) override {
    ++listings;
    EXPECT_EQ(priority, BackgroundTaskPriority::kBestEffort);
    std::vector<SigningKeyId> ids;
    for (const auto& [id, created] : stored) ids.push_back(id);
    std::move(callback).Run(std::move(ids));
  }
  ServiceErrorOr<base::WallTime> GetKeyCreationTime(
      const SigningKeyId& id) const override {
    for (const auto& [stored_id, created] : stored) {
      if (stored_id == id && created) return *created;
    }
    // Reached for a key without a creation time, and for an id that is not in the list.
    return KeyServiceError::kOperationNotSupported;
  }
  void DeleteSigningKeysAsync(const std::vector<SigningKeyId>& ids,
                              BackgroundTaskPriority,
                              Callback<uint64_t> callback) override {
    // Replaces the earlier list instead of adding to it, and reports every key as deleted.
    deleted = ids;
    std::move(callback).Run(static_cast<uint64_t>(ids.size()));
  }
  std::vector<std::pair<SigningKeyId, std::optional<base::WallTime>>> stored;
  std::vector<SigningKeyId> deleted;
  int listings = 0;
};

// With a single sample the sum is the recorded value itself. The result -1 means the histogram
// does not exist, which differs from a recorded 0.
int32_t HistogramSum(std::string_view name) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name)
      return static_cast<int32_t>(histogram->SnapshotAll()->sum());
  }
  return -1;
}

// With the clean-up switched on, 120 seconds after loading only keys that
// no stored session uses and that were made before this process started
// are deleted: a key made since may belong to a registration in flight,
// and one of unknown age is kept too.
TEST_F(SessionStoreTest, KeyCleanUpKeepsUsedAndThisProcesssKeys) {
  // Keeps samples recorded by other tests out of the sums checked at the end.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  ListingKeyService listing(&manager_,
                            unexportable_keys::KeyServicePurpose::kDeviceBoundSessions);
  // Options reads the switch in its constructor, so this one, built before the override, shows
  // that the clean-up is off by default.
  SessionStoreImpl::Options without_feature;
  EXPECT_FALSE(without_feature.delete_unused_keys);
  // The switch the store's options read.
  base::ScopedFeatureStateForTesting deletion("UnexportableKeyDeletion", true);
  SessionStoreImpl::Options options;
  ASSERT_TRUE(options.delete_unused_keys);
  options.db_task_runner = env_.runner();
  options.clocks = {env_.GetMockClock(), env_.GetMockTickClock()};
  const base::WallTime started = env_.GetMockClock()->Now();
  options.process_creation_time = started;
  SessionStoreImpl store(path_, &listing, options);
  Load(store);

  auto new_key = [&] {
    SigningKeyId id;
    listing.GenerateSigningKeyAsync(
        {unexportable_keys::SignatureAlgorithm::kEcdsaSha256},
        BackgroundTaskPriority::kUserBlocking,
        base::BindSingleUse(
            [](SigningKeyId* out, ServiceErrorOr<SigningKeyId> result) {
              *out = std::get<0>(result);
            },
            &id));
    env_.RunUntilIdle();
    return id;
  };
  const base::WallTime before = started - base::TimeDelta::FromDays(1);
  const SigningKeyId used = new_key();
  const SigningKeyId old_unused = new_key();
  const SigningKeyId in_flight = new_key();
  const SigningKeyId unknown_age = new_key();
  const SigningKeyId at_start = new_key();
  // Only old_unused qualifies for deletion. The key at_start sits exactly on the limit and is
  // kept, because the limit itself counts as this process's time.
  listing.stored = {{used, before},
                    {old_unused, before},
                    {in_flight, started + base::TimeDelta::FromSeconds(1)},
                    {unknown_age, std::nullopt},
                    {at_start, started}};

  SessionParams params;
  params.session_id = "s1";
  params.fetch_url = url::CanonicalURL("https://example.com/reg");
  params.refresh_url = "/refresh";
  params.credentials = {{"auth", "Secure"}};
  params.key_identifier = used;
  auto session = std::get<std::unique_ptr<DeviceBoundSession>>(
      DeviceBoundSession::CreateIfValid(
          params, {env_.GetMockClock(), env_.GetMockTickClock()}));
  store.SaveSession(RegistrableSite(url::CanonicalURL("https://example.com")),
                    *session);

  // The 120 seconds count from the load. Creating keys and saving took no mock time, so 119 is the
  // last second without a listing.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(119));
  EXPECT_EQ(listing.listings, 0);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(listing.listings, 1);
  EXPECT_EQ(listing.deleted, std::vector<SigningKeyId>{old_unused});
  constexpr char kPrefix[] =
      "Crypto.UnexportableKeys.GarbageCollection.DeviceBoundSessions.";
  EXPECT_EQ(HistogramSum(std::string(kPrefix) + "TotalKeyCount"), 5);
  // Counts every key that is kept, not just the one a session holds: used, in_flight, unknown_age
  // and at_start. With the 1 obsolete key that makes the 5 in total.
  EXPECT_EQ(HistogramSum(std::string(kPrefix) + "UsedKeyCount"), 4);
  EXPECT_EQ(HistogramSum(std::string(kPrefix) + "ObsoleteKeyCount"), 1);
  EXPECT_EQ(HistogramSum(std::string(kPrefix) + "ObsoleteKeyDeletionCount"), 1);
}

TEST_F(SessionStoreTest, UnopenableDatabaseLeavesTheStoreInert) {
  // The parent directory does not exist, so the database cannot be opened there.
  auto store = MakeStore(dir_.GetPath().Append("missing").Append("sessions.db"));
  EXPECT_TRUE(Load(*store).empty());
  EXPECT_EQ(store->db_status(), SessionStoreImpl::DbStatus::kFailure);
  const RegistrableSite site(url::CanonicalURL("https://example.com"));
  auto session = Session("s1", "example.com");
  store->SaveSession(site, *session);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  EXPECT_TRUE(store->GetAllSessions().empty());
  // Starts with a value other than the expected one, so a callback that never ran would be
  // noticed. The runner is not drained before the check, so the answer must come inside the call.
  KeyServiceError error = KeyServiceError::kCryptoFailed;
  store->RestoreSessionBindingKey(
      DeviceSessionKey(site, "s1"),
      base::BindSingleUse(
          [](KeyServiceError* out, ServiceErrorOr<SigningKeyId> r) {
            *out = std::get<1>(r);
          },
          &error));
  EXPECT_EQ(error, KeyServiceError::kKeyNotFound);
  // Create yields no store without a key service or without a path.
  EXPECT_FALSE(SessionStore::Create(path_, nullptr));
  EXPECT_FALSE(SessionStore::Create(base::FilePath(), &keys_));
}

}  // namespace
}  // namespace net::device_bound_sessions
