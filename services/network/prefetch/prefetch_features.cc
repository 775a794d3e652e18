/*
 * Answers the feature questions from the innermost live test scope if there is one, else from the
 * feature list. Scopes form a stack through `g_testing_scope` and `outer_`, so they must end in
 * reverse order of creation. The pointer has no lock.
 */
#include "services/network/prefetch/prefetch_features.h"

#include <algorithm>

#include "base/feature_list_params.h"

namespace network {

constinit const base::Feature kNetworkContextPrefetch{
    "NetworkContextPrefetch", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kNetworkContextPrefetchUseMatches{
    "NetworkContextPrefetchUseMatches", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

ScopedPrefetchFeaturesForTesting* g_testing_scope = nullptr;

}  // namespace

bool IsNetworkContextPrefetchEnabled() {
  if (g_testing_scope) return g_testing_scope->prefetch_;
  return base::IsFeatureEnabled(kNetworkContextPrefetch);
}

bool IsNetworkContextPrefetchUseMatchesEnabled() {
  if (g_testing_scope) return g_testing_scope->use_matches_;
  return base::IsFeatureEnabled(kNetworkContextPrefetchUseMatches);
}

// static
PrefetchCacheLimits PrefetchCacheLimits::FromFeature() {
  PrefetchCacheLimits limits;
  if (g_testing_scope) {
    limits = g_testing_scope->limits_;
  } else {
    // The clamp comes before the cast: a parameter of -5 becomes 1, where casting first would wrap
    // it to a huge unsigned limit.
    limits.max_loaders = static_cast<size_t>(std::max(
        base::ReadFeatureParamInt(kNetworkContextPrefetch, "max_loaders", 10),
        1));
    limits.erase_grace_time = base::ReadFeatureParamTimeDelta(
        kNetworkContextPrefetch, "erase_grace_time",
        base::TimeDelta::FromSeconds(1));
  }
  // Limits from a test scope reach their lower bounds only here: 0 loaders becomes 1, and a
  // negative grace time becomes zero.
  limits.max_loaders = std::max<size_t>(limits.max_loaders, 1);
  limits.erase_grace_time =
      std::max(limits.erase_grace_time, base::TimeDelta());
  return limits;
}

ScopedPrefetchFeaturesForTesting::ScopedPrefetchFeaturesForTesting(
    bool prefetch, bool use_matches, PrefetchCacheLimits limits)
    : prefetch_(prefetch),
      use_matches_(use_matches),
      limits_(limits),
      outer_(g_testing_scope) {
  g_testing_scope = this;
}

ScopedPrefetchFeaturesForTesting::~ScopedPrefetchFeaturesForTesting() {
  g_testing_scope = outer_;
}

}  // namespace network
