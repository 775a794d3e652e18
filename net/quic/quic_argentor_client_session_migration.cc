// The client session's connection migration: the policy that decides when
// and where a connection moves (platform network signals, a degrading
// path, write and read errors, migrating back to the default network) and
// the mechanics of probing a path and switching the connection onto a new
// socket.

#include <limits>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_argentor_client_session.h"

namespace net {

namespace {

// Moves a live QUIC connection from one socket to another, either at once or after a probe has
// validated the new path. Signals set current_migration_cause_ and pick a target network; the
// cause then steers log events, histograms and the choice of probe delegate, until recording a
// result clears it. Immediate moves go through Migrate and FinishMigrate, probed ones through
// StartProbing, FinishStartProbing and a result delegate; both end in MigrateToSocket. The last
// entry of packet_readers_ stands for the path in use. Sockets and alternate networks come from
// owner_, which may be null, and slow steps resume in callbacks bound to a weak handle.
constexpr char kSessionFile[] = "net/quic/quic_argentor_client_session";
// How long a session with no usable network is held, its writer blocked, before
// OnWaitForNetworkTimeout closes it.
constexpr base::TimeDelta kWaitTimeForNewNetwork = base::TimeDelta::FromSeconds(10);
// Delay before the first attempt to return to the default network after a move away from it. Later
// attempts are spaced by the doubling timeout in RetryMigrateBackToDefaultNetwork.
constexpr base::TimeDelta kMinRetryTimeForDefaultNetwork =
    base::TimeDelta::FromSeconds(1);
// Without migration on network change a session switches sockets at most
// this often.
constexpr size_t kMaxReadersPerQuicSession = 5;

// Adds without wrapping, so a notification counter sticks at its maximum. The test subtracts from
// the maximum instead of adding to count, as the sum itself could wrap: with count one below the
// maximum and add 2, the limit is the maximum less 2, count exceeds it, and the maximum is
// returned.
uint32_t SaturatingAdd(uint32_t count, uint32_t add) {
  return count > std::numeric_limits<uint32_t>::max() - add
             ? std::numeric_limits<uint32_t>::max()
             : count + add;
}

// Builds a task's posting location from a function name and the shared file constant. The line is
// given as 0, so the function name is what tells one posting site from another.
base::SourceLocation Here(const char* function) {
  return base::SourceLocation(function, kSessionFile, 0);
}

// Buckets run from 1 millisecond to 10 minutes for each duration recorded here; samples outside
// that range land in the histogram's underflow or overflow bucket. A histogram must keep the same
// bucket count wherever it is recorded.
void RecordDuration(const std::string& name, base::TimeDelta sample,
                    int buckets) {
  base::RecordHistogramCustomTimes(name, sample,
                                   base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromMinutes(10), buckets);
}

// A path under validation, with the reader and writer on its socket.
class ProbePathContext : public QuicPathValidationContext {
 public:
  ProbePathContext(const QuicSocketAddress& self, const QuicSocketAddress& peer,
                   NetworkHandle network, std::unique_ptr<QuicPacketWriter> writer,
                   std::unique_ptr<QuicPacketReader> reader)
      : QuicPathValidationContext(self, peer),
        network_(network),
        reader_(std::move(reader)),
        writer_(std::move(writer)) {}
  // The writer goes before the reader whose socket it writes to.
  ~ProbePathContext() override { writer_.reset(); }

  // CancelValidationOf and StartProbing compare this, together with the peer address, to tell
  // whether a running validation is for a given path.
  NetworkHandle network() const { return network_; }
  // Null once ReleaseWriter has been called, so a context whose writer was taken can serve for its
  // addresses but no longer for sending.
  QuicPacketWriter* WriterToUse() override { return writer_.get(); }
  std::unique_ptr<QuicPacketWriter> ReleaseWriter() { return std::move(writer_); }
  // Hands over the socket as well, since the reader owns it. The writer has to be released along
  // with it, or it would be left pointing at a socket whose lifetime this context no longer
  // controls.
  std::unique_ptr<QuicPacketReader> ReleaseReader() { return std::move(reader_); }

 private:
  const NetworkHandle network_;
  // Owns the socket. The writer was created from a raw pointer to that same socket, so the reader
  // has to live at least as long as the writer.
  std::unique_ptr<QuicPacketReader> reader_;
  std::unique_ptr<QuicPacketWriter> writer_;
};

// Hands a validation's outcome to the session, by purpose.
class ProbeResultDelegateBase : public QuicPathValidationResultDelegate {
 public:
  // Keeps a plain pointer to the session, so a delegate must not be called after the session is
  // gone.
  explicit ProbeResultDelegateBase(QuicClientSession* session)
      : session_(session) {}

  // The same handling serves the three purposes below, since a failed probe leaves the session on
  // its current path whatever the probe was for. The context is destroyed on return, so the
  // session has to finish with the peer address during the call.
  void OnPathValidationFailure(
      std::unique_ptr<QuicPathValidationContext> context) override {
    // The cast holds because the contexts this session hands out for validation are built by
    // MakeProbePathContext.
    auto* probe = static_cast<ProbePathContext*>(context.get());
    session_->OnProbeFailed(probe->network(), probe->peer_address());
  }

 protected:
  QuicClientSession* const session_;
};

// Defines a delegate class whose success handler forwards to the named session method. Addresses
// are read from the context while the writer and reader are moved out of it, so the session method
// becomes their owner. If that method returns without passing them on, they are destroyed there,
// and the socket with them.
#define ZV_PROBE_RESULT_DELEGATE(Name, OnSuccess)                            \
  class Name : public ProbeResultDelegateBase {                               \
   public:                                                                    \
    using ProbeResultDelegateBase::ProbeResultDelegateBase;                   \
    void OnPathValidationSuccess(                                             \
        std::unique_ptr<QuicPathValidationContext> context) override {        \
      auto* probe = static_cast<ProbePathContext*>(context.get());            \
      session_->OnSuccess(probe->network(), probe->peer_address(),            \
                          probe->self_address(), probe->ReleaseWriter(),      \
                          probe->ReleaseReader());                            \
    }                                                                         \
  };
// The purpose of a probe is fixed by which of these classes is passed to ValidatePath. A later
// change of current_migration_cause_ therefore doesn't send the outcome to a different session
// method, though it does change the cause under which the outcome is recorded.
ZV_PROBE_RESULT_DELEGATE(MigrationProbeResultDelegate, OnMigrationProbeSucceeded)
ZV_PROBE_RESULT_DELEGATE(PortMigrationProbeResultDelegate, OnPortProbeSucceeded)
ZV_PROBE_RESULT_DELEGATE(PreferredAddressProbeResultDelegate,
                         OnPreferredAddressProbeSucceeded)
#undef ZV_PROBE_RESULT_DELEGATE

}  // namespace

// The names become suffixes of histogram names, such as
// "Net.QuicSession.ConnectionMigration.OnWriteError", so changing a string here splits the
// recorded data. The switch has no default label, which lets a compiler warn when an enumerator is
// added without a name.
std::string_view MigrationCauseName(MigrationCause cause) {
  switch (cause) {
    case MigrationCause::kUnknown: return "Unknown";
    case MigrationCause::kOnNetworkConnected: return "OnNetworkConnected";
    case MigrationCause::kOnNetworkDisconnected: return "OnNetworkDisconnected";
    case MigrationCause::kOnWriteError: return "OnWriteError";
    case MigrationCause::kOnNetworkMadeDefault: return "OnNetworkMadeDefault";
    case MigrationCause::kOnMigrateBackToDefaultNetwork:
      return "OnMigrateBackToDefaultNetwork";
    case MigrationCause::kOnPathDegrading: return "OnPathDegrading";
    case MigrationCause::kChangePortOnPathDegrading:
      return "ChangePortOnPathDegrading";
    case MigrationCause::kNewNetworkConnectedPostPathDegrading:
      return "NewNetworkConnectedPostPathDegrading";
    case MigrationCause::kOnServerPreferredAddressAvailable:
      return "OnServerPreferredAddressAvailable";
  }
  // Reached just for a value outside the enumerators, for example one cast from an integer.
  CHECK(false) << "unknown migration cause " << static_cast<int>(cause);
  return {};
}

// With migration on network change, the answer comes from the socket of the newest reader, so it
// stays correct after default_network_ has changed or become invalid. Without it, the session is
// taken to be on the default network and the socket isn't asked.
NetworkHandle QuicClientSession::GetCurrentNetwork() const {
  if (!config_.migrate_sessions_on_network_change) return default_network_;
  return packet_readers_.back()->socket()->BoundNetwork();
}

// Early migration is tested first and decides the answer even when migration on network change is
// off.
int QuicClientSession::MigrationMode() const {
  if (config_.migrate_sessions_early) return 4;
  return config_.migrate_sessions_on_network_change ? 3 : 0;
}

// Platform network signals ------------------------------------------------

void QuicClientSession::MigrationMetricsOnMadeDefault() {
  // Without a degrading episode there is nothing to measure from. The disconnection time is
  // likewise noted only while such an episode is open.
  if (most_recent_path_degrading_timestamp_.IsNull()) return;
  const base::MonotonicTime now = tick_clock_->Now();
  if (!most_recent_network_disconnected_timestamp_.IsNull()) {
    RecordDuration("Net.QuicNetworkDisconnectionDuration",
                   now - most_recent_network_disconnected_timestamp_, 100);
    RecordDuration("Net.QuicNetworkDegradingDurationTillNewNetworkMadeDefault",
                   now - most_recent_path_degrading_timestamp_, 100);
    // Both timestamps are cleared once a new default network arrives, which ends the episode: the
    // next OnPathDegrading starts a fresh measurement, and a second default-network signal records
    // nothing.
    most_recent_network_disconnected_timestamp_ = base::MonotonicTime();
  }
  most_recent_path_degrading_timestamp_ = base::MonotonicTime();
}

void QuicClientSession::MigrationMetricsOnDisconnect() {
  if (!most_recent_path_degrading_timestamp_.IsNull()) {
    // Stored as well as recorded, because MigrationMetricsOnMadeDefault later measures from it how
    // long the session went without a network.
    most_recent_network_disconnected_timestamp_ = tick_clock_->Now();
    RecordDuration("Net.QuicNetworkDegradingDurationTillDisconnected",
                   most_recent_network_disconnected_timestamp_ -
                       most_recent_path_degrading_timestamp_,
                   100);
  }
  if (most_recent_write_error_timestamp_.IsNull()) return;
  RecordDuration("Net.QuicNetworkGapBetweenWriteErrorAndDisconnection",
                 most_recent_network_disconnected_timestamp_ -
                     most_recent_write_error_timestamp_,
                 100);
  // Net error codes are negative, so the sign is flipped to give a positive sample.
  base::RecordHistogramSparse("Net.QuicSession.WriteError.NetworkDisconnected",
                              -most_recent_write_error_);
  // Forgets the write error so that a later disconnection isn't attributed to it a second time.
  most_recent_write_error_ = 0;
  most_recent_write_error_timestamp_ = base::MonotonicTime();
}

// Counts and metrics are updated even when migration is off; the rest needs migration on network
// change. The session doesn't jump to the new default network: it stays where it is and lets the
// migrate-back timer start a probe, so the move happens after the new path has been validated.
void QuicClientSession::OnNetworkMadeDefault(NetworkHandle network) {
  notification_counts_.network_made_default =
      SaturatingAdd(notification_counts_.network_made_default, 2);
  MigrationMetricsOnMadeDefault();
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_SESSION_NETWORK_MADE_DEFAULT, "new_default_network",
      network);
  if (!config_.migrate_sessions_on_network_change) return;
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_NETWORK_MADE_DEFAULT,
      "new_default_network", network);
  default_network_ = network;
  // Set before the timer is started, because StartMigrateBackToDefaultNetworkTimer preserves this
  // cause while it overwrites others. OnNetworkDisconnected also looks for it.
  current_migration_cause_ = MigrationCause::kOnNetworkMadeDefault;
  // The limits on leaving the default network apply per default network, so a new one starts with
  // both counts at zero.
  current_migrations_to_non_default_network_on_write_error_ = 0;
  current_migrations_to_non_default_network_on_path_degrading_ = 0;
  // Happens when the session had already moved to this network before the platform made it the
  // default. The timer is stopped since there is nothing left to migrate back to.
  if (GetCurrentNetwork() == network) {
    CancelMigrateBackTimer();
    RecordMigrationFailure(MigrationStatus::kAlreadyMigrated,
                           "Already migrated on the new network");
    return;
  }
  RecordHandshakeStatusOnMigration();
  // Stay on the current path and probe the new default network at once.
  StartMigrateBackToDefaultNetworkTimer(base::TimeDelta());
}

// Reacts to a lost network in widening steps: a probe on it is dropped, the default network is
// forgotten if it was that one, and the session moves if it was sitting on it. With no alternate
// network it blocks writing and waits; with one it migrates without a probe, as the old path can't
// carry traffic meanwhile.
void QuicClientSession::OnNetworkDisconnected(NetworkHandle network) {
  notification_counts_.network_disconnected =
      SaturatingAdd(notification_counts_.network_disconnected, 1);
  MigrationMetricsOnDisconnect();
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_SESSION_NETWORK_DISCONNECTED,
      "disconnected_network", network);
  if (!config_.migrate_sessions_on_network_change) return;
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_NETWORK_DISCONNECTED,
      "disconnected_network", network);
  // Done before the check of the current network, because a session may be probing the lost
  // network while sitting on another.
  CancelValidationOf(network, connection()->peer_address());
  if (network == default_network_) {
    // With no default network, RetryMigrateBackToDefaultNetwork gives up until
    // OnNetworkMadeDefault names a new one.
    default_network_ = kInvalidNetworkHandle;
    current_migrations_to_non_default_network_on_write_error_ = 0;
  }
  // Still meaningful after default_network_ was reset above: in this mode the current network is
  // read from the socket.
  if (GetCurrentNetwork() != network) return;
  // This cause means that a move to the new default network is under way, and with the option set
  // the loss of the old network is left for that move to resolve.
  if (config_.ignore_disconnect_signal_during_probing &&
      current_migration_cause_ == MigrationCause::kOnNetworkMadeDefault)
    return;
  current_migration_cause_ = MigrationCause::kOnNetworkDisconnected;
  RecordHandshakeStatusOnMigration();
  // QUIC doesn't allow a connection to migrate before its handshake is done, so a session caught
  // this early is closed instead of moved.
  if (!OneRttKeysAvailable()) {
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_HANDSHAKE_UNCONFIRMED,
                             ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // A session without a pool is treated like one with no other network, and so goes into the
  // waiting state.
  const NetworkHandle alternate =
      owner_ ? owner_->PickAlternateNetwork(network) : kInvalidNetworkHandle;
  if (alternate == kInvalidNetworkHandle) {
    OnNoNewNetwork();
    return;
  }
  MigrateToNetworkNow(alternate);
}

// A new network matters in two cases: the session is waiting for one, or its present path is
// degrading. A waiting session migrates at once to the network that connected. One that is merely
// degrading goes through TryAlternateNetworkOnPathDegrading, which asks the pool for a network and
// probes it first.
void QuicClientSession::OnNetworkConnected(NetworkHandle network) {
  notification_counts_.network_connected =
      SaturatingAdd(notification_counts_.network_connected, 1);
  const bool degrading = connection()->IsPathDegrading();
  if (degrading && !most_recent_path_degrading_timestamp_.IsNull())
    RecordDuration("Net.QuicNetworkDegradingDurationTillConnected",
                   tick_clock_->Now() - most_recent_path_degrading_timestamp_, 50);
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_SESSION_NETWORK_CONNECTED, "connected_network",
      network);
  if (!config_.migrate_sessions_on_network_change) return;
  if (!wait_for_new_network_ && !degrading) return;
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_NETWORK_CONNECTED,
      "connected_network", network);
  if (degrading)
    current_migration_cause_ =
        MigrationCause::kNewNetworkConnectedPostPathDegrading;
  if (!wait_for_new_network_) {
    TryAlternateNetworkOnPathDegrading();
    return;
  }
  // Cleared before migrating, so that a further network connecting isn't taken for the one
  // awaited.
  wait_for_new_network_ = false;
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_SUCCESS_WAITING_FOR_NETWORK,
      "network", network);
  // MigrateAfterWriteError returned before its own increment when it found no network, so a
  // write-error move that had to wait is counted here instead.
  if (current_migration_cause_ == MigrationCause::kOnWriteError)
    ++current_migrations_to_non_default_network_on_write_error_;
  MigrateToNetworkNow(network);
}

// The path -------------------------------------------------------------

void QuicClientSession::OnPathDegrading() {
  notification_counts_.path_degrading =
      SaturatingAdd(notification_counts_.path_degrading, 1);
  // Keeps the start of the episode. Repeated degrading signals don't move it, so the durations
  // recorded later run from the first one; MigrationMetricsOnMadeDefault resets it.
  if (most_recent_path_degrading_timestamp_.IsNull())
    most_recent_path_degrading_timestamp_ = tick_clock_->Now();
  for (QuicConnectivityObserver* observer : connectivity_observers_)
    observer->ReportPathDegrading(this, GetCurrentNetwork());
  // A connection with a multi-port path moves to it on its own, and a
  // proxied one cannot leave the path to its proxy.
  if (!key_.proxy_chain.is_direct() || !owner_ ||
      connection()->GetStats().multi_port_stats)
    return;
  // Changing the port is the milder remedy, as it stays on the default network. When early
  // migration is on, trying another network takes precedence over it.
  if (config_.allow_port_migration && !config_.migrate_sessions_early) {
    TryNewPortOnPathDegrading();
    return;
  }
  TryAlternateNetworkOnPathDegrading();
}

void QuicClientSession::OnPathRecovered() {
  for (QuicConnectivityObserver* observer : connectivity_observers_)
    observer->ReportPathResumed(this, GetCurrentNetwork());
}

// Runs the checks that apply to leaving a degrading path and then starts a probe. The session
// keeps using its current path throughout; it switches in OnMigrationProbeSucceeded if the probe
// succeeds, and stays put if it fails.
void QuicClientSession::TryAlternateNetworkOnPathDegrading() {
  net_log_.AddEntry(NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_PATH_DEGRADING);
  // Set ahead of the checks so that a refusal is recorded under this cause.
  current_migration_cause_ = MigrationCause::kOnPathDegrading;
  if (!config_.migrate_sessions_early) {
    RecordMigrationFailure(MigrationStatus::kPathDegradingNotEnabled,
                           "Migration on path degrading not enabled");
    return;
  }
  // Limits moves away from the default network alone; a session already elsewhere isn't held back.
  // With a limit of 1, the first successful probe raises the count to 1, and once the session is
  // back on the default network the next degrading signal stops here, until OnNetworkMadeDefault
  // resets the count.
  if (GetCurrentNetwork() == default_network_ &&
      current_migrations_to_non_default_network_on_path_degrading_ >=
          config_.max_migrations_to_non_default_network_on_path_degrading) {
    RecordMigrationFailure(
        MigrationStatus::kOnPathDegradingDisabled,
        "Exceeds maximum number of migrations on path degrading");
    return;
  }
  // A session made without a pool knows no other network.
  const NetworkHandle alternate =
      owner_ ? owner_->PickAlternateNetwork(GetCurrentNetwork())
             : kInvalidNetworkHandle;
  if (alternate == kInvalidNetworkHandle) {
    RecordMigrationFailure(MigrationStatus::kNoAlternateNetwork,
                           "No alternative network on path degrading");
    return;
  }
  RecordHandshakeStatusOnMigration();
  // Distinct from OneRttKeysAvailable, which RecordHandshakeStatusOnMigration reports just above:
  // probing here waits for the connection's own confirmation of the handshake.
  if (!connection()->IsHandshakeConfirmed()) {
    RecordMigrationFailure(MigrationStatus::kPathDegradingBeforeHandshakeConfirmed,
                           "Path degrading before handshake confirmed");
    return;
  }
  net_log_.BeginEventWithStringParams(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_TRIGGERED, "trigger",
      "PathDegrading");
  // The callback does nothing, because the outcome of the probe arrives through the result
  // delegate. It can't be left empty, as PostProbingResult checks for a callback.
  MaybeStartProbing(base::BindSingleUse([](ProbingResult) {}), alternate,
                    connection()->peer_address());
  net_log_.EndEvent(NetLogEventType::QUIC_CONNECTION_MIGRATION_TRIGGERED);
}

// Probes the same peer from a new socket, which gets a new local port. It calls StartProbing
// directly, so the checks for active streams and idle time are left to OnPortProbeSucceeded.
// StartProbing uses owner_ unchecked; OnPathDegrading has tested it before coming here.
void QuicClientSession::TryNewPortOnPathDegrading() {
  // FinishStartProbing picks the port migration delegate by this value, and the failure and
  // success events are chosen by it too.
  current_migration_cause_ = MigrationCause::kChangePortOnPathDegrading;
  if (!connection()->IsHandshakeConfirmed()) {
    RecordMigrationFailure(MigrationStatus::kPathDegradingBeforeHandshakeConfirmed,
                           "Path degrading before handshake confirmed");
    return;
  }
  if (migration_disabled_by_config_) {
    RecordMigrationFailure(MigrationStatus::kDisabledByConfig,
                           "Migration disabled by config");
    return;
  }
  net_log_.BeginEvent(NetLogEventType::QUIC_PORT_MIGRATION_TRIGGERED);
  StartProbing(base::BindSingleUse([](ProbingResult) {}), default_network_,
               connection()->peer_address());
  net_log_.EndEvent(NetLogEventType::QUIC_PORT_MIGRATION_TRIGGERED);
}

void QuicClientSession::OnServerPreferredAddressAvailable(
    const QuicSocketAddress& address) {
  if (!key_.proxy_chain.is_direct()) {
    // The tunnel's far end is the proxy: a new server address cannot be
    // reached through it.
    if (net_log_.IsCapturing()) {
      // Written to the log directly instead of through RecordMigrationFailure, which would also
      // add a histogram sample and clear the cause of a migration that may be under way.
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE, net_log_.source(),
          NetLogEventPhase::NONE,
          MigrationNetLogParams(
              connection()->ServerConnectionIdText(),
              "Ignored server preferred address received via proxied connection"));
    }
    return;
  }
  if (!config_.allow_server_preferred_address) return;
  // Makes FinishStartProbing hand the probe to the preferred address delegate, whose handler tells
  // the connection that the address is validated before it switches.
  current_migration_cause_ = MigrationCause::kOnServerPreferredAddressAvailable;
  net_log_.BeginEvent(NetLogEventType::QUIC_ON_SERVER_PREFERRED_ADDRESS_AVAILABLE);
  // Without a pool no socket can be made for the address.
  if (!owner_) return;
  StartProbing(base::BindSingleUse([](ProbingResult) {}), default_network_,
               address);
  net_log_.EndEvent(NetLogEventType::QUIC_START_VALIDATING_SERVER_PREFERRED_ADDRESS);
}

// Write and read errors --------------------------------------------------

int QuicClientSession::HandleWriteError(int error) {
  current_migration_cause_ = MigrationCause::kOnWriteError;
  RecordHandshakeStatusOnMigration();
  base::RecordHistogramSparse("Net.QuicSession.WriteError", -error);
  if (OneRttKeysAvailable())
    base::RecordHistogramSparse("Net.QuicSession.WriteError.HandshakeConfirmed",
                                -error);
  // Once a session with early migration has switched sockets, write errors are no longer passed to
  // the observers.
  if (packet_readers_.size() == 1 || !config_.migrate_sessions_early) {
    for (QuicConnectivityObserver* observer : connectivity_observers_)
      observer->ReportWriteError(this, GetCurrentNetwork(), error);
  }
  // These are the cases a new socket can't help or isn't permitted for. ERR_MSG_TOO_BIG concerns
  // the size of the packet and not the health of the path, so it is returned as it is.
  if (!key_.proxy_chain.is_direct() || error == ERR_MSG_TOO_BIG || !owner_ ||
      !config_.migrate_sessions_on_network_change || !OneRttKeysAvailable())
    return error;
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_WRITE_ERROR, "network",
      GetCurrentNetwork());
  // Migrate from the task loop, never inside the library's write; the
  // writer reports itself blocked meanwhile.
  task_runner_->PostTask(
      base::SourceLocation("HandleWriteError", kSessionFile, 0),
      base::BindSingleUse(&QuicClientSession::MigrateAfterWriteError,
                          weak_factory_.GetWeakHandle(), error,
                          connection()->writer()));
  // The failing socket is likely to report read errors too. OnReadError disregards those until
  // OnWriteUnblocked clears the flag; without it a read error could close the connection before
  // the posted migration has run.
  ignore_read_error_ = true;
  return ERR_IO_PENDING;
}

// Carries out the migration that HandleWriteError promised. Since the write was reported as
// pending, the paths through here either move the connection, wait for a network, or have it
// closed, apart from the first check, where another move has taken over.
void QuicClientSession::MigrateAfterWriteError(int error,
                                               QuicPacketWriter* writer) {
  // The writer pointer is compared but not dereferenced, as it may have been replaced since the
  // task was posted. A different writer means that the session has already switched, and the
  // pending flag means that MigrateToNetworkNow is about to.
  if (writer != connection()->writer() || pending_migrate_network_immediately_)
    return;
  // Kept for MigrationMetricsOnDisconnect, which relates the error to a disconnection that follows
  // it.
  most_recent_write_error_timestamp_ = tick_clock_->Now();
  most_recent_write_error_ = error;
  if (!owner_) {
    connection()->CloseConnection(QUIC_PACKET_WRITE_ERROR,
                                  "Write error with nulled stream factory",
                                  ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // Set again because other signals may have changed or cleared the cause between the failed write
  // and this task.
  current_migration_cause_ = MigrationCause::kOnWriteError;
  if (config_.migrate_idle_sessions) {
    // IdleMigrationPeriodExceeded has by now recorded the failure and asked for the session to be
    // closed.
    if (IdleMigrationPeriodExceeded()) return;
  } else if (!HasActiveRequestStreams()) {
    connection()->CloseConnection(QUIC_PACKET_WRITE_ERROR,
                                  "Write error for non-migratable session",
                                  ConnectionCloseBehavior::kSilentClose);
    return;
  }
  if (migration_disabled_by_config_) {
    RecordMigrationFailure(MigrationStatus::kDisabledByConfig,
                           "Migration disabled by config");
    connection()->CloseConnection(QUIC_PACKET_WRITE_ERROR,
                                  "Write error for non-migratable session",
                                  ConnectionCloseBehavior::kSilentClose);
    return;
  }
  const NetworkHandle alternate = owner_->PickAlternateNetwork(GetCurrentNetwork());
  if (alternate == kInvalidNetworkHandle) {
    RecordMigrationFailure(MigrationStatus::kNoAlternateNetwork,
                           "No alternate network found");
    // Recording cleared the cause, but the wait that follows still serves
    // the write error: a network that connects meanwhile counts as a
    // write-error migration.
    current_migration_cause_ = MigrationCause::kOnWriteError;
    OnNoNewNetwork();
    return;
  }
  // As with path degrading, the limit counts departures from the default network and is tested
  // only while the session is on it.
  if (GetCurrentNetwork() == default_network_ &&
      current_migrations_to_non_default_network_on_write_error_ >=
          config_.max_migrations_to_non_default_network_on_write_error) {
    RecordMigrationFailure(MigrationStatus::kOnWriteErrorDisabled,
                           "Exceeds maximum number of migrations on write error");
    connection()->CloseConnection(
        QUIC_PACKET_WRITE_ERROR,
        "Too many migrations for write error for the same network",
        ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // Counted when the attempt starts and not when it succeeds, so a failed move uses up the
  // allowance as well.
  ++current_migrations_to_non_default_network_on_write_error_;
  net_log_.BeginEventWithStringParams(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_TRIGGERED, "trigger",
      "WriteError");
  // While this is set, RetryMigrateBackToDefaultNetwork puts itself off, so that it doesn't probe
  // in the middle of this switch. FinishMigrateAfterWriteError clears it on both outcomes.
  pending_migrate_session_on_write_error_ = true;
  // Migrate is told not to close the session on error, since FinishMigrateAfterWriteError closes
  // the connection itself with a write error as the reason.
  Migrate(alternate, connection()->peer_address(),
          /*close_session_on_error=*/false,
          base::BindSingleUse(&QuicClientSession::FinishMigrateAfterWriteError,
                              weak_factory_.GetWeakHandle(), alternate));
  net_log_.EndEvent(NetLogEventType::QUIC_CONNECTION_MIGRATION_TRIGGERED);
}

void QuicClientSession::FinishMigrateAfterWriteError(NetworkHandle network,
                                                     MigrationResult result) {
  pending_migrate_session_on_write_error_ = false;
  if (result == MigrationResult::kFailure) {
    connection()->CloseConnection(QUIC_PACKET_WRITE_ERROR,
                                  "Write and subsequent migration failed",
                                  ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // Being off the default network is meant to be temporary, so a move elsewhere starts the
  // attempts to return, and a move onto it ends them.
  if (network != default_network_)
    StartMigrateBackToDefaultNetworkTimer(kMinRetryTimeForDefaultNetwork);
  else
    CancelMigrateBackTimer();
}

void QuicClientSession::OnWriteError(int error) { connection()->OnWriteError(error); }

// Runs when the writer can send again, both after an ordinary block and after a switch of sockets.
// Queued data goes out first; after a switch a ping follows if the writer is still free, so that
// the new path carries a packet even when nothing was queued.
void QuicClientSession::OnWriteUnblocked() {
  // The write trouble is over, so read errors on the current socket count again.
  ignore_read_error_ = false;
  connection()->OnCanWrite();
  if (send_packet_after_migration_) {
    // Cleared before the ping is sent, so that one switch gives at most one ping, even if sending
    // leads back here.
    send_packet_after_migration_ = false;
    if (!connection()->writer()->IsWriteBlocked()) SendPing();
  }
}

// Old readers stay in packet_readers_ after a switch, so errors can arrive from sockets that are
// no longer in use. An error closes the connection only if it comes from the newest reader's
// socket and no migration after a write error is pending.
bool QuicClientSession::OnReadError(int result,
                                    const DatagramClientSocket* socket) {
  base::RecordHistogramSparse("Net.QuicSession.ReadError.AnyNetwork", -result);
  if (socket != packet_readers_.back()->socket()) {
    // An old path or a probe: not this connection's concern.
    base::RecordHistogramSparse("Net.QuicSession.ReadError.OtherNetworks",
                                -result);
    return false;
  }
  if (ignore_read_error_) {
    base::RecordHistogramSparse("Net.QuicSession.ReadError.PendingMigration",
                                -result);
    return false;
  }
  base::RecordHistogramSparse("Net.QuicSession.ReadError.CurrentNetwork",
                              -result);
  if (OneRttKeysAvailable())
    base::RecordHistogramSparse(
        "Net.QuicSession.ReadError.CurrentNetwork.HandshakeConfirmed", -result);
  connection()->CloseConnection(QUIC_PACKET_READ_ERROR, NetErrorToName(result),
                                ConnectionCloseBehavior::kSilentClose);
  return false;
}

// Waiting for a network and moving now -------------------------------------

void QuicClientSession::OnNoNewNetwork() {
  wait_for_new_network_ = true;
  net_log_.AddEntry(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_WAITING_FOR_NEW_NETWORK);
  connection()->writer()->SetForceWriteBlocked(true);
  task_runner_->PostDelayedTask(
      base::SourceLocation("OnNoNewNetwork", kSessionFile, 0),
      base::BindSingleUse(&QuicClientSession::OnWaitForNetworkTimeout,
                          weak_factory_.GetWeakHandle(), packet_readers_.size()),
      kWaitTimeForNewNetwork);
}

// The number of readers tells whether a switch happened during the wait. If the task was posted
// with one reader and MigrateToSocket has since added a second, 1 differs from 2 and the task does
// nothing. A failed switch takes its reader away again, so the timeout still applies.
void QuicClientSession::OnWaitForNetworkTimeout(size_t num_readers) {
  // A migration since then added a reader: the wait is over.
  if (num_readers != packet_readers_.size()) return;
  net_log_.AddEntry(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE_WAITING_FOR_NETWORK);
  // Chosen before the result is recorded, because RecordMigrationResult resets the cause this
  // depends on.
  const int error = current_migration_cause_ == MigrationCause::kOnNetworkDisconnected
                        ? ERR_INTERNET_DISCONNECTED
                        : ERR_NETWORK_CHANGED;
  RecordMigrationResult(MigrationStatus::kTimeout);
  CloseSessionOnError(error, QUIC_CONNECTION_MIGRATION_NO_NEW_NETWORK,
                      ConnectionCloseBehavior::kSilentClose);
}

// Migrates without a probe, for cases in which the current path is lost or the session was
// waiting. Sessions that may not or need not move are closed instead of being left on a dead path.
void QuicClientSession::MigrateToNetworkNow(NetworkHandle network) {
  if (!config_.migrate_idle_sessions && !HasActiveRequestStreams()) {
    RecordMigrationFailure(MigrationStatus::kNoActiveStreams, "No active streams");
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS,
                             ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // The close has already been asked for when this returns true.
  if (config_.migrate_idle_sessions && IdleMigrationPeriodExceeded()) return;
  if (migration_disabled_by_config_) {
    RecordMigrationFailure(MigrationStatus::kDisabledByConfig,
                           "Migration disabled by config");
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_DISABLED_BY_CONFIG,
                             ConnectionCloseBehavior::kSilentClose);
    return;
  }
  if (network == GetCurrentNetwork()) {
    RecordMigrationFailure(MigrationStatus::kAlreadyMigrated,
                           "Already bound to new network");
    return;
  }
  // The connection is about to move to this very path, so a probe of it is no longer of use.
  CancelValidationOf(network, connection()->peer_address());
  // Keeps a write-error task that was posted earlier from starting a second migration while this
  // one waits for its socket.
  pending_migrate_network_immediately_ = true;
  Migrate(network, connection()->peer_address(), /*close_session_on_error=*/true,
          base::BindSingleUse(&QuicClientSession::FinishMigrateToNetworkNow,
                              weak_factory_.GetWeakHandle(), network));
}

void QuicClientSession::FinishMigrateToNetworkNow(NetworkHandle network,
                                                  MigrationResult result) {
  pending_migrate_network_immediately_ = false;
  // FinishMigrate was told to close the session on error, so for the failures it reports nothing
  // remains to be done.
  if (result == MigrationResult::kFailure) return;
  if (network == default_network_)
    CancelMigrateBackTimer();
  else
    StartMigrateBackToDefaultNetworkTimer(kMinRetryTimeForDefaultNetwork);
}

// Migrating back --------------------------------------------------------

void QuicClientSession::StartMigrateBackToDefaultNetworkTimer(
    base::TimeDelta delay) {
  // A series begun by a new default network keeps that cause, so that its result is recorded under
  // it; a series begun for another reason is recorded as migrating back.
  if (current_migration_cause_ != MigrationCause::kOnNetworkMadeDefault)
    current_migration_cause_ = MigrationCause::kOnMigrateBackToDefaultNetwork;
  // Also sets the retry count to zero, which makes the timeouts start again at one second.
  // FinishTryMigrateBackToDefaultNetwork avoids this method for that reason.
  CancelMigrateBackTimer();
  migrate_back_timer_.Start(
      base::SourceLocation("StartMigrateBackToDefaultNetworkTimer", kSessionFile, 0),
      delay,
      base::BindSingleUse(&QuicClientSession::RetryMigrateBackToDefaultNetwork,
                          weak_factory_.GetWeakHandle()));
}

void QuicClientSession::CancelMigrateBackTimer() {
  // The count and the timer belong together: a stopped series must not leave a long timeout behind
  // for the next one.
  retry_migrate_back_count_ = 0;
  migrate_back_timer_.Stop();
}

// Makes one attempt to return. The timeout it computes serves twice: as the measure of how long
// the session has been away, and as the wait until the next attempt, which
// FinishTryMigrateBackToDefaultNetwork schedules once the probe has been started.
void QuicClientSession::RetryMigrateBackToDefaultNetwork() {
  const int shift = retry_migrate_back_count_ % 64;
  // The largest whole number of seconds that fits a 64-bit count of microseconds:
  // 9,223,372,036,854.
  const int64_t max_seconds =
      std::numeric_limits<int64_t>::max() / base::TimeDelta::FromSeconds(1).InMicroseconds();
  // The timeout doubles with the retry count: counts 0, 1, 2 and 3 give 1, 2, 4 and 8 seconds. Two
  // to the power 43 still fits under max_seconds, but 44 doesn't, so from there the result is -1
  // and the longest possible delta is used. The test of shift comes first so that the shift isn't
  // evaluated for 63, where it would overflow.
  const int64_t seconds = shift >= 62 || (int64_t{1} << shift) > max_seconds
                              ? -1
                              : int64_t{1} << shift;
  const base::TimeDelta timeout =
      seconds < 0 ? base::TimeDelta::Max() : base::TimeDelta::FromSeconds(seconds);
  // A migration after a write error is still choosing the socket. The attempt is posted again and
  // looks afresh once that task has had its turn.
  if (pending_migrate_session_on_write_error_) {
    StartMigrateBackToDefaultNetworkTimer(base::TimeDelta());
    return;
  }
  if (GetCurrentNetwork() == default_network_) {
    CancelMigrateBackTimer();
    return;
  }
  // For example, with a limit of 100 seconds the attempt whose timeout is 64 seconds goes ahead
  // and the one with 128 gives up. The timer isn't started again, so the series ends here.
  if (config_.max_time_on_non_default_network < timeout) {
    // Too long away from the default network: finish the streams here and
    // take no new ones.
    NotifyFactoryOfSessionGoingAway();
    return;
  }
  // MaybeStartProbing requires a valid network. OnNetworkMadeDefault starts a new series when
  // there is a default network again.
  if (default_network_ == kInvalidNetworkHandle) return;
  net_log_.AddEventWithIntParams(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_ON_MIGRATE_BACK, "retry_count",
      retry_migrate_back_count_);
  // The callback learns whether a probe was started and not how it ended. A successful probe comes
  // back through OnMigrationProbeSucceeded, which stops the timer once the session is on the
  // default network.
  MaybeStartProbing(
      base::BindSingleUse(&QuicClientSession::FinishTryMigrateBackToDefaultNetwork,
                          weak_factory_.GetWeakHandle(), timeout),
      default_network_, connection()->peer_address());
}

void QuicClientSession::FinishTryMigrateBackToDefaultNetwork(
    base::TimeDelta timeout, ProbingResult result) {
  // A result other than kPending means that no new validation was started. The session then stops
  // trying to return and is reported as going away.
  if (result != ProbingResult::kPending) {
    NotifyFactoryOfSessionGoingAway();
    CancelMigrateBackTimer();
    return;
  }
  ++retry_migrate_back_count_;
  // Starts the timer directly to keep the retry count just raised. If the probe just started took
  // a timeout of 1 second, the next attempt comes after that second and computes 2.
  migrate_back_timer_.Start(
      base::SourceLocation("FinishTryMigrateBackToDefaultNetwork", kSessionFile, 0),
      timeout,
      base::BindSingleUse(&QuicClientSession::RetryMigrateBackToDefaultNetwork,
                          weak_factory_.GetWeakHandle()));
}

// Returns true when an idle session is too old to be worth moving, having recorded the failure and
// asked for the close; the caller then just has to stop. It returns false when idle sessions
// aren't migrated or streams are active, so callers check for active streams separately when
// migrate_idle_sessions is off.
bool QuicClientSession::IdleMigrationPeriodExceeded() {
  if (!config_.migrate_idle_sessions || HasActiveRequestStreams()) return false;
  const base::MonotonicTime now = tick_clock_->Now();
  // Clamped to zero if the last stream closed at or after the time just read, so the idle time
  // can't be negative.
  const base::TimeDelta idle = now > most_recent_stream_close_time_
                                   ? now - most_recent_stream_close_time_
                                   : base::TimeDelta();
  // Reaching the period exactly counts as exceeding it: with a period of 30 seconds, an idle time
  // of 30 returns true and 29 returns false.
  if (idle < config_.idle_migration_period) return false;
  RecordMigrationFailure(MigrationStatus::kIdleMigrationTimeout,
                         "Idle migration period exceeded");
  CloseSessionOnErrorLater(ERR_NETWORK_CHANGED, QUIC_NETWORK_IDLE_TIMEOUT,
                           ConnectionCloseBehavior::kSilentClose);
  return true;
}

// Recording -------------------------------------------------------------

base::DictValue MigrationNetLogParams(std::string_view connection_id,
                                      std::string_view reason) {
  base::DictValue dict;
  dict.SetStringView("connection_id", connection_id);
  if (!reason.empty()) dict.SetStringView("reason", reason);
  return dict;
}

base::DictValue ProbingFinishedNetLogParams(NetworkHandle network,
                                            const QuicSocketAddress& peer,
                                            bool is_success) {
  base::DictValue dict;
  dict.SetString("network", std::to_string(network));
  dict.SetString("peer address", peer.ToIPEndPoint().ToString());
  dict.SetBool("is_success", is_success);
  return dict;
}

// Logs under an event type that fits the cause, then adds the histogram sample. Afterwards the
// cause is kUnknown, so a caller that goes on acting for the same cause has to set it again, as
// MigrateAfterWriteError does before waiting.
void QuicClientSession::RecordMigrationFailure(MigrationStatus status,
                                               std::string_view reason) {
  if (net_log_.IsCapturing()) {
    NetLogEventType type = NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE;
    if (current_migration_cause_ == MigrationCause::kChangePortOnPathDegrading)
      type = NetLogEventType::QUIC_PORT_MIGRATION_FAILURE;
    if (current_migration_cause_ ==
        MigrationCause::kOnServerPreferredAddressAvailable)
      type = NetLogEventType::QUIC_FAILED_TO_VALIDATE_SERVER_PREFERRED_ADDRESS;
    net_log_.net_log()->AddEntryNow(
        type, net_log_.source(), NetLogEventPhase::NONE,
        MigrationNetLogParams(connection()->ServerConnectionIdText(), reason));
  }
  // Comes after the logging, which still needs the cause, and runs whether or not the log is
  // capturing.
  RecordMigrationResult(status);
}

// The counterpart of RecordMigrationFailure, with the same order: the event type is chosen while
// the cause is still known. Code that starts the migrate-back timer after this finds the cause
// cleared.
void QuicClientSession::RecordMigrationSuccess() {
  if (net_log_.IsCapturing()) {
    NetLogEventType type = NetLogEventType::QUIC_CONNECTION_MIGRATION_SUCCESS;
    if (current_migration_cause_ == MigrationCause::kChangePortOnPathDegrading)
      type = NetLogEventType::QUIC_PORT_MIGRATION_SUCCESS;
    if (current_migration_cause_ ==
        MigrationCause::kOnServerPreferredAddressAvailable)
      type = NetLogEventType::QUIC_SUCCESSFULLY_MIGRATED_TO_SERVER_PREFERRED_ADDRESS;
    net_log_.net_log()->AddEntryNow(
        type, net_log_.source(), NetLogEventPhase::NONE,
        MigrationNetLogParams(connection()->ServerConnectionIdText(), ""));
  }
  RecordMigrationResult(MigrationStatus::kSuccess);
}

void QuicClientSession::LogProbingFinished(NetworkHandle network,
                                           const QuicSocketAddress& peer,
                                           bool is_success) {
  if (!net_log_.IsCapturing()) return;
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::QUIC_SESSION_CONNECTIVITY_PROBING_FINISHED,
      net_log_.source(), NetLogEventPhase::NONE,
      ProbingFinishedNetLogParams(network, peer, is_success));
}

// Counts a finished attempt under its cause. Port and preferred address moves have a histogram of
// their own; other causes are added to a common one and to one that carries the name of the cause.
void QuicClientSession::RecordMigrationResult(MigrationStatus status) {
  const int sample = static_cast<int>(status);
  switch (current_migration_cause_) {
    case MigrationCause::kOnServerPreferredAddressAvailable:
      base::RecordHistogramExactLinear(
          "Net.QuicSession.OnServerPreferredAddressAvailable", sample, 16);
      break;
    case MigrationCause::kChangePortOnPathDegrading:
      base::RecordHistogramExactLinear("Net.QuicSession.PortMigration", sample,
                                       16);
      break;
    default:
      base::RecordHistogramExactLinear("Net.QuicSession.ConnectionMigration",
                                       sample, 16);
      base::RecordHistogramExactLinear(
          "Net.QuicSession.ConnectionMigration." +
              std::string(MigrationCauseName(current_migration_cause_)),
          sample, 16);
  }
  // Ends the attempt. Without this, a result that comes without a new signal would be credited to
  // the previous cause.
  current_migration_cause_ = MigrationCause::kUnknown;
}

// Reads the cause without clearing it, so it can be called at the start of an attempt whose result
// is recorded later. It has to come after the cause is set, or the sample goes to the wrong
// histogram.
void QuicClientSession::RecordHandshakeStatusOnMigration() {
  const bool confirmed = OneRttKeysAvailable();
  switch (current_migration_cause_) {
    case MigrationCause::kOnServerPreferredAddressAvailable:
      base::RecordHistogramBoolean(
          "Net.QuicSession.HandshakeStatusOnMigratingToServerPreferredAddress",
          confirmed);
      break;
    case MigrationCause::kChangePortOnPathDegrading:
      base::RecordHistogramBoolean(
          "Net.QuicSession.HandshakeStatusOnPortMigration", confirmed);
      break;
    default:
      base::RecordHistogramBoolean(
          "Net.QuicSession.HandshakeStatusOnConnectionMigration", confirmed);
      base::RecordHistogramBoolean(
          "Net.QuicSession.HandshakeStatusOnConnectionMigration." +
              std::string(MigrationCauseName(current_migration_cause_)),
          confirmed);
  }
}

// Measures whether the path was validated, which is separate from whether the switch that follows
// succeeds. Success handlers call it before RecordMigrationSuccess, while the cause is still set.
void QuicClientSession::RecordProbeResult(MigrationCause cause, bool success) {
  base::RecordHistogramBoolean("Net.QuicSession.PathValidationSuccess", success);
  base::RecordHistogramBoolean("Net.QuicSession.PathValidationSuccess." +
                                   std::string(MigrationCauseName(cause)),
                               success);
}

// Both the network and the peer have to match, so a probe of another network, or of another
// address on this network, is left running. Without a validation in progress nothing happens.
void QuicClientSession::CancelValidationOf(NetworkHandle network,
                                           const QuicSocketAddress& peer) {
  const auto* context =
      static_cast<const ProbePathContext*>(connection()->GetPathValidationContext());
  if (context && context->network() == network && context->peer_address() == peer)
    connection()->CancelPathValidation();
}

// Probing -----------------------------------------------------------------

void QuicClientSession::PostProbingResult(const base::SourceLocation& from,
                                          ProbingCallback callback,
                                          ProbingResult result) {
  CHECK(callback);
  task_runner_->PostTask(from,
                         base::BindSingleUse(std::move(callback), result));
}

// Applies the session-wide conditions before a probe that may lead to another network: a pool,
// enough activity, and migration not disabled by config. A refusal is reported through the
// callback in a posted task, so callers see the same order of events as for a probe that starts.
void QuicClientSession::MaybeStartProbing(ProbingCallback callback,
                                          NetworkHandle network,
                                          const QuicSocketAddress& peer) {
  if (!owner_) {
    PostProbingResult(Here("MaybeStartProbing"), std::move(callback),
                      ProbingResult::kDisabledWithIdleSession);
    return;
  }
  CHECK_NE(network, kInvalidNetworkHandle);
  if (!config_.migrate_idle_sessions && !HasActiveRequestStreams()) {
    RecordMigrationFailure(MigrationStatus::kNoActiveStreams, "No active streams");
    // The close is posted first so that the pool hears of it before the
    // callback could report the session going away.
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS,
                             ConnectionCloseBehavior::kSilentClose);
    PostProbingResult(Here("MaybeStartProbing"), std::move(callback),
                      ProbingResult::kDisabledWithIdleSession);
    return;
  }
  // The close was asked for inside the check, which leaves just the callback to answer.
  if (config_.migrate_idle_sessions && IdleMigrationPeriodExceeded()) {
    PostProbingResult(Here("MaybeStartProbing"), std::move(callback),
                      ProbingResult::kDisabledWithIdleSession);
    return;
  }
  if (migration_disabled_by_config_) {
    RecordMigrationFailure(MigrationStatus::kDisabledByConfig,
                           "Migration disabled by config");
    PostProbingResult(Here("MaybeStartProbing"), std::move(callback),
                      ProbingResult::kDisabledByConfig);
    return;
  }
  StartProbing(std::move(callback), network, peer);
}

// Gets a socket for the path and goes on in FinishStartProbing when it is connected. owner_ must
// not be null here; callers test it beforehand.
void QuicClientSession::StartProbing(ProbingCallback callback,
                                     NetworkHandle network,
                                     const QuicSocketAddress& peer) {
  const auto* context =
      static_cast<const ProbePathContext*>(connection()->GetPathValidationContext());
  // The same path is already being validated. That validation is left to finish, and no second
  // socket is opened for it.
  if (context && context->network() == network && context->peer_address() == peer) {
    PostProbingResult(Here("StartProbing"), std::move(callback),
                      ProbingResult::kDisabledByConfig);
    return;
  }
  std::unique_ptr<DatagramClientSocket> socket = owner_->CreateSocket(net_log_);
  // Taken before the call below, in which the socket's ownership moves into the callback. The
  // object itself doesn't move, so the pointer stays good; calling get() among the arguments could
  // come after the move and yield null.
  DatagramClientSocket* raw = socket.get();
  owner_->ConnectAndConfigureSocket(
      base::BindSingleUse(&QuicClientSession::FinishStartProbing,
                          weak_factory_.GetWeakHandle(), std::move(callback),
                          std::move(socket), network, peer),
      raw, peer.ToIPEndPoint(), network);
}

// Turns a connected socket into a context that can be validated and later switched to. Both
// ordinary probes and multi-port paths use it, which is what makes the casts to ProbePathContext
// elsewhere hold.
std::unique_ptr<QuicPathValidationContext> QuicClientSession::MakeProbePathContext(
    std::unique_ptr<DatagramClientSocket> socket, NetworkHandle network,
    const QuicSocketAddress& peer) {
  // Has to come before the socket is moved into the reader below.
  std::unique_ptr<QuicPacketWriter> writer = owner_->CreatePacketWriter(socket.get());
  IPEndPoint local;
  if (socket->GetLocalAddress(&local) != OK) local = IPEndPoint();
  auto reader = std::make_unique<QuicPacketReader>(
      std::move(socket), clock_, this, config_.yield_after_packets,
      config_.yield_after_duration, net_log_);
  // Reading starts before validation does, since the peer's response arrives on this new socket.
  reader->StartReading();
  // The session has one delegate for its probing writers, and it holds a single path, the one set
  // last. Write errors on a probe go to it and not to the session, so they fail the probe and
  // leave the connection's current path alone.
  probing_writer_delegate_->set_path(network, peer);
  writer->set_delegate(probing_writer_delegate_.get());
  return std::make_unique<ProbePathContext>(QuicSocketAddress::FromIPEndPoint(local),
                                            peer, network, std::move(writer),
                                            std::move(reader));
}

void QuicClientSession::FinishStartProbing(
    ProbingCallback callback, std::unique_ptr<DatagramClientSocket> socket,
    NetworkHandle network, QuicSocketAddress peer, int result) {
  // The failure is recorded under the current cause, which clears it. The callback gets a result
  // other than kPending, which ends a migrate-back series.
  if (result != OK) {
    RecordMigrationFailure(MigrationStatus::kInternalError,
                           "Socket configuration failed");
    PostProbingResult(Here("FinishStartProbing"), std::move(callback),
                      ProbingResult::kInternalError);
    return;
  }
  std::unique_ptr<QuicPathValidationContext> context =
      MakeProbePathContext(std::move(socket), network, peer);
  // The cause is read now and not when probing was requested, so a signal that came while the
  // socket was connecting can change the purpose.
  switch (current_migration_cause_) {
    case MigrationCause::kOnServerPreferredAddressAvailable:
      connection()->ValidatePath(
          std::move(context),
          std::make_unique<PreferredAddressProbeResultDelegate>(this),
          PathValidationReason::kServerPreferredAddressMigration);
      break;
    case MigrationCause::kChangePortOnPathDegrading:
      connection()->ValidatePath(
          std::move(context), std::make_unique<PortMigrationProbeResultDelegate>(this),
          PathValidationReason::kPortMigration);
      break;
    default:
      connection()->ValidatePath(
          std::move(context), std::make_unique<MigrationProbeResultDelegate>(this),
          PathValidationReason::kConnectionMigration);
  }
  // Pending says that validation has begun. Its outcome goes to the delegate chosen above.
  PostProbingResult(Here("FinishStartProbing"), std::move(callback),
                    ProbingResult::kPending);
}

// Reached from a failed validation and from write errors on a probing socket. In the second case
// the validation is still running, which is why it is cancelled here; in both the connection stays
// on its path.
void QuicClientSession::OnProbeFailed(NetworkHandle network,
                                      const QuicSocketAddress& peer) {
  LogProbingFinished(network, peer, false);
  RecordProbeResult(current_migration_cause_, false);
  CancelValidationOf(network, peer);
}

// Must run while the connection still has its old writer, thus before MigrateToSocket. If the
// switch then fails, StayOnCurrentWriter gives the old writer its delegate back.
void QuicClientSession::SwitchWriterDelegate(QuicPacketWriter* writer) {
  // Write errors on the old path are no longer this session's concern.
  connection()->writer()->set_delegate(nullptr);
  writer->set_delegate(this);
}

// Completes a probed move to another network, or back to the default one. Time has passed since
// the probe began, so activity and idle time are checked again before the switch.
void QuicClientSession::OnMigrationProbeSucceeded(
    NetworkHandle network, const QuicSocketAddress& peer,
    const QuicSocketAddress& self, std::unique_ptr<QuicPacketWriter> writer,
    std::unique_ptr<QuicPacketReader> reader) {
  LogProbingFinished(network, peer, true);
  if (network == kInvalidNetworkHandle) return;
  RecordProbeResult(current_migration_cause_, true);
  SwitchWriterDelegate(writer.get());
  // Done before the test for active streams, because resetting these may leave the session with
  // none.
  ResetStreamsBarredFromCellular();
  if (!config_.migrate_idle_sessions && !HasActiveRequestStreams()) {
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS,
                             ConnectionCloseBehavior::kSilentClose);
    return;
  }
  if (config_.migrate_idle_sessions && IdleMigrationPeriodExceeded()) return;
  // MigrateToSocket has recorded the specific reason by the time it returns false, so here just
  // the general outcome is noted.
  if (!MigrateToSocket(self, peer, std::move(reader), std::move(writer))) {
    base::RecordHistogramBoolean("Net.QuicSession.MigrateToSocketSuccess", false);
    net_log_.AddEntry(
        NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE_AFTER_PROBING);
    return;
  }
  base::RecordHistogramBoolean("Net.QuicSession.MigrateToSocketSuccess", true);
  net_log_.AddEventWithInt64Params(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_SUCCESS_AFTER_PROBING,
      "migrate_to_network", network);
  ++num_migrations_;
  RecordMigrationSuccess();
  // Arriving on the default network ends the migrate-back series, including its retry count.
  if (network == default_network_) {
    CancelMigrateBackTimer();
    return;
  }
  // Counted after the switch has succeeded, unlike the write-error count, and compared with its
  // limit in TryAlternateNetworkOnPathDegrading.
  ++current_migrations_to_non_default_network_on_path_degrading_;
  // A series already running is left alone, since starting it again would reset its retry count
  // and shorten its timeouts.
  if (!migrate_back_timer_.IsRunning()) {
    current_migration_cause_ = MigrationCause::kOnMigrateBackToDefaultNetwork;
    StartMigrateBackToDefaultNetworkTimer(kMinRetryTimeForDefaultNetwork);
  }
}

// Completes a move to a new local port. The network stays the same, so neither the migrate-back
// timer nor the count of moves off the default network is touched.
void QuicClientSession::OnPortProbeSucceeded(
    NetworkHandle network, const QuicSocketAddress& peer,
    const QuicSocketAddress& self, std::unique_ptr<QuicPacketWriter> writer,
    std::unique_ptr<QuicPacketReader> reader) {
  LogProbingFinished(network, peer, true);
  RecordProbeResult(current_migration_cause_, true);
  SwitchWriterDelegate(writer.get());
  // The first check of activity for a port move, as TryNewPortOnPathDegrading doesn't go through
  // MaybeStartProbing.
  if (!config_.migrate_idle_sessions && !HasActiveRequestStreams()) {
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS,
                             ConnectionCloseBehavior::kSilentClose);
    return;
  }
  if (config_.migrate_idle_sessions && IdleMigrationPeriodExceeded()) return;
  const bool moved = MigrateToSocket(self, peer, std::move(reader), std::move(writer));
  base::RecordHistogramBoolean("Net.QuicSession.MigrateToSocketSuccess", moved);
  if (!moved) {
    net_log_.AddEntry(
        NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE_AFTER_PROBING);
    return;
  }
  ++num_migrations_;
  RecordMigrationSuccess();
}

// Switches to the address the server asked for. Unlike the other two handlers it doesn't look at
// active streams or idle time, so an idle session moves as well.
void QuicClientSession::OnPreferredAddressProbeSucceeded(
    NetworkHandle network, const QuicSocketAddress& peer,
    const QuicSocketAddress& self, std::unique_ptr<QuicPacketWriter> writer,
    std::unique_ptr<QuicPacketReader> reader) {
  LogProbingFinished(network, peer, true);
  RecordProbeResult(current_migration_cause_, true);
  // The connection is told before MigrateToSocket asks it to change its path to that address.
  connection()->OnServerPreferredAddressValidated();
  SwitchWriterDelegate(writer.get());
  const bool moved = MigrateToSocket(self, peer, std::move(reader), std::move(writer));
  base::RecordHistogramBoolean("Net.QuicSession.MigrateToSocketSuccess", moved);
  if (!moved) {
    net_log_.AddEntry(
        NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE_AFTER_PROBING);
    return;
  }
  ++num_migrations_;
  RecordMigrationSuccess();
}

// Multi-port paths ---------------------------------------------------------

void QuicClientSession::CreateMultiPortPathContext(
    std::unique_ptr<MultiPortPathContextObserver> observer) {
  // A proxied session never switches sockets, so it keeps no second path.
  if (!owner_ || !key_.proxy_chain.is_direct()) return;
  std::unique_ptr<DatagramClientSocket> socket = owner_->CreateSocket(net_log_);
  if (!socket) return;
  DatagramClientSocket* raw = socket.get();
  const IPEndPoint peer = connection()->peer_address().ToIPEndPoint();
  // The asynchronous way keeps the observer and the socket alive inside the callback; the other
  // configures the socket in place and calls the same finishing method directly.
  if (config_.async_multi_port_path) {
    owner_->ConnectAndConfigureSocket(
        base::BindSingleUse(&QuicClientSession::FinishMultiPortPathContext,
                            weak_factory_.GetWeakHandle(), std::move(observer),
                            std::move(socket)),
        raw, peer, default_network_);
    return;
  }
  if (owner_->ConfigureSocket(raw, peer, default_network_) != OK) return;
  FinishMultiPortPathContext(std::move(observer), std::move(socket), OK);
}

void QuicClientSession::FinishMultiPortPathContext(
    std::unique_ptr<MultiPortPathContextObserver> observer,
    std::unique_ptr<DatagramClientSocket> socket, int result) {
  if (result != OK) return;
  observer->OnMultiPortPathContextAvailable(MakeProbePathContext(
      std::move(socket), default_network_, connection()->peer_address()));
}

// Moves the connection to the path prepared earlier. It sets no cause and records no migration
// result, only whether the switch of sockets worked.
void QuicClientSession::SwitchToMultiPortPath(
    std::unique_ptr<QuicPathValidationContext> context) {
  auto* probe = static_cast<ProbePathContext*>(context.get());
  // Held in a local variable because SwitchWriterDelegate needs the writer before its ownership
  // passes to MigrateToSocket. The context outlives the call, so the addresses read from it remain
  // valid.
  std::unique_ptr<QuicPacketWriter> writer = probe->ReleaseWriter();
  SwitchWriterDelegate(writer.get());
  const bool moved = MigrateToSocket(probe->self_address(), probe->peer_address(),
                                     probe->ReleaseReader(), std::move(writer));
  base::RecordHistogramBoolean("Net.QuicSession.MigrateToSocketSuccess", moved);
  if (moved) ++num_migrations_;
}

// Switching sockets -------------------------------------------------------

void QuicClientSession::PostMigrationResult(const base::SourceLocation& from,
                                            MigrationCallback callback,
                                            MigrationResult result) {
  task_runner_->PostTask(
      from,
      base::BindSingleUse(&QuicClientSession::RunMigrationCallback,
                          weak_factory_.GetWeakHandle(), std::move(callback),
                          result));
}

void QuicClientSession::RunMigrationCallback(MigrationCallback callback,
                                             MigrationResult result) {
  CHECK(callback);
  std::move(callback).Run(result);
}

// Starts a switch without validating the path first. The outcome reaches the callback in a later
// task, whether the attempt ends here or in FinishMigrate. With close_session_on_error set, the
// session is also closed on failures after the pool has been found; otherwise the callback has to
// deal with them.
void QuicClientSession::Migrate(NetworkHandle network,
                                const QuicSocketAddress& peer,
                                bool close_session_on_error,
                                MigrationCallback callback) {
  // The pair tells a failed or unfinished attempt from a successful one: the second flag becomes
  // true only in FinishMigrate after the switch.
  connection_migration_attempted_ = true;
  connection_migration_successful_ = false;
  if (!owner_) {
    PostMigrationResult(Here("Migrate"), std::move(callback),
                        MigrationResult::kFailure);
    return;
  }
  if (network != kInvalidNetworkHandle) {
    // As in OnMigrationProbeSucceeded, these resets come before the test for active streams, which
    // they can affect.
    ResetStreamsBarredFromCellular();
    if (!config_.migrate_idle_sessions && !HasActiveRequestStreams()) {
      PostMigrationResult(Here("Migrate"), std::move(callback),
                          MigrationResult::kFailure);
      if (close_session_on_error)
        CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                                 QUIC_CONNECTION_MIGRATION_NO_MIGRATABLE_STREAMS,
                                 ConnectionCloseBehavior::kSilentClose);
      return;
    }
  }
  std::unique_ptr<DatagramClientSocket> socket = owner_->CreateSocket(net_log_);
  DatagramClientSocket* raw = socket.get();
  // Holds packets back on the old path while the new socket connects. FinishMigrate lifts this if
  // the session has to stay; after a switch the new writer has a block of its own.
  connection()->writer()->SetForceWriteBlocked(true);
  owner_->ConnectAndConfigureSocket(
      base::BindSingleUse(&QuicClientSession::FinishMigrate,
                          weak_factory_.GetWeakHandle(), std::move(socket), peer,
                          close_session_on_error, std::move(callback)),
      raw, peer.ToIPEndPoint(), network);
}

// Builds a reader and writer on the connected socket and switches to them. The two ways to fail, a
// socket that couldn't be configured and a refused switch, both unblock the old writer and report
// through the callback.
void QuicClientSession::FinishMigrate(std::unique_ptr<DatagramClientSocket> socket,
                                      QuicSocketAddress peer,
                                      bool close_session_on_error,
                                      MigrationCallback callback, int result) {
  if (result != OK) {
    RecordMigrationFailure(MigrationStatus::kInternalError,
                           "Socket configuration failed");
    connection()->writer()->SetForceWriteBlocked(false);
    PostMigrationResult(Here("FinishMigrate"), std::move(callback),
                        MigrationResult::kFailure);
    if (close_session_on_error)
      CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                               QUIC_CONNECTION_MIGRATION_INTERNAL_ERROR,
                               ConnectionCloseBehavior::kSilentClose);
    return;
  }
  // The writer is made from the raw socket before the reader takes ownership of it.
  std::unique_ptr<QuicPacketWriter> writer = owner_->CreatePacketWriter(socket.get());
  IPEndPoint local;
  if (socket->GetLocalAddress(&local) != OK) local = IPEndPoint();
  auto reader = std::make_unique<QuicPacketReader>(
      std::move(socket), clock_, this, config_.yield_after_packets,
      config_.yield_after_duration, net_log_);
  reader->StartReading();
  SwitchWriterDelegate(writer.get());
  if (MigrateToSocket(QuicSocketAddress::FromIPEndPoint(local), peer,
                      std::move(reader), std::move(writer))) {
    connection_migration_successful_ = true;
    RecordMigrationSuccess();
    PostMigrationResult(Here("FinishMigrate"), std::move(callback),
                        MigrationResult::kSuccess);
    return;
  }
  // The session stays where it was; its writer was held blocked for the
  // switch.
  connection()->writer()->SetForceWriteBlocked(false);
  PostMigrationResult(Here("FinishMigrate"), std::move(callback),
                      MigrationResult::kFailure);
  if (close_session_on_error)
    CloseSessionOnErrorLater(ERR_NETWORK_CHANGED,
                             QUIC_CONNECTION_MIGRATION_TOO_MANY_CHANGES,
                             ConnectionCloseBehavior::kSilentClose);
}

// Makes the new reader and writer the connection's own, for immediate and probed moves alike. On
// false the failure has been recorded, the old writer has its delegate back, and the new reader
// and writer are gone. On true the path has changed, but writing waits for
// ResumeWritingOnNewSocket.
bool QuicClientSession::MigrateToSocket(const QuicSocketAddress& self,
                                        const QuicSocketAddress& peer,
                                        std::unique_ptr<QuicPacketReader> reader,
                                        std::unique_ptr<QuicPacketWriter> writer) {
  // A proxied session never moves: its packets have no path of their own.
  CHECK(key_.proxy_chain.is_direct()) << "session_key_.proxy_chain().is_direct()";
  // Readers of earlier paths are kept, so their number grows with each switch; once five are held,
  // a further one is refused. With migration on network change this limit doesn't apply.
  if (!config_.migrate_sessions_on_network_change &&
      packet_readers_.size() >= kMaxReadersPerQuicSession) {
    RecordMigrationFailure(MigrationStatus::kTooManyChanges, "Too many changes");
    StayOnCurrentWriter();
    return false;
  }
  // Added before the path changes, so that during MigratePath the last reader is the one of the
  // new path, which GetCurrentNetwork and OnReadError rely on.
  packet_readers_.push_back(std::move(reader));
  // Keeps the connection from sending on the new socket while MigratePath is still at work; the
  // task posted below lifts the block.
  writer->SetForceWriteBlocked(true);
  // The payload is withdrawn before the path changes and registered again right after, whether or
  // not the move succeeded.
  UnregisterConnectionClosePayload();
  const bool moved = connection()->MigratePath(self, peer, std::move(writer));
  RegisterConnectionClosePayload();
  // A move needs a server connection ID that hasn't been used yet, so that the paths can't be
  // linked by their ID. Failure here is recorded as a lack of one.
  if (!moved) {
    RecordMigrationFailure(MigrationStatus::kNoUnusedConnectionId,
                           "No unused server connection ID");
    // The last reader must stay the one of the path in use.
    packet_readers_.pop_back();
    StayOnCurrentWriter();
    return false;
  }
  // Writing resumes only after the current call stack has unwound.
  task_runner_->PostTask(
      Here("MigrateToSocket"),
      base::BindSingleUse(&QuicClientSession::ResumeWritingOnNewSocket,
                          weak_factory_.GetWeakHandle()));
  return true;
}

void QuicClientSession::StayOnCurrentWriter() {
  // The caller took the delegate away in view of a switch that did not
  // happen: without it the writer still in use would report neither a
  // finished write nor a failed one, and the connection would wait on it.
  connection()->writer()->set_delegate(this);
}

void QuicClientSession::ResumeWritingOnNewSocket() {
  // Set before the block is lifted, so that OnWriteUnblocked finds the flag even if the writer
  // calls it from within the next line.
  send_packet_after_migration_ = true;
  connection()->writer()->SetForceWriteBlocked(false);
}

// Cancels the active streams that don't permit cellular use, ahead of a move to another network.
// The cast relies on the active streams of a client session being QuicClientStreamBase objects.
void QuicClientSession::ResetStreamsBarredFromCellular() {
  for (QuicSpdyStream* stream : ActiveStreams()) {
    if (!static_cast<QuicClientStreamBase*>(stream)->CanMigrateToCellularNetwork())
      stream->Reset(QUIC_STREAM_CANCELLED);
  }
}

// The probing writers' delegate -------------------------------------------

int QuicClientSession::ProbingWriterDelegate::HandleWriteError(int error) {
  session_->task_runner_->PostTask(
      base::SourceLocation("HandleWriteError", kSessionFile, 0),
      base::BindSingleUse(&ProbingWriterDelegate::NotifySessionProbeFailed,
                          weak_factory_.GetWeakHandle(), network_));
  return error;
}

// Reports the probe as failed at once, using the path last given to set_path.
void QuicClientSession::ProbingWriterDelegate::OnWriteError(int /*error*/) {
  session_->OnProbeFailed(network_, peer_);
}

void QuicClientSession::ProbingWriterDelegate::NotifySessionProbeFailed(
    NetworkHandle network) {
  // The peer address current when the task runs.
  session_->OnProbeFailed(network, peer_);
}

}  // namespace net
