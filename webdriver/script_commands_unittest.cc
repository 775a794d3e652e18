#include "webdriver/script_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, ScriptStatusesAndParameters) {
  struct Case {
    Body body;
    int32_t page_code;
    int32_t expected_code;
  } cases[] = {
      {&ExecuteExecuteScript, kTimeout, kScriptTimeout},
      {&ExecuteExecuteScript, kTargetDetached, kScriptTimeout},
      {&ExecuteExecuteScript, kAbortedByNavigation, kAbortedByNavigation},
      {&ExecuteExecuteScript, kJavaScriptError, kJavaScriptError},
      {&ExecuteExecuteAsyncScript, kTimeout, kScriptTimeout},
      {&ExecuteExecuteAsyncScript, kAbortedByNavigation, kScriptTimeout},
      {&ExecuteExecuteAsyncScript, kTargetDetached, kTargetDetached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_code);
    page_->answer = [code = c.page_code](const std::string&,
                                         std::unique_ptr<base::Value>*) {
      return CommandStatus(code, "page");
    };
    CommandStatus status = Run(c.body, R"({"script": "return 1", "args": []})");
    EXPECT_EQ(c.expected_code, status.code());
    if (c.expected_code == kScriptTimeout) {
      EXPECT_EQ("script timeout", status.message());
    }
  }

  page_->answer = [](const std::string&, std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(base::ValueFromInt(1));
    return CommandStatus();
  };
  session_.SwitchToSubFrame("frame-1", "m");
  ASSERT_TRUE(
      Run(&ExecuteExecuteScript, R"({"script": "return 1 // one", "args": [2]})")
          .IsOk());
  EXPECT_EQ("1", ValueJson());
  EXPECT_EQ("return 1 // one\n", page_->calls.back().script);
  EXPECT_EQ("frame-1", page_->calls.back().frame);
  EXPECT_EQ("[2]", page_->calls.back().args);
  ASSERT_TRUE(
      Run(&ExecuteExecuteAsyncScript, R"js({"script": "arguments[0](1)", "args": []})js")
          .IsOk());
  EXPECT_EQ("async function(){arguments[0](1)}", page_->calls.back().script);

  EXPECT_TRUE(Run(&ExecuteExecuteScript, R"({"script": ":startProfile"})").IsOk());
  for (Body body : {&ExecuteExecuteScript, &ExecuteExecuteAsyncScript}) {
    EXPECT_EQ("invalid argument: 'args' must be a list",
              Run(body, R"({"script": "return 1"})").message());
    EXPECT_EQ("invalid argument: 'script' must be a string",
              Run(body, R"({"script": 1, "args": []})").message());
  }
}

// The three profiler scripts run their page operation, whatever "args"
// holds, and answer what the page recorded; the heap snapshot route does
// the same as ":takeHeapSnapshot".
TEST_F(WindowCommandsTest, ProfilerScriptsRunTheirPageOperation) {
  class ProfilingPage : public TestPage {
   public:
    std::vector<std::string> done;
    CommandStatus BeginCpuProfile() override {
      done.push_back("begin");
      return CommandStatus();
    }
    CommandStatus FinishCpuProfile(
        std::unique_ptr<base::Value>* profile) override {
      done.push_back("finish");
      *profile = base::ValueNewOnHeap(Parse(R"({"nodes":[]})"));
      return CommandStatus();
    }
    CommandStatus CollectHeapSnapshot(
        std::unique_ptr<base::Value>* snapshot) override {
      done.push_back("snapshot");
      *snapshot = base::ValueNewOnHeap(base::ValueFromString("{\"snapshot\":1}"));
      return CommandStatus();
    }
  } page;
  auto run = [&](Body body, const char* params) {
    Deadline deadline;
    value_.reset();
    return body(&session_, &page, ParseDict(params), &value_, &deadline);
  };
  EXPECT_TRUE(run(&ExecuteExecuteScript, R"({"script": ":startProfile", "args": 7})").IsOk());
  EXPECT_EQ("<none>", ValueJson());
  EXPECT_TRUE(run(&ExecuteExecuteScript, R"({"script": ":endProfile"})").IsOk());
  EXPECT_EQ(R"({"nodes":[]})", ValueJson());
  EXPECT_TRUE(run(&ExecuteExecuteScript, R"({"script": ":takeHeapSnapshot"})").IsOk());
  EXPECT_EQ(R"("{\"snapshot\":1}")", ValueJson());
  EXPECT_TRUE(run(&ExecuteHeapSnapshot, "{}").IsOk());
  EXPECT_EQ(R"("{\"snapshot\":1}")", ValueJson());
  EXPECT_EQ((std::vector<std::string>{"begin", "finish", "snapshot", "snapshot"}),
            page.done);
  EXPECT_TRUE(page.calls.empty());
  // Only the whole script text names a profiler operation.
  EXPECT_TRUE(run(&ExecuteExecuteScript, R"({"script": ":startProfile ", "args": []})").IsOk());
  EXPECT_EQ(1u, page.calls.size());
  EXPECT_EQ(4u, page.done.size());
}

}  // namespace
}  // namespace webdriver
