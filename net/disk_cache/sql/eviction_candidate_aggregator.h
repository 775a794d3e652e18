// Merges the eviction candidates of every shard of one pass into one order
// and hands each shard its own victims, on the shard's own sequence. The
// last shard to report runs the merge.

#ifndef NET_DISK_CACHE_SQL_EVICTION_CANDIDATE_AGGREGATOR_H_
#define NET_DISK_CACHE_SQL_EVICTION_CANDIDATE_AGGREGATOR_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/functional/callback.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/disk_cache/sql/sql_persistent_store_types.h"

namespace disk_cache {

class EvictionCandidateAggregator {
 public:
  using VictimsCallback = base::SingleUseCallback<void(
      std::deque<EvictionTarget>, base::MonotonicTime)>;

  EvictionCandidateAggregator(
      int64_t size_to_be_removed,
      std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners);
  EvictionCandidateAggregator(const EvictionCandidateAggregator&) = delete;
  EvictionCandidateAggregator& operator=(const EvictionCandidateAggregator&) =
      delete;

  void AddReference() const;
  void ReleaseReference() const;

  // Once per shard, on that shard's sequence.
  void AddCandidates(ShardId shard_id, std::vector<EvictionCandidate> candidates,
                     VictimsCallback callback);

 private:
  ~EvictionCandidateAggregator();
  void AggregateCandidatesAndRunCallbacks(
      std::vector<std::vector<EvictionCandidate>> lists,
      std::vector<VictimsCallback> callbacks, ShardId current_shard);

  mutable std::atomic<int32_t> ref_count_{0};
  const int64_t size_to_be_removed_;
  const std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners_;
  base::Lock lock_;
  std::vector<std::vector<EvictionCandidate>> reported_;  // Guarded by lock_.
  std::vector<VictimsCallback> callbacks_;                // Guarded by lock_.
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_EVICTION_CANDIDATE_AGGREGATOR_H_
