// CookieManager: the full-access cookie interface of a network context,
// "network.lumom.CookieManager". A trusted client lists, sets and deletes
// any cookie of the context's cookie store, watches changes, flushes the
// store and changes the cookie settings. The manager owns the context's
// CookieSettings and installs into the cookie store the access delegate
// through which the store asks them for every request.
//
// One per network context, on its sequence; every receiver bound to it
// shares it.

#ifndef SERVICES_NETWORK_COOKIES_COOKIE_MANAGER_H_
#define SERVICES_NETWORK_COOKIES_COOKIE_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "lumo/bindings/pending_handles.h"
#include "net/cookies/cookie_change_notifier.h"
#include "net/cookies/cookie_jar.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/cookies/first_party_sets_access_delegate.h"
#include "services/network/cookies/session_cleanup_cookie_store.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"

namespace network {

class CookieManager : public lumom::CookieManager {
 public:
  // Session cookies unused for longer than this are stale.
  static constexpr base::TimeDelta kStaleSessionCookieAge = base::TimeDelta::FromDays(7);

  // `cookie_store` (the request context's) must outlive the manager;
  // `first_party_sets` may be null and must otherwise outlive it too.
  // Without `params` the settings keep their defaults, the access
  // delegate asks them, and the store's cookie schemes stay as they are.
  // A `session_cleanup_store` is handed the settings' delete-on-exit
  // predicate and cleans up when the manager goes.
  CookieManager(net::CookieJar* cookie_store,
                FirstPartySetsAccessDelegate* first_party_sets,
                std::optional<CookieManagerParams> params,
                CookieSettingsFeatures features =
                    CookieSettingsFeatures::FromFeatureSwitches(),
                base::WallClockSource* rule_clock = nullptr,
                std::shared_ptr<SessionCleanupCookieStore> session_cleanup_store = nullptr);
  CookieManager(const CookieManager&) = delete;
  CookieManager& operator=(const CookieManager&) = delete;
  // Runs the session clean-up, then takes the access delegate out of the
  // store before the settings go.
  ~CookieManager() override;

  // Binds one more client on the current sequence.
  void AddReceiver(lumo::PendingReceiverHandle receiver);

  CookieSettings& cookie_settings() { return *settings_; }
  // Shared with the delete-on-exit predicates that may outlive the manager.
  std::shared_ptr<const CookieSettings> shared_cookie_settings() const {
    return settings_;
  }
  size_t receiver_count() const { return receivers_.size(); }
  size_t listener_count() const { return listeners_.size(); }

  // lumom::CookieManager.
  void GetAllCookies(GetAllCookiesCallback callback) override;
  void GetAllCookiesWithAccessModes(
      GetAllCookiesWithAccessModesCallback callback) override;
  // Excluded cookies are always asked for: the reply carries them.
  void GetCookiesForUrl(const lumom::URLRecord& url,
                        const lumom::CookieAccessOptionsRecord& options,
                        const lumom::CookiePartitionKeyCollectionRecord& partition_keys,
                        GetCookiesForUrlCallback callback) override;
  void SetCookie(const lumom::StoredCookieRecord& cookie,
                 const lumom::URLRecord& source_url,
                 const lumom::CookieAccessOptionsRecord& options,
                 SetCookieCallback callback) override;
  void DeleteCookie(const lumom::StoredCookieRecord& cookie,
                    DeleteCookieCallback callback) override;
  void DeleteMatchingCookies(const lumom::CookieDeletionFilterRecord& filter,
                             DeleteMatchingCookiesCallback callback) override;
  // The cookies the settings' delete-on-exit predicate names; 0 at once
  // without session-only rules.
  void DeleteCookiesBySettingsRule(DeleteCookiesBySettingsRuleCallback callback) override;
  void DeleteStaleSessionCookies(DeleteStaleSessionCookiesCallback callback) override;
  void AddCookieChangeListener(const lumom::URLRecord& url,
                               const std::optional<std::string>& name,
                               lumo::PendingRemoteHandle listener) override;
  void AddGlobalChangeListener(lumo::PendingRemoteHandle listener) override;
  void CloneManager(lumo::PendingReceiverHandle receiver) override;
  void FlushCookieStore(FlushCookieStoreCallback callback) override;
  void AllowFileSchemeCookies(bool allow,
                              AllowFileSchemeCookiesCallback callback) override;
  // A content type the settings do not hold is ignored; rule metadata with
  // an expiry but no lifetime (or the reverse, or a negative lifetime) is a
  // bad message.
  void SetContentSettings(int32_t content_settings_type,
                          const std::vector<lumom::ContentSettingEntryRecord>& settings,
                          SetContentSettingsCallback callback) override;
  // Keeps session cookies when the store shuts down, and through the
  // session clean-up.
  void ForwardToCookieStore() override;
  // Sets whether third-party cookies are blocked.
  void SetSettingsFallbackFlag(bool flag) override;
  // The store has no commit delay to change: nothing happens.
  void SetCookieStoreDelay(const lumom::TimeRecord& duration) override;

  // The names the cookie manager's own description uses.
  void ListAllCookies(GetAllCookiesCallback callback) {
    GetAllCookies(std::move(callback));
  }
  void ListAllCookiesWithSemantics(GetAllCookiesWithAccessModesCallback callback) {
    GetAllCookiesWithAccessModes(std::move(callback));
  }
  void RemoveMatchingCookies(const lumom::CookieDeletionFilterRecord& filter,
                             DeleteMatchingCookiesCallback callback) {
    DeleteMatchingCookies(filter, std::move(callback));
  }
  void RemoveSessionOnlyCookies(DeleteCookiesBySettingsRuleCallback callback) {
    DeleteCookiesBySettingsRule(std::move(callback));
  }
  void RemoveStaleSessionCookies(DeleteStaleSessionCookiesCallback callback) {
    DeleteStaleSessionCookies(std::move(callback));
  }
  void BindAnotherReceiver(lumo::PendingReceiverHandle receiver) {
    AddReceiver(std::move(receiver));
  }
  void FlushPersistentStore(FlushCookieStoreCallback callback) {
    FlushCookieStore(std::move(callback));
  }
  void SetFileSchemeCookies(bool allow, AllowFileSchemeCookiesCallback callback) {
    AllowFileSchemeCookies(allow, std::move(callback));
  }
  void ObserveCookie(const lumom::URLRecord& url, const std::optional<std::string>& name,
                     lumo::PendingRemoteHandle listener) {
    AddCookieChangeListener(url, name, std::move(listener));
  }
  void ObserveAllCookies(lumo::PendingRemoteHandle listener) {
    AddGlobalChangeListener(std::move(listener));
  }
  void ReplaceContentRules(int32_t content_type,
                           const std::vector<lumom::ContentSettingEntryRecord>& rules,
                           SetContentSettingsCallback callback) {
    SetContentSettings(content_type, rules, std::move(callback));
  }
  void DelayCommitsForTesting(const lumom::TimeRecord& delay) {
    SetCookieStoreDelay(delay);
  }
  void KeepSessionStateOnExit() { ForwardToCookieStore(); }
  void SetThirdPartyBlocking(bool block) { SetSettingsFallbackFlag(block); }

 private:
  // One change subscription and the listener it reports to.
  struct Listener {
    std::unique_ptr<net::CookieChangeWatch> watch;
    std::unique_ptr<lumom::CookieChangeListenerRemote> remote;
  };

  void AddListener(lumo::PendingRemoteHandle listener,
                   const std::function<std::unique_ptr<net::CookieChangeWatch>(
                       net::CookieChangeCallback)>& subscribe);
  void RemoveListener(uint64_t id);
  void RemoveReceiver(uint64_t id);

  net::CookieJar* const cookie_store_;
  const std::shared_ptr<SessionCleanupCookieStore> session_cleanup_store_;
  std::map<uint64_t, std::unique_ptr<lumom::CookieManagerReceiver>> receivers_;
  std::map<uint64_t, Listener> listeners_;
  uint64_t next_id_ = 1;
  const std::shared_ptr<CookieSettings> settings_;
  base::WeakHandleFactory<CookieManager> weak_factory_{this};
};

// The record a change listener gets for `change`.
lumom::CookieChangeInfoRecord CookieChangeToRecord(const net::CookieChange& change);

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_COOKIE_MANAGER_H_
