// DedicatedWebTransportHttp3Client: one WebTransport session over a QUIC
// connection of its own. It resolves the host, refuses proxies, lets its
// owner vet the server address, connects a UDP socket, runs the handshake,
// waits for the server's SETTINGS, checks WebTransport support, sends the
// extended CONNECT (":protocol" "webtransport") and reports the outcome
// and later session events to its visitor.
//
// Over the ngtcp2 backend the session's streams are QUIC streams nghttp3
// does not own and its datagrams DATAGRAM frames; the scripted library
// drives the same state machine in the tests.

#ifndef NET_QUIC_DEDICATED_WEB_TRANSPORT_HTTP3_CLIENT_H_
#define NET_QUIC_DEDICATED_WEB_TRANSPORT_HTTP3_CLIENT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/proxy_chain.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_response_info.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/quic_argentor_packet_reader.h"
#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_event_logger.h"
#include "net/quic/quic_server_id.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_spdy_stream.h"
#include "net/quic/web_transport_client.h"
#include "net/quic/web_transport_fingerprint_proof_verifier.h"
#include "net/quic/web_transport_http3.h"

namespace net {

// Also offers WebTransport draft-07; off by default.
extern const base::Feature kEnableWebTransportDraft07;
// Chooses the congestion control of WebTransport connections by the
// "algorithm" parameter; off by default.
extern const base::Feature kWebTransportCongestionControl;

class DedicatedWebTransportHttp3Client;

class DedicatedWebTransportHttp3ClientSession : public QuicSpdyClientSessionBase {
 public:
  DedicatedWebTransportHttp3ClientSession(
      std::unique_ptr<QuicConnection> connection,
      const std::vector<QuicVersion>& versions, const QuicServerId& server_id,
      QuicCryptoClientStreamFactory* crypto_factory,
      DedicatedWebTransportHttp3Client* client);
  ~DedicatedWebTransportHttp3ClientSession() override;

  // The server's SETTINGS allowed WebTransport (draft-02, or draft-07
  // when that is enabled).
  bool SupportsWebTransport() const { return supports_web_transport_; }
  // 0 for draft-02, 1 for draft-07.
  int web_transport_version() const { return web_transport_version_; }
  // The HTTP/3 datagram settings our SETTINGS offer: both RFC 9297's and
  // draft-04's.
  static constexpr HttpDatagramSupport kLocalHttpDatagramSupport =
      HttpDatagramSupport::kRfcAndDraft04;
  // What the server's SETTINGS agreed on: 0 none, 1 draft-04, 2 RFC.
  HttpDatagramSupport http_datagram_support() const { return http_datagram_support_; }
  int http_datagram_version() const {
    return static_cast<int>(http_datagram_support_);
  }
  void set_client_supported_versions(std::vector<QuicVersion> versions) {
    client_supported_versions_ = std::move(versions);
  }
  const std::vector<QuicVersion>& client_supported_versions() const {
    return client_supported_versions_;
  }

  void OnSettingsFrame(
      const std::vector<std::pair<uint64_t, uint64_t>>& settings) override;
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override;
  // The WebTransport streams of the client's session; others are refused.
  [[nodiscard]] bool OnIncomingRawStream(QuicStreamId id, uint64_t type,
                                         uint64_t session_id) override;
  void OnRawStreamData(QuicStreamId id, std::string_view data, bool fin) override;
  void OnRawStreamReset(QuicStreamId id, uint64_t code) override;
  void OnRawStreamStopSending(QuicStreamId id, uint64_t code) override;
  void OnRawStreamWriteDone(QuicStreamId id) override;
  void OnRawStreamCanWrite(QuicStreamId id) override;
  void OnRawStreamClosed(QuicStreamId id) override;
  bool ShouldCreateIncomingStream(QuicStreamId) override { return false; }
  QuicSpdyStream* CreateIncomingStream(QuicStreamId) override { return nullptr; }
  QuicCryptoClientStream* GetMutableCryptoStream() override {
    return crypto_stream_.get();
  }

 private:
  DedicatedWebTransportHttp3Client* const client_;
  std::unique_ptr<QuicCryptoClientStream> crypto_stream_;
  std::vector<QuicVersion> client_supported_versions_;
  bool supports_web_transport_ = false;
  int web_transport_version_ = 0;
  HttpDatagramSupport http_datagram_support_ = HttpDatagramSupport::kNone;
};

// The CONNECT stream: hands the response to the WebTransport session and
// then to the client.
class WebTransportConnectStream : public QuicSpdyStream {
 public:
  WebTransportConnectStream(QuicStreamId id,
                            DedicatedWebTransportHttp3ClientSession* session,
                            DedicatedWebTransportHttp3Client* client);
  ~WebTransportConnectStream() override;

  WebTransportHttp3* web_transport() { return &web_transport_; }
  void OnInitialHeadersComplete(bool fin, size_t frame_len,
                                const QuicHeaderList& list) override;
  // Capsules: the peer's close ends the session.
  void OnBodyAvailable() override;
  void OnClose() override;
  // The peer acknowledged all of this side's data and its FIN.
  void OnWriteSideInDataRecvdState() override;

 private:
  DedicatedWebTransportHttp3Client* const client_;
  bool fin_reported_ = false;
  WebTransportHttp3 web_transport_;
};

class DedicatedWebTransportHttp3Client : public WebTransportClient,
                                         public WebTransportSessionVisitor,
                                         public QuicPacketReader::Visitor,
                                         public QuicPacketWriter::Delegate {
 public:
  enum ConnectState : int32_t {
    CONNECT_STATE_NONE = 0,
    CONNECT_STATE_INIT = 1,
    CONNECT_STATE_CHECK_PROXY = 2,
    CONNECT_STATE_CHECK_PROXY_COMPLETE = 3,
    CONNECT_STATE_RESOLVE_HOST = 4,
    CONNECT_STATE_RESOLVE_HOST_COMPLETE = 5,
    CONNECT_STATE_BEFORE_CONNECT_CHECK = 6,
    CONNECT_STATE_BEFORE_CONNECT_CHECK_COMPLETE = 7,
    CONNECT_STATE_CONNECT = 8,
    CONNECT_STATE_CONNECT_CONFIGURE = 9,
    CONNECT_STATE_CONNECT_COMPLETE = 10,
    CONNECT_STATE_SEND_REQUEST = 11,
    CONNECT_STATE_CONFIRM_CONNECTION = 12,
  };

  DedicatedWebTransportHttp3Client(const url::CanonicalURL& url,
                                   const url::SecurityOrigin& origin,
                                   WebTransportClientVisitor* visitor,
                                   const NetworkAnonymizationKey& key,
                                   const WebTransportClientContext& context,
                                   const WebTransportParameters& parameters);
  ~DedicatedWebTransportHttp3Client() override;

  // WebTransportClient.
  void Connect() override;
  void Close(const std::optional<WebTransportCloseInfo>& close_info) override;
  void RevokeNetworkAccessForNonce(const base::RandomToken& nonce) override;
  WebTransportHttp3* session() override { return web_transport_session_; }

  // WebTransportSessionVisitor (through the session's visitor proxy).
  void OnSessionReady() override;
  void OnSessionClosed(uint32_t code, const std::string& reason) override;
  void OnIncomingBidirectionalStreamAvailable() override;
  void OnIncomingUnidirectionalStreamAvailable() override;
  void OnDatagramReceived(std::string_view datagram) override;
  void OnCanCreateNewOutgoingBidirectionalStream() override {}
  void OnCanCreateNewOutgoingUnidirectionalStream() override {}

  // QuicPacketReader::Visitor.
  [[nodiscard]] bool OnReadError(int result,
                                 const DatagramClientSocket* socket) override;
  [[nodiscard]] bool OnPacket(const QuicReceivedPacket& packet,
                              const QuicSocketAddress& local_address,
                              const QuicSocketAddress& peer_address) override;

  // QuicPacketWriter::Delegate.
  [[nodiscard]] int HandleWriteError(int error) override { return error; }
  void OnWriteError(int error) override;
  void OnWriteUnblocked() override;

  // From the session and the CONNECT stream.
  void OnSettingsReceived();
  void OnHeadersComplete(const Http2HeaderBlock& headers);
  void OnConnectStreamWriteSideInDataRecvdState();
  void OnConnectStreamAborted();
  void OnConnectStreamDeleted();
  void OnConnectionClosed(QuicErrorCode error, const std::string& details,
                          ConnectionCloseSource source);
  void OnDatagramProcessed(std::optional<int> status);

  WebTransportState state() const { return state_; }
  const std::optional<WebTransportError>& error() const { return error_; }
  DedicatedWebTransportHttp3ClientSession* quic_session() const {
    return session_.get();
  }
  const std::vector<QuicVersion>& supported_versions() const {
    return supported_versions_;
  }
  bool retried_with_new_version() const { return retried_with_new_version_; }
  bool session_ready() const { return session_ready_; }
  // The verifier of a server given by fingerprints; null when the chain
  // is verified (by the crypto configuration's QUIC proof verifier).
  WebTransportFingerprintProofVerifier* fingerprint_verifier() const {
    return fingerprint_verifier_.get();
  }
  // The crypto configuration every connection of the client gets: its
  // proof verifier checks the server by fingerprint when fingerprints were
  // given, else by chain. Null when the chain is to be verified but the
  // context has no certificate verifier.
  QuicCryptoClientConfig* crypto_config() const { return crypto_config_.get(); }
  bool close_timer_running() const { return close_timer_.IsRunning(); }
  base::TimeDelta close_timer_delay() const {
    return close_timer_.GetCurrentDelay();
  }
  // The congestion control chosen for the connection (0 the default).
  int congestion_control_type() const { return congestion_control_type_; }

 private:
  // Not a result callers must use: a failure moves the client to FAILED
  // and is reported from there; every caller drives the loop and goes.
  int DoLoop(int rv);
  [[nodiscard]] int DoInit();
  [[nodiscard]] int DoCheckProxy();
  [[nodiscard]] int DoCheckProxyComplete(int rv);
  [[nodiscard]] int DoResolveHost();
  [[nodiscard]] int DoResolveHostComplete(int rv);
  [[nodiscard]] int DoBeforeConnectCheck();
  [[nodiscard]] int DoBeforeConnectCheckComplete(int rv);
  [[nodiscard]] int DoConnect();
  [[nodiscard]] int DoConnectConfigure(int rv);
  [[nodiscard]] int DoConnectComplete();
  [[nodiscard]] int DoSendRequest();
  [[nodiscard]] int DoConfirmConnection();
  void OnIOComplete(int rv);
  // False when the library makes no connection.
  [[nodiscard]] bool CreateConnection();
  void TransitionToState(WebTransportState next);
  void SetErrorIfNecessary(int error);
  void SetErrorIfNecessary(int error, int quic_error, std::string_view details);
  void OnCloseTimeout();

  const url::CanonicalURL url_;
  const url::SecurityOrigin origin_;
  const NetworkAnonymizationKey anonymization_key_;
  const WebTransportClientContext context_;
  WebTransportClientVisitor* const visitor_;
  const std::vector<std::string> application_protocols_;
  const int congestion_control_hint_;
  SourcedNetLog net_log_;
  std::vector<QuicVersion> supported_versions_;
  std::vector<QuicVersion> original_supported_versions_;
  std::unique_ptr<WebTransportFingerprintProofVerifier> fingerprint_verifier_;
  // After the fingerprint verifier, which its proof verifier uses.
  std::unique_ptr<QuicCryptoClientConfig> crypto_config_;

  WebTransportState state_ = WebTransportState::NEW;
  ConnectState next_connect_state_ = CONNECT_STATE_NONE;
  std::optional<WebTransportError> error_;
  bool retried_with_new_version_ = false;
  bool session_ready_ = false;
  bool safe_to_report_details_ = false;
  int congestion_control_type_ = 0;

  ProxyDecision proxy_decision_;
  std::unique_ptr<ProxyResolveRequest> proxy_request_;
  std::unique_ptr<HostResolveRequest> resolve_request_;
  std::unique_ptr<DatagramClientSocket> socket_;
  std::unique_ptr<QuicPacketReader> packet_reader_;
  std::unique_ptr<DedicatedWebTransportHttp3ClientSession> session_;
  QuicConnection* connection_ = nullptr;
  WebTransportHttp3* web_transport_session_ = nullptr;
  std::unique_ptr<QuicEventLogger> event_logger_;
  HttpResponseInfo http_response_info_;
  std::optional<WebTransportCloseInfo> close_info_;
  base::OneShotTimer close_timer_;
  base::WeakHandleFactory<DedicatedWebTransportHttp3Client> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_DEDICATED_WEB_TRANSPORT_HTTP3_CLIENT_H_
