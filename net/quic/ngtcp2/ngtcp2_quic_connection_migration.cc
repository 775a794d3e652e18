// The paths of the ngtcp2 connection: validating a new path, moving to
// it, the multi-port path kept ready beside the default one, telling the
// session when the default path degrades and of the server's preferred
// address.

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/functional/bind.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"

namespace net {

using namespace ngtcp2_internal;

// Takes the session's multi-port context once it is made.
class Ngtcp2QuicConnection::MultiPortObserver
    : public QuicSpdyClientSessionBase::MultiPortPathContextObserver {
 public:
  explicit MultiPortObserver(base::WeakHandle<Ngtcp2QuicConnection> connection)
      : connection_(std::move(connection)) {}
  void OnMultiPortPathContextAvailable(
      std::unique_ptr<QuicPathValidationContext> context) override {
    if (!connection_ || !connection_->connected_ || !context) return;
    connection_->multi_port_context_ = std::move(context);
  }

 private:
  base::WeakHandle<Ngtcp2QuicConnection> connection_;
};

// Hears how a probe of the multi-port path ended.
class Ngtcp2QuicConnection::MultiPortProbeDelegate
    : public QuicPathValidationResultDelegate {
 public:
  MultiPortProbeDelegate(base::WeakHandle<Ngtcp2QuicConnection> connection,
                         int64_t started_us)
      : connection_(std::move(connection)), started_us_(started_us) {}
  void OnPathValidationSuccess(
      std::unique_ptr<QuicPathValidationContext> context) override {
    if (connection_) connection_->OnMultiPortProbeDone(std::move(context), true, started_us_);
  }
  void OnPathValidationFailure(
      std::unique_ptr<QuicPathValidationContext> context) override {
    if (connection_) connection_->OnMultiPortProbeDone(std::move(context), false, started_us_);
  }

 private:
  base::WeakHandle<Ngtcp2QuicConnection> connection_;
  const int64_t started_us_;
};

QuicPacketWriter* Ngtcp2QuicConnection::WriterForPath(
    const QuicSocketAddress& local, const QuicSocketAddress& remote) {
  if (local == self_ && remote == peer_) return writer_.get();
  if (validation_context_ && local == validation_context_->self_address() &&
      remote == validation_context_->peer_address()) {
    return validation_context_->WriterToUse();
  }
  if (previous_writer_ && local == previous_self_ && remote == previous_peer_)
    return previous_writer_.get();
  // A path given up (a cancelled validation): its probes go nowhere.
  return nullptr;
}

void Ngtcp2QuicConnection::ValidatePath(
    std::unique_ptr<QuicPathValidationContext> context,
    std::unique_ptr<QuicPathValidationResultDelegate> delegate,
    PathValidationReason) {
  // A new validation replaces the old one, whose delegate hears nothing.
  CancelPathValidation();
  if (!context || !delegate) return;
  int rv = NGTCP2_ERR_INVALID_STATE;
  ngtcp2_path_storage path;
  if (connected_ && conn_ && context->WriterToUse() &&
      ToNgtcp2Path(context->self_address(), context->peer_address(), &path)) {
    // The library sends PATH_CHALLENGE on the new path and moves to it
    // once the PATH_RESPONSE is in; until then the old path carries the
    // traffic.
    rv = ngtcp2_conn_initiate_migration(conn_, &path.path, NowNs());
  }
  validation_context_ = std::move(context);
  validation_delegate_ = std::move(delegate);
  if (rv != 0) {
    // Handshake not confirmed, no spare connection ID of the server's, or
    // the path is the current one.
    validation_result_ = false;
    task_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&Ngtcp2QuicConnection::DeliverPathValidationResult,
                                       weak_factory_.GetWeakHandle()));
    return;
  }
  WriteSoon();
}

void Ngtcp2QuicConnection::CancelPathValidation() {
  // ngtcp2 0.12 cannot stop a validation: without the path's writer its
  // probes are dropped, and with the path's socket gone no answer comes,
  // so the library's validation fails unheard.
  validation_context_.reset();
  validation_delegate_.reset();
  validation_result_.reset();
}

void Ngtcp2QuicConnection::OnPathValidated(const QuicSocketAddress& local,
                                           const QuicSocketAddress& remote,
                                           bool success) {
  if (!success) FollowLibraryPath();
  if (multi_port_self_.IsInitialized() && local == multi_port_self_) {
    // The validation of the move to the multi-port path.
    multi_port_self_ = QuicSocketAddress();
    if (success) ++multi_port_successful_probes_;
    else ++multi_port_failures_when_degrading_;
  }
  if (!validation_context_ || validation_result_) return;
  // A late answer for a path given up earlier.
  if (!(local == validation_context_->self_address() &&
        remote == validation_context_->peer_address())) {
    return;
  }
  validation_result_ = success;
  // The delegate may move the connection, which it must not do inside the
  // library's call.
  task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(&Ngtcp2QuicConnection::DeliverPathValidationResult,
                                     weak_factory_.GetWeakHandle()));
}

void Ngtcp2QuicConnection::OnPeerConnectionIdStatus(int type,
                                                    uint64_t sequence_number) {
  // ngtcp2 deactivates an id it used as it queues RETIRE_CONNECTION_ID for
  // it.
  if (type != NGTCP2_CONNECTION_ID_STATUS_TYPE_DEACTIVATE) return;
  retired_connection_ids_.push_back(sequence_number);
  if (retired_connection_ids_.size() > 1) return;
  // The session may ask the library for a close packet, which it must not
  // do inside the library's call.
  task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(&Ngtcp2QuicConnection::DeliverRetiredConnectionIds,
                                     weak_factory_.GetWeakHandle()));
}

void Ngtcp2QuicConnection::DeliverRetiredConnectionIds() {
  std::vector<uint64_t> retired = std::move(retired_connection_ids_);
  retired_connection_ids_.clear();
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  for (uint64_t sequence_number : retired) {
    if (!alive || !connected_ || !session_) return;
    session_->RetireConnectionId(sequence_number);
  }
}

void Ngtcp2QuicConnection::DeliverPathValidationResult() {
  if (!validation_result_ || !validation_delegate_) return;
  const bool success = *validation_result_;
  validation_result_.reset();
  std::unique_ptr<QuicPathValidationContext> context = std::move(validation_context_);
  std::unique_ptr<QuicPathValidationResultDelegate> delegate =
      std::move(validation_delegate_);
  const QuicSocketAddress self = context->self_address();
  const QuicSocketAddress peer = context->peer_address();
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  if (!success) {
    delegate->OnPathValidationFailure(std::move(context));
    return;
  }
  delegate->OnPathValidationSuccess(std::move(context));
  if (!alive || !connected_ || (self_ == self && peer_ == peer)) return;
  // The library is on the validated path but the session kept its own
  // (MigratePath was not called): go back to the session's path.
  ngtcp2_path_storage path;
  if (!ToNgtcp2Path(self_, peer_, &path) ||
      ngtcp2_conn_initiate_immediate_migration(conn_, &path.path, NowNs()) != 0) {
    CloseConnection(QUIC_CONNECTION_MIGRATION_INTERNAL_ERROR,
                    "The validated path was declined and the old one cannot be "
                    "taken back",
                    ConnectionCloseBehavior::kSilentClose);
    return;
  }
  WriteSoon();
}

bool Ngtcp2QuicConnection::MigratePath(const QuicSocketAddress& self,
                                       const QuicSocketAddress& peer,
                                       std::unique_ptr<QuicPacketWriter> writer) {
  if (!connected_ || !conn_ || !writer) return false;
  const ngtcp2_path* current = ngtcp2_conn_get_path(conn_);
  const bool library_moved = FromNgtcp2Addr(current->local) == self &&
                             FromNgtcp2Addr(current->remote) == peer;
  if (!library_moved) {
    // No validation took the library there: move now; the library still
    // validates the path and falls back to this one if that fails.
    ngtcp2_path_storage path;
    if (!ToNgtcp2Path(self, peer, &path) ||
        ngtcp2_conn_initiate_immediate_migration(conn_, &path.path, NowNs()) != 0) {
      return false;
    }
    CancelPathValidation();
  }
  previous_self_ = self_;
  previous_peer_ = peer_;
  previous_writer_ = std::move(writer_);
  writer_ = std::move(writer);
  self_ = self;
  peer_ = peer;
  // The writer may be held blocked; it writes once its holder lets go.
  WriteSoon();
  return true;
}

void Ngtcp2QuicConnection::OnServerPreferredAddress(
    const ngtcp2_preferred_addr& offered) {
  // The address of the family the connection already uses: a socket of
  // the session's reaches only that.
  IPEndPoint endpoint;
  if (peer_.ToIPEndPoint().address().IsIPv4()) {
    if (!offered.ipv4_present) return;
    sockaddr_in address = {};
    memcpy(&address, &offered.ipv4, sizeof(address));
    address.sin_family = AF_INET;
    if (!endpoint.ReadSockAddr(reinterpret_cast<const sockaddr*>(&address),
                               sizeof(address))) {
      return;
    }
  } else {
    if (!offered.ipv6_present) return;
    sockaddr_in6 address = {};
    memcpy(&address, &offered.ipv6, sizeof(address));
    address.sin6_family = AF_INET6;
    if (!endpoint.ReadSockAddr(reinterpret_cast<const sockaddr*>(&address),
                               sizeof(address))) {
      return;
    }
  }
  const QuicSocketAddress address = QuicSocketAddress::FromIPEndPoint(endpoint);
  if (!address.IsInitialized() || address == peer_) return;
  server_preferred_address_ = address;
  // The session may start a probe, which it must not do inside the
  // library's call.
  task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(&Ngtcp2QuicConnection::DeliverServerPreferredAddress,
                          weak_factory_.GetWeakHandle()));
}

void Ngtcp2QuicConnection::DeliverServerPreferredAddress() {
  // Before the handshake's report the address waits for it.
  if (!connected_ || !session_ || !handshake_reported_ ||
      !server_preferred_address_.IsInitialized()) {
    return;
  }
  const QuicSocketAddress address = std::exchange(server_preferred_address_, {});
  session_->OnServerPreferredAddressAvailable(address);
}

void Ngtcp2QuicConnection::FollowLibraryPath() {
  if (!conn_ || !previous_writer_) return;
  const ngtcp2_path* current = ngtcp2_conn_get_path(conn_);
  if (!(FromNgtcp2Addr(current->local) == previous_self_ &&
        FromNgtcp2Addr(current->remote) == previous_peer_)) {
    return;
  }
  // An immediate move whose path failed validation: the library is back
  // on the path before it.
  std::swap(self_, previous_self_);
  std::swap(peer_, previous_peer_);
  std::swap(writer_, previous_writer_);
}

bool Ngtcp2QuicConnection::NotifyPathDegrading(const ngtcp2_conn_stat& stat) {
  if (!connected_ || !session_ || !handshake_reported_) return false;
  const bool degrading = PathDegradingIn(stat);
  if (degrading == path_degrading_reported_) return false;
  path_degrading_reported_ = degrading;
  if (!degrading) {
    ++num_forward_progress_after_path_degrading_;
    session_->OnPathRecovered();
    return true;
  }
  ++num_path_degrading_;
  // What the multi-port path's probes measured when the default path
  // began to degrade.
  multi_port_rtt_when_degrading_us_ = multi_port_rtt_us_;
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  session_->OnPathDegrading();
  if (!alive || !connected_ || !multi_port_context_) return true;
  // The path kept ready takes over; the session switches its socket.
  ++multi_port_probe_attempts_;
  multi_port_self_ = multi_port_context_->self_address();
  session_->SwitchToMultiPortPath(std::move(multi_port_context_));
  return true;
}

void Ngtcp2QuicConnection::SetMultiPortProbingInterval(int64_t interval_us) {
  if (interval_us > 0) multi_port_probe_interval_us_ = interval_us;
}

int64_t Ngtcp2QuicConnection::NextMultiPortProbeUs() const {
  return multi_port_context_ ? next_multi_port_probe_us_ : 0;
}

void Ngtcp2QuicConnection::MaybeProbeMultiPortPath(const ngtcp2_conn_stat& stat) {
  // Not while another validation runs or the path is being taken over,
  // nor while the default path degrades (the takeover is due then).
  if (!connected_ || !multi_port_context_ || validation_context_ ||
      multi_port_self_.IsInitialized() || PathDegradingIn(stat)) {
    return;
  }
  const int64_t now_us = clock_->Now().ToMicroseconds();
  if (next_multi_port_probe_us_ == 0) {
    next_multi_port_probe_us_ = now_us + multi_port_probe_interval_us_;
    ArmAlarm();
    return;
  }
  if (now_us < next_multi_port_probe_us_) return;
  next_multi_port_probe_us_ = now_us + multi_port_probe_interval_us_;
  ++multi_port_probe_attempts_;
  // The library validates the path by moving to it; the result's delivery
  // moves the connection back to its default path.
  ValidatePath(std::move(multi_port_context_),
               std::make_unique<MultiPortProbeDelegate>(weak_factory_.GetWeakHandle(),
                                                        now_us),
               PathValidationReason::kPortMigration);
}

void Ngtcp2QuicConnection::OnMultiPortProbeDone(
    std::unique_ptr<QuicPathValidationContext> context, bool success,
    int64_t started_us) {
  if (success) {
    ++multi_port_successful_probes_;
    // The challenge's round trip over the multi-port path.
    const int64_t sample = std::max<int64_t>(
        0, clock_->Now().ToMicroseconds() - started_us);
    multi_port_rtt_us_ =
        multi_port_rtt_us_ == 0 ? sample : (7 * multi_port_rtt_us_ + sample) / 8;
  } else if (IsPathDegrading()) {
    ++multi_port_failures_when_degrading_;
  } else {
    ++multi_port_failures_when_not_degrading_;
  }
  // The path stays ready for the next probe or a takeover.
  if (connected_) multi_port_context_ = std::move(context);
}

bool Ngtcp2QuicConnection::MaybeCreateMultiPortPath() {
  if (!config_.multi_port || multi_port_requested_ || !session_ ||
      !handshake_confirmed_ || !connected_) {
    return false;
  }
  multi_port_requested_ = true;
  session_->CreateMultiPortPathContext(
      std::make_unique<MultiPortObserver>(weak_factory_.GetWeakHandle()));
  return true;
}

}  // namespace net
