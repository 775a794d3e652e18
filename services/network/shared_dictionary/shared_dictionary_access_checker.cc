/*
 * Answers whether a dictionary may be read or written by asking the cookie settings for full
 * cookie access to its URL. The read and write checks both end in CheckAndReport, which derives
 * the isolation key, takes the decision and tells the observer, if there is one, about allowed and
 * blocked accesses alike. They differ in the cookie partition key: a read uses the caller's, a
 * write works out its own.
 */
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequenced_task_runner.h"
#include "net/url_request/stack/dictionary_aware_transaction.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

SharedDictionaryAccessChecker::SharedDictionaryAccessChecker(
    const CookieSettings* cookie_settings,
    lumom::SharedDictionaryAccessObserver* observer)
    : cookie_settings_(cookie_settings), observer_(observer) {
  // Each check dereferences the settings without testing them, so a null pointer stops here.
  CHECK(cookie_settings_);
}

SharedDictionaryAccessChecker::SharedDictionaryAccessChecker(
    const CookieSettings* cookie_settings, lumo::PendingRemoteHandle observer)
    : cookie_settings_(cookie_settings), observer_(nullptr) {
  CHECK(cookie_settings_);
  if (observer.is_valid()) {
    remote_ = std::make_unique<lumom::SharedDictionaryAccessObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
    // Points at the proxy inside `remote_`, which the checker owns for its whole life so that this
    // pointer stays valid. With an invalid handle both stay null and nothing is reported.
    observer_ = remote_->operator->();
  }
}

SharedDictionaryAccessChecker::~SharedDictionaryAccessChecker() = default;

bool SharedDictionaryAccessChecker::CheckAllowedToReadAndReport(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const net::IsolationInfo& isolation_info,
    const net::CookiePartitionKey* cookie_partition_key) {
  return CheckAndReport(kRead, url, site_for_cookies, isolation_info,
                        cookie_partition_key);
}

bool SharedDictionaryAccessChecker::CheckAllowedToWriteAndReport(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const net::IsolationInfo& isolation_info) {
  // Declared outside the `if` because CheckAndReport gets a pointer to it, which must hold until
  // that call returns. Without a top-frame site it stays empty and null is passed.
  std::optional<net::CookiePartitionKey> partition_key;
  if (const std::optional<net::SchemefulSite>& top_frame_site =
          isolation_info.network_isolation_key().GetTopFrameSite()) {
    partition_key = net::CookiePartitionKey::FromIsolationKey(
        isolation_info.network_isolation_key(), site_for_cookies,
        *top_frame_site, /*main_frame_navigation=*/false);
  }
  return CheckAndReport(kWrite, url, site_for_cookies, isolation_info,
                        partition_key ? &*partition_key : nullptr);
}

bool SharedDictionaryAccessChecker::CheckAllowed(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const net::IsolationInfo& isolation_info,
    const net::CookiePartitionKey* cookie_partition_key) const {
  // Absent for an isolation info without a top-frame origin; the settings are then given null in
  // its place.
  const std::optional<url::SecurityOrigin>& top_frame_origin =
      isolation_info.top_frame_origin();
  return cookie_settings_->AllowsFullCookieAccess(
      url, site_for_cookies, top_frame_origin ? &*top_frame_origin : nullptr,
      /*overrides=*/0, cookie_partition_key, /*out=*/nullptr);
}

bool SharedDictionaryAccessChecker::CheckAndReport(
    int32_t kind, const url::CanonicalURL& url,
    const net::SiteForCookies& site_for_cookies,
    const net::IsolationInfo& isolation_info,
    const net::CookiePartitionKey* cookie_partition_key) {
  // The storage is only used for requests that have a key.
  std::optional<net::SharedDictionaryIsolationKey> key =
      net::MakeDictionaryIsolationKey(isolation_info.network_isolation_key(),
                                      isolation_info.frame_origin());
  // Fatal rather than a refusal: callers must have made sure that the request has a key. It comes
  // before the decision, so no report goes out for such a request.
  CHECK(key.has_value());
  const bool allowed = CheckAllowed(url, site_for_cookies, isolation_info,
                                    cookie_partition_key);
  if (observer_ != nullptr) {
    lumom::SharedDictionaryAccess access;
    access.kind = kind;
    access.blocked = !allowed;
    access.url.url = url.spec();
    // Both isolation fields come from the derived key, so the report names the frame origin and
    // top-frame site of that key.
    access.isolation.frame_origin = lumom::OriginToRecord(key->frame_origin);
    access.isolation.top_frame_site.site =
        lumom::OriginToRecord(key->top_frame_site.origin());
    observer_->ReportDictionaryAccess(access);
  }
  return allowed;
}

}  // namespace network
