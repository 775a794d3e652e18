// The QUIC library's connection: the transport under one session. The
// session reads its state and asks it to close or ping; the backend fills
// it (ngtcp2's connection object behind it) and tells its visitor when it
// has closed.

#ifndef NET_QUIC_QUIC_CONNECTION_H_
#define NET_QUIC_QUIC_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/quic_error_codes.h"
#include "net/quic/quic_received_packet.h"
#include "net/quic/quic_socket_address.h"
#include "net/quic/quic_version.h"

namespace net {

class DatagramClientSocket;
class QuicConnectionDebugVisitor;

using QuicStreamId = uint32_t;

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

// The ngtcp2 backend fills the byte and packet counts and the minimum RTT
// (ngtcp2_conn_get_conn_info); the other counts stay 0 there.
struct QuicConnectionStats {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  uint64_t packets_retransmitted = 0;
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
    virtual int HandleWriteError(int error) = 0;
    virtual void OnWriteError(int error) = 0;
    virtual void OnWriteUnblocked() = 0;
  };

  virtual ~QuicPacketWriter() = default;
  // Null clears the delegate.
  virtual void set_delegate(Delegate* delegate) = 0;
  // While set the writer reports blocked and writes nothing; clearing it
  // tells the delegate the writer is unblocked.
  virtual void SetForceWriteBlocked(bool blocked) = 0;
  virtual bool IsWriteBlocked() const = 0;
  // True when `socket` was the writer's; the writer then forgets it.
  virtual bool OnSocketClosed(DatagramClientSocket* socket) = 0;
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
  // ngtcp2_conn_write_connection_close for a local close, after a received
  // CONNECTION_CLOSE, idle timeout or stateless reset for a peer one.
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
  // when no unused server connection id is left.
  virtual bool MigratePath(const QuicSocketAddress& self,
                           const QuicSocketAddress& peer,
                           std::unique_ptr<QuicPacketWriter> writer) = 0;

  // HTTP/3 on a request stream the session opened. The scripted fake
  // sends nothing. Backend: nghttp3_conn_submit_request for the headers;
  // consumed body bytes return their flow-control credit
  // (ngtcp2_conn_extend_max_stream_offset); a reset ends both directions
  // (ngtcp2_conn_shutdown_stream).
  virtual void SubmitRequestHeaders(
      QuicStreamId /*id*/,
      const std::vector<std::pair<std::string, std::string>>& /*headers*/,
      bool /*fin*/) {}
  // Body bytes of a request whose headers went without the FIN.
  virtual void WriteStreamBody(QuicStreamId /*id*/, std::string_view /*data*/,
                               bool /*fin*/) {}
  virtual void OnStreamDataConsumed(QuicStreamId /*id*/, size_t /*bytes*/) {}
  virtual void ResetStream(QuicStreamId /*id*/, uint64_t /*error*/) {}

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
