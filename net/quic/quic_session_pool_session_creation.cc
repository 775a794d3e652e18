// The session pool's session creation: the library's connection config,
// the UDP socket and its options, the connection from the transport
// backend, and the client session over them.

#include <utility>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/base/url_util.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_proxy_datagram_client_socket.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_tag.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

namespace {

// While this is off, the handshake limits come from QuicParams. When it is on,
// InitializeQuicConfig ignores those two parameters and reads the feature's own, falling back to
// 10 s in total and 5 s idle.
constinit const base::Feature kExtendQuicHandshakeTimeout{
    "ExtendQuicHandshakeTimeout", base::FEATURE_DISABLED_BY_DEFAULT};
// On by default, so a new connection gets the tags of this feature's "quic_options" parameter, or
// "ORIG" when that is not set, after the pool's own options.
constinit const base::Feature kTryQuicByDefault{"TryQuicByDefault",
                                                base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kIgnoreIpMatching{"IgnoreIpMatching",
                                                base::FEATURE_DISABLED_BY_DEFAULT};

// CreateSessionHelper adds this tag to a single connection's options, not to the pool's shared
// config.
constexpr QuicTag kDisableSniTag = MakeQuicTag('D', 'S', 'N', 'I');

// What failed while setting a socket up, for
// "Net.QuicSession.CreationError".
enum CreationErrorKind : int32_t {
  // Both connect paths start with this kind and ConfigureConnectedSocket overwrites it only when
  // one of its steps fails, so a failed connect is reported as 0 without further work.
  kCreationErrorConnectingSocket = 0,
  kCreationErrorSettingReceiveBufferSize = 1,
  kCreationErrorSettingSendBufferSize = 2,
  kCreationErrorSettingDoNotFragment = 3,
  kCreationErrorSettingReceiveEcn = 4,
  // Passed to the histogram as its exclusive upper bound, so it has to stay one above the last
  // real kind.
  kCreationErrorMax = 5,
};

// Room for about 722 packets of 1452 bytes (1048576 / 1452), not counting the kernel's own
// overhead per packet, and about 36 times the send buffer below.
constexpr int32_t kQuicSocketReceiveBufferSize = 1024 * 1024;
// Twenty packets of 1452 bytes.
constexpr int32_t kQuicSocketSendBufferSize = 20 * 1452;

// Goes through microseconds so that fractions of a millisecond survive. An initial round trip of
// 40 ms becomes 40000.
QuicTimeDelta ToQuicTimeDelta(base::TimeDelta delta) {
  return QuicTimeDelta::FromMicroseconds(delta.InMicroseconds());
}

// What every session of the pool gets from the pool itself: the host
// security policy and TLS settings its pooling checks and handshake read,
// and the migration settings as the pool adjusted them for this platform.
void ApplyPoolSettings(const QuicSessionPool::Options& options,
                       QuicClientSession::Config& config) {
  const QuicParams& params = options.params;
  // A null pointer in the options leaves whatever the session config template already holds. The
  // parameters further down have no such check and always overwrite the template.
  if (options.transport_security_state)
    config.transport_security_state = options.transport_security_state;
  if (options.ssl_config_service) {
    config.ssl_context_config = options.ssl_config_service->GetSSLContextConfig();
    config.ssl_config_service = options.ssl_config_service;
  }
  // These are the pool's wishes for a direct session. CreateSessionHelper calls this first and
  // then turns five of the switches off for a session behind a proxy, so the order of the two
  // matters.
  config.migrate_sessions_early = params.migrate_sessions_early_v2;
  config.migrate_sessions_on_network_change =
      params.migrate_sessions_on_network_change_v2;
  config.migrate_idle_sessions = params.migrate_idle_sessions;
  config.allow_port_migration = params.allow_port_migration;
  config.idle_migration_period = params.idle_session_migration_period;
  config.max_time_on_non_default_network = params.max_time_on_non_default_network;
  config.max_migrations_to_non_default_network_on_write_error =
      params.max_num_migrations_to_non_default_network_on_write_error;
  config.max_migrations_to_non_default_network_on_path_degrading =
      params.max_num_migrations_to_non_default_network_on_path_degrading;
  config.allow_server_preferred_address = params.allow_server_migration;
  config.multi_port_probing_interval = params.multi_port_probing_interval;
  config.retransmittable_on_wire_timeout = params.retransmittable_on_wire_timeout;
}

}  // namespace

QuicConnectionParams::QuicConnectionParams() = default;
QuicConnectionParams::QuicConnectionParams(QuicConnectionParams&&) = default;
QuicConnectionParams& QuicConnectionParams::operator=(QuicConnectionParams&&) =
    default;
QuicConnectionParams::~QuicConnectionParams() = default;

// Builds the config that is common to the pool's connections. CreateSessionHelper copies it for
// each connection and then adjusts the round trip, the options and the idle timeout on the copy.
QuicConfig InitializeQuicConfig(const QuicParams& params) {
  QuicConfig config;
  // A zero or negative timeout is logged and not applied, and the library config keeps its own
  // default. The rest of the config is still filled in.
  if (params.idle_connection_timeout > base::TimeDelta()) {
    config.idle_network_timeout = ToQuicTimeDelta(params.idle_connection_timeout);
  } else {
    LOG(ERROR) << "Invalid idle network timeout "
               << params.idle_connection_timeout.InMicroseconds();
  }
  // The two limits are switched together: either both come from the feature or both come from the
  // parameters.
  if (base::IsFeatureEnabled(kExtendQuicHandshakeTimeout)) {
    config.max_time_before_crypto_handshake = ToQuicTimeDelta(
        base::ReadFeatureParamTimeDelta(kExtendQuicHandshakeTimeout,
                                        "QuicHandshakeTimeout",
                                        base::TimeDelta::FromSeconds(10)));
    config.max_idle_time_before_crypto_handshake = ToQuicTimeDelta(
        base::ReadFeatureParamTimeDelta(kExtendQuicHandshakeTimeout,
                                        "MaxIdleTimeBeforeCryptoHandshake",
                                        base::TimeDelta::FromSeconds(5)));
  } else {
    config.max_time_before_crypto_handshake =
        ToQuicTimeDelta(params.max_time_before_crypto_handshake);
    config.max_idle_time_before_crypto_handshake =
        ToQuicTimeDelta(params.max_idle_time_before_crypto_handshake);
  }
  config.connection_options = params.connection_options;
  config.client_connection_options = params.client_connection_options;
  config.max_undecryptable_packets = 100;
  // The session window is 15 MiB and the stream window below is 6 MiB. One stream that fills its
  // window therefore leaves 9 MiB for the others, while three full streams would be held back by
  // the session window.
  config.initial_session_flow_control_window_to_send = 0xf00000;
  config.initial_stream_flow_control_window_to_send = 0x600000;
  config.bytes_of_connection_id_to_send = 0;
  return config;
}

void ConfigureQuicCryptoClientConfig(QuicCryptoClientConfig& crypto_config) {
  // No process-wide TLS key-log sink exists, so no key-log callback is
  // installed.
  crypto_config.set_brotli_cert_decompression(true);
}

// The outer loop runs over the advertised list, so the server's order decides and ours only says
// what is acceptable. With {A, B} supported and {B, A} advertised, the result is B.
QuicVersion SelectAdvertisedQuicVersion(
    const QuicContext& context, const std::vector<QuicVersion>& advertised) {
  const std::vector<QuicVersion>& supported = context.params()->supported_versions;
  // An empty list means that the server named no version, not that it refused them, so our first
  // choice is used. With nothing supported either, the result is 0.
  if (advertised.empty()) return supported.empty() ? 0 : supported.front();
  for (QuicVersion version : advertised) {
    for (QuicVersion candidate : supported)
      if (candidate == version) return version;
  }
  // Zero stands for no version in common. Callers have to check for it before they create a
  // session.
  return 0;
}

// A creation waiting for its socket's connect.
struct QuicSessionPool::PendingSessionCreation {
  CreateSessionCallback callback;
  // Held by value, like the other arguments here, because the caller's references may be gone when
  // the connect completes.
  QuicSessionAliasKey key;
  QuicVersion version = 0;
  int cert_verify_flags = 0;
  // The tunnel a session inside a proxy goes through, owned by `socket`.
  QuicProxyDatagramClientSocket* tunnel = nullptr;
  SessionCreationInitiator session_creation_initiator =
      SessionCreationInitiator::kOther;
  std::optional<HttpRequestInfoOptionalRecord> optional_record;
  bool require_confirmation = false;
  // The DNS times and the endpoint metadata are filled in by CreateSessionAsync only. A tunnelled
  // creation leaves them at their defaults.
  base::MonotonicTime dns_start;
  base::MonotonicTime dns_end;
  SourcedNetLog net_log;
  NetworkHandle network = kInvalidNetworkHandle;
  // Keeps the socket alive during the connect. FinishCreateSession either moves it into the
  // session or destroys it before it runs the callback.
  std::unique_ptr<DatagramClientSocket> socket;
  EndpointMetadata metadata;
};

// The creator's log source goes along, which lets the socket's log entries refer back to the job
// that asked for it.
std::unique_ptr<DatagramClientSocket> QuicSessionPool::CreateSocket(
    const SourcedNetLog& net_log) {
  return socket_factory_->CreateDatagramClientSocket(
      DatagramBindKind::DefaultBind, net_log_, net_log.source());
}

// The part of the setup that the synchronous and the asynchronous connect share. It needs a
// connected socket, since the local address read near the end is settled by the connect.
// `error_kind` is written only on failure, so the caller sets it beforehand.
int QuicSessionPool::ConfigureConnectedSocket(DatagramClientSocket* socket,
                                              int* error_kind) {
  int rv = socket->SetReceiveBufferSize(kQuicSocketReceiveBufferSize);
  if (rv != OK) {
    *error_kind = kCreationErrorSettingReceiveBufferSize;
    return rv;
  }
  // A socket that cannot refuse fragmentation still carries QUIC.
  rv = socket->SetDontFragment();
  // Only this option may be missing on a platform. The same error from one of the other calls
  // fails the creation.
  if (rv != OK && rv != ERR_NOT_IMPLEMENTED) {
    *error_kind = kCreationErrorSettingDoNotFragment;
    return rv;
  }
  // The two ECN bits travel in the IP header's TOS byte, so the socket has to hand that byte over
  // with each received packet.
  rv = socket->EnableRecvTos();
  if (rv != OK) {
    *error_kind = kCreationErrorSettingReceiveEcn;
    return rv;
  }
  rv = socket->SetSendBufferSize(kQuicSocketSendBufferSize);
  if (rv != OK) {
    *error_kind = kCreationErrorSettingSendBufferSize;
    return rv;
  }
  IPEndPoint local;
  if (socket->GetLocalAddress(&local) == OK) local_address_ = local;
  if (check_persisted_supports_quic_ && http_server_properties_) {
    // Cleared before the comparison, so the saved address is consulted once, by the first socket
    // that gets this far, whether or not it matches. Without server properties the flag stays set.
    check_persisted_supports_quic_ = false;
    if (http_server_properties_->WasLastLocalAddressWhenQuicWorked(
            local_address_.address())) {
      // Read later by CreateSessionHelper: with this set, a session need not wait for handshake
      // confirmation unless its caller asks for that.
      is_quic_known_to_work_on_current_network_ = true;
      // The saved address is used up by the match. It has to be stored again before it can vouch
      // for QUIC another time.
      http_server_properties_->ClearLastLocalAddressWhenQuicWorked();
    }
  }
  return OK;
}

// Connects and configures in one blocking step for CreateSessionSync. The result goes straight
// back to the caller, and a failure is counted under the step that caused it.
int QuicSessionPool::ConfigureSocket(DatagramClientSocket* socket,
                                     const IPEndPoint& peer,
                                     NetworkHandle network) {
  int rv = network == kInvalidNetworkHandle
               ? socket->Connect(peer)
               : socket->ConnectOnNetwork(network, peer);
  int error_kind = kCreationErrorConnectingSocket;
  if (rv == OK) rv = ConfigureConnectedSocket(socket, &error_kind);
  if (rv != OK) {
    base::RecordHistogramExactLinear("Net.QuicSession.CreationError", error_kind,
                                     kCreationErrorMax);
  }
  return rv;
}

void QuicSessionPool::ConnectAndConfigureSocket(NetCompletionCallback callback,
                                                DatagramClientSocket* socket,
                                                const IPEndPoint& peer,
                                                NetworkHandle network) {
  // Both halves of the callback may be needed: the connect's own
  // completion or the immediate result.
  auto shared = std::make_shared<NetCompletionCallback>(std::move(callback));
  // Holds the pool weakly, because the connect can complete after the pool is gone. In that case
  // the callback is dropped without being run.
  auto finish = [](base::WeakHandle<QuicSessionPool> pool,
                   std::shared_ptr<NetCompletionCallback> callback,
                   DatagramClientSocket* socket, int rv) {
    if (QuicSessionPool* self = pool.get())
      self->FinishConnectAndConfigureSocket(std::move(*callback), socket, rv);
  };
  int rv;
  if (network != kInvalidNetworkHandle) {
    rv = socket->ConnectOnNetworkAsync(
        network, peer,
        base::BindSingleUse(finish, weak_factory_.GetWeakHandle(), shared, socket));
  } else {
    rv = socket->ConnectAsync(
        peer,
        base::BindSingleUse(finish, weak_factory_.GetWeakHandle(), shared, socket));
  }
  // Exactly one side finishes the connect. ERR_IO_PENDING means the socket will call `finish`
  // later, and any other value is handled here. Since the callback is moved out of `shared`,
  // running both would use an empty one.
  if (rv != ERR_IO_PENDING) FinishConnectAndConfigureSocket(std::move(*shared), socket, rv);
}

void QuicSessionPool::FinishConnectAndConfigureSocket(
    NetCompletionCallback callback, DatagramClientSocket* socket, int rv) {
  // The socket is still owned by the pending creation bound into `callback`, so the raw pointer is
  // good only until that callback is passed on.
  int error_kind = kCreationErrorConnectingSocket;
  if (rv == OK) rv = ConfigureConnectedSocket(socket, &error_kind);
  if (rv != OK) {
    OnFinishConnectAndConfigureSocketError(std::move(callback), error_kind, rv);
    return;
  }
  // Success is posted even when the connect was immediate. The callback thus never runs inside
  // CreateSessionAsync, whose caller sees ERR_IO_PENDING first.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<QuicSessionPool> pool, NetCompletionCallback callback) {
            // The pool is checked again when the task runs, as it can be destroyed between the
            // post and this point.
            if (pool.get()) std::move(callback).Run(OK);
          },
          weak_factory_.GetWeakHandle(), std::move(callback)));
}

// The failing counterpart of the posted success above: it counts the failed step at once, but
// delivers the error in a task of its own for the same reason.
void QuicSessionPool::OnFinishConnectAndConfigureSocketError(
    NetCompletionCallback callback, int error_kind, int rv) {
  base::RecordHistogramExactLinear("Net.QuicSession.CreationError", error_kind,
                                   kCreationErrorMax);
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<QuicSessionPool> pool, NetCompletionCallback callback,
             int rv) {
            if (pool.get()) std::move(callback).Run(rv);
          },
          weak_factory_.GetWeakHandle(), std::move(callback), rv));
}

int QuicSessionPool::CreateSessionSync(
    const QuicSessionAliasKey& key, QuicVersion version, int cert_verify_flags,
    const IPEndPoint& peer, bool require_confirmation,
    base::MonotonicTime dns_start, base::MonotonicTime dns_end,
    const SourcedNetLog& net_log, QuicClientSession** session,
    NetworkHandle* network, SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
    const EndpointMetadata& metadata) {
  // No transport backend: nothing to carry a connection.
  if (!can_create_sessions() || !crypto_factory_) return ERR_NOT_IMPLEMENTED;
  // The socket is local until the helper takes it, so a failed connect or setup closes it on
  // return, and `session` is left untouched.
  std::unique_ptr<DatagramClientSocket> socket = CreateSocket(net_log);
  if (const int rv = ConfigureSocket(socket.get(), peer, *network); rv != OK)
    return rv;
  // A packet length of 0 means no extra limit. The connection then uses the pool's configured
  // size.
  return CreateSessionHelper(key, version, cert_verify_flags,
                             require_confirmation, dns_start, dns_end, net_log,
                             *network, std::move(socket),
                             /*max_packet_length=*/0, session_creation_initiator,
                             optional_record, metadata, session);
}

int QuicSessionPool::CreateSessionAsync(
    CreateSessionCallback callback, const QuicSessionAliasKey& key,
    QuicVersion version, int cert_verify_flags, const IPEndPoint& peer,
    bool require_confirmation, base::MonotonicTime dns_start,
    base::MonotonicTime dns_end, const SourcedNetLog& net_log,
    NetworkHandle network, SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
    const EndpointMetadata& metadata) {
  // The callback is discarded without being run here. The caller learns of this failure from the
  // return value alone.
  if (!can_create_sessions() || !crypto_factory_) return ERR_NOT_IMPLEMENTED;
  auto pending = std::make_unique<PendingSessionCreation>();
  pending->metadata = metadata;
  pending->callback = std::move(callback);
  pending->key = key;
  pending->version = version;
  pending->cert_verify_flags = cert_verify_flags;
  pending->session_creation_initiator = session_creation_initiator;
  pending->optional_record = optional_record;
  pending->require_confirmation = require_confirmation;
  pending->dns_start = dns_start;
  pending->dns_end = dns_end;
  pending->net_log = net_log;
  pending->network = network;
  pending->socket = CreateSocket(net_log);
  // Both values are read out before the call below, because `pending` is moved into the callback
  // among the same arguments and C++ does not fix the order in which arguments are evaluated.
  DatagramClientSocket* socket = pending->socket.get();
  const NetworkHandle bound = pending->network;
  ConnectAndConfigureSocket(
      base::BindSingleUse(
          [](base::WeakHandle<QuicSessionPool> pool,
             std::unique_ptr<PendingSessionCreation> pending, int rv) {
            if (QuicSessionPool* self = pool.get())
              self->FinishCreateSession(std::move(pending), rv);
          },
          weak_factory_.GetWeakHandle(), std::move(pending)),
      socket, peer, bound);
  // Returned even if the connect has already failed. From here on the result comes through the
  // callback, unless the pool is destroyed first.
  return ERR_IO_PENDING;
}

int QuicSessionPool::CreateSessionOnProxyStream(
    CreateSessionCallback callback, const QuicSessionAliasKey& key,
    QuicVersion version, int cert_verify_flags, bool require_confirmation,
    const IPEndPoint& local_address, const IPEndPoint& proxy_peer,
    std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream,
    std::string user_agent, const SourcedNetLog& net_log,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record) {
  // Checked ahead of the backend test, so a missing stream is a programming error even in a pool
  // that cannot create sessions.
  CHECK(proxy_stream) << "a tunnelled session needs the proxy's stream";
  if (!can_create_sessions() || !crypto_factory_) return ERR_NOT_IMPLEMENTED;
  // The last proxy in the chain is the one asked to open the UDP tunnel, so the URL carries its
  // host and port.
  const ProxyEndpoint& proxy = key.session_key.proxy_chain.Last();
  // "https://%s:%d/.well-known/masque/udp/%s/%d/": the proxy (an IPv6
  // address in brackets), then the destination.
  const std::string connect_udp_url =
      "https://" + proxy.host_and_port().ToString() + "/.well-known/masque/udp/" + key.destination.host() + "/" +
      std::to_string(key.destination.port()) + "/";
  auto pending = std::make_unique<PendingSessionCreation>();
  pending->callback = std::move(callback);
  pending->key = key;
  pending->version = version;
  pending->cert_verify_flags = cert_verify_flags;
  pending->session_creation_initiator = session_creation_initiator;
  pending->optional_record = optional_record;
  pending->require_confirmation = require_confirmation;
  pending->net_log = net_log;
  auto socket = std::make_unique<QuicProxyDatagramClientSocket>(
      url::CanonicalURL(connect_udp_url), key.session_key.proxy_chain,
      std::move(user_agent), net_log);
  // Kept under its concrete type, since the next lines hand ownership to a DatagramClientSocket
  // pointer, through which ConnectViaStream and LargestPacket would be out of reach.
  QuicProxyDatagramClientSocket* raw = socket.get();
  pending->tunnel = raw;
  pending->socket = std::move(socket);
  // Both halves of the callback may be needed: the connect's own
  // completion or the immediate result.
  auto shared = std::make_shared<std::unique_ptr<PendingSessionCreation>>(
      std::move(pending));
  auto finish = [](base::WeakHandle<QuicSessionPool> pool,
                   std::shared_ptr<std::unique_ptr<PendingSessionCreation>> pending,
                   int rv) {
    if (QuicSessionPool* self = pool.get())
      self->FinishCreateSession(std::move(*pending), rv);
  };
  // None of the UDP socket setup runs on this path: there are no buffer sizes, fragmentation or
  // TOS settings, and the pool's local address is not updated.
  const int rv = raw->ConnectViaStream(
      local_address, proxy_peer, std::move(proxy_stream),
      base::BindSingleUse(finish, weak_factory_.GetWeakHandle(), shared));
  if (rv != ERR_IO_PENDING) {
    // An immediate result goes through the task runner too, so the callback does not run before
    // this method has returned.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        base::SourceLocation("CreateSessionOnProxyStream",
                             "net/quic/quic_session_pool", 0),
        base::BindSingleUse(finish, weak_factory_.GetWeakHandle(), shared, rv));
  }
  return ERR_IO_PENDING;
}

void QuicSessionPool::FinishCreateSession(
    std::unique_ptr<PendingSessionCreation> pending, int rv) {
  QuicClientSession* session = nullptr;
  // Non-zero for a session inside a proxy's tunnel: its packets fit the
  // tunnel's datagrams, as the proxy's SETTINGS allow them by the time the
  // tunnel is up.
  size_t max_packet_length = 0;
  if (rv == OK && pending->tunnel) {
    // Has to be read before the socket is moved into the helper, which owns the tunnel from then
    // on and destroys it if the creation fails.
    max_packet_length = pending->tunnel->LargestPacket();
    // A zero cannot be passed on, because the helper reads 0 as no limit and would build packets
    // that the tunnel cannot carry.
    if (max_packet_length == 0) rv = ERR_QUIC_PROTOCOL_ERROR;
  }
  if (rv == OK) {
    rv = CreateSessionHelper(
        pending->key, pending->version, pending->cert_verify_flags,
        pending->require_confirmation, pending->dns_start, pending->dns_end,
        pending->net_log, pending->network, std::move(pending->socket),
        max_packet_length, pending->session_creation_initiator,
        pending->optional_record, pending->metadata, &session);
  }
  // After a success or a failed helper call this is already empty. After a failed connect it
  // closes the socket before the callback runs, so a retry from there does not overlap with it.
  pending->socket.reset();
  std::move(pending->callback).Run(rv, rv == OK ? session : nullptr,
                                   pending->network);
}

// Where the three ways of creating a session meet. It takes a connected socket, prepares the
// connection's parameters and the session's config, then registers and starts the session.
// `session` is set only when OK is returned, and on an early error the socket is destroyed with
// this call.
int QuicSessionPool::CreateSessionHelper(
    const QuicSessionAliasKey& key, QuicVersion version, int cert_verify_flags,
    bool require_confirmation, base::MonotonicTime dns_start,
    base::MonotonicTime dns_end, const SourcedNetLog& net_log,
    NetworkHandle network, std::unique_ptr<DatagramClientSocket> socket,
    size_t max_packet_length_limit,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
    const EndpointMetadata& metadata, QuicClientSession** session) {
  // A caller without a preference passes the invalid handle. Migration needs the real network, so
  // the socket is asked which one it is bound to.
  if (network == kInvalidNetworkHandle &&
      options_.params.migrate_sessions_on_network_change_v2) {
    network = socket->BoundNetwork();
  }
  if (default_network_ == kInvalidNetworkHandle) {
    default_network_ = network;
    connectivity_monitor_.SetInitialDefaultNetwork(network);
  } else {
    base::RecordHistogramBoolean("Net.QuicStreamFactory.DefaultNetworkMatch",
                                 default_network_ == network);
  }
  // Made for the first session and then shared by the later ones.
  if (!connection_helper_) {
    connection_helper_ =
        std::make_unique<QuicConnectionHelper>(clock_, random_generator_);
  }

  const QuicSessionKey& session_key = key.session_key;
  QuicConnectionParams connection_params;
  connection_params.server_id = session_key.server_id;
  connection_params.cert_verify_flags = cert_verify_flags;
  connection_params.connection_id.resize(8);
  // Filled with random bytes so that connections made at the same time do not share an ID.
  connection_helper_->GetRandomGenerator()->RandBytes(
      connection_params.connection_id.data(),
      connection_params.connection_id.size());
  // A copy, so the changes below for this server, network or request do not leak into other
  // sessions.
  connection_params.config = config_;
  size_t max_packet_length = options_.params.max_packet_length;
  if (session_key.session_usage == QuicSessionUsage::kProxy)
    max_packet_length += options_.params.additional_proxy_max_packet_length;
  // The tunnel can only lower the size, never raise it. With 1300 configured, a limit of 1250
  // gives 1250 and a limit of 1400 still gives 1300.
  if (max_packet_length_limit > 0)
    max_packet_length = std::min(max_packet_length, max_packet_length_limit);
  connection_params.max_packet_length = max_packet_length;
  // The initial round-trip estimate: what the server's last connection
  // measured, else what the connection type suggests, else the configured
  // one.
  int32_t rtt_source = 0;
  base::TimeDelta initial_rtt;
  if (http_server_properties_) {
    const ServerNetworkStats* stats = http_server_properties_->GetServerNetworkStats(
        url::SchemeHostPortTuple("https", session_key.server_id.host(),
                                 session_key.server_id.port(),
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized),
        session_key.network_anonymization_key);
    // A record without a measured round trip counts as no record, and the connection type gets its
    // turn.
    if (stats && stats->srtt > base::TimeDelta()) {
      initial_rtt = stats->srtt;
      rtt_source = 1;
    }
  }
  // Slow mobile networks are known to need more than the default.
  if (initial_rtt <= base::TimeDelta()) {
    // Reached only without a measurement. On 3G the estimate becomes 400 ms even if 40 ms is
    // configured, while on Wi-Fi the configured 40 ms is used.
    if (connection_type_tracker_.type() == CONNECTION_3G) {
      initial_rtt = base::TimeDelta::FromMilliseconds(400);
      rtt_source = 1;
    } else if (connection_type_tracker_.type() == CONNECTION_2G) {
      initial_rtt = base::TimeDelta::FromMilliseconds(1200);
      rtt_source = 1;
    }
  }
  if (initial_rtt <= base::TimeDelta() &&
      options_.params.initial_rtt_for_handshake > base::TimeDelta()) {
    initial_rtt = options_.params.initial_rtt_for_handshake;
  }
  // Source 1 covers a measured value as well as a 2G or 3G estimate. The configured value, or
  // none, is recorded as 0.
  base::RecordHistogramExactLinear("Net.QuicSession.InitialRttEsitmateSource",
                                   rtt_source, 4);
  if (initial_rtt > base::TimeDelta())
    connection_params.config.initial_round_trip_time_to_send =
        ToQuicTimeDelta(initial_rtt);
  // A reference into `connection_params`, so each tag pushed below lands in this connection's
  // config. It must not be used after the parameters are moved into the factory.
  std::vector<QuicTag>& options = connection_params.config.connection_options;
  if (options_.params.disable_sni_for_maker_hosts &&
      IsMakerHost(session_key.server_id.host())) {
    options.push_back(kDisableSniTag);
  }
  if (base::IsFeatureEnabled(kTryQuicByDefault)) {
    for (QuicTag tag : ParseQuicTagVector(base::ReadFeatureParamString(
             kTryQuicByDefault, "quic_options", "ORIG")))
      options.push_back(tag);
  }
  if (base::IsFeatureEnabled(kIgnoreIpMatching)) {
    for (QuicTag tag : ParseQuicTagVector(base::ReadFeatureParamString(
             kIgnoreIpMatching, "noip_quic_option", "")))
      options.push_back(tag);
  }
  // A request's own QUIC settings win over the pool's.
  connection_params.ping_timeout = ToQuicTimeDelta(ping_timeout_);
  bool ping = false;
  if (optional_record && optional_record->quic_overrides) {
    const QuicSessionOverrides& overrides = *optional_record->quic_overrides;
    // Zero or less leaves the pool's idle timeout in place.
    if (overrides.idle_timeout_seconds > 0) {
      connection_params.config.idle_network_timeout = ToQuicTimeDelta(
          base::TimeDelta::FromSeconds(overrides.idle_timeout_seconds));
    }
    for (QuicTag tag : ParseQuicTagVector(overrides.connection_options))
      options.push_back(tag);
    connection_params.ping_timeout = ToQuicTimeDelta(
        base::TimeDelta::FromSeconds(overrides.ping_interval_seconds));
    // Only remembered here, because the session it applies to does not exist yet. It is set once
    // initialization has succeeded.
    ping = overrides.ping;
  }
  connection_params.crypto_config =
      CreateCryptoConfigHandle(QuicCryptoClientConfigKey(session_key));
  // Saved server information seeds the configuration's cached state for
  // the server when it has none yet; the session fills and persists it.
  std::unique_ptr<QuicServerInfo> server_info;
  if (options_.params.max_server_configs_stored_in_properties > 0 &&
      http_server_properties_) {
    server_info = std::make_unique<PropertiesQuicServerInfo>(
        session_key.server_id, session_key.privacy_mode,
        session_key.network_anonymization_key, http_server_properties_);
  }
  if (QuicCryptoClientConfig* crypto_config =
          connection_params.crypto_config
              ? connection_params.crypto_config->GetConfig()
              : nullptr) {
    // The state belongs to the shared crypto configuration, not to this session, so what is seeded
    // here also serves later sessions to the same server.
    QuicCryptoClientConfig::CachedState* cached =
        crypto_config->LookupOrCreate(session_key.server_id);
    // The emptiness test comes first, so newer state learned from a live connection is not
    // replaced by an older saved copy, and nothing is loaded in that case.
    if (cached->IsEmpty() && server_info && server_info->Load()) {
      const QuicServerInfo::State& saved = server_info->state();
      QuicCryptoCachedState seed;
      seed.server_config = saved.server_config;
      seed.source_address_token = saved.source_address_token;
      seed.certs = saved.certs;
      seed.cert_sct = saved.cert_sct;
      seed.chlo_hash = saved.chlo_hash;
      seed.server_config_sig = saved.server_config_sig;
      cached->Initialize(seed, wall_clock_->Now());
    }
  }

  // Starts from the template in the options. The pool's settings go over it, then the values of
  // this session, and last the limits for proxied sessions.
  QuicClientSession::Config config = options_.session_config;
  ApplyPoolSettings(options_, config);
  // The TLS library cannot hold a handshake to the CNSA policy: refusing
  // is better than connecting without it, as TLS over TCP does.
  if (config.ssl_context_config && config.ssl_context_config->cnsa_compliance)
    return ERR_UNEXPECTED;
  // The connection gets a plain pointer to the socket while the session below takes ownership.
  // Moving the unique_ptr does not move the socket itself, so the pointer stays valid.
  std::unique_ptr<QuicConnection> connection = connection_factory_->CreateConnection(
      socket.get(), version, std::move(connection_params));
  if (!connection) return ERR_QUIC_PROTOCOL_ERROR;
  // Confirmation is skipped only if the caller does not ask for it and QUIC is known to work on
  // this network. A caller passing false on an unproven network still gets true.
  config.require_confirmation =
      require_confirmation || !is_quic_known_to_work_on_current_network_;
  config.cert_verify_flags = cert_verify_flags;
  config.default_network = default_network_;
  config.dns_resolution_start = dns_start;
  config.dns_resolution_end = dns_end;
  // What DNS said of the endpoint: its ECH configurations and the trust
  // anchors it names.
  config.ech_config_list = metadata.ech_config_list;
  config.dns_trust_anchor_ids = metadata.trust_anchor_ids;
  // Just the version chosen for this connection, not the pool's whole list.
  config.supported_versions = {version};
  config.session_creation_initiator = session_creation_initiator;
  config.session_creation_record = QuicSessionCreationRecord{
      session_creation_initiator, tick_clock_->Now()};
  if (!config.wall_clock) config.wall_clock = wall_clock_;
  config.connection_description = connection_type_tracker_.name();
  if (!session_key.proxy_chain.is_direct()) {
    // Packets inside a proxy's tunnel have no path of their own: a new
    // port or network would send them around the proxy.
    config.migrate_sessions_early = false;
    config.migrate_sessions_on_network_change = false;
    config.migrate_idle_sessions = false;
    config.allow_port_migration = false;
    config.allow_server_preferred_address = false;
  }
  auto owned = std::make_unique<QuicClientSession>(
      std::move(connection), std::move(socket), this, crypto_factory_, clock_,
      key.destination, session_key, config, tick_clock_,
      base::GetCurrentSingleThreadTaskRunner(), net_log);
  QuicClientSession* raw = owned.get();
  if (server_info) raw->SetServerInfo(std::move(server_info));
  // Registered before Initialize, because the session can close during it and the check below
  // relies on finding out whether the pool still holds it.
  all_sessions_[raw] = std::move(owned);
  raw->AddConnectivityObserver(&connectivity_monitor_);
  SourcedNetLog caller_log = net_log;
  // Logged before Initialize as well, while `raw` is certain to exist.
  caller_log.AddEventReferencingSource(
      NetLogEventType::QUIC_SESSION_POOL_JOB_RESULT, raw->net_log().source());
  raw->Initialize();
  // The map is asked first. If the session was removed while it initialized, `raw` may point to a
  // destroyed object, and the short circuit keeps it from being dereferenced.
  const bool closed = !all_sessions_.contains(raw) || !raw->connection()->connected();
  base::RecordHistogramBoolean("Net.QuicSession.ClosedDuringInitializeSession",
                               closed);
  if (closed) return ERR_CONNECTION_CLOSED;
  raw->set_keep_alive_after_handshake(ping);
  *session = raw;
  return OK;
}

}  // namespace net
