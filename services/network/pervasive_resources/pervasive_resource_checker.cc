/*
 * Decides request by request whether a response may be shared between sites, keeping state from
 * one call to the next. A request that shows activity stamps its top-level site; later resource
 * requests pass only while that stamp is fresh. Those that also pass the flag, destination, query
 * and cookie checks cause the compressed list to be unpacked once, into patterns grouped by
 * origin. The patterns of the URL's origin are then tried in list order, each with its own small
 * quota of recent URLs.
 */
#include "services/network/pervasive_resources/pervasive_resource_checker.h"

#include <tuple>

#include <zstd.h>

#include "base/check.h"
#include "base/strings/string_split.h"
#include "base/time/exploded_time.h"
#include "services/network/cookies/cookie_record_conversions.h"

namespace network {

namespace {

#include "services/network/pervasive_resources/pervasive_resources_data.inc"

constexpr base::TimeDelta kActivityWindow = base::TimeDelta::FromSeconds(600);
// Only an entry older than this is dropped; one exactly 3600 s old still holds its place.
constexpr int64_t kRecentUrlSeconds = 3600;
constexpr size_t kUrlsPerPattern = 2;
// VALIDATE_CACHE, BYPASS_CACHE, SKIP_CACHE_VALIDATION, ONLY_FROM_CACHE and
// DISABLE_CACHE.
constexpr int32_t kCacheBypassingLoadFlags = 0x1F;
// The unit test has its own copies of these destination numbers, so a change here must be made
// there too.
constexpr int32_t kDocumentDestination = 3;
constexpr int32_t kScriptDestination = 13;
constexpr int32_t kStyleDestination = 16;
constexpr int32_t kDictionaryDestination = 24;

}  // namespace

constinit const base::Feature kCacheSharingForPervasiveResources{
    "CacheSharingForPervasiveResources", base::FEATURE_ENABLED_BY_DEFAULT};

PervasivePattern::PervasivePattern(
    std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher)
    : matcher(std::move(matcher)) {}
// The matcher makes a pattern move-only. A moved-from pattern has a null matcher, which Admits()
// takes as no match.
PervasivePattern::PervasivePattern(PervasivePattern&&) noexcept = default;
PervasivePattern& PervasivePattern::operator=(PervasivePattern&&) noexcept =
    default;
PervasivePattern::~PervasivePattern() = default;

// Scheme and port are part of the key, so http and https on one host are separate entries.
// IsSharedResource() turns opaque origins away before each lookup.
bool PervasiveResourceChecker::OriginLess::operator()(
    const url::SecurityOrigin& a, const url::SecurityOrigin& b) const {
  // Only tuple origins are keys here.
  const url::SchemeHostPortTuple& x = a.tuple();
  const url::SchemeHostPortTuple& y = b.tuple();
  return std::forward_as_tuple(x.scheme(), x.host(), x.port()) <
         std::forward_as_tuple(y.scheme(), y.host(), y.port());
}

// A failed conversion gives a null time, which LoadList() treats like an expired list.
base::WallTime PervasiveResourceChecker::ListExpiry() {
  base::ExplodedTime exploded;
  exploded.year = 2027;
  exploded.month = 4;
  exploded.day_of_month = 21;
  base::WallTime expiry;
  if (!base::WallTimeFromExploded(/*is_local=*/false, exploded, &expiry))
    return base::WallTime();
  return expiry;
}

PervasiveResourceChecker::PervasiveResourceChecker(
    const CookieSettings* cookie_settings)
    : PervasiveResourceChecker(
          cookie_settings,
          Options{base::IsFeatureEnabled(kCacheSharingForPervasiveResources),
                  nullptr, nullptr, {}}) {}

// `compressed_list` is kept as a view, not copied: its bytes must stay valid and unchanged until
// LoadList() has run. The clocks are not owned either.
PervasiveResourceChecker::PervasiveResourceChecker(
    const CookieSettings* cookie_settings, Options options)
    : cookie_settings_(cookie_settings),
      enabled_(options.enabled),
      wall_clock_(options.wall_clock
                      ? options.wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()),
      monotonic_clock_(
          options.monotonic_clock
              ? options.monotonic_clock
              : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      compressed_list_(options.compressed_list.empty()
                           ? std::span<const uint8_t>(kPervasiveResourcesData)
                           : options.compressed_list) {
  CHECK(cookie_settings_);
}

PervasiveResourceChecker::~PervasiveResourceChecker() = default;

size_t PervasiveResourceChecker::pattern_count() const {
  size_t count = 0;
  for (const auto& [origin, patterns] : patterns_)
    count += patterns.size();
  return count;
}

// Runs at most once per checker: `loaded_` is set first, so an expired or undecodable list leaves
// `patterns_` empty for good. Expiry is checked only here, so a list read in time stays in use
// afterwards.
void PervasiveResourceChecker::LoadList() {
  loaded_ = true;
  const base::WallTime expiry = ListExpiry();
  if (expiry.IsNull() || wall_clock_->Now() > expiry)
    return;

  const unsigned long long size = ZSTD_getFrameContentSize(
      compressed_list_.data(), compressed_list_.size());
  // Both results are sentinels, not sizes, and must not reach the string's constructor as a
  // length.
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
    return;
  std::string text(size, '\0');
  const size_t result = ZSTD_decompress(text.data(), text.size(),
                                        compressed_list_.data(),
                                        compressed_list_.size());
  if (ZSTD_isError(result) || result != size)
    return;

  for (std::string_view line :
       base::SplitTextViews(text, "\n", base::WhitespaceHandling::kTrimWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    // The list is part of the program: a bad line is a programming error.
    const url::CanonicalURL url{std::string(line)};
    CHECK(url.is_valid()) << line;
    auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(line, &url);
    CHECK(matcher.ok()) << line;
    // Lines of one origin keep their list order, which decides whose quota a URL uses when several
    // match.
    patterns_[url::SecurityOrigin(url)].emplace_back(std::move(*matcher));
  }
}

// A URL already recorded is refreshed and uses no new place; a new one needs a free place, and a
// refused one leaves no record. With "a" and "b" recorded, "c" is refused until one of them is
// over an hour old and gets erased.
bool PervasiveResourceChecker::Admits(PervasivePattern& pattern,
                                      const url::CanonicalURL& url,
                                      base::MonotonicTime now) {
  if (!pattern.matcher || !pattern.matcher->Match(url))
    return false;
  for (auto& [seen, time] : pattern.recent) {
    if (seen == url) {
      time = now;
      return true;
    }
  }
  // Erasing comes after the search above, so a URL past the hour is still refreshed if no other
  // URL's check has dropped it yet.
  std::erase_if(pattern.recent, [now](const auto& entry) {
    return (now - entry.second).InSeconds() > kRecentUrlSeconds;
  });
  if (pattern.recent.size() >= kUrlsPerPattern)
    return false;
  pattern.recent.emplace_back(url, now);
  return true;
}

// Not a pure query: a call may record activity, load the list and use up a pattern's quota.
bool PervasiveResourceChecker::IsSharedResource(
    const lumom::ResourceRequest& request,
    const std::optional<url::SecurityOrigin>& top_frame_origin,
    const net::CookiePartitionKey* partition_key) {
  if (!enabled_)
    return false;
  const base::MonotonicTime now = monotonic_clock_->Now();
  // When even the latest activity is too old, so is every entry, and the map can be emptied whole.
  // Until then stale entries remain, hence the age check on lookup below.
  if (last_activity_ && now - *last_activity_ > kActivityWindow)
    activity_.clear();

  bool recorded = false;
  // Recorded before any refusal, so a document load that bypasses the cache still makes its site
  // active, though the load itself is refused.
  if (top_frame_origin && !top_frame_origin->opaque() &&
      (request.aux_flag_9 ||
       (request.aux_flag_13 && request.destination == kDocumentDestination))) {
    last_activity_ = now;
    activity_[*top_frame_origin] = now;
    recorded = true;
  }

  if ((request.load_flags & kCacheBypassingLoadFlags) != 0)
    return false;
  if (request.destination != kScriptDestination &&
      request.destination != kStyleDestination &&
      request.destination != kDictionaryDestination) {
    return false;
  }
  const url::CanonicalURL url(request.url.url);
  if (!url.is_valid() || url.PathAndQuery().find('?') != std::string_view::npos)
    return false;

  if (!recorded) {
    if (!top_frame_origin || top_frame_origin->opaque())
      return false;
    auto it = activity_.find(*top_frame_origin);
    if (it == activity_.end() || now - it->second > kActivityWindow)
      return false;
  }

  const std::optional<net::SiteForCookies> site_for_cookies =
      SiteForCookiesFromRecord(request.site_for_cookies);
  if (!site_for_cookies) return false;
  if (!cookie_settings_->AllowsFullCookieAccess(
          url, *site_for_cookies,
          top_frame_origin ? &*top_frame_origin : nullptr, /*overrides=*/0,
          partition_key, /*out=*/nullptr)) {
    return false;
  }

  if (!loaded_)
    LoadList();
  const url::SecurityOrigin origin(url);
  if (origin.opaque())
    return false;
  auto it = patterns_.find(origin);
  if (it == patterns_.end())
    return false;
  // Stops at the first pattern that admits, so one request uses one place. A full pattern does not
  // end the search; a later one matching the same URL may still have room.
  for (PervasivePattern& pattern : it->second) {
    if (Admits(pattern, url, now))
      return true;
  }
  return false;
}

}  // namespace network
