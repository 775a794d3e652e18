// CookieJar: the cookie store interface. Every operation that touches
// cookies is asynchronous in form and takes a completion callback, which
// may be null (a null callback is simply not run). The jar owns the
// optional CookieSemanticsDelegate that judges its cookies.
//
// Single sequence: every operation, callback and posted task runs on the
// sequence the jar lives on.

#ifndef NET_COOKIES_COOKIE_JAR_H_
#define NET_COOKIES_COOKIE_JAR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_deletion_filter.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/stored_cookie.h"
#include "url/canonical_url.h"

namespace net {

class CookieChangeNotifier;
class CookieSemanticsDelegate;

// A copy of a cookie with the outcome of the decision about it.
struct CookieWithOutcome {
  StoredCookie cookie;
  CookieAccessOutcome outcome;
};

using CookieWithOutcomeList = std::vector<CookieWithOutcome>;
using StoredCookieList = std::vector<StoredCookie>;

class CookieJar {
 public:
  using SetCookiesCallback = base::SingleUseCallback<void(CookieAccessOutcome)>;
  using GetCookieListCallback =
      base::SingleUseCallback<void(const CookieWithOutcomeList& included,
                                   const CookieWithOutcomeList& excluded)>;
  using GetAllCookiesCallback =
      base::SingleUseCallback<void(const StoredCookieList&)>;
  using GetAllCookiesWithAccessCallback = base::SingleUseCallback<void(
      const StoredCookieList&, const std::vector<SameSiteLegacyMode>&)>;
  using DeleteCallback = base::SingleUseCallback<void(uint32_t)>;
  using DeletePredicate = base::ReusableCallback<bool(const StoredCookie&)>;
  using SetCookieSchemesCallback = base::SingleUseCallback<void(bool)>;

  CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  // Destroys the delegate.
  virtual ~CookieJar();

  // Stores `cookie` when `source_url` may set it with `options`; the
  // outcome says why not. `earlier` is the outcome of an earlier check of
  // the same cookie, whose warnings carry over.
  virtual void SetCookieAsync(
      std::unique_ptr<StoredCookie> cookie, const url::CanonicalURL& source_url,
      const CookieAccessOptions& options, SetCookiesCallback callback,
      std::optional<CookieAccessOutcome> earlier = std::nullopt) = 0;
  // Stores a canonical cookie without any check.
  virtual void SetCookieUncheckedAsync(std::unique_ptr<StoredCookie> cookie,
                                       SetCookiesCallback callback) = 0;
  // The cookies for a request to `url`, in header order, and (when the
  // options ask for them) the excluded ones.
  virtual void GetCookieListWithOptionsAsync(
      const url::CanonicalURL& url, const CookieAccessOptions& options,
      const PartitionKeySet& partition_keys,
      GetCookieListCallback callback) = 0;
  virtual void ListAllCookiesAsync(GetAllCookiesCallback callback) = 0;
  // Default: the ListAllCookiesAsync list with an unknown same-site legacy
  // mode for every cookie.
  virtual void ListAllCookiesWithAccessAsync(
      GetAllCookiesWithAccessCallback callback);
  virtual void DeleteCookieAsync(const StoredCookie& cookie,
                                 DeleteCallback callback) = 0;
  virtual void DeleteCreatedInRangeAsync(const CreationTimeRange& range,
                                         DeleteCallback callback) = 0;
  virtual void DeleteMatchingInfoAsync(CookieDeletionFilter filter,
                                       DeleteCallback callback) = 0;
  virtual void DeleteSessionOnlyCookiesAsync(DeleteCallback callback) = 0;
  virtual void DeleteMatchingAsync(DeletePredicate predicate,
                                   DeleteCallback callback) = 0;
  virtual void FlushStore(base::SingleUseClosure callback) = 0;
  // Default: nothing.
  virtual void KeepSessionStateOnShutdown();
  virtual CookieChangeNotifier& GetChangeNotifier() = 0;
  virtual void SetCookieSchemes(const std::vector<std::string>& schemes,
                                SetCookieSchemesCallback callback) = 0;
  // Whether `site` has cookies in another partition than `partition_key`;
  // none when that is not known yet. Default: none.
  virtual std::optional<bool> CookieInOtherPartition(
      const SchemefulSite& site, const CookiePartitionKey& partition_key) const;

  // Replaces (and destroys) the delegate; null removes it.
  void SetCookieSemanticsDelegate(
      std::unique_ptr<CookieSemanticsDelegate> delegate);
  // The name the network service's cookie manager uses.
  void SetCookieAccessDelegate(
      std::unique_ptr<CookieSemanticsDelegate> delegate);
  // Null without one.
  const CookieSemanticsDelegate* cookie_semantics_delegate() const {
    return cookie_semantics_delegate_.get();
  }

 private:
  std::unique_ptr<CookieSemanticsDelegate> cookie_semantics_delegate_;
};

}  // namespace net

#endif  // NET_COOKIES_COOKIE_JAR_H_
