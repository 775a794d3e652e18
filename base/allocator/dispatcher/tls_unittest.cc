#include "base/allocator/dispatcher/tls.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base::allocator::dispatcher {
namespace {

TEST(SamplerTlsTest, MutingHidesSamplesAndNests) {
  std::thread([] {
    PerThreadSamplerData* data = SamplerThreadData();
    EXPECT_EQ(data, SamplerThreadData());
    EXPECT_EQ(data->accumulated_bytes, 0);
    EXPECT_FALSE(data->muted);
    data->accumulated_bytes = 100;
    {
      MuteThreadSamples mute;
      EXPECT_TRUE(data->muted);
      EXPECT_EQ(data->accumulated_bytes, 100 - 0x20000000);
      {
        MuteThreadSamples again;  // Already muted: the bytes stay put.
        EXPECT_EQ(data->accumulated_bytes, 100 - 0x20000000);
      }
      EXPECT_TRUE(data->muted);
    }
    EXPECT_FALSE(data->muted);
    EXPECT_EQ(data->accumulated_bytes, 100);
  }).join();
}

// Keeps `count` threads alive, each holding a sampler record, and reports
// the chunk index of each.
std::vector<int> ChunkIndicesOfLiveThreads(int count) {
  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  bool release = false;
  std::vector<int> chunks(count, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const int chunk = internal::ChunkIndexOfCurrentThreadForTesting();
      std::unique_lock<std::mutex> hold(mutex);
      chunks[i] = chunk;
      ++ready;
      cv.notify_all();
      cv.wait(hold, [&] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    cv.wait(hold, [&] { return ready == count; });
    release = true;
    cv.notify_all();
  }
  for (auto& thread : threads)
    thread.join();
  return chunks;
}

TEST(SamplerTlsTest, FullChunksSpillIntoANewOneAndFreedSlotsAreReused) {
  // More live threads than one chunk has slots must reach a second chunk.
  const std::vector<int> chunks =
      ChunkIndicesOfLiveThreads(internal::kSamplerSlotsPerChunk + 1);
  int in_later_chunks = 0;
  for (int chunk : chunks) {
    ASSERT_GE(chunk, 0);
    if (chunk > 0)
      ++in_later_chunks;
  }
  EXPECT_GE(in_later_chunks, 1);

  // Their slots were freed at exit: a single new thread lands in chunk 0
  // again (the lowest free slot is taken first).
  EXPECT_EQ(ChunkIndicesOfLiveThreads(1)[0], 0);
}

}  // namespace
}  // namespace base::allocator::dispatcher
