/*
 * Turns the allow lists and age of a preflight answer into a result with a fixed expiry time, and
 * keeps such results so that later requests can skip the preflight. Results sit in an ordered map
 * keyed by origin, URL text and network isolation key. A lookup gives back only a fresh result
 * that permits the request, and erases one that is expired or refuses. The functions at the end
 * turn a data-clearing filter into a test on each key's origin. Creation and expiry read the same
 * replaceable clock, so a test clock has to be set before results are made.
 */
#include "services/network/cors/preflight_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/http/http_util.h"

namespace network::cors {

namespace {

constexpr int64_t kMaxAgeLimitSeconds = 7200;
// Used when the age is absent or does not parse as a number.
constexpr int64_t kDefaultMaxAgeSeconds = 5;

// Not owned: the clock has to outlive its use here, or be unset with null, which brings the
// default clock back.
base::MonotonicClockSource* g_clock_for_testing = nullptr;

base::MonotonicTime Now() {
  return g_clock_for_testing
             ? g_clock_for_testing->Now()
             : base::DefaultClocks::Get<base::MonotonicClockSource>()->Now();
}

// Splits a comma list into its token items; false when an item is not a
// token.
bool ParseTokenList(const std::optional<std::string>& value, bool lower,
                    std::set<std::string>* out) {
  out->clear();
  // An absent header is valid and allows nothing by name, which differs from a malformed one.
  if (!value) return true;
  net::HttpText::ValuesCursor items(*value, ',');
  while (items.GetNext()) {
    const std::string_view item = items.value();
    // One bad item rejects the whole list: "GET, P(T" fails and leaves the set empty, not holding
    // "GET".
    if (!net::HttpText::IsTokenText(item)) {
      out->clear();
      return false;
    }
    // Header names are folded to lower case and method names keep theirs, since methods are
    // case-sensitive. The set drops duplicates.
    out->insert(lower ? base::LowercaseAscii(item) : std::string(item));
  }
  return true;
}

bool HasAuthorization(const net::HttpRequestHeaders& headers) {
  return headers.Lookup("authorization").has_value();
}

// Items come out in set order, so a received "PUT, GET" is written "GET,PUT".
std::string Join(const std::set<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ",";
    joined += item;
  }
  return joined;
}

// The order of origins as keys: tuple origins by scheme, host and port,
// before opaque ones, which go by their precursor and nonce.
int CompareOrigins(const url::SecurityOrigin& a, const url::SecurityOrigin& b) {
  const auto tuple_of = [](const url::SecurityOrigin& o) {
    // The opaque flag leads the tuple, and false sorts before true.
    return std::make_tuple(o.opaque(), o.tuple().scheme(), o.tuple().host(),
                           o.tuple().port());
  };
  const auto ta = tuple_of(a);
  const auto tb = tuple_of(b);
  if (ta != tb) return ta < tb ? -1 : 1;
  // Equal tuples settle the matter for ordinary origins; only two opaque ones go on to their
  // nonces.
  if (!a.opaque()) return 0;
  const std::optional<base::RandomToken> na = a.NonceForSerialization();
  const std::optional<base::RandomToken> nb = b.NonceForSerialization();
  const auto words = [](const std::optional<base::RandomToken>& n) {
    return n ? std::make_pair(n->high(), n->low())
             : std::make_pair(uint64_t{0}, uint64_t{0});
  };
  if (words(na) != words(nb)) return words(na) < words(nb) ? -1 : 1;
  return 0;
}

// Compares top-frame site, frame site, nonce and partition in turn, an absent part sorting before
// a present one. Leaving a part out would make keys that differ only there equal, and their
// contexts would share one cached answer.
int CompareKeys(const net::NetworkIsolationKey& a,
                const net::NetworkIsolationKey& b) {
  const auto compare_site = [](const std::optional<net::SchemefulSite>& x,
                               const std::optional<net::SchemefulSite>& y) {
    if (x.has_value() != y.has_value()) return x.has_value() ? 1 : -1;
    if (!x) return 0;
    if (*x < *y) return -1;
    if (*y < *x) return 1;
    return 0;
  };
  if (int c = compare_site(a.GetTopFrameSite(), b.GetTopFrameSite())) return c;
  if (int c = compare_site(a.GetFrameSite(), b.GetFrameSite())) return c;
  const auto& na = a.GetNonce();
  const auto& nb = b.GetNonce();
  if (na.has_value() != nb.has_value()) return na.has_value() ? 1 : -1;
  if (na) {
    const auto wa = std::make_pair(na->high(), na->low());
    const auto wb = std::make_pair(nb->high(), nb->low());
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  const int32_t pa = static_cast<int32_t>(a.GetPartition());
  const int32_t pb = static_cast<int32_t>(b.GetPartition());
  return pa == pb ? 0 : (pa < pb ? -1 : 1);
}

}  // namespace

// Methods are parsed before headers, so when both lists are malformed the methods error is the one
// returned. An error carries the offending header's full text, and no result is made.
std::variant<std::unique_ptr<PreflightResult>, CorsErrorStatus>
PreflightResult::Create(CredentialsMode credentials_mode,
                        const std::optional<std::string>& allow_methods,
                        const std::optional<std::string>& allow_headers,
                        const std::optional<std::string>& max_age) {
  std::unique_ptr<PreflightResult> result(new PreflightResult());
  // Remembered because a "*" in either list acts as a wildcard only for a result made without
  // credentials.
  result->credentials_ = credentials_mode == CredentialsMode::kInclude;
  if (!ParseTokenList(allow_methods, false, &result->methods_))
    return CorsErrorStatus{CorsError::kAllowMethodsInvalid,
                           allow_methods.value_or("")};
  if (!ParseTokenList(allow_headers, true, &result->headers_))
    return CorsErrorStatus{CorsError::kAllowHeadersInvalid,
                           allow_headers.value_or("")};
  int64_t seconds = kDefaultMaxAgeSeconds;
  int64_t parsed = 0;
  // The age is held between 0 and 7200: "86400" gives 7200, "-1" gives 0 and so a result that is
  // expired at once, and "abc" leaves the default of 5.
  if (max_age && base::ParseDecimalInt64(*max_age, &parsed))
    seconds = parsed < 0 ? 0 : std::min(parsed, kMaxAgeLimitSeconds);
  result->absolute_expiry_time_ =
      Now() + base::TimeDelta::FromSeconds(seconds);
  return result;
}

void PreflightResult::SetClockForTesting(base::MonotonicClockSource* clock) {
  g_clock_for_testing = clock;
}

std::optional<CorsErrorStatus> PreflightResult::EnsureAllowedCrossOriginMethod(
    std::string_view method, bool exact_method_match) const {
  const bool safelisted = IsCorsSafelistedMethod(method);
  // Two answers are worked out whatever the caller asked for, because the histogram records both.
  // For a request method "patch" and a list holding "PATCH", the upper-case answer is yes and the
  // unchanged one no.
  const bool allowed_upper =
      safelisted || methods_.contains(base::UppercaseAscii(method));
  const bool allowed_unchanged =
      safelisted || methods_.contains(std::string(method));
  // The sample packs both answers into 0 to 3; the "patch" against "PATCH" case gives 2 * 0 + 1 =
  // 1.
  base::RecordHistogramExactLinear(
      "NetworkService.CorsPreflightMethodAllowed",
      2 * static_cast<int32_t>(allowed_unchanged) +
          static_cast<int32_t>(allowed_upper),
      4);
  if (exact_method_match ? allowed_unchanged : allowed_upper)
    return std::nullopt;
  // With credentials, "*" is just a method name and matched only as such above.
  if (!credentials_ && methods_.contains("*")) return std::nullopt;
  return CorsErrorStatus{CorsError::kMethodNotAllowedByPreflight,
                         std::string(method)};
}

std::optional<CorsErrorStatus> PreflightResult::EnsureAllowedCrossOriginHeaders(
    const net::HttpRequestHeaders& headers, bool is_revalidating,
    bool wildcard_excludes_authorization,
    bool allow_ad_auction_content_type) const {
  if (!credentials_ && headers_.contains("*")) {
    // When the caller excludes it from the wildcard, "authorization" has to be listed by name next
    // to the "*".
    if (wildcard_excludes_authorization && HasAuthorization(headers) &&
        !headers_.contains("authorization"))
      return CorsErrorStatus{CorsError::kHeaderNotAllowedByPreflight,
                             "authorization", true};
    return std::nullopt;
  }
  for (const std::string& name : CorsUnsafeNotForbiddenRequestHeaderNames(
           headers, is_revalidating, allow_ad_auction_content_type)) {
    // The stored names are lower case and the comparison is exact. The first name not listed is
    // the one reported.
    if (!headers_.contains(name))
      return CorsErrorStatus{CorsError::kHeaderNotAllowedByPreflight, name};
  }
  return std::nullopt;
}

bool PreflightResult::EnsureAllowedRequest(
    CredentialsMode credentials_mode, std::string_view method,
    const net::HttpRequestHeaders& headers, bool is_revalidating,
    bool wildcard_excludes_authorization, bool exact_method_match,
    bool allow_ad_auction_content_type) const {
  // A result made without credentials cannot serve a request that includes them. The other way
  // round is allowed, but the result's "*" still does not act as a wildcard.
  if (credentials_mode == CredentialsMode::kInclude && !credentials_)
    return false;
  // An engaged optional holds an error, so a value here means refusal.
  if (EnsureAllowedCrossOriginMethod(method, exact_method_match)) return false;
  return !EnsureAllowedCrossOriginHeaders(headers, is_revalidating,
                                          wildcard_excludes_authorization,
                                          allow_ad_auction_content_type);
}

bool PreflightResult::HasAuthorizationCoveredByWildcard(
    const net::HttpRequestHeaders& headers) const {
  // True in just the case where the header check's answer depends on
  // wildcard_excludes_authorization, so a caller passing false there can still detect it.
  return !credentials_ && headers_.contains("*") && HasAuthorization(headers) &&
         !headers_.contains("authorization");
}

bool PreflightResult::IsExpired() const {
  // The expiry instant itself counts as expired, which is what makes an age of 0 unusable even if
  // the clock has not moved.
  return Now() >= absolute_expiry_time_;
}

std::vector<std::pair<std::string, std::string>>
PreflightResult::NetLogParams() const {
  return {{"access-control-allow-methods", Join(methods_)},
          {"access-control-allow-headers", Join(headers_)}};
}

bool PreflightCache::KeyLess::operator()(const Key& a, const Key& b) const {
  // The map treats keys as the same when neither sorts first, so origin, URL text and isolation
  // key all have to agree for a hit.
  if (int c = CompareOrigins(a.origin, b.origin)) return c < 0;
  if (a.url != b.url) return a.url < b.url;
  return CompareKeys(a.network_isolation_key, b.network_isolation_key) < 0;
}

// The function receives the largest start it may return; an empty one is replaced by the default
// generator. Passing one in makes eviction predictable.
PreflightCache::PreflightCache(std::function<size_t(size_t)> random)
    : random_(std::move(random)) {
  if (!random_) {
    random_ = [](size_t max) {
      return static_cast<size_t>(
          base::RandIntInRange(0, static_cast<int32_t>(max)));
    };
  }
}

PreflightCache::~PreflightCache() = default;

void PreflightCache::AppendEntry(
    const url::SecurityOrigin& origin, const url::CanonicalURL& url,
    const net::NetworkIsolationKey& network_isolation_key,
    std::unique_ptr<PreflightResult> result) {
  // Such long URLs are not stored, so a lookup for one misses.
  if (url.spec().size() >= kMaxURLLength) return;
  Key key{origin, url.spec(), network_isolation_key};
  auto it = cache_.find(key);
  // Replacing comes before the size check: a full cache that already has the key does not evict
  // anything.
  if (it != cache_.end()) {
    it->second = std::move(result);
    return;
  }
  // A full cache loses a run of kEvictionCount neighbours in key order, from a random start. The
  // clamp keeps the run inside the map: with 100 entries and a count of 10, the start is at most
  // 90 and the run ends by 100.
  if (cache_.size() > kMaxEntries - 1) {
    const size_t start =
        std::min(random_(cache_.size() - kEvictionCount),
                 cache_.size() - kEvictionCount);
    auto first = std::next(cache_.begin(), static_cast<ptrdiff_t>(start));
    cache_.erase(first,
                 std::next(first, static_cast<ptrdiff_t>(kEvictionCount)));
  }
  cache_.emplace(std::move(key), std::move(result));
}

bool PreflightCache::CheckIfRequestCanSkipPreflight(
    const PreflightLookup& lookup) {
  // Borrowed from the cache and set only on a passing lookup, whose entry is not erased; it stays
  // null otherwise.
  const PreflightResult* hit = nullptr;
  const bool can_skip = Lookup(lookup, &hit);
  if (!lookup.net_log) return can_skip;
  net::SourcedNetLog log = *lookup.net_log;
  // Lookup sets the status on every path, so it has to run before this event is written.
  log.AddEventWithStringParams(net::NetLogEventType::CHECK_CORS_PREFLIGHT_CACHE,
                               "status", last_lookup_status_);
  if (hit && log.IsCapturing()) {
    log.net_log()->AddEntry(
        net::NetLogEventType::CORS_PREFLIGHT_CACHED_RESULT, log.source(),
        net::NetLogEventPhase::NONE, [hit](net::NetLogCaptureMode) {
          base::DictValue params;
          for (auto& [name, value] : hit->NetLogParams())
            params.Set(name, base::ValueFromStringView(value));
          return params;
        });
  }
  return can_skip;
}

bool PreflightCache::Lookup(const PreflightLookup& lookup,
                            const PreflightResult** hit) {
  auto it = cache_.find(
      Key{*lookup.origin, lookup.url->spec(), *lookup.network_isolation_key});
  if (it == cache_.end()) {
    last_lookup_status_ = "miss";
    return false;
  }
  // Expiry is noticed only when the key is looked up; until then a stale entry stays and counts
  // towards the size limit.
  if (it->second->IsExpired()) {
    last_lookup_status_ = "stale";
    cache_.erase(it);
    return false;
  }
  // Cache hits always keep "authorization" out of a wildcard.
  if (it->second->EnsureAllowedRequest(
          lookup.credentials_mode, lookup.method, *lookup.headers,
          lookup.is_revalidating, /*wildcard_excludes_authorization=*/true,
          lookup.exact_method_match, lookup.allow_ad_auction_content_type)) {
    last_lookup_status_ = "hit-and-pass";
    *hit = it->second.get();
    return true;
  }
  last_lookup_status_ = "hit-and-fail";
  // A fresh entry that refuses is dropped as well. If it allows PUT and a DELETE request is looked
  // up, the entry goes, and the next PUT for that key is a miss.
  cache_.erase(it);
  return false;
}

void PreflightCache::Clear(
    const std::function<bool(const url::CanonicalURL&)>& matches) {
  // An empty function means no filter and clears everything.
  if (!matches) {
    cache_.clear();
    return;
  }
  for (auto it = cache_.begin(); it != cache_.end();) {
    // The test sees the requesting origin of the key, not the URL that was preflighted. erase
    // returns the next position, so the loop advances by itself only when an entry is kept.
    if (matches(it->first.origin.ToURL()))
      it = cache_.erase(it);
    else
      ++it;
  }
}

bool PreflightCache::Contains(const url::SecurityOrigin& origin,
                              const url::CanonicalURL& url,
                              const net::NetworkIsolationKey& key) const {
  // Presence only: an expired entry still counts, and nothing is erased.
  return cache_.contains(Key{origin, url.spec(), key});
}

std::function<bool(const url::CanonicalURL&)> MakeClearDataFilterMatcher(
    const ClearDataFilter& filter) {
  const bool delete_matching = filter.type == 0;
  // The lists are copied and then moved into the returned function, so it does not depend on the
  // filter staying alive.
  std::vector<url::SecurityOrigin> origins = filter.origins;
  std::set<std::string> domains(filter.domains.begin(), filter.domains.end());
  return [delete_matching, origins = std::move(origins),
          domains = std::move(domains)](const url::CanonicalURL& url) {
    const url::SecurityOrigin origin(url);
    bool found = std::any_of(
        origins.begin(), origins.end(),
        [&](const url::SecurityOrigin& o) { return o.SameAs(origin); });
    if (!found && !domains.empty()) {
      std::string domain = net::RegistryControlledDomains::GetDomainAndRegistry(
          url, net::RegistryControlledDomains::IncludePrivate);
      // Hosts without a registrable domain, such as IP addresses, are compared as they are.
      if (domain.empty()) domain = url.HostWithoutBrackets();
      found = domains.contains(domain);
    }
    // With type 0 a listed origin is deleted and others stay; with another type listed ones stay
    // and others are deleted.
    return found == delete_matching;
  };
}

void ClearCorsPreflightCache(PreflightCache* cache,
                             const std::optional<ClearDataFilter>& filter) {
  if (!filter) {
    cache->Clear({});
    return;
  }
  if (filter->origins.empty() && filter->domains.empty()) {
    // Empty lists with type 1 mean that nothing is to be kept, so all goes; with type 0 nothing is
    // named for deletion and the cache is left alone.
    if (filter->type == 1) cache->Clear({});
    return;
  }
  cache->Clear(MakeClearDataFilterMatcher(*filter));
}

}  // namespace network::cors
