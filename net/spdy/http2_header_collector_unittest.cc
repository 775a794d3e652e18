#include "net/spdy/http2_header_collector.h"

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

bool AllowedInValue(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

// Every byte value at every place of values that end inside, on and past
// an eight-byte boundary, among allowed neighbours that sit next to the
// edges of the rule (tab, space, tilde, 0x80, 0xff): the first byte the
// rule refuses is found, and only that one.
TEST(FirstInvalidFieldValueByteTest, FindsTheFirstRefusedByteAnywhere) {
  const char kNeighbours[] = {'a', '\t', ' ', '~', '\x80', '\xff'};
  for (char neighbour : kNeighbours) {
    for (size_t length = 1; length <= 19; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string value(length, neighbour);
          value[at] = static_cast<char>(byte);
          const size_t expected =
              AllowedInValue(static_cast<unsigned char>(byte))
                  ? std::string_view::npos
                  : at;
          ASSERT_EQ(expected, FirstInvalidFieldValueByte(value))
              << "byte " << byte << " at " << at << " of " << length
              << ", neighbour " << static_cast<int>(neighbour);
        }
      }
    }
  }
}

TEST(FirstInvalidFieldValueByteTest, ReportsTheEarlierOfTwoRefusedBytes) {
  const struct {
    std::string value;
    size_t expected;
  } cases[] = {
      {"", std::string_view::npos},
      {std::string("abc\x7f" "defgh\x01", 10), 3},
      {std::string("abcdefg\0\n", 9), 7},
      {std::string("\x80\xff\t\x1f\x7f", 5), 3},
      {std::string(16, 'x') + "\r\n", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, FirstInvalidFieldValueByte(c.value));
  }
}

}  // namespace
}  // namespace net
