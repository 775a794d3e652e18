/*
 * Writes shared network records into messages and checks them from several sides: the raw words
 * laid down, the validator's report, and what the reader gives back. Offsets passed to U32, U64
 * and Target count from the start of the record, and Tail hands the record's words to Check, which
 * yields an empty text when they validate. The validator judges headers, nulls and enum ranges,
 * while the reader also refuses well-formed but impossible values, such as a 5-byte address. Input
 * the writer would not produce is made by changing bytes after a valid write.
 */
#include "services/network/public/bindings/shared_records.lumom.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "services/network/public/bindings/test/samples.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Validator;
using test::Write;
using test::Written;
using test::kEnum;
using test::kNull;

// SetUp runs before each test body, so the thunks are installed before a test creates its first
// message.
class SharedRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// An opaque origin in record form: no scheme, host or port, only the nonce. The two halves of the
// nonce differ in each byte, so swapped halves or a reversed byte order would show.
OriginRecord Opaque() {
  return OriginRecord{"", "", 0,
                      TokenRecord{0x0102030405060708, 0x1112131415161718}};
}

// An origin from memory goes on the wire as its triple, or, when opaque,
// as empty scheme and host, port 0 and its nonce, whatever tuple an opaque
// origin was derived from.
TEST_F(SharedRecordsTest, OriginsAreWrittenAsTripleOrNonce) {
  const base::RandomToken token(0x0102030405060708, 0x1112131415161718);
  // The tuple passed here must leave no trace in the record. The expected record is the same as
  // for the opaque origin made from empty parts.
  const std::optional<url::SecurityOrigin> derived =
      url::SecurityOrigin::OpaqueOriginFromParts("https", "a.test", 8443,
                                                 url::OpaqueNonce(token));
  const std::optional<url::SecurityOrigin> anonymous =
      url::SecurityOrigin::OpaqueOriginFromParts("", "", 0,
                                                 url::OpaqueNonce(token));
  // Both optionals are dereferenced in the table below, so the test has to end here if either is
  // empty.
  ASSERT_TRUE(derived && anonymous);
  const url::SecurityOrigin triple(url::CanonicalURL("https://a.test:8443/"));
  const struct {
    const char* name;
    // This is a reference, so the origins declared above must outlive the table.
    const url::SecurityOrigin& origin;
    OriginRecord expected;
  } cases[] = {
      {"triple", triple, OriginRecord{"https", "a.test", 8443, std::nullopt}},
      {"opaque derived from a triple", *derived,
       OriginRecord{"", "", 0, TokenRecord{token.high(), token.low()}}},
      {"opaque from nothing", *anonymous,
       OriginRecord{"", "", 0, TokenRecord{token.high(), token.low()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OriginRecord record = OriginToRecord(c.origin);
    EXPECT_EQ(record, c.expected);
    auto w = Write(record, &SerializeOriginRecord);
    // A string starts with two 32-bit words, its size in bytes and its character count, so the
    // length is 4 bytes past the target: 5 for "https" and 0 for an opaque origin. Reading it
    // through Target also relies on an empty string having a header of its own instead of a null
    // pointer.
    EXPECT_EQ(w->U32(w->Target(8) + 4), c.expected.scheme.size());
    EXPECT_EQ(w->U32(w->Target(16) + 4), c.expected.host.size());
    EXPECT_EQ(w->U32(24), c.expected.port);
    // The nonce is optional and sits behind a pointer, so a zero word at 32 is how its absence is
    // written.
    EXPECT_EQ(w->U64(32) != 0, c.expected.nonce.has_value());
    // What the receiver reads back is the same kind of origin, and an
    // opaque one keeps its nonce.
    const std::optional<url::SecurityOrigin> read = OriginOf(record);
    // An assertion that ends the test, because the next lines dereference the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->opaque(), c.origin.opaque());
    EXPECT_EQ(read->NonceForSerialization(), c.origin.NonceForSerialization());
  }
  // A fresh opaque origin gets its nonce made for the record.
  EXPECT_TRUE(OriginToRecord(url::SecurityOrigin()).nonce);
}

// Version 0, hash algorithm 6, signature algorithm 3 and source 2 are the highest values the
// validator accepts; ValidatorsRefuseBrokenRecords shows 1, 7, 4 and 3 refused. The timestamp is
// negative so that its sign has to survive as well.
SignedCertificateTimestampRecord Sct() {
  return SignedCertificateTimestampRecord{0,
                                          "log",
                                          TimeRecord{-5},
                                          "ext",
                                          DigitallySignedRecord{6, 3, "sig"},
                                          2,
                                          "description"};
}

// Sizes and offsets as the wire tables give them, with values whose bytes
// differ, so that a field written anywhere else shows.
TEST_F(SharedRecordsTest, FieldsLandAtTheirOffsets) {
  {
    auto w = Write(TokenRecord{0x0102030405060708, 0x1112131415161718},
                   &SerializeTokenRecord);
    // 24 bytes are the 8-byte header, holding size and version, and two 8-byte halves.
    EXPECT_EQ(w->U32(0), 24u);
    EXPECT_EQ(w->U32(4), 0u);
    EXPECT_EQ(w->U64(8), 0x0102030405060708u);
    EXPECT_EQ(w->U64(16), 0x1112131415161718u);
  }
  {
    auto w = Write(OriginRecord{"https", "a.test", 0x1F90, std::nullopt},
                   &SerializeOriginRecord);
    // 40 bytes are the header, two string pointers at 8 and 16, the port at 24 padded to 8 bytes,
    // and the nonce pointer at 32.
    EXPECT_EQ(w->U32(0), 40u);
    // The first word of a string counts its own 8-byte header and the characters but not the
    // padding, so "https" gives 13.
    EXPECT_EQ(w->U32(w->Target(8)), 8u + 5);
    EXPECT_EQ(w->U32(w->Target(16) + 4), 6u);
    EXPECT_EQ(w->U32(24), 0x1F90u);
    EXPECT_EQ(w->U64(32), 0u);
    auto opaque = Write(Opaque(), &SerializeOriginRecord);
    // Following the pointer at 32 leads to the token record, whose second half lies 16 bytes in,
    // after the header and the first half.
    EXPECT_EQ(opaque->U64(opaque->Target(32) + 16), 0x1112131415161718u);
    EXPECT_EQ(opaque->U32(opaque->Target(8) + 4), 0u);
  }
  {
    auto w = Write(IPEndPointRecord{IPAddressRecord{{127, 0, 0, 1}}, 0xABCD},
                   &SerializeIPEndPointRecord);
    EXPECT_EQ(w->U32(0), 24u);
    // The address is a record of its own: 16 bytes, being a header and a pointer to the byte
    // array. Two pointers therefore have to be followed before the count of 4 bytes can be read.
    const uint64_t address = w->Target(8);
    EXPECT_EQ(w->U32(address), 16u);
    EXPECT_EQ(w->U32(w->Target(address + 8) + 4), 4u);
    EXPECT_EQ(w->U32(16), 0xABCDu);
  }
  {
    auto w = Write(Sct(), &SerializeSignedCertificateTimestampRecord);
    EXPECT_EQ(w->U32(0), 56u);
    // Version and source are both 32 bits wide and share the first 8 bytes after the header,
    // although the source comes near the end of the in-memory record. The five pointers follow
    // from 16 to 48, which makes 8 + 8 + 5 * 8 = 56 bytes.
    EXPECT_EQ(w->U32(8), 0u);
    EXPECT_EQ(w->U32(12), 2u);
    EXPECT_EQ(w->U32(w->Target(16) + 4), 3u);
    // The time is a signed 64-bit value behind the header of its own record. The cast compares bit
    // patterns: -5 is 0xFFFFFFFFFFFFFFFB.
    EXPECT_EQ(w->U64(w->Target(24) + 8), static_cast<uint64_t>(-5));
    const uint64_t signature = w->Target(40);
    EXPECT_EQ(w->U32(signature), 24u);
    EXPECT_EQ(w->U32(signature + 8), 6u);
    EXPECT_EQ(w->U32(signature + 12), 3u);
    EXPECT_EQ(w->U32(w->Target(48) + 4), 11u);
  }
  {
    // In-memory bit values become wire indices.
    const struct {
      uint32_t scheme;
      uint32_t wire;
    } schemes[] = {{1, 0}, {4, 1}, {8, 2}, {16, 3}, {32, 4}, {64, 5}};
    // The in-memory value 8, for example, has to appear as index 2. The value 2 is missing from
    // the table because it has no wire form, and writing it ends the process.
    for (const auto& s : schemes) {
      auto w = Write(ProxyServerRecord{s.scheme, std::nullopt},
                     &SerializeProxyServerRecord);
      EXPECT_EQ(w->U32(8), s.wire) << s.scheme;
      // The writer and the validator accept a missing host for whatever scheme is tested here; it
      // is the reader that demands one for hops other than the direct one.
      EXPECT_EQ(w->U64(16), 0u);
    }
    const struct {
      uint32_t status;
      uint32_t wire;
    } statuses[] = {{1, 0}, {4, 1}, {3, 2}, {5, 3}};
    // The indices do not follow the numeric order of the statuses: 4 becomes 1 while 3 becomes 2.
    // A cast or a subtraction in the serializer would therefore fail here, and the mapping needs
    // an explicit table or switch.
    for (const auto& s : statuses) {
      auto w = Write(SCTAndStatusRecord{Sct(), s.status},
                     &SerializeSCTAndStatusRecord);
      EXPECT_EQ(w->U32(16), s.wire) << s.status;
    }
  }
  {
    // No certificate is set, so the word at 8 must be null. The two statuses and the two
    // revocation values differ from their neighbours, so that a swap of adjacent words shows.
    CertVerifyResultRecord result;
    result.cert_status = 0x01020304;
    result.flag = true;
    result.revocation = RevocationStatusRecord{9, 2};
    result.status_a = 4;
    result.status_b = 3;
    result.optional_value = -7;
    auto w = Write(result, &SerializeCertVerifyResultRecord);
    EXPECT_EQ(w->U32(0), 64u);
    EXPECT_EQ(w->U64(8), 0u);
    EXPECT_EQ(w->U32(16), 0x01020304u);
    // The two bits stand for the flag and for the presence of optional_value. Once both fields are
    // cleared below, the whole word is 0.
    EXPECT_EQ(w->U32(20), 0b11u);
    const uint64_t revocation = w->Target(32);
    EXPECT_EQ(w->U32(revocation + 8), 9u);
    EXPECT_EQ(w->U32(revocation + 12), 2u);
    EXPECT_EQ(w->U32(48), 4u);
    // These two statuses are stored as they are, 4 and 3, unlike the status of an
    // SCTAndStatusRecord, where 4 is written as 1 and 3 as 2.
    EXPECT_EQ(w->U32(52), 3u);
    EXPECT_EQ(static_cast<int32_t>(w->U32(56)), -7);
    result.optional_value.reset();
    result.flag = false;
    auto absent = Write(result, &SerializeCertVerifyResultRecord);
    EXPECT_EQ(absent->U32(20), 0u);
    // An absent value leaves its word at zero, so only the presence bit tells it from a present 0.
    EXPECT_EQ(absent->U32(56), 0u);
  }
  {
    SSLInfoRecord info;
    info.cert_status = 0xA1A2A3A4;
    info.key_exchange_group = 0xB1B2;
    info.peer_signature_algorithm = 0xC1C2;
    info.connection_status = 0x0D0E0F10;
    // Three flags are set and the others keep their defaults. The word at 36 must then be 0b10101,
    // with the bits between them clear, so a flag written one bit off shows.
    info.is_issued_by_known_root = info.client_cert_sent = info.encrypted_client_hello = true;
    info.handshake_type = 2;
    info.status = 4;
    info.public_key_hashes.push_back(
        HashValueRecord{std::vector<uint8_t>(32, 7)});
    auto w = Write(info, &SerializeSSLInfoRecord);
    EXPECT_EQ(w->U32(0), 64u);
    EXPECT_EQ(w->U32(24), 0xA1A2A3A4u);
    // Two 16-bit fields share this word. The key exchange group comes first at 28 and so fills the
    // low half, and the signature algorithm at 30 fills the high half: 0xC1C2 and 0xB1B2 read
    // together as 0xC1C2B1B2.
    EXPECT_EQ(w->U32(28), 0xC1C2B1B2u);
    EXPECT_EQ(w->U32(32), 0x0D0E0F10u);
    EXPECT_EQ(w->U32(36), 0b10101u);
    EXPECT_EQ(w->U32(40), 2u);
    EXPECT_EQ(w->U32(44), 4u);
    // The list is an array of pointers: a header with the count 1, then a pointer to the hash
    // record, which in turn points to its bytes.
    const uint64_t hashes = w->Target(48);
    EXPECT_EQ(w->U32(hashes + 4), 1u);
    const uint64_t hash = w->Target(hashes + 8);
    // Both header words are read at once. The low half is the size, 8 + 32 = 40, and the high half
    // is the element count, 32.
    EXPECT_EQ(w->U64(w->Target(hash + 8)), (uint64_t{32} << 32) | 40u);
    // An empty timestamp list is still written as an array of zero elements. A null pointer in its
    // place would be refused as null field 13.
    EXPECT_EQ(w->U32(w->Target(56) + 4), 0u);
  }
}

TEST_F(SharedRecordsTest, StringsArePaddedToEightBytes) {
  auto empty = Write(SingleStringRecord{""}, &SerializeSingleStringRecord);
  const uint64_t text = empty->Target(8);
  EXPECT_EQ(empty->U64(text), 8u);  // {8, 0}
  // From the start of the record to the end of the message there are 16 bytes of record, header
  // and pointer, and the 8-byte header of the text. No padding follows an empty text.
  EXPECT_EQ(empty->message.data_num_bytes() - empty->at, 16u + 8u);
  auto five = Write(SingleStringRecord{"hello"}, &SerializeSingleStringRecord);
  // The header says 8 + 5 = 13 bytes, while the message grows by 16, because the padding is
  // allocated but not counted in the size.
  EXPECT_EQ(five->U32(five->Target(8)), 13u);
  EXPECT_EQ(five->message.data_num_bytes() - five->at, 16u + 16u);
}

// Writer, validator and reader agree: what is written validates and reads
// back equal.
TEST_F(SharedRecordsTest, WrittenRecordsValidateAndReadBackEqual) {
  // Takes one value through all three steps. The validator sees a copy of the record's words, the
  // reader works on the message itself, and the result is read into a default-constructed record,
  // so a field the reader skips shows up whenever its value differs from the default.
  auto round_trip = [](const auto& value, auto serialize, Validator validate,
                       auto read) {
    auto w = Write(value, serialize);
    EXPECT_EQ(Check(w->Tail(), validate), "");
    std::remove_cvref_t<decltype(value)> back;
    EXPECT_TRUE(read(w->data(), &w->message, &back));
    EXPECT_TRUE(back == value);
  };
  round_trip(Opaque(), &SerializeOriginRecord, &ValidateOriginRecord,
             &ReadOriginRecord);
  round_trip(SiteRecord{OriginRecord{"https", "b.test", 443, std::nullopt}},
             &SerializeSiteRecord, &ValidateSiteRecord, &ReadSiteRecord);
  // The 16-byte address covers the second of the two non-empty lengths the reader takes;
  // FieldsLandAtTheirOffsets writes one of 4 bytes.
  round_trip(IPEndPointRecord{IPAddressRecord{std::vector<uint8_t>(16, 1)}, 80},
             &SerializeIPEndPointRecord, &ValidateIPEndPointRecord,
             &ReadIPEndPointRecord);
  round_trip(HttpRequestHeadersRecord{{HeaderPairRecord{"Accept", {"*/*"}},
                                       HeaderPairRecord{"X-A", {""}}}},
             &SerializeHttpRequestHeadersRecord,
             &ValidateHttpRequestHeadersRecord, &ReadHttpRequestHeadersRecord);
  // The order and the id matter to the reader: the QUIC hop (64) has to precede the HTTPS hop
  // (32), and several hops need an id other than -1. Swapping the hops would make the read fail.
  round_trip(ProxyChainRecord{std::vector<ProxyServerRecord>{
                                  {64, HostPortRecord{"quic.test", 443}},
                                  {32, HostPortRecord{"proxy.test", 8080}}},
                              3},
             &SerializeProxyChainRecord, &ValidateProxyChainRecord,
             &ReadProxyChainRecord);
  CertVerifyResultRecord result;
  // The reader refuses a certificate whose leaf does not parse, so made-up bytes would not do
  // here.
  result.verified_cert = test::TestCertificateChain();
  result.public_key_hashes = {HashValueRecord{std::vector<uint8_t>(32, 9)}};
  result.scts = {SCTAndStatusRecord{Sct(), 5}};
  // A present zero must not come back as an absent value. The word itself is 0 in both cases, so
  // this depends on the presence bit.
  result.optional_value = 0;
  round_trip(result, &SerializeCertVerifyResultRecord,
             &ValidateCertVerifyResultRecord, &ReadCertVerifyResultRecord);
  SSLInfoRecord info;
  info.unverified_cert = test::TestCertificateChain();
  // A leaf with no intermediates is still a readable certificate.
  info.unverified_cert->intermediates_der.clear();
  info.scts = {SCTAndStatusRecord{Sct(), 3}};
  info.early_data_accepted = true;
  round_trip(info, &SerializeSSLInfoRecord, &ValidateSSLInfoRecord,
             &ReadSSLInfoRecord);
  // An empty string inside a list and an empty list both have to survive as empty and not turn
  // into null or vanish.
  round_trip(StringListPairRecord{{"a", ""}, {}},
             &SerializeStringListPairRecord, &ValidateStringListPairRecord,
             &ReadStringListPairRecord);
}

// Bytes of a valid record, broken in one place, and the report each gives.
TEST_F(SharedRecordsTest, ValidatorsRefuseBrokenRecords) {
  using Edit = std::function<void(std::vector<uint64_t>*, const Written&)>;
  // One case writes a valid record, edits a copy of its words and compares the validator's report
  // with the wanted text. An empty wanted text means the edited record must still pass, which is
  // how the highest allowed enum values are pinned next to the first refused ones.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Written>()> write;
    Validator validate;
    Edit edit;
    std::string want;
  };
  auto origin = [] {
    return Write(OriginRecord{"https", "a.test", 1, std::nullopt},
                 &SerializeOriginRecord);
  };
  auto sct_status = [] {
    return Write(SCTAndStatusRecord{Sct(), 1}, &SerializeSCTAndStatusRecord);
  };
  auto signed_data = [] {
    return Write(DigitallySignedRecord{0, 0, "s"},
                 &SerializeDigitallySignedRecord);
  };
  // Only the validator runs on this chain, so a lone direct hop is good enough, although
  // ProxyChainsMustBeValid shows the reader refusing one with id -1.
  auto chain = [] {
    return Write(
        ProxyChainRecord{std::vector<ProxyServerRecord>{{1, std::nullopt}}, 0},
        &SerializeProxyChainRecord);
  };
  auto hash = [] {
    return Write(HashValueRecord{std::vector<uint8_t>(32, 1)},
                 &SerializeHashValueRecord);
  };
  auto tls = [] {
    SSLInfoRecord info;
    info.public_key_hashes = {HashValueRecord{std::vector<uint8_t>(32, 1)}};
    return Write(info, &SerializeSSLInfoRecord);
  };
  // Leaves the bytes alone, to show that the record is valid before the edits of the following
  // cases break it.
  const Edit none = [](std::vector<uint64_t>*, const Written&) {};
  // A null report gives the position of the field in the record, starting at 1: for an origin, the
  // pointer at 8 is field 1 and the one at 16 is field 2. At version 0 the size must match
  // exactly, so an origin of 32 bytes and one of 48 are both refused where 40 is right.
  const Case cases[] = {
      {"origin as written", origin, &ValidateOriginRecord, none, ""},
      {"origin scheme null", origin, &ValidateOriginRecord,
       [](auto* b, const Written&) { SetWord(b, 8, 0); },
       std::string(kNull) + " (null field 1)"},
      {"origin host null", origin, &ValidateOriginRecord,
       [](auto* b, const Written&) { SetWord(b, 16, 0); },
       std::string(kNull) + " (null field 2)"},
      {"origin 32 bytes at version 0", origin, &ValidateOriginRecord,
       [](auto* b, const Written&) { SetU32(b, 0, 32); },
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"origin 48 bytes at version 0", origin, &ValidateOriginRecord,
       [](auto* b, const Written&) { SetU32(b, 0, 48); },
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"origin pointer past 2^32", origin, &ValidateOriginRecord,
       [](auto* b, const Written&) { SetWord(b, 8, uint64_t{1} << 32); },
       "Invalid message: VALIDATION_ERROR_ILLEGAL_POINTER"},
      {"timestamp null", sct_status, &ValidateSCTAndStatusRecord,
       [](auto* b, const Written&) { SetWord(b, 8, 0); },
       std::string(kNull) + " (null field 1)"},
      {"status 4", sct_status, &ValidateSCTAndStatusRecord,
       [](auto* b, const Written&) { SetU32(b, 16, 4); }, kEnum},
      {"status 3", sct_status, &ValidateSCTAndStatusRecord,
       [](auto* b, const Written&) { SetU32(b, 16, 3); }, ""},
      {"timestamp version 1", sct_status, &ValidateSCTAndStatusRecord,
       [](auto* b, const Written& w) { SetU32(b, w.Target(8) + 8, 1); }, kEnum},
      {"timestamp source 3", sct_status, &ValidateSCTAndStatusRecord,
       [](auto* b, const Written& w) { SetU32(b, w.Target(8) + 12, 3); },
       kEnum},
      {"hash algorithm 7", signed_data, &ValidateDigitallySignedRecord,
       [](auto* b, const Written&) { SetU32(b, 8, 7); }, kEnum},
      {"hash algorithm 6", signed_data, &ValidateDigitallySignedRecord,
       [](auto* b, const Written&) { SetU32(b, 8, 6); }, ""},
      {"signature algorithm 4", signed_data, &ValidateDigitallySignedRecord,
       [](auto* b, const Written&) { SetU32(b, 12, 4); }, kEnum},
      {"signature null", signed_data, &ValidateDigitallySignedRecord,
       [](auto* b, const Written&) { SetWord(b, 16, 0); },
       std::string(kNull) + " (null field 3)"},
      {"no hop list", chain, &ValidateProxyChainRecord,
       [](auto* b, const Written&) { SetWord(b, 8, 0); }, ""},
      {"a null hop", chain, &ValidateProxyChainRecord,
       [](auto* b, const Written& w) { SetWord(b, w.Target(8) + 8, 0); },
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 1; "
           "index - 0)"},
      {"scheme 6", chain, &ValidateProxyChainRecord,
       [](auto* b, const Written& w) {
         // Pointers are stored as distances from their own position. The first element of the hop
         // list lies 8 bytes into the array; adding the distance stored there leads to the hop
         // record, and 8 more skip its header to reach the scheme. The known indices run from 0 to
         // 5, so 6 is the first one outside.
         SetU32(b, w.Target(8) + 8 + w.U64(w.Target(8) + 8) + 8, 6);
       },
       kEnum},
      {"TLS handshake type 3", tls, &ValidateSSLInfoRecord,
       [](auto* b, const Written&) { SetU32(b, 40, 3); }, kEnum},
      {"TLS status 5", tls, &ValidateSSLInfoRecord,
       [](auto* b, const Written&) { SetU32(b, 44, 5); }, kEnum},
      // The two lists are checked before the status.
      {"TLS hash list null and status 5", tls, &ValidateSSLInfoRecord,
       [](auto* b, const Written&) {
         SetWord(b, 48, 0);
         SetU32(b, 44, 5);
       },
       std::string(kNull) + " (null field 12)"},
      {"TLS timestamp list null and status 5", tls, &ValidateSSLInfoRecord,
       [](auto* b, const Written&) {
         SetWord(b, 56, 0);
         SetU32(b, 44, 5);
       },
       std::string(kNull) + " (null field 13)"},
      {"TLS hash list null and handshake type 3", tls, &ValidateSSLInfoRecord,
       [](auto* b, const Written&) {
         // Here the enum report wins over the null list, so the handshake type is checked before
         // the lists. Together with the cases above this fixes the order: handshake type, lists,
         // status.
         SetWord(b, 48, 0);
         SetU32(b, 40, 3);
       },
       kEnum},
      {"hash of 31 bytes", hash, &ValidateHashValueRecord,
       [](auto* b, const Written& w) {
         // The size and the count are changed together, to 39 and 31, so that the header still
         // agrees with itself and only the fixed length of 32 is violated.
         SetU32(b, w.Target(8), 8 + 31);
         SetU32(b, w.Target(8) + 4, 31);
       },
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER "
       "(fixed-size array has wrong number of elements: array size - 31; "
       "expected size - 32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.write();
    // Each case edits its own copy. The untouched record is passed along because an edit needs its
    // pointers to find nested records, and offsets in the two agree since both count from the
    // start of the record.
    std::vector<uint64_t> bytes = w->Tail();
    c.edit(&bytes, *w);
    EXPECT_EQ(Check(bytes, c.validate), c.want);
  }
}

// A record from a newer sender may carry fields this reader does not know. Version 0 demands the
// exact size, but with a higher version a larger size passes, and the reader takes the fields it
// knows.
TEST_F(SharedRecordsTest, VersionOneMayBeLonger) {
  auto w = Write(TokenRecord{1, 2}, &SerializeTokenRecord);
  std::vector<uint64_t> bytes = w->Tail();
  // One extra word stands for an unknown later field. The size then has to grow from 24 to 32 to
  // cover it, and the version has to become 1, since the longer size would be refused at version
  // 0.
  bytes.push_back(0xFFFF);
  SetU32(&bytes, 0, 32);
  SetU32(&bytes, 4, 1);
  EXPECT_EQ(Check(bytes, &ValidateTokenRecord), "");
  TokenRecord back;
  // The reader's signature asks for a message, but the bytes it is given here lie in the vector
  // and not in that message.
  lumo::Message unused(1, 0, 0);
  ASSERT_TRUE(ReadTokenRecord(reinterpret_cast<const uint8_t*>(bytes.data()),
                              &unused, &back));
  EXPECT_EQ(back, (TokenRecord{1, 2}));
}

TEST_F(SharedRecordsTest, UrlsUpToTwoMebibytes) {
  const std::string longest =
      "https://a.test/" + std::string(2097152 - 15, 'x');
  auto w = Write(URLRecord{longest}, &SerializeURLRecord);
  URLRecord back;
  ASSERT_TRUE(ReadURLRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back.url, longest);

  // One character more, and the writer sends an empty text instead of stopping or cutting the URL
  // short.
  auto over = Write(URLRecord{longest + "y"}, &SerializeURLRecord);
  EXPECT_EQ(over->U64(over->Target(8)), 8u);  // the empty text

  // A received text of that length is refused by the reader.
  lumo::Message message(1, 0, 0);
  lumo::MessageBuffer* buffer = message.payload_buffer();
  // The record is put together by hand, because the serializer would replace the long text with an
  // empty one. It needs 16 bytes: the header {16, 0} and the pointer to the text at 8.
  const size_t at = buffer->Allocate(16);
  const uint32_t header[2] = {16, 0};
  std::memcpy(buffer->data() + at, header, 8);
  // The string is appended to the same buffer after the record was allocated, so the record is
  // addressed by its offset and not by a pointer kept from before.
  lumo::SetPointer(buffer, at + 8,
                   lumo::SerializeString(longest + "y", buffer));
  EXPECT_FALSE(ReadURLRecord(message.data() + at, &message, &back));
}

// Overwrites the first occurrence of `from` in the written message with
// `to` (of the same length): a received text no writer of ours would send.
void ReplaceText(Written* w, const std::string& from, const std::string& to) {
  // Equal lengths keep the string header, the padding and the pointers valid, so only the content
  // changes. A failed assertion here leaves this helper but not the test that called it.
  ASSERT_EQ(from.size(), to.size());
  uint8_t* bytes = w->message.mutable_data();
  const std::string_view all(reinterpret_cast<const char*>(bytes),
                             w->message.data_num_bytes());
  // The search covers the entire message and stops at the first match, so the caller must see to
  // it that the text does not occur earlier in some other field.
  const size_t at = all.find(from);
  ASSERT_NE(at, std::string_view::npos) << from;
  std::memcpy(bytes + at, to.data(), to.size());
}

// Every URL field: a received non-empty text must parse into a valid URL;
// the empty text is the empty URL. The writer never sends one that does
// not parse.
TEST_F(SharedRecordsTest, UrlFieldsAcceptOnlyValidUrlsOrTheEmptyText) {
  // Each received text has the length of "https://a.test/x", the text the
  // record is first written with.
  const struct {
    const char* received;
    bool accepted;
  } cases[] = {
      {"https://a.test/x", true},
      {"https://b.test/y", true},
      {"http://a:99999/x", false},  // port out of range
      {"not a URL at all", false},  // no scheme
      {"http://[::1/abcd", false},  // unclosed IPv6 host
      {"https://a%.tes/x", false},  // forbidden host code point
  };
  const std::string sent = "https://a.test/x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    {
      // The record is written with a URL that parses and changed afterwards. Given the broken text
      // directly, the writer would send the empty one and the reader would have nothing to refuse.
      auto w = Write(URLRecord{sent}, &SerializeURLRecord);
      ReplaceText(w.get(), sent, c.received);
      URLRecord back;
      EXPECT_EQ(ReadURLRecord(w->data(), &w->message, &back), c.accepted);
    }
    // Fields of a carrying record: the request's URL, an entry of its
    // redirect chain and its referrer.
    for (int field = 0; field < 3; ++field) {
      URLRequestRecord request;
      // The other fields hold a different URL or none, so that ReplaceText finds the sent text
      // only in the field under test.
      request.url.url = field == 0 ? sent : "https://c.test/";
      if (field == 1) request.navigation_redirect_chain = {URLRecord{sent}};
      if (field == 2) request.referrer.url = sent;
      auto w = std::make_unique<Written>();
      // The serializer returns the offset of the record in the message. It has to be stored,
      // because data() and the other accessors go by it.
      w->at = SerializeURLRequestRecord(request, &w->message);
      ReplaceText(w.get(), sent, c.received);
      URLRequestRecord back;
      EXPECT_EQ(ReadURLRequestRecord(w->data(), &w->message, &back),
                c.accepted)
          << "field " << field;
    }
  }

  // The empty text reads as the empty URL.
  auto empty = Write(URLRecord{""}, &SerializeURLRecord);
  // Starts out non-empty, so that a reader that succeeds without setting the URL is noticed.
  URLRecord back{"x"};
  ASSERT_TRUE(ReadURLRecord(empty->data(), &empty->message, &back));
  EXPECT_EQ(back.url, "");

  // A text that does not parse is sent as the empty text.
  for (const char* invalid : {"http://127.0.0.1:99999/json/version", "x y"}) {
    // The first text has a port above 65535 and the second has no scheme. Neither stops the
    // writer; what arrives is a text of length 0.
    auto w = Write(URLRecord{invalid}, &SerializeURLRecord);
    EXPECT_EQ(w->U32(w->Target(8) + 4), 0u) << invalid;
  }
}

// Reading a header list costs one name lookup per header, not one per pair
// of headers; the first header of a name keeps its place and spelling and
// takes the last value.
TEST_F(SharedRecordsTest, RequestHeaderListsReadInLinearWork) {
  HttpRequestHeadersRecord headers;
  const size_t count = kMaxRequestHeaderCount;
  for (size_t i = 0; i < count / 2; ++i) {
    headers.headers.push_back({"X-H" + std::to_string(i), {"a"}});
  }
  // The second half repeats every name, upper-cased, with a new value.
  for (size_t i = 0; i < count / 2; ++i) {
    // "X-h7" has to match "X-H7", so names are compared without regard to case. The value " b7"
    // comes out as "b7", which shows that the leading space is removed.
    headers.headers.push_back({"X-h" + std::to_string(i), {" b" + std::to_string(i)}});
  }
  // The function returns a reference to a per-thread counter. It is reset right before the call
  // under test, so that earlier comparisons on this thread do not count.
  HeaderNameComparisonsOnThisThread() = 0;
  ASSERT_TRUE(NormalizeRequestHeaders(headers));
  // A walk over the kept names would compare about count * count / 8 times.
  EXPECT_LE(HeaderNameComparisonsOnThisThread(), 2 * count);
  // Each name occurred twice, so half of the headers remain. The first and last entries show that
  // the order is that of the first half.
  ASSERT_EQ(headers.headers.size(), count / 2);
  EXPECT_EQ(headers.headers[0], (HeaderPairRecord{"X-H0", {"b0"}}));
  EXPECT_EQ(headers.headers[count / 2 - 1],
            (HeaderPairRecord{"X-H" + std::to_string(count / 2 - 1),
                              {"b" + std::to_string(count / 2 - 1)}}));
}

// A list beyond what one request may carry (the 40,000 headers of 80 bytes
// that once held the IO thread for seconds) is refused before any header is
// looked at, and so is one over the byte limit.
TEST_F(SharedRecordsTest, OversizedRequestHeaderListsAreRefused) {
  HttpRequestHeadersRecord many;
  for (size_t i = 0; i < 40000; ++i) {
    many.headers.push_back({"X-H" + std::to_string(i), {std::string(70, 'v')}});
  }
  // Reset so that the zero expected after the refusal can only mean that no names were compared.
  HeaderNameComparisonsOnThisThread() = 0;
  EXPECT_FALSE(NormalizeRequestHeaders(many));
  EXPECT_EQ(HeaderNameComparisonsOnThisThread(), 0u);

  HttpRequestHeadersRecord at_limit;
  // The limit counts the 5 characters of "X-Big", 4 further bytes for the header and the value.
  // Subtracting 4 and 5 puts the header exactly on the limit, and the one character added below
  // takes it over.
  at_limit.headers.push_back(
      {"X-Big", {std::string(kMaxRequestHeaderBytes - 4 - 5, 'v')}});
  EXPECT_TRUE(NormalizeRequestHeaders(at_limit));
  at_limit.headers[0].value.value += "v";
  EXPECT_FALSE(NormalizeRequestHeaders(at_limit));

  HttpRequestHeadersRecord counted;
  // The loop runs to the limit inclusive and so makes one header too many. All share a name and
  // would merge into one, so the refusal shows that the count is taken before merging.
  for (size_t i = 0; i <= kMaxRequestHeaderCount; ++i) {
    counted.headers.push_back({"A", {""}});
  }
  EXPECT_FALSE(NormalizeRequestHeaders(counted));
  // Exactly at the limit the list is accepted, and the repeated names then collapse into a single
  // header.
  counted.headers.pop_back();
  EXPECT_TRUE(NormalizeRequestHeaders(counted));
  EXPECT_EQ(counted.headers.size(), 1u);
}

// A copied response head holds the same header block and certificate
// bytes as its source, not copies of them; they outlive the source, and a
// change to one head's headers gives that head a block of its own.
TEST_F(SharedRecordsTest, ACopiedHeadSharesItsHeadersAndCertificates) {
  // Sized from the literal: the block's lines are NUL-separated.
  static constexpr char kRaw[] = "HTTP/1.1 200 OK\0Content-Type: text/plain\0";
  // The size is taken from the array because a plain conversion would stop at the first NUL. It
  // includes the literal's own terminator, so the block ends in two NULs: one closes the last line
  // and one closes the block.
  const std::string raw(kRaw, sizeof kRaw);
  // Held by pointer so that the source can be destroyed while the copy lives on.
  auto head = std::make_unique<URLResponseInfo>();
  head->headers = ResponseHeadersRecord{{raw.begin(), raw.end()}};
  head->ssl_info.emplace();
  head->ssl_info->cert = test::TestCertificateChain();
  // With no intermediates the comparison of their addresses below would prove nothing.
  ASSERT_FALSE(head->ssl_info->cert->intermediates_der.empty());

  URLResponseInfo copy = *head;
  // Addresses are compared, not contents, since a deep copy would have equal contents too.
  const uint8_t* header_bytes = head->headers->raw_headers.data();
  const uint8_t* leaf = head->ssl_info->cert->leaf_der.data();
  const auto* chain = head->ssl_info->cert->intermediates_der.data();
  EXPECT_EQ(copy.headers->raw_headers.data(), header_bytes);
  EXPECT_EQ(copy.ssl_info->cert->leaf_der.data(), leaf);
  EXPECT_EQ(copy.ssl_info->cert->intermediates_der.data(), chain);
  const X509CertificateRecord expected_cert = *head->ssl_info->cert;

  // From here on the copy alone must keep the header block alive, so reading it checks that
  // ownership is shared and not borrowed from the source.
  head.reset();
  EXPECT_EQ(std::string(copy.headers->raw_headers.begin(),
                        copy.headers->raw_headers.end()),
            raw);
  EXPECT_EQ(*copy.ssl_info->cert, expected_cert);

  URLResponseInfo changed = copy;
  static constexpr char kOther[] = "HTTP/1.1 404 Not Found\0";
  const std::string other(kOther, sizeof kOther);
  // Before this call both heads refer to one block. The write must first give this head its own,
  // or the text of the other would change with it; the checks below look at both the address and
  // the content of the untouched head.
  changed.headers->raw_headers.assign(other.begin(), other.end());
  EXPECT_EQ(copy.headers->raw_headers.data(), header_bytes);
  EXPECT_EQ(std::string(copy.headers->raw_headers.begin(),
                        copy.headers->raw_headers.end()),
            raw);
  EXPECT_NE(changed.headers->raw_headers, copy.headers->raw_headers);
}

// Serializers report no error, so a value that cannot be written ends the process. Each statement
// runs in a child process, and the text is matched against what that child prints. The values lie
// just outside their sets: scheme 2 and status 2 have no index, hash algorithm 7 follows the last
// allowed 6, and a hash has 31 bytes instead of 32.
TEST_F(SharedRecordsTest, WritingAValueOutsideItsSetStops) {
  EXPECT_DEATH(
      Write(ProxyServerRecord{2, std::nullopt}, &SerializeProxyServerRecord),
      "has no wire form");
  EXPECT_DEATH(
      Write(DigitallySignedRecord{7, 0, ""}, &SerializeDigitallySignedRecord),
      "outside its set");
  EXPECT_DEATH(
      Write(SCTAndStatusRecord{Sct(), 2}, &SerializeSCTAndStatusRecord),
      "has no wire form");
  EXPECT_DEATH(Write(HashValueRecord{std::vector<uint8_t>(31)},
                     &SerializeHashValueRecord),
               "fixed array of 32");
}

}  // namespace
}  // namespace network::lumom

namespace network::lumom {
namespace {

// Takes a view so that NULs inside the text are copied along with the rest.
std::vector<uint8_t> Raw(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(SharedRecordsTest, ResponseHeadersTravelWithoutCookieLines) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NULs. The cases show names matched whole and without regard
  // to case: "set-cookie2" and "CLEAR-SITE-DATA" go, "Set-Cookies" stays, and a space before the
  // colon does not save a cookie line.
  const struct {
    const char* name;
    std::string_view raw;
    std::string_view sent;
  } cases[] = {
      {"cookie lines gone, others in order",
       "HTTP/1.1 200 OK\0Set-Cookie: a=1\0Content-Type: text/html\0"
       "set-cookie2: b\0X-A: 1\0CLEAR-SITE-DATA: \"cache\"\0X-B: 2\0\0"sv,
       "HTTP/1.1 200 OK\0Content-Type: text/html\0X-A: 1\0X-B: 2\0\0"sv},
      {"a name with space before its colon",
       "HTTP/1.1 200 OK\0Set-Cookie : a\0\0"sv, "HTTP/1.1 200 OK\0\0"sv},
      {"a name that only begins like one",
       "HTTP/1.1 200 OK\0Set-Cookies: a\0\0"sv,
       "HTTP/1.1 200 OK\0Set-Cookies: a\0\0"sv},
      {"nothing to drop", "HTTP/1.1 204 No Content\0\0"sv,
       "HTTP/1.1 204 No Content\0\0"sv},
      {"empty", ""sv, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(ResponseHeadersRecord{Raw(c.raw)},
                   &SerializeResponseHeadersRecord);
    ResponseHeadersRecord back;
    ASSERT_TRUE(ReadResponseHeadersRecord(w->data(), &w->message, &back));
    // Compares the whole block, so the status line, the order of the remaining lines and the
    // closing NUL must be kept as well.
    EXPECT_EQ(back.raw_headers, Raw(c.sent));
  }
}

// Values that validate but that no address, hop, chain or certificate can
// be: the reader refuses them, so the stub drops the message as unreadable.
TEST_F(SharedRecordsTest, ReadersRefuseImpossibleAddressesAndHops) {
  // No bytes, 4 bytes for IPv4 and 16 for IPv6 are read; a length in between is not.
  const struct {
    size_t length;
    bool read;
  } lengths[] = {{0, true}, {4, true}, {16, true}, {5, false}, {15, false}};
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.length);
    auto w = Write(
        IPEndPointRecord{IPAddressRecord{std::vector<uint8_t>(c.length, 1)}, 1},
        &SerializeIPEndPointRecord);
    // The validator passes each of these lengths, so the refusal has to come from the reader.
    EXPECT_EQ(Check(w->Tail(), &ValidateIPEndPointRecord), "");
    IPEndPointRecord back;
    EXPECT_EQ(ReadIPEndPointRecord(w->data(), &w->message, &back), c.read);
  }
  // The direct hop (1) goes nowhere: it carries no host and port, and every
  // other hop needs them.
  const struct {
    uint32_t scheme;
    bool host;
    bool read;
  } hops[] = {{1, false, true},
              {1, true, false},
              {4, true, true},
              {4, false, false},
              {64, false, false}};
  for (const auto& c : hops) {
    SCOPED_TRACE(testing::Message() << c.scheme << " " << c.host);
    ProxyServerRecord hop{c.scheme, std::nullopt};
    if (c.host) hop.host_port = HostPortRecord{"proxy.test", 3128};
    auto w = Write(hop, &SerializeProxyServerRecord);
    EXPECT_EQ(Check(w->Tail(), &ValidateProxyServerRecord), "");
    ProxyServerRecord back;
    EXPECT_EQ(ReadProxyServerRecord(w->data(), &w->message, &back), c.read);
  }
}

// Hops that each read must still make a valid chain: a direct hop is no
// hop of one, QUIC hops and several hops belong to IP-protection chains
// (an id other than -1), and there the QUIC hops come first and the rest
// are HTTPS. No hop list at all is the invalid chain, which reads.
TEST_F(SharedRecordsTest, ProxyChainsMustBeValid) {
  // The hops differ in scheme, which is what the chain rules look at: 1 is direct, 4 HTTP, 32
  // HTTPS and 64 QUIC. Each is readable by itself, so a refusal below is due to the chain.
  const ProxyServerRecord direct{1, std::nullopt};
  const ProxyServerRecord http{4, HostPortRecord{"a.test", 80}};
  const ProxyServerRecord https{32, HostPortRecord{"b.test", 443}};
  const ProxyServerRecord quic{64, HostPortRecord{"c.test", 443}};
  const struct {
    const char* name;
    // Absent and empty are different values: no list is the invalid chain, while an empty list is
    // the direct connection. Both read with id -1.
    std::optional<std::vector<ProxyServerRecord>> hops;
    int32_t id;
    bool read;
  } chains[] = {
      {"no hop list", std::nullopt, -1, true},
      {"direct", std::vector<ProxyServerRecord>{}, -1, true},
      {"one http proxy", std::vector<ProxyServerRecord>{http}, -1, true},
      {"a direct hop", std::vector<ProxyServerRecord>{direct}, -1, false},
      {"quic outside ip protection", std::vector<ProxyServerRecord>{quic}, -1,
       false},
      {"quic in ip protection", std::vector<ProxyServerRecord>{quic}, 3, true},
      {"two hops outside ip protection",
       std::vector<ProxyServerRecord>{https, https}, -1, false},
      {"quic, then https", std::vector<ProxyServerRecord>{quic, https}, 0, true},
      {"https, then quic", std::vector<ProxyServerRecord>{https, quic}, 3,
       false},
      {"an http hop of two", std::vector<ProxyServerRecord>{http, https}, 3,
       false},
  };
  for (const auto& c : chains) {
    SCOPED_TRACE(c.name);
    auto w = Write(ProxyChainRecord{c.hops, c.id}, &SerializeProxyChainRecord);
    // Each chain passes the validator, including those the reader refuses; the rules on order,
    // number and id are enforced only when reading.
    EXPECT_EQ(Check(w->Tail(), &ValidateProxyChainRecord), "");
    ProxyChainRecord back;
    EXPECT_EQ(ReadProxyChainRecord(w->data(), &w->message, &back), c.read);
  }
}

// A certificate record reads only when its leaf's DER makes a certificate.
TEST_F(SharedRecordsTest, CertificatesMustParse) {
  // The chain is reduced to its leaf to show that intermediates are not required.
  X509CertificateRecord leaf_only = test::TestCertificateChain();
  leaf_only.intermediates_der.clear();
  const struct {
    const char* name;
    X509CertificateRecord certificate;
    bool read;
  } certificates[] = {
      {"a chain", test::TestCertificateChain(), true},
      {"a leaf alone", leaf_only, true},
      {"bytes that are no certificate", X509CertificateRecord{{1, 2, 3}, {}},
       false},
      {"no bytes", X509CertificateRecord{}, false},
  };
  for (const auto& c : certificates) {
    SCOPED_TRACE(c.name);
    auto w = Write(c.certificate, &SerializeX509CertificateRecord);
    EXPECT_EQ(Check(w->Tail(), &ValidateX509CertificateRecord), "");
    X509CertificateRecord back;
    EXPECT_EQ(ReadX509CertificateRecord(w->data(), &w->message, &back), c.read);
    // Where a certificate is optional, a broken one fails the whole record.
    SSLInfoRecord info;
    // The certificate is optional here, but that permits only its absence. Bytes that are present
    // and do not parse are not turned into an absent certificate.
    info.cert = c.certificate;
    auto i = Write(info, &SerializeSSLInfoRecord);
    SSLInfoRecord info_back;
    EXPECT_EQ(ReadSSLInfoRecord(i->data(), &i->message, &info_back), c.read);
  }
}

}  // namespace
}  // namespace network::lumom
