/*
 * Builds keys of the form mark/upload/isolation URL, and takes the URL back out of them.
 * GenerateCacheKeyForRequest turns away transient isolation keys, then hands the request's fields
 * to ComputeHttpCacheKey, which relies on that check. ResourceUrlFromCacheKey depends on the same
 * slashes, prefix and space, so a change to the layout has to be made on both sides.
 */
#include "net/http/cache/http_cache_key.h"

#include <cstdarg>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/strings/stringprintf.h"
#include "net/base/schemeful_site.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/http_request_info.h"
#include "net/http/http_util.h"

namespace net {

namespace {

constinit const base::Feature kSplitCacheByIncludeCredentials{
    "SplitCacheByIncludeCredentials", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kSplitCacheByNetworkIsolationKey{
    "SplitCacheByNetworkIsolationKey", base::FEATURE_DISABLED_BY_DEFAULT};

// The load flag of a request sent without credentials.
constexpr int32_t kLoadDoNotSaveCookies = 1 << 6;

constexpr std::string_view kDoubleKeyPrefix = "_dk_";
constexpr std::string_view kSubframeDocumentPrefix = "s_";
constexpr std::string_view kCrossSiteNavigationPrefix = "cn_";

}  // namespace

HttpCacheSplits HttpCacheSplits::FromFeatures() {
  return {base::IsFeatureEnabled(kSplitCacheByIncludeCredentials),
          IsSplitCacheEnabled()};
}

bool IsSplitCacheEnabled() {
  return base::IsFeatureEnabled(kSplitCacheByNetworkIsolationKey);
}

std::string ComputeHttpCacheKey(
    const url::CanonicalURL& url, int32_t load_flags,
    const NetworkIsolationKey& isolation_key, int64_t upload_identifier,
    bool is_subframe_document_resource, bool is_main_frame_navigation,
    bool is_shared_resource, const std::optional<url::SecurityOrigin>& initiator,
    bool with_url, const HttpCacheSplits& splits) {
  // With the split off, requests with and without the flag both get '1' and share an entry.
  const char credential_mark =
      splits.by_include_credentials && (load_flags & kLoadDoNotSaveCookies)
          ? '0'
          : '1';
  std::string isolation;
  // A shared resource gets no isolation part, so one entry serves every site.
  if (splits.by_network_isolation_key && !is_shared_resource) {
    // Transient keys are filtered out by GenerateCacheKeyForRequest.
    CHECK(!isolation_key.IsTransient());
    std::optional<std::string> isolation_text = isolation_key.ToCacheKeyString();
    CHECK(isolation_text.has_value());
    isolation = kDoubleKeyPrefix;
    if (is_subframe_document_resource) isolation += kSubframeDocumentPrefix;
    // Without an initiator a navigation counts as not cross-site and gets the plain prefix.
    if (is_main_frame_navigation && initiator &&
        !IsSameSite(*initiator, url::SecurityOrigin(url))) {
      isolation += kCrossSiteNavigationPrefix;
    }
    isolation += *isolation_text;
    // ResourceUrlFromCacheKey finds the start of the URL by this space.
    if (with_url) isolation += " ";
  }
  const std::string url_text = with_url ? HttpText::SpecForRequest(url) : "";
  return base::StringPrintf("%c/%ld/%s%s", credential_mark,
                static_cast<long>(upload_identifier), isolation.c_str(),
                url_text.c_str());
}

std::optional<std::string> GenerateCacheKeyForRequest(
    const HttpRequestInfo& request, bool with_url,
    const HttpCacheSplits& splits) {
  // Tested before the shared flag matters: a shared resource with a transient key is refused too.
  if (splits.by_network_isolation_key &&
      request.network_isolation_key.IsTransient()) {
    return std::nullopt;
  }
  // Requests without a body all use 0.
  const int64_t upload_identifier =
      request.upload_data_stream.get()
          ? request.upload_data_stream->identifier()
          : 0;
  return ComputeHttpCacheKey(
      request.url, request.load_flags, request.network_isolation_key,
      upload_identifier, request.is_subframe_document_resource,
      request.is_main_frame_navigation, request.is_shared_resource,
      request.initiator, with_url, splits);
}

std::string ResourceUrlFromCacheKey(std::string_view key) {
  // Skips the first two fields: in "1/0/x" the slashes are at 1 and 3, so the rest starts at 4.
  // With fewer than two slashes the position falls back to 0 and the text is taken from its start.
  size_t pos = 0;
  const size_t first = key.find('/');
  if (first != std::string_view::npos) pos = first + 1;
  const size_t second = key.find('/', pos);
  pos = second != std::string_view::npos ? second + 1 : 0;
  if (key.substr(pos).starts_with(kDoubleKeyPrefix)) {
    // The isolation text may hold spaces itself, so the last one is the separator. If there is
    // none, the whole key is returned.
    const size_t space = key.rfind(' ');
    pos = space != std::string_view::npos ? space + 1 : 0;
  }
  return std::string(key.substr(pos));
}

}  // namespace net
