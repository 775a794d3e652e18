#include "webdriver/net/websocket_frame.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webdriver {
namespace {

std::string Encode(const FrameHeader& header, const std::string& payload) {
  std::string frame(FrameHeaderSize(header), '\0');
  EXPECT_EQ(frame.size(),
            EncodeWebSocketFrameHeader(header, header.masking_key,
                                       reinterpret_cast<uint8_t*>(frame.data()),
                                       frame.size()));
  return frame + payload;
}

TEST(WebSocketFrameTest, HeaderSizesAndRoundTrip) {
  FrameHeader header;
  header.final = true;
  header.opcode = kOpcodeText;
  header.masked = true;
  for (auto [length, size] : {std::pair<uint64_t, size_t>{0, 6}, {125, 6},
                              {126, 8}, {65535, 8}, {65536, 14}}) {
    header.payload_length = length;
    EXPECT_EQ(size, FrameHeaderSize(header)) << length;
  }

  // A frame fed one byte at a time comes out as one header and the whole
  // payload, the last slice marked final.
  header.masked = false;
  header.payload_length = 300;
  const std::string frame = Encode(header, std::string(300, 'z'));
  WebSocketFrameDecoder decoder;
  std::vector<FrameChunk> chunks;
  for (char byte : frame) ASSERT_TRUE(decoder.Decode(&byte, 1, &chunks));
  ASSERT_FALSE(chunks.empty());
  ASSERT_TRUE(chunks.front().header.has_value());
  EXPECT_EQ(300u, chunks.front().header->payload_length);
  std::string payload;
  for (const FrameChunk& chunk : chunks) payload += chunk.payload;
  EXPECT_EQ(std::string(300, 'z'), payload);
  EXPECT_TRUE(chunks.back().final_chunk);
}

TEST(WebSocketFrameTest, RefusesLongerLengthFormsThanNeeded) {
  WebSocketFrameDecoder decoder;
  std::vector<FrameChunk> chunks;
  const char short_in_long[] = {'\x81', 126, 0, 5};
  EXPECT_FALSE(decoder.Decode(short_in_long, sizeof(short_in_long), &chunks));
  EXPECT_EQ(WebSocketFrameDecoder::kStatusProtocolError, decoder.status());

  WebSocketFrameDecoder big;
  const char too_big[] = {'\x81', 127, 0, 0, 0, 0, '\x80', 0, 0, 0};
  EXPECT_FALSE(big.Decode(too_big, sizeof(too_big), &chunks));
  EXPECT_EQ(WebSocketFrameDecoder::kStatusMessageTooBig, big.status());
}

TEST(WebSocketFrameTest, MaskingIsItsOwnInverseAtAnyOffset) {
  const WebSocketMaskingKey key = {1, 2, 3, 4};
  std::string text = "abcdefgh";
  XorMaskPayload(key, 0, text.data(), 3);
  XorMaskPayload(key, 3, text.data() + 3, 5);
  EXPECT_NE("abcdefgh", text);
  XorMaskPayload(key, 0, text.data(), text.size());
  EXPECT_EQ("abcdefgh", text);
}

}  // namespace
}  // namespace webdriver
