// Feature switches of the message-pipe system. No feature list is ever
// installed, so each answers its default state unless a test forces it
// through ScopedLumoFeatureForTesting.

#ifndef LUMO_CORE_LUMO_FEATURES_H_
#define LUMO_CORE_LUMO_FEATURES_H_

#include "base/feature_list.h"

namespace lumo {

// A message's buffer grows to twice its capacity rather than twice the
// bytes it holds (disabled by default).
extern const base::Feature kLumoFixGeometricBufferGrowth;
// A data-pipe trap whose notification raised nothing visible yet still
// delivers its event, so the owner re-reads and re-arms (enabled by
// default).
extern const base::Feature kFixDataPipeTrapBug;
// The current message-dispatch context sits inline in its sequence-local
// slot rather than in a separately allocated holder (enabled by default).
extern const base::Feature kLumoBindingsInlineSLS;

// Channels offer their peers the shared-memory fast path, when the
// process lets this feature decide (disabled by default).
extern const base::Feature kLumoUseEventFd;

// base::IsFeatureEnabled, unless a test forces the feature.
bool IsLumoFeatureEnabled(const base::Feature& feature);

// For tests: forces one feature for the life of the scope. Scopes nest;
// create and destroy them on the test's thread while no other thread reads
// the feature.
class ScopedLumoFeatureForTesting {
 public:
  ScopedLumoFeatureForTesting(const base::Feature& feature, bool enabled);
  ~ScopedLumoFeatureForTesting();
  ScopedLumoFeatureForTesting(const ScopedLumoFeatureForTesting&) = delete;
  ScopedLumoFeatureForTesting& operator=(const ScopedLumoFeatureForTesting&) =
      delete;

 private:
  friend bool IsLumoFeatureEnabled(const base::Feature& feature);

  const base::Feature& feature_;
  const bool enabled_;
  ScopedLumoFeatureForTesting* const outer_;
};

}  // namespace lumo

#endif  // LUMO_CORE_LUMO_FEATURES_H_
