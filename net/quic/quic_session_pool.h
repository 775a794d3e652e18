// QuicSessionPool: the owner of a network session's QUIC sessions. It
// answers whether a session can serve a destination, runs one job per
// session key when none can, pools sessions by peer address and announced
// origins, and keeps the active, going-away and closed bookkeeping.

#ifndef NET_QUIC_QUIC_SESSION_POOL_H_
#define NET_QUIC_QUIC_SESSION_POOL_H_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/feature_list_params.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/values.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/network_change_notifier.h"
#include "net/base/ip_endpoint.h"
#include "net/base/request_priority.h"
#include "net/cert/cert_database.h"
#include "net/cert/cert_verifier.h"
#include "net/dns/resolution_records.h"
#include "net/http/connection_change_notifier.h"
#include "net/http/connection_management_config.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_connection_helper.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_connectivity_monitor.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_session_key.h"
#include "net/quic/quic_version.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class CertVerifier;
class HostResolver;
class HttpUserAgentSettings;
class HttpServerProperties;
class NetLog;
class QuicConnectionFactory;
class QuicSessionAttempt;
class QuicSessionAttemptDelegate;
class QuicSessionAttemptOwner;
class QuicSessionAttemptRequest;
class QuicCryptoClientConfig;
class QuicSessionRequest;
struct QuicEndpoint;
class SocketFactory;
class SSLConfigService;
class TlsHostSecurityPolicy;

// Adds its "AdditionalDelay" parameter to the delay the stream factory's
// other job waits for a QUIC job; off by default.
extern const base::Feature kAdditionalDelayMainJob;
extern const base::FeatureParam<base::TimeDelta> kAdditionalDelay;

// The library's connection configuration for `params`: the pool builds it
// once and copies it into every connection.
QuicConfig InitializeQuicConfig(const QuicParams& params);
// The hardening applied to every crypto client configuration.
void ConfigureQuicCryptoClientConfig(QuicCryptoClientConfig& crypto_config);
// The first advertised version the context supports; the first supported
// one when nothing is advertised; 0 when none matches.
QuicVersion SelectAdvertisedQuicVersion(
    const QuicContext& context, const std::vector<QuicVersion>& advertised);

// A session key together with the origin a request is for.
struct QuicSessionAliasKey {
  url::SchemeHostPortTuple destination;
  QuicSessionKey session_key;

  friend bool operator<(const QuicSessionAliasKey& a,
                        const QuicSessionAliasKey& b) {
    const auto origin = [](const url::SchemeHostPortTuple& d) {
      return std::make_tuple(d.scheme(), d.host(), d.port());
    };
    if (origin(a.destination) != origin(b.destination))
      return origin(a.destination) < origin(b.destination);
    return a.session_key < b.session_key;
  }
};

// The current connection type as the network change notifier reports it
// (always unknown on this platform): asked at construction and again on
// every IP address change, replaced on a connection-type notification.
class ConnectionTypeTracker : public IPAddressChangeObserver,
                              public ConnectionTypeChangeObserver {
 public:
  ConnectionTypeTracker();
  ConnectionTypeTracker(const ConnectionTypeTracker&) = delete;
  ConnectionTypeTracker& operator=(const ConnectionTypeTracker&) = delete;
  ~ConnectionTypeTracker() override;

  ConnectionType type() const { return type_; }
  const char* name() const {
    return NetworkChangeNotifier::ConnectionTypeName(type_);
  }

  void OnIPAddressChanged() override;
  void OnConnectionTypeChanged(ConnectionType type) override;

 private:
  ConnectionType type_;
};

class QuicSessionPool : public QuicClientSessionOwner,
                        public IPAddressChangeObserver,
                        public NetworkHandleObserver,
                        public CertDatabaseObserver,
                        public CertVerifierObserver {
 public:
  class Job;
  class DirectJob;
  class ProxyJob;
  // The owner of one crypto client configuration, and a handle to it.
  class QuicCryptoClientConfigOwner;
  class CryptoClientConfigHandle;
  // The name the HTTP stream factory's side knows the handle by.
  using CryptoConfigHandle = CryptoClientConfigHandle;

  struct Options {
    bool enable_origin_frame_pooling = false;
    bool ignore_ip_matching_when_noip = false;
    // Close instead of draining on an IP address change.
    bool close_sessions_on_ip_change = false;
    // What sessions may offer; only these versions are used.
    std::vector<QuicVersion> supported_versions = DefaultSupportedQuicVersions();
    // Copied into every session the pool makes; the pool's host security
    // policy and TLS settings (when set) and the migration parameters of
    // `params` replace its fields for those.
    QuicClientSession::Config session_config;
    // Compared with the monotonic clock to notice a wall clock that jumped;
    // the process clock when null.
    base::WallClockSource* wall_clock = nullptr;
    // What the crypto configurations verify with; none owned. Without a
    // CertVerifier no session can be created.
    CertVerifier* cert_verifier = nullptr;
    TlsHostSecurityPolicy* transport_security_state = nullptr;
    // Its TLS context settings give the crypto configurations their
    // key-exchange groups; none leaves the TLS library's defaults.
    SSLConfigService* ssl_config_service = nullptr;
    // Where connection IDs come from; the process's source when null.
    QuicRandom* random_generator = nullptr;
    // The parameters that session creation and the crypto configurations
    // read.
    QuicParams params;
    // The delay the stream factory's other job waits for a QUIC job: a
    // fixed one when set; otherwise from the server's RTT.
    std::optional<base::TimeDelta> time_delay_for_waiting_job_override;
    // Before QUIC is known to work on the current network, still delay the
    // other job when the server properties kept a local address on which
    // QUIC worked.
    bool delay_waiting_job_for_stored_local_address = false;
  };
  // The options a URL request context's QUIC parameters ask for.
  static Options OptionsFromParams(const QuicParams& params);

  // None of the pointers is owned. Without a connection factory (no
  // transport backend) every session creation fails with
  // ERR_NOT_IMPLEMENTED; lookups and shutdown still work.
  QuicSessionPool(NetLog* net_log, HostResolver* host_resolver,
                  SocketFactory* socket_factory,
                  HttpServerProperties* http_server_properties,
                  QuicCryptoClientStreamFactory* crypto_factory,
                  QuicConnectionFactory* connection_factory,
                  const QuicClock* clock,
                  base::MonotonicClockSource* tick_clock,
                  const Options& options);
  QuicSessionPool(const QuicSessionPool&) = delete;
  QuicSessionPool& operator=(const QuicSessionPool&) = delete;
  // Closes every session with ERR_ABORTED and QUIC_CONNECTION_CANCELLED.
  ~QuicSessionPool() override;

  // For the stream negotiation.
  bool FindReusableSession(const QuicSessionKey& key,
                           const url::SchemeHostPortTuple& destination) const {
    return FindExistingSession(key, destination) != nullptr;
  }
  // Whether an existing session for the key and destination has a server
  // that enabled extended CONNECT (what WebSocket over HTTP/3 needs); its
  // QUIC version goes to `version` when given.
  bool HasExtendedConnectSession(const QuicSessionKey& key,
                                 const url::SchemeHostPortTuple& destination,
                                 QuicVersion* version = nullptr) const {
    QuicClientSession* session = FindExistingSession(key, destination);
    if (!session || !session->SupportsExtendedConnect()) return false;
    if (version) *version = session->connection()->version();
    return true;
  }
  // False without a transport backend: every creation would fail.
  bool can_create_sessions() const { return connection_factory_ != nullptr; }
  bool HasActiveSession(const QuicSessionKey& key) const {
    return active_sessions_.contains(key);
  }
  // OK with the request's session handle set, ERR_IO_PENDING with the
  // request attached to a job, or an error. A key through a proxy chain
  // needs `proxy_annotation_tag`: its job reaches the destination through
  // the chain's last QUIC proxy.
  [[nodiscard]] int RequestSession(
      const QuicSessionKey& key, const url::SchemeHostPortTuple& destination,
      QuicVersion version, std::optional<int32_t> proxy_annotation_tag,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
      const HttpUserAgentSettings* http_user_agent_settings,
      NetRequestPriority priority, bool use_dns_aliases, int cert_verify_flags,
      const url::CanonicalURL& url, const SourcedNetLog& net_log,
      QuicSessionRequest* request);
  // The request leaves its job; the job keeps running.
  void CancelRequest(QuicSessionRequest* request);
  // How long a non-QUIC alternative waits for this key.
  base::TimeDelta GetTimeDelayForWaitingJob(const QuicSessionKey& key) const;
  // Also remembers (or forgets) the local address as one QUIC worked on.
  void set_is_quic_known_to_work_on_current_network(bool works);

  // Closes every session, active or going away, and never leaves one
  // behind.
  void CloseAllSessions(int net_error, QuicErrorCode quic_error);
  // One entry per active session.
  base::ListValue QuicSessionPoolInfoToValue() const;

  // Changes of the platform. Each drains every active session (no new
  // request gets it, its streams go on); an IP change closes them instead
  // when the options say so. The pool hears IP changes from the network
  // change notifier only when closing or draining on them was configured.
  void OnIPAddressChanged() override { OnIPAddressChangedOfKind(0); }
  // The connection-type tracker's notification: the type new sessions'
  // first round-trip estimate and description follow.
  void OnConnectionTypeChanged(ConnectionType type) {
    connection_type_tracker_.OnConnectionTypeChanged(type);
  }
  // `kind` 2 is a change of an IPv6 temporary address only, which keeps
  // the sessions while "MaintainConnectionsOnIpv6TempAddrChange" is on.
  void OnIPAddressChangedOfKind(int32_t kind);
  // Platform network events; never sent on this platform, which names no
  // networks (the pool registers for them only where the notifier has
  // network handles).
  void OnNetworkConnected(NetworkHandle network) override;
  void OnNetworkDisconnected(NetworkHandle network) override;
  void OnNetworkSoonToDisconnect(NetworkHandle network) override;
  void OnNetworkMadeDefault(NetworkHandle network) override;
  // Records a platform notification (0 connected, 1 made default,
  // 2 disconnected, 3 soon to disconnect, 4 IP address changed) and hands
  // it to the connectivity monitor's statistics.
  void CountPlatformNotification(int32_t notification, NetworkHandle network);
  // From the process's certificate database; a change of the client
  // certificate store leaves the sessions alone.
  void OnTrustStoreChanged() override;
  // From the options' certificate verifier.
  void OnCertVerifierChanged() override;
  // Whether the pool listens to the network change notifier's IP changes
  // and network events (what construction registered it for).
  bool observes_ip_address_changes() const { return observes_ip_changes_; }
  bool observes_network_events() const { return observes_network_events_; }
  void DrainAllSessions(std::string_view reason);

  // For jobs and attempts.
  QuicClientSession* FindExistingSession(
      const QuicSessionKey& key,
      const url::SchemeHostPortTuple& destination) const;
  // The version for an endpoint advertising `alpns`: `known` when listed
  // (or when the list is empty and ALPN is optional), else the first
  // supported version the list names; 0 for none.
  QuicVersion SelectQuicVersion(QuicVersion known,
                                const std::vector<std::string>& alpns,
                                bool alpn_optional) const;
  // The same choice, by the name the stream pool's attempts use.
  QuicVersion SelectQuicVersionForEndpoint(QuicVersion known,
                                           const std::vector<std::string>& alpns,
                                           bool alpn_optional) const {
    return SelectQuicVersion(known, alpns, alpn_optional);
  }
  // True when an active session can serve `key`: one connected to one of
  // `addresses`, else one of the first 199 active sessions that announced
  // the destination or asked for no IP matching. The session is then
  // mapped under `key`.
  // Records whether a new session's destination was served by a session
  // to the same address ("Net.QuicSession.ConnectionIpPooled").
  static void LogConnectionIpPooling(bool pooled);
  bool HasMatchingIpSession(const QuicSessionAliasKey& key,
                            const std::vector<IPEndPoint>& addresses,
                            const std::set<std::string>& dns_aliases,
                            bool use_dns_aliases);
  // The same search over an endpoint's IPv6 addresses, then its IPv4 ones.
  bool HasMatchingIpSessionForServiceEndpoint(
      const QuicSessionAliasKey& key, const ServiceEndpoint& endpoint,
      const std::set<std::string>& dns_aliases, bool use_dns_aliases) {
    return HasMatchingIpSession(key, endpoint.ipv6_endpoints, dns_aliases,
                                use_dns_aliases) ||
           HasMatchingIpSession(key, endpoint.ipv4_endpoints, dns_aliases,
                                use_dns_aliases);
  }
  void ActivateSession(const QuicSessionAliasKey& key,
                       QuicClientSession* session,
                       std::set<std::string> dns_aliases);
  // Makes a session over a new UDP socket connected to `peer`; OK with
  // `*session` set or an error.
  [[nodiscard]] int CreateSessionSync(
      const QuicSessionAliasKey& key, QuicVersion version,
      int cert_verify_flags, const IPEndPoint& peer, bool require_confirmation,
      base::MonotonicTime dns_start, base::MonotonicTime dns_end,
      const SourcedNetLog& net_log, QuicClientSession** session,
      NetworkHandle* network,
      SessionCreationInitiator session_creation_initiator =
          SessionCreationInitiator::kOther,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record =
          std::nullopt,
      const EndpointMetadata& metadata = EndpointMetadata());
  // The same, over a socket connected asynchronously; ERR_IO_PENDING and
  // `callback` later with OK, the session and its network, or an error.
  // Nothing runs once the pool is gone.
  using CreateSessionCallback = base::SingleUseCallback<void(
      int rv, QuicClientSession* session, NetworkHandle network)>;
  [[nodiscard]] int CreateSessionAsync(
      CreateSessionCallback callback, const QuicSessionAliasKey& key,
      QuicVersion version, int cert_verify_flags, const IPEndPoint& peer,
      bool require_confirmation, base::MonotonicTime dns_start,
      base::MonotonicTime dns_end, const SourcedNetLog& net_log,
      NetworkHandle network,
      SessionCreationInitiator session_creation_initiator =
          SessionCreationInitiator::kOther,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record =
          std::nullopt,
      const EndpointMetadata& metadata = EndpointMetadata());
  // A session whose packets travel as HTTP/3 datagrams of a CONNECT-UDP
  // tunnel on `proxy_stream`, a stream of a session to the last proxy of
  // the key's chain (at `proxy_peer`, reached from `local_address`, which
  // the tunnel's socket answers as its own): ERR_IO_PENDING, then
  // `callback` with the session or an error. Nothing runs once the pool is
  // gone.
  [[nodiscard]] int CreateSessionOnProxyStream(
      CreateSessionCallback callback, const QuicSessionAliasKey& key,
      QuicVersion version, int cert_verify_flags, bool require_confirmation,
      const IPEndPoint& local_address, const IPEndPoint& proxy_peer,
      std::unique_ptr<QuicArgentorClientStream::Handle> proxy_stream,
      std::string user_agent, const SourcedNetLog& net_log,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record);
  bool WasQuicRecentlyBroken(const QuicSessionKey& key) const;

  // Crypto client configurations: one per partition, proxy chain and
  // usage, shared while handles exist and kept a while after.
  std::unique_ptr<QuicCryptoClientConfigHandle> CreateCryptoConfigHandle(
      const QuicCryptoClientConfigKey& key);
  // Forgets the cached TLS state of every server whose "https" origin
  // `origin_filter` accepts; an empty filter accepts every server.
  void ClearCachedStatesInCryptoConfig(
      const std::function<bool(const std::string& origin)>& origin_filter);
  // The name the browsing-data removal knows it by.
  void ClearCryptoStates(
      const std::function<bool(const std::string& origin)>& origin_filter) {
    ClearCachedStatesInCryptoConfig(origin_filter);
  }
  size_t num_active_crypto_configs() const {
    return active_crypto_config_map_.size();
  }
  size_t num_recent_crypto_configs() const {
    return recent_crypto_config_map_.size();
  }

  // The bookkeeping, read-only.
  const std::map<QuicClientSession*, std::unique_ptr<QuicClientSession>>&
  all_sessions() const {
    return all_sessions_;
  }
  const std::map<QuicSessionKey, QuicClientSession*>& active_sessions() const {
    return active_sessions_;
  }
  const std::map<QuicClientSession*, std::set<QuicSessionAliasKey>>&
  session_aliases() const {
    return session_aliases_;
  }
  const std::map<IPEndPoint, std::set<QuicClientSession*>>& ip_aliases() const {
    return ip_aliases_;
  }
  const std::map<QuicClientSession*, IPEndPoint>& session_peer_ip() const {
    return session_peer_ip_;
  }
  const std::map<QuicSessionKey, std::set<std::string>>&
  dns_aliases_by_session_key() const {
    return dns_aliases_by_session_key_;
  }
  const std::map<QuicSessionKey, std::unique_ptr<Job>>& active_jobs() const {
    return active_jobs_;
  }
  // The keep-alive interval given to new sessions: 15 s, lowered to the
  // reduced ping timeout once a black hole was seen.
  base::TimeDelta ping_timeout() const { return ping_timeout_; }
  bool check_persisted_supports_quic() const {
    return check_persisted_supports_quic_;
  }
  bool is_quic_known_to_work_on_current_network() const {
    return is_quic_known_to_work_on_current_network_;
  }
  bool network_partitioning_enabled() const {
    return network_partitioning_enabled_;
  }
  // Crypto configurations with handles, and released ones newest first;
  // the owners are the pool's own.
  const std::map<QuicCryptoClientConfigKey,
                 std::unique_ptr<QuicCryptoClientConfigOwner>>&
  active_crypto_config_map() const {
    return active_crypto_config_map_;
  }
  const std::list<std::pair<QuicCryptoClientConfigKey,
                            std::unique_ptr<QuicCryptoClientConfigOwner>>>&
  recent_crypto_config_map() const {
    return recent_crypto_config_map_;
  }
  const QuicConfig& config() const { return config_; }
  // Where the pool's connection IDs come from.
  QuicRandom* random_generator() const { return random_generator_; }
  // Made with the first session.
  QuicConnectionHelper* connection_helper() const {
    return connection_helper_.get();
  }
  // The observers of each key's sessions that requests brought.
  const std::map<QuicSessionKey, std::unique_ptr<ConnectionChangeNotifier>>&
  connection_change_notifiers() const {
    return connection_change_notifiers_;
  }
  const SourcedNetLog& pool_net_log() const { return pool_net_log_; }
  const QuicParams& params() const { return options_.params; }
  NetworkHandle FindAlternateNetwork(NetworkHandle network) {
    return PickAlternateNetwork(network);
  }
  NetworkHandle default_network() const { return default_network_; }
  HostResolver* host_resolver() const { return host_resolver_; }
  NetLog* net_log() const { return net_log_; }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }
  size_t num_all_sessions() const { return all_sessions_.size(); }
  size_t num_active_jobs() const { return active_jobs_.size(); }
  const QuicConnectivityMonitor& connectivity_monitor() const {
    return connectivity_monitor_;
  }

  // QuicClientSessionOwner.
  void OnSessionGoingAway(QuicClientSession* session) override;
  void OnSessionClosed(QuicClientSession* session) override;
  void OnSessionBlackholed(QuicClientSession* session) override;
  void SetQuicWorkedOnCurrentNetwork(bool worked) override;
  std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey& key) const override;
  bool RequireConfirmationForAllStreams() const override { return false; }
  NetworkHandle PickAlternateNetwork(NetworkHandle network) override;
  std::unique_ptr<DatagramClientSocket> CreateSocket(
      const SourcedNetLog& net_log) override;
  void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                 DatagramClientSocket* socket,
                                 const IPEndPoint& peer,
                                 NetworkHandle network) override;
  [[nodiscard]] int ConfigureSocket(DatagramClientSocket* socket,
                                    const IPEndPoint& peer,
                                    NetworkHandle network) override;
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override;
  void OnOriginFrame(QuicClientSession* session) override;

  // Session attempts of the HTTP stream pool, which resolves hosts itself:
  // one owner per alias key runs one attempt per distinct endpoint and
  // completes every request of its key together.
  //
  // A new request for `key`, bound to this pool.
  std::unique_ptr<QuicSessionAttemptRequest> CreateSessionAttemptRequest(
      const QuicSessionAliasKey& key);
  // For `QuicSessionAttemptRequest::RequestSession`: hands the request to
  // the owner of its key, made on first use.
  [[nodiscard]] int RequestSessionAttempt(
      QuicSessionAttemptRequest* request, const QuicEndpoint& endpoint,
      int cert_verify_flags, base::MonotonicTime dns_resolution_start,
      base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
      std::set<std::string> dns_aliases,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
      const SourcedNetLog& net_log);
  // A pending request went away: it leaves its owner, and an owner left
  // without requests is destroyed with its attempts.
  void OnSessionAttemptRequestDestroyed(QuicSessionAttemptRequest* request);
  // Destroys `owner`, which must be in the owner map under its key.
  void RemoveSessionAttemptOwner(QuicSessionAttemptOwner* owner);
  // `session` accepted new origins: every owner whose destination and key
  // the session can now serve completes its requests with it.
  void OnNewOrigins(QuicClientSession* session);
  // An attempt of `delegate` for `key` to `endpoint`, not started.
  std::unique_ptr<QuicSessionAttempt> CreateSessionAttempt(
      QuicSessionAttemptDelegate* delegate, const QuicSessionAliasKey& key,
      const QuicEndpoint& endpoint, int cert_verify_flags,
      base::MonotonicTime dns_resolution_start,
      base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
      std::set<std::string> dns_aliases,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record);
  size_t num_session_attempt_owners() const {
    return session_attempt_owners_.size();
  }
  // The active session mapped under `key` itself; null when none.
  QuicClientSession* FindActiveSession(const QuicSessionKey& key) const {
    auto it = active_sessions_.find(key);
    return it == active_sessions_.end() ? nullptr : it->second;
  }

 private:
  // Construction's and destruction's registrations with the network change
  // notifier, the certificate verifier and the certificate database.
  void RegisterObservers();
  void UnregisterObservers();
  // Session creation.
  struct PendingSessionCreation;
  void FinishConnectAndConfigureSocket(NetCompletionCallback callback,
                                       DatagramClientSocket* socket, int rv);
  void OnFinishConnectAndConfigureSocketError(NetCompletionCallback callback,
                                              int error_kind, int rv);
  void FinishCreateSession(std::unique_ptr<PendingSessionCreation> pending,
                           int rv);
  // `max_packet_length` (0: no limit) bounds packets that travel inside a
  // proxy's tunnel.
  [[nodiscard]] int CreateSessionHelper(
      const QuicSessionAliasKey& key, QuicVersion version,
      int cert_verify_flags, bool require_confirmation,
      base::MonotonicTime dns_start, base::MonotonicTime dns_end,
      const SourcedNetLog& net_log, NetworkHandle network,
      std::unique_ptr<DatagramClientSocket> socket, size_t max_packet_length,
      SessionCreationInitiator session_creation_initiator,
      const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
      const EndpointMetadata& metadata, QuicClientSession** session);
  // The socket steps after its connect, in order; an error kind of
  // "Net.QuicSession.CreationError" on failure.
  [[nodiscard]] int ConfigureConnectedSocket(DatagramClientSocket* socket,
                                             int* error_kind);

  // Crypto configurations.
  void OnAllCryptoClientRefReleased(QuicCryptoClientConfigOwner* owner);
  // A session saw a black hole after its handshake: later sessions ping
  // sooner.
  void OnBlackholeAfterHandshakeConfirmed(QuicClientSession* session);

  bool IsSessionDestinationMatching(const url::SchemeHostPortTuple& destination,
                                    const QuicClientSession* session) const;
  void MapSessionToAliasKey(QuicClientSession* session,
                            const QuicSessionAliasKey& key,
                            std::set<std::string> dns_aliases);
  void UnmapSessionFromSessionAliases(QuicClientSession* session);
  void ProcessGoingAwaySession(QuicClientSession* session,
                               const QuicServerId& server_id, bool was_active);
  void OnJobComplete(Job* job, base::MonotonicTime proxy_start, int rv);
  // The key's notifier, when requests brought observers.
  ConnectionChangeNotifier* FindConnectionChangeNotifier(
      const QuicSessionKey& key) const;
  void NotifyNetworkEvent(ConnectionChangeNotifier::Event event);
  // Runs `visit` for every session, also for those `visit` itself closes
  // on the way (a closed one is skipped).
  template <typename Visit>
  void ForEachSession(Visit visit) {
    std::vector<QuicClientSession*> sessions;
    for (const auto& [session, owned] : all_sessions_) sessions.push_back(session);
    for (QuicClientSession* session : sessions)
      if (all_sessions_.contains(session)) visit(session);
  }
  // Posts the record of how `key` differs from the key of an active
  // session or job for the same server.
  void CheckQuicSessionKeyMismatch(const QuicSessionKey& key,
                                   const url::SchemeHostPortTuple& destination);
  // Keeps the migration features this platform can give (construction).
  void AdjustMigrationFlags();
  void LogPlatformNotification(std::string_view signal, NetworkHandle network);
  // True when the wall clock ran at least a second ahead of the monotonic
  // one since the last check.
  [[nodiscard]] bool CheckForClockSkew();

  NetLog* const net_log_;
  // The pool's own source (QUIC_SESSION_POOL).
  SourcedNetLog pool_net_log_;
  HostResolver* const host_resolver_;
  SocketFactory* const socket_factory_;
  HttpServerProperties* const http_server_properties_;
  QuicCryptoClientStreamFactory* const crypto_factory_;
  QuicConnectionFactory* const connection_factory_;
  const QuicClock* const clock_;
  QuicRandom* const random_generator_;
  std::unique_ptr<QuicConnectionHelper> connection_helper_;
  base::MonotonicClockSource* const tick_clock_;
  Options options_;
  ConnectionTypeTracker connection_type_tracker_;
  bool observes_ip_changes_ = false;
  bool observes_network_events_ = false;
  base::WallClockSource* const wall_clock_;
  base::MonotonicTime last_ticks_;
  base::WallTime last_wall_;
  // Before the sessions: each tells it of its removal.
  QuicConnectivityMonitor connectivity_monitor_{kInvalidNetworkHandle};

  std::map<QuicClientSession*, std::unique_ptr<QuicClientSession>>
      all_sessions_;
  std::map<QuicSessionKey, QuicClientSession*> active_sessions_;
  std::map<QuicClientSession*, std::set<QuicSessionAliasKey>> session_aliases_;
  std::map<IPEndPoint, std::set<QuicClientSession*>> ip_aliases_;
  std::map<QuicClientSession*, IPEndPoint> session_peer_ip_;
  std::map<QuicSessionKey, std::set<std::string>> dns_aliases_by_session_key_;
  std::map<QuicSessionKey, std::unique_ptr<Job>> active_jobs_;
  // Built once from the parameters.
  const QuicConfig config_;
  const bool network_partitioning_enabled_;
  // Owners with handles, and the most recently released ones (front is
  // the newest).
  std::map<QuicCryptoClientConfigKey,
           std::unique_ptr<QuicCryptoClientConfigOwner>>
      active_crypto_config_map_;
  std::list<std::pair<QuicCryptoClientConfigKey,
                      std::unique_ptr<QuicCryptoClientConfigOwner>>>
      recent_crypto_config_map_;
  // The jobs whose requests are being completed, no longer in
  // `active_jobs_`, innermost last: a proxy job may finish inside the
  // completion of the job for its proxy's session.
  std::vector<Job*> completing_jobs_;
  std::map<QuicSessionKey, std::unique_ptr<ConnectionChangeNotifier>>
      connection_change_notifiers_;
  NetworkHandle default_network_ = kInvalidNetworkHandle;
  bool is_quic_known_to_work_on_current_network_ = false;
  // The stream pool's attempt owners, one per alias key.
  std::map<QuicSessionAliasKey, std::unique_ptr<QuicSessionAttemptOwner>>
      session_attempt_owners_;
  // The local end of the last socket set up.
  IPEndPoint local_address_;
  bool check_persisted_supports_quic_ = true;
  base::TimeDelta ping_timeout_ = base::TimeDelta::FromSeconds(15);
  base::WeakHandleFactory<QuicSessionPool> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_H_
