// QuicClientSession: the client end of one QUIC connection carrying
// HTTP/3. It decides when outgoing streams may be created and queues the
// requests that must wait for stream credit or for handshake
// confirmation, follows the handshake, turns GOAWAY and connection closes
// into its going-away and closed states and reports to the pool that owns
// it. Callers hold Handles, which outlive the session.

#ifndef NET_QUIC_QUIC_ARGENTOR_CLIENT_SESSION_H_
#define NET_QUIC_QUIC_ARGENTOR_CLIENT_SESSION_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/values.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_endpoint.h"
#include "net/base/session_creation_initiator.h"
#include "net/cert/cert_verify_result.h"
#include "net/http/http_stream.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/tls_host_security_policy.h"
#include "net/base/net_completion_callback.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_stream.h"
#include "net/quic/quic_connection_logger.h"
#include "net/quic/quic_http3_logger.h"
#include "net/quic/quic_server_info.h"
#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_argentor_packet_reader.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/pools/connect_job.h"
#include "net/spdy/multiplexed_session.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

// Network change notifications a session has seen; the counts saturate.
struct NetworkNotificationCounts {
  uint32_t network_made_default = 0;
  uint32_t network_disconnected = 0;
  uint32_t network_connected = 0;
  uint32_t path_degrading = 0;
  friend bool operator==(const NetworkNotificationCounts&,
                         const NetworkNotificationCounts&) = default;
};

// What a session reports on its close, to handles and error details.
struct QuicSessionCloseDetails {
  QuicVersion quic_version = 0;
  int net_error = 0;
  QuicErrorCode quic_error = QUIC_NO_ERROR;
  ConnectionCloseSource close_source = ConnectionCloseSource::kFromSelf;
  bool port_migration_detected = false;
  bool connection_migration_attempted = false;
  bool connection_migration_successful = false;
  ConnectTiming connect_timing;
  bool was_ever_used = false;
  NetworkNotificationCounts notification_counts;
};

// Merkle-tree certificate statistics at handshake time; off by default.
extern const base::Feature kVerifyMTCs;
// Registers a pre-built CONNECTION_CLOSE with the writer; off by default.
extern const base::Feature kQuicRegisterConnectionClosePayloadV2;
// Ignores a disconnect of the current network while probing the new
// default one; off by default.
extern const base::Feature kQuicMigrationIgnoreDisconnectSignalDuringProbing;
// Connects multi-port sockets asynchronously; off by default.
extern const base::Feature kAsyncMultiPortPath;

// What the pool tells a session about its creation; the session and its
// handles only pass it on.
struct QuicSessionCreationRecord {
  SessionCreationInitiator initiator = SessionCreationInitiator::kOther;
  base::MonotonicTime creation_time;
  friend bool operator==(const QuicSessionCreationRecord&,
                         const QuicSessionCreationRecord&) = default;
};

// The landmark number of a Merkle-tree certificate landmark identifier
// (the relative OID 44363.48.7 followed by a base-128 number of at most
// 57 bits); none for any other trust anchor identifier.
std::optional<uint64_t> ParseMtcLandmark(const TrustAnchorId& id);

// What started a migration; the names are histogram-name suffixes.
enum class MigrationCause : int32_t {
  kUnknown = 0,
  kOnNetworkConnected = 1,
  kOnNetworkDisconnected = 2,
  kOnWriteError = 3,
  kOnNetworkMadeDefault = 4,
  kOnMigrateBackToDefaultNetwork = 5,
  kOnPathDegrading = 6,
  kChangePortOnPathDegrading = 7,
  kNewNetworkConnectedPostPathDegrading = 8,
  kOnServerPreferredAddressAvailable = 9,
};
std::string_view MigrationCauseName(MigrationCause cause);

// {"connection_id", "reason"} of a migration outcome (no "reason" when
// empty).
base::DictValue MigrationNetLogParams(std::string_view connection_id,
                                      std::string_view reason);
// {"network", "peer address", "is_success"} of a finished probe.
base::DictValue ProbingFinishedNetLogParams(NetworkHandle network,
                                            const QuicSocketAddress& peer,
                                            bool is_success);

// The outcome recorded for a migration attempt.
enum class MigrationStatus : int32_t {
  kNoActiveStreams = 0,
  kAlreadyMigrated = 1,
  kInternalError = 2,
  kTooManyChanges = 3,
  kSuccess = 4,
  kNoAlternateNetwork = 7,
  kOnPathDegradingDisabled = 8,
  kDisabledByConfig = 9,
  kPathDegradingNotEnabled = 10,
  kTimeout = 11,
  kOnWriteErrorDisabled = 12,
  kPathDegradingBeforeHandshakeConfirmed = 13,
  kIdleMigrationTimeout = 14,
  kNoUnusedConnectionId = 15,
};

enum class MigrationResult : int32_t { kSuccess = 0, kNoNewNetwork = 1, kFailure = 2 };

// The result of starting a probe; always delivered from a posted task.
enum class ProbingResult : int32_t {
  kPending = 0,
  kDisabledWithIdleSession = 1,
  kDisabledByConfig = 2,
  kInternalError = 4,
};

class QuicSessionHandle;
class SSLConfigService;

class QuicClientSession : public QuicSpdyClientSessionBase,
                          public QuicPacketWriter::Delegate,
                          public MultiplexedSession,
                          public QuicPacketReader::Visitor {
 public:
  // A caller's hold on the session (defined below as QuicSessionHandle,
  // the name layers below this one know it by).
  using Handle = QuicSessionHandle;
  friend class QuicSessionHandle;
  class StreamRequest;
  using ProbingCallback = base::SingleUseCallback<void(ProbingResult)>;
  using MigrationCallback = base::SingleUseCallback<void(MigrationResult)>;

  // The settings the pool gives each session.
  struct Config {
    bool require_confirmation = false;
    // The certificate-verification flags the session's connection uses.
    int32_t cert_verify_flags = 0;
    NetworkHandle default_network = kInvalidNetworkHandle;
    int yield_after_packets = 32;
    QuicTimeDelta yield_after_duration = QuicTimeDelta::FromMilliseconds(2);
    base::MonotonicTime dns_resolution_start;
    base::MonotonicTime dns_resolution_end;
    std::vector<QuicVersion> supported_versions = DefaultSupportedQuicVersions();
    // Migration.
    bool migrate_sessions_early = false;
    bool migrate_sessions_on_network_change = false;
    bool migrate_idle_sessions = false;
    bool allow_port_migration = false;
    base::TimeDelta idle_migration_period = base::TimeDelta::FromSeconds(30);
    base::TimeDelta max_time_on_non_default_network =
        base::TimeDelta::FromSeconds(128);
    int max_migrations_to_non_default_network_on_write_error = 5;
    int max_migrations_to_non_default_network_on_path_degrading = 5;
    bool allow_server_preferred_address = false;
    // Positive: seconds between probes of the alternative port's path;
    // otherwise the connection's own interval.
    int32_t multi_port_probing_interval = 0;
    // Non-zero: how long a connection with open streams may go quiet
    // before it sends a PING to keep a packet on the wire.
    base::TimeDelta retransmittable_on_wire_timeout;
    // TLS and origins.
    bool enable_origin_frame = false;
    TlsHostSecurityPolicy* transport_security_state = nullptr;
    // Merkle-tree certificate statistics; the client's own trust anchor
    // identifiers and the time of its MTC metadata (seconds since the Unix
    // epoch, 0 for none), from the TLS configuration.
    bool verify_mtcs = base::IsFeatureEnabled(kVerifyMTCs);
    bool register_connection_close_payload =
        base::IsFeatureEnabled(kQuicRegisterConnectionClosePayloadV2);
    bool ignore_disconnect_signal_during_probing =
        base::IsFeatureEnabled(kQuicMigrationIgnoreDisconnectSignalDuringProbing);
    // From DNS: the ECH configuration list and the trust anchor identifiers.
    std::vector<uint8_t> ech_config_list;
    std::vector<TrustAnchorId> dns_trust_anchor_ids;
    // The TLS configuration service's record when the session was made;
    // none leaves ECH and trust anchor identifiers off.
    std::optional<SSLContextConfig> ssl_context_config;
    // The TLS configuration service itself (it outlives the pool's
    // sessions), for what must be read as it stands now; none leaves the
    // record above to answer.
    SSLConfigService* ssl_config_service = nullptr;
    bool async_multi_port_path = base::IsFeatureEnabled(kAsyncMultiPortPath);
    SessionCreationInitiator session_creation_initiator =
        SessionCreationInitiator::kOther;
    std::vector<TrustAnchorId> client_trust_anchor_ids;
    int64_t mtc_metadata_time = 0;
    // What the age of the MTC metadata is measured against; the process's
    // wall clock when null.
    base::WallClockSource* wall_clock = nullptr;
    std::optional<QuicSessionCreationRecord> session_creation_record;
    // Names the network type for the connection logger ("Unknown" when
    // the pool does not know it).
    std::string connection_description = "Unknown";
  };

  QuicClientSession(std::unique_ptr<QuicConnection> connection,
                    std::unique_ptr<DatagramClientSocket> socket,
                    QuicClientSessionOwner* owner,
                    QuicCryptoClientStreamFactory* crypto_factory,
                    const QuicClock* clock, url::SchemeHostPortTuple destination,
                    QuicSessionKey key, const Config& config,
                    base::MonotonicClockSource* tick_clock,
                    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                    const SourcedNetLog& creator_net_log);
  ~QuicClientSession() override;

  // Starts the handshake: 0 when it got far enough at once, -1 and
  // `callback` later, ERR_QUIC_HANDSHAKE_FAILED when it cannot start.
  [[nodiscard]] int CryptoConnect(NetCompletionCallback callback);
  // -100 when not connected, 0 when confirmed, else -1 and `callback`
  // from a posted task.
  [[nodiscard]] int WaitForHandshakeConfirmation(
      NetCompletionCallback callback);
  std::unique_ptr<Handle> CreateSessionHandle(
      const url::SchemeHostPortTuple& destination);

  void AddHandle(Handle* handle);
  void RemoveHandle(Handle* handle);
  void CloseAllHandles(int net_error);
  [[nodiscard]] int TryCreateStream(StreamRequest* request);
  // A request that brings its own stream (a WebSocket's) joins the queue
  // of waiting requests: ERR_IO_PENDING, or ERR_CONNECTION_CLOSED when no
  // stream will come.
  [[nodiscard]] int QueueRequest(StreamRequest* request);
  void CancelRequest(StreamRequest* request);
  QuicArgentorClientStream* CreateOutgoingStream(int32_t traffic_annotation);

  ConnectTiming GetConnectTiming();
  bool WasConnectionEverUsed() const;
  bool HasCreatedStreams() const { return num_total_streams_ != 0; }
  void SendPing() { connection()->SendPing(); }
  void AddConnectivityObserver(QuicConnectivityObserver* observer);
  void RemoveConnectivityObserver(QuicConnectivityObserver* observer);
  void set_keep_alive_after_handshake(bool keep) { keep_alive_after_handshake_ = keep; }

  // Closing. The first destroys the session before returning; the second
  // tells the owner from a posted task.
  void CloseSessionOnError(int net_error, QuicErrorCode quic_error,
                           ConnectionCloseBehavior behavior);
  void CloseSessionOnErrorLater(int net_error, QuicErrorCode quic_error,
                                ConnectionCloseBehavior behavior);
  void CancelAllRequests(int net_error);
  void RegisterConnectionClosePayload();
  void UnregisterConnectionClosePayload();

  // Library hooks.
  void Initialize() override;
  void OnNewEncryptionKeyAvailable(QuicEncryptionLevel level) override;
  void SetDefaultEncryptionLevel(QuicEncryptionLevel level) override;
  void OnTlsHandshakeComplete() override;
  void OnTlsHandshakeConfirmed() override;
  void OnConfigNegotiated(const QuicNegotiatedConfig& config) override;
  void OnGoAway(const QuicGoAwayFrame& frame) override;
  void OnHttp3GoAway(QuicStreamId id) override;
  QuicHttp3Logger* http3_debug_visitor() override { return http3_logger_.get(); }
  void OnSettingsFrame(
      const std::vector<std::pair<uint64_t, uint64_t>>& settings) override {
    http3_logger_->OnSettingsFrameReceived(settings);
    // SETTINGS_ENABLE_CONNECT_PROTOCOL (RFC 9220): 1 allows extended
    // CONNECT; SETTINGS_H3_DATAGRAM (RFC 9297): 1 allows HTTP/3 datagrams
    // when the transport carries DATAGRAM frames. A later value replaces
    // an earlier one.
    bool datagrams = false;
    for (const auto& [id, value] : settings) {
      if (id == 8) supports_extended_connect_ = value == 1;
      if (id == 0x33) datagrams = value == 1;
    }
    if (datagrams && connection()->MaxDatagramPayload() > 0)
      OnHttp3DatagramsNegotiated(connection()->MaxDatagramPayload());
  }
  // Whether the server's SETTINGS enabled extended CONNECT; false until
  // they arrive.
  bool SupportsExtendedConnect() const { return supports_extended_connect_; }
  void OnCanCreateNewOutgoingStream(bool unidirectional) override;
  void OnStreamClosed(QuicStreamId id) override;
  bool ShouldCreateIncomingStream(QuicStreamId id) override;
  QuicSpdyStream* CreateIncomingStream(QuicStreamId id) override;
  bool ShouldKeepConnectionAlive() const override;
  QuicCryptoClientStream* GetMutableCryptoStream() override {
    return crypto_stream_.get();
  }
  const QuicCryptoClientStream* GetCryptoStream() const {
    return crypto_stream_.get();
  }
  size_t WriteHeadersOnHeadersStream(QuicStreamId id,
                                     const Http2HeaderBlock& headers, bool fin,
                                     uint8_t spdy3_priority) override;
  void OnCryptoHandshakeMessageSent(const CryptoHandshakeMessage& message) override;
  void OnCryptoHandshakeMessageReceived(
      const CryptoHandshakeMessage& message) override;
  void OnVersionNegotiated(QuicVersion version) override;
  void RetireConnectionId(uint64_t sequence_number) override;
  SSLSettings GetSSLConfig() const override;
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override;
  bool ShouldCreateOutgoingBidirectionalStream() const;

  // Migration on platform network signals (from the pool).
  void OnNetworkMadeDefault(NetworkHandle network);
  void OnNetworkDisconnected(NetworkHandle network);
  void OnNetworkConnected(NetworkHandle network);
  // Library hooks of the path.
  void OnPathDegrading() override;
  void OnPathRecovered() override;
  void OnServerPreferredAddressAvailable(
      const QuicSocketAddress& address) override;
  // QuicPacketWriter::Delegate of the default path's writer.
  [[nodiscard]] int HandleWriteError(int error) override;
  void OnWriteError(int error) override;
  void OnWriteUnblocked() override;
  // 4 migrating early, 3 on network change only, 0 never.
  int MigrationMode() const;

  // Probing and switching paths.
  void MaybeStartProbing(ProbingCallback callback, NetworkHandle network,
                         const QuicSocketAddress& peer);
  void StartProbing(ProbingCallback callback, NetworkHandle network,
                    const QuicSocketAddress& peer);
  void Migrate(NetworkHandle network, const QuicSocketAddress& peer,
               bool close_session_on_error, MigrationCallback callback);
  [[nodiscard]] bool MigrateToSocket(const QuicSocketAddress& self,
                                     const QuicSocketAddress& peer,
                                     std::unique_ptr<QuicPacketReader> reader,
                                     std::unique_ptr<QuicPacketWriter> writer);
  void OnProbeFailed(NetworkHandle network, const QuicSocketAddress& peer);
  void CreateMultiPortPathContext(
      std::unique_ptr<MultiPortPathContextObserver> observer) override;
  void SwitchToMultiPortPath(
      std::unique_ptr<QuicPathValidationContext> context) override;
  void OnMigrationProbeSucceeded(NetworkHandle network,
                                 const QuicSocketAddress& peer,
                                 const QuicSocketAddress& self,
                                 std::unique_ptr<QuicPacketWriter> writer,
                                 std::unique_ptr<QuicPacketReader> reader);
  void OnPortProbeSucceeded(NetworkHandle network,
                            const QuicSocketAddress& peer,
                            const QuicSocketAddress& self,
                            std::unique_ptr<QuicPacketWriter> writer,
                            std::unique_ptr<QuicPacketReader> reader);
  void OnPreferredAddressProbeSucceeded(NetworkHandle network,
                                        const QuicSocketAddress& peer,
                                        const QuicSocketAddress& self,
                                        std::unique_ptr<QuicPacketWriter> writer,
                                        std::unique_ptr<QuicPacketReader> reader);

  NetworkHandle default_network() const { return default_network_; }
  NetworkHandle GetCurrentNetwork() const;
  size_t num_packet_readers() const { return packet_readers_.size(); }
  int num_migrations() const { return num_migrations_; }
  bool migrate_back_timer_running() const {
    return migrate_back_timer_.IsRunning();
  }
  base::TimeDelta migrate_back_delay() const {
    return migrate_back_timer_.GetCurrentDelay();
  }
  int write_error_migrations() const {
    return current_migrations_to_non_default_network_on_write_error_;
  }
  bool waiting_for_new_network() const { return wait_for_new_network_; }

  // TLS information, pooling and origins.
  // Whether this session may also serve `hostname` for `other_key`.
  bool CanPool(std::string_view hostname, const QuicSessionKey& other_key) const;
  // Library hooks: the ORIGIN frames (taken while enable_origin_frame is
  // set) and the ACCEPT_CH entries the handshake's ALPS data carried.
  bool AcceptsOriginFrames() const override { return config_.enable_origin_frame; }
  void OnOriginFrame(const std::vector<std::string>& origins) override;
  void OnAcceptChFrameReceivedViaAlps(
      const std::vector<std::pair<std::string, std::string>>& entries) override;
  size_t num_received_origins() const { return received_origins_.size(); }
  bool HasReceivedOrigin(const url::SchemeHostPortTuple& origin) const;

  // Server information saved between connections: the session takes
  // `server_info` (from the pool) and fills and persists it when the
  // library reports a valid proof.
  void SetServerInfo(std::unique_ptr<QuicServerInfo> server_info) {
    server_info_ = std::move(server_info);
  }
  QuicServerInfo* server_info() const { return server_info_.get(); }
  // Library hook; QUIC crypto (pre-IETF versions) only, never called by
  // the ngtcp2 backend.
  void OnServerProofValid(const QuicCryptoCachedState& cached);
  const std::optional<QuicSessionCreationRecord>& GetSessionCreationRecord()
      const {
    return config_.session_creation_record;
  }
  QuicConnectionLogger* connection_logger() const {
    return connection_logger_.get();
  }
  QuicHttp3Logger* http3_logger() const { return http3_logger_.get(); }

  // Proof handling and diagnostics.
  struct ProofVerifyDetails {
    CertVerifyResult cert_verify_result;
    bool pkp_bypassed = false;
    bool is_fatal_cert_error = false;
    int net_error = 0;
  };
  void OnVerifyDetails(const ProofVerifyDetails& details);
  // Library hook: the verifier's details, as OnVerifyDetails takes them.
  void OnProofVerifyDetailsAvailable(
      const QuicProofVerifyDetails& details) override;
  // Library hook; `reason` is the library's key-update reason.
  void OnKeyUpdated(int reason) override;
  bool is_merkle_tree_certificate() const { return merkle_tree_certificate_; }
  base::DictValue GetInfoAsValue(const std::set<HostAndPort>& aliases) const;

  // MultiplexedSession. No TLS information until the proof is verified.
  bool GetSSLInfo(SSLInfo* ssl_info) const override;
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) const override;
  std::string_view GetAcceptChViaAlps(
      const url::SchemeHostPortTuple& origin) const override;

  // QuicPacketReader::Visitor.
  [[nodiscard]] bool OnReadError(int result,
                                 const DatagramClientSocket* socket) override;
  [[nodiscard]] bool OnPacket(const QuicReceivedPacket& packet,
                              const QuicSocketAddress& local_address,
                              const QuicSocketAddress& peer_address) override;
  void StartReadingAll();

  bool going_away() const { return going_away_; }
  // The connection options the server sent in its transport parameters.
  const std::vector<uint32_t>& received_connection_options() const {
    return received_connection_options_;
  }
  bool port_migration_detected() const { return port_migration_detected_; }
  const QuicServerId& server_id() const { return key_.server_id; }
  const QuicSessionKey& session_key() const { return key_; }
  // What the session was made with.
  const Config& config() const { return config_; }
  const url::SchemeHostPortTuple& destination() const { return destination_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  QuicClientSessionOwner* owner() const { return owner_; }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }
  size_t num_pending_stream_requests() const { return stream_requests_.size(); }
  const NetworkNotificationCounts& notification_counts() const {
    return notification_counts_;
  }
  base::WeakHandle<QuicClientSession> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  base::WeakHandle<MultiplexedSession> GetMultiplexedWeakHandle() {
    return multiplexed_weak_factory_.GetWeakHandle();
  }

 private:
  void OnCryptoHandshakeComplete();
  void NotifyRequestsOfConfirmation(int net_error);
  void NotifyFactoryOfSessionGoingAway();
  void NotifyFactoryOfSessionClosed();
  void NotifyFactoryOfSessionClosedLater();
  void OnClosedLaterTask();
  void RunConnectCallback(int rv);
  QuicSessionCloseDetails CloseDetails(int net_error);
  void RecordZeroRttState();
  void RecordHandshakeConfirmedTime(base::TimeDelta confirmed);
  void RecordStreamCloseErrorCode(const char* name, QuicErrorCode error);
  void RecordHandshakeFailureReason(QuicErrorCode error);
  void RecordMultiPortHistograms(const QuicConnectionStats& stats);
  // What a session with one-RTT keys did while it lived: retransmissions,
  // pings, migrations, its duration and key updates.
  void RecordConfirmedCloseHistograms(const QuicConnectionStats& stats);
  void RecordOwnTimeoutCloseHistograms(QuicErrorCode error);
  void RecordStreamsLeftOnOwnIdleTimeout();
  void RecordIdleTimeoutStreamHistograms();
  void RecordPublicResetHistograms(const QuicConnectionCloseFrame& frame);
  // A connection close's histograms, in two turns: the first before the
  // connectivity observers are told, the second after.
  void RecordCloseErrorCodeHistograms(const QuicConnectionCloseFrame& frame,
                                      ConnectionCloseSource source);
  void RecordCloseCauseHistograms(const QuicConnectionCloseFrame& frame,
                                  ConnectionCloseSource source);
  // `name` and its handshake, maker-host and ECH variants.
  void RecordCloseErrorCode(const std::string& name, int64_t code);
  void RecordEndOfSessionHistograms();
  // The parameters of the session's QUIC_SESSION event.
  base::DictValue SessionNetLogParams() const;

  // Migration policy.
  void TryAlternateNetworkOnPathDegrading();
  void TryNewPortOnPathDegrading();
  void MigrateAfterWriteError(int error, QuicPacketWriter* writer);
  void FinishMigrateAfterWriteError(NetworkHandle network, MigrationResult result);
  void OnNoNewNetwork();
  void OnWaitForNetworkTimeout(size_t num_readers);
  void MigrateToNetworkNow(NetworkHandle network);
  void FinishMigrateToNetworkNow(NetworkHandle network, MigrationResult result);
  void StartMigrateBackToDefaultNetworkTimer(base::TimeDelta delay);
  void CancelMigrateBackTimer();
  void RetryMigrateBackToDefaultNetwork();
  void FinishTryMigrateBackToDefaultNetwork(base::TimeDelta timeout,
                                            ProbingResult result);
  bool IdleMigrationPeriodExceeded();
  bool HasActiveRequestStreams() const { return GetNumActiveStreams() > 0; }
  void RecordMigrationFailure(MigrationStatus status, std::string_view reason);
  void RecordMigrationSuccess();
  void RecordMigrationResult(MigrationStatus status);
  void RecordHandshakeStatusOnMigration();
  void RecordProbeResult(MigrationCause cause, bool success);
  void CancelValidationOf(NetworkHandle network, const QuicSocketAddress& peer);
  // Probing and switching.
  void FinishStartProbing(ProbingCallback callback,
                          std::unique_ptr<DatagramClientSocket> socket,
                          NetworkHandle network, QuicSocketAddress peer,
                          int result);
  void FinishMigrate(std::unique_ptr<DatagramClientSocket> socket,
                     QuicSocketAddress peer, bool close_session_on_error,
                     MigrationCallback callback, int result);
  // Post the result from `from`, the step that reached it.
  // After a failed switch: the writer still in use is the session's again.
  void StayOnCurrentWriter();
  void PostProbingResult(const base::SourceLocation& from,
                         ProbingCallback callback, ProbingResult result);
  void PostMigrationResult(const base::SourceLocation& from,
                           MigrationCallback callback, MigrationResult result);
  void RunMigrationCallback(MigrationCallback callback, MigrationResult result);
  void MigrationMetricsOnMadeDefault();
  void MigrationMetricsOnDisconnect();
  void LogProbingFinished(NetworkHandle network, const QuicSocketAddress& peer,
                          bool is_success);
  void ResumeWritingOnNewSocket();
  void FinishMultiPortPathContext(
      std::unique_ptr<MultiPortPathContextObserver> observer,
      std::unique_ptr<DatagramClientSocket> socket, int result);
  // A probe context over `socket`: a writer, a reading reader and the
  // probing writer delegate on the path.
  std::unique_ptr<QuicPathValidationContext> MakeProbePathContext(
      std::unique_ptr<DatagramClientSocket> socket, NetworkHandle network,
      const QuicSocketAddress& peer);
  void ResetStreamsBarredFromCellular();
  void SwitchWriterDelegate(QuicPacketWriter* writer);

  // The delegate of every probing writer: a write error fails the probe.
  class ProbingWriterDelegate : public QuicPacketWriter::Delegate {
   public:
    explicit ProbingWriterDelegate(QuicClientSession* session)
        : session_(session) {}
    void set_path(NetworkHandle network, const QuicSocketAddress& peer) {
      network_ = network;
      peer_ = peer;
    }
    [[nodiscard]] int HandleWriteError(int error) override;
    void OnWriteError(int error) override;
    void OnWriteUnblocked() override {}

   private:
    void NotifySessionProbeFailed(NetworkHandle network);

    QuicClientSession* const session_;
    NetworkHandle network_ = kInvalidNetworkHandle;
    QuicSocketAddress peer_;
    base::WeakHandleFactory<ProbingWriterDelegate> weak_factory_{this};
  };

  const url::SchemeHostPortTuple destination_;
  const QuicSessionKey key_;
  const Config config_;
  const QuicClock* const clock_;
  base::MonotonicClockSource* const tick_clock_;
  base::MonotonicTime most_recent_stream_close_time_;
  std::unique_ptr<QuicConnectionLogger> connection_logger_;
  std::unique_ptr<QuicHttp3Logger> http3_logger_;
  std::unique_ptr<QuicServerInfo> server_info_;
  bool supports_extended_connect_ = false;
  std::unique_ptr<QuicCryptoClientStream> crypto_stream_;
  QuicClientSessionOwner* const owner_;
  std::vector<QuicConnectivityObserver*> connectivity_observers_;
  std::vector<std::unique_ptr<QuicPacketReader>> packet_readers_;
  std::set<Handle*> handles_;
  std::list<StreamRequest*> stream_requests_;
  std::vector<NetCompletionCallback> waiting_for_confirmation_callbacks_;
  NetCompletionCallback connect_callback_;
  size_t num_total_streams_ = 0;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  SourcedNetLog net_log_;
  ConnectTiming connect_timing_;
  bool going_away_ = false;
  ConnectionCloseSource close_source_ = ConnectionCloseSource::kFromSelf;
  bool port_migration_detected_ = false;
  bool connection_migration_attempted_ = false;
  bool connection_migration_successful_ = false;
  NetworkNotificationCounts notification_counts_;
  bool migration_disabled_by_config_ = false;
  std::vector<uint32_t> received_connection_options_;
  // TLS, origins and proof.
  struct OriginLess {
    bool operator()(const url::SchemeHostPortTuple& a,
                    const url::SchemeHostPortTuple& b) const;
  };
  std::unique_ptr<CertVerifyResult> cert_verify_result_;
  bool pkp_bypassed_ = false;
  bool is_fatal_cert_error_ = false;
  bool merkle_tree_certificate_ = false;
  int last_key_update_reason_ = 0;
  std::map<url::SchemeHostPortTuple, std::string, OriginLess> accept_ch_entries_;
  std::set<url::SchemeHostPortTuple, OriginLess> received_origins_;
  bool keep_alive_after_handshake_ = false;
  bool handshake_completed_ = false;
  // When the handshake completed, in the connection's time (0 before).
  int64_t handshake_completion_time_us_ = 0;
  bool attempted_zero_rtt_ = false;
  // Migration state.
  MigrationCause current_migration_cause_ = MigrationCause::kUnknown;
  NetworkHandle default_network_;
  bool wait_for_new_network_ = false;
  bool pending_migrate_session_on_write_error_ = false;
  bool pending_migrate_network_immediately_ = false;
  bool ignore_read_error_ = false;
  bool send_packet_after_migration_ = false;
  int current_migrations_to_non_default_network_on_write_error_ = 0;
  int current_migrations_to_non_default_network_on_path_degrading_ = 0;
  int num_migrations_ = 0;
  int retry_migrate_back_count_ = 0;
  base::OneShotTimer migrate_back_timer_;
  base::MonotonicTime most_recent_path_degrading_timestamp_;
  base::MonotonicTime most_recent_network_disconnected_timestamp_;
  base::MonotonicTime most_recent_write_error_timestamp_;
  int most_recent_write_error_ = 0;
  std::unique_ptr<ProbingWriterDelegate> probing_writer_delegate_;
  base::WeakHandleFactory<MultiplexedSession> multiplexed_weak_factory_{this};
  base::WeakHandleFactory<QuicClientSession> weak_factory_{this};
};

// A caller's hold on a session; answers from the close-time snapshot once
// the session has closed it or is gone.
class QuicSessionHandle : public MultiplexedSessionHandle {
 public:
  using StreamRequest = QuicClientSession::StreamRequest;
  // What a queued WebSocket request runs: with the session and the
  // delegate when it is served, with no session when it fails.
  using WebSocketCallback =
      base::SingleUseCallback<void(QuicClientSession*, void*)>;

  QuicSessionHandle(base::WeakHandle<QuicClientSession> session,
                    url::SchemeHostPortTuple destination);
  ~QuicSessionHandle() override;

  bool IsConnected() const { return static_cast<bool>(session_); }
  // The session while it lives (for streams made outside the session, such
  // as a WebSocket's); null afterwards.
  QuicClientSession* session() const { return session_.get(); }
  bool OneRttKeysAvailable() const { return handshake_confirmed_; }
  ConnectTiming GetConnectTiming() const;
  QuicVersion GetQuicVersion() const;
  // The session's close details (live or saved); the net error is the
  // saved one.
  QuicSessionCloseDetails GetCloseDetails() const;
  [[nodiscard]] int RequestStream(bool requires_confirmation,
                                  NetCompletionCallback callback,
                                  int32_t traffic_annotation);
  std::unique_ptr<QuicArgentorClientStream::Handle> ReleaseStream();
  // How long the request of the last released stream waited in the queue
  // for stream credit; zero when it did not wait.
  base::TimeDelta stream_limit_pending_delay() const {
    return stream_limit_pending_delay_;
  }
  [[nodiscard]] int WaitForHandshakeConfirmation(
      NetCompletionCallback callback);
  // For a stream opened by the caller itself: OK when one may be opened
  // now; else ERR_IO_PENDING, and `callback` runs with OK when the request
  // reaches the front of the session's queue with credit (from inside the
  // session's call: the caller opens its stream then, before the next
  // request is served), or with ERR_CONNECTION_CLOSED, posted, when no
  // stream will come. ERR_CONNECTION_CLOSED at once when the session is
  // closed or going away. Replaces the handle's current request.
  [[nodiscard]] int WaitForStreamCredit(NetCompletionCallback callback);
  void CancelRequest(StreamRequest* request);
  [[nodiscard]] int TryCreateStream(StreamRequest* request);
  // Packets written while the returned object lives are coalesced; none
  // once the session is gone.
  std::unique_ptr<QuicPacketBundler> CreatePacketBundler();
  // The session's QUIC connection error, close source and migration
  // flags (live or saved).
  void PopulateNetErrorDetails(NetErrorDetails* details) const;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const;
  [[nodiscard]] int GetSelfAddress(IPEndPoint* address) const;
  bool WasEverUsed() const;
  std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey& key) const;
  // Counts since the handle was made.
  NetworkNotificationCounts GetNetworkNotificationCounts() const;
  // The name the session pool's side uses for the same counts.
  NetworkNotificationCounts GetErrorCounters() const {
    return GetNetworkNotificationCounts();
  }
  // The adapter the WebSocket layer's CreateWebSocketHttp3StreamAdapter
  // makes for `AdapterDelegate` (found through the delegate's namespace, as
  // that layer sits above this one).
  template <typename AdapterDelegate>
  using WebSocketAdapterFor = decltype(CreateWebSocketHttp3StreamAdapter(
      static_cast<QuicSpdyClientSessionBase*>(nullptr),
      static_cast<AdapterDelegate*>(nullptr)));

  // A WebSocket stream with its adapter on the session, for `delegate`;
  // none when the session is gone or has no stream credit.
  template <typename AdapterDelegate>
  WebSocketAdapterFor<AdapterDelegate> CreateWebSocketQuicStreamAdapter(
      AdapterDelegate* delegate) {
    QuicClientSession* live = session();
    if (!live || !live->CanOpenNextOutgoingBidirectionalStream()) return nullptr;
    return MakeWebSocketAdapter(live, delegate);
  }
  // The same, waiting without credit: the request then joins the
  // session's queue among the HTTP requests and none is returned;
  // `callback` later gets the adapter when the request is served, or none,
  // posted, when the session closes first. Replaces the handle's current
  // request.
  template <typename AdapterDelegate>
  WebSocketAdapterFor<AdapterDelegate> CreateWebSocketQuicStreamAdapter(
      AdapterDelegate* delegate,
      base::SingleUseCallback<void(WebSocketAdapterFor<AdapterDelegate>)> callback,
      int32_t traffic_annotation) {
    QuicClientSession* live = session();
    StartWebSocketRequest(traffic_annotation);
    if (live && live->CanOpenNextOutgoingBidirectionalStream())
      return MakeWebSocketAdapter(live, delegate);
    QueueWebSocketRequest(
        delegate,
        base::BindSingleUse(
            [](base::SingleUseCallback<void(WebSocketAdapterFor<AdapterDelegate>)>
                   done,
               QuicClientSession* session, void* opaque) {
              auto* typed = static_cast<AdapterDelegate*>(opaque);
              std::move(done).Run(session ? MakeWebSocketAdapter(session, typed)
                                          : nullptr);
            },
            std::move(callback)));
    return nullptr;
  }
  // The pool's record while the session lives; empty afterwards.
  std::optional<QuicSessionCreationRecord> GetSessionCreationRecord() const;
  const url::SchemeHostPortTuple& destination() const { return destination_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  const QuicServerId& server_id() const { return server_id_; }

  // From the session only.
  void OnSessionClosed(const QuicSessionCloseDetails& details);
  void OnHandshakeConfirmed() { handshake_confirmed_ = true; }

 private:
  template <typename AdapterDelegate>
  static WebSocketAdapterFor<AdapterDelegate> MakeWebSocketAdapter(
      QuicClientSession* session, AdapterDelegate* delegate) {
    auto adapter = CreateWebSocketHttp3StreamAdapter(session, delegate);
    // The WebSocket's stream counts among the session's streams.
    if (adapter) ++session->num_total_streams_;
    return adapter;
  }
  // Makes a new current request (the previous one is cancelled).
  void StartWebSocketRequest(int32_t traffic_annotation);
  // Marks the current request as a WebSocket's and queues it in the
  // session; a closed session fails it (posted) instead.
  void QueueWebSocketRequest(void* delegate, WebSocketCallback callback);

  base::WeakHandle<QuicClientSession> session_;
  const url::SchemeHostPortTuple destination_;
  std::unique_ptr<StreamRequest> stream_request_;
  base::TimeDelta stream_limit_pending_delay_;
  SourcedNetLog net_log_;
  bool handshake_confirmed_;
  QuicServerId server_id_;
  QuicSessionCloseDetails saved_;
  NetworkNotificationCounts counts_at_creation_;
};

// One request for an outgoing stream: waits for confirmation when asked
// to, then for stream credit, and completes with a stream handle or an
// error. Failures are posted; success runs from the session's call.
class QuicClientSession::StreamRequest {
 public:
  StreamRequest(const StreamRequest&) = delete;
  StreamRequest& operator=(const StreamRequest&) = delete;
  // A queued request leaves the queue; an owned stream is reset with
  // "cancelled".
  ~StreamRequest();

  [[nodiscard]] int StartRequest(NetCompletionCallback callback);
  std::unique_ptr<QuicArgentorClientStream::Handle> ReleaseStream();

 private:
  friend class QuicClientSession;
  friend class QuicSessionHandle;

  enum State {
    STATE_NONE = 0,
    STATE_WAIT_FOR_CONFIRMATION = 1,
    STATE_WAIT_FOR_CONFIRMATION_COMPLETE = 2,
    STATE_REQUEST_STREAM = 3,
    STATE_REQUEST_STREAM_COMPLETE = 4,
  };

  StreamRequest(Handle* handle, bool requires_confirmation,
                int32_t traffic_annotation);
  void OnIOComplete(int rv);
  [[nodiscard]] int DoLoop(int rv);
  void OnRequestCompleteSuccess(
      std::unique_ptr<QuicArgentorClientStream::Handle> stream);
  void OnRequestCompleteFailure(int rv);
  void RunFailure(int rv);
  void RunWebSocketFailure();

  Handle* const handle_;
  const bool requires_confirmation_;
  NetCompletionCallback callback_;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream_;
  base::MonotonicTime pending_start_time_;
  // From entering the queue to being served from it.
  base::TimeDelta time_waited_;
  State next_state_ = STATE_NONE;
  const int32_t traffic_annotation_;
  // A WebSocket's request: served by running the callback with the session
  // and the delegate (it makes the WebSocket stream and its adapter there),
  // failed by running it, posted, with no session.
  bool for_websocket_ = false;
  void* websocket_delegate_ = nullptr;
  QuicSessionHandle::WebSocketCallback websocket_callback_;
  base::WeakHandleFactory<StreamRequest> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ARGENTOR_CLIENT_SESSION_H_
