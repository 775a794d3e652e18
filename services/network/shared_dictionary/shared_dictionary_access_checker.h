// Decides from a network context's cookie settings whether a shared
// dictionary may be read or written for a URL, and reports every decision
// to the client's shared-dictionary access observer.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_ACCESS_CHECKER_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_ACCESS_CHECKER_H_

#include <memory>
#include <optional>

#include "lumo/bindings/pending_handles.h"
#include "net/base/isolation_info.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/site_for_cookies.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "url/canonical_url.h"

namespace network {

class SharedDictionaryAccessChecker {
 public:
  // Access report kinds.
  static constexpr int32_t kRead = 0;
  static constexpr int32_t kWrite = 1;

  // `cookie_settings` (the network context's) and `observer` (may be null)
  // must outlive the checker.
  SharedDictionaryAccessChecker(const CookieSettings* cookie_settings,
                                lumom::SharedDictionaryAccessObserver* observer);
  // Binds `observer` (may be invalid: no reports).
  SharedDictionaryAccessChecker(const CookieSettings* cookie_settings,
                                lumo::PendingRemoteHandle observer);
  SharedDictionaryAccessChecker(const SharedDictionaryAccessChecker&) = delete;
  SharedDictionaryAccessChecker& operator=(
      const SharedDictionaryAccessChecker&) = delete;
  ~SharedDictionaryAccessChecker();

  // The isolation info must give a dictionary isolation key.
  [[nodiscard]] bool CheckAllowedToReadAndReport(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const net::IsolationInfo& isolation_info,
      const net::CookiePartitionKey* cookie_partition_key);
  [[nodiscard]] bool CheckAllowedToWriteAndReport(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const net::IsolationInfo& isolation_info);

 private:
  [[nodiscard]] bool CheckAllowed(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const net::IsolationInfo& isolation_info,
      const net::CookiePartitionKey* cookie_partition_key) const;
  [[nodiscard]] bool CheckAndReport(
      int32_t kind, const url::CanonicalURL& url,
      const net::SiteForCookies& site_for_cookies,
      const net::IsolationInfo& isolation_info,
      const net::CookiePartitionKey* cookie_partition_key);

  const CookieSettings* const cookie_settings_;
  std::unique_ptr<lumom::SharedDictionaryAccessObserverRemote> remote_;
  lumom::SharedDictionaryAccessObserver* observer_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_ACCESS_CHECKER_H_
