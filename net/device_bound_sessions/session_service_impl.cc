/*
 * Holds the device-bound sessions of a request context in memory, backed by an optional store, and
 * decides whether a request must wait while a session's cookies are refreshed. Response headers
 * start registrations or leave a challenge on a session. ShouldDefer names the session that holds
 * a request up, DeferRequestForRefresh parks the request under that session's key and the first
 * one parked starts the refresh, and CompleteDeferredRequests releases them together with one
 * result. Fetchers live in fetchers_ from their start to their completion handler. Until the store
 * has loaded, requests and listing calls wait in initialization_waiters_.
 */
#include "net/device_bound_sessions/session_service_impl.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/json/json_writer.h"
#include "net/device_bound_sessions/session_binding_token.h"
#include "net/device_bound_sessions/session_instructions.h"
#include "net/http/structured_headers.h"

namespace net::device_bound_sessions {

// Switches the refreshes that run while a request still has its bound cookies; its "Threshold"
// parameter sets how early they start.
constinit const base::Feature kProactiveRefresh{
    "DeviceBoundSessionProactiveRefresh", base::FEATURE_ENABLED_BY_DEFAULT};

constinit const base::Feature kDeviceBoundSessions{
    "DeviceBoundSessions", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {
// When off, a registration that names a provider session is dropped; it does not fall back to a
// standalone one.
constinit const base::Feature kFederatedRegistration{
    "DeviceBoundSessionsFederatedRegistration", base::FEATURE_ENABLED_BY_DEFAULT};
// Chooses which of two allowances applies: when on, signings are counted per site, when off,
// refreshes are. Each of the two quota checks answers false when the other is in charge.
constinit const base::Feature kSigningQuotaAndCaching{
    "DeviceBoundSessionSigningQuotaAndCaching", base::FEATURE_ENABLED_BY_DEFAULT};

// Length of the sliding window, nine minutes, in which a site's refreshes or signings are counted.
constexpr base::TimeDelta kQuotaWindow = base::TimeDelta::FromSeconds(540);
// The check asks for more than this number, and it runs before a new refresh is recorded. With
// five refreshes in the window a sixth still starts; with six recorded the next is refused.
constexpr size_t kQuotaEvents = 5;
// Bound cookies this close to expiry are refreshed ahead of need, unless
// the feature's "Threshold" says otherwise.
constexpr base::TimeDelta kDefaultProactiveThreshold =
    base::TimeDelta::FromSeconds(120);
// Bound of the histograms that take a SessionErrorType as their sample; it has to stay above the
// largest error value.
constexpr int32_t kResultCodeLimit = 83;
// Bound for the DeferralResult histograms, shared by the deletion reasons.
constexpr int32_t kDeferralResultLimit = 9;

// These reasons travel as plain integers through the same parameter as the DeletionReason values
// of failed refreshes, into one histogram and the termination events, so the two sets of numbers
// have to agree.
constexpr int32_t kDeletionExpired = 0;
constexpr int32_t kDeletionKeyUnusable = 1;
constexpr int32_t kDeletionKeyRestoreFailed = 2;
// Nobody waits on a registration, so its key work yields as a proactive
// refresh's does.
constexpr unexportable_keys::BackgroundTaskPriority kRegistrationKeyPriority =
    unexportable_keys::BackgroundTaskPriority::kBestEffort;

using unexportable_keys::HasValue;
using unexportable_keys::KeyServiceError;
using E = SessionErrorType;

// Gives the token under which a session is listed in Secure-Session-Skipped, or nothing for a
// result the server is not told about. Both quota results share one token.
std::optional<const char*> SkippedToken(DeferralResult result) {
  switch (result) {
    case DeferralResult::Unreachable:
      return "unreachable";
    case DeferralResult::ServerError:
      return "server_error";
    case DeferralResult::QuotaExceeded:
    case DeferralResult::QuotaFailure:
      return "quota_exceeded";
    // SessionsLoaded goes to requests parked for the initial load, and those were parked without a
    // session, so it cannot be the stored result of one.
    case DeferralResult::SessionsLoaded:
      CHECK(false) << "a request never resumes with SessionsLoaded per session";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Drops times outside the window (and, for the signing log, in the
// future); true when more than the allowed number remain.
bool PruneAndCheck(std::map<RegistrableSite, std::vector<base::WallTime>>& log,
                   const RegistrableSite& site, base::WallTime now,
                   bool drop_future) {
  // A site without a log has no events to count, and looking it up this way adds no entry for it.
  auto it = log.find(site);
  if (it == log.end()) return false;
  // With now at 1000 seconds, an event at 460 is 540 seconds old and goes, while one at 461 stays.
  // An event can lie in the future after the wall clock was set back; its age is then negative, so
  // without drop_future it keeps counting.
  std::erase_if(it->second, [&](base::WallTime time) {
    return (now - time) >= kQuotaWindow || (drop_future && time > now);
  });
  // Dropping an emptied log keeps the map from holding a site whose events have all aged out.
  if (it->second.empty()) {
    log.erase(it);
    return false;
  }
  return it->second.size() > kQuotaEvents;
}

// The cast relies on RefreshOutcomeClass and DeferralResult using the same numbers. An error
// without an outcome class yields Refreshed, so the waiting requests go on as they do after a
// success.
DeferralResult ResultForError(const SessionError& error) {
  std::optional<RefreshOutcomeClass> outcome = GetOutcomeClass(error);
  return outcome ? static_cast<DeferralResult>(*outcome) : DeferralResult::Refreshed;
}

}  // namespace

// Builds a structured-field list with one token per session and the id as its parameter, for
// example unreachable;session_identifier="s1". The answer is empty when the list cannot be
// serialized, and ShouldDefer then leaves the header out.
std::optional<std::string> SerializeSkippedSessions(
    const std::vector<std::pair<std::string, std::string>>& items) {
  StructuredList list;
  for (const auto& [token, session_id] : items) {
    list.push_back(StructuredMember::Item(
        {StructuredItem::Token(token),
         {{"session_identifier", StructuredItem::String(session_id)}}}));
  }
  return SerializeStructuredList(list);
}

// Makes a service that borrows the request stack and the key service, so both must outlive it.
// Without a key service of the caller's the shared one is used, and without that there is no
// service.
std::unique_ptr<SessionServiceImpl> CreateSessionService(
    SessionRequestStack* requests, std::unique_ptr<SessionStore> store,
    unexportable_keys::UnexportableKeysService* key_service,
    std::vector<RegistrableSite> restricted_sites) {
  if (!key_service) key_service = SharedDeviceBoundKeyService();
  if (!key_service) return nullptr;
  return std::make_unique<SessionServiceImpl>(key_service, requests, std::move(store),
                                              std::move(restricted_sites));
}

// Packs the parts into a callback that can run once, when the request stack exists. Unlike
// CreateSessionService, the service made here owns the stack, and also the key service if one was
// passed in.
DeviceBoundSessionServiceFactory SessionServiceFactory(
    std::unique_ptr<unexportable_keys::UnexportableKeysService> key_service,
    base::FilePath database_path, std::vector<RegistrableSite> restricted_sites) {
  return base::BindSingleUse(
      [](std::unique_ptr<unexportable_keys::UnexportableKeysService> key_service,
         base::FilePath database_path,
         std::vector<RegistrableSite> restricted_sites,
         std::unique_ptr<SessionRequestStack> requests)
          -> std::unique_ptr<DeviceBoundSessionHooks> {
        // The raw pointer is taken first because the store and the service both need it before
        // ownership of the key service moves at the end.
        unexportable_keys::UnexportableKeysService* keys =
            key_service ? key_service.get() : SharedDeviceBoundKeyService();
        if (!keys) return nullptr;
        // None without a path: the sessions then live in memory only.
        std::unique_ptr<SessionStore> store = SessionStore::Create(database_path, keys);
        // Built on raw pointers and given ownership just after: the adopt calls check that they
        // receive the very objects the service already uses.
        auto service = std::make_unique<SessionServiceImpl>(
            keys, requests.get(), std::move(store), std::move(restricted_sites));
        service->AdoptRequestStack(std::move(requests));
        if (key_service) service->AdoptKeyService(std::move(key_service));
        return service;
      },
      std::move(key_service), std::move(database_path),
      std::move(restricted_sites));
}

// A service with a store starts out pending until the sessions are loaded; one without is ready at
// once. The pending flag reads the store argument, so it must be initialized before store_ takes
// that argument over. The RefreshQuota parameter is read here once, so a later change does not
// reach a running service. Clocks left null mean the real ones.
SessionServiceImpl::SessionServiceImpl(
    unexportable_keys::UnexportableKeysService* key_service,
    SessionRequestStack* requests, std::unique_ptr<SessionStore> store,
    std::vector<RegistrableSite> restricted_sites, SessionClocks clocks)
    : pending_initialization_(store != nullptr),
      key_service_(key_service),
      requests_(requests),
      store_(std::move(store)),
      quotas_disabled_(!base::ReadFeatureParamBool(kDeviceBoundSessions,
                                                   "RefreshQuota", true)),
      restricted_sites_(std::move(restricted_sites)),
      clocks_(clocks) {
  CHECK(key_service_);
  if (store_) {
    // The answer is bound to a weak handle, as the service may be gone before the store has
    // finished.
    store_->LoadSessions(base::BindSingleUse(
        &SessionServiceImpl::OnLoadSessionsComplete, weak_factory_.GetWeakHandle()));
  }
}

SessionServiceImpl::~SessionServiceImpl() = default;

// Takes ownership without changing what is used: fetchers and the store were handed the raw
// pointer, so adopting a different object would leave them on one that nobody here keeps alive.
void SessionServiceImpl::AdoptKeyService(
    std::unique_ptr<unexportable_keys::UnexportableKeysService> key_service) {
  CHECK(key_service.get() == key_service_);
  owned_key_service_ = std::move(key_service);
}

void SessionServiceImpl::AdoptRequestStack(
    std::unique_ptr<SessionRequestStack> requests) {
  CHECK(requests.get() == requests_);
  owned_requests_ = std::move(requests);
}

// Wall time serves expiry and the quota windows, which are compared with cookie and session times.
// Tests can put their own clock in its place.
base::WallTime SessionServiceImpl::WallNow() const {
  return clocks_.wall ? clocks_.wall->Now() : base::WallClockNow();
}

// Monotonic time serves the measured waits, which a change of the system clock must not distort.
base::MonotonicTime SessionServiceImpl::MonotonicNow() const {
  return clocks_.monotonic ? clocks_.monotonic->Now() : base::MonotonicNow();
}

void SessionServiceImpl::OnLoadSessionsComplete(SessionsMap sessions) {
  sessions_ = std::move(sessions);
  // The flag has to fall before the waiters run: the listing methods queued themselves, and would
  // queue themselves again if they still found it set.
  pending_initialization_ = false;
  // The waiters are moved to a local list, so one that reaches back into the service cannot
  // disturb the loop.
  std::vector<base::SingleUseClosure> waiters = std::move(initialization_waiters_);
  initialization_waiters_.clear();
  for (base::SingleUseClosure& waiter : waiters) std::move(waiter).Run();
  // Counts parked requests; the listing calls that waited as well are not in this number.
  base::RecordHistogramCustomCounts(
      "Net.DeviceBoundSessions.RequestsDeferredForInitialization",
      parked_until_loaded_, 1, 1000, 50);
}

void SessionServiceImpl::ProcessRegistrationAndChallengeHeaders(
    SessionServiceRequest& request, const HttpResponseHeaders* headers) {
  // A request in this mode neither registers nor challenges sessions, and ShouldDefer does not
  // hold it up either.
  if (request.usage_mode() == 2) return;
  // Each header entry starts a registration of its own, with the request serving as the log to
  // name the fetch in. Challenges follow once the registrations have been started.
  for (RegistrationRequestParam& params :
       ParseRegistrationHeaders(request.url(), headers, restricted_sites_)) {
    RegisterBoundSession(request.on_access(), std::move(params), request.isolation_info(),
                         &request, request.initiator());
  }
  for (const ChallengeEntry& challenge : ParseChallengeHeader(request.url(), headers))
    SetChallengeForBoundSession(request, challenge);
}

// Starts a standalone registration, which makes a new key, or passes one that names a provider
// session to RegisterFederated. The outcome arrives in OnRegistrationComplete.
void SessionServiceImpl::RegisterBoundSession(
    AccessCallback on_access, RegistrationRequestParam params,
    const IsolationInfo& isolation_info, SessionRequestView* net_log,
    std::optional<url::SecurityOrigin> initiator) {
  if (params.provider_session_id) {
    if (base::IsFeatureEnabled(kFederatedRegistration)) {
      RegisterFederated(std::move(on_access), std::move(params), isolation_info,
                        net_log, std::move(initiator));
    }
    return;
  }
  const NetLogSource source = NewFetchSource(net_log, "DBSC_REGISTRATION_REQUEST");
  // The endpoint and the algorithms are read now because params is moved into the fetch parameters
  // below.
  const bool from_maker = IsMakerHost(params.registration_endpoint);
  const RegistrableSite fetch_site(params.registration_endpoint);
  std::vector<SignatureAlgorithm> algorithms = params.supported_algorithms;
  RegistrationFetcherParam fetch = RegistrationFetcherParam::FromRequestParam(
      std::move(params));
  std::unique_ptr<SessionRegistrationFetcher> fetcher = SessionRegistrationFetcher::Create(
      fetch, this, key_service_, requests_, isolation_info, source,
      std::move(initiator), kRegistrationKeyPriority);
  // The raw pointer is both the map key and an argument of the completion callback. The fetcher is
  // in the map before it starts, so the handler finds it there however soon it finishes.
  SessionRegistrationFetcher* raw = fetcher.get();
  fetchers_.emplace(raw, std::move(fetcher));
  raw->StartCreateTokenAndFetch(
      std::move(fetch), std::move(algorithms),
      base::BindSingleUse(&SessionServiceImpl::OnRegistrationComplete,
                          weak_factory_.GetWeakHandle(), std::move(on_access), from_maker,
                          false, fetch_site, raw));
}

// Allots the log source under which a fetch records its events, and notes it in the log of the
// request that caused it. A source is returned even if that request is null or its log is not
// capturing.
NetLogSource SessionServiceImpl::NewFetchSource(SessionRequestView* net_log,
                                                std::string_view event) {
  // A stack without a log of its own means the log of the process.
  NetLog* log = requests_->net_log();
  if (!log) log = NetLog::Get();
  const NetLogSource source(NetLogSourceType::URL_REQUEST, log->NextId());
  if (net_log && net_log->NetLogCaptures())
    net_log->AddNetLogEvent(event, source.ToEventParameters());
  return source;
}

bool SessionServiceImpl::IsMakerHost(const url::CanonicalURL& url) const {
  // An unset maker domain matches no host, so the related histogram stays silent.
  return !maker_domain_.empty() && url.HostEndsWithDomain(maker_domain_);
}

// Starts a registration that reuses the key of an existing provider session. The provider must
// have a proper origin and a session under the given id whose origin is the same. Each failed
// check reports its own code and starts no fetch.
void SessionServiceImpl::RegisterFederated(AccessCallback on_access,
                                           RegistrationRequestParam params,
                                           IsolationInfo isolation_info,
                                           SessionRequestView* net_log,
                                           std::optional<url::SecurityOrigin> initiator) {
  CHECK(params.provider_url && params.provider_key);
  const RegistrableSite fetch_site(params.registration_endpoint);
  url::SecurityOrigin provider_origin(*params.provider_url);
  if (provider_origin.opaque()) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode33);
    return;
  }
  // Sessions are keyed by site and id, so this lookup alone would accept a provider URL on another
  // host of the same site.
  DeviceSessionKey provider_key(RegistrableSite(*params.provider_url),
                                *params.provider_session_id);
  auto provider = sessions_.find(provider_key);
  if (provider == sessions_.end()) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode65);
    return;
  }
  if (!provider->second->inclusion_rules().origin().SameAs(provider_origin)) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode66);
    return;
  }
  // With the key at hand the work goes on within this call, so the request's log is still there to
  // use and no source has to be made ahead.
  if (const auto* id = std::get_if<SigningKeyId>(&provider->second->key_state())) {
    ContinueFederated(std::move(on_access), std::move(params), std::move(isolation_info),
                      net_log, std::nullopt, std::move(initiator), provider_key, *id);
    return;
  }
  // Named now, while the request whose log names it surely lives: the
  // request may be gone once the key is back.
  const std::optional<NetLogSource> source =
      NewFetchSource(net_log, "DBSC_REGISTRATION_REQUEST");
  // The provider's key is restored as for a refresh: a key found gone for
  // good ends the provider session too.
  AccessCallback restore_access = on_access;
  // The continuation gets a null log and the source named above, since it may run after the
  // request has ended. on_access was copied because the restore and the continuation both need it.
  RestoreKey(provider_key, std::move(restore_access),
             base::BindSingleUse(&SessionServiceImpl::ContinueFederated,
                                 weak_factory_.GetWeakHandle(), std::move(on_access),
                                 std::move(params), std::move(isolation_info),
                                 static_cast<SessionRequestView*>(nullptr), source,
                                 std::move(initiator), provider_key));
}

// Second half of a federated registration, reached directly with a log and no source, or after a
// key restore with a source and no log. It checks that the provider's key is the one the header
// named, then fetches with that key.
void SessionServiceImpl::ContinueFederated(AccessCallback on_access,
                                           RegistrationRequestParam params,
                                           IsolationInfo isolation_info,
                                           SessionRequestView* net_log,
                                           std::optional<NetLogSource> source,
                                           std::optional<url::SecurityOrigin> initiator,
                                           DeviceSessionKey provider_key,
                                           std::optional<SigningKeyId> key_id) {
  const RegistrableSite fetch_site(params.registration_endpoint);
  // The provider session may have ended while its key was being restored, so it is looked up again
  // before sessions_.at below relies on it. A failed restore arrives here as an empty key.
  if (!key_id || !sessions_.contains(provider_key)) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode79);
    return;
  }
  auto algorithm = key_service_->GetAlgorithm(*key_id);
  auto spki = key_service_->GetSubjectPublicKeyInfo(*key_id);
  if (!HasValue(algorithm) || !HasValue(spki)) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode35);
    return;
  }
  std::optional<std::string> jwk = base::JsonWriteToString(
      base::JSON_MAX_DEPTH, PublicKeyToJwk(std::get<0>(algorithm), std::get<0>(spki)));
  // The header's key is compared as text with the JSON of the provider's public key, so it must
  // match character for character.
  if (!jwk || *jwk != *params.provider_key) {
    FailFederatedRegistration(fetch_site, E::kSessionServiceCode32);
    return;
  }
  // Lending its key counts as a use of the provider session, reported once the checks have passed.
  NotifySessionAccess(on_access, SessionAccess::AccessType::kUsed,
                      *sessions_.at(provider_key));
  // A registration the provider checks refused starts no fetch, so only now
  // is there a fetch to name.
  const NetLogSource fetch_source =
      source ? *source : NewFetchSource(net_log, "DBSC_REGISTRATION_REQUEST");
  // The provider URL is copied out and the maker check done before params is moved away.
  url::CanonicalURL provider_url = *params.provider_url;
  const bool from_maker = IsMakerHost(params.registration_endpoint);
  RegistrationFetcherParam fetch = RegistrationFetcherParam::FromRequestParam(
      std::move(params));
  std::unique_ptr<SessionRegistrationFetcher> fetcher = SessionRegistrationFetcher::Create(
      fetch, this, key_service_, requests_, isolation_info, fetch_source,
      std::move(initiator), kRegistrationKeyPriority);
  SessionRegistrationFetcher* raw = fetcher.get();
  fetchers_.emplace(raw, std::move(fetcher));
  // No key is generated here: the new session is signed for with the provider's key.
  raw->StartFetchWithFederatedKey(
      std::move(fetch), *key_id, std::move(provider_url),
      base::BindSingleUse(&SessionServiceImpl::OnRegistrationComplete,
                          weak_factory_.GetWeakHandle(), std::move(on_access), from_maker,
                          true, fetch_site, raw));
}

// Reports a federated registration that ended before any fetch. There is no session, so the event
// carries the site of the registration endpoint and no id, and on_access is not called.
void SessionServiceImpl::FailFederatedRegistration(const RegistrableSite& fetch_site,
                                                   SessionErrorType error) {
  const int32_t code = static_cast<int32_t>(error);
  if (!event_observers_.empty()) {
    SendEvent(SessionEvent::Creation(fetch_site, std::nullopt, 0, code, std::nullopt,
                                     std::nullopt));
  }
  RecordRegistrationResult(true, code);
}

// Each registration counts twice, in the overall histogram and in that of its kind, so the two
// kinds add up to the total.
void SessionServiceImpl::RecordRegistrationResult(bool federated, int32_t code) {
  base::RecordHistogramExactLinear("Net.DeviceBoundSessions.RegistrationResult",
                                   code, kResultCodeLimit);
  base::RecordHistogramExactLinear(
      federated ? "Net.DeviceBoundSessions.RegistrationResult.Federated"
                : "Net.DeviceBoundSessions.RegistrationResult.Standalone",
      code, kResultCodeLimit);
}

// Ends a registration: a new session is announced and stored, a failure is reported under the site
// it was fetched from, and both are counted.
void SessionServiceImpl::OnRegistrationComplete(AccessCallback on_access, bool from_maker,
                                                bool federated,
                                                RegistrableSite fetch_site,
                                                SessionRegistrationFetcher* fetcher,
                                                RegistrationResult result) {
  // The fetcher finished its last step; it goes once this call returns.
  auto owned = fetchers_.extract(fetcher);
  // Stays 0 unless the result holds an error, and 0 is what a success records.
  int32_t code = 0;
  if (result.session()) {
    std::unique_ptr<DeviceBoundSession> session = result.TakeSession();
    // The session is filed under the site of its own origin, which need not be looked up from the
    // fetch.
    RegistrableSite site(session->inclusion_rules().origin());
    if (!event_observers_.empty()) {
      SendEvent(SessionEvent::Creation(site, session->id(), 1, 0,
                                       session->GetDescription(), std::nullopt));
    }
    // Observers hear of the session before it is stored, because storing moves it out of reach of
    // this function.
    NotifySessionAccess(on_access, SessionAccess::AccessType::kCreated, *session);
    AddSessionInternal(site, std::move(session));
  } else if (const SessionError* error = result.error()) {
    code = static_cast<int32_t>(error->type);
    if (!event_observers_.empty()) {
      // A failed registration has no session: its event names the site
      // the registration was fetched from.
      SendEvent(SessionEvent::Creation(fetch_site, std::nullopt, 0, code,
                                       std::nullopt, error->details));
    }
  }
  if (from_maker)
    base::RecordHistogramBoolean("Net.DeviceBoundSessions.TalvioRegistrationIsFromStandard", true);
  RecordRegistrationResult(federated, code);
  // The fetcher is still on the call stack, as it is running this callback. Deleting it here would
  // pull it from under its own method, so a later task does it.
  if (!owned.empty()) {
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(FROM_HERE,
                                                      std::move(owned.mapped()));
  }
}

// Leaves a challenge on the session it names. Returns 0 on success, 1 if the challenge has no
// session id, 2 if the session is unknown and 3 if none of its bound cookies would go with the
// request. Each outcome also goes to the event observers.
int32_t SessionServiceImpl::SetChallengeForBoundSession(
    SessionServiceRequest& request, const ChallengeEntry& challenge) {
  int32_t code = 0;
  const RegistrableSite site(request.url());
  auto finish = [&](int32_t result) {
    if (!event_observers_.empty()) {
      SendEvent(SessionEvent::Challenge(site, challenge.session_id, result == 0,
                                        result, challenge.challenge));
    }
    return result;
  };
  if (!challenge.session_id) return finish(1);
  // The site comes from the request's URL, so a response can reach sessions of its own site and no
  // others.
  DeviceSessionKey key(RegistrableSite(request.url()), *challenge.session_id);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return finish(2);
  // Without a cookie store the request carries no cookie, so the session's
  // cookies cannot be what the challenge is about.
  const URLRequestContext* context = requests_->context();
  const CookieAccessOptions options = request.SendingOptions();
  // One bound cookie that would be sent with this request is enough; the others need not match.
  const bool applies =
      context && context->cookie_store() &&
      std::ranges::any_of(it->second->cookie_cravings(), [&](const CookieCraving& craving) {
        return craving.ShouldIncludeForRequest(request, options, CookieAccessTerms());
      });
  if (!applies) return finish(3);
  NotifySessionAccess(request.on_access(), SessionAccess::AccessType::kUsed, *it->second);
  // The challenge is kept on the session for a later refresh and replaces one set before.
  it->second->set_cached_challenge(challenge.challenge);
  return finish(code);
}

// Tells the request's own callback first and then the observers whose URL the session covers. The
// session is read again between callbacks, so it must stay alive until this returns.
void SessionServiceImpl::NotifySessionAccess(const AccessCallback& on_access,
                                             SessionAccess::AccessType type,
                                             const DeviceBoundSession& session) {
  std::vector<std::string> names;
  // The names of the bound cookies go along with a termination alone; for other kinds of access
  // the list stays empty.
  if (type == SessionAccess::AccessType::kTerminated) {
    for (const CookieCraving& craving : session.cookie_cravings())
      names.push_back(craving.name);
  }
  const SessionAccess access(type, session.key(), std::move(names));
  // The callback may be empty, as it is for sessions added or deleted without a request.
  if (on_access) on_access.Run(access);
  auto observers = url_observers_.find(access.key.site);
  if (observers == url_observers_.end()) return;
  // A callback may unsubscribe; walk a copy of the ids.
  std::vector<uint64_t> ids;
  for (const auto& [id, observer] : observers->second) ids.push_back(id);
  for (uint64_t id : ids) {
    // Both lookups are repeated for each id, because a callback may have removed its own entry,
    // another observer or the whole site. Without a site entry no observer is left to call, hence
    // the return; a single missing id is just passed over.
    auto site_observers = url_observers_.find(access.key.site);
    if (site_observers == url_observers_.end()) return;
    auto observer = site_observers->second.find(id);
    if (observer == site_observers->second.end()) continue;
    if (session.IncludesUrl(observer->second.url))
      observer->second.callback.Run(access);
  }
}

// Delivers to the observers present at the start. Walking a copy of the ids lets a callback
// unsubscribe itself or others, and an observer added meanwhile does not get this event.
void SessionServiceImpl::SendEvent(SessionEvent event) {
  std::vector<uint64_t> ids;
  for (const auto& [id, callback] : event_observers_) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = event_observers_.find(id);
    if (it != event_observers_.end()) it->second.Run(event);
  }
}

// The returned closure ends the subscription. It holds a weak handle to the service, so the
// subscriber may keep it longer than the service lives.
base::ScopedClosure SessionServiceImpl::AddObserver(const url::CanonicalURL& url,
                                                    AccessCallback callback) {
  // URL observers and event observers draw ids from one counter, so an id is not shared between
  // the two maps.
  const uint64_t id = next_observer_id_++;
  RegistrableSite site(url);
  url_observers_[site].emplace(id, UrlObserver{url, std::move(callback)});
  return base::ScopedClosure(base::BindSingleUse(
      &SessionServiceImpl::RemoveObserver, weak_factory_.GetWeakHandle(), site, id));
}

void SessionServiceImpl::RemoveObserver(RegistrableSite site, uint64_t id) {
  auto it = url_observers_.find(site);
  if (it == url_observers_.end()) return;
  it->second.erase(id);
  // Removing the emptied site keeps url_observers() to sites that still have an observer.
  if (it->second.empty()) url_observers_.erase(it);
}

base::ScopedClosure SessionServiceImpl::AddEventObserver(EventCallback callback) {
  const uint64_t id = next_observer_id_++;
  event_observers_.emplace(id, std::move(callback));
  return base::ScopedClosure(base::BindSingleUse(
      &SessionServiceImpl::RemoveEventObserver, weak_factory_.GetWeakHandle(), id));
}

void SessionServiceImpl::RemoveEventObserver(uint64_t id) {
  // Erasing an id that is already gone does nothing.
  event_observers_.erase(id);
}

// The one place where sessions enter the map after the initial load, for registrations, refreshes
// and AddSession alike.
void SessionServiceImpl::AddSessionInternal(
    const RegistrableSite& site, std::unique_ptr<DeviceBoundSession> session) {
  // Saving and building the key both read the session, so they come before the move into the map.
  if (store_) store_->SaveSession(site, *session);
  DeviceSessionKey key(site, session->id());
  // A session with the same site and id is replaced and destroyed, so pointers and references to
  // the old one end here.
  sessions_.insert_or_assign(std::move(key), std::move(session));
}

// Adds a session from parameters instead of a server's answer. A signing key is made first, and
// OnAddSessionKey builds the session around it and answers the callback.
void SessionServiceImpl::AddSession(const RegistrableSite& site, SessionParams params,
                                    std::vector<SignatureAlgorithm> algorithms,
                                    AddSessionCallback callback) {
  CHECK(callback);
  CHECK(key_service_);
  key_service_->GenerateSigningKeyAsync(
      std::move(algorithms), unexportable_keys::BackgroundTaskPriority::kBestEffort,
      base::BindSingleUse(&SessionServiceImpl::OnAddSessionKey,
                          weak_factory_.GetWeakHandle(), site, std::move(params),
                          std::move(callback)));
}

void SessionServiceImpl::OnAddSessionKey(
    RegistrableSite site, SessionParams params, AddSessionCallback callback,
    unexportable_keys::ServiceErrorOr<SigningKeyId> key) {
  // Starts as the failure for a missing key, which is what the caller gets if generation failed;
  // the branches below replace it.
  SessionError outcome(E::kSessionServiceCode80);
  std::unique_ptr<DeviceBoundSession> session;
  if (HasValue(key)) {
    // The new key goes into the parameters first, since the session is built from them.
    params.key_identifier = std::get<0>(key);
    if (params.session_id.empty()) {
      // The caller's parameters, unlike parsed instructions, may lack an
      // id; such a session cannot be built.
      outcome = SessionError(E::kMissingSessionIdentifier);
    } else {
      auto created = DeviceBoundSession::CreateIfValid(params, clocks_);
      if (const SessionError* error = std::get_if<SessionError>(&created)) {
        outcome = *error;
      } else {
        session = std::move(std::get<std::unique_ptr<DeviceBoundSession>>(created));
        // A default SessionError is how success is told to the caller.
        outcome = SessionError();
      }
    }
  }
  // An event goes out for failures too; it then has no description, and no id if the parameters
  // lacked one.
  if (!event_observers_.empty()) {
    SendEvent(SessionEvent::Creation(
        site, params.session_id.empty() ? std::nullopt
                                        : std::optional<std::string>(params.session_id),
        session ? 1 : 0, static_cast<int32_t>(outcome.type),
        session ? std::optional<SessionDisplay>(session->GetDescription())
                : std::nullopt,
        std::nullopt));
  }
  // Announced before it is stored, as the move gives the session away.
  if (session) {
    NotifySessionAccess(AccessCallback(), SessionAccess::AccessType::kCreated, *session);
    AddSessionInternal(site, std::move(session));
  }
  // Runs last, so a caller that looks for its session from the callback finds it in place.
  std::move(callback).Run(std::move(outcome));
}

// Removes a session from the store, from memory and from the signature cache, and tells the
// observers why. The store is asked to delete even if the key is not in memory.
void SessionServiceImpl::DeleteSessionInternal(int32_t reason, const DeviceSessionKey& key,
                                               const AccessCallback& on_access) {
  base::RecordHistogramExactLinear("Net.DeviceBoundSessions.DeletionReason",
                                   reason, kDeferralResultLimit);
  if (store_) store_->DeleteSession(key);
  auto it = sessions_.find(key);
  if (it != sessions_.end()) {
    // The observers are told while the session still exists, because its bound cookie names and
    // its scope are read for the notice.
    NotifySessionAccess(on_access, SessionAccess::AccessType::kTerminated, *it->second);
    if (!event_observers_.empty())
      SendEvent(SessionEvent::Termination(key.site, key.session_id, 1, reason));
    // The key is used once more after this erase, so callers pass a copy and not a reference to
    // the key inside the map.
    sessions_.erase(it);
  }
  // A token signed for this session must not be picked up by a later session with the same id.
  cached_signatures_.erase(key);
}

void SessionServiceImpl::DeleteSessionAndNotify(int32_t reason, const DeviceSessionKey& key,
                                                const AccessCallback& on_access) {
  // For a key that may already be gone: nothing is counted, deleted or reported in that case.
  if (sessions_.contains(key)) DeleteSessionInternal(reason, key, on_access);
}

std::map<RegistrableSite, size_t> SessionServiceImpl::url_observers() const {
  std::map<RegistrableSite, size_t> counts;
  for (const auto& [site, observers] : url_observers_) counts[site] = observers.size();
  return counts;
}

// Lists the keys once the store has loaded. A call that comes earlier queues itself and runs again
// from the top after the load.
void SessionServiceImpl::GetAllSessionsAsync(KeysCallback callback) {
  if (pending_initialization_) {
    initialization_waiters_.push_back(base::BindSingleUse(
        &SessionServiceImpl::GetAllSessionsAsync, weak_factory_.GetWeakHandle(),
        std::move(callback)));
    return;
  }
  std::vector<DeviceSessionKey> keys;
  for (const auto& [key, session] : sessions_) keys.push_back(key);
  // The answer is posted even when it is ready, so the callback does not run inside the caller's
  // own call. It shows the sessions as they were when the list was made.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(std::move(callback), std::move(keys)));
}

// Works like GetAllSessionsAsync. The descriptions are made before the task is posted, so the task
// does not depend on sessions that may be gone by then.
void SessionServiceImpl::GetAllSessionDisplaysAsync(DisplaysCallback callback) {
  if (pending_initialization_) {
    initialization_waiters_.push_back(base::BindSingleUse(
        &SessionServiceImpl::GetAllSessionDisplaysAsync,
        weak_factory_.GetWeakHandle(), std::move(callback)));
    return;
  }
  std::vector<SessionDisplay> displays;
  for (const auto& [key, session] : sessions_)
    displays.push_back(session->GetDescription());
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(std::move(callback), std::move(displays)));
}

// Deletes the sessions that pass every filter given; a filter left out excludes nothing. The
// completion runs before this method returns, even if no session matched.
void SessionServiceImpl::DeleteAllSessions(
    int32_t reason, std::optional<base::WallTime> created_after,
    std::optional<base::WallTime> created_before,
    std::optional<SessionMatcher> matcher, base::SingleUseClosure completion) {
  CHECK(completion);
  std::vector<DeviceSessionKey> doomed;
  for (const auto& [key, session] : sessions_) {
    const base::WallTime created = session->creation_time();
    // Both ends of the range belong to it: with bounds 100 and 200, sessions made at 100 and at
    // 200 are deleted, while those made at 99 and 201 stay.
    if (created_after && created < *created_after) continue;
    if (created_before && created > *created_before) continue;
    if (matcher && !matcher->Run(session->inclusion_rules().origin(), key)) continue;
    // Keys are copied first and deleted after the walk, since deleting inside it would invalidate
    // the iterator.
    doomed.push_back(key);
  }
  for (const DeviceSessionKey& key : doomed)
    DeleteSessionInternal(reason, key, AccessCallback());
  std::move(completion).Run();
}

const WellKnownDocument* SessionServiceImpl::GetWellKnownCacheEntry(
    const RegistrableSite& site) const {
  // The caller gets a pointer into the memo, or null when nothing is noted for the site.
  auto it = well_known_memo_.find(site);
  return it == well_known_memo_.end() ? nullptr : &it->second;
}

void SessionServiceImpl::SetWellKnownCacheEntry(const RegistrableSite& site,
                                                WellKnownDocument entry) {
  well_known_memo_.insert_or_assign(site, std::move(entry));
}

// Gives the live sessions of a site and drops the expired ones on the way. The pointers belong to
// the map and hold until a session is deleted or replaced.
std::vector<DeviceBoundSession*> SessionServiceImpl::SessionsForSite(
    const RegistrableSite& site) {
  const base::WallTime now = WallNow();
  std::vector<DeviceSessionKey> expired;
  std::vector<DeviceBoundSession*> live;
  // The map is ordered and the sessions of a site lie side by side, so the walk starts at the
  // first of them and stops at the next site.
  for (auto it = sessions_.lower_bound(DeviceSessionKey(site, ""));
       it != sessions_.end() && it->first.site == site; ++it) {
    // A session whose expiry is exactly now counts as expired.
    if (it->second->expiry_time() <= now) {
      expired.push_back(it->first);
    } else {
      // Being looked up already prolongs a session, before it is known whether the request falls
      // within its scope.
      it->second->ExtendExpiry();
      live.push_back(it->second.get());
    }
  }
  // Deleting waits until the walk is over. The pointers in live survive it, because the map holds
  // each session through its own unique_ptr.
  for (const DeviceSessionKey& key : expired)
    DeleteSessionInternal(kDeletionExpired, key, AccessCallback());
  return live;
}

// The overloads for URLRequest wrap the request in a view and call the ones that do the work. The
// view lasts just for that call, so whatever must outlive it takes a handle of its own.
std::optional<DeferralAnswer> SessionServiceImpl::ShouldDefer(
    URLRequest& request, HttpRequestHeaders* extra_headers) {
  return ShouldDefer(*requests_->ViewOf(request), extra_headers);
}

void SessionServiceImpl::DeferRequestForRefresh(URLRequest& request,
                                                const DeferralAnswer& answer,
                                                RestartCallback restart_callback) {
  DeferRequestForRefresh(*requests_->ViewOf(request), answer,
                         std::move(restart_callback));
}

void SessionServiceImpl::ProcessRegistrationAndChallengeHeaders(
    URLRequest& request, const HttpResponseHeaders* headers) {
  ProcessRegistrationAndChallengeHeaders(*requests_->ViewOf(request), headers);
}

// Decides whether a request waits. An empty answer lets it go; otherwise the answer names the
// session to refresh, or says that the sessions are still loading. A request that waited is
// expected to ask again, and the results it collected keep it from waiting twice for the same
// session.
std::optional<DeferralAnswer> SessionServiceImpl::ShouldDefer(
    SessionServiceRequest& request, HttpRequestHeaders* extra_headers) {
  if (request.usage_mode() == 1 || request.usage_mode() == 2) return std::nullopt;
  // Before the load is done nobody can tell which sessions apply, so each request that gets this
  // far waits.
  if (pending_initialization_) return DeferralAnswer{true, std::nullopt};
  std::vector<std::pair<std::string, std::string>> skipped;
  for (DeviceBoundSession* session : SessionsForSite(RegistrableSite(request.url()))) {
    const DeviceSessionKey key = session->key();
    request.RaiseUsage(key, SessionUsage::kNoUsage);
    // A session of the same site may still not cover this request; it then has no say in the
    // decision.
    if (!session->ApplyToRequest(request)) continue;
    // Zero means the request needs a refresh now. Any other value is the time its bound cookies
    // have left, so the request can go and at most a refresh ahead of need is started.
    const base::TimeDelta lifetime =
        session->TimeUntilRefreshNeeded(request, CookieAccessTerms());
    if (!lifetime.IsZero()) {
      MaybeRefreshProactively(request, *session, lifetime);
      continue;
    }
    // The earlier result breaks what would be a loop. If the refresh of s1 ended as Unreachable,
    // the restarted request still lacks its cookie, but here it finds that result, is listed as
    // skipped and goes out.
    std::optional<DeferralResult> earlier = request.DeferralResultFor(key);
    if (!earlier || *earlier == DeferralResult::NotRefreshed) {
      NotifySessionAccess(request.on_access(), SessionAccess::AccessType::kUsed, *session);
      // One session is named at a time. Others that also need a refresh come up when the request
      // asks again.
      return DeferralAnswer{false, session->id()};
    }
    if (std::optional<const char*> token = SkippedToken(*earlier))
      skipped.emplace_back(*token, session->id());
  }
  // Reached when no session holds the request up, so the header is written just for a request that
  // is about to go out, with all its skipped sessions in one list.
  if (!skipped.empty() && extra_headers) {
    if (std::optional<std::string> text = SerializeSkippedSessions(skipped))
      extra_headers->Put("Secure-Session-Skipped", *text);
  }
  return std::nullopt;
}

// Parks a request on the answer ShouldDefer gave and sees to it that a refresh is under way. The
// callback may run before this returns, when a quota, a back-off or a dead key settles the matter
// at once.
void SessionServiceImpl::DeferRequestForRefresh(SessionServiceRequest& request,
                                                const DeferralAnswer& answer,
                                                RestartCallback restart_callback) {
  CHECK(restart_callback);
  if (answer.is_pending_initialization) {
    CHECK(pending_initialization_);
    ++parked_until_loaded_;
    // SessionsLoaded concerns no session; it makes the request ask ShouldDefer again, now with the
    // loaded sessions.
    initialization_waiters_.push_back(base::BindSingleUse(
        [](RestartCallback callback) {
          std::move(callback).Run(DeferralResult::SessionsLoaded);
        },
        std::move(restart_callback)));
    return;
  }
  CHECK(answer.session_id);
  const DeviceSessionKey key(RegistrableSite(request.url()), *answer.session_id);
  // The flag is true when no other request waits on this key, and that request alone goes on to
  // start the refresh.
  auto [parked, first] = parked_requests_.try_emplace(key);
  parked->second.push_back(
      {request.Handle(), MonotonicNow(), std::move(restart_callback), false});
  auto session = sessions_.find(key);
  // The session must still be the one ShouldDefer returned, so nothing may delete it between the
  // two calls.
  CHECK(session != sessions_.end());
  NotifySessionAccess(request.on_access(), SessionAccess::AccessType::kUsed,
                      *session->second);
  base::RecordHistogramBoolean(
      "Net.DeviceBoundSessions.DeferredRequestRefreshAlreadyInProgressOnDeferAttempt",
      !first);
  // A later request rides on the refresh the first one started and is released with it.
  if (!first) return;
  const bool proactive_running = early_refreshes_.contains(key);
  base::RecordHistogramBoolean(
      "Net.DeviceBoundSessions.ProactiveRefreshAlreadyInProgressOnDeferAttempt",
      proactive_running);
  // A proactive refresh of the same session will release the parked requests when it completes, so
  // a second fetch would be wasted.
  if (proactive_running) return;
  // Refusals go through CompleteDeferredRequests, so this request is released and the entry
  // removed. Left in place, the entry would make later requests join a refresh that does not
  // exist.
  if (RefreshQuotaExceeded(key.site)) {
    CompleteDeferredRequests(key, DeferralResult::QuotaExceeded);
    return;
  }
  if (session->second->IsRefreshBackedOff()) {
    CompleteDeferredRequests(key, DeferralResult::Unreachable);
    return;
  }
  // The key state holds either a usable key or an error. A key that is merely not ready is
  // restored first; any other error ends the session, since it can no longer sign.
  if (const auto* error = std::get_if<KeyServiceError>(&session->second->key_state())) {
    if (*error == KeyServiceError::kKeyNotReady) {
      // The mark lets RefreshAfterRestore find this request again, since the restore may finish
      // after this call has returned.
      parked->second.back().triggered_refresh = true;
      RestoreKey(key, request.on_access(),
                 base::BindSingleUse(&SessionServiceImpl::RefreshAfterRestore,
                                     weak_factory_.GetWeakHandle(), key));
      return;
    }
    // The waiting requests are released before the session is deleted, and deletion copes with a
    // session that a callback has already removed.
    CompleteDeferredRequests(key, DeferralResult::FatalError);
    DeleteSessionInternal(kDeletionKeyUnusable, key, request.on_access());
    return;
  }
  // Marked before the refresh starts, because a refresh that fails at once removes the parked
  // entry and leaves the iterator dangling.
  parked->second.back().triggered_refresh = true;
  RefreshSession(RefreshTrigger::MissingCookie, &request, key,
                 std::get<SigningKeyId>(session->second->key_state()));
}

// Fetches the session's key from the store and hands the result to OnKeyRestored, for both
// refreshes and federated registrations.
void SessionServiceImpl::RestoreKey(const DeviceSessionKey& key, AccessCallback on_access,
                                    KeyContinuation continuation) {
  // Without a store there is nowhere to restore from, so the failure is passed on directly.
  if (!store_) {
    OnKeyRestored(key, std::move(on_access), std::move(continuation),
                  KeyServiceError::kKeyNotReady);
    return;
  }
  store_->RestoreSessionBindingKey(
      key, base::BindSingleUse(&SessionServiceImpl::OnKeyRestored,
                               weak_factory_.GetWeakHandle(), key, std::move(on_access),
                               std::move(continuation)));
}

// Puts a restored key into its session and runs the continuation. On failure the parked requests
// are released here, and the continuation, given no key, must not release them again.
void SessionServiceImpl::OnKeyRestored(
    DeviceSessionKey key, AccessCallback on_access, KeyContinuation continuation,
    unexportable_keys::ServiceErrorOr<SigningKeyId> result) {
  if (!HasValue(result)) {
    // A permanent error ends the session, while a passing one releases the requests as
    // KeyRestoreFailed and keeps the session for another try.
    const bool permanent = unexportable_keys::IsPermanentKeyError(std::get<1>(result));
    CompleteDeferredRequests(key, permanent ? DeferralResult::FatalError
                                            : DeferralResult::KeyRestoreFailed);
    if (permanent) DeleteSessionAndNotify(kDeletionKeyRestoreFailed, key, on_access);
    std::move(continuation).Run(std::nullopt);
    return;
  }
  // The restore takes time, and the session may have been deleted during it.
  auto session = sessions_.find(key);
  if (session == sessions_.end()) {
    // Nothing is left to go on with.
    CompleteDeferredRequests(key, DeferralResult::FatalError);
    return;
  }
  // Keeping the key on the session spares later refreshes another restore.
  session->second->set_key_state(std::get<0>(result));
  std::move(continuation).Run(std::get<0>(result));
}

void SessionServiceImpl::RefreshAfterRestore(DeviceSessionKey key,
                                             std::optional<SigningKeyId> key_id) {
  // A failed restore has released the parked requests already.
  if (!key_id) return;
  // The request that triggered the restore rides first, when still alive.
  const SessionServiceRequest* carrier = nullptr;
  // The entry can be missing if the requests were released meanwhile. The carrier then stays null,
  // and RefreshSession looks for a replacement itself.
  if (auto parked = parked_requests_.find(key); parked != parked_requests_.end()) {
    for (const DeferredRequest& entry : parked->second) {
      if (entry.triggered_refresh) carrier = entry.request.get();
    }
  }
  RefreshSession(RefreshTrigger::MissingCookie, carrier, key, *key_id);
}

// Starts the refresh fetch for a session with a key at hand. A fetch needs a living request for
// its isolation info and its log; the one passed in is preferred. Every way out that starts no
// fetch completes the parked requests.
void SessionServiceImpl::RefreshSession(RefreshTrigger trigger,
                                        const SessionServiceRequest* request,
                                        const DeviceSessionKey& key,
                                        const SigningKeyId& key_id) {
  if (!request || !request->IsAlive()) {
    request = nullptr;
    // The preferred request was cancelled or is unknown, so the first living one in the queue
    // takes its place and gets the mark.
    if (auto parked = parked_requests_.find(key); parked != parked_requests_.end()) {
      for (DeferredRequest& entry : parked->second) {
        if (entry.request && entry.request->IsAlive()) {
          entry.triggered_refresh = true;
          request = entry.request.get();
          break;
        }
      }
    }
    if (!request) {
      // No request is left to carry the refresh; nothing else would answer
      // the parked callbacks.
      CompleteDeferredRequests(key, DeferralResult::FatalError);
      return;
    }
  }
  // The handle outlives `request` should the entry holding it go.
  std::unique_ptr<SessionServiceRequest> carrier = request->Handle();
  const NetLogSource source = NewFetchSource(carrier.get(), "DBSC_REFRESH_REQUEST");
  // The refresh counts against the site as soon as it has a carrier, even if the session turns out
  // to be gone just below.
  RecordRefreshForQuota(key.site);
  auto session = sessions_.find(key);
  if (session == sessions_.end()) {
    // Nothing will answer the parked requests otherwise.
    CompleteDeferredRequests(key, DeferralResult::FatalError);
    return;
  }
  // The parameters are taken from the session before the fetch starts; the completion handler is
  // given the key and looks the session up anew.
  RegistrationFetcherParam param = RegistrationFetcherParam::FromSession(*session->second);
  std::unique_ptr<SessionRegistrationFetcher> fetcher = SessionRegistrationFetcher::Create(
      param, this, key_service_, requests_, carrier->isolation_info(), source, std::nullopt,
      // A parked request waits for a missing-cookie refresh; a proactive
      // one holds nobody up.
      trigger == RefreshTrigger::Proactive
          ? unexportable_keys::BackgroundTaskPriority::kBestEffort
          : unexportable_keys::BackgroundTaskPriority::kUserBlocking);
  // Registered before it starts, as for registrations, so OnRefreshComplete can take the fetcher
  // out of the map by this pointer.
  SessionRegistrationFetcher* raw = fetcher.get();
  fetchers_.emplace(raw, std::move(fetcher));
  raw->StartFetchWithExistingKey(
      std::move(param), key_id,
      base::BindSingleUse(&SessionServiceImpl::OnRefreshComplete,
                          weak_factory_.GetWeakHandle(), trigger, key, raw));
}

// Ends a refresh in one of three ways: new instructions replace the session, a result with cookies
// alone leaves it unchanged, and an error may delete it. Then the parked requests are released and
// the outcome is noted.
void SessionServiceImpl::OnRefreshComplete(RefreshTrigger trigger,
                                           DeviceSessionKey key,
                                           SessionRegistrationFetcher* fetcher,
                                           RegistrationResult result) {
  auto owned = fetchers_.extract(fetcher);
  // The cookies the refresh response set, for a refresh that brought new
  // instructions (an unchanged one carries them in its result).
  RegistrationResult::Cookies response_cookies;
  if (!owned.empty()) {
    // The cookies are read from the fetcher's last request before the fetcher is handed over for
    // deletion. That deletion is posted because the fetcher is still running this callback.
    if (const SessionFetchRequest* last = owned.mapped()->current_request())
      response_cookies = last->request()->maybe_stored_cookies();
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(FROM_HERE,
                                                      std::move(owned.mapped()));
  }
  int32_t code = 0;
  DeferralResult deferral = DeferralResult::Refreshed;
  std::optional<LifetimeFacts> lifetime;
  // The refresh event shows the session the refresh brought.
  std::optional<SessionDisplay> display;
  // The event of a failed refresh tells what went wrong.
  std::optional<RefreshError> refresh_error;
  // The session may have ended while the fetch ran, so each success branch checks for it.
  auto old = sessions_.find(key);
  if (result.session()) {
    std::unique_ptr<DeviceBoundSession> fresh = result.TakeSession();
    // A refresh may change a session's rules but not its identity; the requests are parked under
    // this key.
    CHECK(fresh->key() == key);
    // A late response must not bring a deleted session back, so the new one is dropped and the
    // refresh counts as failed.
    if (old == sessions_.end()) {
      code = static_cast<int32_t>(E::kSessionServiceCode81);
      deferral = DeferralResult::FatalError;
    } else {
      // Has to come before the session is replaced, since the old one holds the figures noted when
      // the request was checked.
      lifetime = LifetimeFactsFor(*old->second, *fresh, &response_cookies);
      // A refreshed session keeps its first creation time; otherwise the time range of
      // DeleteAllSessions would see it as made at its last refresh.
      fresh->set_creation_time(old->second->creation_time());
      // Taken now, as the next line moves the session into the map.
      if (!event_observers_.empty()) display = fresh->GetDescription();
      AddSessionInternal(key.site, std::move(fresh));
    }
  } else if (const RegistrationResult::Cookies* cookies = result.cookies()) {
    if (old == sessions_.end()) {
      code = static_cast<int32_t>(E::kSessionServiceCode81);
      deferral = DeferralResult::FatalError;
    } else {
      // The session did not change, so it stands on both sides: its bound cookies are checked
      // against those the response set.
      lifetime = LifetimeFactsFor(*old->second, *old->second, cookies);
    }
  } else {
    const SessionError& error = *result.error();
    code = static_cast<int32_t>(error.type);
    deferral = ResultForError(error);
    if (!event_observers_.empty())
      refresh_error = RefreshError{code, error.details.value_or(SessionFetchDetail())};
    // Errors without a deletion reason leave the session in place, and a later request can try
    // again.
    if (std::optional<DeletionReason> reason = GetDeletionReason(error))
      DeleteSessionAndNotify(static_cast<int32_t>(*reason), key);
  }
  // Requests parked for a session that is gone are released as failed
  // rather than left waiting.
  CompleteDeferredRequests(key, deferral, lifetime, std::move(display),
                           std::move(refresh_error));
  // Holds 0 after a success. The quota checks report it to tell what the site's last refresh came
  // to when its allowance ran out.
  last_refresh_outcome_[key.site] = code;
  // Looked up again, because the old iterator may point to a session that was replaced or deleted
  // above, or by a callback. After new instructions the outcome lands on the new session.
  if (auto session = sessions_.find(key); session != sessions_.end()) {
    session->second->RecordRefreshOutcome(trigger == RefreshTrigger::Proactive,
                                          static_cast<SessionErrorType>(code));
  }
  base::RecordHistogramExactLinear("Net.DeviceBoundSessions.RefreshResult", code,
                                   kResultCodeLimit);
  base::RecordHistogramExactLinear(
      trigger == RefreshTrigger::Proactive
          ? "Net.DeviceBoundSessions.RefreshResult.Proactive"
          : "Net.DeviceBoundSessions.RefreshResult.MissingCookie",
      code, kResultCodeLimit);
}

// Works out whether a refresh started ahead of need could have spared the requests their wait. It
// gives the least cookie time left that the old session had noted, and whether that check lies
// within the lifetime of the new cookies.
std::optional<SessionServiceImpl::LifetimeFacts> SessionServiceImpl::LifetimeFactsFor(
    DeviceBoundSession& old_session, const DeviceBoundSession& new_session,
    const RegistrationResult::Cookies* cookies) {
  // The shortest lifetime among the response's cookies that the session
  // binds; unbounded when none.
  base::TimeDelta bound = base::TimeDelta::Max();
  const base::WallTime now = WallNow();
  if (cookies) {
    for (const CookieAndLineOutcome& set : *cookies) {
      // Cookies that were not stored or have no expiry date set no bound.
      if (!set.cookie || !set.cookie->IsPersistent()) continue;
      const bool bound_cookie = std::ranges::any_of(
          new_session.cookie_cravings(),
          [&](const CookieCraving& craving) { return craving.IsSatisfiedBy(*set.cookie); });
      // With bound cookies of 600 and 300 seconds the result is 300; cookies the session does not
      // bind are left out.
      if (bound_cookie) bound = std::min(bound, set.cookie->expiry - now);
    }
  }
  base::RecordHistogramCustomTimes("Net.DeviceBoundSessions.MinimumBoundCookieLifetime",
                                   bound, base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromHours(1), 50);
  // Both figures are taken from the old session before the early return, so neither is left behind
  // when the other is missing.
  std::optional<base::WallTime> checked = old_session.TakeLastDeferCheckTime();
  std::optional<base::TimeDelta> minimum = old_session.TakeMinimumCookieRemaining();
  if (!minimum) return std::nullopt;
  // With a bound of 300 seconds, a check made 200 seconds ago is within it and one made 400
  // seconds ago is not. If no check was noted, the answer is false.
  const bool within = checked && (now - *checked) <= bound;
  return LifetimeFacts{*minimum, within};
}

// Ends whatever runs or waits for a key: closes a proactive refresh, sends the refresh event,
// records the waits and runs the parked callbacks with one shared result. With nothing to end it
// returns silently, so it can be called on any failure path.
void SessionServiceImpl::CompleteDeferredRequests(const DeviceSessionKey& key,
                                                  DeferralResult result,
                                                  std::optional<LifetimeFacts> lifetime,
                                                  std::optional<SessionDisplay> display,
                                                  std::optional<RefreshError> refresh_error) {
  bool had_proactive = false;
  // The proactive mark goes first, so a request restarted below does not wait for a refresh that
  // is over.
  if (auto early = early_refreshes_.find(key); early != early_refreshes_.end()) {
    had_proactive = true;
    base::RecordHistogramCustomTimes("Net.DeviceBoundSessions.ProactiveRefreshDuration",
                                     MonotonicNow() - early->second,
                                     base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromSeconds(10), 50);
    early_refreshes_.erase(early);
  }
  auto parked = parked_requests_.find(key);
  if (parked == parked_requests_.end() && !had_proactive) return;
  // Sent even when no request was waiting; the event's flag then says that the refresh held nobody
  // up.
  if (!event_observers_.empty()) {
    SendEvent(SessionEvent::Refresh(key.site, key.session_id,
                                    result == DeferralResult::Refreshed,
                                    static_cast<int32_t>(result),
                                    parked == parked_requests_.end(),
                                    std::move(refresh_error), std::move(display)));
  }
  if (parked == parked_requests_.end()) return;
  // The list is moved out and the entry erased before any callback runs. A restarted request may
  // be parked again under the same key; it must then count as the first of a new round and not
  // grow the list being walked.
  std::vector<DeferredRequest> requests = std::move(parked->second);
  parked_requests_.erase(parked);
  base::RecordHistogramCustomCounts("Net.DeviceBoundSessions.RequestDeferredCount",
                                    static_cast<int32_t>(requests.size()), 1, 100, 50);
  const base::MonotonicTime now = MonotonicNow();
  // The figures are present for successful refreshes whose session had noted a remaining cookie
  // time; other completions skip this part.
  if (lifetime) {
    const auto record_threshold = [&](const char* name) {
      base::RecordHistogramCustomTimes(name, lifetime->minimum_lifetime,
                                       base::TimeDelta::FromMilliseconds(1),
                                       base::TimeDelta::FromHours(1), 50);
    };
    record_threshold("Net.DeviceBoundSessions.MinimumProactiveRefreshThreshold");
    record_threshold(lifetime->within_lifetime
                         ? "Net.DeviceBoundSessions.MinimumProactiveRefreshThreshold.Success"
                         : "Net.DeviceBoundSessions.MinimumProactiveRefreshThreshold.Failure");
    if (lifetime->within_lifetime) {
      const std::pair<base::TimeDelta, const char*> bounds[] = {
          {base::TimeDelta::FromSeconds(30), ".ThirtySeconds"},
          {base::TimeDelta::FromSeconds(60), ".OneMinute"},
          {base::TimeDelta::FromSeconds(120), ".TwoMinutes"}};
      // The limits are cumulative. A minimum of 45 seconds is above the first and skipped there,
      // but counts under one minute and under two minutes.
      for (const auto& [limit, suffix] : bounds) {
        if (lifetime->minimum_lifetime > limit) continue;
        base::RecordHistogramCustomCounts(
            std::string("Net.DeviceBoundSessions.ProactiveRefreshCandidateDeferredCount") +
                suffix,
            static_cast<int32_t>(requests.size()), 1, 100, 50);
        for (const DeferredRequest& request : requests) {
          base::RecordHistogramTimes(
              std::string(
                  "Net.DeviceBoundSessions.ProactiveRefreshCandidateRequestDeferredDuration") +
                  suffix,
              now - request.timer);
        }
      }
    }
  }
  for (DeferredRequest& request : requests) {
    // All waits are measured to the one moment taken above, so time spent in earlier callbacks
    // does not lengthen the later ones.
    const base::TimeDelta waited = now - request.timer;
    base::RecordHistogramTimes("Net.DeviceBoundSessions.RequestDeferredDuration", waited);
    const int32_t sample = static_cast<int32_t>(result);
    base::RecordHistogramExactLinear("Net.DeviceBoundSessions.DeferralResult", sample,
                                     kDeferralResultLimit);
    // A wait of up to one millisecond, the limit included, counts as instant; it sets apart the
    // requests that were turned away without a fetch.
    base::RecordHistogramExactLinear(
        waited <= base::TimeDelta::FromMicroseconds(1000)
            ? "Net.DeviceBoundSessions.DeferralResult.Instant"
            : "Net.DeviceBoundSessions.DeferralResult.Slow",
        sample, kDeferralResultLimit);
    // From here on the loop uses locals alone, so a callback is free to change the service's maps.
    std::move(request.callback).Run(result);
  }
}

// Starts a refresh while the request still has its cookies. The request itself goes on without
// waiting, whatever comes of it.
void SessionServiceImpl::MaybeRefreshProactively(SessionServiceRequest& request,
                                                 DeviceBoundSession& session,
                                                 base::TimeDelta lifetime) {
  // The limit itself is included: at the default threshold, 120 seconds left leads to an attempt
  // and 121 does not.
  if (!base::IsFeatureEnabled(kProactiveRefresh) ||
      lifetime > base::ReadFeatureParamTimeDelta(kProactiveRefresh, "Threshold",
                                                 kDefaultProactiveThreshold)) {
    return;
  }
  const DeviceSessionKey key = session.key();
  request.RaiseUsage(key, static_cast<SessionUsage>(5));
  // The value 3 means that nothing stands in the way; the others say what did. The first match
  // wins, so the order of the checks decides what is recorded when several apply.
  int32_t attempt = 3;
  // Requests already parked on the key mean a refresh or a key restore is under way.
  if (parked_requests_.contains(key)) {
    attempt = 0;
  } else if (RefreshQuotaExceeded(key.site)) {
    attempt = 5;
  } else if (session.IsRefreshBackedOff()) {
    attempt = 6;
  } else if (session.proactive_refresh_failed()) {
    // Once a proactive refresh has failed, the session is left to the refresh that a missing
    // cookie triggers.
    attempt = 4;
  } else if (std::holds_alternative<KeyServiceError>(session.key_state())) {
    // A key that is not ready is not restored for this; that is left to a request that really
    // needs the refresh. The check also makes the std::get below valid.
    attempt = 2;
  } else if (early_refreshes_.contains(key)) {
    attempt = 1;
  }
  base::RecordHistogramExactLinear("Net.DeviceBoundSessions.ProactiveRefreshAttempt",
                                   attempt, 7);
  if (attempt != 3) return;
  // Noted before the fetch starts, because a refresh that fails at once clears the entry through
  // CompleteDeferredRequests. Set afterwards, it would stay and block later refreshes.
  early_refreshes_[key] = MonotonicNow();
  request.RaiseUsage(key, static_cast<SessionUsage>(6));
  NotifySessionAccess(request.on_access(), SessionAccess::AccessType::kUsed, session);
  RefreshSession(RefreshTrigger::Proactive, &request, key,
                 std::get<SigningKeyId>(session.key_state()));
}

// Tells whether the site, over all its sessions, has used up its refreshes. It answers false when
// signings are counted instead or quotas are off.
bool SessionServiceImpl::RefreshQuotaExceeded(const RegistrableSite& site) {
  if (base::IsFeatureEnabled(kSigningQuotaAndCaching) || quotas_disabled_) return false;
  // Entries from the future are kept, so setting the clock back does not give a site a fresh
  // allowance.
  const bool exceeded = PruneAndCheck(refresh_log_, site, WallNow(), /*drop_future=*/false);
  if (exceeded) {
    // Recorded at each refusal, to show whether sites reach the limit through successes or through
    // errors. A site without a completed refresh adds nothing.
    if (auto last = last_refresh_outcome_.find(site); last != last_refresh_outcome_.end()) {
      base::RecordHistogramExactLinear(
          "Net.DeviceBoundSessions.RefreshQuotaExceededLastResult", last->second,
          kResultCodeLimit);
    }
  }
  return exceeded;
}

// Counterpart of RefreshQuotaExceeded for signings, asked through the SessionService interface.
// Though const, it prunes the log as it looks.
bool SessionServiceImpl::SigningQuotaExceeded(const RegistrableSite& site) const {
  if (!base::IsFeatureEnabled(kSigningQuotaAndCaching) || quotas_disabled_) return false;
  // Here entries from the future are dropped, so after the clock was set back they no longer count
  // against the site.
  const bool exceeded = PruneAndCheck(signing_log_, site, WallNow(), /*drop_future=*/true);
  if (exceeded) {
    if (auto last = last_refresh_outcome_.find(site); last != last_refresh_outcome_.end()) {
      base::RecordHistogramExactLinear(
          "Net.DeviceBoundSessions.SigningQuotaExceededLastResult", last->second,
          kResultCodeLimit);
    }
  }
  return exceeded;
}

// Feeds the log that RefreshQuotaExceeded reads, and is idle while signings are counted instead.
void SessionServiceImpl::RecordRefreshForQuota(const RegistrableSite& site) {
  if (!base::IsFeatureEnabled(kSigningQuotaAndCaching))
    refresh_log_[site].push_back(WallNow());
}

void SessionServiceImpl::RecordSigningForQuota(const RegistrableSite& site) {
  // All sessions of a site share this log, so one busy session can use up the allowance of the
  // others.
  signing_log_[site].push_back(WallNow());
}

// The session still belongs to the map, and a refresh may replace it or a deletion end it, so
// callers look it up again instead of keeping the pointer. Unlike SessionsForSite, this neither
// checks nor extends the expiry.
const DeviceBoundSession* SessionServiceImpl::GetSession(
    const DeviceSessionKey& key) const {
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second.get();
}

std::optional<CachedSignature> SessionServiceImpl::GetCachedSignature(
    const DeviceSessionKey& key) const {
  auto it = cached_signatures_.find(key);
  if (it == cached_signatures_.end()) return std::nullopt;
  // Returned as a copy, so it stays valid if the cache changes. The caller compares its challenge
  // and key with the current ones, as nothing here tells whether they still fit.
  return it->second;
}

void SessionServiceImpl::SetCachedSignature(const DeviceSessionKey& key,
                                            CachedSignature signature) {
  // One signature is kept per session, the newest. It stays through a refresh and goes when the
  // session is deleted.
  cached_signatures_[key] = std::move(signature);
}

}  // namespace net::device_bound_sessions
