// The partial decoder over a scripted raw reader: gzip bodies decoded up to
// the limit while every raw byte read is kept for the client.

#include "services/network/loader/partial_decoder.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace network {
namespace {

// Window bits of 31 are zlib's 15, the largest window, plus 16, which asks for a gzip wrapper
// rather than a zlib one. The 64 bytes beyond compressBound leave room for the larger gzip header
// and trailer, so a single deflate call with Z_FINISH can reach Z_STREAM_END.
std::string Gzip(const std::string& body) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(compressBound(body.size()) + 64, '\0');
  stream.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Trims the unused tail; left in place, its zero bytes would be served as part of the raw body.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Serves `data` in reads of at most `chunk` bytes, then `end_result`; with
// `async` every read is left pending until Complete.
struct ScriptedRaw {
  std::string data;
  size_t chunk = 7;
  bool async = false;
  int end_result = net::OK;
  size_t position = 0;
  net::NetBuffer* pending = nullptr;
  int pending_size = 0;
  std::string handed_out;

  int Next(net::NetBuffer* buffer, int size) {
    // Once the data is used up, every further read gives end_result again, so OK (zero) reads as
    // the end of the stream and a negative value as a failure there.
    if (position == data.size()) return end_result;
    const size_t n = std::min({chunk, static_cast<size_t>(size),
                               data.size() - position});
    std::memcpy(buffer->data(), data.data() + position, n);
    // Logs exactly what left the script, so a test can compare it with the raw bytes the decoder
    // kept.
    handed_out.append(data, position, n);
    position += n;
    return static_cast<int>(n);
  }
  // An async read stores only the bare buffer pointer and moves no data; the reader has to keep
  // the buffer alive until Complete fills it.
  int Read(net::NetBuffer* buffer, int size) {
    if (!async) return Next(buffer, size);
    pending = buffer;
    pending_size = size;
    return net::ERR_IO_PENDING;
  }
  int Complete() {
    net::NetBuffer* buffer = pending;
    pending = nullptr;
    return Next(buffer, pending_size);
  }
};

// The callback holds a bare pointer, so the ScriptedRaw must outlive the decoder. The tests
// declare it first, which destroys it last.
RawReadCallback ReadFrom(ScriptedRaw* raw) {
  return base::BindReusable(
      [](ScriptedRaw* raw, net::NetBuffer* buffer, int size) {
        return raw->Read(buffer, size);
      },
      raw);
}

std::string Body(size_t size) {
  std::string body;
  // Numbered lines make the text differ from place to place, so bytes lost or repeated show up in
  // a comparison. The resize then cuts the last line to hit the exact size.
  for (size_t i = 0; body.size() < size; ++i) {
    body += "line " + std::to_string(i) + " of a sniffed body\n";
  }
  body.resize(size);
  return body;
}

std::string Drain(PartialDecoderResult* result, size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  while (result->HasRawData()) {
    const size_t n = result->ConsumeRawData(buffer.data(), piece);
    EXPECT_GT(n, 0u);
    out.append(buffer.data(), n);
  }
  return out;
}

// Runs the decoder until it ends, fails or fills; returns the last result.
int RunDecoder(PartialDecoder* decoder, ScriptedRaw* raw) {
  for (;;) {
    // ERR_IO_PENDING doubles as the mark for "callback not run yet", since a finished read reports
    // some other value.
    int completed = net::ERR_IO_PENDING;
    int rv = decoder->Read(base::BindSingleUse(
        [](int* out, int result) { *out = result; }, &completed));
    if (rv == net::ERR_IO_PENDING) {
      // The decoding chain may read more than once before it answers.
      while (completed == net::ERR_IO_PENDING) {
        // A decoder that waits without an outstanding raw read can't be moved on. Returning here
        // makes the test fail on the result instead of completing a read into a null buffer.
        if (!decoder->raw_source()->has_pending_read()) return rv;
        decoder->raw_source()->CompletePendingRead(raw->Complete());
      }
      rv = completed;
    }
    // Zero is the end and a negative value an error. A positive count goes round again only while
    // the decoded buffer has room.
    if (rv <= 0 || !decoder->HasRemainingBuffer()) return rv;
  }
}

TEST(PartialDecoderTest, DecodesUpToTheLimitAndKeepsTheRawBytes) {
  const std::string body = Body(20000);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async);
    ScriptedRaw raw;
    raw.data = Gzip(body);
    raw.async = async;
    PartialDecoder decoder(
        ReadFrom(&raw),
        {net::ContentCodingType::kGzip}, 1024);
    const int last = RunDecoder(&decoder, &raw);
    // Positive because the loop stopped on a full buffer, not at the end of the body; for the same
    // reason no final status is expected below.
    EXPECT_GT(last, 0);
    EXPECT_FALSE(decoder.HasRemainingBuffer());
    const std::span<const uint8_t> decoded = decoder.DecodedData();
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), body.substr(0, 1024));
    PartialDecoderResult result = decoder.TakeResult();
    EXPECT_FALSE(result.has_final_status);
    // Not all of the body was needed, and nothing read is lost.
    EXPECT_LT(raw.handed_out.size(), raw.data.size());
    // Pieces of 5 don't line up with the raw reads of 7, so draining has to resume in the middle
    // of earlier reads.
    EXPECT_EQ(Drain(&result, 5), raw.handed_out);
  }
}

TEST(PartialDecoderTest, ABodyThatEndsWithinTheLimitCarriesItsStatus) {
  const std::string body = Body(300);
  ScriptedRaw raw;
  raw.data = Gzip(body);
  raw.async = true;
  PartialDecoder decoder(
      ReadFrom(&raw),
      {net::ContentCodingType::kGzip}, 1024);
  // 300 decoded bytes never fill the 1024-byte limit, so the loop runs on to the end of the raw
  // data, and the kept bytes are the whole gzip stream.
  EXPECT_EQ(RunDecoder(&decoder, &raw), net::OK);
  EXPECT_TRUE(decoder.HasRemainingBuffer());
  const std::span<const uint8_t> decoded = decoder.DecodedData();
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), body);
  PartialDecoderResult result = decoder.TakeResult();
  EXPECT_TRUE(result.has_final_status);
  EXPECT_EQ(result.final_status, net::OK);
  EXPECT_EQ(Drain(&result, 1000), raw.data);
}

TEST(PartialDecoderTest, AFailedRawReadKeepsTheBytesBeforeIt) {
  ScriptedRaw raw;
  // Cuts the stream short: reads of 7 bytes deliver five full chunks and one of 5, and the next
  // read fails with the reset.
  raw.data = Gzip(Body(5000)).substr(0, 40);
  raw.end_result = net::ERR_CONNECTION_RESET;
  PartialDecoder decoder(
      ReadFrom(&raw),
      {net::ContentCodingType::kGzip}, 1024);
  EXPECT_EQ(RunDecoder(&decoder, &raw), net::ERR_CONNECTION_RESET);
  PartialDecoderResult result = decoder.TakeResult();
  EXPECT_TRUE(result.has_final_status);
  EXPECT_EQ(result.final_status, net::ERR_CONNECTION_RESET);
  EXPECT_EQ(Drain(&result, 3), raw.data);
}

}  // namespace
}  // namespace network
