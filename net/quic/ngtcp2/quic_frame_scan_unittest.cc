/*
 * Feeds hand-built packet payloads to the two frame scanners and compares what they return, in
 * order. One table places STOP_SENDING frames behind other frames, so each case passes only if the
 * frames before it were skipped by exactly their own size. The other table does the same for
 * STREAM and CRYPTO ranges. Both end with input that stops a scan early.
 */
#include "net/quic/ngtcp2/quic_frame_scan.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/quic/quic_varint.h"

namespace net {
namespace {

std::string VarInts(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t value : values) AppendQuicVarInt(&out, value);
  return out;
}

// Type 0x05, then the stream id and the error code. A code such as 0x52e4a40fa8de is above 2^30
// and so takes the eight-byte integer form.
std::string StopSending(uint64_t id, uint64_t code) {
  return VarInts({0x05, id, code});
}

// STOP_SENDING frames are found behind every other kind of frame a 1-RTT
// packet carries; the scan keeps what it found before a frame it cannot
// read.
TEST(QuicFrameScanTest, FindsStopSendingBehindOtherFrames) {
  // The NEW_CONNECTION_ID case needs these exact sizes: its length byte is 8, and the scanner then
  // skips 8 + 16 = 24 bytes, the id and the reset token.
  const std::string cid(8, 'c');
  const std::string token(16, 't');
  // In the ACK case 100 is the largest acknowledged, 5 the delay, 2 the range count and 3 the
  // first range; the pairs 1, 2 and 4, 5 are the further ranges, and 1, 2, 3 the ECN counts.
  const struct {
    const char* name;
    std::string payload;
    std::vector<QuicStopSendingFrame> expected;
  } cases[] = {
      {"alone", StopSending(4, 0x52e4a40fa8de), {{4, 0x52e4a40fa8de}}},
      {"padding and ping", std::string(3, '\0') + VarInts({0x01}) + StopSending(8, 1),
       {{8, 1}}},
      {"ack with ranges and ECN",
       VarInts({0x03, 100, 5, 2, 3, 1, 2, 4, 5, 1, 2, 3}) + StopSending(0, 7),
       {{0, 7}}},
      {"stream with offset and length",
       VarInts({0x0e, 4, 1000, 3}) + "abc" + StopSending(4, 2), {{4, 2}}},
      {"stream to the end hides what follows",
       VarInts({0x08, 4}) + "data" + StopSending(4, 2), {}},
      {"reset, crypto, token",
       VarInts({0x04, 4, 9, 100, 0x06, 0, 2}) + "hs" + VarInts({0x07, 1}) + "k" +
           StopSending(12, 3),
       {{12, 3}}},
      {"flow control and blocked frames",
       VarInts({0x10, 1, 0x11, 4, 2, 0x12, 3, 0x13, 3, 0x14, 1, 0x15, 4, 1, 0x16, 1,
                0x17, 1}) +
           StopSending(16, 4),
       {{16, 4}}},
      {"connection ids and paths",
       VarInts({0x18, 2, 1}) + std::string(1, 8) + cid + token +
           VarInts({0x19, 1, 0x1a}) + std::string(8, 'p') + VarInts({0x1b}) +
           std::string(8, 'r') + StopSending(20, 5),
       {{20, 5}}},
      {"datagram with length, handshake done",
       VarInts({0x31, 2}) + "dg" + VarInts({0x1e}) + StopSending(24, 6), {{24, 6}}},
      {"two of them", StopSending(4, 1) + StopSending(8, 2), {{4, 1}, {8, 2}}},
      {"unknown type stops the scan", StopSending(4, 1) + VarInts({0x3f}) +
                                          StopSending(8, 2),
       {{4, 1}}},
      {"truncated stream length", VarInts({0x0a, 4, 50}) + "short", {}},
      {"truncated stop sending", VarInts({0x05, 4}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FindStopSendingFrames(c.payload));
  }
}

// The data ranges of STREAM frames (every offset and length form) and
// CRYPTO frames, found among the other frames a packet carries.
TEST(QuicFrameScanTest, FindsStreamAndCryptoRanges) {
  // In a STREAM type bit 0x04 adds an offset and 0x02 a length. So 0x0b has no offset and reports
  // 0, while 0x0c has no length and reports the four bytes left, "tail".
  const struct {
    const char* name;
    std::string payload;
    // Fields are in declaration order: crypto, stream id, offset, length.
    std::vector<QuicDataRange> expected;
  } cases[] = {
      {"crypto", VarInts({0x06, 1200, 3}) + "hs!", {{true, 0, 1200, 3}}},
      {"stream with offset and length", VarInts({0x0e, 4, 1000, 3}) + "abc",
       {{false, 4, 1000, 3}}},
      {"stream with length, fin, no offset", VarInts({0x0b, 8, 2}) + "xy",
       {{false, 8, 0, 2}}},
      {"stream to the end", VarInts({0x0c, 4, 70}) + "tail",
       {{false, 4, 70, 4}}},
      {"behind ack, ping and stop sending",
       VarInts({0x02, 9, 1, 0, 0, 0x01}) + StopSending(4, 1) +
           VarInts({0x0a, 0, 5}) + "hello" + VarInts({0x06, 0, 1}) + "c",
       {{false, 0, 0, 5}, {true, 0, 0, 1}}},
      {"truncated crypto", VarInts({0x06, 0, 9}) + "short", {}},
      {"unknown type stops the scan",
       VarInts({0x06, 0, 1}) + "a" + VarInts({0x3f, 0x06, 1, 1}) + "b",
       {{true, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FindDataRanges(c.payload));
  }
}

}  // namespace
}  // namespace net
