/*
 * Splits packets off the front of a TCP byte stream and adds the framing for sending them, in two
 * formats: a two-byte length prefix, or STUN and ChannelData messages that carry their own length.
 * The Take functions return nothing until a whole frame is present, and otherwise give the bytes
 * to consume along with the packet.
 */
#include "services/network/p2p/tcp_framing.h"

namespace network {
namespace {

constexpr size_t kStunHeader = 20;
constexpr size_t kChannelDataHeader = 4;

// The size the header gives and the padding after it.
std::pair<size_t, size_t> StunFrameSize(std::span<const uint8_t> bytes) {
  // Reads the first four bytes unchecked, so both callers test for that size first.
  const size_t length = (size_t{bytes[2]} << 8) | bytes[3];
  if ((bytes[0] & 0xC0) == 0) return {length + kStunHeader, 0};
  // The outer modulo turns 4 into 0 for aligned lengths: length 5 gives size 9 and padding 3,
  // length 8 gives no padding.
  return {length + kChannelDataHeader, (4 - length % 4) % 4};
}

}  // namespace

std::optional<FramedPacket> TakeRtpOverTcpPacket(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const size_t length = (size_t{bytes[0]} << 8) | bytes[1];
  if (bytes.size() < length + 2) return std::nullopt;
  return FramedPacket{length + 2, bytes.subspan(2, length)};
}

std::optional<FramedPacket> TakeStunTcpPacket(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  auto [size, padding] = StunFrameSize(bytes);
  if (bytes.size() < size + padding) return std::nullopt;
  return FramedPacket{size + padding, bytes.first(size)};
}

std::optional<std::vector<uint8_t>> FrameRtpOverTcpPacket(
    std::span<const uint8_t> packet) {
  if (packet.size() > 0xFFFF) return std::nullopt;
  std::vector<uint8_t> framed;
  framed.reserve(packet.size() + 2);
  framed.push_back(static_cast<uint8_t>(packet.size() >> 8));
  framed.push_back(static_cast<uint8_t>(packet.size() & 0xFF));
  framed.insert(framed.end(), packet.begin(), packet.end());
  return framed;
}

std::optional<std::vector<uint8_t>> FrameStunTcpPacket(
    std::span<const uint8_t> packet) {
  if (packet.size() < 4) return std::nullopt;
  auto [size, padding] = StunFrameSize(packet);
  // The packet must match its own header's length without padding, or the receiver would split the
  // stream in the wrong place.
  if (size != packet.size()) return std::nullopt;
  std::vector<uint8_t> framed(packet.begin(), packet.end());
  framed.resize(size + padding, 0);
  return framed;
}

}  // namespace network
