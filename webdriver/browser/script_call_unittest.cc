#include "webdriver/browser/script_call.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    TextPieces text;
    ASSERT_TRUE(BuildFunctionCallText(c.function, *c.args, c.w3c, c.context_id,
                                      *c.call_args, "group-7", &text)
                    .IsOk());
    EXPECT_EQ(*expected, text.Join()) << c.function.substr(0, 40);
  }
}

// The wrapper's and a page script's escaped texts are kept once for the
// process: every call refers to the same text instead of escaping or
// copying it again, whether the page script is passed where it lies or as
// a copy; other text is the call's own.
TEST(ScriptCallTest, PageScriptsGoInAsTheirTextsEscapedOnce) {
  base::ListValue no_args;
  // Each piece of a call as where it lies and its text.
  auto build = [&](const std::string& function) {
    TextPieces text;
    EXPECT_TRUE(BuildFunctionCallText(function, no_args, true, "ctx", no_args,
                                      "", &text)
                    .IsOk());
    std::vector<std::pair<const char*, std::string>> pieces;
    for (std::string_view piece : text.Pieces())
      pieces.emplace_back(piece.data(), std::string(piece));
    return pieces;
  };
  const std::string escaped_find = base::JsonEscapeString(js::kFindElement);
  const std::string escaped_wrapper = base::JsonEscapeString(js::kCallFunction);
  // Without the quotes.
  auto lasting = [](const std::vector<std::pair<const char*, std::string>>& pieces,
                    const std::string& quoted) -> const char* {
    for (const auto& [where, text] : pieces)
      if (text == quoted.substr(1, quoted.size() - 2)) return where;
    return nullptr;
  };
  const auto first = build(std::string(js::kFindElement));
  const auto second = build(std::string(js::kFindElement));
  for (const std::string* quoted : {&escaped_find, &escaped_wrapper}) {
    const char* where = lasting(first, *quoted);
    ASSERT_NE(nullptr, where);
    EXPECT_EQ(where, lasting(second, *quoted));
  }
  // A user's script is escaped into the call's own text.
  const std::string user = "function() { return js_user_text_1; }";
  const auto user_call = build(user);
  EXPECT_EQ(nullptr, lasting(user_call, base::JsonEscapeString(user)));
  EXPECT_NE(nullptr, lasting(user_call, escaped_wrapper));
}

}  // namespace
}  // namespace webdriver
