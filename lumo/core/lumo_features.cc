/*
 * Answers whether a feature is on, letting test scopes override the normal lookup. The live scopes
 * form a linked list that starts at g_innermost_override and runs through outer_: the constructor
 * pushes a scope, the destructor pops it, and IsLumoFeatureEnabled walks from the newest scope
 * outwards before it asks base::IsFeatureEnabled.
 */
#include "lumo/core/lumo_features.h"

#include <atomic>

#include "base/check.h"

namespace lumo {

constinit const base::Feature kLumoFixGeometricBufferGrowth{
    "LumoFixGeometricBufferGrowth", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kFixDataPipeTrapBug{
    "FixDataPipeTrapBug", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kLumoBindingsInlineSLS{
    "LumoBindingsInlineSLS", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kLumoUseEventFd{"LumoUseEventFd",
                                              base::FEATURE_DISABLED_BY_DEFAULT};

namespace {
std::atomic<ScopedLumoFeatureForTesting*> g_innermost_override{nullptr};
}  // namespace

bool IsLumoFeatureEnabled(const base::Feature& feature) {
  for (auto* scope = g_innermost_override.load(std::memory_order_acquire);
       scope; scope = scope->outer_) {
    // Features are matched by address, not by name. When an outer scope forces a feature on and an
    // inner one forces it off, the inner one is met first and the answer is off.
    if (&scope->feature_ == &feature) return scope->enabled_;
  }
  return base::IsFeatureEnabled(feature);
}

ScopedLumoFeatureForTesting::ScopedLumoFeatureForTesting(
    const base::Feature& feature, bool enabled)
    : feature_(feature),
      enabled_(enabled),
      outer_(g_innermost_override.load(std::memory_order_acquire)) {
  g_innermost_override.store(this, std::memory_order_release);
}

ScopedLumoFeatureForTesting::~ScopedLumoFeatureForTesting() {
  // Scopes end in the reverse order of their creation.
  CHECK(g_innermost_override.load(std::memory_order_acquire) == this);
  g_innermost_override.store(outer_, std::memory_order_release);
}

}  // namespace lumo
