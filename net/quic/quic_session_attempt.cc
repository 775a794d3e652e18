/*
 * Runs a connection attempt as a small state machine: create a session, start reading, do the
 * crypto handshake, then confirm the result with the pool. Start enters DoLoop, and a step that
 * cannot finish at once returns ERR_IO_PENDING; OnCreateSessionComplete or OnCryptoConnectComplete
 * later re-enters the loop at the state kept in next_state_. The session is held only through a
 * weak handle, so it can vanish between steps and is looked up again before use. Confirmation may
 * start over on another network, or swap the new session for one the pool already has.
 */
#include "net/quic/quic_session_attempt.h"

#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/pools/pool_peers.h"

namespace net {

// While this is off, direct attempts create their session synchronously; proxied attempts do not
// consult it when creating theirs.
constinit const base::Feature kAsyncQuicSession{"AsyncQuicSession",
                                                base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// Where a connect failed, for "Net.QuicStreamFactory.DoConnectFailureLocation".
enum class ConnectFailureLocation : int32_t {
  // These numbers are what the histogram stores, so a new location needs a new value and a larger
  // kMax.
  kStartReadingAsync = 0,
  kStartReadingSync = 1,
  kCreateSessionAsync = 2,
  kCreateSessionSync = 3,
  kCryptoConnectSync = 4,
  kCryptoConnectAsync = 5,
  kMax = 6,
};

// kMax is the exclusive upper bound: locations 0 to 5 each get their own bucket.
void RecordConnectFailure(ConnectFailureLocation location) {
  base::RecordHistogramExactLinear(
      "Net.QuicStreamFactory.DoConnectFailureLocation",
      static_cast<int32_t>(location),
      static_cast<int32_t>(ConnectFailureLocation::kMax));
}

// Connection types are 0 (unknown) to 8 (5G).
constexpr int32_t kConnectionTypeBoundary = 9;

// These are errors that a different network path may avoid. Others, such as an invalid proof,
// would be expected to repeat there, so they end the attempt.
bool IsRetryableBeforeHandshake(QuicErrorCode error) {
  return error == QUIC_NETWORK_IDLE_TIMEOUT ||
         error == QUIC_PACKET_WRITE_ERROR || error == QUIC_HANDSHAKE_TIMEOUT;
}

}  // namespace

// The initialisers already call the delegate, so its pool and key must be ready before it
// constructs an attempt. Whether confirmation is required is decided here once and also holds for
// a retry on another network.
QuicSessionAttempt::QuicSessionAttempt(
    QuicSessionAttemptDelegate* delegate, IPEndPoint endpoint,
    EndpointMetadata metadata,
    QuicVersion version, int cert_verify_flags, base::MonotonicTime dns_start,
    base::MonotonicTime dns_end,
    bool retry_on_alternate_network_before_handshake, bool use_dns_aliases,
    std::set<std::string> dns_aliases,
    std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
    SessionCreationInitiator session_creation_initiator,
    std::optional<HttpRequestInfoOptionalRecord> optional_record)
    : delegate_(delegate),
      start_time_(delegate->GetQuicSessionPool()->tick_clock()->Now()),
      endpoint_(std::move(endpoint)),
      metadata_(std::move(metadata)),
      proxied_(false),
      version_(version),
      cert_verify_flags_(cert_verify_flags),
      dns_start_(dns_start),
      dns_end_(dns_end),
      require_confirmation_(delegate->GetQuicSessionPool()->WasQuicRecentlyBroken(
          delegate->GetKey().session_key)),
      retry_on_alternate_network_before_handshake_(
          retry_on_alternate_network_before_handshake),
      use_dns_aliases_(use_dns_aliases),
      dns_aliases_(std::move(dns_aliases)),
      crypto_config_(std::move(crypto_config)),
      session_creation_initiator_(session_creation_initiator),
      optional_record_(std::move(optional_record)) {
  CHECK(delegate_) << "an attempt has an owner";
}

// The DNS times stay unset, as no host was resolved. The retry flag is fixed to false because
// proxy_stream_ is handed over when the session is created, so there would be no stream left for a
// second one.
QuicSessionAttempt::QuicSessionAttempt(
    QuicSessionAttemptDelegate* delegate, IPEndPoint local_endpoint,
    IPEndPoint proxy_peer_endpoint, QuicVersion version,
    int cert_verify_flags,
    std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream,
    const HttpUserAgentSettings* http_user_agent_settings,
    SessionCreationInitiator session_creation_initiator,
    std::optional<HttpRequestInfoOptionalRecord> optional_record)
    : delegate_(delegate),
      start_time_(delegate->GetQuicSessionPool()->tick_clock()->Now()),
      endpoint_(std::move(proxy_peer_endpoint)),
      local_endpoint_(std::move(local_endpoint)),
      proxied_(true),
      version_(version),
      cert_verify_flags_(cert_verify_flags),
      require_confirmation_(delegate->GetQuicSessionPool()->WasQuicRecentlyBroken(
          delegate->GetKey().session_key)),
      retry_on_alternate_network_before_handshake_(false),
      use_dns_aliases_(false),
      proxy_stream_(std::move(proxy_stream)),
      http_user_agent_settings_(http_user_agent_settings),
      session_creation_initiator_(session_creation_initiator),
      optional_record_(std::move(optional_record)) {
  CHECK(delegate_) << "an attempt has an owner";
}

// An attempt dropped midway still closes its log event, which needs the delegate to be alive here.
// The session is not closed, since only a weak handle to it is held.
QuicSessionAttempt::~QuicSessionAttempt() {
  if (connect_event_open_) EndConnectEvent(ERR_ABORTED);
}

// Several paths reach this, some of them in sequence; the flag makes every call after the first a
// no-op until a new creation opens the event again.
void QuicSessionAttempt::EndConnectEvent(int rv) {
  if (!connect_event_open_) return;
  connect_event_open_ = false;
  SourcedNetLog net_log = delegate_->GetNetLog();
  net_log.EndEventWithNetErrorCode(NetLogEventType::QUIC_SESSION_POOL_JOB_CONNECT,
                                   rv);
}

int QuicSessionAttempt::Start(NetCompletionCallback callback) {
  CHECK(next_state_ == State::kNone) << "an attempt starts once";
  next_state_ = State::kCreateSession;
  const int rv = DoLoop(OK);
  // The callback is kept only when the result is still to come; a synchronous result is returned
  // and the callback is discarded without running.
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

QuicClientSession* QuicSessionAttempt::session() const { return session_.get(); }

// A live session gives current values; otherwise the values saved when it was dropped are used,
// which are zero if nothing was saved.
void QuicSessionAttempt::PopulateNetErrorDetails(
    NetErrorDetails* details) const {
  if (QuicClientSession* session = session_.get()) {
    details->connection_info =
        ConnectionInfoFromQuicVersion(session->connection()->version());
    details->quic_connection_error = session->connection()->error();
    return;
  }
  details->connection_info = saved_connection_info_;
  details->quic_connection_error = saved_quic_error_;
}

// An error does not stop the loop by itself: it is passed to the next state, which does the
// cleanup. For example, when creation returns OK and the handshake is pending, the loop leaves
// with next_state_ at kConfirmConnection, and OnCryptoConnectComplete resumes there with the
// handshake's result.
int QuicSessionAttempt::DoLoop(int rv) {
  CHECK(!in_loop_) << "the attempt's loop is not re-entered";
  CHECK(rv != ERR_IO_PENDING);
  CHECK(next_state_ != State::kNone);
  in_loop_ = true;
  do {
    // Taking the state and resetting it to kNone means a step that sets no successor ends the
    // loop.
    const State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kCreateSession:
        rv = DoCreateSession();
        break;
      case State::kCreateSessionComplete:
        rv = DoCreateSessionComplete(rv);
        break;
      case State::kCryptoConnect:
        rv = DoCryptoConnect(rv);
        break;
      case State::kConfirmConnection:
        rv = DoConfirmConnection(rv);
        break;
      case State::kNone:
        CHECK(false) << "no state to run";
    }
  } while (next_state_ != State::kNone && rv != ERR_IO_PENDING);
  in_loop_ = false;
  return rv;
}

int QuicSessionAttempt::DoCreateSession() {
  // Reset for each session, so after a retry the connection times measure the second session,
  // while start_time_ still covers the whole attempt.
  session_creation_time_ = pool()->tick_clock()->Now();
  // Set before the pool is called, because OnCreateSessionComplete checks for this state when the
  // session arrives later.
  next_state_ = State::kCreateSessionComplete;
  SourcedNetLog net_log = delegate_->GetNetLog();
  // A retry arrives here with its first event already ended, so each created session gets its own
  // BEGIN and END pair.
  if (!connect_event_open_) {
    net_log.AddEntryWithBoolParams(NetLogEventType::QUIC_SESSION_POOL_JOB_CONNECT,
                                   NetLogEventPhase::BEGIN,
                                   "require_confirmation", require_confirmation_);
    connect_event_open_ = true;
  }
  // The session itself comes only through OnCreateSessionComplete; the return value carries no
  // pointer. The callback is bound to a weak handle, so it is dropped if the attempt is destroyed
  // first.
  if (is_proxied()) {
    const std::string user_agent =
        http_user_agent_settings_ ? http_user_agent_settings_->GetUserAgent()
                                  : std::string();
    network_ = kInvalidNetworkHandle;
    const int rv = pool()->CreateSessionOnProxyStream(
        base::BindSingleUse(&QuicSessionAttempt::OnCreateSessionComplete,
                            weak_factory_.GetWeakHandle()),
        delegate_->GetKey(), version_, cert_verify_flags_,
        require_confirmation_, local_endpoint_, endpoint_,
        std::move(proxy_stream_), user_agent,
        net_log, session_creation_initiator_, optional_record_);
    if (rv == ERR_QUIC_PROTOCOL_ERROR)
      RecordConnectFailure(ConnectFailureLocation::kCreateSessionSync);
    return rv;
  }
  if (base::IsFeatureEnabled(kAsyncQuicSession)) {
    // The session comes to OnCreateSessionComplete; nothing is recorded
    // here.
    return pool()->CreateSessionAsync(
        base::BindSingleUse(&QuicSessionAttempt::OnCreateSessionComplete,
                            weak_factory_.GetWeakHandle()),
        delegate_->GetKey(), version_, cert_verify_flags_, endpoint_,
        require_confirmation_, dns_start_, dns_end_, net_log, network_,
        session_creation_initiator_, optional_record_, metadata_);
  }
  // The network goes in by address so that the pool can report the one it used; on a retry it
  // already holds the alternate network. The asynchronous path passes it by value and gets it back
  // in the callback.
  QuicClientSession* session = nullptr;
  const int rv = pool()->CreateSessionSync(
      delegate_->GetKey(), version_, cert_verify_flags_, endpoint_,
      require_confirmation_, dns_start_, dns_end_, net_log, &session,
      &network_, session_creation_initiator_, optional_record_, metadata_);
  if (rv == OK) SetSession(session);
  if (rv == ERR_QUIC_PROTOCOL_ERROR)
    RecordConnectFailure(ConnectFailureLocation::kCreateSessionSync);
  return rv;
}

// Null resets the handle, which forgets the session without closing it.
void QuicSessionAttempt::SetSession(QuicClientSession* session) {
  session_ = session ? session->GetWeakHandle()
                     : base::WeakHandle<QuicClientSession>();
}

int QuicSessionAttempt::DoCreateSessionComplete(int rv) {
  // Set for failures too: it says that creation has ended, not that it succeeded.
  session_creation_finished_ = true;
  if (rv != OK) {
    CHECK(!session_.get()) << "a failed creation leaves no session";
    EndConnectEvent(rv);
    return rv;
  }
  // Set before the checks so that the errors returned below still pass through DoCryptoConnect,
  // which ends the log event and drops the session.
  next_state_ = State::kCryptoConnect;
  QuicClientSession* session = session_.get();
  if (!session || !session->connection()->connected())
    return ERR_CONNECTION_CLOSED;
  session->StartReadingAll();
  // Reading can process packets that close or destroy the session, so the weak handle has to be
  // tested before the raw pointer is used again.
  if (!session_.get() || !session->connection()->connected()) {
    RecordConnectFailure(base::IsFeatureEnabled(kAsyncQuicSession)
                             ? ConnectFailureLocation::kStartReadingAsync
                             : ConnectFailureLocation::kStartReadingSync);
    return ERR_QUIC_PROTOCOL_ERROR;
  }
  return OK;
}

int QuicSessionAttempt::DoCryptoConnect(int rv) {
  // No next state is set on this path, so the loop ends with the error.
  if (rv != OK) {
    EndConnectEvent(rv);
    DropSession();
    return rv;
  }
  next_state_ = State::kConfirmConnection;
  QuicClientSession* session = session_.get();
  rv = session->CryptoConnect(base::BindSingleUse(
      &QuicSessionAttempt::OnCryptoConnectComplete,
      weak_factory_.GetWeakHandle()));
  // Records only handshakes that finished within the call, successful or not; a pending one is
  // timed in OnCryptoConnectComplete.
  if (rv != ERR_IO_PENDING) {
    base::RecordHistogramTimes(
        "Net.QuicSession.ValidConnectionTime",
        pool()->tick_clock()->Now() - session_creation_time_);
  }
  // A rejected certificate proof gets its own net error and is therefore not counted as a connect
  // failure location.
  if (!session->connection()->connected() &&
      session->connection()->error() == QUIC_PROOF_INVALID) {
    rv = ERR_QUIC_HANDSHAKE_FAILED;
  } else if (rv == ERR_QUIC_PROTOCOL_ERROR) {
    RecordConnectFailure(ConnectFailureLocation::kCryptoConnectSync);
  }
  // The loop still goes on to DoConfirmConnection with this error. The session is forgotten by
  // then, so the retry branch there is skipped and the error is logged and returned.
  if (rv != OK && rv != ERR_IO_PENDING) CloseSessionAfterSyncFailure(rv);
  return rv;
}

void QuicSessionAttempt::CloseSessionAfterSyncFailure(int net_error) {
  QuicClientSession* session = session_.get();
  if (!session) return;
  // Must come before the close, after which the connection can no longer be asked for its version
  // and error.
  SaveErrorDetails(*session);
  // No connect callback is pending, so the close cannot reach back into
  // this attempt; it destroys the session and takes it out of the pool.
  session->CloseSessionOnError(net_error, QUIC_INTERNAL_ERROR,
                               ConnectionCloseBehavior::kSendConnectionClosePacket);
  SetSession(nullptr);
}

int QuicSessionAttempt::DoConfirmConnection(int rv) {
  // A proxied attempt resolved no host.
  if (!is_proxied()) {
    base::RecordHistogramTimes(
        "Net.QuicSession.TimeFromResolveHostToConfirmConnection",
        pool()->tick_clock()->Now() - dns_start_);
  }
  // Ended before the retry decision, so a second session logs a fresh event.
  EndConnectEvent(rv);
  if (require_confirmation_)
    base::RecordHistogramBoolean("Net.QuicSession.ConnectAfterBroken", rv == OK);

  QuicClientSession* session = session_.get();
  // A retry needs a session that failed on the default network, before one-RTT keys existed, with
  // an error that another path may avoid. While the default network stays the same, a second pass
  // fails the network test and cannot retry again.
  if (retry_on_alternate_network_before_handshake_ && session &&
      !session->OneRttKeysAvailable() && network_ == pool()->default_network() &&
      IsRetryableBeforeHandshake(session->connection()->error())) {
    const NetworkHandle alternate = pool()->FindAlternateNetwork(network_);
    // With no alternate network this stays false, and the failure is handled below like that of
    // any attempt that was not retried.
    connection_retried_ = alternate != kInvalidNetworkHandle;
    base::RecordHistogramBoolean(
        "Net.QuicStreamFactory.AttemptMigrationBeforeHandshake",
        connection_retried_);
    base::RecordHistogramExactLinear(
        "Net.QuicStreamFactory.AttemptMigrationBeforeHandshake.FailedConnectionType",
        NetworkChangeNotifier::ConnectionTypeOfNetwork(pool()->default_network()),
        kConnectionTypeBoundary);
    if (connection_retried_) {
      base::RecordHistogramExactLinear(
          "Net.QuicStreamFactory.MigrationBeforeHandshake.NewConnectionType",
          NetworkChangeNotifier::ConnectionTypeOfNetwork(alternate),
          kConnectionTypeBoundary);
      SourcedNetLog net_log = delegate_->GetNetLog();
      net_log.AddEntry(NetLogEventType::QUIC_SESSION_POOL_JOB_RETRY_ON_ALTERNATE_NETWORK);
      // Members are still used after this call, so the owner must not destroy the attempt from it.
      delegate_->OnConnectionFailedOnDefaultNetwork();
      SetSession(nullptr);
      network_ = alternate;
      // Returning OK with this state makes the running loop create the second session; the caller
      // of Start sees nothing of the first failure.
      next_state_ = State::kCreateSession;
      return OK;
    }
  }

  if (connection_retried_) {
    base::RecordHistogramBoolean(
        "Net.QuicStreamFactory.MigrationBeforeHandshake2", rv == OK);
    if (rv != OK) {
      // Net errors are negative, so the sign is flipped to record a positive sample.
      base::RecordHistogramSparse(
          "Net.QuicStreamFactory.MigrationBeforeHandshakeFailedReason", -rv);
      DropSession();
      return rv;
    }
    // True when the alternate network has become the default while the second handshake ran.
    base::RecordHistogramBoolean(
        "Net.QuicStreamFactory.NetworkChangeDuringMigrationBeforeHandshake",
        network_ == pool()->default_network());
  } else {
    if (network_ != kInvalidNetworkHandle && network_ != pool()->default_network()) {
      base::RecordHistogramBoolean("Net.QuicStreamFactory.ConnectionOnNonDefaultNetwork",
                                   rv == OK);
    }
    if (rv != OK) {
      DropSession();
      return rv;
    }
  }

  const QuicSessionAliasKey& key = delegate_->GetKey();
  // Another attempt may have activated a session for this key during the handshake. The pool keeps
  // using that one, and this attempt reports success with it.
  if (pool()->HasActiveSession(key.session_key)) {
    QuicClientSession* existing =
        pool()->FindExistingSession(key.session_key, key.destination);
    CHECK(existing) << "an active key has a session";
    session->connection()->CloseConnection(
        QUIC_CONNECTION_CANCELLED,
        "An active session already exists for the session key.",
        ConnectionCloseBehavior::kSendConnectionClosePacket);
    SetSession(existing);
    return OK;
  }

  IPEndPoint peer = session->connection()->peer_address().ToIPEndPoint();
  // The peer address is known only now, so a session for another key that reaches the same address
  // can be shared at this point. The lookup after it uses this attempt's key, which had no active
  // session a moment ago, and so relies on the match having been tied to that key.
  if (pool()->HasMatchingIpSession(key, {peer}, {}, use_dns_aliases_)) {
    QuicSessionPool::LogConnectionIpPooling(true);
    QuicClientSession* pooled =
        pool()->FindExistingSession(key.session_key, key.destination);
    session->connection()->CloseConnection(
        QUIC_CONNECTION_IP_POOLED, "An active session exists for the given IP.",
        ConnectionCloseBehavior::kSendConnectionClosePacket);
    SetSession(pooled);
    return OK;
  }
  QuicSessionPool::LogConnectionIpPooling(false);
  // Only here does the attempt's own session become available to others. The aliases can be moved
  // out because this is the attempt's last step.
  pool()->ActivateSession(key, session,
                          use_dns_aliases_ ? std::move(dns_aliases_)
                                           : std::set<std::string>());
  return OK;
}

void QuicSessionAttempt::OnCreateSessionComplete(int rv,
                                                 QuicClientSession* session,
                                                 NetworkHandle network) {
  CHECK(next_state_ == State::kCreateSessionComplete)
      << "a created session is awaited";
  base::RecordHistogramTimes(
      std::string("Net.QuicSessionAttempt.CreateSessionTime.") +
          (rv == OK ? "Success" : "Failure"),
      pool()->tick_clock()->Now() - start_time_);
  // The session and its network must be set before the loop resumes, as DoCreateSessionComplete
  // reads the session at once.
  if (rv == OK) {
    SetSession(session);
    network_ = network;
  }
  if (rv == ERR_QUIC_PROTOCOL_ERROR)
    RecordConnectFailure(ConnectFailureLocation::kCreateSessionAsync);
  // The owner may destroy the attempt from either call.
  base::WeakHandle<QuicSessionAttempt> self = weak_factory_.GetWeakHandle();
  // From here rv is the loop's result, not that of the creation: with a handshake under way the
  // delegate is told ERR_IO_PENDING. A retry that creates its session asynchronously comes through
  // here again and notifies the delegate a second time.
  rv = DoLoop(rv);
  delegate_->OnQuicSessionCreationComplete(rv);
  if (self.get()) Complete(rv);
}

void QuicSessionAttempt::Complete(int rv) {
  if (rv == ERR_IO_PENDING || !callback_) return;
  base::RecordHistogramTimes(std::string("Net.QuicSessionAttempt.CompleteTime.") +
                                 (rv == OK ? "Success" : "Failure"),
                             pool()->tick_clock()->Now() - start_time_);
  // The last action: the owner may destroy the attempt from the callback.
  std::move(callback_).Run(rv);
}

// The loop may start a second session on another network and return ERR_IO_PENDING; Complete then
// does nothing, and the stored callback waits for that session.
void QuicSessionAttempt::OnCryptoConnectComplete(int rv) {
  CHECK(next_state_ == State::kConfirmConnection);
  base::RecordHistogramTimes(std::string("Net.QuicSessionAttempt.CryptoConnectTime.") +
                                 (rv == OK ? "Success" : "Failure"),
                             pool()->tick_clock()->Now() - start_time_);
  if (!session_.get()) {
    // The session closed before its handshake finished; the caller still
    // hears how it ended.
    base::RecordHistogramTimes(
        "Net.QuicSession.StaleConnectionTime",
        pool()->tick_clock()->Now() - session_creation_time_);
    // The loop is not resumed, since confirming needs a session. OK turns into
    // ERR_CONNECTION_CLOSED because success would promise a session that is gone; an error is
    // passed on unchanged.
    next_state_ = State::kNone;
    rv = rv == OK ? ERR_CONNECTION_CLOSED : rv;
  } else {
    if (rv == ERR_QUIC_PROTOCOL_ERROR)
      RecordConnectFailure(ConnectFailureLocation::kCryptoConnectAsync);
    rv = DoLoop(rv);
  }
  Complete(rv);
}

void QuicSessionAttempt::SaveErrorDetails(const QuicClientSession& session) {
  saved_connection_info_ =
      ConnectionInfoFromQuicVersion(session.connection()->version());
  saved_quic_error_ = session.connection()->error();
}

// Saves the details while the session can still be read, then forgets it. Nothing is closed here,
// unlike in CloseSessionAfterSyncFailure.
void QuicSessionAttempt::DropSession() {
  if (QuicClientSession* session = session_.get()) SaveErrorDetails(*session);
  SetSession(nullptr);
}

}  // namespace net
