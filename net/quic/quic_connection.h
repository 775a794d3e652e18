// The QUIC library's connection: the transport under one session. The
// session reads its state and asks it to close or ping; the backend fills
// it (ngtcp2's connection object behind it) and tells its visitor when it
// has closed.

#ifndef NET_QUIC_QUIC_CONNECTION_H_
#define NET_QUIC_QUIC_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/quic_error_codes.h"
#include "net/quic/quic_received_packet.h"
#include "net/quic/quic_socket_address.h"
#include "net/quic/quic_version.h"

namespace net {

class Http2HeaderBlock;

class DatagramClientSocket;
class QuicConnectionDebugVisitor;

using QuicStreamId = uint32_t;

// The library's result of sending a datagram.
enum class QuicDatagramStatus : int32_t {
  kSuccess = 0,
  kBlocked = 3,
  kTooLarge = 4,
  kUnsupported = 5,
};

// The identifiers of the two HTTP/3 datagram settings.
inline constexpr uint64_t kSettingsH3Datagram = 0x33;             // RFC 9297
inline constexpr uint64_t kSettingsH3DatagramDraft04 = 0xffd277;  // draft-04

// The HTTP/3 datagram settings a side speaks: draft-04's
// SETTINGS_H3_DATAGRAM_DRAFT04, RFC 9297's SETTINGS_H3_DATAGRAM, or both.
// Two sides agree on one of them, never on both.
enum class HttpDatagramSupport : int32_t {
  kNone = 0,
  kDraft04 = 1,
  kRfc = 2,
  kRfcAndDraft04 = 3,
};

inline std::string_view HttpDatagramSupportToString(HttpDatagramSupport support) {
  switch (support) {
    case HttpDatagramSupport::kNone: return "None";
    case HttpDatagramSupport::kDraft04: return "Draft04";
    case HttpDatagramSupport::kRfc: return "Rfc";
    case HttpDatagramSupport::kRfcAndDraft04: return "RfcAndDraft04";
  }
  return "Unknown";
}

inline bool SupportsRfcDatagrams(HttpDatagramSupport support) {
  return support == HttpDatagramSupport::kRfc ||
         support == HttpDatagramSupport::kRfcAndDraft04;
}
inline bool SupportsDraft04Datagrams(HttpDatagramSupport support) {
  return support == HttpDatagramSupport::kDraft04 ||
         support == HttpDatagramSupport::kRfcAndDraft04;
}

// What `local` and the peer's settings agree on: RFC 9297 when both
// speak it, else draft-04 when both speak that, else none.
inline HttpDatagramSupport NegotiateHttpDatagramSupport(HttpDatagramSupport local,
                                                        HttpDatagramSupport peer) {
  if (SupportsRfcDatagrams(local) && SupportsRfcDatagrams(peer))
    return HttpDatagramSupport::kRfc;
  if (SupportsDraft04Datagrams(local) && SupportsDraft04Datagrams(peer))
    return HttpDatagramSupport::kDraft04;
  return HttpDatagramSupport::kNone;
}

// 0 initial, 1 handshake, 2 0-RTT, 3 forward-secure (1-RTT).
enum class QuicEncryptionLevel : int32_t {
  kInitial = 0,
  kHandshake = 1,
  kZeroRtt = 2,
  kForwardSecure = 3,
};

enum class ConnectionCloseSource : int32_t {
  kFromPeer = 0,
  kFromSelf = 1,
};

enum class ConnectionCloseBehavior : int32_t {
  kSilentClose = 0,
  kSendConnectionClosePacket = 1,
};

// What a close carried: the library's error, the wire code of an IETF
// transport or application close, and the details text.
struct QuicConnectionCloseFrame {
  enum class Type { kPreIetfQuic, kIetfTransport, kIetfApplication };
  Type type = Type::kIetfTransport;
  QuicErrorCode quic_error = QUIC_NO_ERROR;
  uint64_t wire_error = 0;
  std::string details;
};

// The pre-IETF GOAWAY frame. Never received through the ngtcp2 backend
// (IETF versions only); the fake delivers it.
struct QuicGoAwayFrame {
  QuicErrorCode error_code = QUIC_NO_ERROR;
  QuicStreamId last_good_stream_id = 0;
  std::string reason;
};

// The ngtcp2 backend fills the byte and packet counts, the RTTs, the
// bandwidth estimate, the probe timeouts, the packets in flight and the
// last one's send time (ngtcp2_conn_get_conn_stat), the pings, the
// path-degrading counts and, with a multi-port path, its probe counts; it
// derives the retransmissions, key updates and undecryptable packets from
// the packets it seals and opens. The lost-packet count stays 0 there
// (ngtcp2 0.12 reports none).
struct QuicConnectionStats {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  // Datagrams that carried data sent before (a retransmission after a
  // loss or a probe timeout).
  uint64_t packets_retransmitted = 0;
  // Packets declared lost (0 where the library reports no loss).
  uint64_t packets_lost = 0;
  uint64_t egress_mtu = 0;
  uint64_t ingress_mtu = 0;
  uint64_t mtu_probes_sent = 0;
  // The largest reordering seen, in packets and in time.
  uint64_t max_sequence_reordering = 0;
  int64_t max_time_reordering_us = 0;
  int64_t min_rtt_us = 0;
  int64_t smoothed_rtt_us = 0;
  int64_t bandwidth_estimate_bps = 0;
  uint64_t num_path_degrading = 0;
  uint64_t num_forward_progress_after_path_degrading = 0;
  // Packets that carried handshake (CRYPTO) data again.
  uint64_t crypto_retransmit_count = 0;
  // Retransmission timeouts in a row that still ended in progress, and
  // whether the library took the path for a black hole.
  uint64_t max_consecutive_rto_with_forward_progress = 0;
  bool blackhole_detected = false;
  // Probe timeouts in a row without an acknowledgement.
  uint64_t consecutive_pto_count = 0;
  bool has_packets_in_flight = false;
  uint64_t ping_frames_sent = 0;
  uint64_t key_update_count = 0;
  // Whether the peer started the last key update.
  bool last_key_update_by_peer = false;
  // Packets sent in the current key phase, and whether any was
  // acknowledged.
  uint64_t packets_sent_in_current_key_phase = 0;
  bool current_key_phase_acknowledged = false;
  uint64_t potential_peer_key_update_attempt_count = 0;
  uint64_t undecryptable_packets_received = 0;
  // The library's code for what the last sent packet carried, and when
  // the last packet in flight went out (QUIC time, 0 when none).
  int32_t last_packet_content = 0;
  int64_t last_in_flight_packet_sent_time_us = 0;
  // The RTT's mean deviation.
  int64_t rtt_variation_us = 0;
  // Outgoing DATAGRAM frames dropped for waiting too long in the queue,
  // and those declared lost.
  uint64_t datagrams_expired_outgoing = 0;
  uint64_t datagrams_lost_outgoing = 0;
  // The session validated the server's preferred address.
  bool server_preferred_address_validated = false;
  // Kept only by a connection with a multi-port path.
  struct MultiPortStats {
    uint64_t num_client_probing_attempts = 0;
    uint64_t num_successful_probes = 0;
    uint64_t num_multi_port_probe_failures_when_path_not_degrading = 0;
    uint64_t num_multi_port_probe_failures_when_path_degrading = 0;
    // The alternative path's smoothed RTT, in general and while the
    // default path degrades.
    int64_t rtt_us = 0;
    int64_t rtt_us_when_default_path_degrading = 0;
  };
  std::optional<MultiPortStats> multi_port_stats;
};

// The packet writer over one path's socket. Its delegate hears of write
// errors and of the end of a blocked state.
class QuicPacketWriter {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A write failed; the writer returns the result from the failed
    // write (ERR_IO_PENDING makes it report itself blocked).
    [[nodiscard]] virtual int HandleWriteError(int error) = 0;
    virtual void OnWriteError(int error) = 0;
    virtual void OnWriteUnblocked() = 0;
  };

  virtual ~QuicPacketWriter() = default;
  // Sends one datagram marked with `ecn_codepoint`: the bytes written,
  // ERR_IO_PENDING when the writer is (now) blocked, or the socket's error
  // after the delegate's HandleWriteError.
  [[nodiscard]] virtual int WritePacket(const uint8_t* data, size_t length,
                                        int ecn_codepoint) = 0;
  // Null clears the delegate.
  virtual void set_delegate(Delegate* delegate) = 0;
  // While set the writer reports blocked and writes nothing; clearing it
  // tells the delegate the writer is unblocked.
  virtual void SetForceWriteBlocked(bool blocked) = 0;
  virtual bool IsWriteBlocked() const = 0;
  // True when `socket` was the writer's; the writer then forgets it.
  [[nodiscard]] virtual bool OnSocketClosed(DatagramClientSocket* socket) = 0;
  virtual void RegisterConnectionClosePayload(std::string payload) = 0;
  virtual void UnregisterConnectionClosePayload() = 0;
};

// A path being validated (PATH_CHALLENGE / PATH_RESPONSE). The client
// session derives its own with the path's network, reader and writer.
class QuicPathValidationContext {
 public:
  QuicPathValidationContext(QuicSocketAddress self, QuicSocketAddress peer)
      : self_address_(self), peer_address_(peer) {}
  virtual ~QuicPathValidationContext() = default;
  const QuicSocketAddress& self_address() const { return self_address_; }
  const QuicSocketAddress& peer_address() const { return peer_address_; }
  // The writer on the path's socket, which carries the path's probes;
  // null when the context holds none.
  virtual QuicPacketWriter* WriterToUse() { return nullptr; }

 private:
  QuicSocketAddress self_address_;
  QuicSocketAddress peer_address_;
};

class QuicPathValidationResultDelegate {
 public:
  virtual ~QuicPathValidationResultDelegate() = default;
  virtual void OnPathValidationSuccess(
      std::unique_ptr<QuicPathValidationContext> context) = 0;
  virtual void OnPathValidationFailure(
      std::unique_ptr<QuicPathValidationContext> context) = 0;
};

enum class PathValidationReason : int32_t {
  kConnectionMigration = 0,
  kPortMigration = 1,
  kServerPreferredAddressMigration = 2,
};

class QuicPacketBundler {
 public:
  virtual ~QuicPacketBundler() = default;
};

class QuicConnectionVisitor {
 public:
  virtual ~QuicConnectionVisitor() = default;
  // The connection has closed (either side). Backend: after
  // ngtcp2_conn_write_connection_close for a local close, and when our own
  // idle or handshake timer runs out (also local, sent silently); after a
  // received CONNECTION_CLOSE (QUIC_NO_ERROR or the wire's code) or a
  // stateless reset (QUIC_PUBLIC_RESET) for a peer one.
  virtual void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                                  ConnectionCloseSource source) = 0;
};

class QuicConnection {
 public:
  virtual ~QuicConnection() = default;

  virtual void set_visitor(QuicConnectionVisitor* visitor) = 0;
  // The visitor of the connection, its sent-packet manager and its packet
  // creator; null removes it. The ngtcp2 backend keeps it but has no
  // per-packet callbacks to drive it with.
  virtual void set_debug_visitor(QuicConnectionDebugVisitor* visitor) {
    debug_visitor_ = visitor;
  }
  QuicConnectionDebugVisitor* debug_visitor() const { return debug_visitor_; }
  virtual bool connected() const = 0;
  virtual QuicVersion version() const = 0;
  // The error the connection closed with; QUIC_NO_ERROR while open.
  virtual QuicErrorCode error() const = 0;
  virtual QuicSocketAddress self_address() const = 0;
  virtual QuicSocketAddress peer_address() const = 0;
  // The server's and the client's connection IDs in lower-case hex; the
  // client's is empty when the connection has none.
  virtual std::string ServerConnectionIdText() const = 0;
  virtual std::string ClientConnectionIdText() const = 0;
  virtual QuicConnectionStats GetStats() const = 0;
  virtual QuicPacketWriter* writer() = 0;
  // The maximum packet length the connection writes.
  virtual size_t max_packet_length() const = 0;
  virtual void SetMaxPacketLength(size_t length) = 0;

  // Closes and reports the close to the visitor before returning; nothing
  // when already closed.
  virtual void CloseConnection(QuicErrorCode error, const std::string& details,
                               ConnectionCloseBehavior behavior) = 0;
  // One PING frame at the application-data encryption level.
  virtual void SendPing() = 0;
  // A serialised CONNECTION_CLOSE packet for the current path, to be sent
  // by the writer if the application loses network access.
  virtual std::string SerializeConnectionClosePacket(
      QuicErrorCode error, const std::string& details) = 0;
  // Packets written while the returned object lives are coalesced and
  // flushed when it goes.
  virtual std::unique_ptr<QuicPacketBundler> CreatePacketBundler() = 0;
  // The current probe timeout. Backend: ngtcp2_conn_get_pto. The default
  // is the initial one (RFC 9002: 333 ms RTT, three times it).
  virtual int64_t GetProbeTimeoutUs() const { return 999000; }
  // Microseconds between probes of the path kept ready on another port;
  // the connection's own interval stays when never called.
  virtual void SetMultiPortProbingInterval(int64_t /*interval_us*/) {}
  // Microseconds a connection the session keeps alive (streams open) may
  // stay quiet before it sends a PING; 0, the default, sends none.
  virtual void SetRetransmittableOnWireTimeout(int64_t /*timeout_us*/) {}
  // The versions the server listed in its version negotiation packet;
  // empty when there was none.
  virtual std::vector<QuicVersion> GetServerSupportedVersions() const {
    return {};
  }
  // Backend: ngtcp2's handshake_confirmed callback has run.
  virtual bool IsHandshakeConfirmed() const = 0;
  // The library detected a degrading path and no progress since.
  virtual bool IsPathDegrading() const = 0;
  // The library's own reaction to a write error, and to a writer that may
  // write again.
  virtual void OnWriteError(int error) = 0;
  virtual void OnCanWrite() = 0;

  // Path validation: one at a time; a new one replaces the old, whose
  // delegate hears nothing. Backend: ngtcp2_conn_initiate_migration.
  virtual void ValidatePath(
      std::unique_ptr<QuicPathValidationContext> context,
      std::unique_ptr<QuicPathValidationResultDelegate> delegate,
      PathValidationReason reason) = 0;
  // Null when no validation runs.
  virtual const QuicPathValidationContext* GetPathValidationContext() const = 0;
  virtual void CancelPathValidation() = 0;
  // Moves to the path; the connection owns `writer` from now on. False
  // when no unused server connection id is left. Backend: the path a
  // validation already moved the library to is taken as it is; any other
  // is moved to with ngtcp2_conn_initiate_immediate_migration.
  [[nodiscard]] virtual bool MigratePath(
      const QuicSocketAddress& self, const QuicSocketAddress& peer,
      std::unique_ptr<QuicPacketWriter> writer) = 0;
  // The session's probe of the server's preferred address succeeded; the
  // statistics say so from now on.
  virtual void OnServerPreferredAddressValidated() = 0;

  // HTTP/3 on a request stream the session opened. The scripted fake
  // sends nothing. Backend: nghttp3_conn_submit_request for the headers;
  // consumed body bytes return their flow-control credit
  // (ngtcp2_conn_extend_max_stream_offset); a reset ends both directions
  // (ngtcp2_conn_shutdown_stream).
  virtual void SubmitRequestHeaders(QuicStreamId /*id*/,
                                    const Http2HeaderBlock& /*headers*/,
                                    bool /*fin*/) {}
  // A new HTTP priority for a request already submitted: a PRIORITY_UPDATE
  // frame on the control stream. The fake keeps it. Backend:
  // nghttp3_conn_set_stream_priority.
  virtual void SetStreamPriority(QuicStreamId /*id*/, int /*urgency*/,
                                 bool /*incremental*/) {}
  // Body bytes of a request whose headers went without the FIN.
  virtual void WriteStreamBody(QuicStreamId /*id*/, std::string_view /*data*/,
                               bool /*fin*/) {}
  virtual void OnStreamDataConsumed(QuicStreamId /*id*/, size_t /*bytes*/) {}
  virtual void ResetStream(QuicStreamId /*id*/, uint64_t /*error*/) {}

  // DATAGRAM frames (RFC 9221), which carry HTTP/3 datagrams. `payload`
  // is the frame's whole payload. The scripted fake takes every one.
  // Backend: queued and written by ngtcp2_conn_writev_datagram; kTooLarge
  // past MaxDatagramPayload, kUnsupported when the peer takes none.
  [[nodiscard]] virtual QuicDatagramStatus SendDatagram(
      std::string /*payload*/) {
    return QuicDatagramStatus::kSuccess;
  }
  // The largest payload a DATAGRAM frame can carry in one packet; 0 when
  // the peer accepts no DATAGRAM frames.
  virtual size_t MaxDatagramPayload() const { return 1200; }
  // Queued datagrams older than `max_time_us` are dropped (counted as
  // expired); a negative time keeps them.
  virtual void SetDatagramMaxTimeInQueue(int64_t /*max_time_us*/) {}

  // Streams that HTTP/3 does not own (WebTransport's): their bytes go to
  // and come from the session as they are, without framing. The fake
  // sends nothing. Backend: ngtcp2's streams beside nghttp3's.
  // Opens a bidirectional stream (numbered in step with the session's
  // next outgoing id) or a unidirectional one: its id, or -1 when the
  // peer's credit is used up.
  virtual int64_t OpenRawStream(bool /*unidirectional*/) { return -1; }
  // Whether the peer's credit allows another such stream.
  virtual bool CanOpenRawStream(bool /*unidirectional*/) const { return false; }
  virtual void WriteRawStream(QuicStreamId /*id*/, std::string_view /*data*/,
                              bool /*fin*/) {}
  // Bytes written to a raw stream and not yet taken by the library.
  virtual size_t RawStreamBufferedBytes(QuicStreamId /*id*/) const { return 0; }
  // RESET_STREAM and STOP_SENDING with an application error code.
  virtual void ResetRawStreamWrite(QuicStreamId /*id*/, uint64_t /*code*/) {}
  virtual void StopRawStreamRead(QuicStreamId /*id*/, uint64_t /*code*/) {}

  // A datagram read from the path `self`/`peer`. Backend:
  // ngtcp2_conn_read_pkt.
  virtual void ProcessUdpPacket(const QuicSocketAddress& self,
                                const QuicSocketAddress& peer,
                                const QuicReceivedPacket& packet) = 0;

 private:
  QuicConnectionDebugVisitor* debug_visitor_ = nullptr;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_H_
