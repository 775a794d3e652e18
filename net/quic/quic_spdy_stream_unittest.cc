/*
 * Runs header lists through CopyAndValidateHeaders and checks the verdict, the content length and
 * what reached the block.
 */
#include "net/quic/quic_spdy_stream.h"

#include "gtest/gtest.h"

namespace net {
namespace {

// The response header builder treats a NUL as fatal, so the library's
// copy refuses what may not reach it.
TEST(QuicHeaderValidationTest, RefusesWhatHeadersMayNotCarry) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // The `s` suffix keeps a NUL inside the string; a plain literal would be cut at it and the
    // case would test nothing.
    QuicHeaderList list;
    bool valid;
    int64_t content_length;
  } cases[] = {
      {"plain", {{":status", "200"}, {"server", "x"}}, true, -1},
      {"content-length", {{":status", "200"}, {"content-length", "12"}}, true,
       12},
      {"NUL in value", {{"server", "a\0b"s}}, false, -1},
      {"NUL in name", {{"ser\0ver"s, "a"}}, false, -1},
      {"CR in value", {{"server", "a\rb"}}, false, -1},
      {"LF in value", {{"server", "a\nb"}}, false, -1},
      {"LF in name", {{"ser\nver", "a"}}, false, -1},
      {"CR in name", {{"ser\rver", "a"}}, false, -1},
      {"NUL last in a value", {{":status", "200"}, {"server", "ab\0"s}}, false,
       -1},
      {"upper-case name", {{"Server", "a"}}, false, -1},
      {"empty name", {{"", "a"}}, false, -1},
      {"content-length not a number", {{"content-length", "1x"}}, false, -1},
      {"content-length values differ",
       {{"content-length", "1"}, {"content-length", "2"}}, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Http2HeaderBlock block;
    // Starting from 99 shows that -1 is really written when the header is absent.
    int64_t content_length = 99;
    EXPECT_EQ(c.valid, CopyAndValidateHeaders(c.list, &content_length, &block));
    if (c.valid) {
      EXPECT_EQ(c.content_length, content_length);
      // Sizes match because no valid case repeats a name.
      EXPECT_EQ(c.list.size(), block.size());
    } else {
      // Holds even where a good `:status` precedes the bad field, so no partial copy gets out.
      EXPECT_TRUE(block.empty());
    }
  }
}

}  // namespace
}  // namespace net
