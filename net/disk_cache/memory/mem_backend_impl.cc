/*
 * Keeps cache entries in memory, indexed by key in entries_ and by recency in a linked list that
 * runs from lru_head_, the oldest, to lru_tail_. Operations finish at once, so the callbacks
 * passed in are never run. Growth reported through AccountStorage can start an eviction, which
 * walks the list from the oldest end and dooms entries that are not in use. Memory notifications
 * adjust the limit or evict through the same walk.
 */
#include "net/disk_cache/memory/mem_backend_impl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/system/sys_info.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/memory/mem_entry_impl.h"

namespace disk_cache {

namespace {

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kDefaultMaxSize = 10 * 1024 * 1024;
constexpr int32_t kLargestDefaultSize = 50 * 1024 * 1024;

constexpr base::Feature kStatefulMemoryPressure{
    "StatefulMemoryPressure", base::FEATURE_DISABLED_BY_DEFAULT};

int32_t DefaultMaxSize() {
  const uint64_t physical = base::PhysicalMemoryBytes();
  if (physical == 0) return kDefaultMaxSize;
  // At this size a fiftieth is exactly the 50 MiB cap (2621440000 / 50 = 52428800), so the cast
  // below always fits. 1 GiB of memory gives 21474836 bytes.
  if (physical >= 2621440000u) return kLargestDefaultSize;
  return static_cast<int32_t>(physical / 50);
}

int32_t SaturatedInt32(double value) {
  // Written as a negation so that NaN, which fails every ordered comparison, lands here and
  // becomes 0.
  if (!(value > std::numeric_limits<int32_t>::min())) {
    return std::isnan(value) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (value >= static_cast<double>(kMaxInt32)) return kMaxInt32;
  return static_cast<int32_t>(value);
}

// Walks a copy of the keys and looks each one up again, so entries may come and go between calls.
// A key first added after the walk began is not visited. The weak handle lets an iterator outlive
// its store; it then reports ERR_FAILED.
class MemEntryIterator : public EntryIterator {
 public:
  explicit MemEntryIterator(base::WeakHandle<MemBackendImpl> backend)
      : backend_(std::move(backend)) {}

  EntryOpenResult OpenNextEntry(EntryOpenResultCallback) override {
    if (!backend_.IsValid()) return EntryOpenResult::MakeError(net::ERR_FAILED);
    if (!keys_) {
      keys_ = std::make_unique<std::vector<std::string>>(
          backend_.get()->KeySnapshot());
      position_ = 0;
    } else {
      ++position_;
    }
    for (; position_ < keys_->size(); ++position_) {
      MemEntryImpl* entry = backend_.get()->FindEntry((*keys_)[position_]);
      if (!entry) continue;  // Doomed since the snapshot was taken.
      entry->Open();
      return EntryOpenResult::MakeOpened(entry);
    }
    // With the snapshot gone, the next call starts a new walk.
    keys_.reset();
    return EntryOpenResult::MakeError(net::ERR_FAILED);
  }

 private:
  base::WeakHandle<MemBackendImpl> backend_;
  std::unique_ptr<std::vector<std::string>> keys_;
  size_t position_ = 0;
};

}  // namespace

std::unique_ptr<MemBackendImpl> MemBackendImpl::CreateBackend(
    int64_t max_bytes, net::NetLog* net_log) {
  if (max_bytes < 0 || max_bytes > kMaxInt32) {
    LOG(ERROR) << "Unable to create cache";
    return nullptr;
  }
  auto backend = std::make_unique<MemBackendImpl>(net_log);
  // Zero passes the check above and selects the default size here.
  backend->SetMaxSize(max_bytes);
  return backend;
}

MemBackendImpl::MemBackendImpl(net::NetLog* net_log)
    : DiskCacheBackend(kMemoryCacheKind),
      net_log_(net_log),
      clock_(base::DefaultClocks::Get<base::WallClockSource>()),
      stateful_memory_pressure_(
          base::IsFeatureEnabled(kStatefulMemoryPressure)),
      memory_registration_(
          std::make_unique<base::AsyncMemoryConsumerRegistration>(
              "MemBackendImpl", std::nullopt, this, 0,
              /*coordinator_may_be_absent=*/true)) {}

MemBackendImpl::~MemBackendImpl() {
  // Users keep their doomed entries; those outlive this store and see its
  // weak handles die.
  while (!entries_.empty()) entries_.begin()->second->Doom();
}

void MemBackendImpl::SetMaxSize(int64_t max_bytes) {
  CHECK_GE(max_bytes, 0);
  CHECK_LE(max_bytes, kMaxInt32);
  max_size_ = max_bytes == 0 ? DefaultMaxSize()
                             : static_cast<int32_t>(max_bytes);
  effective_limit_ = max_size_;
}

int32_t MemBackendImpl::CountEntries(net::NetCompletionCallback) {
  return static_cast<int32_t>(entries_.size());
}

EntryOpenResult MemBackendImpl::OpenOrCreateEntry(
    const std::string& key, net::NetRequestPriority priority,
    EntryOpenResultCallback) {
  EntryOpenResult opened = OpenEntry(key, priority, {});
  if (opened.net_error() == net::OK) return opened;
  return CreateEntry(key, priority, {});
}

EntryOpenResult MemBackendImpl::OpenEntry(const std::string& key,
                                          net::NetRequestPriority,
                                          EntryOpenResultCallback) {
  MemEntryImpl* entry = FindEntry(key);
  if (!entry) return EntryOpenResult::MakeError(net::ERR_FAILED);
  entry->Open();
  return EntryOpenResult::MakeOpened(entry);
}

EntryOpenResult MemBackendImpl::CreateEntry(const std::string& key,
                                            net::NetRequestPriority,
                                            EntryOpenResultCallback) {
  if (entries_.contains(key)) return EntryOpenResult::MakeError(net::ERR_FAILED);
  auto* entry = new MemEntryImpl(GetWeakHandle(), key, net_log_);
  entries_[key] = entry;
  AccountStorage(entry->StorageSize());
  return EntryOpenResult::MakeCreated(entry);
}

int MemBackendImpl::DoomEntry(const std::string& key, net::NetRequestPriority,
                              net::NetCompletionCallback) {
  MemEntryImpl* entry = FindEntry(key);
  if (!entry) return net::ERR_FAILED;
  entry->Doom();
  return net::OK;
}

int MemBackendImpl::DoomAllEntries(net::NetCompletionCallback) {
  return DoomEntriesBetween(base::WallTime(), base::WallTime(), {});
}

int MemBackendImpl::DoomEntriesBetween(base::WallTime initial,
                                       base::WallTime end,
                                       net::NetCompletionCallback) {
  MemEntryImpl* candidate = lru_head_;
  while (candidate) {
    // Fetched first, because the candidate may be unusable after Doom(). Skipping its children
    // keeps next from being an entry that goes with its parent.
    MemEntryImpl* next = NextSkippingChildren(candidate);
    const base::WallTime used = candidate->LastUsedTime();
    // With the window [10, 20), an entry used at 10 goes and one used at 20 stays.
    if (used >= initial && (end.IsNull() || used < end)) candidate->Doom();
    candidate = next;
  }
  return net::OK;
}

int MemBackendImpl::DoomEntriesSince(base::WallTime initial,
                                     net::NetCompletionCallback) {
  return DoomEntriesBetween(initial, base::WallTime(), {});
}

int64_t MemBackendImpl::CalculateSizeOfAllEntries(SizeCompletionCallback) {
  return current_size_;
}

int64_t MemBackendImpl::SizeOfEntriesBetween(base::WallTime initial,
                                             base::WallTime end,
                                             SizeCompletionCallback) {
  int64_t size = 0;
  // Children are visited too, unlike in the dooming walk, as each node adds its own StorageSize().
  for (MemEntryImpl* entry = lru_head_; entry; entry = entry->lru_next) {
    const base::WallTime used = entry->LastUsedTime();
    if (used >= initial && (end.IsNull() || used < end)) {
      size += entry->StorageSize();
    }
  }
  return size;
}

std::unique_ptr<EntryIterator> MemBackendImpl::NewEntryIterator() {
  return std::make_unique<MemEntryIterator>(GetWeakHandle());
}

void MemBackendImpl::ReportStats(
    std::vector<std::pair<std::string, std::string>>*) {}

void MemBackendImpl::OnExternalCacheHit(const std::string& key) {
  if (MemEntryImpl* entry = FindEntry(key)) {
    entry->SetLastUsedTime(Now());
    MoveToTail(entry);
  }
}

// One eighth of the configured size, whatever the current effective limit: 10 MiB allows 1310720
// bytes.
int64_t MemBackendImpl::MaxEntryFileSize() const { return max_size_ / 8; }

// Maps a memory percentage to a size. Above 50 it is that share of max_size_; from 0 to 50 it
// climbs in a straight line from a tenth to a half, so the two parts meet at 50. With a max_size_
// of 1000, 75 gives 750, 50 gives 500, 25 gives 300 and 0 gives 100.
int32_t MemBackendImpl::TargetSizeForLimit() const {
  const int32_t percent = memory_limit();
  if (percent > 50) {
    return SaturatedInt32(static_cast<double>(max_size_) * percent / 100);
  }
  const float low = static_cast<float>(max_size_) / 10.0f;
  const float high = static_cast<float>(max_size_) / 2.0f;
  const float weight = static_cast<float>(percent) / 50.0f;
  return SaturatedInt32(static_cast<double>(low) +
                        (static_cast<double>(high) - low) * weight);
}

void MemBackendImpl::OnUpdateMemoryLimit() {
  if (!stateful_memory_pressure_) return;
  // Not set below what is already stored: a target of 300 with 800 bytes held gives 800. Going
  // lower and evicting is left to OnReleaseMemory.
  effective_limit_ = static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(TargetSizeForLimit(), current_size_), kMaxInt32));
}

void MemBackendImpl::OnReleaseMemory() {
  if (stateful_memory_pressure_) {
    effective_limit_ = TargetSizeForLimit();
    EvictDownTo(effective_limit_);
    return;
  }
  // Without the feature this is a single eviction and effective_limit_ stays as it was: down to a
  // tenth at 0 percent or less, down to a half at 1 to 50, and nothing above that.
  const int32_t percent = memory_limit();
  if (percent <= 0) {
    EvictDownTo(max_size_ / 10);
  } else if (percent <= 50) {
    EvictDownTo(max_size_ / 2);
  }
}

void MemBackendImpl::AccountStorage(int64_t delta) {
  current_size_ += delta;
  CHECK_GE(current_size_, 0);
  // Only growth evicts. Going a tenth below the limit (1000 down to 900) leaves room, so that the
  // next small write need not evict again.
  if (delta > 0 && IsOverLimit()) {
    EvictDownTo(effective_limit_ - effective_limit_ / 10);
  }
}

// Oldest entries go first. Those in use are passed over, so the size can still be above target
// when the walk ends.
void MemBackendImpl::EvictDownTo(int64_t target) {
  MemEntryImpl* candidate = lru_head_;
  while (candidate && current_size_ > target) {
    MemEntryImpl* next = NextSkippingChildren(candidate);
    if (!candidate->InUse()) candidate->Doom();
    candidate = next;
  }
}

// Steps over the run of children directly behind their parent; a child elsewhere in the list is
// still returned.
MemEntryImpl* MemBackendImpl::NextSkippingChildren(MemEntryImpl* entry) const {
  MemEntryImpl* next = entry->lru_next;
  while (next && next->parent() == entry) next = next->lru_next;
  return next;
}

void MemBackendImpl::LinkAtTail(MemEntryImpl* entry) {
  CHECK(!entry->in_lru);
  entry->in_lru = true;
  entry->lru_prev = lru_tail_;
  entry->lru_next = nullptr;
  if (lru_tail_) {
    lru_tail_->lru_next = entry;
  } else {
    lru_head_ = entry;
  }
  lru_tail_ = entry;
}

void MemBackendImpl::Unlink(MemEntryImpl* entry) {
  // An entry already out of the list is left alone, so a second call changes nothing.
  if (!entry->in_lru) return;
  entry->in_lru = false;
  if (entry->lru_prev) {
    entry->lru_prev->lru_next = entry->lru_next;
  } else {
    lru_head_ = entry->lru_next;
  }
  if (entry->lru_next) {
    entry->lru_next->lru_prev = entry->lru_prev;
  } else {
    lru_tail_ = entry->lru_prev;
  }
  entry->lru_prev = entry->lru_next = nullptr;
}

void MemBackendImpl::MoveToTail(MemEntryImpl* entry) {
  if (!entry->in_lru) return;
  Unlink(entry);
  LinkAtTail(entry);
}

void MemBackendImpl::RemoveFromKeyMap(MemEntryImpl* entry) {
  auto it = entries_.find(entry->EntryKey());
  // The key may by now belong to a newer entry, created after this one left the map; comparing
  // pointers keeps that one in place.
  if (it != entries_.end() && it->second == entry) entries_.erase(it);
}

// Takes no reference; callers that hand the entry out call Open() themselves.
MemEntryImpl* MemBackendImpl::FindEntry(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::string> MemBackendImpl::KeySnapshot() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  return keys;
}

}  // namespace disk_cache
