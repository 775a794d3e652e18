/*
 * Checks how a response record answers questions about its connection, and how it survives being
 * written to its stored form and read back. FullRecord and Headers build the inputs, and RoundTrip
 * passes a record through the real writer and reader. ReadEdited writes the bytes by hand instead,
 * so that damaged or unusual forms can reach the reader. PlainRecordLayout pins the field order
 * that ReadEdited repeats, so a change to the layout has to reach both. Building response headers
 * also counts the status code in a histogram, which is why the counting test installs its own
 * recorder first.
 */
#include "net/http/http_response_info.h"

#include <cstring>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/serial_buffer.h"
#include "gtest/gtest.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_util.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

// The neighbours of the QUIC values matter as much as the values themselves: 5 is QUIC while 4 and
// 6 are not, and 10 is while 9 is not. 42 is the highest value tried; ReaderEdgeCases treats 43 as
// a protocol this build does not know.
TEST(HttpResponseInfoTest, WasFetchedViaQuicFollowsTheProtocolTable) {
  const struct {
    int32_t protocol;
    bool quic;
  } cases[] = {{0, false}, {1, false}, {4, false}, {5, true},  {6, false},
               {9, false}, {10, true}, {22, true}, {42, true}};
  for (const auto& c : cases) {
    HttpResponseInfo info;
    info.connection_info = c.protocol;
    EXPECT_EQ(c.quic, info.WasFetchedViaQuic()) << c.protocol;
  }
}

// A default chain and a chain built from an empty list both answer false, so this method cannot
// tell an unset chain from a direct one. A single hop is enough for true.
TEST(HttpResponseInfoTest, WasFetchedViaProxyNeedsAHop) {
  HttpResponseInfo info;
  EXPECT_FALSE(info.WasFetchedViaProxy());  // no chain at all
  info.proxy_chain = ProxyChain(std::vector<ProxyEndpoint>{});
  EXPECT_FALSE(info.WasFetchedViaProxy());  // direct
  info.proxy_chain = ProxyChain(std::vector<ProxyEndpoint>{
      ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort("proxy", 8080))});
  EXPECT_TRUE(info.WasFetchedViaProxy());
}

base::WallTime At(int seconds) {
  return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
}

// Takes readable text with plain newlines and joins it into the raw block the headers class
// parses. Constructing the object has a side effect: it counts the response code, which
// ResponseCodesAreCountedOnArrivalOnly depends on.
std::shared_ptr<HttpResponseHeaders> Headers(const char* text) {
  return std::make_shared<HttpResponseHeaders>(
      HttpText::JoinRawHeaderBlock(text));
}

// A record with every stored field set to a value other than its default.
HttpResponseInfo FullRecord() {
  // A stored field added to the record belongs both here and in EveryStoredFieldComesBack. Left at
  // its default here, it would compare equal after a round trip even if the writer skipped it.
  HttpResponseInfo info;
  info.was_fetched_via_spdy = true;
  info.was_alpn_negotiated = true;
  info.alpn_negotiated_protocol = "h2";
  info.proxy_chain = ProxyChain(std::vector<ProxyEndpoint>{
      ProxyEndpoint(ProxyEndpointScheme::Https, HostAndPort("proxy", 443)),
      ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort("inner", 8080))});
  info.did_use_http_auth = true;
  info.unused_since_prefetch = true;
  info.restricted_prefetch = true;
  info.stale_revalidate_timeout = At(90);
  info.remote_endpoint = IPEndPoint(IPAddress(192, 0, 2, 7), 8443);
  info.connection_info = kConnectionProtocolHttp2;
  info.request_time = At(10);
  info.response_time = At(11);
  info.original_response_time = At(5);
  info.ssl_info.cert = test::TlsTestCertificate("client.der");
  info.ssl_info.cert_status = 0x4;
  // Version 6 is TLS 1.3 in the case table further down. The status word holds the version and the
  // cipher together, so the cipher is ORed in below without disturbing the version.
  SSLConnectionStatusSetVersion(6, &info.ssl_info.connection_status);
  info.ssl_info.connection_status |= 0x1301;
  info.ssl_info.key_exchange_group = 29;
  info.ssl_info.peer_signature_algorithm = 0x0804;
  info.ssl_info.pkp_bypassed = true;
  info.ssl_info.encrypted_client_hello = true;
  // The headers must be in place before vary_data.Init, which is given them together with the
  // request.
  info.headers = Headers("HTTP/1.1 200 OK\nETag: \"x\"\nVary: Accept\n");
  HttpRequestHeaders request;
  request.Put("Accept", "text/plain");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a record.
  EXPECT_TRUE(info.vary_data.Init(request, *info.headers,
                                  HttpVaryData::DigestKind::kSha256));
  info.dns_aliases = {"a.example", "b.example"};
  // Negative on purpose: the first number may be below zero and must come back as -3, while
  // ReaderEdgeCases shows that a negative second or third number is not accepted.
  info.first_optional_number = -3;
  info.second_optional_number = 4;
  info.third_optional_number = 5;
  info.decompressed_content_length = 6;
  return info;
}

// Returns the reader's verdict, so callers assert on it before they look at `read`. The buffer is
// held in a local and outlives the reader built on it.
bool RoundTrip(const HttpResponseInfo& info, HttpResponseInfo* read,
               bool* truncated, bool skip_transient_headers = false,
               bool write_truncated = false) {
  std::unique_ptr<base::SerialBuffer> buffer =
      info.WriteToSerialBuffer(skip_transient_headers, write_truncated);
  base::SerialBufferReader reader(*buffer);
  return read->ReadFromSerialBuffer(&reader, truncated);
}

TEST(HttpResponseInfoStoredFormTest, EveryStoredFieldComesBack) {
  const HttpResponseInfo info = FullRecord();
  for (bool write_truncated : {false, true}) {
    HttpResponseInfo read;
    // Starts as the opposite of the expected value, so a reader that never assigned it would fail
    // the comparison below.
    bool truncated = !write_truncated;
    ASSERT_TRUE(RoundTrip(info, &read, &truncated, false, write_truncated));
    EXPECT_EQ(write_truncated, truncated);
    // FullRecord leaves was_cached false; the reader sets it, because a record loaded from the
    // stored form is by definition a cached one.
    EXPECT_TRUE(read.was_cached);
    EXPECT_TRUE(read.was_fetched_via_spdy);
    EXPECT_TRUE(read.was_alpn_negotiated);
    EXPECT_EQ("h2", read.alpn_negotiated_protocol);
    EXPECT_EQ(info.proxy_chain, read.proxy_chain);
    EXPECT_TRUE(read.did_use_http_auth);
    EXPECT_TRUE(read.unused_since_prefetch);
    EXPECT_TRUE(read.restricted_prefetch);
    EXPECT_EQ(At(90), read.stale_revalidate_timeout);
    EXPECT_EQ(info.remote_endpoint, read.remote_endpoint);
    EXPECT_EQ(kConnectionProtocolHttp2, read.connection_info);
    EXPECT_EQ(At(10), read.request_time);
    EXPECT_EQ(At(11), read.response_time);
    EXPECT_EQ(At(5), read.original_response_time);
    ASSERT_TRUE(read.ssl_info.cert);
    // The two certificates are separate objects, so their whole chains are compared as PEM text.
    std::vector<std::string> written_pems, read_pems;
    ASSERT_TRUE(info.ssl_info.cert->ChainToPem(&written_pems));
    ASSERT_TRUE(read.ssl_info.cert->ChainToPem(&read_pems));
    EXPECT_EQ(written_pems, read_pems);
    EXPECT_EQ(0x4u, read.ssl_info.cert_status);
    EXPECT_EQ(info.ssl_info.connection_status, read.ssl_info.connection_status);
    EXPECT_EQ(29, read.ssl_info.key_exchange_group);
    EXPECT_EQ(0x0804, read.ssl_info.peer_signature_algorithm);
    EXPECT_TRUE(read.ssl_info.pkp_bypassed);
    EXPECT_TRUE(read.ssl_info.encrypted_client_hello);
    EXPECT_EQ(info.headers->raw_headers(), read.headers->raw_headers());
    ASSERT_TRUE(read.vary_data.is_valid());
    // A request built afresh with the same Accept value must match, which shows that the stored
    // vary data still works and did not merely load.
    HttpRequestHeaders request;
    request.Put("Accept", "text/plain");
    EXPECT_TRUE(read.vary_data.MatchesRequest(request, *read.headers));
    EXPECT_EQ(info.dns_aliases, read.dns_aliases);
    EXPECT_EQ(-3, read.first_optional_number);
    EXPECT_EQ(4, read.second_optional_number);
    EXPECT_EQ(5, read.third_optional_number);
    EXPECT_EQ(6, read.decompressed_content_length);
  }
}

// Reads the fields one by one without ReadFromSerialBuffer. A writer and reader that changed
// together would still pass the round-trip test, but would fail here.
TEST(HttpResponseInfoStoredFormTest, PlainRecordLayout) {
  HttpResponseInfo info;
  info.request_time = At(1);
  info.response_time = At(2);
  info.original_response_time = At(3);
  info.did_use_http_auth = true;
  info.headers = Headers("HTTP/1.1 200 OK\nA: b\n");
  info.remote_endpoint = IPEndPoint(IPAddress(127, 0, 0, 1), 80);
  std::unique_ptr<base::SerialBuffer> buffer =
      info.WriteToSerialBuffer(false, false);
  base::SerialBufferReader reader(*buffer);
  uint32_t flags = 0, extra = 0;
  int64_t t1 = 0, t2 = 0, t3 = 0;
  std::string raw, address;
  uint16_t port = 0;
  ASSERT_TRUE(reader.ReadUInt32(&flags));
  // The low byte is the version, 3. Bit 19 is there because did_use_http_auth is set, and bit 31
  // goes with the second flags word read next. Together they make 0x80080003.
  EXPECT_EQ(3u | (1u << 19) | (1u << 31), flags);
  ASSERT_TRUE(reader.ReadUInt32(&extra));
  EXPECT_EQ(4u, extra);
  ASSERT_TRUE(reader.ReadInt64(&t1) && reader.ReadInt64(&t2) &&
              reader.ReadInt64(&t3));
  EXPECT_EQ(At(1).ToMicroseconds(), t1);
  EXPECT_EQ(At(2).ToMicroseconds(), t2);
  EXPECT_EQ(At(3).ToMicroseconds(), t3);
  ASSERT_TRUE(reader.ReadString(&raw));
  EXPECT_EQ(info.headers->raw_headers(), raw);
  ASSERT_TRUE(reader.ReadString(&address) && reader.ReadUInt16(&port));
  EXPECT_EQ("127.0.0.1", address);
  EXPECT_EQ(80, port);
  // Nothing may follow the port: an optional field appears only when its flag bit is set, and none
  // is set here.
  EXPECT_EQ(0u, reader.remaining_bytes());
}

// X-Secret is an ordinary header that is dropped only because Cache-Control lists it in
// no-cache="X-Secret". Cache-Control itself stays, as does ETag.
TEST(HttpResponseInfoStoredFormTest, SkippingTransientHeaders) {
  HttpResponseInfo info;
  info.headers = Headers(
      "HTTP/1.1 200 OK\nSet-Cookie: a=b\nConnection: keep-alive\n"
      "WWW-Authenticate: Basic\nContent-Range: bytes 0-1/2\n"
      "Strict-Transport-Security: max-age=1\n"
      "Cache-Control: no-cache=\"X-Secret\"\nX-Secret: s\nETag: \"x\"\n");
  HttpResponseInfo kept, filtered;
  bool truncated = false;
  // The unfiltered pass comes back byte for byte, so the losses checked below are due to the skip
  // argument alone.
  ASSERT_TRUE(RoundTrip(info, &kept, &truncated, false));
  EXPECT_EQ(info.headers->raw_headers(), kept.headers->raw_headers());
  ASSERT_TRUE(RoundTrip(info, &filtered, &truncated, true));
  for (const char* name : {"set-cookie", "connection", "www-authenticate",
                           "content-range", "strict-transport-security",
                           "x-secret"}) {
    EXPECT_FALSE(filtered.headers->Contains(name)) << name;
  }
  EXPECT_TRUE(filtered.headers->Contains("etag"));
  EXPECT_TRUE(filtered.headers->Contains("cache-control"));
}

// Writes a plain record, lets `edit` change the flags words or append
// fields after the endpoint, and reads it back.
struct Edited {
  // When `ok` is false, `read` may be partly filled, so the tests look at it only after `ok` has
  // been asserted.
  bool ok = false;
  HttpResponseInfo read;
};
template <typename Edit>
Edited ReadEdited(Edit edit) {
  // An edit that appends to `tail` must also set the flag bit announcing the field. The field
  // order follows PlainRecordLayout.
  HttpResponseInfo info;
  info.headers = Headers("HTTP/1.1 200 OK\nA: b\n");
  info.remote_endpoint = IPEndPoint(IPAddress(127, 0, 0, 1), 80);
  uint32_t flags = 3u | (1u << 31);
  uint32_t extra = 4;
  std::string endpoint = "127.0.0.1";
  base::SerialBuffer tail;
  edit(&flags, &extra, &endpoint, &tail);
  base::SerialBuffer buffer;
  buffer.WriteUInt32(flags);
  buffer.WriteUInt32(extra);
  // The three times of the plain layout, all zero because no edit case looks at them.
  for (int i = 0; i < 3; ++i) buffer.WriteUInt64(0);
  info.headers->Persist(&buffer, kPersistRaw);
  buffer.WriteBytesWithLength(endpoint.data(), endpoint.size());
  buffer.WriteUInt16(80);
  buffer.WriteBytes(tail.payload(), tail.payload_size());
  base::SerialBufferReader reader(buffer);
  Edited result;
  bool truncated = false;
  result.ok = result.read.ReadFromSerialBuffer(&reader, &truncated);
  return result;
}

TEST(HttpResponseInfoStoredFormTest, ReaderEdgeCases) {
  // Versions other than 3 are refused, not guessed at.
  for (uint32_t version : {1u, 2u, 4u}) {
    // Replaces only the low byte, so 0x80000003 becomes 0x80000001 for version 1 and the other
    // flag bits stay as they were.
    EXPECT_FALSE(ReadEdited([&](uint32_t* flags, uint32_t*, std::string*,
                                base::SerialBuffer*) {
                   *flags = (*flags & ~0xFFu) | version;
                 }).ok)
        << version;
  }
  // A protocol this build does not know stays unknown.
  Edited unknown_protocol = ReadEdited(
      [](uint32_t* flags, uint32_t*, std::string*, base::SerialBuffer* tail) {
        *flags |= 1u << 18;
        // 43 is beyond the known table. The record still loads, so an unknown protocol costs only
        // this one field.
        tail->WriteUInt32(43);
      });
  ASSERT_TRUE(unknown_protocol.ok);
  EXPECT_EQ(0, unknown_protocol.read.connection_info);
  // An endpoint that is no address reads as empty; the rest still loads.
  Edited bad_endpoint = ReadEdited(
      [](uint32_t* flags, uint32_t*, std::string* endpoint,
         base::SerialBuffer* tail) {
        *endpoint = "not-an-address";
        *flags |= 1u << 17;
        // The protocol name lies after the bad endpoint. Reading it correctly proves that the
        // reader consumed the endpoint text and port and kept its place.
        const std::string alpn = "h2";
        tail->WriteBytesWithLength(alpn.data(), alpn.size());
      });
  ASSERT_TRUE(bad_endpoint.ok);
  EXPECT_EQ(IPEndPoint(), bad_endpoint.read.remote_endpoint);
  EXPECT_EQ("h2", bad_endpoint.read.alpn_negotiated_protocol);
  // A bracketed IPv6 host reads as an address.
  Edited v6 = ReadEdited([](uint32_t*, uint32_t*, std::string* endpoint,
                            base::SerialBuffer*) { *endpoint = "[::1]"; });
  ASSERT_TRUE(v6.ok);
  EXPECT_EQ(IPEndPoint(IPAddress::IPv6Localhost(), 80), v6.read.remote_endpoint);
  // A negative second number is dropped; a negative third one is damage.
  Edited negative_second = ReadEdited(
      [](uint32_t*, uint32_t* extra, std::string*, base::SerialBuffer* tail) {
        *extra |= 1u << 3;
        tail->WriteUInt64(static_cast<uint64_t>(int64_t{-1}));
      });
  ASSERT_TRUE(negative_second.ok);
  EXPECT_FALSE(negative_second.read.second_optional_number);
  EXPECT_FALSE(ReadEdited([](uint32_t*, uint32_t* extra, std::string*,
                             base::SerialBuffer* tail) {
                 *extra |= 1u << 4;
                 tail->WriteUInt64(static_cast<uint64_t>(int64_t{-1}));
               }).ok);
  // A peer signature algorithm beyond 16 bits is damage.
  EXPECT_FALSE(ReadEdited([](uint32_t* flags, uint32_t*, std::string*,
                             base::SerialBuffer* tail) {
                 *flags |= 1u << 25;
                 // 0x10000 is 65536, one more than 16 bits can hold, so the reader must check
                 // before narrowing the stored 32-bit value.
                 tail->WriteUInt32(0x10000);
               }).ok);
  // A proxy-chain bit without a chain is damage.
  EXPECT_FALSE(ReadEdited([](uint32_t*, uint32_t* extra, std::string*,
                             base::SerialBuffer*) { *extra |= 1u << 1; })
                   .ok);
}

// One full record is reused and only its connection status changes, so a difference in the key
// exchange group comes from the version and cipher alone.
TEST(HttpResponseInfoStoredFormTest, TlsFieldsFollowTheConnectionStatus) {
  HttpResponseInfo info = FullRecord();
  struct Case {
    int version;
    uint16_t cipher;
    bool group_kept;
  } cases[] = {
      {6, 0x1301, true},   // TLS 1.3
      {7, 0x1301, true},   // QUIC
      {5, 0xC02F, true},   // TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256
      {5, 0x009C, false},  // TLS 1.2, RSA key exchange
      {5, 0xFFFF, false},  // unknown to the library
  };
  for (const Case& c : cases) {
    info.ssl_info.connection_status = c.cipher;
    SSLConnectionStatusSetVersion(c.version, &info.ssl_info.connection_status);
    HttpResponseInfo read;
    bool truncated = false;
    // The read succeeds in each case: a group that does not fit the cipher comes back as 0 and is
    // not treated as damage.
    ASSERT_TRUE(RoundTrip(info, &read, &truncated)) << c.version;
    EXPECT_EQ(c.group_kept ? 29 : 0, read.ssl_info.key_exchange_group)
        << c.version << " " << c.cipher;
  }
  // SSL 3.0 is never read back.
  info.ssl_info.connection_status = 0x0005;
  SSLConnectionStatusSetVersion(2, &info.ssl_info.connection_status);
  HttpResponseInfo read;
  bool truncated = false;
  EXPECT_FALSE(RoundTrip(info, &read, &truncated));
  // Without a certificate no TLS field is written.
  info = FullRecord();
  info.ssl_info.cert = nullptr;
  // The same `read` has already been through the refused read above, so the zeros below must hold
  // for a used record too.
  ASSERT_TRUE(RoundTrip(info, &read, &truncated));
  EXPECT_EQ(0u, read.ssl_info.connection_status);
  EXPECT_EQ(0, read.ssl_info.key_exchange_group);
  EXPECT_EQ(0, read.ssl_info.peer_signature_algorithm);
}

// Returns 0 both when no histogram has this name and when the bucket is empty, so callers need not
// care whether anything has been counted yet.
int32_t BucketCount(std::string_view name, int32_t sample) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name)
      return histogram->SnapshotAll()->GetCount(sample);
  }
  return 0;
}

TEST(HttpResponseInfoStoredFormTest, ResponseCodesAreCountedOnArrivalOnly) {
  // Must exist before the first Headers call, because the counts below are absolute and are looked
  // up through the recorder.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  HttpResponseInfo info;
  info.headers = Headers("HTTP/1.1 404 Not Found\n");
  // The object is dropped at once; it is built only for its effect on the histogram. The bucket
  // for 299 stays at zero, so not every code is counted under its own number.
  Headers("HTTP/1.1 299 Private\n");
  EXPECT_EQ(1, BucketCount("Net.HttpResponseCode2", 404));
  EXPECT_EQ(0, BucketCount("Net.HttpResponseCode2", 299));
  HttpResponseInfo read;
  bool truncated = false;
  // Reading rebuilds the headers from their raw text, yet the count for 404 must stay at 1:
  // loading a stored response is not another arrival.
  ASSERT_TRUE(RoundTrip(info, &read, &truncated));
  EXPECT_EQ(404, read.headers->response_code());
  EXPECT_EQ(1, BucketCount("Net.HttpResponseCode2", 404));
  // A copy of the block, as the IPC readers rebuild it, is not a second
  // response.
  std::shared_ptr<HttpResponseHeaders> copy =
      HttpResponseHeaders::CreateUncounted(info.headers->raw_headers());
  EXPECT_EQ(404, copy->response_code());
  EXPECT_EQ("Not Found", copy->StatusText());
  EXPECT_EQ(1, BucketCount("Net.HttpResponseCode2", 404));
}

}  // namespace
}  // namespace net
