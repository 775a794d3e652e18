#include "webdriver/print_options.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/strings/string_number_conversions.h"

namespace webdriver {
namespace {

constexpr double kCentimetersPerInch = 2.54;
constexpr double kMinScale = 0.1;
constexpr double kMaxScale = 2.0;

CommandStatus ParseOrientation(const base::DictValue& params,
                               bool* landscape) {
  const base::Value* value = base::DictFind(params, "orientation");
  *landscape = false;
  if (!value) return CommandStatus();
  const std::string* text = base::ValueGetIfString(*value);
  if (!text)
    return CommandStatus::InvalidArgument("'orientation' must be a string");
  if (*text != "portrait" && *text != "landscape")
    return CommandStatus::InvalidArgument(
        "'orientation' must be 'portrait' or 'landscape'");
  *landscape = *text == "landscape";
  return CommandStatus();
}

CommandStatus ParseScale(const base::DictValue& params, double* scale) {
  const base::Value* value = base::DictFind(params, "scale");
  *scale = 1.0;
  if (!value) return CommandStatus();
  std::optional<double> number = base::ValueGetIfDouble(*value);
  if (!number)
    return CommandStatus::InvalidArgument("'scale' must be a double");
  if (*number < kMinScale || *number > kMaxScale)
    return CommandStatus::InvalidArgument("'scale' must not be < 0.1 or > 2");
  *scale = *number;
  return CommandStatus();
}

// The object under `name`, null when absent; code 61 when not an object.
CommandStatus FindOptionalObject(const base::DictValue& params,
                                 const char* name,
                                 const base::DictValue** object) {
  *object = nullptr;
  const base::Value* value = base::DictFind(params, name);
  if (!value) return CommandStatus();
  *object = base::ValueGetIfDict(*value);
  if (!*object)
    return CommandStatus::InvalidArgument(std::string("'") + name +
                                          "' must be an object");
  return CommandStatus();
}

CommandStatus ParsePageRanges(const base::DictValue& params,
                              std::string* ranges) {
  ranges->clear();
  const base::Value* value = base::DictFind(params, "pageRanges");
  if (!value) return CommandStatus();
  const base::ListValue* list = base::ValueGetIfList(*value);
  if (!list)
    return CommandStatus::InvalidArgument("'pageRanges' must be an array");
  for (const base::Value& entry : *list) {
    std::string text;
    if (const std::string* range = base::ValueGetIfString(entry)) {
      text = *range;
    } else if (entry.kind() == base::ValueKind::kInt) {
      const int32_t page = base::ValueGetInt(entry);
      if (page < 0)
        return CommandStatus::InvalidArgument(
            "a Number entry in 'pageRanges' must not be less than 0");
      text = base::FormatDecimal(page);
    } else {
      return CommandStatus::InvalidArgument(
          "an entry in 'pageRanges' must be a Number or String");
    }
    if (!ranges->empty()) *ranges += ',';
    *ranges += text;
  }
  return CommandStatus();
}

}  // namespace

CommandStatus ParseOptionalBoolParam(const base::DictValue& params,
                                     const char* key, bool default_value,
                                     bool* flag) {
  *flag = default_value;
  const base::Value* value = base::DictFind(params, key);
  if (!value) return CommandStatus();
  std::optional<bool> result = base::ValueGetIfBool(*value);
  if (!result)
    return CommandStatus::InvalidArgument(std::string("'") + key +
                                          "' must be a boolean");
  *flag = *result;
  return CommandStatus();
}

CommandStatus ParsePrintDimension(const base::DictValue& parent,
                                  const char* parent_name, const char* key,
                                  double* inches) {
  const base::Value* value = base::DictFind(parent, key);
  if (!value) return CommandStatus();
  const std::string name = std::string("'") + parent_name + "." + key + "'";
  std::optional<double> centimeters = base::ValueGetIfDouble(*value);
  if (!centimeters)
    return CommandStatus::InvalidArgument(name + " must be a double");
  const double result = *centimeters / kCentimetersPerInch;
  if (result < 0)
    return CommandStatus::InvalidArgument(name + " must not be less than 0");
  *inches = result;
  return CommandStatus();
}

CommandStatus ParsePrintOptions(const base::DictValue& params,
                                PrintOptions* result) {
  PrintOptions options;
  CommandStatus status = ParseOrientation(params, &options.landscape);
  if (status.IsOk()) status = ParseScale(params, &options.scale);
  if (status.IsOk())
    status = ParseOptionalBoolParam(params, "background", false,
                                    &options.print_background);
  if (status.IsError()) return status;

  const base::DictValue* page = nullptr;
  status = FindOptionalObject(params, "page", &page);
  if (status.IsOk() && page) {
    status = ParsePrintDimension(*page, "page", "width", &options.paper_width);
    if (status.IsOk())
      status =
          ParsePrintDimension(*page, "page", "height", &options.paper_height);
  }
  if (status.IsError()) return status;

  const base::DictValue* margin = nullptr;
  status = FindOptionalObject(params, "margin", &margin);
  if (status.IsOk() && margin) {
    struct {
      const char* key;
      double* inches;
    } margins[] = {{"top", &options.margin_top},
                   {"bottom", &options.margin_bottom},
                   {"left", &options.margin_left},
                   {"right", &options.margin_right}};
    for (const auto& side : margins) {
      status = ParsePrintDimension(*margin, "margin", side.key, side.inches);
      if (status.IsError()) break;
    }
  }
  if (status.IsError()) return status;

  status = ParseOptionalBoolParam(params, "shrinkToFit", true,
                                  &options.shrink_to_fit);
  if (status.IsOk()) status = ParsePageRanges(params, &options.page_ranges);
  if (status.IsError()) return status;
  *result = std::move(options);
  return CommandStatus();
}

base::DictValue MakePrintParams(const PrintOptions& options) {
  base::DictValue params;
  base::DictSetBool(params, "landscape", options.landscape);
  base::DictSetDouble(params, "scale", options.scale);
  base::DictSetBool(params, "printBackground", options.print_background);
  base::DictSetDouble(params, "paperWidth", options.paper_width);
  base::DictSetDouble(params, "paperHeight", options.paper_height);
  base::DictSetDouble(params, "marginTop", options.margin_top);
  base::DictSetDouble(params, "marginBottom", options.margin_bottom);
  base::DictSetDouble(params, "marginLeft", options.margin_left);
  base::DictSetDouble(params, "marginRight", options.margin_right);
  base::DictSetBool(params, "preferCSSPageSize", !options.shrink_to_fit);
  base::DictSetString(params, "pageRanges", options.page_ranges);
  base::DictSetString(params, "transferMode", "ReturnAsBase64");
  return params;
}

}  // namespace webdriver
