#include "net/cookies/zeruze_vudovuv.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/cookies/cookie_rules.h"

namespace net {

namespace {

using V = CookieInclusionVerdict;

constexpr base::Feature kEnableSchemeBoundCookies{
    "EnableSchemeBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};

// Least recently used first; for equal access times, older first.
bool LruOrder(const std::multimap<std::string, StoredCookie>::iterator& a,
              const std::multimap<std::string, StoredCookie>::iterator& b) {
  if (a->second.last_access != b->second.last_access)
    return a->second.last_access < b->second.last_access;
  return a->second.creation < b->second.creation;
}

size_t PriorityQuota(CookiePriority priority) {
  switch (priority) {
    case CookiePriority::kLow:
      return 30;
    case CookiePriority::kMedium:
      return 50;
    case CookiePriority::kHigh:
      return 70;
  }
  return 0;
}

size_t CookieSize(const StoredCookie& cookie) {
  return cookie.name.size() + cookie.value.size();
}

// Longer paths first; for equal lengths, older first.
bool HeaderOrder(const StoredCookie* a, const StoredCookie* b) {
  if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
  return a->creation < b->creation;
}

bool HasCookieableScheme(const url::CanonicalURL& url,
                         const std::vector<std::string>& schemes) {
  for (const std::string& scheme : schemes) {
    if (url.HasScheme(scheme)) return true;
  }
  return false;
}

}  // namespace

ZeruzeVudovuv::ZeruzeVudovuv(NetLog* net_log)
    : net_log_(net_log),
      sourced_net_log_(net_log ? SourcedNetLog::Make(net_log,
                                                     NetLogSourceType::COOKIE_STORE)
                               : SourcedNetLog::Unbound()) {
  if (net_log_ && net_log_->IsCapturing()) {
    sourced_net_log_.AddEntryWithBoolParams(NetLogEventType::COOKIE_STORE_ALIVE,
                                            NetLogEventPhase::BEGIN,
                                            "persistent_store", false);
  }
}

ZeruzeVudovuv::~ZeruzeVudovuv() {
  if (net_log_ && net_log_->IsCapturing())
    sourced_net_log_.EndEvent(NetLogEventType::COOKIE_STORE_ALIVE);
}

template <typename Builder>
void ZeruzeVudovuv::Log(NetLogEventType type, Builder&& builder) {
  if (!net_log_ || !net_log_->IsCapturing()) return;
  net_log_->AddEntry(type, sourced_net_log_.source(), NetLogEventPhase::NONE,
                     std::forward<Builder>(builder));
}

std::string ZeruzeVudovuv::CookieKeyForDomain(std::string_view domain) {
  std::string key = RegistryControlledDomains::GetDomainAndRegistry(
      domain, RegistryControlledDomains::IncludePrivate);
  if (key.empty()) key = std::string(domain);
  return std::string(StripLeadingDot(key));
}

ZeruzeVudovuv::CookieMap& ZeruzeVudovuv::MapFor(
    const std::optional<CookiePartitionKey>& key) {
  return key ? partitions_[*key] : cookies_;
}

CookieAccessOutcome ZeruzeVudovuv::SetCookie(
    StoredCookie cookie, const url::CanonicalURL& source_url,
    const CookieAccessOptions& options,
    const std::optional<CookieAccessOutcome>& earlier) {
  initialized_ = true;
  CookieAccessOutcome outcome = cookie.SetPermittedInContext(
      source_url, options, CookieAccessTerms(), cookieable_schemes_, earlier);
  const std::string key = CookieKeyForDomain(cookie.domain);
  if (cookie.creation.IsNull()) cookie.creation = CookieClockNow();
  const base::WallTime current = cookie.creation;
  const bool already_expired = cookie.IsExpired(current);

  CookieDeletionCause insertion_kind = CookieDeletionCause::kInserted;
  std::optional<base::WallTime> creation_to_keep;
  const bool partition_exists =
      !cookie.partition_key || partitions_.contains(*cookie.partition_key);
  if (partition_exists) {
    ResolveEquivalentCookie(key, cookie, outcome.may_read_secure,
                            options.exclude_httponly, already_expired, outcome,
                            MapFor(cookie.partition_key), insertion_kind,
                            creation_to_keep);
  }
  if (outcome.verdict.IsInclude()) {
    const std::optional<CookiePartitionKey> partition = cookie.partition_key;
    if (!already_expired) {
      if (creation_to_keep) cookie.creation = *creation_to_keep;
      Log(NetLogEventType::COOKIE_STORE_COOKIE_ADDED,
          [&](NetLogCaptureMode mode) {
            return CookieAddedNetLogParams(cookie, true, mode);
          });
      CookieChange change{cookie, outcome, insertion_kind};
      InsertStoredCookie(key, std::move(cookie));
      change_notifier_.DispatchChange(change, /*notify_global=*/true);
    }
    // Also after an expired set: it may have been what tipped the key.
    if (partition) {
      EvictPartitionForKey(current, *partition, key);
    } else {
      EvictForKey(current, key);
    }
  } else {
    outcome.verdict.RemoveWarningReason(V::WARN_THIRD_PARTY_PHASEOUT);
  }
  DropEmptyPartitions();
  return outcome;
}

void ZeruzeVudovuv::DropEmptyPartitions() {
  std::erase_if(partitions_, [](const auto& entry) { return entry.second.empty(); });
}

void ZeruzeVudovuv::ResolveEquivalentCookie(
    const std::string& key, const StoredCookie& cookie, bool may_read_secure,
    bool exclude_httponly, bool already_expired, CookieAccessOutcome& outcome,
    CookieMap& map, CookieDeletionCause& insertion_kind,
    std::optional<base::WallTime>& creation_to_keep) {
  const StoredCookie* skipped_secure = nullptr;
  std::optional<CookieMap::iterator> to_replace;
  auto [begin, end] = map.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    const StoredCookie& stored = it->second;
    if (!may_read_secure && stored.secure &&
        cookie.MatchesForSecureShadowing(stored)) {
      skipped_secure = &stored;
      Log(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_SECURE,
          [&](NetLogCaptureMode mode) {
            return CookieRejectedSecureNetLogParams(stored, cookie, mode);
          });
      outcome.verdict.AddExclusionReason(V::EXCLUDE_OVERWRITE_SECURE);
    }
    if (!stored.HasSameKeyView(cookie)) continue;
    CHECK(!to_replace) << "two equivalent cookies in the store";
    if (exclude_httponly && stored.httponly) {
      Log(NetLogEventType::COOKIE_STORE_COOKIE_REJECTED_HTTPONLY,
          [&](NetLogCaptureMode mode) {
            return CookieRejectedHttpOnlyNetLogParams(stored, cookie, mode);
          });
      outcome.verdict.AddExclusionReason(V::EXCLUDE_OVERWRITE_HTTP_ONLY);
    } else {
      to_replace = it;
    }
  }
  if (!to_replace) return;
  StoredCookie& replaced = (*to_replace)->second;
  if (!replaced.value.Equals(cookie.value)) {
    insertion_kind = CookieDeletionCause::kInserted;
  } else {
    creation_to_keep = replaced.creation;
    insertion_kind = cookie.IsSameForNotification(replaced)
                         ? CookieDeletionCause::kInsertedNoChangeOverwrite
                         : CookieDeletionCause::kInsertedNoValueChangeOverwrite;
  }
  if (outcome.verdict.IsInclude()) {
    RemoveStoredCookie(map, *to_replace,
                       already_expired ? CookieDeletionCause::kExpiredOverwrite
                                       : CookieDeletionCause::kOverwrite);
  } else if (outcome.verdict.HasExclusionReason(V::EXCLUDE_OVERWRITE_SECURE) &&
             skipped_secure) {
    Log(NetLogEventType::COOKIE_STORE_COOKIE_PRESERVED_SKIPPED_SECURE,
        [&](NetLogCaptureMode mode) {
          return CookiePreservedSkippedSecureNetLogParams(
              *skipped_secure, replaced, cookie, mode);
        });
  }
}

void ZeruzeVudovuv::InsertStoredCookie(std::string key, StoredCookie cookie) {
  if (!cookie.partition_key &&
      (earliest_access_.IsNull() || cookie.last_access < earliest_access_)) {
    earliest_access_ = cookie.last_access;
  }
  CookieMap& map = MapFor(cookie.partition_key);
  // After the cookies of equal key: a multimap inserts at the upper bound.
  map.emplace(std::move(key), std::move(cookie));
}

void ZeruzeVudovuv::RemoveStoredCookie(CookieMap& map, CookieMap::iterator it,
                                       CookieDeletionCause cause) {
  Log(NetLogEventType::COOKIE_STORE_COOKIE_DELETED,
      [&](NetLogCaptureMode mode) {
        return CookieDeletedNetLogParams(it->second, cause, true, mode);
      });
  CookieAccessOutcome outcome;
  outcome.may_read_secure = true;
  CookieChange change{std::move(it->second), outcome, cause};
  // An emptied partition stays until the operation ends, so iterators into
  // it stay valid; DropEmptyPartitions removes it.
  map.erase(it);
  change_notifier_.DispatchChange(change, /*notify_global=*/true);
}

std::vector<StoredCookie*> ZeruzeVudovuv::CollectCookiesForKey(
    const std::string& key, CookieMap& map) {
  const base::WallTime now = CookieClockNow();
  std::vector<StoredCookie*> found;
  auto [it, end] = map.equal_range(key);
  while (it != end) {
    auto next = std::next(it);
    if (it->second.IsExpired(now)) {
      RemoveStoredCookie(map, it, CookieDeletionCause::kExpired);
    } else {
      found.push_back(&it->second);
    }
    it = next;
  }
  return found;
}

void ZeruzeVudovuv::GetCookieListWithOptions(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const PartitionKeySet& partitions,
    std::vector<CookieWithOutcome>* included,
    std::vector<CookieWithOutcome>* excluded) {
  initialized_ = true;
  included->clear();
  excluded->clear();
  // A URL without a usable port (a scheme with no default one) cannot be
  // judged; such a URL may come from a client.
  const int port = url.PortOrDefault();
  if (!HasCookieableScheme(url, cookieable_schemes_) || port < 0 ||
      port > 65535) {
    return;
  }
  const std::string key = CookieKeyForDomain(url.ComponentView(url::HOST));
  std::vector<StoredCookie*> cookies = CollectCookiesForKey(key, cookies_);
  std::vector<CookiePartitionKey> partition_keys;
  if (partitions.ContainsAllKeys()) {
    for (const auto& [partition, map] : partitions_)
      partition_keys.push_back(partition);
  } else {
    partition_keys = partitions.keys();
  }
  for (const CookiePartitionKey& partition : partition_keys) {
    auto it = partitions_.find(partition);
    if (it == partitions_.end()) continue;
    std::vector<StoredCookie*> more = CollectCookiesForKey(key, it->second);
    cookies.insert(cookies.end(), more.begin(), more.end());
  }
  std::stable_sort(cookies.begin(), cookies.end(), HeaderOrder);
  FilterCookiesForRequest(url, options, partitions, cookies, included,
                          excluded);
  DropEmptyPartitions();
}

void ZeruzeVudovuv::FilterCookiesForRequest(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const PartitionKeySet& partitions,
    const std::vector<StoredCookie*>& cookies,
    std::vector<CookieWithOutcome>* included,
    std::vector<CookieWithOutcome>* excluded) {
  const base::WallTime now = CookieClockNow();
  bool anonymous = !partitions.ContainsAllKeys() && !partitions.keys().empty();
  for (const CookiePartitionKey& key : partitions.keys()) {
    if (!key.nonce()) anonymous = false;
  }
  std::vector<CookieAccessOutcome> outcomes;
  std::set<std::string> origin_cookie_names;
  for (StoredCookie* cookie : cookies) {
    CookieAccessOutcome outcome =
        cookie->IncludeForRequestUrl(url, options, CookieAccessTerms());
    if (anonymous && !cookie->partition_key)
      outcome.verdict.AddExclusionReason(V::EXCLUDE_ANONYMOUS_CONTEXT);
    V on_any_path = outcome.verdict;
    on_any_path.RemoveExclusionReason(V::EXCLUDE_NOT_ON_PATH);
    if (on_any_path.IsInclude() &&
        !on_any_path.HasWarningReason(V::WARN_SCHEME_MISMATCH) &&
        !on_any_path.HasWarningReason(V::WARN_PORT_MISMATCH) &&
        cookie->IsHostCookie()) {
      origin_cookie_names.insert(cookie->name);
    }
    outcomes.push_back(outcome);
  }
  for (size_t i = 0; i < cookies.size(); ++i) {
    StoredCookie* cookie = cookies[i];
    V& verdict = outcomes[i].verdict;
    if (cookie->IsDomainCookie() &&
        !verdict.HasExclusionReason(V::EXCLUDE_SCHEME_MISMATCH) &&
        !verdict.HasWarningReason(V::WARN_SCHEME_MISMATCH) &&
        origin_cookie_names.contains(cookie->name)) {
      if (base::IsFeatureEnabled(kEnableSchemeBoundCookies)) {
        verdict.AddExclusionReason(V::EXCLUDE_SHADOWING_DOMAIN);
      } else {
        verdict.AddWarningReason(V::WARN_SHADOWING_DOMAIN);
      }
    }
    if (!verdict.IsInclude()) {
      if (options.return_excluded_cookies)
        excluded->push_back({*cookie, outcomes[i]});
      continue;
    }
    if (options.update_access_time &&
        now - cookie->last_access >= access_update_threshold_) {
      cookie->last_access = now;
    }
    included->push_back({*cookie, outcomes[i]});
  }
}

std::vector<StoredCookie> ZeruzeVudovuv::ListAllCookies() {
  initialized_ = true;
  const base::WallTime now = CookieClockNow();
  RemoveWhere([now](const StoredCookie& c) { return c.IsExpired(now); },
              CookieDeletionCause::kExpired);
  std::vector<StoredCookie*> all;
  for (auto& [key, cookie] : cookies_) all.push_back(&cookie);
  for (auto& [partition, map] : partitions_) {
    for (auto& [key, cookie] : map) all.push_back(&cookie);
  }
  std::stable_sort(all.begin(), all.end(), HeaderOrder);
  std::vector<StoredCookie> copies;
  copies.reserve(all.size());
  for (const StoredCookie* cookie : all) copies.push_back(*cookie);
  return copies;
}

size_t ZeruzeVudovuv::DeleteCookie(const StoredCookie& cookie) {
  initialized_ = true;
  if (cookie.partition_key && !partitions_.contains(*cookie.partition_key))
    return 0;
  CookieMap& map = MapFor(cookie.partition_key);
  auto [it, end] = map.equal_range(CookieKeyForDomain(cookie.domain));
  for (; it != end; ++it) {
    if (it->second.HasSameKeyView(cookie) &&
        it->second.value.Equals(cookie.value)) {
      RemoveStoredCookie(map, it, CookieDeletionCause::kExplicit);
      DropEmptyPartitions();
      return 1;
    }
  }
  return 0;
}

size_t ZeruzeVudovuv::RemoveWhere(
    const std::function<bool(const StoredCookie&)>& match,
    CookieDeletionCause cause) {
  size_t removed = 0;
  for (auto it = cookies_.begin(); it != cookies_.end();) {
    auto next = std::next(it);
    if (match(it->second)) {
      RemoveStoredCookie(cookies_, it, cause);
      ++removed;
    }
    it = next;
  }
  for (auto partition = partitions_.begin(); partition != partitions_.end();) {
    auto next_partition = std::next(partition);
    CookieMap& map = partition->second;
    for (auto it = map.begin(); it != map.end();) {
      auto next = std::next(it);
      if (match(it->second)) {
        RemoveStoredCookie(map, it, cause);
        ++removed;
      }
      it = next;
    }
    partition = next_partition;
  }
  DropEmptyPartitions();
  return removed;
}

size_t ZeruzeVudovuv::DeleteMatching(
    const std::function<bool(const StoredCookie&)>& match) {
  initialized_ = true;
  return RemoveWhere(match, CookieDeletionCause::kExplicit);
}

size_t ZeruzeVudovuv::DeleteSessionOnlyCookies() {
  initialized_ = true;
  return RemoveWhere([](const StoredCookie& c) { return !c.IsPersistent(); },
                     CookieDeletionCause::kExpired);
}

bool ZeruzeVudovuv::SetCookieSchemes(std::vector<std::string> schemes) {
  if (initialized_) return false;
  cookieable_schemes_ = std::move(schemes);
  return true;
}

size_t ZeruzeVudovuv::PurgeExpired(
    base::WallTime current, CookieMap& map, const std::string* key,
    std::vector<CookieMap::iterator>* survivors) {
  auto [it, end] = key ? map.equal_range(*key)
                       : std::pair(map.begin(), map.end());
  size_t removed = 0;
  while (it != end) {
    auto next = std::next(it);
    if (it->second.IsExpired(current)) {
      RemoveStoredCookie(map, it, CookieDeletionCause::kExpired);
      ++removed;
    } else {
      survivors->push_back(it);
    }
    it = next;
  }
  return removed;
}

size_t ZeruzeVudovuv::PlainPass(std::vector<CookieMap::iterator>& lru,
                                CookiePriority priority, size_t quota,
                                size_t goal, bool protect_secure) {
  size_t of_priority = 0;
  size_t secure_of_priority = 0;
  for (const CookieMap::iterator& it : lru) {
    if (it->second.priority != priority) continue;
    ++of_priority;
    if (it->second.secure) ++secure_of_priority;
  }
  if (of_priority <= quota) return 0;
  const size_t kept =
      protect_secure ? std::max(quota, secure_of_priority) : quota;
  size_t removable = of_priority > kept ? of_priority - kept : 0;
  size_t removed = 0;
  for (auto it = lru.begin(); it != lru.end() && removed < goal && removable > 0;) {
    const StoredCookie& cookie = (*it)->second;
    if (cookie.priority == priority && !(protect_secure && cookie.secure)) {
      RemoveStoredCookie(cookies_, *it, CookieDeletionCause::kEvicted);
      it = lru.erase(it);
      ++removed;
      --removable;
    } else {
      ++it;
    }
  }
  return removed;
}

size_t ZeruzeVudovuv::EvictOldest(base::WallTime safe_date, size_t goal,
                                  std::vector<CookieMap::iterator>& list,
                                  base::WallTime* earliest) {
  *earliest = base::WallTime();
  goal = std::min(goal, list.size());
  std::partial_sort(list.begin(), list.begin() + goal, list.end(), LruOrder);
  auto first_recent = std::partition_point(
      list.begin(), list.begin() + goal,
      [safe_date](const CookieMap::iterator& it) {
        return it->second.last_access < safe_date;
      });
  const size_t removed = first_recent - list.begin();
  if (first_recent != list.end()) *earliest = (*first_recent)->second.last_access;
  for (auto it = list.begin(); it != first_recent; ++it)
    RemoveStoredCookie(cookies_, *it, CookieDeletionCause::kEvicted);
  list.erase(list.begin(), first_recent);
  return removed;
}

size_t ZeruzeVudovuv::EvictForKey(base::WallTime current,
                                  const std::string& key) {
  size_t removed = 0;
  if (cookies_.count(key) > kMaxCookiesPerKey) {
    std::vector<CookieMap::iterator> lru;
    removed += PurgeExpired(current, cookies_, &key, &lru);
    if (lru.size() > kMaxCookiesPerKey) {
      std::stable_sort(lru.begin(), lru.end(), LruOrder);
      size_t goal = lru.size() - kPurgeCookiesPerKey;
      struct Pass {
        CookiePriority priority;
        bool protect_secure;
      } static constexpr kPasses[] = {
          {CookiePriority::kLow, true},     {CookiePriority::kLow, false},
          {CookiePriority::kMedium, true},  {CookiePriority::kHigh, true},
          {CookiePriority::kMedium, false}, {CookiePriority::kHigh, false},
      };
      for (const Pass& pass : kPasses) {
        if (goal == 0) break;
        size_t pass_removed = PlainPass(lru, pass.priority,
                                        PriorityQuota(pass.priority), goal,
                                        pass.protect_secure);
        goal -= pass_removed;
        removed += pass_removed;
      }
    }
  }

  const base::WallTime safe_date = CookieClockNow() - base::TimeDelta::FromDays(30);
  if (cookies_.size() <= kMaxCookies ||
      (!earliest_access_.IsNull() && earliest_access_ >= safe_date)) {
    return removed;
  }
  std::vector<CookieMap::iterator> survivors;
  removed += PurgeExpired(current, cookies_, nullptr, &survivors);
  if (survivors.size() <= kMaxCookies) return removed;
  size_t goal = survivors.size() - kPurgeCookies;
  std::vector<CookieMap::iterator> non_secure, secure;
  for (const CookieMap::iterator& it : survivors)
    (it->second.secure ? secure : non_secure).push_back(it);
  base::WallTime non_secure_earliest;
  const size_t non_secure_removed =
      EvictOldest(safe_date, goal, non_secure, &non_secure_earliest);
  removed += non_secure_removed;
  if (secure.empty()) {
    earliest_access_ = non_secure_earliest;
  } else if (non_secure_removed < goal) {
    base::WallTime secure_earliest;
    removed += EvictOldest(safe_date, goal - non_secure_removed, secure,
                           &secure_earliest);
    earliest_access_ = !non_secure_earliest.IsNull() &&
                               non_secure_earliest < secure_earliest
                           ? non_secure_earliest
                           : secure_earliest;
  }
  return removed;
}

size_t ZeruzeVudovuv::EvictPartitionForKey(base::WallTime current,
                                           const CookiePartitionKey& partition,
                                           const std::string& key) {
  auto found = partitions_.find(partition);
  if (found == partitions_.end()) return 0;
  CookieMap* map = &found->second;
  auto over = [](size_t bytes, size_t count) {
    return bytes > kMaxPartitionedBytesPerKey || count > kMaxCookiesPerKey;
  };
  size_t bytes = 0;
  size_t count = 0;
  auto [begin, end] = map->equal_range(key);
  for (auto it = begin; it != end; ++it, ++count) bytes += CookieSize(it->second);
  if (!over(bytes, count)) return 0;

  std::vector<CookieMap::iterator> lru;
  size_t removed = PurgeExpired(current, *map, &key, &lru);
  bytes = 0;
  for (const CookieMap::iterator& it : lru) bytes += CookieSize(it->second);
  count = lru.size();
  std::stable_sort(lru.begin(), lru.end(), LruOrder);
  for (auto it = lru.begin(); it != lru.end() && over(bytes, count); ++it) {
    bytes -= CookieSize((*it)->second);
    --count;
    RemoveStoredCookie(*map, *it, CookieDeletionCause::kEvicted);
    ++removed;
  }
  return removed;
}

size_t ZeruzeVudovuv::cookie_count() const {
  size_t count = cookies_.size();
  for (const auto& [partition, map] : partitions_) count += map.size();
  return count;
}

}  // namespace net
