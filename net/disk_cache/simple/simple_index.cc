/*
 * Holds the metadata of a store's entries in memory and answers lookups, time-range queries and
 * eviction from it. Initialize starts a load; until MergeInitializingSet joins the result with
 * what was inserted and removed meanwhile, Contains and MarkUsedIfPresent answer true for unknown
 * hashes and nothing is written. After that, changes schedule a delayed write, and a changed size
 * can start an eviction, which hands its victims to the delegate and lasts until the delegate
 * reports back. cache_size_ has to equal the sum of the entries' rounded sizes, so sizes are
 * changed through UpdateEntryIteratorSize.
 */
#include "net/disk_cache/simple/simple_index.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"

namespace disk_cache {

constinit const base::Feature kSimpleCachePrioritizedCaching{
    "SimpleCachePrioritizedCaching", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

uint32_t ReadPrioritizationFactor() {
  if (!base::IsFeatureEnabled(kSimpleCachePrioritizedCaching)) return 10;
  const int32_t factor = base::ReadFeatureParamInt(
      kSimpleCachePrioritizedCaching,
      "SimpleCachePrioritizedCachingPrioritizationFactor", 10);
  // A factor below 1 would divide by zero or raise the score.
  return static_cast<uint32_t>(std::max(factor, 1));
}

uint64_t ReadPrioritizationPeriodSeconds() {
  const base::TimeDelta period = base::ReadFeatureParamTimeDelta(
      kSimpleCachePrioritizedCaching,
      "SimpleCachePrioritizedCachingPrioritizationPeriod",
      base::TimeDelta::FromDays(1));
  // The longest period becomes the 64-bit maximum, which is above any 32-bit age. A negative one
  // becomes 0, which no age is below, so no entry is favoured.
  if (period.IsMax()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::max<int64_t>(0, period.InSeconds()));
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  // The builtin returns true when the exact product does not fit.
  if (__builtin_mul_overflow(a, b, &product)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return product;
}

}  // namespace

SimpleIndex::SimpleIndex(base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                         BackendCleanupTrackerRef cleanup_tracker,
                         SimpleIndexDelegate* delegate, int cache_type,
                         std::unique_ptr<SimpleIndexFile> index_file,
                         base::WallClockSource* clock)
    : cleanup_tracker_(std::move(cleanup_tracker)),
      delegate_(delegate),
      cache_type_(cache_type),
      index_file_(std::move(index_file)),
      task_runner_(std::move(task_runner)),
      prioritized_caching_enabled_(
          base::IsFeatureEnabled(kSimpleCachePrioritizedCaching)),
      caching_prioritization_factor_(ReadPrioritizationFactor()),
      caching_prioritization_period_seconds_(ReadPrioritizationPeriodSeconds()),
      clock_(clock) {}

SimpleIndex::~SimpleIndex() {
  // Moved to a local first, so that a callback cannot change the list being walked. They run
  // within the destructor, and the error tells them that the index never became ready.
  std::list<net::NetCompletionCallback> waiting = std::move(to_run_when_initialized_);
  for (auto& callback : waiting) std::move(callback).Run(net::ERR_ABORTED);
}

base::WallTime SimpleIndex::Now() const {
  return clock_ ? clock_->Now() : base::WallClockNow();
}

void SimpleIndex::RecordCounts(const char* name, int32_t sample, int32_t min,
                               int32_t max, int32_t buckets) const {
  // A cache type without a prefix records nothing.
  if (const char* prefix = SimpleHistogramPrefix(cache_type_)) {
    base::RecordHistogramCustomCounts(std::string(prefix) + name, sample, min,
                                      max, buckets);
  }
}

void SimpleIndex::RecordTimes(const char* name, base::TimeDelta sample) const {
  if (const char* prefix = SimpleHistogramPrefix(cache_type_)) {
    base::RecordHistogramCustomTimes(std::string(prefix) + name, sample,
                                     base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromSeconds(10), 50);
  }
}

void SimpleIndex::Initialize(base::WallTime cache_mtime) {
  auto result = std::make_unique<IndexFileLoadResult>();
  // Taken before result is moved into the callback: the order in which arguments are evaluated is
  // not fixed, so get() inside the call could return null. The callback owns the result, which
  // therefore does not depend on the index staying alive.
  IndexFileLoadResult* raw = result.get();
  index_file_->LoadIndexEntries(
      cache_mtime,
      base::BindSingleUse([weak = weak_factory_.GetWeakHandle(),
                           result = std::move(result)]() mutable {
        if (SimpleIndex* index = weak.get()) {
          index->MergeInitializingSet(std::move(result));
        }
      }),
      raw);
}

void SimpleIndex::SetMaxSize(uint64_t max_bytes) {
  // Zero keeps the limit set before.
  if (max_bytes == 0) return;
  max_size_ = max_bytes;
  // Eviction starts above 95 percent and aims for 90: a limit of 100000 gives marks of 95000 and
  // 90000. The division rounds down, so below 20 bytes both marks equal the limit.
  high_watermark_ = max_size_ - max_size_ / 20;
  low_watermark_ = max_size_ - 2 * (max_size_ / 20);
}

void SimpleIndex::ExecuteWhenReady(net::NetCompletionCallback callback) {
  if (initialized_) {
    // Posted rather than run here, so the callback does not run inside the caller's own call, just
    // as for those that wait for the merge.
    task_runner_->PostTask(FROM_HERE, base::BindSingleUse(
                                          [callback = std::move(callback)]() mutable {
                                            std::move(callback).Run(net::OK);
                                          }));
    return;
  }
  to_run_when_initialized_.push_back(std::move(callback));
}

void SimpleIndex::Insert(uint64_t entry_hash) {
  // For the application cache the first word holds the prefetch size, and -1 is also what
  // TrailerPrefetchSize returns for an unknown hash. The size starts at 0 until UpdateEntrySize
  // sets it.
  const EntryMetadata fresh = cache_type_ == kSimpleAppCacheType
                                  ? EntryMetadata(int32_t{-1}, 0)
                                  : EntryMetadata(Now(), 0);
  // An entry already present keeps its metadata, as emplace does not overwrite.
  const bool added = entries_set_.emplace(entry_hash, fresh).second;
  if (!initialized_) removed_entries_.erase(entry_hash);
  if (added) PostponeWritingToDisk();
}

void SimpleIndex::Remove(uint64_t entry_hash) {
  auto it = entries_set_.find(entry_hash);
  // Setting the size to 0 before erasing takes the entry's bytes off cache_size_.
  if (it != entries_set_.end()) {
    // A size of zero always fits.
    (void)UpdateEntryIteratorSize(&it->second, 0);
    entries_set_.erase(it);
    PostponeWritingToDisk();
  }
  // Noted even when the hash is unknown here, since the index being loaded may hold it; the merge
  // then drops it.
  if (!initialized_) removed_entries_.insert(entry_hash);
}

bool SimpleIndex::Has(uint64_t entry_hash) const {
  return entries_set_.count(entry_hash) != 0;
}

bool SimpleIndex::Contains(uint64_t entry_hash) const {
  // Absence cannot be told before the merge, so true is then no proof that the entry exists.
  return !initialized_ || Has(entry_hash);
}

bool SimpleIndex::MarkUsedIfPresent(uint64_t entry_hash) {
  auto it = entries_set_.find(entry_hash);
  if (it == entries_set_.end()) return !initialized_;
  // The word that would take the time holds the prefetch size here and must not be overwritten.
  if (cache_type_ == kSimpleAppCacheType) return true;
  it->second.SetLastUsedTime(Now());
  PostponeWritingToDisk();
  return true;
}

// Returns whether the stored size changed. Going from 1000 to 1020 bytes gives false, as both are
// kept as 1024; so does a size that does not fit, which leaves the entry and cache_size_ as they
// were.
bool SimpleIndex::UpdateEntryIteratorSize(EntryMetadata* entry,
                                          uint64_t entry_size) {
  const uint64_t old_size = entry->GetEntrySize();
  EntryMetadata updated = *entry;
  if (!updated.SetEntrySize(entry_size)) {
    LOG(ERROR) << "Could not set the given entry size as it is too large: "
               << entry_size;
    return false;
  }
  cache_size_ -= old_size;
  *entry = updated;
  // Read back instead of using entry_size, because the total counts rounded sizes.
  cache_size_ += entry->GetEntrySize();
  return old_size != entry->GetEntrySize();
}

// True means that the hash is known, even when its size stayed the same or was refused.
bool SimpleIndex::UpdateEntrySize(uint64_t entry_hash, uint64_t entry_size) {
  auto it = entries_set_.find(entry_hash);
  if (it == entries_set_.end()) return false;
  if (UpdateEntryIteratorSize(&it->second, entry_size)) {
    PostponeWritingToDisk();
    MaybeStartEviction();
  }
  return true;
}

base::WallTime SimpleIndex::LastUsedTime(uint64_t entry_hash) const {
  auto it = entries_set_.find(entry_hash);
  return it == entries_set_.end() ? base::WallTime() : it->second.GetLastUsedTime();
}

void SimpleIndex::SetLastUsedTime(uint64_t entry_hash, base::WallTime time) {
  auto it = entries_set_.find(entry_hash);
  // The hash must be present here, whereas the hint and prefetch setters ignore an unknown one.
  CHECK(it != entries_set_.end());
  it->second.SetLastUsedTime(time);
}

uint8_t SimpleIndex::EntryHints(uint64_t entry_hash) const {
  auto it = entries_set_.find(entry_hash);
  return it == entries_set_.end() ? 0 : it->second.GetHints();
}

void SimpleIndex::SetEntryHints(uint64_t entry_hash, uint8_t value) {
  auto it = entries_set_.find(entry_hash);
  if (it != entries_set_.end()) it->second.SetHints(value);
}

int32_t SimpleIndex::TrailerPrefetchSize(uint64_t entry_hash) const {
  auto it = entries_set_.find(entry_hash);
  return it == entries_set_.end() ? -1 : it->second.GetTrailerPrefetchSize();
}

void SimpleIndex::SetTrailerPrefetchSize(uint64_t entry_hash, int32_t size) {
  auto it = entries_set_.find(entry_hash);
  // A size of 0 is ignored and leaves the earlier value in place.
  if (it == entries_set_.end() || size == 0) return;
  const int32_t old = it->second.GetTrailerPrefetchSize();
  it->second.SetTrailerPrefetchSize(size);
  if (old != size) PostponeWritingToDisk();
}

std::vector<uint64_t> SimpleIndex::HashesUsedBetween(base::WallTime initial,
                                                     base::WallTime end) {
  // Stored times are cut to whole seconds, so the lower bound moves back by one. An entry used at
  // 10.7 reads back as 10; with a start of 10.5 it would be missed, but the bound of 9.5 includes
  // it. Some entries used shortly before the start can match too.
  const base::WallTime from =
      initial.IsNull() ? initial : initial - base::TimeDelta::FromSeconds(1);
  std::vector<uint64_t> hashes;
  for (const auto& [hash, m] : entries_set_) {
    const base::WallTime used = m.GetLastUsedTime();
    // A null bound leaves its side open, and the end itself is excluded.
    if ((initial.IsNull() || used >= from) && (end.IsNull() || used < end)) {
      hashes.push_back(hash);
    }
  }
  return hashes;
}

std::vector<uint64_t> SimpleIndex::AllHashes() {
  return HashesUsedBetween(base::WallTime(), base::WallTime());
}

uint64_t SimpleIndex::SizeUsedBetween(base::WallTime initial,
                                          base::WallTime end) {
  uint64_t total = 0;
  for (uint64_t hash : HashesUsedBetween(initial, end)) {
    // The hashes were just taken from this map, so the lookup adds no entry.
    total += entries_set_[hash].GetEntrySize();
  }
  return total;
}

void SimpleIndex::PostponeWritingToDisk() {
  if (!initialized_) return;
  // Started again by each change, so a burst of changes ends in one write.
  write_to_disk_timer_.Start(
      FROM_HERE, kWriteToDiskDelay,
      base::BindSingleUse([weak = weak_factory_.GetWeakHandle()]() {
        if (SimpleIndex* index = weak.get()) index->WriteToDisk(IndexWriteReason::kIdle);
      }));
}

void SimpleIndex::WriteToDisk(IndexWriteReason reason) {
  // Before the merge the set lacks the loaded entries, and writing it would store a partial index.
  if (!initialized_) return;
  // This write covers the changes the timer was waiting to save.
  write_to_disk_timer_.Stop();
  // The tracker stays alive until the file is on disk, so a new store for
  // this directory waits for it.
  base::SingleUseClosure done;
  if (cleanup_tracker_) {
    // The body is empty because the captured reference does the work; it is let go when the
    // closure is destroyed.
    done = base::BindSingleUse([tracker = cleanup_tracker_]() {});
  }
  index_file_->WriteToDisk(reason, entries_set_, cache_size_, std::move(done));
}

void SimpleIndex::MergeInitializingSet(
    std::unique_ptr<IndexFileLoadResult> load_result) {
  TRACE_EVENT("disk_cache", "SimpleIndex::MergeInitializingSet", "cache_type_", cache_type_);
  EntrySet& loaded = load_result->entries;
  // Removals come first, then the entries inserted during the load replace loaded ones of the same
  // hash. An entry removed and inserted again is therefore kept, with its new metadata.
  for (uint64_t hash : removed_entries_) loaded.erase(hash);
  removed_entries_.clear();
  for (const auto& [hash, m] : entries_set_) loaded[hash] = m;
  // Added up afresh, since cache_size_ has so far covered only the entries known during the load.
  uint64_t total = 0;
  for (const auto& [hash, m] : loaded) total += m.GetEntrySize();
  entries_set_.swap(loaded);
  cache_size_ = total;
  initialized_ = true;
  init_method_ = load_result->init_method;
  // Has to follow initialized_ = true, or WriteToDisk would return without writing.
  if (load_result->flush_required) WriteToDisk(IndexWriteReason::kStartupMerge);
  RecordCounts("IndexNumEntriesOnInit2", EntryCount(), 0, 1000000, 50);
  // The shift turns bytes into mebibytes.
  RecordCounts("CacheSizeOnInit2", static_cast<int32_t>(cache_size_ >> 20), 1, 4000, 100);
  RecordCounts("MaxCacheSizeOnInit2", static_cast<int32_t>(max_size_ >> 20), 1, 4000, 100);
  // By now the entries and the total are in place, so the waiting callbacks find a complete index.
  std::list<net::NetCompletionCallback> waiting = std::move(to_run_when_initialized_);
  to_run_when_initialized_.clear();
  for (auto& callback : waiting) {
    task_runner_->PostTask(FROM_HERE, base::BindSingleUse(
                                          [callback = std::move(callback)]() mutable {
                                            std::move(callback).Run(net::OK);
                                          }));
  }
}

void SimpleIndex::MaybeStartEviction() {
  // One eviction runs at a time; size changes during it start no second one.
  if (eviction_in_progress_ || cache_size_ <= high_watermark_) return;
  eviction_in_progress_ = true;
  eviction_start_time_ = base::MonotonicNow();
  const int64_t now_seconds = (Now() - base::WallTime::UnixEpoch()).InSeconds();
  const uint32_t now =
      now_seconds < 0 || now_seconds > std::numeric_limits<uint32_t>::max()
          ? 0
          : static_cast<uint32_t>(now_seconds);
  // The two types named here are ranked by age alone. Hints do not count for them, as the division
  // below sits in the same branch.
  const bool size_matters = cache_type_ != 5 && cache_type_ != 7;
  std::vector<std::pair<uint64_t, uint64_t>> scored;  // score, hash
  scored.reserve(entries_set_.size());
  for (const auto& [hash, m] : entries_set_) {
    const uint32_t age = now - m.RawTimeForSorting();
    uint64_t score = age;
    if (size_matters) {
      // Saturates: a huge entry of a great age must not wrap to a small score.
      score = SaturatingMultiply(m.GetEntrySize() + 512, age);
      // With a factor of 10, an entry of 1024 bytes unused for 100 seconds scores (1024 + 512) *
      // 100 = 153600; with the hint bit and an age below the period it scores 15360 and goes
      // later. The added 512 lets empty entries grow in score with age too.
      if (prioritized_caching_enabled_ && age < caching_prioritization_period_seconds_ &&
          (m.GetHints() & 2)) {
        score /= caching_prioritization_factor_;
      }
    }
    scored.emplace_back(score, hash);
  }
  // The highest score is evicted first.
  std::sort(scored.begin(), scored.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint64_t> victims;
  uint64_t freed = 0;
  // With a limit of 100000 and 96000 bytes in use, the target is 96000 - 90000 = 6000, so two
  // entries of 4096 bytes are enough.
  const uint64_t target = cache_size_ - low_watermark_;
  for (const auto& [score, hash] : scored) {
    if (!victims.empty() && freed >= target) break;
    victims.push_back(hash);
    // Only a tally for the loop; cache_size_ drops when the entries are taken out through Remove.
    freed += entries_set_[hash].GetEntrySize();
  }
  RecordCounts("Eviction.EntryCount", static_cast<int32_t>(victims.size()), 1,
               1000000, 50);
  RecordTimes("Eviction.TimeToSelectEntries", base::MonotonicNow() - eviction_start_time_);
  // The list is a local passed by address, so it is valid only until this function returns. The
  // weak handle covers an index destroyed before the dooming completes.
  delegate_->DoomEntries(
      &victims, base::BindSingleUse([weak = weak_factory_.GetWeakHandle()](int result) {
        if (SimpleIndex* index = weak.get()) index->OnEvictionDone(result);
      }));
}

// Whatever the result, the flag is cleared, or no later eviction could start. The size is not
// checked again here; the next size change does that.
void SimpleIndex::OnEvictionDone(int) {
  eviction_in_progress_ = false;
  RecordTimes("Eviction.TimeToDone", base::MonotonicNow() - eviction_start_time_);
}

}  // namespace disk_cache
