// The QUIC layer's connection error codes and stream reset codes. The
// numbers are the layer's own (histograms and the network event log record
// them); a backend maps its transport and application error codes onto
// them. They sit beside the network result codes so that the event log's
// constants, below the QUIC layer, can name them.

#ifndef NET_BASE_QUIC_ERROR_CODES_H_
#define NET_BASE_QUIC_ERROR_CODES_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace net {

enum QuicErrorCode : int32_t {
  QUIC_NO_ERROR = 0,
  QUIC_INTERNAL_ERROR = 1,
  QUIC_PEER_GOING_AWAY = 16,
  QUIC_INVALID_STREAM_ID = 17,
  QUIC_PUBLIC_RESET = 19,
  QUIC_INVALID_VERSION = 20,
  QUIC_NETWORK_IDLE_TIMEOUT = 25,
  QUIC_PACKET_WRITE_ERROR = 27,
  QUIC_PROOF_INVALID = 42,
  QUIC_PACKET_READ_ERROR = 51,
  QUIC_CONNECTION_IP_POOLED = 62,
  QUIC_HANDSHAKE_TIMEOUT = 67,
  QUIC_CONNECTION_CANCELLED = 70,
  QUIC_IP_ADDRESS_CHANGED = 80,
  QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS = 81,
  QUIC_CONNECTION_MIGRATION_TOO_MANY_CHANGES = 82,
  QUIC_CONNECTION_MIGRATION_NO_NEW_NETWORK = 83,
  QUIC_CONNECTION_MIGRATION_NON_MIGRATABLE_STREAM = 84,
  QUIC_TOO_MANY_RTOS = 85,
  QUIC_ERROR_MIGRATING_PORT = 86,
  QUIC_CONNECTION_MIGRATION_DISABLED_BY_CONFIG = 99,
  QUIC_CONNECTION_MIGRATION_INTERNAL_ERROR = 100,
  QUIC_CONNECTION_MIGRATION_HANDSHAKE_UNCONFIRMED = 111,
  QUIC_IETF_QUIC_ERROR_CODE_MISSING = 122,
  QUIC_CLIENT_LOST_NETWORK_ACCESS = 215,
};

// Stream reset codes.
enum QuicRstStreamErrorCode : int32_t {
  QUIC_STREAM_NO_ERROR = 0,
  QUIC_STREAM_CANCELLED = 6,
  QUIC_BAD_APPLICATION_PAYLOAD = 7,
  QUIC_STREAM_GENERAL_PROTOCOL_ERROR = 18,
  QUIC_STREAM_INTERNAL_ERROR = 19,
};

// "QUIC_PEER_GOING_AWAY"; "INVALID_ERROR_CODE" outside the table.
std::string_view QuicErrorCodeToString(QuicErrorCode error);

struct QuicErrorCodeName {
  int32_t code;
  std::string_view name;
};

// Every connection error code above with its name, in ascending order.
std::span<const QuicErrorCodeName> QuicErrorCodeNames();
// Every stream reset code above with its name, in ascending order.
std::span<const QuicErrorCodeName> QuicRstStreamErrorCodeNames();

}  // namespace net

#endif  // NET_BASE_QUIC_ERROR_CODES_H_
