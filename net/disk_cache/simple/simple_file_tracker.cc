/*
 * Tracks open files in records, one per owner, found by entry hash, and keeps the records in a
 * list ordered by latest use. AddFile registers a slot, Lease acquires it, and the end of the
 * lease returns it; CloseSlot frees it, or marks a leased slot for EndLease to free. One lock
 * guards the map, the list, the slot states and the count. Files taken out are moved to locals
 * declared before the lock's scope, so they are destroyed after the lock is released. An owner
 * needs a registered file before it can be leased, closed or given a doom generation.
 */
#include "net/disk_cache/simple/simple_file_tracker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/files/file.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"

namespace disk_cache {

namespace {

enum LimiterAction : int32_t { kCloseForLimit = 0, kReopen = 1, kReopenFailed = 2 };

void RecordAction(LimiterAction action) {
  // The 3 is the exclusive bound of the actions and has to grow with them.
  base::RecordHistogramExactLinear("SimpleCache.FileDescriptorLimiterAction",
                                   action, 3);
}

}  // namespace

TrackedFileLease::TrackedFileLease(SimpleFileTracker* tracker,
                                   const SimpleFileOwner* owner, int slot,
                                   CacheFile* file)
    : tracker_(tracker), owner_(owner), slot_(slot), file_(file) {}

// Clearing the source's owner makes its destructor do nothing; otherwise one lease would end
// twice.
TrackedFileLease::TrackedFileLease(TrackedFileLease&& other)
    : tracker_(std::exchange(other.tracker_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      slot_(other.slot_),
      file_(std::exchange(other.file_, nullptr)) {}

TrackedFileLease& TrackedFileLease::operator=(TrackedFileLease&& other) {
  if (this != &other) {
    // The lease held so far ends first, while its owner and slot are still known.
    Release();
    tracker_ = std::exchange(other.tracker_, nullptr);
    owner_ = std::exchange(other.owner_, nullptr);
    slot_ = other.slot_;
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

TrackedFileLease::~TrackedFileLease() { Release(); }

void TrackedFileLease::Release() {
  // No owner means default-constructed, moved-from or already released. A lease whose reopening
  // failed still has one and must end like the others.
  if (!owner_) return;
  tracker_->EndLease(std::exchange(owner_, nullptr), slot_);
  file_ = nullptr;
}

SimpleFileTracker::SimpleFileTracker(int32_t file_limit) : file_limit_(file_limit) {}

SimpleFileTracker::~SimpleFileTracker() = default;

SimpleFileTracker* SimpleFileTracker::GetShared() {
  static SimpleFileTracker* const shared = new SimpleFileTracker();
  return shared;
}

// The caller holds the lock. Owners can share a hash, as a doomed entry and its successor do, so
// the owner's address decides; a missing record stops the process.
SimpleFileTracker::TrackedEntryFiles* SimpleFileTracker::Find(
    const SimpleFileOwner* owner) {
  auto it = tracked_.find(owner->entry_file_id().entry_hash);
  CHECK(it != tracked_.end());
  for (const auto& record : it->second) {
    if (record->owner == owner) return record.get();
  }
  LOG(ERROR) << "SimpleFileTracker operation on non-found entry";
  CHECK(false);
  return nullptr;
}

void SimpleFileTracker::MoveToFront(TrackedEntryFiles* record) {
  Unlink(record);
  lru_.push_front(record);
  record->position = lru_.begin();
  record->in_list = true;
}

void SimpleFileTracker::Unlink(TrackedEntryFiles* record) {
  // A record whose files were closed for the limit is already out of the list, and its position
  // must not be used.
  if (!record->in_list) return;
  lru_.erase(record->position);
  record->in_list = false;
}

void SimpleFileTracker::AddFile(const SimpleFileOwner* owner, int slot,
                                std::unique_ptr<CacheFile> file) {
  CloseList to_close;
  {
    base::AutoLock hold(lock_);
    auto& owners = tracked_[owner->entry_file_id().entry_hash];
    TrackedEntryFiles* record = nullptr;
    for (const auto& candidate : owners) {
      if (candidate->owner == owner) record = candidate.get();
    }
    if (!record) {
      owners.push_back(std::make_unique<TrackedEntryFiles>());
      record = owners.back().get();
      record->owner = owner;
      // This is a copy: a later doom generation reaches it only through NextDoomGeneration.
      record->file_id = owner->entry_file_id();
    }
    MoveToFront(record);
    const size_t s = static_cast<size_t>(slot);
    if (record->files[s]) {
      // The file it replaces is dropped and no longer counted.
      to_close.push_back(std::move(record->files[s]));
      --open_files_;
    }
    record->files[s] = std::move(file);
    record->states[s] = kRegistered;
    ++open_files_;
    EnforceLimit(&to_close);
  }
}

TrackedFileLease SimpleFileTracker::Lease(CacheFileOperations* ops,
                                          const SimpleFileOwner* owner,
                                          int slot) {
  CloseList to_close;
  CacheFile* file = nullptr;
  {
    base::AutoLock hold(lock_);
    TrackedEntryFiles* record = Find(owner);
    const size_t s = static_cast<size_t>(slot);
    // Set before EnforceLimit runs below, which closes registered slots only; otherwise it could
    // close the file just reopened.
    record->states[s] = kAcquired;
    MoveToFront(record);
    if (!record->files[s]) {
      // The owner gives the path at this moment, so an entry renamed since its file was closed is
      // still found. Without a create flag, a file deleted meanwhile is not made anew.
      auto reopened = ops->OpenFile(
          owner->PathForSubFile(slot),
          base::File::FLAG_OPEN | base::File::FLAG_READ | base::File::FLAG_WRITE);
      if (reopened && reopened->IsValid()) {
        record->files[s] = std::move(reopened);
        ++open_files_;
        RecordAction(kReopen);
        EnforceLimit(&to_close);
      } else {
        // The file stays null and the count unchanged, but the slot remains acquired until the
        // lease ends.
        RecordAction(kReopenFailed);
      }
    }
    file = record->files[s].get();
  }
  return TrackedFileLease(this, owner, slot, file);
}

void SimpleFileTracker::EndLease(const SimpleFileOwner* owner, int slot) {
  CloseList to_close;
  {
    base::AutoLock hold(lock_);
    TrackedEntryFiles* record = Find(owner);
    const size_t s = static_cast<size_t>(slot);
    if (record->states[s] == kAcquiredClosePending) {
      if (auto file = CloseOut(record, slot)) to_close.push_back(std::move(file));
    } else {
      record->states[s] = kRegistered;
      // Leased files can hold the count above the limit. With a limit of 2 and three files leased,
      // the first lease to end lets one file close.
      EnforceLimit(&to_close);
    }
  }
}

void SimpleFileTracker::CloseSlot(const SimpleFileOwner* owner, int slot) {
  std::unique_ptr<CacheFile> file;
  {
    base::AutoLock hold(lock_);
    TrackedEntryFiles* record = Find(owner);
    const size_t s = static_cast<size_t>(slot);
    if (record->states[s] == kAcquired) {
      // The lease still holds a plain pointer to the file, so EndLease does the closing.
      record->states[s] = kAcquiredClosePending;
      return;
    }
    file = CloseOut(record, slot);
  }
}

std::unique_ptr<CacheFile> SimpleFileTracker::CloseOut(TrackedEntryFiles* record,
                                                       int slot) {
  const size_t s = static_cast<size_t>(slot);
  std::unique_ptr<CacheFile> file = std::move(record->files[s]);
  record->states[s] = kUnregistered;
  // A file already closed for the limit was uncounted then.
  if (file) --open_files_;
  if (std::all_of(record->states.begin(), record->states.end(),
                  [](SlotState state) { return state == kUnregistered; })) {
    // The list holds plain pointers, so the record leaves it before being destroyed; the hash is
    // copied first for the same reason.
    Unlink(record);
    const uint64_t hash = record->file_id.entry_hash;
    auto& owners = tracked_[hash];
    std::erase_if(owners, [record](const auto& r) { return r.get() == record; });
    if (owners.empty()) tracked_.erase(hash);
  }
  return file;
}

void SimpleFileTracker::NextDoomGeneration(const SimpleFileOwner* owner,
                                           EntryFileId* id) {
  base::AutoLock hold(lock_);
  auto it = tracked_.find(id->entry_hash);
  CHECK(it != tracked_.end());
  // The next number comes from the records still tracked: with generations 0 and 1 present it is
  // 2. It is stored in the record as well, so that the next call sees it.
  uint64_t largest = 0;
  for (const auto& record : it->second) {
    largest = std::max(largest, record->file_id.doom_generation);
  }
  CHECK_NE(largest, std::numeric_limits<uint64_t>::max());
  id->doom_generation = largest + 1;
  Find(owner)->file_id.doom_generation = id->doom_generation;
}

// The caller holds the lock. Walks from the least recently used record and may end above the limit
// when the files left are leased.
void SimpleFileTracker::EnforceLimit(CloseList* to_close) {
  auto it = lru_.end();
  while (open_files_ > file_limit_ && it != lru_.begin()) {
    --it;
    TrackedEntryFiles* record = *it;
    // The idle files of a record close together: with a limit of 2 and 3 files open, a last record
    // with two idle files brings the count to 1.
    for (size_t s = 0; s < kSlots; ++s) {
      if (record->states[s] == kRegistered && record->files[s]) {
        to_close->push_back(std::move(record->files[s]));
        --open_files_;
        RecordAction(kCloseForLimit);
      }
    }
    if (std::none_of(record->files.begin(), record->files.end(),
                     [](const auto& f) { return f != nullptr; })) {
      // Only the list forgets the record; it stays in tracked_ with its slots registered, so Lease
      // can reopen the files.
      it = lru_.erase(it);
      record->in_list = false;
    }
  }
}

int32_t SimpleFileTracker::open_files() const {
  base::AutoLock hold(lock_);
  return open_files_;
}

bool SimpleFileTracker::IsTracked(uint64_t entry_hash) const {
  base::AutoLock hold(lock_);
  return tracked_.count(entry_hash) != 0;
}

}  // namespace disk_cache
