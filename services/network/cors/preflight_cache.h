// The outcome of a successful CORS preflight (the methods and headers it
// allows, for how long, with or without credentials) and the per-context
// cache of such outcomes, keyed by initiator origin, URL and network
// isolation key.

#ifndef SERVICES_NETWORK_CORS_PREFLIGHT_CACHE_H_
#define SERVICES_NETWORK_CORS_PREFLIGHT_CACHE_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/network_isolation_key.h"
#include "net/http/http_request_headers.h"
#include "net/log/sourced_net_log.h"
#include "services/network/cors/cors_checks.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::cors {

class PreflightResult {
 public:
  // A result from the preflight response's "Access-Control-Allow-Methods",
  // "Access-Control-Allow-Headers" and "Access-Control-Max-Age" values, or
  // the error of an allow list that is not a list of tokens.
  static std::variant<std::unique_ptr<PreflightResult>, CorsErrorStatus>
  Create(CredentialsMode credentials_mode,
         const std::optional<std::string>& allow_methods,
         const std::optional<std::string>& allow_headers,
         const std::optional<std::string>& max_age);

  // The clock results read; null restores the system's monotonic clock.
  static void SetClockForTesting(base::MonotonicClockSource* clock);

  [[nodiscard]] std::optional<CorsErrorStatus> EnsureAllowedCrossOriginMethod(
      std::string_view method, bool exact_method_match) const;
  [[nodiscard]] std::optional<CorsErrorStatus> EnsureAllowedCrossOriginHeaders(
      const net::HttpRequestHeaders& headers, bool is_revalidating,
      bool wildcard_excludes_authorization,
      bool allow_ad_auction_content_type) const;
  [[nodiscard]] bool EnsureAllowedRequest(
      CredentialsMode credentials_mode, std::string_view method,
      const net::HttpRequestHeaders& headers, bool is_revalidating,
      bool wildcard_excludes_authorization, bool exact_method_match,
      bool allow_ad_auction_content_type) const;
  bool HasAuthorizationCoveredByWildcard(
      const net::HttpRequestHeaders& headers) const;
  bool IsExpired() const;

  // "access-control-allow-methods" and "access-control-allow-headers", each
  // the set joined by ",".
  std::vector<std::pair<std::string, std::string>> NetLogParams() const;

  base::MonotonicTime absolute_expiry_time() const {
    return absolute_expiry_time_;
  }
  bool credentials() const { return credentials_; }
  const std::set<std::string>& methods() const { return methods_; }
  const std::set<std::string>& headers() const { return headers_; }

 private:
  PreflightResult() = default;

  base::MonotonicTime absolute_expiry_time_;
  bool credentials_ = false;
  std::set<std::string> methods_;
  std::set<std::string> headers_;
};

// What a cache lookup is asked about.
struct PreflightLookup {
  const url::SecurityOrigin* origin = nullptr;
  const url::CanonicalURL* url = nullptr;
  const net::NetworkIsolationKey* network_isolation_key = nullptr;
  CredentialsMode credentials_mode = CredentialsMode::kOmit;
  std::string_view method;
  const net::HttpRequestHeaders* headers = nullptr;
  bool is_revalidating = false;
  bool exact_method_match = false;
  bool allow_ad_auction_content_type = false;
  // Where the lookup's status ("miss", "stale", "hit-and-pass",
  // "hit-and-fail") and a passing hit's cached result are logged; may be
  // null.
  const net::SourcedNetLog* net_log = nullptr;
};

class PreflightCache {
 public:
  // Entries held at most; adding a new key to a full cache first evicts
  // kEvictionCount entries.
  static constexpr size_t kMaxEntries = 1024;
  static constexpr size_t kEvictionCount = 10;
  // URLs whose text is this long or longer are never cached.
  static constexpr size_t kMaxURLLength = 1024;

  // `random` picks an eviction start in [0, max]; the default draws one
  // uniformly.
  explicit PreflightCache(std::function<size_t(size_t max)> random = {});
  ~PreflightCache();

  void AppendEntry(const url::SecurityOrigin& origin,
                   const url::CanonicalURL& url,
                   const net::NetworkIsolationKey& network_isolation_key,
                   std::unique_ptr<PreflightResult> result);

  // Whether a cached result allows the request; a stale or failing entry
  // is dropped. The last lookup's outcome ("miss", "stale", "hit-and-pass",
  // "hit-and-fail") is kept for the log.
  [[nodiscard]] bool CheckIfRequestCanSkipPreflight(
      const PreflightLookup& lookup);
  std::string_view last_lookup_status() const { return last_lookup_status_; }

  // Clears the entries whose origin `matches` selects; all without one.
  void Clear(const std::function<bool(const url::CanonicalURL&)>& matches);

  size_t size() const { return cache_.size(); }
  bool Contains(const url::SecurityOrigin& origin, const url::CanonicalURL& url,
                const net::NetworkIsolationKey& key) const;

 private:
  // The lookup itself; `hit` is set to a result that lets the request pass.
  [[nodiscard]] bool Lookup(const PreflightLookup& lookup,
                            const PreflightResult** hit);

  struct Key {
    url::SecurityOrigin origin;
    std::string url;
    net::NetworkIsolationKey network_isolation_key;
  };
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };

  std::map<Key, std::unique_ptr<PreflightResult>, KeyLess> cache_;
  std::function<size_t(size_t)> random_;
  std::string_view last_lookup_status_;
};

// The clear-data filter: type 0 clears what matches, 1 what does not.
struct ClearDataFilter {
  int32_t type = 0;
  std::vector<url::SecurityOrigin> origins;
  std::vector<std::string> domains;
};

// For a URL: whether the filter selects it for clearing.
std::function<bool(const url::CanonicalURL&)> MakeClearDataFilterMatcher(
    const ClearDataFilter& filter);

// Clears a cache by an optional filter: everything without one; with both
// lists empty, nothing for type 0 and everything for type 1.
void ClearCorsPreflightCache(PreflightCache* cache,
                             const std::optional<ClearDataFilter>& filter);

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_PREFLIGHT_CACHE_H_
