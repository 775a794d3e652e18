/*
 * Checks that a response record survives being turned into bytes and parsed back, and that damaged
 * bytes are refused. The tests build a response, serialize it, view the resulting string as a byte
 * span and parse that into a fresh or reused record. The older form has no writer left among the
 * functions under test, so its records are laid out word by word here and then go through the same
 * parse function, which picks the older path when the first word is 1.
 */
#include "net/http/cache/http_cache_stored_response.h"

#include "base/serial_buffer.h"
#include "gtest/gtest.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

// The two times differ by a second, so a reader that swapped them would fail the round trip.
// Header lines are given with plain newlines, status line first, and are joined into the raw block
// that the headers object is built from.
HttpResponseInfo Response(const char* headers) {
  HttpResponseInfo response;
  response.request_time = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(10);
  response.response_time = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(11);
  response.headers = std::make_shared<HttpResponseHeaders>(
      HttpText::JoinRawHeaderBlock(headers));
  return response;
}

// The span borrows the string's memory. Passing a temporary string works because it lives until
// the end of the full expression, after the parse has returned; a span kept in a variable past
// that point would dangle.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(HttpCacheStoredResponseTest, RoundTripKeepsWhatLaterUsesNeed) {
  HttpResponseInfo response = Response(
      "HTTP/1.1 200 OK\nETag: \"x\"\nSet-Cookie: a=b\nConnection: keep-alive\n"
      "Cache-Control: no-cache=\"X-Secret\", max-age=5\nX-Secret: s\n"
      "Vary: Accept\n");
  HttpRequestHeaders request;
  request.Put("Accept", "text/plain");
  // The vary data is taken from a request with Accept: text/plain, so after parsing that request
  // has to match and one asking for text/html must not.
  ASSERT_TRUE(response.vary_data.Init(request, *response.headers,
                                      HttpVaryData::DigestKind::kSha256));
  response.stale_revalidate_timeout =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(70);
  response.async_revalidation_requested = true;

  for (bool truncated : {false, true}) {
    HttpResponseInfo read;
    // Starts as the opposite of the expected value, so the check below passes only if the parse
    // really wrote it.
    bool read_truncated = !truncated;
    ASSERT_TRUE(ParseStoredResponseInfo(
        Bytes(SerializeStoredResponseInfo(response, truncated)), &read,
        &read_truncated));
    EXPECT_EQ(truncated, read_truncated);
    EXPECT_EQ(response.request_time, read.request_time);
    EXPECT_EQ(response.response_time, read.response_time);
    EXPECT_EQ(response.stale_revalidate_timeout, read.stale_revalidate_timeout);
    // Asked of one use only; a later read must not ask again.
    EXPECT_FALSE(read.async_revalidation_requested);
    EXPECT_EQ(200, read.headers->response_code());
    EXPECT_EQ("\"x\"", read.headers->JoinedValue("etag"));
    // Cookies, hop-by-hop headers and what no-cache="..." names stay out.
    EXPECT_FALSE(read.headers->Contains("set-cookie"));
    EXPECT_FALSE(read.headers->Contains("connection"));
    EXPECT_FALSE(read.headers->Contains("x-secret"));
    ASSERT_TRUE(read.vary_data.is_valid());
    EXPECT_TRUE(read.vary_data.MatchesRequest(request, *read.headers));
    HttpRequestHeaders other;
    other.Put("Accept", "text/html");
    EXPECT_FALSE(read.vary_data.MatchesRequest(other, *read.headers));
  }
}

TEST(HttpCacheStoredResponseTest, PrefetchBitsAreKeptApart) {
  // Counts through the four combinations of two flags. At 2, for example, the first is false and
  // the second true, which would fail if both were stored in the same bit or in each other's
  // place.
  for (int bits = 0; bits < 4; ++bits) {
    HttpResponseInfo response = Response("HTTP/1.1 200 OK\nETag: \"x\"\n");
    response.unused_since_prefetch = (bits & 1) != 0;
    response.restricted_prefetch = (bits & 2) != 0;
    HttpResponseInfo read;
    bool truncated = true;
    ASSERT_TRUE(ParseStoredResponseInfo(
        Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
    EXPECT_FALSE(truncated) << bits;
    EXPECT_EQ(response.unused_since_prefetch, read.unused_since_prefetch) << bits;
    EXPECT_EQ(response.restricted_prefetch, read.restricted_prefetch) << bits;
  }
}

TEST(HttpCacheStoredResponseTest, DamagedRecordsAreRefused) {
  const std::string good =
      SerializeStoredResponseInfo(Response("HTTP/1.1 200 OK\nA: b\n"), false);
  // The flags word follows the payload size; its low byte is the version.
  std::string other_version = good;
  // Bytes 0 to 3 hold the payload size, so byte 4 is the low byte of the flags word and changing
  // it alters the version alone.
  other_version[4] = 9;
  std::string without_extra_flags = good;
  // Byte 7 is the top byte of that same word and holds the extra-flags bit. The extra word itself
  // stays in the record, so a reader trusting the cleared bit would take it for the start of the
  // next field.
  without_extra_flags[7] = 0;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the times", good.substr(0, 20)},
      {"cut in the headers", good.substr(0, good.size() - 4)},
      {"other version", other_version},
      {"extra flags missing, so every field is one word off",
       without_extra_flags},
  };
  // The empty input has no first word to read, so it is not taken for the older form and is
  // refused by the current reader.
  for (const Case& c : cases) {
    HttpResponseInfo read;
    bool truncated = false;
    EXPECT_FALSE(ParseStoredResponseInfo(Bytes(c.bytes), &read, &truncated))
        << c.name;
  }
  // The undamaged record must still parse, which shows that the refusals above come from the
  // damage and not from the base record.
  HttpResponseInfo read;
  bool truncated = true;
  EXPECT_TRUE(ParseStoredResponseInfo(Bytes(good), &read, &truncated));
  EXPECT_FALSE(truncated);
}

// The length a compressed body decompresses to comes back; a damaged one
// makes the record damaged.
TEST(HttpCacheStoredResponseTest, DecompressedLength) {
  HttpResponseInfo response = Response("HTTP/1.1 200 OK\nContent-Length: 9\n");
  HttpResponseInfo read;
  bool truncated = false;
  ASSERT_TRUE(ParseStoredResponseInfo(
      Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
  // A Content-Length header does not fill in this field; it stays unset unless the record carries
  // a length.
  EXPECT_FALSE(read.decompressed_content_length);
  // Zero must come back as a length that is present, distinct from none, and 1 << 40 would be lost
  // if the value passed through 32 bits.
  for (int64_t length : {int64_t{0}, int64_t{9}, int64_t{1} << 40}) {
    response.decompressed_content_length = length;
    ASSERT_TRUE(ParseStoredResponseInfo(
        Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
    EXPECT_EQ(length, read.decompressed_content_length);
  }
  response.decompressed_content_length = -1;
  EXPECT_FALSE(ParseStoredResponseInfo(
      Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
  // The length missing from the end of the record.
  response.decompressed_content_length = 9;
  // The length is the last field, so dropping 8 bytes removes exactly that 64-bit value while the
  // flags still announce it.
  const std::string record = SerializeStoredResponseInfo(response, false);
  EXPECT_FALSE(ParseStoredResponseInfo(
      Bytes(record.substr(0, record.size() - 8)), &read, &truncated));
}

// Entries written by builds that stored the older, smaller form.
std::string LegacyRecord(uint32_t flags, const std::string& headers,
                         bool with_length) {
  // The order of writes must match the order in which the older parser reads. No vary data is
  // written, so flags should leave out 0x2, and with_length should agree with 0x8 unless a damaged
  // record is wanted.
  base::SerialBuffer buffer;
  buffer.WriteUInt32(1);
  buffer.WriteUInt32(flags);
  // Times are in microseconds: 10, 11 and 70 seconds after the epoch, for the request, the
  // response and the stale revalidation timeout.
  buffer.WriteUInt64(10'000'000);
  buffer.WriteUInt64(11'000'000);
  buffer.WriteUInt64(70'000'000);
  buffer.WriteBytesWithLength(headers.data(), headers.size());
  if (with_length) buffer.WriteUInt64(9);
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     buffer.size());
}

TEST(HttpCacheStoredResponseTest, OlderFormIsStillRead) {
  const std::string headers =
      HttpText::JoinRawHeaderBlock("HTTP/1.1 200 OK\nETag: \"x\"\n");
  HttpResponseInfo read;
  bool truncated = false;
  // Truncated, compressed, unused since prefetch.
  ASSERT_TRUE(ParseStoredResponseInfo(
      Bytes(LegacyRecord(0x1 | 0x8 | 0x10, headers, true)), &read, &truncated));
  EXPECT_TRUE(truncated);
  EXPECT_TRUE(read.was_cached);
  EXPECT_EQ(base::WallTime::FromMicroseconds(10'000'000), read.request_time);
  EXPECT_EQ(base::WallTime::FromMicroseconds(11'000'000), read.response_time);
  EXPECT_EQ(base::WallTime::FromMicroseconds(70'000'000),
            read.stale_revalidate_timeout);
  EXPECT_EQ("\"x\"", read.headers->JoinedValue("etag"));
  EXPECT_EQ(9, read.decompressed_content_length);
  EXPECT_TRUE(read.unused_since_prefetch);
  // Damaged older records are misses, never guesses.
  const struct {
    const char* name;
    // 0x40 is the first bit above the highest known flag, 0x20. The cut at 24 bytes falls before
    // the headers, since the version, flags and three times need 32 bytes by themselves.
    std::string bytes;
  } damaged[] = {
      {"unknown flag", LegacyRecord(0x40, headers, false)},
      {"no headers", LegacyRecord(0, "", false)},
      {"length flag without length", LegacyRecord(0x8, headers, false)},
      {"cut", LegacyRecord(0, headers, false).substr(0, 24)},
  };
  for (const auto& c : damaged) {
    HttpResponseInfo untouched;
    EXPECT_FALSE(ParseStoredResponseInfo(Bytes(c.bytes), &untouched, &truncated))
        << c.name;
  }
}

}  // namespace
}  // namespace net
