#include "webdriver/print_options.h"

#include <string>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;

TEST(PrintOptionsTest, DefaultsAndConversions) {
  struct Case {
    const char* params;
    const char* check;  // a path of the browser parameters
    const char* value;  // its JSON text
  } cases[] = {
      {"{}", "landscape", "false"},
      {"{}", "scale", "1.0"},
      {"{}", "printBackground", "false"},
      {"{}", "paperWidth", "8.5"},
      {"{}", "paperHeight", "11.0"},
      {"{}", "marginTop", "0.39370078740157477"},
      {"{}", "marginRight", "0.39370078740157477"},
      {"{}", "preferCSSPageSize", "false"},
      {"{}", "pageRanges", R"("")"},
      {"{}", "transferMode", R"("ReturnAsBase64")"},
      {R"({"orientation": "landscape"})", "landscape", "true"},
      {R"({"orientation": "portrait"})", "landscape", "false"},
      {R"({"scale": 0.1})", "scale", "0.1"},
      {R"({"scale": 2})", "scale", "2.0"},
      {R"({"background": true})", "printBackground", "true"},
      {R"({"page": {"width": 2.54}})", "paperWidth", "1.0"},
      {R"({"page": {"width": 2.54}})", "paperHeight", "11.0"},
      {R"({"page": {"width": 0, "height": 5.08}})", "paperHeight", "2.0"},
      {R"({"margin": {"left": 0, "bottom": 25.4}})", "marginLeft", "0.0"},
      {R"({"margin": {"left": 0, "bottom": 25.4}})", "marginBottom", "10.0"},
      {R"({"shrinkToFit": false})", "preferCSSPageSize", "true"},
      {R"({"pageRanges": [1, "3-5", 8]})", "pageRanges", R"("1,3-5,8")"},
      {R"({"pageRanges": [0, " 2 - "]})", "pageRanges", R"("0, 2 - ")"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.params << " " << test.check);
    PrintOptions options;
    CommandStatus status = ParsePrintOptions(Dict(test.params), &options);
    ASSERT_TRUE(status.IsOk()) << status.message();
    base::DictValue params = MakePrintParams(options);
    EXPECT_EQ(12u, base::DictSize(params));
    const base::Value* value = base::DictFind(params, test.check);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(test.value,
              base::JsonWriteToString(base::JSON_MAX_DEPTH, *value).value());
  }
}

TEST(PrintOptionsTest, ErrorsInCheckOrder) {
  struct Case {
    const char* params;
    const char* message;
  } cases[] = {
      {R"({"orientation": 1})", "'orientation' must be a string"},
      {R"({"orientation": "Landscape"})",
       "'orientation' must be 'portrait' or 'landscape'"},
      {R"({"scale": "1"})", "'scale' must be a double"},
      {R"({"scale": 0.09})", "'scale' must not be < 0.1 or > 2"},
      {R"({"scale": 2.01})", "'scale' must not be < 0.1 or > 2"},
      {R"({"background": "yes", "scale": 5})", "'scale' must not be < 0.1 or > 2"},
      {R"({"background": "yes"})", "'background' must be a boolean"},
      {R"({"page": 1})", "'page' must be an object"},
      {R"({"page": {"width": -1}})", "'page.width' must not be less than 0"},
      {R"({"page": {"width": "10"}})", "'page.width' must be a double"},
      {R"({"page": {"height": null}})", "'page.height' must be a double"},
      {R"({"margin": []})", "'margin' must be an object"},
      {R"({"margin": {"left": "x", "top": -1}})",
       "'margin.top' must not be less than 0"},
      {R"({"margin": {"left": "x"}})", "'margin.left' must be a double"},
      {R"({"margin": {"right": -0.01}})",
       "'margin.right' must not be less than 0"},
      {R"({"shrinkToFit": "no"})", "'shrinkToFit' must be a boolean"},
      {R"({"pageRanges": "1-2"})", "'pageRanges' must be an array"},
      {R"({"pageRanges": [-1]})",
       "a Number entry in 'pageRanges' must not be less than 0"},
      {R"({"pageRanges": [1.5]})",
       "an entry in 'pageRanges' must be a Number or String"},
      {R"({"pageRanges": [true]})",
       "an entry in 'pageRanges' must be a Number or String"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.params);
    PrintOptions options;
    options.scale = 42;
    CommandStatus status = ParsePrintOptions(Dict(test.params), &options);
    EXPECT_EQ(kInvalidArgument, status.code());
    EXPECT_EQ(std::string("invalid argument: ") + test.message,
              status.message());
    EXPECT_EQ(42, options.scale);  // untouched on failure
  }
}

}  // namespace
}  // namespace webdriver
