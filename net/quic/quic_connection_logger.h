// QuicConnectionLogger: the debug visitor every client session installs
// on its connection. It passes every notification on to an embedded
// QuicEventLogger and also counts what the connection received and sent:
// sizes of sent packets, gaps and reordering of received packets, reset
// and stop-sending codes, address checks against the server's view, and at
// destruction the connection's packet statistics, RTTs and loss rate.

#ifndef NET_QUIC_QUIC_CONNECTION_LOGGER_H_
#define NET_QUIC_QUIC_CONNECTION_LOGGER_H_

#include <optional>
#include <string>

#include "net/quic/quic_event_logger.h"

namespace net {

// Watches a socket's RTT. None exists in this system; the hook only needs
// to be callable.
class SocketPerformanceWatcher {
 public:
  virtual ~SocketPerformanceWatcher() = default;
  virtual void OnUpdatedRttAvailable(int64_t rtt_us) = 0;
};

// The mismatch class of two addresses for "SelfShloAddressMismatch"; none
// when either is empty.
std::optional<int> QuicAddressMismatch(const IPEndPoint& first,
                                       const IPEndPoint& second);

class QuicConnectionLogger : public QuicConnectionDebugVisitor {
 public:
  // `session` and `watcher` (may be null) outlive the logger;
  // `connection_description` names the network type and ends the loss-rate
  // histogram's name.
  QuicConnectionLogger(QuicSpdyClientSessionBase* session,
                       std::string connection_description,
                       SocketPerformanceWatcher* watcher,
                       const SourcedNetLog& net_log);
  ~QuicConnectionLogger() override;

  // QuicConnectionDebugVisitor: the work below, then the event logger.
  void OnPacketSent(QuicPacketNumber number, size_t length,
                    QuicEncryptionLevel level,
                    std::string_view transmission_type,
                    int64_t sent_time_us) override;
  void OnCoalescedPacketSent(std::string_view info) override;
  void OnPingSent() override;
  void OnPacketLoss(QuicPacketNumber number, std::string_view transmission_type,
                    int64_t detection_time_us) override;
  void OnCongestionControlConfigured(std::string_view type, bool use_pacing,
                                     uint64_t initial_window) override;
  void OnFrameAddedToPacket(const QuicFrame& frame) override;
  void OnStreamFrameCoalesced(const QuicFrame& frame) override;
  void OnPacketReceived(const QuicSocketAddress& self,
                        const QuicSocketAddress& peer, size_t length) override;
  void OnIncorrectConnectionId() override;
  void OnUndecryptablePacket(QuicEncryptionLevel level, bool dropped) override;
  void OnAttemptingToProcessUndecryptablePacket(
      QuicEncryptionLevel level) override;
  void OnDuplicatePacket(QuicPacketNumber number) override;
  void OnUnauthenticatedHeader(const QuicPacketHeaderInfo& header) override;
  bool RecordsUnauthenticatedHeaders() const override;
  void OnPacketHeader(QuicPacketNumber number) override;
  void OnFrameReceived(const QuicFrame& frame) override;
  void OnVersionNegotiationPacket(
      const std::vector<QuicVersion>& versions) override;
  void OnRttChanged(int64_t rtt_us) override;
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override;
  void OnTransportParametersSent(std::string_view text) override;
  void OnTransportParametersReceived(std::string_view text) override;
  void OnTransportParametersResumed(std::string_view text) override;
  void OnZeroRttRejected(int reason) override;
  void OnEncryptedClientHelloSent(std::string_view client_hello) override;

  // Direct operations of the session.
  void OnCryptoHandshakeMessageReceived(
      const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message);
  void OnCryptoHandshakeMessageSent(
      const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message);
  void OnVersionNegotiated(QuicVersion version);
  void OnCertificateVerified(const CertVerifyResult& result,
                             const std::vector<TrustAnchorId>& server_ids);
  // A stream closed with these counts; the crypto stream's are left out.
  void UpdateReceivedFrameCounts(QuicStreamId stream_id, int frames_received,
                                 int duplicate_frames_received);

  int num_packets_received() const { return num_packets_received_; }
  int num_out_of_order_received_packets() const {
    return num_out_of_order_received_packets_;
  }

 private:
  QuicSpdyClientSessionBase* const session_;
  const std::string connection_description_;
  SocketPerformanceWatcher* const watcher_;
  QuicEventLogger event_logger_;

  std::optional<QuicPacketNumber> last_received_packet_number_;
  std::optional<QuicPacketNumber> first_received_packet_number_;
  std::optional<QuicPacketNumber> largest_received_packet_number_;
  size_t previous_received_packet_size_ = 0;
  size_t last_received_packet_size_ = 0;
  int num_out_of_order_received_packets_ = 0;
  int num_out_of_order_large_received_packets_ = 0;
  int num_packets_received_ = 0;
  int num_frames_received_ = 0;
  int num_duplicate_frames_received_ = 0;
  int num_incorrect_connection_ids_ = 0;
  int num_undecryptable_packets_ = 0;
  int num_duplicate_packets_ = 0;
  int num_blocked_frames_received_ = 0;
  int num_blocked_frames_sent_ = 0;
  bool no_packet_received_after_ping_ = false;
  IPEndPoint local_address_from_shlo_;
  IPEndPoint local_address_from_self_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_LOGGER_H_
