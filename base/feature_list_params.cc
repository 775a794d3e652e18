/*
 * Turns the text of a feature's parameter into a typed value. The numeric, bool and duration
 * readers go through ReadParam, which chooses between parsed value and default and reports bad
 * text; each supplies a parser, a type name and its default as text. Strings take a separate path,
 * because they have nothing to parse and must tell an empty value from an absent one. The record
 * getters check the record, then call the reader for its type with the record's name and default.
 */
#include "base/feature_list_params.h"

#include <limits>
#include <optional>

#include "base/check.h"
#include "base/metrics/field_trial_params.h"
#include "base/strings/string_number_conversions.h"
#include "base/time/duration_text.h"

namespace base {

// The extern declaration in the header gives this const object external linkage; constinit makes
// it ready before any dynamic initializer runs.
constinit const Feature kFeatureParamWithCache{"FeatureParamWithCache",
                                               FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Parses the parameter's text with `parse` (text -> optional<T>). An empty
// text gives the default silently; one that does not parse is reported.
template <typename T, typename Parse>
T ReadParam(const Feature& feature, std::string_view name, T default_value,
            std::string_view type_text, std::string_view default_text,
            Parse parse) {
  const std::string text = GetFeatureParamValue(feature, name);
  // Absent and present-but-empty look the same here, since both arrive as an empty text.
  if (text.empty()) return default_value;
  std::optional<T> value = parse(text);
  if (!value) {
    FieldTrialParams::LogInvalidValue(feature, type_text, name, text,
                                      default_text);
    return default_value;
  }
  return *value;
}

std::optional<int32_t> ParseInt(std::string_view text) {
  int32_t value;
  if (!ParseDecimalInt32(text, &value)) return std::nullopt;
  return value;
}

}  // namespace

bool ReadFeatureParamBool(const Feature& feature, std::string_view name,
                          bool default_value) {
  return ReadParam(feature, name, default_value, "a bool",
                   default_value ? "true" : "false",
                   [](std::string_view text) -> std::optional<bool> {
                     // The match is exact, so "TRUE" and "true " count as invalid.
                     if (text == "true") return true;
                     if (text == "false") return false;
                     return std::nullopt;
                   });
}

int32_t ReadFeatureParamInt(const Feature& feature, std::string_view name,
                            int32_t default_value) {
  // The formatted default is a temporary that lives until the call returns, long enough for the
  // string_view parameter.
  return ReadParam(feature, name, default_value, "an int",
                   FormatDecimal(default_value), &ParseInt);
}

double ReadFeatureParamDouble(const Feature& feature, std::string_view name,
                              double default_value) {
  return ReadParam(feature, name, default_value, "a double",
                   FormatDouble(default_value),
                   [](std::string_view text) -> std::optional<double> {
                     double value;
                     if (!ParseDouble(text, &value)) return std::nullopt;
                     return value;
                   });
}

std::string ReadFeatureParamString(const Feature& feature,
                                   std::string_view name,
                                   std::string_view default_value) {
  return FindFeatureParamValue(feature, name)
      .value_or(std::string(default_value));
}

TimeDelta ReadFeatureParamTimeDelta(const Feature& feature,
                                    std::string_view name,
                                    TimeDelta default_value) {
  // Reports show the default in seconds: 1500 ms becomes "1.5 s".
  return ReadParam(feature, name, default_value, "a base::TimeDelta",
                   FormatDouble(default_value.InSecondsF()) + " s",
                   [](std::string_view text) -> std::optional<TimeDelta> {
                     return ParseDurationText(text);
                   });
}

bool GetFeatureParamBool(const FeatureParam<bool>& param) {
  // Building a std::string from a null pointer is undefined, so the check has to come first; the
  // other record getters do the same.
  CHECK(param.name != nullptr);
  return ReadFeatureParamBool(*param.feature, std::string(param.name),
                              param.default_value);
}

int32_t GetFeatureParamInt(const FeatureParam<int32_t>& param) {
  CHECK(param.name != nullptr);
  return ReadFeatureParamInt(*param.feature, std::string(param.name),
                             param.default_value);
}

size_t GetFeatureParamSize(const FeatureParam<size_t>& param) {
  CHECK(param.name != nullptr);
  // The value is read as an int32, so a larger default would not survive the cast below.
  CHECK_LE(param.default_value,
           static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  const int32_t default_value = static_cast<int32_t>(param.default_value);
  const int32_t value =
      ReadFeatureParamInt(*param.feature, std::string(param.name),
                          default_value);
  // A size cannot hold a negative text's value: the default, reported.
  if (value < 0) {
    // A text such as "-1" is a valid int and passes ReadParam unreported, so the report is made
    // here, with the number formatted back to text. A text too big for an int32 was already
    // reported by ReadParam and came back as the non-negative default, so it is not reported
    // twice.
    FieldTrialParams::LogInvalidValue(*param.feature, "an int", param.name,
                                      FormatDecimal(value),
                                      FormatDecimal(default_value));
    return param.default_value;
  }
  return static_cast<size_t>(value);
}

double GetFeatureParamDouble(const FeatureParam<double>& param) {
  CHECK(param.name != nullptr);
  return ReadFeatureParamDouble(*param.feature, std::string(param.name),
                                param.default_value);
}

std::string GetFeatureParamString(const FeatureParam<std::string>& param) {
  CHECK(param.name != nullptr);
  // A null default stands for the empty text, as a string_view cannot be built from null.
  return ReadFeatureParamString(*param.feature, std::string(param.name),
                                param.default_value ? param.default_value : "");
}

TimeDelta GetFeatureParamTimeDelta(const FeatureParam<TimeDelta>& param) {
  CHECK(param.name != nullptr);
  return ReadFeatureParamTimeDelta(*param.feature, std::string(param.name),
                                   param.default_value);
}

}  // namespace base
