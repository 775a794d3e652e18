// Feature switches read by the DNS message and record code. No feature list
// is ever installed, so each answers its default state unless a test forces
// it through ScopedDnsFeatureForTesting.

#ifndef NET_DNS_DNS_FEATURES_H_
#define NET_DNS_DNS_FEATURES_H_

#include "base/feature_list.h"

namespace net {

// Queries announce, and responses decode, extended DNS errors (disabled by
// default).
extern const base::Feature kUseStructuredDnsErrors;
// A response whose question section breaks off keeps none of its questions
// (enabled by default).
extern const base::Feature kDnsResponseDiscardPartialQuestions;

// Host resolution switches that DNS tasks and the job's results manager
// read besides the resolver manager.
// Connection attempts start from partial answers; its parameter
// "resolution_delay" is how long IPv4 answers wait for IPv6 ones (disabled
// by default).
extern const base::Feature kHappyEyeballsV3;
// DNS tasks store each answer in the per-result cache (disabled by
// default).
extern const base::Feature kUseHostResolverCache;
// The HTTPS record query is sent before the address queries (enabled by
// default).
extern const base::Feature kPrioritizeHttpsResourceRecord;
// The globally-reachable check connects to the port of its parameter
// "AlternativePortForGloballyReachableCheck" instead of 443 (disabled by
// default).
extern const base::Feature kUseAlternativePortForGloballyReachableCheck;

// base::IsFeatureEnabled, unless a test forces the feature.
bool IsDnsFeatureEnabled(const base::Feature& feature);

// For tests: forces one DNS feature for the life of the scope. Scopes nest;
// create and destroy them on the test's thread.
class ScopedDnsFeatureForTesting {
 public:
  ScopedDnsFeatureForTesting(const base::Feature& feature, bool enabled);
  ~ScopedDnsFeatureForTesting();
  ScopedDnsFeatureForTesting(const ScopedDnsFeatureForTesting&) = delete;
  ScopedDnsFeatureForTesting& operator=(const ScopedDnsFeatureForTesting&) =
      delete;

 private:
  friend bool IsDnsFeatureEnabled(const base::Feature& feature);

  const base::Feature& feature_;
  const bool enabled_;
  ScopedDnsFeatureForTesting* const outer_;
};

}  // namespace net

#endif  // NET_DNS_DNS_FEATURES_H_
