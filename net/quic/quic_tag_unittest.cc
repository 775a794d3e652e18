#include "net/quic/quic_tag.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

// Tags are read as connection options are written: comma-separated, spaces
// around each ignored, short ones padded with zero bytes, empty and
// overlong ones dropped; the letters come back without the padding.
TEST(QuicTagTest, ParseAndPrint) {
  EXPECT_EQ(MakeQuicTag('N', 'O', 'I', 'P'), 0x50494f4eu)
      << "the first letter is the low byte";
  const struct {
    const char* text;
    std::vector<std::string> tags;
  } kCases[] = {
      {"", {}},
      {"ORIG", {"ORIG"}},
      {" NOIP , DSNI", {"NOIP", "DSNI"}},
      {"AB,,TOOLONG,C", {"AB", "C"}},
      {",", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> printed;
    for (QuicTag tag : ParseQuicTagVector(c.text))
      printed.push_back(QuicTagToString(tag));
    EXPECT_EQ(c.tags, printed);
  }
  EXPECT_EQ(ParseQuicTagVector("AB").front(), MakeQuicTag('A', 'B', 0, 0));
}

}  // namespace
}  // namespace net
