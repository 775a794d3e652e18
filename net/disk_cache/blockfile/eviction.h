// Keeps the block-file store under its size limit: walks the eviction
// lists from their oldest end and evicts entries in short slices that
// repost themselves. With the multi-list scheme entries sit on lists 0-2
// by how often they were reused, and evicted entries keep their node on
// the deleted list so that a re-fetch is recognised. Cache thread only.

#ifndef NET_DISK_CACHE_BLOCKFILE_EVICTION_H_
#define NET_DISK_CACHE_BLOCKFILE_EVICTION_H_

#include <cstdint>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/disk_cache/blockfile/rankings.h"

namespace disk_cache {

class BackendImpl;
class EntryImpl;

class Eviction {
 public:
  Eviction() = default;
  Eviction(const Eviction&) = delete;
  Eviction& operator=(const Eviction&) = delete;

  void Init(BackendImpl* backend);
  void Stop();
  void TrimCache(bool empty);
  void TrimDeleted(bool empty);

  void OnEntryUsed(EntryImpl* entry, bool modified);
  void OnEntryOpened(EntryImpl* entry);
  void OnEntryCreated(EntryImpl* entry);
  void OnEntryDoomed(EntryImpl* entry);
  void OnEntryDestroyed(EntryImpl* entry);

  static int ListForEntry(EntryImpl* entry);

  int32_t trim_delays_for_testing() const { return trim_delays_; }

 private:
  void TrimCacheV2(bool empty);
  [[nodiscard]] bool EvictNode(RankingsBlock* node, bool empty, int list);
  // Before a node of `list` is evicted by a trim: its list and, for a
  // node used in the last day, its age.
  base::TimeDelta AgeOf(RankingsBlock& node) const;
  void RecordEvictedNode(RankingsBlock& node, int list);
  bool NodeIsOldEnough(RankingsBlock* node, int list);
  int SelectListByLength();
  bool DeletedListTooLong();
  void PostTrim(const base::SourceLocation& from_here);
  // While the store is busy and not falling behind, a trim waits a second
  // (at most 60 times in a row).
  void PostDelayedTrim();
  void RunDelayedTrim();

  BackendImpl* backend_ = nullptr;
  Rankings* rankings_ = nullptr;
  int32_t max_size_ = 0;
  int32_t trim_delays_ = 0;
  int32_t index_size_ = 0;
  bool new_eviction_ = false;
  bool first_trim_ = true;
  bool trimming_ = false;
  bool delay_trim_ = false;
  bool init_ = false;
  base::WeakHandleFactory<Eviction> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_EVICTION_H_
