#include "base/feature_list_params.h"

#include <limits>
#include <optional>

#include "base/check.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "base/time/duration_text.h"

namespace base {

constinit const Feature kFeatureParamWithCache{"FeatureParamWithCache",
                                               FEATURE_ENABLED_BY_DEFAULT};

namespace {

// The parameter's text, or nothing when the feature has no trial or the trial
// lacks the parameter.
std::optional<std::string_view> FindParam(const Feature& feature,
                                          std::string_view name) {
  const FeatureParams* params = FeatureAssociatedTrial(feature);
  if (params == nullptr) return std::nullopt;
  const auto it = params->find(name);
  if (it == params->end()) return std::nullopt;
  return std::string_view(it->second);
}

void LogUnparsable(const Feature& feature, std::string_view name,
                   std::string_view text, std::string_view type) {
  LOG(WARNING) << "Failed to parse the parameter \"" << name
               << "\" of the feature \"" << feature.name << "\" with value \""
               << text << "\" as " << type << "; using its default";
}

// Looks the parameter up and parses it with `parse` (text -> optional<T>).
template <typename T, typename Parse>
T ReadParam(const Feature& feature, std::string_view name, T default_value,
            std::string_view type, Parse parse) {
  const std::optional<std::string_view> text = FindParam(feature, name);
  if (!text) return default_value;
  std::optional<T> value = parse(*text);
  if (!value) {
    LogUnparsable(feature, name, *text, type);
    return default_value;
  }
  return *value;
}

}  // namespace

bool ReadFeatureParamBool(const Feature& feature, std::string_view name,
                          bool default_value) {
  return ReadParam(feature, name, default_value, "a boolean",
                   [](std::string_view text) -> std::optional<bool> {
                     if (text == "true") return true;
                     if (text == "false") return false;
                     return std::nullopt;
                   });
}

int32_t ReadFeatureParamInt(const Feature& feature, std::string_view name,
                            int32_t default_value) {
  return ReadParam(feature, name, default_value, "an integer",
                   [](std::string_view text) -> std::optional<int32_t> {
                     int32_t value;
                     if (!ParseDecimalInt32(text, &value)) return std::nullopt;
                     return value;
                   });
}

double ReadFeatureParamDouble(const Feature& feature, std::string_view name,
                              double default_value) {
  return ReadParam(feature, name, default_value, "a double",
                   [](std::string_view text) -> std::optional<double> {
                     double value;
                     if (!ParseDouble(text, &value)) return std::nullopt;
                     return value;
                   });
}

std::string ReadFeatureParamString(const Feature& feature,
                                   std::string_view name,
                                   std::string_view default_value) {
  const std::optional<std::string_view> text = FindParam(feature, name);
  return std::string(text ? *text : default_value);
}

TimeDelta ReadFeatureParamTimeDelta(const Feature& feature,
                                    std::string_view name,
                                    TimeDelta default_value) {
  return ReadParam(feature, name, default_value, "a duration",
                   [](std::string_view text) -> std::optional<TimeDelta> {
                     return ParseDurationText(text);
                   });
}

unsigned ReadFeatureParamUnsigned(const Feature& feature,
                                  std::string_view name,
                                  unsigned default_value) {
  constexpr unsigned kMax = std::numeric_limits<int32_t>::max();
  CHECK_LE(default_value, kMax);
  const int32_t value =
      ReadFeatureParamInt(feature, name, static_cast<int32_t>(default_value));
  CHECK_GE(value, 0);
  return static_cast<unsigned>(value);
}

}  // namespace base
