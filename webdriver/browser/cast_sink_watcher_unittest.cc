#include "webdriver/browser/cast_sink_watcher.h"

#include <string>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

std::string ToJson(const base::Value& value) {
  return base::JsonWriteToString(100, value).value_or("<unwritable>");
}

void Pump(ScriptedClientForTesting& scripted) {
  ASSERT_TRUE(scripted.client()->IssueCommand("Page.enable", {}).IsOk());
}

TEST(CastSinkWatcherTest, KeepsTheLatestSinksAndIssue) {
  ScriptedClientForTesting scripted;
  CastSinkWatcher watcher(scripted.client());
  EXPECT_EQ(1u, scripted.CountSent("Cast.enable"));
  EXPECT_EQ("[]", ToJson(watcher.sinks()));
  EXPECT_EQ("\"\"", ToJson(watcher.issue_message()));

  scripted.channel()->QueueEvent("Cast.sinksUpdated",
                                 R"({"sinks":[{"name":"Den","id":"s1"}]})");
  scripted.channel()->QueueEvent("Cast.issueUpdated",
                                 R"({"issueMessage":"no route"})");
  Pump(scripted);
  EXPECT_EQ(R"([{"id":"s1","name":"Den"}])", ToJson(watcher.sinks()));
  EXPECT_EQ("\"no route\"", ToJson(watcher.issue_message()));

  // Events without their key leave the values; a new list replaces the old
  // whatever its kind.
  scripted.channel()->QueueEvent("Cast.sinksUpdated", R"({"other":1})");
  scripted.channel()->QueueEvent("Cast.issueUpdated", "{}");
  Pump(scripted);
  EXPECT_EQ(R"([{"id":"s1","name":"Den"}])", ToJson(watcher.sinks()));
  EXPECT_EQ("\"no route\"", ToJson(watcher.issue_message()));
  scripted.channel()->QueueEvent("Cast.sinksUpdated", R"({"sinks":{"odd":true}})");
  Pump(scripted);
  EXPECT_EQ(R"({"odd":true})", ToJson(watcher.sinks()));
  scripted.client()->DropListener(&watcher);
}

TEST(CastSinkWatcherTest, FailedEnableKeepsTheInitialValues) {
  ScriptedClientForTesting scripted;
  scripted.Script("Cast.enable", R"(!{"code":-32601,"message":"'Cast.enable' wasn't found"})");
  CastSinkWatcher watcher(scripted.client());
  EXPECT_EQ(1u, scripted.CountSent("Cast.enable"));
  EXPECT_EQ("[]", ToJson(watcher.sinks()));
  EXPECT_EQ("\"\"", ToJson(watcher.issue_message()));
  scripted.client()->DropListener(&watcher);
}

}  // namespace
}  // namespace webdriver
