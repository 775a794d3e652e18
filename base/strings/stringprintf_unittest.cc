#include "base/strings/stringprintf.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

__attribute__((format(printf, 2, 3))) void Append(std::string* dst,
                                                  const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  AppendPrintfV(dst, format, ap);
  va_end(ap);
}

TEST(AppendPrintfVTest, AppendsToExistingText) {
  std::string text = "x=";
  Append(&text, "%d, %s, %.2f", 42, "abc", 1.5);
  EXPECT_EQ(text, "x=42, abc, 1.50");
  Append(&text, "%s", "");
  EXPECT_EQ(text, "x=42, abc, 1.50");
}

// Results of 1024 characters or more no longer fit the stack buffer and take
// a second formatting pass.
TEST(AppendPrintfVTest, LongResultsAreAppendedWhole) {
  for (int width : {1023, 1024, 5000}) {
    std::string text = "<";
    Append(&text, "%*d|%s", width, 7, "end");
    ASSERT_EQ(text.size(), 1u + static_cast<size_t>(width) + 4) << width;
    EXPECT_EQ(text.front(), '<');
    EXPECT_EQ(text.substr(text.size() - 5), "7|end");
    EXPECT_EQ(text.find_first_not_of(' ', 1), static_cast<size_t>(width));
  }
}

TEST(AppendPrintfVTest, ResultsAbove32MiBAppendNothing) {
  constexpr int kLimit = 32 * 1024 * 1024;
  std::string text = "keep";
  Append(&text, "%*d", kLimit, 1);  // Needs kLimit + 1 bytes.
  EXPECT_EQ(text, "keep");

  Append(&text, "%*d", kLimit - 1, 1);
  EXPECT_EQ(text.size(), 4u + kLimit - 1);
}

TEST(AppendPrintfVTest, FormattingErrorAppendsNothingAndKeepsErrno) {
  // In the C locale a non-ASCII wide character cannot be converted.
  const wchar_t kWide[] = {0x4E16, 0};
  std::string text = "keep";
  errno = 1234;
  Append(&text, "%ls", kWide);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(errno, 1234);

  Append(&text, "%d", 5);
  EXPECT_EQ(text, "keep5");
  EXPECT_EQ(errno, 1234);
}

}  // namespace
}  // namespace base
