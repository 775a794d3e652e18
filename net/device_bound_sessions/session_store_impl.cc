/*
 * Loads device-bound sessions from an SQLite table on a database sequence, then answers from a
 * cache of one record per site. LoadSessions comes first: saves, deletions and key rebuilds are
 * refused or dropped unless the database opened, and the outcome is held in db_status_. Changes go
 * to the cache, which writes them to disk later, and the destructor flushes what remains before it
 * closes the database. Signing keys are stored in wrapped form and rebuilt on request through the
 * key service. If enabled, a delayed pass after loading deletes stored keys that no cached record
 * refers to.
 */
#include "net/device_bound_sessions/session_store_impl.h"

#include <set>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/process/process.h"
#include "base/task/thread_pool.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {

namespace {

// Read here just for its SchemaVersion parameter, not as an on/off switch for the store.
constinit const base::Feature kDeviceBoundSessions{
    "DeviceBoundSessions", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kUnexportableKeyDeletion{
    "UnexportableKeyDeletion", base::FEATURE_DISABLED_BY_DEFAULT};

constexpr char kSessionTableName[] = "dbsc_session_tbl";
constexpr char kDatabaseTag[] = "DBSCSessions";
constexpr int32_t kDefaultSchemaVersion = 3;
// Handed to the cache as its write delay, so changes made close together can share one write. The
// destructor flushes instead of waiting for it.
constexpr base::TimeDelta kFlushDelay = base::TimeDelta::FromSeconds(2);
constexpr base::TimeDelta kKeyCleanupDelay = base::TimeDelta::FromSeconds(120);

using unexportable_keys::BackgroundTaskPriority;
using unexportable_keys::HasValue;
using unexportable_keys::ServiceErrorOr;

std::vector<uint8_t> SerializeSiteSessions(const proto::SiteSessions& record) {
  std::string bytes = record.SerializeAsString();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Returns nullopt for bytes that do not parse, so a damaged row is told apart from a valid but
// empty record.
std::optional<proto::SiteSessions> ParseSiteSessions(
    std::span<const uint8_t> bytes) {
  proto::SiteSessions record;
  if (!record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return std::nullopt;
  return record;
}

int32_t SchemaVersion() {
  return base::ReadFeatureParamInt(kDeviceBoundSessions,
                                                "SchemaVersion",
                                                kDefaultSchemaVersion);
}

// Uses the injected clock when there is one, so load timing follows the same source of time as the
// sessions and the cache.
base::MonotonicTime MonotonicNow(const SessionClocks& clocks) {
  return clocks.monotonic ? clocks.monotonic->Now() : base::MonotonicNow();
}

}  // namespace

// The defaults come from the running process: key cleanup follows its feature, and the process
// creation time becomes the cutoff that protects recently made keys from that cleanup.
SessionStoreImpl::Options::Options()
    : delete_unused_keys(base::IsFeatureEnabled(kUnexportableKeyDeletion)),
      process_creation_time(base::Process::Current().CreationTime()) {
  database_options.preload = true;
}
SessionStoreImpl::Options::Options(const Options&) = default;
SessionStoreImpl::Options::~Options() = default;

std::unique_ptr<SessionStore> SessionStore::Create(
    const base::FilePath& path,
    unexportable_keys::UnexportableKeysService* key_service) {
  if (!key_service) key_service = SharedDeviceBoundKeyService();
  if (!key_service || path.empty()) return nullptr;
  return std::make_unique<SessionStoreImpl>(path, key_service);
}

// The function-local static is initialized once, even with concurrent first calls, and a null
// result is remembered too: a provider that becomes available later goes unnoticed. The cast on
// nullptr gives both returns of the lambda the same type, which its return type deduction needs.
unexportable_keys::UnexportableKeysService* SharedDeviceBoundKeyService() {
  static unexportable_keys::UnexportableKeysService* const service = [] {
    if (!unexportable_keys::IsKeyProviderAvailable())
      return static_cast<unexportable_keys::UnexportableKeysService*>(nullptr);
    auto* manager = new unexportable_keys::KeyTaskManager();
    return new unexportable_keys::UnexportableKeysService(
        manager, unexportable_keys::KeyServicePurpose::kDeviceBoundSessions);
  }();
  return service;
}

// The initializers build on one another: the table manager takes the task runner, and the cache
// takes the manager and a raw pointer to the table, so the members must stay declared in that
// order. The default runner is sequenced, which keeps database tasks in posting order, may block
// on file access, and holds up shutdown until its posted tasks have run. Nothing is opened until
// LoadSessions.
SessionStoreImpl::SessionStoreImpl(
    base::FilePath path, unexportable_keys::UnexportableKeysService* key_service,
    Options options)
    : key_service_(key_service),
      db_task_runner_(options.db_task_runner
                          ? options.db_task_runner
                          : base::CreateThreadPoolSequencedTaskRunner(
                                {base::MayBlock(), base::TaskPriority::USER_VISIBLE,
                                 base::TaskShutdownBehavior::BLOCK_SHUTDOWN})),
      path_(std::move(path)),
      db_(std::make_unique<sql::Database>(options.database_options, kDatabaseTag)),
      table_manager_(new sqlite_proto::ProtoTableManager(db_task_runner_)),
      session_table_(std::make_unique<Table>(
          kSessionTableName, base::BindReusable(&SerializeSiteSessions),
          base::BindReusable(&ParseSiteSessions))),
      cache_(std::make_unique<Cache>(table_manager_, session_table_.get(),
                                     kFlushDelay, options.clocks.monotonic)),
      clocks_(options.clocks),
      delete_unused_keys_(options.delete_unused_keys),
      process_creation_time_(options.process_creation_time) {}

SessionStoreImpl::~SessionStoreImpl() {
  // The flush has to precede the task posted below, because that task closes the database. Without
  // a successful load there is nothing to write, since saves and deletions return early.
  if (db_status_ == DbStatus::kSuccess) cache_->FlushDataToDisk();
  // The last database task: every earlier one still finds the database.
  // The cache goes with the reply, back on this sequence.
  struct Owned {
    base::TaskRunnerRef<sqlite_proto::ProtoTableManager> manager;
    std::unique_ptr<sql::Database> db;
    std::unique_ptr<Table> table;
  };
  auto owned = std::make_shared<Owned>(
      Owned{table_manager_, std::move(db_), std::move(session_table_)});
  db_task_runner_->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [](std::shared_ptr<Owned> owned) {
            owned->table.reset();
            owned->db->Close();
            owned->db.reset();
            owned->manager = nullptr;
          },
          owned),
      base::BindSingleUse([](std::unique_ptr<Cache>) {}, std::move(cache_)));
}

// Opens the database and fills the cache on the database sequence, then finishes in
// OnDatabaseLoaded on the calling sequence. The raw database and cache pointers stay valid because
// the destructor releases both through a task posted after this one. If the store is gone when the
// reply arrives, the callback is dropped without running.
void SessionStoreImpl::LoadSessions(LoadCallback callback) {
  CHECK(!load_started_) << "sessions are loaded once";
  load_started_ = true;
  const base::MonotonicTime start = MonotonicNow(clocks_);
  // Starts as failure so that each early return in the database task reports one. The reply reads
  // it after that task has ended, so the two sequences do not touch it at once.
  auto status = std::make_shared<DbStatus>(DbStatus::kFailure);
  db_task_runner_->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [](sql::Database* db, std::string path,
             base::TaskRunnerRef<sqlite_proto::ProtoTableManager> manager,
             Cache* cache, std::shared_ptr<DbStatus> status) {
            if (!db->Open(path)) return;
            if (!manager->InitializeOnDbSequence(db, {kSessionTableName},
                                                 SchemaVersion())) {
              return;
            }
            cache->InitializeOnDbSequence(db);
            *status = DbStatus::kSuccess;
          },
          db_.get(), path_.value(), table_manager_, cache_.get(), status),
      base::BindSingleUse(
          [](base::WeakHandle<SessionStoreImpl> store, LoadCallback callback,
             base::MonotonicTime start, std::shared_ptr<DbStatus> status) {
            if (store)
              store->OnDatabaseLoaded(std::move(callback), start, *status);
          },
          weak_factory_.GetWeakHandle(), std::move(callback), start, status));
}

void SessionStoreImpl::OnDatabaseLoaded(LoadCallback callback,
                                        base::MonotonicTime start,
                                        DbStatus status) {
  // Set before the callback runs, so the callback can already save or delete sessions.
  db_status_ = status;
  SessionsMap sessions;
  if (status == DbStatus::kSuccess) {
    std::vector<std::string> rejected;
    sessions = SessionsFromCache(&rejected);
    if (!rejected.empty()) cache_->DeleteData(rejected);
    if (delete_unused_keys_) {
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE,
          base::BindSingleUse(&SessionStoreImpl::DeleteUnusedKeys,
                              weak_factory_.GetWeakHandle()),
          kKeyCleanupDelay);
    }
  }
  // Both histograms are recorded for failed loads as well. The duration includes rebuilding the
  // sessions from the cache but not the work of the callback.
  base::RecordHistogramBoolean("Net.DeviceBoundSessions.SessionStoreLoadSuccess",
                               status == DbStatus::kSuccess);
  base::RecordHistogramCustomTimes(
      "Net.DeviceBoundSessions.SessionStoreLoadDuration",
      MonotonicNow(clocks_) - start, base::TimeDelta::FromMilliseconds(1),
      base::TimeDelta::FromSeconds(10), 50);
  // A failed load still answers, with an empty map, so the caller can't tell it from an empty
  // store by the result alone.
  std::move(callback).Run(std::move(sessions));
}

// Rebuilds session objects from the cached records, accepting or rejecting each site as a whole.
// With two sessions under one site, one lacking a wrapped key, neither is returned and the site
// goes into rejected once. An opaque site or a record that FromStoredRecord turns down has the
// same effect. The cache itself is left alone; the caller decides what to do with the rejected
// sites.
SessionsMap SessionStoreImpl::SessionsFromCache(
    std::vector<std::string>* rejected) const {
  SessionsMap all;
  for (const auto& [site_text, record] : cache_->GetAllCachedData()) {
    RegistrableSite site{std::string_view(site_text)};
    // Sessions gather here first, so those accepted before a bad one are discarded with it.
    SessionsMap row;
    bool usable = !site.opaque();
    for (const auto& [id, stored] : record.sessions()) {
      if (!usable) break;
      std::unique_ptr<DeviceBoundSession> session;
      if (!stored.wrapped_key().empty())
        session = DeviceBoundSession::FromStoredRecord(stored, clocks_);
      if (!session) {
        usable = false;
        break;
      }
      DeviceSessionKey key(site, session->id());
      row.emplace(std::move(key), std::move(session));
    }
    if (!usable) {
      rejected->push_back(site_text);
      continue;
    }
    all.merge(row);
  }
  return all;
}

// Adds the session to its site's record, replacing one with the same id and keeping the others. A
// save without a loaded database is dropped, not queued for later.
void SessionStoreImpl::SaveSession(const RegistrableSite& site,
                                   const DeviceBoundSession& session) {
  if (db_status_ != DbStatus::kSuccess) return;
  const auto* key_id = std::get_if<SigningKeyId>(&session.key_state());
  CHECK(key_id) << "a session is saved only with its key";
  ServiceErrorOr<std::vector<uint8_t>> wrapped =
      key_service_->GetWrappedKey(*key_id);
  if (!HasValue(wrapped)) {
    // A row without its key would be dropped at the next load anyway.
    LOG(WARNING) << "device-bound session not saved: its key has no wrapped "
                    "form (error "
                 << static_cast<int>(std::get<1>(wrapped)) << ")";
    return;
  }
  proto::Session stored = session.ToStoredRecord();
  const std::vector<uint8_t>& bytes = std::get<0>(wrapped);
  stored.set_wrapped_key(std::string(bytes.begin(), bytes.end()));
  // This text is the row key: DeleteSession and RestoreSessionBindingKey must build it the same
  // way to find the row, and SessionsFromCache parses it back into a site.
  const std::string site_text = site.origin().Serialize();
  proto::SiteSessions record;
  cache_->TryGetData(site_text, &record);
  (*record.mutable_sessions())[stored.id()] = std::move(stored);
  cache_->UpdateData(site_text, std::move(record));
}

void SessionStoreImpl::DeleteSession(const DeviceSessionKey& key) {
  if (db_status_ != DbStatus::kSuccess) return;
  const std::string site_text = key.site.origin().Serialize();
  proto::SiteSessions record;
  if (!cache_->TryGetData(site_text, &record) ||
      !record.sessions().contains(key.session_id)) {
    return;
  }
  // Removing the last session removes the row too, so no empty record stays behind. With two
  // sessions, the first deletion rewrites the row and the second deletes it.
  if (record.sessions_size() == 1) {
    cache_->DeleteData({site_text});
    return;
  }
  record.mutable_sessions()->erase(key.session_id);
  cache_->UpdateData(site_text, std::move(record));
}

// Each call builds new session objects from the cache, so changing a returned session does not
// change what is stored; that takes SaveSession.
SessionsMap SessionStoreImpl::GetAllSessions() const {
  if (db_status_ != DbStatus::kSuccess) return {};
  // Bad rows were deleted at load and only valid records are saved, but a
  // session may have expired since: its site's row is left out.
  std::vector<std::string> rejected;
  return SessionsFromCache(&rejected);
}

// For an unknown session or an unloaded database, the callback runs with kKeyNotFound before this
// method returns, so callers must be ready for a synchronous answer. Otherwise it waits in
// pending_restorations_ for OnKeyRestored.
void SessionStoreImpl::RestoreSessionBindingKey(const DeviceSessionKey& key,
                                                KeyCallback callback) {
  proto::SiteSessions record;
  const bool known = db_status_ == DbStatus::kSuccess &&
                     cache_->TryGetData(key.site.origin().Serialize(), &record) &&
                     record.sessions().contains(key.session_id);
  if (!known) {
    std::move(callback).Run(unexportable_keys::KeyServiceError::kKeyNotFound);
    return;
  }
  auto [it, inserted] = pending_restorations_.try_emplace(key);
  it->second.push_back(std::move(callback));
  if (!inserted) return;  // One rebuild serves every waiting caller.
  const std::string& wrapped = record.sessions().at(key.session_id).wrapped_key();
  key_service_->FromWrappedSigningKeyAsync(
      std::span(reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size()),
      BackgroundTaskPriority::kUserVisible,
      base::BindSingleUse(&SessionStoreImpl::OnKeyRestored,
                          weak_factory_.GetWeakHandle(), key));
}

void SessionStoreImpl::OnKeyRestored(DeviceSessionKey key,
                                     ServiceErrorOr<SigningKeyId> result) {
  auto it = pending_restorations_.find(key);
  if (it == pending_restorations_.end()) return;
  // The callbacks are taken out and the entry erased before any of them runs. A callback that asks
  // for the same key again then starts a new rebuild instead of growing the list being walked, and
  // the loop uses locals alone, even if a callback destroys the store.
  std::vector<KeyCallback> callbacks = std::move(it->second);
  pending_restorations_.erase(it);
  for (KeyCallback& callback : callbacks) std::move(callback).Run(result);
}

void SessionStoreImpl::DeleteUnusedKeys() {
  if (db_status_ != DbStatus::kSuccess || !key_service_) return;
  key_service_->ListStoredSigningKeysAsync(
      BackgroundTaskPriority::kBestEffort,
      base::BindSingleUse(&SessionStoreImpl::OnStoredKeysListed,
                          weak_factory_.GetWeakHandle()));
}

// Picks the stored keys to delete: those whose wrapped bytes appear in no cached record and which
// were made before this process started. The records are read now, not at load time, so sessions
// saved during the delay count as using their keys.
void SessionStoreImpl::OnStoredKeysListed(
    ServiceErrorOr<std::vector<SigningKeyId>> result) {
  if (!HasValue(result) || std::get<0>(result).empty()) return;
  const std::vector<SigningKeyId>& listed = std::get<0>(result);
  std::set<std::string> in_use;
  for (const auto& [site, record] : cache_->GetAllCachedData()) {
    for (const auto& [id, session] : record.sessions()) {
      if (!session.wrapped_key().empty()) in_use.insert(session.wrapped_key());
    }
  }
  std::vector<SigningKeyId> obsolete;
  for (const SigningKeyId& id : listed) {
    // Keys are matched by their wrapped bytes because the records hold those and not the service's
    // key ids.
    ServiceErrorOr<std::vector<uint8_t>> wrapped = key_service_->GetWrappedKey(id);
    std::string bytes;
    if (HasValue(wrapped))
      bytes.assign(std::get<0>(wrapped).begin(), std::get<0>(wrapped).end());
    if (in_use.contains(bytes)) continue;
    // A key made by this process may belong to a registration that has not
    // saved its session yet; one of unknown age might too.
    ServiceErrorOr<base::WallTime> created = key_service_->GetKeyCreationTime(id);
    // The comparison is strict. For a process created at 10:00, an unreferenced key from 9:50 is
    // deleted, while one from 10:00 or 10:05 is kept.
    if (!HasValue(created) ||
        !(std::get<0>(created) < process_creation_time_)) {
      continue;
    }
    obsolete.push_back(id);
  }
  const int32_t total = static_cast<int32_t>(listed.size());
  const int32_t unused = static_cast<int32_t>(obsolete.size());
  base::RecordHistogramCustomCounts(
      "Crypto.UnexportableKeys.GarbageCollection.DeviceBoundSessions.TotalKeyCount",
      total, 1, 100, 50);
  // Used means not chosen for deletion, so it includes unreferenced keys spared for their age.
  // With 5 keys listed and 2 obsolete, the counts are 5, 3 and 2.
  base::RecordHistogramCustomCounts(
      "Crypto.UnexportableKeys.GarbageCollection.DeviceBoundSessions.UsedKeyCount",
      total - unused, 1, 100, 50);
  base::RecordHistogramCustomCounts(
      "Crypto.UnexportableKeys.GarbageCollection.DeviceBoundSessions."
      "ObsoleteKeyCount",
      unused, 1, 100, 50);
  // Called even when nothing is obsolete. A failed deletion is recorded as a count of 0, and the
  // reply uses no store state, so it needs no weak handle.
  key_service_->DeleteSigningKeysAsync(
      obsolete, BackgroundTaskPriority::kBestEffort,
      base::BindSingleUse([](ServiceErrorOr<uint64_t> deleted) {
        base::RecordHistogramCustomCounts(
            "Crypto.UnexportableKeys.GarbageCollection.DeviceBoundSessions."
            "ObsoleteKeyDeletionCount",
            HasValue(deleted) ? static_cast<int32_t>(std::get<0>(deleted)) : 0,
            1, 100, 50);
      }));
}

}  // namespace net::device_bound_sessions
