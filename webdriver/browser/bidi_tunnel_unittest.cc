#include "webdriver/browser/bidi_tunnel.h"

#include <memory>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

int IdOf(const base::DictValue& command) {
  return base::DictFindInt(command, "id").value_or(0);
}

// Decodes the message inside an "onBidiMessage(...)" expression.
base::DictValue MessageInExpression(const std::string& expression) {
  const std::string prefix = "onBidiMessage(";
  EXPECT_EQ(0u, expression.find(prefix));
  EXPECT_EQ(')', expression.back());
  std::optional<base::Value> literal = base::JsonReadValue(
      expression.substr(prefix.size(), expression.size() - prefix.size() - 1), 0);
  EXPECT_TRUE(literal && base::ValueIsString(*literal));
  if (!literal || !base::ValueIsString(*literal)) return base::DictValue();
  return base::JsonReadDict(base::ValueGetString(*literal), 0)
      .value_or(base::DictValue());
}

// The event text of a binding call with `payload` as its payload text.
std::string BindingCall(const std::string& name, const std::string& payload,
                        const std::string& session_id) {
  base::DictValue params;
  base::DictSetString(params, "name", name);
  base::DictSetString(params, "payload", payload);
  base::DictValue message;
  base::DictSetString(message, "method", "Runtime.bindingCalled");
  base::DictSetDict(message, "params", std::move(params));
  base::DictSetString(message, "sessionId", session_id);
  return *base::JsonWriteToString(200, message);
}

class EventCollector : public DizIrireEventListener {
 public:
  bool WantsConnectNotice() const override { return false; }
  CommandStatus OnProtocolEvent(DizIrireClient*, const std::string& method,
                                const base::DictValue& params) override {
    methods.push_back(method);
    params_json.push_back(*base::JsonWriteToString(200, params));
    return CommandStatus();
  }
  std::vector<std::string> methods;
  std::vector<std::string> params_json;
};

// A browser-wide root with one page client "P" in session "SP".
class BidiTunnelTest : public testing::Test {
 protected:
  void SetUp() override {
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel_ = channel.get();
    ASSERT_TRUE(root_.AttachChannel(std::move(channel)).IsOk());
    page_.SetPageRoot(true);
    ASSERT_TRUE(page_.AttachToParent(&root_).IsOk());
    page_.AddListener(&collector_);
    sent_before_ = channel_->sent().size();
  }

  DizIrireClientImpl root_{"browser", "", false};
  DizIrireClientImpl page_{"P", "SP", false};
  ScriptedSyncWebSocket* channel_ = nullptr;
  EventCollector collector_;
  size_t sent_before_ = 0;
};

TEST_F(BidiTunnelTest, PostedMessageCarriesChannelSuffix) {
  EXPECT_EQ(
      "unknown error: unable to send BiDi commands without BiDi server session id",
      page_.PostBidiOverChannel(base::DictValue()).message());
  ASSERT_TRUE(page_.BindTunnelSession("SP").IsOk());
  EXPECT_EQ("unknown error: BiDi tunnel is already set up in this client",
            page_.BindTunnelSession("other").message());

  base::DictValue message;
  base::DictSetInt(message, "id", 3);
  base::DictSetString(message, "method", "browsingContext.getTree");
  base::DictSetString(message, "talv:channel", "/7/chan");
  // Returns once written: nothing is queued to answer it.
  ASSERT_TRUE(page_.PostBidiOverChannel(message).IsOk());
  ASSERT_EQ(sent_before_ + 1, channel_->sent().size());
  base::DictValue sent = channel_->SentCommand(sent_before_);
  EXPECT_EQ("Runtime.evaluate", *base::DictFindString(sent, "method"));
  EXPECT_EQ("SP", *base::DictFindString(sent, "sessionId"));
  base::DictValue inner =
      MessageInExpression(*base::DictFindStringByPath(sent, "params.expression"));
  EXPECT_EQ("/7/chan/bidi", *base::DictFindString(inner, "talv:channel"));
  EXPECT_EQ(3, IdOf(inner));
}

// The evaluate params written in one go are what writing the expression
// into a params tree gives, whatever the strings hold.
TEST(BidiTunnelWireTest, EvaluateParamsMatchTheWrittenTree) {
  const char* const strings[] = {
      "plain", "quote \" and backslash \\", "</script>", "tab\tline\n",
      "\xE2\x80\xA8 and \xE2\x80\xA9", "bad \xC3 byte", "caf\xC3\xA9",
      "ctrl \x01\x1F", ""};
  for (const char* text : strings) {
    SCOPED_TRACE(text);
    base::DictValue message;
    base::DictSetInt(message, "id", 1);
    base::DictSetString(message, "method", text);
    base::DictSetDict(message, "params",
                      base::DictValue().SetString("expression", text));
    std::string expression;
    ASSERT_TRUE(BuildMapperExpression(message, &expression));
    std::optional<std::string> expected = base::JsonWriteToString(
        199, base::DictValue().SetString("expression", expression));
    ASSERT_TRUE(expected);
    std::string params;
    ASSERT_TRUE(BuildMapperEvaluateParams(message, &params));
    EXPECT_EQ(*expected, params);
  }
}

TEST_F(BidiTunnelTest, BindingCallsAreClassified) {
  channel_->QueueMessage(BindingCall(
      "sendBidiResponse", R"({"id":3,"talv:channel":"/7/chan/bidi"})", "SP"));
  channel_->QueueMessage(BindingCall(
      "sendDebugMessage", R"({"talv:channel":"/vdp/bidi","x":1})", "SP"));
  channel_->QueueMessage(BindingCall("otherBinding", "not json", "SP"));
  ASSERT_TRUE(page_.PumpPendingEvents().IsOk());
  EXPECT_EQ((std::vector<std::string>{"Runtime.bindingCalled",
                                      "Runtime.bindingCalled",
                                      "Runtime.bindingCalled"}),
            collector_.methods);
  EXPECT_EQ(R"({"name":"sendBidiResponse","payload":{"id":3,"talv:channel":"/7/chan"}})",
            collector_.params_json[0]);
  EXPECT_EQ(R"({"name":"sendDebugMessage","payload":{"talv:channel":"/vdp","x":1}})",
            collector_.params_json[1]);
  EXPECT_EQ(R"({"name":"otherBinding","payload":"not json"})",
            collector_.params_json[2]);

  const std::string bad = BindingCall("sendBidiResponse", "[1]", "SP");
  channel_->QueueMessage(bad);
  EXPECT_EQ("unknown error: bad inspector message: " + bad,
            page_.PumpPendingEvents().message());
}

TEST_F(BidiTunnelTest, TunneledTrafficReachesItsSession) {
  // A second page whose protocol traffic runs through the mapper of "SP".
  DizIrireClientImpl other("O", "SO", false);
  ASSERT_TRUE(other.AttachToParent(&root_).IsOk());
  EventCollector other_events;
  other.AddListener(&other_events);
  ASSERT_TRUE(other.BindTunnelSession("SP").IsOk());
  const size_t first = channel_->sent().size();
  const int command_id = root_.PeekCommandId();

  channel_->SetResponder([&](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    // The browser's own reply to the wrapper matches nothing.
    ch.QueueReply(IdOf(c), "{}", "SP");
    ch.QueueMessage(BindingCall(
        "sendBidiResponse",
        R"({"talv:channel":"/vdp","method":"talv:vdp.event","params":{"method":"Page.loadEventFired","session":"SO","params":{"t":1}}})",
        "SP"));
    ch.QueueMessage(BindingCall(
        "sendBidiResponse",
        "{\"talv:channel\":\"/vdp\",\"id\":" + std::to_string(command_id) +
            ",\"session\":\"SO\",\"result\":{\"frameId\":\"F\"}}",
        "SP"));
  });
  base::DictValue result;
  ASSERT_TRUE(other.IssueCommandForResult("Page.getFrameTree",
                                          base::DictValue().SetInt("depth", 1),
                                          &result)
                  .IsOk());
  EXPECT_EQ("F", *base::DictFindString(result, "frameId"));
  EXPECT_EQ(std::vector<std::string>{"Page.loadEventFired"}, other_events.methods);
  EXPECT_EQ(R"({"t":1})", other_events.params_json[0]);

  // What went out: a "Runtime.evaluate" in the mapper's session under a
  // fresh id, wrapping the command under its own id.
  base::DictValue sent = channel_->SentCommand(first);
  EXPECT_EQ(command_id + 1, IdOf(sent));
  EXPECT_EQ("SP", *base::DictFindString(sent, "sessionId"));
  base::DictValue wrapped =
      MessageInExpression(*base::DictFindStringByPath(sent, "params.expression"));
  EXPECT_EQ(command_id, IdOf(wrapped));
  EXPECT_EQ("talv:vdp.sendCommand", *base::DictFindString(wrapped, "method"));
  EXPECT_EQ("/vdp", *base::DictFindString(wrapped, "talv:channel"));
  EXPECT_EQ("Page.getFrameTree", *base::DictFindStringByPath(wrapped, "params.method"));
  EXPECT_EQ("SO", *base::DictFindStringByPath(wrapped, "params.session"));
  EXPECT_EQ(1, base::DictFindIntByPath(wrapped, "params.params.depth"));
}

TEST_F(BidiTunnelTest, MapperStartUp) {
  DizIrireClientImpl not_a_page("N", "SN", false);
  EXPECT_EQ("unknown error: BiDi server can only be started by a page client",
            not_a_page.InjectBidiMapper("script", false).message());

  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    const std::string* expression =
        base::DictFindStringByPath(c, "params.expression");
    const std::string* session = base::DictFindString(c, "sessionId");
    ch.QueueReply(IdOf(c),
                  expression && *expression == "mapper()"
                      ? R"({"exceptionDetails":{"text":"x"}})"
                      : "{}",
                  session ? *session : "");
  });
  EXPECT_EQ("unknown error: Failed to initialize BiDi Mapper: unknown",
            page_.InjectBidiMapper("mapper()", true).message());
  EXPECT_TRUE(page_.TunnelSessionId().empty());
  std::vector<std::string> methods = channel_->SentMethods();
  methods.erase(methods.begin(), methods.begin() + sent_before_);
  EXPECT_EQ((std::vector<std::string>{"Target.exposeDizIrireProtocol",
                                      "Runtime.addBinding", "Runtime.evaluate",
                                      "Runtime.evaluate"}),
            methods);
  base::DictValue expose = channel_->SentCommand(sent_before_);
  EXPECT_FALSE(base::DictContains(expose, "sessionId"));
  EXPECT_EQ("P", *base::DictFindStringByPath(expose, "params.targetId"));
  EXPECT_EQ(true, base::DictFindBoolByPath(expose, "params.inheritPermissions"));

  const size_t before_second = channel_->sent().size();
  ASSERT_TRUE(page_.InjectBidiMapper("good()", false).IsOk());
  EXPECT_EQ("SP", page_.TunnelSessionId());
  base::DictValue start = channel_->SentCommand(channel_->sent().size() - 1);
  EXPECT_EQ("window.runMapperInstance(\"P\")",
            *base::DictFindStringByPath(start, "params.expression"));
  EXPECT_EQ(true, base::DictFindBoolByPath(start, "params.awaitPromise"));
  EXPECT_EQ(before_second + 5, channel_->sent().size());
  EXPECT_EQ("unknown error: BiDi tunnel is already set up in this client",
            page_.InjectBidiMapper("good()", false).message());
}

}  // namespace
}  // namespace webdriver
