/*
 * Resolves a feature's parameter text in stages: the feature must be on, its trial must have a
 * group, and the parameters come from the registry entry for that (trial, group) or, failing that,
 * from the trial's persistent block. A lookup is therefore not a pure read, because reaching the
 * parameters settles and announces the trial's group. Registry access goes through one lock, and
 * results are copied out to the caller. Texts that do not parse are reported through
 * LogInvalidValue, which takes no part in the lookup.
 */
#include "base/metrics/field_trial_params.h"

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/logging.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_number_conversions.h"

namespace base {

FieldTrialParamRegistry& FieldTrialParamRegistry::Instance() {
  // The object is left on the heap on purpose: with no destructor at exit, threads still running
  // then can go on using the registry.
  static FieldTrialParamRegistry* registry = new FieldTrialParamRegistry;
  return *registry;
}

bool FieldTrialParamRegistry::Get(FieldTrial* trial, FeatureParams* params) {
  if (trial == nullptr) return false;
  // Settles (and announces) the group before the registry lock is taken.
  const std::string group_name = trial->GroupName();
  // A registered entry wins even when its map is empty, so the block is read only when the pair
  // was never associated.
  if (GetWithoutFallback(trial->trial_name(), group_name, params)) return true;
  return FieldTrialList::ReadBlockParams(trial, params);
}

bool FieldTrialParamRegistry::GetWithoutFallback(std::string_view trial_name,
                                                 std::string_view group_name,
                                                 FeatureParams* params) {
  FieldTrialParamRegistry& registry = Instance();
  // Held until the map has been copied into *params, so the caller's copy does not depend on later
  // registrations.
  AutoLock guard(registry.lock_);
  const auto it = registry.params_.find(
      std::make_pair(std::string(trial_name), std::string(group_name)));
  if (it == registry.params_.end()) return false;
  *params = it->second;
  return true;
}

bool FieldTrialParamRegistry::Associate(std::string_view trial_name,
                                        std::string_view group_name,
                                        FeatureParams params) {
  FieldTrialParamRegistry& registry = Instance();
  AutoLock guard(registry.lock_);
  // try_emplace leaves an existing entry untouched, so the first registration of a pair stays in
  // force and a second one answers false.
  return registry.params_
      .try_emplace(std::make_pair(std::string(trial_name),
                                  std::string(group_name)),
                   std::move(params))
      .second;
}

void FieldTrialParams::LogInvalidValue(const Feature& feature,
                                       std::string_view type_text,
                                       std::string_view param_name,
                                       std::string_view value,
                                       std::string_view default_text) {
  const FieldTrial* trial = FeatureAssociatedTrial(feature);
  RecordHistogramSparse(
      "Variations.FieldTriamParamsLogInvalidValue",
      static_cast<int32_t>(Sha1NameHash(trial ? trial->trial_name() : "")));

  static CrashKeyHandle* const feature_key =
      CrashKey::Create("FieldTrialParams-feature_name", CrashKey::kSmall);
  static CrashKeyHandle* const param_key =
      CrashKey::Create("FieldTrialParams-param_name", CrashKey::kSmall);
  static CrashKeyHandle* const value_key =
      CrashKey::Create("FieldTrialParams-value", CrashKey::kSmall);
  static CrashKeyHandle* const default_key =
      CrashKey::Create("FieldTrialParams-default", CrashKey::kSmall);
  // These guards stay in scope until the function returns, so the dump at the end is taken while
  // all four are alive.
  CrashKey::ScopedSet feature_value(feature_key, feature.name);
  CrashKey::ScopedSet param_value(param_key, param_name);
  CrashKey::ScopedSet value_value(value_key, value);
  CrashKey::ScopedSet default_value(default_key, default_text);

  LOG(ERROR) << "Failed to parse field trial param " << param_name
             << " with string value " << value << " under feature "
             << feature.name << " into " << type_text
             << ". Falling back to default value of " << default_text;
  DumpWithoutCrashing(SourceLocation("LogInvalidValue", __FILE__, __LINE__),
                      TimeDelta::FromDays(1));
}

std::optional<std::string> FindFeatureParamValue(const Feature& feature,
                                                 std::string_view param_name) {
  // Checked first, so that a disabled feature never reaches Get and does not settle its trial's
  // group here.
  if (!IsFeatureEnabled(feature)) return std::nullopt;
  FeatureParams params;
  if (!FieldTrialParamRegistry::Get(FeatureAssociatedTrial(feature), &params))
    return std::nullopt;
  const auto it = params.find(param_name);
  // Only a missing name gives nullopt; a parameter set to an empty text returns an optional
  // holding "".
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string GetFeatureParamValue(const Feature& feature,
                                 std::string_view param_name) {
  return FindFeatureParamValue(feature, param_name).value_or(std::string());
}

void ReportInvalidEnumValue(const Feature& feature,
                            std::string_view param_name,
                            std::string_view value, int32_t default_value) {
  // Only the numeric value of the default is known here, so the report shows it in decimal.
  FieldTrialParams::LogInvalidValue(feature, "an enum", param_name, value,
                                    FormatDecimal(default_value));
}

}  // namespace base
