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

std::string Frame(uint64_t type, const std::string& payload) {
  return VarInts({type, payload.size()}) + payload;
}

std::string Entry(const std::string& origin, const std::string& value) {
  return VarInts({origin.size()}) + origin + VarInts({value.size()}) + value;
}

TEST(QuicAlpsTest, SettingsFrameCarriesThePairsInOrder) {
  EXPECT_EQ(Frame(0x04, VarInts({0x06, 262144, 0x01, 0})),
            EncodeAlpsSettings({{0x06, 262144}, {0x01, 0}}));
  EXPECT_EQ(Frame(0x04, ""), EncodeAlpsSettings({}));
}

// ACCEPT_CH entries are read behind any other frame; data that does not
// split into whole frames and entries gives none.
TEST(QuicAlpsTest, AcceptChEntriesOfTheServersFrames) {
  const std::string accept_ch =
      Frame(0x89, Entry("https://a.test", "Sec-CH-UA-Model") +
                      Entry("https://b.test:8443", ""));
  const struct {
    const char* name;
    std::string data;
    std::optional<Entries> expected;
  } cases[] = {
      {"empty", "", Entries{}},
      {"settings only", Frame(0x04, VarInts({0x06, 100})), Entries{}},
      {"behind settings and an unknown frame",
       Frame(0x04, VarInts({0x06, 100})) + Frame(0x21, "xyz") + accept_ch,
       Entries{{"https://a.test", "Sec-CH-UA-Model"}, {"https://b.test:8443", ""}}},
      {"two frames", accept_ch + Frame(0x89, Entry("https://c.test", "DPR")),
       Entries{{"https://a.test", "Sec-CH-UA-Model"},
               {"https://b.test:8443", ""},
               {"https://c.test", "DPR"}}},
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
