/*
 * Checks both conversion directions under a UTF-8 locale and under the plain C locale. The locale
 * belongs to the whole process, so each test puts the previous one back.
 */
#include "base/strings/sys_string_conversions.h"

#include <clocale>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

// Switches LC_CTYPE for one test and restores it afterwards.
class SystemMultibyteTest : public testing::Test {
 protected:
  void SetUp() override {
    // The name is copied because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
      GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(SystemMultibyteTest, RoundTripsUnderUtf8) {
  // The s suffix keeps the text after the embedded NUL. The byte form is 1 + 2 + 1 + 4 = 8 bytes
  // long.
  const std::wstring wide = L"a\u00E9\0\U0001F600"s;
  const std::string bytes = "a\xC3\xA9\0\xF0\x9F\x98\x80"s;
  EXPECT_EQ(WideToSystemMultibyte(wide), bytes);
  EXPECT_EQ(SystemMultibyteToWide(bytes), wide);
  EXPECT_EQ(SystemMultibyteToWide(""), L"");
  EXPECT_EQ(WideToSystemMultibyte(L""), "");
  EXPECT_EQ(SystemMultibyteToWide("\0"s), L"\0"s);
}

TEST_F(SystemMultibyteTest, ErrorsGiveEmptyText) {
  EXPECT_EQ(SystemMultibyteToWide("ok\xFFok"), L"");
  EXPECT_EQ(SystemMultibyteToWide("ok\xE2\x82"), L"");  // Incomplete end.
  // 0xD800 is a lone surrogate, which UTF-8 can't encode.
  EXPECT_EQ(WideToSystemMultibyte(std::wstring(1, wchar_t(0xD800))), "");
}

TEST(SystemMultibyteAsciiTest, CLocaleRefusesNonAscii) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "C"));
  EXPECT_EQ(WideToSystemMultibyte(L"abc"), "abc");
  EXPECT_EQ(SystemMultibyteToWide("abc"), L"abc");
  EXPECT_EQ(WideToSystemMultibyte(L"\u00E9"), "");
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace base
