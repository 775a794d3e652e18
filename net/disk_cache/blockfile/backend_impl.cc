/*
 * Keeps a disk cache in a directory: a memory-mapped index holds a hash table of entry addresses,
 * and block files or separate f_ files hold the records. Calls on the user's sequence mostly hand
 * their work to queue_ and return ERR_IO_PENDING, while the Sync methods do the disk work against
 * the index, the block files, the rankings and the eviction lists. SyncInit has to succeed before
 * lookups work, since it maps the index, fills mask_ and clears disabled_. Lookup, creation and
 * dooming go through MatchEntry, which walks one bucket's chain and mends it on the way. A
 * critical error disables the store, and once no entry is open it is wiped and started again
 * through RestartCache.
 */
#include "net/disk_cache/blockfile/backend_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <set>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/hash.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/synchronization/waitable_event.h"
#include "base/system/sys_info.h"
#include "base/threading/thread_restrictions.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/blockfile/in_flight_backend_io.h"
#include "net/disk_cache/cache_util.h"

namespace disk_cache {

constinit const base::Feature kBlockfileCacheBackendDumpWithoutCrashing{
    "BlockfileCacheBackendDumpWithoutCrashing", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

constexpr int32_t kMaxSizeLimit = 1932735282;  // 90 % of 2^31
constexpr int kStatsBlocks = 2;

constinit const base::FeatureParam<double> kDumpFrequency{
    &kBlockfileCacheBackendDumpWithoutCrashing,
    "dump_without_crashing_frequency", 0.01};
constinit const base::FeatureParam<double> kDumpFrequencyOnInvalidLinks{
    &kBlockfileCacheBackendDumpWithoutCrashing,
    "dump_without_crashing_frequency_on_invalid_links", 0.01};
// Only the first report of each kind in the process may dump.
std::atomic<bool> g_init_failure_reported{false};
std::atomic<bool> g_invalid_links_reported{false};

// The feature is tested first, so with it off no random draw is made. At the default frequency of
// 0.01 about one call in a hundred returns true.
bool ShouldDump(const base::FeatureParam<double>& frequency) {
  return base::IsFeatureEnabled(kBlockfileCacheBackendDumpWithoutCrashing) &&
         base::ShouldSampleWithProbability(base::GetFeatureParamDouble(frequency));
}

// Callers keep the returned handle in a function-level static, so each key is created once in the
// process.
base::CrashKeyHandle* AnnotationOf(const char* name) {
  return base::CrashKey::Create(name, base::CrashKey::kSmall);
}

// The thread is created on first use and deliberately never deleted, so backends that share it can
// still post to it late in the process. Initialisation of the function static is thread-safe, so
// two backends built at once get the same thread.
base::TaskRunnerRef<base::SingleThreadTaskRunner> SharedCacheThread() {
  static base::Thread* thread = [] {
    auto* t = new base::Thread("CacheThread_BlockFile");
    CHECK(t->Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    return t;
  }();
  return thread->GetTaskRunner();
}

// A relaxed read of a mapped header word written on the cache thread.
int32_t RelaxedLoad(uint8_t* base, size_t offset) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base + offset))
      .load(std::memory_order_relaxed);
}

// Holds the cursor on the user's side and reaches the store through a weak handle, so an iterator
// may outlive its backend.
class BlockFileEntryIterator final : public EntryIterator {
 public:
  explicit BlockFileEntryIterator(base::WeakHandle<InFlightBackendIO> queue)
      : queue_(std::move(queue)), iterator_(new RankingsIterator) {}
  ~BlockFileEntryIterator() override {
    if (InFlightBackendIO* queue = queue_.get()) {
      // The cursor holds rankings blocks, so it is given to the queue to be released there instead
      // of being destroyed on this sequence.
      queue->EndEnumeration(std::move(iterator_));
      return;
    }
    // The store went first, and its rankings with it: the walker's copies
    // are dropped without telling rankings that no longer exist.
    iterator_->owner = nullptr;
  }
  EntryOpenResult OpenNextEntry(EntryOpenResultCallback callback) override {
    InFlightBackendIO* queue = queue_.get();
    if (!queue) return EntryOpenResult::MakeError(net::ERR_FAILED);
    // The queue gets a bare pointer to the cursor, which stays owned here until the destructor
    // hands it over.
    queue->OpenNextEntry(iterator_.get(), std::move(callback));
    return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  }

 private:
  base::WeakHandle<InFlightBackendIO> queue_;
  std::unique_ptr<RankingsIterator> iterator_;
};

}  // namespace

// Brings the cursor back to its unused state. A null owner is what OpenFollowingEntry takes as the
// sign of a fresh enumeration, so a cursor that was reset starts again from the front of the
// lists.
void RankingsIterator::Reset() {
  for (auto& node : nodes) {
    if (node && owner) owner->ReleaseBlock(node.get());
    node.reset();
  }
  owner = nullptr;
  list = 0;
  handed_out = CacheAddress();
}

BackendImpl::BackendImpl(
    const base::FilePath& path, BackendCleanupTrackerRef tracker,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner,
    CacheKind kind, net::NetLog* net_log)
    : DiskCacheBackend(kind),
      path_(path),
      tracker_(std::move(tracker)),
      cache_runner_(cache_runner ? std::move(cache_runner) : SharedCacheThread()),
      block_files_(path),
      net_log_(net_log) {
  TRACE_EVENT("disk_cache", "BackendImpl::BackendImpl");
  // Built from the member, not the parameter, which has been moved from by now.
  queue_ = std::make_unique<InFlightBackendIO>(this, cache_runner_);
}

std::unique_ptr<BackendImpl> BackendImpl::CreateWithOwnThread(
    const base::FilePath& path, CacheKind kind, net::NetLog* net_log) {
  auto thread = std::make_unique<base::Thread>("CacheThread_BlockFile");
  CHECK(thread->Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  auto backend = std::make_unique<BackendImpl>(path, nullptr,
                                               thread->GetTaskRunner(), kind,
                                               net_log);
  // The backend takes over the thread, so that the destructor can stop it after the last cleanup
  // task has run on it.
  backend->own_thread_ = std::move(thread);
  return backend;
}

// Tears down in a fixed order: first the queue stops delivering results and its weak handles die,
// then the store is closed on the cache thread, and last a private thread is stopped. Iterators
// still alive find a dead handle from then on.
BackendImpl::~BackendImpl() {
  TRACE_EVENT("disk_cache", "BackendImpl::~BackendImpl");
  queue_->DropPendingIO();
  queue_->InvalidateHandles();
  // On the cache thread itself the cleanup runs inline: posting it and waiting would block the
  // very thread that has to run it.
  if (cache_runner_->IsOnCurrentSequence()) {
    CleanupCache();
  } else {
    base::WaitableEvent done;
    cache_runner_->PostTask(FROM_HERE, base::BindSingleUse([this, &done]() {
                              CleanupCache();
                              done.Signal();
                            }));
    base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
    // The task refers to this object and to the event on this stack, so the destructor must not go
    // on before it has finished.
    done.Wait(FROM_HERE);
  }
  if (own_thread_) own_thread_->Stop();
}

// Blocks until the task has run, which is why the task can be captured by reference. Calling it on
// the cache thread would wait for itself.
void BackendImpl::RunOnCacheThreadForTesting(base::SingleUseClosure task) {
  base::WaitableEvent done;
  cache_runner_->PostTask(FROM_HERE, base::BindSingleUse([&task, &done]() {
                            std::move(task).Run();
                            done.Signal();
                          }));
  base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
  done.Wait(FROM_HERE);
}

// The steps depend on each other: the statistics and the crash mark are written while the block
// files and the index mapping still exist, and both are dropped afterwards.
void BackendImpl::CleanupCache() {
  TRACE_EVENT("disk_cache", "BackendImpl::CleanupCache");
  // Transfers still out hold their entries: their completions run now,
  // while the store can still take what the entries write at their close.
  DiskCacheFile::DrainPendingIo();
  eviction_.Stop();
  timer_.reset();
  // An index the start refused is left as it was found: only one this
  // run marked open is marked closed again.
  if (init_ && index_ && index_accepted_) {
    StoreStats();
    header().set_crash(0);
  }
  open_entries_.clear();
  rankings_.Reset();
  block_files_.CloseFiles();
  index_ = nullptr;
  // Cancels what was bound to a weak handle of this backend, such as a posted RestartCache or a
  // tick of the statistics timer.
  weak_factory_.InvalidateAll();
}

int BackendImpl::Init(net::NetCompletionCallback callback) {
  queue_->Init(std::move(callback));
  return net::ERR_IO_PENDING;
}

// Negative values and values above the int32_t maximum are refused. Zero is accepted but leaves
// max_size_ as it is, and a zero max_size_ makes start-up look at the free disk space. Values
// between the limit and the int32_t maximum are lowered: 2000000000 becomes 1932735282.
bool BackendImpl::SetMaxSize(int64_t max_bytes) {
  if (max_bytes < 0 || max_bytes > std::numeric_limits<int32_t>::max()) return false;
  if (max_bytes == 0) return true;
  max_size_ = static_cast<int32_t>(std::min<int64_t>(max_bytes, kMaxSizeLimit));
  return true;
}

// A clock set on the backend takes the place of the system clock.
base::WallTime BackendImpl::Now() const {
  return clock_ ? clock_->Now() : base::WallClockNow();
}
int64_t BackendImpl::NowMicros() const { return Now().ToMicroseconds(); }

base::WeakHandle<InFlightBackendIO> BackendImpl::GetBackgroundQueue() const {
  return queue_->GetWeakHandle();
}

// Start-up.

int BackendImpl::SyncInit() {
  TRACE_EVENT("disk_cache", "BackendImpl::SyncInit");
  if (init_) return net::ERR_FAILED;
  bool created = false;
  if (!InitBackingStore(&created)) {
    // Error codes are negative here, and ReportError turns the sign round for the histogram.
    ReportError(-12);
    return net::ERR_FAILED;
  }
  num_refs_ = max_refs_ = entry_count_ = 0;
  num_pending_io_.store(0, std::memory_order_relaxed);
  byte_count_ = 0;
  init_ = true;
  if (header().experiment() != 0 && cache_kind() != kDiskCacheKind) {
    return net::ERR_FAILED;
  }
  // Has to be known before CheckIndexFile, which passes it on, and before the rankings are
  // initialised.
  new_eviction_ = cache_kind() == kDiskCacheKind;
  if (const int check = CheckIndexFile(); check != 0) {
    // What the index looked like, for a report taken while the failure
    // is reported.
    static base::CrashKeyHandle* const keys[] = {
        AnnotationOf("DiskCache-check_index_result"),
        AnnotationOf("DiskCache-current_index_size"),
        AnnotationOf("DiskCache-table_len"),
        AnnotationOf("DiskCache-index_size"),
        AnnotationOf("DiskCache-num_entries"),
        AnnotationOf("DiskCache-last_file_num")};
    const int64_t table_len = header().table_len();
    base::CrashKey::ScopedSet result(keys[0], std::to_string(check));
    base::CrashKey::ScopedSet current_size(keys[1], std::to_string(index_length_));
    base::CrashKey::ScopedSet table(keys[2], std::to_string(table_len));
    // The size that the table length calls for, to set beside the real length above. A table_len
    // of 65536 gives 368 + 262144 = 262512.
    base::CrashKey::ScopedSet index_size(keys[3],
                                         std::to_string(368 + 4 * table_len));
    base::CrashKey::ScopedSet entries(keys[4],
                                      std::to_string(header().num_entries()));
    base::CrashKey::ScopedSet last_file(keys[5],
                                        std::to_string(header().last_file()));
    ReportError(-1);
    return net::ERR_FAILED;
  }
  if (header().corruption_marker() != 0) {
    ReportError(-16);
    return net::ERR_FAILED;
  }
  if (!restarted_ && (created || header().num_entries() == 0)) ReportError(-15);
  if (cache_kind() == kDiskCacheKind) {
    if (header().experiment() == 3 || header().experiment() == 4) {
      return net::ERR_FAILED;
    }
    header().set_experiment(0);
  }
  // Set before the index is changed below. CleanupCache and PrepareForRestart take it as leave to
  // clear the crash mark, so an index refused above keeps the mark it had.
  index_accepted_ = true;
  header().set_this_id(header().this_id() + 1);
  // An id that comes out as 0 is replaced by 1. NewEntry passes 0 to SetDirtyFlag for damaged
  // records, so the id of a run must differ from it.
  if (header().this_id() == 0) header().set_this_id(1);
  // Read before the mark is set again on the next line, otherwise an unclean end of the previous
  // run could not be told from this one. The mark stays at 1 until CleanupCache or
  // PrepareForRestart clears it.
  const bool previous_crash = header().crash() != 0;
  header().set_crash(1);
  if (!block_files_.Init(created)) return net::ERR_FAILED;
  if (cache_kind() == 3) read_only_ = true;
  eviction_.Init(this);
  // Must come before InitStats, which refuses to read an existing statistics record while the
  // store is disabled.
  disabled_ = false;
  if (!InitStats()) return net::ERR_FAILED;
  // From here disabled_ carries the outcome of the start: a failure of the rankings leaves the
  // store disabled and becomes the return value.
  disabled_ = !rankings_.Init(this, new_eviction_);
  if (previous_crash) {
    ReportError(-11);
  } else if (!restarted_) {
    ReportError(0);
  }
  // The timer survives a restart, since PrepareForRestart does not touch it. The test keeps a
  // second start from replacing it.
  if (!disabled_ && !timer_) {
    timer_ = std::make_unique<base::RepeatingTimer>();
    timer_->Start(FROM_HERE, base::TimeDelta::FromSeconds(30),
                  base::BindReusable(&BackendImpl::OnStatsTimer, GetWeakHandle()));
  }
  return disabled_ ? net::ERR_FAILED : net::OK;
}

// Opens or creates the index file, fills a new one and maps it. index_ is assigned at the very
// end, so a failure on the way leaves no half-checked mapping behind.
bool BackendImpl::InitBackingStore(bool* created) {
  if (!base::CreateDirectory(path_)) return false;
  const base::FilePath index_name = path_.Append("index");
  base::File file(index_name, base::File::FLAG_OPEN_OR_CREATE |
                                  base::File::FLAG_READ | base::File::FLAG_WRITE);
  if (!base::FileIsValid(file)) return false;
  *created = file.GetLength() == 0;
  // An empty file counts as new, whether it was created just now or was found with length 0.
  if (*created) {
    std::optional<int64_t> free_space;
    // Free space matters when no size was set, so the disk is not asked otherwise.
    if (max_size_ == 0) {
      if (auto space = base::AmountOfDiskSpace(path_)) free_space = space->available_bytes;
    }
    if (!CreateIndexFile(file, max_size_, free_space, cache_kind(), Now())) {
      return false;
    }
  }
  // Taken after CreateIndexFile, so that a new index is measured with its contents and not as
  // empty.
  index_length_ = file.GetLength();
  file.Close();
  MappedFileRef index(new MappedFile());
  if (!index->Init(index_name, 0)) {
    LOG(ERROR) << "Unable to map Index file";
    return false;
  }
  if (index_length_ < kSmallestIndexFile) {
    LOG(ERROR) << "Corrupt Index file";
    return false;
  }
  index_ = std::move(index);
  return true;
}

// Besides the verdict, where 0 means usable, CheckIndex receives pointers to max_size_ and mask_.
// The bucket computations depend on mask_, so no lookup may come before this call.
int BackendImpl::CheckIndexFile() {
  IndexCheckParams params;
  params.file_length = index_length_;
  params.multi_list_eviction = new_eviction_;
  params.kind = cache_kind();
  if (max_size_ == 0) {
    if (auto space = base::AmountOfDiskSpace(path_)) params.free_space = space->available_bytes;
  }
  return CheckIndex(header(), params, index_.get(), &max_size_, &mask_);
}

// A new index has no statistics address yet: two blocks of 256 bytes are reserved, their address
// is put in the header, and the counters start empty. Otherwise the record is read back from the
// address in the header. Any failure here fails the start.
bool BackendImpl::InitStats() {
  CacheAddress address = header().stats();
  if (!address.is_initialized()) {
    if (!block_files_.CreateBlock(BLOCK_256, kStatsBlocks, &address)) return false;
    header().set_stats(address);
    return stats_.Init({}, address.value());
  }
  if (!address.is_block_file() || !block_files_.IsValid(address)) return false;
  MappedFile* file = block_files_.GetFile(address);
  if (disabled_ || !file) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(address.num_blocks()) *
                             static_cast<size_t>(address.BlockSize()));
  // Blocks are numbered from the end of the file header. Start block 3 with 256-byte blocks lies
  // 768 bytes after the header.
  const size_t position = kBlockHeaderSize + static_cast<size_t>(address.start_block()) *
                                                 static_cast<size_t>(address.BlockSize());
  if (!file->Read(bytes.data(), bytes.size(), position)) return false;
  if (!stats_.Init(bytes, address.value())) return false;
  // The HTTP cache decides at its first start after a reopen whether this
  // run reports; a run that does starts from a size histogram without
  // negative counts.
  if (cache_kind() == kDiskCacheKind && ShouldReportAgain()) {
    stats_.ClampNegativeSizes();
  }
  return true;
}

// Writes the counters back to the place InitStats reads them from. Serialize reports both the
// bytes used and the address, and nothing is written when either is empty. A failed write is
// logged and costs no more than the counts since the last store.
void BackendImpl::StoreStats() {
  std::vector<uint8_t> bytes(BlockFileStats::RecordBlockSize());
  uint32_t raw = 0;
  const size_t used = stats_.Serialize(bytes, &raw);
  const CacheAddress address(raw);
  if (used == 0 || !address.is_initialized() || !address.is_block_file() || disabled_) {
    return;
  }
  if (MappedFile* file = block_files_.GetFile(address)) {
    const size_t position =
        kBlockHeaderSize + static_cast<size_t>(address.start_block()) *
                               static_cast<size_t>(address.BlockSize());
    if (!file->Write(bytes.data(), used, position)) {
      LOG(WARNING) << "Failed to store the cache statistics.";
    }
  }
}

// Runs every 30 seconds, so a count of timer ticks doubles as a clock: 10 ticks are five minutes
// and 120 are an hour.
void BackendImpl::OnStatsTimer() {
  if (disabled_) return;
  stats_.CountEvent(BlockFileStats::TIMER);
  const int64_t ticks = stats_.CounterValue(BlockFileStats::TIMER);
  int64_t open = stats_.CounterValue(BlockFileStats::OPEN_ENTRIES);
  // A slow-moving average of the open entries.
  if (num_refs_ != 0 && num_refs_ != open) {
    // Moves by a fiftieth of the distance, and by at least one so that small gaps close too. From
    // 100 towards 200 the step is 2, giving 102. From 100 towards 120 the division gives 0, so the
    // value becomes 101.
    const int64_t step = (num_refs_ - open) / 50;
    open += step != 0 ? step : (num_refs_ > open ? 1 : -1);
    stats_.SetCounterValue(BlockFileStats::OPEN_ENTRIES, open);
    stats_.SetCounterValue(BlockFileStats::MAX_ENTRIES, max_refs_);
  }
  // Judges the load of the interval that just ended, then clears both counters for the next one.
  user_load_ = entry_count_ > 300 || byte_count_ > 7 * 1024 * 1024;
  entry_count_ = 0;
  byte_count_ = 0;
  ++up_ticks_;
  if (!index_) {
    first_timer_ = false;
  } else if (first_timer_) {
    first_timer_ = false;
    if (ShouldReportAgain()) RollReportCounters();
  }
  // TIMER is kept in the stored statistics, so the rhythm of ten goes on from the count of earlier
  // runs.
  if (ticks % 10 == 0) StoreStats();  // every 5 minutes
}

// Decides once per backend object and then repeats that answer, so InitStats and the timer agree.
// A report is due when none was recorded or the last is at least a week old. If the clock was set
// back, the difference is negative and no report is due.
bool BackendImpl::ShouldReportAgain() {
  if (report_state_ != ReportState::kUndecided) {
    return report_state_ == ReportState::kReport;
  }
  // Assumes no until the week has been checked, which covers the early return below.
  report_state_ = ReportState::kNoReport;
  constexpr int64_t kWeekMicros = int64_t{7} * 24 * 3600 * 1000 * 1000;
  const int64_t last = stats_.CounterValue(BlockFileStats::LAST_REPORT);
  const int64_t now = NowMicros();
  if (last != 0 && now - last < kWeekMicros) return false;
  // Moves the mark at the moment of the decision, so the next run counts its week from here.
  stats_.SetCounterValue(BlockFileStats::LAST_REPORT, now);
  report_state_ = ReportState::kReport;
  return true;
}

// Starts a new reporting period. The counters for errors and dooms are cleared in every case, the
// hit counters just when the conditions below hold.
void BackendImpl::RollReportCounters() {
  for (auto c : {BlockFileStats::MAX_ENTRIES, BlockFileStats::FATAL_ERROR,
                 BlockFileStats::DOOM_CACHE, BlockFileStats::DOOM_RECENT}) {
    stats_.SetCounterValue(c, 0);
  }
  if (header().create_time().IsNull() || header().lru_filled() == 0) return;
  // 120 ticks of 30 seconds make an hour. With an old mark of 240 and a timer of 360 the hours are
  // 2 and 3, so the hit counters are cleared. A mark below 120 gives hour 0, and then the mark is
  // moved without clearing them.
  const int64_t hours = stats_.CounterValue(BlockFileStats::LAST_REPORT_TIMER) / 120;
  const int64_t timer = stats_.CounterValue(BlockFileStats::TIMER);
  stats_.SetCounterValue(BlockFileStats::LAST_REPORT_TIMER, timer);
  if (hours != 0 && hours != timer / 120 && GetEntryCount() != 0 &&
      header().num_bytes() != 0) {
    stats_.ClearHitCounters();
    stats_.SetCounterValue(BlockFileStats::TRIM_ENTRY, 0);
  }
}

void BackendImpl::FirstEviction() {
  if (GetEntryCount() != 0) stats_.ClearHitCounters();
}

void BackendImpl::LogStats() const {
  std::vector<std::pair<std::string, std::string>> rows;
  stats_.AppendReport(&rows);
  for (const auto& [name, value] : rows) VLOG(1) << name << ": " << value;
}

// Does nothing for cache kinds other than the HTTP cache. Codes arrive as zero or negative and are
// recorded with the sign turned: -8 lands in bucket 8.
void BackendImpl::ReportError(int error) {
  if (cache_kind() != kDiskCacheKind) return;
  static base::CrashKeyHandle* const error_key =
      AnnotationOf("DiskCache-disk_cache_error");
  base::CrashKey::Set(error_key, std::to_string(-error));
  // The exchange comes before the sampling, so the first error of this kind uses up the chance
  // even when the draw says no. Later ones in the process cannot dump.
  if (error == -1 && !g_init_failure_reported.exchange(true) &&
      ShouldDump(kDumpFrequency)) {
    static base::CrashKeyHandle* const file_error_key =
        AnnotationOf("DiskCache-file_error");
    base::CrashKey::Set(file_error_key,
                        std::to_string(base::File::GetLastFileError()));
    base::DumpWithoutCrashing(FROM_HERE, base::TimeDelta::FromDays(1));
  }
  if (error == -8 && !g_invalid_links_reported.exchange(true) &&
      ShouldDump(kDumpFrequencyOnInvalidLinks)) {
    base::DumpWithoutCrashing(FROM_HERE, base::TimeDelta::FromDays(1));
  }
  base::RecordHistogramExactLinear("DiskCache.0.Error", -error, 50);
}

void BackendImpl::ResetErrorDumpsForTesting() {
  g_init_failure_reported = false;
  g_invalid_links_reported = false;
}

// Disables the store for good until a restart. A second error while disabled is logged and nothing
// more, so one failure leads to one count and one restart request from here.
void BackendImpl::CriticalError(int error) {
  LOG(ERROR) << "Critical error found " << error;
  if (disabled_) return;
  // Counted first, so that the statistics logged below include this error.
  stats_.CountEvent(BlockFileStats::FATAL_ERROR);
  LogStats();
  ReportError(error);
  header().set_table_len(1);
  disabled_ = true;
  // Posted instead of called, because the restart closes the files and rankings that callers
  // further up the stack may still be using. With entries open, DecreaseNumRefs posts it when the
  // last one goes.
  if (num_refs_ == 0) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&BackendImpl::RestartCache,
                                       GetWeakHandle(), true));
  }
}

// Takes the store back to the state SyncInit expects. With disabled_ set and init_ cleared,
// GetBlockFile hands out nothing in between.
void BackendImpl::PrepareForRestart() {
  mask_ = 0;
  new_eviction_ = false;
  disabled_ = true;
  // The header lives in the mapping, so the mark has to be cleared before index_ is dropped below.
  if (index_ && index_accepted_) header().set_crash(0);
  index_accepted_ = false;
  index_ = nullptr;
  block_files_.CloseFiles();
  rankings_.Reset();
  init_ = false;
  restarted_ = true;
}

// Wipes the directory and starts anew. Four counters are carried over in locals, because the
// statistics record goes with the files. After a failure the directory goes through
// CleanupDirectorySync, while a requested wipe uses DeleteCache.
void BackendImpl::RestartCache(bool failure) {
  TRACE_EVENT("disk_cache", "BackendImpl::RestartCache");
  const int64_t errors = stats_.CounterValue(BlockFileStats::FATAL_ERROR);
  const int64_t full_dooms = stats_.CounterValue(BlockFileStats::DOOM_CACHE);
  const int64_t partial_dooms = stats_.CounterValue(BlockFileStats::DOOM_RECENT);
  const int64_t last_report = stats_.CounterValue(BlockFileStats::LAST_REPORT);
  PrepareForRestart();
  // The restart goes on over what could not be removed: the new start
  // checks what it finds.
  if (failure) {
    (void)CleanupDirectorySync(path_);
  } else {
    (void)DeleteCache(path_, false);
  }
  stats_ = BlockFileStats();
  if (SyncInit() == net::OK) {
    // Put back after SyncInit, which initialises stats_ and would overwrite values set earlier.
    // Without LAST_REPORT the next run would find no report recorded and report again.
    stats_.SetCounterValue(BlockFileStats::FATAL_ERROR, errors);
    stats_.SetCounterValue(BlockFileStats::DOOM_CACHE, full_dooms);
    stats_.SetCounterValue(BlockFileStats::DOOM_RECENT, partial_dooms);
    stats_.SetCounterValue(BlockFileStats::LAST_REPORT, last_report);
  }
}

// Services.

MappedFileRef BackendImpl::GetBlockFile(CacheAddress address) {
  if (disabled_ && !init_) return nullptr;
  return MappedFileRef(block_files_.GetFile(address));
}

MappedFileRef BackendImpl::GetUsedBlockFile(CacheAddress address) {
  if (disabled_ && !init_) return nullptr;
  return MappedFileRef(block_files_.GetFileOfUsedBlock(address));
}

bool BackendImpl::CreateBlock(FileType type, int blocks, CacheAddress* address) {
  return block_files_.CreateBlock(type, blocks, address);
}

void BackendImpl::DeleteBlock(CacheAddress address, bool deep) {
  block_files_.DeleteBlock(address, deep);
}

// Searches for a free file number, starting after the last one used. FLAG_CREATE fails on an
// existing file, so nothing is overwritten: with last_file at 5 and f_000006 present, f_000007 is
// created and 7 is stored.
bool BackendImpl::CreateExternalFile(CacheAddress* address) {
  TRACE_EVENT("disk_cache", "BackendImpl::CreateExternalFile");
  uint32_t number = static_cast<uint32_t>(header().last_file()) + 1;
  for (uint32_t attempt = 0; attempt < kMaxExternalFileNumber; ++attempt, ++number) {
    // Numbers wrap to 1, so 0 is not used after a wrap. The attempt count ends the search when
    // every number is taken.
    if (number > kMaxExternalFileNumber) number = 1;
    CacheAddress candidate;
    if (!CacheAddress::ForExternalFile(number, &candidate)) return false;
    base::File file(GetFileName(candidate), base::File::FLAG_CREATE |
                                                base::File::FLAG_READ |
                                                base::File::FLAG_WRITE);
    if (base::FileIsValid(file)) {
      header().set_last_file(static_cast<int32_t>(number));
      *address = candidate;
      return true;
    }
    // A name already in use is the one failure worth another try. Other errors, such as a full
    // disk, would repeat for each number.
    if (file.error_details() != base::FILE_ERROR_EXISTS) {
      LOG(ERROR) << "Unable to create file: " << static_cast<int>(file.error_details());
      return false;
    }
  }
  return false;
}

// The number is written with at least six hex digits, so file 26 is f_00001a. An address that
// names no separate file gives an empty path.
base::FilePath BackendImpl::GetFileName(CacheAddress address) const {
  if (!address.is_separate_file() || !address.is_initialized()) {
    LOG(ERROR) << "NOTREACHED hit. ";
    return base::FilePath();
  }
  char name[16];
  std::snprintf(name, sizeof(name), "f_%06x", address.FileNumber());
  return path_.Append(name);
}

// Keeps the stored total and the size histogram in step when a stream changes its size. An old
// size of 0 adds, a new size of 0 takes away.
void BackendImpl::ModifyStorageSize(int32_t old_size, int32_t new_size) {
  if (disabled_ || old_size == new_size || !index_) return;
  // Sizes come from records read from disk; a damaged one must not leave a
  // negative total, which the next start-up refuses.
  header().set_num_bytes(
      std::max<int64_t>(0, header().num_bytes() + new_size - old_size));
  stats_.MoveSizeCount(old_size, new_size);
}

// Counts the refused size in the histogram. The stored total stays as it was, because nothing was
// written.
void BackendImpl::TooMuchStorageRequested(int32_t size) {
  stats_.MoveSizeCount(0, size);
}

// Asks for the growth of a buffer and charges the difference at once. Going from 16384 to 65536
// charges 49152. A refusal changes nothing, and a request to shrink is refused. What was granted
// has to come back through BufferDeleted, or the budget stays used up.
bool BackendImpl::IsAllocAllowed(int current_size, int new_size) {
  if (current_size > new_size) return false;
  const int64_t granted = buffer_bytes_ + (new_size - current_size);
  if (granted > MaxBuffersSize()) return false;
  buffer_bytes_ = granted;
  return true;
}

void BackendImpl::BufferDeleted(int size) { buffer_bytes_ -= size; }

// Two percent of physical memory, at most 30 MB, worked out once. With 1 GB the limit is about 21
// MB, with 8 GB the cap applies. An amount of zero also gives the cap, so the budget is not empty.
int64_t BackendImpl::MaxBuffersSize() {
  static const int64_t limit = [] {
    constexpr int64_t kCap = 30 * 1024 * 1024;
    const int64_t two_percent =
        static_cast<int64_t>(base::PhysicalMemoryBytes() / 50);
    return two_percent == 0 || two_percent > kCap ? kCap : two_percent;
  }();
  return limit;
}

void BackendImpl::CountIoBytes(int64_t bytes) {
  // Held at the int32_t maximum, far above the 7 MB that OnStatsTimer tests for.
  byte_count_ = std::min<int64_t>(byte_count_ + bytes,
                                  std::numeric_limits<int32_t>::max());
}

// Reads the mapped words directly with relaxed loads, because CountEntries calls this outside the
// cache thread. A negative difference is answered with 0.
int32_t BackendImpl::GetEntryCount() const {
  if (!index_ || disabled_) return 0;
  const int32_t entries =
      RelaxedLoad(index_->buffer(), 8) - RelaxedLoad(index_->buffer(), 268 + 4 * 4);
  if (entries < 0) {
    LOG(ERROR) << "NOTREACHED hit. ";
    return 0;
  }
  return entries;
}

// Takes the entry out of the map before it is gone, so that NewEntry cannot hand out an object
// that is being destroyed.
void BackendImpl::OnEntryDestroyBegin(CacheAddress address) {
  open_entries_.erase(address.value());
}

void BackendImpl::OnEntryDestroyEnd() {
  DecreaseNumRefs();
  // Remembered until OnOperationCompleted, which does the trimming after the operation and not in
  // the middle of an entry's destruction.
  entry_destroyed_ = true;
}

void BackendImpl::DecreaseNumRefs() {
  --num_refs_;
  // The last entry of a store disabled by a critical error lets the
  // restart go, however many restarts came before.
  if (num_refs_ == 0 && disabled_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&BackendImpl::RestartCache,
                                       GetWeakHandle(), true));
  }
}

// Looks up the entry that the node points to. The pointer is borrowed: no reference is added, so a
// caller that keeps it must add one.
EntryImpl* BackendImpl::GetOpenEntry(RankingsBlock* node) const {
  auto it = open_entries_.find(node->node().contents().value());
  return it == open_entries_.end() ? nullptr : it->second;
}

// Gives the bytes of the node held by the open entry, which may be newer than those on disk, or
// null when the entry is not open.
uint8_t* BackendImpl::GetOpenEntryNodeData(CacheAddress entry_address) const {
  auto it = open_entries_.find(entry_address.value());
  if (it == open_entries_.end()) return nullptr;
  return it->second->rankings()->Data();
}

void BackendImpl::OnOperationCompleted() {
  if (!entry_destroyed_) return;
  entry_destroyed_ = false;
  if (disabled_ || !index_) return;
  // Trimming waits for more than 10 ticks of 30 seconds, so a store that has just started is left
  // alone for about five and a half minutes.
  if (header().num_bytes() > max_size_ && !read_only_ && up_ticks_ > 10) {
    eviction_.TrimCache(false);
  }
}

int BackendImpl::SyncCalculateSizeOfAllEntries() {
  if (disabled_) return net::ERR_FAILED;
  return static_cast<int32_t>(header().num_bytes());
}

// With entries open the files cannot be removed under them, so the lists are emptied through the
// eviction instead. With none open the whole directory is deleted and started again, and disabled_
// tells how that went.
int BackendImpl::SyncDoomAllEntries() {
  if (disabled_) return net::ERR_FAILED;
  ReportError(-14);
  stats_.CountEvent(BlockFileStats::DOOM_CACHE);
  if (num_refs_ != 0) {
    eviction_.TrimCache(true);
    return disabled_ ? net::ERR_FAILED : net::OK;
  }
  RestartCache(false);
  return disabled_ ? net::ERR_FAILED : net::OK;
}

// The user's sequence.

int32_t BackendImpl::CountEntries(net::NetCompletionCallback) {
  return GetEntryCount();
}

EntryOpenResult BackendImpl::OpenOrCreateEntry(const std::string& key,
                                               net::NetRequestPriority,
                                               EntryOpenResultCallback callback) {
  queue_->OpenOrCreateEntry(key, std::move(callback));
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

EntryOpenResult BackendImpl::OpenEntry(const std::string& key,
                                       net::NetRequestPriority,
                                       EntryOpenResultCallback callback) {
  queue_->OpenEntry(key, std::move(callback));
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

EntryOpenResult BackendImpl::CreateEntry(const std::string& key,
                                         net::NetRequestPriority,
                                         EntryOpenResultCallback callback) {
  queue_->CreateEntry(key, std::move(callback));
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

int BackendImpl::DoomEntry(const std::string& key, net::NetRequestPriority,
                           net::NetCompletionCallback callback) {
  queue_->DoomEntry(key, std::move(callback));
  return net::ERR_IO_PENDING;
}

int BackendImpl::DoomAllEntries(net::NetCompletionCallback callback) {
  queue_->DoomAllEntries(std::move(callback));
  return net::ERR_IO_PENDING;
}

int BackendImpl::DoomEntriesBetween(base::WallTime initial, base::WallTime end,
                                    net::NetCompletionCallback callback) {
  queue_->DoomEntriesBetween(initial, end, std::move(callback));
  return net::ERR_IO_PENDING;
}

int BackendImpl::DoomEntriesSince(base::WallTime initial,
                                  net::NetCompletionCallback callback) {
  queue_->DoomEntriesSince(initial, std::move(callback));
  return net::ERR_IO_PENDING;
}

int64_t BackendImpl::CalculateSizeOfAllEntries(SizeCompletionCallback callback) {
  // A caller that wants no answer gives no callback: nothing is wrapped.
  net::NetCompletionCallback completion;
  if (callback) {
    completion = base::BindSingleUse(
        [](SizeCompletionCallback inner, int result) {
          std::move(inner).Run(result);
        },
        std::move(callback));
  }
  queue_->CalculateSizeOfAllEntries(std::move(completion));
  return net::ERR_IO_PENDING;
}

std::unique_ptr<EntryIterator> BackendImpl::NewEntryIterator() {
  return std::make_unique<BlockFileEntryIterator>(GetBackgroundQueue());
}

void BackendImpl::ReportStats(
    std::vector<std::pair<std::string, std::string>>* stats) {
  if (disabled_ || !index_) return;
  stats->emplace_back("Entries", std::to_string(RelaxedLoad(index_->buffer(), 8)));
  stats->emplace_back("Pending IO", std::to_string(num_pending_io_.load(
                                        std::memory_order_relaxed)));
  stats->emplace_back("Max size", std::to_string(max_size_));
  stats->emplace_back("Current size", std::to_string(header().num_bytes()));
  stats->emplace_back("Cache type", "Blockfile Cache");
  stats_.AppendReport(stats);
}

void BackendImpl::OnExternalCacheHit(const std::string& key) {
  queue_->OnExternalCacheHit(key);
}

}  // namespace disk_cache

// Lookup, creation, dooming and enumeration through the index.

namespace disk_cache {

int BackendImpl::SyncOpenEntry(const std::string& key, EntryImpl** entry) {
  *entry = OpenEntryImpl(key);
  return *entry ? net::OK : net::ERR_FAILED;
}

int BackendImpl::SyncCreateEntry(const std::string& key, EntryImpl** entry) {
  *entry = CreateEntryImpl(key);
  return *entry ? net::OK : net::ERR_FAILED;
}

// OpenEntryImpl gives a reference, which is released after the doom. The lookup also counts as an
// open in the statistics.
int BackendImpl::SyncDoomEntry(const std::string& key) {
  if (disabled_) return net::ERR_FAILED;
  EntryImpl* entry = OpenEntryImpl(key);
  if (!entry) return net::ERR_FAILED;
  entry->DoomImpl();
  entry->Release();
  return net::OK;
}

// Dooms entries used from initial up to, but not including, end. A null end means no upper bound
// and is left to SyncDoomEntriesSince.
int BackendImpl::SyncDoomEntriesBetween(base::WallTime initial,
                                        base::WallTime end) {
  TRACE_EVENT("disk_cache", "BackendImpl::SyncDoomEntriesBetween");
  if (end.IsNull()) return SyncDoomEntriesSince(initial);
  if (disabled_) return net::ERR_FAILED;
  RankingsIterator iterator;
  EntryImpl* next = OpenFollowingEntry(&iterator);
  while (next) {
    EntryImpl* node = next;
    // The following entry is opened before the current one is doomed, so the walk does not depend
    // on a record that is about to leave its list.
    next = OpenFollowingEntry(&iterator);
    const base::WallTime used = node->LastUsedTime();
    if (used >= initial && used < end) {
      node->DoomImpl();
    } else if (used < initial) {
      if (next) next->Release();
      next = nullptr;
    }
    node->Release();
  }
  return net::OK;
}

int BackendImpl::SyncDoomEntriesSince(base::WallTime initial) {
  TRACE_EVENT("disk_cache", "BackendImpl::SyncDoomEntriesSince");
  if (disabled_) return net::ERR_FAILED;
  stats_.CountEvent(BlockFileStats::DOOM_RECENT);
  for (;;) {
    // A fresh cursor each time finds the newest entry left, since the one before was doomed and is
    // gone from the front. The loop ends at the first entry older than initial.
    RankingsIterator iterator;
    EntryImpl* entry = OpenFollowingEntry(&iterator);
    if (!entry) return net::OK;
    if (entry->LastUsedTime() < initial) {
      entry->Release();
      return net::OK;
    }
    entry->DoomImpl();
    entry->Release();
  }
}

int BackendImpl::SyncOpenNextEntry(RankingsIterator* iterator,
                                   EntryImpl** entry) {
  TRACE_EVENT("disk_cache", "BackendImpl::SyncOpenNextEntry");
  *entry = OpenFollowingEntry(iterator);
  return *entry ? net::OK : net::ERR_FAILED;
}

void BackendImpl::SyncEndEnumeration(std::unique_ptr<RankingsIterator> iterator) {
  iterator->Reset();
}

// Moves an entry up in the ranking without counting an open, because the data was served from
// elsewhere. A missing entry, or one whose record is not in the normal state, is left alone.
void BackendImpl::SyncOnExternalCacheHit(const std::string& key) {
  if (disabled_) return;
  const uint32_t hash = base::StableHash32(key);
  bool error;
  EntryImpl* entry = MatchEntry(key, hash, false, CacheAddress(), &error);
  if (!entry) return;
  if (entry->record().state() == kEntryNormal && !read_only_) {
    eviction_.OnEntryUsed(entry, false);
  }
  entry->Release();
}

// Returns the entry with a reference that the caller must release, or null. MatchEntry can also
// find the record of an entry already evicted. That one counts as a miss here, while
// CreateEntryImpl can bring it back to life.
EntryImpl* BackendImpl::OpenEntryImpl(const std::string& key) {
  TRACE_EVENT("disk_cache", "BackendImpl::OpenEntryImpl");
  if (disabled_) return nullptr;
  const uint32_t hash = base::StableHash32(key);
  bool error;
  EntryImpl* entry = MatchEntry(key, hash, false, CacheAddress(), &error);
  if (entry && entry->record().state() != kEntryNormal) {
    entry->Release();
    entry = nullptr;
  }
  if (!entry) {
    stats_.CountEvent(BlockFileStats::OPEN_MISS);
    return nullptr;
  }
  eviction_.OnEntryOpened(entry);
  ++entry_count_;
  stats_.CountEvent(BlockFileStats::OPEN_HIT);
  return entry;
}

// Makes a new entry and links it at the end of its bucket's chain. An entry of the same key goes
// to ResurrectEntry instead. Null comes back for an empty key, a disabled store, an existing
// normal entry or a failed allocation.
EntryImpl* BackendImpl::CreateEntryImpl(const std::string& key) {
  TRACE_EVENT("disk_cache", "BackendImpl::CreateEntryImpl");
  if (disabled_ || key.empty()) return nullptr;
  const uint32_t hash = base::StableHash32(key);
  const int32_t bucket = static_cast<int32_t>(hash & mask_);
  EntryImpl* parent = nullptr;
  if (header().cell(bucket).is_initialized()) {
    bool error;
    if (EntryImpl* old = MatchEntry(key, hash, false, CacheAddress(), &error)) {
      return ResurrectEntry(old);
    }
    // A second walk finds the last record of the chain, to which the new one will be tied. It can
    // empty the bucket while removing damaged records, so the cell is read again: null with a
    // filled cell means that the walk failed.
    parent = MatchEntry(key, hash, true, CacheAddress(), &error);
    if (!parent && header().cell(bucket).is_initialized()) return nullptr;
  }
  // Undoes a creation that stopped halfway: it frees the blocks reserved so far and gives back the
  // parent's reference. Empty addresses stand for blocks not yet reserved.
  auto fail = [&](CacheAddress a, CacheAddress b) -> EntryImpl* {
    if (a.is_initialized()) block_files_.DeleteBlock(a, false);
    if (b.is_initialized()) block_files_.DeleteBlock(b, false);
    if (parent) parent->Release();
    LOG(ERROR) << "Create entry failed " << key;
    stats_.CountEvent(BlockFileStats::CREATE_ERROR);
    return nullptr;
  };
  const int blocks = EntryImpl::NumBlocksForEntry(static_cast<int>(key.size()));
  CacheAddress entry_address;
  if (!block_files_.CreateBlock(BLOCK_256, blocks, &entry_address)) {
    return fail(CacheAddress(), CacheAddress());
  }
  CacheAddress node_address;
  if (!block_files_.CreateBlock(RANKINGS, 1, &node_address)) {
    return fail(entry_address, CacheAddress());
  }
  auto* entry = new EntryImpl(this, entry_address, false);
  entry->AddRef();
  // Counted by hand for each object made here or in NewEntry, and taken back by DecreaseNumRefs at
  // its destruction.
  ++num_refs_;
  max_refs_ = std::max(max_refs_, num_refs_);
  if (!entry->CreateEntry(node_address, key, hash)) {
    // Abandoned and released before its blocks are freed, so the object is let go while the blocks
    // are still reserved for it.
    entry->Abandon();
    entry->Release();
    return fail(entry_address, node_address);
  }
  open_entries_[entry_address.value()] = entry;
  entry->BeginLogging(net_log_, true);
  // Both records are stored before the chain or the cell points to them. In the other order, a
  // stop in between could leave a link to a record that was never written.
  entry->entry()->Store();
  entry->rankings()->Store();
  header().set_num_entries(header().num_entries() + 1);
  ++entry_count_;
  if (parent) {
    parent->SetNextAddress(entry_address);
    parent->Release();
  } else {
    header().set_cell(bucket, entry_address);
  }
  eviction_.OnEntryCreated(entry);
  stats_.CountEvent(BlockFileStats::CREATE_HIT);
  return entry;
}

// Takes over the caller's reference. A normal entry means the key is in use, so the reference is
// released and null returned. Otherwise the old record is used again and the reference passes on
// with it.
EntryImpl* BackendImpl::ResurrectEntry(EntryImpl* entry) {
  if (entry->record().state() == kEntryNormal) {
    entry->Release();
    stats_.CountEvent(BlockFileStats::CREATE_MISS);
    return nullptr;
  }
  eviction_.OnEntryCreated(entry);
  ++entry_count_;
  stats_.CountEvent(BlockFileStats::RESURRECT_HIT);
  return entry;
}

// Walks one bucket's chain. Without find_parent it returns the matching entry. With it, it returns
// the record before the match, or the last one when nothing matches, and null then means that the
// bucket's cell itself is the link. match_error becomes true when entry_addr was given but was not
// the record found. The result carries a reference for the caller.
EntryImpl* BackendImpl::MatchEntry(const std::string& key, uint32_t hash,
                                   bool find_parent, CacheAddress entry_addr,
                                   bool* match_error) {
  TRACE_EVENT("disk_cache", "BackendImpl::MatchEntry");
  const int32_t bucket = static_cast<int32_t>(hash & mask_);
  CacheAddress address = header().cell(bucket);
  EntryImpl* parent = nullptr;
  EntryImpl* found_entry = nullptr;
  bool found = false;
  std::set<uint32_t> visited;
  *match_error = false;
  auto drop = [](EntryImpl*& e) {
    if (e) e->Release();
    e = nullptr;
  };
  for (;;) {
    if (disabled_) break;
    // An address seen before means the chain runs in a circle. In A, B, A the parent is B when A
    // comes up again: its link is cleared, and the chain now ends at B.
    if (visited.count(address.value())) {
      if (parent) parent->SetNextAddress(CacheAddress());
      address = CacheAddress();
    }
    visited.insert(address.value());
    if (!address.is_initialized()) {
      if (find_parent) found = true;
      break;
    }
    EntryImpl* tmp = nullptr;
    const int error = NewEntry(address, &tmp);
    if (error || tmp->dirty()) {
      // A record that could not be loaded cannot tell its successor, so the chain is cut there. A
      // dirty one can, and just that record is taken out.
      const CacheAddress child = error ? CacheAddress() : tmp->GetNextAddress();
      if (parent) {
        parent->SetNextAddress(child);
        drop(parent);
      } else {
        header().set_cell(bucket, child);
      }
      if (!error) {
        DestroyInvalidEntry(tmp);
        tmp->Release();
      }
      // The walk starts over from the cell, because the links have changed and the parent was
      // released. The visited set is cleared with it, or the records met before would look like a
      // circle.
      address = header().cell(bucket);
      visited.clear();
      continue;
    }
    const bool in_its_bucket =
        (tmp->GetHash() & mask_) == static_cast<uint32_t>(bucket);
    if (!in_its_bucket) header().set_corruption_marker(1);
    if (base::ShouldSampleWithProbability(0.01)) {
      base::RecordHistogramBoolean("DiskCache.HashBucketOK.Sampled", in_its_bucket);
    }
    if (tmp->IsSameEntry(key, hash)) {
      // An entry that cannot be updated is dropped, and found_entry becomes null. The key was
      // still met, so the walk ends.
      if (!tmp->Update()) drop(tmp);
      found_entry = tmp;
      found = true;
      if (find_parent && entry_addr.value() != address.value()) {
        *match_error = true;
        drop(parent);
      }
      break;
    }
    if (!tmp->Update()) drop(tmp);
    // The walk holds one record behind itself at most: the old parent is released as the current
    // record takes its place.
    drop(parent);
    parent = tmp;
    if (!parent) break;
    address = parent->GetNextAddress();
  }
  // From here the references not returned are given back: the parent unless it was asked for and
  // the search came to an end, the match unless it was the one wanted.
  if (!(find_parent && found)) drop(parent);
  if (find_parent && entry_addr.is_initialized() && !found_entry) {
    *match_error = true;
    drop(parent);
  }
  if (!(found && !find_parent)) drop(found_entry);
  return find_parent ? parent : found_entry;
}

// Gives 0 with a referenced entry, or a negative code: -7 for an unusable address, -10 for a
// failed load, -6 for a record that makes no sense. A damaged node or damaged data is not an error
// here: the entry is marked through SetDirtyFlag, and MatchEntry and GetEnumeratedEntry test
// dirty() after a 0.
int BackendImpl::NewEntry(CacheAddress address, EntryImpl** entry) {
  // An open entry is shared, so there is one object per address and its unsaved changes are seen
  // by each user.
  auto it = open_entries_.find(address.value());
  if (it != open_entries_.end()) {
    *entry = it->second;
    (*entry)->AddRef();
    return 0;
  }
  if (!address.SanityCheckForEntry() || !block_files_.IsValid(address)) {
    LOG(WARNING) << "Wrong entry address.";
    return -7;
  }
  auto* loaded = new EntryImpl(this, address, read_only_);
  loaded->AddRef();
  ++num_refs_;
  max_refs_ = std::max(max_refs_, num_refs_);
  auto fail = [&](int code) {
    // Not in the map yet: the record is left as it is on disk.
    loaded->Abandon();
    loaded->Release();
    return code;
  };
  if (!loaded->LoadEntry()) return fail(-10);
  if (!loaded->SanityCheck()) {
    LOG(WARNING) << "Messed up entry found.";
    return fail(-6);
  }
  if (!loaded->LoadNodeAddress()) return fail(-10);
  // A node that fails the first check loses its pointer to an entry. One that fails just the
  // second has its pointer set to this entry's address.
  if (!rankings_.ValidateNode(loaded->rankings(), false)) {
    loaded->SetDirtyFlag(0);
    loaded->rankings()->node().set_contents(CacheAddress());
  } else if (!rankings_.ValidateNodeData(loaded->rankings(), false)) {
    loaded->SetDirtyFlag(0);
    loaded->rankings()->node().set_contents(address);
  }
  if (!loaded->DataSanityCheck()) {
    LOG(WARNING) << "Messed up entry found.";
    loaded->SetDirtyFlag(0);
    loaded->FixForDelete();
  }
  loaded->SetDirtyFlag(GetCurrentEntryId());
  // Entered in the map after the checks that can fail, so a failed load never becomes visible to
  // other lookups.
  open_entries_[address.value()] = loaded;
  loaded->BeginLogging(net_log_, false);
  *entry = loaded;
  return 0;
}

// Dooms a dirty record that MatchEntry has already unlinked, so the chain is not touched here. The
// caller keeps its reference and releases it.
void BackendImpl::DestroyInvalidEntry(EntryImpl* entry) {
  LOG(WARNING) << "Destroying invalid entry.";
  entry->SetDirtyMark(GetCurrentEntryId());
  eviction_.OnEntryDoomed(entry);
  entry->InternalDoom();
  if (!new_eviction_) {
    header().set_num_entries(std::max(0, header().num_entries() - 1));
  }
  stats_.CountEvent(BlockFileStats::INVALID_ENTRY);
}

// Dooms an entry and closes the gap it leaves in its chain. The parent is looked up first, while
// the entry is still in the chain to be found.
void BackendImpl::InternalDoomEntry(EntryImpl* entry) {
  const uint32_t hash = entry->GetHash();
  const std::string key = entry->GetKey();
  const CacheAddress entry_addr = entry->entry()->address();
  bool error;
  EntryImpl* parent = MatchEntry(key, hash, true, entry_addr, &error);
  // Read after the walk, which may have changed this entry's link while removing damaged records
  // behind it.
  const CacheAddress child = entry->GetNextAddress();
  // The walk itself may have doomed the entry: a dirty one is destroyed in MatchEntry as it comes
  // up. Counting it again would lower num_entries twice.
  if (!entry->doomed()) {
    eviction_.OnEntryDoomed(entry);
    entry->InternalDoom();
    if (!new_eviction_) {
      header().set_num_entries(std::max(0, header().num_entries() - 1));
    }
    stats_.CountEvent(BlockFileStats::DOOM_ENTRY);
  }
  // The link is moved to the child. With no parent the entry headed the bucket, so the cell
  // changes, unless the walk did not find this very entry: the chain then belongs to others and
  // stays as it is.
  if (parent) {
    parent->SetNextAddress(child);
    parent->Release();
  } else if (!error) {
    header().set_cell(static_cast<int32_t>(hash & mask_), child);
  }
}

// With the new eviction a doomed entry stays in the count until its record is destroyed, so the
// count is lowered here. Otherwise InternalDoomEntry or DestroyInvalidEntry has done it.
void BackendImpl::RemoveEntry(EntryImpl* entry) {
  if (!new_eviction_) return;
  eviction_.OnEntryDestroyed(entry);
  header().set_num_entries(std::max(0, header().num_entries() - 1));
}

// For cache kind 4 a read does not change the rank, and a write does. A read-only store changes no
// ranks.
void BackendImpl::UpdateRank(EntryImpl* entry, bool modified) {
  if (read_only_ || (!modified && cache_kind() == 4)) return;
  eviction_.OnEntryUsed(entry, modified);
}

// Ties a recovered entry into the table when its bucket is empty. A filled cell is left alone,
// because overwriting it would cut off the chain that starts there.
void BackendImpl::RecoveredEntry(RankingsBlock* node) {
  EntryImpl* entry = nullptr;
  const CacheAddress address = node->node().contents();
  if (NewEntry(address, &entry) != 0) return;
  const int32_t bucket = static_cast<int32_t>(entry->GetHash() & mask_);
  if (!header().cell(bucket).is_initialized()) header().set_cell(bucket, address);
  entry->Release();
}

// Merges up to three lists into one sequence, newest first. The first call opens the front of each
// list. Later calls advance the list that gave the last entry and reopen the others where they
// stand. With fronts used at 50, 70 and 60 the second list wins. If it then moves on to 55, the
// third comes next with 60.
EntryImpl* BackendImpl::OpenFollowingEntry(RankingsIterator* iterator) {
  if (disabled_) return nullptr;
  EntryImpl* entries[3] = {nullptr, nullptr, nullptr};
  if (!iterator->owner) {
    iterator->owner = &rankings_;
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      any |= OpenFollowingEntryFromList(i, &iterator->nodes[i], CacheAddress(),
                                        &entries[i]);
    }
    if (!any) {
      iterator->Reset();
      return nullptr;
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      if (i == iterator->list) {
        // A list at its end leaves its entry null, which the choice below
        // skips.
        (void)OpenFollowingEntryFromList(i, &iterator->nodes[i],
                                         iterator->handed_out, &entries[i]);
      } else if (iterator->nodes[i]) {
        entries[i] = GetEnumeratedEntry(iterator->nodes[i].get(), i);
      }
    }
  }
  int chosen = -1;
  for (int i = 0; i < 3; ++i) {
    if (!entries[i]) continue;
    // The strict comparison gives equal times to the list with the lower number.
    if (chosen < 0 || entries[i]->LastUsedTime() > entries[chosen]->LastUsedTime()) {
      chosen = i;
    }
  }
  // The losers are closed again but keep their cursors, so they compete in the next call.
  for (int i = 0; i < 3; ++i) {
    if (entries[i] && i != chosen) entries[i]->Release();
  }
  if (chosen < 0) {
    iterator->Reset();
    return nullptr;
  }
  iterator->list = chosen;
  // Kept so that the next call can tell whether the record is still where the cursor stands or has
  // left the list in the meantime.
  iterator->handed_out = iterator->nodes[chosen]->address();
  return entries[chosen];
}

// Moves one list's cursor to the next usable entry. Say X was handed out and then doomed: the
// cursor already stands on its successor Y, whose address differs from handed_out, so Y is tried
// without a further step. When the list is done the cursor is left null.
bool BackendImpl::OpenFollowingEntryFromList(
    int list, std::unique_ptr<RankingsBlock>* node, CacheAddress handed_out,
    EntryImpl** entry) {
  if (disabled_ || (list != 0 && !new_eviction_)) return false;
  std::unique_ptr<RankingsBlock> next;
  if (*node && (*node)->address() != handed_out) {
    // The record handed out last left the list (doomed, or moved by a use)
    // and the cursor followed on to its successor: stepping past that one
    // as well would leave it out of the enumeration.
    next = std::move(*node);
  } else {
    next = rankings_.NextNode(node->get(), list);
    // Released after the step, since NextNode needs the old node to find the next one.
    if (*node) rankings_.ReleaseBlock(node->get());
    node->reset();
  }
  // A record that gives no entry (a dirty one, which is doomed here, or one
  // that cannot be read) is passed over: the list goes on after it.
  while (next) {
    const CacheAddress at = next->address();
    if (EntryImpl* found = GetEnumeratedEntry(next.get(), list)) {
      *node = std::move(next);
      *entry = found;
      return true;
    }
    // A doomed record leaves its list, and the walker then already stands
    // on its successor.
    if (next->address() != at) continue;
    // The record is still on its list and gave no entry, so it is stepped over by hand. Trying it
    // again would loop for ever.
    std::unique_ptr<RankingsBlock> after = rankings_.NextNode(next.get(), list);
    rankings_.ReleaseBlock(next.get());
    next = std::move(after);
  }
  return false;
}

void BackendImpl::DropNodeOfUnopenableEntry(RankingsBlock* node, int list, int error) {
  rankings_.Remove(node, list, false);
  // No record owns a node whose entry address is unusable: its block goes too.
  if (error == -7) block_files_.DeleteBlock(node->address(), true);
}

// Opens the entry behind a cursor for an enumeration, with a reference for the caller, or gives
// null for one to be passed over. It also cleans up: nodes without a loadable entry are taken off
// the list, and dirty entries are doomed.
EntryImpl* BackendImpl::GetEnumeratedEntry(RankingsBlock* node, int list) {
  // A cursor whose record left the list as its last node marks the end of
  // that list. Its entry address may name freed blocks, or another entry's,
  // by now: dropping "its" record would free a live entry's node.
  if (!node || node->left_list() || disabled_) return nullptr;
  EntryImpl* entry = nullptr;
  const int error = NewEntry(node->node().contents(), &entry);
  if (error) {
    DropNodeOfUnopenableEntry(node, list, error);
    return nullptr;
  }
  if (entry->dirty()) {
    InternalDoomEntry(entry);
    entry->Release();
    return nullptr;
  }
  // An evicted or doomed entry is not handed out, wherever its record is
  // met.
  if (entry->record().state() != kEntryNormal) {
    entry->Release();
    return nullptr;
  }
  if (!entry->Update()) {
    entry->Release();
    return nullptr;
  }
  entry->GetKey();
  return entry;
}

// Unlike GetEnumeratedEntry, it returns dirty entries and records not in the normal state as well,
// so that a trim can deal with them. The result carries a reference in both paths.
EntryImpl* BackendImpl::GetEnumeratedEntryForEviction(RankingsBlock* node, int list) {
  if (EntryImpl* open = GetOpenEntry(node)) {
    open->AddRef();
    return open;
  }
  EntryImpl* entry = nullptr;
  // A node left on its list would be met, and skipped, by every later trim.
  if (const int error = NewEntry(node->node().contents(), &entry); error != 0) {
    DropNodeOfUnopenableEntry(node, list, error);
    return nullptr;
  }
  return entry;
}

}  // namespace disk_cache
