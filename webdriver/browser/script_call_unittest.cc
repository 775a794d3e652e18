#include "webdriver/browser/script_call.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json_reader.h"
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

base::ListValue ParseList(std::string_view json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value && base::ValueGetIfList(*value)) << json;
  if (!value || !base::ValueGetIfList(*value)) return base::ListValue();
  return base::ListClone(*base::ValueGetIfList(*value));
}

// A script literal with the key "__proto__" would set the object's
// prototype and lose the member, so such keys go in computed, at any depth;
// the same text inside a string stays as it is. Both forms agree.
TEST(ScriptCallTest, ArgumentMembersNamedProtoStayMembers) {
  const base::ListValue args = ParseList(
      R"([{"__proto__":{"a":1},"b":"\"__proto__\":","c":[{"__proto__":null}],)"
      R"("d":"\\","e":{"x__proto__":2}}])");
  const std::string literal =
      R"([{["__proto__"]:{"a":1},"b":"\"__proto__\":","c":[{["__proto__"]:null}],)"
      R"("d":"\\","e":{"x__proto__":2}}])";
  base::ListValue no_args;
  base::DictValue params;
  ASSERT_TRUE(
      BuildFunctionCall("f", args, true, "", no_args, "", &params).IsOk());
  const std::string* declaration =
      base::DictFindString(params, "functionDeclaration");
  ASSERT_TRUE(declaration);
  EXPECT_NE(std::string::npos, declaration->find(", " + literal + ", true"));
  TextPieces text;
  ASSERT_TRUE(
      BuildFunctionCallText("f", args, true, "", no_args, "", &text).IsOk());
  EXPECT_EQ(*base::JsonWriteToString(200, params), text.Join());
}

// A node or window named twice in a result is serialised once with its
// value; the second mention carries only the weak reference number and
// becomes a copy of the first. A number nothing carries fails.
TEST(ScriptCallTest, RepeatedNodesAndWindowsResolveToTheirFirstMention) {
  struct Case {
    const char* nodes;
    const char* resolved;  // empty: the call fails
  } cases[] = {
      {R"([{"type":"window","weakLocalObjectReference":1,"value":{"context":"F1"}},)"
       R"({"type":"window","weakLocalObjectReference":1}])",
       R"([{"type":"window","value":{"context":"F1"},"weakLocalObjectReference":1},)"
       R"({"type":"window","value":{"context":"F1"},"weakLocalObjectReference":1}])"},
      {R"([{"type":"node","weakLocalObjectReference":2,"value":{"backendNodeId":4}},)"
       R"({"type":"window","weakLocalObjectReference":3,"value":{"context":"F1"}},)"
       R"({"type":"window","weakLocalObjectReference":3},)"
       R"({"type":"node","weakLocalObjectReference":2}])",
       R"([{"type":"node","value":{"backendNodeId":4},"weakLocalObjectReference":2},)"
       R"({"type":"window","value":{"context":"F1"},"weakLocalObjectReference":3},)"
       R"({"type":"window","value":{"context":"F1"},"weakLocalObjectReference":3},)"
       R"({"type":"node","value":{"backendNodeId":4},"weakLocalObjectReference":2}])"},
      {R"([{"type":"window","weakLocalObjectReference":5}])", ""},
  };
  for (const Case& c : cases) {
    // The wrapper's answer, then the nodes.
    base::ListValue deep =
        ParseList(R"([{"value":"{\"status\":0,\"value\":[0,1]}"},)" +
                  std::string(c.nodes + 1));
    base::DictValue reply;
    reply.SetDict("result",
                  base::DictValue().SetDict(
                      "deepSerializedValue",
                      base::DictValue().SetList("value", std::move(deep))));
    std::optional<base::Value> result;
    base::ListValue nodes;
    CommandStatus status = ReadFunctionCallReply(reply, &result, &nodes);
    if (*c.resolved == '\0') {
      EXPECT_EQ("unknown error: Unable to resolve weakLocalObjectReference=5",
                status.message());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(c.resolved, *base::JsonWriteToString(200, nodes));
  }
}

}  // namespace
}  // namespace webdriver
