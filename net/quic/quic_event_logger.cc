/*
 * Turns what happens on a QUIC connection into net log entries. A typical handler returns at once
 * unless the net log captures, fills a dictionary and passes it to Add, which writes the entry
 * under the session's log source. Frames take one more step: the type is mapped to an event for
 * its direction, and one shared function builds the parameters for sent and received frames alike.
 * The session is consulted for the connection's IDs and version, so that a header entry shows what
 * differs from them. The server's view of the client address is kept even when nothing is
 * captured.
 */
#include "net/quic/quic_event_logger.h"

#include <algorithm>
#include <limits>

#include "net/log/net_log_values.h"

namespace net {

namespace {

// A counter or packet number: an int when it fits 31 bits, else a double
// (exact up to 2^53), else decimal text.
void SetNumber(base::DictValue& dict, std::string_view key, uint64_t value) {
  dict.Set(key, NetLogNumberValue(value));
}

// The same three forms as SetNumber, for a list: 2147483647 is still an int, 2147483648 becomes a
// double, and so does 2^53. From 2^53 + 1 on, a double would round to a neighbour, so the value is
// written as decimal text.
void AppendNumber(base::ListValue& list, uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    list.AppendInt(static_cast<int32_t>(value));
  } else if (value <= (uint64_t{1} << 53)) {
    list.AppendDouble(static_cast<double>(value));
  } else {
    list.AppendString(std::to_string(value));
  }
}

// Pointer and length are passed together, so a zero byte within the data doesn't end it.
void SetBytes(base::DictValue& dict, std::string_view key,
              std::string_view bytes) {
  dict.Set(key, NetLogBinaryValue(bytes.data(), bytes.size()));
}

std::string_view CloseTypeName(QuicConnectionCloseFrame::Type type) {
  switch (type) {
    case QuicConnectionCloseFrame::Type::kPreIetfQuic:
      return "gQUIC";
    case QuicConnectionCloseFrame::Type::kIetfTransport:
      return "Transport";
    case QuicConnectionCloseFrame::Type::kIetfApplication:
      return "Application";
  }
  // Reached for a value that is none of the enumerators. The switch has no default, which lets a
  // compiler warn when a new close type lacks a case.
  return "Transport";
}

// An ACK frame names the ranges that arrived; the log wants the gaps. With the ranges 1-3 and 6-8
// and a largest of 8, smallest_observed is 1 and missing_packets is 4, 5. Both ends of a range
// belong to it. The two lists are set even when empty, while the ECN counts appear just when the
// frame had them.
base::DictValue AckParams(const QuicAckFrameInfo& ack) {
  base::DictValue dict;
  SetNumber(dict, "largest_observed", ack.largest_acked);
  dict.Set("delta_time_largest_observed_us",
           NetLogNumberValue(ack.ack_delay_us));
  // Starting from the largest number gives a sound result without ranges too: smallest then equals
  // largest and the loop for missing packets doesn't run. The minimum is taken over all ranges, so
  // their order doesn't matter.
  QuicPacketNumber smallest = ack.largest_acked;
  for (const auto& [first, last] : ack.ranges) smallest = std::min(smallest, first);
  SetNumber(dict, "smallest_observed", smallest);
  // Tells whether a number lies in one of the ranges, by a linear search that needs no sorting of
  // them.
  auto acked = [&ack](QuicPacketNumber n) {
    for (const auto& [first, last] : ack.ranges)
      if (n >= first && n <= last) return true;
    return false;
  };
  base::ListValue missing;
  // The upper end is left out because the largest acknowledged packet can't be a gap. Gaps come
  // out in ascending order.
  for (QuicPacketNumber n = smallest; n < ack.largest_acked; ++n)
    if (!acked(n)) AppendNumber(missing, n);
  dict.SetList("missing_packets", std::move(missing));
  base::ListValue times;
  for (const auto& [number, received_us] : ack.received_packet_times) {
    base::DictValue entry;
    SetNumber(entry, "packet_number", number);
    entry.Set("received", NetLogNumberValue(received_us));
    times.AppendDict(std::move(entry));
  }
  dict.SetList("received_packet_times", std::move(times));
  // All three counters are written or none, so a missing key means that the frame had no ECN
  // section, not that a count was zero.
  if (ack.ecn_counts) {
    SetNumber(dict, "ECT0", ack.ecn_counts->ect0);
    SetNumber(dict, "ECT1", ack.ecn_counts->ect1);
    SetNumber(dict, "CE", ack.ecn_counts->ce);
  }
  return dict;
}

std::string AddressText(const QuicSocketAddress& address) {
  return address.ToIPEndPoint().ToString();
}

// Two lowercase digits for each byte, high half first, without separators: the bytes 5 and 175
// give "05af". The leading zero keeps the bytes apart, and an empty vector gives an empty string.
std::string HexText(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// Events of frames received and sent, by type; none where a type is not
// logged in that direction.
std::optional<NetLogEventType> ReceivedEvent(QuicFrameType type) {
  switch (type) {
    case QuicFrameType::kStream: return NetLogEventType::QUIC_SESSION_STREAM_FRAME_RECEIVED;
    case QuicFrameType::kCrypto: return NetLogEventType::QUIC_SESSION_CRYPTO_FRAME_RECEIVED;
    case QuicFrameType::kPadding: return NetLogEventType::QUIC_SESSION_PADDING_FRAME_RECEIVED;
    case QuicFrameType::kPing: return NetLogEventType::QUIC_SESSION_PING_FRAME_RECEIVED;
    case QuicFrameType::kGoAway: return NetLogEventType::QUIC_SESSION_GOAWAY_FRAME_RECEIVED;
    case QuicFrameType::kRstStream: return NetLogEventType::QUIC_SESSION_RST_STREAM_FRAME_RECEIVED;
    case QuicFrameType::kConnectionClose: return NetLogEventType::QUIC_SESSION_CONNECTION_CLOSE_FRAME_RECEIVED;
    case QuicFrameType::kWindowUpdate: return NetLogEventType::QUIC_SESSION_WINDOW_UPDATE_FRAME_RECEIVED;
    case QuicFrameType::kBlocked: return NetLogEventType::QUIC_SESSION_BLOCKED_FRAME_RECEIVED;
    case QuicFrameType::kNewConnectionId: return NetLogEventType::QUIC_SESSION_NEW_CONNECTION_ID_FRAME_RECEIVED;
    case QuicFrameType::kRetireConnectionId: return NetLogEventType::QUIC_SESSION_RETIRE_CONNECTION_ID_FRAME_RECEIVED;
    case QuicFrameType::kNewToken: return NetLogEventType::QUIC_SESSION_NEW_TOKEN_FRAME_RECEIVED;
    case QuicFrameType::kMessage: return NetLogEventType::QUIC_SESSION_MESSAGE_FRAME_RECEIVED;
    case QuicFrameType::kHandshakeDone: return NetLogEventType::QUIC_SESSION_HANDSHAKE_DONE_FRAME_RECEIVED;
    case QuicFrameType::kStopSending: return NetLogEventType::QUIC_SESSION_STOP_SENDING_FRAME_RECEIVED;
    case QuicFrameType::kPathChallenge: return NetLogEventType::QUIC_SESSION_PATH_CHALLENGE_FRAME_RECEIVED;
    case QuicFrameType::kPathResponse: return NetLogEventType::QUIC_SESSION_PATH_RESPONSE_FRAME_RECEIVED;
    case QuicFrameType::kStreamsBlocked: return NetLogEventType::QUIC_SESSION_STREAMS_BLOCKED_FRAME_RECEIVED;
    case QuicFrameType::kMaxStreams: return NetLogEventType::QUIC_SESSION_MAX_STREAMS_FRAME_RECEIVED;
    case QuicFrameType::kAck: return NetLogEventType::QUIC_SESSION_ACK_FRAME_RECEIVED;
    // Types without a case are skipped by OnFrameReceived. Among them are kStopWaiting and
    // kMtuDiscovery, which have events in SentEvent alone. Because of the default, a newly added
    // frame type compiles without a warning and stays out of the log until it gets a case here.
    default: return std::nullopt;
  }
}

// The counterpart of ReceivedEvent for frames put into packets. The two differ in three types:
// kStopWaiting and kMtuDiscovery are mapped here, kHandshakeDone just there. A new frame type
// needs a case in each function whose direction is to be logged.
std::optional<NetLogEventType> SentEvent(QuicFrameType type) {
  switch (type) {
    case QuicFrameType::kPadding: return NetLogEventType::QUIC_SESSION_PADDING_FRAME_SENT;
    case QuicFrameType::kRstStream: return NetLogEventType::QUIC_SESSION_RST_STREAM_FRAME_SENT;
    case QuicFrameType::kConnectionClose: return NetLogEventType::QUIC_SESSION_CONNECTION_CLOSE_FRAME_SENT;
    case QuicFrameType::kGoAway: return NetLogEventType::QUIC_SESSION_GOAWAY_FRAME_SENT;
    case QuicFrameType::kWindowUpdate: return NetLogEventType::QUIC_SESSION_WINDOW_UPDATE_FRAME_SENT;
    case QuicFrameType::kBlocked: return NetLogEventType::QUIC_SESSION_BLOCKED_FRAME_SENT;
    case QuicFrameType::kStopWaiting: return NetLogEventType::QUIC_SESSION_STOP_WAITING_FRAME_SENT;
    case QuicFrameType::kPing: return NetLogEventType::QUIC_SESSION_PING_FRAME_SENT;
    case QuicFrameType::kCrypto: return NetLogEventType::QUIC_SESSION_CRYPTO_FRAME_SENT;
    case QuicFrameType::kStream: return NetLogEventType::QUIC_SESSION_STREAM_FRAME_SENT;
    case QuicFrameType::kAck: return NetLogEventType::QUIC_SESSION_ACK_FRAME_SENT;
    case QuicFrameType::kMtuDiscovery: return NetLogEventType::QUIC_SESSION_MTU_DISCOVERY_FRAME_SENT;
    case QuicFrameType::kNewConnectionId: return NetLogEventType::QUIC_SESSION_NEW_CONNECTION_ID_FRAME_SENT;
    case QuicFrameType::kMaxStreams: return NetLogEventType::QUIC_SESSION_MAX_STREAMS_FRAME_SENT;
    case QuicFrameType::kStreamsBlocked: return NetLogEventType::QUIC_SESSION_STREAMS_BLOCKED_FRAME_SENT;
    case QuicFrameType::kPathResponse: return NetLogEventType::QUIC_SESSION_PATH_RESPONSE_FRAME_SENT;
    case QuicFrameType::kPathChallenge: return NetLogEventType::QUIC_SESSION_PATH_CHALLENGE_FRAME_SENT;
    case QuicFrameType::kStopSending: return NetLogEventType::QUIC_SESSION_STOP_SENDING_FRAME_SENT;
    case QuicFrameType::kMessage: return NetLogEventType::QUIC_SESSION_MESSAGE_FRAME_SENT;
    case QuicFrameType::kNewToken: return NetLogEventType::QUIC_SESSION_NEW_TOKEN_FRAME_SENT;
    case QuicFrameType::kRetireConnectionId: return NetLogEventType::QUIC_SESSION_RETIRE_CONNECTION_ID_FRAME_SENT;
    default: return std::nullopt;
  }
}

}  // namespace

// The views returned here and by the two functions below point to string literals, so they stay
// valid for the whole run and callers needn't copy them.
std::string_view QuicEncryptionLevelToString(QuicEncryptionLevel level) {
  switch (level) {
    case QuicEncryptionLevel::kInitial: return "ENCRYPTION_INITIAL";
    case QuicEncryptionLevel::kHandshake: return "ENCRYPTION_HANDSHAKE";
    case QuicEncryptionLevel::kZeroRtt: return "ENCRYPTION_ZERO_RTT";
    case QuicEncryptionLevel::kForwardSecure: return "ENCRYPTION_FORWARD_SECURE";
  }
  // Fallback for a number cast to the enum that matches no level; it keeps the function from
  // running off its end.
  return "ENCRYPTION_UNKNOWN";
}

std::string_view QuicPacketHeaderFormatToString(QuicPacketHeaderFormat format) {
  switch (format) {
    case QuicPacketHeaderFormat::kIetfLongHeader: return "IETF_QUIC_LONG_HEADER_PACKET";
    case QuicPacketHeaderFormat::kIetfShortHeader: return "IETF_QUIC_SHORT_HEADER_PACKET";
  }
  return "INVALID_PACKET_HEADER_FORMAT";
}

std::string_view QuicLongHeaderTypeToString(QuicLongHeaderType type) {
  switch (type) {
    case QuicLongHeaderType::kInitial: return "INITIAL";
    case QuicLongHeaderType::kZeroRttProtected: return "ZERO_RTT_PROTECTED";
    case QuicLongHeaderType::kHandshake: return "HANDSHAKE";
    case QuicLongHeaderType::kRetry: return "RETRY";
  }
  return "INVALID_PACKET_TYPE";
}

// Builds the parameters from the frame's type, which decides which of the shared fields mean
// something: offset, length and data serve several types under different keys. A type without a
// case, such as kPing, kHandshakeDone or kMtuDiscovery, gives an empty dictionary, and its entry
// is still logged. The flag `with_crypto_bytes` matters for crypto frames alone.
base::DictValue QuicFrameNetLogParams(const QuicFrame& frame,
                                      bool with_crypto_bytes) {
  base::DictValue dict;
  switch (frame.type) {
    case QuicFrameType::kStream:
      dict.SetInt("stream_id", static_cast<int32_t>(frame.stream_id));
      dict.SetBool("fin", frame.fin);
      SetNumber(dict, "offset", frame.offset);
      dict.SetInt("length", static_cast<int32_t>(frame.length));
      break;
    case QuicFrameType::kAck:
      return AckParams(frame.ack);
    case QuicFrameType::kRstStream:
    case QuicFrameType::kStopSending:
      dict.SetInt("stream_id", static_cast<int32_t>(frame.stream_id));
      dict.SetInt("quic_rst_stream_error", static_cast<int32_t>(frame.stream_error));
      dict.SetInt("ietf_error_code", static_cast<int32_t>(frame.ietf_error_code));
      // A reset tells at which offset the stream ended; a STOP_SENDING frame has no such field, so
      // the key is left out for it.
      if (frame.type == QuicFrameType::kRstStream)
        SetNumber(dict, "offset", frame.offset);
      break;
    case QuicFrameType::kConnectionClose: {
      const QuicConnectionCloseFrame& close = frame.connection_close;
      dict.SetInt("quic_error", static_cast<int32_t>(close.quic_error));
      // The wire code is logged just when it differs from the internal one. With both at 10 the
      // entry has quic_error alone; with 85 inside and 10 on the wire it has both. A reader can
      // take a missing quic_wire_error as equal.
      if (close.wire_error != static_cast<uint64_t>(close.quic_error))
        dict.SetInt("quic_wire_error", static_cast<int32_t>(close.wire_error));
      dict.SetStringView("close_type", CloseTypeName(close.type));
      // In a transport close, frame type 0 stands for an unknown frame, so it is left out rather
      // than shown as if it were the cause.
      if (frame.transport_close_frame_type != 0)
        SetNumber(dict, "transport_close_frame_type",
                  frame.transport_close_frame_type);
      dict.SetString("details", close.details);
      break;
    }
    case QuicFrameType::kGoAway:
      dict.SetInt("quic_error", static_cast<int32_t>(frame.goaway.error_code));
      dict.SetInt("last_good_stream_id",
                  static_cast<int32_t>(frame.goaway.last_good_stream_id));
      dict.SetString("reason_phrase", frame.goaway.reason);
      break;
    case QuicFrameType::kWindowUpdate:
      dict.SetInt("stream_id", static_cast<int32_t>(frame.stream_id));
      // For this type the offset field holds the new flow control limit, not a position of data,
      // hence the different key.
      SetNumber(dict, "byte_offset", frame.offset);
      break;
    case QuicFrameType::kBlocked:
      dict.SetInt("stream_id", static_cast<int32_t>(frame.stream_id));
      break;
    case QuicFrameType::kNewConnectionId:
      dict.SetString("connection_id", frame.connection_id);
      SetNumber(dict, "sequence_number", frame.sequence_number);
      SetNumber(dict, "retire_prior_to", frame.retire_prior_to);
      break;
    case QuicFrameType::kMaxStreams:
    case QuicFrameType::kStreamsBlocked:
      dict.SetInt("stream_count", static_cast<int32_t>(frame.stream_count));
      dict.SetBool("is_unidirectional", frame.unidirectional);
      break;
    case QuicFrameType::kPathChallenge:
    case QuicFrameType::kPathResponse:
      SetBytes(dict, "data", frame.data);
      break;
    case QuicFrameType::kCrypto:
      dict.SetStringView("encryption_level",
                         QuicEncryptionLevelToString(frame.encryption_level));
      // Taken from the length field and not from the size of the data, so the entry shows how much
      // handshake data there was even when the bytes themselves are left out.
      dict.SetInt("data_length", static_cast<int32_t>(frame.length));
      SetNumber(dict, "offset", frame.offset);
      // Asked for by OnFrameReceived; the handlers for sent and coalesced frames pass false.
      if (with_crypto_bytes) SetBytes(dict, "bytes", frame.data);
      break;
    case QuicFrameType::kNewToken:
      SetBytes(dict, "token", frame.data);
      break;
    case QuicFrameType::kRetireConnectionId:
      SetNumber(dict, "sequence_number", frame.sequence_number);
      break;
    case QuicFrameType::kPadding:
      // The length field counts the padding bytes here, so a run of padding is one entry rather
      // than one for each byte.
      dict.SetInt("num_padding_bytes", static_cast<int32_t>(frame.length));
      break;
    case QuicFrameType::kMessage:
      dict.SetInt("message_length", static_cast<int32_t>(frame.length));
      break;
    case QuicFrameType::kStopWaiting:
      SetNumber(dict, "least_unacked", frame.least_unacked);
      break;
    // Frames without details end here, and the empty dictionary is returned.
    default:
      break;
  }
  return dict;
}

// The session may be null: OnUnauthenticatedHeader tests it before use.
QuicEventLogger::QuicEventLogger(QuicSpdyClientSessionBase* session,
                                 const SourcedNetLog& net_log)
    : session_(session), net_log_(net_log) {}

QuicEventLogger::~QuicEventLogger() = default;

// Writes one entry with phase NONE, an event in itself and not the begin or end of a pair. There
// is no test for capturing here: the handlers test it first, before they spend time on building
// `params`. A new handler has to do the same.
void QuicEventLogger::Add(NetLogEventType type, base::DictValue params) {
  net_log_.net_log()->AddEntryNow(type, net_log_.source(),
                                  NetLogEventPhase::NONE, std::move(params));
}

void QuicEventLogger::OnPacketSent(QuicPacketNumber number, size_t length,
                                   QuicEncryptionLevel level,
                                   std::string_view transmission_type,
                                   int64_t sent_time_us) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("transmission_type", transmission_type);
  SetNumber(dict, "packet_number", number);
  dict.SetInt("size", static_cast<int32_t>(length));
  // The time is signed and so bypasses SetNumber, whose uint64_t parameter would turn -1 into
  // 18446744073709551615.
  dict.Set("sent_time_us", NetLogNumberValue(sent_time_us));
  // Needed to tell packets apart: QUIC version 1 numbers Initial, Handshake and application
  // packets separately, so the same packet number can occur once in each of these spaces.
  dict.SetStringView("encryption_level", QuicEncryptionLevelToString(level));
  // The same 0 goes into each entry, so this key doesn't group packets.
  dict.SetInt("batch_id", 0);
  Add(NetLogEventType::QUIC_SESSION_PACKET_SENT, std::move(dict));
}

void QuicEventLogger::OnCoalescedPacketSent(std::string_view info) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("info", info);
  Add(NetLogEventType::QUIC_SESSION_COALESCED_PACKET_SENT, std::move(dict));
}

void QuicEventLogger::OnPacketLoss(QuicPacketNumber number,
                                   std::string_view transmission_type,
                                   int64_t detection_time_us) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("transmission_type", transmission_type);
  SetNumber(dict, "packet_number", number);
  // The moment the loss was noticed, which lies after the sending; signed like the sending time
  // and for that reason not passed through SetNumber.
  dict.Set("detection_time_us", NetLogNumberValue(detection_time_us));
  Add(NetLogEventType::QUIC_SESSION_PACKET_LOST, std::move(dict));
}

void QuicEventLogger::OnCongestionControlConfigured(std::string_view type,
                                                    bool use_pacing,
                                                    uint64_t initial_window) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("congestion_control_type", type);
  dict.SetBool("use_pacing", use_pacing);
  SetNumber(dict, "initial_congestion_window", initial_window);
  Add(NetLogEventType::QUIC_CONGESTION_CONTROL_CONFIGURED, std::move(dict));
}

void QuicEventLogger::OnFrameAddedToPacket(const QuicFrame& frame) {
  if (!net_log_.IsCapturing()) return;
  // The event is looked up before the parameters are built, so a frame type that isn't logged
  // costs no dictionary.
  const std::optional<NetLogEventType> type = SentEvent(frame.type);
  if (!type) return;
  // Handshake bytes are left out for sent crypto frames; their level, length and offset are still
  // logged.
  Add(*type, QuicFrameNetLogParams(frame, /*with_crypto_bytes=*/false));
}

// The event is fixed while the parameters follow frame.type, so the caller has to pass a stream
// frame for the entry to have stream_id, offset and length.
void QuicEventLogger::OnStreamFrameCoalesced(const QuicFrame& frame) {
  if (!net_log_.IsCapturing()) return;
  Add(NetLogEventType::QUIC_SESSION_STREAM_FRAME_COALESCED,
      QuicFrameNetLogParams(frame, false));
}

void QuicEventLogger::OnPacketReceived(const QuicSocketAddress& self,
                                       const QuicSocketAddress& peer,
                                       size_t length) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetString("self_address", AddressText(self));
  dict.SetString("peer_address", AddressText(peer));
  dict.SetInt("size", static_cast<int32_t>(length));
  Add(NetLogEventType::QUIC_SESSION_PACKET_RECEIVED, std::move(dict));
}

void QuicEventLogger::OnUndecryptablePacket(QuicEncryptionLevel level,
                                            bool dropped) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("encryption_level", QuicEncryptionLevelToString(level));
  // One handler serves two outcomes: `dropped` true logs that the packet was thrown away, false
  // that it was buffered. The parameters are the same, so the event type alone tells which it was.
  Add(dropped ? NetLogEventType::QUIC_SESSION_DROPPED_UNDECRYPTABLE_PACKET
              : NetLogEventType::QUIC_SESSION_BUFFERED_UNDECRYPTABLE_PACKET,
      std::move(dict));
}

void QuicEventLogger::OnAttemptingToProcessUndecryptablePacket(
    QuicEncryptionLevel level) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("encryption_level", QuicEncryptionLevelToString(level));
  Add(NetLogEventType::QUIC_SESSION_ATTEMPTING_TO_PROCESS_UNDECRYPTABLE_PACKET,
      std::move(dict));
}

void QuicEventLogger::OnDuplicatePacket(QuicPacketNumber number) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  SetNumber(dict, "packet_number", number);
  Add(NetLogEventType::QUIC_SESSION_DUPLICATE_PACKET_RECEIVED, std::move(dict));
}

// The header is logged only while the net log captures.
bool QuicEventLogger::RecordsUnauthenticatedHeaders() const {
  // Lets a caller skip preparing a header that nobody would see. OnUnauthenticatedHeader makes the
  // same test again, so calling it without asking first just logs nothing.
  return net_log_.IsCapturing();
}

// Logs a header before its packet is authenticated, so the values are claims of the wire and not
// yet facts. To keep entries short, the version and the header's own connection IDs appear just
// where they differ from what the connection expects.
void QuicEventLogger::OnUnauthenticatedHeader(const QuicPacketHeaderInfo& header) {
  if (!net_log_.IsCapturing()) return;
  // Without a session or connection both expected IDs are empty and there is no version to compare
  // with, so a long header's version and any non-empty ID in the header are logged.
  const QuicConnection* connection = session_ ? session_->connection() : nullptr;
  const std::string server_id =
      connection ? connection->ServerConnectionIdText() : std::string();
  const std::string client_id =
      connection ? connection->ClientConnectionIdText() : std::string();
  const bool is_long = header.format == QuicPacketHeaderFormat::kIetfLongHeader;
  base::DictValue dict;
  // Short headers carry no version on the wire, so there is nothing to compare for them.
  if (is_long) {
    // Version 1 is the only version on the wire this stack speaks.
    const QuicVersion version = header.wire_version == 1 ? kQuicVersionRfcV1 : 0;
    // On a version 1 connection a header with wire version 1 adds no key. Any other wire version
    // was mapped to 0 above, so the entry shows the name for 0 and not the number that was
    // received.
    if (!connection || version != connection->version())
      dict.SetStringView("version", QuicVersionToString(version));
  }
  // This is the connection's own server ID, not one read from the header, and it is set even when
  // empty. The header's IDs follow under other keys.
  dict.SetString("connection_id", server_id);
  if (!client_id.empty()) dict.SetString("client_connection_id", client_id);
  // A packet from the server is addressed to the client's ID, so a match is the normal case and is
  // left out. The comparison is between texts: the header's IDs must be written in the same form
  // as those the connection returns, or they would appear in each entry.
  if (!header.destination_connection_id.empty() &&
      header.destination_connection_id != client_id) {
    dict.SetString("destination_connection_id", header.destination_connection_id);
  }
  // The sender is the server, so the source is compared with the server ID. It differs, for
  // example, when the server answers with an ID of its own choice that the connection hasn't taken
  // over yet.
  if (!header.source_connection_id.empty() &&
      header.source_connection_id != server_id) {
    dict.SetString("source_connection_id", header.source_connection_id);
  }
  SetNumber(dict, "packet_number", header.packet_number);
  dict.SetStringView("header_format", QuicPacketHeaderFormatToString(header.format));
  if (is_long) {
    dict.SetStringView("long_header_type",
                       QuicLongHeaderTypeToString(header.long_header_type));
  }
  Add(NetLogEventType::QUIC_SESSION_UNAUTHENTICATED_PACKET_HEADER_RECEIVED,
      std::move(dict));
}

// The packet number is ignored and the entry has no parameters; the number is found in the entry
// that OnUnauthenticatedHeader writes.
void QuicEventLogger::OnPacketHeader(QuicPacketNumber) {
  if (!net_log_.IsCapturing()) return;
  Add(NetLogEventType::QUIC_SESSION_PACKET_AUTHENTICATED, base::DictValue());
}

void QuicEventLogger::OnFrameReceived(const QuicFrame& frame) {
  if (!net_log_.IsCapturing()) return;
  const std::optional<NetLogEventType> type = ReceivedEvent(frame.type);
  if (!type) return;
  // Unlike for sent frames, the received handshake bytes go into the log in full.
  Add(*type, QuicFrameNetLogParams(frame, /*with_crypto_bytes=*/true));
}

void QuicEventLogger::OnVersionNegotiationPacket(
    const std::vector<QuicVersion>& versions) {
  if (!net_log_.IsCapturing()) return;
  // Keeps the order in which the versions were passed; an empty vector gives an empty list and the
  // entry is still written.
  base::ListValue list;
  for (QuicVersion version : versions)
    list.AppendString(std::string(QuicVersionToString(version)));
  base::DictValue dict;
  dict.SetList("versions", std::move(list));
  Add(NetLogEventType::QUIC_SESSION_VERSION_NEGOTIATION_PACKET_RECEIVED,
      std::move(dict));
}

// Sums up the end of the connection with the internal error, the text and the side that closed it.
// The wire code and the close type are not repeated here; QuicFrameNetLogParams writes them for
// the close frame itself.
void QuicEventLogger::OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                                         ConnectionCloseSource source) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetInt("quic_error", static_cast<int32_t>(frame.quic_error));
  dict.SetString("details", frame.details);
  dict.SetBool("from_peer", source == ConnectionCloseSource::kFromPeer);
  Add(NetLogEventType::QUIC_SESSION_CLOSED, std::move(dict));
}

// The handlers for sent, received and resumed parameters log their text unchanged and under the
// same key, so the event type is what tells them apart.
void QuicEventLogger::OnTransportParametersSent(std::string_view text) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("quic_transport_parameters", text);
  Add(NetLogEventType::QUIC_SESSION_TRANSPORT_PARAMETERS_SENT, std::move(dict));
}

void QuicEventLogger::OnTransportParametersReceived(std::string_view text) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("quic_transport_parameters", text);
  Add(NetLogEventType::QUIC_SESSION_TRANSPORT_PARAMETERS_RECEIVED,
      std::move(dict));
}

void QuicEventLogger::OnTransportParametersResumed(std::string_view text) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetStringView("quic_transport_parameters", text);
  Add(NetLogEventType::QUIC_SESSION_TRANSPORT_PARAMETERS_RESUMED,
      std::move(dict));
}

void QuicEventLogger::OnZeroRttRejected(int reason) {
  if (!net_log_.IsCapturing()) return;
  // The TLS library's early-data reasons, by number.
  static constexpr const char* kReasons[] = {
      "unknown", "disabled", "accepted", "protocol_version", "peer_declined",
      "no_session_offered", "session_not_resumed", "unsupported_for_session",
      "hello_retry_request", "alpn_mismatch", "channel_id", "token_binding",
      "ticket_age_skew", "quic_parameter_mismatch", "alps_mismatch"};
  base::DictValue dict;
  // The number is used as an index, so the table must keep the library's order: a name put in the
  // middle would shift all later ones. For example, 12 gives "ticket_age_skew" and 14, the last,
  // "alps_mismatch". Negative numbers and those from 15 on fall through to the text with the
  // number, such as "Unknown reason 15", so a reason added to the library still shows up.
  if (reason >= 0 && reason < static_cast<int>(std::size(kReasons))) {
    dict.SetCString("reason", kReasons[reason]);
  } else {
    dict.SetString("reason", "Unknown reason " + std::to_string(reason));
  }
  Add(NetLogEventType::QUIC_SESSION_ZERO_RTT_REJECTED, std::move(dict));
}

void QuicEventLogger::OnEncryptedClientHelloSent(std::string_view client_hello) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  SetBytes(dict, "bytes", client_hello);
  Add(NetLogEventType::SSL_ENCRYPTED_CLIENT_HELLO, std::move(dict));
}

void QuicEventLogger::OnCryptoHandshakeMessageReceived(
    const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message) {
  // Has to come before the test for capturing: the address is kept as state of the logger, and
  // moving the test up would lose it whenever no log is running. Just a message with the kShloTag
  // tag and an initialized address sets it, and a later one of that kind replaces it.
  if (message.tag == kShloTag && message.client_address.IsInitialized())
    local_address_from_shlo_ = message.client_address.ToIPEndPoint();
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetString("quic_crypto_handshake_message", message.debug_string);
  Add(NetLogEventType::QUIC_SESSION_CRYPTO_HANDSHAKE_MESSAGE_RECEIVED,
      std::move(dict));
}

void QuicEventLogger::OnCryptoHandshakeMessageSent(
    const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.SetString("quic_crypto_handshake_message", message.debug_string);
  Add(NetLogEventType::QUIC_SESSION_CRYPTO_HANDSHAKE_MESSAGE_SENT,
      std::move(dict));
}

void QuicEventLogger::OnVersionNegotiated(QuicVersion version) {
  if (!net_log_.IsCapturing()) return;
  // Goes to the net log directly instead of through Add, because a single string parameter needs
  // no dictionary of its own.
  net_log_.AddEventWithStringParams(
      NetLogEventType::QUIC_SESSION_VERSION_NEGOTIATED, "version",
      QuicVersionToString(version));
}

void QuicEventLogger::OnCertificateVerified(
    const CertVerifyResult& result, const std::vector<TrustAnchorId>& server_ids) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  base::ListValue subjects;
  std::vector<std::string> dns_names;
  // Without a verified certificate the list of subjects stays empty but is still set. Just the DNS
  // names are asked for; the null second argument leaves out the IP addresses.
  if (result.verified_cert)
    result.verified_cert->ReadSubjectAltNames(&dns_names, nullptr);
  // The names are moved out, which is fine because the vector isn't read again.
  for (std::string& name : dns_names) subjects.AppendString(std::move(name));
  dict.SetList("subjects", std::move(subjects));
  // The IDs become one comma-separated string of hex texts: {1, 2} and {255} give "0102,ff". When
  // the server named none, the key is missing instead of empty.
  if (!server_ids.empty()) {
    std::string text;
    for (const TrustAnchorId& id : server_ids) {
      if (!text.empty()) text += ",";
      text += HexText(id);
    }
    dict.SetString("server_available_trust_anchor_ids", std::move(text));
  }
  // The status can also hold flags that are not errors, so the test goes through IsCertStatusError
  // and not through a comparison with zero. Both outcomes carry the same parameters.
  Add(IsCertStatusError(result.cert_status)
          ? NetLogEventType::QUIC_SESSION_CERTIFICATE_VERIFY_FAILED
          : NetLogEventType::QUIC_SESSION_CERTIFICATE_VERIFIED,
      std::move(dict));
}

}  // namespace net
