#include "net/base/network_text_conversion.h"

#include <unicode/uloc.h>

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(NetworkTextConversionTest, Latin1ToUtf8) {
  std::string out = "stale";
  EXPECT_TRUE(ConvertToUtf8AndNormalize("", "ISO-8859-1", &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(ConvertToUtf8AndNormalize("plain", "ISO-8859-1", &out));
  EXPECT_EQ(out, "plain");
  EXPECT_TRUE(ConvertToUtf8AndNormalize("caf\xE9 \xFF\xA3", "ISO-8859-1", &out));
  EXPECT_EQ(out, "caf\xC3\xA9 \xC3\xBF\xC2\xA3");
  // Every byte is a Latin-1 character, NUL included.
  EXPECT_TRUE(ConvertToUtf8AndNormalize(std::string_view("a\0b", 3),
                                        "iso-8859-1", &out));
  EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(NetworkTextConversionTest, NormalisesToFormC) {
  std::string out;
  // "e" and a combining acute accent become one "é".
  EXPECT_TRUE(ConvertToUtf8AndNormalize("e\xCC\x81", "UTF-8", &out));
  EXPECT_EQ(out, "\xC3\xA9");
  // The Angstrom sign becomes "Å".
  EXPECT_TRUE(ConvertToUtf8AndNormalize("\xE2\x84\xAB", "utf-8", &out));
  EXPECT_EQ(out, "\xC3\x85");
}

TEST(NetworkTextConversionTest, Failures) {
  std::string out = "stale";
  EXPECT_FALSE(ConvertToUtf8AndNormalize("abc", "no-such-charset", &out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(ConvertToUtf8AndNormalize("\xFF\xFE\xFD", "UTF-8", &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(ConvertToUtf8AndNormalize("\x81", "Shift_JIS", &out));
}

TEST(NetworkTextConversionTest, UpperCase) {
  std::u16string out;
  EXPECT_TRUE(UpperCaseUtf16(u"", &out));
  EXPECT_EQ(out, u"");
  EXPECT_TRUE(UpperCaseUtf16(u"User.Name-42", &out));
  EXPECT_EQ(out, u"USER.NAME-42");
  EXPECT_TRUE(UpperCaseUtf16(u"stra\u00DFe \u00E9t\u00E9 \u03C3", &out));
  EXPECT_EQ(out, u"STRASSE \u00C9T\u00C9 \u03A3");
  // Text that is not valid UTF-16 is upper-cased around its unpaired
  // surrogates, which stay; the old contents are replaced.
  out = u"stale";
  EXPECT_TRUE(UpperCaseUtf16(u"a\xD800" u"b\xDC00", &out));
  EXPECT_EQ(out, u"A\xD800" u"B\xDC00");
  // Longer than the text: the length is asked for again.
  EXPECT_TRUE(UpperCaseUtf16(u"\u00DF\u00DF\uFB00", &out));
  EXPECT_EQ(out, u"SSSSFF");
}

// NTLM keys are derived from the upper-cased user name, so a Turkish
// default locale must not turn "i" into a dotted capital.
TEST(NetworkTextConversionTest, UpperCaseIgnoresTheDefaultLocale) {
  const std::string before = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::u16string out;
  EXPECT_TRUE(UppercaseWithDefaultLocale(u"kirill", &out));
  EXPECT_EQ(out, u"KIRILL");
  status = U_ZERO_ERROR;
  uloc_setDefault(before.c_str(), &status);
}

}  // namespace
}  // namespace net
