// The QUIC library's client HTTP/3 session: it owns the connection and the
// active streams, counts the peer's stream credit and keeps the handshake
// and GOAWAY state. A client session fills in the hooks; the backend (the
// ngtcp2 and nghttp3 callbacks) drives the entry points at the bottom,
// and the scripted fake of the tests drives the same ones.

#ifndef NET_QUIC_QUIC_SPDY_CLIENT_SESSION_BASE_H_
#define NET_QUIC_QUIC_SPDY_CLIENT_SESSION_BASE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_spdy_stream.h"

namespace net {

// The transport parameters the peer sent, as far as the session reads them.
struct QuicNegotiatedConfig {
  bool disable_connection_migration = false;
  std::vector<uint32_t> connection_options;
  // The initial bidirectional stream credit.
  uint64_t max_bidirectional_streams = 0;
};

// The crypto handshake of a client connection. Backend: the TLS glue over
// ngtcp2's crypto callbacks.
class QuicCryptoClientStream {
 public:
  virtual ~QuicCryptoClientStream() = default;
  // Starts the handshake; false when it cannot.
  [[nodiscard]] virtual bool CryptoConnect() = 0;
  // The TLS library's early-data reason (0-14; 2 accepted).
  virtual int EarlyDataReason() const = 0;
  virtual bool IsResumption() const = 0;

  // The handshake's outcome, for the connection's TLS information.
  struct NegotiatedParams {
    uint16_t cipher_suite = 0;
    uint16_t key_exchange_group = 0;
    uint16_t peer_signature_algorithm = 0;
    bool encrypted_client_hello = false;
  };
  virtual NegotiatedParams GetNegotiatedParams() const { return {}; }
  // The TLS handshake bytes received from and sent to the server.
  struct HandshakeBytes {
    uint64_t read = 0;
    uint64_t written = 0;
  };
  virtual HandshakeBytes GetHandshakeBytes() const = 0;
  // The trust anchor identifiers the server offered. The TLS library of
  // this platform has no call for them: the TLS glue gives none.
  virtual std::vector<std::vector<uint8_t>> GetServerTrustAnchorIds() const {
    return {};
  }
};

class QuicHttp3Logger;
struct QuicProofVerifyDetails;

class QuicSpdyClientSessionBase : public QuicConnectionVisitor {
 public:
  QuicSpdyClientSessionBase(std::unique_ptr<QuicConnection> connection,
                            const std::vector<QuicVersion>& supported_versions);
  QuicSpdyClientSessionBase(const QuicSpdyClientSessionBase&) = delete;
  QuicSpdyClientSessionBase& operator=(const QuicSpdyClientSessionBase&) =
      delete;
  ~QuicSpdyClientSessionBase() override;

  // Hooks. Each names the backend call that drives it.
  // Called by the owner after construction.
  virtual void Initialize();
  // The TLS glue installed keys for `level` (ngtcp2's recv_rx_key
  // callback).
  virtual void OnNewEncryptionKeyAvailable(QuicEncryptionLevel level);
  // Packets go out at `level` from now on (ngtcp2's recv_tx_key callback).
  virtual void SetDefaultEncryptionLevel(QuicEncryptionLevel level);
  // What the proof verifier found for the server's chain. Backend: the
  // TLS glue, once the verifier has accepted the chain of a full
  // handshake, right before OnTlsHandshakeComplete; a resumed handshake
  // carries no chain and gives no details.
  virtual void OnProofVerifyDetailsAvailable(
      const QuicProofVerifyDetails& /*details*/) {}
  // Backend: ngtcp2's handshake_completed callback.
  virtual void OnTlsHandshakeComplete();
  // Backend: ngtcp2's handshake_confirmed callback.
  virtual void OnTlsHandshakeConfirmed() {}
  // The peer's transport parameters: the base takes the stream credit.
  // Backend: ngtcp2_conn_get_remote_transport_params after the handshake.
  virtual void OnConfigNegotiated(const QuicNegotiatedConfig& config);
  // Pre-IETF GOAWAY: never called by the ngtcp2 backend.
  virtual void OnGoAway(const QuicGoAwayFrame& frame);
  // Backend: nghttp3's shutdown callback with the GOAWAY id.
  virtual void OnHttp3GoAway(QuicStreamId id);
  // Where the backend reports the HTTP/3 streams, SETTINGS and header
  // blocks it handles; none by default.
  virtual QuicHttp3Logger* http3_debug_visitor() { return nullptr; }
  // The peer's HTTP/3 SETTINGS, (identifier, value) in frame order.
  // nghttp3 keeps them to itself: the ngtcp2 backend reads them off the
  // peer's control stream and calls this once both they and the
  // handshake are in.
  virtual void OnSettingsFrame(
      const std::vector<std::pair<uint64_t, uint64_t>>& /*settings*/) {}
  // The origins of an ORIGIN frame of the peer's, as the frame lists them,
  // for a session that takes such frames. The ngtcp2 backend reads them
  // off the peer's control stream (nghttp3 passes the frame over) and
  // tells each frame from a posted task once the handshake is complete;
  // for a session that takes none, the frame is an unknown one.
  virtual bool AcceptsOriginFrames() const { return false; }
  virtual void OnOriginFrame(const std::vector<std::string>& /*origins*/) {}
  // The peer raised the stream credit (MAX_STREAMS; ngtcp2's
  // extend_max_local_streams_bidi callback).
  virtual void OnCanCreateNewOutgoingStream(bool /*unidirectional*/) {}
  // A stream closes; the base destroys it later, never inside the call.
  // Backend: ngtcp2's stream_close callback, through the stream's OnClose.
  virtual void OnStreamClosed(QuicStreamId id);
  // A peer-initiated stream that HTTP/3 does not own itself: the ngtcp2
  // backend asks, through GetOrCreateIncomingStream, about each
  // bidirectional stream of the server's that is no WebTransport stream,
  // once the library call that opened it has returned (so the hook may
  // close the connection). The server's unidirectional streams are
  // nghttp3's.
  virtual bool ShouldCreateIncomingStream(QuicStreamId id) = 0;
  virtual QuicSpdyStream* CreateIncomingStream(QuicStreamId id) = 0;
  // Whether an idle connection is kept open: while streams exist. Asked
  // by the backend's keep-alive timer (ngtcp2_conn_set_keep_alive_timeout).
  virtual bool ShouldKeepConnectionAlive() const;
  virtual QuicCryptoClientStream* GetMutableCryptoStream() = 0;
  // Pre-IETF versions carry headers on a headers stream; never called by
  // the ngtcp2 backend. The base writes nothing.
  virtual size_t WriteHeadersOnHeadersStream(QuicStreamId /*id*/,
                                             const Http2HeaderBlock& /*headers*/,
                                             bool /*fin*/,
                                             uint8_t /*spdy3_priority*/) {
    return 0;
  }
  // A crypto handshake message of QUIC crypto (pre-IETF versions); never
  // called by the ngtcp2 backend.
  struct CryptoHandshakeMessage {
    uint32_t tag = 0;
    size_t serialized_length = 0;
    bool has_proof = false;
    // The client address the server saw ("CADR" of an SHLO); unset when
    // absent or not a socket address.
    QuicSocketAddress client_address;
    // The message's debug text, for the network log.
    std::string debug_string;
  };
  virtual void OnCryptoHandshakeMessageSent(const CryptoHandshakeMessage&) {}
  virtual void OnCryptoHandshakeMessageReceived(const CryptoHandshakeMessage&) {}
  // Backend: the version the handshake settled on.
  virtual void OnVersionNegotiated(QuicVersion /*version*/) {}
  // The library retires a server connection id: it sends
  // RETIRE_CONNECTION_ID for it. Backend: ngtcp2's dcid_status callback
  // for an id it stopped using, told after the library's call.
  virtual void RetireConnectionId(uint64_t /*sequence_number*/) {}
  // The (origin, value) entries of the ACCEPT_CH frames the server sent
  // through ALPS in the handshake; told once the handshake completed.
  virtual void OnAcceptChFrameReceivedViaAlps(
      const std::vector<std::pair<std::string, std::string>>& /*entries*/) {}
  // The TLS settings for the handshake.
  struct SSLSettings {
    bool ech_grease_enabled = false;
    std::vector<uint8_t> ech_config_list;
    std::vector<uint8_t> trust_anchor_ids;
  };
  virtual SSLSettings GetSSLConfig() const { return {}; }
  // Writes headers with an HTTP/2 priority (parent, weight, exclusive).
  size_t WriteHeadersOnHeadersStreamImpl(QuicStreamId id,
                                         const Http2HeaderBlock& headers,
                                         bool fin, QuicStreamId parent,
                                         int weight, bool exclusive) {
    last_headers_stream_write_ = {id, headers, fin, parent, weight, exclusive};
    size_t length = 0;
    for (const auto& [name, value] : headers) length += name.size() + value.size();
    return length;
  }
  struct HeadersStreamWrite {
    QuicStreamId id = 0;
    Http2HeaderBlock headers;
    bool fin = false;
    QuicStreamId parent = 0;
    int weight = 0;
    bool exclusive = false;
  };
  const HeadersStreamWrite& last_headers_stream_write() const {
    return last_headers_stream_write_;
  }
  // A key update took effect; `reason` is why (1 the peer started it, 2
  // a test, 3 an interop run, 4 the AEAD's confidentiality limit, 5 a
  // lowered update limit).
  virtual void OnKeyUpdated(int /*reason*/) {}
  // The path degrades (retransmission timeouts without progress), or
  // makes progress again. Backend: the connection, after each read and
  // expiry, from the library's count of probe timeouts in a row.
  virtual void OnPathDegrading() {}
  virtual void OnPathRecovered() {}
  // Multi-port paths: an alternative path kept ready beside the default
  // one. Backend: asked for once the handshake is confirmed when the
  // multi-port option is on, and switched to when the path degrades.
  class MultiPortPathContextObserver {
   public:
    virtual ~MultiPortPathContextObserver() = default;
    virtual void OnMultiPortPathContextAvailable(
        std::unique_ptr<QuicPathValidationContext> context) = 0;
  };
  virtual void CreateMultiPortPathContext(
      std::unique_ptr<MultiPortPathContextObserver> /*observer*/) {}
  virtual void SwitchToMultiPortPath(
      std::unique_ptr<QuicPathValidationContext> /*context*/) {}
  // The server offered a preferred address (of the family of its current
  // one); called once the handshake is confirmed, never inside the
  // library's call. The ngtcp2 backend does not move there on its own.
  virtual void OnServerPreferredAddressAvailable(
      const QuicSocketAddress& /*address*/) {}
  // Closes every active stream with the connection's error.
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override;

  // Queries and operations.
  QuicConnection* connection() const { return connection_.get(); }
  const std::vector<QuicVersion>& supported_versions() const {
    return supported_versions_;
  }
  bool IsEncryptionEstablished() const { return encryption_established_; }
  bool OneRttKeysAvailable() const { return one_rtt_keys_available_; }
  bool goaway_received() const { return goaway_received_; }
  bool CanOpenNextOutgoingBidirectionalStream() const;
  QuicStreamId GetNextOutgoingBidirectionalStreamId() const {
    return next_outgoing_bidirectional_id_;
  }
  // Takes the stream into the set of active streams; an outgoing one uses
  // up one unit of credit.
  void ActivateStream(std::unique_ptr<QuicSpdyStream> stream);
  QuicSpdyStream* GetActiveStream(QuicStreamId id) const;
  size_t GetNumActiveStreams() const { return streams_.size(); }
  // The active streams in id order, a copy safe to walk while they close.
  std::vector<QuicSpdyStream*> ActiveStreams() const;
  // Closes the stream; it is destroyed from a posted task.
  void CloseStream(QuicStreamId id);
  size_t max_inbound_header_list_size() const {
    return max_inbound_header_list_size_;
  }
  void set_max_inbound_header_list_size(size_t size) {
    max_inbound_header_list_size_ = size;
  }
  bool initialized() const { return initialized_; }
  // Whether sending waits for connection-level or stream-level flow-control
  // credit, as the backend last reported it (SetFlowControlBlocked).
  bool IsConnectionFlowControlBlocked() const {
    return connection_flow_control_blocked_;
  }
  bool IsStreamFlowControlBlocked() const { return stream_flow_control_blocked_; }
  // HTTP/3 datagrams: the peer's SETTINGS allowed them.
  bool SupportsH3Datagram() const { return supports_h3_datagram_; }
  // The largest datagram payload a packet always fits; 0 without support.
  size_t GetGuaranteedLargestMessagePayload() const {
    return supports_h3_datagram_ ? largest_message_payload_ : 0;
  }

  // Backend entry points.
  // MAX_STREAMS raised the bidirectional credit to `limit` streams.
  void OnMaxBidirectionalStreams(uint64_t limit);
  // The peer's SETTINGS allowed HTTP/3 datagrams of up to `largest` bytes.
  void OnHttp3DatagramsNegotiated(size_t largest) {
    supports_h3_datagram_ = true;
    largest_message_payload_ = largest;
  }
  // The connection or a stream ran out of flow-control credit, or got
  // some back.
  void SetFlowControlBlocked(bool connection_blocked, bool stream_blocked) {
    connection_flow_control_blocked_ = connection_blocked;
    stream_flow_control_blocked_ = stream_blocked;
  }
  // A peer-initiated stream's first bytes (see ShouldCreateIncomingStream);
  // none when the session refuses it, and the backend then resets it
  // with H3_STREAM_CREATION_ERROR unless the connection was closed.
  QuicSpdyStream* GetOrCreateIncomingStream(QuicStreamId id);
  // A DATAGRAM frame's payload: an HTTP/3 datagram goes to the stream its
  // quarter stream id names. Dropped without datagram support, when the id
  // does not parse or names no active stream.
  void OnDatagramFrame(std::string_view payload);
  // Streams that HTTP/3 does not own (WebTransport's, RFC 9220 framing),
  // driven by the backend (ngtcp2's stream callbacks, before nghttp3).
  // A peer-initiated one began with `type` and `session_id`; false refuses
  // it (the backend then stops it with H3_STREAM_CREATION_ERROR).
  [[nodiscard]] virtual bool OnIncomingRawStream(QuicStreamId /*id*/,
                                                 uint64_t /*type*/,
                                                 uint64_t /*session_id*/) {
    return false;
  }
  // Bytes after the prefix, and the FIN; the reader hands the credit back
  // through the connection's OnStreamDataConsumed.
  virtual void OnRawStreamData(QuicStreamId /*id*/, std::string_view /*data*/,
                               bool /*fin*/) {}
  // The peer's RESET_STREAM, and its STOP_SENDING (ngtcp2 0.12 reports no
  // STOP_SENDING frame: the backend learns of it when the next write
  // finds the stream shut, and gives code 0).
  virtual void OnRawStreamReset(QuicStreamId /*id*/, uint64_t /*code*/) {}
  virtual void OnRawStreamStopSending(QuicStreamId /*id*/, uint64_t /*code*/) {}
  // Every byte written and the FIN were acknowledged.
  virtual void OnRawStreamWriteDone(QuicStreamId /*id*/) {}
  // Buffered bytes went out, or the peer gave more credit.
  virtual void OnRawStreamCanWrite(QuicStreamId /*id*/) {}
  // The library forgot the stream (both directions over, or the
  // connection closed).
  virtual void OnRawStreamClosed(QuicStreamId /*id*/) {}
  // Takes the next outgoing bidirectional id for a stream the session
  // keeps itself (a raw one); uses up one unit of credit.
  QuicStreamId TakeNextOutgoingBidirectionalStreamId() {
    ++outgoing_bidirectional_streams_opened_;
    const QuicStreamId id = next_outgoing_bidirectional_id_;
    next_outgoing_bidirectional_id_ += 4;
    return id;
  }

 private:
  void DestroyClosedStreams();

  std::unique_ptr<QuicConnection> connection_;
  const std::vector<QuicVersion> supported_versions_;
  bool initialized_ = false;
  bool encryption_established_ = false;
  bool one_rtt_keys_available_ = false;
  bool goaway_received_ = false;
  bool supports_h3_datagram_ = false;
  bool connection_flow_control_blocked_ = false;
  bool stream_flow_control_blocked_ = false;
  HeadersStreamWrite last_headers_stream_write_;
  size_t largest_message_payload_ = 0;
  uint64_t max_outgoing_bidirectional_streams_ = 0;
  uint64_t outgoing_bidirectional_streams_opened_ = 0;
  QuicStreamId next_outgoing_bidirectional_id_ = 0;
  size_t max_inbound_header_list_size_ = 16384;
  std::map<QuicStreamId, std::unique_ptr<QuicSpdyStream>> streams_;
  std::vector<std::unique_ptr<QuicSpdyStream>> closed_streams_;
  base::WeakHandleFactory<QuicSpdyClientSessionBase> weak_factory_{this};
};

// Stream-id kinds: the low two bits.
inline bool IsClientInitiatedStreamId(QuicStreamId id) { return (id & 1) == 0; }
inline bool IsBidirectionalStreamId(QuicStreamId id) { return (id & 2) == 0; }

}  // namespace net

#endif  // NET_QUIC_QUIC_SPDY_CLIENT_SESSION_BASE_H_
