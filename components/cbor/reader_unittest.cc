/*
 * Pins what CborReader::Read returns for short hand-encoded items: the value, the CborError and
 * the number of bytes used. Inputs are hex strings that test::FromHex turns into bytes, and the
 * table-driven tests label a failure with the hex of its row. The short overload covers the strict
 * default rules and the nesting limit, while the CborReaderConfig overload covers the optional
 * switches and the consumed-byte count. Output variables start from values the first read is not
 * expected to leave, so a read that forgets to write them fails the test.
 */
#include "components/cbor/reader.h"

#include <cmath>
#include <string>
#include <vector>

#include "components/cbor/test/cbor_test_util.h"
#include "components/cbor/writer.h"
#include "gtest/gtest.h"

namespace cbor {
namespace {

using test::FromHex;

struct ErrorCase {
  const char* hex;
  CborError error;
};

// One item each; the code the default configuration answers with.
TEST(CborReaderTest, RefusesEverythingOutsideTheCanonicalSubset) {
  // The low five bits of the first byte hold the argument itself or tell how many bytes follow
  // with it: 0x18 announces one, 0x19 two, 0x1a four and 0x1b eight. So 1817 is refused because 23
  // fits in the first byte as 17, and 1900ff because 255 fits after 0x18. 3b8000000000000000
  // stands for -1 - 2^63, one below INT64_MIN.
  const ErrorCase cases[] = {
      {"", CborError::kTruncated},
      {"18", CborError::kTruncated},
      {"1c", CborError::kUnknownAdditionalInfo},
      {"1d", CborError::kUnknownAdditionalInfo},
      {"1e", CborError::kUnknownAdditionalInfo},
      {"1f", CborError::kUnknownAdditionalInfo},
      {"ff", CborError::kUnknownAdditionalInfo},
      {"5f", CborError::kUnknownAdditionalInfo},  // indefinite byte string
      {"9f", CborError::kUnknownAdditionalInfo},  // indefinite array
      {"1817", CborError::kNonMinimalEncoding},
      {"1900ff", CborError::kNonMinimalEncoding},
      {"1a0000ffff", CborError::kNonMinimalEncoding},
      {"1b00000000ffffffff", CborError::kNonMinimalEncoding},
      {"5801ff", CborError::kNonMinimalEncoding},  // length in two bytes
      {"1bffffffffffffffff", CborError::kIntegerOutOfRange},
      {"3b8000000000000000", CborError::kIntegerOutOfRange},
      {"c001", CborError::kUnsupportedMajorType},
      {"4301", CborError::kTruncated},
      {"6261", CborError::kTruncated},
      {"83010203ff", CborError::kTrailingData},
      {"0101", CborError::kTrailingData},
      {"82", CborError::kTruncated},
      {"a1", CborError::kTruncated},
      {"a101", CborError::kTruncated},
      {"f0", CborError::kUnsupportedSimpleValue},
      {"f820", CborError::kUnsupportedSimpleValue},
      {"f810", CborError::kNonMinimalEncoding},
      {"f93c00", CborError::kFloatNotAllowed},
      {"fa47c35000", CborError::kFloatNotAllowed},
      {"fb3fb999999999999a", CborError::kFloatNotAllowed},
      // Keys: b then a; 1 twice; aa then b; an array key; an invalid key.
      {"a2616201616102", CborError::kKeysOutOfOrder},
      {"a201010102", CborError::kDuplicateKey},
      {"a262616101616202", CborError::kKeysOutOfOrder},
      {"a1800101", CborError::kUnsupportedMapKeyType},
      {"a1f501", CborError::kUnsupportedMapKeyType},
      {"a163efbfbe01", CborError::kNotUtf8},
      // -1 before 1000 is out of order: unsigned keys come first.
      {"a220011903e802", CborError::kKeysOutOfOrder},
      // Text U+FFFE, a lone surrogate, an overlong slash, above U+10FFFF.
      {"63efbfbe", CborError::kNotUtf8},
      {"63eda080", CborError::kNotUtf8},
      {"62c0af", CborError::kNotUtf8},
      {"64f4908080", CborError::kNotUtf8},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.hex);
    // No row expects kUnknown, so a read that fails without reporting a code is caught.
    CborError error = CborError::kUnknown;
    const std::vector<uint8_t> bytes = FromHex(c.hex);
    EXPECT_FALSE(CborReader::Read(bytes, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

TEST(CborReaderTest, ReadsIntegersAtTheirBoundaries) {
  // The rows sit on both sides of each change of width: 23 is the last value held in the first
  // byte and 24 the first that needs another one. A negative item encodes -1 - n, so 37 carries n
  // = 23 and gives -24, and n = 2^63 - 1 gives exactly INT64_MIN.
  const struct {
    const char* hex;
    int64_t value;
  } good[] = {
      {"00", 0},
      {"17", 23},
      {"1818", 24},
      {"18ff", 255},
      {"190100", 256},
      {"1a00010000", 65536},
      {"1b0000000100000000", int64_t{1} << 32},
      {"1b7fffffffffffffff", INT64_MAX},
      {"20", -1},
      {"37", -24},
      {"3818", -25},
      {"3b7fffffffffffffff", INT64_MIN},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.hex);
    CborError error = CborError::kUnknown;
    const std::vector<uint8_t> bytes = FromHex(c.hex);
    std::optional<CborValue> value = CborReader::Read(bytes, &error);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(error, CborError::kOk);
    EXPECT_EQ(value->GetInteger(), c.value);
    // Zero counts as unsigned. GetInteger accepts both kinds, so the kind has to be checked
    // separately.
    EXPECT_EQ(value->type(), c.value >= 0 ? CborValue::Type::kUnsigned
                                          : CborValue::Type::kNegative);
  }
}

TEST(CborReaderTest, ReadsStringsSimpleValuesAndContainers) {
  // The bytes split into 84 (array of four), 43 010203 (byte string), 63 616263 ("abc"), 81 20 (an
  // array holding -1) and a0 (empty map). The temporary vector is gone after this statement, so
  // the checks below also rely on the value owning its contents.
  std::optional<CborValue> value =
      CborReader::Read(FromHex("8443010203636162638120a0"));
  ASSERT_TRUE(value.has_value());
  const CborValue::ArrayValue& items = value->GetArray();
  // Must be an ASSERT, since the indexing below would run past a shorter array.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].GetBytestring(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(items[0].GetBytestringAsString(), std::string("\x01\x02\x03"));
  EXPECT_EQ(items[1].GetString(), "abc");
  EXPECT_EQ(items[2].GetArray()[0].GetNegative(), -1);
  EXPECT_TRUE(items[3].GetMap().empty());

  const struct {
    const char* hex;
    CborValue::SimpleValue simple;
  } simples[] = {{"f4", CborValue::SimpleValue::kFalse},
                 {"f5", CborValue::SimpleValue::kTrue},
                 {"f6", CborValue::SimpleValue::kNullValue},
                 {"f7", CborValue::SimpleValue::kUndefined}};
  for (const auto& c : simples) {
    std::optional<CborValue> simple = CborReader::Read(FromHex(c.hex));
    ASSERT_TRUE(simple.has_value()) << c.hex;
    EXPECT_EQ(simple->GetSimpleValue(), c.simple);
  }
}

TEST(CborReaderTest, MapKeysAreOrderedByKindThenLengthThenBytes) {
  // 1000 before -1 before -2 before h'00' before "b" before "aa".
  const std::vector<uint8_t> bytes =
      FromHex("a61903e80120022103410004616205626161 06");
  // The values 1 to 6 number the pairs in input order, which lets the lookups below tell which
  // pair was found.
  std::optional<CborValue> value = CborReader::Read(bytes);
  ASSERT_TRUE(value.has_value());
  const CborMap& map = value->GetMap();
  ASSERT_EQ(map.size(), 6u);
  // Iteration follows the stored order, so stepping through the map checks the sort order itself
  // and not just that the keys are present.
  auto it = map.begin();
  EXPECT_EQ((it++)->first.GetUnsigned(), 1000);
  EXPECT_EQ((it++)->first.GetNegative(), -1);
  EXPECT_EQ((it++)->first.GetNegative(), -2);
  EXPECT_EQ((it++)->first.GetBytestring(), std::vector<uint8_t>{0});
  EXPECT_EQ((it++)->first.GetString(), "b");
  EXPECT_EQ((it++)->first.GetString(), "aa");
  // "b" then "aa" is in order: the shorter key first.
  EXPECT_TRUE(CborReader::Read(FromHex("a2616201626161 02")).has_value());
  EXPECT_EQ(map.find(CborValue("aa"))->second.GetUnsigned(), 6);
  EXPECT_EQ(map.find(CborValue(-2))->second.GetUnsigned(), 3);
  // "c" sorts after "b" but before the longer "aa", so the binary search stops at "aa" and not at
  // the end. This covers the second comparison in find, which turns a near miss into end().
  EXPECT_EQ(map.find(CborValue("c")), map.end());
}

TEST(CborReaderTest, SwitchesAcceptUnorderedKeysAndInvalidText) {
  CborReaderConfig config;
  CborError error = CborError::kUnknown;
  config.error_out = &error;
  config.sort_unordered_keys = true;
  // The input holds "b" then "a", which the default configuration refuses with kKeysOutOfOrder.
  // With the switch on, "a" must come out first, because the map is sorted and not kept in input
  // order.
  std::optional<CborValue> value =
      CborReader::Read(FromHex("a2616201616102"), config);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->GetMap().begin()->first.GetString(), "a");
  // Duplicates stay refused.
  EXPECT_FALSE(CborReader::Read(FromHex("a201010102"), config).has_value());
  EXPECT_EQ(error, CborError::kDuplicateKey);

  // A fresh configuration, so that sort_unordered_keys is off and only the UTF-8 switch is tested.
  CborReaderConfig lenient;
  lenient.error_out = &error;
  lenient.accept_invalid_utf8 = true;
  value = CborReader::Read(FromHex("63efbfbe"), lenient);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type(), CborValue::Type::kInvalidUtf8);
  EXPECT_EQ(value->GetInvalidUtf8(), (std::vector<uint8_t>{0xef, 0xbf, 0xbe}));
  // Still refused as a key, after the value was read.
  EXPECT_FALSE(CborReader::Read(FromHex("a163efbfbe01"), lenient).has_value());
  EXPECT_EQ(error, CborError::kNotUtf8);
}

// Builds `depth` arrays inside one another: 0x81 is an array of one item and the final 0x80 an
// empty array, so a depth of 3 gives 81 81 80. The depth must be at least 1, as back() needs a
// byte to overwrite.
std::vector<uint8_t> NestedArrays(int depth) {
  std::vector<uint8_t> bytes(depth, 0x81);
  bytes.back() = 0x80;
  return bytes;
}

TEST(CborReaderTest, NestingLimit) {
  CborError error = CborError::kUnknown;
  // The top item sits at level 16 and each array inside it one lower, so 17 arrays use levels 16
  // down to 0. An 18th would need level -1 and is refused.
  EXPECT_TRUE(CborReader::Read(NestedArrays(17), &error).has_value());
  EXPECT_FALSE(CborReader::Read(NestedArrays(18), &error).has_value());
  EXPECT_EQ(error, CborError::kNestingTooDeep);
  // A smaller limit counts the same way.
  EXPECT_TRUE(CborReader::Read(NestedArrays(3), &error, 2).has_value());
  EXPECT_FALSE(CborReader::Read(NestedArrays(4), &error, 2).has_value());
  // A limit outside 0..16 refuses any input at once.
  for (int limit : {17, -1, 1000}) {
    EXPECT_FALSE(CborReader::Read(FromHex("00"), &error, limit).has_value());
    EXPECT_EQ(error, CborError::kNestingTooDeep) << limit;
  }
  // A map's keys and values sit one level down as well.
  std::vector<uint8_t> in_map = {0xa1, 0x00};
  std::vector<uint8_t> inner = NestedArrays(16);
  in_map.insert(in_map.end(), inner.begin(), inner.end());
  // The map takes level 16 and the 16 arrays of its value take 15 down to 0, which just fits.
  EXPECT_TRUE(CborReader::Read(in_map, &error).has_value());
  // Offset 2 is right after the map head and the key 00, so the value gains one more enclosing
  // array and its innermost array falls to level -1.
  in_map.insert(in_map.begin() + 2, 0x81);
  EXPECT_FALSE(CborReader::Read(in_map, &error).has_value());
  EXPECT_EQ(error, CborError::kNestingTooDeep);
}

TEST(CborReaderTest, AnArrayCountBeyondTheInputFailsWithoutReserving) {
  // 2^63-1 items announced, one present.
  CborError error = CborError::kUnknown;
  // The count comes from the input and can't be trusted as a size: reserving room for that many
  // items would throw or exhaust memory before the missing second item is noticed. The map below
  // announces as many pairs and holds one.
  EXPECT_FALSE(
      CborReader::Read(FromHex("9b7fffffffffffffff00"), &error).has_value());
  EXPECT_EQ(error, CborError::kTruncated);
  EXPECT_FALSE(
      CborReader::Read(FromHex("bb7fffffffffffffff0000"), &error).has_value());
  EXPECT_EQ(error, CborError::kTruncated);
}

TEST(CborReaderTest, FloatsOnlyWhenAskedAndOnlyInTheShortestForm) {
  CborReaderConfig config;
  CborError error = CborError::kUnknown;
  config.error_out = &error;
  config.allow_floating_point = true;
  // The refused rows hold values that a shorter form represents exactly: fa3f800000 is 1.0,
  // already f93c00 in half precision, and fb40f86a0000000000 is 100000.0, which fits the single
  // fa47c35000. 0.1 has no exact shorter form and stays a double. 65504 is the largest finite half
  // and 5.96e-8 the smallest positive one.
  const struct {
    const char* hex;
    double value;  // NAN: a NaN; ignored when the read fails
    CborError error;
  } cases[] = {
      {"f93c00", 1.0, CborError::kOk},
      {"f97bff", 65504.0, CborError::kOk},
      {"f90001", 5.960464477539063e-8, CborError::kOk},
      {"f98000", -0.0, CborError::kOk},
      {"f97c00", INFINITY, CborError::kOk},
      {"f97e00", NAN, CborError::kOk},
      {"fa47c35000", 100000.0, CborError::kOk},
      {"fb3fb999999999999a", 0.1, CborError::kOk},
      {"fb7ff8000000000000", NAN, CborError::kOk},
      {"fa3f800000", 0, CborError::kNonMinimalEncoding},
      {"fa7f800000", 0, CborError::kNonMinimalEncoding},
      {"fa7fc00000", 0, CborError::kNonMinimalEncoding},
      {"fb3ff0000000000000", 0, CborError::kNonMinimalEncoding},
      {"fb40f86a0000000000", 0, CborError::kNonMinimalEncoding},
      {"f93c", 0, CborError::kTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::optional<CborValue> value = CborReader::Read(FromHex(c.hex), config);
    EXPECT_EQ(error, c.error);
    // A refused row has no value to look at, and going on would dereference an empty optional.
    if (c.error != CborError::kOk) {
      EXPECT_FALSE(value.has_value());
      continue;
    }
    ASSERT_TRUE(value.has_value());
    // A NaN is unequal even to itself, so EXPECT_EQ could not match it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value->GetDouble()));
    } else {
      EXPECT_EQ(value->GetDouble(), c.value);
      // -0.0 equals 0.0, so only the sign bit shows that f98000 kept its sign.
      EXPECT_EQ(std::signbit(value->GetDouble()), std::signbit(c.value));
    }
  }
}

TEST(CborReaderTest, ConsumedBytesAllowsTrailingData) {
  // 99 is neither of the expected counts, so an untouched output is noticed.
  size_t consumed = 99;
  CborError error = CborError::kUnknown;
  CborReaderConfig config;
  config.consumed_bytes_out = &consumed;
  config.error_out = &error;
  // The array 82 01 02 takes three bytes, and the 61 61 ff behind it would be kTrailingData if
  // consumed_bytes_out were not set.
  std::optional<CborValue> value =
      CborReader::Read(FromHex("8201026161ff"), config);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(error, CborError::kOk);
  EXPECT_FALSE(CborReader::Read(FromHex("8201"), config).has_value());
  // The count has to fall from 3 back to 0, so a failed read can't leave the count of an earlier
  // one.
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(error, CborError::kTruncated);
}

TEST(CborReaderTest, ErrorTexts) {
  // EXPECT_STREQ compares character by character, so a change to one of these texts must be made
  // here too.
  EXPECT_STREQ(CborErrorText(CborError::kOk),
               "Successfully deserialized to a CBOR value.");
  EXPECT_STREQ(CborErrorText(CborError::kTruncated),
               "Prematurely terminated CBOR data byte array.");
  EXPECT_STREQ(CborErrorText(CborError::kKeysOutOfOrder),
               "Map keys must be strictly monotonically increasing based on "
               "byte length and then by byte-wise lexical order.");
  EXPECT_STREQ(CborErrorText(CborError::kFloatNotAllowed),
               "Floating point numbers are not supported unless the "
               "`allow_floating_point` configuration option is set.");
  EXPECT_STREQ(CborErrorText(CborError::kUnknown),
               "An unknown error occured.");
  // 15 is one past kUnknown, the last code. EXPECT_DEATH runs the call in a child process, so the
  // fatal check does not end the test run.
  EXPECT_DEATH(CborErrorText(static_cast<CborError>(15)), "");
}

}  // namespace
}  // namespace cbor
