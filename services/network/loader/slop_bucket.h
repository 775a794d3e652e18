// The slop bucket: when a URL loader cannot write more response data
// because its client's data pipe is full, it may keep reading from the
// network into memory borrowed from one process-wide pool and drain that
// memory into the pipe once the pipe has room again. The pool hands out
// fixed-size chunks under a per-request and a total limit, keeps returned
// chunks for reuse, and switches itself off for good on low-end devices or
// under memory pressure. The whole mechanism is behind the feature
// "SlopBucket", off by default.
//
// Each loader that uses the pool owns one SlopRequestBuffer, made by
// SlopBucket::Get()->MaybeCreateRequestBuffer(). The request buffers live
// on the network sequence; the pool's counts are also touched by the memory
// coordinator's notifications and are guarded by a lock.

#ifndef SERVICES_NETWORK_LOADER_SLOP_BUCKET_H_
#define SERVICES_NETWORK_LOADER_SLOP_BUCKET_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/memory_consumer.h"
#include "base/synchronization/lock.h"
#include "base/time/clock_source.h"
#include "net/base/net_buffer.h"
#include "net/base/request_priority.h"

namespace net {
class URLRequest;
}

namespace network {

struct SlopBucketParams {
  // Read from the feature "SlopBucket" and its parameters.
  static SlopBucketParams FromFeature();

  bool enabled = false;
  // The lowest request priority that may use the pool.
  int32_t require_priority = 4;
  uint64_t chunk_size = 524288;
  // A chunk with less free room than this is not read into.
  uint64_t min_buffer_size = 32768;
  uint64_t max_chunks_per_request = 8;
  uint64_t max_chunks_total = 32;
  // 1 moderate, 2 critical.
  int32_t memory_pressure_disable_level = 1;
  bool enabled_for_cache_response = true;
};

// Why a pool that is on is not used: 0 none, 1 low-end device, 2 memory
// pressure.
enum class SlopBucketDisabledReason : int32_t {
  kNone = 0,
  kLowEndDevice = 1,
  kMemoryPressure = 2,
};

// Why a request got no chunk.
enum class SlopChunkFailure : int32_t {
  kPoolDisabled = 1,
  kPerRequestLimit = 2,
  kTotalLimit = 3,
};

// The text of the first parameter check that fails, or none.
[[nodiscard]] std::optional<std::string> CheckSlopBucketParams(
    const SlopBucketParams& params);

class SlopBucket;

// One chunk lent to a request: a buffer whose window is the unfilled tail.
// Gives its block back to the pool when destroyed.
class SlopChunkBuffer : public net::NetBuffer {
 public:
  SlopChunkBuffer(SlopBucket* pool, std::unique_ptr<char[]> block,
                  size_t size);

  size_t filled() const { return filled_; }
  size_t drained() const { return drained_; }
  size_t room() const { return size_ - filled_; }
  const char* block() const { return block_.get(); }
  void AddFilled(size_t bytes);
  void AddDrained(size_t bytes);

 private:
  ~SlopChunkBuffer() override;

  SlopBucket* const pool_;
  std::unique_ptr<char[]> block_;
  const size_t size_;
  size_t filled_ = 0;
  size_t drained_ = 0;
};

// Reads into the request's URL request: a count, 0 at the end, an error,
// or ERR_IO_PENDING.
using SlopReadCallback = base::ReusableCallback<int(net::NetBuffer*, int)>;

class SlopRequestBuffer {
 public:
  SlopRequestBuffer(SlopBucket* pool, SlopReadCallback read);
  SlopRequestBuffer(const SlopRequestBuffer&) = delete;
  SlopRequestBuffer& operator=(const SlopRequestBuffer&) = delete;
  ~SlopRequestBuffer();

  // Starts a read into the newest chunk, taking a new one when needed.
  // None: no chunk to read into, nothing started. ERR_IO_PENDING: the read
  // completes through OnReadCompleted. Not while a read is pending or after
  // the reading finished.
  [[nodiscard]] std::optional<int32_t> ReadIntoChunk();
  void OnReadCompleted(int32_t result);
  // Copies up to `length` buffered bytes, oldest first; returns the count.
  [[nodiscard]] size_t Drain(char* destination, size_t length);

  bool read_pending() const { return read_pending_; }
  bool read_finished() const { return read_finished_; }
  // 0 at the end of the data, or the error; valid once finished.
  int32_t read_result() const { return read_result_; }
  size_t chunk_count() const { return chunks.size(); }

 private:
  SlopBucket* const pool_;
  SlopReadCallback read_;
  std::deque<net::NetBufferRef<SlopChunkBuffer>> chunks;
  size_t peak_chunks = 0;
  std::optional<SlopChunkFailure> allocation_failure;
  int32_t read_result_ = 0;
  bool read_finished_ = false;
  bool read_pending_ = false;
};

class SlopBucket : public base::MemoryConsumer {
 public:
  // The process-wide pool, created on first use and never destroyed; while
  // a ScopedPoolForTesting lives, that pool instead.
  static SlopBucket* Get();

  // Makes a pool of its own the process-wide one for its lifetime.
  class ScopedPoolForTesting {
   public:
    ScopedPoolForTesting(SlopBucketParams params, bool low_end_device,
                         base::MonotonicClockSource* clock);
    ~ScopedPoolForTesting();
    SlopBucket* pool() const { return pool_.get(); }

   private:
    std::unique_ptr<SlopBucket> pool_;
    SlopBucket* const previous_;
  };

  // Checks `params` (a failed check turns the pool off with a warning) and
  // registers with the memory coordinator unless the pool is off.
  SlopBucket(SlopBucketParams params, bool low_end_device,
             base::MonotonicClockSource* clock);
  SlopBucket(const SlopBucket&) = delete;
  SlopBucket& operator=(const SlopBucket&) = delete;
  ~SlopBucket() override;

  // A request buffer for `request` when the pool is usable for it.
  std::unique_ptr<SlopRequestBuffer> MaybeCreateRequestBuffer(
      net::URLRequest* request);
  std::unique_ptr<SlopRequestBuffer> MaybeCreateRequestBuffer(
      net::NetRequestPriority priority, bool from_cache, SlopReadCallback read);

  // base::MemoryConsumer:
  void OnReleaseMemory() override;
  void OnUpdateMemoryLimit() override;

  // Whether the feature asked for the pool, even when a parameter check
  // then turned it off.
  bool feature_enabled() const { return feature_enabled_; }
  const SlopBucketParams& params() const { return params_; }
  bool disabled() const { return disabled_.load(); }
  size_t chunks_in_use() const;
  size_t free_chunk_count() const;
  base::AsyncMemoryConsumerRegistration* registration_for_testing() const {
    return registration_.get();
  }

 private:
  friend class SlopChunkBuffer;
  friend class SlopRequestBuffer;

  // A chunk for a request that holds `held` chunks, or why none.
  std::variant<net::NetBufferRef<SlopChunkBuffer>, SlopChunkFailure>
  RequestChunk(size_t held);
  std::variant<net::NetBufferRef<SlopChunkBuffer>, SlopChunkFailure>
  TakeChunk();
  void ReturnChunk(std::unique_ptr<char[]> block);
  void Disable(SlopBucketDisabledReason reason);
  void CheckInvariant() const;

  SlopBucketParams params_;
  const bool feature_enabled_;
  base::MonotonicClockSource* const clock_;
  std::atomic<bool> disabled_{false};
  mutable base::Lock lock_;
  std::vector<std::unique_ptr<char[]>> free_chunks;
  size_t chunks_in_use_ = 0;
  SlopBucketDisabledReason disabled_reason = SlopBucketDisabledReason::kNone;
  std::optional<base::MonotonicTime> last_reason_report;
  std::unique_ptr<base::AsyncMemoryConsumerRegistration> registration_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_SLOP_BUCKET_H_
