/*
 * Takes entries out of the block-file store when it holds too much, and keeps nodes on the lists
 * that fit their entries. The OnEntry calls place and move nodes; TrimCache evicts from the tail
 * while the header's byte count is above max_size_, or hands over to TrimCacheV2 when there are
 * several lists. An entry evicted there loses its data but keeps its record until TrimDeleted
 * removes it. Init must come first, as it sets backend_ and rankings_. Further slices are posted
 * through weak_factory_, which lets Stop cancel them.
 */
#include "net/disk_cache/blockfile/eviction.h"

#include <limits>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/entry_impl.h"

namespace disk_cache {

namespace {

constexpr int kMaxDelayedTrims = 60;
constexpr int64_t kTrimDelayMicros = 1000000;
constexpr int kSliceEvictions = 20;
constexpr int64_t kSliceMicros = 20000;
constexpr int64_t kFallingBehind = 20 * 1024 * 1024;
constexpr int64_t kFirstEvictionTime = 12985574400000000;  // 2012-07-01 UTC
constexpr int kMaxInt = std::numeric_limits<int32_t>::max();

// A trim slice ends after more than 20 evictions or once 21 ms (whole
// milliseconds above 20) have gone by.
bool SliceIsOver(int evicted, base::MonotonicTime start) {
  return evicted > kSliceEvictions ||
         (base::MonotonicNow() - start).InMicroseconds() >= kSliceMicros + 1000;
}

// A contents address of 0 is read as a node on no list, which must not be passed to Remove.
bool IsDetached(EntryImpl* entry) {
  return entry->rankings()->node().contents().value() == 0;
}

}  // namespace

void Eviction::Init(BackendImpl* backend) {
  backend_ = backend;
  rankings_ = backend->rankings();
  const int32_t max = backend->max_size();
  // Trims aim 1 MiB below the maximum: 64 MiB gives a target of 63 MiB, and 1 MiB or less gives 0.
  max_size_ = max > 1024 * 1024 ? max - 1024 * 1024 : 0;
  index_size_ = static_cast<int32_t>(backend->mask() + 1);
  new_eviction_ = backend->kind() == kDiskCacheKind;
  first_trim_ = true;
  trimming_ = false;
  delay_trim_ = false;
  trim_delays_ = 0;
  init_ = true;
}

void Eviction::Stop() {
  if (!init_) return;
  // Left set, this makes later TrimCache calls return at once, until Init clears it.
  trimming_ = true;
  weak_factory_.InvalidateAll();
}

void Eviction::PostTrim(const base::SourceLocation& from_here) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      from_here,
      base::BindSingleUse(&Eviction::TrimCache, weak_factory_.GetWeakHandle(), false));
}

void Eviction::PostDelayedTrim() {
  if (delay_trim_) return;
  delay_trim_ = true;
  ++trim_delays_;
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&Eviction::RunDelayedTrim,
                          weak_factory_.GetWeakHandle()),
      base::TimeDelta::FromMicroseconds(kTrimDelayMicros));
}

void Eviction::RunDelayedTrim() {
  // Cleared first, because PostDelayedTrim does nothing while it is set. After the 60th delay
  // TrimCache goes ahead even under load, as its own test of trim_delays_ fails too.
  delay_trim_ = false;
  if (trim_delays_ < kMaxDelayedTrims && backend_->IsLoaded()) {
    PostDelayedTrim();
    return;
  }
  TrimCache(false);
}

void Eviction::TrimCache(bool empty) {
  TRACE_EVENT("disk_cache", "Eviction::TrimCache");
  if (backend_->disabled() || trimming_) return;
  if (!empty) {
    // The low 32 bits, as the store's own counter reads them.
    const int32_t stored =
        static_cast<int32_t>(static_cast<uint32_t>(backend_->header().num_bytes()));
    // With max_size_ at 63 MiB, waiting ends above 43 MiB. With max_size_ at 0 the bound is
    // negative, so even an empty store counts as behind.
    const bool falling_behind = stored > int64_t{max_size_} - kFallingBehind;
    if (!falling_behind && trim_delays_ < kMaxDelayedTrims &&
        backend_->IsLoaded()) {
      PostDelayedTrim();
      return;
    }
    trim_delays_ = 0;
  }
  if (new_eviction_) {
    TrimCacheV2(empty);
    return;
  }
  trimming_ = true;
  const base::MonotonicTime start = base::MonotonicNow();
  const int64_t target = empty ? 0 : max_size_;
  int deleted = 0;
  std::unique_ptr<RankingsBlock> next = rankings_->PreviousNode(nullptr, 0);
  // Emptying takes every entry, whatever the byte count reads.
  while ((empty || backend_->header().num_bytes() > target) && next) {
    std::unique_ptr<RankingsBlock> node = std::move(next);
    // Fetched while the current node is still linked, since EvictNode takes that one off the list.
    next = rankings_->PreviousNode(node.get(), 0);
    rankings_->ReleaseBlock(node.get());
    // A node marked with the current entry id belongs to an open entry, which only emptying may
    // take.
    if (empty || node->node().dirty() != backend_->GetCurrentEntryId()) {
      if (EvictNode(node.get(), empty, 0) && !empty) ++deleted;
    }
    // Entries in use count against the time budget too: a tail full of
    // them must not hold the thread.
    if (!empty && SliceIsOver(deleted, start)) {
      PostTrim(FROM_HERE);
      break;
    }
  }
  if (next) rankings_->ReleaseBlock(next.get());
  trimming_ = false;
}

void Eviction::TrimCacheV2(bool empty) {
  TRACE_EVENT("disk_cache", "Eviction::TrimCacheV2");
  trimming_ = true;
  const base::MonotonicTime start = base::MonotonicNow();
  int list = 0;
  if (!empty) {
    list = -1;
    // The first list whose tail is past that list's age is chosen; length decides only when there
    // is none.
    for (int i = 0; i < 3 && list < 0; ++i) {
      std::unique_ptr<RankingsBlock> tail = rankings_->PreviousNode(nullptr, i);
      if (tail) {
        if (NodeIsOldEnough(tail.get(), i)) list = i;
        rankings_->ReleaseBlock(tail.get());
      }
    }
    if (list < 0) list = SelectListByLength();
  }
  const int64_t target = empty ? 0 : max_size_;
  int deleted = 0;
  bool stop = false;
  for (; list < 3 && !stop; ++list) {
    std::unique_ptr<RankingsBlock> next = rankings_->PreviousNode(nullptr, list);
    while ((empty || backend_->header().num_bytes() > target) && next) {
      std::unique_ptr<RankingsBlock> node = std::move(next);
      next = rankings_->PreviousNode(node.get(), list);
      rankings_->ReleaseBlock(node.get());
      if (empty || node->node().dirty() != backend_->GetCurrentEntryId()) {
        if (!empty) RecordEvictedNode(*node, list);
        if (EvictNode(node.get(), empty, list) && !empty) ++deleted;
      }
      if (!empty && SliceIsOver(deleted, start)) {
        PostTrim(FROM_HERE);
        stop = true;
        break;
      }
    }
    if (next) rankings_->ReleaseBlock(next.get());
    // A trim to size stays on the list it chose, even if the store is still above the target.
    if (!empty) break;
  }
  if (empty) {
    TrimDeleted(true);
  } else if (DeletedListTooLong()) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&Eviction::TrimDeleted,
                                       weak_factory_.GetWeakHandle(), false));
  }
  trimming_ = false;
}

// The time since the node was last used, saturating: the stored time is
// the file's, and a damaged one may be anything.
base::TimeDelta Eviction::AgeOf(RankingsBlock& node) const {
  return base::TimeDelta::FromMicroseconds(backend_->NowMicros()) -
         base::TimeDelta::FromMicroseconds(node.node().used());
}

void Eviction::RecordEvictedNode(RankingsBlock& node, int list) {
  base::RecordHistogramExactLinear("DiskCache.0.EvictedRank", list, 3);
  const base::TimeDelta age = AgeOf(node);
  if (age < base::TimeDelta::FromHours(24)) {
    base::RecordHistogramCustomTimes("DiskCache.0.EvictedAge", age,
                                     base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromHours(24), 50);
  }
}

bool Eviction::NodeIsOldEnough(RankingsBlock* node, int list) {
  if (!node) return false;
  const int64_t hours = AgeOf(*node).InMicroseconds() / (int64_t{3600} * 1000000);
  // The limits are 168, 336 and 672 hours, compared in whole hours: on list 0, 168.9 hours is not
  // old yet but 169 is. A stored time in the future gives a negative age, which is not old.
  return hours > (int64_t{168} << list);
}

// With 90 entries outside the deleted list, list 0 is chosen if it has more than 30 nodes;
// otherwise the candidate is list 1 if that has more than 30, else list 2. The candidate wins if
// its tail is past 168 hours, a lower limit than its own list's; if not, list 0 still goes first
// with more than 9 nodes.
int Eviction::SelectListByLength() {
  const IndexHeaderView h = backend_->header();
  const int32_t data_entries = h.num_entries() - h.lru_size(kDeletedList);
  if (h.lru_size(0) > data_entries / 3) return 0;
  const int candidate = h.lru_size(1) > data_entries / 3 ? 1 : 2;
  std::unique_ptr<RankingsBlock> tail = rankings_->PreviousNode(nullptr, candidate);
  const bool old = NodeIsOldEnough(tail.get(), 0);
  if (tail) rankings_->ReleaseBlock(tail.get());
  if (old) return candidate;
  return h.lru_size(0) > data_entries / 10 ? 0 : candidate;
}

// The limit is a larger share while the index is sparse. With index_size_ at 65536, 1000 entries
// give a load of 1 and a limit of 400 nodes; 20000 entries give a load of 30 and a limit of 5000.
bool Eviction::DeletedListTooLong() {
  const IndexHeaderView h = backend_->header();
  const int32_t entries = h.num_entries();
  const int64_t load = index_size_ ? int64_t{entries} * 100 / index_size_ : 0;
  const int32_t limit = load > 24 ? entries / 4 : entries * 2 / 5;
  return h.lru_size(kDeletedList) > limit;
}

bool Eviction::EvictNode(RankingsBlock* node, bool empty, int list) {
  EntryImpl* entry = backend_->GetEnumeratedEntryForEviction(node, list);
  if (!entry) return false;
  // Looked at once after Init; lru_filled in the header marks a store that has evicted before, so
  // the steps below are not repeated when it is opened again.
  if (first_trim_) {
    first_trim_ = false;
    IndexHeaderView h = backend_->header();
    if (h.lru_filled() == 0) {
      h.set_lru_filled(1);
      if (!h.create_time().IsNull()) {
        backend_->FirstEviction();
      } else {
        h.set_create_time(base::WallTime::FromMicroseconds(kFirstEvictionTime));
      }
    }
  }
  if (empty || !new_eviction_) {
    entry->DoomImpl();
  } else {
    entry->DeleteEntryData(false);
    // ListForEntry derives the list from the reuse count, so that count must not change before
    // Remove. The record keeps its counts, which OnEntryCreated reads on a re-fetch.
    rankings_->Remove(entry->rankings(), ListForEntry(entry), true);
    entry->record().set_state(kEntryEvicted);
    entry->entry()->Store();
    rankings_->Insert(entry->rankings(), true, kDeletedList);
  }
  if (!empty) backend_->OnEvent(BlockFileStats::TRIM_ENTRY);
  entry->Release();
  return true;
}

void Eviction::TrimDeleted(bool empty) {
  TRACE_EVENT("disk_cache", "Eviction::TrimDeleted");
  // TrimCacheV2 calls this with trimming_ set when emptying, so that flag cannot be tested here.
  if (backend_->disabled()) return;
  const base::MonotonicTime start = base::MonotonicNow();
  int deleted = 0;
  std::unique_ptr<RankingsBlock> next = rankings_->PreviousNode(nullptr, kDeletedList);
  while (next) {
    // Tested before a node is taken, so a slice counts at most 20 removals, where SliceIsOver lets
    // a trim reach 21.
    if (!empty && (deleted >= kSliceEvictions ||
                   (base::MonotonicNow() - start).InMicroseconds() >= kSliceMicros)) {
      break;
    }
    std::unique_ptr<RankingsBlock> node = std::move(next);
    next = rankings_->PreviousNode(node.get(), kDeletedList);
    rankings_->ReleaseBlock(node.get());
    if (EntryImpl* entry = backend_->GetEnumeratedEntryForEviction(node.get(), kDeletedList)) {
      const bool was_doomed = entry->record().state() == kEntryDoomed;
      entry->record().set_state(kEntryDoomed);
      entry->DoomImpl();
      entry->Release();
      if (!was_doomed) ++deleted;
    }
  }
  if (next) rankings_->ReleaseBlock(next.get());
  if (!empty && new_eviction_) {
    base::RecordHistogramExactLinear("DiskCache.0.TrimmedDeletedRankingEntries",
                                     deleted, 21);
  }
  // A pass that counted nothing ends the chain, so nodes that yield no entry cannot keep it
  // reposting.
  if (!empty && deleted != 0 && DeletedListTooLong()) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&Eviction::TrimDeleted,
                                       weak_factory_.GetWeakHandle(), false));
  }
}

int Eviction::ListForEntry(EntryImpl* entry) {
  const int32_t uses = entry->record().reuse_count();
  // The three list numbers must be consecutive, since OnEntryOpened steps from one to the next by
  // adding 1.
  if (uses == 0) return kNeverReused;
  return uses < 10 ? kReused : kOftenReused;
}

void Eviction::OnEntryUsed(EntryImpl* entry, bool) {
  rankings_->MoveToHead(entry->rankings(), new_eviction_ ? ListForEntry(entry) : 0);
}

void Eviction::OnEntryOpened(EntryImpl* entry) {
  if (!new_eviction_) return;
  EntryRecordView r = entry->record();
  const int32_t uses = r.reuse_count();
  if (uses >= kMaxInt) return;
  r.set_reuse_count(uses + 1);
  entry->entry()->set_modified();
  if (uses + 1 == 1 || uses + 1 == 10) {
    // The record already holds the new count, so ListForEntry would name the new list and the old
    // one is worked out here. Going from 9 to 10 uses moves the node on from kReused; going from 4
    // to 5 leaves it in place.
    const int from = uses + 1 == 1 ? kNeverReused : kReused;
    rankings_->Remove(entry->rankings(), from, true);
    rankings_->Insert(entry->rankings(), false, from + 1);
    entry->entry()->Store();
  }
}

void Eviction::OnEntryCreated(EntryImpl* entry) {
  if (!new_eviction_) {
    rankings_->Insert(entry->rankings(), true, 0);
    return;
  }
  EntryRecordView r = entry->record();
  switch (r.state()) {
    case kEntryNormal:
      break;
    case kEntryEvicted: {
      if (r.refetch_count() < kMaxInt) r.set_refetch_count(r.refetch_count() + 1);
      // The refetch count was just raised. Stored as 10 with no reuse, it is now 11 and reuse
      // jumps to 10, which means kOftenReused; stored as 9, it is now 10 and reuse only rises to
      // 1, which means kReused.
      if (r.refetch_count() > 10 && r.reuse_count() < 10) {
        r.set_reuse_count(10);
      } else if (r.reuse_count() < kMaxInt) {
        r.set_reuse_count(r.reuse_count() + 1);
      }
      r.set_state(kEntryNormal);
      entry->entry()->Store();
      // The node must leave kDeletedList before the Insert below links it into another list.
      rankings_->Remove(entry->rankings(), kDeletedList, true);
      break;
    }
    default:
      LOG(ERROR) << "NOTREACHED hit. ";
  }
  rankings_->Insert(entry->rankings(), true, ListForEntry(entry));
}

void Eviction::OnEntryDoomed(EntryImpl* entry) {
  if (!new_eviction_) {
    if (!IsDetached(entry)) rankings_->Remove(entry->rankings(), 0, true);
    return;
  }
  EntryRecordView r = entry->record();
  // An evicted entry's node is on kDeletedList already and stays there.
  if (r.state() != kEntryNormal) return;
  if (IsDetached(entry)) {
    r.set_state(kEntryDoomed);
    entry->entry()->Store();
    return;
  }
  rankings_->Remove(entry->rankings(), ListForEntry(entry), true);
  r.set_state(kEntryDoomed);
  entry->entry()->Store();
  rankings_->Insert(entry->rankings(), false, kDeletedList);
}

void Eviction::OnEntryDestroyed(EntryImpl* entry) {
  // With several lists a doomed entry's node waits on kDeletedList until this call; with one list
  // OnEntryDoomed has already removed it.
  if (new_eviction_ && !IsDetached(entry)) {
    rankings_->Remove(entry->rankings(), kDeletedList, true);
  }
}

}  // namespace disk_cache
