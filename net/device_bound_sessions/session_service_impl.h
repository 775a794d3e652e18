// The device-bound session service of one request context: owns the known
// sessions, starts registrations from response headers, decides which
// requests must wait for a refresh, parks them, refreshes the session
// (restoring its key first when needed) and releases the parked requests
// with the outcome.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_IMPL_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/files/file_path.h"
#include "base/functional/callback_helpers.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/base/isolation_info.h"
#include "net/device_bound_sessions/registration_fetcher.h"
#include "net/device_bound_sessions/session_request_stack.h"
#include "net/device_bound_sessions/session_service.h"
#include "net/device_bound_sessions/session_service_request.h"
#include "net/device_bound_sessions/session_store.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log_source.h"
#include "net/url_request/device_bound_session_hooks.h"

namespace net::device_bound_sessions {

// Refreshes sessions whose bound cookies are about to expire; its
// "Threshold" parameter says how close to expiry that is.
extern const base::Feature kProactiveRefresh;
// The switch of device-bound sessions, off by default; its parameters
// ("RefreshQuota" here) apply only while it is on.
extern const base::Feature kDeviceBoundSessions;

enum class RefreshTrigger : int32_t { MissingCookie = 0, Proactive = 1 };

class SessionServiceImpl : public SessionService,
                           public DeviceBoundSessionHooks {
 public:
  using RestartCallback = DeviceBoundSessionHooks::RestartCallback;
  using KeysCallback = base::SingleUseCallback<void(std::vector<DeviceSessionKey>)>;

  // `store` may be null (sessions then live in memory only); both the key
  // service and the request stack must outlive the service.
  SessionServiceImpl(unexportable_keys::UnexportableKeysService* key_service,
                     SessionRequestStack* requests,
                     std::unique_ptr<SessionStore> store,
                     std::vector<RegistrableSite> restricted_sites = {},
                     SessionClocks clocks = {});
  ~SessionServiceImpl() override;

  void ProcessRegistrationAndChallengeHeaders(SessionServiceRequest& request,
                                              const HttpResponseHeaders* headers);
  using AccessCallback = base::ReusableCallback<void(const SessionAccess&)>;
  // `on_access` (may be null) hears the accesses the registration makes;
  // `net_log` (may be null) is the view of the request whose response
  // asked for it, whose log names the registration's own request.
  void RegisterBoundSession(AccessCallback on_access, RegistrationRequestParam params,
                            const IsolationInfo& isolation_info,
                            SessionRequestView* net_log,
                            std::optional<url::SecurityOrigin> initiator);
  void RegisterBoundSession(RegistrationRequestParam params,
                            const IsolationInfo& isolation_info,
                            std::optional<url::SecurityOrigin> initiator) {
    RegisterBoundSession(AccessCallback(), std::move(params), isolation_info, nullptr,
                         std::move(initiator));
  }
  // 0 stored, 1 no session id, 2 no such session, 3 the session does not
  // apply to the request.
  int32_t SetChallengeForBoundSession(SessionServiceRequest& request,
                                      const ChallengeEntry& challenge);

  std::optional<DeferralAnswer> ShouldDefer(SessionServiceRequest& request,
                                            HttpRequestHeaders* extra_headers);
  void DeferRequestForRefresh(SessionServiceRequest& request,
                              const DeferralAnswer& answer,
                              RestartCallback restart_callback);

  using DisplaysCallback =
      base::SingleUseCallback<void(std::vector<SessionDisplay>)>;
  // Given a session's scope origin and key: whether to delete it.
  using SessionMatcher = base::ReusableCallback<bool(
      const url::SecurityOrigin&, const DeviceSessionKey&)>;

  void GetAllSessionsAsync(KeysCallback callback);
  void GetAllSessionDisplaysAsync(DisplaysCallback callback);
  void DeleteSessionAndNotify(int32_t reason, const DeviceSessionKey& key,
                              const AccessCallback& on_access = AccessCallback());
  // Deletes every session created within the bounds (both included) that
  // `matcher` accepts; then runs `completion`.
  void DeleteAllSessions(int32_t reason, std::optional<base::WallTime> created_after,
                         std::optional<base::WallTime> created_before,
                         std::optional<SessionMatcher> matcher,
                         base::SingleUseClosure completion);
  using EventCallback = base::ReusableCallback<void(const SessionEvent&)>;
  // Hears every access to a session of `url`'s site whose scope includes
  // `url`, until the returned scope ends.
  [[nodiscard]] base::ScopedClosure AddObserver(const url::CanonicalURL& url,
                                                AccessCallback callback);
  // Hears every creation, refresh, challenge and termination event.
  [[nodiscard]] base::ScopedClosure AddEventObserver(EventCallback callback);

  using AddSessionCallback = base::SingleUseCallback<void(SessionError)>;
  // Adds a session of `site` built from `params` with a new signing key
  // among `algorithms`, announcing its creation to the event observers.
  // `callback` hears the outcome: no error, 80 when no key came, or the
  // error that made the session invalid.
  void AddSession(const RegistrableSite& site, SessionParams params,
                  std::vector<SignatureAlgorithm> algorithms,
                  AddSessionCallback callback);

  const WellKnownDocument* GetWellKnownCacheEntry(const RegistrableSite& site) const;
  void SetWellKnownCacheEntry(const RegistrableSite& site, WellKnownDocument entry);

  // DeviceBoundSessionHooks: the same over a request of the context.
  std::optional<DeferralAnswer> ShouldDefer(
      URLRequest& request, HttpRequestHeaders* extra_headers) override;
  void DeferRequestForRefresh(URLRequest& request,
                              const DeferralAnswer& answer,
                              RestartCallback restart_callback) override;
  void ProcessRegistrationAndChallengeHeaders(
      URLRequest& request, const HttpResponseHeaders* headers) override;

  // SessionService:
  const DeviceBoundSession* GetSession(const DeviceSessionKey& key) const override;
  std::optional<CachedSignature> GetCachedSignature(
      const DeviceSessionKey& key) const override;
  void SetCachedSignature(const DeviceSessionKey& key,
                          CachedSignature signature) override;
  bool SigningQuotaExceeded(const RegistrableSite& site) const override;
  void RecordSigningForQuota(const RegistrableSite& site) override;
  // The refresh quota, which counts while the signing quota is off: more
  // than five refreshes of a site within 540 s exceed it.
  [[nodiscard]] bool RefreshQuotaExceeded(const RegistrableSite& site);
  void RecordRefreshForQuota(const RegistrableSite& site);

  // Keeps the key service the service runs over (the one given at
  // construction) alive as long as the service and its store.
  void AdoptKeyService(
      std::unique_ptr<unexportable_keys::UnexportableKeysService> key_service);
  // The service keeps its request stack (the one it was made with).
  void AdoptRequestStack(std::unique_ptr<SessionRequestStack> requests);

  // A registration endpoint on this domain or below it counts as the
  // maker's own (empty: none does).
  void set_maker_domain(std::string domain) { maker_domain_ = std::move(domain); }

  struct DeferredRequest {
    // Tells whether the parked request still exists.
    std::unique_ptr<SessionServiceRequest> request;
    // When it was parked.
    base::MonotonicTime timer;
    RestartCallback callback;
    // The entry whose request carries the refresh.
    bool triggered_refresh = false;
  };

  bool pending_initialization() const { return pending_initialization_; }
  size_t fetcher_count() const { return fetchers_.size(); }
  // The key-task priority of each refresh or registration in flight.
  std::vector<unexportable_keys::BackgroundTaskPriority> fetcher_key_priorities()
      const {
    std::vector<unexportable_keys::BackgroundTaskPriority> priorities;
    for (const auto& [fetcher, owned] : fetchers_)
      priorities.push_back(fetcher->key_priority());
    return priorities;
  }
  size_t initialization_waiters() const { return initialization_waiters_.size(); }
  int32_t parked_until_loaded() const { return parked_until_loaded_; }
  bool quotas_disabled() const { return quotas_disabled_; }
  const std::map<DeviceSessionKey, std::vector<DeferredRequest>>& parked_requests() const {
    return parked_requests_;
  }
  const std::map<DeviceSessionKey, base::MonotonicTime>& early_refreshes() const {
    return early_refreshes_;
  }
  const std::map<RegistrableSite, std::vector<base::WallTime>>& refresh_log() const {
    return refresh_log_;
  }
  const std::map<RegistrableSite, std::vector<base::WallTime>>& signing_log() const {
    return signing_log_;
  }
  const std::map<RegistrableSite, int32_t>& last_refresh_outcome() const {
    return last_refresh_outcome_;
  }
  const std::map<RegistrableSite, WellKnownDocument>& well_known_memo() const {
    return well_known_memo_;
  }
  size_t event_observers() const { return event_observers_.size(); }
  // The number of URL observers filed under each site.
  std::map<RegistrableSite, size_t> url_observers() const;

 private:
  // What a refresh tells of the bound cookies' lifetime: the shortest
  // remaining lifetime found at the old session's last deferral check, and
  // whether that check lies within the new cookies' lifetime.
  struct LifetimeFacts {
    base::TimeDelta minimum_lifetime;
    bool within_lifetime = false;
  };

  void OnLoadSessionsComplete(SessionsMap sessions);
  // `fetch_site` is the site of the registration endpoint.
  void OnRegistrationComplete(AccessCallback on_access, bool from_maker, bool federated,
                              RegistrableSite fetch_site,
                              SessionRegistrationFetcher* fetcher,
                              RegistrationResult result);
  // A new URL_REQUEST source for a fetch, named in `net_log` (may be null)
  // by `event`.
  NetLogSource NewFetchSource(SessionRequestView* net_log, std::string_view event);
  bool IsMakerHost(const url::CanonicalURL& url) const;
  // Checks the provider session of a federated registration, restoring its
  // key first when needed, then starts the fetch.
  void RegisterFederated(AccessCallback on_access, RegistrationRequestParam params,
                         IsolationInfo isolation_info, SessionRequestView* net_log,
                         std::optional<url::SecurityOrigin> initiator);
  // `source` is the fetch's log source when it had to be named before the
  // key restore; otherwise it is named in `net_log` once the checks pass.
  void ContinueFederated(AccessCallback on_access, RegistrationRequestParam params,
                         IsolationInfo isolation_info, SessionRequestView* net_log,
                         std::optional<NetLogSource> source,
                         std::optional<url::SecurityOrigin> initiator,
                         DeviceSessionKey provider_key,
                         std::optional<SigningKeyId> key_id);
  void RecordRegistrationResult(bool federated, int32_t code);
  // A federated registration that failed its provider checks: announced to
  // the event observers and recorded like any registration's end.
  void FailFederatedRegistration(const RegistrableSite& fetch_site,
                                 SessionErrorType error);
  void NotifySessionAccess(const AccessCallback& on_access,
                           SessionAccess::AccessType type,
                           const DeviceBoundSession& session);
  void SendEvent(SessionEvent event);
  void RemoveObserver(RegistrableSite site, uint64_t id);
  void RemoveEventObserver(uint64_t id);
  void AddSessionInternal(const RegistrableSite& site,
                          std::unique_ptr<DeviceBoundSession> session);
  void OnAddSessionKey(RegistrableSite site, SessionParams params,
                       AddSessionCallback callback,
                       unexportable_keys::ServiceErrorOr<SigningKeyId> key);
  void DeleteSessionInternal(int32_t reason, const DeviceSessionKey& key,
                             const AccessCallback& on_access);
  // The live sessions of `site`: expired ones are deleted, the others'
  // expiry moves 400 days ahead.
  std::vector<DeviceBoundSession*> SessionsForSite(const RegistrableSite& site);
  // Goes on with the restored key, or with none after a failure (the
  // parked requests of the key are released then); not at all when the
  // session went meanwhile.
  using KeyContinuation =
      base::SingleUseCallback<void(std::optional<SigningKeyId>)>;
  void RestoreKey(const DeviceSessionKey& key, AccessCallback on_access,
                  KeyContinuation continuation);
  // The refresh a parked request asked for, once its session's key is back.
  void RefreshAfterRestore(DeviceSessionKey key, std::optional<SigningKeyId> key_id);
  void OnKeyRestored(DeviceSessionKey key, AccessCallback on_access,
                     KeyContinuation continuation,
                     unexportable_keys::ServiceErrorOr<SigningKeyId> result);
  // `request` may be gone (or null): the refresh then rides on the first
  // parked request of the key that is still alive.
  void RefreshSession(RefreshTrigger trigger, const SessionServiceRequest* request,
                      const DeviceSessionKey& key, const SigningKeyId& key_id);
  void OnRefreshComplete(RefreshTrigger trigger, DeviceSessionKey key,
                         SessionRegistrationFetcher* fetcher,
                         RegistrationResult result);
  std::optional<LifetimeFacts> LifetimeFactsFor(
      DeviceBoundSession& old_session, const DeviceBoundSession& new_session,
      const RegistrationResult::Cookies* cookies);
  void CompleteDeferredRequests(const DeviceSessionKey& key, DeferralResult result,
                                std::optional<LifetimeFacts> lifetime = std::nullopt,
                                std::optional<SessionDisplay> display = std::nullopt,
                                std::optional<RefreshError> refresh_error = std::nullopt);
  void MaybeRefreshProactively(SessionServiceRequest& request,
                               DeviceBoundSession& session,
                               base::TimeDelta lifetime);
  base::WallTime WallNow() const;
  base::MonotonicTime MonotonicNow() const;

  // First, so that they go last.
  std::unique_ptr<SessionRequestStack> owned_requests_;
  std::unique_ptr<unexportable_keys::UnexportableKeysService> owned_key_service_;
  bool pending_initialization_;
  std::vector<base::SingleUseClosure> initialization_waiters_;
  int32_t parked_until_loaded_ = 0;
  unexportable_keys::UnexportableKeysService* const key_service_;
  SessionRequestStack* const requests_;
  std::unique_ptr<SessionStore> store_;
  const bool quotas_disabled_;
  std::map<DeviceSessionKey, std::vector<DeferredRequest>> parked_requests_;
  std::map<DeviceSessionKey, base::MonotonicTime> early_refreshes_;
  SessionsMap sessions_;
  std::map<RegistrableSite, std::vector<base::WallTime>> refresh_log_;
  std::map<RegistrableSite, int32_t> last_refresh_outcome_;
  mutable std::map<RegistrableSite, std::vector<base::WallTime>> signing_log_;
  std::map<DeviceSessionKey, CachedSignature> cached_signatures_;
  std::map<RegistrableSite, WellKnownDocument> well_known_memo_;
  struct UrlObserver {
    url::CanonicalURL url;
    AccessCallback callback;
  };
  std::map<RegistrableSite, std::map<uint64_t, UrlObserver>> url_observers_;
  std::map<uint64_t, EventCallback> event_observers_;
  uint64_t next_observer_id_ = 1;
  std::map<SessionRegistrationFetcher*, std::unique_ptr<SessionRegistrationFetcher>>
      fetchers_;
  const std::vector<RegistrableSite> restricted_sites_;
  const SessionClocks clocks_;
  std::string maker_domain_;
  base::WeakHandleFactory<SessionServiceImpl> weak_factory_{this};
};

// The service of a context, over its key service (or the process's, when
// it has none) and its store; none without any key service.
std::unique_ptr<SessionServiceImpl> CreateSessionService(
    SessionRequestStack* requests, std::unique_ptr<SessionStore> store,
    unexportable_keys::UnexportableKeysService* key_service,
    std::vector<RegistrableSite> restricted_sites);

// What a request context builder is given to make the context's service:
// over `key_service` (kept by the service; the process's when null), with a
// session store at `database_path` when that is not empty. The factory
// answers null when there is no key service at all.
DeviceBoundSessionServiceFactory SessionServiceFactory(
    std::unique_ptr<unexportable_keys::UnexportableKeysService> key_service,
    base::FilePath database_path,
    std::vector<RegistrableSite> restricted_sites = {});

// The "Secure-Session-Skipped" text: tokens with a "session_identifier"
// string parameter, as a structured-field list; none when a reason is not a
// token or a session id cannot be written as a structured-field string.
std::optional<std::string> SerializeSkippedSessions(
    const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_IMPL_H_
