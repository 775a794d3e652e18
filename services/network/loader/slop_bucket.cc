/*
 * Lends fixed-size memory chunks from a shared pool and queues them per request. ReadIntoChunk
 * gets a chunk through RequestChunk and TakeChunk and runs the read callback into the newest one;
 * Drain copies out of the oldest, and a destroyed chunk hands its block to ReturnChunk. The
 * counts, the free list and the time of the last report are used under lock_, while disabled_ is
 * atomic and read without it. The two switches differ: with params_.enabled false the pool reports
 * nothing, while a pool that only has disabled_ set still reports its reason. Nothing here clears
 * disabled_ once it is set.
 */
#include "services/network/loader/slop_bucket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/system/sys_info.h"
#include "net/base/net_errors.h"
#include "net/url_request/url_request.h"

namespace network {

namespace {

constinit const base::Feature kSlopBucket{"SlopBucket",
                                          base::FEATURE_DISABLED_BY_DEFAULT};

constexpr char kDisabledReasonHistogram[] =
    "NetworkService.SlopBucket.DisabledReason";
constexpr base::TimeDelta kReasonReportInterval =
    base::TimeDelta::FromMicroseconds(86400000000);

SlopBucket* g_pool_for_testing = nullptr;

// A size parameter: read as a signed 32-bit value and widened with sign
// extension, so a negative value becomes a very large size.
uint64_t ReadSize(const char* name, int32_t default_value) {
  // For chunk_size, -1 becomes 2^64 - 1, which CheckSlopBucketParams then refuses as too big.
  const int32_t value = base::ReadFeatureParamInt(kSlopBucket, name,
                                                  default_value);
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

struct EnumOption {
  const char* text;
  int32_t value;
};

// Compares the text exactly, case included, so "medium" does not match "MEDIUM". Unknown text is
// logged and replaced by the default. `default_text` and `default_value` must name the same
// option: the first is the fallback handed to the parameter read, the second the one returned
// here.
int32_t ReadEnum(const char* name, std::span<const EnumOption> options,
                 int32_t default_value, const char* default_text) {
  const std::string text =
      base::ReadFeatureParamString(kSlopBucket, name, default_text);
  for (const EnumOption& option : options) {
    if (text == option.text) return option.value;
  }
  base::FieldTrialParams::LogInvalidValue(kSlopBucket, "an enum", name, text,
                                          default_text);
  return default_value;
}

constexpr EnumOption kPriorityOptions[] = {
    {"THROTTLED", 0}, {"IDLE", 1}, {"LOWEST", 2},
    {"LOW", 3},       {"MEDIUM", 4}, {"HIGHEST", 5},
};
constexpr EnumOption kPressureOptions[] = {{"MODERATE", 1}, {"CRITICAL", 2}};

}  // namespace

SlopBucketParams SlopBucketParams::FromFeature() {
  SlopBucketParams params;
  params.enabled = base::IsFeatureEnabled(kSlopBucket);
  // With the feature off, the parameters are not read and keep the struct's defaults.
  if (!params.enabled) return params;
  params.require_priority =
      ReadEnum("require_priority", kPriorityOptions, 4, "MEDIUM");
  params.chunk_size = ReadSize("chunk_size", 524288);
  params.min_buffer_size = ReadSize("min_buffer_size", 32768);
  params.max_chunks_per_request = ReadSize("max_chunks_per_request", 8);
  params.max_chunks_total = ReadSize("max_chunks_total", 32);
  params.memory_pressure_disable_level =
      ReadEnum("memory_pressure_disable_level", kPressureOptions, 1,
               "MODERATE");
  params.enabled_for_cache_response = base::ReadFeatureParamBool(
      kSlopBucket, "enabled_for_cache_response", true);
  return params;
}

std::optional<std::string> CheckSlopBucketParams(
    const SlopBucketParams& params) {
  if (params.chunk_size <= 255) return "chunk_size is too small";
  // Staying below this bound lets ReadIntoChunk cast a chunk's room to int without overflow.
  if (params.chunk_size >= 2147483647) return "chunk_size is too big";
  // A fresh chunk's room is thus above the minimum. With a minimum larger than the chunk,
  // ReadIntoChunk would take another chunk for each read.
  if (params.min_buffer_size >= params.chunk_size) {
    return "min_buffer_size is not less than chunk_size";
  }
  if (params.max_chunks_per_request == 0) {
    return "max_chunks_per_request is less than 1";
  }
  // With 8 per request and 7 in total, a single request could not reach its own limit.
  if (params.max_chunks_total < params.max_chunks_per_request) {
    return "max_chunks_total is less than max_chunks_per_request";
  }
  return std::nullopt;
}

// The base is initialized before block_, so block.get() is read while `block` still owns the
// memory. Moving the unique_ptr does not change the address the base was given.
SlopChunkBuffer::SlopChunkBuffer(SlopBucket* pool,
                                 std::unique_ptr<char[]> block, size_t size)
    : NetBuffer(block.get(), size),
      pool_(pool),
      block_(std::move(block)),
      size_(size) {}

// Uses pool_, so the pool must outlive each chunk it lent.
SlopChunkBuffer::~SlopChunkBuffer() { pool_->ReturnChunk(std::move(block_)); }

// Moves the window past the bytes just read, so the next read appends. With a size of 1000 and 400
// bytes filled, the window starts at offset 400 and is 600 long.
void SlopChunkBuffer::AddFilled(size_t bytes) {
  CHECK_LE(bytes, room()) << "a read past the end of its chunk";
  filled_ += bytes;
  if (filled_ == size_) {
    ClearData();
  } else {
    SetData(block_.get() + filled_, size_ - filled_);
  }
}

void SlopChunkBuffer::AddDrained(size_t bytes) {
  CHECK_LE(drained_ + bytes, filled_);
  drained_ += bytes;
}

SlopRequestBuffer::SlopRequestBuffer(SlopBucket* pool, SlopReadCallback read)
    : pool_(pool), read_(std::move(read)) {}

// The chunks go back after this body, when the deque is destroyed. Reason 0 stands for a request
// that was never refused a chunk.
SlopRequestBuffer::~SlopRequestBuffer() {
  base::RecordHistogramCustomCounts(
      "NetworkService.SlopBucket.PeakChunksAllocated",
      static_cast<int32_t>(peak_chunks), 1, 100, 50);
  base::RecordHistogramExactLinear(
      "NetworkService.SlopBucket.ChunkAllocationFailedReason",
      allocation_failure ? static_cast<int32_t>(*allocation_failure) : 0, 4);
}

std::optional<int32_t> SlopRequestBuffer::ReadIntoChunk() {
  CHECK(!read_pending_) << "a slop read is already pending";
  CHECK(!read_finished_) << "the slop reading has finished";
  // Only the newest chunk is read into. With a minimum of 32768, a chunk with 32767 bytes of room
  // is passed over, and its unused tail stays empty.
  if (chunks.empty() || chunks.back()->room() < pool_->params().min_buffer_size) {
    auto chunk = pool_->RequestChunk(chunks.size());
    if (const SlopChunkFailure* failure = std::get_if<SlopChunkFailure>(&chunk)) {
      // Only the first refusal is kept for the histogram; a later successful read does not clear
      // it.
      if (!allocation_failure) allocation_failure = *failure;
      return std::nullopt;
    }
    chunks.push_back(std::move(std::get<net::NetBufferRef<SlopChunkBuffer>>(chunk)));
    peak_chunks = std::max(peak_chunks, chunks.size());
  }
  // Set before the callback runs, because a synchronous result clears it again through
  // OnReadCompleted. Setting it afterwards would leave a finished read marked as pending.
  read_pending_ = true;
  SlopChunkBuffer* newest = chunks.back().get();
  const int result =
      read_.Run(newest, static_cast<int>(newest->room()));
  if (result != net::ERR_IO_PENDING) OnReadCompleted(result);
  return result;
}

// Shared by synchronous and asynchronous reads. Zero or a negative result ends the reading for
// good, but bytes already buffered can still be drained.
void SlopRequestBuffer::OnReadCompleted(int32_t result) {
  read_pending_ = false;
  if (result > 0) {
    chunks.back()->AddFilled(static_cast<size_t>(result));
    return;
  }
  read_result_ = result;
  read_finished_ = true;
}

size_t SlopRequestBuffer::Drain(char* destination, size_t length) {
  size_t copied = 0;
  while (!chunks.empty() && copied < length) {
    SlopChunkBuffer* oldest = chunks.front().get();
    const size_t count =
        std::min(length - copied, oldest->filled() - oldest->drained());
    std::memcpy(destination + copied, oldest->block() + oldest->drained(),
                count);
    oldest->AddDrained(count);
    copied += count;
    // Bytes left in the chunk mean that `length` has been reached, so the chunk stays at the
    // front.
    if (oldest->drained() < oldest->filled()) break;
    // The chunk a read is still filling stays.
    if (chunks.size() == 1 && read_pending_) break;
    // Dropping the reference lets the block return to the pool. A partly filled last chunk goes
    // too when no read is pending, so the next read starts with a new chunk.
    chunks.pop_front();
  }
  return copied;
}

SlopBucket* SlopBucket::Get() {
  // Checked first, so the real pool is not created by calls made while a test pool is installed.
  if (g_pool_for_testing) return g_pool_for_testing;
  static SlopBucket* const pool =
      new SlopBucket(SlopBucketParams::FromFeature(), base::IsLowEndDevice(),
                     base::DefaultClocks::Get<base::MonotonicClockSource>());
  return pool;
}

SlopBucket::ScopedPoolForTesting::ScopedPoolForTesting(
    SlopBucketParams params, bool low_end_device,
    base::MonotonicClockSource* clock)
    : pool_(std::make_unique<SlopBucket>(std::move(params), low_end_device,
                                         clock)),
      previous_(g_pool_for_testing) {
  g_pool_for_testing = pool_.get();
}

SlopBucket::ScopedPoolForTesting::~ScopedPoolForTesting() {
  // Restoring the saved pointer lets scopes nest, provided they end in reverse order. It happens
  // before pool_ is destroyed, so the global does not point at a dead pool.
  g_pool_for_testing = previous_;
}

// feature_enabled_ copies the flag before the checks below can clear it. It reads params_, which
// is declared earlier, and not the moved-from argument.
SlopBucket::SlopBucket(SlopBucketParams params, bool low_end_device,
                       base::MonotonicClockSource* clock)
    : params_(std::move(params)),
      feature_enabled_(params_.enabled),
      clock_(clock) {
  if (params_.enabled) {
    if (const std::optional<std::string> failure =
            CheckSlopBucketParams(params_)) {
      LOG_AT(WARNING, "../../services/network/slop_bucket.cc", __LINE__)
          << *failure << ". SlopBucket disabled.";
      params_.enabled = false;
    }
  }
  if (!params_.enabled) {
    disabled_ = true;
    return;
  }
  // Leaves params_.enabled true, so MaybeCreateRequestBuffer still reports the low-end reason
  // before it refuses.
  if (low_end_device) {
    disabled_ = true;
    disabled_reason = SlopBucketDisabledReason::kLowEndDevice;
    return;
  }
  registration_ = std::make_unique<base::AsyncMemoryConsumerRegistration>(
      "SlopBucket", std::nullopt, this, 0,
      /*coordinator_may_be_absent=*/true);
}

SlopBucket::~SlopBucket() = default;

// The callback keeps the raw `request` pointer, so the request must stay alive as long as the
// buffer may start reads.
std::unique_ptr<SlopRequestBuffer> SlopBucket::MaybeCreateRequestBuffer(
    net::URLRequest* request) {
  return MaybeCreateRequestBuffer(
      request->priority(), request->http_response_info().was_cached,
      base::BindReusable(
          [](net::URLRequest* request, net::NetBuffer* buffer, int size) {
            return request->Read(buffer, size);
          },
          request));
}

std::unique_ptr<SlopRequestBuffer> SlopBucket::MaybeCreateRequestBuffer(
    net::NetRequestPriority priority, bool from_cache, SlopReadCallback read) {
  if (!params_.enabled) return nullptr;
  {
    const base::MonotonicTime now = clock_->Now();
    base::AutoLock guard(lock_);
    // The first call reports at once, since no time is stored yet. Usable pools report too, with
    // reason 0. The comparison is strict: exactly 24 hours later is still too early.
    if (!last_reason_report || now - *last_reason_report > kReasonReportInterval) {
      base::RecordHistogramExactLinear(kDisabledReasonHistogram,
                                       static_cast<int32_t>(disabled_reason), 3);
      last_reason_report = now;
    }
  }
  if (disabled_) return nullptr;
  const int32_t value = static_cast<int32_t>(priority);
  // Recorded before the filters, so requests refused for low priority or a cached response are
  // counted as well.
  base::RecordHistogramExactLinear(
      "NetworkService.SlopBucket.RequestedPriority", value, 6);
  if (value < params_.require_priority) return nullptr;
  if (from_cache && !params_.enabled_for_cache_response) return nullptr;
  return std::make_unique<SlopRequestBuffer>(this, std::move(read));
}

std::variant<net::NetBufferRef<SlopChunkBuffer>, SlopChunkFailure>
SlopBucket::RequestChunk(size_t held) {
  // Checked again here because the pool may have been disabled after the request buffer was made.
  if (!params_.enabled || disabled_) return SlopChunkFailure::kPoolDisabled;
  // Equality is enough because a request's chunk count grows by one at a time. This limit comes
  // before the total one, so a request that meets both reports the per-request reason.
  if (held == params_.max_chunks_per_request) {
    return SlopChunkFailure::kPerRequestLimit;
  }
  return TakeChunk();
}

std::variant<net::NetBufferRef<SlopChunkBuffer>, SlopChunkFailure>
SlopBucket::TakeChunk() {
  std::unique_ptr<char[]> block;
  {
    base::AutoLock guard(lock_);
    if (chunks_in_use_ == params_.max_chunks_total) {
      return SlopChunkFailure::kTotalLimit;
    }
    if (!free_chunks.empty()) {
      block = std::move(free_chunks.back());
      free_chunks.pop_back();
    }
    // The slot is counted under the lock, before any allocation. The allocation can then run
    // outside the lock without letting other callers pass the total.
    ++chunks_in_use_;
    CheckInvariant();
  }
  if (!block) block = std::make_unique<char[]>(params_.chunk_size);
  return net::MakeNetBuffer<SlopChunkBuffer>(this, std::move(block),
                                             params_.chunk_size);
}

void SlopBucket::ReturnChunk(std::unique_ptr<char[]> block) {
  if (!params_.enabled || disabled_) return;  // The block is freed here.
  base::AutoLock guard(lock_);
  CHECK_GT(chunks_in_use_, 0u);
  // One unit moves from the count to the free list, so their sum stays the same: 32 in use and 0
  // free becomes 31 and 1.
  --chunks_in_use_;
  free_chunks.push_back(std::move(block));
  CheckInvariant();
}

// Callers hold lock_. Free blocks count against the total, which bounds the memory the pool keeps.
void SlopBucket::CheckInvariant() const {
  CHECK_LE(chunks_in_use_ + free_chunks.size(), params_.max_chunks_total);
}

// Limits above 99 are ignored. At a limit of 50, level 1 (threshold 50) disables the pool, while
// level 2 (threshold 0) only drops the free blocks.
void SlopBucket::OnReleaseMemory() {
  if (!params_.enabled || disabled_) return;
  const int32_t limit = memory_limit();
  if (limit > 99) return;
  const int32_t threshold = params_.memory_pressure_disable_level == 2 ? 0 : 50;
  if (limit <= threshold) {
    disabled_ = true;
    {
      base::AutoLock guard(lock_);
      disabled_reason = SlopBucketDisabledReason::kMemoryPressure;
      // Restarts the interval, so the next MaybeCreateRequestBuffer does not repeat the report
      // made just below.
      last_reason_report = clock_->Now();
    }
    base::RecordHistogramExactLinear(
        kDisabledReasonHistogram,
        static_cast<int32_t>(SlopBucketDisabledReason::kMemoryPressure), 3);
    registration_.reset();
  }
  // Declared outside the locked block, so the memory is freed after lock_ is released.
  std::vector<std::unique_ptr<char[]>> freed;
  {
    base::AutoLock guard(lock_);
    freed.swap(free_chunks);
  }
}

// Nothing to do: OnReleaseMemory reads the current limit when it runs.
void SlopBucket::OnUpdateMemoryLimit() {}

size_t SlopBucket::chunks_in_use() const {
  base::AutoLock guard(lock_);
  return chunks_in_use_;
}

size_t SlopBucket::free_chunk_count() const {
  base::AutoLock guard(lock_);
  return free_chunks.size();
}

}  // namespace network
