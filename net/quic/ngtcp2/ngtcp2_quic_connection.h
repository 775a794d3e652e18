// The QUIC connection over ngtcp2 0.12, with the TLS 1.3 handshake through
// BoringSSL's QUIC API and packet protection from quic_packet_protection.
// Datagrams come in through ProcessUdpPacket and go out through the packet
// writer of the path the library chose for each; one alarm from the alarm
// factory drives ngtcp2's expiry. The session attached to it hears the handshake's events.
//
// Fixed answers where the library gives nothing:
// - only QUIC version 1 is offered, so the older QUIC crypto handshake and
//   version negotiation to another version never happen;
// - connection options do not go on the wire (the client's multi-port
//   option only turns the multi-port path on);
// - the statistics hold the datagram counts and sizes, the RTTs, the
//   probe-timeout, ping, path-degrading and multi-port counts, and the key
//   updates and undecryptable packets seen through the encrypt and decrypt
//   callbacks. ngtcp2 0.12 reports no loss of a packet or a frame, so
//   retransmissions (of packets and of handshake data) and reordering stay
//   0, as do MTU probes: the path MTU is not probed;
// - nghttp3 keeps the peer's HTTP/3 SETTINGS to itself: the connection
//   reads the SETTINGS frame from the peer's control stream before it hands
//   the bytes on, and tells the session once the handshake is reported.
//   Our own SETTINGS frame, which nghttp3 writes, gains SETTINGS_H3_DATAGRAM
//   (draft-04's as well when the connection speaks it, and, for a
//   WebTransport connection, SETTINGS_ENABLE_WEBTRANSPORT) on its way out (the control stream is written from a copy);
// - our SETTINGS go in the handshake's ALPS as well; of the server's ALPS
//   data only the ACCEPT_CH frames are read (its SETTINGS there are passed
//   over, as its control stream carries them), and nghttp3 0.8 reports no
//   ORIGIN frame, so the session hears of none;
// - HTTP/3 datagrams go as DATAGRAM frames (ngtcp2_conn_writev_datagram)
//   behind the quarter stream id, queued until a packet has room;
// - WebTransport's streams (types 0x41 and 0x54) are streams nghttp3 does
//   not own: the peer's are recognised by their first bytes and handed to
//   the session raw, ours are written from the connection's own buffers.
//   ngtcp2 0.12 reports no STOP_SENDING frame: the connection finds them
//   in the 1-RTT packets it decrypts and tells the session, with their
//   codes, once the library has read the packet;
// - SendPing sends a MAX_STREAMS frame in place of a PING: ngtcp2 0.12
//   has no call that queues a PING frame (its keep-alive pings only an
//   idle connection), and the frame elicits the peer's acknowledgement
//   just as a PING does;
// - path validation is the library's (ngtcp2_conn_initiate_migration),
//   which moves to the path once it is validated: a session that then
//   declines the path is moved back at once. Migrating without a
//   validation is ngtcp2_conn_initiate_immediate_migration. The path
//   reports itself degrading after two probe timeouts in a row; the
//   session hears when it starts and stops degrading;
// - the server's preferred address is not taken by the library (its
//   select_preferred_addr callback leaves the path as it is): the session
//   hears of it once it heard of the handshake, and may probe it over a
//   socket of its own and move there as it would to any validated path;
// - a multi-port path is made once the handshake is confirmed and kept
//   ready beside the default one, and the connection moves to it when the
//   default path degrades. While it waits it is probed every 3 seconds:
//   ngtcp2 0.12 validates a path only on the way to migrating to it, so a
//   probe is a validation after which the connection moves straight back
//   to its default path (each probe uses up two of the server's
//   connection IDs, which the server replaces);
// - no CONNECTION_CLOSE packet is made ahead of time
//   (SerializeConnectionClosePacket gives an empty one): ngtcp2 0.12's only
//   writer of a 1-RTT close, ngtcp2_conn_write_connection_close, closes the
//   connection as it writes, and ngtcp2_pkt_write_connection_close makes
//   only an Initial packet;
// - the server's chain goes to the crypto configuration's proof verifier
//   from BoringSSL's custom verify callback. A verification still running
//   does not hold TLS back (ngtcp2 0.12 notices the end of the handshake
//   only while it reads handshake packets, so a TLS stack waiting with
//   ssl_verify_retry would stall); the session hears of the handshake,
//   and may send, only once the verifier accepted the chain;
// - tickets go to the crypto configuration's TLS session cache with the
//   server's transport parameters; a later connection to the server
//   resumes with one and, unless early data is off, sends its first
//   requests in 0-RTT packets.

#ifndef NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_H_
#define NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_H_

#include <openssl/base.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verify_result.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/ngtcp2/quic_packet_protection.h"
#include "net/quic/quic_alarm.h"
#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_time.h"

struct ngtcp2_conn;
struct ngtcp2_conn_stat;
struct ngtcp2_path_storage;
struct ngtcp2_preferred_addr;
struct nghttp3_conn;

namespace net {

namespace ngtcp2_internal {
struct PacketKey;
}

class QuicCryptoClientConfig;
class QuicCryptoClientConfigHandle;

struct Ngtcp2ConnectionConfig {
  // The name sent in SNI and verified against the certificate.
  std::string server_name;
  uint16_t server_port = 443;
  int32_t cert_verify_flags = 0;
  QuicTimeDelta idle_timeout = QuicTimeDelta::FromMilliseconds(30000);
  QuicTimeDelta handshake_timeout = QuicTimeDelta::FromMilliseconds(10000);
  QuicTimeDelta initial_rtt = QuicTimeDelta::FromMilliseconds(100);
  uint64_t max_data = 15 * 1024 * 1024;
  uint64_t max_stream_data = 6 * 1024 * 1024;
  size_t max_packet_length = 1250;
  // 0 CUBIC, 1 Reno, 2 BBR, 5 BBR2; others give CUBIC.
  int congestion_control = 0;
  // The first destination connection ID; a random one of 18 bytes unless
  // this holds 8 to 20.
  std::vector<uint8_t> connection_id;
  // Keep a second path ready beside the default one (multi-port).
  bool multi_port = false;
  // Our SETTINGS offer WebTransport (SETTINGS_ENABLE_WEBTRANSPORT).
  bool web_transport = false;
  // The HTTP/3 datagram settings our SETTINGS frame carries.
  HttpDatagramSupport http_datagram_support = HttpDatagramSupport::kRfc;
};

class Ngtcp2QuicConnection : public QuicConnection,
                             public QuicPacketWriter::Delegate {
 public:
  // Null when the TLS or QUIC state cannot be made. `writer` sends on the
  // path `self`/`peer`; `clock`, `crypto_config` (its proof verifier
  // checks the chain, its session cache resumes TLS) and `task_runner`
  // outlive the connection, unless the connection holds a handle to
  // `crypto_config`. The library's expiry runs on an alarm from
  // `alarm_factory`, which is only used here; without one, an alarm on
  // `task_runner` over `clock`.
  static std::unique_ptr<Ngtcp2QuicConnection> Create(
      const Ngtcp2ConnectionConfig& config, const QuicSocketAddress& self,
      const QuicSocketAddress& peer, std::unique_ptr<QuicPacketWriter> writer,
      const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      QuicAlarmFactory* alarm_factory = nullptr);
  base::WeakHandle<Ngtcp2QuicConnection> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  // Keeps the crypto configuration alive as long as the connection.
  void set_crypto_config_handle(
      std::unique_ptr<QuicCryptoClientConfigHandle> handle);
  ~Ngtcp2QuicConnection() override;

  // The session whose hooks the handshake drives; set before the
  // handshake starts.
  void AttachSession(QuicSpdyClientSessionBase* session) { session_ = session; }
  // Sends the first Initial; false when the library refuses.
  [[nodiscard]] bool StartHandshake();

  // The handshake as far as it got.
  bool handshake_completed() const { return handshake_reported_; }
  std::string negotiated_alpn() const;
  uint16_t cipher_suite() const;
  // The proof verifier's answer for the server's chain; ERR_IO_PENDING
  // before it.
  int cert_verify_error() const { return cert_verify_error_; }
  const CertVerifyResult& cert_verify_result() const { return verify_result_; }
  const std::string& cert_verify_error_details() const {
    return verify_error_details_;
  }
  bool session_resumed() const;
  // The key exchange group and the server's signature algorithm (TLS code
  // points, 0 before the handshake), and whether the server took ECH.
  uint16_t key_exchange_group() const;
  uint16_t peer_signature_algorithm() const;
  bool encrypted_client_hello_accepted() const;
  int early_data_reason() const;
  // The TLS handshake's bytes each way, as the library carried them.
  QuicCryptoClientStream::HandshakeBytes handshake_bytes() const {
    return handshake_bytes_;
  }
  // Whether 0-RTT keys were installed (early data was tried).
  bool early_data_attempted() const { return early_data_attempted_; }

  // QuicConnection:
  void set_visitor(QuicConnectionVisitor* visitor) override { visitor_ = visitor; }
  bool connected() const override { return connected_; }
  QuicVersion version() const override { return kQuicVersionRfcV1; }
  QuicErrorCode error() const override { return error_; }
  QuicSocketAddress self_address() const override { return self_; }
  QuicSocketAddress peer_address() const override { return peer_; }
  std::string ServerConnectionIdText() const override;
  std::string ClientConnectionIdText() const override;
  QuicConnectionStats GetStats() const override;
  QuicPacketWriter* writer() override { return writer_.get(); }
  size_t max_packet_length() const override { return max_packet_length_; }
  void SetMaxPacketLength(size_t length) override { max_packet_length_ = length; }
  void CloseConnection(QuicErrorCode error, const std::string& details,
                       ConnectionCloseBehavior behavior) override;
  void SendPing() override;
  std::string SerializeConnectionClosePacket(QuicErrorCode error,
                                            const std::string& details) override;
  std::unique_ptr<QuicPacketBundler> CreatePacketBundler() override;
  bool IsHandshakeConfirmed() const override { return handshake_confirmed_; }
  int64_t GetProbeTimeoutUs() const override;
  void SetMultiPortProbingInterval(int64_t interval_us) override;
  void SetRetransmittableOnWireTimeout(int64_t timeout_us) override;
  std::vector<QuicVersion> GetServerSupportedVersions() const override {
    return server_supported_versions_;
  }
  bool IsPathDegrading() const override;
  void OnWriteError(int error) override;
  void OnCanWrite() override;
  void ValidatePath(std::unique_ptr<QuicPathValidationContext> context,
                    std::unique_ptr<QuicPathValidationResultDelegate> delegate,
                    PathValidationReason reason) override;
  const QuicPathValidationContext* GetPathValidationContext() const override {
    return validation_context_.get();
  }
  void OnServerPreferredAddressValidated() override {
    server_preferred_address_validated_ = true;
  }
  void CancelPathValidation() override;
  [[nodiscard]] bool MigratePath(
      const QuicSocketAddress& self, const QuicSocketAddress& peer,
      std::unique_ptr<QuicPacketWriter> writer) override;
  void ProcessUdpPacket(const QuicSocketAddress& self,
                        const QuicSocketAddress& peer,
                        const QuicReceivedPacket& packet) override;
  void SetStreamPriority(QuicStreamId id, int urgency, bool incremental) override;
  void SubmitRequestHeaders(QuicStreamId id, const Http2HeaderBlock& headers,
                            bool fin) override;
  void WriteStreamBody(QuicStreamId id, std::string_view data, bool fin) override;
  void OnStreamDataConsumed(QuicStreamId id, size_t bytes) override;
  void ResetStream(QuicStreamId id, uint64_t error) override;
  [[nodiscard]] QuicDatagramStatus SendDatagram(std::string payload) override;
  size_t MaxDatagramPayload() const override;
  void SetDatagramMaxTimeInQueue(int64_t max_time_us) override {
    datagram_max_time_us_ = max_time_us;
  }
  [[nodiscard]] int64_t OpenRawStream(bool unidirectional) override;
  bool CanOpenRawStream(bool unidirectional) const override;
  void WriteRawStream(QuicStreamId id, std::string_view data, bool fin) override;
  size_t RawStreamBufferedBytes(QuicStreamId id) const override;
  void ResetRawStreamWrite(QuicStreamId id, uint64_t code) override;
  void StopRawStreamRead(QuicStreamId id, uint64_t code) override;
  // The peer's SETTINGS as read from its control stream; none before.
  const std::optional<std::vector<std::pair<uint64_t, uint64_t>>>&
  peer_settings() const {
    return peer_settings_;
  }

  // QuicPacketWriter::Delegate:
  int HandleWriteError(int error) override { return error; }
  void OnWriteUnblocked() override { OnCanWrite(); }

  // Runs the library's expiry now, as the alarm would; for tests whose
  // clock jumps ahead.
  void FireAlarmForTesting() { OnAlarm(); }
  // The library's deadline for the next expiry; unset when there is none.
  const QuicAlarm& alarm() const { return *alarm_; }
  // The send algorithm the library runs (ngtcp2_cc_algo).
  int congestion_control_algorithm() const { return cc_algo_; }
  // Starts a key update of our own; false when the library refuses (the
  // handshake is not confirmed, or the last update is still going on).
  [[nodiscard]] bool InitiateKeyUpdateForTesting();

  // The library's callbacks and BoringSSL's QUIC method, by name.
  struct Callbacks;
  // SETTINGS reading, datagrams and raw streams
  // (ngtcp2_quic_connection_extensions.cc).
  struct Extensions;

 private:
  Ngtcp2QuicConnection(const Ngtcp2ConnectionConfig& config,
                       const QuicSocketAddress& self,
                       const QuicSocketAddress& peer,
                       std::unique_ptr<QuicPacketWriter> writer,
                       const QuicClock* clock, QuicCryptoClientConfig* crypto_config,
                       base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                       QuicAlarmFactory* alarm_factory);
  // The alarm's delegate: runs the library's expiry.
  class ExpiryDelegate;

  [[nodiscard]] bool Init();
  uint64_t NowNs() const;

  // Keys.
  [[nodiscard]] bool InstallInitialKeys(std::span<const uint8_t> dcid);
  [[nodiscard]] bool InstallSecret(bool read, int ssl_level,
                                   const SSL_CIPHER* cipher,
                                   std::span<const uint8_t> secret);
  [[nodiscard]] bool UpdateKeys(uint8_t* rx_secret, uint8_t* tx_secret,
                                void* rx_aead_ctx, uint8_t* rx_iv,
                                void* tx_aead_ctx, uint8_t* tx_iv,
                                const uint8_t* current_rx_secret,
                                const uint8_t* current_tx_secret,
                                size_t secret_length);

  // TLS.
  [[nodiscard]] int OnCryptoData(int level, const uint8_t* data, size_t length);
  // Runs the handshake on; a library error code (0 on success).
  [[nodiscard]] int DriveHandshake();
  ssl_verify_result_t VerifyPeer(uint8_t* out_alert);
  // The session's TLS settings for the ClientHello (ECH and its GREASE);
  // false for an ECH configuration list the TLS library refuses.
  [[nodiscard]] bool ApplySessionTlsSettings();
  void OnProofVerifyComplete(bool ok, const std::string& error_details,
                             std::unique_ptr<QuicProofVerifyDetails> details);
  void SetVerifyOutcome(bool ok, const std::string& error_details,
                        std::unique_ptr<QuicProofVerifyDetails> details);
  // Resumption: a cached ticket offered, and a new one kept.
  void OfferCachedSession();
  void OnNewSession(bssl::UniquePtr<SSL_SESSION> session);
  // Gives the offered ticket the creation time that keeps its reported age
  // to the whole seconds that passed (OfferedTicketTime).
  void RebaseOfferedTicket();
  void OnHandshakeCompleted();
  // Tells the session, once both TLS and the verifier are done.
  void ReportHandshakeCompleted();
  // Once the chain is accepted: hands the session the verifier's details.
  void ReportVerifiedChain();
  // Hands the session each ACCEPT_CH frame of the server's ALPS data.
  void ReportAlpsAcceptCh();

  // The use of the keys, from the encrypt and decrypt callbacks: the key
  // updates each side made, and the packets no key opened.
  // Packet `number` of `size` bytes (as it goes on the wire) was sealed.
  void OnPacketSealed(const ngtcp2_internal::PacketKey& key, uint64_t number,
                      size_t size);
  // `plaintext` holds the frames of a packet about to be sealed at
  // `level`: whether they carry data sent before, which the library sends
  // again after a loss or a probe timeout. The ends of the data sent
  // follow.
  void TrackRetransmissions(QuicEncryptionLevel level,
                            std::string_view plaintext);
  // A received packet is about to be opened: `header` is its header with
  // the protection removed, as the packet's authentication covers it.
  void OnPacketArriving(uint64_t number, std::span<const uint8_t> header);
  // The session's HTTP/3 logger, or null.
  QuicHttp3Logger* http3_logger() const;
  // `plaintext` holds the frames of a packet that opened.
  void OnPacketOpened(const ngtcp2_internal::PacketKey& key, uint64_t number,
                      bool ok, std::string_view plaintext);
  // Whether a raw stream other than our control stream is open: only then
  // can a STOP_SENDING frame concern the session.
  bool HasSessionRawStreams() const;
  // Tells the session of the peer's STOP_SENDING frames on our raw
  // streams, with their codes; whether it told the session anything.
  bool DeliverStopSending();
  // Asks the session about the bidirectional streams the peer opened that
  // are no WebTransport streams (its incoming-stream hooks, which may
  // close the connection); whether it asked anything.
  bool DeliverIncomingStreams();
  void OnKeyUpdate(bool by_peer);
  // Follows the run of probe timeouts without an acknowledgement.
  void TrackProbeTimeouts(const ngtcp2_conn_stat& stat);
  // A datagram of `length` bytes went to the writer.
  void CountSentDatagram(int64_t length);

  // HTTP/3: the control and QPACK streams once the handshake is done.
  [[nodiscard]] bool CreateHttp3();
  [[nodiscard]] bool StartHttp3();
  void OnZeroRttKeyReady();
  [[nodiscard]] int OnStreamData(int64_t stream_id, bool fin,
                                 const uint8_t* data, size_t length);
  [[nodiscard]] bool ExtendStreamCredit(int64_t stream_id, size_t bytes);
  // Tells the session of the peer's SETTINGS once both they and the
  // handshake are in.
  void ReportPeerSettings();
  // Posts the delivery of the ORIGIN frames read so far, once the
  // handshake is in; the task tells the session of each, in order.
  void DeliverOriginFramesSoon();
  void DeliverOriginFrames();
  // Our control stream's bytes from nghttp3, as they go on the wire.
  std::string CaptureControlStream(std::string bytes);
  void DropExpiredDatagrams();
  void OnRawStreamAcked(int64_t id, uint64_t offset, uint64_t length);
  QuicSpdyStream* ActiveStream(int64_t stream_id) const;
  // Writes from a posted task, outside the caller's stack.
  void WriteSoon();

  // Paths (ngtcp2_quic_connection_migration.cc).
  // The writer for a datagram the library made for the path `local` to
  // `remote`; null when no path of the connection's has those addresses.
  QuicPacketWriter* WriterForPath(const QuicSocketAddress& local,
                                  const QuicSocketAddress& remote);
  // The library's path_validation callback.
  void OnPathValidated(const QuicSocketAddress& local,
                       const QuicSocketAddress& remote, bool success);
  void DeliverPathValidationResult();
  // The library's dcid_status callback: a server connection id we stop
  // using is one the library retires.
  void OnPeerConnectionIdStatus(int type, uint64_t sequence_number);
  void DeliverRetiredConnectionIds();
  // After the library fell back to the previous path.
  void FollowLibraryPath();
  // The library's select_preferred_addr callback: notes the address the
  // session is to hear of.
  void OnServerPreferredAddress(const ngtcp2_preferred_addr& offered);
  // Tells the session of the noted address once it heard of the handshake.
  void DeliverServerPreferredAddress();
  // Tells the session when the path starts or stops degrading, from the
  // library's figures `stat`; whether it told the session anything.
  bool NotifyPathDegrading(const ngtcp2_conn_stat& stat);
  // Whether the library's figures `stat` show the path degrading; the
  // caller has checked the connection is up.
  static bool PathDegradingIn(const ngtcp2_conn_stat& stat);
  // Whether it asked the session for the path.
  bool MaybeCreateMultiPortPath();
  // Probes the waiting multi-port path every few seconds.
  void MaybeProbeMultiPortPath(const ngtcp2_conn_stat& stat);
  void OnMultiPortProbeDone(std::unique_ptr<QuicPathValidationContext> context,
                            bool success, int64_t started_us);
  // When the next probe is due (QUIC time, microseconds); 0 for none.
  int64_t NextMultiPortProbeUs() const;
  class MultiPortObserver;
  class MultiPortProbeDelegate;

  // I/O.
  // The library's bytes in flight, which only ack-eliciting packets add to.
  uint64_t BytesInFlight() const;
  void WritePackets();
  void ArmAlarm();
  // Turns the library's keep-alive on or off as the session's open
  // streams ask.
  void UpdateKeepAlive();
  // Tells the session's streams of the STREAM frames of a packet read.
  void CountStreamFrames(std::string_view plaintext);
  void OnAlarm();
  // What follows each read and expiry: the path's state for the session.
  void AfterLibraryCall();
  // Ends the connection after a library error from read, write or expiry.
  void HandleLibraryError(int error);
  void SendConnectionClose(uint64_t wire_error, bool application,
                           const std::string& details);
  void Closed(QuicErrorCode error, const std::string& details,
              ConnectionCloseSource source,
              QuicConnectionCloseFrame::Type type, uint64_t wire_error);

  const Ngtcp2ConnectionConfig config_;
  QuicSocketAddress self_;
  QuicSocketAddress peer_;
  std::unique_ptr<QuicPacketWriter> writer_;
  const QuicClock* const clock_;
  // Declared before the TLS state, which refers to the configuration.
  std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config_handle_;
  QuicCryptoClientConfig* const crypto_config_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  QuicSpdyClientSessionBase* session_ = nullptr;
  QuicConnectionVisitor* visitor_ = nullptr;
  size_t max_packet_length_;

  bssl::UniquePtr<SSL_CTX> ssl_ctx_;
  bssl::UniquePtr<SSL> ssl_;
  ngtcp2_conn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  // A request body on its way: bytes not yet handed to nghttp3, then bytes
  // handed over and kept until the peer acknowledges them.
  struct RequestBody {
    std::deque<std::string> pending;
    std::deque<std::string> in_flight;
    uint64_t acked_in_front = 0;
    bool fin = false;
    bool eof_given = false;
  };
  std::map<int64_t, RequestBody> request_bodies_;
  // A request stream's response headers as they arrive: the fields of the
  // block being received; when the response's first bytes came (QUIC time,
  // microseconds), until its initial headers are decoded;
  // and whether they are. One entry a stream, dropped when it closes.
  struct ResponseHeaders {
    QuicHeaderList pending;
    std::optional<int64_t> block_start_us;
    bool decoded = false;
  };
  ResponseHeaders& ResponseHeadersOf(int64_t stream_id);
  std::map<int64_t, ResponseHeaders> response_headers_;
  // The entry the last field went to: a block's fields come one after
  // another, mostly in one read.
  int64_t last_headers_stream_ = -1;
  ResponseHeaders* last_headers_ = nullptr;
  bool write_posted_ = false;
  // The library's form of the path the last datagram came on (made at the
  // first; its storage points into itself, so it stays where it is), and
  // that path's addresses.
  std::unique_ptr<ngtcp2_path_storage> received_path_;
  QuicSocketAddress received_self_;
  QuicSocketAddress received_peer_;
  bool received_path_valid_ = false;
  // The posted write turn's task, bound on first use.
  base::ReusableClosure write_task_;
  uint64_t bytes_sent_ = 0;
  uint64_t bytes_received_ = 0;
  uint64_t packets_sent_ = 0;
  uint64_t packets_received_ = 0;
  uint64_t pings_sent_ = 0;
  // The largest datagram received.
  uint64_t max_received_packet_size_ = 0;
  // Probe timeouts in the current run, and the longest run that ended in
  // an acknowledgement.
  uint64_t pto_run_ = 0;
  uint64_t max_pto_run_with_progress_ = 0;
  // Key phases: the generation of the latest keys derived, of the keys
  // we seal with and of the keys the peer's packets opened with.
  int next_key_generation_ = 0;
  int tx_key_generation_ = 0;
  int rx_key_generation_ = 0;
  uint64_t key_updates_ = 0;
  bool last_key_update_by_peer_ = false;
  uint64_t packets_in_tx_key_phase_ = 0;
  uint64_t undecryptable_packets_ = 0;
  // The end of the data sent so far on each open stream and on each
  // encryption level's CRYPTO stream: data sealed again below it is a
  // retransmission.
  std::map<int64_t, uint64_t> stream_sent_end_;
  std::array<uint64_t, 4> crypto_sent_end_ = {};
  // Whether a packet of the datagram being written carries data again;
  // the datagrams that did, and the packets that carried CRYPTO data
  // again.
  bool datagram_retransmits_ = false;
  uint64_t packets_retransmitted_ = 0;
  uint64_t crypto_retransmits_ = 0;
  uint64_t potential_peer_key_update_attempts_ = 0;
  // The reason the next update of our own is made for: the library
  // starts one when a key nears its confidentiality limit.
  int local_key_update_reason_ = 4;
  QuicCryptoClientStream::HandshakeBytes handshake_bytes_;
  // The suite of the Handshake and 1-RTT keys, once known.
  QuicCipherSuite suite_ = QuicCipherSuite::kAes128GcmSha256;
  bool handshake_completed_ = false;
  bool handshake_confirmed_ = false;
  bool handshake_reported_ = false;
  uint64_t max_bidi_streams_ = 0;
  // The versions of the server's version negotiation packet that the
  // version table knows, in the packet's order.
  std::vector<QuicVersion> server_supported_versions_;
  bool remote_params_set_ = false;
  bool connected_ = true;
  bool writing_ = false;
  // Where WritePackets has the library write each packet.
  std::vector<uint8_t> write_buffer_;
  QuicErrorCode error_ = QUIC_NO_ERROR;
  // A TLS alert to send in the close that a failed handshake makes.
  uint8_t tls_alert_ = 0;

  int cert_verify_error_ = ERR_IO_PENDING;
  bool verify_started_ = false;
  CertVerifyResult verify_result_;
  // The verifier's whole answer, handed to the session with the handshake.
  std::unique_ptr<QuicProofVerifyDetails> verify_details_;
  bool verify_details_reported_ = false;
  std::string verify_error_details_;
  bool early_data_attempted_ = false;
  bool early_data_rejected_ = false;
  // The peer sent a stateless reset: it has lost the connection's state.
  bool stateless_reset_received_ = false;
  // The ticket offered, until the ClientHello is made, and when it came.
  bssl::UniquePtr<SSL_SESSION> offered_ticket_;
  int64_t offered_ticket_received_millis_ = 0;
  bool zero_rtt_key_pending_ = false;
  bool http3_started_ = false;
  // Whether that first start opened the control and QPACK streams.
  bool http3_ready_ = false;

  // The path under validation and who hears the outcome; the library's
  // answer waits here until a posted task tells the delegate.
  std::unique_ptr<QuicPathValidationContext> validation_context_;
  std::unique_ptr<QuicPathValidationResultDelegate> validation_delegate_;
  std::optional<bool> validation_result_;
  // The path before the last move, kept while the library may fall back
  // to it.
  QuicSocketAddress previous_self_;
  QuicSocketAddress previous_peer_;
  std::unique_ptr<QuicPacketWriter> previous_writer_;
  // The server's preferred address, until the session hears of it, and
  // whether the session's probe of it succeeded.
  QuicSocketAddress server_preferred_address_;
  bool server_preferred_address_validated_ = false;
  bool path_degrading_reported_ = false;
  uint64_t num_path_degrading_ = 0;
  uint64_t num_forward_progress_after_path_degrading_ = 0;
  // The multi-port path, once the session made it.
  bool multi_port_requested_ = false;
  std::unique_ptr<QuicPathValidationContext> multi_port_context_;
  // The multi-port path being moved to, until its validation ends.
  QuicSocketAddress multi_port_self_;
  uint64_t multi_port_probe_attempts_ = 0;
  uint64_t multi_port_successful_probes_ = 0;
  uint64_t multi_port_failures_when_degrading_ = 0;
  uint64_t multi_port_failures_when_not_degrading_ = 0;
  int64_t next_multi_port_probe_us_ = 0;
  // How often the multi-port path is probed while it waits.
  int64_t multi_port_probe_interval_us_ = 3 * 1000 * 1000;
  // How long a connection the session keeps alive may stay quiet before
  // the library sends a PING (0: never), and the keep-alive timeout the
  // library has now: the former only while the session keeps the
  // connection alive, so that a connection with nothing open still
  // reaches its idle timeout.
  int64_t retransmittable_on_wire_timeout_us_ = 0;
  int64_t applied_keep_alive_us_ = 0;
  // The multi-port path's smoothed probe round trip, in general and as it
  // was when the default path last began to degrade.
  int64_t multi_port_rtt_us_ = 0;
  int64_t multi_port_rtt_when_degrading_us_ = 0;

  // The peer's unidirectional streams, by what their first bytes said.
  struct PeerStream {
    // The bytes held back until the stream's type (and, for a
    // WebTransport stream, its session id) is known.
    std::string prefix;
    bool to_nghttp3 = false;
    bool raw = false;
    // The control stream, read beside nghttp3 (which takes every byte as
    // well): its SETTINGS frame, which comes first, then each frame's
    // header and what follows it. An ORIGIN frame is gathered whole for
    // the session; any other frame is passed over.
    enum class ControlRead {
      kNotControl,
      kSettings,
      kFrameHeader,
      kOriginPayload,
      kSkip,
      kStopped,
    };
    ControlRead control_read = ControlRead::kNotControl;
    // The bytes of the part being read (SETTINGS frame, frame header or
    // ORIGIN payload), and what is left of the frame being gathered or
    // passed over.
    std::string control_bytes;
    uint64_t control_left = 0;
    // A bidirectional stream waiting for the session's answer; its bytes
    // are dropped meanwhile.
    bool awaiting_session = false;
  };
  std::map<int64_t, PeerStream> peer_streams_;
  // The peer's bidirectional streams the session has still to be asked
  // about, after the library call that opened them.
  std::vector<int64_t> incoming_streams_pending_;
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> peer_settings_;
  bool settings_reported_ = false;
  // The origins of each ORIGIN frame read off the peer's control stream,
  // until the session hears of them from a posted task (once the
  // handshake is complete), and whether that task is posted.
  std::vector<std::vector<std::string>> origin_frames_pending_;
  bool origin_delivery_posted_ = false;
  // Set when the peer's control stream broke HTTP/3's framing (a frame
  // whose payload does not hold its fields): the read fails, and the
  // connection is closed with HTTP/3's frame error.
  bool control_stream_frame_error_ = false;
  // A stream written from the connection's own buffer: WebTransport's,
  // and the copy of our control stream. Chunks stay where they are until
  // acknowledged, as the library reads from them when it retransmits.
  struct RawStream {
    std::deque<std::string> chunks;
    // Stream offsets: of the first chunk's first byte, of the next byte to
    // send, and of the end of what was written.
    uint64_t front_offset = 0;
    uint64_t sent = 0;
    uint64_t end = 0;
    bool fin = false;
    bool fin_sent = false;
    bool blocked = false;
    bool write_shut = false;
    bool write_done_reported = false;
    bool incoming = false;
    // The peer's STOP_SENDING: its code, and whether the session heard it.
    std::optional<uint64_t> stop_sending_code;
    bool stop_sending_reported = false;
  };
  std::map<int64_t, RawStream> raw_streams_;
  int64_t control_stream_id_ = -1;
  // Raw streams with a STOP_SENDING not yet told to the session.
  std::vector<int64_t> stop_sending_pending_;
  bool control_settings_rewritten_ = false;
  struct QueuedDatagram {
    std::string payload;
    int64_t queued_us = 0;
  };
  std::deque<QueuedDatagram> datagrams_;
  int64_t datagram_max_time_us_ = -1;
  uint64_t next_datagram_id_ = 0;
  uint64_t datagrams_expired_ = 0;
  uint64_t datagrams_lost_ = 0;

  // Runs the library's expiry; set for the earliest time it asked for.
  std::unique_ptr<QuicAlarm> alarm_;
  // The send algorithm handed to the library (ngtcp2_cc_algo).
  int cc_algo_ = 0;
  // Sequence numbers of the server's connection ids retired since the
  // session was last told.
  std::vector<uint64_t> retired_connection_ids_;
  base::WeakHandleFactory<Ngtcp2QuicConnection> weak_factory_{this};
};

// The crypto stream of a session over an Ngtcp2QuicConnection: connecting
// starts the connection's handshake; the rest reads its TLS state.
class Ngtcp2CryptoClientStream : public QuicCryptoClientStream {
 public:
  explicit Ngtcp2CryptoClientStream(Ngtcp2QuicConnection* connection)
      : connection_(connection) {}
  [[nodiscard]] bool CryptoConnect() override {
    return connection_->StartHandshake();
  }
  int EarlyDataReason() const override { return connection_->early_data_reason(); }
  bool IsResumption() const override { return connection_->session_resumed(); }
  NegotiatedParams GetNegotiatedParams() const override;
  HandshakeBytes GetHandshakeBytes() const override {
    return connection_->handshake_bytes();
  }

 private:
  Ngtcp2QuicConnection* const connection_;
};

// Makes the crypto stream of a session whose connection is an
// Ngtcp2QuicConnection, and attaches the session to it.
class Ngtcp2CryptoClientStreamFactory : public QuicCryptoClientStreamFactory {
 public:
  std::unique_ptr<QuicCryptoClientStream> CreateQuicCryptoClientStream(
      const QuicServerId& server_id, QuicSpdyClientSessionBase* session) override;
};

}  // namespace net

#endif  // NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_H_
