// Feature switches read by the URL code, each looked up where it is used.

#ifndef URL_URL_FEATURES_H_
#define URL_URL_FEATURES_H_

#include "base/feature_list.h"

namespace url {

// Caches CanonicalURL::IsHttpFamily (disabled by default).
extern const base::Feature kCacheCanonicalUrlSchemeIsHttpOrHttpsResult;
// Applies the IDNA ContextJ rules to host names (enabled by default).
extern const base::Feature kUseIDNAContextJRules;
// Makes a space in a special URL's host invalid (disabled by default).
extern const base::Feature kDisallowSpaceCharacterInURLHostParsing;
// Keeps a leading backslash of a non-special path (enabled by default).
extern const base::Feature kNonSpecialLeadingSlashHandling;
// Writes "%2e" that is not a dot segment back as it was (enabled by
// default).
extern const base::Feature kPreservePercentEncodedDotInPath;

// base::IsFeatureEnabled, unless a test overrides the feature.
bool IsUrlFeatureEnabled(const base::Feature& feature);

// For tests: forces the state of one URL feature for the life of the scope.
// Scopes nest; create and destroy them on the test's thread while no other
// thread canonicalises.
class ScopedUrlFeatureForTesting {
 public:
  ScopedUrlFeatureForTesting(const base::Feature& feature, bool enabled);
  ~ScopedUrlFeatureForTesting();
  ScopedUrlFeatureForTesting(const ScopedUrlFeatureForTesting&) = delete;
  ScopedUrlFeatureForTesting& operator=(const ScopedUrlFeatureForTesting&) =
      delete;

 private:
  friend bool IsUrlFeatureEnabled(const base::Feature& feature);

  const base::Feature& feature_;
  const bool enabled_;
  ScopedUrlFeatureForTesting* const outer_;
};

}  // namespace url

#endif  // URL_URL_FEATURES_H_
