// SessionCleanupCookieStore: what the cookie manager's shutdown clean-up
// needs of the persistent cookie store. It knows, per cookie origin (cookie
// domain and whether it was set over https), whether session cookies of
// that origin are stored, and whether it was told to keep session state;
// at shutdown it deletes the stored session cookies of every origin the
// cookie settings' delete-on-exit predicate names, in one batch.
// One sequence, the network context's.

#ifndef SERVICES_NETWORK_COOKIES_SESSION_CLEANUP_COOKIE_STORE_H_
#define SERVICES_NETWORK_COOKIES_SESSION_CLEANUP_COOKIE_STORE_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "net/extras/sqlite/sqlite_persistent_cookie_store.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source.h"
#include "services/network/cookies/cookie_settings.h"

namespace network {

class SessionCleanupCookieStore {
 public:
  using DeleteOnExitPredicate = CookieSettings::DeleteOnExitPredicate;
  using DeletionCallback = net::SqlitePersistentCookieStore::DeletionCallback;

  // `net_log` (may be null: nothing is logged) must outlive the store.
  SessionCleanupCookieStore(std::unique_ptr<net::SqlitePersistentCookieStore> store,
                            net::NetLog* net_log);
  SessionCleanupCookieStore(const SessionCleanupCookieStore&) = delete;
  SessionCleanupCookieStore& operator=(const SessionCleanupCookieStore&) = delete;
  ~SessionCleanupCookieStore();

  // Whether session cookies of the origin (`domain`, set over https when
  // `https`) are stored.
  void SetSessionCookiesStored(const std::string& domain, bool https, bool stored);
  bool HasSessionCookies(const std::string& domain, bool https) const {
    return session_origins_.contains({domain, https});
  }

  // Session cookies survive the clean-up from now on.
  void SetForceKeepSessionState() { force_keep_session_state_ = true; }
  bool force_keep_session_state() const { return force_keep_session_state_; }

  // The shutdown clean-up. Nothing is deleted when session state is kept
  // or no predicate is given; otherwise every origin with stored session
  // cookies whose URL is valid and that the predicate (domain, source
  // scheme 2 for https, else 1) names is logged and listed, and the list is
  // deleted in one batch. `done` (may be null) hears whether every
  // deletion succeeded; with nothing to delete it hears true at once.
  void DeleteSessionCookies(std::optional<DeleteOnExitPredicate> predicate,
                            DeletionCallback done = {});

  const net::NetLogSource& net_log_source() const { return source_; }

 private:
  void LogFiltered(const std::string& domain, bool https) const;

  const std::unique_ptr<net::SqlitePersistentCookieStore> store_;
  net::NetLog* const net_log_;
  const net::NetLogSource source_;
  std::set<std::pair<std::string, bool>> session_origins_;
  bool force_keep_session_state_ = false;
};

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_SESSION_CLEANUP_COOKIE_STORE_H_
