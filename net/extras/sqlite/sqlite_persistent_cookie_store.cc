/*
 * Deletes the cookies of a list of origins from an SQLite file on a background sequence. The store
 * forwards to a reference-counted Backend, which answers at once for an empty list, works in place
 * when already on the background sequence, and otherwise posts the work and gets the result back
 * in a reply. The database is opened on first use, and the connection is touched on the background
 * sequence, as BackgroundDeleteAllInList checks.
 */
#include "net/extras/sqlite/sqlite_persistent_cookie_store.h"

#include <sys/stat.h>

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/cookies/cookie_rules.h"
#include "sql/database.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace net {

SqlitePersistentCookieStore::SqlitePersistentCookieStore(
    std::string path,
    base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner,
    sql::DatabaseOptions options)
    : backend_(new Backend(std::move(path), std::move(background_task_runner),
                           std::move(options))) {}

sql::DatabaseOptions SqlitePersistentCookieStore::DefaultOptions() {
  sql::DatabaseOptions options;
  options.exclusive_locking = false;
  return options;
}

SqlitePersistentCookieStore::~SqlitePersistentCookieStore() = default;

void SqlitePersistentCookieStore::DeleteAllInList(
    const CookieOriginList& origins, DeletionCallback callback) {
  backend_->DeleteAllInList(origins, std::move(callback));
}

SqlitePersistentCookieStore::Backend::Backend(
    std::string path,
    base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner,
    sql::DatabaseOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      background_task_runner_(std::move(background_task_runner)) {
  // The methods below use the runner without testing it for null.
  CHECK(background_task_runner_);
}

SqlitePersistentCookieStore::Backend::~Backend() = default;

// Relaxed order is enough here: whoever adds a reference already reaches the object through an
// existing one or has just made it.
void SqlitePersistentCookieStore::Backend::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void SqlitePersistentCookieStore::Backend::ReleaseReference() const {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference. The acquire-release order makes writes by earlier holders visible before the
  // delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SqlitePersistentCookieStore::Backend::DeleteAllInList(
    const CookieOriginList& origins, DeletionCallback callback) {
  if (origins.empty()) {
    // Runs before DeleteAllInList returns, without a look at the database.
    if (callback) std::move(callback).Run(true);
    return;
  }
  if (background_task_runner_->IsOnCurrentSequence()) {
    bool all = BackgroundDeleteAllInList(origins);
    if (callback) std::move(callback).Run(all);
    return;
  }
  // Written by the task and read by the reply, which runs after the task has finished, so the
  // plain bool needs no lock.
  auto all = std::make_shared<bool>(false);
  bool posted = background_task_runner_->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [](base::TaskRunnerRef<Backend> backend, CookieOriginList origins,
             std::shared_ptr<bool> all) {
            *all = backend->BackgroundDeleteAllInList(origins);
          },
          base::TaskRunnerRef<Backend>(this), origins, all),
      base::BindSingleUse(
          [](DeletionCallback callback, std::shared_ptr<bool> all) {
            if (callback) std::move(callback).Run(*all);
          },
          std::move(callback), all));
  if (!posted) {
    LOG(WARNING) << "Failed to post task from DeleteAllInList to "
                    "background_task_runner_.";
  }
}

bool SqlitePersistentCookieStore::Backend::PostBackgroundTask(
    const base::SourceLocation& from_here, base::SingleUseClosure task) {
  if (!background_task_runner_->PostTask(from_here, std::move(task))) {
    LOG(WARNING) << "Failed to post task from " << from_here.ToString()
                 << " to background_task_runner_.";
    return false;
  }
  return true;
}

bool SqlitePersistentCookieStore::Backend::EnsureDatabase() {
  if (db_) return db_->is_open();
  if (tried_to_open_) return false;
  // Set before the attempt, so a failure is remembered as well: a file that appears later is not
  // picked up by this backend.
  tried_to_open_ = true;
  struct stat info;
  // A missing file ends here, before an open that could create it.
  if (stat(path_.c_str(), &info) != 0) return false;
  db_ = std::make_unique<sql::Database>(options_, "Cookie");
  if (!db_->Open(path_)) {
    // Keeps the rule that a non-null db_ has been opened; later calls then stop at tried_to_open_.
    db_.reset();
    return false;
  }
  return true;
}

bool SqlitePersistentCookieStore::Backend::BackgroundDeleteAllInList(
    const CookieOriginList& origins) {
  CHECK(background_task_runner_->IsOnCurrentSequence());
  if (!EnsureDatabase()) return true;  // Nothing stored, nothing to delete.
  // The store's pending writes would be committed here; this program has
  // no write path, so there are none.
  sql::Statement statement(db_->GetCachedStatement(
      SQL_FROM_HERE, "DELETE FROM cookies WHERE host_key=? AND is_secure=?"));
  // Checked before the transaction begins, so this exit leaves none open.
  if (!statement.is_valid()) {
    LOG(WARNING) << "Unable to delete cookies on shutdown.";
    return false;
  }
  sql::Transaction transaction(db_.get());
  if (!transaction.Begin()) {
    LOG(WARNING) << "Unable to delete cookies on shutdown.";
    return false;
  }
  // Turns false when a row deletion fails, but the loop goes on and the other deletions are still
  // committed. An origin without matching rows is no failure.
  bool all = true;
  for (const CookieOrigin& origin : origins) {
    // An origin whose host makes no valid URL is passed over without affecting the result; its
    // rows stay.
    if (!CookieDomainToUrl(origin.host, origin.secure).is_valid()) continue;
    // The one prepared statement serves every origin. SQLite refuses new bindings on a statement
    // that has run and was not reset, so this comes before the binds.
    statement.Reset(true);
    statement.BindString(0, origin.host);
    statement.BindInt(1, origin.secure ? 1 : 0);
    if (!statement.Run()) {
      LOG(WARNING) << "Could not delete a cookie from the DB.";
      all = false;
    }
  }
  // Without the commit none of the deletions last, so its failure overrides `all`.
  if (!transaction.Commit()) {
    LOG(WARNING) << "Unable to delete cookies on shutdown.";
    return false;
  }
  return all;
}

}  // namespace net
