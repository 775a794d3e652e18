// CookieChangeNotifier: tells subscribers when a cookie of the store is
// added, overwritten, deleted, expired or evicted. A watch covers one
// cookie name on one URL, every cookie of one URL, or every change.
// Single sequence; callbacks run synchronously inside the change.

#ifndef NET_COOKIES_COOKIE_CHANGE_NOTIFIER_H_
#define NET_COOKIES_COOKIE_CHANGE_NOTIFIER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/cookie_store_net_log_params.h"
#include "net/cookies/stored_cookie.h"
#include "url/canonical_url.h"

namespace net {

struct CookieChange {
  StoredCookie cookie;
  CookieAccessOutcome outcome;
  CookieChangeKind kind = CookieChangeKind::kInserted;
};

using CookieChangeCallback = std::function<void(const CookieChange&)>;

class CookieChangeNotifier;
class CookieChangeWatch;
class CookieJar;

namespace cookie_change_internal {

// One place in a notifier's list of watches of a name. A walk that offers
// a change to the watch holds the place (`walkers`); a watch destroyed
// meanwhile only empties it (`watch` null), and the walk removes it.
struct WatchPlace {
  CookieChangeWatch* watch = nullptr;
  uint32_t walkers = 0;
};
using WatchList = std::list<WatchPlace>;

}  // namespace cookie_change_internal

// Destroying a watch unsubscribes it; it may outlive its notifier.
class CookieChangeWatch {
 public:
  CookieChangeWatch(const CookieChangeWatch&) = delete;
  CookieChangeWatch& operator=(const CookieChangeWatch&) = delete;
  ~CookieChangeWatch();

 private:
  friend class CookieChangeNotifier;
  CookieChangeWatch(std::weak_ptr<CookieChangeNotifier*> notifier,
                    std::string domain_key, std::string name_key,
                    url::CanonicalURL url, PartitionKeySet partitions,
                    CookieChangeCallback callback);

  // `store` (may be null) gives the semantics delegate that says whether
  // the watch's URL is trustworthy.
  bool Accepts(const CookieChange& change, const CookieJar* store) const;

  std::weak_ptr<CookieChangeNotifier*> notifier_;
  const std::string domain_key_;
  const std::string name_key_;
  const url::CanonicalURL url_;  // Empty for an all-changes watch.
  const PartitionKeySet partitions_;
  const CookieChangeCallback callback_;
  // Its place in the notifier's list, set when subscribed.
  cookie_change_internal::WatchList::iterator place_;
};

class CookieChangeNotifier {
 public:
  // Without a store no URL is trustworthy.
  CookieChangeNotifier();
  // `store` owns the notifier; its CookieSemanticsDelegate, when it has
  // one, says which watch URLs are trustworthy.
  explicit CookieChangeNotifier(const CookieJar* store);
  CookieChangeNotifier(const CookieChangeNotifier&) = delete;
  CookieChangeNotifier& operator=(const CookieChangeNotifier&) = delete;
  ~CookieChangeNotifier();

  // Changes of the cookie `name` that would be sent to `url`; without a
  // partition key, unpartitioned cookies only. Null for a URL that does not
  // parse: no cookie can be judged against it.
  std::unique_ptr<CookieChangeWatch> AddCallbackForCookie(
      const url::CanonicalURL& url, std::string_view name,
      const std::optional<CookiePartitionKey>& partition_key,
      CookieChangeCallback callback);
  // Changes of any cookie that would be sent to `url`; null as above.
  std::unique_ptr<CookieChangeWatch> AddCallbackForUrl(
      const url::CanonicalURL& url,
      const std::optional<CookiePartitionKey>& partition_key,
      CookieChangeCallback callback);
  std::unique_ptr<CookieChangeWatch> AddCallbackForAllChanges(
      CookieChangeCallback callback);

  // Name watches of the cookie's domain first, then its URL watches, then,
  // when `notify_global`, the all-changes watches, each list in subscription
  // order and walked once. A callback may destroy any watch, its own
  // included, or add new ones (which see the change).
  void DispatchChange(const CookieChange& change, bool notify_global);

 private:
  friend class CookieChangeWatch;
  using WatchList = cookie_change_internal::WatchList;
  using NameMap = std::map<std::string, WatchList>;

  std::unique_ptr<CookieChangeWatch> Subscribe(std::string domain_key,
                                               std::string name_key,
                                               url::CanonicalURL url,
                                               PartitionKeySet partitions,
                                               CookieChangeCallback callback);
  void Unsubscribe(CookieChangeWatch* watch);
  // Drops the name entry when it holds no watch, and then the domain entry
  // when it holds no name.
  void EraseIfEmpty(std::map<std::string, NameMap>::iterator domain,
                    NameMap::iterator name);
  void DispatchToName(const std::string& domain_key,
                      const std::string& name_key, const CookieChange& change);

  const CookieJar* const store_ = nullptr;
  std::map<std::string, NameMap> watches_;
  // Watches hold a weak reference; it dies with the notifier.
  std::shared_ptr<CookieChangeNotifier*> self_;
};

}  // namespace net

#endif  // NET_COOKIES_COOKIE_CHANGE_NOTIFIER_H_
