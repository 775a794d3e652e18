/*
 * Checks the formatter's text and returned length together, first over a table of directives in a
 * roomy buffer, then with buffers too small for the output. The small-buffer cases mostly go
 * through Format, which puts a guard byte behind the space it offers.
 */
#include "base/debug/safe_format.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Formatted {
  std::string text;
  ssize_t result;
};

Formatted Format(const char* format, std::initializer_list<SafeFormatArg> args,
                 size_t size = 64) {
  // The extra '#' lies just past the size passed on, so a write one byte too far changes it.
  std::vector<char> buffer(size + 1, '#');
  ssize_t result =
      SafeFormat(buffer.data(), size, format, std::data(args), args.size());
  EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  // With size 0 nothing is written, not even a NUL, so the buffer must not be read as a string.
  return {size ? std::string(buffer.data()) : std::string(), result};
}

TEST(SafeFormatTest, Conversions) {
  int x = 0;
  const struct {
    const char* format;
    std::vector<SafeFormatArg> args;
    const char* text;
  } kCases[] = {
      {"%d", {int64_t{-5}}, "-5"},
      {"%05d", {int64_t{-5}}, "-0005"},
      {"%5d", {int64_t{-5}}, "   -5"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%d", {UINT64_MAX}, "18446744073709551615"},
      {"%d", {0}, "0"},
      {"%x", {uint8_t{255}}, "ff"},
      {"%x", {int8_t{-1}}, "ff"},
      {"%X", {uint8_t{255}}, "FF"},
      {"%x", {int32_t{-1}}, "ffffffff"},
      {"%o", {8}, "10"},
      {"%p", {reinterpret_cast<void*>(0x1a2b)}, "0x1A2B"},
      {"%08p", {reinterpret_cast<void*>(0x1a2b)}, "0x001A2B"},
      {"%8p", {reinterpret_cast<void*>(0x1a2b)}, "  0x1A2B"},
      {"%p", {int64_t{0}}, "0x0"},
      {"%p", {5}, "%p"},
      {"%s", {static_cast<const char*>(nullptr)}, "<NULL>"},
      {"%s", {int64_t{0}}, "<NULL>"},
      {"%4s|", {"ab"}, "  ab|"},
      {"%s", {7}, "%s"},
      {"%d", {"text"}, "%d"},
      {"%s", {&x}, "%s"},
      {"%c%3c", {'a', 'b'}, "a  b"},
      {"a%cb", {'\0'}, "a"},  // A NUL character ends the output.
      {"%d", {}, "%d"},
      {"%q", {1}, "%q"},
      {"100%%", {}, "100%"},
      {"%99999999999999999999d|%d", {1, 2}, "%d|2"},  // Width overflow.
      {"%d %s", {"wrong", "right"}, "%d right"},  // Wrong kind is consumed.
      {"%d %d", {1}, "1 %d"},  // A missing argument is not.
  };
  for (const auto& c : kCases) {
    // 64 bytes hold every expected text in the table, so the returned length has to equal the
    // length of the text.
    std::vector<char> buffer(64);
    ssize_t result = SafeFormat(buffer.data(), buffer.size(), c.format,
                                c.args.data(), c.args.size());
    EXPECT_EQ(std::string(buffer.data()), c.text) << c.format;
    // Also shows that the NUL character in "a%cb" is not counted: the result is 1.
    EXPECT_EQ(result, static_cast<ssize_t>(strlen(c.text))) << c.format;
  }
}

TEST(SafeFormatTest, TruncatesButCountsEverything) {
  // Four bytes hold "123" and the NUL, while the result counts all six digits.
  Formatted f = Format("%d", {123456}, 4);
  EXPECT_EQ(f.text, "123");
  EXPECT_EQ(f.result, 6);
  f = Format("%d", {int64_t{-5}}, 10);
  EXPECT_EQ(f.text, "-5");
  EXPECT_EQ(f.result, 2);
  // One byte has room for the NUL alone.
  f = Format("abc", {}, 1);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.result, 3);
  // Padding past the buffer is counted without being written one by one.
  f = Format("%999999999999d", {1}, 8);
  EXPECT_EQ(f.text, "       ");
  // The 999999999998 spaces and the one digit. Seven spaces fill the buffer, so the digit is
  // counted but does not appear.
  EXPECT_EQ(f.result, 999999999999);
  char unused = 'u';
  // Size 0 returns before the buffer is touched; not even a terminator is written, as the
  // unchanged 'u' shows.
  EXPECT_EQ(SafeFormat(&unused, 0, "x", nullptr, 0), -1);
  EXPECT_EQ(unused, 'u');
}

}  // namespace
}  // namespace base
