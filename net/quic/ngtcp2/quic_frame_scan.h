// Reads the frames of a decrypted 1-RTT packet for the ones the ngtcp2
// connection must see itself: ngtcp2 0.12 acts on a peer's STOP_SENDING
// (it resets the stream) but never says that one came, nor its code.

#ifndef NET_QUIC_NGTCP2_QUIC_FRAME_SCAN_H_
#define NET_QUIC_NGTCP2_QUIC_FRAME_SCAN_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace net {

struct QuicStopSendingFrame {
  uint64_t stream_id = 0;
  uint64_t error_code = 0;
  bool operator==(const QuicStopSendingFrame&) const = default;
};

// The STOP_SENDING frames of `payload` (a packet's frames, RFC 9000
// section 19, and the DATAGRAM frames of RFC 9221), in order. The scan
// stops at a frame type it does not know or a frame that runs past the
// end, keeping what it found before.
std::vector<QuicStopSendingFrame> FindStopSendingFrames(std::string_view payload);

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_FRAME_SCAN_H_
