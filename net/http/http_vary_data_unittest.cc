/*
 * Follows HttpVaryData from digesting a request through storage to matching. Parse and Request
 * build headers from short texts; the tests digest one request with Init and then ask
 * MatchesRequest about the same request or a changed one. Stored forms pass through a SerialBuffer
 * and its reader, including a bare digest cut out of a tagged record.
 */
#include "net/http/http_vary_data.h"

#include "base/serial_buffer.h"
#include "gtest/gtest.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using Kind = HttpVaryData::DigestKind;

HttpResponseHeaders Parse(std::string_view text) {
  return HttpResponseHeaders(HttpText::JoinRawHeaderBlock(text));
}

// A null argument leaves Accept-Encoding out, while an empty string puts the header in with an
// empty value.
HttpRequestHeaders Request(const char* accept_encoding) {
  HttpRequestHeaders headers;
  headers.Put("User-Agent", "agent");
  if (accept_encoding) headers.Put("Accept-Encoding", accept_encoding);
  return headers;
}

TEST(HttpVaryDataTest, MatchesOnlyTheSameNamedHeaders) {
  const HttpResponseHeaders response =
      Parse("HTTP/1.1 200 OK\nVary: accept-encoding");
  for (Kind kind : {Kind::kMd5, Kind::kSha256}) {
    HttpVaryData vary;
    ASSERT_TRUE(vary.Init(Request("gzip"), response, kind));
    EXPECT_TRUE(vary.MatchesRequest(Request("gzip"), response));
    EXPECT_FALSE(vary.MatchesRequest(Request(nullptr), response));
    EXPECT_FALSE(vary.MatchesRequest(Request("br"), response));
  }
  // An absent header and an empty one are the same.
  HttpVaryData empty;
  ASSERT_TRUE(empty.Init(Request(nullptr), response, Kind::kSha256));
  EXPECT_TRUE(empty.MatchesRequest(Request(""), response));
}

TEST(HttpVaryDataTest, StarAndNoVary) {
  const HttpResponseHeaders star = Parse("HTTP/1.1 200 OK\nVary: *");
  HttpVaryData vary;
  EXPECT_TRUE(vary.Init(Request("gzip"), star, Kind::kMd5));
  // MD5 was asked for, but a star response is recorded as SHA-256.
  EXPECT_EQ(vary.kind(), Kind::kSha256);
  // Even the very request that was digested must not match.
  EXPECT_FALSE(vary.MatchesRequest(Request("gzip"), star));
  HttpVaryData none;
  EXPECT_FALSE(none.Init(Request("gzip"), Parse("HTTP/1.1 200 OK"), Kind::kSha256));
  EXPECT_FALSE(none.is_valid());
}

TEST(HttpVaryDataTest, StoredForms) {
  const HttpResponseHeaders response =
      Parse("HTTP/1.1 200 OK\nVary: Accept-Encoding, User-Agent");
  HttpVaryData written;
  ASSERT_TRUE(written.Init(Request("gzip"), response, Kind::kSha256));
  base::SerialBuffer buffer;
  written.Serialize(&buffer);
  base::SerialBufferReader reader(buffer);
  HttpVaryData read;
  ASSERT_TRUE(read.InitFromSerialized(&reader));
  EXPECT_EQ(read.kind(), Kind::kSha256);
  EXPECT_TRUE(read.MatchesRequest(Request("gzip"), response));
  EXPECT_FALSE(read.MatchesRequest(Request("br"), response));

  // The older form: 16 bare bytes of an MD5 digest.
  HttpVaryData md5;
  ASSERT_TRUE(md5.Init(Request("gzip"), response, Kind::kMd5));
  base::SerialBuffer full;
  md5.Serialize(&full);
  base::SerialBufferReader skip(full);
  uint32_t kind;
  // Reading the kind moves the reader past it, so the next 16 bytes are the digest alone.
  ASSERT_TRUE(skip.ReadUInt32(&kind));
  const std::optional<std::span<const uint8_t>> digest = skip.ReadSpan(16);
  ASSERT_TRUE(digest);
  base::SerialBuffer old;
  old.WriteBytes(digest->data(), digest->size());
  base::SerialBufferReader old_reader(old);
  HttpVaryData old_read;
  ASSERT_TRUE(old_read.InitFromSerialized(&old_reader));
  EXPECT_EQ(old_read.kind(), Kind::kMd5);
  EXPECT_TRUE(old_read.MatchesRequest(Request("gzip"), response));

  base::SerialBuffer bad;
  // Only kinds 0 and 1 exist, so 2 must be refused. With the kind in front the record is 4 + 16 =
  // 20 bytes long, which keeps it from being read as a bare digest.
  bad.WriteUInt32(2);
  bad.WriteBytes(digest->data(), digest->size());
  base::SerialBufferReader bad_reader(bad);
  HttpVaryData bad_read;
  EXPECT_FALSE(bad_read.InitFromSerialized(&bad_reader));
}

}  // namespace
}  // namespace net
