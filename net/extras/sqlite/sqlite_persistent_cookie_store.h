// The persistent cookie store over an SQLite cookie database. This program
// carries only its shutdown path: deleting every cookie of a list of
// origins (their session cookies must not survive), on the store's
// background sequence and inside one transaction.

#ifndef NET_EXTRAS_SQLITE_SQLITE_PERSISTENT_COOKIE_STORE_H_
#define NET_EXTRAS_SQLITE_SQLITE_PERSISTENT_COOKIE_STORE_H_

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_runner.h"
#include "sql/database.h"

namespace net {

// A cookie's domain key and whether it was set over a secure scheme; a
// row matches when its host_key and is_secure are both equal.
struct CookieOrigin {
  std::string host;
  bool secure = false;
};
using CookieOriginList = std::list<CookieOrigin>;

class SqlitePersistentCookieStore {
 public:
  // Told whether every row deletion and the commit succeeded.
  using DeletionCallback = base::SingleUseCallback<void(bool all_deleted)>;

  // `path` names an existing cookie database; none is created. The
  // database is opened with `options` on `background_task_runner` when
  // first needed.
  SqlitePersistentCookieStore(
      std::string path,
      base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner,
      sql::DatabaseOptions options = DefaultOptions());

  static sql::DatabaseOptions DefaultOptions();
  SqlitePersistentCookieStore(const SqlitePersistentCookieStore&) = delete;
  SqlitePersistentCookieStore& operator=(const SqlitePersistentCookieStore&) =
      delete;
  ~SqlitePersistentCookieStore();

  // `callback` (may be null) runs on the calling sequence when done.
  void DeleteAllInList(const CookieOriginList& origins,
                       DeletionCallback callback = {});

  class Backend;

 private:
  base::TaskRunnerRef<Backend> backend_;
};

// The part that lives on the background sequence; shared with the posted
// tasks, which keep it alive until they have run.
class SqlitePersistentCookieStore::Backend {
 public:
  Backend(std::string path,
          base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner,
          sql::DatabaseOptions options);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  void DeleteAllInList(const CookieOriginList& origins,
                       DeletionCallback callback);
  // Background sequence only. True when every deletion and the commit
  // succeeded (also when there is no database to delete from).
  [[nodiscard]] bool BackgroundDeleteAllInList(const CookieOriginList& origins);
  [[nodiscard]] bool PostBackgroundTask(const base::SourceLocation& from_here,
                                        base::SingleUseClosure task);

 private:
  ~Backend();
  // Opens the existing database once; false when there is none.
  [[nodiscard]] bool EnsureDatabase();

  mutable std::atomic<int32_t> ref_count_{0};
  const std::string path_;
  const sql::DatabaseOptions options_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner_;
  std::unique_ptr<sql::Database> db_;  // Background sequence only.
  bool tried_to_open_ = false;
};

}  // namespace net

#endif  // NET_EXTRAS_SQLITE_SQLITE_PERSISTENT_COOKIE_STORE_H_
