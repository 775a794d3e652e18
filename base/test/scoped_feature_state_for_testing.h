// For tests: turns a feature on or off for the life of a scope, the one way
// a feature answers other than its default state (no feature list is ever
// installed in this program). The feature is named, so every record of that
// name follows. Scopes nest; the innermost one for a name wins. Create and
// destroy on one thread while no other thread queries features.

#ifndef BASE_TEST_SCOPED_FEATURE_STATE_FOR_TESTING_H_
#define BASE_TEST_SCOPED_FEATURE_STATE_FOR_TESTING_H_

#include <optional>
#include <string>
#include <string_view>

namespace base {

class ScopedFeatureStateForTesting {
 public:
  ScopedFeatureStateForTesting(std::string_view feature_name, bool enabled);
  ~ScopedFeatureStateForTesting();
  ScopedFeatureStateForTesting(const ScopedFeatureStateForTesting&) = delete;
  ScopedFeatureStateForTesting& operator=(const ScopedFeatureStateForTesting&) =
      delete;

  // The state the innermost live scope gives `feature_name`; none outside
  // every scope for it.
  static std::optional<bool> StateOf(std::string_view feature_name);

 private:
  const std::string feature_name_;
  const bool enabled_;
  ScopedFeatureStateForTesting* const outer_;
};

}  // namespace base

#endif  // BASE_TEST_SCOPED_FEATURE_STATE_FOR_TESTING_H_
