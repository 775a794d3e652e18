// The decompressor over frames made by the zstd tool.

#include "net/http/cache/http_cache_entry_decompressor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/cache/http_cache_zstd_test_util.h"

namespace net {
namespace {

// Feeds `compressed` in chunks of `chunk` bytes and reads into buffers of
// `out_size`, as a transaction does; answers the bytes produced, or the
// error, in `*error`.
std::string Decompress(CacheEntryDecompressor* decompressor,
                       const std::string& compressed, int chunk, int out_size,
                       int* error) {
  std::string produced;
  size_t offset = 0;
  auto out = SizedNetBuffer::Create(out_size);
  *error = OK;
  for (;;) {
    int consumed = 0;
    int rv;
    if (decompressor->has_pending_input()) {
      rv = decompressor->DrainPendingInput(out.get(), out_size, &consumed);
    } else {
      const int n = static_cast<int>(
          std::min<size_t>(chunk, compressed.size() - offset));
      if (n == 0) return produced;  // The end of the stored body.
      NetBuffer* input = decompressor->PrepareInput(n);
      std::memcpy(input->data(), compressed.data() + offset, n);
      rv = decompressor->DecompressInput(n, out.get(), out_size, &consumed);
    }
    if (rv < 0) {
      *error = rv;
      return produced;
    }
    offset += consumed;
    produced.append(out->data(), rv);
  }
}

TEST(CacheEntryDecompressorTest, FramesAndTheirFaults) {
  const std::string body = test::CompressibleBody(100000);
  const std::string frame = test::ZstdCompress(body);
  ASSERT_FALSE(frame.empty()) << "the zstd tool is needed";
  ASSERT_LT(frame.size(), body.size());
  struct Case {
    const char* name;
    std::string compressed;
    int64_t expected_total;
    int chunk, out_size;
    int error;
    bool complete;  // The frame ended (when there was no error).
  } cases[] = {
      {"small reads", frame, 100000, 32768, 7, OK, true},
      {"output larger than input", frame, 100000, 1000, 4096, OK, true},
      {"buffer filled exactly at the end", frame, 100000, 100000, 100000, OK, true},
      {"cut inside the frame", frame.substr(0, frame.size() / 2), 100000, 512, 512,
       OK, false},
      {"more than the stored length", frame, 99999, 512, 512,
       ERR_CACHE_READ_FAILURE, false},
      {"not a frame", std::string(64, 'x'), 64, 64, 64, ERR_CACHE_READ_FAILURE,
       false},
      // Input that never yields output stalls after 20 rounds.
      {"input dribbling in", frame, 100000, 7, 7, ERR_CACHE_READ_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheEntryDecompressor decompressor;
    ASSERT_TRUE(decompressor.Initialize());
    decompressor.set_expected_total(c.expected_total);
    int error = OK;
    const std::string produced =
        Decompress(&decompressor, c.compressed, c.chunk, c.out_size, &error);
    EXPECT_EQ(c.error, error);
    if (c.error != OK) continue;
    EXPECT_EQ(c.complete, decompressor.frame_complete());
    EXPECT_EQ(static_cast<int64_t>(produced.size()), decompressor.total());
    EXPECT_TRUE(body.starts_with(produced));
    if (c.complete) {
      EXPECT_EQ(body.size(), produced.size());
    }
  }
}

// A window above 8 MiB would let a small entry claim too much memory.
TEST(CacheEntryDecompressorTest, WindowsAbove8MiBAreRefused) {
  const std::string body = test::CompressibleBody(9 << 20);
  for (const char* window : {"--long=23", "--long=24"}) {
    SCOPED_TRACE(window);
    const std::string frame = test::ZstdCompress(body, {window});
    ASSERT_FALSE(frame.empty());
    CacheEntryDecompressor decompressor;
    ASSERT_TRUE(decompressor.Initialize());
    int error = OK;
    const std::string produced =
        Decompress(&decompressor, frame, 1 << 16, 1 << 16, &error);
    if (std::string(window) == "--long=23") {
      EXPECT_EQ(OK, error);
      EXPECT_EQ(body.size(), produced.size());
      EXPECT_TRUE(produced == body);
    } else {
      EXPECT_EQ(ERR_CACHE_READ_FAILURE, error);
      EXPECT_TRUE(produced.empty());
    }
  }
}

}  // namespace
}  // namespace net
