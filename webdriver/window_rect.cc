/*
 * Turns the client's rect parameters into a bounds request for the browser, and four integers into
 * the rect value for the client. Parsing checks all values against one table before it builds
 * anything, so on an error the caller's bounds are left as they were.
 */
#include "webdriver/window_rect.h"

#include <optional>
#include <string>

namespace webdriver {
namespace {

constexpr double kMinInt32 = -2147483648.0;
constexpr double kMaxInt32 = 2147483647.0;

struct Field {
  const char* key;
  double low;
};
// The order matters: the pairs are found by index, 0 and 1 for the position, 2 and 3 for the size,
// and the first bad value in this order is the one reported.
constexpr Field kFields[] = {
    {"x", kMinInt32}, {"y", kMinInt32}, {"width", 0}, {"height", 0}};

}  // namespace

CommandStatus ParseWindowRectRequest(const base::DictValue& params,
                                     base::DictValue* bounds) {
  std::optional<double> values[4];
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& field = kFields[i];
    const base::Value* value = base::DictFind(params, field.key);
    if (!value || value->kind() == base::ValueKind::kNone) continue;
    values[i] = base::ValueGetIfDouble(*value);
    const std::string name = std::string("'") + field.key + "'";
    if (!values[i])
      return CommandStatus::InvalidArgument(name + " must be a number");
    // Checked before the fraction is dropped, so a width of -0.5 is refused although it would
    // truncate to 0. The check also keeps the cast to int32_t below defined.
    if (*values[i] < field.low || *values[i] > kMaxInt32)
      return CommandStatus::InvalidArgument(name + " out of range");
  }
  base::DictValue request;
  for (size_t first : {0, 2}) {
    if (!values[first] || !values[first + 1]) continue;
    for (size_t i = first; i < first + 2; ++i)
      base::DictSetInt(request, kFields[i].key,
                       static_cast<int32_t>(*values[i]));
  }
  *bounds = std::move(request);
  return CommandStatus();
}

base::DictValue MakeWindowRectValue(int32_t x, int32_t y, int32_t width,
                                    int32_t height) {
  base::DictValue rect;
  base::DictSetInt(rect, "x", x);
  base::DictSetInt(rect, "y", y);
  base::DictSetInt(rect, "width", width);
  base::DictSetInt(rect, "height", height);
  return rect;
}

}  // namespace webdriver
