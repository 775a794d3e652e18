/*
 * Decodes bodies made by command-line tools or written out byte by byte, and compares the result
 * code and output with what is expected. Decode scripts the upstream reads, builds the stream
 * through the factory and drains it; the tests vary read and buffer sizes because the filter must
 * be able to resume in the middle of a state. The sniffing test drives a stream by hand instead,
 * to look at its state between two reads.
 */
#include "net/filter/gzip_filter_stream.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/filter/tool_vectors_for_testing.h"

namespace net {
namespace {

// Decodes `encoded` delivered in upstream reads of `chunk` bytes, reading
// `buffer_size` bytes at a time.
int Decode(ContentCodingType type, const std::string& encoded, size_t chunk,
           int buffer_size, std::string* out) {
  // The steps answer at once, so ReadAllForTesting needs no upstream pointer; a pending read would
  // fail its CHECK.
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddChunks(encoded, chunk);
  upstream->AddResult(0);
  std::unique_ptr<SourceStream> stream =
      CreateGzipFilterStream(std::move(upstream), type);
  EXPECT_TRUE(stream);
  return ReadAllForTesting(stream.get(), buffer_size, out);
}

std::string Gzip(const std::string& body, std::string_view options = "-9") {
  std::string out;
  EXPECT_TRUE(RunToolPipeline("gzip -c " + std::string(options), body, &out));
  return out;
}

class GzipFilterStreamTest : public ::testing::Test {
 protected:
  // Larger than zlib's 32 KiB window and than the 4,096-byte buffers, so decoding takes many
  // calls.
  const std::string body_ = SampleBody(100 * 1024);
};

TEST_F(GzipFilterStreamTest, DecodesWhatGzipMadeInAnyPieces) {
  const std::string encoded = Gzip(body_);
  // The body must shrink to under a quarter, 25,600 bytes, so that a piece of input can expand to
  // more than a small output buffer holds and zlib has to keep some back.
  ASSERT_LT(encoded.size(), body_.size() / 4);
  // The sizes go from single bytes on both sides to everything at once: a buffer of 200,000
  // exceeds the 102,400 bytes of the body, while one of 1 or 7 fills long before the input is
  // used.
  struct {
    size_t chunk;
    int buffer;
  } cases[] = {{1, 4096},           {1, 1},         {encoded.size(), 1},
               {encoded.size(), 7}, {1000, 100000}, {encoded.size(), 200000}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(
        0, Decode(ContentCodingType::kGzip, encoded, c.chunk, c.buffer, &out))
        << c.chunk << " " << c.buffer;
    EXPECT_TRUE(out == body_) << c.chunk << " " << c.buffer;
  }
}

TEST_F(GzipFilterStreamTest, SkipsEveryHeaderField) {
  // Members made by hand: the header fields that the flags announce, a
  // bare deflate body and the trailer.
  struct {
    // 0x1E is 2 + 4 + 8 + 16, the fields the script writes; 0xFF adds the text and reserved bits,
    // which put no field in the header.
    int flags;
    const char* name;
  } cases[] = {{0x00, "none"},       {0x01, "text bit"},
               {0x02, "header crc"}, {0x04, "extra"},
               {0x08, "name"},       {0x10, "comment"},
               {0x1E, "all four"},   {0xFF, "reserved bits too"}};
  for (const auto& c : cases) {
    // The extra field is 256 + 44 = 300 bytes, so its length needs both bytes of the count, and it
    // holds zeros that must not be taken for the end of a name. The fields are added in the order
    // the header reader expects.
    const std::string script =
        "python3 -c \"import sys, zlib, struct\n"
        "data = sys.stdin.buffer.read(); flags = " +
        std::to_string(c.flags) +
        "\nout = bytes([0x1f, 0x8b, 8, flags]) + "
        "b'\\x01\\x02\\x03\\x04\\x00\\x03'\n"
        "if flags & 4: out += struct.pack('<H', 300) + bytes(range(256)) + "
        "b'\\x00' * 44\n"
        "if flags & 8: out += b'name.txt\\x00'\n"
        "if flags & 16: out += b'a comment \\xff\\x00'\n"
        "if flags & 2: out += struct.pack('<H', zlib.crc32(out) & 0xffff)\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "out += c.compress(data) + c.flush()\n"
        "out += struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)\n"
        "sys.stdout.buffer.write(out)\"";
    std::string encoded;
    ASSERT_TRUE(RunToolPipeline(script, body_, &encoded)) << c.name;
    for (size_t chunk : {size_t{1}, encoded.size()}) {
      std::string out;
      EXPECT_EQ(0, Decode(ContentCodingType::kGzip, encoded, chunk, 4096, &out))
          << c.name << " " << chunk;
      EXPECT_TRUE(out == body_) << c.name << " " << chunk;
    }
  }
}

// Whatever follows the first member's trailer is dropped unread: a second
// member, even one cut short, zeros or garbage.
TEST_F(GzipFilterStreamTest, DecodesTheFirstMemberAndDropsTheRest) {
  const std::string first = body_.substr(0, 5000);
  const std::string second = "and the second member\n";
  const std::string two = Gzip(first) + Gzip(second, "-1");
  struct {
    std::string encoded;
    std::string decoded;
  } cases[] = {{two, first},
               {two + std::string(16, '\0'), first},
               {Gzip(first) + Gzip("x").substr(0, 12), first},
               {Gzip(first) + "garbage", first}};
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, c.encoded.size()}) {
      std::string out;
      EXPECT_EQ(0,
                Decode(ContentCodingType::kGzip, c.encoded, chunk, 333, &out));
      EXPECT_EQ(c.decoded, out);
    }
  }
}

TEST_F(GzipFilterStreamTest, FailsOnBrokenOrCutBodies) {
  const std::string good = Gzip(body_);
  const size_t n = good.size();
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  // The last 8 bytes are the trailer, with the CRC at n - 8 and the length at n - 4; flipping the
  // lowest bit is sure to change the value. The cut at n - 3 leaves 5 of the 8 bytes.
  struct {
    std::string encoded;
    const char* what;
  } cases[] = {
      {with(0, 0x1e), "magic"},
      {with(1, 0x8c), "second magic byte"},
      {with(2, 7), "compression method"},
      {with(n - 8, static_cast<char>(good[n - 8] ^ 1)), "trailer crc"},
      {with(n - 4, static_cast<char>(good[n - 4] ^ 1)), "trailer size"},
      {good.substr(0, 5), "cut in the header"},
      {good.substr(0, n / 2), "cut in the body"},
      {good.substr(0, n - 8), "cut before the trailer"},
      {good.substr(0, n - 3), "cut in the trailer"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, c.encoded.size()}) {
      std::string out;
      // Only the result is checked: a trailer fault can show after decoded bytes have already gone
      // to `out`.
      EXPECT_EQ(ERR_CONTENT_DECODING_FAILED,
                Decode(ContentCodingType::kGzip, c.encoded, chunk, 4096, &out))
          << c.what << " " << chunk;
    }
  }
}

TEST_F(GzipFilterStreamTest, DeflateWithAndWithoutZlibWrapper) {
  std::string wrapped, raw;
  ASSERT_TRUE(RunToolPipeline(kZlibPipeline, body_, &wrapped));
  ASSERT_TRUE(RunToolPipeline(kRawDeflatePipeline, body_, &raw));
  for (const std::string* encoded : {&wrapped, &raw}) {
    // With one-byte reads the wrapper can be ruled out only after a byte has been kept, which
    // sends the raw body through the replay.
    for (size_t chunk : {size_t{1}, size_t{100}, encoded->size()}) {
      std::string out;
      EXPECT_EQ(
          0, Decode(ContentCodingType::kDeflate, *encoded, chunk, 4096, &out));
      EXPECT_TRUE(out == body_) << chunk;
    }
  }
  // Cut short either way, the body fails.
  for (const std::string* encoded : {&wrapped, &raw}) {
    std::string out;
    EXPECT_EQ(
        ERR_CONTENT_DECODING_FAILED,
        Decode(ContentCodingType::kDeflate,
               encoded->substr(0, encoded->size() / 2), 4096, 4096, &out));
  }
}

TEST_F(GzipFilterStreamTest, DeflateDrainsWhatZlibHoldsAtTheEnd) {
  // A body ending in a long run: the last input byte can come in with
  // output that does not fit a small buffer, so zlib must still be asked
  // after the input has ended. Runs of several lengths shift where the
  // final code falls in the last byte.
  for (size_t run = 3000; run < 3016; ++run) {
    // One deflate code can stand for up to 258 bytes, so buffers of 1 to 300 fall on both sides of
    // the longest match.
    const std::string body = body_.substr(0, 2000) + std::string(run, 'z');
    std::string raw;
    ASSERT_TRUE(RunToolPipeline(kRawDeflatePipeline, body, &raw));
    for (int buffer = 1; buffer <= 300; ++buffer) {
      std::string out;
      ASSERT_EQ(
          0, Decode(ContentCodingType::kDeflate, raw, raw.size(), buffer, &out))
          << run << " " << buffer;
      ASSERT_TRUE(out == body) << run << " " << buffer;
    }
  }
}

// A zlib stream that yields nothing for a while (empty stored blocks)
// keeps the filter guessing until 1,000 bytes have passed, then it is taken
// to carry zlib's wrapper and decodes to its end.
TEST_F(GzipFilterStreamTest, DeflateSniffsUpToAThousandSilentBytes) {
  // The lengths are given because the data holds zero bytes, at which a plain C string would end.
  std::string encoded("\x78\x01", 2);
  const std::string empty_stored_block("\x00\x00\x00\xff\xff", 5);
  while (encoded.size() < 1000) encoded += empty_stored_block;
  // A final empty fixed block and the Adler-32 of nothing.
  encoded += std::string("\x03\x00\x00\x00\x00\x01", 6);
  // 2 + 200 * 5 = 1002 bytes pass the limit, and the last 6 make 1008.
  ASSERT_EQ(1008u, encoded.size());

  using State = GzipFilterStream::InputState;
  // 999 silent bytes are one short of kMaxSniffBytes, so the guess stays open; the 1000th settles
  // it.
  const struct {
    size_t first_read;
    State after_first_read;
  } cases[] = {{999, State::kSniffZlibHeader}, {1000, State::kBody}};
  for (const auto& c : cases) {
    auto upstream = std::make_unique<ScriptedSourceStream>();
    // The stream takes over the upstream, so this pointer is good only while `stream` lives.
    ScriptedSourceStream* script = upstream.get();
    upstream->AddData(encoded.substr(0, c.first_read));
    // Held back so that Read returns pending and the state can be seen after just the first piece.
    upstream->AddData(encoded.substr(c.first_read),
                      ScriptedSourceStream::Mode::kLater);
    upstream->AddResult(0);
    std::unique_ptr<GzipFilterStream> stream = GzipFilterStream::Create(
        std::move(upstream), ContentCodingType::kDeflate);
    ASSERT_TRUE(stream);
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(4096);
    // Starts at 1 so that the 0 checked below must come from the callback.
    int completed = 1;
    ASSERT_EQ(ERR_IO_PENDING,
              stream->Read(buffer.get(), 4096,
                           base::BindSingleUse(
                               [](int* slot, int rv) { *slot = rv; },
                               &completed)));
    EXPECT_EQ(c.after_first_read, stream->input_state_for_testing())
        << c.first_read;
    script->CompletePendingRead();
    EXPECT_EQ(0, completed) << c.first_read;
  }
}

// With no data step the filter meets the end while still in kStart, which counts as a clean end.
TEST_F(GzipFilterStreamTest, EmptyBodyIsEmpty) {
  for (ContentCodingType type :
       {ContentCodingType::kGzip, ContentCodingType::kDeflate}) {
    std::string out;
    EXPECT_EQ(0, Decode(type, "", 1, 4096, &out));
    EXPECT_EQ("", out);
  }
}

}  // namespace
}  // namespace net
