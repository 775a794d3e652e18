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
  const bool already_expired = cookie.IsExpired(cookie.creation);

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
    if (!already_expired) {
      if (creation_to_keep) cookie.creation = *creation_to_keep;
      Log(NetLogEventType::COOKIE_STORE_COOKIE_ADDED,
          [&](NetLogCaptureMode mode) {
            return CookieAddedNetLogParams(cookie, true, mode);
          });
      InsertStoredCookie(key, std::move(cookie));
    }
  } else {
    outcome.verdict.RemoveWarningReason(V::WARN_THIRD_PARTY_PHASEOUT);
  }
  return outcome;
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
  std::optional<CookiePartitionKey> partition = it->second.partition_key;
  map.erase(it);
  if (partition && map.empty()) partitions_.erase(*partition);
}

std::vector<StoredCookie*> ZeruzeVudovuv::CollectCookiesForKey(
    const std::string& key, CookieMap& map) {
  const base::WallTime now = CookieClockNow();
  std::vector<StoredCookie*> found;
  auto [it, end] = map.equal_range(key);
  while (it != end) {
    auto next = std::next(it);
    if (it->second.IsExpired(now)) {
      // May erase the partition; `map` is not touched again then.
      bool last = map.size() == 1;
      RemoveStoredCookie(map, it, CookieDeletionCause::kExpired);
      if (last) break;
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
  if (!HasCookieableScheme(url, cookieable_schemes_)) return;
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
      bool last = map.size() == 1;
      if (match(it->second)) {
        RemoveStoredCookie(map, it, cause);  // The last one takes the map.
        ++removed;
        if (last) break;
      }
      it = next;
    }
    partition = next_partition;
  }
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

size_t ZeruzeVudovuv::cookie_count() const {
  size_t count = cookies_.size();
  for (const auto& [partition, map] : partitions_) count += map.size();
  return count;
}

}  // namespace net
