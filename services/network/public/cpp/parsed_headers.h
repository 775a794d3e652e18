// The parsed security- and loading-relevant response headers that travel
// with every response head, redirect and early-hints response, built once
// in the network service so that clients never parse them again.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_PARSED_HEADERS_H_
#define SERVICES_NETWORK_PUBLIC_CPP_PARSED_HEADERS_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "services/network/public/cpp/client_hints.h"
#include "services/network/public/cpp/connection_allowlist.h"
#include "services/network/public/cpp/content_security_policy.h"
#include "services/network/public/cpp/cross_origin_policies.h"
#include "services/network/public/cpp/link_header.h"
#include "services/network/public/cpp/small_header_parsers.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

extern const base::Feature kConnectionAllowlists;
extern const base::Feature kIntegrityPolicyScript;
extern const base::Feature kBlockAcceptClientHints;
extern const base::Feature kCookieIndicesHeader;
extern const base::Feature kReduceAcceptLanguage;
extern const base::Feature kReduceAcceptLanguageHTTP;
extern const base::Feature kDeclarativePerformanceObserver;

struct ParsedHeaders {
  ParsedHeaders();
  ParsedHeaders(const ParsedHeaders&) = delete;
  ParsedHeaders& operator=(const ParsedHeaders&) = delete;
  ~ParsedHeaders();

  ContentSecurityPolicies content_security_policy;
  std::unique_ptr<AllowCSPFromHeaderValue> allow_csp_from;
  ConnectionAllowlists connection_allowlists;
  CrossOriginEmbedderPolicy cross_origin_embedder_policy;
  CrossOriginOpenerPolicy cross_origin_opener_policy;
  DocumentIsolationPolicy document_isolation_policy;
  IntegrityPolicy integrity_policy;
  IntegrityPolicy integrity_policy_report_only;
  OriginAgentClusterValue origin_agent_cluster = OriginAgentClusterValue::kAbsent;
  std::optional<std::vector<ClientHintType>> accept_ch;
  std::optional<std::vector<ClientHintType>> critical_ch;
  bool client_hints_ignored_due_to_clear_site_data_header = false;
  XFrameOptionsValue xfo = XFrameOptionsValue::kNone;
  std::vector<std::unique_ptr<LinkHeader>> link_headers;
  std::unique_ptr<TimingAllowOrigin> timing_allow_origin;
  // Only credentialed-prerender and prerender-cross-origin-frames.
  std::set<LoadingMode> supports_loading_mode;
  std::optional<std::map<std::string, std::string>> reporting_endpoints;
  std::optional<std::vector<std::string>> cookie_indices;
  std::optional<std::vector<std::string>> avail_language;
  std::optional<std::vector<std::string>> content_language;
  std::unique_ptr<NoVarySearchResult> no_vary_search_with_parse_error;
  bool observe_browsing_topics = false;
  bool allow_cross_origin_event_reporting = false;
  std::unique_ptr<PerformanceObserverConfig> performance_observer;
};

// Never null; with null `headers` every field keeps its default.
std::unique_ptr<ParsedHeaders> BuildParsedHeaders(
    const net::HttpResponseHeaders* headers, const url::CanonicalURL& url);

// Whether client hints from `origin` are refused ("BlockAcceptClientHints"
// with the origin of its "BlockedSite" URL; both read once per process).
bool IsAcceptClientHintsBlocked(const url::SecurityOrigin& origin);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_PARSED_HEADERS_H_
