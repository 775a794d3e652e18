/*
 * Runs ParseRanges and ComputeBounds over tables of cases, comparing parsed ranges through their
 * header text and resolved ones through their positions.
 */
#include "net/http/http_byte_range.h"

#include <vector>

#include "gtest/gtest.h"
#include "net/http/http_util.h"

namespace net {
namespace {

// Each range is followed by a space, the last one too, so the expected strings end in one.
std::string Describe(const std::vector<HttpByteRange>& ranges) {
  std::string text;
  for (const HttpByteRange& range : ranges) text += range.GetHeaderValue() + " ";
  return text;
}

TEST(HttpByteRangeTest, ParseRanges) {
  struct Case {
    const char* text;
    bool ok;
    const char* ranges;
  } cases[] = {
      {"bytes=0-99, -500, 1000-", true, "bytes=0-99 bytes=-500 bytes=1000- "},
      {" BYTES \t= 5-6,,7-8", true, "bytes=5-6 bytes=7-8 "},
      {"bytes=0-1,10-9,20-", false, "bytes=0-1 "},
      {"bytes=-", false, ""},
      {"bytes=-0", false, ""},
      {"bytes=", false, ""},
      {"items=0-1", false, ""},
      {"bytes 0-1", false, ""},
      {"bytes=a-1", false, ""},
  };
  // Ranges are compared on failure as well: "bytes=0-1,10-9,20-" fails at 10-9, but 0-1 is already
  // in the list and 20- is never reached.
  for (const Case& c : cases) {
    std::vector<HttpByteRange> ranges;
    EXPECT_EQ(HttpText::ParseRanges(c.text, &ranges), c.ok) << c.text;
    EXPECT_EQ(Describe(ranges), c.ranges) << c.text;
  }
  // The answer is about the ranges this value added, not the whole list.
  std::vector<HttpByteRange> filled = {HttpByteRange::Bounded(0, 9)};
  EXPECT_FALSE(HttpText::ParseRanges("bytes=", &filled));
  EXPECT_TRUE(HttpText::ParseRanges("bytes=20-29", &filled));
  EXPECT_EQ(Describe(filled), "bytes=0-9 bytes=20-29 ");
}

TEST(HttpByteRangeTest, ComputeBounds) {
  struct Case {
    HttpByteRange range;
    int64_t size;
    bool ok;
    int64_t first, last;
  } cases[] = {
      {HttpByteRange::Suffix(500), 100, true, 0, 99},
      {HttpByteRange::Suffix(10), 100, true, 90, 99},
      {HttpByteRange::Bounded(0, 999), 100, true, 0, 99},
      {HttpByteRange::Bounded(100, -1), 100, false, 100, -1},
      {HttpByteRange(), 100, true, 0, 99},
      {HttpByteRange::Bounded(5, 2), 100, false, 5, 2},
      {HttpByteRange(), -1, false, -1, -1},
  };
  // In failing cases the positions must be unchanged. A range from 100 in an entity of 100 bytes
  // fails, as the last position is 99.
  for (Case& c : cases) {
    EXPECT_EQ(c.range.ComputeBounds(c.size), c.ok) << c.range.GetHeaderValue();
    EXPECT_EQ(c.range.first_byte_position(), c.first);
    EXPECT_EQ(c.range.last_byte_position(), c.last);
  }
  HttpByteRange once = HttpByteRange::Bounded(0, 1);
  EXPECT_TRUE(once.ComputeBounds(10));
  // The same size again still fails, because bounds are computed once per range.
  EXPECT_FALSE(once.ComputeBounds(10));
}

}  // namespace
}  // namespace net
