// The slop bucket through test pools: parameter checks, the per-request and
// process limits, reuse of returned chunks, draining, priorities, memory
// pressure and the disabled-reason reports.

#include "services/network/loader/slop_bucket.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace network {
namespace {

// Time stands still until a test changes `now`, which makes the report interval exact to the
// microsecond.
class FakeMonotonicClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime() + base::TimeDelta::FromSeconds(1000);
};

SlopBucketParams Enabled() {
  SlopBucketParams params;
  params.enabled = true;
  return params;
}

// A bucket without samples counts as 0. Histogram counts carry over between tests in one process,
// so the tests compare against a value taken beforehand.
int64_t Count(std::string_view histogram, int64_t bucket) {
  const auto samples = base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

// A body source: numbered bytes, `per_read` at a time (0: as many as asked),
// synchronous unless `async`.
struct Source {
  // In async mode nothing is written yet. The buffer and size are remembered, and the test later
  // completes the read by passing Fill's result to OnReadCompleted.
  int Read(net::NetBuffer* buffer, int size) {
    if (async) {
      pending = buffer;
      pending_size = size;
      return net::ERR_IO_PENDING;
    }
    return Fill(buffer, size);
  }
  int Fill(net::NetBuffer* buffer, int size) {
    // Reaching `total` yields end_result, net::OK by default, which the request buffer takes as
    // the end of the data.
    if (produced >= total) return end_result;
    int n = per_read ? std::min(per_read, size) : size;
    n = static_cast<int>(std::min<int64_t>(n, total - produced));
    for (int i = 0; i < n; ++i) {
      // Each byte depends on its position in the whole stream, not in the chunk. As 524288 % 251
      // is 200, the second full chunk starts with 200 and not 0, so swapped neighbours would show.
      buffer->data()[i] = static_cast<char>((produced + i) % 251);
    }
    produced += n;
    return n;
  }
  // Binds this object's address, so a Source must not move or die while a request buffer may still
  // read from it.
  SlopReadCallback Callback() {
    return base::BindReusable(
        [](Source* source, net::NetBuffer* buffer, int size) {
          return source->Read(buffer, size);
        },
        this);
  }
  int per_read = 0;
  // 2^40 bytes is far more than these tests read, so a source does not end unless a test lowers
  // `total`.
  int64_t total = int64_t{1} << 40;
  int end_result = net::OK;
  bool async = false;
  net::NetBuffer* pending = nullptr;
  int pending_size = 0;
  int64_t produced = 0;
};

// Must use the same formula as Source::Fill; `from` is the offset in the stream, not in a chunk.
std::string Expected(int64_t from, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<char>((from + static_cast<int64_t>(i)) % 251);
  }
  return out;
}

class SlopBucketTest : public testing::Test {
 protected:
  // Goes through the overload that takes a callback, so no URLRequest is needed. Returns null when
  // the pool refuses the request.
  std::unique_ptr<SlopRequestBuffer> Buffer(
      SlopBucket* pool, Source* source,
      net::NetRequestPriority priority = net::NetRequestPriority::MEDIUM,
      bool from_cache = false) {
    return pool->MaybeCreateRequestBuffer(priority, from_cache,
                                          source->Callback());
  }

  // The memory pressure test needs it for its RunLoop calls.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT,
                                     /*is_main_thread=*/true};
  FakeMonotonicClock clock_;
};

std::vector<std::string>* g_log_lines = nullptr;

std::vector<std::string>* g_log_files = nullptr;
bool CaptureLog(int, const char* file, int, size_t message_start,
                const std::string& line) {
  // Cuts off the log prefix, so that tests can compare the bare message.
  if (g_log_lines) g_log_lines->push_back(line.substr(message_start));
  if (g_log_files) g_log_files->push_back(file);
  return true;
}

TEST_F(SlopBucketTest, ParameterChecksTurnThePoolOff) {
  // Each failing row breaks one rule and satisfies the checks before it, so the expected text
  // names that rule. Rows without a text sit just inside a bound: 256 and 2147483646 for the chunk
  // size, and a total equal to the per-request limit.
  struct Case {
    uint64_t chunk_size;
    uint64_t min_buffer_size;
    uint64_t per_request;
    uint64_t total;
    const char* failure;
  } cases[] = {
      {255, 100, 8, 32, "chunk_size is too small"},
      {256, 100, 8, 32, nullptr},
      {2147483646, 32768, 8, 32, nullptr},
      {2147483647, 32768, 8, 32, "chunk_size is too big"},
      // A negative parameter widens to a very large size.
      {static_cast<uint64_t>(int64_t{-1}), 32768, 8, 32,
       "chunk_size is too big"},
      {524288, 524288, 8, 32, "min_buffer_size is not less than chunk_size"},
      {524288, 32768, 0, 32, "max_chunks_per_request is less than 1"},
      {524288, 32768, 8, 7,
       "max_chunks_total is less than max_chunks_per_request"},
      {524288, 32768, 8, 8, nullptr},
  };
  std::vector<std::string> lines;
  std::vector<std::string> files;
  g_log_lines = &lines;
  g_log_files = &files;
  base::SetLogHook(&CaptureLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk_size);
    files.clear();
    SlopBucketParams params = Enabled();
    params.chunk_size = c.chunk_size;
    params.min_buffer_size = c.min_buffer_size;
    params.max_chunks_per_request = c.per_request;
    params.max_chunks_total = c.total;
    // Cleared right before the pool is built, so that a line found afterwards comes from its
    // constructor.
    lines.clear();
    SlopBucket pool(params, false, &clock_);
    // Stays true even for rejected parameters, because it records what was asked for and not the
    // outcome.
    EXPECT_TRUE(pool.feature_enabled());
    EXPECT_EQ(pool.params().enabled, c.failure == nullptr);
    EXPECT_EQ(pool.disabled(), c.failure != nullptr);
    if (c.failure) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string(c.failure) + ". SlopBucket disabled.\n");
      // The warning names the pool's file as the service's logs know it.
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0], "../../services/network/slop_bucket.cc");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // The hook and the two pointers lead to local vectors, so they are reset before the test
  // returns.
  base::SetLogHook(nullptr);
  g_log_lines = nullptr;
  g_log_files = nullptr;
}

TEST_F(SlopBucketTest, EightChunksPerRequestAndThirtyTwoPerProcess) {
  SlopBucket::ScopedPoolForTesting scoped(Enabled(), false, &clock_);
  SlopBucket* pool = scoped.pool();
  ASSERT_EQ(SlopBucket::Get(), pool);
  const int64_t per_request_before =
      Count("NetworkService.SlopBucket.ChunkAllocationFailedReason", 2);
  const int64_t total_before =
      Count("NetworkService.SlopBucket.ChunkAllocationFailedReason", 3);

  // Sized up front, since the callbacks keep pointers to the elements and growing the vector would
  // move them. Each request has its own source, so its bytes start at offset 0.
  std::vector<Source> sources(5);
  std::vector<std::unique_ptr<SlopRequestBuffer>> buffers;
  // Four requests with 8 chunks each use up the total of 32.
  for (int r = 0; r < 4; ++r) {
    buffers.push_back(Buffer(pool, &sources[r]));
    ASSERT_TRUE(buffers.back());
    // Each synchronous read fills a whole 512 KiB chunk.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(buffers.back()->ReadIntoChunk(), 524288);
    }
    // The ninth read is refused with reason 2. The fourth request has also reached the total by
    // now, but the per-request limit is checked first.
    EXPECT_EQ(buffers.back()->ReadIntoChunk(), std::nullopt);
    EXPECT_EQ(buffers.back()->chunk_count(), 8u);
  }
  EXPECT_EQ(pool->chunks_in_use(), 32u);
  buffers.push_back(Buffer(pool, &sources[4]));
  // This request holds no chunk, so its own limit does not apply and it is refused with reason 3.
  EXPECT_EQ(buffers[4]->ReadIntoChunk(), std::nullopt);
  EXPECT_EQ(buffers[4]->chunk_count(), 0u);

  // One chunk drained by the first request goes back and is lent again.
  std::string out(524288, '\0');
  EXPECT_EQ(buffers[0]->Drain(out.data(), out.size()), 524288u);
  EXPECT_EQ(out, Expected(0, 524288));
  // The drained chunk leaves the count and joins the free list: 31 in use plus 1 free is still 32.
  EXPECT_EQ(pool->chunks_in_use(), 31u);
  EXPECT_EQ(pool->free_chunk_count(), 1u);
  // The same request now succeeds with the returned block, yet its earlier refusal stays recorded.
  EXPECT_EQ(buffers[4]->ReadIntoChunk(), 524288);
  EXPECT_EQ(pool->chunks_in_use(), 32u);
  EXPECT_EQ(pool->free_chunk_count(), 0u);

  // Destroying the buffers records their histograms and returns their chunks, so the counts below
  // can only be read after this.
  buffers.clear();
  EXPECT_EQ(pool->chunks_in_use(), 0u);
  EXPECT_EQ(pool->free_chunk_count(), 32u);
  // One sample for each of the four full requests. The fifth adds its single sample to bucket 3,
  // although it got a chunk in the end.
  EXPECT_EQ(Count("NetworkService.SlopBucket.ChunkAllocationFailedReason", 2) -
                per_request_before,
            4);
  EXPECT_EQ(Count("NetworkService.SlopBucket.ChunkAllocationFailedReason", 3) -
                total_before,
            1);
}

TEST_F(SlopBucketTest, DrainingKeepsTheOrderAndThePendingChunk) {
  SlopBucketParams params = Enabled();
  params.chunk_size = 1000;
  params.min_buffer_size = 300;
  SlopBucket pool(params, false, &clock_);
  Source source;
  source.per_read = 400;
  source.total = 3000;
  {
    // The inner scope destroys the buffer before the pool's count is read at the end.
    auto buffer = Buffer(&pool, &source);
    // 400 + 400 fill the first chunk to 800; its room (200) is below the
    // minimum, so the next read takes a second chunk.
    EXPECT_EQ(buffer->ReadIntoChunk(), 400);
    EXPECT_EQ(buffer->ReadIntoChunk(), 400);
    EXPECT_EQ(buffer->chunk_count(), 1u);
    // The source gives 400 bytes again, now at the start of the second chunk, which leaves the
    // first with 200 unused bytes.
    EXPECT_EQ(buffer->ReadIntoChunk(), 400);
    EXPECT_EQ(buffer->chunk_count(), 2u);
    std::string out(500, '\0');
    EXPECT_EQ(buffer->Drain(out.data(), 500), 500u);
    EXPECT_EQ(out, Expected(0, 500));
    // The first chunk still holds 300 undrained bytes.
    EXPECT_EQ(buffer->chunk_count(), 2u);
    out.assign(1000, '\0');
    // Asks for 1000 but gets the 300 bytes left in the first chunk plus 400 from the second. Both
    // chunks are then empty and are released, since no read is pending.
    EXPECT_EQ(buffer->Drain(out.data(), 1000), 700u);
    EXPECT_EQ(out.substr(0, 700), Expected(500, 700));
    EXPECT_EQ(buffer->chunk_count(), 0u);

    // A chunk a pending read fills stays even when drained dry.
    source.async = true;
    // The queue is empty, so this read takes a new chunk and offers its full 1000 bytes.
    EXPECT_EQ(buffer->ReadIntoChunk(), net::ERR_IO_PENDING);
    EXPECT_TRUE(buffer->read_pending());
    EXPECT_EQ(buffer->Drain(out.data(), 1000), 0u);
    EXPECT_EQ(buffer->chunk_count(), 1u);
    // Completes the read by hand with the window saved earlier. The stream stands at 1200, so
    // these are bytes 1200 to 1599.
    buffer->OnReadCompleted(source.Fill(source.pending, source.pending_size));
    EXPECT_EQ(buffer->Drain(out.data(), 1000), 400u);
    EXPECT_EQ(out.substr(0, 400), Expected(1200, 400));
    EXPECT_EQ(buffer->chunk_count(), 0u);

    // The end of the data finishes the reading.
    source.async = false;
    // Exactly the number of bytes produced so far, so the next read meets the end at once.
    source.total = 1600;
    EXPECT_EQ(buffer->ReadIntoChunk(), net::OK);
    EXPECT_TRUE(buffer->read_finished());
    EXPECT_EQ(buffer->read_result(), net::OK);
  }
  // The last read took a chunk that received no data; it goes back when the buffer is destroyed.
  EXPECT_EQ(pool.chunks_in_use(), 0u);
}

TEST_F(SlopBucketTest, PriorityAndCacheDecideWhoGetsABuffer) {
  struct Case {
    net::NetRequestPriority priority;
    bool from_cache;
    bool enabled_for_cache_response;
    // The default threshold is 4, MEDIUM, so LOW at 3 is refused. The last two rows show that
    // enabled_for_cache_response turns away cached responses only.
    bool gets_one;
  } cases[] = {
      {net::NetRequestPriority::LOW, false, true, false},
      {net::NetRequestPriority::MEDIUM, false, true, true},
      {net::NetRequestPriority::HIGHEST, false, true, true},
      {net::NetRequestPriority::MEDIUM, true, true, true},
      {net::NetRequestPriority::MEDIUM, true, false, false},
      {net::NetRequestPriority::MEDIUM, false, false, true},
  };
  for (const Case& c : cases) {
    SlopBucketParams params = Enabled();
    params.enabled_for_cache_response = c.enabled_for_cache_response;
    SlopBucket pool(params, false, &clock_);
    Source source;
    EXPECT_EQ(Buffer(&pool, &source, c.priority, c.from_cache) != nullptr,
              c.gets_one);
  }
  // An off pool lends nothing, whatever the request.
  SlopBucket off(SlopBucketParams(), false, &clock_);
  Source source;
  EXPECT_FALSE(Buffer(&off, &source, net::NetRequestPriority::HIGHEST));
}

TEST_F(SlopBucketTest, TheDisabledReasonIsReportedOncePerDay) {
  const char kHistogram[] = "NetworkService.SlopBucket.DisabledReason";
  // The pool is disabled but its feature is on, so each refused request still reaches the report
  // check.
  SlopBucket low_end(Enabled(), /*low_end_device=*/true, &clock_);
  Source source;
  const int64_t before = Count(kHistogram, 1);
  EXPECT_FALSE(Buffer(&low_end, &source));
  // Exactly 24 hours is not more than the interval, so the second request adds no sample. One
  // microsecond later the third one does.
  clock_.now += base::TimeDelta::FromHours(24);
  EXPECT_FALSE(Buffer(&low_end, &source));
  EXPECT_EQ(Count(kHistogram, 1) - before, 1);
  clock_.now += base::TimeDelta::FromMicroseconds(1);
  EXPECT_FALSE(Buffer(&low_end, &source));
  EXPECT_EQ(Count(kHistogram, 1) - before, 2);
}

TEST_F(SlopBucketTest, MemoryPressureDisablesUnderModerateOnly) {
  const char kHistogram[] = "NetworkService.SlopBucket.DisabledReason";
  for (int32_t level : {1, 2}) {
    SCOPED_TRACE(level);
    SlopBucketParams params = Enabled();
    params.memory_pressure_disable_level = level;
    SlopBucket pool(params, false, &clock_);
    ASSERT_TRUE(pool.registration_for_testing());
    Source source;
    {
      // The buffer dies at the end of this block, which puts its chunk on the free list for the
      // release below to drop.
      auto buffer = Buffer(&pool, &source);
      EXPECT_EQ(buffer->ReadIntoChunk(), 524288);
    }
    EXPECT_EQ(pool.free_chunk_count(), 1u);

    // The limit update alone changes nothing.
    pool.registration_for_testing()->SimulateMemoryLimitForTesting(50);
    // Lets the posted notification arrive before the results are checked.
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(pool.memory_limit(), 50);
    EXPECT_FALSE(pool.disabled());
    EXPECT_EQ(pool.free_chunk_count(), 1u);

    const int64_t before = Count(kHistogram, 2);
    pool.registration_for_testing()->SimulateReleaseMemoryForTesting();
    base::RunLoop().RunUntilIdle();
    // The free chunk is dropped at both levels; only level 1 also turns the pool off.
    EXPECT_EQ(pool.free_chunk_count(), 0u);
    EXPECT_EQ(pool.disabled(), level == 1);
    // At level 1 the release itself records the sample, without waiting for another request.
    EXPECT_EQ(Count(kHistogram, 2) - before, level == 1 ? 1 : 0);
    // Disabling also ends the registration. At level 2 it stays, so the pool can still be told to
    // release memory later.
    EXPECT_EQ(pool.registration_for_testing() == nullptr, level == 1);
    EXPECT_EQ(Buffer(&pool, &source) == nullptr, level == 1);
  }
}

}  // namespace
}  // namespace network
