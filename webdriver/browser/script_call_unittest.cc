#include "webdriver/browser/script_call.h"

#include <optional>
#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "webdriver/js/page_scripts.h"

namespace webdriver {
namespace {

// The text form must be exactly what the writer gives for the parameter
// tree, so that the browser receives the same message either way: page
// scripts (escaped once and kept), user scripts with characters the escaper
// rewrites, with and without a context and object references.
TEST(ScriptCallTest, TextFormIsTheWrittenTree) {
  base::ListValue element_args;
  element_args.AppendDict(base::DictValue().SetString("css selector", "#a\"<b>"));
  base::ListValue no_args;
  base::ListValue call_args;
  call_args.AppendDict(base::DictValue().SetString("objectId", "1.2.3"));
  struct Case {
    std::string function;
    const base::ListValue* args;
    bool w3c;
    std::string context_id;
    const base::ListValue* call_args;
  } cases[] = {
      {std::string(js::kFindElement), &element_args, true, "ctx-1", &no_args},
      {std::string(js::kFindElements), &element_args, false, "", &call_args},
      {"function() { return \"</script>\\n\t\u2028\x01\"; }", &no_args, true,
       "ctx\"2", &call_args},
      {"", &no_args, false, "", &no_args},
  };
  for (const Case& c : cases) {
    base::DictValue params;
    ASSERT_TRUE(BuildFunctionCall(c.function, *c.args, c.w3c, c.context_id,
                                  *c.call_args, "group-7", &params)
                    .IsOk());
    std::optional<std::string> expected = base::JsonWriteToString(200, params);
    ASSERT_TRUE(expected);
    std::string text = "left over";
    ASSERT_TRUE(BuildFunctionCallText(c.function, *c.args, c.w3c, c.context_id,
                                      *c.call_args, "group-7", &text)
                    .IsOk());
    EXPECT_EQ(*expected, text) << c.function.substr(0, 40);
  }
}

}  // namespace
}  // namespace webdriver
