// The HTTP/3 frames the TLS handshake's ALPS extension carries: the client
// sends its SETTINGS there, and a server may send ACCEPT_CH frames, whose
// client hints apply before the first request goes out.

#ifndef NET_QUIC_NGTCP2_QUIC_ALPS_H_
#define NET_QUIC_NGTCP2_QUIC_ALPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// An HTTP/3 SETTINGS frame of the (identifier, value) pairs, in order.
std::string EncodeAlpsSettings(
    const std::vector<std::pair<uint64_t, uint64_t>>& settings);

// One ACCEPT_CH frame: its (origin, value) entries, in order. A frame
// may carry none.
using AlpsAcceptChFrame = std::vector<std::pair<std::string, std::string>>;

// The ACCEPT_CH frames in `data`, a sequence of HTTP/3 frames, in order;
// other frames are skipped, so data without an ACCEPT_CH frame gives an
// empty list, and an empty frame an entry with no pairs. None when a frame
// runs past the end or an ACCEPT_CH payload does not split into whole
// entries.
std::optional<std::vector<AlpsAcceptChFrame>> ParseAlpsAcceptCh(
    std::string_view data);

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_ALPS_H_
