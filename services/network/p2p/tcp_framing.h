// The two framings of peer-to-peer packets on a TCP byte stream: a 2-byte
// big-endian length before every packet (RTP over TCP), or STUN messages
// and TURN channel data as they are, the latter padded to a multiple of 4.

#ifndef SERVICES_NETWORK_P2P_TCP_FRAMING_H_
#define SERVICES_NETWORK_P2P_TCP_FRAMING_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace network {

// Largest packet a client may send.
inline constexpr size_t kMaximumP2PPacketSize = 32768;

// One packet found at the start of received bytes: how many bytes it takes
// on the stream (with prefix or padding) and the packet itself.
struct FramedPacket {
  size_t consumed = 0;
  std::span<const uint8_t> packet;
};

// Nothing while the first packet is still incomplete.
[[nodiscard]] std::optional<FramedPacket> TakeRtpOverTcpPacket(
    std::span<const uint8_t> bytes);
[[nodiscard]] std::optional<FramedPacket> TakeStunTcpPacket(
    std::span<const uint8_t> bytes);

// The bytes to write for one packet. RTP over TCP takes packets below
// 65,536 bytes; the STUN framing takes packets whose header gives their
// exact length, and appends the channel-data padding as zero bytes.
std::optional<std::vector<uint8_t>> FrameRtpOverTcpPacket(
    std::span<const uint8_t> packet);
std::optional<std::vector<uint8_t>> FrameStunTcpPacket(
    std::span<const uint8_t> packet);

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_TCP_FRAMING_H_
