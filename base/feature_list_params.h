// Typed parameters attached to a feature.
//
//   constinit const base::FeatureParam<base::TimeDelta> kMaxDelay{
//       &kAddTaskLeeway, "max_precise_delay", base::TimeDelta::FromMilliseconds(36),
//       BASE_FEATURE_PARAM_CACHING_GETTER(base::TimeDelta)};
//   base::TimeDelta delay = base::CachedFeatureParamValue(kMaxDelay);
//
// A parameter's text comes from the field trial that controls its feature
// (FeatureAssociatedTrial, metrics/field_trial_params.h). No field trial exists
// in this program, so every parameter answers its default; tests attach
// parameters with ScopedFeatureParamsForTesting.

#ifndef BASE_FEATURE_LIST_PARAMS_H_
#define BASE_FEATURE_LIST_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/feature_list.h"
#include "base/time/time.h"

namespace base {

// Enabled by default: parameters with a caching getter read their value once.
extern const Feature kFeatureParamWithCache;

// The uncached readers: the parameter `name` of `feature`'s field trial,
// parsed; `default_value` when the feature is off or the parameter absent or
// empty, and (after FieldTrialParams::LogInvalidValue) when it does not
// parse. Bool takes exactly "true" or "false"; int32 and double take whole
// decimal texts; TimeDelta takes duration texts such as "36ms". The string
// reader returns a present value even when it is empty.
bool ReadFeatureParamBool(const Feature& feature, std::string_view name,
                          bool default_value);
int32_t ReadFeatureParamInt(const Feature& feature, std::string_view name,
                            int32_t default_value);
double ReadFeatureParamDouble(const Feature& feature, std::string_view name,
                              double default_value);
std::string ReadFeatureParamString(const Feature& feature,
                                   std::string_view name,
                                   std::string_view default_value);
TimeDelta ReadFeatureParamTimeDelta(const Feature& feature,
                                    std::string_view name,
                                    TimeDelta default_value);

// A parameter record, defined with static storage next to its feature.
// T is one of bool, int32_t, size_t, double, std::string, TimeDelta.
template <typename T>
struct FeatureParam {
  // Text parameters keep their default as static text.
  using DefaultType =
      std::conditional_t<std::is_same_v<T, std::string>, const char*, T>;
  using CachingGetter = T (*)(const FeatureParam&);

  const Feature* feature;
  const char* name;
  DefaultType default_value;
  // Null when the value is not cached. See BASE_FEATURE_PARAM_CACHING_GETTER.
  CachingGetter caching_getter = nullptr;
};

// The record getters: the uncached reader with the record's name and
// default. A size parameter reads as an int; its default must fit a
// non-negative int32 (fatal check) and a negative text gives the default.
bool GetFeatureParamBool(const FeatureParam<bool>& param);
int32_t GetFeatureParamInt(const FeatureParam<int32_t>& param);
size_t GetFeatureParamSize(const FeatureParam<size_t>& param);
double GetFeatureParamDouble(const FeatureParam<double>& param);
std::string GetFeatureParamString(const FeatureParam<std::string>& param);
TimeDelta GetFeatureParamTimeDelta(const FeatureParam<TimeDelta>& param);

// The uncached getter for `param`'s type.
inline bool ReadFeatureParam(const FeatureParam<bool>& param) {
  return GetFeatureParamBool(param);
}
inline int32_t ReadFeatureParam(const FeatureParam<int32_t>& param) {
  return GetFeatureParamInt(param);
}
inline size_t ReadFeatureParam(const FeatureParam<size_t>& param) {
  return GetFeatureParamSize(param);
}
inline double ReadFeatureParam(const FeatureParam<double>& param) {
  return GetFeatureParamDouble(param);
}
inline std::string ReadFeatureParam(const FeatureParam<std::string>& param) {
  return GetFeatureParamString(param);
}
inline TimeDelta ReadFeatureParam(const FeatureParam<TimeDelta>& param) {
  return GetFeatureParamTimeDelta(param);
}

// The parameter's value: from its caching getter when it has one and the
// feature "FeatureParamWithCache" is enabled, else from the uncached reader.
template <typename T>
T CachedFeatureParamValue(const FeatureParam<T>& param) {
  if (IsFeatureEnabled(kFeatureParamWithCache) &&
      param.caching_getter != nullptr) {
    return param.caching_getter(param);
  }
  return ReadFeatureParam(param);
}

// A caching getter for one parameter record of type T: reads the value on
// first use and keeps it for the life of the process. Each expansion is a
// distinct function with its own cached value, so use one per record.
#define BASE_FEATURE_PARAM_CACHING_GETTER(T)              \
  [](const ::base::FeatureParam<T>& param) -> T {         \
    static const T cached = ::base::ReadFeatureParam(param); \
    return cached;                                        \
  }

}  // namespace base

#endif  // BASE_FEATURE_LIST_PARAMS_H_
