// Decides whether a request fetches one of a compiled-in set of scripts,
// style sheets and compression dictionaries that very many sites load from
// the same few origins, so that its response may be cached once for all
// sites. Only while the top-level site was recently active, cookies are
// fully allowed, and each list pattern admits at most two URLs an hour.

#ifndef SERVICES_NETWORK_PERVASIVE_RESOURCES_PERVASIVE_RESOURCE_CHECKER_H_
#define SERVICES_NETWORK_PERVASIVE_RESOURCES_PERVASIVE_RESOURCE_CHECKER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "net/cookies/cookie_partition_key.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

extern const base::Feature kCacheSharingForPervasiveResources;

// One line of the list: its matcher and the URLs it admitted lately.
struct PervasivePattern {
  explicit PervasivePattern(
      std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher);
  PervasivePattern(PervasivePattern&&) noexcept;
  PervasivePattern& operator=(PervasivePattern&&) noexcept;
  ~PervasivePattern();

  std::vector<std::pair<url::CanonicalURL, base::MonotonicTime>> recent;
  std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher;
};

class PervasiveResourceChecker {
 public:
  // The list is used up to this moment (2027-04-21 00:00:00 UTC).
  static base::WallTime ListExpiry();

  struct Options {
    bool enabled = true;
    // Null: the system's clocks.
    base::WallClockSource* wall_clock = nullptr;
    base::MonotonicClockSource* monotonic_clock = nullptr;
    // The zstd-compressed list; empty: the compiled-in one.
    std::span<const uint8_t> compressed_list;
  };

  // Reads "CacheSharingForPervasiveResources"; `cookie_settings` must
  // outlive the checker.
  explicit PervasiveResourceChecker(const CookieSettings* cookie_settings);
  PervasiveResourceChecker(const CookieSettings* cookie_settings,
                           Options options);
  PervasiveResourceChecker(const PervasiveResourceChecker&) = delete;
  PervasiveResourceChecker& operator=(const PervasiveResourceChecker&) = delete;
  ~PervasiveResourceChecker();

  bool IsSharedResource(const lumom::ResourceRequest& request,
                        const std::optional<url::SecurityOrigin>& top_frame_origin,
                        const net::CookiePartitionKey* partition_key);

  bool loaded() const { return loaded_; }
  size_t pattern_count() const;

 private:
  struct OriginLess {
    bool operator()(const url::SecurityOrigin& a,
                    const url::SecurityOrigin& b) const;
  };

  void LoadList();
  bool Admits(PervasivePattern& pattern, const url::CanonicalURL& url,
              base::MonotonicTime now);

  const CookieSettings* const cookie_settings_;
  const bool enabled_;
  base::WallClockSource* const wall_clock_;
  base::MonotonicClockSource* const monotonic_clock_;
  const std::span<const uint8_t> compressed_list_;
  bool loaded_ = false;
  std::map<url::SecurityOrigin, std::vector<PervasivePattern>, OriginLess>
      patterns_;
  std::optional<base::MonotonicTime> last_activity_;
  std::map<url::SecurityOrigin, base::MonotonicTime, OriginLess> activity_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_PERVASIVE_RESOURCES_PERVASIVE_RESOURCE_CHECKER_H_
