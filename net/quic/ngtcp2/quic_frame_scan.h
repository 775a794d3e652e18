// Reads the frames of a packet for what the ngtcp2 connection must see
// itself: ngtcp2 0.12 acts on a peer's STOP_SENDING (it resets the stream)
// but never says that one came, nor its code; and it reports no
// retransmissions, which the data ranges of the packets we send show.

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

// The stream or CRYPTO data one frame carries.
struct QuicDataRange {
  // A CRYPTO frame's data; `stream_id` is then 0.
  bool crypto = false;
  uint64_t stream_id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const QuicDataRange&) const = default;
};

// The STREAM and CRYPTO data ranges of `payload`, in order, with the same
// stopping rule as below.
std::vector<QuicDataRange> FindDataRanges(std::string_view payload);

// The STOP_SENDING frames of `payload` (a packet's frames, RFC 9000
// section 19, and the DATAGRAM frames of RFC 9221), in order. The scan
// stops at a frame type it does not know or a frame that runs past the
// end, keeping what it found before.
std::vector<QuicStopSendingFrame> FindStopSendingFrames(std::string_view payload);

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_FRAME_SCAN_H_
