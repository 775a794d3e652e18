// The work of SqlStoreDatabase that is not about one entry: eviction
// candidates and victims, doomed-row clean-up, the in-memory index and the
// checkpoint policy.

#include <algorithm>
#include <limits>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/disk_cache/sql/sql_store_database.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// The two bounds are the values the helpers below clamp to; the age-ordered scan also stops once
// its running total comes near the upper one.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// Both saturate towards the sign of the exact result: an entry stamped far
// in the future has a negative age, and its score must stay the lowest.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An addition can overflow only when both operands have the same sign, so the sign of a alone
  // gives the direction.
  return a < 0 ? kMinInt64 : kMaxInt64;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // A zero factor cannot overflow, so comparing the two signs is enough: a negative age times a
  // positive size clamps to kMinInt64.
  return (a < 0) != (b < 0) ? kMinInt64 : kMaxInt64;
}

// Idle and ordinary passes get separate histogram families, so every name built from this prefix
// has to receive the same flag as the pass it describes.
std::string EvictionPrefix(bool idle) {
  return std::string("Net.SqlDiskCache.Backend.") +
         (idle ? "RunEvictionOnIdleTime" : "RunEviction");
}

}  // namespace

// Runs the callback afresh on every call, so the answer can change in the middle of a loop.
// Callers that need one consistent answer must store it.
bool SqlStoreDatabase::IsIdle() const { return idle_test_.Run(); }

// Removes the rows and blobs of the given ids in one transaction. It commits directly, not through
// UpdateStoreStatusAndCommit, so no entry count or size is adjusted here. An empty list still
// records a sample of 0 before the operation runs.
SqlStoreError SqlStoreDatabase::DeleteDoomedEntries(std::vector<ResId> res_ids,
                                                    base::MonotonicTime posted) {
  base::RecordHistogramCustomCounts("Net.SqlDiskCache.DeleteDoomedEntriesCount",
                                    static_cast<int32_t>(res_ids.size()), 1,
                                    100, 50);
  return RunOperation<Error>(
      "SqlBackend.DeleteDoomedEntries", "DeleteDoomedEntries", posted,
      [](TraceArgs&) {},
      [&](bool&) {
        // An early return destroys the transaction uncommitted, which rolls it back: a row
        // deletion is undone when the blob deletion after it fails.
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        if (!DeleteResourcesByResIds(res_ids) || !DeleteBlobsByResIds(res_ids))
          return Error::kFailedToExecute;
        return transaction.Commit() ? Error::kOk
                                    : Error::kFailedToCommitTransaction;
      },
      [&](TraceArgs& args, Error error, bool) {
        AddStatus(args);
        // This is the number of ids asked for, not the number of rows that matched, and 0 when
        // nothing was committed.
        args.SetInteger("deleted_count",
                        error == Error::kOk
                            ? static_cast<int64_t>(res_ids.size())
                            : 0);
      });
}

// Picks entries to evict in one of two ways. Ordered by age, it takes the oldest rows until their
// sizes cover the target and then stops reading. Ordered by score, it must read every row first,
// since a young but large entry can outrank an old one. The excluded list is searched by bisection
// and not sorted here, so it must arrive in ascending order.
SqlStoreResult<std::vector<EvictionCandidate>>
SqlStoreDatabase::SelectEvictionCandidates(int64_t size_to_be_removed,
                                           const std::vector<ResId>& excluded,
                                           std::vector<ResId> high_priority,
                                           bool idle_eviction,
                                           base::WallTime now,
                                           int64_t& scanned) {
  // Tested before the database status, so a busy process gets kAborted whatever state the store is
  // in.
  if (idle_eviction && !IsIdle()) return Error::kAborted;
  if (Error error = CheckDatabaseStatus(); error != Error::kOk) return error;
  // The list is taken by value so that it can be sorted here for the binary search below. The
  // age-ordered mode never looks at it and skips the cost.
  if (size_and_priority_aware_eviction_)
    std::sort(high_priority.begin(), high_priority.end());
  // Cut to whole seconds to match the unit of the ages it is compared with.
  const int64_t period_seconds =
      prioritization_period_.InMicroseconds() / 1000000;
  std::vector<EvictionCandidate> candidates;
  // The order matters to the age-ordered mode, which relies on meeting the oldest rows first to be
  // able to stop early. Doomed rows are left out because DeleteDoomedEntries removes them.
  sql::Statement select(db_.GetCachedStatement(
      SQL_FROM_HERE,
      "SELECT res_id,bytes_usage, last_used FROM resources WHERE doomed=0 "
      "ORDER BY last_used"));
  int64_t total = 0;
  while (select.Step()) {
    // Counted before the exclusion test, and through a reference, so the caller learns how many
    // rows were read even when the scan aborts or fails.
    ++scanned;
    // Asked again for each row, so a long idle scan gives way soon after the process becomes busy.
    // The candidates gathered so far are dropped.
    if (idle_eviction && !IsIdle()) return Error::kAborted;
    ResId res_id = select.ColumnInt64(0);
    if (std::binary_search(excluded.begin(), excluded.end(), res_id)) continue;
    // Age in whole seconds against the caller's clock, rounded towards zero: 1.5 seconds counts as
    // 1, and an entry used less than a second ago has age 0 and therefore score 0 whatever its
    // size.
    int64_t age = (now - base::WallTime::FromMicroseconds(select.ColumnInt64(2)))
                      .InMicroseconds() /
                  1000000;
    // The size includes the fixed overhead of an entry. With an overhead of 300, a usage of 100
    // bytes counts as 400. EvictVictims takes the same constant off again to get back to the
    // stored usage.
    int64_t size =
        SaturatingAdd(select.ColumnInt64(1), kSqlBackendStaticResourceSize);
    if (size_and_priority_aware_eviction_) {
      int64_t score = SaturatingMul(age, size);
      // High priority lowers a score only while the entry is younger than the period. With a
      // factor of 10, a score of 7,200 × 1,000 = 7,200,000 drops to 720,000; past the period the
      // entry competes at its full score.
      if (age < period_seconds &&
          std::binary_search(high_priority.begin(), high_priority.end(),
                             res_id)) {
        score /= prioritization_factor_;
      }
      candidates.push_back({res_id, shard_id_, size, score});
    } else {
      // In this mode the age itself fills the score field.
      candidates.push_back({res_id, shard_id_, size, age});
      total = SaturatingAdd(total, size);
      // Checked after adding, so the entry that crosses the target is included: for a target of
      // 500, sizes 400 and 500 give 400, then 900, and both are returned. The second test ends the
      // scan when the total is about to saturate.
      if (total >= size_to_be_removed ||
          total >= kMaxInt64 - kSqlBackendStaticResourceSize) {
        // Leaving here skips the check of the statement's result, which is fine because each
        // candidate came from a row that was read successfully.
        return candidates;
      }
    }
  }
  // The statement's own result tells a finished scan from a failed one.
  if (!select.Succeeded()) {
    // Sparse because SQLite result codes are scattered values that fit no even range of buckets.
    base::RecordHistogramSparse(
        EvictionPrefix(idle_eviction) + ".SelectEntriesSqlError",
        select.last_result());
    return Error::kFailedToExecute;
  }
  if (size_and_priority_aware_eviction_) {
    // Highest score first. The sort is not stable, so entries with equal scores come out in no
    // particular order.
    std::sort(candidates.begin(), candidates.end(),
              [](const EvictionCandidate& a, const EvictionCandidate& b) {
                return a.score > b.score;
              });
    int64_t sum = 0;
    size_t keep = 0;
    // The sum is tested before each addition, so the entry that crosses the target is kept: a
    // target of 1 keeps exactly one entry if there is any. When all sizes together fall short,
    // every candidate stays.
    while (keep < candidates.size() && sum < size_to_be_removed) {
      sum = SaturatingAdd(sum, candidates[keep].size);
      ++keep;
    }
    candidates.resize(keep);
  }
  return candidates;
}

// First half of an eviction pass: selects this shard's candidates, records how that went and hands
// them to the aggregator. The aggregator later calls back with the chosen victims, and
// EvictEntries does the deleting and answers the callback.
void SqlStoreDatabase::StartEviction(
    int64_t size_to_be_removed, std::vector<ResId> excluded,
    std::vector<ResId> high_priority, bool idle_eviction, base::WallTime now,
    base::TaskRunnerRef<EvictionCandidateAggregator> aggregator,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    base::TaskRunnerRef<RequiredBytes> required_bytes,
    EvictionCallback callback) {
  TRACE_EVENT_BEGIN("disk_cache", "SqlBackend.StartEviction",
                    "size_to_be_removed", size_to_be_removed,
                    "is_idle_time_eviction", idle_eviction, "excluded_res_ids",
                    static_cast<int64_t>(excluded.size()),
                    "high_priority_res_ids",
                    static_cast<int64_t>(high_priority.size()));
  base::MonotonicTime start = base::MonotonicNow();
  int64_t scanned = 0;
  auto selected = SelectEvictionCandidates(size_to_be_removed, excluded,
                                           std::move(high_priority),
                                           idle_eviction, now, scanned);
  // An abort is kept apart from a failure, so that idle passes cut short by activity do not count
  // as database errors.
  const char* outcome = selected.has_value()                     ? "Success"
                        : selected.error() == Error::kAborted ? "Abort"
                                                                 : "Failure";
  std::string prefix = EvictionPrefix(idle_eviction);
  base::RecordHistogramMicrosecondsTimes(
      prefix + ".TimeToSelectEntries." + outcome, base::MonotonicNow() - start);
  base::RecordHistogramCustomCounts(
      prefix + ".ScannedEntriesCount." + outcome,
      static_cast<int32_t>(std::min<int64_t>(scanned, INT32_MAX)), 1, 1000000,
      50);
  if (selected.has_value()) {
    // Closes the slice opened at the top. Exactly one of the two branches runs, and nothing
    // between begin and end may return early, or the slice would stay open.
    TRACE_EVENT_END("disk_cache", "candidates_size",
                    static_cast<int64_t>(selected.value().size()));
  } else {
    TRACE_EVENT_END("disk_cache", "error",
                    static_cast<int64_t>(selected.error()));
  }
  // Stays empty after an abort or a failure. The aggregator is still called, so this shard reports
  // in on every pass and the callback can complete with nothing deleted.
  std::vector<EvictionCandidate> candidates;
  if (selected.has_value()) candidates = std::move(selected.value());
  aggregator->AddCandidates(
      shard_id_, std::move(candidates),
      base::BindSingleUse(
          [](base::WeakHandle<SqlStoreDatabase> self, EvictionCallback callback,
             bool idle, base::TaskRunnerRef<OperationsWaitingFlag> waiting,
             base::TaskRunnerRef<RequiredBytes> required,
             std::deque<EvictionTarget> victims,
             base::MonotonicTime dispatched) {
            // The store may be destroyed before the victims arrive; the eviction callback is then
            // dropped without being run.
            if (!self) return;
            self->EvictEntries(std::move(callback), idle, std::move(waiting),
                               std::move(required), std::move(victims),
                               dispatched);
          },
          weak_factory_.GetWeakHandle(), std::move(callback), idle_eviction,
          std::move(waiting), std::move(required_bytes)));
}

// Second half of the pass. The victims carry the sizes read during selection, so the deletions
// need not read them again.
void SqlStoreDatabase::EvictEntries(
    EvictionCallback callback, bool idle_eviction,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    base::TaskRunnerRef<RequiredBytes> required_bytes,
    std::deque<EvictionTarget> victims, base::MonotonicTime dispatched) {
  auto outcome = RunOperation<SqlStoreResult<EvictOutcome>>(
      "SqlBackend.EvictEntries",
      idle_eviction ? "EvictEntriesOnIdleTime" : "EvictEntries", dispatched,
      [&](TraceArgs& args) {
        // Has to be read before the operation's body moves the queue away.
        args.SetInteger("target_size", static_cast<int64_t>(victims.size()));
      },
      [&](bool& corruption) {
        // The exclusion list is empty because selection has already applied it.
        return EvictVictims(std::move(victims), {}, idle_eviction, *waiting,
                            *required_bytes, /*trusted_sizes=*/true,
                            corruption);
      },
      EvictionOutcome());
  EvictionResult result;
  if (outcome.has_value()) {
    result.evicted = std::move(outcome.value().deleted);
    result.pending = std::move(outcome.value().pending);
  } else {
    result.evicted = outcome.error();
  }
  // Taken after the deletions, so it shows the counts as this pass left them, on error as well.
  result.status = store_status_;
  std::move(callback).Run(std::move(result));
}

// Continues with the pending queue of an earlier pass and returns its result directly instead of
// through a callback. Entries may have changed or been doomed in between, so each victim's usage
// is read again and the exclusions are applied anew. The excluded ids must be in ascending order.
EvictionResult SqlStoreDatabase::ResumePendingEviction(
    std::deque<EvictionTarget> queue, std::vector<ResId> excluded,
    bool idle_eviction, base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    base::TaskRunnerRef<RequiredBytes> required_bytes,
    base::MonotonicTime posted) {
  auto outcome = RunOperation<SqlStoreResult<EvictOutcome>>(
      "SqlBackend.ResumePendingEviction",
      idle_eviction ? "ResumePendingEvictionOnIdleTime"
                    : "ResumePendingEviction",
      posted,
      [&](TraceArgs& args) {
        args.SetInteger("eviction_target_size",
                        static_cast<int64_t>(queue.size()));
        args.SetBoolean("is_idle_time_eviction", idle_eviction);
      },
      [&](bool& corruption) {
        return EvictVictims(std::move(queue), excluded, idle_eviction,
                            *waiting, *required_bytes,
                            /*trusted_sizes=*/false, corruption);
      },
      EvictionOutcome());
  EvictionResult result;
  if (outcome.has_value()) {
    result.evicted = std::move(outcome.value().deleted);
    result.pending = std::move(outcome.value().pending);
  } else {
    result.evicted = outcome.error();
  }
  result.status = store_status_;
  return result;
}

// Deletes victims from the front of the queue, each in its own transaction, so the loop can stop
// between two of them with the earlier ones committed. A victim leaves the queue once it is
// deleted or skipped; one at which the loop stops stays in front and becomes pending.
SqlStoreResult<SqlStoreDatabase::EvictOutcome> SqlStoreDatabase::EvictVictims(
    std::deque<EvictionTarget> queue, const std::vector<ResId>& excluded,
    bool idle_eviction, const OperationsWaitingFlag& waiting,
    RequiredBytes& required_bytes, bool trusted_sizes, bool& corruption) {
  EvictOutcome outcome;
  while (!queue.empty()) {
    const EvictionTarget target = queue.front();
    if (idle_eviction && !IsIdle()) break;
    // Waiting operations stop the eviction only when the space they need has been freed. With 400
    // bytes required, a victim of 100 bytes plus 300 overhead is still deleted, and the loop stops
    // before the next one.
    if (waiting.value() && required_bytes.value() <= 0) break;
    // An excluded victim is dropped from the queue, so it does not come back as pending.
    if (std::binary_search(excluded.begin(), excluded.end(), target.res_id)) {
      queue.pop_front();
      continue;
    }
    sql::Transaction transaction(&db_);
    if (!transaction.Begin()) return Error::kFailedToExecute;
    int64_t usage;
    if (trusted_sizes) {
      if (!DeleteResourceByResId(target.res_id)) return Error::kFailedToExecute;
      // The target's size contains the overhead, which the stored usage does not: 400 − 300 = 100.
      usage = target.size - kSqlBackendStaticResourceSize;
    } else {
      TRACE_EVENT("disk_cache", "SqlBackend.DeleteLiveResourceByResIdReturnUsage");
      // RETURNING yields the usage at the moment of deletion, so the totals match what was really
      // removed. The statement goes out of scope before the commit, which SQLite refuses while a
      // write statement is still in progress.
      sql::Statement remove(db_.GetCachedStatement(
          SQL_FROM_HERE,
          "DELETE FROM resources WHERE res_id=? AND doomed=0 RETURNING "
          "bytes_usage"));
      remove.BindInt64(0, target.res_id);
      if (!remove.Step()) {
        // Gone or doomed since it was chosen: nothing to evict.
        queue.pop_front();
        continue;
      }
      usage = remove.ColumnInt64(0);
    }
    if (!DeleteBlobsByResId(target.res_id)) return Error::kFailedToExecute;
    // Noted before the commit, but an error return discards the whole outcome, so an id whose
    // commit failed is not reported as deleted.
    outcome.deleted.push_back(target.res_id);
    // The row, its blobs and the new totals go into one commit, so they cannot drift apart. The
    // totals hold the bare usage, hence no overhead here.
    if (Error error =
            UpdateStoreStatusAndCommit(transaction, -1, -usage, corruption);
        error != Error::kOk) {
      return error;
    }
    // The required space is counted with overhead, like the sizes used in selection.
    required_bytes.Subtract(usage + kSqlBackendStaticResourceSize);
    queue.pop_front();
  }
  outcome.pending = std::move(queue);
  return outcome;
}

// Wraps the loading in a trace slice. The end event is built by hand because its arguments depend
// on the result, and that work is skipped when the category is off.
SqlStoreResult<IndexLoadResult> SqlStoreDatabase::LoadInMemoryIndex() {
  TRACE_EVENT_BEGIN("disk_cache", "SqlBackend.LoadInMemoryIndex");
  SqlStoreResult<IndexLoadResult> result = LoadInMemoryIndexInternal();
  if (TRACE_EVENT_CATEGORY_ENABLED("disk_cache")) {
    TraceArgs args;
    if (result.has_value()) {
      args.SetInteger("index_size",
                      static_cast<int64_t>(result.value().index.size()));
      args.SetInteger(
          "doomed_entry_count",
          static_cast<int64_t>(result.value().doomed_res_ids.size()));
    } else {
      args.SetInteger("error", static_cast<int>(result.error()));
    }
    AddStatus(args);
    base::trace_event::AddTraceEvent(base::trace_event::TracePhase::kEnd,
                                     "disk_cache", "SqlBackend.LoadInMemoryIndex",
                                     std::move(args));
  }
  return result;
}

// Builds the index in two passes: the first enters every live row by its key hash, the second adds
// hints to entries that are then already present. Any failed read discards the partial index.
SqlStoreResult<IndexLoadResult>
SqlStoreDatabase::LoadInMemoryIndexInternal() {
  if (Error error = CheckDatabaseStatus(); error != Error::kOk) return error;
  base::MonotonicTime start = base::MonotonicNow();
  IndexLoadResult result;
  {
    sql::Statement rows(db_.GetCachedStatement(
        SQL_FROM_HERE,
        "SELECT res_id, cache_key_hash, doomed FROM resources ORDER BY "
        "cache_key_hash"));
    while (rows.Step()) {
      // Doomed rows stay out of the index so that lookups miss them; their ids are returned for
      // the caller to pass to DeleteDoomedEntries.
      if (rows.ColumnBool(2)) {
        result.doomed_res_ids.push_back(rows.ColumnInt64(0));
      } else {
        (void)result.index.Insert(rows.ColumnInt(1), rows.ColumnInt64(0));
      }
    }
    // An index missing rows would tell lookups that stored entries do not
    // exist: report the failure instead.
    if (!rows.Succeeded()) return Error::kFailedToExecute;
  }
  {
    // Rows without hints are not visited, so asking the index for their hints gives no value
    // rather than 0.
    sql::Statement hints(db_.GetCachedStatement(
        SQL_FROM_HERE,
        "SELECT res_id, hints FROM resources WHERE hints!=0 AND doomed=0"));
    while (hints.Step()) {
      result.index.SetHints(hints.ColumnInt64(0),
                            static_cast<uint8_t>(hints.ColumnInt(1)));
    }
    if (!hints.Succeeded()) return Error::kFailedToExecute;
  }
  base::RecordHistogramMicrosecondsTimes(
      "Net.SqlDiskCache.Backend.LoadInMemoryIndexTime",
      base::MonotonicNow() - start);
  return result;
}

// The page count feeds only the trace and the histograms; it does not limit the checkpoint. The
// outcome becomes part of the metric name, as in "IdleCheckpoint." + "Success" + "Pages".
bool SqlStoreDatabase::RunCheckpoint(std::string_view histogram_prefix,
                                     int pages) {
  TRACE_EVENT("disk_cache", "SqlBackend.CheckpointDatabase", "pages",
              static_cast<int64_t>(pages));
  base::MonotonicTime start = base::MonotonicNow();
  bool succeeded = db_.CheckpointDatabase(/*truncate=*/false);
  std::string prefix =
      std::string(histogram_prefix) + (succeeded ? "Success" : "Failure");
  base::RecordHistogramMicrosecondsTimes(prefix + "Time",
                                         base::MonotonicNow() - start);
  base::RecordHistogramCustomCounts(prefix + "Pages", pages, 1, 100000, 50);
  // Reset after a failure too, so MaybeRunCheckpoint does not retry at once but waits until a
  // later commit reports enough pages.
  pages_since_checkpoint_ = 0;
  return succeeded;
}

void SqlStoreDatabase::OnCommitCallback(int pages) {
  TRACE_EVENT("disk_cache", "SqlBackend.OnCommitCallback");
  // Read once, so that the decision and the histogram name chosen below agree.
  const bool idle = IsIdle();
  // Below the idle threshold nothing runs; between the two thresholds only an idle process
  // checkpoints; from the force threshold on it happens regardless.
  if (pages < force_checkpoint_threshold_ &&
      (pages < idle_checkpoint_threshold_ || !idle)) {
    // Stored, not added: the argument is taken as the running total since the last checkpoint.
    pages_since_checkpoint_ = pages;
    return;
  }
  // The checkpoint records its success or failure itself; a failed one is tried
  // again at the next threshold.
  (void)RunCheckpoint(idle ? "Net.SqlDiskCache.Backend.IdleCheckpoint."
                           : "Net.SqlDiskCache.Backend.ForceCheckpoint.",
                      pages);
}

// Picks up pages that commits left behind while the process was busy. False means either that no
// checkpoint was due or that it failed.
bool SqlStoreDatabase::MaybeRunCheckpoint() {
  TRACE_EVENT("disk_cache", "SqlBackend.MaybeRunCheckpoint");
  if (!db_.is_open() || !IsIdle() ||
      pages_since_checkpoint_ < idle_checkpoint_threshold_) {
    return false;
  }
  return RunCheckpoint("Net.SqlDiskCache.Backend.IdleEventCheckpoint.",
                       pages_since_checkpoint_);
}

}  // namespace disk_cache
