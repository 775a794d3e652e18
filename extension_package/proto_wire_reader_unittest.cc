/*
 * Checks the wire-format reader, the header parsers and the id encoding on hand-written bytes. The
 * reader tests call Next until it returns false and then ask failed(), since false alone can mean
 * the end of input or an error. The header test passes the signed header found by one parser on to
 * the other.
 */
#include "extension_package/proto_wire_reader.h"

#include <string>

#include "extension_package/package_id.h"
#include "extension_package/vpk3_header.h"
#include "gtest/gtest.h"

namespace extension_package {
namespace {

// The bytes of a literal, NUL bytes included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // The length is passed because a string built from a char pointer stops at the first NUL; N - 1
  // drops the one that ends the literal.
  return std::string(literal, N - 1);
}

TEST(ProtoWireReaderTest, ReadsEveryWireTypeAndSkipsGroups) {
  // 1: varint 300; 2: fixed64; 3: "ab"; 4: a group holding a varint and a
  // nested group; 5: fixed32; 10000: "z".
  const std::string message = Bytes(
      "\x08\xac\x02"
      "\x11\x01\x02\x03\x04\x05\x06\x07\x08"
      "\x1a\x02" "ab"
      "\x23\x08\x01\x2b\x2c\x24"
      "\x2d\x01\x00\x00\x80"
      "\x82\xf1\x04\x01z");
  // A tag is number << 3 | wire type, itself a varint: 82 f1 04 is 2 + (0x71 << 7) + (4 << 14) =
  // 80002, which is field 10000 with type 2.
  ProtoWireReader reader(message);
  ProtoField field;
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ(1u, field.number);
  EXPECT_EQ(300u, field.integer);
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ(0x0807060504030201u, field.integer);
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ("ab", field.bytes);
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ(WireType::kStartGroup, field.type);
  // The fields inside group 4 are not reported, so this field 5 is the fixed32 after the group,
  // not the nested group 5.
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ(5u, field.number);
  EXPECT_EQ(0x80000001u, field.integer);
  ASSERT_TRUE(reader.Next(&field));
  EXPECT_EQ(10000u, field.number);
  EXPECT_EQ("z", field.bytes);
  EXPECT_FALSE(reader.Next(&field));
  EXPECT_FALSE(reader.failed());
}

TEST(ProtoWireReaderTest, MalformedInputFails) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length past the end", std::string("\x0a\x05" "abc", 5)},
      {"truncated varint", std::string("\x08\x80", 2)},
      {"eleven-byte varint", std::string("\x08") + std::string(10, '\x80') +
                                 std::string("\x01", 1)},
      {"field number 0", std::string("\x02\x00", 2)},
      {"wire type 6", std::string("\x0e\x00", 2)},
      {"end group alone", std::string("\x0c", 1)},
      {"unclosed group", std::string("\x0b\x08\x01", 3)},
      {"group closed by another number", std::string("\x0b\x14", 2)},
      {"truncated fixed32", std::string("\x0d\x01\x02", 3)},
  };
  // A 64-bit varint takes at most ten bytes, hence the eleven-byte case. In the mismatched group,
  // 0x0b opens number 1 and 0x14 closes number 2.
  for (const auto& c : cases) {
    ProtoWireReader reader(c.bytes);
    ProtoField field;
    while (reader.Next(&field)) {
    }
    EXPECT_TRUE(reader.failed()) << c.name;
  }
}

TEST(VpkHeaderTest, KeepsRepeatedProofsAndIgnoresOtherFields) {
  // Two RSA proofs, one ECDSA proof, a varint under the signed-header
  // number (ignored: wrong wire type) and then the real signed header.
  const std::string header = Bytes(
      "\x12\x06\x0a\x01k\x12\x01s"
      "\x12\x03\x0a\x01K"
      "\x1a\x03\x12\x01S"
      "\x80\xf1\x04\x07"
      "\x82\xf1\x04\x03\x0a\x01\x01"
      "\x48\x05");
  VpkFileHeader parsed;
  ASSERT_TRUE(ParseVpkFileHeader(header, &parsed));
  ASSERT_EQ(2u, parsed.sha256_with_rsa.size());
  EXPECT_EQ("k", parsed.sha256_with_rsa[0].public_key);
  EXPECT_EQ("s", parsed.sha256_with_rsa[0].signature);
  EXPECT_EQ("K", parsed.sha256_with_rsa[1].public_key);
  ASSERT_EQ(1u, parsed.sha256_with_ecdsa.size());
  EXPECT_EQ("S", parsed.sha256_with_ecdsa[0].signature);
  EXPECT_FALSE(parsed.contents_record.has_value());
  SignedData data;
  // signed_header is 0a 01 01 here: field 1, length 1, one byte 01.
  ASSERT_TRUE(ParseSignedData(parsed.signed_header, &data));
  EXPECT_EQ(std::string("\x01", 1), data.package_id);
  // A proof that is not a well-formed message spoils the header.
  EXPECT_FALSE(ParseVpkFileHeader(std::string("\x12\x02\x0a\x05", 4), &parsed));
}

TEST(PackageIdTest, LettersForHexDigits) {
  // Each half byte becomes a letter, high half first, from a for 0 to p for 15: 0x1a gives b (1)
  // and k (10).
  EXPECT_EQ("aappbk", PackageIdFromBytes(std::string("\x00\xff\x1a", 3)));
  EXPECT_EQ("", PackageIdFromBytes(""));
}

}  // namespace
}  // namespace extension_package
