// The memory an inflated message costs, counted through operator new. This
// test is a program of its own: it replaces the global operator new and
// delete, so it keeps the C library's allocator even when every other
// program is served by the partitioned heap.

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "net/server/web_socket_frame_codec.h"
#include "net/server/web_socket_frames_for_testing.h"

namespace {

// The bytes held through operator new by one thread while counting is on,
// and their highest level. Frees of older blocks may take `live` below 0.
struct AllocationCount {
  bool on = false;
  int64_t live = 0;
  int64_t peak = 0;
};
thread_local AllocationCount allocation_count;

void* CountedNew(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  if (allocation_count.on) {
    allocation_count.live += malloc_usable_size(block);
    allocation_count.peak =
        std::max(allocation_count.peak, allocation_count.live);
  }
  return block;
}

void CountedDelete(void* block) {
  if (block && allocation_count.on)
    allocation_count.live -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

// Replaced for the whole test binary; they only count on a thread that
// asked for it.
void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void operator delete(void* block) noexcept { CountedDelete(block); }
void operator delete[](void* block) noexcept { CountedDelete(block); }
void operator delete(void* block, size_t) noexcept { CountedDelete(block); }
void operator delete[](void* block, size_t) noexcept { CountedDelete(block); }

namespace net {
namespace {

// The most bytes this thread held at once, above what it held before, while
// running `work`.
template <typename Work>
int64_t PeakAllocatedBytes(Work work) {
  allocation_count = {.on = true};
  work();
  const int64_t peak = allocation_count.peak;
  allocation_count = {};
  return peak;
}

TEST(WebSocketFrameCodecTest, InflatedMessageIsHeldOnce) {
  constexpr int64_t kSize = 8 * 1048576;
  const std::string frame = ClientFrame(kFin | kRsv1 | kOpCodeText,
                                        DeflateWithZlib(std::string(kSize, 'a')));
  // Beyond the inflated bytes only the compressed payload's copies and
  // small buffers may be held.
  const int64_t overhead = 3 * static_cast<int64_t>(frame.size()) + 65536;
  const struct {
    size_t max_message_size;
    FrameReadResult result;
    int64_t most_held;
  } cases[] = {
      {2 * kSize, FrameReadResult::kFinalFrame, kSize + overhead},
      {kSize, FrameReadResult::kFinalFrame, kSize + overhead},
      // Refused before anything is held for it.
      {kSize - 1, FrameReadResult::kMessageTooBig, overhead},
  };
  for (const auto& c : cases) {
    auto codec = DeflateCodec();
    codec->set_max_message_size(c.max_message_size);
    std::string message;
    size_t consumed = 0;
    FrameReadResult result;
    const int64_t peak = PeakAllocatedBytes(
        [&] { result = codec->DecodeFrame(frame, &consumed, &message); });
    EXPECT_EQ(c.result, result) << c.max_message_size;
    EXPECT_LE(peak, c.most_held) << c.max_message_size;
    if (result == FrameReadResult::kFinalFrame) {
      EXPECT_EQ(static_cast<size_t>(kSize), message.size());
      EXPECT_EQ(std::string::npos, message.find_first_not_of('a'));
    }
  }
}

}  // namespace
}  // namespace net
