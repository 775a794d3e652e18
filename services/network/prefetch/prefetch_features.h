// The switches of prefetching in a network context: "NetworkContextPrefetch"
// makes the context keep a prefetch cache, "NetworkContextPrefetchUseMatches"
// lets a later matching request take a prefetched load over. Both are off
// by default and nothing in this program turns them on; tests do, through
// ScopedPrefetchFeaturesForTesting.

#ifndef SERVICES_NETWORK_PREFETCH_PREFETCH_FEATURES_H_
#define SERVICES_NETWORK_PREFETCH_PREFETCH_FEATURES_H_

#include <cstddef>

#include "base/feature_list.h"
#include "base/time/time.h"

namespace network {

extern const base::Feature kNetworkContextPrefetch;
extern const base::Feature kNetworkContextPrefetchUseMatches;

bool IsNetworkContextPrefetchEnabled();
bool IsNetworkContextPrefetchUseMatchesEnabled();

// The cache's limits: the feature parameters "max_loaders" (default 10,
// at least 1) and "erase_grace_time" (default 1 second, at least 0).
struct PrefetchCacheLimits {
  static PrefetchCacheLimits FromFeature();

  size_t max_loaders = 10;
  base::TimeDelta erase_grace_time = base::TimeDelta::FromSeconds(1);
};

// Turns the switches on (or off) for the life of the scope, with the given
// limits in place of the feature parameters. Scopes nest; use on the test's
// thread.
class ScopedPrefetchFeaturesForTesting {
 public:
  ScopedPrefetchFeaturesForTesting(bool prefetch, bool use_matches,
                                   PrefetchCacheLimits limits = {});
  ScopedPrefetchFeaturesForTesting(const ScopedPrefetchFeaturesForTesting&) =
      delete;
  ScopedPrefetchFeaturesForTesting& operator=(
      const ScopedPrefetchFeaturesForTesting&) = delete;
  ~ScopedPrefetchFeaturesForTesting();

 private:
  friend bool IsNetworkContextPrefetchEnabled();
  friend bool IsNetworkContextPrefetchUseMatchesEnabled();
  friend struct PrefetchCacheLimits;

  const bool prefetch_;
  const bool use_matches_;
  const PrefetchCacheLimits limits_;
  ScopedPrefetchFeaturesForTesting* const outer_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_PREFETCH_PREFETCH_FEATURES_H_
