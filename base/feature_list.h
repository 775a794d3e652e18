// Feature switches: a static record per named feature with its default state,
// and the process-wide query IsFeatureEnabled.
//
//   constinit const base::Feature kMyFeature{"MyFeature",
//                                            base::FEATURE_DISABLED_BY_DEFAULT};
//   if (base::IsFeatureEnabled(kMyFeature)) ...
//
// No feature list is installed: a feature answers its default state unless a
// test's scope (test/scoped_feature_state_for_testing.h) says otherwise. The
// first query of each feature is recorded in "Variations.FeatureAccess" and
// "Variations.FeatureAccessEarly".

#ifndef BASE_FEATURE_LIST_H_
#define BASE_FEATURE_LIST_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace base {

enum FeatureState : int32_t {
  FEATURE_DISABLED_BY_DEFAULT = 0,
  FEATURE_ENABLED_BY_DEFAULT = 1,
};

// Define features at namespace scope with static storage; a Feature is never
// copied.
struct Feature {
  // Bits of `bookkeeping`.
  static constexpr uint32_t kFirstQueryRecorded = 0x10000;
  static constexpr uint32_t kQueriedWithoutFeatureList = 0x20000;

  constexpr Feature(const char* feature_name, FeatureState state)
      : name(feature_name), default_state(state) {}
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  const char* const name;
  const FeatureState default_state;
  // Set bits only ever go from 0 to 1, each exactly once per process.
  mutable std::atomic<uint32_t> bookkeeping{0};
};

// Whether `feature` is enabled: its default state, or a test's. Thread-safe.
bool IsFeatureEnabled(const Feature& feature);

// The process-wide table of feature overrides. It belongs to the metrics
// subsystem and is never installed here.
class FeatureList;
const FeatureList* CurrentFeatureList();

// The parameters of a field trial's group: name -> value text.
using FeatureParams = std::map<std::string, std::string, std::less<>>;

// The field trial that controls `feature` (metrics/field_trial.h), or null
// when there is none, which is always the case outside tests.
class FieldTrial;
FieldTrial* FeatureAssociatedTrial(const Feature& feature);

// A process-wide flag that selects between two code paths in the task queues
// and the message-pipe bindings. Nothing sets it: always false.
bool FeatureListAltFlag();

// For tests: makes a field trial with `params` control `feature` for the life
// of the scope. Scopes nest; the innermost one for a feature wins. Create and
// destroy on one thread while no other thread reads parameters.
class ScopedFeatureParamsForTesting {
 public:
  ScopedFeatureParamsForTesting(const Feature& feature, FeatureParams params);
  ~ScopedFeatureParamsForTesting();
  ScopedFeatureParamsForTesting(const ScopedFeatureParamsForTesting&) = delete;
  ScopedFeatureParamsForTesting& operator=(
      const ScopedFeatureParamsForTesting&) = delete;

 private:
  friend FieldTrial* FeatureAssociatedTrial(const Feature& feature);

  const Feature& feature_;
  FieldTrial* const trial_;  // One reference held.
  ScopedFeatureParamsForTesting* const outer_;
};

}  // namespace base

#endif  // BASE_FEATURE_LIST_H_
