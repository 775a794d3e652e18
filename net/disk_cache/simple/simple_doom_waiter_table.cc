/*
 * Keeps one list of closures for each hash in flight. Begin opens the list, callers push closures
 * through the pointer Find returns, and Complete closes the list and runs them.
 */
#include "net/disk_cache/simple/simple_doom_waiter_table.h"

#include <utility>

#include "base/check.h"

namespace disk_cache {

DoomWaiterTable::DoomWaiterTable() = default;
DoomWaiterTable::~DoomWaiterTable() = default;

void DoomWaiterTable::ReleaseReference() const {
  if (--ref_count_ == 0) delete this;
}

void DoomWaiterTable::Begin(uint64_t entry_hash) {
  const bool inserted = waiters_.emplace(entry_hash, std::vector<base::SingleUseClosure>())
                            .second;
  // A hash has at most one open list, so a second Begin before Complete fails here.
  CHECK(inserted);
}

std::vector<base::SingleUseClosure>* DoomWaiterTable::Find(uint64_t entry_hash) {
  auto it = waiters_.find(entry_hash);
  return it == waiters_.end() ? nullptr : &it->second;
}

void DoomWaiterTable::Complete(uint64_t entry_hash) {
  auto it = waiters_.find(entry_hash);
  CHECK(it != waiters_.end());
  // Moved to a local because the erase below destroys the mapped vector.
  std::vector<base::SingleUseClosure> to_run = std::move(it->second);
  // Erased first: a waiter may begin a new doom of the same hash.
  waiters_.erase(it);
  for (auto& closure : to_run) std::move(closure).Run();
}

}  // namespace disk_cache
