/*
 * Runs the find commands through their route on a scripted page and checks both ends: the status
 * code and JSON value that come back, and the arguments the page's script was handed. The scripted
 * answers are fixed, so the locator checks rest on the recorded arguments, which are compared once
 * after the loop.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/server/route_table.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// The document-wide find commands search from the document: the locator is
// the only script argument. They and the element commands run in the window
// command frame.
TEST(CommandTableTest, FindSearchesTheDocument) {
  Session session("s1");
  auto browser = std::make_unique<FakeBrowser>();
  ScriptedPage* page = browser->AddView(std::make_unique<ScriptedPage>());
  session.browser = std::move(browser);
  session.window = "page";
  std::vector<std::string> arguments;
  // Both scripts append to one vector, so the final comparison also fixes the order of calls
  // across them. Arguments are kept as JSON text, which lets nested dictionaries be compared as
  // plain strings.
  auto record = [&arguments](const char* answer) {
    return [&arguments, answer](const base::ListValue& args,
                                std::unique_ptr<base::Value>* value) {
      arguments.push_back(base::JsonWriteToString(
                              10, base::ValueFromList(base::ListClone(args)))
                              .value_or("<bad>"));
      *value = base::ValueNewOnHeap(ParseJsonForTesting(answer));
      return CommandStatus();
    };
  };
  page->On(js::kFindElement,
           record(R"({"element-6066-11e4-a52e-4f735466cecf":"e1"})"));
  page->On(js::kFindElements, record("[]"));

  struct Case {
    const char* command;
    const char* params;
    int32_t code;
    const char* value;
  } cases[] = {
      {"FindElement", R"({"using":"css selector","value":"#main"})", kOk,
       R"({"element-6066-11e4-a52e-4f735466cecf":"e1"})"},
      {"FindElements", R"({"using":"xpath","value":"//p"})", kOk, "[]"},
      {"FindElement", R"({"using":"id","value":"main"})", kInvalidArgument,
       "<none>"},
      // Below an element, for contrast: its reference follows the locator.
      {"FindChildElements", R"({"id":"e0","using":"tag name","value":"a"})",
       kOk, "[]"},
  };
  for (const Case& c : cases) {
    base::Value params = ParseJsonForTesting(c.params);
    std::unique_ptr<base::Value> value;
    EXPECT_EQ(c.code, RouteSessionCommandForTesting(c.command)
                          .Run(&session, base::ValueGetDict(params), &value)
                          .code())
        << c.params;
    EXPECT_EQ(c.value,
              value ? base::JsonWriteToString(10, *value).value_or("<bad>")
                    : "<none>");
  }
  // Four cases ran but three calls are expected: the "id" strategy is refused before the page's
  // script runs, so it leaves no entry.
  EXPECT_EQ(
      (std::vector<std::string>{
          R"([{"css selector":"#main"}])", R"([{"xpath":"//p"}])",
          R"([{"tag name":"a"},{"element-6066-11e4-a52e-4f735466cecf":"e0"}])"}),
      arguments);
}

}  // namespace
}  // namespace webdriver
