/*
 * Checks the wire form of the network context's records: the offsets a serializer writes to, what
 * the validator accepts and what the reader gives back. A test fills a record, turns it into a
 * message with Write and probes the result by offset through U64, U32 and Target. The written
 * message can then go to CheckPatches, which breaks one value at a time in a fresh copy and
 * compares the validator's verdict with the expected text. An empty verdict means that the record
 * was accepted.
 */
#include "services/network/public/bindings/network_context_records.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Written;
using test::kEnum;
using test::kNull;
using test::NullField;
using test::Write;

class ContextRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// One broken copy of a written record per row: a word or a uint32 replaced
// at an offset (relative to the record, or to the target of the pointer at
// `base` when it is not 0).
struct Patch {
  const char* name;
  // Offset 0 of a record is its header and never a pointer, so 0 is free to mean the record
  // itself.
  size_t base;
  size_t offset;
  uint64_t value;
  // 8 replaces a whole word and 4 a uint32. Width 0 changes nothing, which the "as written" rows
  // use to check the untouched record.
  int width;
  // The validator's error text, or empty when the copy must still be accepted.
  std::string want;
};

void CheckPatches(const Written& w, test::Validator validator,
                  const std::vector<Patch>& patches) {
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    // The words are taken anew for each row, so one row's damage cannot reach the next.
    std::vector<uint64_t> words = w.Tail();
    // With base 16 and offset 8, for example, the patch lands 8 bytes into the struct that the
    // pointer at 16 leads to, which is the first field after that struct's header.
    const size_t offset = (p.base ? w.Target(p.base) : 0) + p.offset;
    if (p.width == 8) SetWord(&words, offset, p.value);
    if (p.width == 4) SetU32(&words, offset, static_cast<uint32_t>(p.value));
    EXPECT_EQ(Check(words, validator), p.want);
  }
}

OriginRecord Origin(const char* host) {
  return OriginRecord{"https", host, 443, std::nullopt};
}

TEST_F(ContextRecordsTest, ObliviousRequestWithoutOptionalsReadsBack) {
  ObliviousHttpRequestRecord request;
  request.relay_url.url = "https://relay.test/";
  request.traffic_annotation.hash_code = 77;
  request.key_config = "key";
  request.resource_url.url = "https://gateway.test/";
  request.method = "GET";
  auto w = Write(request, &SerializeObliviousHttpRequestRecord);
  // Read as one word, the header gives its size in the low half and its version in the high half,
  // so this checks both: 8 bytes of header plus 72 of fields, and version 0.
  EXPECT_EQ(w->U64(0), 80u);
  EXPECT_EQ(w->U32(w->Target(16) + 8), 77u);
  // An optional field that was left unset is written as a zero word, and the validator must accept
  // it below.
  for (size_t offset : {24, 56, 64, 72}) EXPECT_EQ(w->U64(offset), 0u);
  ASSERT_EQ(Check(w->Tail(), &ValidateObliviousHttpRequestRecord), "");
  ObliviousHttpRequestRecord back;
  ASSERT_TRUE(ReadObliviousHttpRequestRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, request);
  // The fields patched here sit at 8 times their number, so the method, field 6, is at offset 48.
  // The optional fields have no row because null is valid for them.
  CheckPatches(*w, &ValidateObliviousHttpRequestRecord,
               {{"relay", 0, 8, 0, 8, NullField(1)},
                {"annotation", 0, 16, 0, 8, NullField(2)},
                {"key configuration", 0, 32, 0, 8, NullField(4)},
                {"resource", 0, 40, 0, 8, NullField(5)},
                {"method", 0, 48, 0, 8, NullField(6)}});
}

TEST_F(ContextRecordsTest, ObliviousBodyAndPadding) {
  ObliviousHttpRequestRecord request;
  request.request_body = ObliviousHttpBody{{{1, 2, 3}}, "text/plain"};
  request.padding_params = ObliviousHttpPadding{true, true, 0x1234};
  auto w = Write(request, &SerializeObliviousHttpRequestRecord);
  const uint64_t padding = w->Target(72);
  EXPECT_EQ(w->U64(padding), 16u);
  // The two bools take bits 0 and 1, which gives 3, and the 16-bit value fills the upper half of
  // the same uint32: 0x1234 << 16 | 3.
  EXPECT_EQ(w->U32(padding + 8), 0x12340003u);
  const uint64_t body = w->Target(56);
  EXPECT_EQ(w->U64(body), 24u);
  // Two pointers lead to the bytes: the body's first field to the content record, and that
  // record's first field to the array, whose element count follows its 4-byte size.
  EXPECT_EQ(w->U32(w->Target(w->Target(body + 8) + 8) + 4), 3u);
  // The body as a whole may be null, but once it is present both of its own fields are required.
  CheckPatches(*w, &ValidateObliviousHttpRequestRecord,
               {{"body content", 56, 8, 0, 8, NullField(1)},
                {"content type", 56, 16, 0, 8, NullField(2)}});
}

TEST_F(ContextRecordsTest, ClearDataFilterModes) {
  // Empty lists are written as arrays of no elements, not as null pointers, so a default filter
  // passes although both lists are required.
  auto empty = Write(ClearDataFilter{}, &SerializeClearDataFilter);
  EXPECT_EQ(Check(empty->Tail(), &ValidateClearDataFilter), "");
  ClearDataFilter filter{1, {"a.test", "b.test"}, {Origin("c.test")}};
  auto w = Write(filter, &SerializeClearDataFilter);
  // 8 bytes of header, the 4-byte mode padded to 8, and two pointers make 32.
  EXPECT_EQ(w->U64(0), 32u);
  EXPECT_EQ(w->U32(8), 1u);
  EXPECT_EQ(w->U32(w->Target(16) + 4), 2u);
  ClearDataFilter back;
  ASSERT_TRUE(ReadClearDataFilter(w->data(), &w->message, &back));
  EXPECT_EQ(back, filter);
  CheckPatches(*w, &ValidateClearDataFilter,
               {{"mode 2", 0, 8, 2, 4, kEnum},
                {"no domains", 0, 16, 0, 8, NullField(2)},
                {"no origins", 0, 24, 0, 8, NullField(3)}});
}

// A filter's origins are what the clear keeps or removes: one that makes
// no origin fails the read rather than being dropped from the filter.
TEST_F(ContextRecordsTest, AClearDataFilterNamesOnlyOrigins) {
  // The validator passes each of these rows, since it looks at the wire layout alone. The refusal
  // comes from the reader, so a caller that only validates would not notice a record that makes no
  // origin.
  const struct {
    const char* name;
    OriginRecord origin;
    bool reads;
  } cases[] = {
      {"a tuple origin", Origin("a.test"), true},
      {"an opaque origin", OriginRecord{"", "", 0, TokenRecord{1, 2}}, true},
      {"no host", OriginRecord{"https", "", 443, std::nullopt}, false},
      {"a host that is no host",
       OriginRecord{"https", "a b", 443, std::nullopt}, false},
      {"an all-zero nonce", OriginRecord{"", "", 0, TokenRecord{0, 0}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t mode : {0, 1}) {
      // A good origin comes first, so the reader has to look past it to find the bad one.
      ClearDataFilter filter{mode, {"b.test"}, {Origin("c.test"), c.origin}};
      auto w = Write(filter, &SerializeClearDataFilter);
      EXPECT_EQ(Check(w->Tail(), &ValidateClearDataFilter), "");
      ClearDataFilter back;
      EXPECT_EQ(ReadClearDataFilter(w->data(), &w->message, &back), c.reads)
          << "mode " << mode;
    }
  }
}

TEST_F(ContextRecordsTest, TokenRepliesAndUsage) {
  auto count = Write(TrustTokenIssuerCount{Origin("i.test"), 0xABCD},
                           &SerializeTrustTokenIssuerCount);
  EXPECT_EQ(count->U64(0), 24u);
  EXPECT_EQ(count->U32(16), 0xABCDu);
  CheckPatches(*count, &ValidateTrustTokenIssuerCount,
               {{"no issuer", 0, 8, 0, 8, NullField(1)}});
  auto redemption = Write(
      TrustTokenRedemptionRecord{Origin("r.test"), TimeRecord{9}},
      &SerializeTrustTokenRedemptionRecord);
  EXPECT_EQ(redemption->U64(redemption->Target(16) + 8), 9u);
  CheckPatches(*redemption, &ValidateTrustTokenRedemptionRecord,
               {{"no origin", 0, 8, 0, 8, NullField(1)},
                {"no time", 0, 16, 0, 8, NullField(2)}});
  DictionaryUsageRecord usage;
  // The eight bytes all differ, so a swapped or truncated half would show.
  usage.usage = 0x1122334455667788;
  auto u = Write(usage, &SerializeDictionaryUsageRecord);
  EXPECT_EQ(u->U64(16), 0x1122334455667788u);
  CheckPatches(*u, &ValidateDictionaryUsageRecord,
               {{"as written", 0, 0, 0, 0, ""},
                {"no key", 0, 8, 0, 8, NullField(1)}});
}

TEST_F(ContextRecordsTest, EndpointResults) {
  EndpointResultRecord result;
  result.ip_endpoints = {IPEndPointRecord{IPAddressRecord{{127, 0, 0, 1}}, 80}};
  result.metadata.supported_protocol_alpns = {"h2", "http/1.1"};
  result.metadata.ech_config_list = {1, 2};
  result.metadata.target_name = "a.test";
  result.metadata.trust_anchor_ids = {{5}};
  auto w = Write(result, &SerializeEndpointResultRecord);
  EXPECT_EQ(w->U64(0), 24u);
  // The metadata is a struct of its own: 8 bytes of header and four pointers.
  EXPECT_EQ(w->U64(w->Target(16)), 40u);
  ASSERT_EQ(Check(w->Tail(), &ValidateEndpointResultRecord), "");
  EndpointResultRecord back;
  ASSERT_TRUE(ReadEndpointResultRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, result);
  // Base 8 leads to the endpoint array, where offset 8 is element 0, just after the array header.
  // Base 16 leads to the metadata struct.
  CheckPatches(
      *w, &ValidateEndpointResultRecord,
      {{"no endpoints", 0, 8, 0, 8, NullField(1)},
       {"a null endpoint", 8, 8, 0, 8,
        std::string(kNull) +
            " (null in array expecting valid pointers: array size - 1; index "
            "- 0)"},
       {"no metadata", 0, 16, 0, 8, NullField(2)},
       {"no protocols", 16, 8, 0, 8, NullField(1)},
       {"no ECH list", 16, 16, 0, 8, NullField(2)},
       {"no target name", 16, 24, 0, 8, NullField(3)},
       {"no trust anchors", 16, 32, 0, 8, NullField(4)}});
}

TEST_F(ContextRecordsTest, TrustTokenParameters) {
  TrustTokenParamsRecord params;
  params.operation = 2;
  params.refresh_policy = 1;
  params.sign_request_data = 2;
  params.flag = true;
  params.additional_signed_headers = {"x"};
  auto w = Write(params, &SerializeTrustTokenParamsRecord);
  // 8 bytes of header, three enums and the flag at 4 bytes each, and three pointers: 8 + 16 + 24 =
  // 48.
  EXPECT_EQ(w->U64(0), 48u);
  EXPECT_EQ(w->U32(8), 2u);
  EXPECT_EQ(w->U32(12), 1u);
  EXPECT_EQ(w->U32(16), 2u);
  EXPECT_EQ(w->U32(20), 1u);
  EXPECT_EQ(w->U32(w->Target(24) + 4), 0u);  // no issuers: valid on the wire
  EXPECT_EQ(w->U64(40), 0u);
  // The first four fields share two words, so field numbers run ahead of the word count here: the
  // issuers at offset 24 are field 5. Each enum is patched to the first value above its range.
  CheckPatches(*w, &ValidateTrustTokenParamsRecord,
               {{"as written", 0, 0, 0, 0, ""},
                {"operation 3", 0, 8, 3, 4, kEnum},
                {"refresh policy 2", 0, 12, 2, 4, kEnum},
                {"sign request data 3", 0, 16, 3, 4, kEnum},
                {"no issuers", 0, 24, 0, 8, NullField(5)},
                {"no signed headers", 0, 32, 0, 8, NullField(6)}});
}

}  // namespace
}  // namespace network::lumom
