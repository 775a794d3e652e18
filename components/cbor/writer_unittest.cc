/*
 * Compares the writer's output, as hex text, with bytes written out by hand and with encodings
 * produced by Python's cbor2. WriteHex serves the tests that use the default limit, while Nested
 * builds arrays of a known depth for the limit tests. The oracle test goes the other way round,
 * reading foreign bytes first and expecting the writer to reproduce them. The remaining tests
 * cover fatal checks, moving and cloning of the values themselves.
 */
#include "components/cbor/writer.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "components/cbor/reader.h"
#include "components/cbor/test/cbor_test_util.h"
#include "gtest/gtest.h"

namespace cbor {
namespace {

using test::FromHex;
using test::ToHex;

// The fallback text can never equal a hex string, so a refused write shows up as an ordinary
// mismatch instead of a read of an empty optional.
std::string WriteHex(const CborValue& value) {
  std::optional<std::vector<uint8_t>> bytes = CborWriter::Write(value);
  return bytes ? ToHex(*bytes) : "(nothing)";
}

TEST(CborWriterTest, IntegersAndStringsTakeTheShortestHeader) {
  // The values sit on both sides of each point where the header grows: 23 fits in the first byte,
  // 24 needs one more. Negative numbers are encoded as -1 - n, so -24 gives argument 23 (37) and
  // -25 gives 24 (38 18).
  const struct {
    int64_t value;
    const char* hex;
  } integers[] = {
      {0, "00"},          {23, "17"},
      {24, "1818"},       {255, "18ff"},
      {256, "190100"},    {65535, "19ffff"},
      {65536, "1a00010000"}, {4294967295, "1affffffff"},
      {4294967296, "1b0000000100000000"},
      {INT64_MAX, "1b7fffffffffffffff"},
      {-1, "20"},         {-24, "37"},
      {-25, "3818"},      {INT64_MIN, "3b7fffffffffffffff"},
  };
  for (const auto& c : integers) EXPECT_EQ(WriteHex(CborValue(c.value)), c.hex);

  EXPECT_EQ(WriteHex(CborValue("")), "60");
  // The length counts UTF-8 bytes, not characters: one for the letter and two for the accented one
  // make 63.
  EXPECT_EQ(WriteHex(CborValue("a\xc3\xa9")), "6361c3a9");
  // Twenty-four is the first length that needs its own byte, 18 in hex. The letter x is also 78,
  // the same as the header byte before it.
  std::string long_text_hex = "7818";
  for (int i = 0; i < 24; ++i) long_text_hex += "78";
  EXPECT_EQ(WriteHex(CborValue(std::string(24, 'x'))), long_text_hex);
  const std::vector<uint8_t> bytes = {1, 2};
  EXPECT_EQ(WriteHex(CborValue(std::span<const uint8_t>(bytes))), "420102");
  // The same text under another type changes only the major type in the header, 42 in place of 62.
  EXPECT_EQ(WriteHex(CborValue("ab", CborValue::Type::kByteString)),
            "426162");
  // A none value is an empty byte string.
  EXPECT_EQ(WriteHex(CborValue()), "40");
  // Simple values 20 to 23 fit in the first byte: 0xe0 | 20 is f4.
  EXPECT_EQ(WriteHex(CborValue(false)), "f4");
  EXPECT_EQ(WriteHex(CborValue(true)), "f5");
  EXPECT_EQ(WriteHex(CborValue(CborValue::SimpleValue::kNullValue)), "f6");
  EXPECT_EQ(WriteHex(CborValue(CborValue::SimpleValue::kUndefined)), "f7");
}

TEST(CborWriterTest, FloatsTakeTheShortestExactForm) {
  // 65504 is the largest finite half, so 65536 has to move up to a single. 5.960464477539063e-8 is
  // 2^-24, the smallest half above zero. 0.1 and 1e300 are exact in neither short form and keep
  // all eight bytes. Both zeros and both NaNs must keep their signs.
  const struct {
    double value;
    const char* hex;
  } cases[] = {
      {1.0, "f93c00"},
      {0.1, "fb3fb999999999999a"},
      {100000.0, "fa47c35000"},
      {-0.0, "f98000"},
      {0.0, "f90000"},
      {65504.0, "f97bff"},
      {65536.0, "fa47800000"},
      {5.960464477539063e-8, "f90001"},
      {INFINITY, "f97c00"},
      {-INFINITY, "f9fc00"},
      {NAN, "f97c01"},
      {-NAN, "f9fc01"},
      {1e300, "fb7e37e43c8800759c"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteHex(CborValue(c.value)), c.hex);
}

TEST(CborWriterTest, MapsComeOutInKeyOrder) {
  CborMap map;
  // Keys go in out of order on purpose. They come out as 1000, -1, "b", "aa": kind codes 0, 1 and
  // 3 first, then the shorter string before the longer one.
  map[CborValue("b")] = CborValue(1);
  map[CborValue("aa")] = CborValue(2);
  map[CborValue(1000)] = CborValue(3);
  map[CborValue(-1)] = CborValue(4);
  // Assigning an existing key replaces its value.
  map[CborValue("b")] = CborValue(5);
  EXPECT_EQ(WriteHex(CborValue(std::move(map))),
            "a41903e803200461620562616102");
}

// The depth counts arrays, the innermost being empty: Nested(1) is [] and Nested(3) is [[[]]].
std::unique_ptr<CborValue> Nested(int depth) {
  CborValue value{CborValue::ArrayValue()};
  for (int i = 1; i < depth; ++i) {
    CborValue::ArrayValue outer;
    // Values cannot be copied, so each round moves the inner array into a new outer one and then
    // assigns the result back to the emptied variable.
    outer.push_back(std::move(value));
    value = CborValue(std::move(outer));
  }
  return std::make_unique<CborValue>(std::move(value));
}

TEST(CborWriterTest, NestingLimit) {
  // The root is encoded at level 16 and the 17th array at level 0, which still passes; an 18th
  // would be at -1 and makes the whole write return nothing.
  EXPECT_TRUE(CborWriter::Write(*Nested(17)).has_value());
  EXPECT_FALSE(CborWriter::Write(*Nested(18)).has_value());
  EXPECT_TRUE(CborWriter::Write(*Nested(3), 2).has_value());
  EXPECT_FALSE(CborWriter::Write(*Nested(4), 2).has_value());
  // Map keys and values count one level down too.
  CborMap map;
  // With a limit of 1 the map is at level 1, its key and the outer array at 0, and the inner array
  // at -1, so the write is refused.
  map[CborValue(0)] = std::move(*Nested(2));
  EXPECT_FALSE(CborWriter::Write(CborValue(std::move(map)), 1).has_value());
  // 2^31 is one more than the largest limit accepted. The cast to void discards the nodiscard
  // result.
  EXPECT_DEATH(
      static_cast<void>(CborWriter::Write(CborValue(0), size_t{1} << 31)), "");
}

TEST(CborWriterTest, InvalidUtf8OnlyWhenAsked) {
  const std::vector<uint8_t> bytes = {0xef, 0xbf, 0xbe};
  CborValue value(std::span<const uint8_t>(bytes),
                  CborValue::Type::kInvalidUtf8);
  CborWriterConfig config;
  config.write_invalid_utf8 = true;
  std::optional<std::vector<uint8_t>> out = CborWriter::Write(value, config);
  ASSERT_TRUE(out.has_value());
  // The bytes go out unchanged behind a text header: major type 3 with length 3 gives 63.
  EXPECT_EQ(ToHex(*out), "63efbfbe");
  // This overload builds its own config, in which the flag keeps its default of false.
  EXPECT_DEATH(static_cast<void>(CborWriter::Write(value)), "");
}

TEST(CborValueTest, FatalChecksOnMisuse) {
  EXPECT_DEATH(CborValue(1).GetString(), "");
  // An integer's sign decides its kind, so 1 has no negative reading and -1 no unsigned one.
  EXPECT_DEATH(CborValue(1).GetNegative(), "");
  EXPECT_DEATH(CborValue(-1).GetUnsigned(), "");
  EXPECT_DEATH(CborValue(static_cast<CborValue::SimpleValue>(19)), "");
  EXPECT_DEATH(CborValue("x", CborValue::Type::kArray), "");
  // Both are simple values, a kind that has no order among its own members, so comparing them is
  // fatal.
  EXPECT_DEATH(CborValue::Less()(CborValue(true), CborValue(false)), "");
}

TEST(CborValueTest, MovingEmptiesTheSourceAndCloneIsDeep) {
  CborValue::ArrayValue items;
  items.push_back(CborValue("x"));
  CborValue array(std::move(items));
  CborValue copy = array.Clone();
  CborValue moved(std::move(array));
  // GetArray is fatal on any other kind, so this also shows that a moved-from value is still an
  // array, only an empty one.
  EXPECT_TRUE(array.GetArray().empty());  // NOLINT: checked on purpose
  ASSERT_EQ(moved.GetArray().size(), 1u);
  EXPECT_EQ(copy.GetArray()[0].GetString(), "x");
}

// Values built by python3-cbor2 in its canonical mode: the reader accepts
// every one and the writer gives back the same bytes. Maps there hold keys
// of one kind only, because cbor2 orders keys of different kinds by their
// encoded length where this writer orders by kind first. 65504.0, the
// largest half-precision number, is left out as well: cbor2 writes it as a
// single although the half form is exact (this writer gives f9 7b ff).
constexpr char kOracleScript[] = R"PY(
import random, sys
import cbor2
random.seed(7)
edges = [0, 1, 23, 24, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1,
         -1, -24, -25, -256, -257, -2**32, -2**32 - 1, -2**63]
floats = [1.0, 0.1, 100000.0, -0.0, 0.0, 65503.0, 65536.0, 5.960464477539063e-8,
          float('inf'), float('-inf'), 1e300, 3.4028234663852886e38, 1.5, -2.5,
          1.0000001, 0.333]
def text(n):
    return ''.join(random.choice('ab\u00e9\u4e2d\U0001f600') for _ in range(n))
def value(depth):
    k = random.randrange(10 if depth < 4 else 6)
    if k == 0: return random.choice(edges)
    if k == 1: return random.randrange(-2**63, 2**63)
    if k == 2: return bytes(random.randrange(256) for _ in range(random.choice([0, 1, 23, 24, 300])))
    if k == 3: return text(random.choice([0, 1, 5, 30]))
    if k == 4: return random.choice([True, False, None, cbor2.undefined])
    if k == 5: return random.choice(floats)
    if k in (6, 7): return [value(depth + 1) for _ in range(random.randrange(5))]
    kind = random.randrange(3)
    keys = set()
    for _ in range(random.randrange(6)):
        if kind == 0: keys.add(text(random.randrange(4)))
        elif kind == 1: keys.add(random.choice(edges[:11]))
        else: keys.add(bytes(random.randrange(3) for _ in range(random.randrange(3))))
    return {key: value(depth + 1) for key in keys}
for v in edges + floats + [value(0) for _ in range(400)]:
    print(cbor2.dumps(v, canonical=True).hex())
)PY";

TEST(CborOracleTest, CanonicalEncodingsAgreeWithCbor2) {
  const std::string python = CBOR_TEST_PYTHON;
  // Tries the import first, so a machine without the package skips the test instead of failing it.
  if (std::system((python + " -c 'import cbor2' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "python3-cbor2 is not installed for " << python
                 << "; the canonical-encoding oracle cannot run";
  }
  std::optional<std::string> output =
      base::testing_oracle::RunScript(python, kOracleScript, "");
  ASSERT_TRUE(output.has_value());
  const std::vector<std::string> lines = base::testing_oracle::Lines(*output);
  // The script prints 19 edge integers, 16 floats and 400 random values, one per line, 435 in all.
  // Without this check, a script that printed little or nothing would let the loop pass with
  // hardly a case tested.
  ASSERT_GT(lines.size(), 400u);
  CborReaderConfig config;
  CborError error = CborError::kUnknown;
  config.error_out = &error;
  // The script prints floats both on their own and inside containers, so the reader has to be told
  // to take them.
  config.allow_floating_point = true;
  for (const std::string& hex : lines) {
    SCOPED_TRACE(hex);
    std::optional<CborValue> value = CborReader::Read(FromHex(hex), config);
    ASSERT_TRUE(value.has_value()) << CborErrorText(error);
    // The script opens no container below its fourth level, so the default nesting limit is never
    // reached.
    std::optional<std::vector<uint8_t>> written = CborWriter::Write(*value);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(ToHex(*written), hex);
  }
}

}  // namespace
}  // namespace cbor
