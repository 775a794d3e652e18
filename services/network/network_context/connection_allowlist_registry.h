// ConnectionAllowlistRegistry: per 128-bit token, the URL patterns connections
// made under that token must match, enforced or only reported, with the
// endpoint group that hears of violations.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_ALLOWLIST_REGISTRY_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_ALLOWLIST_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/token.h"
#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "url/canonical_url.h"

namespace network {

struct ConnectionAllowlistPolicy {
  ConnectionAllowlistPolicy();
  ConnectionAllowlistPolicy(ConnectionAllowlistPolicy&&) noexcept;
  ConnectionAllowlistPolicy& operator=(ConnectionAllowlistPolicy&&) noexcept;
  ~ConnectionAllowlistPolicy();

  // True when some pattern matches `url`; a pattern that did not compile
  // is kept as null and matches nothing.
  bool AnyPatternMatches(const url::CanonicalURL& url) const;

  // Absent: no pattern rule applies.
  std::optional<
      std::vector<std::unique_ptr<url_pattern::SimpleUrlPatternMatcher>>>
      patterns;
  // No report without it.
  std::optional<std::string> reporting_endpoint;
  // For a redirect check, non-zero means the redirect violates the policy.
  uint32_t block_redirects = 0;
};

struct ConnectionAllowlistEntry {
  std::optional<ConnectionAllowlistPolicy> enforced;
  std::optional<ConnectionAllowlistPolicy> report_only;
  url::CanonicalURL document_url;
  std::optional<base::OpaqueToken> reporting_source;
};

class ConnectionAllowlistRegistry {
 public:
  // Told of one violation: the entry, the tested URL, the endpoint name
  // and whether the policy was enforced.
  using ReportSink =
      std::function<void(const ConnectionAllowlistEntry& entry,
                         const url::CanonicalURL& tested_url,
                         const std::string& endpoint, bool enforced)>;

  ConnectionAllowlistRegistry();
  ConnectionAllowlistRegistry(const ConnectionAllowlistRegistry&) = delete;
  ConnectionAllowlistRegistry& operator=(const ConnectionAllowlistRegistry&) =
      delete;
  ~ConnectionAllowlistRegistry();

  // Installs each record in order; a policy the record does not carry
  // leaves the entry's policy as it was.
  void Set(const lumom::ConnectionAllowlistEntriesRecord& entries);
  void Remove(const std::vector<lumom::TokenRecord>& tokens);

  bool IsURLAllowed(const base::OpaqueToken& token,
                    const url::CanonicalURL& url, bool is_redirect,
                    const ReportSink& report) const;
  bool IsHostAllowed(const base::OpaqueToken& token, const std::string& host,
                     const ReportSink& report) const;

  size_t size() const { return entries_.size(); }
  const ConnectionAllowlistEntry* Find(const base::OpaqueToken& token) const;

  // The checks are switched by this feature (default on).
  static bool FeatureEnabled();

 private:
  // The two 64-bit words, the first first.
  std::map<std::pair<uint64_t, uint64_t>, ConnectionAllowlistEntry> entries_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_ALLOWLIST_REGISTRY_H_
