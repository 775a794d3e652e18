/*
 * Queues operations in phases, each holding either one exclusive operation or a group of per-key
 * queues, and starts only what the front phase allows. Posting adds to the last phase; a started
 * operation leaves an empty slot at its place until its OperationHandle dies, which removes the
 * slot and starts what became ready. The waiting count covers operations posted but not started,
 * and the waiting flag follows it between zero and non-zero.
 */
#include "net/disk_cache/sql/sql_operation_scheduler.h"

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"

namespace disk_cache {

OperationHandle::~OperationHandle() {
  if (SqlOperationScheduler* scheduler = scheduler_.get()) {
    scheduler_.reset();
    scheduler->OnOperationComplete(key_);
  }
}

SqlOperationScheduler::SqlOperationScheduler()
    : waiting_flag_(new OperationsWaitingFlag) {}

SqlOperationScheduler::~SqlOperationScheduler() {
  // Handles of running operations and queued operations die quietly.
  weak_factory_.InvalidateAll();
  waiting_flag_ = nullptr;
  phases_.clear();
}

void SqlOperationScheduler::PostExclusiveOperation(Operation operation) {
  Post(nullptr, std::move(operation), false);
}

void SqlOperationScheduler::PostNormalOperation(const SqlCacheKey& key,
                                                Operation operation,
                                                bool at_shutdown) {
  Post(&key, std::move(operation), at_shutdown);
}

void SqlOperationScheduler::Shutdown() {
  if (shut_down_) return;
  // Set before the kept operations run, so anything they post is dropped.
  shut_down_ = true;
  // Running operations and whatever they start complete quietly.
  weak_factory_.InvalidateAll();
  std::vector<Operation> kept;
  for (Phase& phase : phases_) {
    for (auto& [key, queue] : phase.group) {
      for (Slot& slot : queue) {
        if (slot && slot->at_shutdown) {
          kept.push_back(std::move(slot->operation));
          slot.reset();
          LowerWaitingCount();
        }
      }
    }
  }
  // All kept operations were moved out first, and this loop touches no member, so one of them may
  // destroy the scheduler.
  for (Operation& operation : kept) {
    std::move(operation).Run(OperationHandle(
        base::WeakHandle<SqlOperationScheduler>(), std::nullopt));
  }
}

void SqlOperationScheduler::LowerWaitingCount() {
  CHECK_GT(waiting_count_, 0);
  if (--waiting_count_ == 0) waiting_flag_->set_value(false);
}

void SqlOperationScheduler::Post(const SqlCacheKey* key, Operation operation,
                                 bool at_shutdown) {
  CHECK(operation);
  // Nothing starts after the shutdown: what comes now is dropped.
  if (shut_down_) return;
  // Even an operation that starts at once is counted, so the flag may go up and down within one
  // post.
  if (waiting_count_++ == 0) waiting_flag_->set_value(true);
  Wrapped wrapped{std::move(operation),
                  key ? "Net.SqlDiskCache.NormalOperationDelay"
                      : "Net.SqlDiskCache.ExclusiveOperationDelay",
                  base::MonotonicNow(), at_shutdown};
  if (!key) {
    Phase phase;
    phase.exclusive = true;
    phase.exclusive_slot = std::move(wrapped);
    phases_.push_back(std::move(phase));
  } else {
    // Only the last phase may be joined; an earlier group would let the operation overtake an
    // exclusive one. Posting A1, B1, E, A2 gives the phases {A1, B1}, {E}, {A2}. Two groups are
    // therefore never adjacent.
    if (phases_.empty() || phases_.back().exclusive) phases_.emplace_back();
    phases_.back().group[*key].push_back(std::move(wrapped));
  }
  StartReadyOperations(key);
}

void SqlOperationScheduler::StartReadyOperations(const SqlCacheKey* key) {
  if (phases_.empty()) return;
  std::vector<std::pair<Wrapped, OperationHandle>> ready;
  Phase& front = phases_.front();
  auto start = [&](Slot& slot, std::optional<SqlCacheKey> slot_key) {
    // An empty slot means that its operation is already running, so the key or phase is busy.
    if (!slot) return;
    Wrapped wrapped = std::move(*slot);
    slot.reset();
    ready.emplace_back(std::move(wrapped),
                       OperationHandle(weak_factory_.GetWeakHandle(),
                                       std::move(slot_key)));
  };
  if (front.exclusive) {
    start(front.exclusive_slot, std::nullopt);
  } else if (key) {
    auto it = front.group.find(*key);
    if (it != front.group.end()) start(it->second.front(), it->first);
  } else {
    // Reached with no key, after an exclusive operation completes or is posted: the head of each
    // queue starts unless it already runs.
    for (auto& [group_key, queue] : front.group) start(queue.front(), group_key);
  }
  // The queue is consistent before any operation runs, so an operation that
  // completes at once may re-enter. One may also destroy the scheduler:
  // the operations not yet started then die quietly, as queued ones do.
  const base::WeakHandle<SqlOperationScheduler> alive =
      weak_factory_.GetWeakHandle();
  for (auto& [wrapped, handle] : ready) {
    if (!alive.get()) return;
    base::RecordHistogramMicrosecondsTimes(
        wrapped.histogram, base::MonotonicNow() - wrapped.posted);
    // Lowered before the run, so the operation does not see itself among the waiting ones.
    LowerWaitingCount();
    std::move(wrapped.operation).Run(std::move(handle));
  }
}

void SqlOperationScheduler::OnOperationComplete(
    const std::optional<SqlCacheKey>& key) {
  CHECK(!phases_.empty());
  Phase& front = phases_.front();
  if (key) {
    CHECK(!front.exclusive);
    auto it = front.group.find(*key);
    CHECK(it != front.group.end());
    CHECK(!it->second.front().has_value());
    it->second.pop_front();
    // Empty queues must go, because starting a group reads the front of each queue.
    if (it->second.empty()) front.group.erase(it);
    // What follows a group is an exclusive phase or nothing, so the key passed below cannot pick a
    // wrong queue. The reference to the front phase is dead after the pop.
    if (front.group.empty()) phases_.pop_front();
    // The key's next operation, or the exclusive phase behind a group
    // that emptied.
    StartReadyOperations(&*key);
  } else {
    CHECK(front.exclusive);
    CHECK(!front.exclusive_slot.has_value());
    phases_.pop_front();
    StartReadyOperations(nullptr);
  }
}

}  // namespace disk_cache
