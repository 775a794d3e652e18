/*
 * Passes the user reference of a cache entry from record to record so that it is given back once,
 * and supplies default bodies for optional store operations. The Make functions build a record,
 * and a move empties its source. Destruction and overwriting both end in CloseHeld, which closes
 * whatever is still held.
 */
#include "net/disk_cache/disk_cache.h"

#include "net/base/net_errors.h"

namespace disk_cache {

EntryOpenResult::~EntryOpenResult() { CloseHeld(); }

EntryOpenResult::EntryOpenResult(EntryOpenResult&& other) noexcept
    : net_error_(std::exchange(other.net_error_, net::ERR_FAILED)),
      opened_(std::exchange(other.opened_, false)),
      entry_(std::exchange(other.entry_, nullptr)) {}

EntryOpenResult& EntryOpenResult::operator=(EntryOpenResult&& other) noexcept {
  // Without this check a self-move would close the entry the record is meant to keep.
  if (this == &other) return *this;
  CloseHeld();
  net_error_ = std::exchange(other.net_error_, net::ERR_FAILED);
  opened_ = std::exchange(other.opened_, false);
  entry_ = std::exchange(other.entry_, nullptr);
  return *this;
}

EntryOpenResult EntryOpenResult::MakeOpened(DiskCacheEntry* entry) {
  return EntryOpenResult(net::OK, true, entry);
}

EntryOpenResult EntryOpenResult::MakeCreated(DiskCacheEntry* entry) {
  return EntryOpenResult(net::OK, false, entry);
}

EntryOpenResult EntryOpenResult::MakeError(int net_error) {
  return EntryOpenResult(net_error, false, nullptr);
}

DiskCacheEntry* EntryOpenResult::ReleaseEntry() {
  // Back to the failed state, so an emptied record cannot pass for a success.
  net_error_ = net::ERR_FAILED;
  opened_ = false;
  return std::exchange(entry_, nullptr);
}

void EntryOpenResult::CloseHeld() {
  // Cleared first: closing may run code that looks at this record again.
  if (DiskCacheEntry* entry = std::exchange(entry_, nullptr)) {
    entry->CloseEntry();
  }
}

BackendCreationResult BackendCreationResult::Made(
    std::unique_ptr<DiskCacheBackend> b) {
  return {net::OK, std::move(b)};
}

void DiskCacheEntry::SetEntryHints(uint8_t) {}

int64_t DiskCacheBackend::SizeOfEntriesBetween(base::WallTime, base::WallTime,
                                               SizeCompletionCallback) {
  // The error is negative, which tells it apart from a byte count.
  return net::ERR_NOT_IMPLEMENTED;
}

uint8_t DiskCacheBackend::GetEntryHints(const std::string&) const { return 0; }

void DiskCacheBackend::FlushPendingWork() {}

}  // namespace disk_cache
