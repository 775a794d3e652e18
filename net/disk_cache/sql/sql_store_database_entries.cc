// The entry operations of SqlStoreDatabase: create, find, doom, delete and
// enumerate the rows of `resources`, keeping the store status exact.
// A statement that fails while its rows are read is an error, never a
// short answer.

#include <algorithm>
#include <limits>

#include "base/metrics/histogram_functions.h"
#include "net/disk_cache/sql/sql_store_database.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// Fills two neighbouring parameters, the hash at `first` and the key text at `first + 1`, so a
// statement must name cache_key_hash directly before cache_key. Both are compared because
// different keys can share a hash.
void BindKey(sql::Statement& statement, int first, const SqlCacheKey& key) {
  statement.BindInt(first, key.hash());
  statement.BindString(first + 1, key.string());
}

// A column's blob is valid only until its statement steps again or is reset. The copy gives the
// caller bytes that outlive the statement.
base::RefCountedMemoryRef<> CopyHead(std::span<const uint8_t> head) {
  return base::RefCountedMemoryRef<>(
      new base::RefCountedBytes(std::vector<uint8_t>(head.begin(), head.end())));
}

// The additive inverse, unless it overflows.
std::optional<int64_t> Negate(int64_t value) {
  // The smallest int64_t has no positive counterpart, and negating it would be undefined
  // behaviour. Callers treat the empty result as a sign that the stored sizes are corrupt.
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

// Has three outcomes: an error, an empty optional when no live row has the key, or the entry. It
// opens no transaction of its own, so it can run alone or inside the one CreateEntryInternal
// holds. Should several live rows share the key, the descending order picks the one with the
// highest res_id.
SqlStoreResult<std::optional<EntryInfo>> SqlStoreDatabase::OpenEntryInternal(
    const SqlCacheKey& key) {
  sql::Statement statement(db_.GetCachedStatement(
      SQL_FROM_HERE,
      "SELECT res_id,last_used,body_end,check_sum,head FROM resources WHERE "
      "cache_key_hash=? AND cache_key=? AND doomed=0 ORDER BY res_id DESC"));
  BindKey(statement, 0, key);
  // Step() returns false both at the end of the rows and on failure; only Succeeded() tells a
  // missing entry from a broken read.
  if (!statement.Step()) {
    if (!statement.Succeeded()) return Error::kFailedToExecute;
    return std::optional<EntryInfo>();
  }
  std::span<const uint8_t> head = statement.ColumnBlob(4);
  // The checksum covers the head together with the key's hash, so a head that belongs to another
  // key is unlikely to pass. A mismatch is an error and not "not found", which keeps
  // OpenOrCreateEntry from adding a second row for the key.
  if (statement.ColumnInt(3) != SqlCacheCheckSum(head, key.hash()))
    return Error::kCheckSumError;
  EntryInfo info;
  info.res_id = statement.ColumnInt64(0);
  info.last_used = base::WallTime::FromMicroseconds(statement.ColumnInt64(1));
  info.body_end = statement.ColumnInt64(2);
  info.head = CopyHead(head);
  info.opened = true;
  return std::optional<EntryInfo>(std::move(info));
}

SqlStoreResult<std::optional<EntryInfo>> SqlStoreDatabase::OpenEntry(
    const SqlCacheKey& key, base::MonotonicTime posted) {
  using Result = SqlStoreResult<std::optional<EntryInfo>>;
  // RunOperation takes one callback for the trace arguments at the start, one for the work and one
  // for the arguments at the end. This lookup leaves the corruption flag alone; a bad head is
  // reported through the returned error.
  return RunOperation<Result>(
      "SqlBackend.OpenEntry", "OpenEntry", posted,
      [&](TraceArgs& args) { AddStatus(args); },
      [&](bool&) { return OpenEntryInternal(key); },
      [&](TraceArgs& args, const Result& result, bool) {
        if (result.has_value()) {
          if (result.value())
            AddEntryInfo(args, *result.value());
          else
            args.SetString("entry_info", "not found");
        }
        AddStatus(args);
      });
}

// Looks the key up and creates a row only when the lookup succeeded and found nothing. The
// `opened` field of the result tells the caller which of the two happened.
ResultWithStatus<SqlStoreResult<EntryInfo>> SqlStoreDatabase::OpenOrCreateEntry(
    const SqlCacheKey& key, base::WallTime creation_time,
    base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<EntryInfo>>(
      "SqlBackend.OpenOrCreateEntry", "OpenOrCreateEntry", posted,
      [&](TraceArgs& args) { AddStatus(args); },
      [&](bool& corruption) -> SqlStoreResult<EntryInfo> {
        auto found = OpenEntryInternal(key);
        if (!found.has_value()) return found.error();
        if (found.value()) return std::move(*found.value());
        // The lookup has just shown that no live row exists, so `false` skips a second one inside
        // CreateEntryInternal.
        return CreateEntryInternal(key, creation_time, false,
                                   corruption);
      },
      EntryInfoOutcome());
  // The status is read after the operation has run, so the caller gets the counters as this
  // operation left them, also when it failed.
  return {std::move(result), store_status_};
}

// With `may_exist` set, a live row for the key gives kAlreadyExists. Without it no lookup is made,
// and the caller answers for the key being new.
ResultWithStatus<SqlStoreResult<EntryInfo>> SqlStoreDatabase::CreateEntry(
    const SqlCacheKey& key, base::WallTime creation_time, bool may_exist,
    base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<EntryInfo>>(
      "SqlBackend.CreateEntry", "CreateEntry", posted,
      [&](TraceArgs& args) { AddStatus(args); },
      [&](bool& corruption) {
        return CreateEntryInternal(key, creation_time, may_exist, corruption);
      },
      EntryInfoOutcome());
  return {std::move(result), store_status_};
}

// Inserts the row and adjusts the counters in one transaction. A return before the commit lets the
// transaction's destructor roll back, so a failed step leaves no row behind.
SqlStoreResult<EntryInfo> SqlStoreDatabase::CreateEntryInternal(
    const SqlCacheKey& key, base::WallTime creation_time, bool may_exist,
    bool& corruption) {
  sql::Transaction transaction(&db_);
  if (!transaction.Begin()) return Error::kFailedToStartTransaction;
  if (may_exist) {
    // The lookup runs inside the transaction that does the insert, so both see the same state of
    // the table.
    auto found = OpenEntryInternal(key);
    if (!found.has_value()) return found.error();
    if (found.value()) return Error::kAlreadyExists;
  }
  // A new entry has neither body nor head, so it is charged for its key alone: an 8-byte key adds
  // one entry and 8 bytes. Later writes add their own bytes to this.
  const int64_t key_size = static_cast<int64_t>(key.string().size());
  std::optional<ResId> res_id =
      InsertResource(key, creation_time, 0, key_size, false);
  if (!res_id) return Error::kFailedToExecute;
  // This call also ends the transaction, so the row and the counters are stored together or not at
  // all.
  Error error = UpdateStoreStatusAndCommit(transaction, 1, key_size, corruption);
  if (error != Error::kOk) return error;
  EntryInfo info;
  info.res_id = *res_id;
  info.last_used = creation_time;
  info.opened = false;
  return info;
}

// Marks a live row as doomed and takes it out of the counters; its row and blobs stay until
// DeleteDoomedEntry removes them. The row is found by `res_id` alone, and the key is not used.
ResultWithStatus<SqlStoreError> SqlStoreDatabase::DoomEntry(
    const SqlCacheKey&, ResId res_id, base::MonotonicTime posted) {
  Error result = RunOperation<Error>(
      "SqlBackend.DoomEntry", "DoomEntry", posted,
      [&](TraceArgs& args) {
        args.SetInteger("res_id", res_id);
        AddStatus(args);
      },
      [&](bool& corruption) {
    sql::Transaction transaction(&db_);
    if (!transaction.Begin()) return Error::kFailedToStartTransaction;
    std::optional<int64_t> usage;
    {
      // The condition `doomed=0` makes a second call for the same row match nothing, so its bytes
      // are not subtracted twice. RETURNING hands back the usage from the very row that was
      // changed.
      sql::Statement doom(db_.GetCachedStatement(
          SQL_FROM_HERE,
          "UPDATE resources SET doomed=1 WHERE res_id=? AND doomed=0 "
          "RETURNING bytes_usage"));
      doom.BindInt64(0, res_id);
      if (doom.Step()) {
        usage = doom.ColumnInt64(0);
        // The second Step() runs the statement to its end, and the check holds because a res_id
        // names at most one row. A failure in that step also returns false and is caught by
        // Succeeded() below.
        CHECK(!doom.Step());
      }
      if (!doom.Succeeded()) return Error::kFailedToExecute;
    }
    // No row matched, so nothing changed; the commit just closes the transaction. A failed commit
    // takes precedence over kNotFound.
    if (!usage) {
      return transaction.Commit() ? Error::kNotFound
                                  : Error::kFailedToCommitTransaction;
    }
    // A usage of 15 becomes a change of -1 entry and -15 bytes. A value that cannot be negated
    // cannot be a real size, so it is flagged as corruption and the totals are recalculated
    // instead of adjusted.
    std::optional<int64_t> delta = Negate(*usage);
    if (!delta) {
      corruption = true;
      return RecalculateStoreStatusAndCommit(transaction);
    }
    return UpdateStoreStatusAndCommit(transaction, -1, *delta, corruption);
      },
      [&](TraceArgs& args, Error, bool corruption) {
        AddStatus(args);
        args.SetBoolean("corruption_detected", corruption);
      });
  return {result, store_status_};
}

// Opens no transaction and leaves the counters alone; callers run it inside theirs. Finding no
// blobs still counts as success, since an entry may have no body.
bool SqlStoreDatabase::DeleteBlobsByResId(ResId res_id) {
  TRACE_EVENT("disk_cache", "SqlBackend.DeleteBlobsByResId", "res_id", res_id);
  sql::Statement statement(db_.GetCachedStatement(
      SQL_FROM_HERE, "DELETE FROM blobs WHERE res_id=?"));
  statement.BindInt64(0, res_id);
  return statement.Run();
}

// Stops at the first failure, when earlier ids may already have lost their blobs. The caller must
// then leave without committing so that those deletions are undone. An empty list succeeds.
bool SqlStoreDatabase::DeleteBlobsByResIds(const std::vector<ResId>& ids) {
  TRACE_EVENT("disk_cache", "SqlBackend.DeleteBlobsByResIds");
  for (ResId id : ids) {
    if (!DeleteBlobsByResId(id)) return false;
  }
  return true;
}

// Removes the row whether it is doomed or live, and does not touch the counters, so a caller
// removing live rows has to subtract them itself.
bool SqlStoreDatabase::DeleteResourceByResId(ResId res_id) {
  TRACE_EVENT("disk_cache", "SqlBackend.DeleteResourceByResId");
  sql::Statement remove(db_.GetCachedStatement(
      SQL_FROM_HERE, "DELETE FROM resources WHERE res_id=?"));
  remove.BindInt64(0, res_id);
  return remove.Run();
}

// Follows the same rule as DeleteBlobsByResIds: false may mean a partly handled list, which only a
// rollback makes good.
bool SqlStoreDatabase::DeleteResourcesByResIds(const std::vector<ResId>& ids) {
  TRACE_EVENT("disk_cache", "SqlBackend.DeleteResourcesByResIds");
  for (ResId id : ids) {
    if (!DeleteResourceByResId(id)) return false;
  }
  return true;
}

// Removes a doomed row together with its blobs. DoomEntry already took the entry out of the
// counters, so this path commits directly; going through UpdateStoreStatusAndCommit with a
// negative change would subtract it twice.
ResultWithStatus<SqlStoreError> SqlStoreDatabase::DeleteDoomedEntry(
    const SqlCacheKey&, ResId res_id, base::MonotonicTime posted) {
  Error result = RunOperation<Error>(
      "SqlBackend.DeleteDoomedEntry", "DeleteDoomedEntry", posted,
      [&](TraceArgs& args) {
        args.SetInteger("res_id", res_id);
        AddStatus(args);
      },
      [&](bool&) {
    sql::Transaction transaction(&db_);
    if (!transaction.Begin()) return Error::kFailedToStartTransaction;
    {
      // The condition `doomed=1` keeps a live row from being deleted here without its counters
      // being adjusted; such a row gives kNotFound.
      sql::Statement remove(db_.GetCachedStatement(
          SQL_FROM_HERE, "DELETE FROM resources WHERE res_id=? AND doomed=1"));
      remove.BindInt64(0, res_id);
      if (!remove.Run()) return Error::kFailedToExecute;
    }
    // Has to be read before DeleteBlobsByResId runs, because that statement replaces the count
    // with its own.
    int64_t changed = db_.LastStatementChangeCount();
    CHECK_LE(changed, 1);
    if (changed == 0) {
      return transaction.Commit() ? Error::kNotFound
                                  : Error::kFailedToCommitTransaction;
    }
    if (!DeleteBlobsByResId(res_id)) return Error::kFailedToExecute;
    return transaction.Commit() ? Error::kOk : Error::kFailedToCommitTransaction;
      },
      StatusOutcome<Error>());
  return {result, store_status_};
}

// Shared last step of the bulk deletions. Three rows with 48 bytes between them become a change of
// -3 and -48. When the sum overflowed or cannot be negated, it is no longer usable as a change, so
// corruption is flagged and the totals are recalculated in the same transaction.
Error SqlStoreDatabase::CommitBulkRemoval(sql::Transaction& transaction,
                                          int64_t count, int64_t removed_size,
                                          bool overflow, bool& corruption) {
  std::optional<int64_t> delta = Negate(removed_size);
  if (overflow || !delta) {
    corruption = true;
    return RecalculateStoreStatusAndCommit(transaction);
  }
  return UpdateStoreStatusAndCommit(transaction, -count, *delta, corruption);
}

// Deletes the live rows of a key outright, without the doomed stage, and returns their ids. Doomed
// rows with the same key are left for DeleteDoomedEntry.
ResultWithStatus<SqlStoreResult<std::vector<ResId>>>
SqlStoreDatabase::DeleteLiveEntry(const SqlCacheKey& key,
                                  base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<std::vector<ResId>>>(
      "SqlBackend.DeleteLiveEntry", "DeleteLiveEntry", posted,
      [&](TraceArgs& args) { AddStatus(args); },
      [&](bool& corruption) -> SqlStoreResult<std::vector<ResId>> {
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        std::vector<ResId> ids;
        int64_t sum = 0;
        bool overflow = false;
        {
          sql::Statement remove(db_.GetCachedStatement(
              SQL_FROM_HERE,
              "DELETE FROM resources WHERE cache_key_hash=? AND cache_key=? "
              "AND doomed=0 RETURNING res_id,bytes_usage"));
          BindKey(remove, 0, key);
          while (remove.Step()) {
            ids.push_back(remove.ColumnInt64(0));
            // On overflow the builtin stores a wrapped sum, so `|=` keeps the flag set even if
            // later additions fit.
            overflow |= __builtin_add_overflow(sum, remove.ColumnInt64(1), &sum);
          }
          if (!remove.Succeeded()) return Error::kFailedToExecute;
        }
        // Here an empty list means kNotFound, whereas DeleteLiveEntriesBetween reports an empty
        // range as success with no ids.
        if (ids.empty()) {
          if (!transaction.Commit()) return Error::kFailedToCommitTransaction;
          return Error::kNotFound;
        }
        if (!DeleteBlobsByResIds(ids)) return Error::kFailedToExecute;
        if (Error error = CommitBulkRemoval(
                transaction, static_cast<int64_t>(ids.size()), sum, overflow,
                corruption);
            error != Error::kOk) {
          return error;
        }
        return ids;
      },
      [&](TraceArgs& args, const SqlStoreResult<std::vector<ResId>>& ids,
          bool corruption) {
        if (ids.has_value()) {
          args.SetInteger("doomed_entry_count",
                          static_cast<int64_t>(ids.value().size()));
        }
        AddStatus(args);
        args.SetBoolean("corruption_detected", corruption);
      });
  return {std::move(result), store_status_};
}

// Empties both tables, doomed rows included. The two deletions and the new counters share one
// transaction, so a failure in the second does not leave rows without their blobs.
ResultWithStatus<SqlStoreError> SqlStoreDatabase::DeleteAllEntries(
    base::MonotonicTime posted) {
  Error result =
      RunOperation<Error>(
          "SqlBackend.DeleteAllEntries", "DeleteAllEntries", posted,
          [&](TraceArgs& args) { AddStatus(args); },
          [&](bool& corruption) {
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        {
          sql::Statement resources(
              db_.GetCachedStatement(SQL_FROM_HERE, "DELETE FROM resources"));
          if (!resources.Run()) return Error::kFailedToExecute;
        }
        {
          sql::Statement blobs(
              db_.GetCachedStatement(SQL_FROM_HERE, "DELETE FROM blobs"));
          if (!blobs.Run()) return Error::kFailedToExecute;
        }
        // Subtracts the current totals from themselves: with 2 entries and 128 bytes the change is
        // -2 and -128, which gives zero. The count is cast first so that the negation is done in
        // signed 64 bits.
        return UpdateStoreStatusAndCommit(
            transaction, -static_cast<int64_t>(store_status_.entry_count),
            -store_status_.total_size, corruption);
          },
          StatusOutcome<Error>());
  return {result, store_status_};
}

ResultWithStatus<SqlStoreResult<std::vector<ResId>>>
SqlStoreDatabase::DeleteLiveEntriesBetween(base::WallTime initial_time,
                                           base::WallTime end_time,
                                           std::vector<ResId> excluded,
                                           base::MonotonicTime posted) {
  // The binary search below gives wrong answers on an unsorted list, which could delete an entry
  // the caller meant to keep.
  CHECK(std::is_sorted(excluded.begin(), excluded.end()));
  auto result = RunOperation<SqlStoreResult<std::vector<ResId>>>(
      "SqlBackend.DeleteLiveEntriesBetween", "DeleteLiveEntriesBetween", posted,
      [&](TraceArgs& args) {
        args.SetInteger("initial_time", initial_time.ToMicroseconds());
        args.SetInteger("end_time", end_time.ToMicroseconds());
        args.SetInteger("excluded_res_ids_size",
                        static_cast<int64_t>(excluded.size()));
        AddStatus(args);
      },
      [&](bool& corruption) -> SqlStoreResult<std::vector<ResId>> {
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        std::vector<ResId> ids;
        int64_t sum = 0;
        bool overflow = false;
        {
          // The range includes its start and excludes its end: for 10 to 30, rows last used at 10
          // and 20 match and one at 30 does not. Adjacent ranges therefore do not overlap.
          sql::Statement select(db_.GetCachedStatement(
              SQL_FROM_HERE,
              "SELECT res_id,bytes_usage FROM resources WHERE last_used>=? "
              "AND last_used<? AND doomed=0"));
          select.BindInt64(0, initial_time.ToMicroseconds());
          select.BindInt64(1, end_time.ToMicroseconds());
          while (select.Step()) {
            ResId id = select.ColumnInt64(0);
            // An excluded row is left out of both the list and the sum, so it stays in the table
            // and in the counters.
            if (std::binary_search(excluded.begin(), excluded.end(), id))
              continue;
            ids.push_back(id);
            overflow |= __builtin_add_overflow(sum, select.ColumnInt64(1), &sum);
          }
          // A partial list must not be deleted and committed as if it were
          // the whole range: the transaction rolls back.
          if (!select.Succeeded()) return Error::kFailedToExecute;
        }
        // The ids were collected first because the exclusions are known only in memory. If either
        // deletion fails, the return rolls back both.
        if (!DeleteBlobsByResIds(ids) || !DeleteResourcesByResIds(ids))
          return Error::kFailedToExecute;
        if (Error error = CommitBulkRemoval(
                transaction, static_cast<int64_t>(ids.size()), sum, overflow,
                corruption);
            error != Error::kOk) {
          return error;
        }
        return ids;
      },
      [&](TraceArgs& args, const SqlStoreResult<std::vector<ResId>>& ids,
          bool) {
        if (ids.has_value()) {
          args.SetInteger("doomed_entry_count",
                          static_cast<int64_t>(ids.value().size()));
        }
        AddStatus(args);
      });
  return {std::move(result), store_status_};
}

// Changes only the time of the key's live rows. Neither the entry count nor the sizes depend on
// it, so the transaction commits directly and the result carries no status.
SqlStoreError SqlStoreDatabase::UpdateEntryLastUsedByKey(
    const SqlCacheKey& key, base::WallTime last_used,
    base::MonotonicTime posted) {
  return RunOperation<Error>(
      "SqlBackend.UpdateEntryLastUsedByKey", "UpdateEntryLastUsedByKey",
      posted,
      [&](TraceArgs& args) {
        args.SetInteger("last_used", last_used.ToMicroseconds());
      },
      [&](bool&) {
    sql::Transaction transaction(&db_);
    if (!transaction.Begin()) return Error::kFailedToStartTransaction;
    {
      sql::Statement update(db_.GetCachedStatement(
          SQL_FROM_HERE,
          "UPDATE resources SET last_used=? WHERE cache_key_hash=? AND "
          "cache_key=? AND doomed=0"));
      update.BindInt64(0, last_used.ToMicroseconds());
      // The key starts at parameter 1 here because the new time takes parameter 0.
      BindKey(update, 1, key);
      if (!update.Run()) return Error::kFailedToExecute;
    }
    // Saved before the commit and judged after it, so a failed commit is reported ahead of
    // kNotFound.
    int64_t changed = db_.LastStatementChangeCount();
    if (!transaction.Commit()) return Error::kFailedToCommitTransaction;
    return changed == 0 ? Error::kNotFound : Error::kOk;
      },
      [](TraceArgs&, Error, bool) {});
}

SqlStoreResult<int64_t> SqlStoreDatabase::CalculateSizeOfEntriesBetween(
    base::WallTime initial_time, base::WallTime end_time,
    base::MonotonicTime posted) {
  // The unbounded range is answered from the counters in memory without reading a row. This path
  // does not go through RunOperation, so it has to check the state of the database itself.
  if (initial_time.IsMin() && end_time.IsMax()) {
    if (Error error = CheckDatabaseStatus(); error != Error::kOk) return error;
    return store_status_.GetEstimatedDiskUsage();
  }
  return RunOperation<SqlStoreResult<int64_t>>(
      "SqlBackend.CalculateSizeOfEntriesBetween",
      "CalculateSizeOfEntriesBetween2", posted,
      [&](TraceArgs& args) {
        args.SetInteger("initial_time", initial_time.ToMicroseconds());
        args.SetInteger("end_time", end_time.ToMicroseconds());
      },
      [&](bool&) -> SqlStoreResult<int64_t> {
        sql::Statement select(db_.GetCachedStatement(
            SQL_FROM_HERE,
            "SELECT bytes_usage FROM resources WHERE last_used>=? AND "
            "last_used<? AND doomed=0"));
        select.BindInt64(0, initial_time.ToMicroseconds());
        select.BindInt64(1, end_time.ToMicroseconds());
        int64_t total = 0;
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        while (select.Step()) {
          int64_t item;
          // Each entry counts for its stored usage plus a fixed per-row size, so two rows of 16
          // and 8 bytes give 24 plus twice that size. If either addition overflows, the total is
          // pinned to the maximum, replacing any wrapped value; adding a further positive item
          // overflows again and leaves it there.
          if (__builtin_add_overflow(select.ColumnInt64(0),
                                     kSqlBackendStaticResourceSize, &item) ||
              __builtin_add_overflow(total, item, &total)) {
            total = kMax;
          }
        }
        if (!select.Succeeded()) return Error::kFailedToExecute;
        return total;
      },
      [&](TraceArgs& args, const SqlStoreResult<int64_t>& total, bool) {
        if (total.has_value()) args.SetInteger("result", total.value());
        AddStatus(args);
      });
}

// Walks the live rows from the highest res_id down, one per call. The caller passes the returned
// position as the next cursor: with rows 9, 7 and 4, cursor 9 gives 7, cursor 7 gives 4, and
// cursor 4 gives an empty optional. The comparison is strict, so the row at the cursor is not
// returned again, even if it has since been deleted.
SqlStoreResult<std::optional<OpenNextEntryResult>>
SqlStoreDatabase::OpenNextEntry(const ResIdAndShardId& cursor,
                                base::MonotonicTime posted) {
  using Result = SqlStoreResult<std::optional<OpenNextEntryResult>>;
  return RunOperation<Result>(
      "SqlBackend.OpenNextEntry", "OpenNextEntry", posted,
      [&](TraceArgs& args) {
        args.SetInteger("res_id_iterator", cursor.res_id);
      },
      [&](bool& corruption) -> Result {
        sql::Statement select(db_.GetCachedStatement(
            SQL_FROM_HERE,
            "SELECT res_id,last_used,body_end,check_sum,cache_key,head FROM "
            "resources WHERE res_id<? AND doomed=0 ORDER BY res_id DESC"));
        select.BindInt64(0, cursor.res_id);
        while (select.Step()) {
          // The hash is computed from the stored key text, so a damaged key fails the checksum
          // just as a damaged head does.
          SqlCacheKey key(select.ColumnString(4));
          std::span<const uint8_t> head = select.ColumnBlob(5);
          // A head of 2^31 bytes or more does not fit a signed 32-bit length. Unlike
          // OpenEntryInternal, which returns an error, a bad row is flagged and skipped here, so
          // one damaged entry does not hide those after it.
          if (head.size() >= (size_t{1} << 31) ||
              select.ColumnInt(3) != SqlCacheCheckSum(head, key.hash())) {
            corruption = true;
            continue;
          }
          EntryInfo info;
          info.res_id = select.ColumnInt64(0);
          info.last_used =
              base::WallTime::FromMicroseconds(select.ColumnInt64(1));
          info.body_end = select.ColumnInt64(2);
          info.head = CopyHead(head);
          info.opened = true;
          // Built before `info` is moved into the result. It includes the shard because a res_id
          // is meaningful only within its own store.
          ResIdAndShardId position{info.res_id, shard_id_};
          return std::optional<OpenNextEntryResult>(
              OpenNextEntryResult{std::move(info), std::move(key), position});
        }
        // The end of the rows, or a failure that must not pass for it.
        if (!select.Succeeded()) return Error::kFailedToExecute;
        return std::optional<OpenNextEntryResult>();
      },
      [&](TraceArgs& args, const Result& result, bool) {
        if (result.has_value()) {
          if (const auto& next = result.value()) {
            AddEntryInfo(args, next->info);
            args.SetInteger("iterator_res_id", next->position.res_id);
          } else {
            args.SetString("entry_info", "not found");
          }
        }
        AddStatus(args);
      });
}

}  // namespace disk_cache
