/*
 * Builds HTTP/3 frames byte by byte and checks the ALPS encoder and parser against them. Entry()
 * nests inside Frame(), and both write their integers through VarInts(), so expected bytes and
 * test input share one encoding. The encoder is compared with exact bytes, the parser through a
 * table run by one loop.
 */
#include "net/quic/ngtcp2/quic_alps.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/quic/quic_varint.h"

namespace net {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string VarInts(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t value : values) AppendQuicVarInt(&out, value);
  return out;
}

// The length counts encoded payload bytes, not settings or entries, so a payload has to be
// complete before it is wrapped.
std::string Frame(uint64_t type, const std::string& payload) {
  return VarInts({type, payload.size()}) + payload;
}

std::string Entry(const std::string& origin, const std::string& value) {
  return VarInts({origin.size()}) + origin + VarInts({value.size()}) + value;
}

TEST(QuicAlpsTest, SettingsFrameCarriesThePairsInOrder) {
  EXPECT_EQ(Frame(0x04, VarInts({0x06, 262144, 0x01, 0})),
            EncodeAlpsSettings({{0x06, 262144}, {0x01, 0}}));
  // No settings still gives a whole frame, a type and a zero length, not an empty string.
  EXPECT_EQ(Frame(0x04, ""), EncodeAlpsSettings({}));
}

// ACCEPT_CH frames are read behind any other frame, each with its own
// entries; data without one gives no frame, an empty one a frame without
// entries, and data that does not split into whole frames and entries
// gives nothing.
TEST(QuicAlpsTest, AcceptChFramesOfTheServersData) {
  // The second value is empty, so the frame's last byte is that value's zero length. Dropping one
  // byte for "frame past the end" leaves the frame length one larger than what follows.
  const std::string accept_ch =
      Frame(0x89, Entry("https://a.test", "Sec-CH-UA-Model") +
                      Entry("https://b.test:8443", ""));
  const Entries a_and_b = {{"https://a.test", "Sec-CH-UA-Model"},
                           {"https://b.test:8443", ""}};
  const struct {
    const char* name;
    std::string data;
    // An empty list and nullopt are different results here: the first is readable data without
    // ACCEPT_CH, the second is data that was refused.
    std::optional<std::vector<Entries>> expected;
  } cases[] = {
      {"empty", "", std::vector<Entries>{}},
      {"settings only", Frame(0x04, VarInts({0x06, 100})), std::vector<Entries>{}},
      {"settings and an empty frame",
       Frame(0x04, VarInts({0x06, 100})) + Frame(0x89, ""),
       std::vector<Entries>{Entries{}}},
      {"behind settings and an unknown frame",
       Frame(0x04, VarInts({0x06, 100})) + Frame(0x21, "xyz") + accept_ch,
       std::vector<Entries>{a_and_b}},
      {"two frames", accept_ch + Frame(0x89, Entry("https://c.test", "DPR")),
       std::vector<Entries>{a_and_b, Entries{{"https://c.test", "DPR"}}}},
      {"an empty frame between two", accept_ch + Frame(0x89, "") + accept_ch,
       std::vector<Entries>{a_and_b, Entries{}, a_and_b}},
      {"frame past the end", accept_ch.substr(0, accept_ch.size() - 1), std::nullopt},
      {"entry without its value", Frame(0x89, VarInts({3}) + "abc"), std::nullopt},
      {"value past its frame", Frame(0x89, Entry("https://a.test", "x") + VarInts({2})),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, ParseAlpsAcceptCh(c.data));
  }
}

}  // namespace
}  // namespace net
