#ifndef WEBDRIVER_PRINT_OPTIONS_H_
#define WEBDRIVER_PRINT_OPTIONS_H_

// The options of the W3C Print command: checked in a fixed order (the first
// failure, code 61, decides), converted from centimetres to inches, and
// turned into the browser's PDF rendering parameters.

#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct PrintOptions {
  bool landscape = false;
  double scale = 1.0;
  bool print_background = false;
  double paper_width = 8.5;  // inches (21.59 cm)
  double paper_height = 11.0;
  double margin_top = 1 / 2.54;  // 1 cm
  double margin_bottom = 1 / 2.54;
  double margin_left = 1 / 2.54;
  double margin_right = 1 / 2.54;
  bool shrink_to_fit = true;
  std::string page_ranges;  // entries joined with ","
};

CommandStatus ParsePrintOptions(const base::DictValue& params,
                                PrintOptions* options);

// The parameters of the browser's PDF rendering.
base::DictValue MakePrintParams(const PrintOptions& options);

// `*flag` = the boolean under `key`, else `default_value` when absent.
CommandStatus ParseOptionalBoolParam(const base::DictValue& params,
                                     const char* key, bool default_value,
                                     bool* flag);

// `*inches` = the centimetres under `parent_name`.`key` / 2.54, unchanged
// when absent.
CommandStatus ParsePrintDimension(const base::DictValue& parent,
                                  const char* parent_name, const char* key,
                                  double* inches);

}  // namespace webdriver

#endif  // WEBDRIVER_PRINT_OPTIONS_H_
