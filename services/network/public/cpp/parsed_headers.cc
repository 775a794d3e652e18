/*
 * Gathers the results of the individual header parsers into one ParsedHeaders object.
 * BuildParsedHeaders calls them in turn on the same headers, passing the response URL to those
 * that need it, and feature flags decide whether some of them run at all. A field whose parser is
 * skipped keeps its default. Order matters in one place: the Clear-Site-Data result has to be
 * stored before the client hint headers are considered.
 */
#include "services/network/public/cpp/parsed_headers.h"

#include <algorithm>

#include "base/feature_list_params.h"
#include "base/strings/string_split.h"
#include "net/http/http_response_headers.h"
#include "net/reporting/reporting_header_parser.h"

namespace network {

// constinit makes the compiler reject run-time initialization, so the flags are ready before any
// dynamic initializer could read them.
constinit const base::Feature kConnectionAllowlists{
    "ConnectionAllowlists", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kIntegrityPolicyScript{
    "IntegrityPolicyScript", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kBlockAcceptClientHints{
    "BlockAcceptClientHints", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kCookieIndicesHeader{
    "CookieIndicesHeader", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kReduceAcceptLanguage{
    "ReduceAcceptLanguage", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kReduceAcceptLanguageHTTP{
    "ReduceAcceptLanguageHTTP", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDeclarativePerformanceObserver{
    "DeclarativePerformanceObserver", base::FEATURE_DISABLED_BY_DEFAULT};

ParsedHeaders::ParsedHeaders() = default;
ParsedHeaders::~ParsedHeaders() = default;

// Tells whether client hint headers from `origin` are to be disregarded. It compares whole
// origins, so another origin of the same site doesn't match.
bool IsAcceptClientHintsBlocked(const url::SecurityOrigin& origin) {
  // Read once and kept for the life of the process; a later change of the feature state has no
  // effect here.
  static const bool blocking = base::IsFeatureEnabled(kBlockAcceptClientHints);
  if (!blocking) return false;
  // Built on the first call that gets past the flag check, then reused. The object is never
  // deleted, so no destructor runs at exit while other threads might still use it.
  static const url::SecurityOrigin* const blocked = new url::SecurityOrigin(
      url::CanonicalURL(base::ReadFeatureParamString(kBlockAcceptClientHints,
                                                     "BlockedSite", "")));
  return blocked->SameAs(origin);
}

namespace {

// One matching directive is enough: `"storage", "cookies"` gives true at its second piece, while
// `"storage"` alone gives false.
bool ClearSiteDataIgnoresClientHints(const net::HttpResponseHeaders& headers) {
  // Held in a local because the pieces are views into it.
  std::string value = headers.JoinedValue("Clear-Site-Data").value_or(std::string());
  for (std::string_view piece :
       base::SplitTextViews(value, ",", base::WhitespaceHandling::kTrimWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    // The double quotes are part of the comparison and case counts, so a bare cache or "Cache"
    // doesn't match.
    if (piece == "\"cache\"" || piece == "\"clientHints\"" ||
        piece == "\"cookies\"" || piece == "\"*\"") {
      return true;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<ParsedHeaders> BuildParsedHeaders(
    const net::HttpResponseHeaders* headers, const url::CanonicalURL& url) {
  auto parsed = std::make_unique<ParsedHeaders>();
  // Null headers are allowed and yield an object with every field at its default, never a null
  // pointer.
  if (!headers) return parsed;

  AddContentSecurityPolicyFromHeaders(*headers, url, &parsed->content_security_policy);
  parsed->allow_csp_from = ParseAllowCSPFromHeader(*headers);
  parsed->cross_origin_embedder_policy = ParseCrossOriginEmbedderPolicy(*headers);
  parsed->cross_origin_opener_policy = ParseCrossOriginOpenerPolicy(*headers);
  parsed->document_isolation_policy = ParseDocumentIsolationPolicy(*headers);
  if (base::IsFeatureEnabled(kConnectionAllowlists))
    parsed->connection_allowlists = ParseConnectionAllowlists(*headers, url);
  if (base::IsFeatureEnabled(kIntegrityPolicyScript)) {
    // The same parser runs twice; the header type argument selects the enforced or the report-only
    // policy.
    parsed->integrity_policy =
        ParseIntegrityPolicy(*headers, IntegrityPolicyHeaderType::kEnforce);
    parsed->integrity_policy_report_only =
        ParseIntegrityPolicy(*headers, IntegrityPolicyHeaderType::kReportOnly);
  }
  // An absent header is passed on as an empty string, whereas the parsers guarded by `if (auto
  // value = ...)` aren't called at all without their header.
  parsed->origin_agent_cluster = ParseOriginAgentCluster(
      headers->JoinedValue("Origin-Agent-Cluster").value_or(std::string()));
  parsed->client_hints_ignored_due_to_clear_site_data_header =
      ClearSiteDataIgnoresClientHints(*headers);

  // Either condition suppresses both Accept-CH and Critical-CH. The second one reads the field
  // assigned just above, so this block can't move ahead of it.
  if (!IsAcceptClientHintsBlocked(url::SecurityOrigin(url)) &&
      !parsed->client_hints_ignored_due_to_clear_site_data_header) {
    if (auto value = headers->JoinedValue("Accept-CH"))
      parsed->accept_ch = ParseClientHintsHeader(*value);
    if (auto value = headers->JoinedValue("Critical-CH"))
      parsed->critical_ch = ParseClientHintsHeader(*value);
  }

  parsed->xfo = ParseXFrameOptions(*headers);
  parsed->link_headers = ParseLinkHeaders(*headers, url);
  if (auto value = headers->JoinedValue("Timing-Allow-Origin"))
    parsed->timing_allow_origin = ParseTimingAllowOrigin(*value);

  // A null result adds no modes. Otherwise only the two modes listed here are copied, whatever
  // else the header named, and their order in the header is irrelevant.
  if (std::unique_ptr<LoadingModeList> modes = ParseLoadingModeList(*headers)) {
    for (LoadingMode kept :
         {LoadingMode::kCredentialedPrerender, LoadingMode::kPrerenderCrossOriginFrames}) {
      if (std::find(modes->modes.begin(), modes->modes.end(), kept) != modes->modes.end())
        parsed->supports_loading_mode.insert(kept);
    }
  }

  if (auto value = headers->JoinedValue("Reporting-Endpoints"))
    parsed->reporting_endpoints = net::ParseReportingEndpoints(*value);
  if (base::IsFeatureEnabled(kCookieIndicesHeader))
    parsed->cookie_indices = ParseCookieIndices(*headers);
  // Either flag alone enables both language headers, so turning off just one of them doesn't stop
  // the parsing.
  if (base::IsFeatureEnabled(kReduceAcceptLanguage) ||
      base::IsFeatureEnabled(kReduceAcceptLanguageHTTP)) {
    if (auto value = headers->JoinedValue("Avail-Language"))
      parsed->avail_language = ParseAvailLanguage(*value);
    if (auto value = headers->JoinedValue("Content-Language"))
      parsed->content_language = ParseContentLanguage(*value);
  }
  parsed->no_vary_search_with_parse_error = ParseNoVarySearchField(*headers);
  parsed->observe_browsing_topics = ParseObserveBrowsingTopics(*headers);
  parsed->allow_cross_origin_event_reporting =
      ParseAllowCrossOriginEventReporting(*headers);
  if (base::IsFeatureEnabled(kDeclarativePerformanceObserver)) {
    if (auto value = headers->JoinedValue("Performance-Observer"))
      parsed->performance_observer = ParsePerformanceObserver(*value);
  }
  return parsed;
}

}  // namespace network
