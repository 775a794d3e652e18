/*
 * Keeps the live scopes as a linked stack: the constructor pushes its object onto one process-wide
 * pointer, the destructor pops it, and a query walks from the innermost scope outwards.
 */
#include "base/test/scoped_feature_state_for_testing.h"

#include <atomic>

#include "base/check.h"

namespace base {

namespace {

std::atomic<ScopedFeatureStateForTesting*> g_innermost_state{nullptr};

}  // namespace

ScopedFeatureStateForTesting::ScopedFeatureStateForTesting(
    std::string_view feature_name, bool enabled)
    : feature_name_(feature_name),
      enabled_(enabled),
      outer_(g_innermost_state.load()) {
  g_innermost_state.store(this);
}

ScopedFeatureStateForTesting::~ScopedFeatureStateForTesting() {
  // Popping out of order would drop live inner scopes and later restore a pointer to a destroyed
  // one.
  CHECK(g_innermost_state.load() == this)
      << "ScopedFeatureStateForTesting destroyed out of order";
  g_innermost_state.store(outer_);
}

std::optional<bool> ScopedFeatureStateForTesting::StateOf(
    std::string_view feature_name) {
  for (const ScopedFeatureStateForTesting* scope = g_innermost_state.load();
       scope != nullptr; scope = scope->outer_) {
    if (scope->feature_name_ == feature_name) return scope->enabled_;
  }
  return std::nullopt;
}

}  // namespace base
