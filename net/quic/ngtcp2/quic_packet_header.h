// Reads the header of a received packet from the bytes the packet
// protection authenticates with it: ngtcp2 0.12 hands the decrypt callback
// the header with its protection removed, but reports no header of its own.

#ifndef NET_QUIC_NGTCP2_QUIC_PACKET_HEADER_H_
#define NET_QUIC_NGTCP2_QUIC_PACKET_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net/quic/quic_connection_debug_visitor.h"

namespace net {

// The header in `header_bytes` (RFC 9000 section 17: a long header, or a
// short header whose destination id is `short_header_id_length` bytes)
// with `packet_number`, the full number the caller recovered. Nothing when
// the bytes end before the connection ids do.
[[nodiscard]] std::optional<QuicPacketHeaderInfo> ParseQuicPacketHeader(
    std::span<const uint8_t> header_bytes, size_t short_header_id_length,
    QuicPacketNumber packet_number);

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_PACKET_HEADER_H_
