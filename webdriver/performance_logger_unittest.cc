#include "webdriver/performance_logger.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/json/json_reader.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

// Every command gets an empty result; "Tracing.end" also brings the trace
// data and the end of the trace.
void AnswerLikeABrowser(ScriptedSyncWebSocket& channel,
                        const base::DictValue& command) {
  std::optional<int32_t> id = base::DictFindInt(command, "id");
  if (!id) return;
  channel.QueueReply(*id, "{}");
  const std::string* method = base::DictFindString(command, "method");
  if (method && *method == "Tracing.end") {
    channel.QueueEvent("Tracing.dataCollected",
                       R"({"value": [{"name": "a"}, {"name": "b"}]})");
    channel.QueueEvent("Tracing.tracingComplete", "{}");
  }
}

bool SentNetworkEnable(const ScriptedSyncWebSocket& channel) {
  std::vector<std::string> methods = channel.SentMethods();
  return std::find(methods.begin(), methods.end(), "Network.enable") !=
         methods.end();
}

class PerformanceLoggerTest : public testing::Test {
 protected:
  PerformanceLoggerTest()
      : log_("performance", LogLevel::kAll), session_("s1") {}

  // A root client named `id` over a scripted channel.
  std::unique_ptr<DizIrireClientImpl> MakeClient(const std::string& id,
                                                 ScriptedSyncWebSocket** out) {
    auto client = std::make_unique<DizIrireClientImpl>(id, "", false);
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel->SetResponder(&AnswerLikeABrowser);
    *out = channel.get();
    EXPECT_TRUE(client->AttachChannel(std::move(channel)).IsOk());
    return client;
  }

  // The "message" member of every entry, as "method" texts.
  std::vector<std::string> LoggedMethods() {
    std::vector<std::string> methods;
    base::ListValue entries = log_.GetAndClearEntries();
    for (const base::Value& entry : entries) {
      const std::string* text =
          base::DictFindString(base::ValueGetDict(entry), "message");
      std::optional<base::DictValue> message =
          base::JsonReadDict(*text, base::JSON_READ_STRICT);
      EXPECT_TRUE(message) << *text;
      if (!message) continue;
      const std::string* method =
          base::DictFindStringByPath(*message, "message.method");
      methods.push_back(method ? *method : "<none>");
    }
    return methods;
  }

  ClientLogBuffer log_;
  Session session_;
};

TEST_F(PerformanceLoggerTest, PageEventsAndNetworkDomain) {
  PerformanceLogger logger(&log_, &session_, PerfLoggingPrefs(), false);
  ScriptedSyncWebSocket* channel = nullptr;
  auto page = MakeClient("page1", &channel);
  ASSERT_TRUE(logger.OnClientReady(page.get()).IsOk());
  EXPECT_TRUE(SentNetworkEnable(*channel));

  base::DictValue params;
  base::DictSetInt(params, "n", 1);
  for (const char* method : {"Network.requestWillBeSent", "Runtime.consoleAPI",
                             "Page.loadEventFired", "network.lower"}) {
    ASSERT_TRUE(logger.OnProtocolEvent(page.get(), method, params).IsOk());
  }
  EXPECT_EQ((std::vector<std::string>{"Network.requestWillBeSent",
                                      "Page.loadEventFired"}),
            LoggedMethods());

  // Network logging switched off: no enabling, but events that come anyway
  // are still logged.
  PerfLoggingPrefs prefs;
  prefs.network = kDomainExplicitlyDisabled;
  PerformanceLogger quiet(&log_, &session_, prefs, false);
  ScriptedSyncWebSocket* quiet_channel = nullptr;
  auto other = MakeClient("page2", &quiet_channel);
  ASSERT_TRUE(quiet.OnClientReady(other.get()).IsOk());
  EXPECT_FALSE(SentNetworkEnable(*quiet_channel));
  ASSERT_TRUE(quiet.OnProtocolEvent(other.get(), "Network.x", params).IsOk());
  EXPECT_EQ(std::vector<std::string>{"Network.x"}, LoggedMethods());
}

TEST_F(PerformanceLoggerTest, TraceIsCollectedBeforeGetLogAndNavigate) {
  PerfLoggingPrefs prefs;
  prefs.trace_categories = "cat1, cat2,";
  PerformanceLogger logger(&log_, &session_, prefs, false);
  // Without trace categories nothing is ever collected.
  PerformanceLogger untraced(&log_, &session_, PerfLoggingPrefs(), false);
  EXPECT_TRUE(untraced.BeforeCommand("GetLog").IsOk());

  ScriptedSyncWebSocket* channel = nullptr;
  auto browser = MakeClient("browser", &channel);
  // The logger is a listener of the browser client: the client tells it
  // when it is connected, and the trace events reach it that way.
  browser->AddListener(&logger);
  ASSERT_TRUE(browser->OnTransportReady().IsOk());
  ASSERT_EQ(std::vector<std::string>{"Tracing.start"}, channel->SentMethods());
  base::DictValue start = channel->SentCommand(0);
  const base::ListValue* categories =
      base::DictFindListByPath(start, "params.traceConfig.includedCategories");
  ASSERT_TRUE(categories);
  EXPECT_EQ(2u, categories->size());
  EXPECT_EQ("recordAsMuchAsPossible",
            *base::DictFindStringByPath(start, "params.traceConfig.recordingMode"));
  EXPECT_EQ(1000, base::DictFindIntByPath(start,
                                          "params.bufferUsageReportingInterval"));

  // Other commands do not collect.
  ASSERT_TRUE(logger.BeforeCommand("FindElement").IsOk());
  EXPECT_EQ(1u, channel->SentMethods().size());
  // The first GetLog (any case) collects, then tracing starts again.
  ASSERT_TRUE(logger.BeforeCommand("getlog").IsOk());
  EXPECT_EQ((std::vector<std::string>{"Tracing.start", "Tracing.end",
                                      "Tracing.start"}),
            channel->SentMethods());
  EXPECT_EQ((std::vector<std::string>{"Tracing.dataCollected",
                                      "Tracing.dataCollected"}),
            LoggedMethods());
  // The fetch returned entries: the next GetLog does not collect...
  ASSERT_TRUE(logger.BeforeCommand("GetLog").IsOk());
  EXPECT_EQ(3u, channel->SentMethods().size());
  // ...until a fetch finds nothing; "Navigate" always collects.
  EXPECT_TRUE(log_.GetAndClearEntries().empty());
  ASSERT_TRUE(logger.BeforeCommand("GetLog").IsOk());
  EXPECT_EQ(5u, channel->SentMethods().size());
  ASSERT_TRUE(logger.BeforeCommand("NAVIGATE").IsOk());
  EXPECT_EQ(7u, channel->SentMethods().size());
}

TEST_F(PerformanceLoggerTest, TraceEvents) {
  PerformanceLogger logger(&log_, &session_, PerfLoggingPrefs(), false);
  ScriptedSyncWebSocket* channel = nullptr;
  auto browser = MakeClient("browser", &channel);
  ASSERT_TRUE(logger.OnClientReady(browser.get()).IsOk());
  EXPECT_TRUE(channel->SentMethods().empty());

  auto event = [&](const char* method, const char* params) {
    std::optional<base::DictValue> dict =
        base::JsonReadDict(params, base::JSON_READ_STRICT);
    return logger.OnProtocolEvent(browser.get(), method, *dict);
  };
  EXPECT_TRUE(event("Tracing.bufferUsage", R"({"percentFull": 0.99998})").IsOk());
  EXPECT_TRUE(LoggedMethods().empty());
  EXPECT_TRUE(event("Tracing.bufferUsage", R"({"percentFull": 0.99999})").IsOk());
  base::ListValue entries = log_.GetAndClearEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("WARNING", *base::DictFindString(base::ValueGetDict(
                                                 base::ListAt(entries, 0)),
                                             "level"));
  EXPECT_EQ("unknown error: received DizIrire trace data in unexpected format",
            event("Tracing.dataCollected", R"({"value": {}})").message());
  EXPECT_EQ("unknown error: trace event must be a dictionary",
            event("Tracing.dataCollected", R"({"value": [{}, 1]})").message());
  EXPECT_EQ(1u, LoggedMethods().size());  // the element before the bad one
  // Without a running trace, collecting is an error.
  EXPECT_TRUE(logger.BeforeCommand("GetLog").IsOk());
}

TEST(ProtocolEventRecorderTest, RecordsTheNamedEvents) {
  ClientLogBuffer log("dizirire", LogLevel::kAll);
  std::optional<base::Value> names =
      base::JsonReadValue(R"(["Network.a", 5])", base::JSON_READ_STRICT);
  ProtocolEventRecorder recorder(&log, *names);
  DizIrireClientImpl client("page", "", false);
  ASSERT_TRUE(recorder.OnClientReady(&client).IsOk());
  base::DictValue params;
  base::DictSetInt(params, "x", 1);
  ASSERT_TRUE(recorder.OnProtocolEvent(&client, "Network.a", params).IsOk());
  ASSERT_TRUE(recorder.OnProtocolEvent(&client, "Network.b", params).IsOk());
  base::ListValue entries = log.GetAndClearEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(R"({"method":"Network.a","params":{"x":1}})",
            *base::DictFindString(base::ValueGetDict(base::ListAt(entries, 0)),
                                  "message"));
}

}  // namespace
}  // namespace webdriver
