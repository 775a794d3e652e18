/*
 * Decodes bodies that the zstd command-line tool compresses while the tests run, and checks the
 * output or the error the filter ends with. Zstd makes an encoded body through a shell pipeline,
 * and DecodeZstd replays it from a scripted upstream in pieces of one size while reading it out in
 * another. The cases that need the stream itself, to read again after an error or to ask for its
 * memory peak, build it by hand instead.
 */
#include "net/filter/zstd_filter_stream.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/filter/tool_vectors_for_testing.h"

namespace net {
namespace {

// Returns what the draining read ended with: the cases expect 0 for a whole body and the decoding
// error for a broken one. `chunk` cuts the input and `buffer_size` limits each read.
int DecodeZstd(const std::string& encoded, size_t chunk, int buffer_size,
               std::string* out) {
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddChunks(encoded, chunk);
  // The scripted end of the body. FilterData reports a cut frame only once the upstream end is
  // reached and nothing more was written.
  upstream->AddResult(0);
  std::unique_ptr<SourceStream> stream =
      CreateZstdFilterStream(std::move(upstream));
  return ReadAllForTesting(stream.get(), buffer_size, out);
}

std::string Zstd(const std::string& body, std::string_view options = "-9") {
  std::string out;
  // Through a pipe, so the tool does not know the size and keeps the
  // window its options ask for.
  EXPECT_TRUE(
      RunToolPipeline("cat | zstd -q -c " + std::string(options), body, &out));
  return out;
}

class ZstdFilterStreamTest : public ::testing::Test {
 protected:
  const std::string body_ = SampleBody(100 * 1024);
};

TEST_F(ZstdFilterStreamTest, DecodesWhatZstdMadeInAnyPieces) {
  const std::string encoded = Zstd(body_);
  ASSERT_LT(encoded.size(), body_.size() / 4);
  // One-byte chunks split every frame and block header across reads, and a one-byte buffer makes
  // the decoder hold back output over many calls.
  for (size_t chunk : {size_t{1}, size_t{500}, encoded.size()}) {
    for (int buffer : {1, 333, 65536}) {
      std::string out;
      EXPECT_EQ(0, DecodeZstd(encoded, chunk, buffer, &out))
          << chunk << " " << buffer;
      EXPECT_TRUE(out == body_) << chunk << " " << buffer;
    }
  }
}

TEST_F(ZstdFilterStreamTest, DecodesFramesOneAfterAnother) {
  const std::string second = "the second frame\n";
  const std::string encoded = Zstd(body_) + Zstd(second, "-1");
  // With a single chunk the first frame ends in the middle of the input, so the decoder has to go
  // on into the second frame with bytes it already holds.
  for (size_t chunk : {size_t{1}, encoded.size()}) {
    std::string out;
    EXPECT_EQ(0, DecodeZstd(encoded, chunk, 4096, &out));
    EXPECT_TRUE(out == body_ + second);
  }
}

TEST_F(ZstdFilterStreamTest, RefusesWindowsAboveEightMebibytes) {
  // 8 MiB still decodes; a frame that declares 16 MiB fails before any
  // output, and keeps failing.
  std::string out;
  EXPECT_EQ(0, DecodeZstd(Zstd(body_, "--long=23"), 4096, 4096, &out));
  EXPECT_TRUE(out == body_);

  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddData(Zstd(body_, "--long=24"));
  std::unique_ptr<SourceStream> stream =
      CreateZstdFilterStream(std::move(upstream));
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(4096);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ERR_ZSTD_WINDOW_SIZE_TOO_BIG,
              stream->Read(buffer.get(), 4096, NetCompletionCallback()));
  }
}

TEST_F(ZstdFilterStreamTest, CutOrCorruptBodiesFail) {
  const std::string good = Zstd(body_);
  std::string corrupt = good;
  // The first byte belongs to the frame's magic number, so decoding fails before any output.
  corrupt[0] = 'X';
  struct {
    std::string encoded;
    const char* what;
  } cases[] = {{good.substr(0, good.size() / 2), "cut in the middle"},
               {good.substr(0, good.size() - 1), "last byte missing"},
               {good + Zstd("x").substr(0, 6), "cut in a second frame"},
               {corrupt, "bad magic"}};
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, c.encoded.size()}) {
      std::string out;
      EXPECT_EQ(ERR_CONTENT_DECODING_FAILED,
                DecodeZstd(c.encoded, chunk, 4096, &out))
          << c.what << " " << chunk;
    }
  }
}

TEST_F(ZstdFilterStreamTest, CountsTheDecodersMemory) {
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddData(Zstd(body_, "--long=23"));
  upstream->AddResult(0);
  ZstdFilterStream stream(std::move(upstream));
  std::string out;
  EXPECT_EQ(0, ReadAllForTesting(&stream, 4096, &out));
  // The window of a 100 KiB body at least, far below the budget.
  EXPECT_GE(stream.allocated_peak(), 100u * 1024);
  // The budget is 11 * 2^23 / 10 = 9227468 bytes.
  EXPECT_LT(stream.allocated_peak(), ZstdFilterStream::kMemoryBudget);
}

}  // namespace
}  // namespace net
