/*
 * Defines the feature switches with their default states and answers whether one is on. Test
 * overrides form a linked stack: each scope points to the one that was innermost before it, and
 * g_innermost_override points to the newest. IsDnsFeatureEnabled walks from there outwards before
 * it asks base::IsFeatureEnabled.
 */
#include "net/dns/dns_features.h"

#include <atomic>

#include "base/check.h"

namespace net {

constinit const base::Feature kUseStructuredDnsErrors{
    "UseStructuredDnsErrors", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDnsResponseDiscardPartialQuestions{
    "DnsResponseDiscardPartialQuestions", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kHappyEyeballsV3{
    "HappyEyeballsV3", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kUseHostResolverCache{
    "UseHostResolverCache", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kPrioritizeHttpsResourceRecord{
    "PrioritizeHttpsResourceRecord", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kUseAlternativePortForGloballyReachableCheck{
    "UseAlternativePortForGloballyReachableCheck",
    base::FEATURE_DISABLED_BY_DEFAULT};

namespace {
// Null while no override is active; the scopes are not owned here.
std::atomic<ScopedDnsFeatureForTesting*> g_innermost_override{nullptr};
}  // namespace

bool IsDnsFeatureEnabled(const base::Feature& feature) {
  for (auto* scope = g_innermost_override.load(std::memory_order_acquire);
       scope; scope = scope->outer_) {
    // Features are told apart by address, not by name. The first match wins, so an inner scope
    // hides an outer one for the same feature.
    if (&scope->feature_ == &feature) return scope->enabled_;
  }
  return base::IsFeatureEnabled(feature);
}

ScopedDnsFeatureForTesting::ScopedDnsFeatureForTesting(
    const base::Feature& feature, bool enabled)
    : feature_(feature),
      enabled_(enabled),
      outer_(g_innermost_override.load(std::memory_order_acquire)) {
  // Published once the members are set, so a reader that loads this pointer also sees them.
  g_innermost_override.store(this, std::memory_order_release);
}

ScopedDnsFeatureForTesting::~ScopedDnsFeatureForTesting() {
  // Scopes end in the reverse order of their creation.
  CHECK(g_innermost_override.load(std::memory_order_acquire) == this);
  g_innermost_override.store(outer_, std::memory_order_release);
}

}  // namespace net
