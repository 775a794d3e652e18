#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_P2P_NATIVE_RECORDS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_P2P_NATIVE_RECORDS_H_

// The peer-to-peer sockets' native records: their fields are written into a
// serial buffer in a fixed order, and the buffer's payload travels as the
// byte array of a native-struct wrapper {24 bytes: bytes at 8, no handles
// at 16}. A reader that runs short or meets a value out of range fails.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"
#include "services/network/public/bindings/shared_records.lumom.h"

namespace network::lumom {

struct P2PPortRange {
  uint16_t min_port = 0;
  uint16_t max_port = 0;
  bool operator==(const P2PPortRange&) const = default;
};

// The peer, by name and/or address.
struct P2PHostAndIPEndPoint {
  std::string hostname;
  IPEndPointRecord ip_address;
  bool operator==(const P2PHostAndIPEndPoint&) const = default;
};
// The name the interface description uses for the remote peer's record.
using P2PHostAndEndpoint = P2PHostAndIPEndPoint;

// The kinds of socket a client may ask for; the message carries the value
// as an int32 that the reader checks against 0 to 6.
enum class P2PSocketType : int32_t {
  kUdp = 0,
  kTcpClient = 1,
  kStunTcpClient = 2,
  kSslTcpClient = 3,
  kStunSslTcpClient = 4,
  kTlsClient = 5,
  kStunTlsClient = 6,
};
inline constexpr int32_t kMaxP2PSocketType = 6;

// The options of SetOption, checked against 0 to 3 on reading.
enum class P2PSocketOption : int32_t {
  kReceiveBufferSize = 0,
  kSendBufferSize = 1,
  kDscp = 2,
  kReceiveEcn = 3,
};
inline constexpr int32_t kMaxP2PSocketOption = 3;

// When and how a packet is to be sent; the socket applies these.
struct P2PSendTimeRecord {
  int32_t rtp_sendtime_extension_id = -1;
  std::vector<uint8_t> srtp_auth_key;
  int32_t srtp_auth_tag_len = -1;
  int64_t srtp_packet_index = -1;
  bool operator==(const P2PSendTimeRecord&) const = default;
};

struct P2PSendOptions {
  // -1 leaves the packet's DSCP unchanged; else 0 to 56.
  int32_t dscp = -1;
  bool include_ecn = false;
  int64_t packet_id = -1;
  P2PSendTimeRecord send_time;
  bool operator==(const P2PSendOptions&) const = default;
};

struct P2PPacketInfo {
  IPEndPointRecord destination;
  P2PSendOptions packet_options;
  uint64_t packet_id = 0;
  bool operator==(const P2PPacketInfo&) const = default;
};

// Written only: the completion of one sent packet.
struct P2PSendPacketMetrics {
  uint64_t packet_id = 0;
  int32_t rtc_packet_id = -1;
  uint64_t send_time_ms = 0;
  bool operator==(const P2PSendPacketMetrics&) const = default;
};

#define ZV_P2P_NATIVE_CODEC(Type)                                        \
  size_t Serialize##Type(const Type& value, lumo::Message* message);     \
  bool Validate##Type(const void* data, lumo::ValidationContext* context); \
  bool Read##Type(const uint8_t* data, lumo::Message* message, Type* out);

ZV_P2P_NATIVE_CODEC(P2PPortRange)
ZV_P2P_NATIVE_CODEC(P2PHostAndEndpoint)
ZV_P2P_NATIVE_CODEC(P2PPacketInfo)
ZV_P2P_NATIVE_CODEC(P2PSendPacketMetrics)

#undef ZV_P2P_NATIVE_CODEC

// A list of send metrics: an array of pointers, one native record each, in
// completion order; no element may be null.
size_t SerializeP2PSendPacketMetricsList(
    const std::vector<P2PSendPacketMetrics>& list, lumo::Message* message);
[[nodiscard]] bool ValidateP2PSendPacketMetricsList(
    const void* data, lumo::ValidationContext* context);
[[nodiscard]] bool ReadP2PSendPacketMetricsList(
    const uint8_t* data, lumo::Message* message,
    std::vector<P2PSendPacketMetrics>* out);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_P2P_NATIVE_RECORDS_H_
