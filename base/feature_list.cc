#include "base/feature_list.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/scoped_feature_state_for_testing.h"

namespace base {

namespace {

// Innermost test association; each links to the one it shadows.
std::atomic<ScopedFeatureParamsForTesting*> g_innermost_test_params{nullptr};

// Sets `bit` in `word`; returns true only for the one caller whose update set
// it. Avoids writing the shared word once the bit is there.
bool SetBitOnce(std::atomic<uint32_t>& word, uint32_t bit) {
  uint32_t old = word.load(std::memory_order_relaxed);
  while ((old & bit) == 0) {
    if (word.compare_exchange_weak(old, old | bit,
                                   std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

int32_t FeatureNameSample(const Feature& feature) {
  return static_cast<int32_t>(NameHash32(feature.name));
}

// Each histogram gets at most one sample per feature per process.
void RecordFeatureAccess(const Feature& feature) {
  if (SetBitOnce(feature.bookkeeping, Feature::kFirstQueryRecorded)) {
    RecordHistogramSparse("Variations.FeatureAccess",
                          FeatureNameSample(feature));
  }
  // There never is a feature list, so every query counts as an early one.
  if (SetBitOnce(feature.bookkeeping, Feature::kQueriedWithoutFeatureList)) {
    RecordHistogramSparse("Variations.FeatureAccessEarly",
                          FeatureNameSample(feature));
  }
}

}  // namespace

bool IsFeatureEnabled(const Feature& feature) {
  RecordFeatureAccess(feature);
  // A test's scope is the only override there is.
  if (std::optional<bool> state =
          ScopedFeatureStateForTesting::StateOf(feature.name)) {
    return *state;
  }
  return feature.default_state == FEATURE_ENABLED_BY_DEFAULT;
}

const FeatureList* CurrentFeatureList() { return nullptr; }

FieldTrial* FeatureAssociatedTrial(const Feature& feature) {
  for (const ScopedFeatureParamsForTesting* scope =
           g_innermost_test_params.load();
       scope != nullptr; scope = scope->outer_) {
    if (&scope->feature_ == &feature) return scope->trial_;
  }
  return nullptr;
}

bool FeatureListAltFlag() {
  static constexpr bool kAltFlag = false;
  return kAltFlag;
}

namespace {

// A trial named after the feature, unique per scope, whose default group
// has `params`.
FieldTrial* MakeTestTrial(const Feature& feature, FeatureParams params) {
  static std::atomic<int> next_scope{0};
  const std::string trial_name = std::string(feature.name) + "TestTrial" +
                                 std::to_string(next_scope.fetch_add(1));
  constexpr char kGroup[] = "TestGroup";
  // The scope counter makes the trial name new each time, so the pair is
  // never already associated.
  (void)FieldTrialParamRegistry::Associate(trial_name, kGroup,
                                           std::move(params));
  auto* trial = new FieldTrial(trial_name, kGroup);
  trial->AddReference();
  return trial;
}

}  // namespace

ScopedFeatureParamsForTesting::ScopedFeatureParamsForTesting(
    const Feature& feature, FeatureParams params)
    : feature_(feature),
      trial_(MakeTestTrial(feature, std::move(params))),
      outer_(g_innermost_test_params.load()) {
  g_innermost_test_params.store(this);
}

ScopedFeatureParamsForTesting::~ScopedFeatureParamsForTesting() {
  CHECK(g_innermost_test_params.load() == this)
      << "ScopedFeatureParamsForTesting destroyed out of order";
  g_innermost_test_params.store(outer_);
  trial_->ReleaseReference();
}

}  // namespace base
