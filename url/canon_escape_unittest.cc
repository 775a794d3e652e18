/*
 * Checks the output buffers first, for growth, insertion, truncation and the size limit, and then
 * the escaping and decoding routines that write into them. Inputs are chosen around the edges:
 * broken UTF-8, lone surrogates, cut-off escapes and text long enough for the block copy. Most
 * tests use a 64-unit inline buffer and compare its whole content at the end.
 */
#include "url/canon_escape.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"

namespace url {
namespace {

std::string Str(const CanonOutputBuffer& out) { return std::string(out.view()); }

TEST(CanonOutputTest, GrowsPastInlineStorageKeepingContent) {
  InlineCanonOutput<64> out;
  EXPECT_EQ(out.capacity(), 64u);
  std::string expected;
  // 200 characters overrun the inline storage twice, and the repeating alphabet would show bytes
  // lost or misplaced while moving.
  for (int i = 0; i < 200; ++i) {
    out.push_back(static_cast<char>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(Str(out), expected);
  EXPECT_EQ(out.capacity(), 256u);  // 64 doubled twice.
  out.Append("xyz", 3);
  // Inserting at 0 has to shift the existing 203 characters up by two.
  out.Insert(0, "/.", 2);
  EXPECT_EQ(Str(out), "/." + expected + "xyz");
  out.set_length(2);
  EXPECT_EQ(Str(out), "/.");
}

TEST(CanonOutputTest, StringOutputAppendsAfterExistingText) {
  std::string text = "ab";
  StringCanonOutput out(&text);
  out.push_back('c');
  // The string is read only after Complete(), here and below.
  out.Complete();
  EXPECT_EQ(text, "abc");

  // Starts from an empty string, so the 100 characters need room that the text itself did not
  // provide.
  std::string empty;
  StringCanonOutput grow(&empty);
  grow.Append(std::string(100, 'x'));
  grow.Complete();
  EXPECT_EQ(empty, std::string(100, 'x'));
}

TEST(CanonOutputTest, ReserveForAddsSlack) {
  InlineCanonOutput<64> out;
  out.ReserveFor(10);
  EXPECT_EQ(out.capacity(), 64u);  // Already enough.
  out.ReserveFor(100);
  // The buffer is empty, so the 108 is the requested 100 plus 8 extra.
  EXPECT_EQ(out.capacity(), 108u);
}

// A buffer whose capacity claims to be huge, to reach the growth limit
// without allocating gigabytes.
class HugeClaimOutput : public CanonOutputBuffer {
 public:
  // Length equals capacity, so the very next push_back has to ask for growth.
  HugeClaimOutput() {
    data_ = storage_;
    capacity_ = 0x40000000;  // Above the doublable limit.
    length_ = 0x40000000;
  }
  // Records the call instead of allocating, which lets the test see whether growth was attempted.
  void Resize(size_t) override { resized_ = true; }
  bool resized_ = false;

 private:
  char storage_[1];
};

// Past the limit the character is dropped: no Resize, and the length stays as it was. There is no
// error result to check, so these two values are the evidence.
TEST(CanonOutputTest, GrowthFailsSilentlyAtTheLimit) {
  HugeClaimOutput out;
  out.push_back('x');
  EXPECT_FALSE(out.resized_);
  EXPECT_EQ(out.length(), 0x40000000u);
}

TEST(CanonEscapeTest, EscapedChars) {
  InlineCanonOutput<64> out;
  AppendEscapedChar(0x0A, &out);
  AppendEscapedChar(0xE9, &out);
  EXPECT_EQ(Str(out), "%0A%E9");

  InlineCanonOutput<64> utf8;
  AppendUTF8EscapedChar(0xE9, &utf8);
  // Covers the UTF-8 lengths: U+1F600 takes four bytes, U+00E9 two, "A" one and U+20AC three.
  AppendUTF8EscapedChar(0x1F600, &utf8);
  AppendUTF8EscapedChar('A', &utf8);
  AppendUTF8EscapedChar(0x20AC, &utf8);
  EXPECT_EQ(Str(utf8), "%C3%A9%F0%9F%98%80%41%E2%82%AC");
}

// In the first case 0xC3 announces a second byte that "(" cannot be. The "(" must survive after
// the replacement character and not be swallowed with it.
TEST(CanonEscapeTest, AppendStringOfType) {
  struct Case {
    std::string input;
    uint8_t mask;
    const char* expected;
  } cases[] = {
      {"\xC3\x28", QUERY_SAFE, "%EF%BF%BD("},
      {"a b\"#'<>c", QUERY_SAFE, "a%20b%22%23%27%3C%3Ec"},
      {"\xC3\xA9", QUERY_SAFE, "%C3%A9"},
      {"u:p@h", USERINFO_SAFE, "u%3Ap%40h"},
      {"a!$%&()*+,-._~", USERINFO_SAFE, "a!$%&()*+,-._~"},
      {"a/b", COMPONENT_SAFE, "a%2Fb"},
  };
  for (const auto& c : cases) {
    InlineCanonOutput<64> out;
    AppendStringOfType(c.input, c.mask, &out);
    EXPECT_EQ(Str(out), c.expected) << c.input;
  }
}

TEST(CanonEscapeTest, QueryFastPathMatchesPerByteResult) {
  // Long inputs take the block path; the result must not change.
  const std::string plain(48, 'q');
  // The text is 104 bytes, over the threshold of 50. Three blocks of 16 cover the first run of
  // "q"; the fourth block holds a space, so the second run goes through the per-byte loop.
  const std::string input = plain + "a b<c>" + plain + "\xC3\xA9";
  InlineCanonOutput<64> out;
  AppendStringOfType(input, QUERY_SAFE, &out);
  EXPECT_EQ(Str(out), plain + "a%20b%3Cc%3E" + plain + "%C3%A9");
}

TEST(CanonEscapeTest, InvalidNarrowString) {
  InlineCanonOutput<64> out;
  // The explicit length 7 counts the bytes up to and including 0xFF.
  AppendInvalidNarrowString(std::string_view("a b\x7F\xC3\xA9\xFF", 7), &out);
  EXPECT_EQ(Str(out), "a%20b%7F%C3%A9%EF%BF%BD");

  InlineCanonOutput<64> wide;
  // 0xD800 is a high surrogate with no partner. It becomes U+FFFD, and the "x" after it is kept.
  AppendInvalidNarrowString(std::u16string_view(u"\u00e9\n\xD800x"), &wide);
  EXPECT_EQ(Str(wide), "%C3%A9%0A%EF%BF%BDx");
}

TEST(CanonEscapeTest, ReadUTFCharLossy) {
  const char text[] = "\xF0\x9F\x98\x80\xC3";
  size_t index = 0;
  char32_t code_point = 0;
  EXPECT_TRUE(ReadUTFCharLossy(text, 5, &index, &code_point));
  EXPECT_EQ(code_point, 0x1F600u);
  // The index rests on the fourth byte, not past it, as the calling loops expect.
  EXPECT_EQ(index, 3u);
  // Position 4 holds a lead byte with nothing after it, so the sequence is cut off by the end of
  // the text.
  index = 4;
  EXPECT_FALSE(ReadUTFCharLossy(text, 5, &index, &code_point));
  EXPECT_EQ(code_point, kUnicodeReplacementCharacter);

  const char16_t pair[] = u"\U0001F600";
  index = 0;
  EXPECT_TRUE(ReadUTFCharLossy(pair, 2, &index, &code_point));
  EXPECT_EQ(code_point, 0x1F600u);
  EXPECT_EQ(index, 1u);
}

TEST(CanonEscapeTest, ConvertUTF8ToUTF16) {
  InlineCanonOutput16 out;
  EXPECT_TRUE(ConvertUTF8ToUTF16("a\xC3\xA9\xF0\x9F\x98\x80", &out));
  EXPECT_EQ(std::u16string(out.view()), u"a\u00e9\U0001F600");

  InlineCanonOutput16 bad;
  // The literal is split because "b" would otherwise be read as a further digit of the hexadecimal
  // escape.
  EXPECT_FALSE(ConvertUTF8ToUTF16("a\xFF" "b", &bad));
  EXPECT_EQ(std::u16string(bad.view()), u"a\uFFFDb");
}

TEST(CanonEscapeTest, DecodeEscaped) {
  const char text[] = "%4a%4g%4";
  size_t index = 0;
  unsigned char value = 0;
  EXPECT_TRUE(DecodeEscaped(text, 8, &index, &value));
  EXPECT_EQ(value, 0x4A);
  EXPECT_EQ(index, 2u);
  // "%4g" fails on its second digit, and the index must stay put so that a caller can copy the "%"
  // literally.
  index = 3;
  EXPECT_FALSE(DecodeEscaped(text, 8, &index, &value));
  EXPECT_EQ(index, 3u);
  // Only two characters remain here, fewer than the three an escape needs.
  index = 6;
  EXPECT_FALSE(DecodeEscaped(text, 8, &index, &value));  // Too short.
}

TEST(CanonEscapeTest, DecodeURLEscapeSequences) {
  EXPECT_EQ(DecodeURLEscapeSequences("%41%zz%4", DecodeURLMode::UTF8_ONLY),
            "A%zz%4");
  // Two escapes join into one character before the text is read as UTF-8.
  EXPECT_EQ(DecodeURLEscapeSequences("%C3%A9x", DecodeURLMode::UTF8_ONLY),
            "\xC3\xA9x");

  InlineCanonOutput16 isomorphic;
  // 0xE9 alone is not valid UTF-8, so this mode maps the byte straight to U+00E9; the other mode
  // below gives U+FFFD.
  DecodeURLEscapeSequences("%E9", DecodeURLMode::UTF8_OR_ISOMORPHIC,
                           &isomorphic);
  EXPECT_EQ(std::u16string(isomorphic.view()), u"\u00e9");

  InlineCanonOutput16 utf8_only;
  DecodeURLEscapeSequences("%E9", DecodeURLMode::UTF8_ONLY, &utf8_only);
  EXPECT_EQ(std::u16string(utf8_only.view()), u"\uFFFD");

  // The isomorphic fallback replaces the whole call's output, not just the
  // bad sequence, and keeps what the buffer held before.
  InlineCanonOutput16 mixed;
  mixed.push_back(u'>');
  DecodeURLEscapeSequences("%C3%A9%E9", DecodeURLMode::UTF8_OR_ISOMORPHIC,
                           &mixed);
  EXPECT_EQ(std::u16string(mixed.view()), u">\u00c3\u00a9\u00e9");
}

TEST(CanonEscapeTest, CharClassTable) {
  EXPECT_TRUE(IsCharOfType('!', QUERY_SAFE));
  EXPECT_FALSE(IsCharOfType('\'', QUERY_SAFE));
  EXPECT_FALSE(IsCharOfType(' ', QUERY_SAFE));
  EXPECT_TRUE(IsCharOfType('x', IPV4_CHAR));
  EXPECT_FALSE(IsCharOfType('g', IPV4_CHAR));
  EXPECT_TRUE(IsCharOfType('7', OCT_DIGIT));
  EXPECT_FALSE(IsCharOfType('8', OCT_DIGIT));
  // The argument is negative where char is signed, so this also checks that IsCharOfType converts
  // to unsigned before it indexes the table.
  EXPECT_FALSE(IsCharOfType(static_cast<char>(0xE9), HEX_DIGIT));
  for (int c = 0x80; c < 0x100; ++c)
    EXPECT_EQ(UrlCharClassTable[c], 0) << c;
}

}  // namespace
}  // namespace url
