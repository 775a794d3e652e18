// The records of the bundle parser's replies: how they are written, which
// wire forms validation refuses, and which valid ones reading refuses.

#include "services/network/public/bindings/web_bundle_parser.lumom.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace web_package::lumom {
namespace {

using network::lumom::URLRecord;
using network::lumom::test::Check;
using network::lumom::test::SetU32;
using network::lumom::test::SetWord;
using network::lumom::test::Write;

// A compressed P-256 point: the curve's generator.
constexpr uint8_t kP256Generator[33] = {
    0x03, 0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC,
    0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D,
    0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};

// Installs the fake core thunks before each test, ahead of the first message being written.
class WebBundleParserRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The valid sample the block tests start from. Its two stack entries hold different alternatives
// of the signature union, Ed25519 and P-256, so a round trip covers both; the refusal tests change
// one detail of it at a time.
IntegrityBlockRecord Block() {
  IntegrityBlockRecord block;
  block.size = 123;
  SignatureStackEntryRecord ed25519;
  ed25519.attributes_cbor = {0xA1, 0x61, 0x6B, 0x01};
  Ed25519SignatureInfoRecord info;
  info.public_key.bytes.assign(32, 0x11);
  info.signature.bytes.assign(64, 0x22);
  ed25519.signature_info = info;
  SignatureStackEntryRecord ecdsa;
  ecdsa.attributes_cbor = {0xA0};
  EcdsaP256SignatureInfoRecord p256;
  p256.public_key.bytes.assign(std::begin(kP256Generator),
                               std::end(kP256Generator));
  // This length reads back, while the same signature cut to 10 bytes is refused in a later test.
  p256.signature.bytes.assign(70, 0x33);
  ecdsa.signature_info = p256;
  block.signature_stack = {ed25519, ecdsa};
  block.attributes.web_bundle_id = "amfcf7c4bmpbjbmq4h4yptcobves56hfdyr7tm3doxqvfmsk5ss6maacai";
  block.attributes.cbor = {0xA1, 0x00, 0x00};
  return block;
}

// The result holds the message as well as the record's position, so it must outlive the offsets
// and data taken from it.
std::unique_ptr<network::lumom::test::Written> WriteBlock(
    const IntegrityBlockRecord& block) {
  return Write(block, [](const IntegrityBlockRecord& v, lumo::Message* m) {
    return SerializeIntegrityBlockRecord(v, m);
  });
}

bool ReadBlock(network::lumom::test::Written& w, IntegrityBlockRecord* out) {
  return ReadIntegrityBlockRecord(w.data(), &w.message, out);
}

TEST_F(WebBundleParserRecordsTest, AnIntegrityBlockRoundTripsWithItsUnion) {
  auto w = WriteBlock(Block());
  // The low half of the header is the size in bytes: 8 for the header itself plus three 8-byte
  // fields, at 8, 16 and 24.
  EXPECT_EQ(w->U64(0), 32u);  // {32, 0}
  EXPECT_EQ(w->U64(8), 123u);
  const uint64_t stack = w->Target(16);
  EXPECT_EQ(w->U64(stack), (uint64_t{2} << 32) | 24);  // {8 + 8 x 2, 2}
  // A stored pointer is the distance from its own position to its target, so position and value
  // are added: 16 stored at offset 40 would lead to 56.
  const uint64_t first = stack + 8 + w->U64(stack + 8);
  EXPECT_EQ(w->U32(first + 16), 16u);  // the inline union: size 16, tag 1
  EXPECT_EQ(w->U32(first + 20), 1u);
  // The union starts at first + 16 with size and tag, which puts its payload pointer at first +
  // 24.
  const uint64_t info = first + 24 + w->U64(first + 24);
  const uint64_t key = info + 8 + w->U64(info + 8);
  const uint64_t key_bytes = key + 8 + w->U64(key + 8);
  EXPECT_EQ(w->U64(key_bytes), (uint64_t{32} << 32) | 40);  // {40, 32}
  // An empty string from Check means validation found no error.
  ASSERT_EQ(Check(w->Tail(), &ValidateIntegrityBlockRecord), "");
  IntegrityBlockRecord back;
  ASSERT_TRUE(ReadBlock(*w, &back));
  EXPECT_EQ(back, Block());
}

// Each case damages one field of a valid block and expects the exact error text. The number in
// "null field N" matches the offset divided by 8: the attributes pointer at 24 is field 3.
TEST_F(WebBundleParserRecordsTest, ValidationRefusesTheBrokenWireForms) {
  auto w = WriteBlock(Block());
  const uint64_t stack = w->Target(16);
  const uint64_t first = stack + 8 + w->U64(stack + 8);
  const uint64_t info = first + 24 + w->U64(first + 24);
  const uint64_t key = info + 8 + w->U64(info + 8);
  // Follows info to its key record and on to the byte array, whose element count is the upper half
  // of the header, at key_bytes + 4.
  const uint64_t key_bytes = key + 8 + w->U64(key + 8);
  // The width is 8 to replace a whole word, or 4 to replace half of one and keep its neighbour:
  // changing the tag at first + 20 leaves the union's size at first + 16 intact.
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"tag 3", first + 20, 3, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "SignatureInfo)"},
      {"tag 0 over a record of 24 bytes", first + 20, 0, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"31 of 32 key bytes", key_bytes + 4, 31, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER "
       "(fixed-size array has wrong number of elements: array size - 31; "
       "expected size - 32)"},
      {"a null union", first + 16, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 2)"},
      {"a null stack entry", stack + 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 2; index - 0)"},
      {"no attributes", 24, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the damage from adding up.
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateIntegrityBlockRecord), c.want);
  }
}

// These blocks are well formed on the wire, so validation accepts each of them and a refusal can
// come just from reading. An empty stack is the counterexample that reads fine.
TEST_F(WebBundleParserRecordsTest, ReadingRefusesWhatTheValueTypesRefuse) {
  IntegrityBlockRecord empty_stack = Block();
  empty_stack.signature_stack.clear();
  IntegrityBlockRecord no_id = Block();
  no_id.attributes.web_bundle_id.clear();
  IntegrityBlockRecord no_attribute_bytes = Block();
  no_attribute_bytes.attributes.cbor.clear();
  IntegrityBlockRecord off_curve = Block();
  // x = 1 is no point of the curve.
  std::vector<uint8_t>& x =
      std::get<2>(off_curve.signature_stack[1].signature_info).public_key.bytes;
  // The leading byte, which marks the point as compressed, stays, and so does the length of 33,
  // leaving the x coordinate as the one thing wrong.
  std::fill(x.begin() + 1, x.end(), 0);
  // The coordinate is big-endian, so its last byte makes the value 1.
  x[32] = 1;
  IntegrityBlockRecord short_signature = Block();
  std::get<2>(short_signature.signature_stack[1].signature_info)
      .signature.bytes.resize(10);
  const struct {
    const char* name;
    IntegrityBlockRecord block;
    bool read;
  } cases[] = {
      {"an empty stack", empty_stack, true},
      {"an empty web bundle id", no_id, false},
      {"empty attribute bytes", no_attribute_bytes, false},
      {"a key off the curve", off_curve, false},
      {"a 10-byte signature", short_signature, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = WriteBlock(c.block);
    // A failure here ends the whole test, as reading is meaningful just for a record that
    // validated.
    ASSERT_EQ(Check(w->Tail(), &ValidateIntegrityBlockRecord), "");
    IntegrityBlockRecord back;
    EXPECT_EQ(ReadBlock(*w, &back), c.read);
    if (c.read) {
      EXPECT_EQ(back, c.block);
    }
  }
}

// The two URLs have the same length and differ in their last character, which lets a test make
// them equal by changing one byte.
BundleMetadataRecord Metadata() {
  BundleMetadataRecord metadata;
  metadata.version = 1;
  metadata.requests[URLRecord{"https://a.test/1"}] = {100, 10};
  metadata.requests[URLRecord{"https://a.test/2"}] = {200, 20};
  return metadata;
}

TEST_F(WebBundleParserRecordsTest, MetadataKeepsTheFirstOfARepeatedUrl) {
  auto w = Write(Metadata(), [](const BundleMetadataRecord& v, lumo::Message* m) {
    return SerializeBundleMetadataRecord(v, m);
  });
  EXPECT_EQ(w->U64(0), 32u);
  EXPECT_EQ(w->U64(16), 0u);  // no primary URL
  // The map is a struct of its own, with the key array's pointer at +8 and the value array's at
  // +16.
  const uint64_t map = w->Target(24);
  const uint64_t keys = map + 8 + w->U64(map + 8);
  const uint64_t values = map + 16 + w->U64(map + 16);
  ASSERT_EQ(Check(w->Tail(), &ValidateBundleMetadataRecord), "");
  BundleMetadataRecord back;
  ASSERT_TRUE(ReadBundleMetadataRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, Metadata());
  EXPECT_FALSE(back.primary_url);

  // The second key's text made equal to the first: one entry, with the
  // first location.
  const uint64_t second_key = keys + 16 + w->U64(keys + 16);
  const uint64_t second_text = second_key + 8 + w->U64(second_key + 8);
  w->message.mutable_data()[w->at + second_text + 8 + 15] = '1';
  // Repeated keys pass validation; it is reading that drops the later entry, here {200, 20}.
  ASSERT_EQ(Check(w->Tail(), &ValidateBundleMetadataRecord), "");
  ASSERT_TRUE(ReadBundleMetadataRecord(w->data(), &w->message, &back));
  ASSERT_EQ(back.requests.size(), 1u);
  EXPECT_EQ(back.requests.begin()->first.url, "https://a.test/1");
  EXPECT_EQ(back.requests.begin()->second, (ResponseLocationRecord{100, 10}));

  // The one-value case rewrites the array header to 16 bytes and one element (8 + 8 x 1) while the
  // key array still counts two.
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"version 2", 8, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"two keys and one value", values, (uint64_t{1} << 32) | 16, 8,
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"a map header {32, 0}", map, 32, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"a null location", values + 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 2; index - 0)"},
      {"no requests", 24, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> broken = w->Tail();
    if (c.width == 8) SetWord(&broken, c.offset, c.value);
    if (c.width == 4) SetU32(&broken, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(broken, &ValidateBundleMetadataRecord), c.want);
  }
}

TEST_F(WebBundleParserRecordsTest, ResponsesAndErrorsTakeTheirLayouts) {
  BundleResponseRecord response;
  response.response_code = 999;  // no range check
  response.response_headers = {{":status", "999"}, {"content-type", "text/plain"}};
  response.payload_offset = 7;
  response.payload_length = 9;
  auto w = Write(response, [](const BundleResponseRecord& v, lumo::Message* m) {
    return SerializeBundleResponseRecord(v, m);
  });
  // Header plus four 8-byte slots: code at 8, headers pointer at 16, payload offset at 24 and
  // payload length at 32.
  EXPECT_EQ(w->U64(0), 40u);
  EXPECT_EQ(w->U32(8), 999u);
  EXPECT_EQ(w->U64(24), 7u);
  EXPECT_EQ(w->U64(32), 9u);
  ASSERT_EQ(Check(w->Tail(), &ValidateBundleResponseRecord), "");
  BundleResponseRecord back;
  ASSERT_TRUE(ReadBundleResponseRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, response);

  auto e = Write(BundleParseErrorRecord{2, "Bundle version mismatch."},
                 [](const BundleParseErrorRecord& v, lumo::Message* m) {
                   return SerializeBundleParseErrorRecord(v, m);
                 });
  EXPECT_EQ(e->U64(0), 24u);
  EXPECT_EQ(Check(e->Tail(), &ValidateBundleParseErrorRecord), "");
  std::vector<uint64_t> words = e->Tail();
  // One above the type 2 that was accepted just before.
  SetU32(&words, 8, 3);
  EXPECT_EQ(Check(words, &ValidateBundleParseErrorRecord),
            "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE");
  // Starts again from the valid bytes, so the null message pointer at 16 is the sole damage and
  // the enum error cannot appear in its place.
  words = e->Tail();
  SetWord(&words, 16, 0);
  EXPECT_EQ(Check(words, &ValidateBundleParseErrorRecord),
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
            "field 2)");
}

}  // namespace
}  // namespace web_package::lumom
