// ZeruzeVudovuv: the in-memory cookie store of a request context, and its
// CookieJar. It keys cookies by the registrable domain of their domain, so a
// request touches only the cookies of its own site, answers reads in the
// order the "Cookie" header wants (longer paths first, then older first)
// with the exact verdict of every cookie, refuses the overwrites that would
// let an insecure or script source replace a secure or HTTP-only cookie,
// keeps its limits by eviction and reports every change to its notifier.
//
// Every operation is asynchronous in form. It runs at once unless a backing
// store still has to deliver the cookies it needs (no request
// context of this system has one, so there everything runs at once); the
// delete operations report their count in a posted task, after the backing
// store (if any) has flushed, and never once the store is gone.
//
// Lives on one sequence; nothing is locked.

#ifndef NET_COOKIES_ZERUZE_VUDOVUV_H_
#define NET_COOKIES_ZERUZE_VUDOVUV_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/cookies/cookie_backing_store.h"
#include "net/cookies/cookie_change_notifier.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/cookie_store_net_log_params.h"
#include "net/cookies/stored_cookie.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"

namespace net {

class CookieSemanticsDelegate;

// Why the store removed a cookie. Each cause maps to the change kind that
// watches and the event log see, and says whether all-changes watches hear
// of it.
enum class CookieDeletionCause : int32_t {
  kExplicit = 0,             // A delete operation.
  kOverwrite = 1,            // Replaced by an equivalent cookie.
  kExpired = 2,              // Met expired; DeleteSessionOnlyCookiesAsync.
  kDuplicateInStore = 3,     // Trimmed after a load; not global.
  kEvictedDomain = 4,        // Per-key eviction.
  kEvictedGlobal = 5,        // Global eviction.
  kExpiredOverwrite = 6,     // Replaced by an already expired cookie.
  kControlCharacter = 7,     // Loaded with a control character.
  kEvictedPartitionKey = 8,  // Per-partition eviction.
  kLegacyCollapse = 9,       // Merged when a key turned legacy; not global.
};

CookieChangeKind ChangeKindForDeletionCause(CookieDeletionCause cause);
bool DeletionCauseNotifiesGlobal(CookieDeletionCause cause);

// What the store tells about the keys whose binding legacy mode is legacy.
// None exists in this system; the store works without one.
class LegacyBindingObserver {
 public:
  virtual ~LegacyBindingObserver() = default;
  // Asked once, when the store first needs its dictionary of legacy keys
  // (key -> true): the dictionary to start from.
  virtual base::DictValue InitialLegacyBindingKeys() = 0;
  // After every change of the dictionary: a copy of it.
  virtual void OnLegacyBindingKeysChanged(base::DictValue keys) = 0;
};

class ZeruzeVudovuv : public CookieJar {
 public:
  // `backing_store` and `legacy_binding_observer` may be null (they always
  // are in this system); `net_log` may be null: nothing is logged then.
  ZeruzeVudovuv(std::shared_ptr<CookieBackingStore> backing_store,
                NetLog* net_log,
                std::unique_ptr<LegacyBindingObserver> legacy_binding_observer);
  ZeruzeVudovuv(const ZeruzeVudovuv&) = delete;
  ZeruzeVudovuv& operator=(const ZeruzeVudovuv&) = delete;
  ~ZeruzeVudovuv() override;

  // The registrable domain of `domain` (the domain itself without one),
  // without a leading dot.
  static std::string CookieKeyForDomain(std::string_view domain);

  // CookieJar.
  void SetCookieAsync(
      std::unique_ptr<StoredCookie> cookie, const url::CanonicalURL& source_url,
      const CookieAccessOptions& options, SetCookiesCallback callback,
      std::optional<CookieAccessOutcome> earlier = std::nullopt) override;
  // Stores `cookie` as it is: no permission check, no replacement of an
  // equivalent cookie (the caller makes sure there is none), no eviction.
  // A cookie that is not canonical (StoredCookie::IsCanonical) is refused
  // with EXCLUDE_FAILURE_TO_STORE.
  void SetCookieUncheckedAsync(std::unique_ptr<StoredCookie> cookie,
                               SetCookiesCallback callback) override;
  // A URL whose scheme is not cookieable, or that has no usable port (its
  // scheme has none by default), gives two empty lists.
  void GetCookieListWithOptionsAsync(const url::CanonicalURL& url,
                                     const CookieAccessOptions& options,
                                     const PartitionKeySet& partition_keys,
                                     GetCookieListCallback callback) override;
  void ListAllCookiesAsync(GetAllCookiesCallback callback) override;
  void ListAllCookiesWithAccessAsync(
      GetAllCookiesWithAccessCallback callback) override;
  void DeleteCookieAsync(const StoredCookie& cookie,
                         DeleteCallback callback) override;
  void DeleteCreatedInRangeAsync(const CreationTimeRange& range,
                                 DeleteCallback callback) override;
  void DeleteMatchingInfoAsync(CookieDeletionFilter filter,
                               DeleteCallback callback) override;
  void DeleteSessionOnlyCookiesAsync(DeleteCallback callback) override;
  void DeleteMatchingAsync(DeletePredicate predicate,
                           DeleteCallback callback) override;
  void FlushStore(base::SingleUseClosure callback) override;
  void KeepSessionStateOnShutdown() override;
  CookieChangeNotifier& GetChangeNotifier() override {
    return change_notifier_;
  }
  // Refused (false) once any cookie operation has run or been queued.
  void SetCookieSchemes(const std::vector<std::string>& schemes,
                        SetCookieSchemesCallback callback) override;
  std::optional<bool> CookieInOtherPartition(
      const SchemefulSite& site,
      const CookiePartitionKey& partition_key) const override;

  // With a backing store: whether session cookies are written too.
  void SetPersistSessionCookies(bool persist) {
    persist_session_cookies_ = persist;
  }

  // Origin-bound eviction follows the scheme- and port-bound cookie
  // switches; tests set it directly, since no feature list is installed.
  void SetOriginBoundEvictionForTesting(bool on) { origin_bound_eviction_ = on; }

  // The monotonic clock of load timings, durations and the global-queue
  // wait; null restores the system clock. Wall times come from
  // CookieClockNow (SetCookieClockForTesting).
  void SetTickClockForTesting(base::MonotonicClockSource* clock);

  size_t cookie_count() const;
  // For tests: whether the counters, byte sums and key count equal what the
  // maps hold, no partition is empty and no two cookies of one map share
  // an identity.
  bool InvariantsHoldForTesting() const;
  size_t partition_count_for_testing() const { return partitions_.size(); }
  size_t loaded_key_count_for_testing() const { return loaded_keys_.size(); }
  // Null until the first set or read has asked for a binding legacy mode.
  const base::DictValue* legacy_binding_keys_for_testing() const {
    return legacy_binding_keys_.get();
  }

  // Limits. Eviction brings a key over its limit down to its purge target.
  static constexpr size_t kMaxCookiesPerKey = 180;
  static constexpr size_t kPurgeCookiesPerKey = 150;
  static constexpr size_t kMaxCookies = 3300;
  static constexpr size_t kPurgeCookies = 3000;
  static constexpr size_t kMaxPartitionedBytesPerKey = 10240;

 private:
  class ChangeDispatchHold;

  using CookieMap = std::multimap<std::string, StoredCookie>;
  using CookieIt = CookieMap::iterator;
  using PartitionMap = std::map<CookiePartitionKey, CookieMap>;
  using PartitionIt = PartitionMap::iterator;
  using LoadedCookies = std::vector<std::unique_ptr<StoredCookie>>;

  // Scheduling.
  void RunOrQueueGlobal(base::SingleUseClosure task);
  void RunOrQueueForKey(base::SingleUseClosure task,
                        std::string_view host_or_domain);
  void StartFullLoad();
  void OnFullLoadDone(base::MonotonicTime start, LoadedCookies cookies);
  void OnKeyLoadDone(std::string key, LoadedCookies cookies);
  void AdoptLoadedCookies(LoadedCookies cookies);
  [[nodiscard]] bool RecordJarStatistics();
  base::MonotonicTime TickNow() const;

  // Operation bodies.
  CookieAccessOutcome SetCookie(
      StoredCookie cookie, const url::CanonicalURL& source_url,
      const CookieAccessOptions& options,
      const std::optional<CookieAccessOutcome>& earlier);
  CookieAccessOutcome SetCookieUnchecked(StoredCookie cookie);
  void GetCookieListWithOptions(const url::CanonicalURL& url,
                                const CookieAccessOptions& options,
                                const PartitionKeySet& partition_keys,
                                GetCookieListCallback callback);
  StoredCookieList ListAllCookies();
  uint32_t DeleteCookie(const StoredCookie& cookie);
  uint32_t RemoveWhere(const std::function<bool(const StoredCookie&)>& match,
                       CookieDeletionCause cause);
  // Reports `count` through FlushStore, guarded by the weak handle.
  void ReportDeleteCount(DeleteCallback callback, uint32_t count);
  void MaybeRunDeleteCallback(DeleteCallback callback, uint32_t count);

  // The delegate's answers; the defaults without one.
  bool UrlIsTrustworthy(const url::CanonicalURL& url) const;
  SameSiteLegacyMode SameSiteModeOf(const StoredCookie& cookie) const;
  BindingLegacyMode BindingModeOf(std::string_view domain) const;
  CookieAccessTerms TermsFor(const StoredCookie& cookie,
                             bool url_is_trustworthy) const;

  // Removes what `cookie` replaces; sets the kind of the insertion and,
  // when only attributes change, the creation time the cookie keeps.
  // `partition` is the cookie's partition, or partitions_.end() for an
  // unpartitioned cookie.
  void ResolveEquivalentCookie(const std::string& key,
                               const StoredCookie& cookie, bool may_read_secure,
                               bool exclude_httponly, bool already_expired,
                               std::optional<base::WallTime>& creation_to_keep,
                               CookieAccessOutcome& outcome,
                               PartitionIt partition,
                               CookieChangeKind& insertion_kind);
  CookieIt InsertStoredCookie(std::string key, StoredCookie cookie,
                              bool sync_requested,
                              const CookieAccessOutcome& outcome,
                              bool dispatch_change,
                              CookieChangeKind insertion_kind);
  void RemoveStoredCookie(CookieIt it, bool sync_requested,
                          CookieDeletionCause cause);
  // Removes the partition when it is left empty.
  void RemovePartitionedCookie(PartitionIt partition, CookieIt it,
                               bool sync_requested, CookieDeletionCause cause);
  // Either of the two, by `partition` (partitions_.end(): unpartitioned).
  void RemoveCookieAt(PartitionIt partition, CookieIt it, bool sync_requested,
                      CookieDeletionCause cause);
  // Offers `change` to the watches now, or, while a ChangeDispatchHold is
  // open, when the outermost one closes.
  void OfferChange(CookieChange change, bool notify_global);
  void DispatchHeldChanges();
  CookieMap& MapAt(PartitionIt partition) {
    return partition == partitions_.end() ? cookies_ : partition->second;
  }
  // The live cookies of `key`; the expired ones are removed.
  std::vector<StoredCookie*> CollectCookiesForKey(const std::string& key,
                                                  PartitionIt partition);
  void FilterCookiesForRequest(const url::CanonicalURL& url,
                               const CookieAccessOptions& options,
                               const PartitionKeySet& partition_keys,
                               const std::vector<StoredCookie*>& cookies,
                               CookieWithOutcomeList* included,
                               CookieWithOutcomeList* excluded);
  void MaybeUpdateLastAccess(StoredCookie& cookie, base::WallTime now);

  // Eviction and limits.
  size_t EvictForKey(base::WallTime current, const std::string& key);
  size_t EvictPartitionForKey(base::WallTime current,
                              const CookiePartitionKey& partition_key,
                              const std::string& key);
  // Removes the expired cookies of `key` (all cookies without one) in the
  // map of `partition`; the others are appended to `survivors` in order.
  size_t PurgeExpired(base::WallTime current, PartitionIt partition,
                      const std::string* key, std::vector<CookieIt>* survivors);
  size_t PlainPass(std::vector<CookieIt>& lru, CookiePriority priority,
                   size_t quota, size_t goal, bool protect_secure);
  size_t OriginBoundPass(std::vector<CookieIt>& lru, CookiePriority priority,
                         size_t quota, size_t goal, bool protect_secure);
  // Removes up to `goal` of the oldest cookies not accessed since
  // `safe_date`; `earliest` gets the last-access time of the first one
  // kept, or null.
  size_t EvictOldest(base::WallTime safe_date, size_t goal,
                     std::vector<CookieIt>& list, base::WallTime* earliest);
  void TrimAllDuplicates();
  void TrimDuplicatesForKey(const std::string& key, PartitionIt partition);
  BindingLegacyMode TrackLegacyBinding(std::string_view domain);
  // The same for a `key` already known to be CookieKeyForDomain(domain).
  BindingLegacyMode TrackLegacyBinding(std::string_view domain,
                                       const std::string& key);
  bool OriginBoundEviction() const;
  void CollapseLegacyKey(const std::string& key, PartitionIt partition);
  void NotifyLegacyBindingObserver();

  template <typename Builder>
  void Log(NetLogEventType type, Builder&& builder);

  uint64_t key_count_ = 0;
  CookieMap cookies_;
  PartitionMap partitions_;
  uint64_t partitioned_count_ = 0;
  uint64_t nonced_partitioned_count_ = 0;
  uint64_t partitioned_bytes_ = 0;
  uint64_t nonced_partitioned_bytes_ = 0;
  std::map<CookiePartitionKey, uint64_t> bytes_per_partition_;
  CookieChangeNotifier change_notifier_;
  int change_holds_ = 0;
  std::vector<std::pair<CookieChange, bool>> held_changes_;
  // Null: the switches decide.
  std::optional<bool> origin_bound_eviction_;
  bool initialized_ = false;
  bool load_started_ = false;
  bool load_finished_ = false;
  std::set<std::string> loaded_keys_;
  std::map<std::string, std::deque<base::SingleUseClosure>> pending_per_key_;
  std::deque<base::SingleUseClosure> pending_global_;
  bool seen_global_task_ = false;
  std::optional<base::MonotonicTime> global_task_queued_at_;
  NetLog* const net_log_;
  SourcedNetLog sourced_net_log_;
  std::unique_ptr<LegacyBindingObserver> legacy_binding_observer_;
  const std::shared_ptr<CookieBackingStore> backing_store_;
  const base::TimeDelta access_update_threshold_ =
      base::TimeDelta::FromSeconds(60);
  std::unique_ptr<base::DictValue> legacy_binding_keys_;
  // Lower bound of the last-access times of unpartitioned cookies; null
  // when none is known.
  base::WallTime earliest_access_;
  std::vector<std::string> cookieable_schemes_ = {"http", "https", "ws", "wss"};
  base::WallTime last_statistics_time_;
  bool persist_session_cookies_ = false;
  base::MonotonicClockSource* tick_clock_;
  base::WeakHandleFactory<ZeruzeVudovuv> weak_factory_{this};
};

}  // namespace net

#endif  // NET_COOKIES_ZERUZE_VUDOVUV_H_
