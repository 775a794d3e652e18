/*
 * Hands out QUIC sessions by key and owns them until they close. RequestSession first looks for a
 * fitting active session, then for a running job on the same key, and otherwise starts a direct or
 * proxy job that passes its session to the waiting requests. Active sessions are indexed by key,
 * alias and peer address; one that is going away leaves these indexes but stays in all_sessions_
 * until it closes. Network, address and certificate changes drain or close sessions. Session
 * attempts run on a parallel path with their own owners. Callbacks can re-enter the pool, so the
 * order of map updates matters.
 */
#include "net/quic/quic_session_pool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/base/url_util.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_attempt_request.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool_crypto_config.h"
#include "net/quic/quic_session_pool_job.h"
#include "net/quic/quic_session_request.h"
#include "net/quic/quic_tag.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/socket/socket_factory.h"

namespace net {

constinit const base::Feature kAdditionalDelayMainJob{
    "AdditionalDelayMainJob", base::FEATURE_DISABLED_BY_DEFAULT};
// Zero by default, so turning the feature on without a parameter adds nothing in
// GetTimeDelayForWaitingJob.
constinit const base::FeatureParam<base::TimeDelta> kAdditionalDelay{
    &kAdditionalDelayMainJob, "AdditionalDelay", base::TimeDelta()};

namespace {

// Looked for among the connection options a session has received. With
// ignore_ip_matching_when_noip set, a session carrying it can be pooled even though its peer
// address differs.
constexpr uint32_t kNoIpMatchingTag = MakeQuicTag('N', 'O', 'I', 'P');

constexpr base::TimeDelta kDefaultWaitingJobDelay =
    base::TimeDelta::FromMilliseconds(300);

// Builds the key under which a server's network stats are stored. The host is passed on as already
// canonical, so a QuicServerId has to hold a canonical host for lookups to match entries made
// elsewhere.
url::SchemeHostPortTuple HttpsServer(const QuicServerId& server_id) {
  return url::SchemeHostPortTuple("https", server_id.host(), server_id.port(),
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

// How a connection to a proxy ended, for "Net.HttpProxy.ConnectLatency.".
enum class ProxyConnectOutcome { kSuccess = 0, kError = 1, kTimedOut = 2 };

// The latency of a session to a QUIC proxy, as the HTTP proxy connect job
// records its own: "Net.HttpProxy.ConnectLatency.Http3.Quic." and the
// outcome.
void RecordProxyConnectLatency(ProxyConnectOutcome outcome,
                               base::TimeDelta latency) {
  // Indexed by the enum's value, so the names must stay in the enum's order.
  static constexpr const char* kOutcomes[] = {"Success", "Error", "TimedOut"};
  base::RecordHistogramMediumTimes(
      std::string("Net.HttpProxy.ConnectLatency.Http3.Quic.") +
          kOutcomes[static_cast<int>(outcome)],
      latency);
}

AlternativeService QuicAlternativeService(const QuicServerId& server_id) {
  return AlternativeService(NextProto::kProtoQUIC, server_id.host(),
                            server_id.port());
}

}  // namespace

// The version list is copied twice, once for the pool's own choice in SelectQuicVersion and once
// for the session config, so both agree. Clocks, random generator, cert verifier and the delay
// override are not set here and keep the defaults of Options.
QuicSessionPool::Options QuicSessionPool::OptionsFromParams(
    const QuicParams& params) {
  Options options;
  options.enable_origin_frame_pooling = params.enable_origin_frame_pooling;
  options.ignore_ip_matching_when_noip = params.ignore_ip_matching_when_noip;
  options.close_sessions_on_ip_change = params.close_sessions_on_ip_change;
  options.supported_versions = params.supported_versions;
  options.session_config.supported_versions = params.supported_versions;
  options.session_config.enable_origin_frame = params.enable_origin_frame;
  options.params = params;
  return options;
}

// Members initialise in the order the class declares them, so the clock pointers must be declared
// before last_ticks_ and last_wall_, which read them to set the first baseline for
// CheckForClockSkew. A null tick clock, wall clock or random generator is replaced by a shared
// default. config_ is built from the caller's params, before AdjustMigrationFlags changes the
// pool's own copy.
QuicSessionPool::QuicSessionPool(NetLog* net_log, HostResolver* host_resolver,
                                 SocketFactory* socket_factory,
                                 HttpServerProperties* http_server_properties,
                                 QuicCryptoClientStreamFactory* crypto_factory,
                                 QuicConnectionFactory* connection_factory,
                                 const QuicClock* clock,
                                 base::MonotonicClockSource* tick_clock,
                                 const Options& options)
    : net_log_(net_log),
      pool_net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::QUIC_SESSION_POOL)),
      host_resolver_(host_resolver),
      socket_factory_(socket_factory),
      http_server_properties_(http_server_properties),
      crypto_factory_(crypto_factory),
      connection_factory_(connection_factory),
      clock_(clock),
      random_generator_(options.random_generator ? options.random_generator
                                                 : QuicRandom::GetInstance()),
      tick_clock_(tick_clock ? tick_clock
                             : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      options_(options),
      wall_clock_(options.wall_clock
                      ? options.wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()),
      last_ticks_(tick_clock_->Now()),
      last_wall_(wall_clock_->Now()),
      config_(InitializeQuicConfig(options.params)),
      network_partitioning_enabled_(IsNetworkPartitioningEnabled()) {
  // The setting is made on the class, not on this pool, and is only turned on here: a later pool
  // without the flag does not turn it off again.
  if (options_.params.disable_tls_zero_rtt)
    QuicCryptoClientConfig::SetTlsZeroRttDisabled(true);
  AdjustMigrationFlags();
  RegisterObservers();
}

// The type is read in the initialiser, so it has a value even if no change is ever reported.
ConnectionTypeTracker::ConnectionTypeTracker()
    : type_(NetworkChangeNotifier::CurrentConnectionType()) {
  NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  NetworkChangeNotifier::AddConnectionTypeChangeObserver(this);
}

ConnectionTypeTracker::~ConnectionTypeTracker() {
  NetworkChangeNotifier::RemoveConnectionTypeChangeObserver(this);
  NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
}

void ConnectionTypeTracker::OnIPAddressChanged() {
  type_ = NetworkChangeNotifier::CurrentConnectionType();
}

void ConnectionTypeTracker::OnConnectionTypeChanged(ConnectionType type) {
  type_ = type;
}

// Which observers are added depends on the options and the platform. The two flags record what was
// registered, so that UnregisterObservers removes exactly that.
void QuicSessionPool::RegisterObservers() {
  // Without closing or draining on an IP change there is nothing to do on
  // one: sessions that migrate follow the network events instead.
  if (options_.close_sessions_on_ip_change ||
      options_.params.goaway_sessions_on_ip_change) {
    NetworkChangeNotifier::AddIPAddressChangeObserver(this);
    observes_ip_changes_ = true;
  }
  if (NetworkChangeNotifier::NetworkHandlesSupported()) {
    NetworkChangeNotifier::AddNetworkHandleObserver(this);
    observes_network_events_ = true;
  }
  if (options_.cert_verifier) options_.cert_verifier->AddObserver(this);
  CertDatabase::GetInstance()->AddObserver(this);
}

// Undoes RegisterObservers in reverse, going by the recorded flags for the network observers
// instead of asking the options or the platform a second time.
void QuicSessionPool::UnregisterObservers() {
  CertDatabase::GetInstance()->RemoveObserver(this);
  if (options_.cert_verifier) options_.cert_verifier->RemoveObserver(this);
  if (observes_network_events_)
    NetworkChangeNotifier::RemoveNetworkHandleObserver(this);
  if (observes_ip_changes_)
    NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
}

// Saves the requested migration flags, clears them and grants back only combinations that hold
// together. Port migration stands alone. Migration on network change needs network handles, early
// migration needs migration on network change, and the retry on another network needs early
// migration. For example, early and retry requested without on_network_change both end up false,
// whereas idle requested with port alone stays true.
void QuicSessionPool::AdjustMigrationFlags() {
  QuicParams& params = options_.params;
  const bool on_network_change = params.migrate_sessions_on_network_change_v2;
  const bool early = params.migrate_sessions_early_v2;
  const bool retry = params.retry_on_alternate_network_before_handshake;
  const bool idle = params.migrate_idle_sessions;
  const bool port = params.allow_port_migration;
  params.migrate_sessions_on_network_change_v2 = false;
  params.migrate_sessions_early_v2 = false;
  params.retry_on_alternate_network_before_handshake = false;
  params.migrate_idle_sessions = false;
  params.allow_port_migration = false;
  if (port) {
    params.allow_port_migration = true;
    params.migrate_idle_sessions = idle;
  }
  // Migration on network events needs the platform's network handles.
  if (!NetworkChangeNotifier::NetworkHandlesSupported() || !on_network_change)
    return;
  params.migrate_sessions_on_network_change_v2 = true;
  if (!early) return;
  params.migrate_sessions_early_v2 = true;
  // Only an unset timeout is filled in; a value the caller chose stays.
  if (params.retransmittable_on_wire_timeout.IsZero())
    params.retransmittable_on_wire_timeout = base::TimeDelta::FromMilliseconds(200);
  params.retry_on_alternate_network_before_handshake = retry;
  if (idle) params.migrate_idle_sessions = true;
}

// The flag is set first and unconditionally, but the stored address is touched only when there is
// a property store and the local address is known. Going to false also forgets the stored address,
// so GetTimeDelayForWaitingJob can no longer rely on it.
void QuicSessionPool::set_is_quic_known_to_work_on_current_network(bool works) {
  is_quic_known_to_work_on_current_network_ = works;
  if (!http_server_properties_ || local_address_.address().empty()) return;
  if (works) {
    http_server_properties_->SetLastLocalAddressWhenQuicWorked(
        local_address_.address());
  } else {
    http_server_properties_->ClearLastLocalAddressWhenQuicWorked();
  }
}

// Compares how far the wall clock and the monotonic clock have moved since the previous call. If
// ticks advanced 10 s and the wall clock 11 s, the difference of 1 s counts as skew; 10.9 s would
// not. A wall clock that was set back gives a negative difference and returns false. Both
// baselines move on each call, so small drifts do not add up.
bool QuicSessionPool::CheckForClockSkew() {
  const base::MonotonicTime ticks = tick_clock_->Now();
  const base::WallTime wall = wall_clock_->Now();
  const base::TimeDelta ticks_delta = ticks - last_ticks_;
  const base::TimeDelta wall_delta = wall - last_wall_;
  last_ticks_ = ticks;
  last_wall_ = wall;
  return wall_delta - ticks_delta >= base::TimeDelta::FromSeconds(1);
}

QuicSessionPool::~QuicSessionPool() {
  // No change notice reaches the pool while it closes its sessions.
  UnregisterObservers();
  base::RecordHistogramCustomCounts("Net.NumQuicSessionsAtShutdown",
                                    static_cast<int32_t>(all_sessions_.size()),
                                    1, 1000, 50);
  // No job, attempt or socket the pool started reports back from here on;
  // the requests still waiting are ended below.
  weak_factory_.InvalidateAll();
  // The stream pool's attempt owners go first, last key first: their
  // waiting requests end with ERR_ABORTED, not with the closing sessions'
  // errors.
  while (!session_attempt_owners_.empty()) {
    // extract takes the node out of the map before the owner is destroyed, so a call to
    // OnSessionAttemptRequestDestroyed during the destruction finds no owner and returns.
    auto node = session_attempt_owners_.extract(
        std::prev(session_attempt_owners_.end()));
    node.mapped().reset();
  }
  CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  // Every request still attached to a job ends with ERR_ABORTED and no
  // longer refers to the pool. The jobs leave the map first; while a job's
  // requests are told it stays findable, so a callback that destroys
  // another of them detaches it.
  std::map<QuicSessionKey, std::unique_ptr<Job>> jobs = std::move(active_jobs_);
  // A moved-from map is valid but not guaranteed to be empty, so it is emptied explicitly before
  // any callback can search it.
  active_jobs_.clear();
  for (auto& [key, job] : jobs) {
    completing_jobs_.push_back(job.get());
    // A copy, because RemoveRequest changes the job's own set during the loop. The check below
    // then skips requests that an earlier callback has detached.
    const std::set<QuicSessionRequest*> requests = job->requests();
    for (QuicSessionRequest* request : requests) {
      if (!job->requests().contains(request)) continue;
      job->RemoveRequest(request);
      request->OnRequestComplete(ERR_ABORTED);
    }
    completing_jobs_.pop_back();
  }
  // Jobs go before the sessions they might still reach.
  jobs.clear();
  all_sessions_.clear();
}

// An exact key match wins without a look at the destination. Otherwise the first active session,
// in key order, that covers the destination and agrees to pool the key's host is returned. Nothing
// is mapped here; RequestSession adds the alias afterwards. Null means that no active session
// fits.
QuicClientSession* QuicSessionPool::FindExistingSession(
    const QuicSessionKey& key,
    const url::SchemeHostPortTuple& destination) const {
  if (auto it = active_sessions_.find(key); it != active_sessions_.end())
    return it->second;
  for (const auto& [active_key, session] : active_sessions_) {
    if (IsSessionDestinationMatching(destination, session) &&
        session->CanPool(key.server_id.host(), key)) {
      return session;
    }
  }
  return nullptr;
}

// A session fits when it was made for the same destination, when it received the NOIP option and
// the pool honours it, or when it received the destination as an origin and origin pooling is on.
// That alone does not allow sharing: callers also ask CanPool.
bool QuicSessionPool::IsSessionDestinationMatching(
    const url::SchemeHostPortTuple& destination,
    const QuicClientSession* session) const {
  if (session->destination() == destination) return true;
  if (options_.ignore_ip_matching_when_noip &&
      std::ranges::find(session->received_connection_options(),
                        kNoIpMatchingTag) !=
          session->received_connection_options().end()) {
    return true;
  }
  return options_.enable_origin_frame_pooling &&
         session->HasReceivedOrigin(destination);
}

// Returns OK with the session already set on the request, ERR_IO_PENDING when a job will report
// later through OnRequestComplete, or another error at once, in which case the new job is dropped
// and the request is not kept. A request that joins a running job shares its outcome, although the
// job was created with the version and flags of the request that started it.
int QuicSessionPool::RequestSession(
    const QuicSessionKey& key, const url::SchemeHostPortTuple& destination,
    QuicVersion version, std::optional<int32_t> proxy_annotation_tag,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
    const HttpUserAgentSettings* http_user_agent_settings,
    NetRequestPriority priority, bool use_dns_aliases, int cert_verify_flags,
    const url::CanonicalURL& /*url*/, const SourcedNetLog& net_log,
    QuicSessionRequest* request) {
  // Done before any lookup, so that a request arriving after a clock jump is not given a session
  // from before it.
  if (CheckForClockSkew()) DrainAllSessions("ClockSkewDetected");
  bool ping = false;
  if (optional_record) {
    if (optional_record->HasObserver()) {
      std::unique_ptr<ConnectionChangeNotifier>& notifier =
          connection_change_notifiers_[key];
      // One notifier per key, shared by the requests that bring an observer. It outlives them and
      // goes when CloseAllSessions clears the map.
      if (!notifier) notifier = std::make_unique<ConnectionChangeNotifier>();
      notifier->AddObserver(optional_record->keep_alive_observer);
    }
    ping = optional_record->quic_overrides && optional_record->quic_overrides->ping;
  }
  if (QuicClientSession* session = FindExistingSession(key, destination)) {
    if (net_log.IsCapturing()) {
      base::DictValue params;
      params.SetString("destination", destination.Serialize());
      base::DictMerge(params, session->net_log().source().ToEventParameters());
      net_log.net_log()->AddEntryNow(
          NetLogEventType::QUIC_SESSION_POOL_USE_EXISTING_SESSION,
          net_log.source(), NetLogEventPhase::NONE, std::move(params));
    }
    SourcedNetLog session_log = session->net_log();
    session_log.AddEventReferencingSource(
        NetLogEventType::QUIC_SESSION_POOL_ATTACH_HTTP_STREAM_JOB_TO_EXISTING_SESSION,
        net_log.source());
    // Reached when the session was found by its destination rather than by this key. Mapping it
    // makes the next request with the key an exact match, and OnSessionGoingAway will then remove
    // this entry too.
    if (!active_sessions_.contains(key))
      MapSessionToAliasKey(session, {destination, key}, {});
    request->SetSession(session->CreateSessionHandle(destination));
    // The application's PING: the session's handshake is done.
    if (ping) session->SendPing();
    return OK;
  }
  if (auto it = active_jobs_.find(key); it != active_jobs_.end()) {
    it->second->AssociateWithNetLogSource(net_log);
    it->second->AddRequest(request);
    return ERR_IO_PENDING;
  }
  CheckQuicSessionKeyMismatch(key, destination);
  QuicSessionAliasKey alias_key{destination, key};
  std::unique_ptr<Job> job;
  // Stays null except for a direct job whose session will itself be used as a proxy. OnJobComplete
  // takes a null start to mean that there is no proxy latency to record.
  base::MonotonicTime proxy_start;
  if (!key.proxy_chain.is_direct()) {
    CHECK(proxy_annotation_tag.has_value())
        << "a session through a proxy carries the proxy's traffic annotation";
    job = std::make_unique<ProxyJob>(
        this, version, std::move(alias_key), *proxy_annotation_tag,
        session_creation_initiator, optional_record, cert_verify_flags,
        http_user_agent_settings, priority,
        CreateCryptoConfigHandle(QuicCryptoClientConfigKey(key)), net_log);
  } else {
    job = std::make_unique<DirectJob>(
        this, version, host_resolver_, std::move(alias_key),
        CreateCryptoConfigHandle(QuicCryptoClientConfigKey(key)),
        options_.params.retry_on_alternate_network_before_handshake, priority,
        use_dns_aliases, key.require_dns_https_alpn, cert_verify_flags,
        session_creation_initiator, optional_record, net_log);
    if (key.session_usage == QuicSessionUsage::kProxy)
      proxy_start = tick_clock_->Now();
  }
  job->AssociateWithNetLogSource(net_log);
  // The callback needs the plain pointer because ownership moves into active_jobs_ below.
  // OnJobComplete requires the job to be stored there, so Run must not invoke the callback before
  // it returns.
  Job* raw = job.get();
  const int rv = job->Run(base::BindSingleUse(
      [](base::WeakHandle<QuicSessionPool> pool, Job* job,
         base::MonotonicTime proxy_start, int rv) {
        if (QuicSessionPool* self = pool.get())
          self->OnJobComplete(job, proxy_start, rv);
      },
      weak_factory_.GetWeakHandle(), raw, proxy_start));
  // A job that finished at once was never put in active_jobs_. Its session is looked up by key
  // instead, so the job must have mapped it, as ActivateSession does, before returning OK.
  if (rv == OK) {
    auto it = active_sessions_.find(key);
    CHECK(it != active_sessions_.end()) << "a finished job activated a session";
    request->SetSession(it->second->CreateSessionHandle(destination));
    return OK;
  }
  if (rv == ERR_IO_PENDING) {
    job->AddRequest(request);
    active_jobs_[key] = std::move(job);
  } else if (ConnectionChangeNotifier* notifier =
                 FindConnectionChangeNotifier(key)) {
    // A connection that failed at once failed all the same.
    notifier->OnConnectionFailed();
  }
  return rv;
}

ConnectionChangeNotifier* QuicSessionPool::FindConnectionChangeNotifier(
    const QuicSessionKey& key) const {
  auto it = connection_change_notifiers_.find(key);
  return it == connection_change_notifiers_.end() ? nullptr : it->second.get();
}

// Looks for a session or job that reaches the same server under a different key, to show which
// fields keep connections apart. The first such active session in map order wins, and jobs are
// searched only if there is none. The search runs now, while the recording is posted with copies
// of both keys, because the maps may have changed by the time the task runs.
void QuicSessionPool::CheckQuicSessionKeyMismatch(
    const QuicSessionKey& key, const url::SchemeHostPortTuple& destination) {
  // 0 no other key for the server, 1 an active session's, 2 a job's.
  int kind = 0;
  std::optional<QuicSessionKey> found;
  for (const auto& [active_key, session] : active_sessions_) {
    if (active_key.server_id == key.server_id && !(active_key == key)) {
      kind = 1;
      found = active_key;
      break;
    }
  }
  if (!found) {
    for (const auto& [job_key, job] : active_jobs_) {
      if (job_key.server_id == key.server_id && !(job_key == key)) {
        kind = 2;
        found = job_key;
        break;
      }
    }
  }
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<QuicSessionPool> pool, int kind,
             std::optional<QuicSessionKey> found, QuicSessionKey key,
             bool main_host) {
            // The telemetry belongs to the pool: none once it is gone.
            if (!pool.get()) return;
            // Requests for the maker's main hosts are counted apart.
            const std::string name = std::string("Net.QuicSession.SessionKeyMismatch") +
                                     (main_host ? ".TalvioHost" : "");
            base::RecordHistogramExactLinear(name, kind, 3);
            if (!found) return;
            // Field numbers: 0 privacy mode, 1 socket tag, 2 proxy chain,
            // 3 session usage, 4 partition key, 5 secure DNS policy,
            // 6 DNS HTTPS ALPN.
            const bool differs[] = {
                found->privacy_mode != key.privacy_mode,
                !(found->socket_tag == key.socket_tag),
                !(found->proxy_chain == key.proxy_chain),
                found->session_usage != key.session_usage,
                AnonymizationKeyCompare(found->network_anonymization_key,
                                        key.network_anonymization_key) != 0,
                found->secure_dns_policy != key.secure_dns_policy,
                found->require_dns_https_alpn != key.require_dns_https_alpn};
            int total = 0;
            for (int field = 0; field < 7; ++field) {
              if (!differs[field]) continue;
              ++total;
              base::RecordHistogramExactLinear(name + ".MismatchedField", field, 7);
            }
            base::RecordHistogramCustomCounts(name + ".TotalMismatchedField",
                                              total, 1, 1000, 50);
            // Packs three of the seven fields into three bits: privacy mode 1, partition key 2 and
            // DNS HTTPS ALPN 4. Keys that differ in privacy mode, session usage and ALPN give 1 +
            // 4 = 5 here, samples 0, 3 and 6 in the loop above, and a total of 3.
            base::RecordHistogramExactLinear(
                name + ".MismatchedFieldCombination",
                (differs[0] ? 1 : 0) + (differs[4] ? 2 : 0) + (differs[6] ? 4 : 0),
                8);
          },
          weak_factory_.GetWeakHandle(), kind, std::move(found), key,
          IsMakerMainHost(destination.host())));
}

// Ends an asynchronous job. The job leaves active_jobs_ before anyone is told, so a callback that
// asks for the same key does not join a finished job; owned keeps it alive until the function
// returns. On success the requests get their session handles before the first callback runs, since
// a callback might close that session and unmap it.
void QuicSessionPool::OnJobComplete(Job* job, base::MonotonicTime proxy_start,
                                    int rv) {
  if (!proxy_start.IsNull()) {
    RecordProxyConnectLatency(
        rv == OK ? ProxyConnectOutcome::kSuccess : ProxyConnectOutcome::kError,
        tick_clock_->Now() - proxy_start);
  }
  auto it = active_jobs_.find(job->GetKey().session_key);
  CHECK(it != active_jobs_.end() && it->second.get() == job)
      << "a completing job is the one stored for its key";
  std::unique_ptr<Job> owned = std::move(it->second);
  active_jobs_.erase(it);
  owned->set_completed();
  if (rv == OK) {
    // Called only on the change from false to true, which spares a write to the property store for
    // each further session.
    if (!is_quic_known_to_work_on_current_network_)
      set_is_quic_known_to_work_on_current_network(true);
    auto session_it = active_sessions_.find(owned->GetKey().session_key);
    CHECK(session_it != active_sessions_.end())
        << "a finished job activated a session";
    for (QuicSessionRequest* request : owned->requests()) {
      request->SetSession(
          session_it->second->CreateSessionHandle(owned->GetKey().destination));
    }
  } else if (ConnectionChangeNotifier* notifier =
                 FindConnectionChangeNotifier(owned->GetKey().session_key)) {
    notifier->OnConnectionFailed();
  }
  // A callback may destroy other requests of the job; they leave it
  // through CancelRequest, which still finds it here. A callback may also
  // finish another job (a proxy job waiting for this one's session).
  completing_jobs_.push_back(owned.get());
  const std::set<QuicSessionRequest*> requests = owned->requests();
  for (QuicSessionRequest* request : requests) {
    if (!owned->requests().contains(request)) continue;
    if (rv < 0 && request->net_error_details())
      owned->PopulateNetErrorDetails(request->net_error_details());
    owned->RemoveRequest(request);
    request->OnRequestComplete(rv);
  }
  // Removed by value, not as the last entry, so the right job goes whatever nested completions
  // have done to the list.
  std::erase(completing_jobs_, owned.get());
}

// Detaches a request that no longer wants an answer. Finding a job under the key is not enough: a
// new job may have started for it while the request's own job is still running callbacks, so
// membership is checked and completing_jobs_ is searched next. A request found in neither place
// has nothing to detach from. The job itself is not removed from active_jobs_ here.
void QuicSessionPool::CancelRequest(QuicSessionRequest* request) {
  auto it = active_jobs_.find(request->session_key());
  Job* job = it != active_jobs_.end() ? it->second.get() : nullptr;
  if (!job || !job->requests().contains(request)) {
    job = nullptr;
    for (Job* completing : completing_jobs_) {
      if (completing->requests().contains(request)) {
        job = completing;
        break;
      }
    }
  }
  if (!job) return;
  job->RemoveRequest(request);
  if (ConnectionChangeNotifier* notifier =
          FindConnectionChangeNotifier(request->session_key())) {
    notifier->OnConnectionFailed();
  }
}

// An override wins outright. The delay is zero when QUIC is neither known to work on this network
// nor, if that option is on, backed by a stored local address, and also when it was recently
// broken for the server. Otherwise it is one and a half times the stored smoothed round-trip time:
// 100 ms gives 150 ms. Without stats, or with a zero time, it is 300 ms.
base::TimeDelta QuicSessionPool::GetTimeDelayForWaitingJob(
    const QuicSessionKey& key) const {
  if (options_.time_delay_for_waiting_job_override)
    return *options_.time_delay_for_waiting_job_override;
  if (!is_quic_known_to_work_on_current_network_ &&
      !(options_.delay_waiting_job_for_stored_local_address &&
        http_server_properties_ &&
        http_server_properties_->HasLastLocalAddressWhenQuicWorked())) {
    return base::TimeDelta();
  }
  if (WasQuicRecentlyBroken(key)) return base::TimeDelta();
  const ServerNetworkStats* stats =
      http_server_properties_
          ? http_server_properties_->GetServerNetworkStats(
                HttpsServer(key.server_id), key.network_anonymization_key)
          : nullptr;
  const int64_t us = stats ? stats->srtt.InMicroseconds() * 3 / 2 : 0;
  const base::TimeDelta delay =
      us > 0 ? base::TimeDelta::FromMicroseconds(us) : kDefaultWaitingJobDelay;
  if (!base::IsFeatureEnabled(kAdditionalDelayMainJob)) return delay;
  // TimeDelta's sum saturates.
  return delay + base::GetFeatureParamTimeDelta(kAdditionalDelay);
}

bool QuicSessionPool::WasQuicRecentlyBroken(const QuicSessionKey& key) const {
  return http_server_properties_ &&
         http_server_properties_->WasAlternativeServiceRecentlyBroken(
             QuicAlternativeService(key.server_id), key.network_anonymization_key);
}

// Zero means that no version fits. With an empty list the known version is returned if ALPN is
// optional, even when that is itself zero. A known version must have its ALPN in the list.
// Otherwise the list's order decides: the supported versions are tried for one ALPN after another,
// so the first ALPN with a match wins over the pool's own order of versions.
QuicVersion QuicSessionPool::SelectQuicVersion(
    QuicVersion known, const std::vector<std::string>& alpns,
    bool alpn_optional) const {
  if (alpns.empty()) return alpn_optional ? known : 0;
  if (known != 0) {
    const std::string_view alpn = QuicVersionToAlpn(known);
    return std::ranges::find(alpns, alpn) != alpns.end() ? known : 0;
  }
  for (const std::string& alpn : alpns) {
    for (QuicVersion version : options_.supported_versions)
      if (QuicVersionToAlpn(version) == alpn) return version;
  }
  return 0;
}

void QuicSessionPool::LogConnectionIpPooling(bool pooled) {
  base::RecordHistogramBoolean("Net.QuicSession.ConnectionIpPooled", pooled);
}

// Tries to serve the key from an existing session and, on success, maps that session to the key as
// a side effect. Sessions at one of the resolved addresses come first. After that an active
// session at another address will do if it can pool the host and has received either the
// destination as an origin or the NOIP option while the pool honours it. On true the caller needs
// no new connection.
bool QuicSessionPool::HasMatchingIpSession(
    const QuicSessionAliasKey& key, const std::vector<IPEndPoint>& addresses,
    const std::set<std::string>& dns_aliases, bool use_dns_aliases) {
  // How the search ended, for "Net.QuicSession.FindMatchingIpSessionResult".
  enum Result : int32_t {
    kMatchingIpSessionFound = 0,
    kCanPoolButDifferentIp = 1,
    kCannotPoolWithExistingSessions = 2,
    kPooledWithDifferentIpSession = 3,
    kMaxResult = 4,
  };
  // Each way out passes through here, so a search is counted exactly once and a match is mapped in
  // one place. The result is also the index into kEvents, so the two lists must keep the same
  // order.
  const auto finish = [&](QuicClientSession* session, Result result) {
    static constexpr NetLogEventType kEvents[] = {
        NetLogEventType::QUIC_SESSION_POOL_MATCHING_IP_SESSION_FOUND,
        NetLogEventType::QUIC_SESSION_POOL_CAN_POOL_BUT_DIFFERENT_IP,
        NetLogEventType::QUIC_SESSION_POOL_CANNOT_POOL_WITH_EXISTING_SESSIONS,
        NetLogEventType::QUIC_SESSION_POOL_POOLED_WITH_DIFFERENT_IP_SESSION,
    };
    if (pool_net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetString("destination", key.destination.Serialize());
      if (session) session->net_log().source().AddToParams(params);
      pool_net_log_.net_log()->AddEntryNow(kEvents[result], pool_net_log_.source(),
                                           NetLogEventPhase::NONE, std::move(params));
    }
    base::RecordHistogramExactLinear("Net.QuicSession.FindMatchingIpSessionResult",
                                     result, kMaxResult);
    // The maker's hosts, but for its video servers.
    const std::string& destination_host = key.destination.host();
    if (IsMakerHost(destination_host) &&
        !base::HasSuffix(destination_host, ".zivezi-video.example",
                        base::CaseSensitivity::kInsensitiveAscii)) {
      base::RecordHistogramExactLinear(
          "Net.QuicSession.FindMatchingIpSessionResultTalvio", result, kMaxResult);
    }
    if (!session) return false;
    // Without the use of DNS aliases an empty set is stored, which also replaces any set left from
    // an earlier mapping of the key.
    MapSessionToAliasKey(session, key,
                         use_dns_aliases ? dns_aliases : std::set<std::string>());
    return true;
  };
  const std::string& host = key.session_key.server_id.host();
  for (const IPEndPoint& address : addresses) {
    auto it = ip_aliases_.find(address);
    if (it == ip_aliases_.end()) continue;
    for (QuicClientSession* session : it->second)
      if (session->CanPool(host, key.session_key))
        return finish(session, kMatchingIpSessionFound);
  }
  constexpr int kMaxSessionsExamined = 199;
  int examined = 0;
  bool can_pool = false;
  for (const auto& [active_key, session] : active_sessions_) {
    // The counter is compared before it is raised, so 199 entries are looked at and the 200th ends
    // the scan. Entries are keys, not sessions: a session mapped under three keys counts three
    // times.
    if (examined++ == kMaxSessionsExamined) break;
    if (!session->CanPool(host, key.session_key)) continue;
    if (session->HasReceivedOrigin(key.destination))
      return finish(session, kPooledWithDifferentIpSession);
    // Remembered for the result alone: it tells a usable session at another address apart from no
    // usable session.
    can_pool = true;
    if (options_.ignore_ip_matching_when_noip &&
        std::ranges::find(session->received_connection_options(),
                          kNoIpMatchingTag) !=
            session->received_connection_options().end()) {
      return finish(session, kPooledWithDifferentIpSession);
    }
  }
  return finish(nullptr, can_pool ? kCanPoolButDifferentIp
                                   : kCannotPoolWithExistingSessions);
}

// Makes a new session findable both by key and by peer address. The histogram is recorded first,
// so its sample is the number of keys mapped before this call adds its own.
void QuicSessionPool::ActivateSession(const QuicSessionAliasKey& key,
                                      QuicClientSession* session,
                                      std::set<std::string> dns_aliases) {
  base::RecordHistogramCustomCounts(
      "Net.QuicActiveSessions", static_cast<int32_t>(active_sessions_.size()),
      1, 1000000, 50);
  MapSessionToAliasKey(session, key, std::move(dns_aliases));
  const IPEndPoint peer = session->connection()->peer_address().ToIPEndPoint();
  ip_aliases_[peer].insert(session);
  // Keeps the address that was used as the index. OnSessionGoingAway must remove the session from
  // the same entry, even if the connection's peer address is a different one by then.
  session_peer_ip_[session] = peer;
}

// Keeps three maps in step: key to session, key to DNS aliases and session to its aliases. The
// last must list each key mapped to the session, since OnSessionGoingAway finds the entries to
// erase through it. A key missing there would stay in active_sessions_, and the loop in
// DrainAllSessions would not end.
void QuicSessionPool::MapSessionToAliasKey(QuicClientSession* session,
                                           const QuicSessionAliasKey& key,
                                           std::set<std::string> dns_aliases) {
  active_sessions_[key.session_key] = session;
  dns_aliases_by_session_key_[key.session_key] = std::move(dns_aliases);
  session_aliases_[session].insert(key);
}

// Leaves active_sessions_ alone, so the session's keys have to be out of that map first. It also
// destroys the alias set that OnSessionGoingAway loops over, and so has to come after that loop.
void QuicSessionPool::UnmapSessionFromSessionAliases(QuicClientSession* session) {
  auto it = session_aliases_.find(session);
  if (it == session_aliases_.end()) return;
  for (const QuicSessionAliasKey& alias : it->second)
    dns_aliases_by_session_key_.erase(alias.session_key);
  session_aliases_.erase(it);
}

// Takes the session out of the indexes that lead new requests to it but leaves it in
// all_sessions_, so it stays alive until OnSessionClosed. A second call, such as the one from
// OnSessionClosed after a drain, finds no aliases and only reports on the session's own server
// again.
void QuicSessionPool::OnSessionGoingAway(QuicClientSession* session) {
  auto it = session_aliases_.find(session);
  const bool had_aliases = it != session_aliases_.end() && !it->second.empty();
  if (it != session_aliases_.end()) {
    for (const QuicSessionAliasKey& alias : it->second) {
      auto active = active_sessions_.find(alias.session_key);
      // The key may since have been mapped to another session, whose entry must stay.
      if (active != active_sessions_.end() && active->second == session)
        active_sessions_.erase(active);
      ProcessGoingAwaySession(session, alias.session_key.server_id, true);
    }
  }
  ProcessGoingAwaySession(session, session->server_id(), false);
  if (had_aliases) {
    auto peer = session_peer_ip_.find(session);
    if (peer != session_peer_ip_.end()) {
      auto ip = ip_aliases_.find(peer->second);
      if (ip != ip_aliases_.end()) {
        ip->second.erase(session);
        if (ip->second.empty()) ip_aliases_.erase(ip);
      }
      session_peer_ip_.erase(peer);
    }
  }
  UnmapSessionFromSessionAliases(session);
}

// Stores what the session showed about a server. A confirmed handshake confirms the alternative
// service and saves round-trip time and bandwidth; GetTimeDelayForWaitingJob later reads the
// former. An unconfirmed one clears the stats and, if the call comes for a mapped alias, marks the
// service broken. A service already marked broken is left alone, so the last call from
// OnSessionGoingAway adds nothing after the alias call has marked the same server.
void QuicSessionPool::ProcessGoingAwaySession(QuicClientSession* session,
                                              const QuicServerId& server_id,
                                              bool was_active) {
  if (!http_server_properties_) return;
  const AlternativeService service = QuicAlternativeService(server_id);
  const NetworkAnonymizationKey& partition =
      session->session_key().network_anonymization_key;
  if (http_server_properties_->IsAlternativeServiceBroken(service, partition))
    return;
  const url::SchemeHostPortTuple server = HttpsServer(server_id);
  if (session->connection()->IsHandshakeConfirmed()) {
    http_server_properties_->ConfirmAlternativeService(service, partition);
    const QuicConnectionStats stats = session->connection()->GetStats();
    ServerNetworkStats network_stats;
    network_stats.srtt = base::TimeDelta::FromMicroseconds(stats.smoothed_rtt_us);
    network_stats.bandwidth_estimate = stats.bandwidth_estimate_bps;
    http_server_properties_->SetServerNetworkStats(server, partition,
                                                   network_stats);
    return;
  }
  http_server_properties_->ClearServerNetworkStats(server, partition);
  base::RecordHistogramCustomCounts(
      "Net.QuicHandshakeNotConfirmedNumPacketsReceived",
      static_cast<int32_t>(session->connection()->GetStats().packets_received),
      1, 1000000, 50);
  if (was_active) {
    // The same enumeration histogram the other callers record into: a
    // second kind under one name would lose one kind's samples.
    HistogramBrokenAlternateProtocolLocation(
        BROKEN_ALTERNATE_PROTOCOL_LOCATION_QUIC_SESSION_POOL);
    http_server_properties_->MarkAlternativeServiceBroken(service, partition);
  }
}

// Last step for a session: it is unmapped, reported to the key's notifier and then destroyed. It
// must still be in all_sessions_ on entry. The map entry goes before owned destroys the session on
// return, so a lookup made during the destruction no longer finds it.
void QuicSessionPool::OnSessionClosed(QuicClientSession* session) {
  OnSessionGoingAway(session);
  auto it = all_sessions_.find(session);
  CHECK(it != all_sessions_.end()) << "the pool owns every session it hears of";
  if (ConnectionChangeNotifier* notifier =
          FindConnectionChangeNotifier(session->session_key())) {
    notifier->OnSessionClosed(session->connection()->IsHandshakeConfirmed());
  }
  // An observer may have closed this session meanwhile.
  it = all_sessions_.find(session);
  if (it == all_sessions_.end()) return;
  std::unique_ptr<QuicClientSession> owned = std::move(it->second);
  all_sessions_.erase(it);
}

void QuicSessionPool::OnSessionBlackholed(QuicClientSession* session) {
  OnBlackholeAfterHandshakeConfirmed(session);
}

// Taking the minimum means that this call can shorten the ping timeout for the pool but never
// lengthen it.
void QuicSessionPool::OnBlackholeAfterHandshakeConfirmed(QuicClientSession*) {
  ping_timeout_ = std::min(ping_timeout_, options_.params.reduced_ping_timeout);
}

void QuicSessionPool::SetQuicWorkedOnCurrentNetwork(bool worked) {
  // The session's word also keeps the local address for the next start.
  set_is_quic_known_to_work_on_current_network(worked);
}

std::set<std::string> QuicSessionPool::GetDnsAliasesForSessionKey(
    const QuicSessionKey& key) const {
  auto it = dns_aliases_by_session_key_.find(key);
  return it == dns_aliases_by_session_key_.end() ? std::set<std::string>()
                                                 : it->second;
}

// Closes the active sessions first, then those that are only draining. Each round starts again at
// begin(), because a close can remove entries and would invalidate a held iterator.
void QuicSessionPool::CloseAllSessions(int net_error, QuicErrorCode quic_error) {
  // Net errors are negative, so the sign is turned to give the histogram a positive sample.
  base::RecordHistogramSparse("Net.QuicSession.CloseAllSessionsError",
                              -net_error);
  const size_t before_active = active_sessions_.size();
  const size_t before_all = all_sessions_.size();
  while (!active_sessions_.empty()) {
    QuicClientSession* session = active_sessions_.begin()->second;
    session->CloseSessionOnError(net_error, quic_error,
                                 ConnectionCloseBehavior::kSendConnectionClosePacket);
    // A close that left the session mapped must not spin the loop.
    if (!active_sessions_.empty() && active_sessions_.begin()->second == session)
      OnSessionClosed(session);
  }
  while (!all_sessions_.empty()) {
    QuicClientSession* session = all_sessions_.begin()->first;
    session->CloseSessionOnError(net_error, quic_error,
                                 ConnectionCloseBehavior::kSendConnectionClosePacket);
    // The pointer is only looked up, not followed, since the close may already have destroyed the
    // session.
    if (all_sessions_.contains(session)) OnSessionClosed(session);
  }
  // Cleared after the loops, since OnSessionClosed looks the notifiers up to report each close.
  connection_change_notifiers_.clear();
  if (pool_net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("net_error", net_error);
    params.SetString("quic_error", std::string(QuicErrorCodeToString(quic_error)));
    params.SetInt("before_active_sessions_size", static_cast<int32_t>(before_active));
    params.SetInt("before_all_sessions_size", static_cast<int32_t>(before_all));
    params.SetInt("after_active_sessions_size",
                  static_cast<int32_t>(active_sessions_.size()));
    params.SetInt("after_all_sessions_size", static_cast<int32_t>(all_sessions_.size()));
    pool_net_log_.net_log()->AddEntryNow(
        NetLogEventType::QUIC_SESSION_POOL_CLOSE_ALL_SESSIONS,
        pool_net_log_.source(), NetLogEventPhase::NONE, std::move(params));
  }
}

// Keeps new requests away from the active sessions without closing them. Each round relies on
// OnSessionGoingAway to unmap the first session, so the map shrinks until it is empty. The reason
// becomes part of the histogram name, and "IPAddressChanged" also has the monitor told of each
// session, so that text must match the one passed by OnIPAddressChangedOfKind.
void QuicSessionPool::DrainAllSessions(std::string_view reason) {
  pool_net_log_.AddEntry(
      NetLogEventType::QUIC_SESSION_POOL_MARK_ALL_ACTIVE_SESSIONS_GOING_AWAY);
  base::RecordHistogramCustomCounts(
      "Net.QuicActiveSessionCount." + std::string(reason),
      static_cast<int32_t>(active_sessions_.size()), 1, 10000, 50);
  while (!active_sessions_.empty()) {
    QuicClientSession* session = active_sessions_.begin()->second;
    if (reason == "IPAddressChanged")
      connectivity_monitor_.OnSessionGoingAwayOnIPAddressChange(session);
    OnSessionGoingAway(session);
  }
}

// The notice is logged and counted before either early return. After them QUIC counts as unproven
// on the network until a session works again, which also brings the waiting job's delay back to
// zero unless a stored address or an override applies. Sessions are then closed with
// ERR_NETWORK_CHANGED or merely drained, depending on the option.
void QuicSessionPool::OnIPAddressChangedOfKind(int32_t kind) {
  pool_net_log_.AddEntry(NetLogEventType::QUIC_SESSION_POOL_ON_IP_ADDRESS_CHANGED);
  CountPlatformNotification(4, kInvalidNetworkHandle);
  // Sessions that follow networks hear of the change from those events.
  if (options_.params.migrate_sessions_on_network_change_v2) return;
  if (kind == 2 && base::IsFeatureEnabled(kMaintainConnectionsOnIpv6TempAddrChange))
    return;
  connectivity_monitor_.OnIPAddressChanged();
  set_is_quic_known_to_work_on_current_network(false);
  if (options_.close_sessions_on_ip_change) {
    CloseAllSessions(ERR_NETWORK_CHANGED, QUIC_IP_ADDRESS_CHANGED);
  } else {
    DrainAllSessions("IPAddressChanged");
  }
}

// The number indexes kNames and is also the histogram sample, so a new notification needs a name,
// a higher bound in the CHECK and a larger histogram limit.
void QuicSessionPool::CountPlatformNotification(int32_t notification,
                                                NetworkHandle network) {
  static constexpr std::string_view kNames[] = {
      "OnNetworkConnected", "OnNetworkMadeDefault", "OnNetworkDisconnected",
      "OnNetworkSoonToDisconnect", "OnIPAddressChanged"};
  CHECK(notification >= 0 && notification < 5) << "a known notification";
  base::RecordHistogramExactLinear("Net.QuicSession.PlatformNotification",
                                   notification, 5);
  connectivity_monitor_.RecordConnectivityStatsToHistograms(kNames[notification],
                                                            network);
}

void QuicSessionPool::NotifyNetworkEvent(ConnectionChangeNotifier::Event event) {
  // An observer may end notifiers: each is looked up again.
  std::vector<QuicSessionKey> keys;
  for (const auto& [key, notifier] : connection_change_notifiers_)
    keys.push_back(key);
  for (const QuicSessionKey& key : keys)
    if (ConnectionChangeNotifier* notifier = FindConnectionChangeNotifier(key))
      notifier->OnNetworkEvent(event);
}

void QuicSessionPool::LogPlatformNotification(std::string_view signal,
                                              NetworkHandle network) {
  base::DictValue params;
  params.SetString("signal", std::string(signal));
  params.SetString("network", std::to_string(network));
  pool_net_log_.net_log()->AddEntryNow(
      NetLogEventType::QUIC_SESSION_POOL_PLATFORM_NOTIFICATION, pool_net_log_.source(),
      NetLogEventPhase::NONE, std::move(params));
}

// The event is counted, logged if sessions migrate, given to the sessions and only then to the
// notifiers, so observers hear of it after the sessions have reacted. OnNetworkDisconnected keeps
// the same order.
void QuicSessionPool::OnNetworkConnected(NetworkHandle network) {
  CountPlatformNotification(0, network);
  if (options_.params.migrate_sessions_on_network_change_v2) {
    LogPlatformNotification("OnNetworkConnected", network);
  }
  ForEachSession([network](QuicClientSession* session) {
    session->OnNetworkConnected(network);
  });
  NotifyNetworkEvent(ConnectionChangeNotifier::Event::kConnected);
}

void QuicSessionPool::OnNetworkDisconnected(NetworkHandle network) {
  CountPlatformNotification(2, network);
  if (options_.params.migrate_sessions_on_network_change_v2) {
    LogPlatformNotification("OnNetworkDisconnected", network);
  }
  ForEachSession([network](QuicClientSession* session) {
    session->OnNetworkDisconnected(network);
  });
  NotifyNetworkEvent(ConnectionChangeNotifier::Event::kDisconnected);
}

// Sessions are not told: the event reaches only the statistics and the notifiers.
void QuicSessionPool::OnNetworkSoonToDisconnect(NetworkHandle network) {
  CountPlatformNotification(3, network);
  NotifyNetworkEvent(ConnectionChangeNotifier::Event::kSoonToDisconnect);
}

void QuicSessionPool::OnNetworkMadeDefault(NetworkHandle network) {
  CountPlatformNotification(1, network);
  connectivity_monitor_.OnDefaultNetworkUpdated(network);
  // Only a change between two known networks counts. Going from no known default to network 5, or
  // from 5 to 5, reports nothing; going from 5 to 6 tells the property store. default_network_
  // must therefore be updated after this comparison.
  if (options_.params.retry_on_alternate_network_before_handshake &&
      default_network_ != kInvalidNetworkHandle && default_network_ != network &&
      http_server_properties_) {
    http_server_properties_->OnDefaultNetworkChanged();
  }
  default_network_ = network;
  if (options_.params.migrate_sessions_on_network_change_v2) {
    LogPlatformNotification("OnNetworkMadeDefault", network);
  }
  ForEachSession([network](QuicClientSession* session) {
    session->OnNetworkMadeDefault(network);
  });
  // With this option on, OnIPAddressChangedOfKind returns before it resets the flag, so a new
  // default network resets it here.
  if (options_.params.migrate_sessions_on_network_change_v2)
    set_is_quic_known_to_work_on_current_network(false);
  NotifyNetworkEvent(ConnectionChangeNotifier::Event::kDefaultNetworkChanged);
}

// Sessions set up under the old trust settings get no new requests. They are drained, not closed,
// so what they already carry is not cut off here.
void QuicSessionPool::OnTrustStoreChanged() { DrainAllSessions("CertDBChanged"); }

void QuicSessionPool::OnCertVerifierChanged() {
  DrainAllSessions("CertVerifierChanged");
}

// A session mapped for a.test and b.test appears once, when the loop reaches the key of its first
// alias in set order, and that entry lists both hosts.
base::ListValue QuicSessionPool::QuicSessionPoolInfoToValue() const {
  base::ListValue list;
  for (const auto& [key, session] : active_sessions_) {
    auto it = session_aliases_.find(session);
    if (it == session_aliases_.end() || it->second.empty()) continue;
    // One entry per session: under the key of its first alias.
    if (!(it->second.begin()->session_key == key)) continue;
    std::set<HostAndPort> hosts;
    for (const QuicSessionAliasKey& alias : it->second)
      hosts.insert(HostAndPort(alias.session_key.server_id.host(),
                               alias.session_key.server_id.port()));
    list.AppendDict(session->GetInfoAsValue(hosts));
  }
  return list;
}

// Returns the first listed network other than the given one. An empty list, or one that holds only
// the given network, yields kInvalidNetworkHandle.
NetworkHandle QuicSessionPool::PickAlternateNetwork(NetworkHandle network) {
  // The platform lists no connected networks here, so none is offered.
  std::vector<NetworkHandle> networks;
  NetworkChangeNotifier::ConnectedNetworks(&networks);
  for (NetworkHandle candidate : networks)
    if (candidate != network) return candidate;
  return kInvalidNetworkHandle;
}

// Null when the pool was made without a connection factory, so callers must be ready for that.
std::unique_ptr<QuicPacketWriter> QuicSessionPool::CreatePacketWriter(
    DatagramClientSocket* socket) {
  return connection_factory_ ? connection_factory_->CreatePacketWriter(socket)
                             : nullptr;
}

void QuicSessionPool::OnOriginFrame(QuicClientSession* session) {
  OnNewOrigins(session);
}

// Session attempts of the HTTP stream pool -----------------------------------

std::unique_ptr<QuicSessionAttemptRequest>
QuicSessionPool::CreateSessionAttemptRequest(const QuicSessionAliasKey& key) {
  return std::make_unique<QuicSessionAttemptRequest>(this, key);
}

// Requests with the same alias key share one owner, which is created on first use with that
// request's net log. The owner decides the result; the pool only finds or creates it.
int QuicSessionPool::RequestSessionAttempt(
    QuicSessionAttemptRequest* request, const QuicEndpoint& endpoint,
    int cert_verify_flags, base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record,
    const SourcedNetLog& net_log) {
  auto it = session_attempt_owners_.find(request->key());
  if (it == session_attempt_owners_.end()) {
    it = session_attempt_owners_
             .emplace(request->key(), std::make_unique<QuicSessionAttemptOwner>(
                                          this, request->key(), net_log))
             .first;
  }
  return it->second->RequestSession(
      request, endpoint, cert_verify_flags, dns_resolution_start,
      dns_resolution_end, use_dns_aliases, std::move(dns_aliases),
      session_creation_initiator, optional_record);
}

// The owner may be gone before its request, for instance after OnNewOrigins has served it, so a
// missing entry is normal. RemoveRequest's result says whether the owner is to be dropped as well.
void QuicSessionPool::OnSessionAttemptRequestDestroyed(
    QuicSessionAttemptRequest* request) {
  auto it = session_attempt_owners_.find(request->key());
  if (it == session_attempt_owners_.end()) return;
  if (it->second->RemoveRequest(request)) session_attempt_owners_.erase(it);
}

void QuicSessionPool::RemoveSessionAttemptOwner(QuicSessionAttemptOwner* owner) {
  auto it = session_attempt_owners_.find(owner->GetKey());
  CHECK(it != session_attempt_owners_.end() && it->second.get() == owner)
      << "the owner is in the map under its key";
  // Out of the map before it is destroyed, so nothing finds it meanwhile.
  std::unique_ptr<QuicSessionAttemptOwner> doomed = std::move(it->second);
  session_attempt_owners_.erase(it);
}

// New origins may let this session serve keys for which an attempt is still under way. The owners
// it can serve are collected first, because completing and removing them changes the map that the
// first loop walks. An owner that is already completing is left to finish by itself.
void QuicSessionPool::OnNewOrigins(QuicClientSession* session) {
  std::vector<QuicSessionAliasKey> served;
  for (const auto& [key, owner] : session_attempt_owners_) {
    if (owner->completing()) continue;
    if (IsSessionDestinationMatching(key.destination, session) &&
        session->CanPool(key.session_key.server_id.host(), key.session_key)) {
      served.push_back(key);
    }
  }
  // A request's callback may end other owners: each is looked up again.
  for (const QuicSessionAliasKey& key : served) {
    auto it = session_attempt_owners_.find(key);
    if (it == session_attempt_owners_.end() || it->second->completing())
      continue;
    QuicSessionAttemptOwner* owner = it->second.get();
    owner->CompleteAllRequests(OK, session, {});
    RemoveSessionAttemptOwner(owner);
  }
}

// Insists on a key without an active session, so callers must have looked for one first. The
// delegate must stand for the same session key as the one passed in, since the crypto config is
// chosen by the latter.
std::unique_ptr<QuicSessionAttempt> QuicSessionPool::CreateSessionAttempt(
    QuicSessionAttemptDelegate* delegate, const QuicSessionAliasKey& key,
    const QuicEndpoint& endpoint, int cert_verify_flags,
    base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases,
    SessionCreationInitiator session_creation_initiator,
    const std::optional<HttpRequestInfoOptionalRecord>& optional_record) {
  CHECK(delegate->GetKey().session_key == key.session_key);
  // A job of the stream factory's road may be working on the same key: the
  // first of the two to confirm its session wins (the attempt's confirm
  // step hands back the other's session), so only a served key is refused.
  CHECK(!active_sessions_.contains(key.session_key))
      << "an attempt is made only for a key no session serves";
  return std::make_unique<QuicSessionAttempt>(
      delegate, endpoint.ip_endpoint, endpoint.metadata, endpoint.quic_version,
      cert_verify_flags,
      dns_resolution_start, dns_resolution_end,
      options_.params.retry_on_alternate_network_before_handshake,
      use_dns_aliases, std::move(dns_aliases),
      CreateCryptoConfigHandle(QuicCryptoClientConfigKey(key.session_key)),
      session_creation_initiator, optional_record);
}

}  // namespace net
