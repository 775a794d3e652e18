// The QUIC library's connection debug visitor: what a connection reports
// about the packets and frames it sends and receives, for logging. The
// connection, its sent-packet manager and its packet creator (frames added
// to outgoing packets) all call one visitor.
//
// The ngtcp2 backend has no per-frame callbacks for most of these: it
// reports the packets its packet-protection callbacks see (sealed, read,
// opened or not) and the few frames it reads itself. The client session
// feeds a visitor what its own hooks see (packets from its readers,
// closes, GOAWAY, version, certificate), and the scripted fake of the tests
// drives the rest.

#ifndef NET_QUIC_QUIC_CONNECTION_DEBUG_VISITOR_H_
#define NET_QUIC_QUIC_CONNECTION_DEBUG_VISITOR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/quic/quic_connection.h"
#include "net/quic/quic_socket_address.h"
#include "net/quic/quic_version.h"

namespace net {

using QuicPacketNumber = uint64_t;

enum class QuicFrameType : int32_t {
  kPadding = 0,
  kRstStream = 1,
  kConnectionClose = 2,
  kGoAway = 3,
  kWindowUpdate = 4,
  kBlocked = 5,
  kStopWaiting = 6,
  kPing = 7,
  kCrypto = 8,
  kHandshakeDone = 9,
  kStream = 10,
  kAck = 11,
  kMtuDiscovery = 12,
  kNewConnectionId = 13,
  kMaxStreams = 14,
  kStreamsBlocked = 15,
  kPathResponse = 16,
  kPathChallenge = 17,
  kStopSending = 18,
  kMessage = 19,
  kNewToken = 20,
  kRetireConnectionId = 21,
  kAckFrequency = 22,
  kResetStreamAt = 23,
  kImmediateAck = 24,
};

struct QuicEcnCounts {
  uint64_t ect0 = 0;
  uint64_t ect1 = 0;
  uint64_t ce = 0;
};

// The fields of an ACK frame the loggers read.
struct QuicAckFrameInfo {
  QuicPacketNumber largest_acked = 0;
  int64_t ack_delay_us = 0;
  // Acknowledged intervals [first, last], in any order; none for an ACK
  // without ranges.
  std::vector<std::pair<QuicPacketNumber, QuicPacketNumber>> ranges;
  // (packet number, receive time in microseconds).
  std::vector<std::pair<QuicPacketNumber, int64_t>> received_packet_times;
  std::optional<QuicEcnCounts> ecn_counts;
};

// One frame: the type says which fields hold.
struct QuicFrame {
  QuicFrameType type = QuicFrameType::kPadding;
  // STREAM, RST_STREAM, WINDOW_UPDATE, BLOCKED, STOP_SENDING.
  QuicStreamId stream_id = 0;
  // STREAM.
  bool fin = false;
  // STREAM and CRYPTO offsets, the RST_STREAM final offset, the
  // WINDOW_UPDATE byte offset.
  uint64_t offset = 0;
  // STREAM and CRYPTO data length, padding bytes, DATAGRAM length.
  uint64_t length = 0;
  // RST_STREAM and STOP_SENDING: the library's stream error and the wire
  // code.
  uint64_t stream_error = 0;
  uint64_t ietf_error_code = 0;
  QuicConnectionCloseFrame connection_close;
  // Nonzero for a transport close caused by a frame of that type.
  uint64_t transport_close_frame_type = 0;
  QuicGoAwayFrame goaway;
  QuicEncryptionLevel encryption_level = QuicEncryptionLevel::kInitial;
  // CRYPTO bytes, PATH_CHALLENGE / PATH_RESPONSE data, NEW_TOKEN token.
  std::string data;
  // NEW_CONNECTION_ID.
  std::string connection_id;
  uint64_t sequence_number = 0;
  uint64_t retire_prior_to = 0;
  // MAX_STREAMS, STREAMS_BLOCKED.
  uint64_t stream_count = 0;
  bool unidirectional = false;
  // STOP_WAITING.
  QuicPacketNumber least_unacked = 0;
  QuicAckFrameInfo ack;
};

std::string_view QuicEncryptionLevelToString(QuicEncryptionLevel level);

enum class QuicPacketHeaderFormat { kIetfLongHeader, kIetfShortHeader };

// The long-header packet types of QUIC version 1, by their wire value.
enum class QuicLongHeaderType : uint8_t {
  kInitial = 0,
  kZeroRttProtected = 1,
  kHandshake = 2,
  kRetry = 3,
};

// "IETF_QUIC_LONG_HEADER_PACKET", "IETF_QUIC_SHORT_HEADER_PACKET".
std::string_view QuicPacketHeaderFormatToString(QuicPacketHeaderFormat format);
// "INITIAL", "ZERO_RTT_PROTECTED", "HANDSHAKE", "RETRY".
std::string_view QuicLongHeaderTypeToString(QuicLongHeaderType type);

// A received packet's header as read before the packet is authenticated.
struct QuicPacketHeaderInfo {
  QuicPacketHeaderFormat format = QuicPacketHeaderFormat::kIetfShortHeader;
  // Long headers only.
  QuicLongHeaderType long_header_type = QuicLongHeaderType::kInitial;
  // Long headers only: the version on the wire (1 for version 1).
  uint32_t wire_version = 0;
  // Lower-case hex; the source id is empty in a short header.
  std::string destination_connection_id;
  std::string source_connection_id;
  QuicPacketNumber packet_number = 0;
};

class QuicConnectionDebugVisitor {
 public:
  virtual ~QuicConnectionDebugVisitor() = default;

  // Sent-side.
  virtual void OnPacketSent(QuicPacketNumber /*number*/, size_t /*length*/,
                            QuicEncryptionLevel /*level*/,
                            std::string_view /*transmission_type*/,
                            int64_t /*sent_time_us*/) {}
  virtual void OnCoalescedPacketSent(std::string_view /*info*/) {}
  virtual void OnPingSent() {}
  virtual void OnPacketLoss(QuicPacketNumber /*number*/,
                            std::string_view /*transmission_type*/,
                            int64_t /*detection_time_us*/) {}
  virtual void OnCongestionControlConfigured(std::string_view /*type*/,
                                             bool /*use_pacing*/,
                                             uint64_t /*initial_window*/) {}
  // The packet creator put `frame` into an outgoing packet.
  virtual void OnFrameAddedToPacket(const QuicFrame& /*frame*/) {}
  virtual void OnStreamFrameCoalesced(const QuicFrame& /*frame*/) {}

  // Received-side.
  virtual void OnPacketReceived(const QuicSocketAddress& /*self*/,
                                const QuicSocketAddress& /*peer*/,
                                size_t /*length*/) {}
  virtual void OnIncorrectConnectionId() {}
  virtual void OnUndecryptablePacket(QuicEncryptionLevel /*level*/,
                                     bool /*dropped*/) {}
  virtual void OnAttemptingToProcessUndecryptablePacket(
      QuicEncryptionLevel /*level*/) {}
  virtual void OnDuplicatePacket(QuicPacketNumber /*number*/) {}
  // A packet's header was read; its protection is still unchecked.
  virtual void OnUnauthenticatedHeader(const QuicPacketHeaderInfo& /*header*/) {}
  // Whether OnUnauthenticatedHeader would record anything now. Reading the
  // header is a cost on every packet, paid only for a visitor that keeps it.
  virtual bool RecordsUnauthenticatedHeaders() const { return true; }
  // The header of packet `number` was authenticated.
  virtual void OnPacketHeader(QuicPacketNumber /*number*/) {}
  virtual void OnFrameReceived(const QuicFrame& /*frame*/) {}
  virtual void OnVersionNegotiationPacket(
      const std::vector<QuicVersion>& /*versions*/) {}
  virtual void OnRttChanged(int64_t /*rtt_us*/) {}

  // Connection.
  virtual void OnConnectionClosed(const QuicConnectionCloseFrame& /*frame*/,
                                  ConnectionCloseSource /*source*/) {}
  virtual void OnTransportParametersSent(std::string_view /*text*/) {}
  virtual void OnTransportParametersReceived(std::string_view /*text*/) {}
  virtual void OnTransportParametersResumed(std::string_view /*text*/) {}
  // The TLS library's early-data reason.
  virtual void OnZeroRttRejected(int /*reason*/) {}
  virtual void OnEncryptedClientHelloSent(std::string_view /*client_hello*/) {}
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_DEBUG_VISITOR_H_
