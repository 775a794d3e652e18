/*
 * Turns what happens on one QUIC connection into histogram samples and hands the events on to the
 * embedded event logger. Some samples are recorded as the event arrives; totals of the whole
 * connection are kept in counters and recorded by the destructor. A received packet takes two
 * steps: OnPacketReceived stores its size and local address, then OnPacketHeader uses that size
 * with the packet number to judge gaps and reordering, so the calls have to come in that order.
 * The stored local address is later compared with the one the server reports in its SHLO.
 */
#include "net/quic/quic_connection_logger.h"

#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/time/time.h"

namespace net {

namespace {

// The pre-IETF version with QUIC crypto carries its handshake on stream
// 1; the other versions use CRYPTO frames and no stream.
constexpr QuicVersion kQuicCryptoVersion = 46;
constexpr QuicStreamId kQuicCryptoStreamId = 1;

IPAddress UnmapIPv4(const IPAddress& address) {
  if (!IsIPv4Mapped(address)) return address;
  return IPAddress(address.bytes().subspan(12));
}

// 0 unspecified, 1 IPv4 (IPv4-mapped too), 2 IPv6.
int AddressFamilyOf(const IPEndPoint& endpoint) {
  const IPAddress address = UnmapIPv4(endpoint.address());
  if (address.IsIPv4()) return 1;
  if (address.IsIPv6()) return 2;
  return 0;
}

void RecordCounts1M(const char* name, int count) {
  base::RecordHistogramCounts1M(name, count);
}

}  // namespace

// Packs the kind of difference and the family of the first address into 0 to 7, odd when the first
// is IPv6: 0 and 1 are different addresses of one family, 2 and 3 different families, 4 and 5 the
// same address with another port, 6 and 7 a full match. The values end up in a histogram, so
// renumbering them would mix old and new meanings.
std::optional<int> QuicAddressMismatch(const IPEndPoint& first,
                                       const IPEndPoint& second) {
  if (!first.address().IsValid() || !second.address().IsValid())
    return std::nullopt;
  const IPAddress a = UnmapIPv4(first.address());
  const IPAddress b = UnmapIPv4(second.address());
  const bool first_ipv6 = a.IsIPv6();
  if (!(a == b)) return 2 * (a.IsIPv6() != b.IsIPv6()) + (first_ipv6 ? 1 : 0);
  if (first.port() != second.port()) return first_ipv6 ? 5 : 4;
  return first_ipv6 ? 7 : 6;
}

QuicConnectionLogger::QuicConnectionLogger(QuicSpdyClientSessionBase* session,
                                           std::string connection_description,
                                           SocketPerformanceWatcher* watcher,
                                           const SourcedNetLog& net_log)
    : session_(session),
      connection_description_(std::move(connection_description)),
      watcher_(watcher),
      event_logger_(session, net_log) {}

// Records the connection's totals, so these samples appear only when the logger is destroyed.
// Counters still at zero are recorded too, while the duplicate and loss rates are left out when
// there is too little to compute them from.
QuicConnectionLogger::~QuicConnectionLogger() {
  RecordCounts1M("Net.QuicSession.OutOfOrderPacketsReceived",
                 num_out_of_order_received_packets_);
  RecordCounts1M("Net.QuicSession.OutOfOrderLargePacketsReceived",
                 num_out_of_order_large_received_packets_);
  RecordCounts1M("Net.QuicSession.IncorrectConnectionIDsReceived",
                 num_incorrect_connection_ids_);
  RecordCounts1M("Net.QuicSession.UndecryptablePacketsReceived",
                 num_undecryptable_packets_);
  RecordCounts1M("Net.QuicSession.DuplicatePacketsReceived",
                 num_duplicate_packets_);
  RecordCounts1M("Net.QuicSession.BlockedFrames.Received",
                 num_blocked_frames_received_);
  RecordCounts1M("Net.QuicSession.BlockedFrames.Sent", num_blocked_frames_sent_);
  // The RTTs are read from the connection at this moment, which is why the session has to outlive
  // the logger. Without a session or connection only these two samples are skipped.
  if (session_ && session_->connection()) {
    const QuicConnectionStats stats = session_->connection()->GetStats();
    base::RecordHistogramTimes("Net.QuicSession.MinRTT",
                               base::TimeDelta::FromMicroseconds(stats.min_rtt_us));
    base::RecordHistogramTimes(
        "Net.QuicSession.SmoothedRTT",
        base::TimeDelta::FromMicroseconds(stats.smoothed_rtt_us));
  }
  // The check avoids a division by zero, and the 64-bit product keeps more than about 2.1 million
  // duplicates from overflowing an int. 3 duplicates among 40 frames give 3000 / 40 = 75 per
  // mille.
  if (num_frames_received_ > 0) {
    const int duplicate_per_mille =
        static_cast<int>(int64_t{num_duplicate_frames_received_} * 1000 /
                         num_frames_received_);
    base::RecordHistogramCustomCounts(
        num_packets_received_ < 100
            ? "Net.QuicSession.StreamFrameDuplicatedShortConnection"
            : "Net.QuicSession.StreamFrameDuplicatedLongConnection",
        duplicate_per_mille, 1, 1000, 75);
  }
  // A difference of 22 is a span of 23 packet numbers; a shorter span yields no rate. The first
  // number needs no check of its own, since OnPacketHeader sets it before the largest.
  if (largest_received_packet_number_ &&
      *largest_received_packet_number_ - *first_received_packet_number_ >= 22) {
    const uint64_t packets =
        *largest_received_packet_number_ - *first_received_packet_number_ + 1;
    const uint64_t received = static_cast<uint64_t>(num_packets_received_);
    // A repeated number is counted each time it reaches OnPacketHeader, so received can exceed the
    // span, and the unsigned subtraction would then wrap to a huge loss. With only 1 and 23
    // received, 23 - 2 = 21 are missing and 21000 / 23 records 913 per mille.
    const uint64_t missing = packets > received ? packets - received : 0;
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.PacketLossRate_" + connection_description_,
        static_cast<int32_t>(missing * 1000 / packets), 1, 1000, 75);
  }
}

void QuicConnectionLogger::OnPacketSent(QuicPacketNumber number, size_t length,
                                        QuicEncryptionLevel level,
                                        std::string_view transmission_type,
                                        int64_t sent_time_us) {
  const int32_t size = static_cast<int32_t>(length);
  switch (level) {
    case QuicEncryptionLevel::kInitial:
      base::RecordHistogramCustomCounts("Net.QuicSession.SendPacketSize.Initial",
                                        size, 1, 1452, 50);
      // An undersized Initial packet is sampled a second time by its shortfall: 1000 bytes records
      // 200. The check also keeps 1200 - size positive.
      if (length < 1200) {
        base::RecordHistogramCustomCounts(
            "Net.QuicSession.TooSmallInitialSentPacket", 1200 - size, 1, 1200,
            50);
      }
      break;
    case QuicEncryptionLevel::kHandshake:
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.SendPacketSize.Handshake", size, 1, 1452, 50);
      break;
    case QuicEncryptionLevel::kZeroRtt:
      base::RecordHistogramCustomCounts("Net.QuicSession.SendPacketSize.0RTT",
                                        size, 1, 1452, 50);
      break;
    case QuicEncryptionLevel::kForwardSecure:
    {
      // Nearly every packet is one of these: the histogram is found once.
      static base::HistogramHandle forward_secure_size;
      // The static handle is shared by all loggers of the process, which works because the name
      // passed with it is a constant.
      base::RecordHistogramCustomCounts(
          forward_secure_size, "Net.QuicSession.SendPacketSize.ForwardSecure",
          size, 1, 1452, 50);
    }
      break;
  }
  event_logger_.OnPacketSent(number, length, level, transmission_type,
                             sent_time_us);
}

void QuicConnectionLogger::OnCoalescedPacketSent(std::string_view info) {
  event_logger_.OnCoalescedPacketSent(info);
}

// The flag stays set until OnPacketHeader gets a packet that is not out of order, which then
// records its distance from the packet before.
void QuicConnectionLogger::OnPingSent() {
  no_packet_received_after_ping_ = true;
  event_logger_.OnPingSent();
}

void QuicConnectionLogger::OnPacketLoss(QuicPacketNumber number,
                                        std::string_view transmission_type,
                                        int64_t detection_time_us) {
  event_logger_.OnPacketLoss(number, transmission_type, detection_time_us);
}

void QuicConnectionLogger::OnCongestionControlConfigured(
    std::string_view type, bool use_pacing, uint64_t initial_window) {
  event_logger_.OnCongestionControlConfigured(type, use_pacing, initial_window);
}

// Handles frames this client sends. Their error codes go to the histograms ending in Client, while
// OnFrameReceived uses those ending in Server, so the two directions stay apart.
void QuicConnectionLogger::OnFrameAddedToPacket(const QuicFrame& frame) {
  switch (frame.type) {
    case QuicFrameType::kRstStream:
      base::RecordHistogramSparse("Net.QuicSession.RstStreamErrorCodeClient",
                                  static_cast<int32_t>(frame.stream_error));
      break;
    case QuicFrameType::kBlocked:
      ++num_blocked_frames_sent_;
      break;
    case QuicFrameType::kPing:
      // The session is asked for its flow-control state as the ping is added, so each ping frame
      // samples whether the connection or its streams were blocked at that time.
      if (session_) {
        base::RecordHistogramBoolean("Net.QuicSession.ConnectionFlowControlBlocked",
                                     session_->IsConnectionFlowControlBlocked());
        base::RecordHistogramBoolean("Net.QuicSession.StreamFlowControlBlocked",
                                     session_->IsStreamFlowControlBlocked());
      }
      break;
    case QuicFrameType::kStopSending:
      base::RecordHistogramSparse("Net.QuicSession.StopSendingErrorCodeClient",
                                  static_cast<int32_t>(frame.stream_error));
      break;
    default:
      break;
  }
  event_logger_.OnFrameAddedToPacket(frame);
}

void QuicConnectionLogger::OnStreamFrameCoalesced(const QuicFrame& frame) {
  event_logger_.OnStreamFrameCoalesced(frame);
}

void QuicConnectionLogger::OnPacketReceived(const QuicSocketAddress& self,
                                            const QuicSocketAddress& peer,
                                            size_t length) {
  // The first valid local address is kept for good, so the family is sampled once per logger and a
  // later change of address does not alter what the SHLO is compared with.
  if (!local_address_from_self_.address().IsValid()) {
    local_address_from_self_ = self.ToIPEndPoint();
    base::RecordHistogramExactLinear("Net.QuicSession.ConnectionTypeFromSelf",
                                     AddressFamilyOf(local_address_from_self_),
                                     2);
  }
  // The old size has to move before it is overwritten. Otherwise both would be equal and
  // OnPacketHeader would never count a large out-of-order packet.
  previous_received_packet_size_ = last_received_packet_size_;
  last_received_packet_size_ = length;
  event_logger_.OnPacketReceived(self, peer, length);
}

void QuicConnectionLogger::OnIncorrectConnectionId() {
  ++num_incorrect_connection_ids_;
  event_logger_.OnIncorrectConnectionId();
}

void QuicConnectionLogger::OnUndecryptablePacket(QuicEncryptionLevel level,
                                                 bool dropped) {
  ++num_undecryptable_packets_;
  event_logger_.OnUndecryptablePacket(level, dropped);
}

void QuicConnectionLogger::OnAttemptingToProcessUndecryptablePacket(
    QuicEncryptionLevel level) {
  event_logger_.OnAttemptingToProcessUndecryptablePacket(level);
}

void QuicConnectionLogger::OnDuplicatePacket(QuicPacketNumber number) {
  ++num_duplicate_packets_;
  event_logger_.OnDuplicatePacket(number);
}

void QuicConnectionLogger::OnUnauthenticatedHeader(
    const QuicPacketHeaderInfo& header) {
  event_logger_.OnUnauthenticatedHeader(header);
}

// The header feeds no counter or histogram here: only the event log's
// entry, which the event logger writes while the net log captures.
bool QuicConnectionLogger::RecordsUnauthenticatedHeaders() const {
  return event_logger_.RecordsUnauthenticatedHeaders();
}

// Works with three numbers: the first is the lower bound, the largest finds gaps and the last one
// finds reordering. For 1, 2, 5, 3 the 5 records a gap of 5 - 2 - 1 = 2, and the 3 is out of order
// by 5 - 3 = 2 and leaves the largest at 5.
void QuicConnectionLogger::OnPacketHeader(QuicPacketNumber number) {
  if (!first_received_packet_number_) {
    first_received_packet_number_ = number;
  } else if (number < *first_received_packet_number_) {
    // Older than the first packet: neither counted nor logged.
    return;
  }
  ++num_packets_received_;
  if (!largest_received_packet_number_) {
    largest_received_packet_number_ = number;
  } else if (number > *largest_received_packet_number_) {
    // Consecutive numbers record nothing. A recorded gap stands even if the missing packets turn
    // up later.
    if (number - *largest_received_packet_number_ > 1) {
      RecordCounts1M("Net.QuicSession.PacketGapReceived",
                     static_cast<int>(number - *largest_received_packet_number_ - 1));
    }
    largest_received_packet_number_ = number;
  }
  // Order is judged against the packet just before, not the largest: after 1, 5, 3 a 4 counts as
  // in order although it is below 5.
  if (last_received_packet_number_ && number < *last_received_packet_number_) {
    ++num_out_of_order_received_packets_;
    // Large means larger than the packet received just before it, not above a fixed size.
    if (previous_received_packet_size_ < last_received_packet_size_)
      ++num_out_of_order_large_received_packets_;
    RecordCounts1M("Net.QuicSession.OutOfOrderGapReceived",
                   static_cast<int>(*last_received_packet_number_ - number));
  } else if (no_packet_received_after_ping_) {
    // Here the plain distance is recorded, so 8 after 7 gives 1. If the ping preceded the first
    // packet there is nothing to measure from, but the flag is cleared all the same.
    if (last_received_packet_number_) {
      RecordCounts1M("Net.QuicSession.PacketGapReceivedNearPing",
                     static_cast<int>(number - *last_received_packet_number_));
    }
    no_packet_received_after_ping_ = false;
  }
  // Updated for out-of-order packets too, and only after the comparisons above have used the old
  // value.
  last_received_packet_number_ = number;
  event_logger_.OnPacketHeader(number);
}

void QuicConnectionLogger::OnFrameReceived(const QuicFrame& frame) {
  switch (frame.type) {
    case QuicFrameType::kGoAway:
      base::RecordHistogramBoolean(
          "Net.QuicSession.GoAwayReceivedForConnectionMigration",
          frame.goaway.error_code == QUIC_ERROR_MIGRATING_PORT);
      break;
    case QuicFrameType::kRstStream:
      base::RecordHistogramSparse("Net.QuicSession.RstStreamErrorCodeServer",
                                  static_cast<int32_t>(frame.stream_error));
      break;
    case QuicFrameType::kBlocked:
      ++num_blocked_frames_received_;
      break;
    case QuicFrameType::kStopSending:
      base::RecordHistogramSparse("Net.QuicSession.StopSendingErrorCodeServer",
                                  static_cast<int32_t>(frame.stream_error));
      break;
    default:
      break;
  }
  event_logger_.OnFrameReceived(frame);
}

void QuicConnectionLogger::OnVersionNegotiationPacket(
    const std::vector<QuicVersion>& versions) {
  event_logger_.OnVersionNegotiationPacket(versions);
}

void QuicConnectionLogger::OnRttChanged(int64_t rtt_us) {
  // A zero RTT is kept from the watcher but still reaches the event logger.
  if (watcher_ && rtt_us != 0) watcher_->OnUpdatedRttAvailable(rtt_us);
  event_logger_.OnRttChanged(rtt_us);
}

void QuicConnectionLogger::OnConnectionClosed(
    const QuicConnectionCloseFrame& frame, ConnectionCloseSource source) {
  event_logger_.OnConnectionClosed(frame, source);
}

void QuicConnectionLogger::OnTransportParametersSent(std::string_view text) {
  event_logger_.OnTransportParametersSent(text);
}

void QuicConnectionLogger::OnTransportParametersReceived(std::string_view text) {
  event_logger_.OnTransportParametersReceived(text);
}

void QuicConnectionLogger::OnTransportParametersResumed(std::string_view text) {
  event_logger_.OnTransportParametersResumed(text);
}

void QuicConnectionLogger::OnZeroRttRejected(int reason) {
  event_logger_.OnZeroRttRejected(reason);
}

void QuicConnectionLogger::OnEncryptedClientHelloSent(
    std::string_view client_hello) {
  event_logger_.OnEncryptedClientHelloSent(client_hello);
}

void QuicConnectionLogger::OnCryptoHandshakeMessageReceived(
    const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message) {
  if (message.tag == kShloTag && message.client_address.IsInitialized()) {
    local_address_from_shlo_ = message.client_address.ToIPEndPoint();
    base::RecordHistogramExactLinear("Net.QuicSession.ConnectionTypeFromPeer",
                                     AddressFamilyOf(local_address_from_shlo_),
                                     2);
    // The server's view is the first argument, so class 2 means the server saw IPv4 while the
    // local address was IPv6. If no packet has yet supplied a valid local address, there is no
    // class and no sample.
    if (const std::optional<int> mismatch = QuicAddressMismatch(
            local_address_from_shlo_, local_address_from_self_)) {
      base::RecordHistogramExactLinear("Net.QuicSession.SelfShloAddressMismatch",
                                       *mismatch, 8);
    }
  }
  event_logger_.OnCryptoHandshakeMessageReceived(message);
}

void QuicConnectionLogger::OnCryptoHandshakeMessageSent(
    const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message) {
  event_logger_.OnCryptoHandshakeMessageSent(message);
}

void QuicConnectionLogger::OnVersionNegotiated(QuicVersion version) {
  event_logger_.OnVersionNegotiated(version);
}

void QuicConnectionLogger::OnCertificateVerified(
    const CertVerifyResult& result, const std::vector<TrustAnchorId>& server_ids) {
  event_logger_.OnCertificateVerified(result, server_ids);
}

// Adds a stream's counts to the totals behind the destructor's duplicate rate, so they have to
// arrive before the logger goes. The crypto stream is recognised by version and id together;
// without a session or connection the version is unknown and stream 1 is counted like the rest.
void QuicConnectionLogger::UpdateReceivedFrameCounts(
    QuicStreamId stream_id, int frames_received, int duplicate_frames_received) {
  if (session_ && session_->connection() &&
      session_->connection()->version() == kQuicCryptoVersion &&
      stream_id == kQuicCryptoStreamId) {
    return;
  }
  num_frames_received_ += frames_received;
  num_duplicate_frames_received_ += duplicate_frames_received;
}

}  // namespace net
