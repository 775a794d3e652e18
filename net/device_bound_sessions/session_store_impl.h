// The session store over SQLite (see SessionStore).

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_IMPL_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_IMPL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "components/sqlite_proto/key_value_table.h"
#include "components/sqlite_proto/proto_table_manager.h"
#include "net/device_bound_sessions/key_value_proto_cache.h"
#include "net/device_bound_sessions/session_store.h"
#include "sql/database.h"

namespace net::device_bound_sessions {

namespace proto {
class SiteSessions;
}

class SessionStoreImpl : public SessionStore {
 public:
  enum class SessionStoreDbStatus { kSuccess = 0, kFailure = 1, kNotLoaded = 2 };
  using DbStatus = SessionStoreDbStatus;

  // What tests may change; production uses the defaults.
  struct Options {
    Options();
    Options(const Options&);
    ~Options();

    // Null: a sequence of the thread pool that may block.
    base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner;
    sql::DatabaseOptions database_options;
    SessionClocks clocks;
    // The key clean-up after loading ("UnexportableKeyDeletion").
    bool delete_unused_keys;
    // Keys created at or after this time belong to this process (a
    // registration may still be on its way to saving one) and survive the
    // clean-up. Defaults to the process's start; null when that cannot be
    // read, which keeps every key of known age.
    base::WallTime process_creation_time;
  };

  SessionStoreImpl(base::FilePath path,
                   unexportable_keys::UnexportableKeysService* key_service,
                   Options options = Options());
  ~SessionStoreImpl() override;

  void LoadSessions(LoadCallback callback) override;
  void SaveSession(const RegistrableSite& site,
                   const DeviceBoundSession& session) override;
  void DeleteSession(const DeviceSessionKey& key) override;
  SessionsMap GetAllSessions() const override;
  void RestoreSessionBindingKey(const DeviceSessionKey& key,
                                KeyCallback callback) override;

  DbStatus db_status() const { return db_status_; }

 private:
  using Table = sqlite_proto::KeyValueProtoTable<proto::SiteSessions>;
  using Cache = KeyValueProtoCache<proto::SiteSessions>;

  void OnDatabaseLoaded(LoadCallback callback, base::MonotonicTime start,
                        DbStatus status);
  // The sessions of every usable row; the keys of the other rows go to
  // `rejected`.
  SessionsMap SessionsFromCache(std::vector<std::string>* rejected) const;
  void OnKeyRestored(DeviceSessionKey key,
                     unexportable_keys::ServiceErrorOr<SigningKeyId> result);
  void DeleteUnusedKeys();
  void OnStoredKeysListed(
      unexportable_keys::ServiceErrorOr<std::vector<SigningKeyId>> result);

  unexportable_keys::UnexportableKeysService* const key_service_;
  base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner_;
  const base::FilePath path_;
  std::unique_ptr<sql::Database> db_;
  base::TaskRunnerRef<sqlite_proto::ProtoTableManager> table_manager_;
  std::unique_ptr<Table> session_table_;
  std::unique_ptr<Cache> cache_;
  DbStatus db_status_ = DbStatus::kNotLoaded;
  std::map<DeviceSessionKey, std::vector<KeyCallback>> pending_restorations_;
  const SessionClocks clocks_;
  const bool delete_unused_keys_;
  const base::WallTime process_creation_time_;
  bool load_started_ = false;
  base::WeakHandleFactory<SessionStoreImpl> weak_factory_{this};
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_IMPL_H_
