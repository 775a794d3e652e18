#include "net/quic/quic_session_pool.h"

#include <algorithm>
#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "net/http/alternative_service.h"
#include "net/http/http_server_properties.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_attempt_request.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool_crypto_config.h"
#include "net/quic/quic_session_pool_job.h"
#include "net/quic/quic_session_request.h"
#include "net/socket/socket_factory.h"

namespace net {

namespace {

// The library's four-letter tags: the first letter in the low byte.
constexpr uint32_t MakeQuicTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kNoIpMatchingTag = MakeQuicTag('N', 'O', 'I', 'P');

constexpr base::TimeDelta kDefaultWaitingJobDelay =
    base::TimeDelta::FromMilliseconds(300);

url::SchemeHostPortTuple HttpsServer(const QuicServerId& server_id) {
  return url::SchemeHostPortTuple("https", server_id.host(), server_id.port(),
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

AlternativeService QuicAlternativeService(const QuicServerId& server_id) {
  return AlternativeService(NextProto::kProtoQUIC, server_id.host(),
                            server_id.port());
}

}  // namespace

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

QuicSessionPool::QuicSessionPool(NetLog* net_log, HostResolver* host_resolver,
                                 SocketFactory* socket_factory,
                                 HttpServerProperties* http_server_properties,
                                 QuicCryptoClientStreamFactory* crypto_factory,
                                 QuicConnectionFactory* connection_factory,
                                 const QuicClock* clock,
                                 base::MonotonicClockSource* tick_clock,
                                 const Options& options)
    : net_log_(net_log),
      host_resolver_(host_resolver),
      socket_factory_(socket_factory),
      http_server_properties_(http_server_properties),
      crypto_factory_(crypto_factory),
      connection_factory_(connection_factory),
      clock_(clock),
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
  if (options_.params.disable_tls_zero_rtt)
    QuicCryptoClientConfig::SetTlsZeroRttDisabled(true);
}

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
  base::RecordHistogramCustomCounts("Net.NumQuicSessionsAtShutdown",
                                    static_cast<int32_t>(all_sessions_.size()),
                                    1, 1000, 50);
  // The stream pool's attempt owners go first, last key first: their
  // waiting requests end with ERR_ABORTED, not with the closing sessions'
  // errors.
  while (!session_attempt_owners_.empty()) {
    auto node = session_attempt_owners_.extract(
        std::prev(session_attempt_owners_.end()));
    node.mapped().reset();
  }
  CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  // Jobs go before the sessions they might still reach.
  active_jobs_.clear();
  all_sessions_.clear();
}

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

int QuicSessionPool::RequestSession(const QuicSessionKey& key,
                                    const url::SchemeHostPortTuple& destination,
                                    QuicVersion version,
                                    NetRequestPriority priority,
                                    bool use_dns_aliases,
                                    const SourcedNetLog& net_log,
                                    QuicSessionRequest* request) {
  if (CheckForClockSkew()) DrainAllSessions("ClockSkewDetected");
  if (QuicClientSession* session = FindExistingSession(key, destination)) {
    if (!active_sessions_.contains(key))
      MapSessionToAliasKey(session, {destination, key}, {});
    request->SetSession(session->CreateSessionHandle(destination));
    return OK;
  }
  if (auto it = active_jobs_.find(key); it != active_jobs_.end()) {
    it->second->AddRequest(request);
    return ERR_IO_PENDING;
  }
  CheckQuicSessionKeyMismatch(key, destination);
  auto job = std::make_unique<DirectJob>(
      this, version, host_resolver_, QuicSessionAliasKey{destination, key},
      /*retry_on_alternate_network_before_handshake=*/false, priority,
      use_dns_aliases, net_log);
  Job* raw = job.get();
  const int rv = job->Run(base::BindSingleUse(
      [](base::WeakHandle<QuicSessionPool> pool, Job* job, int rv) {
        if (QuicSessionPool* self = pool.get()) self->OnJobComplete(job, rv);
      },
      weak_factory_.GetWeakHandle(), raw));
  if (rv == OK) {
    auto it = active_sessions_.find(key);
    CHECK(it != active_sessions_.end()) << "a finished job activated a session";
    request->SetSession(it->second->CreateSessionHandle(destination));
    return OK;
  }
  if (rv == ERR_IO_PENDING) {
    job->AddRequest(request);
    active_jobs_[key] = std::move(job);
  }
  return rv;
}

void QuicSessionPool::CheckQuicSessionKeyMismatch(
    const QuicSessionKey& key, const url::SchemeHostPortTuple&) {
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
          [](int kind, std::optional<QuicSessionKey> found, QuicSessionKey key) {
            const std::string name = "Net.QuicSession.SessionKeyMismatch";
            base::RecordHistogramExactLinear(name, kind, 3);
            if (!found) return;
            // Field numbers: 0 privacy mode, 1 socket tag, 2 proxy chain,
            // 3 session usage, 4 partition key, 5 secure DNS policy,
            // 6 DNS HTTPS ALPN. This key has no socket tag, proxy chain or
            // partition key: those never differ.
            const bool differs[] = {
                found->privacy_mode != key.privacy_mode, false, false,
                found->session_usage != key.session_usage, false,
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
            base::RecordHistogramExactLinear(
                name + ".MismatchedFieldCombination",
                (differs[0] ? 1 : 0) + (differs[4] ? 2 : 0) + (differs[6] ? 4 : 0),
                8);
          },
          kind, std::move(found), key));
}

void QuicSessionPool::OnJobComplete(Job* job, int rv) {
  auto it = active_jobs_.find(job->GetKey().session_key);
  CHECK(it != active_jobs_.end() && it->second.get() == job)
      << "a completing job is the one stored for its key";
  std::unique_ptr<Job> owned = std::move(it->second);
  active_jobs_.erase(it);
  owned->set_completed();
  if (rv == OK) {
    if (!is_quic_known_to_work_on_current_network_)
      set_is_quic_known_to_work_on_current_network(true);
    auto session_it = active_sessions_.find(owned->GetKey().session_key);
    CHECK(session_it != active_sessions_.end())
        << "a finished job activated a session";
    for (QuicSessionRequest* request : owned->requests()) {
      request->SetSession(
          session_it->second->CreateSessionHandle(owned->GetKey().destination));
    }
  }
  // A callback may destroy other requests of the job; they leave it
  // through CancelRequest, which still finds it here.
  completing_job_ = owned.get();
  const std::set<QuicSessionRequest*> requests = owned->requests();
  for (QuicSessionRequest* request : requests) {
    if (!owned->requests().contains(request)) continue;
    if (rv < 0 && request->net_error_details())
      owned->PopulateNetErrorDetails(request->net_error_details());
    owned->RemoveRequest(request);
    request->OnRequestComplete(rv);
  }
  completing_job_ = nullptr;
}

void QuicSessionPool::CancelRequest(QuicSessionRequest* request) {
  auto it = active_jobs_.find(request->session_key());
  for (Job* job : {it != active_jobs_.end() ? it->second.get() : nullptr,
                   completing_job_}) {
    if (job && job->requests().contains(request)) {
      job->RemoveRequest(request);
      return;
    }
  }
}

base::TimeDelta QuicSessionPool::GetTimeDelayForWaitingJob(
    const QuicSessionKey& key) const {
  if (!is_quic_known_to_work_on_current_network_) return base::TimeDelta();
  if (WasQuicRecentlyBroken(key)) return base::TimeDelta();
  const ServerNetworkStats* stats =
      http_server_properties_
          ? http_server_properties_->GetServerNetworkStats(
                HttpsServer(key.server_id), NetworkAnonymizationKey())
          : nullptr;
  if (!stats) return kDefaultWaitingJobDelay;
  const int64_t us = stats->srtt.InMicroseconds() * 3 / 2;
  return us > 0 ? base::TimeDelta::FromMicroseconds(us) : kDefaultWaitingJobDelay;
}

bool QuicSessionPool::WasQuicRecentlyBroken(const QuicSessionKey& key) const {
  return http_server_properties_ &&
         http_server_properties_->WasAlternativeServiceRecentlyBroken(
             QuicAlternativeService(key.server_id), NetworkAnonymizationKey());
}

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
  const auto finish = [&](QuicClientSession* session, Result result) {
    base::RecordHistogramExactLinear("Net.QuicSession.FindMatchingIpSessionResult",
                                     result, kMaxResult);
    if (!session) return false;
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
    if (examined++ == kMaxSessionsExamined) break;
    if (!session->CanPool(host, key.session_key)) continue;
    if (session->HasReceivedOrigin(key.destination))
      return finish(session, kPooledWithDifferentIpSession);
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

void QuicSessionPool::ActivateSession(const QuicSessionAliasKey& key,
                                      QuicClientSession* session,
                                      std::set<std::string> dns_aliases) {
  base::RecordHistogramCustomCounts(
      "Net.QuicActiveSessions", static_cast<int32_t>(active_sessions_.size()),
      1, 1000000, 50);
  MapSessionToAliasKey(session, key, std::move(dns_aliases));
  const IPEndPoint peer = session->connection()->peer_address().ToIPEndPoint();
  ip_aliases_[peer].insert(session);
  session_peer_ip_[session] = peer;
}

void QuicSessionPool::MapSessionToAliasKey(QuicClientSession* session,
                                           const QuicSessionAliasKey& key,
                                           std::set<std::string> dns_aliases) {
  active_sessions_[key.session_key] = session;
  dns_aliases_by_session_key_[key.session_key] = std::move(dns_aliases);
  session_aliases_[session].insert(key);
}

void QuicSessionPool::UnmapSessionFromSessionAliases(QuicClientSession* session) {
  auto it = session_aliases_.find(session);
  if (it == session_aliases_.end()) return;
  for (const QuicSessionAliasKey& alias : it->second)
    dns_aliases_by_session_key_.erase(alias.session_key);
  session_aliases_.erase(it);
}

void QuicSessionPool::OnSessionGoingAway(QuicClientSession* session) {
  auto it = session_aliases_.find(session);
  const bool had_aliases = it != session_aliases_.end() && !it->second.empty();
  if (it != session_aliases_.end()) {
    for (const QuicSessionAliasKey& alias : it->second) {
      auto active = active_sessions_.find(alias.session_key);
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

void QuicSessionPool::ProcessGoingAwaySession(QuicClientSession* session,
                                              const QuicServerId& server_id,
                                              bool was_active) {
  if (!http_server_properties_) return;
  const AlternativeService service = QuicAlternativeService(server_id);
  const NetworkAnonymizationKey partition;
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
    base::RecordHistogramSparse("Net.AlternateProtocolBrokenLocation", 1);
    http_server_properties_->MarkAlternativeServiceBroken(service, partition);
  }
}

void QuicSessionPool::OnSessionClosed(QuicClientSession* session) {
  OnSessionGoingAway(session);
  auto it = all_sessions_.find(session);
  CHECK(it != all_sessions_.end()) << "the pool owns every session it hears of";
  std::unique_ptr<QuicClientSession> owned = std::move(it->second);
  all_sessions_.erase(it);
}

void QuicSessionPool::OnSessionBlackholed(QuicClientSession* session) {
  OnBlackholeAfterHandshakeConfirmed(session);
}

void QuicSessionPool::OnBlackholeAfterHandshakeConfirmed(QuicClientSession*) {
  ping_timeout_ = std::min(ping_timeout_, options_.params.reduced_ping_timeout);
}

void QuicSessionPool::SetQuicWorkedOnCurrentNetwork(bool worked) {
  is_quic_known_to_work_on_current_network_ = worked;
}

std::set<std::string> QuicSessionPool::GetDnsAliasesForSessionKey(
    const QuicSessionKey& key) const {
  auto it = dns_aliases_by_session_key_.find(key);
  return it == dns_aliases_by_session_key_.end() ? std::set<std::string>()
                                                 : it->second;
}

void QuicSessionPool::CloseAllSessions(int net_error, QuicErrorCode quic_error) {
  base::RecordHistogramSparse("Net.QuicSession.CloseAllSessionsError",
                              -net_error);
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
    if (all_sessions_.contains(session)) OnSessionClosed(session);
  }
}

void QuicSessionPool::DrainAllSessions(std::string_view reason) {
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

void QuicSessionPool::OnIPAddressChanged() {
  connectivity_monitor_.RecordConnectivityStatsToHistograms(
      "OnIPAddressChanged", kInvalidNetworkHandle);
  connectivity_monitor_.OnIPAddressChanged();
  set_is_quic_known_to_work_on_current_network(false);
  if (options_.close_sessions_on_ip_change) {
    CloseAllSessions(ERR_NETWORK_CHANGED, QUIC_IP_ADDRESS_CHANGED);
  } else {
    DrainAllSessions("IPAddressChanged");
  }
}

void QuicSessionPool::OnTrustStoreChanged() { DrainAllSessions("CertDBChanged"); }

void QuicSessionPool::OnCertVerifierChanged() {
  DrainAllSessions("CertVerifierChanged");
}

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

NetworkHandle QuicSessionPool::PickAlternateNetwork(NetworkHandle) {
  // No network notifier here: no other network to offer.
  return kInvalidNetworkHandle;
}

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

int QuicSessionPool::RequestSessionAttempt(
    QuicSessionAttemptRequest* request, const QuicEndpoint& endpoint,
    base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases, const SourcedNetLog& net_log) {
  auto it = session_attempt_owners_.find(request->key());
  if (it == session_attempt_owners_.end()) {
    it = session_attempt_owners_
             .emplace(request->key(), std::make_unique<QuicSessionAttemptOwner>(
                                          this, request->key(), net_log))
             .first;
  }
  return it->second->RequestSession(request, endpoint, dns_resolution_start,
                                    dns_resolution_end, use_dns_aliases,
                                    std::move(dns_aliases));
}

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

std::unique_ptr<QuicSessionAttempt> QuicSessionPool::CreateSessionAttempt(
    QuicSessionAttemptDelegate* delegate, const QuicSessionAliasKey& key,
    const QuicEndpoint& endpoint, base::MonotonicTime dns_resolution_start,
    base::MonotonicTime dns_resolution_end, bool use_dns_aliases,
    std::set<std::string> dns_aliases) {
  CHECK(delegate->GetKey().session_key == key.session_key);
  return std::make_unique<QuicSessionAttempt>(
      delegate, endpoint.ip_endpoint, endpoint.quic_version,
      dns_resolution_start, dns_resolution_end,
      /*retry_on_alternate_network_before_handshake=*/false, use_dns_aliases,
      std::move(dns_aliases));
}

}  // namespace net
