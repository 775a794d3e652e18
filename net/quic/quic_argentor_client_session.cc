/*
 * Runs the client side of one QUIC connection: its handshake, its streams and its close. The
 * constructor ties the connection, the first socket's reader, the crypto stream and the loggers
 * together; CryptoConnect then starts the handshake, and the key callbacks release whoever waits
 * for it. Callers hold handles, whose stream requests get a stream at once or queue until the peer
 * grants credit. A close passes through OnConnectionClosed, which records histograms, leaves the
 * handles a snapshot, fails the queued requests and tells the owner from a posted task.
 */
#include "net/quic/quic_argentor_client_session.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/privacy_mode.h"
#include "net/cert/x509_certificate.h"
#include "net/dns/resolution_records.h"
#include "net/log/net_log_values.h"
#include "net/base/url_util.h"
#include "net/spdy/http2_priority_dependencies.h"

namespace net {

namespace {

// Caps a 64-bit counter for a histogram sample. A plain cast of 5,000,000,000 would give an
// unrelated number; this gives 2,147,483,647.
int32_t CountSample(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

constexpr char kSessionFile[] = "net/quic/quic_argentor_client_session";
// The traffic annotation of server-pushed unidirectional streams.
constexpr int32_t kIncomingStreamTrafficAnnotation = 87635401;
constexpr size_t kMaxInboundHeaderListSize = 262144;

// CryptoConnect records 0 as it begins. The destructor adds 1 if encryption was established, then
// 2 if the 1-RTT keys came or 3 if they did not, so a session that tried to connect gives two or
// three samples. 4 is the exclusive bound.
void RecordHandshakeState(int state) {
  base::RecordHistogramExactLinear("Net.QuicHandshakeState", state, 4);
}

// Gives zero when `then` is not earlier than `now`: from 8 ms to 5 ms is 0, not -3 ms.
base::TimeDelta SaturatingSince(base::MonotonicTime now,
                                base::MonotonicTime then) {
  return now > then ? now - then : base::TimeDelta();
}

}  // namespace

// The base takes the connection, so the parameter of that name is empty in the body, which goes
// through this->connection() instead. The same holds for `key`: later lines read key_. The
// connection must arrive with a writer, and by the time of the close that writer's socket has to
// belong to one of the readers, as OnConnectionClosed checks.
QuicClientSession::QuicClientSession(
    std::unique_ptr<QuicConnection> connection,
    std::unique_ptr<DatagramClientSocket> socket, QuicClientSessionOwner* owner,
    QuicCryptoClientStreamFactory* crypto_factory, const QuicClock* clock,
    url::SchemeHostPortTuple destination, QuicSessionKey key,
    const Config& config, base::MonotonicClockSource* tick_clock,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const SourcedNetLog& creator_net_log)
    : QuicSpdyClientSessionBase(std::move(connection),
                                config.supported_versions),
      destination_(std::move(destination)),
      key_(std::move(key)),
      config_(config),
      clock_(clock),
      tick_clock_(tick_clock),
      most_recent_stream_close_time_(tick_clock->Now()),
      owner_(owner),
      task_runner_(std::move(task_runner)),
      net_log_(SourcedNetLog::Make(creator_net_log.net_log(),
                                   NetLogSourceType::QUIC_SESSION)),
      default_network_(config.default_network),
      migrate_back_timer_(tick_clock),
      probing_writer_delegate_(std::make_unique<ProbingWriterDelegate>(this)) {
  connection_logger_ = std::make_unique<QuicConnectionLogger>(
      this, config_.connection_description, /*watcher=*/nullptr, net_log_);
  http3_logger_ = std::make_unique<QuicHttp3Logger>(net_log_);
  migrate_back_timer_.SetTaskRunner(task_runner_);
  this->connection()->writer()->set_delegate(this);
  IPEndPoint local;
  // Asked before the socket moves into its reader just below. If the address can't be read, the
  // session counts as not IPv6 and the packet length stays as it was.
  const bool ipv6 = socket->GetLocalAddress(&local) == OK &&
                    local.address().IsIPv6();
  packet_readers_.push_back(std::make_unique<QuicPacketReader>(
      std::move(socket), clock_, this, config_.yield_after_packets,
      config_.yield_after_duration, net_log_));
  crypto_stream_ =
      crypto_factory->CreateQuicCryptoClientStream(key_.server_id, this);
  // The connection is given a plain pointer to the logger, which this session owns; the destructor
  // clears it before the logger goes.
  this->connection()->set_debug_visitor(connection_logger_.get());
  // The parameters are built only for a capturing log.
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(NetLogEventType::QUIC_SESSION,
                                    net_log_.source(), NetLogEventPhase::BEGIN,
                                    SessionNetLogParams());
  }
  SourcedNetLog creator = creator_net_log;
  creator.AddEventReferencingSource(NetLogEventType::QUIC_SESSION_CREATED,
                                    net_log_.source());
  // IPv6 headers are 20 bytes longer.
  if (ipv6)
    this->connection()->SetMaxPacketLength(
        this->connection()->max_packet_length() - 20);
  connect_timing_.dns_start = config_.dns_resolution_start;
  connect_timing_.dns_end = config_.dns_resolution_end;
  // The interval is widened to 64 bits before it is multiplied by a million: 3000 gives
  // 3,000,000,000, which a 32-bit int can't hold. Zero or less leaves the connection's setting
  // alone.
  if (config_.multi_port_probing_interval > 0) {
    this->connection()->SetMultiPortProbingInterval(
        int64_t{config_.multi_port_probing_interval} * 1000 * 1000);
  }
  if (!config_.retransmittable_on_wire_timeout.IsZero()) {
    this->connection()->SetRetransmittableOnWireTimeout(
        config_.retransmittable_on_wire_timeout.InMicroseconds());
  }
}

// Builds the parameters of the log's begin event. The client connection id, the ECH configs and
// the trust anchors appear when there is something to show, so a reader of the log can't count on
// those keys.
base::DictValue QuicClientSession::SessionNetLogParams() const {
  base::DictValue dict;
  dict.SetStringView("host", key_.server_id.host());
  dict.SetInt("port", key_.server_id.port());
  dict.SetString("connection_id", connection()->ServerConnectionIdText());
  std::string versions;
  for (QuicVersion version : supported_versions()) {
    if (!versions.empty()) versions += ",";
    versions += QuicVersionToString(version);
  }
  dict.SetString("versions", std::move(versions));
  dict.SetBool("require_confirmation", config_.require_confirmation);
  dict.SetInt("cert_verify_flags", config_.cert_verify_flags);
  dict.SetStringView("privacy_mode", PrivacyModeToString(key_.privacy_mode));
  dict.SetString("proxy_chain", key_.proxy_chain.ToDebugString());
  dict.SetCString("session_usage", key_.session_usage == QuicSessionUsage::kProxy
                                       ? "proxy"
                                       : "destination");
  dict.SetString("network_anonymization_key",
                 key_.network_anonymization_key.ToDebugString());
  dict.SetStringView("secure_dns_policy", SecureDnsPolicyName(key_.secure_dns_policy));
  dict.SetBool("require_dns_https_alpn", key_.require_dns_https_alpn);
  const std::string client_id = connection()->ClientConnectionIdText();
  if (!client_id.empty()) dict.SetString("client_connection_id", client_id);
  if (!config_.ech_config_list.empty()) {
    dict.Set("ech_config_list", NetLogBinaryValue(config_.ech_config_list.data(),
                                                  config_.ech_config_list.size()));
  }
  if (!config_.dns_trust_anchor_ids.empty()) {
    dict.SetString("trust_anchor_ids_from_dns",
                   FormatTrustAnchorIds(config_.dns_trust_anchor_ids));
  }
  // These come back from GetSSLConfig as encoded bytes and are parsed again to be printed.
  const std::vector<uint8_t> selected = GetSSLConfig().trust_anchor_ids;
  if (!selected.empty()) {
    dict.SetString("selected_trust_anchor_ids",
                   FormatTrustAnchorIds(ParseTrustAnchorIds(selected)));
  }
  return dict;
}

// Order matters here. Observers hear first, then waiting requests are failed, and then a
// connection still open is closed silently, which runs OnConnectionClosed on this object while its
// members still exist. The handshake samples come after that and count the state the session ended
// in.
QuicClientSession::~QuicClientSession() {
  for (QuicConnectivityObserver* observer : connectivity_observers_)
    observer->OnSessionRemoved(this);
  net_log_.EndEvent(NetLogEventType::QUIC_SESSION);
  // Tested first because CancelAllRequests records a sample even for an empty queue.
  if (!stream_requests_.empty()) CancelAllRequests(ERR_UNEXPECTED);
  // The logger goes with the session's members; the connection (in the
  // base) must not call it from here on, the teardown close included.
  connection()->set_debug_visitor(nullptr);
  // The close reaches OnConnectionClosed, which leaves the handles their
  // snapshot; what it posts is bound to this session and never runs.
  if (connection()->connected())
    connection()->CloseConnection(QUIC_PEER_GOING_AWAY, "session torn down",
                                  ConnectionCloseBehavior::kSilentClose);
  if (IsEncryptionEstablished()) RecordHandshakeState(1);
  RecordHandshakeState(OneRttKeysAvailable() ? 2 : 3);
  base::RecordHistogramCounts1M("Net.QuicSession.NumTotalStreams",
                                static_cast<int32_t>(num_total_streams_));
  if (IsMakerMainHost(key_.server_id.host())) {
    base::RecordHistogramExactLinear(
        num_total_streams_ == 0
            ? "Net.QuicSession.TalvioSearch.SessionCreationInitiator.Unused"
            : "Net.QuicSession.TalvioSearch.SessionCreationInitiator.Used",
        static_cast<int32_t>(config_.session_creation_initiator), 2);
  }
  if (OneRttKeysAvailable()) RecordEndOfSessionHistograms();
}

// Runs from the destructor for sessions that have their 1-RTT keys. The reordering part comes
// last, since it returns early when no packet was reordered; a new histogram placed below it would
// miss those sessions.
void QuicClientSession::RecordEndOfSessionHistograms() {
  const QuicConnectionStats stats = connection()->GetStats();
  base::RecordHistogramSparse("Net.QuicSession.ClientSideMtu",
                              static_cast<int32_t>(stats.egress_mtu));
  base::RecordHistogramSparse("Net.QuicSession.ServerSideMtu",
                              static_cast<int32_t>(stats.ingress_mtu));
  base::RecordHistogramCounts1M("Net.QuicSession.MtuProbesSent",
                                static_cast<int32_t>(stats.mtu_probes_sent));
  // Too few packets say nothing about the loss rate.
  if (stats.packets_sent >= 100) {
    // Retransmissions per thousand packets sent: 3 out of 200 gives 15. The division is in whole
    // numbers, so less than one in a thousand gives 0.
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.PacketRetransmitsPerMille",
        static_cast<int32_t>(1000 * stats.packets_retransmitted / stats.packets_sent),
        1, 1000, 50);
  }
  if (stats.max_sequence_reordering == 0) return;
  // The worst reordering delay as a percentage of the smallest round trip: 5000 over 20000
  // microseconds gives 25. With no round trip measured the sample is 100, which also avoids a
  // division by zero.
  const int64_t reordering =
      stats.min_rtt_us == 0 ? 100
                            : 100 * stats.max_time_reordering_us / stats.min_rtt_us;
  base::RecordHistogramCustomCounts("Net.QuicSession.MaxReorderingTime",
                                    static_cast<int32_t>(reordering), 1, 100, 50);
  // Above 100 ms the same percentage goes to a second histogram as well.
  if (stats.min_rtt_us > 100000)
    base::RecordHistogramCustomCounts("Net.QuicSession.MaxReorderingTimeLongRtt",
                                      static_cast<int32_t>(reordering), 1, 100, 50);
  base::RecordHistogramCounts1M(
      "Net.QuicSession.MaxReordering",
      static_cast<int32_t>(stats.max_sequence_reordering));
}

// Records one code under up to six names: the plain name and the name with a handshake suffix,
// then the same pair again for hosts that IsMakerHost accepts and for sessions with ECH configs.
// For example "...ErrorCodeServer" can also give "...ErrorCodeServerECH.HandshakeConfirmed".
void QuicClientSession::RecordCloseErrorCode(const std::string& name, int64_t code) {
  const int32_t sample = static_cast<int32_t>(code);
  const std::string confirmed = OneRttKeysAvailable() ? ".HandshakeConfirmed"
                                                      : ".HandshakeNotConfirmed";
  base::RecordHistogramSparse(name, sample);
  base::RecordHistogramSparse(name + confirmed, sample);
  if (IsMakerHost(key_.server_id.host())) {
    base::RecordHistogramSparse(name + "Talvio", sample);
    base::RecordHistogramSparse(name + "Talvio" + confirmed, sample);
  }
  if (!config_.ech_config_list.empty()) {
    base::RecordHistogramSparse(name + "ECH", sample);
    base::RecordHistogramSparse(name + "ECH" + confirmed, sample);
  }
}

// The close histograms recorded before the connectivity observers hear of
// the close: how often the path degraded, the multi-port path's probes and
// the close's error codes.
void QuicClientSession::RecordCloseErrorCodeHistograms(
    const QuicConnectionCloseFrame& frame, ConnectionCloseSource source) {
  const QuicConnectionStats stats = connection()->GetStats();
  base::RecordHistogramCustomCounts("Net.QuicSession.NumDefaultPathDegrading",
                                    static_cast<int32_t>(stats.num_path_degrading),
                                    1, 1000, 50);
  if (stats.num_path_degrading > 0)
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.NumForwardProgressMadeAfterPathDegrading",
        static_cast<int32_t>(stats.num_forward_progress_after_path_degrading), 1,
        1000, 50);
  if (stats.multi_port_stats) RecordMultiPortHistograms(stats);
  std::string name = "Net.QuicSession.ConnectionCloseErrorCode";
  // A close made on this side has one code to record and stops here. For a close by the peer the
  // name grows piece by piece, from "Server" to "ServerIetfTransport" or "ServerIetfApplication",
  // and the longer names carry the code from the wire instead of the library's.
  if (source == ConnectionCloseSource::kFromSelf) {
    RecordCloseErrorCode(name + "Client", frame.quic_error);
    return;
  }
  name += "Server";
  RecordCloseErrorCode(name, frame.quic_error);
  if (frame.type != QuicConnectionCloseFrame::Type::kPreIetfQuic) {
    name += frame.type == QuicConnectionCloseFrame::Type::kIetfTransport
                ? "IetfTransport"
                : "IetfApplication";
    RecordCloseErrorCode(name, static_cast<int64_t>(frame.wire_error));
    if (frame.quic_error == QUIC_IETF_QUIC_ERROR_CODE_MISSING)
      RecordCloseErrorCode(name + "TalvioQuicErrorMissing",
                           static_cast<int64_t>(frame.wire_error));
  }
}

// The close histograms recorded once the connectivity observers know:
// first those that depend on who closed and why, then those of every
// close.
void QuicClientSession::RecordCloseCauseHistograms(
    const QuicConnectionCloseFrame& frame, ConnectionCloseSource source) {
  // The peer's closes and our own feed separate histograms. An idle timeout of our own is looked
  // at twice: for the streams left behind on a connection meant to stay alive, and again in the
  // counts taken for an idle timeout from either side.
  const bool from_self = source == ConnectionCloseSource::kFromSelf;
  if (from_self && frame.quic_error == QUIC_NETWORK_IDLE_TIMEOUT)
    RecordStreamsLeftOnOwnIdleTimeout();
  RecordStreamCloseErrorCode(
      from_self ? "Net.QuicSession.StreamCloseErrorCodeClient.HandshakeConfirmed"
                : "Net.QuicSession.StreamCloseErrorCodeServer.HandshakeConfirmed",
      frame.quic_error);
  if (from_self) RecordOwnTimeoutCloseHistograms(frame.quic_error);
  if (!from_self && frame.quic_error == QUIC_PUBLIC_RESET)
    RecordPublicResetHistograms(frame);
  if (frame.quic_error == QUIC_NETWORK_IDLE_TIMEOUT) RecordIdleTimeoutStreamHistograms();
  const QuicConnectionStats stats = connection()->GetStats();
  // Whether the 1-RTT keys came splits the rest: a connection that worked reports its life, a
  // failed handshake reports why it failed.
  if (OneRttKeysAvailable()) {
    RecordConfirmedCloseHistograms(stats);
  } else {
    RecordHandshakeFailureReason(frame.quic_error);
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.CryptoRetransmitCount.HandshakeNotConfirmed",
        CountSample(stats.crypto_retransmit_count), 1, 100, 50);
  }
  base::RecordHistogramCounts1M("Net.QuicSession.UndecryptablePacketsReceivedWithDecrypter",
                                CountSample(stats.undecryptable_packets_received));
  base::RecordHistogramSparse("Net.QuicSession.QuicVersion",
                              static_cast<int32_t>(connection()->version()));
}

// A public reset from the peer: whether the server's own marker says it
// sent it, and what the connection had done before it.
void QuicClientSession::RecordPublicResetHistograms(const QuicConnectionCloseFrame& frame) {
  const QuicConnectionStats stats = connection()->GetStats();
  const bool from_server = frame.details.find("From Orlan") != std::string::npos;
  base::RecordHistogramBoolean(OneRttKeysAvailable()
                                   ? "Net.QuicSession.ClosedByPublicReset.HandshakeConfirmed"
                                   : "Net.QuicSession.ClosedByPublicReset",
                               from_server);
  // The constructor adds the first reader, so this counts the readers beyond it: three readers
  // give 2.
  if (from_server)
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.NumMigrationsExercisedBeforePublicReset",
        static_cast<int32_t>(packet_readers_.size() - 1), 1, 100, 50);
  base::RecordHistogramSparse("Net.QuicSession.LastSentPacketContentBeforePublicReset",
                              stats.last_packet_content);
  // Zero stands for a time that was not set, and the last test keeps the difference from going
  // negative. The times are in microseconds and the division turns them into milliseconds:
  // 2,500,000 gives 2500 ms.
  if (stats.last_in_flight_packet_sent_time_us != 0 &&
      handshake_completion_time_us_ != 0 &&
      stats.last_in_flight_packet_sent_time_us >= handshake_completion_time_us_) {
    base::RecordHistogramLongTimes(
        "Net.QuicSession."
        "LastInFlightPacketSentTimeFromHandshakeCompletionWithPublicReset",
        base::TimeDelta::FromMilliseconds(
            (stats.last_in_flight_packet_sent_time_us - handshake_completion_time_us_) /
            1000));
  }
  base::RecordHistogramLongTimes(
      "Net.QuicSession.ConnectionDurationWithPublicReset",
      SaturatingSince(tick_clock_->Now(), connect_timing_.connect_end));
}

// The multi-port path's probes, and how it fared while the default path
// degraded.
void QuicClientSession::RecordMultiPortHistograms(const QuicConnectionStats& stats) {
  // The caller has checked that the multi-port stats are there; a new caller must do the same.
  const QuicConnectionStats::MultiPortStats& multi_port = *stats.multi_port_stats;
  base::RecordHistogramCustomCounts(
      "Net.QuicMultiPort.NumProbeAttempts",
      CountSample(multi_port.num_client_probing_attempts), 1, 1000, 50);
  base::RecordHistogramCustomCounts(
      "Net.QuicMultiPort.NumSuccessfulProbes",
      CountSample(multi_port.num_successful_probes), 1, 1000, 50);
  base::RecordHistogramCustomCounts(
      "Net.QuicMultiPort.NumMultiPortFailureWhenPathNotDegrading",
      CountSample(multi_port.num_multi_port_probe_failures_when_path_not_degrading),
      1, 1000, 50);
  const uint64_t degrading_failures =
      multi_port.num_multi_port_probe_failures_when_path_degrading;
  const uint64_t failures =
      degrading_failures +
      multi_port.num_multi_port_probe_failures_when_path_not_degrading;
  const int64_t rtt_ms = multi_port.rtt_us / 1000;
  // Two of these tests keep the divisions below from dividing by zero; the third drops connections
  // whose default path did not degrade, which have nothing to compare. With 40 ms in general and
  // 60 ms while degrading the ratio is 150, and 3 of 4 failures while degrading give 75 percent.
  if (rtt_ms < 1 || stats.num_path_degrading == 0 || failures == 0) return;
  base::RecordHistogramSparse(
      "Net.QuicMultiPort.AltPortRttWhenPathDegradingVsGeneral",
      static_cast<int32_t>(multi_port.rtt_us_when_default_path_degrading / 1000 *
                           100 / rtt_ms));
  base::RecordHistogramCustomCounts(
      "Net.QuicMultiPort.NumMultiPortFailureWhenPathDegrading",
      CountSample(degrading_failures), 1, 1000, 50);
  base::RecordHistogramPercentage(
      "Net.QuicMultiPort.AltPortFailureWhenPathDegradingVsGeneral",
      static_cast<int32_t>(degrading_failures * 100 / failures));
}

void QuicClientSession::RecordConfirmedCloseHistograms(
    const QuicConnectionStats& stats) {
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.CryptoRetransmitCount.HandshakeConfirmed",
      CountSample(stats.crypto_retransmit_count), 1, 100, 50);
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.MaxConsecutiveRtoWithForwardProgress",
      CountSample(stats.max_consecutive_rto_with_forward_progress), 1, 100, 50);
  base::RecordHistogramCustomCounts("Net.QuicSession.NumPingsSent",
                                    CountSample(stats.ping_frames_sent), 1, 1000, 50);
  if (IsMakerMainHost(key_.server_id.host()))
    base::RecordHistogramCustomCounts("Net.QuicSession.NumPingsSent.TalvioWithAlpnH3",
                                      CountSample(stats.ping_frames_sent), 1, 1000,
                                      50);
  base::RecordHistogramCustomCounts("Net.QuicSession.NumMigrations", num_migrations_,
                                    1, 100, 50);
  // Measured from the end of the handshake, so the time spent connecting is not in it. Up to four
  // names get the same value, depending on the host and on whether a preconnect made the session.
  const base::TimeDelta duration =
      SaturatingSince(tick_clock_->Now(), connect_timing_.connect_end);
  base::RecordHistogramLongTimes("Net.QuicSession.ConnectionDuration", duration);
  const bool search_host = IsMakerMainHost(key_.server_id.host());
  const bool preconnect =
      config_.session_creation_initiator == SessionCreationInitiator::kPreconnect;
  if (search_host)
    base::RecordHistogramLongTimes("Net.QuicSession.ConnectionDuration.TalvioWithAlpnH3",
                                   duration);
  if (preconnect)
    base::RecordHistogramLongTimes("Net.QuicSession.ConnectionDuration.Preconnect",
                                   duration);
  if (search_host && preconnect)
    base::RecordHistogramLongTimes(
        "Net.QuicSession.ConnectionDuration.TalvioWithAlpnH3.Preconnect", duration);
  base::RecordHistogramCustomCounts("Net.QuicSession.KeyUpdate.PerConnection2",
                                    CountSample(stats.key_update_count), 1, 100, 50);
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.KeyUpdate.PotentialPeerKeyUpdateAttemptCount",
      CountSample(stats.potential_peer_key_update_attempt_count), 1, 100, 50);
  if (stats.key_update_count > 0) {
    // Packets of the current key phase that the peer never acknowledged
    // mean the update did not take.
    int32_t outcome = 1;
    // 1 stands when a packet of the current phase was acknowledged or none was sent in it.
    // Otherwise the outcome is 2 after a single update and 3 after two or more: two updates, five
    // packets and no acknowledgement give 3.
    if (stats.packets_sent_in_current_key_phase > 0 &&
        !stats.current_key_phase_acknowledged) {
      outcome = stats.key_update_count >= 2 ? 3 : 2;
    }
    base::RecordHistogramExactLinear(
        std::string("Net.QuicSession.KeyUpdate.Success.") +
            (stats.last_key_update_by_peer ? "Remote" : "Local"),
        outcome, 4);
  }
}

// One sample of the close's error per stream the close ends, once the
// handshake was confirmed.
void QuicClientSession::RecordStreamCloseErrorCode(const char* name,
                                                   QuicErrorCode error) {
  // Three open streams give three samples and no streams give none. OnConnectionClosed comes here
  // before it passes the close to the base class, so the count is that of the moment the close
  // arrived.
  if (!OneRttKeysAvailable()) return;
  const size_t streams = GetNumActiveStreams();
  for (size_t i = 0; i < streams; ++i)
    base::RecordHistogramSparse(name, static_cast<int32_t>(error));
}

// Why a handshake that never completed failed: a public reset, a peer
// that never answered (a black hole), or neither.
void QuicClientSession::RecordHandshakeFailureReason(QuicErrorCode error) {
  // kMax is the histogram's exclusive bound, so a new reason goes before it, and the existing
  // values must stay put for recorded data to keep its meaning.
  enum Reason : int32_t { kUnknown = 0, kBlackHole = 1, kPublicReset = 2, kMax = 3 };
  Reason reason = kUnknown;
  // The reset is tested first, so it counts as a reset even when the packet count is zero. A black
  // hole means that no packet at all arrived. The last two branches also record the error itself.
  if (error == QUIC_PUBLIC_RESET) {
    reason = kPublicReset;
  } else if (connection()->GetStats().packets_received == 0) {
    reason = kBlackHole;
    base::RecordHistogramSparse(
        "Net.QuicSession.ConnectionClose.HandshakeFailureBlackHole.QuicError",
        static_cast<int32_t>(error));
  } else {
    base::RecordHistogramSparse(
        "Net.QuicSession.ConnectionClose.HandshakeFailureUnknown.QuicError",
        static_cast<int32_t>(error));
  }
  base::RecordHistogramExactLinear(
      "Net.QuicSession.ConnectionClose.HandshakeNotConfirmed.Reason", reason, kMax);
}

// This side closed after too many retransmission timeouts (what the
// connection had seen) or on the handshake timeout.
void QuicClientSession::RecordOwnTimeoutCloseHistograms(QuicErrorCode error) {
  // An error matches at most one of the two blocks, and other errors record nothing.
  if (error == QUIC_TOO_MANY_RTOS) {
    const QuicConnectionStats stats = connection()->GetStats();
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.ClosedByRtoAtClient.ReceivedPacketCount",
        static_cast<int32_t>(std::min<uint64_t>(stats.packets_received, INT32_MAX)),
        1, 1000, 50);
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.ClosedByRtoAtClient.SentPacketCount",
        static_cast<int32_t>(std::min<uint64_t>(stats.packets_sent, INT32_MAX)), 1,
        1000, 50);
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.MaxConsecutiveRtoWithForwardProgressAndBlackholeDetected",
        CountSample(stats.max_consecutive_rto_with_forward_progress), 1, 100, 50);
  }
  if (error == QUIC_HANDSHAKE_TIMEOUT) {
    base::RecordHistogramBoolean("Net.QuicSession.HandshakeTimeout.PathDegradingDetected",
                                 connection()->IsPathDegrading());
  }
}

// Our own idle timeout ended a connection the session meant to keep
// alive: the streams it still had, and those still waiting to write.
void QuicClientSession::RecordStreamsLeftOnOwnIdleTimeout() {
  // A timeout of a connection that was not to be kept alive is an expected end and leaves no
  // sample.
  if (!ShouldKeepConnectionAlive()) return;
  const int32_t active = static_cast<int32_t>(GetNumActiveStreams());
  int32_t waiting = 0;
  for (QuicSpdyStream* stream : ActiveStreams())
    if (stream->HasBufferedData()) ++waiting;
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.NumStreamsWaitingToWriteOnIdleTimeout", waiting, 1, 100, 50);
  base::RecordHistogramCustomCounts("Net.QuicSession.NumActiveStreamsOnIdleTimeout",
                                    active, 1, 100, 50);
  if (IsMakerMainHost(key_.server_id.host())) {
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.NumStreamsWaitingToWriteOnIdleTimeout.TalvioWithAlpnH3",
        waiting, 1, 100, 50);
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.NumActiveStreamsOnIdleTimeout.TalvioHost.TalvioWithAlpnH3",
        active, 1, 100, 50);
  }
}

// An idle timeout from either side: how many streams it ended.
void QuicClientSession::RecordIdleTimeoutStreamHistograms() {
  const int32_t active = static_cast<int32_t>(GetNumActiveStreams());
  base::RecordHistogramCounts1M("Net.QuicSession.ConnectionClose.NumOpenStreams.TimedOut",
                                active);
  // The count above is taken in both cases. With 1-RTT keys the details concern open streams, so a
  // connection without streams adds nothing more; without the keys the timeout fell in the
  // handshake, and the total number of streams is recorded too.
  if (OneRttKeysAvailable()) {
    if (active > 0) {
      const QuicConnectionStats stats = connection()->GetStats();
      base::RecordHistogramBoolean(
          "Net.QuicSession.TimedOutWithOpenStreams.HasUnackedPackets",
          stats.has_packets_in_flight);
      base::RecordHistogramCounts1M(
          "Net.QuicSession.TimedOutWithOpenStreams.ConsecutivePTOCount",
          CountSample(stats.consecutive_pto_count));
      base::RecordHistogramSparse(
          "Net.QuicSession.TimedOutWithOpenStreams.LocalPort",
          connection()->self_address().ToIPEndPoint().port());
    }
    return;
  }
  base::RecordHistogramCounts1M(
      "Net.QuicSession.ConnectionClose.NumOpenStreams.HandshakeTimedOut", active);
  base::RecordHistogramCounts1M(
      "Net.QuicSession.ConnectionClose.NumTotalStreams.HandshakeTimedOut",
      static_cast<int32_t>(num_total_streams_));
}

void QuicClientSession::Initialize() {
  // The limit is set ahead of the base's own Initialize, so it is already in place when the base
  // sets itself up.
  set_max_inbound_header_list_size(kMaxInboundHeaderListSize);
  QuicSpdyClientSessionBase::Initialize();
}

// Starts the handshake and answers in one of two ways. OK or an error is final and the callback is
// dropped; ERR_IO_PENDING means the callback runs later, through RunConnectCallback. The callback
// is stored last, so keys that come while the crypto stream is still inside its own CryptoConnect
// find nothing to run, and the result goes back by return value.
int QuicClientSession::CryptoConnect(NetCompletionCallback callback) {
  connect_timing_.connect_start = tick_clock_->Now();
  RecordHandshakeState(0);
  if (!crypto_stream_->CryptoConnect()) return ERR_QUIC_HANDSHAKE_FAILED;
  if (OneRttKeysAvailable()) {
    connect_timing_.connect_end = tick_clock_->Now();
    return OK;
  }
  // Where confirmation isn't required, having encryption is enough, and the connect finishes
  // before the handshake does.
  if (!config_.require_confirmation && IsEncryptionEstablished()) return OK;
  connect_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

// Several paths end a connect: new keys, the finished handshake, a close or an error. The first to
// come uses the callback up and later calls do nothing, so callers need not track who was first.
void QuicClientSession::RunConnectCallback(int rv) {
  if (connect_callback_) std::move(connect_callback_).Run(rv);
}

void QuicClientSession::OnNewEncryptionKeyAvailable(QuicEncryptionLevel level) {
  // The time is recorded at the first keys that can carry application data. In a 0-RTT connect
  // those are the 0-RTT keys; attempted_zero_rtt_ is set right after the test, so the
  // forward-secure keys that follow add no second sample. Setting the flag before the test would
  // lose the first sample as well.
  const bool zero_rtt = level == QuicEncryptionLevel::kZeroRtt;
  if ((zero_rtt || level == QuicEncryptionLevel::kForwardSecure) &&
      !attempted_zero_rtt_) {
    base::RecordHistogramTimes(
        "Net.QuicSession.EncryptionEstablishedTime",
        SaturatingSince(tick_clock_->Now(), connect_timing_.connect_start));
  }
  if (zero_rtt) attempted_zero_rtt_ = true;
  QuicSpdyClientSessionBase::OnNewEncryptionKeyAvailable(level);
  // Runs after the base knows of the keys, because the connect callback may go straight on to ask
  // for a stream and send early data.
  if (zero_rtt && !config_.require_confirmation) RunConnectCallback(OK);
}

void QuicClientSession::SetDefaultEncryptionLevel(QuicEncryptionLevel level) {
  const bool zero_rtt = level == QuicEncryptionLevel::kZeroRtt;
  const bool forward_secure = level == QuicEncryptionLevel::kForwardSecure;
  if (zero_rtt || forward_secure || !config_.require_confirmation)
    RunConnectCallback(OK);
  if (zero_rtt) attempted_zero_rtt_ = true;
  // Forward-secure keys count as a completed handshake here and lead to the same two calls that
  // OnTlsHandshakeComplete makes.
  if (forward_secure) {
    OnCryptoHandshakeComplete();
    RecordZeroRttState();
  }
  QuicSpdyClientSessionBase::SetDefaultEncryptionLevel(level);
}

void QuicClientSession::OnTlsHandshakeComplete() {
  RunConnectCallback(OK);
  OnCryptoHandshakeComplete();
  RecordZeroRttState();
  // Nothing the completion runs reads the 1-RTT flag at once: the
  // requests it releases run from their own tasks.
  QuicSpdyClientSessionBase::OnTlsHandshakeComplete();
}

void QuicClientSession::OnTlsHandshakeConfirmed() {
  RegisterConnectionClosePayload();
}

// Releases what waits for the handshake. connect_end is set first because the histograms and the
// handles' timing read it, and handshake_completed_ lets ShouldKeepConnectionAlive hold the
// connection open from now on. Handles are told directly, while callers of
// WaitForHandshakeConfirmation hear from posted tasks.
void QuicClientSession::OnCryptoHandshakeComplete() {
  if (owner_) owner_->SetQuicWorkedOnCurrentNetwork(true);
  connect_timing_.connect_end = tick_clock_->Now();
  // This second stamp is on the QUIC clock, not the tick clock, because
  // RecordPublicResetHistograms compares it with the connection's own packet times.
  handshake_completion_time_us_ = clock_->Now().ToMicroseconds();
  RecordHandshakeConfirmedTime(SaturatingSince(connect_timing_.connect_end,
                                               connect_timing_.connect_start));
  handshake_completed_ = true;
  if (keep_alive_after_handshake_) connection()->SendPing();
  // A null time means there is no DNS result to measure from.
  if (!connect_timing_.dns_end.IsNull())
    base::RecordHistogramTimes(
        "Net.QuicSession.HostResolution.HandshakeConfirmedTime",
        SaturatingSince(tick_clock_->Now(), connect_timing_.dns_end));
  for (Handle* handle : handles_) handle->OnHandshakeConfirmed();
  NotifyRequestsOfConfirmation(OK);
  // A session that connected away from the default network heads back.
  if (config_.migrate_sessions_on_network_change &&
      default_network_ != kInvalidNetworkHandle &&
      GetCurrentNetwork() != default_network_) {
    current_migration_cause_ = MigrationCause::kOnMigrateBackToDefaultNetwork;
    // The move back isn't tried at once but after one second.
    StartMigrateBackToDefaultNetworkTimer(base::TimeDelta::FromSeconds(1));
  }
}

void QuicClientSession::RecordHandshakeConfirmedTime(base::TimeDelta confirmed) {
  base::RecordHistogramTimes("Net.QuicSession.HandshakeConfirmedTime", confirmed);
  // The suffix goes onto the names for Merkle tree certificates and trust anchors, so those values
  // are recorded twice: under the common name and under the one for resumed or new connections.
  const std::string resumption =
      crypto_stream_->IsResumption() ? ".Resumption" : ".NewConnection";
  if (merkle_tree_certificate_) {
    base::RecordHistogramTimes("Net.QuicSession.HandshakeConfirmedTime.MTC",
                               confirmed);
    base::RecordHistogramTimes(
        "Net.QuicSession.HandshakeConfirmedTime.MTC" + resumption, confirmed);
    const QuicCryptoClientStream::HandshakeBytes bytes =
        crypto_stream_->GetHandshakeBytes();
    const int32_t total = CountSample(bytes.read + bytes.written);
    base::RecordHistogramCustomCounts("Net.QuicSession.TLSHandshakeBytes.MTC2", total,
                                      1, 8000, 100);
    base::RecordHistogramCustomCounts(
        "Net.QuicSession.TLSHandshakeBytes.MTC2" + resumption, total, 1, 8000, 100);
  }
  if (!config_.ech_config_list.empty())
    base::RecordHistogramTimes("Net.QuicSession.HandshakeConfirmedTime.ECH",
                               confirmed);
  if (!config_.dns_trust_anchor_ids.empty()) {
    base::RecordHistogramTimes(
        "Net.QuicSession.HandshakeConfirmedTime.TrustAnchorIDs", confirmed);
    base::RecordHistogramTimes(
        "Net.QuicSession.HandshakeConfirmedTime.TrustAnchorIDs" + resumption,
        confirmed);
  }
}

void QuicClientSession::RecordZeroRttState() {
  const int reason = crypto_stream_->EarlyDataReason();
  // Sorts the reason into three groups: 2 gives state 0; 4, 6 and 8 give state 1; the rest stay at
  // 2. The state also indexes kStateNames below, so reason 6 is logged as "AttemptedAndRejected".
  // A new state needs a name there and a larger bound in the histogram.
  int state = 2;
  if (reason == 2) state = 0;
  if (reason == 4 || reason == 6 || reason == 8) state = 1;
  const auto record = [&](const std::string& suffix) {
    base::RecordHistogramExactLinear("Net.QuicSession.ZeroRttState" + suffix,
                                     state, 3);
    base::RecordHistogramExactLinear("Net.QuicSession.ZeroRttReason" + suffix,
                                     reason, 15);
  };
  record("");
  const std::string& host = key_.server_id.host();
  if (IsMakerHost(host)) {
    if (IsMakerMainHost(host)) record(".TalvioWithAlpnH3");
    record(".Talvio");
  } else {
    record(".NonTalvio");
  }
  static constexpr std::string_view kStateNames[] = {
      "AttemptedAndSucceeded", "AttemptedAndRejected", "NotAttempted"};
  net_log_.AddEventWithStringParams(NetLogEventType::QUIC_SESSION_ZERO_RTT_STATE,
                                    "state", kStateNames[state]);
}

// Three answers are possible: a closed connection fails, available 1-RTT keys give OK at once and
// drop the callback, and otherwise the callback waits until the handshake completes or the
// connection closes. Both events go through NotifyRequestsOfConfirmation.
int QuicClientSession::WaitForHandshakeConfirmation(
    NetCompletionCallback callback) {
  if (!connection()->connected()) return ERR_CONNECTION_CLOSED;
  if (OneRttKeysAvailable()) return OK;
  waiting_for_confirmation_callbacks_.push_back(std::move(callback));
  return ERR_IO_PENDING;
}

void QuicClientSession::NotifyRequestsOfConfirmation(int net_error) {
  // Never run a waiter from inside the session's own call.
  for (NetCompletionCallback& callback : waiting_for_confirmation_callbacks_) {
    task_runner_->PostTask(
        base::SourceLocation("NotifyRequestsOfConfirmation", kSessionFile, 3278),
        base::BindSingleUse(std::move(callback), net_error));
  }
  // The posted tasks own the callbacks by now. Clearing the list keeps a close that follows the
  // handshake from posting to the same waiters again.
  waiting_for_confirmation_callbacks_.clear();
}

void QuicClientSession::OnConfigNegotiated(const QuicNegotiatedConfig& config) {
  migration_disabled_by_config_ = config.disable_connection_migration;
  // An empty option list leaves the options received earlier in place.
  if (!config.connection_options.empty())
    received_connection_options_ = config.connection_options;
  QuicSpdyClientSessionBase::OnConfigNegotiated(config);
}

// Asks for encryption on top of credit, unlike TryCreateStream, which lets a request through
// before the handshake.
bool QuicClientSession::ShouldCreateOutgoingBidirectionalStream() const {
  return IsEncryptionEstablished() && CanOpenNextOutgoingBidirectionalStream() &&
         !goaway_received() && !going_away_;
}

// Opens a stream without checking credit, so callers ask CanOpenNextOutgoingBidirectionalStream
// first. The stream is handed over in ActivateStream; the raw pointer returned is borrowed, and
// callers here turn it into a handle at once.
QuicArgentorClientStream* QuicClientSession::CreateOutgoingStream(
    int32_t traffic_annotation) {
  auto stream = std::make_unique<QuicArgentorClientStream>(
      GetNextOutgoingBidirectionalStreamId(), this, key_.server_id,
      QuicStreamType::kBidirectional, net_log_, traffic_annotation);
  QuicArgentorClientStream* raw = stream.get();
  ActivateStream(std::move(stream));
  ++num_total_streams_;
  // Counted after the new stream was added, so the 101st open stream is the first to record true.
  const size_t open = GetNumActiveStreams();
  // Every request opens a stream: the histograms are found once.
  static base::HistogramHandle open_streams, too_many_open_streams;
  base::RecordHistogramCustomCounts(open_streams, "Net.QuicSession.NumOpenStreams",
                                    static_cast<int32_t>(open), 1, 1000000, 50);
  base::RecordHistogramBoolean(too_many_open_streams,
                               "Net.QuicSession.TooManyOpenStreams", open > 100);
  return raw;
}

void QuicClientSession::OnCanCreateNewOutgoingStream(bool unidirectional) {
  if (unidirectional) return;
  // Serves the queue in order of arrival. The conditions are tested again for every request, since
  // a new stream uses up credit and a request's callback can close the session or change the
  // queue.
  while (CanOpenNextOutgoingBidirectionalStream() && !stream_requests_.empty() &&
         IsEncryptionEstablished() && !goaway_received() && !going_away_ &&
         connection()->connected()) {
    StreamRequest* request = stream_requests_.front();
    request->time_waited_ =
        SaturatingSince(tick_clock_->Now(), request->pending_start_time_);
    static base::HistogramHandle wait_time;
    base::RecordHistogramTimes(wait_time, "Net.QuicSession.PendingStreamsWaitTime",
                               request->time_waited_);
    // Off the queue before it is served: the callback may destroy the request, whose destructor
    // would look for it in this same list. For that reason `request` must not be touched after its
    // callback has run.
    stream_requests_.pop_front();
    if (request->for_websocket_) {
      // The request makes its stream itself, here, before the next one is
      // served.
      CHECK(request->websocket_callback_);
      // The callback has to open a stream for the credit to be used up; if it doesn't, the next
      // request is served on the same credit.
      std::move(request->websocket_callback_)
          .Run(this, request->websocket_delegate_);
      continue;
    }
    request->OnRequestCompleteSuccess(
        CreateOutgoingStream(request->traffic_annotation_)->CreateHandle());
  }
}

bool QuicClientSession::ShouldCreateIncomingStream(QuicStreamId id) {
  if (!connection()->connected()) {
    LOG(ERROR) << "ShouldCreateIncomingStream called when disconnected";
    return false;
  }
  if (goaway_received() || going_away_) return false;
  // The one kind of stream accepted here is the unidirectional kind that the server starts.
  // Another kind of id is treated as an error of the peer and closes the whole connection, whereas
  // a stream that comes while the session is going away is merely refused.
  if (IsClientInitiatedStreamId(id) || IsBidirectionalStreamId(id)) {
    LOG(WARNING) << "Received invalid push stream id " << id;
    connection()->CloseConnection(
        QUIC_INVALID_STREAM_ID, "Server created non write unidirectional stream",
        ConnectionCloseBehavior::kSendConnectionClosePacket);
    return false;
  }
  return true;
}

// Returns null for a refused id; by then ShouldCreateIncomingStream has closed the connection if
// the id was of a wrong kind. An accepted stream counts toward num_total_streams_ just as those
// opened from this side do.
QuicSpdyStream* QuicClientSession::CreateIncomingStream(QuicStreamId id) {
  if (!ShouldCreateIncomingStream(id)) return nullptr;
  auto stream = std::make_unique<QuicArgentorClientStream>(
      id, this, key_.server_id, QuicStreamType::kReadUnidirectional, net_log_,
      kIncomingStreamTrafficAnnotation);
  QuicArgentorClientStream* raw = stream.get();
  ActivateStream(std::move(stream));
  ++num_total_streams_;
  return raw;
}

void QuicClientSession::OnStreamClosed(QuicStreamId id) {
  most_recent_stream_close_time_ = tick_clock_->Now();
  // The stream is looked up before the base hears of the close, which may take it off the active
  // streams and its frame counts with it.
  if (QuicSpdyStream* stream = GetActiveStream(id); stream && connection_logger_) {
    connection_logger_->UpdateReceivedFrameCounts(
        id, stream->num_frames_received(), stream->num_duplicate_frames_received());
  }
  QuicSpdyClientSessionBase::OnStreamClosed(id);
}

bool QuicClientSession::ShouldKeepConnectionAlive() const {
  // Until the handshake is complete this setting has no effect and the base decides.
  if (keep_alive_after_handshake_ && handshake_completed_) return true;
  return QuicSpdyClientSessionBase::ShouldKeepConnectionAlive();
}

void QuicClientSession::OnGoAway(const QuicGoAwayFrame& frame) {
  QuicFrame logged;
  logged.type = QuicFrameType::kGoAway;
  logged.goaway = frame;
  connection_logger_->OnFrameReceived(logged);
  QuicSpdyClientSessionBase::OnGoAway(frame);
  NotifyFactoryOfSessionGoingAway();
  // Follows the latest GOAWAY: a later one with another error code sets it back to false.
  // CloseDetails passes it on to the handles.
  port_migration_detected_ = frame.error_code == QUIC_ERROR_MIGRATING_PORT;
}

void QuicClientSession::OnHttp3GoAway(QuicStreamId id) {
  http3_logger_->OnGoAwayFrameReceived(id);
  QuicSpdyClientSessionBase::OnHttp3GoAway(id);
  NotifyFactoryOfSessionGoingAway();
  for (QuicSpdyStream* stream : ActiveStreams()) {
    // The id marks the first stream the server will not handle. With 8, streams 8 and 12 get an
    // error saying that the request can be retried, while stream 4 goes on to its end.
    if (stream->id() >= id)
      static_cast<QuicClientStreamBase*>(stream)->OnError(
          ERR_QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED);
  }
}

void QuicClientSession::NotifyFactoryOfSessionGoingAway() {
  // Set before the owner is called, so that calls the owner makes back into the session already
  // find it closed to new streams and handles.
  going_away_ = true;
  if (owner_) owner_->OnSessionGoingAway(this);
}

// Winds the session down in a fixed order. The statistics come first because they read the active
// streams, which the base class may drop when it is told. close_source_ is stored early for
// CloseDetails, which the handles receive further down. The owner hears twice: at once that the
// session is going away, and later, from a task, that it is closed, so it doesn't destroy the
// session while the connection that made this call is still on the stack.
void QuicClientSession::OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                                           ConnectionCloseSource source) {
  connection_logger_->OnConnectionClosed(frame, source);
  close_source_ = source;
  RecordCloseErrorCodeHistograms(frame, source);
  if (OneRttKeysAvailable()) {
    for (QuicConnectivityObserver* observer : connectivity_observers_)
      observer->OnSessionClosedAfterHandshake(this, GetCurrentNetwork(), source,
                                              frame.quic_error);
  }
  RecordCloseCauseHistograms(frame, source);
  // Two signs that the path swallows packets: too many retransmission timeouts, or an idle timeout
  // with streams still open. An idle timeout without streams is an ordinary end.
  if (OneRttKeysAvailable() && owner_ &&
      (frame.quic_error == QUIC_TOO_MANY_RTOS ||
       (frame.quic_error == QUIC_NETWORK_IDLE_TIMEOUT &&
        GetNumActiveStreams() > 0)))
    owner_->OnSessionBlackholed(this);
  NotifyFactoryOfSessionGoingAway();
  QuicSpdyClientSessionBase::OnConnectionClosed(frame, source);
  // Does nothing if the connect has already finished or CloseSessionOnError has passed on its own
  // error first.
  RunConnectCallback(ERR_QUIC_PROTOCOL_ERROR);
  UnregisterConnectionClosePayload();
  bool writer_socket_found = false;
  // Closes the readers' sockets and lets the writer drop its pointer when its own socket goes by.
  // The check below demands that one of them was the writer's; otherwise the writer would be left
  // with a socket that none of the readers held.
  for (const std::unique_ptr<QuicPacketReader>& reader : packet_readers_) {
    reader->CloseSocket();
    if (connection()->writer()->OnSocketClosed(reader->socket()))
      writer_socket_found = true;
  }
  CHECK(writer_socket_found);
  // Handles go before requests, so when a request's failure task runs, its handle already answers
  // from the snapshot.
  CloseAllHandles(ERR_UNEXPECTED);
  CancelAllRequests(ERR_CONNECTION_CLOSED);
  NotifyRequestsOfConfirmation(ERR_CONNECTION_CLOSED);
  NotifyFactoryOfSessionClosedLater();
}

// Closes the session for a net error and tells the owner within this call. The owner may destroy
// the session then, so that call stays last and nothing may touch a member after it. Code that
// still needs the session afterwards has CloseSessionOnErrorLater.
void QuicClientSession::CloseSessionOnError(int net_error,
                                            QuicErrorCode quic_error,
                                            ConnectionCloseBehavior behavior) {
  // Net errors are negative; the sample is recorded as a positive number.
  base::RecordHistogramSparse("Net.QuicSession.CloseSessionOnError", -net_error);
  // Comes before the close, because closing the connection reaches OnConnectionClosed, which would
  // give the connect callback the general ERR_QUIC_PROTOCOL_ERROR instead of this error.
  RunConnectCallback(net_error);
  for (QuicSpdyStream* stream : ActiveStreams())
    static_cast<QuicClientStreamBase*>(stream)->OnError(net_error);
  net_log_.AddEventWithIntParams(NetLogEventType::QUIC_SESSION_CLOSE_ON_ERROR,
                                 "net_error", net_error);
  if (connection()->connected())
    connection()->CloseConnection(quic_error, "net error", behavior);
  CloseAllHandles(net_error);
  NotifyFactoryOfSessionClosed();
}

// Takes the same steps as CloseSessionOnError except the last: the owner is told from a posted
// task, so the session is still there when this returns. A change to one of the two usually
// belongs in the other as well.
void QuicClientSession::CloseSessionOnErrorLater(
    int net_error, QuicErrorCode quic_error, ConnectionCloseBehavior behavior) {
  base::RecordHistogramSparse("Net.QuicSession.CloseSessionOnError", -net_error);
  RunConnectCallback(net_error);
  for (QuicSpdyStream* stream : ActiveStreams())
    static_cast<QuicClientStreamBase*>(stream)->OnError(net_error);
  net_log_.AddEventWithIntParams(NetLogEventType::QUIC_SESSION_CLOSE_ON_ERROR,
                                 "net_error", net_error);
  if (connection()->connected())
    connection()->CloseConnection(quic_error, "net error", behavior);
  CloseAllHandles(net_error);
  NotifyFactoryOfSessionClosedLater();
}

void QuicClientSession::NotifyFactoryOfSessionClosed() {
  going_away_ = true;
  if (owner_) owner_->OnSessionClosed(this);
}

void QuicClientSession::NotifyFactoryOfSessionClosedLater() {
  going_away_ = true;
  // Bound weakly, so the task doesn't run once the session is destroyed. One close can post it
  // twice, from OnConnectionClosed and again from OnPacket; if the owner destroys the session on
  // the first, the second is dropped.
  task_runner_->PostTask(
      base::SourceLocation("NotifyFactoryOfSessionClosedLater", kSessionFile,
                           3975),
      base::BindSingleUse(&QuicClientSession::OnClosedLaterTask,
                          weak_factory_.GetWeakHandle()));
}

void QuicClientSession::OnClosedLaterTask() {
  going_away_ = true;
  if (owner_) owner_->OnSessionClosed(this);
}

// Makes the snapshot that a handle keeps once the session is gone. The net error comes from the
// caller; the rest is read from the session as it stands now, so fields such as close_source_ must
// be set before this is called.
QuicSessionCloseDetails QuicClientSession::CloseDetails(int net_error) {
  QuicSessionCloseDetails details;
  details.quic_version = connection()->version();
  details.net_error = net_error;
  details.quic_error = connection()->error();
  details.close_source = close_source_;
  details.port_migration_detected = port_migration_detected_;
  details.connection_migration_attempted = connection_migration_attempted_;
  details.connection_migration_successful = connection_migration_successful_;
  details.connect_timing = GetConnectTiming();
  details.was_ever_used = WasConnectionEverUsed();
  details.notification_counts = notification_counts_;
  return details;
}

void QuicClientSession::CloseAllHandles(int net_error) {
  // Takes a handle out of the set before calling it and then starts from the front again, so a
  // handle that removes itself or others during the call leaves no stale iterator behind.
  while (!handles_.empty()) {
    Handle* handle = *handles_.begin();
    handles_.erase(handles_.begin());
    handle->OnSessionClosed(CloseDetails(net_error));
  }
}

void QuicClientSession::CancelAllRequests(int net_error) {
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.AbortedPendingStreamRequests",
      static_cast<int32_t>(stream_requests_.size()), 1, 1000, 50);
  // A request is popped before it is failed, so its pointer is out of the queue by the time its
  // owner can destroy it. OnRequestCompleteFailure posts the callbacks, so none of them runs
  // inside this loop.
  while (!stream_requests_.empty()) {
    StreamRequest* request = stream_requests_.front();
    stream_requests_.pop_front();
    request->OnRequestCompleteFailure(net_error);
  }
}

constinit const base::Feature kQuicRegisterConnectionClosePayloadV2{
    "QuicRegisterConnectionClosePayloadV2", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kAsyncMultiPortPath{"AsyncMultiPortPath",
                                                  base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kQuicMigrationIgnoreDisconnectSignalDuringProbing{
    "QuicMigrationIgnoreDisconnectSignalDuringProbing",
    base::FEATURE_DISABLED_BY_DEFAULT};

// A close the writer can send when the application loses network access.
void QuicClientSession::RegisterConnectionClosePayload() {
  // The packet is built now, while the connection is still open to build it, and left with the
  // writer. It is made for the present connection id, which is why RetireConnectionId runs this
  // again.
  if (!config_.register_connection_close_payload || !connection()->connected())
    return;
  connection()->writer()->RegisterConnectionClosePayload(
      connection()->SerializeConnectionClosePacket(
          QUIC_CLIENT_LOST_NETWORK_ACCESS, "App loses network access on Pelorin"));
}

void QuicClientSession::UnregisterConnectionClosePayload() {
  if (!config_.register_connection_close_payload) return;
  connection()->writer()->UnregisterConnectionClosePayload();
}

size_t QuicClientSession::WriteHeadersOnHeadersStream(
    QuicStreamId id, const Http2HeaderBlock& headers, bool fin,
    uint8_t spdy3_priority) {
  // Parent 0 and a non-exclusive dependency make the streams siblings at the root of the HTTP/2
  // priority tree, so the weight alone carries the priority.
  return WriteHeadersOnHeadersStreamImpl(
      id, headers, fin, /*parent=*/0, Spdy3PriorityToHttp2Weight(spdy3_priority),
      /*exclusive=*/false);
}

void QuicClientSession::OnCryptoHandshakeMessageSent(
    const CryptoHandshakeMessage& message) {
  connection_logger_->OnCryptoHandshakeMessageSent(message);
}

void QuicClientSession::OnCryptoHandshakeMessageReceived(
    const CryptoHandshakeMessage& message) {
  connection_logger_->OnCryptoHandshakeMessageReceived(message);
  // "REJ\0" in the library's little-endian tag order.
  constexpr uint32_t kRejectTag = 'R' | ('E' << 8) | ('J' << 16);
  // The tag's value is 0x4a4552, with 'R' in the lowest byte. Messages with another tag have been
  // logged above and need nothing more.
  if (message.tag != kRejectTag) return;
  base::RecordHistogramCustomCounts("Net.QuicSession.RejectLength",
                                    static_cast<int32_t>(message.serialized_length),
                                    1000, 10000, 50);
  base::RecordHistogramBoolean("Net.QuicSession.RejectHasProof",
                               message.has_proof);
}

void QuicClientSession::OnVersionNegotiated(QuicVersion version) {
  connection_logger_->OnVersionNegotiated(version);
}

void QuicClientSession::RetireConnectionId(uint64_t /*sequence_number*/) {
  // The pre-built close carries a connection id that may change.
  RegisterConnectionClosePayload();
}

QuicSpdyClientSessionBase::SSLSettings QuicClientSession::GetSSLConfig() const {
  SSLSettings settings = QuicSpdyClientSessionBase::GetSSLConfig();
  // Without a TLS context config the base settings stand. Otherwise ECH and the trust anchors are
  // added independently of each other, and with ECH enabled the GREASE setting is on even if the
  // config list is empty.
  if (!config_.ssl_context_config) return settings;
  const SSLContextConfig* tls = &*config_.ssl_context_config;
  if (tls->ech_enabled) {
    settings.ech_grease_enabled = true;
    settings.ech_config_list = config_.ech_config_list;
  }
  if (tls->TrustAnchorIdsEnabled())
    settings.trust_anchor_ids =
        tls->InitialTrustAnchorIds(config_.dns_trust_anchor_ids);
  return settings;
}

std::unique_ptr<QuicClientSession::Handle> QuicClientSession::CreateSessionHandle(
    const url::SchemeHostPortTuple& destination) {
  return std::make_unique<Handle>(weak_factory_.GetWeakHandle(), destination);
}

// Called from the handle's constructor. A session that is going away doesn't take the handle in
// but closes it on the spot, so the new handle starts with a snapshot and no session. Adding it to
// the set instead could leave it there after CloseAllHandles had already run.
void QuicClientSession::AddHandle(Handle* handle) {
  if (going_away_) {
    handle->OnSessionClosed(CloseDetails(ERR_UNEXPECTED));
    return;
  }
  handles_.insert(handle);
}

void QuicClientSession::RemoveHandle(Handle* handle) { handles_.erase(handle); }

int QuicClientSession::TryCreateStream(StreamRequest* request) {
  if (goaway_received() || !connection()->connected() || going_away_)
    return ERR_CONNECTION_CLOSED;
  // Only stream credit is asked for here, not encryption: a request made
  // before the handshake (or from the 0-RTT connect callback) gets its
  // stream at once and can go out as early data.
  if (CanOpenNextOutgoingBidirectionalStream()) {
    // The stream is left in the request and no callback runs; StartRequest returns OK and the
    // caller fetches the stream with ReleaseStream.
    request->stream_ =
        CreateOutgoingStream(request->traffic_annotation_)->CreateHandle();
    return OK;
  }
  return QueueRequest(request);
}

int QuicClientSession::QueueRequest(StreamRequest* request) {
  // Tested here as well because WebSocket requests come directly, without passing through
  // TryCreateStream.
  if (goaway_received() || !connection()->connected() || going_away_)
    return ERR_CONNECTION_CLOSED;
  request->pending_start_time_ = tick_clock_->Now();
  // The queue holds plain pointers. A request leaves it when it is served, failed or destroyed,
  // the last by way of CancelRequest from its destructor.
  stream_requests_.push_back(request);
  static base::HistogramHandle pending_requests;
  base::RecordHistogramCustomCounts(
      pending_requests, "Net.QuicSession.NumPendingStreamRequests",
      static_cast<int32_t>(stream_requests_.size()), 1, 1000, 50);
  return ERR_IO_PENDING;
}

void QuicClientSession::CancelRequest(StreamRequest* request) {
  // Removing a request that isn't queued does nothing, so a request's destructor can call this
  // without knowing whether it was served.
  stream_requests_.remove(request);
}

ConnectTiming QuicClientSession::GetConnectTiming() {
  // QUIC sets up the connection and the TLS handshake in one exchange, so both spans get the same
  // times.
  connect_timing_.tls_start = connect_timing_.connect_start;
  connect_timing_.tls_end = connect_timing_.connect_end;
  return connect_timing_;
}

bool QuicClientSession::WasConnectionEverUsed() const {
  const QuicConnectionStats stats = connection()->GetStats();
  return stats.bytes_sent > 0 || stats.bytes_received > 0;
}

void QuicClientSession::AddConnectivityObserver(
    QuicConnectivityObserver* observer) {
  connectivity_observers_.push_back(observer);
  // The observer hears of this session at once, together with the network it is on at this moment.
  observer->OnSessionRegistered(this, GetCurrentNetwork());
}

void QuicClientSession::RemoveConnectivityObserver(
    QuicConnectivityObserver* observer) {
  std::erase(connectivity_observers_, observer);
}

bool QuicClientSession::OnPacket(const QuicReceivedPacket& packet,
                                 const QuicSocketAddress& local_address,
                                 const QuicSocketAddress& peer_address) {
  // The backend reports no received packets to the debug visitor; the
  // readers' packets are what the logger counts.
  connection_logger_->OnPacketReceived(local_address, peer_address,
                                       packet.length());
  connection()->ProcessUdpPacket(local_address, peer_address, packet);
  // Processing a packet can close the connection. The result tells the reader whether to go on:
  // false means that the connection is closed.
  if (connection()->connected()) return true;
  // Tell the pool from the task loop, never inside the reader's call.
  NotifyFactoryOfSessionClosedLater();
  return false;
}

void QuicClientSession::StartReadingAll() {
  for (const std::unique_ptr<QuicPacketReader>& reader : packet_readers_)
    reader->StartReading();
}

// Handle ---------------------------------------------------------------

QuicSessionHandle::QuicSessionHandle(
    base::WeakHandle<QuicClientSession> session,
    url::SchemeHostPortTuple destination)
    : MultiplexedSessionHandle(session->GetMultiplexedWeakHandle()),
      session_(session),
      destination_(std::move(destination)),
      net_log_(session->net_log()),
      handshake_confirmed_(session->OneRttKeysAvailable()),
      server_id_(session->server_id()) {
  // saved_ and the starting counts are filled before AddHandle, because a session that is going
  // away calls OnSessionClosed from inside it. That replaces saved_ with the close details, which
  // these lines would overwrite if they came later.
  saved_.quic_version = session->connection()->version();
  saved_.notification_counts = session->notification_counts();
  counts_at_creation_ = session->notification_counts();
  session->AddHandle(this);
}

QuicSessionHandle::~QuicSessionHandle() {
  // Leaves the session first, then destroys the request by hand while the handle's other members
  // still exist, because the request's destructor calls back into CancelRequest on this handle.
  if (QuicClientSession* session = session_.get()) session->RemoveHandle(this);
  stream_request_.reset();
}

ConnectTiming QuicClientSession::Handle::GetConnectTiming() const {
  // The getters from here on share a pattern: a live session answers with its present state, and
  // once OnSessionClosed has reset session_ the saved copy answers.
  if (QuicClientSession* session = session_.get())
    return session->GetConnectTiming();
  return saved_.connect_timing;
}

QuicVersion QuicClientSession::Handle::GetQuicVersion() const {
  if (QuicClientSession* session = session_.get())
    return session->connection()->version();
  return saved_.quic_version;
}

QuicSessionCloseDetails QuicClientSession::Handle::GetCloseDetails() const {
  QuicSessionCloseDetails details = saved_;
  // With a live session the details are fresh except for the net error, which stays at the saved
  // value because CloseDetails takes it from its caller.
  if (QuicClientSession* session = session_.get()) {
    details = session->CloseDetails(saved_.net_error);
  }
  return details;
}

int QuicClientSession::Handle::RequestStream(bool requires_confirmation,
                                             NetCompletionCallback callback,
                                             int32_t traffic_annotation) {
  QuicClientSession* session = session_.get();
  if (!session || session->going_away()) return ERR_CONNECTION_CLOSED;
  // The owner can demand confirmation for all streams, whatever the caller asked for; it can't
  // waive what the caller wants.
  if (session->owner() && session->owner()->RequireConfirmationForAllStreams())
    requires_confirmation = true;
  // A handle has one request at a time. Replacing it destroys the old one, which takes itself off
  // the session's queue and resets a stream that nobody fetched.
  stream_request_.reset(
      new StreamRequest(this, requires_confirmation, traffic_annotation));
  return stream_request_->StartRequest(std::move(callback));
}

std::unique_ptr<QuicArgentorClientStream::Handle>
QuicClientSession::Handle::ReleaseStream() {
  // Works once per request, since the request is destroyed below; a second call without a new
  // RequestStream fails this check.
  CHECK(stream_request_);
  std::unique_ptr<QuicArgentorClientStream::Handle> stream =
      stream_request_->ReleaseStream();
  // Must be read before the request is destroyed. It is the time spent waiting for stream credit
  // and stays unset by a request that never queued.
  stream_limit_pending_delay_ = stream_request_->time_waited_;
  stream_request_.reset();
  return stream;
}

int QuicClientSession::Handle::WaitForHandshakeConfirmation(
    NetCompletionCallback callback) {
  QuicClientSession* session = session_.get();
  if (!session) return ERR_CONNECTION_CLOSED;
  return session->WaitForHandshakeConfirmation(std::move(callback));
}

int QuicClientSession::Handle::WaitForStreamCredit(
    NetCompletionCallback callback) {
  QuicClientSession* session = session_.get();
  if (!session || session->goaway_received() ||
      !session->connection()->connected() || session->going_away())
    return ERR_CONNECTION_CLOSED;
  // Credit at hand gives OK, and the callback is dropped unused.
  if (session->CanOpenNextOutgoingBidirectionalStream()) return OK;
  // Waits in the queue as a WebSocket request whose stream the caller
  // opens when it is told.
  StartWebSocketRequest(/*traffic_annotation=*/0);
  QueueWebSocketRequest(
      nullptr, base::BindSingleUse(
                   [](NetCompletionCallback done, QuicClientSession* served,
                      void* /*delegate*/) {
                     // A request that was served brings its session and becomes OK.
                     // RunWebSocketFailure passes null, which becomes ERR_CONNECTION_CLOSED.
                     std::move(done).Run(served ? OK : ERR_CONNECTION_CLOSED);
                   },
                   std::move(callback)));
  // Pending even if the queue refused the request, since QueueWebSocketRequest then reports the
  // failure through the callback, from a task.
  return ERR_IO_PENDING;
}

void QuicClientSession::Handle::StartWebSocketRequest(int32_t traffic_annotation) {
  stream_request_.reset(new StreamRequest(this, false, traffic_annotation));
}

void QuicClientSession::Handle::QueueWebSocketRequest(void* delegate,
                                                      WebSocketCallback callback) {
  // Needs the request that StartWebSocketRequest makes. Its three WebSocket fields are filled
  // before it is queued, because both the serving and the failing of a request branch on them.
  StreamRequest* request = stream_request_.get();
  request->for_websocket_ = true;
  request->websocket_delegate_ = delegate;
  request->websocket_callback_ = std::move(callback);
  QuicClientSession* session = session_.get();
  const int rv = session ? session->QueueRequest(request) : ERR_CONNECTION_CLOSED;
  // A request that couldn't be queued fails through its callback as well, so the caller has a
  // single place to listen.
  if (rv != ERR_IO_PENDING) request->OnRequestCompleteFailure(rv);
}

void QuicClientSession::Handle::CancelRequest(StreamRequest* request) {
  if (QuicClientSession* session = session_.get())
    session->CancelRequest(request);
}

int QuicClientSession::Handle::TryCreateStream(StreamRequest* request) {
  QuicClientSession* session = session_.get();
  if (!session) return ERR_CONNECTION_CLOSED;
  return session->TryCreateStream(request);
}

std::unique_ptr<QuicPacketBundler>
QuicClientSession::Handle::CreatePacketBundler() {
  QuicClientSession* session = session_.get();
  // Null once the session is gone, so callers must test the result before using it.
  return session ? session->connection()->CreatePacketBundler() : nullptr;
}

void QuicClientSession::Handle::PopulateNetErrorDetails(
    NetErrorDetails* details) const {
  const QuicSessionCloseDetails close = GetCloseDetails();
  details->quic_connection_error = close.quic_error;
  details->quic_close_source = static_cast<int32_t>(close.close_source);
  details->quic_port_migration_detected = close.port_migration_detected;
  details->quic_connection_migration_attempted =
      close.connection_migration_attempted;
  details->quic_connection_migration_successful =
      close.connection_migration_successful;
}

int QuicClientSession::Handle::GetPeerAddress(IPEndPoint* address) const {
  QuicClientSession* session = session_.get();
  // `address` is left as it was when the session is gone; callers look at the result first.
  if (!session) return ERR_CONNECTION_CLOSED;
  *address = session->connection()->peer_address().ToIPEndPoint();
  return OK;
}

int QuicClientSession::Handle::GetSelfAddress(IPEndPoint* address) const {
  QuicClientSession* session = session_.get();
  if (!session) return ERR_CONNECTION_CLOSED;
  *address = session->connection()->self_address().ToIPEndPoint();
  return OK;
}

bool QuicClientSession::Handle::WasEverUsed() const {
  if (QuicClientSession* session = session_.get())
    return session->WasConnectionEverUsed();
  return saved_.was_ever_used;
}

std::set<std::string> QuicClientSession::Handle::GetDnsAliasesForSessionKey(
    const QuicSessionKey& key) const {
  QuicClientSession* session = session_.get();
  if (!session || !session->owner()) return {};
  return session->owner()->GetDnsAliasesForSessionKey(key);
}

NetworkNotificationCounts
QuicClientSession::Handle::GetNetworkNotificationCounts() const {
  QuicClientSession* session = session_.get();
  // Gives the counts since this handle was made: with 5 path degradings at creation and 7 now the
  // answer is 2. A closed session leaves its last counts in saved_, so the difference stays right
  // after the close.
  const NetworkNotificationCounts& now =
      session ? session->notification_counts() : saved_.notification_counts;
  return {now.network_made_default - counts_at_creation_.network_made_default,
          now.network_disconnected - counts_at_creation_.network_disconnected,
          now.network_connected - counts_at_creation_.network_connected,
          now.path_degrading - counts_at_creation_.path_degrading};
}

std::optional<QuicSessionCreationRecord>
QuicClientSession::Handle::GetSessionCreationRecord() const {
  QuicClientSession* session = session_.get();
  if (!session) return std::nullopt;
  return session->GetSessionCreationRecord();
}

void QuicClientSession::Handle::OnSessionClosed(
    const QuicSessionCloseDetails& details) {
  // From here on the getters answer from saved_, and the destructor no longer calls RemoveHandle.
  // None is needed: the session has already taken the handle out of its set or did not put it in.
  session_.reset();
  saved_ = details;
}

// StreamRequest --------------------------------------------------------

QuicClientSession::StreamRequest::StreamRequest(Handle* handle,
                                                bool requires_confirmation,
                                                int32_t traffic_annotation)
    : handle_(handle),
      requires_confirmation_(requires_confirmation),
      traffic_annotation_(traffic_annotation) {}

QuicClientSession::StreamRequest::~StreamRequest() {
  // A stream still held here was opened but not fetched, so it is reset and doesn't stay open
  // without a user. The request must also leave the session's queue, which would otherwise keep a
  // pointer to freed memory.
  if (stream_) stream_->Reset(QUIC_STREAM_CANCELLED);
  if (handle_) handle_->CancelRequest(this);
}

int QuicClientSession::StreamRequest::StartRequest(
    NetCompletionCallback callback) {
  if (!handle_->IsConnected()) return ERR_CONNECTION_CLOSED;
  next_state_ = STATE_WAIT_FOR_CONFIRMATION;
  const int rv = DoLoop(OK);
  // Kept for a pending result alone; an immediate answer goes back by return value and the
  // callback is dropped, so a caller isn't told twice.
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

std::unique_ptr<QuicArgentorClientStream::Handle>
QuicClientSession::StreamRequest::ReleaseStream() {
  return std::move(stream_);
}

void QuicClientSession::StreamRequest::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  // Resumes the loop after the wait for confirmation. The loop may go pending a second time, now
  // for stream credit, and then the callback stays where it is.
  if (rv != ERR_IO_PENDING && callback_) std::move(callback_).Run(rv);
}

// Walks through two steps that may each have to wait: the confirmation, then the stream. If
// neither waits, the four states run in one call and the result is returned directly. next_state_
// is cleared on entry to a state, so a state that names no successor ends the loop.
int QuicClientSession::StreamRequest::DoLoop(int rv) {
  do {
    const State state = next_state_;
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_WAIT_FOR_CONFIRMATION:
        CHECK_EQ(rv, OK);
        next_state_ = STATE_WAIT_FOR_CONFIRMATION_COMPLETE;
        rv = requires_confirmation_
                 ? handle_->WaitForHandshakeConfirmation(base::BindSingleUse(
                       &StreamRequest::OnIOComplete,
                       weak_factory_.GetWeakHandle()))
                 : OK;
        break;
      case STATE_WAIT_FOR_CONFIRMATION_COMPLETE:
        // A failed wait ends the request with its error, and no stream is asked for.
        if (rv < 0) return rv;
        next_state_ = STATE_REQUEST_STREAM;
        rv = OK;
        break;
      case STATE_REQUEST_STREAM:
        CHECK_EQ(rv, OK);
        next_state_ = STATE_REQUEST_STREAM_COMPLETE;
        // When this is pending, the request sits in the session's queue. The answer then comes
        // through OnRequestCompleteSuccess or OnRequestCompleteFailure, which run the callback
        // without coming back to this loop.
        rv = handle_->TryCreateStream(this);
        break;
      case STATE_REQUEST_STREAM_COMPLETE:
        break;
      default:
        CHECK(false) << "bad stream request state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

void QuicClientSession::StreamRequest::OnRequestCompleteSuccess(
    std::unique_ptr<QuicArgentorClientStream::Handle> stream) {
  // Stored before the callback runs, because the callback may fetch it with ReleaseStream. That
  // also destroys this request, so nothing may follow the callback.
  stream_ = std::move(stream);
  if (callback_) std::move(callback_).Run(OK);
}

void QuicClientSession::StreamRequest::OnRequestCompleteFailure(int rv) {
  if (for_websocket_) {
    // No stream will come: the WebSocket side hears it with no session.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        base::SourceLocation("OnRequestCompleteFailure", kSessionFile, 750),
        base::BindSingleUse(&StreamRequest::RunWebSocketFailure,
                            weak_factory_.GetWeakHandle()));
    return;
  }
  // Without a callback nobody is waiting for an answer.
  if (!callback_) return;
  CHECK_NE(rv, ERR_IO_PENDING);
  // Posted, because failures come from inside the session's teardown. The weak handle drops the
  // task if the request is destroyed in the meantime, so a caller that gave up hears nothing.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      base::SourceLocation("OnRequestCompleteFailure", kSessionFile, 750),
      base::BindSingleUse(&StreamRequest::RunFailure,
                          weak_factory_.GetWeakHandle(), rv));
}

void QuicClientSession::StreamRequest::RunFailure(int rv) {
  CHECK(callback_);
  std::move(callback_).Run(rv);
}

void QuicClientSession::StreamRequest::RunWebSocketFailure() {
  CHECK(websocket_callback_);
  // The null session says that there is no stream to be had; the delegate pointer is handed back
  // just as it was given to QueueWebSocketRequest.
  std::move(websocket_callback_).Run(nullptr, websocket_delegate_);
}

}  // namespace net
