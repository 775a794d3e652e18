/*
 * Runs both framings in each direction on hand-built byte arrays. The cases pin what a take
 * reports as consumed and as packet, when it reports nothing, and which packets are refused for
 * sending.
 */
#include "services/network/p2p/tcp_framing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace network {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

TEST(TcpFramingTest, RtpOverTcp) {
  // Three frames back to back: "abc" at offset 0 takes 5 bytes, an empty packet at offset 5 takes
  // 2, and the prefix at offset 7 promises 2 bytes of which only one is there.
  Bytes stream = {0x00, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x00, 0x02, 'x'};
  auto first = TakeRtpOverTcpPacket(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->consumed, 5u);
  EXPECT_THAT(first->packet, ElementsAre('a', 'b', 'c'));
  auto empty = TakeRtpOverTcpPacket(std::span(stream).subspan(5));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->consumed, 2u);
  EXPECT_TRUE(empty->packet.empty());
  EXPECT_FALSE(TakeRtpOverTcpPacket(std::span(stream).subspan(7)));
  EXPECT_FALSE(TakeRtpOverTcpPacket(Bytes{0x00}));

  EXPECT_EQ(FrameRtpOverTcpPacket(Bytes{'a', 'b'}), (Bytes{0x00, 0x02, 'a', 'b'}));
  // 65,535 is the largest length that fits the 2-byte prefix, hence 65,537 bytes with it; one byte
  // more is refused.
  Bytes big(65535, 1);
  EXPECT_EQ(FrameRtpOverTcpPacket(big)->size(), 65537u);
  EXPECT_FALSE(FrameRtpOverTcpPacket(Bytes(65536, 1)));
}

TEST(TcpFramingTest, StunAndChannelData) {
  // A STUN message: header 20 bytes plus 4, no padding.
  Bytes stun(24, 0);
  stun[1] = 0x01;
  // The length field leaves out the 20-byte header: 20 + 4 = 24.
  stun[3] = 4;
  auto taken = TakeStunTcpPacket(stun);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->consumed, 24u);
  EXPECT_EQ(taken->packet.size(), 24u);
  EXPECT_FALSE(TakeStunTcpPacket(std::span(stun).first(23)));
  EXPECT_EQ(FrameStunTcpPacket(stun), stun);

  // Channel data of 5 bytes: 4 + 5 on the stream, then 3 bytes of padding.
  Bytes channel = {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5};
  // 9 bytes round up to 12. `consumed` counts the padding, the packet stops at 9.
  Bytes padded = channel;
  padded.insert(padded.end(), {0, 0, 0});
  EXPECT_EQ(FrameStunTcpPacket(channel), padded);
  EXPECT_FALSE(TakeStunTcpPacket(channel));  // padding not yet here
  auto data = TakeStunTcpPacket(padded);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->consumed, 12u);
  EXPECT_THAT(data->packet, ElementsAre(0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5));

  // Lengths that disagree with the header are refused for sending.
  EXPECT_FALSE(FrameStunTcpPacket(Bytes{0x40, 0x00, 0x00, 0x05, 1}));
  EXPECT_FALSE(FrameStunTcpPacket(Bytes{0x00, 0x01, 0x00}));
  // 4 + 4 = 8 is already a multiple of 4, so nothing is appended.
  Bytes aligned = {0x80, 0x01, 0x00, 0x04, 9, 9, 9, 9};
  EXPECT_EQ(FrameStunTcpPacket(aligned), aligned);
  EXPECT_EQ(TakeStunTcpPacket(aligned)->consumed, 8u);
}

}  // namespace
}  // namespace network
