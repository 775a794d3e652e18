// ZeruzeVudovuv: the in-memory cookie store of a request context. It keys
// cookies by the registrable domain of their domain, so a request touches
// only the cookies of its own site, answers reads in the order the "Cookie"
// header wants (longer paths first, then older first) with the exact
// verdict of every cookie, and refuses the overwrites that would let an
// insecure or script source replace a secure or HTTP-only cookie.
//
// The operations here are the synchronous bodies; no backing store exists
// in this system, so nothing has to wait for a load. Lives on one sequence.

#ifndef NET_COOKIES_ZERUZE_VUDOVUV_H_
#define NET_COOKIES_ZERUZE_VUDOVUV_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookies/cookie_change_notifier.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/cookie_store_net_log_params.h"
#include "net/cookies/stored_cookie.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"

namespace net {

struct CookieWithOutcome {
  StoredCookie cookie;
  CookieAccessOutcome outcome;
};

class ZeruzeVudovuv {
 public:
  // `net_log` may be null: nothing is logged then.
  explicit ZeruzeVudovuv(NetLog* net_log);
  ZeruzeVudovuv(const ZeruzeVudovuv&) = delete;
  ZeruzeVudovuv& operator=(const ZeruzeVudovuv&) = delete;
  ~ZeruzeVudovuv();

  // The registrable domain of `domain` (the domain itself without one),
  // without a leading dot.
  static std::string CookieKeyForDomain(std::string_view domain);

  // Stores `cookie` when `source_url` may set it; the outcome says why not.
  CookieAccessOutcome SetCookie(
      StoredCookie cookie, const url::CanonicalURL& source_url,
      const CookieAccessOptions& options,
      const std::optional<CookieAccessOutcome>& earlier = std::nullopt);

  // The cookies for a request to `url`, in header order; the excluded ones
  // only when the options ask for them. Both empty for a URL whose scheme
  // is not cookieable or that has no usable port.
  void GetCookieListWithOptions(const url::CanonicalURL& url,
                                const CookieAccessOptions& options,
                                const PartitionKeySet& partitions,
                                std::vector<CookieWithOutcome>* included,
                                std::vector<CookieWithOutcome>* excluded);

  // Every live cookie, in header order; expired ones are removed first.
  std::vector<StoredCookie> ListAllCookies();

  // Deletes the cookie with the same identity and byte-identical value.
  size_t DeleteCookie(const StoredCookie& cookie);
  size_t DeleteMatching(const std::function<bool(const StoredCookie&)>& match);
  // Session cookies go with cause "expired".
  size_t DeleteSessionOnlyCookies();

  // Refused (false) once any cookie operation has run.
  bool SetCookieSchemes(std::vector<std::string> schemes);

  size_t cookie_count() const;

  // Every insertion and removal is reported here.
  CookieChangeNotifier& GetChangeNotifier() { return change_notifier_; }

  // Limits. Eviction brings a key over its limit down to its purge target.
  static constexpr size_t kMaxCookiesPerKey = 180;
  static constexpr size_t kPurgeCookiesPerKey = 150;
  static constexpr size_t kMaxCookies = 3300;
  static constexpr size_t kPurgeCookies = 3000;
  static constexpr size_t kMaxPartitionedBytesPerKey = 10240;

 private:
  using CookieMap = std::multimap<std::string, StoredCookie>;

  CookieMap& MapFor(const std::optional<CookiePartitionKey>& key);
  // Removes what `cookie` replaces; sets the kind of the insertion and,
  // when only attributes change, the creation time the cookie keeps.
  void ResolveEquivalentCookie(const std::string& key,
                               const StoredCookie& cookie, bool may_read_secure,
                               bool exclude_httponly, bool already_expired,
                               CookieAccessOutcome& outcome, CookieMap& map,
                               CookieDeletionCause& insertion_kind,
                               std::optional<base::WallTime>& creation_to_keep);
  void InsertStoredCookie(std::string key, StoredCookie cookie);
  void DropEmptyPartitions();
  void RemoveStoredCookie(CookieMap& map, CookieMap::iterator it,
                          CookieDeletionCause cause);
  std::vector<StoredCookie*> CollectCookiesForKey(const std::string& key,
                                                  CookieMap& map);
  void FilterCookiesForRequest(const url::CanonicalURL& url,
                               const CookieAccessOptions& options,
                               const PartitionKeySet& partitions,
                               const std::vector<StoredCookie*>& cookies,
                               std::vector<CookieWithOutcome>* included,
                               std::vector<CookieWithOutcome>* excluded);
  size_t RemoveWhere(const std::function<bool(const StoredCookie&)>& match,
                     CookieDeletionCause cause);
  // Per-key eviction by priority and secure-ness, then global eviction of
  // the least recently used cookies not accessed within 30 days.
  size_t EvictForKey(base::WallTime current, const std::string& key);
  size_t EvictPartitionForKey(base::WallTime current,
                              const CookiePartitionKey& partition,
                              const std::string& key);
  // Removes the expired cookies of `key` in `map`; the others in order.
  size_t PurgeExpired(base::WallTime current, CookieMap& map,
                      const std::string* key,
                      std::vector<CookieMap::iterator>* survivors);
  size_t PlainPass(std::vector<CookieMap::iterator>& lru, CookiePriority priority,
                   size_t quota, size_t goal, bool protect_secure);
  // Removes up to `goal` of the oldest cookies not accessed since
  // `safe_date`; the last-access time of the first one kept, or null.
  size_t EvictOldest(base::WallTime safe_date, size_t goal,
                     std::vector<CookieMap::iterator>& list,
                     base::WallTime* earliest);

  template <typename Builder>
  void Log(NetLogEventType type, Builder&& builder);

  CookieMap cookies_;
  std::map<CookiePartitionKey, CookieMap> partitions_;
  bool initialized_ = false;
  // Lower bound of the last-access times of unpartitioned cookies; null
  // when none is known.
  base::WallTime earliest_access_;
  std::vector<std::string> cookieable_schemes_ = {"http", "https", "ws",
                                                  "wss"};
  const base::TimeDelta access_update_threshold_ =
      base::TimeDelta::FromSeconds(60);
  CookieChangeNotifier change_notifier_;
  NetLog* const net_log_;
  SourcedNetLog sourced_net_log_;
};

}  // namespace net

#endif  // NET_COOKIES_ZERUZE_VUDOVUV_H_
