/*
 * Collects a candidate list and a callback from each shard under a lock, then picks the
 * highest-scored entries until their sizes reach the requested amount. The AddCandidates call that
 * completes the set moves both vectors into locals and hands them to
 * AggregateCandidatesAndRunCallbacks, which therefore sorts and runs callbacks without holding the
 * lock. The reporting shard gets its victims by a direct call, the others by a task on their
 * runner. Lifetime rests on an intrusive reference count that starts at zero.
 */
#include "net/disk_cache/sql/eviction_candidate_aggregator.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace disk_cache {

EvictionCandidateAggregator::EvictionCandidateAggregator(
    int64_t size_to_be_removed,
    std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners)
    : size_to_be_removed_(size_to_be_removed), runners_(std::move(runners)) {
  reported_.reserve(runners_.size());
  callbacks_.resize(runners_.size());
}

EvictionCandidateAggregator::~EvictionCandidateAggregator() = default;

void EvictionCandidateAggregator::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

// The release half publishes this thread's last use of the object, and the acquire half makes
// those uses visible to the thread that takes the count from 1 to 0 and deletes.
void EvictionCandidateAggregator::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void EvictionCandidateAggregator::AddCandidates(
    ShardId shard_id, std::vector<EvictionCandidate> candidates,
    VictimsCallback callback) {
  CHECK_LT(shard_id, runners_.size());
  CHECK(runners_[shard_id]->IsOnCurrentSequence());
  std::vector<std::vector<EvictionCandidate>> lists;
  std::vector<VictimsCallback> callbacks;
  bool complete = false;
  {
    base::AutoLock hold(lock_);
    reported_.push_back(std::move(candidates));
    callbacks_[shard_id] = std::move(callback);
    // Counts reports, not distinct shards, so a shard must report exactly once; an empty list
    // still counts as a report.
    if (reported_.size() == runners_.size()) {
      lists = std::move(reported_);
      callbacks = std::move(callbacks_);
      reported_.clear();
      callbacks_.clear();
      complete = true;
    }
  }
  if (complete) {
    AggregateCandidatesAndRunCallbacks(std::move(lists), std::move(callbacks),
                                       shard_id);
  }
}

void EvictionCandidateAggregator::AggregateCandidatesAndRunCallbacks(
    std::vector<std::vector<EvictionCandidate>> lists,
    std::vector<VictimsCallback> callbacks, ShardId current_shard) {
  size_t total = 0;
  for (const auto& list : lists) total += list.size();
  std::vector<EvictionCandidate> merged;
  merged.reserve(total);
  // Lists lie in order of arrival, so from here on a candidate's own shard_id is what leads it
  // back to its shard.
  for (auto& list : lists) merged.insert(merged.end(), list.begin(), list.end());
  std::sort(merged.begin(), merged.end(),
            [](const EvictionCandidate& a, const EvictionCandidate& b) {
              return a.score > b.score;
            });
  std::vector<std::deque<EvictionTarget>> victims(runners_.size());
  int64_t selected = 0;
  for (const EvictionCandidate& candidate : merged) {
    if (selected >= size_to_be_removed_) break;
    CHECK_LT(candidate.shard_id, victims.size());
    victims[candidate.shard_id].push_back({candidate.res_id, candidate.size});
    // The sum saturates on overflow, because a wrapped negative total would keep the loop picking
    // beyond the target.
    if (__builtin_add_overflow(selected, candidate.size, &selected))
      selected = std::numeric_limits<int64_t>::max();
  }
  for (size_t shard = 0; shard < runners_.size(); ++shard) {
    if (shard == current_shard) continue;
    base::MonotonicTime now = base::MonotonicNow();
    runners_[shard]->PostTask(
        base::SourceLocation("AggregateCandidatesAndRunCallbacks", __FILE__,
                             __LINE__),
        base::BindSingleUse(
            [](VictimsCallback callback, std::deque<EvictionTarget> victims,
               base::MonotonicTime now) {
              std::move(callback).Run(std::move(victims), now);
            },
            std::move(callbacks[shard]), std::move(victims[shard]), now));
  }
  std::move(callbacks[current_shard])
      .Run(std::move(victims[current_shard]), base::MonotonicNow());
}

}  // namespace disk_cache
