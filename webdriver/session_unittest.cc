#include "webdriver/session.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "gtest/gtest.h"
#include "webdriver/fake_browser_for_testing.h"

namespace webdriver {
namespace {

TEST(SessionTest, ParseBidiChannel) {
  struct Case {
    const char* channel;
    const char* error;  // "" for success
    const char* rest;
    int32_t id;
    const char* suffix;
  } cases[] = {
      {"/5/chan", "", "", 5, "/chan"},
      {"abc/5/chan", "", "abc", 5, "/chan"},
      {"a/b/12/bidi", "", "a/b", 12, "/bidi"},
      {"nochannel", "talv:channel does not end with an expected suffix", "", 0,
       ""},
      {"/chan", "talv:channel does not contain connection_id", "", 0, ""},
      {"/x/chan", "connection_id in the channel must be integer", "", 0, ""},
      {"/5x/chan", "connection_id in the channel must be integer", "", 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.channel);
    std::string channel = test.channel;
    int32_t id = -1;
    std::string suffix;
    CommandStatus status = ParseBidiChannel(&channel, &id, &suffix);
    if (*test.error) {
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(std::string("unknown error: ") + test.error, status.message());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(test.rest, channel);
    EXPECT_EQ(test.id, id);
    EXPECT_EQ(test.suffix, suffix);
  }
}

TEST(SessionTest, RouteMapperMessage) {
  struct Case {
    const char* payload;
    const char* error;     // "" for success
    const char* sent_on5;  // what connection 5 received; "" for nothing
  } cases[] = {
      {R"({"id": 1, "talv:channel": "/5/chan", "x": 2.0})", "",
       R"({"id":1,"x":2})"},
      {R"({"id": 1, "talv:channel": "abc/5/chan"})", "",
       R"({"id":1,"talv:channel":"abc"})"},
      {R"({"id": 1, "talv:channel": "/5/bidi"})", "", R"({"id":1})"},
      {R"({"id": 1, "talv:channel": "abc/5/bidi"})",
       "unexpected channel name in the BiDi response", ""},
      {R"({"id": 1})", "talv:channel is missing in the BiDi response", ""},
      // A connection that has gone: logged and dropped.
      {R"({"id": 1, "talv:channel": "/7/chan"})", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.payload);
    Session session("id");
    std::vector<std::string> received;
    session.AddBidiConnection(
        5,
        base::BindReusable(
            [](std::vector<std::string>* received, const std::string& text) {
              received->push_back(text);
            },
            &received),
        base::BindReusable([] {}));
    std::optional<base::DictValue> payload =
        base::JsonReadDict(test.payload, base::JSON_READ_STRICT);
    ASSERT_TRUE(payload);
    CommandStatus status = session.RouteMapperMessage(*payload);
    if (*test.error) {
      EXPECT_EQ(std::string("unknown error: ") + test.error, status.message());
      EXPECT_TRUE(received.empty());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    if (*test.sent_on5) {
      ASSERT_EQ(1u, received.size());
      EXPECT_EQ(test.sent_on5, received[0]);
    } else {
      EXPECT_TRUE(received.empty());
    }
  }
}

TEST(SessionTest, FramePathFollowsSwitches) {
  Session session("id");
  session.browser = std::make_unique<FakeBrowser>();
  auto* browser = static_cast<FakeBrowser*>(session.browser.get());
  FakeWebView* page = browser->AddView("w1");
  session.window = "w1";
  EXPECT_EQ("", session.GetCurrentFrameId());
  session.SwitchToSubFrame("A", "a");
  EXPECT_EQ("A", page->current_frame);
  session.SwitchToSubFrame("B", "b");
  ASSERT_EQ(2u, session.frames.size());
  EXPECT_EQ("", session.frames.front().parent_frame_id);
  EXPECT_EQ("A", session.frames.back().parent_frame_id);
  EXPECT_EQ("b", session.frames.back().driver_frame_id);
  EXPECT_EQ("B", page->current_frame);
  session.SwitchToParentFrame();
  EXPECT_EQ("A", session.GetCurrentFrameId());
  EXPECT_EQ("A", page->current_frame);
  session.SwitchToTopFrame();
  EXPECT_TRUE(session.frames.empty());
  EXPECT_EQ("", page->current_frame);
}

TEST(SessionTest, TargetWindowAndLogs) {
  Session session("id");
  WebView* view = nullptr;
  EXPECT_EQ("no such window: no vellum started in this session",
            session.GetTargetWindow(&view).message());
  session.browser = std::make_unique<FakeBrowser>();
  session.window = "gone";
  CommandStatus status = session.GetTargetWindow(&view);
  EXPECT_EQ(kNoSuchWindow, status.code());
  EXPECT_EQ(0u, status.message().find(
                    "no such window: target window already closed\nfrom"))
      << status.message();

  session.logs.push_back(
      std::make_unique<ClientLogBuffer>("performance", LogLevel::kAll));
  session.driver_log = std::make_unique<ClientLogBuffer>("driver", LogLevel::kAll);
  std::vector<ClientLogBuffer*> logs = session.GetAllLogs();
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("performance", logs[0]->type());
  EXPECT_EQ("driver", logs[1]->type());
}

TEST(SessionTest, TerminateClosesConnectionsAndNotifies) {
  // A thread without a session: nothing happens.
  Terminate();
  EXPECT_EQ(nullptr, GetThreadLocalSession());

  int closed = 0;
  bool destroyed_browser = false;
  {
    auto session = std::make_unique<Session>("id");
    session->AddBidiConnection(
        1, base::BindReusable([](const std::string&) {}),
        base::BindReusable([](int* closed) { ++*closed; }, &closed));
    session->AddBidiConnection(
        2, base::BindReusable([](const std::string&) {}),
        base::BindReusable([](int* closed) { ++*closed; }, &closed));
    struct WatchedBrowser : FakeBrowser {
      explicit WatchedBrowser(bool* destroyed) : destroyed(destroyed) {}
      ~WatchedBrowser() override { *destroyed = true; }
      bool* destroyed;
    };
    session->browser = std::make_unique<WatchedBrowser>(&destroyed_browser);
    SetThreadLocalSession(std::move(session));
  }
  ASSERT_NE(nullptr, GetThreadLocalSession());
  ASSERT_NE(nullptr, CurrentBidiConnections());
  Terminate();
  EXPECT_EQ(2, closed);
  EXPECT_TRUE(destroyed_browser);
  EXPECT_EQ(nullptr, GetThreadLocalSession());
  EXPECT_EQ(nullptr, CurrentBidiConnections());
}

}  // namespace
}  // namespace webdriver
