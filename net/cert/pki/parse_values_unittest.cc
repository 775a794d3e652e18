/*
 * Checks the DER value parsers, the time and string conversions and the Parser reader, mostly with
 * tables of encoded bytes and expected results. Most rows pair an accepted encoding with near
 * misses that break a single rule, such as minimal length, padding or range. Outputs are compared
 * only where success is expected. Inputs are views, so the strings behind them have to stay alive
 * while a parser or a parsed value uses them.
 */
#include "net/cert/pki/parse_values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/cert/pki/parser.h"

namespace net::pki::der {
namespace {

using namespace std::string_view_literals;

// Wraps without copying. A plain literal converted to string_view stops at its first NUL, so
// inputs holding a zero octet are written with the sv suffix or as a std::string with an explicit
// length.
Input Bytes(std::string_view bytes) { return Input(bytes); }

TEST(ParseValuesTest, BoolIsDerStrict) {
  struct Case {
    std::string_view bytes;
    bool ok;
    bool value;
  } cases[] = {
      {"\x00"sv, true, false}, {"\xff", true, true}, {"\x01", false, false},
      {"", false, false},    {"\xff\xff", false, false},
  };
  for (const Case& c : cases) {
    // Starts from the opposite of the expected value, so a ParseBool that returned true without
    // writing its output would be caught.
    bool value = !c.value;
    EXPECT_EQ(ParseBool(Bytes(c.bytes), &value),
              c.ok);
    if (c.ok) { EXPECT_EQ(value, c.value); }
  }
}

// The rows sit on both sides of the sign-octet rule. 00 80 is the shortest form of 128, since 80
// alone is negative, while in 00 7F and FF 80 the first octet is redundant.
TEST(ParseValuesTest, IntegersMustBeMinimal) {
  struct Case {
    std::string bytes;
    bool valid;
    bool negative;
    bool fits_uint64;
    uint64_t value;
  } cases[] = {
      {std::string("\x00", 1), true, false, true, 0},
      {"\x7f", true, false, true, 127},
      {std::string("\x00\x80", 2), true, false, true, 128},
      {std::string("\x00\x7f", 2), false, false, false, 0},
      {"\xff\x80", false, false, false, 0},
      {"\x80", true, true, false, 0},
      {"", false, false, false, 0},
      {std::string("\x00\xff\xff\xff\xff\xff\xff\xff\xff", 9), true, false,
       true, UINT64_MAX},
      {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9), true, false, false, 0},
  };
  // One table drives both functions, because valid and representable differ: 80 is a valid INTEGER
  // but negative, and 01 followed by eight 00 is valid but equals 2^64.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    bool negative = false;
    EXPECT_EQ(IsValidInteger(Bytes(c.bytes), &negative), c.valid);
    if (c.valid) { EXPECT_EQ(negative, c.negative); }
    uint64_t value = 0;
    EXPECT_EQ(ParseUint64(Bytes(c.bytes), &value), c.fits_uint64);
    if (c.fits_uint64) { EXPECT_EQ(value, c.value); }
  }
}

// The first octet of each input counts the unused low bits of the last one. With 07 80 a single
// bit is used; 07 81 differs only in a bit that must be zero.
TEST(ParseValuesTest, BitStrings) {
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {std::string("\x00", 1), true},          // empty
      {"\x01", false},                         // unused bits without octets
      {std::string("\x07\x80", 2), true},      // one bit
      {std::string("\x07\x81", 2), false},     // an unused bit is set
      {std::string("\x08\x00", 2), false},     // more than 7 unused bits
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBitString(Bytes(c.bytes)).has_value(), c.ok)
        << testing::PrintToString(c.bytes);
  }
  // The bit string views these bytes: they must outlive it.
  const std::string encoded("\x06\x05\x40", 3);
  const std::optional<BitString> bits = ParseBitString(Bytes(encoded));
  ASSERT_TRUE(bits);
  // The octets are 05 40, or 00000101 01000000 with bit 0 leftmost, so bits 5, 7 and 9 are set.
  // Six unused bits make bit 9 the last real one.
  EXPECT_FALSE(bits->AssertsBit(0));
  EXPECT_TRUE(bits->AssertsBit(5));
  EXPECT_TRUE(bits->AssertsBit(7));
  EXPECT_TRUE(bits->AssertsBit(9));
  // Bit 10 lies in the unused part and bit 100 beyond the octets; both must read as unset rather
  // than go out of bounds.
  EXPECT_FALSE(bits->AssertsBit(10));
  EXPECT_FALSE(bits->AssertsBit(100));
}

TEST(ParseValuesTest, OidsMustBeMinimalBase128) {
  EXPECT_TRUE(IsValidOid(Bytes("\x55\x04\x03")));
  EXPECT_FALSE(IsValidOid(Bytes("")));
  EXPECT_FALSE(IsValidOid(Bytes("\x55\x84")));      // truncated arc
  EXPECT_FALSE(IsValidOid(Bytes("\x55\x80\x01")));  // padded arc
  // The first octet packs two arcs: 0x55 is 85 = 2 * 40 + 5, hence "2.5". The zero octet at the
  // end is a complete arc, so the input length must be explicit.
  EXPECT_EQ(OidToText(Bytes("\x55\x1d\x20\x00"sv)), "2.5.29.32.0");
}

// The first two rows pin the century pivot, 49 being 2049 and 50 being 1950. Among the failures,
// "2050-101000000Z" has the right length of 15, so it reaches the digit check and shows that a
// sign is not taken as part of a month. The year 2100 row tests the century exception to leap
// years.
TEST(ParseValuesTest, TimeForms) {
  struct Case {
    Tag tag;
    std::string_view text;
    bool ok;
    GeneralizedTime time;
  } cases[] = {
      {kUtcTime, "491231235959Z", true, {2049, 12, 31, 23, 59, 59}},
      {kUtcTime, "500101000000Z", true, {1950, 1, 1, 0, 0, 0}},
      {kUtcTime, "000229000000Z", true, {2000, 2, 29, 0, 0, 0}},
      {kUtcTime, "010229000000Z", false, {}},   // not a leap year
      {kUtcTime, "4912312359Z", false, {}},     // no seconds
      {kUtcTime, "491231235959+0000", false, {}},
      {kUtcTime, "491231235960Z", false, {}},   // leap second
      {kGeneralizedTime, "20500101000000Z", true, {2050, 1, 1, 0, 0, 0}},
      {kGeneralizedTime, "99991231235959Z", true, {9999, 12, 31, 23, 59, 59}},
      {kGeneralizedTime, "21000229000000Z", false, {}},
      {kGeneralizedTime, "20500101000000.5Z", false, {}},
      {kGeneralizedTime, "20501301000000Z", false, {}},
      {kGeneralizedTime, "2050010100000Z", false, {}},
      {kGeneralizedTime, "20500101240000Z", false, {}},
      {kGeneralizedTime, "2050-101000000Z", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GeneralizedTime time;
    const bool ok = c.tag == kUtcTime ? ParseUTCTime(Bytes(c.text), &time)
                                      : ParseGeneralizedTime(Bytes(c.text), &time);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) { EXPECT_EQ(time, c.time); }
  }
}

// Each row is converted in both directions, so the two calendar routines are checked against fixed
// numbers and not merely against each other. The rows include a time just before the epoch, a leap
// day in 1600, a count past 32 signed bits, and both ends of the supported years.
TEST(ParseValuesTest, PosixTimeConversions) {
  struct Case {
    GeneralizedTime time;
    int64_t seconds;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2000, 3, 1, 0, 0, 0}, 951868800},
      {{2038, 1, 19, 3, 14, 8}, 2147483648},
      {{1600, 2, 29, 12, 0, 0}, -11670955200},
      {{0, 1, 1, 0, 0, 0}, -62167219200},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    int64_t seconds = 0;
    ASSERT_TRUE(GeneralizedTimeToPosixTime(c.time, &seconds));
    EXPECT_EQ(seconds, c.seconds);
    GeneralizedTime time;
    ASSERT_TRUE(PosixTimeToGeneralizedTime(c.seconds, &time));
    EXPECT_EQ(time, c.time);
  }
  GeneralizedTime time;
  // One second past 9999-12-31T23:59:59Z and one second before 0000-01-01T00:00:00Z, the nearest
  // inputs that must fail.
  EXPECT_FALSE(PosixTimeToGeneralizedTime(253402300800, &time));
  EXPECT_FALSE(PosixTimeToGeneralizedTime(-62167219201, &time));
  // The extremes must be turned away before the calendar arithmetic sees them.
  EXPECT_FALSE(PosixTimeToGeneralizedTime(INT64_MAX, &time));
  EXPECT_FALSE(PosixTimeToGeneralizedTime(INT64_MIN, &time));
  int64_t seconds;
  EXPECT_FALSE(GeneralizedTimeToPosixTime({2001, 2, 29, 0, 0, 0}, &seconds));
}

TEST(ParseValuesTest, EncodeTimes) {
  uint8_t generalized[kGeneralizedTimeLength];
  // A three-digit year shows the zero padding: 812 is written as 0812.
  ASSERT_TRUE(EncodeGeneralizedTime({812, 3, 4, 5, 6, 7}, generalized));
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(generalized),
                             sizeof generalized),
            "08120304050607Z");
  uint8_t utc[kUTCTimeLength];
  ASSERT_TRUE(EncodeUTCTime({2049, 12, 31, 23, 59, 59}, utc));
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(utc), sizeof utc),
            "491231235959Z");
  // 2050 is a valid time but the first year past what two digits can carry, so only the UTCTime
  // encoder refuses it. Month 13 below fails for the time itself.
  EXPECT_FALSE(EncodeUTCTime({2050, 1, 1, 0, 0, 0}, utc));
  EXPECT_FALSE(EncodeGeneralizedTime({2050, 13, 1, 0, 0, 0}, generalized));
}

// Function pointers let one table cover the string types. Rows contrast them on similar input:
// "a@b" passes as IA5String but not as PrintableString. Among the UTF-8 failures, C0 80 is stopped
// at its lead octet, while ED A0 80 and F4 90 80 80 must first be decoded, to U+D800 and U+110000.
TEST(ParseValuesTest, StringTypesBecomeUtf8) {
  using Parse = bool (*)(Input, std::string*);
  struct Case {
    Parse parse;
    std::string bytes;
    bool ok;
    std::string_view utf8;
  } cases[] = {
      {ParseTeletexStringAsLatin1, "caf\xe9", true, "caf\xc3\xa9"},
      {ParseBmpString, std::string("\x00\x41\x20\xac", 4), true,
       "A\xe2\x82\xac"},
      {ParseBmpString, std::string("\x00\x41\x00", 3), false, ""},
      {ParseBmpString, std::string("\xd8\x00", 2), false, ""},  // surrogate
      {ParseUniversalString, std::string("\x00\x01\xd5\x18", 4), true,
       "\xf0\x9d\x94\x98"},
      {ParseUniversalString, std::string("\x00\x11\x00\x00", 4), false, ""},
      {ParseUniversalString, std::string("\x00\x00\x41", 3), false, ""},
      {ParsePrintableString, "Ab 09'()+,-./:=?", true, "Ab 09'()+,-./:=?"},
      {ParsePrintableString, "a@b", false, ""},
      {ParsePrintableString, "a*b", false, ""},
      {ParseIA5String, "a@b", true, "a@b"},
      {ParseIA5String, "\x80", false, ""},
      {ParseVisibleString, "a\x01", false, ""},
      {ParseUtf8String, "\xc3\xa9", true, "\xc3\xa9"},
      {ParseUtf8String, "\xc0\x80", false, ""},          // overlong
      {ParseUtf8String, "\xed\xa0\x80", false, ""},      // surrogate
      {ParseUtf8String, "\xf4\x90\x80\x80", false, ""},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::string out;
    // The odd-sized BMPString and UniversalString rows end in the middle of a character and must
    // fail without a read past the end.
    EXPECT_EQ(c.parse(Bytes(c.bytes), &out), c.ok);
    if (c.ok) { EXPECT_EQ(out, c.utf8); }
  }
}

// Only the first row is a proper OCTET STRING TLV. The others fail in the header or because the
// stated length, 2, exceeds the single octet left.
TEST(ParserTest, RefusesWhatIsNotDer) {
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {std::string("\x04\x01\x00", 3), true},
      {std::string("\x04\x81\x01\x00", 4), false},  // long form for 1
      {std::string("\x24\x80\x04\x00\x00\x00", 6), false},  // indefinite
      {std::string("\x04\x02\x00", 3), false},      // truncated
      {std::string("\x04", 1), false},
  };
  for (const Case& c : cases) {
    Parser parser(Bytes(c.bytes));
    Input value;
    EXPECT_EQ(parser.ReadTag(kOctetString, &value), c.ok)
        << testing::PrintToString(c.bytes);
  }
}

// The bytes are a SEQUENCE of length 6 holding the INTEGER 5 (02 01 05) and a context-specific
// primitive element numbered 1 with content 07 (81 01 07).
TEST(ParserTest, OptionalAndConstructedElements) {
  const std::string bytes("\x30\x06\x02\x01\x05\x81\x01\x07", 8);
  Parser outer(Bytes(bytes));
  Parser sequence;
  ASSERT_TRUE(outer.ReadSequence(&sequence));
  EXPECT_FALSE(outer.HasMore());
  std::optional<Input> absent;
  // The INTEGER comes next, so the optional element is absent. That counts as success and must
  // consume nothing, or the ReadUint8 below would miss the 5.
  ASSERT_TRUE(sequence.ReadOptionalTag(ContextSpecificPrimitive(1), &absent));
  EXPECT_FALSE(absent);
  uint8_t value = 0;
  ASSERT_TRUE(sequence.ReadUint8(&value));
  EXPECT_EQ(value, 5);
  std::optional<Input> present;
  ASSERT_TRUE(sequence.ReadOptionalTag(ContextSpecificPrimitive(1), &present));
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, Bytes("\x07"));
  EXPECT_FALSE(sequence.HasMore());
  Input raw;
  Parser again(Bytes(bytes));
  // A raw read keeps the header, so it returns all eight octets and not just the content.
  ASSERT_TRUE(again.ReadRawTLV(&raw));
  EXPECT_EQ(raw, Bytes(bytes));
  // A primitive tag never opens a nested parser.
  Parser primitive(Bytes(std::string("\x04\x00", 2)));
  Parser nested;
  EXPECT_FALSE(primitive.ReadConstructed(kOctetString, &nested));
}

}  // namespace
}  // namespace net::pki::der
