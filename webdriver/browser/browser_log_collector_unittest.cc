#include "webdriver/browser/browser_log_collector.h"

#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/common/logging.h"

namespace webdriver {
namespace {

class BrowserLogCollectorTest : public testing::Test {
 protected:
  BrowserLogCollectorTest() {
    scripted_.client()->AddListener(&collector_);
    // The first command's wait hands out the connect notice.
    EXPECT_TRUE(scripted_.client()->IssueCommand("Page.enable", {}).IsOk());
  }

  // Sends `method` as an event and gives the status the pump ended with.
  CommandStatus Deliver(const std::string& method, const std::string& params) {
    scripted_.channel()->QueueEvent(method, params);
    return scripted_.client()->PumpPendingEvents();
  }

  // "LEVEL source: message" of the one entry written since the last call.
  std::string TakeOnlyEntry() {
    base::ListValue entries = log_.GetAndClearEntries();
    if (entries.size() != 1)
      return "entries: " + std::to_string(entries.size());
    const base::DictValue& entry = base::ValueGetDict(base::ListAt(entries, 0));
    const std::string* source = base::DictFindString(entry, "source");
    return *base::DictFindString(entry, "level") + " " +
           (source ? *source : "-") + ": " +
           *base::DictFindString(entry, "message");
  }

  ClientLogBuffer log_{"browser", LogLevel::kAll};
  BrowserLogCollector collector_{&log_};
  ScriptedClientForTesting scripted_;
};

TEST_F(BrowserLogCollectorTest, PageClientsEnableBothDomains) {
  EXPECT_EQ((std::vector<std::string>{"Page.enable", "Log.enable",
                                      "Runtime.enable"}),
            scripted_.SentMethods());
  // A tab client has no channel: any send would fail.
  DizIrireClientImpl tab_client("tab", "", true);
  EXPECT_TRUE(collector_.OnClientReady(&tab_client).IsOk());
}

TEST_F(BrowserLogCollectorTest, EventsBecomeEntries) {
  struct Case {
    const char* method;
    const char* params;
    const char* entry;
  } cases[] = {
      {"Runtime.consoleAPICalled",
       R"({"type":"log","args":[{"type":"string","value":"a b"},)"
       R"({"type":"number","value":2}],"stackTrace":{"callFrames":[)"
       R"({"url":"http://u/","lineNumber":3,"columnNumber":7}]}})",
       R"(INFO console-api: http://u/ 3:7 "a b" 2)"},
      {"Runtime.consoleAPICalled",
       R"({"type":"error","args":[{"type":"undefined"},)"
       R"({"type":"object","description":"Object"}]})",
       "SEVERE console-api: console-api - undefined Object"},
      {"Log.entryAdded",
       R"({"entry":{"level":"warning","source":"network","text":"slow",)"
       R"("lineNumber":-1}})",
       "WARNING network: network - slow"},
      {"Log.entryAdded",
       R"({"entry":{"level":"verbose","source":"other","text":"t",)"
       R"("url":"","lineNumber":12}})",
       "DEBUG other:  12 t"},
      {"Runtime.exceptionThrown",
       R"({"exceptionDetails":{"url":"http://u/s.js","lineNumber":1,)"
       R"("columnNumber":2,"exception":{"className":"TypeError","preview":)"
       R"({"properties":[{"name":"stack","value":"x"},)"
       R"({"name":"message","value":"bad"}]}}}})",
       "SEVERE javascript: http://u/s.js 1:2 Uncaught TypeError: bad"},
      {"Runtime.exceptionThrown",
       R"({"exceptionDetails":{"lineNumber":0,"columnNumber":0,)"
       R"("text":"Uncaught"}})",
       "SEVERE javascript: javascript 0:0 Uncaught"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_TRUE(Deliver(c.method, c.params).IsOk());
    EXPECT_EQ(c.entry, TakeOnlyEntry());
  }
}

TEST_F(BrowserLogCollectorTest, UnloggedAndMalformedEvents) {
  ASSERT_TRUE(Deliver("Runtime.consoleAPICalled",
                      R"({"type":"table","args":[{"type":"object"}]})").IsOk());
  EXPECT_EQ(0u, log_.GetAndClearEntries().size());
  struct Case {
    const char* method;
    const char* params;
    const char* error;
  } cases[] = {
      {"Log.entryAdded", R"({"entry":{"level":"nope","source":"s","text":"t"}})",
       "missing or invalid 'entry.level'"},
      {"Runtime.consoleAPICalled", R"({"type":"log","args":[]})",
       "missing or invalid args"},
      {"Runtime.consoleAPICalled", R"({"type":"log","args":[1]})",
       "Argument 0 is missing or invalid"},
      {"Runtime.consoleAPICalled",
       R"({"type":"log","args":[{}],"stackTrace":{}})",
       "missing or invalid callFrames"},
      {"Runtime.exceptionThrown", R"({"exceptionDetails":{"lineNumber":1}})",
       "missing or invalid columnNumber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(std::string("unknown error: ") + c.error,
              Deliver(c.method, c.params).message());
  }
  EXPECT_EQ(0u, log_.GetAndClearEntries().size());
}

}  // namespace
}  // namespace webdriver
