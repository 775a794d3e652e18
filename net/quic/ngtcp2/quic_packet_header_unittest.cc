/*
 * Runs literal header bytes through ParseQuicPacketHeader and compares the result field by field,
 * or checks that cut input gives nothing. One table covers long headers, short headers and
 * truncation at several points.
 */
#include "net/quic/ngtcp2/quic_packet_header.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

// Long headers give their type, version and both ids; a short header only
// the destination id of the length the connection chose; bytes that end
// inside the ids give nothing.
TEST(QuicPacketHeaderTest, ReadsLongAndShortHeaders) {
  // Some inputs go on after the ids, such as the token and length of the Initial packet or the
  // 0x99 of the short one; the parser must ignore those bytes. In "source id cut" the length says
  // 4 but two bytes follow.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<QuicPacketHeaderInfo> expected;
  } cases[] = {
      {"initial",
       {0xc1, 0, 0, 0, 1, 2, 0xab, 0xcd, 1, 0x07, /*token*/ 0, /*length*/ 0x41, 0x00, 0, 5},
       QuicPacketHeaderInfo{QuicPacketHeaderFormat::kIetfLongHeader,
                            QuicLongHeaderType::kInitial, 1, "abcd", "07", 42}},
      {"handshake, other version, empty ids",
       {0xe0, 0x6b, 0x33, 0x43, 0xcf, 0, 0, 0x40, 0x10, 1},
       QuicPacketHeaderInfo{QuicPacketHeaderFormat::kIetfLongHeader,
                            QuicLongHeaderType::kHandshake, 0x6b3343cf, "", "", 42}},
      {"short", {0x41, 0x0a, 0x0b, 0x0c, 0x99},
       QuicPacketHeaderInfo{QuicPacketHeaderFormat::kIetfShortHeader,
                            QuicLongHeaderType::kInitial, 0, "0a0b0c", "", 42}},
      {"short, id cut", {0x41, 0x0a, 0x0b}, std::nullopt},
      {"long, version cut", {0xc0, 0, 0}, std::nullopt},
      {"long, source id cut", {0xc0, 0, 0, 0, 1, 1, 0xaa, 4, 1, 2}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QuicPacketHeaderInfo> header =
        ParseQuicPacketHeader(c.bytes, 3, 42);
    // Must be an ASSERT: the lines below dereference `c.expected` after testing only `header`.
    ASSERT_EQ(c.expected.has_value(), header.has_value());
    if (!header) continue;
    EXPECT_EQ(c.expected->format, header->format);
    EXPECT_EQ(c.expected->packet_number, header->packet_number);
    EXPECT_EQ(c.expected->destination_connection_id, header->destination_connection_id);
    EXPECT_EQ(c.expected->source_connection_id, header->source_connection_id);
    // A short header has neither a type nor a version, so the kInitial and 0 in its expected value
    // are only fillers.
    if (header->format == QuicPacketHeaderFormat::kIetfLongHeader) {
      EXPECT_EQ(c.expected->long_header_type, header->long_header_type);
      EXPECT_EQ(c.expected->wire_version, header->wire_version);
    }
  }
}

}  // namespace
}  // namespace net
