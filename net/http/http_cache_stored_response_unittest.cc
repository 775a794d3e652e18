/*
 * Checks the stored-response record by writing responses with SerializeStoredResponseInfo and
 * reading them back with ParseStoredResponseInfo. The cases cover what survives a round trip,
 * which headers are left out, how the two prefetch flags combine and which damaged records are
 * refused. Damage is made by editing or cutting the bytes of a good record, so those cases depend
 * on the offsets of its fields.
 */
#include "net/http/http_cache_stored_response.h"

#include "gtest/gtest.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

// Headers are given one per line with plain newlines. The two times differ, 10 and 11 seconds, so
// that swapping them would show in the round trip.
HttpResponseInfo Response(const char* headers) {
  HttpResponseInfo response;
  response.request_time = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(10);
  response.response_time = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(11);
  response.headers = std::make_shared<HttpResponseHeaders>(
      HttpText::JoinRawHeaderBlock(headers));
  return response;
}

// The span only borrows the string's bytes. A temporary passed here lives until the end of the
// full expression, which covers the parse call.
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
  ASSERT_TRUE(response.vary_data.Init(request, *response.headers,
                                      HttpVaryData::DigestKind::kSha256));
  response.stale_revalidate_timeout =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(70);
  response.async_revalidation_requested = true;

  for (bool truncated : {false, true}) {
    HttpResponseInfo read;
    // Starts as the opposite of the expected value, so a parser that did not write it would fail
    // the test.
    bool read_truncated = !truncated;
    ASSERT_TRUE(ParseStoredResponseInfo(
        Bytes(SerializeStoredResponseInfo(response, truncated)), &read,
        &read_truncated));
    EXPECT_EQ(truncated, read_truncated);
    EXPECT_EQ(response.request_time, read.request_time);
    EXPECT_EQ(response.response_time, read.response_time);
    EXPECT_EQ(response.stale_revalidate_timeout, read.stale_revalidate_timeout);
    EXPECT_TRUE(read.async_revalidation_requested);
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
  // Counts from 0 to 3 with one bit for each flag: 2, for example, means restricted but already
  // used.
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
  std::string unknown_flag = good;
  // 0x40 is bit 6, the lowest one outside the known flags 0x3F.
  unknown_flag[8] = 0x40;  // The flags field follows the size and version.
  std::string other_version = good;
  // Byte 4 belongs to the version field, right behind the 4-byte size, so the version is no longer
  // 1.
  other_version[4] = 9;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the times", good.substr(0, 20)},
      {"cut in the headers", good.substr(0, good.size() - 4)},
      {"unknown flag", unknown_flag},
      {"other version", other_version},
      {"vary flag without vary data",
       [&] {
         std::string s = good;
         // Sets kFlagHasVary on a record that ends after its headers, which leaves nothing for the
         // Vary data to be read from.
         s[8] |= 0x02;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    HttpResponseInfo read;
    bool truncated = false;
    EXPECT_FALSE(ParseStoredResponseInfo(Bytes(c.bytes), &read, &truncated))
        << c.name;
  }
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
  EXPECT_FALSE(read.decompressed_content_length);
  // Covers 0, which is a present length although its value is zero, and 1099511627776, which needs
  // more than 32 bits.
  for (int64_t length : {int64_t{0}, int64_t{9}, int64_t{1} << 40}) {
    response.decompressed_content_length = length;
    ASSERT_TRUE(ParseStoredResponseInfo(
        Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
    EXPECT_EQ(length, read.decompressed_content_length);
  }
  // A negative length is written as it is; the reader is the one to refuse it.
  response.decompressed_content_length = -1;
  EXPECT_FALSE(ParseStoredResponseInfo(
      Bytes(SerializeStoredResponseInfo(response, false)), &read, &truncated));
  // The length missing from the end of the record.
  response.decompressed_content_length = 9;
  // The length is the last field and takes 8 bytes, so cutting 8 removes exactly that field while
  // its flag stays set.
  const std::string record = SerializeStoredResponseInfo(response, false);
  EXPECT_FALSE(ParseStoredResponseInfo(
      Bytes(record.substr(0, record.size() - 8)), &read, &truncated));
}

}  // namespace
}  // namespace net
