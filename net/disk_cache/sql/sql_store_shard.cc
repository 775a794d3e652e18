/*
 * Runs one shard's operations on the database's own sequence and keeps, on the caller's sequence,
 * the running status, an optional in-memory index of live rows, the doomed rows still to be
 * deleted and the targets of an unfinished eviction. Most operations go through Post, which takes
 * a call that runs on the database, a step that folds the result into the shard, and the caller's
 * callback, run last. Tasks run in posting order and so do their replies; the index and the status
 * depend on that.
 */
#include "net/disk_cache/sql/sql_store_shard.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"

namespace disk_cache {

// The database, built and destroyed by tasks on its own sequence, so every
// call posted between the two finds it alive.
struct SqlStoreShard::DatabaseHolder {
  // Empty until the constructor's task fills it. The operations dereference it without a check,
  // which holds because they are posted later to the same sequence.
  std::optional<SqlStoreDatabase> db;
};

namespace {

using Error = SqlStoreError;

template <typename T>
bool Succeeded(const SqlStoreResult<T>& result) {
  return result.has_value();
}

}  // namespace

SqlStoreShard::SqlStoreShard(
    ShardId shard_id, base::FilePath path, CacheKind cache_type,
    base::TaskRunnerRef<SharedBufferBudget> read_budget,
    base::TaskRunnerRef<base::SequencedTaskRunner> db_runner,
    SqlAsyncTaskManager* task_manager)
    : task_manager_(task_manager),
      db_runner_(std::move(db_runner)),
      database_(new DatabaseHolder) {
  CHECK(task_manager_);
  CHECK(db_runner_);
  db_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](DatabaseHolder* holder, ShardId shard_id, base::FilePath path,
             CacheKind cache_type,
             base::TaskRunnerRef<SharedBufferBudget> budget) {
            holder->db.emplace(shard_id, std::move(path), cache_type,
                               std::move(budget));
          },
          database_, shard_id, std::move(path), cache_type,
          std::move(read_budget)));
}

// The holder is deleted by the last task the shard posts, after the operations queued earlier,
// which still use the raw pointer. Deleting it directly would pull the database from under them.
// Their replies find the weak handle empty.
SqlStoreShard::~SqlStoreShard() {
  db_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](DatabaseHolder* holder) { delete holder; }, database_));
}

// Called when the index and the database disagree about a row. The mismatch is only counted; the
// operation's result goes to the caller unchanged.
void SqlStoreShard::RecordMismatch(IndexMismatchReason reason) {
  base::RecordHistogramExactLinear("Net.SqlDiskCache.Backend.IndexMismatch",
                                   static_cast<int32_t>(reason), 8);
}

// call runs on the database sequence; step and callback run back on the posting sequence. The
// result crosses over in a shared slot: the task fills it and the reply, which runs only after the
// task, reads it, so no lock is needed. step gets a reference and may take parts out before the
// callback receives the rest.
template <typename Result, typename Call, typename Step>
void SqlStoreShard::Post(Call call, Step step, Callback<Result> callback,
                         bool weak) {
  auto slot = std::make_shared<std::optional<Result>>();
  // The token travels in the reply, so the operation counts as in flight until the callback has
  // run or the reply is thrown away.
  InFlightToken token = task_manager_->TakeToken();
  // Taken now: the operation's posting delay includes its wait in the
  // database sequence's queue.
  const base::MonotonicTime posted = base::MonotonicNow();
  db_runner_->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [call = std::move(call), slot, holder = database_, posted]() mutable {
            slot->emplace(call(*holder->db, posted));
          }),
      base::BindSingleUse(
          [step = std::move(step), callback = std::move(callback), slot,
           shard = weak_factory_.GetWeakHandle(), weak,
           token = std::move(token)]() mutable {
            // If the shard is destroyed before the reply, weak decides what happens: when true,
            // the callback is dropped without being run; when false, it still gets the result and
            // only step is skipped.
            if (weak && !shard) return;
            // step goes first, so that a callback which calls back into the shard finds the status
            // and the index already updated.
            if (shard) step(*shard, **slot);
            std::move(callback).Run(std::move(**slot));
          }));
}

// A failed initialization leaves the status, the index and the doomed list as they were. If the
// database hands over an index, it moves into the shard, and LoadInMemoryIndex must not be called
// afterwards.
void SqlStoreShard::Initialize(int64_t max_bytes,
                               Callback<SqlStoreResult<InitResult>> cb) {
  Post<SqlStoreResult<InitResult>>(
      [max_bytes](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.Initialize(max_bytes, posted);
      },
      [](SqlStoreShard& shard, SqlStoreResult<InitResult>& result) {
        if (!result.has_value()) return;
        shard.status_ = result.value().status;
        if (result.value().index) {
          shard.index_ = std::move(result.value().index->index);
          shard.doomed_res_ids_ =
              std::move(result.value().index->doomed_res_ids);
          // What is left in there has been moved from; after the reset the caller sees no index
          // instead of an emptied one.
          result.value().index.reset();
        }
      },
      std::move(cb));
}

void SqlStoreShard::OpenOrCreateEntry(const SqlCacheKey& key,
                                      base::WallTime creation_time,
                                      EntryCallback cb) {
  Post<ResultWithStatus<SqlStoreResult<EntryInfo>>>(
      [key, creation_time](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.OpenOrCreateEntry(key, creation_time, posted);
      },
      [hash = key.hash()](SqlStoreShard& shard,
                          ResultWithStatus<SqlStoreResult<EntryInfo>>& r) {
        // Only the reply tells whether a row is new: opened false means that it was inserted.
        // index_ is tested here and not at posting time, because an index load may finish in
        // between.
        if (r.result.has_value() && shard.index_ && !r.result.value().opened &&
            !shard.index_->Insert(hash, r.result.value().res_id)) {
          RecordMismatch(IndexMismatchReason::kOpenOrCreateEntry);
        }
        // Assigned after a failure too: the database sends its current counts with each result,
        // and after a failed commit these are the old ones.
        shard.status_ = r.status;
      },
      std::move(cb));
}

void SqlStoreShard::OpenEntry(
    const SqlCacheKey& key,
    Callback<SqlStoreResult<std::optional<EntryInfo>>> cb) {
  Post<SqlStoreResult<std::optional<EntryInfo>>>(
      [key](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.OpenEntry(key, posted);
      },
      [](SqlStoreShard&, SqlStoreResult<std::optional<EntryInfo>>&) {},
      std::move(cb));
}

void SqlStoreShard::CreateEntry(const SqlCacheKey& key,
                                base::WallTime creation_time,
                                EntryCallback cb) {
  // Without an index, or with the hash present, the database has to look for the key itself, since
  // the hash may belong to another key. Only a miss lets the lookup be skipped.
  const bool may_exist = !index_ || index_->Contains(key.hash());
  Post<ResultWithStatus<SqlStoreResult<EntryInfo>>>(
      [key, creation_time, may_exist](SqlStoreDatabase& db,
                                      base::MonotonicTime posted) {
        return db.CreateEntry(key, creation_time, may_exist, posted);
      },
      [hash = key.hash()](SqlStoreShard& shard,
                          ResultWithStatus<SqlStoreResult<EntryInfo>>& r) {
        if (r.result.has_value() && shard.index_ && !r.result.value().opened &&
            !shard.index_->Insert(hash, r.result.value().res_id)) {
          RecordMismatch(IndexMismatchReason::kCreateEntry);
        }
        shard.status_ = r.status;
      },
      std::move(cb));
}

// The row leaves the index at once, before the database has doomed it, so calls made in the
// meantime don't find it there. If the doom then fails, the reply puts it back. With
// tolerate_absent, a row that isn't in the index isn't counted as a mismatch.
void SqlStoreShard::DoomEntry(const SqlCacheKey& key, ResId res_id,
                              bool tolerate_absent, StatusCallback cb) {
  bool removed = false;
  if (index_) {
    removed = index_->Remove(key.hash(), res_id);
    if (!removed && !tolerate_absent)
      RecordMismatch(IndexMismatchReason::kDoomEntry);
  } else if (index_loading_) {
    // The load reads the rows on the database sequence ahead of this doom, so its index will still
    // hold the row. The id is kept until the load's reply takes it out.
    doomed_while_loading_.push_back(res_id);
  }
  Post<ResultWithStatus<SqlStoreError>>(
      [key, res_id](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.DoomEntry(key, res_id, posted);
      },
      [hash = key.hash(), res_id, removed](SqlStoreShard& shard,
                                           ResultWithStatus<SqlStoreError>& r) {
        // The database still holds the live row: so must the index.
        if (removed && r.result != Error::kOk && r.result != Error::kNotFound &&
            shard.index_) {
          // Reached only if this call took the row out. kNotFound is left aside, since then there
          // is no live row to restore.
          shard.index_->Insert(hash, res_id);
        }
        shard.status_ = r.status;
      },
      std::move(cb));
}

void SqlStoreShard::DeleteDoomedEntry(const SqlCacheKey& key, ResId res_id,
                                      StatusCallback cb) {
  Post<ResultWithStatus<SqlStoreError>>(
      [key, res_id](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.DeleteDoomedEntry(key, res_id, posted);
      },
      [](SqlStoreShard& shard, ResultWithStatus<SqlStoreError>& r) {
        shard.status_ = r.status;
      },
      std::move(cb));
}

// A hash missing from the index answers the call at once: cb runs before DeleteLiveEntry returns,
// with the shard's present status. A caller must be ready for that as well as for the later reply.
void SqlStoreShard::DeleteLiveEntry(const SqlCacheKey& key, StatusCallback cb) {
  if (index_ && !index_->Contains(key.hash())) {
    std::move(cb).Run({Error::kNotFound, status_});
    return;
  }
  Post<ResultWithStatus<SqlStoreResult<std::vector<ResId>>>>(
      [key](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.DeleteLiveEntry(key, posted);
      },
      [](SqlStoreShard& shard,
         ResultWithStatus<SqlStoreResult<std::vector<ResId>>>& r) {
        if (r.result.has_value() && shard.index_) {
          // One key can have more than one live row, so the index is updated by id for each row
          // returned.
          for (ResId id : r.result.value()) {
            if (!shard.index_->Remove(id))
              RecordMismatch(IndexMismatchReason::kDeleteLiveEntry);
          }
        }
        shard.status_ = r.status;
      },
      base::BindSingleUse(
          [](StatusCallback cb,
             ResultWithStatus<SqlStoreResult<std::vector<ResId>>> r) {
            std::move(cb).Run({r.result.error(), r.status});
          },
          std::move(cb)));
}

void SqlStoreShard::DeleteAllEntries(StatusCallback cb) {
  Post<ResultWithStatus<SqlStoreError>>(
      [](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.DeleteAllEntries(posted);
      },
      [](SqlStoreShard& shard, ResultWithStatus<SqlStoreError>& r) {
        // Cleared only on kOk, so that a failed delete doesn't leave the index claiming that the
        // rows are gone.
        if (r.result == Error::kOk && shard.index_) shard.index_->Clear();
        shard.status_ = r.status;
      },
      std::move(cb));
}

void SqlStoreShard::DeleteLiveEntriesBetween(base::WallTime initial_time,
                                             base::WallTime end_time,
                                             std::vector<ResId> excluded,
                                             StatusCallback cb) {
  Post<ResultWithStatus<SqlStoreResult<std::vector<ResId>>>>(
      [initial_time, end_time, excluded = std::move(excluded)](
          SqlStoreDatabase& db, base::MonotonicTime posted) mutable {
        return db.DeleteLiveEntriesBetween(initial_time, end_time,
                                           std::move(excluded), posted);
      },
      [](SqlStoreShard& shard,
         ResultWithStatus<SqlStoreResult<std::vector<ResId>>>& r) {
        if (r.result.has_value() && shard.index_) {
          for (ResId id : r.result.value()) {
            if (!shard.index_->Remove(id))
              RecordMismatch(IndexMismatchReason::kDeleteLiveEntriesBetween);
          }
        }
        shard.status_ = r.status;
      },
      base::BindSingleUse(
          [](StatusCallback cb,
             ResultWithStatus<SqlStoreResult<std::vector<ResId>>> r) {
            std::move(cb).Run({r.result.error(), r.status});
          },
          std::move(cb)));
}

// As in DeleteLiveEntry, a hash unknown to the index is answered inside the call. A new time
// changes no counts, so the reply leaves the status alone.
void SqlStoreShard::UpdateEntryLastUsedByKey(const SqlCacheKey& key,
                                             base::WallTime last_used,
                                             ErrorCallback cb) {
  if (index_ && !index_->Contains(key.hash())) {
    std::move(cb).Run(Error::kNotFound);
    return;
  }
  Post<SqlStoreError>(
      [key, last_used](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.UpdateEntryLastUsedByKey(key, last_used, posted);
      },
      [](SqlStoreShard&, SqlStoreError&) {}, std::move(cb));
}

// No res_id means that the database creates the row, and the id in the result is new to the index.
// With a res_id nothing is inserted and only the hints may change.
void SqlStoreShard::WriteEntryDataAndMetadata(
    const SqlCacheKey& key, std::optional<ResId> res_id,
    SqlStoreDatabase::BodyWrite body, std::optional<int64_t> old_body_end,
    base::WallTime last_used, std::optional<uint8_t> hints,
    net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
    bool doomed_new_entry,
    Callback<ResultWithStatus<SqlStoreResult<ResId>>> cb) {
  const bool insert = !res_id.has_value();
  Post<ResultWithStatus<SqlStoreResult<ResId>>>(
      [key, res_id, body = std::move(body), old_body_end, last_used, hints,
       head = std::move(head), head_size_delta,
       doomed_new_entry](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.WriteEntryDataAndMetadata(key, res_id, body, old_body_end,
                                            last_used, hints, head,
                                            head_size_delta, doomed_new_entry,
                                            posted);
      },
      [hash = key.hash(), insert, hints](
          SqlStoreShard& shard, ResultWithStatus<SqlStoreResult<ResId>>& r) {
        if (r.result.has_value() && shard.index_) {
          if (insert && !shard.index_->Insert(hash, r.result.value()))
            RecordMismatch(IndexMismatchReason::kWriteEntryDataAndMetadata);
          // Comes after the insert, because hints are attached by id and a new row has to be in
          // the index first.
          if (hints) shard.index_->SetHints(r.result.value(), *hints);
        }
        shard.status_ = r.status;
      },
      std::move(cb));
}

// target carries either the id of an existing row or a time, which makes the database create one.
// Only the second case adds to the index.
void SqlStoreShard::WriteEntryData(
    const SqlCacheKey& key, ResIdOrTime target, int64_t old_body_end,
    SqlStoreDatabase::BodyWrite body, bool truncate, bool doomed_new_entry,
    Callback<ResultWithStatus<SqlStoreResult<ResId>>> cb) {
  const bool insert = std::holds_alternative<base::WallTime>(target);
  Post<ResultWithStatus<SqlStoreResult<ResId>>>(
      [key, target, old_body_end, body = std::move(body), truncate,
       doomed_new_entry](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.WriteEntryData(key, target, old_body_end, body, truncate,
                                 doomed_new_entry, posted);
      },
      [hash = key.hash(), insert](SqlStoreShard& shard,
                                  ResultWithStatus<SqlStoreResult<ResId>>& r) {
        if (r.result.has_value() && shard.index_ && insert &&
            !shard.index_->Insert(hash, r.result.value())) {
          RecordMismatch(IndexMismatchReason::kWriteEntryData);
        }
        shard.status_ = r.status;
      },
      std::move(cb));
}

void SqlStoreShard::ReadEntryData(const SqlCacheKey& key, ResId res_id,
                                  int64_t offset,
                                  net::NetBufferRef<net::NetBuffer> buffer,
                                  int32_t length, int64_t body_end,
                                  bool sparse_reading,
                                  Callback<SqlStoreResult<ReadResult>> cb) {
  Post<SqlStoreResult<ReadResult>>(
      [key, res_id, offset, buffer = std::move(buffer), length, body_end,
       sparse_reading](SqlStoreDatabase& db, base::MonotonicTime posted) {
        return db.ReadEntryData(key, res_id, offset, buffer, length, body_end,
                                sparse_reading, posted);
      },
      [](SqlStoreShard&, SqlStoreResult<ReadResult>&) {}, std::move(cb));
}

void SqlStoreShard::GetEntryAvailableRange(ResId res_id, int64_t offset,
                                           int32_t length,
                                           Callback<AvailableRange> cb) {
  Post<AvailableRange>(
      [res_id, offset, length](SqlStoreDatabase& db,
                               base::MonotonicTime posted) {
        return db.GetEntryAvailableRange(res_id, offset, length, posted);
      },
      [](SqlStoreShard&, AvailableRange&) {}, std::move(cb));
}

// Goes to the database even for the whole time range, which the database can answer from its
// counts without a query.
void SqlStoreShard::CalculateSizeOfEntriesBetween(
    base::WallTime initial_time, base::WallTime end_time,
    Callback<SqlStoreResult<int64_t>> cb) {
  Post<SqlStoreResult<int64_t>>(
      [initial_time, end_time](SqlStoreDatabase& db,
                               base::MonotonicTime posted) {
        return db.CalculateSizeOfEntriesBetween(initial_time, end_time, posted);
      },
      [](SqlStoreShard&, SqlStoreResult<int64_t>&) {}, std::move(cb));
}

// An error is turned into nullopt, the same value that marks the end, so the shard's caller stops
// iterating in both cases.
void SqlStoreShard::OpenNextEntry(
    const ResIdAndShardId& cursor,
    Callback<std::optional<OpenNextEntryResult>> cb) {
  Post<std::optional<OpenNextEntryResult>>(
      [cursor](SqlStoreDatabase& db, base::MonotonicTime posted)
          -> std::optional<OpenNextEntryResult> {
        auto result = db.OpenNextEntry(cursor, posted);
        if (!result.has_value()) return std::nullopt;
        return std::move(result.value());
      },
      [](SqlStoreShard&, std::optional<OpenNextEntryResult>&) {},
      std::move(cb));
}

// Shared end of StartEviction and ResumePendingEviction, on the shard's sequence. Evicted rows
// leave the index, and targets not yet handled move from the result into pending_eviction_ for a
// later resume. If evicted has no value, only the status is taken over. cb runs last, so it can
// start the next resume at once.
void SqlStoreShard::OnEvictionDone(Callback<EvictionResult> cb,
                                   EvictionResult result) {
  if (result.evicted.has_value()) {
    if (index_) {
      for (ResId id : result.evicted.value()) {
        if (!index_->Remove(id)) RecordMismatch(IndexMismatchReason::kEviction);
      }
    }
    pending_eviction_ = std::move(result.pending);
  }
  status_ = result.status;
  std::move(cb).Run(std::move(result));
}

// Doesn't use Post, because the database reports the end through a callback and not a return
// value. done therefore posts itself back to this sequence, whichever one it is called on. If the
// shard is gone by then, cb is dropped without being run.
void SqlStoreShard::StartEviction(
    int64_t size_to_be_removed, std::vector<ResId> excluded,
    bool is_idle_time_eviction, base::WallTime now,
    base::TaskRunnerRef<EvictionCandidateAggregator> aggregator,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    base::TaskRunnerRef<RequiredBytes> required_bytes,
    Callback<EvictionResult> cb) {
  CHECK(cb);
  // Back on this sequence, while the shard lives, holding its own token.
  base::TaskRunnerRef<base::SequencedTaskRunner> home =
      base::GetCurrentSequencedTaskRunner();
  // The token moves from done into the task it posts, so the eviction counts as in flight through
  // that hop, even after the database task below has ended.
  SqlStoreDatabase::EvictionCallback done = base::BindSingleUse(
      [home, shard = weak_factory_.GetWeakHandle(), cb = std::move(cb),
       token = task_manager_->TakeToken()](EvictionResult result) mutable {
        home->PostTask(
            FROM_HERE,
            base::BindSingleUse(
                [shard, cb = std::move(cb), token = std::move(token),
                 result = std::move(result)]() mutable {
                  if (shard)
                    shard->OnEvictionDone(std::move(cb), std::move(result));
                }));
      });
  std::vector<ResId> high_priority;
  if (base::ReadFeatureParamBool(kDiskCacheBackendExperimentForTesting(),
                                 "SqlDiskCacheSizeAndPriorityAwareEviction",
                                 true)) {
    // With the parameter on, the index must be loaded before an eviction starts, or the process
    // stops here. With it off, high_priority stays empty.
    CHECK(index_);
    high_priority = index_->ResIdsWithHints(2);
  }
  db_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [holder = database_, size_to_be_removed,
           excluded = std::move(excluded),
           high_priority = std::move(high_priority), is_idle_time_eviction, now,
           aggregator = std::move(aggregator), waiting = std::move(waiting),
           required_bytes = std::move(required_bytes), done = std::move(done),
           token = task_manager_->TakeToken()]() mutable {
            holder->db->StartEviction(
                size_to_be_removed, std::move(excluded),
                std::move(high_priority), is_idle_time_eviction, now,
                std::move(aggregator), std::move(waiting),
                std::move(required_bytes), std::move(done));
          }));
}

// Continues with the targets the last eviction left over. If there are none, cb gets a
// default-constructed result inside the call, and the shard's status is neither read nor changed.
void SqlStoreShard::ResumePendingEviction(
    std::vector<ResId> excluded, bool is_idle_time_eviction,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    base::TaskRunnerRef<RequiredBytes> required_bytes,
    Callback<EvictionResult> cb) {
  if (pending_eviction_.empty()) {
    EvictionResult empty;
    std::move(cb).Run(std::move(empty));
    return;
  }
  // The queue is taken whole before posting, so a second resume made meanwhile finds it empty and
  // can't work on the same targets. clear() is needed because a moved-from deque needn't be empty.
  // What is still left comes back in the result.
  std::deque<EvictionTarget> queue = std::move(pending_eviction_);
  pending_eviction_.clear();
  Post<EvictionResult>(
      [queue = std::move(queue), excluded = std::move(excluded),
       is_idle_time_eviction, waiting = std::move(waiting),
       required_bytes = std::move(required_bytes)](
          SqlStoreDatabase& db, base::MonotonicTime posted) mutable {
        return db.ResumePendingEviction(std::move(queue), std::move(excluded),
                                        is_idle_time_eviction,
                                        std::move(waiting),
                                        std::move(required_bytes), posted);
      },
      [](SqlStoreShard&, EvictionResult&) {},
      base::BindSingleUse(
          [shard = weak_factory_.GetWeakHandle()](Callback<EvictionResult> cb,
                                                  EvictionResult result) {
            if (shard) shard->OnEvictionDone(std::move(cb), std::move(result));
          },
          std::move(cb)));
}

// weak is false: the callback gets the count even if the shard is destroyed first, so it must not
// rely on the shard.
void SqlStoreShard::GetEntryCountAsync(Callback<int32_t> cb) {
  Post<int32_t>(
      [](SqlStoreDatabase& db, base::MonotonicTime) {
        return db.GetEntryCount();
      },
      [](SqlStoreShard&, int32_t&) {}, std::move(cb), /*weak=*/false);
}

// Only one load may run at a time, and none once an index is in place. A failed load leaves index_
// empty and can be repeated. Until the reply, the other calls work without an index and leave the
// lookups to the database.
void SqlStoreShard::LoadInMemoryIndex(ErrorCallback cb) {
  CHECK(!index_);
  CHECK(!index_loading_);
  index_loading_ = true;
  Post<SqlStoreResult<IndexLoadResult>>(
      [](SqlStoreDatabase& db, base::MonotonicTime) {
        return db.LoadInMemoryIndex();
      },
      [](SqlStoreShard& shard, SqlStoreResult<IndexLoadResult>& r) {
        // Failed or not, the load is over: no more dooms are collected for
        // it.
        shard.index_loading_ = false;
        if (!r.has_value()) {
          shard.doomed_while_loading_.clear();
          return;
        }
        // Rows created while the load ran need no list like the dooms do: their replies come after
        // this one and insert into the index set here.
        shard.index_ = std::move(r.value().index);
        shard.doomed_res_ids_ = std::move(r.value().doomed_res_ids);
        // Say the load reads row 5 as live and the row is doomed right after: without this line
        // the index would go on listing it as live.
        for (ResId id : shard.doomed_while_loading_) shard.index_->Remove(id);
        shard.doomed_while_loading_.clear();
      },
      base::BindSingleUse(
          [](ErrorCallback cb, SqlStoreResult<IndexLoadResult> r) {
            std::move(cb).Run(r.error());
          },
          std::move(cb)));
}

// False means that there was nothing to do and cb won't run; true means that it will, unless the
// shard is destroyed first. The list is emptied before posting, so a second call doesn't send the
// same ids again.
bool SqlStoreShard::MaybeRunCleanupDoomedEntries(ErrorCallback cb) {
  if (doomed_res_ids_.empty()) return false;
  std::vector<ResId> ids = std::move(doomed_res_ids_);
  doomed_res_ids_.clear();
  Post<SqlStoreError>(
      [ids = std::move(ids)](SqlStoreDatabase& db,
                             base::MonotonicTime posted) mutable {
        return db.DeleteDoomedEntries(std::move(ids), posted);
      },
      [](SqlStoreShard&, SqlStoreError&) {}, std::move(cb));
  return true;
}

void SqlStoreShard::MaybeRunCheckpoint(Callback<bool> cb) {
  Post<bool>(
      [](SqlStoreDatabase& db, base::MonotonicTime) {
        return db.MaybeRunCheckpoint();
      },
      [](SqlStoreShard&, bool&) {}, std::move(cb), /*weak=*/false);
}

// The task runs after the operations posted so far and before later ones. It takes no token, so
// the task manager doesn't count it as in flight.
void SqlStoreShard::RunOnDatabaseForTesting(
    base::SingleUseCallback<void(SqlStoreDatabase&)> task) {
  db_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [holder = database_, task = std::move(task)]() mutable {
                       std::move(task).Run(*holder->db);
                     }));
}

}  // namespace disk_cache
