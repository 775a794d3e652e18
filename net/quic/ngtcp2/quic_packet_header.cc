/*
 * Turns the leading bytes of a packet into a QuicPacketHeaderInfo. The top bit of the first byte
 * selects the short or the long form, and a span is then consumed from the front, with each length
 * checked before its bytes are read.
 */
#include "net/quic/ngtcp2/quic_packet_header.h"

#include <string>

namespace net {

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// A one-byte length and that many bytes, as hex; false past the end.
bool ReadConnectionId(std::span<const uint8_t>* bytes, std::string* id) {
  if (bytes->empty()) return false;
  const size_t length = (*bytes)[0];
  // On failure neither the span nor `id` has changed.
  if (bytes->size() < 1 + length) return false;
  *id = Hex(bytes->subspan(1, length));
  *bytes = bytes->subspan(1 + length);
  return true;
}

}  // namespace

std::optional<QuicPacketHeaderInfo> ParseQuicPacketHeader(
    std::span<const uint8_t> header_bytes, size_t short_header_id_length,
    QuicPacketNumber packet_number) {
  if (header_bytes.empty()) return std::nullopt;
  const uint8_t first = header_bytes[0];
  QuicPacketHeaderInfo header;
  header.packet_number = packet_number;
  std::span<const uint8_t> rest = header_bytes.subspan(1);
  if (!(first & 0x80)) {
    // A short header carries no id length, so the caller has to supply it.
    if (rest.size() < short_header_id_length) return std::nullopt;
    header.format = QuicPacketHeaderFormat::kIetfShortHeader;
    header.destination_connection_id = Hex(rest.first(short_header_id_length));
    return header;
  }
  if (rest.size() < 4) return std::nullopt;
  header.format = QuicPacketHeaderFormat::kIetfLongHeader;
  // Bits 4 and 5 hold the type: 0xe0 gives 0x0e & 0x03 = 2, a Handshake packet.
  header.long_header_type = static_cast<QuicLongHeaderType>((first >> 4) & 0x03);
  header.wire_version = (uint32_t{rest[0]} << 24) | (uint32_t{rest[1]} << 16) |
                        (uint32_t{rest[2]} << 8) | rest[3];
  rest = rest.subspan(4);
  // The destination id comes first on the wire, so the order of these calls matters.
  if (!ReadConnectionId(&rest, &header.destination_connection_id) ||
      !ReadConnectionId(&rest, &header.source_connection_id)) {
    return std::nullopt;
  }
  return header;
}

}  // namespace net
