/*
 * Keeps HTTP/2 sessions and hands them out by SpdySessionKey. sessions_ owns each session until
 * RemoveUnavailableSession, available_sessions_ maps keys to weak handles, and aliases_ leads from
 * a peer address back to a key, so several keys can share one session. A caller starts at
 * RequestSession; if nothing fits, its request waits in spdy_session_request_map_ until
 * InsertSession or OnHostResolutionCompleteShared posts UpdatePendingRequests. The maps must
 * change together: a key in aliases_ has to be in available_sessions_ too, and the lookups CHECK
 * this. Closing a session can destroy it, so the loops that close or retire sessions walk a
 * snapshot of weak handles.
 */
#include "net/spdy/spdy_session_pool.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"

namespace net {

// Read once, in the SpdySessionPool constructor. While it is off, RegisterKeepAliveObserver drops
// what it is given, so the keep-alive notifications find empty lists.
constinit const base::Feature kConnectionKeepAliveForHttp2{
    "ConnectionKeepAliveForHttp2", base::FEATURE_DISABLED_BY_DEFAULT};
// When off, sessions made by CreateAvailableSessionFromSocket skip the transport security and ALPS
// checks in InsertSession; CreateAvailableSessionFromSocketHandle runs them regardless.
constinit const base::Feature kSpdySessionForProxyAdditionalChecks{
    "SpdySessionForProxyAdditionalChecks", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// "Net.SpdySessionGet": how a session was obtained.
enum SpdySessionGetTypes {
  kCreatedNew = 0,
  kFoundExisting = 1,
  kFoundExistingFromIpPool = 2,
  kImportedFromSocket = 3,
  // One past the last value, passed as the exclusive upper bound of the histogram. A new entry
  // goes above it and raises it.
  kSpdySessionGetMax = 4,
};

// The largest stream id: every stream already opened may finish.
constexpr uint32_t kLastStreamId = 0x7fffffff;

// Looks at the session's own key: first the destination, then the proxy hops.
bool ServesServer(const SpdySession& session,
                  const std::set<HostAndPort>& servers) {
  const SpdySessionKey& key = session.spdy_session_key();
  if (servers.contains(key.host_port_pair())) return true;
  if (!key.proxy_chain().IsValid()) return false;
  for (const ProxyEndpoint& hop : key.proxy_chain().GetHopList()) {
    // SSL settings matter to hops that speak TLS, so a plain HTTP hop does not match even if its
    // host and port are in the set.
    if ((hop.scheme() == ProxyEndpointScheme::Https ||
         hop.scheme() == ProxyEndpointScheme::Quic) &&
        servers.contains(hop.host_and_port())) {
      return true;
    }
  }
  return false;
}

// Has the same signature as ServesServer so that both fit the function pointer of RetireSessions.
// The set is ignored, which lets MakeCurrentSessionsGoingAway pass an empty one.
bool ServesAnyServer(const SpdySession&, const std::set<HostAndPort>&) {
  return true;
}

}  // namespace

SpdySessionRequest::SpdySessionRequest(const SpdySessionKey& key,
                                       bool enable_ip_based_pooling,
                                       bool is_websocket,
                                       bool is_blocking_request_for_session,
                                       Delegate* delegate,
                                       SpdySessionPool* pool)
    : key_(key),
      enable_ip_based_pooling_(enable_ip_based_pooling),
      is_websocket_(is_websocket),
      is_blocking_request_for_session_(is_blocking_request_for_session),
      delegate_(delegate),
      pool_(pool) {}

SpdySessionRequest::~SpdySessionRequest() {
  // The pool CHECKs that the key of the request still has an entry, so this call must not happen
  // once the request has left the pool.
  if (pool_) pool_->RemoveRequestForSpdySession(this);
}

SpdySessionPool::RequestInfoForKey::RequestInfoForKey() = default;
SpdySessionPool::RequestInfoForKey::~RequestInfoForKey() = default;

SpdySessionPool::SpdySessionPool(SpdySessionParams params,
                                 SSLClientContext* ssl_client_context,
                                 bool cleanup_sessions_on_ip_address_changed,
                                 bool go_away_on_ip_change)
    : params_(std::move(params)),
      ssl_client_context_(ssl_client_context),
      cleanup_sessions_on_ip_address_changed_(
          cleanup_sessions_on_ip_address_changed),
      go_away_on_ip_change_(go_away_on_ip_change),
      connection_keep_alive_enabled_(
          base::IsFeatureEnabled(kConnectionKeepAliveForHttp2)) {
  // Both registrations are conditional, and the destructor tests the same two members so that each
  // one is undone exactly when it was made.
  if (cleanup_sessions_on_ip_address_changed_)
    NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  if (ssl_client_context_) ssl_client_context_->AddObserver(this);
}

SpdySessionPool::~SpdySessionPool() {
  CloseAllSessions();
  // CloseAllSessions returns once every session is draining, and draining sessions may still be in
  // sessions_. Each pass starts again from begin() because the removal erases the element the
  // iterator pointed to.
  while (!sessions_.empty())
    RemoveUnavailableSession(sessions_.begin()->first->GetWeakHandle());
  if (ssl_client_context_) ssl_client_context_->RemoveObserver(this);
  if (cleanup_sessions_on_ip_address_changed_)
    NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
}

// An empty handle means that no usable session exists: the key is unmapped, the session lacks
// websocket support that is needed, or the match came from IP pooling and the caller does not
// accept that.
base::WeakHandle<SpdySession> SpdySessionPool::FindAvailableSession(
    const SpdySessionKey& key, bool enable_ip_based_pooling, bool is_websocket,
    SourcedNetLog net_log) {
  auto it = available_sessions_.find(key);
  if (it == available_sessions_.end()) return {};
  SpdySession* session = it->second.get();
  CHECK(session);
  if (is_websocket && !session->support_websocket()) return {};
  // The key differs from the session's own key when it was added as a pooled alias. Say a session
  // was opened for key A and key B was later mapped to it: a lookup of A takes this branch, while
  // a lookup of B goes on below and succeeds only with enable_ip_based_pooling.
  if (key == session->spdy_session_key()) {
    static base::HistogramHandle net_spdy_session_get_histogram;
    base::RecordHistogramExactLinear(net_spdy_session_get_histogram,
                                     "Net.SpdySessionGet", kFoundExisting,
                                     kSpdySessionGetMax);
    net_log.AddEventReferencingSource(
        NetLogEventType::HTTP2_SESSION_POOL_FOUND_EXISTING_SESSION,
        session->net_log().source());
    return it->second;
  }
  if (!enable_ip_based_pooling) return {};
  static base::HistogramHandle net_spdy_session_get_histogram;
  base::RecordHistogramExactLinear(
      net_spdy_session_get_histogram, "Net.SpdySessionGet",
      kFoundExistingFromIpPool, kSpdySessionGetMax);
  net_log.AddEventReferencingSource(
      NetLogEventType::HTTP2_SESSION_POOL_FOUND_EXISTING_SESSION_FROM_IP_POOL,
      session->net_log().source());
  return it->second;
}

// Applies the same conditions as FindAvailableSession but records no histogram sample and no log
// event, so it can be used just to probe.
bool SpdySessionPool::HasAvailableSession(const SpdySessionKey& key,
                                          bool enable_ip_based_pooling,
                                          bool is_websocket) const {
  auto it = available_sessions_.find(key);
  if (it == available_sessions_.end()) return false;
  const SpdySession* session = it->second.get();
  return (enable_ip_based_pooling || key == session->spdy_session_key()) &&
         (!is_websocket || session->support_websocket());
}

// Returns a session at once, leaving *request untouched, or queues a new request and returns an
// empty handle. Example with three calls for one key and no session: the first gets is_blocking
// true, the second and third get false and their closures are deferred. The closures run from
// UpdatePendingRequests, either after a session appears or after the first request is destroyed.
base::WeakHandle<SpdySession> SpdySessionPool::RequestSession(
    const SpdySessionKey& key, bool enable_ip_based_pooling, bool is_websocket,
    SourcedNetLog net_log,
    base::ReusableClosure on_blocking_request_destroyed,
    SpdySessionRequest::Delegate* delegate,
    std::unique_ptr<SpdySessionRequest>* request, bool* is_blocking) {
  base::WeakHandle<SpdySession> session =
      FindAvailableSession(key, enable_ip_based_pooling, is_websocket, net_log);
  if (session) {
    *is_blocking = true;
    return session;
  }
  // operator[] creates the entry for the first request of a key; has_blocking_request then tells
  // later callers that somebody is already ahead of them.
  RequestInfoForKey& info = spdy_session_request_map_[key];
  *is_blocking = !info.has_blocking_request;
  *request = std::make_unique<SpdySessionRequest>(
      key, enable_ip_based_pooling, is_websocket, *is_blocking, delegate, this);
  // The set holds a raw pointer while the caller owns the request. The destructor of the request
  // takes the pointer out again.
  info.request_set.insert(request->get());
  if (*is_blocking) {
    info.has_blocking_request = true;
  } else if (on_blocking_request_destroyed) {
    info.deferred_callbacks.push_back(std::move(on_blocking_request_destroyed));
  }
  return {};
}

void SpdySessionPool::RemoveRequestForSpdySession(SpdySessionRequest* request) {
  auto it = spdy_session_request_map_.find(request->key());
  CHECK(it != spdy_session_request_map_.end());
  // Deferred callers were waiting for this request, so they must be woken now that it goes away
  // without a session. The update is posted, so they do not run inside the destructor of the
  // request. The entry survives until then because its deferred_callbacks are not empty.
  if (request->is_blocking_request_for_session() &&
      !it->second.deferred_callbacks.empty()) {
    PostUpdatePendingRequests(request->key());
  }
  RemoveRequestInternal(it, request);
}

// May erase the map entry, so the caller must not use the iterator afterwards;
// UpdatePendingRequests looks the key up again on each pass for this reason.
void SpdySessionPool::RemoveRequestInternal(
    std::map<SpdySessionKey, RequestInfoForKey>::iterator it,
    SpdySessionRequest* request) {
  RequestInfoForKey& info = it->second;
  info.request_set.erase(request);
  // Clearing the flag lets the next RequestSession call for this key become the blocking one.
  if (request->is_blocking_request_for_session())
    info.has_blocking_request = false;
  // Both lists must be empty: dropping an entry that still has callbacks would leave the deferred
  // callers waiting forever.
  if (info.request_set.empty() && info.deferred_callbacks.empty())
    spdy_session_request_map_.erase(it);
  request->OnRemovedFromPool();
}

void SpdySessionPool::PostUpdatePendingRequests(const SpdySessionKey& key) {
  // Posting keeps delegates and callbacks from running inside the caller's stack. The weak handle
  // cancels the task if the pool is gone by then, and the key is bound by value, so it may outlive
  // the request it came from.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SpdySessionPool::UpdatePendingRequests,
                                     weak_factory_.GetWeakHandle(), key));
}

// Works in two stages: it hands an available session to the requests that can use it, one at a
// time, then runs the deferred callbacks whether or not a session was found.
void SpdySessionPool::UpdatePendingRequests(const SpdySessionKey& key) {
  auto available = available_sessions_.find(key);
  if (available != available_sessions_.end()) {
    base::WeakHandle<SpdySession> session = available->second;
    const bool is_pooled = key != session->spdy_session_key();
    // Each delegate call can close the session or destroy other requests, so the session, the map
    // entry and the request set are examined afresh on every pass.
    while (session && session->IsAvailable()) {
      auto it = spdy_session_request_map_.find(key);
      if (it == spdy_session_request_map_.end()) break;
      SpdySessionRequest* chosen = nullptr;
      for (SpdySessionRequest* request : it->second.request_set) {
        // Requests that cannot use this session are passed over and stay queued. For example, with
        // a pooled session and one request that refuses pooling, the loop ends with that request
        // still in the set.
        if (request->is_websocket() && !session->support_websocket()) continue;
        if (!request->enable_ip_based_pooling() && is_pooled) continue;
        chosen = request;
        break;
      }
      if (!chosen) break;
      // The request leaves the pool before its delegate is told, because the delegate may destroy
      // it. Nothing touches chosen after the call.
      RemoveRequestInternal(it, chosen);
      chosen->delegate()->OnSpdySessionAvailable(session);
    }
  }
  // Callers resumed after the hand-outs find the session instead of
  // opening connections of their own.
  auto it = spdy_session_request_map_.find(key);
  if (it == spdy_session_request_map_.end()) return;
  // The callbacks are moved out first, since running one may call RequestSession for the same key
  // and change or recreate this entry.
  std::vector<base::ReusableClosure> callbacks =
      std::move(it->second.deferred_callbacks);
  it->second.deferred_callbacks.clear();
  if (it->second.request_set.empty()) spdy_session_request_map_.erase(it);
  for (base::ReusableClosure& callback : callbacks) callback.Run();
}

// An entry can also exist for deferred callbacks alone, so true does not prove that a
// SpdySessionRequest is still in the set.
bool SpdySessionPool::HasPendingRequestForSession(const SpdySessionKey& key) {
  return spdy_session_request_map_.contains(key);
}

// Matches pooled aliases as well as own keys. The output is written only when the result is true.
bool SpdySessionPool::FindAvailableSession(const SpdySessionKey& key,
                                           bool* supports_websockets) {
  auto it = available_sessions_.find(key);
  if (it == available_sessions_.end()) return false;
  *supports_websockets = it->second->support_websocket();
  return true;
}

// Looks for a session whose peer address is among the resolved ones and, on success, maps the key
// to it. Sharing an address is not enough: the key must be compatible and the session must also be
// verified for the new host.
bool SpdySessionPool::OnHostResolutionCompleteShared(
    const SpdySessionKey& key, bool is_websocket,
    const EndpointMetadata& metadata, const std::vector<IPEndPoint>& addresses,
    const std::set<std::string>& aliases) {
  // An empty list is a TCP endpoint without ALPN hints: eligible.
  const std::vector<std::string>& alpns = metadata.supported_protocol_alpns;
  // A list holding just "h3" stops here, as such an endpoint does not offer HTTP/2; a list with
  // "h2" and "h3" goes on.
  if (!alpns.empty() && std::find(alpns.begin(), alpns.end(), "h2") ==
                            alpns.end()) {
    return false;
  }
  for (const IPEndPoint& address : addresses) {
    // aliases_ can hold several keys for one address, so the whole range is tried until one
    // passes.
    auto [begin, end] = aliases_.equal_range(address);
    for (auto alias = begin; alias != end; ++alias) {
      auto available = available_sessions_.find(alias->second);
      // Holds because UnmapKey is paired with RemoveAliases wherever a key is withdrawn.
      CHECK(available != available_sessions_.end());
      if (!alias->second.CompareForAliasing(key).is_potentially_aliasable)
        continue;
      base::WeakHandle<SpdySession> session = available->second;
      if (is_websocket && !session->support_websocket()) continue;
      if (!session->VerifyDomainAuthentication(key.host_port_pair().host())) {
        base::RecordHistogramExactLinear("Net.SpdyIPPoolDomainMatch", 0, 2);
        continue;
      }
      base::RecordHistogramExactLinear("Net.SpdyIPPoolDomainMatch", 1, 2);
      MapKeyToAvailableSession(key, session, aliases);
      // The session must know the alias too, since MakeSessionUnavailable uses its list to find
      // which keys to unmap.
      session->AddPooledAlias(key);
      PostUpdatePendingRequests(key);
      return true;
    }
  }
  return false;
}

// Tries the IPv6 addresses before the IPv4 ones and returns the first session that passes. The key
// must not be mapped yet, because MapKeyToAvailableSession refuses duplicates.
base::WeakHandle<SpdySession>
SpdySessionPool::FindMatchingIpSessionForServiceEndpoint(
    const SpdySessionKey& key, const ServiceEndpoint& endpoint,
    const std::set<std::string>& dns_aliases) {
  CHECK(!available_sessions_.contains(key))
      << "a key with an available session needs no IP match";
  for (const std::vector<IPEndPoint>* addresses :
       {&endpoint.ipv6_endpoints, &endpoint.ipv4_endpoints}) {
    for (const IPEndPoint& address : *addresses) {
      auto [begin, end] = aliases_.equal_range(address);
      for (auto alias = begin; alias != end; ++alias) {
        auto available = available_sessions_.find(alias->second);
        CHECK(available != available_sessions_.end());
        if (!alias->second.CompareForAliasing(key).is_potentially_aliasable)
          continue;
        base::WeakHandle<SpdySession> session = available->second;
        if (!session->VerifyDomainAuthentication(key.host_port_pair().host()))
          continue;
        MapKeyToAvailableSession(key, session, dns_aliases);
        session->AddPooledAlias(key);
        return session;
      }
    }
  }
  return {};
}

int SpdySessionPool::CreateAvailableSessionFromSocketHandle(
    const SpdySessionKey& key, std::unique_ptr<StreamSocketHandle> handle,
    SourcedNetLog net_log, base::WeakHandle<SpdySession>* out,
    const std::optional<ConnectionManagementConfig>& keep_alive_config,
    SessionCreationInitiator initiator) {
  TRACE_EVENT("net.stream",
              "SpdySessionPool::CreateAvailableSessionFromSocketHandle");
  std::unique_ptr<SpdySession> session =
      CreateSession(key, keep_alive_config, initiator);
  session->InitWithSocketHandle(std::move(handle), this);
  return InsertSession(key, std::move(session), net_log,
                       /*perform_post_insertion_checks=*/true, out);
}

int SpdySessionPool::CreateAvailableSessionFromSocket(
    const SpdySessionKey& key, std::unique_ptr<StreamSocketHandle> handle,
    SourcedNetLog net_log, base::WeakHandle<SpdySession>* out) {
  TRACE_EVENT("net.stream", "SpdySessionPool::CreateAvailableSessionFromSocket");
  std::unique_ptr<SpdySession> session =
      CreateSession(key, std::nullopt, SessionCreationInitiator::kOther);
  session->InitWithSocketHandle(std::move(handle), this);
  return InsertSession(
      key, std::move(session), net_log,
      base::IsFeatureEnabled(kSpdySessionForProxyAdditionalChecks), out);
}

// Prepares a session without putting it into the maps; the callers attach the socket and then pass
// it to InsertSession. It first frees the key, which InsertSession requires.
std::unique_ptr<SpdySession> SpdySessionPool::CreateSession(
    const SpdySessionKey& key,
    const std::optional<ConnectionManagementConfig>& keep_alive_config,
    SessionCreationInitiator initiator) {
  static base::HistogramHandle net_spdy_session_get_histogram;
  base::RecordHistogramExactLinear(net_spdy_session_get_histogram,
                                   "Net.SpdySessionGet", kImportedFromSocket,
                                   kSpdySessionGetMax);
  // A key pooled onto another session moves to the new one.
  auto existing = available_sessions_.find(key);
  if (existing != available_sessions_.end()) {
    // A session opened for this very key must not be there already. Only an alias may be
    // displaced, and the session it pointed to remains available under its own key.
    CHECK(existing->second->spdy_session_key() != key);
    existing->second->RemovePooledAlias(key);
    UnmapKey(key);
    RemoveAliases(key);
  }
  // Registered before insertion so that a failed check in InsertSession already reaches this
  // observer.
  if (keep_alive_config && keep_alive_config->keep_alive_observer)
    RegisterKeepAliveObserver(key, keep_alive_config->keep_alive_observer);
  // params_ is a template shared by the sessions of this pool, so the fields of one session are
  // set on a copy.
  SpdySessionParams params = params_;
  params.key = key;
  params.host_port = key.host_port_pair().ToString();
  params.session_creation_initiator = initiator;
  return std::make_unique<SpdySession>(std::move(params));
}

// Ownership passes to sessions_ before the checks run, so a session that fails them is already in
// the pool. On failure *out is left unwritten.
int SpdySessionPool::InsertSession(const SpdySessionKey& key,
                                   std::unique_ptr<SpdySession> owned,
                                   SourcedNetLog net_log,
                                   bool perform_post_insertion_checks,
                                   base::WeakHandle<SpdySession>* out) {
  SpdySession* session = owned.get();
  sessions_.emplace(session, std::move(owned));
  MapKeyToAvailableSession(key, session->GetWeakHandle(), {});
  // The update is posted, so the checks below finish before a waiting request can be given this
  // session.
  PostUpdatePendingRequests(key);
  net_log.AddEventReferencingSource(
      NetLogEventType::HTTP2_SESSION_POOL_IMPORTED_SESSION_FROM_SOCKET,
      session->net_log().source());
  IPEndPoint address;
  // Through a proxy the peer address would be that of the proxy, which says nothing about where
  // the destination host lives, so just direct sessions can be matched by IP.
  if (key.proxy_chain().is_direct() && session->GetPeerAddress(&address) == OK)
    aliases_.emplace(address, key);

  if (perform_post_insertion_checks) {
    if (!session->HasAcceptableTransportSecurity()) {
      session->CloseSessionOnError(ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY, "");
      NotifyKeepAliveConnectionFailed(key);
      return ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY;
    }
    const NetError alps = session->ApplyAlpsData();
    if (alps != OK) {
      NotifyKeepAliveConnectionFailed(key);
      return alps;
    }
  }
  *out = session->GetWeakHandle();
  return OK;
}

void SpdySessionPool::MapKeyToAvailableSession(
    const SpdySessionKey& key, base::WeakHandle<SpdySession> session,
    std::set<std::string> dns_aliases) {
  CHECK(!available_sessions_.contains(key));
  available_sessions_.emplace(key, std::move(session));
  dns_aliases_by_session_key_[key] = std::move(dns_aliases);
}

void SpdySessionPool::UnmapKey(const SpdySessionKey& key) {
  // The erase inside CHECK does run in every build; in a DCHECK it would vanish from builds
  // without debug checks. Unmapping a key that is not mapped is fatal.
  CHECK(available_sessions_.erase(key) == 1);
  dns_aliases_by_session_key_.erase(key);
}

void SpdySessionPool::RemoveAliases(const SpdySessionKey& key) {
  // aliases_ is ordered by address, so finding the entries of a key takes a scan of the whole map.
  std::erase_if(aliases_, [&](const auto& entry) { return entry.second == key; });
}

std::set<std::string> SpdySessionPool::GetDnsAliasesForSessionKey(
    const SpdySessionKey& key) const {
  auto it = dns_aliases_by_session_key_.find(key);
  return it == dns_aliases_by_session_key_.end() ? std::set<std::string>()
                                                 : it->second;
}

// Withdraws the session from lookup under its own key and its pooled aliases, but leaves it in
// sessions_ so that it can finish its work. Calling it twice for one session would fail the CHECK
// in UnmapKey.
void SpdySessionPool::MakeSessionUnavailable(
    base::WeakHandle<SpdySession> session) {
  const SpdySessionKey& own_key = session->spdy_session_key();
  UnmapKey(own_key);
  RemoveAliases(own_key);
  for (const SpdySessionKey& alias : session->pooled_aliases()) {
    UnmapKey(alias);
    RemoveAliases(alias);
  }
}

void SpdySessionPool::RemoveUnavailableSession(
    base::WeakHandle<SpdySession> session) {
  // A copy, so the log entry does not depend on a reference into the session.
  SourcedNetLog session_log = session->net_log();
  session_log.AddEntry(NetLogEventType::HTTP2_SESSION_POOL_REMOVE_SESSION);
  auto it = sessions_.find(session.get());
  CHECK(it != sessions_.end());
  // A session removed while still available (the pool's destruction)
  // leaves no key behind.
  if (session->IsAvailable()) MakeSessionUnavailable(session);
  // The map entry goes first, while owned keeps the session alive for the notification. The
  // session is destroyed when this function returns.
  std::unique_ptr<SpdySession> owned = std::move(it->second);
  sessions_.erase(it);
  NotifyKeepAliveSessionClosed(*owned);
}

// Closing a session can erase it from sessions_ and break a loop over the map. With weak handles,
// a session that dies midway simply tests false.
std::vector<base::WeakHandle<SpdySession>> SpdySessionPool::SessionSnapshot()
    const {
  std::vector<base::WeakHandle<SpdySession>> snapshot;
  for (const auto& [session, owned] : sessions_)
    snapshot.push_back(session->GetWeakHandle());
  return snapshot;
}

void SpdySessionPool::CloseCurrentSessionsHelper(
    NetError error, const std::string& description, bool idle_only) {
  for (base::WeakHandle<SpdySession>& session : SessionSnapshot()) {
    // Closing an earlier session in the list may have destroyed this one.
    if (!session) continue;
    if (idle_only && session->is_active()) continue;
    if (session->IsDraining()) continue;
    session->CloseSessionOnError(error, description);
    if (session) NotifyKeepAliveSessionClosed(*session);
  }
}

void SpdySessionPool::RegisterKeepAliveObserver(
    const SpdySessionKey& key,
    base::WeakHandle<ConnectionKeepAliveObserver> observer) {
  // The null test also matters for the loop below: an expired entry yields null, which can then
  // not be mistaken for the new observer.
  if (!connection_keep_alive_enabled_ || !observer) return;
  std::vector<base::WeakHandle<ConnectionKeepAliveObserver>>& list =
      keep_alive_observers_[key];
  for (const base::WeakHandle<ConnectionKeepAliveObserver>& known : list) {
    if (known.get() == observer.get()) return;
  }
  list.push_back(std::move(observer));
}

std::vector<base::WeakHandle<ConnectionKeepAliveObserver>>
SpdySessionPool::LiveKeepAliveObservers(const SpdySessionKey& key) {
  auto it = keep_alive_observers_.find(key);
  if (it == keep_alive_observers_.end()) return {};
  // Expired handles are pruned here, whenever a key is notified, rather than when an observer goes
  // away.
  std::erase_if(it->second,
                [](const base::WeakHandle<ConnectionKeepAliveObserver>& o) {
                  return !o;
                });
  // A copy: an observer may register or go away while it is told.
  return it->second;
}

void SpdySessionPool::NotifyKeepAliveSessionClosed(const SpdySession& session) {
  const bool initiated_streams = session.streams_initiated_count() > 0;
  for (const base::WeakHandle<ConnectionKeepAliveObserver>& observer :
       LiveKeepAliveObservers(session.spdy_session_key())) {
    // Tested again because an observer told earlier in this loop may have destroyed this one.
    if (observer) observer->OnKeepAliveSessionClosed(initiated_streams);
  }
}

void SpdySessionPool::NotifyKeepAliveConnectionFailed(
    const SpdySessionKey& key) {
  for (const base::WeakHandle<ConnectionKeepAliveObserver>& observer :
       LiveKeepAliveObservers(key)) {
    if (observer) observer->OnKeepAliveConnectionFailed();
  }
}

void SpdySessionPool::CloseCurrentSessions(NetError error) {
  CloseCurrentSessionsHelper(error, "Closing current sessions.", false);
}

void SpdySessionPool::CloseCurrentIdleSessions(const std::string& description) {
  CloseCurrentSessionsHelper(ERR_ABORTED, description, true);
}

// Closing can cause new sessions to be created, so one pass may not suffice. The loop stops when
// each remaining session is draining, not when sessions_ is empty.
void SpdySessionPool::CloseAllSessions() {
  auto any_not_draining = [this] {
    for (const auto& [session, owned] : sessions_)
      if (!session->IsDraining()) return true;
    return false;
  };
  while (any_not_draining())
    CloseCurrentSessionsHelper(ERR_ABORTED, "Closing all sessions.", false);
}

// Takes the matching sessions out of lookup and lets their open streams finish, unlike
// CloseCurrentSessions, which closes them with an error. The handle is tested after each step
// because the step may destroy the session.
void SpdySessionPool::RetireSessions(
    bool (*matches)(const SpdySession&, const std::set<HostAndPort>&),
    const std::set<HostAndPort>& servers, NetError error) {
  for (base::WeakHandle<SpdySession>& session : SessionSnapshot()) {
    if (!session || !matches(*session, servers)) continue;
    // Comes first so that no new request is given a session that is about to go away.
    session->MakeUnavailable(error);
    if (!session) continue;
    session->StartGoingAway(kLastStreamId, error);
    if (!session) continue;
    // A session with nothing left to finish can end now instead of waiting for a stream to close.
    session->MaybeFinishGoingAway();
  }
}

void SpdySessionPool::MakeCurrentSessionsGoingAway(NetError error) {
  RetireSessions(&ServesAnyServer, {}, error);
}

// Runs only if the constructor registered the pool as an observer. go_away_on_ip_change_ chooses
// between letting open streams finish and closing them at once.
void SpdySessionPool::OnIPAddressChanged() {
  if (go_away_on_ip_change_)
    MakeCurrentSessionsGoingAway(ERR_NETWORK_CHANGED);
  else
    CloseCurrentSessions(ERR_NETWORK_CHANGED);
}

// Each kind of change retires the sessions of the whole pool; the kinds differ in the error passed
// on.
void SpdySessionPool::OnSSLConfigChanged(
    SSLClientContext::SSLConfigChangeType change_type) {
  using Type = SSLClientContext::SSLConfigChangeType;
  switch (change_type) {
    case Type::kSSLConfigChanged:
      MakeCurrentSessionsGoingAway(ERR_NETWORK_CHANGED);
      break;
    case Type::kCertDatabaseChanged:
      MakeCurrentSessionsGoingAway(ERR_CERT_DATABASE_CHANGED);
      break;
    case Type::kCertVerifierChanged:
      MakeCurrentSessionsGoingAway(ERR_CERT_VERIFIER_CHANGED);
      break;
  }
}

// Narrower than OnSSLConfigChanged: sessions that reach none of these servers, as destination or
// as TLS proxy hop, stay available.
void SpdySessionPool::OnSSLConfigForServersChanged(
    const std::set<HostAndPort>& servers) {
  RetireSessions(&ServesServer, servers, ERR_NETWORK_CHANGED);
}

base::ListValue SpdySessionPool::SpdySessionPoolInfoToValue() const {
  base::ListValue list;
  // Walks sessions_ rather than available_sessions_, so draining sessions are listed and a session
  // with aliases appears once.
  for (const auto& [session, owned] : sessions_)
    list.AppendDict(session->GetInfoAsValue());
  return list;
}

}  // namespace net
