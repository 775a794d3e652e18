/*
 * Tests the streaming validator in three ways: a table of sequences at the edges of each rule,
 * chunks fed to one instance in a row, and a bulk comparison with base's check of whole texts. The
 * table runs each case in one call and again byte by byte, so a result that depends on where
 * chunks are cut shows up.
 */
#include "net/websockets/streaming_utf8_validator.h"

#include <string>
#include <vector>

#include "base/strings/utf_validation.h"
#include "gtest/gtest.h"

namespace net {
namespace {

constexpr auto kBoundary = Utf8ValidationResult::kValidAtBoundary;
constexpr auto kMid = Utf8ValidationResult::kValidMidCharacter;
constexpr auto kInvalid = Utf8ValidationResult::kInvalid;

TEST(StreamingUtf8ValidatorTest, Table) {
  const struct {
    // A std::string made from a literal stops at the first NUL, so a row cannot hold a 00 byte.
    // The literal before "a" is split because the hex escape would otherwise take that letter as
    // another digit.
    std::string bytes;
    Utf8ValidationResult result;
  } cases[] = {
      {"", kBoundary},
      {"plain \x7F", kBoundary},
      {"\xC3\xA9", kBoundary},
      {"\xC3", kMid},
      {"\xC0\x80", kInvalid},          // Overlong NUL.
      {"\xC1\xBF", kInvalid},
      {"\xC2\x80", kBoundary},
      {"\xE0\x9F\xBF", kInvalid},      // Overlong three-byte form.
      {"\xE0\xA0\x80", kBoundary},
      {"\xED\x9F\xBF", kBoundary},     // U+D7FF.
      {"\xED\xA0\x80", kInvalid},      // A surrogate.
      {"\xEF\xBF\xBE", kBoundary},     // Noncharacters are accepted.
      {"\xEF\xB7\x90", kBoundary},     // U+FDD0.
      {"\xF0\x8F\xBF\xBF", kInvalid},  // Overlong four-byte form.
      {"\xF0\x90\x80\x80", kBoundary},
      {"\xF4\x8F\xBF\xBF", kBoundary},  // U+10FFFF.
      {"\xF4\x90\x80\x80", kInvalid},   // Above it.
      {"\xF5\x80\x80\x80", kInvalid},
      {"\xFF", kInvalid},
      {"\x80", kInvalid},               // A lone continuation byte.
      {"\xE2\x82", kMid},
      {"\xE2\x82" "a", kInvalid},
      {"\xF0\x9F\x98", kMid},
  };
  for (const auto& c : cases) {
    StreamingUtf8Validator whole;
    EXPECT_EQ(c.result, whole.AddBytes(c.bytes.data(), c.bytes.size()))
        << testing::PrintToString(c.bytes);
    // Byte by byte ends the same, and never recovers from invalid.
    StreamingUtf8Validator split;
    // The empty case never enters the loop, so this start value is what gets compared.
    Utf8ValidationResult last = kBoundary;
    bool was_invalid = false;
    for (char byte : c.bytes) {
      last = split.AddBytes(&byte, 1);
      if (was_invalid) {
        EXPECT_EQ(kInvalid, last);
      }
      was_invalid = last == kInvalid;
    }
    EXPECT_EQ(c.result, last) << testing::PrintToString(c.bytes);
    // Ending mid-character counts as false here, just like invalid bytes.
    EXPECT_EQ(c.result == kBoundary, IsValidUtf8Text(c.bytes));
  }
}

TEST(StreamingUtf8ValidatorTest, StateCarriesOverChunksUntilReset) {
  StreamingUtf8Validator validator;
  EXPECT_EQ(kMid, validator.AddBytes("\xC3", 1));
  EXPECT_EQ(kMid, validator.AddBytes("", 0));
  EXPECT_EQ(kBoundary, validator.AddBytes("\xA9", 1));
  EXPECT_EQ(kMid, validator.AddBytes("\xE2\x82", 2));
  // After E2 82 one continuation byte is due, so an ASCII byte breaks the character.
  EXPECT_EQ(kInvalid, validator.AddBytes("a", 1));
  EXPECT_EQ(kInvalid, validator.AddBytes("valid", 5));
  validator.Reset();
  EXPECT_EQ(kBoundary, validator.AddBytes("valid", 5));
}

// Every sequence of up to three bytes from a set that crosses each range
// edge agrees with base's own whole-text check.
TEST(StreamingUtf8ValidatorTest, AgreesWithTheWholeTextCheck) {
  const std::vector<uint8_t> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                      0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                      0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                      0xFF};
  std::vector<std::string> texts = {""};
  for (int length = 0; length < 3; ++length) {
    // Collected apart, since growing texts while looping over it would invalidate the iterators.
    // With 25 edge bytes the list grows from 1 to 26, 676 and 17576 entries, shorter texts
    // repeated.
    std::vector<std::string> longer;
    for (const std::string& text : texts)
      for (uint8_t byte : edges) longer.push_back(text + char(byte));
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  for (const std::string& text : texts) {
    // The tails let a late lead byte finish: 41 F0 90 plus 80 80 is a letter and a whole four-byte
    // character.
    for (const std::string& tail : {std::string(), std::string("\x80"),
                                    std::string("\x80\x80")}) {
      const std::string full = text + tail;
      // EF BF BF, a noncharacter, is among the texts, so base's variant that accepts those is
      // needed.
      EXPECT_EQ(base::ValidateUtf8AllowingNoncharacters(full),
                IsValidUtf8Text(full))
          << testing::PrintToString(full);
    }
  }
}

}  // namespace
}  // namespace net
