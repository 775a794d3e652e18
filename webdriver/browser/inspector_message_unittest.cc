#include "webdriver/browser/inspector_message.h"

#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

std::string TextOf(const base::DictValue& dict) {
  return base::JsonWriteToString(200, dict).value_or("<unwritable>");
}

// Replies and events come out whole: the reader moves the result and the
// parameters out of the message it read, and nothing of them may be lost.
TEST(InspectorMessageTest, RepliesAndEventsKeepTheirContents) {
  struct Case {
    const char* text;
    InspectorMessageType type;
    const char* session;
    // A reply's result (empty for none) or an event's parameters.
    const char* body;
    const char* error;
    const char* method;
  } cases[] = {
      {R"({"id":7,"result":{"b":[1,{"c":"d"}],"a":2.5},"sessionId":"S"})",
       InspectorMessageType::CommandResponse, "S",
       R"({"a":2.5,"b":[1,{"c":"d"}]})", "", ""},
      {R"({"id":8,"error":{"code":-32000,"message":"no"}})",
       InspectorMessageType::CommandResponse, "", "",
       R"({"code":-32000,"message":"no"})", ""},
      {R"({"id":9})", InspectorMessageType::CommandResponse, "", "{}", "", ""},
      {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F"}},)"
       R"("sessionId":"P"})",
       InspectorMessageType::Event, "P", R"({"frame":{"id":"F"}})", "",
       "Page.frameNavigated"},
      {R"({"method":"Page.loadEventFired"})", InspectorMessageType::Event, "",
       "{}", "", "Page.loadEventFired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InspectorMessageType type;
    std::string session_id = "stale";
    InspectorEvent event;
    InspectorCommandResponse reply;
    ASSERT_TRUE(
        ClassifyInboundMessage(c.text, &type, &session_id, &event, &reply));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.session, session_id);
    if (type == InspectorMessageType::CommandResponse) {
      EXPECT_EQ(c.error, reply.error);
      if (std::string(c.body).empty()) {
        EXPECT_FALSE(reply.result);
      } else {
        ASSERT_TRUE(reply.result);
        EXPECT_EQ(c.body, TextOf(*reply.result));
      }
    } else {
      EXPECT_EQ(c.method, event.method);
      EXPECT_EQ(c.body, TextOf(event.params));
    }
  }
}

TEST(InspectorMessageTest, RefusesWhatIsNoProtocolMessage) {
  for (const char* text :
       {"not json", "[1]", R"({"id":"7","result":{}})", R"({"params":{}})",
        R"({"method":3})"}) {
    SCOPED_TRACE(text);
    InspectorMessageType type;
    std::string session_id;
    InspectorEvent event;
    InspectorCommandResponse reply;
    EXPECT_FALSE(
        ClassifyInboundMessage(text, &type, &session_id, &event, &reply));
  }
}

}  // namespace
}  // namespace webdriver
