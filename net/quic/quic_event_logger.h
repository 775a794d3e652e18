// QuicEventLogger: turns one QUIC connection's notifications into network
// log entries with named parameters. It writes nothing unless the log is
// capturing, and then builds parameters only for what it writes.

#ifndef NET_QUIC_QUIC_EVENT_LOGGER_H_
#define NET_QUIC_QUIC_EVENT_LOGGER_H_

#include <vector>

#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_connection_debug_visitor.h"
#include "net/quic/quic_spdy_client_session_base.h"

namespace net {

// The frame tag of a server hello and of its client-address entry, in the
// library's little-endian tag order.
inline constexpr uint32_t kShloTag = 'S' | ('H' << 8) | ('L' << 16) | ('O' << 24);

// The parameters of one frame in the log (also used for frames sent).
base::DictValue QuicFrameNetLogParams(const QuicFrame& frame,
                                      bool with_crypto_bytes);

class QuicEventLogger : public QuicConnectionDebugVisitor {
 public:
  // `session` (may be null in tests) outlives the logger.
  QuicEventLogger(QuicSpdyClientSessionBase* session,
                  const SourcedNetLog& net_log);
  ~QuicEventLogger() override;

  // QuicConnectionDebugVisitor.
  void OnPacketSent(QuicPacketNumber number, size_t length,
                    QuicEncryptionLevel level,
                    std::string_view transmission_type,
                    int64_t sent_time_us) override;
  void OnCoalescedPacketSent(std::string_view info) override;
  void OnPacketLoss(QuicPacketNumber number, std::string_view transmission_type,
                    int64_t detection_time_us) override;
  void OnCongestionControlConfigured(std::string_view type, bool use_pacing,
                                     uint64_t initial_window) override;
  void OnFrameAddedToPacket(const QuicFrame& frame) override;
  void OnStreamFrameCoalesced(const QuicFrame& frame) override;
  void OnPacketReceived(const QuicSocketAddress& self,
                        const QuicSocketAddress& peer, size_t length) override;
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
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override;
  void OnTransportParametersSent(std::string_view text) override;
  void OnTransportParametersReceived(std::string_view text) override;
  void OnTransportParametersResumed(std::string_view text) override;
  void OnZeroRttRejected(int reason) override;
  void OnEncryptedClientHelloSent(std::string_view client_hello) override;

  // Direct operations of the client session.
  void OnCryptoHandshakeMessageReceived(
      const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message);
  void OnCryptoHandshakeMessageSent(
      const QuicSpdyClientSessionBase::CryptoHandshakeMessage& message);
  void OnVersionNegotiated(QuicVersion version);
  void OnCertificateVerified(const CertVerifyResult& result,
                             const std::vector<TrustAnchorId>& server_ids);

  QuicSpdyClientSessionBase* session() const { return session_; }
  // The local address the server reported in its SHLO; empty until then.
  const IPEndPoint& local_address_from_shlo() const {
    return local_address_from_shlo_;
  }

 private:
  void Add(NetLogEventType type, base::DictValue params);

  QuicSpdyClientSessionBase* const session_;
  SourcedNetLog net_log_;
  IPEndPoint local_address_from_shlo_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_EVENT_LOGGER_H_
