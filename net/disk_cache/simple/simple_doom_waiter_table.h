// Per entry hash, the operations held back while a doom (or an open by
// hash alone) of that hash is in flight; they run, in arrival order, when
// it completes. Lives on the backend's sequence; counted, so that an entry
// can complete its doom after the backend has gone.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_DOOM_WAITER_TABLE_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_DOOM_WAITER_TABLE_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace disk_cache {

class DoomWaiterTable {
 public:
  DoomWaiterTable();
  DoomWaiterTable(const DoomWaiterTable&) = delete;
  DoomWaiterTable& operator=(const DoomWaiterTable&) = delete;

  void Begin(uint64_t entry_hash);
  // The hash's wait list, or null when nothing is in flight for it.
  std::vector<base::SingleUseClosure>* Find(uint64_t entry_hash);
  // Erases the hash, then runs its waiters in order.
  void Complete(uint64_t entry_hash);

  void AddReference() const { ++ref_count_; }
  void ReleaseReference() const;

 private:
  ~DoomWaiterTable();

  mutable int32_t ref_count_ = 0;
  std::unordered_map<uint64_t, std::vector<base::SingleUseClosure>> waiters_;
};

using DoomWaiterTableRef = base::TaskRunnerRef<DoomWaiterTable>;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_DOOM_WAITER_TABLE_H_
