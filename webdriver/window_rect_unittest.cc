/*
 * Checks the parsing of rect requests and the building of rect values by comparing the
 * dictionaries as JSON text. Expected JSON lists its keys alphabetically, whatever order the input
 * had.
 */
#include "webdriver/window_rect.h"

#include <string>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// The limits are tested from both sides: -2147483648 and 2147483647 pass, while -2147483649 and
// 2147483648 fail, and a size may be 0 but not -1. Fractions are cut towards zero, so -10.9 gives
// -10. Half a pair or a null half gives no request but no error either.
TEST(WindowRectTest, Requests) {
  struct Case {
    const char* params;
    const char* result;  // the bounds request, or the error message
  } cases[] = {
      {R"({"x": 10, "y": 20})", R"({"x":10,"y":20})"},
      {R"({"width": 800})", "{}"},
      {R"({"width": 800.7, "height": 600.2})", R"({"height":600,"width":800})"},
      {R"({"x": -2147483648, "y": 0})", R"({"x":-2147483648,"y":0})"},
      {R"({"x": -10.9, "y": 0.5})", R"({"x":-10,"y":0})"},
      {R"({"width": 2147483647, "height": 0})",
       R"({"height":0,"width":2147483647})"},
      {R"({"x": null, "y": 5})", "{}"},
      {R"({"x": 1, "y": 2, "width": 3, "height": 4, "extra": "z"})",
       R"({"height":4,"width":3,"x":1,"y":2})"},
      {R"({})", "{}"},
      {R"({"x": 2147483648, "y": 0})", "invalid argument: 'x' out of range"},
      {R"({"x": 0, "y": -2147483649})", "invalid argument: 'y' out of range"},
      {R"({"width": -1, "height": 10})",
       "invalid argument: 'width' out of range"},
      {R"({"width": 1, "height": 2147483648})",
       "invalid argument: 'height' out of range"},
      {R"({"x": "10"})", "invalid argument: 'x' must be a number"},
      {R"({"x": true})", "invalid argument: 'x' must be a number"},
      // Checked in the order x, y, width, height; a lone value still is.
      {R"({"height": "a", "y": []})", "invalid argument: 'y' must be a number"},
      {R"({"width": {}})", "invalid argument: 'width' must be a number"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.params);
    std::optional<base::DictValue> params =
        base::JsonReadDict(test.params, base::JSON_READ_STRICT);
    // A row with malformed JSON stops the test here, before the empty optional is dereferenced.
    ASSERT_TRUE(params);
    base::DictValue bounds;
    // A leftover key shows that a successful parse replaces the output rather than adding to it;
    // even the rows expecting {} would fail if it survived.
    base::DictSetInt(bounds, "stale", 1);
    CommandStatus status = ParseWindowRectRequest(*params, &bounds);
    // The table does not mark which rows should fail. A row that takes the wrong branch still
    // fails, because JSON text and an error message do not match.
    if (status.IsError()) {
      EXPECT_EQ(kInvalidArgument, status.code());
      EXPECT_EQ(test.result, status.message());
      continue;
    }
    EXPECT_EQ(test.result,
              base::JsonWriteToString(base::JSON_MAX_DEPTH, bounds).value());
  }
}

// A negative x goes through unchanged, as building the value applies no range check.
TEST(WindowRectTest, RectValue) {
  EXPECT_EQ(R"({"height":4,"width":3,"x":-1,"y":2})",
            base::JsonWriteToString(base::JSON_MAX_DEPTH,
                                    MakeWindowRectValue(-1, 2, 3, 4))
                .value());
}

}  // namespace
}  // namespace webdriver
