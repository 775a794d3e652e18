/*
 * Holds a set of (domain, https) pairs and turns the ones a predicate names into a single deletion
 * request to the persistent store. SetSessionCookiesStored fills the set beforehand, and
 * DeleteSessionCookies only reads it, so HasSessionCookies answers the same before and after a
 * clean-up. A skipped run answers the callback here; otherwise the callback travels on to the
 * store.
 */
#include "services/network/cookies/session_cleanup_cookie_store.h"

#include <utility>

#include "base/values.h"
#include "net/cookies/cookie_rules.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"

namespace network {

namespace {

// The source scheme the predicate is asked with: secure for https origins.
constexpr int32_t kSecureSourceScheme = 2;
constexpr int32_t kNonSecureSourceScheme = 1;

net::NetLogSource NewSource(net::NetLog* net_log) {
  if (!net_log) return net::NetLogSource();
  return net::NetLogSource(net::NetLogSourceType::COOKIE_STORE, net_log->NextId());
}

}  // namespace

SessionCleanupCookieStore::SessionCleanupCookieStore(
    std::unique_ptr<net::SqlitePersistentCookieStore> store, net::NetLog* net_log)
    : store_(std::move(store)), net_log_(net_log), source_(NewSource(net_log)) {}

SessionCleanupCookieStore::~SessionCleanupCookieStore() = default;

// Repeating a call changes nothing: a known pair is not inserted twice, and erasing an absent one
// has no effect.
void SessionCleanupCookieStore::SetSessionCookiesStored(const std::string& domain,
                                                        bool https, bool stored) {
  if (stored) {
    session_origins_.insert({domain, https});
  } else {
    session_origins_.erase({domain, https});
  }
}

void SessionCleanupCookieStore::DeleteSessionCookies(
    std::optional<DeleteOnExitPredicate> predicate, DeletionCallback done) {
  // The callback runs before this method returns. Past this check the predicate and the store are
  // both known to exist.
  if (force_keep_session_state_ || !predicate || !store_) {
    if (done) std::move(done).Run(true);
    return;
  }
  net::CookieOriginList doomed;
  // The set sorts by domain, then false before true, so the http entry of a domain is handled
  // before its https one.
  for (const auto& [domain, https] : session_origins_) {
    if (!net::CookieDomainToUrl(domain, https).is_valid()) continue;
    if (!predicate->Run(domain, https ? kSecureSourceScheme : kNonSecureSourceScheme))
      continue;
    LogFiltered(domain, https);
    doomed.push_back({domain, https});
  }
  store_->DeleteAllInList(doomed, std::move(done));
}

void SessionCleanupCookieStore::LogFiltered(const std::string& domain, bool https) const {
  if (!net_log_ || !net_log_->IsCapturing()) return;
  net_log_->AddEntry(net::NetLogEventType::COOKIE_PERSISTENT_STORE_ORIGIN_FILTERED, source_,
                     net::NetLogEventPhase::NONE, [&](net::NetLogCaptureMode mode) {
                       base::DictValue params;
                       // The entry itself is still added at a lower capture mode, only with empty
                       // parameters.
                       if (!net::IncludesSensitive(mode)) return params;
                       base::DictSetString(params, "origin", domain);
                       base::DictSetBool(params, "is_https", https);
                       return params;
                     });
}

}  // namespace network
