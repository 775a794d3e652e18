/*
 * Defines the switches the URL code reads and answers whether one is on. A lookup walks a linked
 * list of live test overrides, innermost first, and asks the base feature list only when none
 * matches. The override objects are themselves the list nodes, so they have to be destroyed in
 * reverse order of creation.
 */
#include "url/url_features.h"

#include <atomic>

namespace url {

constinit const base::Feature kCacheCanonicalUrlSchemeIsHttpOrHttpsResult{
    "CacheCanonicalUrlSchemeIsHttpOrHttpsResult",
    base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kUseIDNAContextJRules{
    "UseIDNAContextJRules", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDisallowSpaceCharacterInURLHostParsing{
    "DisallowSpaceCharacterInURLHostParsing",
    base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kNonSpecialLeadingSlashHandling{
    "NonSpecialLeadingSlashHandling", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kPreservePercentEncodedDotInPath{
    "PreservePercentEncodedDotInPath", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// The innermost override scope. Written only by tests, on one thread.
std::atomic<ScopedUrlFeatureForTesting*> g_innermost_override{nullptr};

}  // namespace

bool IsUrlFeatureEnabled(const base::Feature& feature) {
  for (auto* scope = g_innermost_override.load(std::memory_order_acquire);
       scope; scope = scope->outer_) {
    // Matches by address, not by name, so callers must pass the very object defined above.
    if (&scope->feature_ == &feature)
      return scope->enabled_;
  }
  return base::IsFeatureEnabled(feature);
}

ScopedUrlFeatureForTesting::ScopedUrlFeatureForTesting(
    const base::Feature& feature, bool enabled)
    : feature_(feature),
      enabled_(enabled),
      outer_(g_innermost_override.load(std::memory_order_relaxed)) {
  g_innermost_override.store(this, std::memory_order_release);
}

ScopedUrlFeatureForTesting::~ScopedUrlFeatureForTesting() {
  // Makes the enclosing scope the innermost again, so its override, if any, applies once more.
  g_innermost_override.store(outer_, std::memory_order_release);
}

}  // namespace url
