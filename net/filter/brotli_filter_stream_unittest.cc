/*
 * Feeds data made by the brotli command line tool through the filter and checks output, error
 * codes and the histogram. A scripted upstream decides how the encoded bytes are cut, and the read
 * buffer size how the output is.
 */
#include "net/filter/brotli_filter_stream.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/filter/tool_vectors_for_testing.h"

namespace net {
namespace {

// Serves `encoded` in pieces of `chunk` bytes followed by a 0 result, the end of the body. The
// stream is destroyed on return, which is when the histogram sample is recorded.
int DecodeBrotli(const std::string& encoded, size_t chunk, int buffer_size,
                 std::string* out) {
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddChunks(encoded, chunk);
  upstream->AddResult(0);
  std::unique_ptr<SourceStream> stream =
      CreateBrotliFilterStream(std::move(upstream));
  return ReadAllForTesting(stream.get(), buffer_size, out);
}

class BrotliFilterStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RunToolPipeline("brotli -c -q 9", body_, &encoded_));
    // Makes sure that the sample compresses well: 102400 bytes have to shrink below 25600, so a
    // small piece of input yields much output.
    ASSERT_LT(encoded_.size(), body_.size() / 4);
  }

  const std::string body_ = SampleBody(100 * 1024);
  std::string encoded_;
};

TEST_F(BrotliFilterStreamTest, DecodesWhatBrotliMadeInAnyPieces) {
  // One-byte pieces make the decoder stop for more input, and one-byte buffers make it stop for
  // more output, with the larger sizes covering the calls that do much at once.
  for (size_t chunk : {size_t{1}, size_t{777}, encoded_.size()}) {
    for (int buffer : {1, 100, 65536}) {
      std::string out;
      EXPECT_EQ(0, DecodeBrotli(encoded_, chunk, buffer, &out))
          << chunk << " " << buffer;
      EXPECT_TRUE(out == body_) << chunk << " " << buffer;
    }
  }
}

TEST_F(BrotliFilterStreamTest, IgnoresBytesAfterTheStream) {
  std::string out;
  EXPECT_EQ(0, DecodeBrotli(encoded_ + "trailing garbage", 1000, 4096, &out));
  EXPECT_TRUE(out == body_);
}

TEST_F(BrotliFilterStreamTest, CutOrCorruptBodiesFail) {
  std::string corrupt = encoded_;
  // XOR with a nonzero value is certain to change the byte.
  corrupt[corrupt.size() / 2] =
      static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  struct {
    std::string encoded;
    const char* what;
  } cases[] = {{encoded_.substr(0, encoded_.size() / 2), "cut in the middle"},
               {encoded_.substr(0, encoded_.size() - 1), "last byte missing"},
               {corrupt, "corrupt"}};
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, c.encoded.size()}) {
      std::string out;
      EXPECT_EQ(ERR_CONTENT_DECODING_FAILED,
                DecodeBrotli(c.encoded, chunk, 4096, &out))
          << c.what << " " << chunk;
    }
  }
}

TEST_F(BrotliFilterStreamTest, FailureIsFinal) {
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddData("this is not brotli data at all");
  // Valid data follows the bad piece, so a filter that started afresh after the error would return
  // output in a later read.
  upstream->AddData(encoded_);
  std::unique_ptr<SourceStream> stream =
      CreateBrotliFilterStream(std::move(upstream));
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(4096);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ERR_CONTENT_DECODING_FAILED,
              stream->Read(buffer.get(), 4096, NetCompletionCallback()));
  }
}

TEST_F(BrotliFilterStreamTest, RecordsTheCompressionPercent) {
  const char kName[] = "BrotliFilter.CompressionPercent";
  // Earlier tests in the same process may have added samples, so the comparison starts from the
  // present counts.
  std::map<int64_t, int64_t> before =
      base::GetHistogramSamplesForTesting(kName);
  std::string body;
  // Digits in a scrambled order compress poorly, which keeps the percentage above 0 after the
  // integer division. The loop may overshoot, hence the resize to exactly 4000.
  for (int i = 0; body.size() < 4000; ++i)
    body += std::to_string(i * 7919 % 10007);
  body.resize(4000);
  std::string encoded;
  ASSERT_TRUE(RunToolPipeline("brotli -c -q 1", body, &encoded));
  std::string out;
  EXPECT_EQ(0, DecodeBrotli(encoded, encoded.size(), 4096, &out));
  EXPECT_EQ(body, out);
  const int percent = static_cast<int>(encoded.size() * 100 / body.size());
  ASSERT_GT(percent, 0);
  // Comparing the whole map shows that exactly one sample was added, in this bucket and in no
  // other.
  before[percent] += 1;
  EXPECT_EQ(before, base::GetHistogramSamplesForTesting(kName));
}

}  // namespace
}  // namespace net
