// Feature parameters from field trials: the process-wide registry of the
// parameters of each (trial, group), the lookup of a feature's parameter
// text, and the report of parameter texts that do not parse.
//
// The typed getters are in base/feature_list_params.h; they answer their
// default whenever the feature is off, the parameter is not set, or its
// text does not parse. Nothing in this program registers parameters.

#ifndef BASE_METRICS_FIELD_TRIAL_PARAMS_H_
#define BASE_METRICS_FIELD_TRIAL_PARAMS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/feature_list.h"
#include "base/synchronization/lock.h"

namespace base {

class FieldTrial;

// Created on first use, never destroyed.
class FieldTrialParamRegistry {
 public:
  // The parameters of `trial`'s group (settling and announcing the group),
  // falling back to the trial's block in persistent memory. False for a
  // null trial or when there are none.
  [[nodiscard]] static bool Get(FieldTrial* trial, FeatureParams* params);
  // The registered parameters of (trial, group) alone.
  [[nodiscard]] static bool GetWithoutFallback(std::string_view trial_name,
                                 std::string_view group_name,
                                 FeatureParams* params);
  // Registers the parameters of (trial, group); false when that pair has
  // some already.
  [[nodiscard]] static bool Associate(std::string_view trial_name,
                        std::string_view group_name, FeatureParams params);

 private:
  FieldTrialParamRegistry() = default;
  static FieldTrialParamRegistry& Instance();

  Lock lock_;
  std::map<std::pair<std::string, std::string>, FeatureParams, std::less<>>
      params_;
};

class FieldTrialParams {
 public:
  // Reports that the parameter `param_name` of `feature` holds `value`,
  // which is not `type_text` ("a bool", "an int", ...): a sparse sample of
  // the trial name's hash, crash keys, an ERROR line and a diagnostic dump
  // at most once a day.
  static void LogInvalidValue(const Feature& feature, std::string_view type_text,
                              std::string_view param_name,
                              std::string_view value,
                              std::string_view default_text);

  FieldTrialParams() = delete;
};

// The text of the parameter `param_name` of `feature`'s field trial; empty
// when the feature is off, it has no trial or no such parameter.
std::string GetFeatureParamValue(const Feature& feature,
                                 std::string_view param_name);
// As GetFeatureParamValue, but tells an absent parameter from an empty one.
std::optional<std::string> FindFeatureParamValue(const Feature& feature,
                                                 std::string_view param_name);

// For enumerated parameters whose text matches none of their values.
void ReportInvalidEnumValue(const Feature& feature,
                            std::string_view param_name, std::string_view value,
                            int32_t default_value);

}  // namespace base

#endif  // BASE_METRICS_FIELD_TRIAL_PARAMS_H_
