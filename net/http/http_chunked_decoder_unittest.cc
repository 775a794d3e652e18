/*
 * Runs chunked bodies through ChunkedBodyDecoder in one or more pieces and checks the payload, the
 * first error and the end state. Each body gets its own decoder, whose state carries over from one
 * piece to the next. The tests vary where blocks are cut, which framing is refused and how long a
 * line may grow across blocks.
 */
#include "net/http/http_chunked_decoder.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

struct Outcome {
  int error = OK;  // The first error, if any.
  std::string payload;
  bool end_reached = false;
  int bytes_after_end = 0;
};

// Feeds `pieces` in order through one decoder.
Outcome Feed(const std::vector<std::string>& pieces) {
  ChunkedBodyDecoder decoder;
  Outcome outcome;
  // Copied by value because Decode() rewrites the block in place; the payload is taken from the
  // copy before it goes away.
  for (std::string piece : pieces) {
    const int result = decoder.Decode(piece);
    if (result < 0) {
      outcome.error = result;
      break;
    }
    outcome.payload.append(piece.data(), static_cast<size_t>(result));
  }
  outcome.end_reached = decoder.end_reached();
  outcome.bytes_after_end = decoder.bytes_after_end();
  return outcome;
}

TEST(ChunkedBodyDecoderTest, EverySplitGivesTheSamePayload) {
  const std::string body =
      "5\r\nhello\r\n3;name=value\r\n, w\r\nA  \r\norld!12345\r\n0\r\n"
      "Trailer: x\r\n\r\nNEXT";
  for (size_t a = 0; a <= body.size(); ++a) {
    for (size_t b = a; b <= body.size(); b += 7) {
      const Outcome outcome = Feed(
          {body.substr(0, a), body.substr(a, b - a), body.substr(b)});
      ASSERT_EQ(outcome.error, OK) << a << " " << b;
      EXPECT_EQ(outcome.payload, "hello, world!12345") << a << " " << b;
      EXPECT_TRUE(outcome.end_reached);
      // The count adds up over blocks: NEXT cut into N and EXT gives 1 + 3.
      EXPECT_EQ(outcome.bytes_after_end, 4);
    }
  }
}

TEST(ChunkedBodyDecoderTest, MalformedFraming) {
  // In the hellox case the size 5 takes hello, so x stands where the empty line closing the chunk
  // is due.
  struct Case {
    const char* body;
    int error;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", OK},
      {"5\nhello\n0\n\n", OK},
      {"+5\r\nhello\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"-5\r\nhello\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"0x5\r\nhello\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {" 5\r\nhello\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"5\t\r\nhello\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {";ext\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"5\r\nhellox\r\n", ERR_INVALID_CHUNKED_ENCODING},
      {"ffffffffffffffffff\r\n", ERR_INVALID_CHUNKED_ENCODING},
  };
  for (const Case& c : cases) EXPECT_EQ(Feed({c.body}).error, c.error) << c.body;

  // Input that stops before the empty line after the trailer is no error; only end_reached() shows
  // that the body is incomplete.
  const Outcome unfinished = Feed({"5\r\nhello\r\n0\r\nTrailer: a\r\n"});
  EXPECT_EQ(unfinished.error, OK);
  EXPECT_FALSE(unfinished.end_reached);
}

TEST(ChunkedBodyDecoderTest, LineLengthLimitAcrossBlocks) {
  // 16383 zeros and the 1 make a line of exactly 16384 digits with value 1. Cutting at 100 sends
  // it through line_buffer_, where the length is checked.
  const std::string at_limit(ChunkedBodyDecoder::kMaxLineLength - 1, '0');
  EXPECT_EQ(Feed({at_limit.substr(0, 100), at_limit.substr(100) + "1\r\nx\r\n"}).payload,
            "x");
  const std::string too_long(ChunkedBodyDecoder::kMaxLineLength + 1, '0');
  EXPECT_EQ(Feed({too_long.substr(0, 100), too_long.substr(100) + "\r\n"}).error,
            ERR_INVALID_CHUNKED_ENCODING);
  // Without an LF the limit applies while the line is still being buffered.
  EXPECT_EQ(Feed({too_long.substr(0, 100), too_long.substr(100)}).error,
            ERR_INVALID_CHUNKED_ENCODING);
}

}  // namespace
}  // namespace net
