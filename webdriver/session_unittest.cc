#include "webdriver/session.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "gtest/gtest.h"
#include "webdriver/browser/bidi_tracker.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/protocol_log.h"
#include "webdriver/common/server_log_recorder_for_testing.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/net/scripted_sync_websocket.h"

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

// A mapper message as deep as the writer allows still goes out, and one a
// level deeper is refused, as when the whole message is written at once.
TEST(SessionTest, RouteMapperMessageKeepsTheWritersDepthLimit) {
  for (int levels : {197, 198, 199}) {
    SCOPED_TRACE(levels);
    base::DictValue nested;
    for (int i = 0; i < levels; ++i)
      nested = base::DictValue().SetDict("a", std::move(nested));
    base::DictValue payload;
    base::DictSetString(payload, "talv:channel", "/5/chan");
    base::DictSetDict(payload, "result", std::move(nested));
    std::optional<std::string> whole = base::JsonWriteToString(
        base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS, 200,
        base::DictValue().SetDict("result",
                                  base::DictClone(*base::DictFindDict(
                                      payload, "result"))));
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
    CommandStatus status = session.RouteMapperMessage(payload);
    EXPECT_EQ(whole.has_value(), status.IsOk()) << status.message();
    if (whole) {
      ASSERT_EQ(1u, received.size());
      EXPECT_EQ(*whole, received[0]);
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

// The notice that a session ended goes to the command thread under
// "Terminate".
TEST(SessionTest, TerminatePostsTheEndNoticeUnderItsName) {
  base::ThreadTaskExecutor executor;
  const auto recording =
      base::MakeTaskRunnerRef<base::test::LocationRecordingRunner>(
          executor.GetTaskRunner());
  bool notified = false;
  auto session = std::make_unique<Session>("id");
  session->cmd_task_runner = recording;
  session->session_ended_notifier =
      base::BindSingleUse([](bool* notified) { *notified = true; }, &notified);
  SetThreadLocalSession(std::move(session));
  Terminate();
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(notified);
  EXPECT_EQ(recording->posted_from_functions(),
            std::vector<std::string>{"Terminate"});
}

// What a browser saw before its session ended and destroyed it.
struct BrowserRecord {
  int close_count = 0;
  std::vector<base::DictValue> relayed_to_mapper;
  bool destroyed = false;
};

// A fake browser with a live browser-wide client, so that pumping its
// events succeeds and only the pages left decide.
class ConnectedBrowser : public FakeBrowser {
 public:
  // A browser made not `connected` has lost its browser-wide client.
  explicit ConnectedBrowser(BrowserRecord* record, bool connected = true)
      : record_(record),
        connected_(connected),
        client_(std::make_unique<DizIrireClientImpl>("browser", "", false)) {
    auto socket = std::make_unique<ScriptedSyncWebSocket>();
    socket_ = socket.get();
    CHECK(client_->AttachChannel(std::move(socket)).IsOk());
  }
  ~ConnectedBrowser() override {
    record_->close_count = close_count;
    if (FakeWebView* mapper = view("mapper")) {
      for (const base::DictValue& command : mapper->relayed_bidi)
        record_->relayed_to_mapper.push_back(base::DictClone(command));
    }
    record_->destroyed = true;
  }
  DizIrireClient* BrowserClient() override {
    return connected_ ? client_.get() : nullptr;
  }
  // What the browser connection delivers next.
  ScriptedSyncWebSocket* socket() { return socket_; }

 private:
  BrowserRecord* const record_;
  const bool connected_;
  std::unique_ptr<DizIrireClientImpl> client_;
  ScriptedSyncWebSocket* socket_ = nullptr;
};

// The mapper answers the close of the last page once the browser has told
// of it, so the answer may come after the news that no client page is left:
// the session waits for it before it goes, and the client gets it.
TEST(SessionTest, ALastPageClosedEndsTheSessionAfterItsAnswers) {
  BrowserRecord record;
  std::vector<std::string> sent;
  BidiTracker router;
  router.SetChannelSuffix("/chan");
  {
    auto session = std::make_unique<Session>("id");
    session->web_socket_url = true;
    session->bidi_mapper_window = "mapper";
    auto browser = std::make_unique<ConnectedBrowser>(&record);
    browser->AddView("mapper");
    // Nothing is pending when the session first looks; the answer is the
    // next message the browser sends.
    browser->socket()->QueueTimeout();
    browser->socket()->QueueEvent(
        "Runtime.bindingCalled",
        R"({"name": "sendBidiResponse", "payload": "{\"id\": 5,)"
        R"( \"type\": \"success\", \"result\": {},)"
        R"( \"talv:channel\": \"/1/chan\"}"})");
    session->browser = std::move(browser);
    session->AddBidiConnection(
        1,
        base::BindReusable(
            [](std::vector<std::string>* sent, const std::string& text) {
              sent->push_back(text);
            },
            &sent),
        base::BindReusable([] {}));
    Session* raw = session.get();
    router.SetBidiViewCallback(base::BindReusable(
        [](Session* session, const base::DictValue& payload) {
          return session->RouteMapperMessage(payload);
        },
        raw));
    raw->browser->BrowserClient()->AddListener(&router);
    std::optional<base::DictValue> command = base::JsonReadDict(
        R"({"id": 5, "method": "browsingContext.close"})",
        base::JSON_READ_STRICT);
    ASSERT_TRUE(command);
    raw->NoteForwardedBidiCommand(1, *command);
    // An event and another connection's answer of the same id settle
    // nothing.
    ASSERT_TRUE(raw->RouteMapperMessage(*base::JsonReadDict(
        R"({"id": 5, "type": "event", "talv:channel": "/1/chan"})",
        base::JSON_READ_STRICT)).IsOk());
    ASSERT_TRUE(raw->RouteMapperMessage(*base::JsonReadDict(
        R"({"id": 5, "type": "success", "talv:channel": "/2/chan"})",
        base::JSON_READ_STRICT)).IsOk());
    EXPECT_EQ(1u, raw->unanswered_bidi_commands.size());
    sent.clear();
    SetThreadLocalSession(std::move(session));
  }
  HandleBrowserMessages();
  EXPECT_EQ(nullptr, GetThreadLocalSession());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(R"({"id":5,"result":{},"type":"success"})", sent[0]);
  ASSERT_TRUE(record.destroyed);
  EXPECT_EQ(1u, record.relayed_to_mapper.size());
}

TEST(SessionTest, BrowserMessagesEndABidiSessionWithoutClientPages) {
  struct Case {
    const char* name;
    bool bidi;
    bool detach;
    std::vector<std::string> pages;
    bool ends;
    int closes;
  } cases[] = {
      {"only the mapper page is left", true, false, {"mapper"}, true, 1},
      {"detached: the browser stays", true, true, {"mapper"}, true, 0},
      {"a client page is left", true, false, {"tab1", "mapper"}, false, 0},
      {"not a BiDi session", false, false, {"mapper"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserRecord record;
    {
      auto session = std::make_unique<Session>("id");
      session->web_socket_url = c.bidi;
      session->detach = c.detach;
      session->bidi_mapper_window = "mapper";
      auto browser = std::make_unique<ConnectedBrowser>(&record);
      for (const std::string& page : c.pages) browser->AddView(page);
      session->browser = std::move(browser);
      SetThreadLocalSession(std::move(session));
    }
    HandleBrowserMessages();
    EXPECT_EQ(c.ends, GetThreadLocalSession() == nullptr);
    SetThreadLocalSession(nullptr);
    ASSERT_TRUE(record.destroyed);
    EXPECT_EQ(c.closes, record.close_count);
    if (!c.ends) {
      EXPECT_TRUE(record.relayed_to_mapper.empty());
      continue;
    }
    // The mapper is told to end its BiDi session before the session goes.
    ASSERT_EQ(1u, record.relayed_to_mapper.size());
    const base::DictValue& end = record.relayed_to_mapper[0];
    EXPECT_EQ("session.end", *base::DictFindString(end, "method"));
    EXPECT_EQ("/before-session-shutdown",
              *base::DictFindString(end, "talv:channel"));
    EXPECT_EQ(1, base::DictFindInt(end, "id"));
  }
}

// Why a BiDi session ends, and what went wrong on the way, is in the server
// log at INFO as a running server writes it; a session that goes on logs
// nothing.
TEST(SessionTest, BrowserMessagesLogWhyTheSessionEnds) {
  const std::string kNoViews = "session deleted as no more views are available";
  const CommandStatus list_failure = CommandStatus::UnknownError("no list");
  const CommandStatus close_failure = CommandStatus::UnknownError("no close");
  struct Case {
    const char* name;
    bool connected;
    std::vector<std::string> pages;
    CommandStatus list_result;
    CommandStatus close_result;
    std::vector<std::string> info;
  } cases[] = {
      {"only the mapper page is left", true, {"mapper"}, {}, {}, {kNoViews}},
      {"a client page is left", true, {"tab1", "mapper"}, {}, {}, {}},
      {"the browser connection is gone", false, {"tab1", "mapper"}, {}, {},
       {"session deleted due to browser connection loss"}},
      {"the pages cannot be listed", true, {"mapper"}, list_failure, {},
       {"error while updating top level web views: " + list_failure.message(),
        "error while processing messages from the browser: " +
            list_failure.message(),
        ""}},
      {"the mapper page is gone", true, {}, {}, {},
       {"error while terminating a BiDi session: " +
            CommandStatus::ActivePageNotFound("active page not found")
                .message(),
        kNoViews}},
      {"the browser does not close", true, {"mapper"}, {}, close_failure,
       {kNoViews + ", but failed to kill browser:" + close_failure.message()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserRecord record;
    ScopedServerLogRecorder log;
    {
      auto session = std::make_unique<Session>("id");
      session->web_socket_url = true;
      session->bidi_mapper_window = "mapper";
      auto browser = std::make_unique<ConnectedBrowser>(&record, c.connected);
      for (const std::string& page : c.pages) browser->AddView(page);
      browser->list_result = c.list_result;
      browser->close_result = c.close_result;
      session->browser = std::move(browser);
      SetThreadLocalSession(std::move(session));
    }
    HandleBrowserMessages();
    EXPECT_EQ(c.info.empty(), GetThreadLocalSession() != nullptr);
    SetThreadLocalSession(nullptr);
    EXPECT_EQ(c.info, log.Messages(LogLevel::kInfo));
  }
}

// A mapper message for a connection that has gone is dropped with a line in
// the session's driver log (and the server log), as a running server has
// it.
TEST(SessionTest, MapperMessageForAGoneConnectionIsLogged) {
  ScopedServerLogRecorder log;
  {
    auto session = std::make_unique<Session>("id");
    session->driver_log =
        std::make_unique<ClientLogBuffer>("driver", LogLevel::kAll);
    SetThreadLocalSession(std::move(session));
  }
  Session* session = GetThreadLocalSession();
  session->AddBidiConnection(5, base::BindReusable([](const std::string&) {}),
                             base::BindReusable([] {}));
  std::optional<base::DictValue> payload = base::JsonReadDict(
      R"({"id": 1, "talv:channel": "/7/chan"})", base::JSON_READ_STRICT);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(session->RouteMapperMessage(*payload).IsOk());
  const std::string line =
      "BiDi connection is closed. Skipping the BiDiMapper message: " +
      MapperMessageForLog(*payload);
  EXPECT_EQ(std::vector<std::string>{line}, log.Messages(LogLevel::kInfo));
  base::ListValue entries = session->driver_log->GetAndClearEntries();
  ASSERT_EQ(1u, entries.size());
  const base::DictValue& entry = base::ValueGetDict(*entries.begin());
  EXPECT_EQ("INFO", *base::DictFindString(entry, "level"));
  EXPECT_EQ(line + "\n", *base::DictFindString(entry, "message"));
  SetThreadLocalSession(nullptr);
}

}  // namespace
}  // namespace webdriver
