// Parsers of the response headers that each fill one field of the parsed
// headers: Origin-Agent-Cluster, X-Frame-Options, Timing-Allow-Origin,
// Supports-Loading-Mode, Cookie-Indices, Avail-Language, Content-Language,
// No-Vary-Search, Observe-Browsing-Topics,
// Allow-Cross-Origin-Event-Reporting and Performance-Observer; and the
// timing-allow check over a parsed Timing-Allow-Origin.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_SMALL_HEADER_PARSERS_H_
#define SERVICES_NETWORK_PUBLIC_CPP_SMALL_HEADER_PARSERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace net {
class HttpResponseHeaders;
}
namespace url {
class SecurityOrigin;
}

namespace network {

enum class OriginAgentClusterValue : int32_t {
  kAbsent = 0,
  kTrue = 1,
  kFalse = 2,
};

enum class XFrameOptionsValue : int32_t {
  kNone = 0,
  kDeny = 1,
  kSameOrigin = 2,
  kAllowAll = 3,
  kInvalid = 4,
  kConflict = 5,
};

enum class LoadingMode : int32_t {
  kDefault = 0,
  kUncredentialedPrefetch = 1,
  kUncredentialedPrerender = 2,
  kCredentialedPrerender = 3,
  kFencedFrame = 4,
  kPrerenderCrossOriginFrames = 5,
};

// Sorted ascending, no duplicates, always holding kDefault.
struct LoadingModeList {
  std::vector<LoadingMode> modes;
};

// Either the serialised origins listed, or every origin.
struct TimingAllowOrigin {
  struct All {
    friend bool operator==(All, All) = default;
  };
  std::variant<std::vector<std::string>, All> value;
};

struct NoVarySearch {
  // The listed names are ignored (no_vary_params) or are the only ones that
  // count (vary_params).
  struct NoVaryParams {
    std::vector<std::string> names;
    friend bool operator==(const NoVaryParams&, const NoVaryParams&) = default;
  };
  struct VaryParams {
    std::vector<std::string> names;
    friend bool operator==(const VaryParams&, const VaryParams&) = default;
  };
  std::variant<NoVaryParams, VaryParams> search_variance;
  bool vary_on_key_order = true;
};

// A rule, or the parse-error code (0 when the header is absent).
struct NoVarySearchResult {
  std::variant<NoVarySearch, int32_t> value;
};

enum class PerformanceEntryType : int32_t {
  kNavigation = 0,
  kMark = 1,
  kVisibilityState = 2,
};

struct PerformanceObserverConfig {
  std::optional<std::string> report_to;
  std::set<PerformanceEntryType> entry_types;
  std::optional<std::vector<std::string>> user_timing_names;
  bool capture_early_failures = false;
};

OriginAgentClusterValue ParseOriginAgentCluster(std::string_view text);
XFrameOptionsValue ParseXFrameOptions(const net::HttpResponseHeaders& headers);
std::unique_ptr<TimingAllowOrigin> ParseTimingAllowOrigin(std::string_view text);
bool TimingAllowOriginAllows(const TimingAllowOrigin* timing_allow_origin,
                             const url::SecurityOrigin& origin);
std::unique_ptr<LoadingModeList> ParseLoadingModeList(
    const net::HttpResponseHeaders& headers);
[[nodiscard]] std::optional<std::vector<std::string>> ParseCookieIndices(
    const net::HttpResponseHeaders& headers);
[[nodiscard]] std::optional<std::vector<std::string>> ParseAvailLanguage(
    std::string_view text);
[[nodiscard]] std::optional<std::vector<std::string>> ParseContentLanguage(
    std::string_view text);
std::unique_ptr<NoVarySearchResult> ParseNoVarySearchField(
    const net::HttpResponseHeaders& headers);
[[nodiscard]] bool ParseObserveBrowsingTopics(
    const net::HttpResponseHeaders& headers);
[[nodiscard]] bool ParseAllowCrossOriginEventReporting(
    const net::HttpResponseHeaders& headers);
std::unique_ptr<PerformanceObserverConfig> ParsePerformanceObserver(
    std::string_view text);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_SMALL_HEADER_PARSERS_H_
