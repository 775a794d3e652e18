#include "webdriver/server/http_handler.h"

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "base/json/json_writer.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/server/bidi_commands.h"
#include "webdriver/server/server_commands.h"

#include "webdriver/server/http_handler_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace http_handler_testing;

class BidiTest : public HttpHandlerTest {
 protected:
  void Upgrade(int connection_id, const std::string& path) {
    handler_->OnWebSocketRequest(&server_, connection_id,
                                 MakeRequest("GET", path));
    base::RunLoop().RunUntilIdle();
  }

  // Sends one message and returns the reply document ("" when none came
  // before the command thread ran dry, after `settle` for session work).
  std::string Send(int connection_id, const std::string& text,
                   SessionThreadInfo* settle = nullptr) {
    size_t before = server_.messages.size();
    handler_->OnWebSocketMessage(&server_, connection_id, text);
    if (settle) {
      RunOnSessionThread(settle, [] {});
      base::RunLoop().RunUntilIdle();
    } else {
      WaitFor([&] { return server_.messages.size() > before; });
    }
    if (server_.messages.size() == before) return "";
    EXPECT_EQ(connection_id, server_.messages.back().connection_id);
    return server_.messages.back().text;
  }

  // Creates session "s1" through the new-session route, its capabilities
  // asking for BiDi; null when that failed.
  SessionThreadInfo* CreateBidiSession() {
    SessionThreadInfo* session = nullptr;
    SessionCommands commands;
    commands.create_session = base::BindReusable(
        [](BidiTest* test, SessionThreadInfo** session, const base::DictValue&,
           const std::string&, const CommandReplyCallback& reply) {
          *session = test->AddSession("s1", true);
          base::DictValue result;
          base::DictSetStringByPath(result, "capabilities.webSocketUrl",
                                    "ws://127.0.0.1:1/session/s1");
          reply.Run(CommandStatus::Ok(), HeapDict(std::move(result)), "s1",
                    true);
        },
        this, &session);
    handler_->SetSessionCommandsForTesting(commands);
    if (!Route("POST", "/session", "{}")) return nullptr;
    return session;
  }

  RecordingServer server_;
};

TEST_F(BidiTest, UpgradePaths) {
  struct Case {
    const char* path;
    const char* reason;  // null: accepted
  } cases[] = {
      {"/session", nullptr},
      {"/session/", nullptr},
      {"//session", nullptr},
      {"/session/abc", "bad request invalid session id abc"},
      {"/session/abc/", "bad request invalid session id abc"},
      {"/session/abc/x", "bad request received path /session/abc/x"},
      {"/", "bad request received path /"},
      {"/wd/hub/session", "bad request received path /wd/hub/session"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    server_.accepted.clear();
    server_.rejected.clear();
    Upgrade(id, c.path);
    if (c.reason) {
      EXPECT_TRUE(server_.accepted.empty()) << c.path;
      ASSERT_EQ(1u, server_.rejected.size()) << c.path;
      EXPECT_EQ(c.reason, server_.rejected[0].text);
    } else {
      EXPECT_EQ(std::vector<int>{id}, server_.accepted) << c.path;
      EXPECT_TRUE(server_.rejected.empty()) << c.path;
    }
  }
  // A connection already recorded cannot ask again.
  server_.rejected.clear();
  Upgrade(1, "/session");
  ASSERT_EQ(1u, server_.rejected.size());
  EXPECT_EQ("connection is already bound to session_id=",
            server_.rejected[0].text);
}

// The "status" route's answer as the BiDi replies write it.
std::string StatusText() {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, ServerStatusValue())
      .value();
}

TEST_F(BidiTest, UnboundConnection) {
  Upgrade(1, "/session");
  struct Case {
    const char* text;
    const char* reply;
  } cases[] = {
      {"not json",
       R"({"error":"invalid argument","message":"invalid argument: unable to parse BiDi command: not json","type":"error"})"},
      {"[1]",
       R"({"error":"invalid argument","message":"invalid argument: a JSON dictionary is expected as a BiDi command: [1]","type":"error"})"},
      {R"({"id":"x","method":"session.status","params":{}})",
       R"({"error":"invalid argument","id":"x","message":"invalid argument: BiDi command has no 'id' of type js-uint: {\"id\":\"x\",\"method\":\"session.status\",\"params\":{}}","type":"error"})"},
      {R"({"id":2,"params":{}})",
       R"({"error":"invalid argument","id":2,"message":"invalid argument: BiDi command has no 'method' of type string: {\"id\":2,\"params\":{}}","type":"error"})"},
      {R"({"id":3,"method":"session.status","params":[]})",
       R"({"error":"invalid argument","id":3,"message":"invalid argument: BiDi command has no 'params' of type dictionary: {\"id\":3,\"method\":\"session.status\",\"params\":[]}","type":"error"})"},
      {R"({"id":5,"method":"script.evaluate","params":{}})",
       R"({"error":"invalid session id","id":5,"message":"invalid session id: session not found","type":"error"})"},
      {R"({"id":6,"method":"session.end","params":{}})",
       R"({"error":"invalid session id","id":6,"message":"invalid session id: session not found","type":"error"})"},
      {R"({"id":7,"method":"foo.bar","params":{}})",
       R"({"error":"unknown command","id":7,"message":"unknown command: foo.bar","type":"error"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, Send(1, c.text)) << c.text;
  // An unbound connection's status is the server's, build and system
  // included; any number is an id.
  EXPECT_EQ(R"({"id":1.5,"result":)" + StatusText() + R"(,"type":"success"})",
            Send(1, R"({"id":1.5,"method":"session.status","params":{}})"));
  EXPECT_EQ(
      R"({"id":3000000000.0,"result":)" + StatusText() + R"(,"type":"success"})",
      Send(1, R"({"id":3000000000,"method":"session.status","params":{}})"));

  // Commands of every module the mapper serves need a session; a name in a
  // known module that the mapper lacks is unknown.
  struct MethodCase {
    const char* method;
    const char* error;
  } methods[] = {
      {"browser.createUserContext", "invalid session id"},
      {"browser.getUserContexts", "invalid session id"},
      {"browser.removeUserContext", "invalid session id"},
      {"browsingContext.locateNodes", "invalid session id"},
      {"browsingContext.traverseHistory", "invalid session id"},
      {"input.setFiles", "invalid session id"},
      {"network.setCacheBehavior", "invalid session id"},
      {"permissions.setPermission", "invalid session id"},
      {"storage.getCookies", "invalid session id"},
      {"storage.setCookie", "invalid session id"},
      {"storage.deleteCookies", "invalid session id"},
      {"storage.clear", "unknown command"},
      {"browsingContext.goBack", "unknown command"},
      {"Storage.getCookies", "unknown command"},
  };
  for (const MethodCase& c : methods) {
    std::string reply = Send(
        1, std::string(R"({"id":9,"method":")") + c.method + R"(","params":{}})");
    EXPECT_NE(std::string::npos,
              reply.find(std::string(R"("error":")") + c.error + "\""))
        << c.method << ": " << reply;
  }

  // A connection that never upgraded has no session to speak of.
  EXPECT_EQ(
      R"({"error":"invalid session id","id":1,"message":"invalid session id: session not found","type":"error"})",
      Send(99, R"({"id":1,"method":"session.status","params":{}})"));
}

// The server's list is the mapper's command table: a command the mapper
// serves is never "unknown command" from the server, and one it lacks never
// passes the server to fail in the mapper.
TEST(BidiKnownMethodsTest, AreTheCommandsOfTheMapper) {
  const std::string mapper(js::kBidiMapper);
  const std::regex entry(R"(\n +'([a-zA-Z]+\.[a-zA-Z]+)': function)");
  std::set<std::string> served;
  for (auto it = std::sregex_iterator(mapper.begin(), mapper.end(), entry);
       it != std::sregex_iterator(); ++it) {
    served.insert((*it)[1].str());
  }
  ASSERT_GT(served.size(), 30u);
  std::set<std::string> known;
  for (std::string_view name : KnownBidiMethodNames()) {
    EXPECT_TRUE(known.insert(std::string(name)).second) << name;
  }
  EXPECT_EQ(served, known);
}

// However a command fails, a client waiting on its id gets an answer with
// that id, and the answer stays short whatever the size of the command.
TEST_F(BidiTest, ErrorRepliesCarryTheIdAndQuoteAShortPrefix) {
  Upgrade(1, "/session");
  // 16 bytes, then two-byte characters: byte 197 ends inside one of them.
  const std::string long_text = R"({"id":12,"pad":")" + [] {
    std::string pad;
    for (int i = 0; i < 300000; ++i)
      pad += "\xC3\xA9";
    return pad;
  }();
  struct Case {
    const char* name;
    std::string text;
    const char* id;  // the reply's id as JSON
  } cases[] = {
      {"id, bad method", R"({"id":1,"method":5,"params":{}})", "1"},
      {"id, params not an object",
       R"({"id":2,"method":"session.status","params":5})", "2"},
      {"unknown method", R"({"id":3,"method":"no.such","params":{}})", "3"},
      {"id not a number", R"({"id":"x","method":"session.status","params":{}})",
       R"("x")"},
      {"not JSON", "not json", "<none>"},
      {"cut short after the id", R"({"id":6,"method":"session.status")", "6"},
      {"text after the object",
       R"({"id":7,"method":"session.status","params":{}} x)", "7"},
      {"bad escape after the id",
       R"({"id":8,"method":"session.status","params":{},"x":"\ud800"})", "8"},
      {"fault before the id", R"({"method":"session.status",,"id":9})",
       "<none>"},
      {"huge, params not an object",
       R"({"id":10,"method":"x","params":1,"pad":")" +
           std::string(1 << 20, 'p') + R"("})",
       "10"},
      {"huge, not JSON", long_text, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = Send(1, c.text);
    base::DictValue document = ParseDict(reply);
    EXPECT_EQ("error", *base::DictFindString(document, "type"));
    const base::Value* id = base::DictFind(document, "id");
    EXPECT_EQ(
        c.id,
        id ? base::JsonWriteToString(base::JSON_MAX_DEPTH, *id).value_or("?")
           : "<none>");
    EXPECT_LT(reply.size(), 400u);
  }
  // The quoted prefix ends on a character boundary.
  EXPECT_EQ("invalid argument: unable to parse BiDi command: " +
                long_text.substr(0, 196) + "...",
            *base::DictFindString(ParseDict(Send(1, long_text)), "message"));
}

TEST_F(BidiTest, FailedSessionNewLeavesTheConnectionUnbound) {
  Upgrade(1, "/session");
  EXPECT_EQ(
      R"({"error":"session not created","id":1,"message":"session not created\nfrom unknown error: no vellum binary at /nonexistent/vellum","type":"error"})",
      Send(1, R"({"id":1,"method":"session.new","params":{"capabilities":{"alwaysMatch":{"talv:vellumOptions":{"binary":"/nonexistent/vellum"}}}}})"));
  EXPECT_EQ(R"({"id":2,"result":)" + StatusText() + R"(,"type":"success"})",
            Send(1, R"({"id":2,"method":"session.status","params":{}})"));
}

TEST_F(BidiTest, SessionLifecycle) {
  BidiConnectionList connections;  // lives on the session's thread
  SessionThreadInfo* session = nullptr;
  SessionCommands commands;
  base::DictValue capabilities_seen;
  commands.create_session = base::BindReusable(
      [](BidiTest* test, SessionThreadInfo** session,
         BidiConnectionList* connections, base::DictValue* seen,
         const base::DictValue& params, const std::string&,
         const CommandReplyCallback& reply) {
        *seen = base::DictClone(params);
        *session = test->AddSession("s1", true);
        (*session)->task_runner()->PostTask(
            FROM_HERE, base::BindSingleUse(&SetCurrentBidiConnections,
                                           connections));
        base::DictValue result;
        base::DictSetDict(result, "capabilities", base::DictValue());
        reply.Run(CommandStatus::Ok(), HeapDict(std::move(result)), "s1", true);
      },
      this, &session, &connections, &capabilities_seen);
  // The forwarded command answers through the connection, as the session's
  // mapper would.
  commands.bidi_forward = base::BindReusable(
      [](Session*, const base::DictValue& params,
         std::unique_ptr<base::Value>*) {
        BidiConnectionList* list = CurrentBidiConnections();
        const std::string* method =
            base::DictFindStringByPath(params, "bidiCommand.method");
        std::optional<int32_t> connection =
            base::DictFindInt(params, "connectionId");
        if (!list || list->empty() || !method || !connection)
          return CommandStatus::UnknownError("bad forward");
        list->front().send_response.Run(*method + " from " +
                                        std::to_string(*connection));
        return CommandStatus::Ok();
      });
  commands.bidi_session_end = base::BindReusable(
      [](Session*, const base::DictValue&, std::unique_ptr<base::Value>* value) {
        *value = HeapDict(base::DictValue());
        return CommandStatus::Ok();
      });
  handler_->SetSessionCommandsForTesting(commands);

  Upgrade(1, "/session");
  EXPECT_EQ(R"({"id":1,"result":{"capabilities":{}},"type":"success"})",
            Send(1, R"({"id":1,"method":"session.new","params":{"capabilities":{"alwaysMatch":{"browserName":"vellum"}}}})"));
  EXPECT_EQ(
      R"({"capabilities":{"alwaysMatch":{"browserName":"vellum","webSocketUrl":true}}})",
      base::JsonWriteToString(base::JSON_MAX_DEPTH, capabilities_seen));
  ASSERT_TRUE(session);

  // Bound now: the session is connected, other methods go to it.
  const std::string status =
      Send(1, R"({"id":2,"method":"session.status","params":{}})");
  EXPECT_NE(std::string::npos,
            status.find(R"("message":"already connected")")) << status;
  EXPECT_NE(std::string::npos, status.find(R"("ready":false)")) << status;
  EXPECT_NE(std::string::npos, status.find(R"("os":{"arch":)")) << status;
  EXPECT_EQ(
      R"({"error":"session not created","id":3,"message":"session not created: session already exists","type":"error"})",
      Send(1, R"({"id":3,"method":"session.new","params":{}})"));
  EXPECT_EQ("script.evaluate from 1",
            Send(1, R"({"id":4,"method":"script.evaluate","params":{}})"));

  // A second connection attaches to the session by its path, and leaves it
  // when it closes.
  Upgrade(2, "/session/s1");
  EXPECT_EQ((std::vector<int>{1, 2}), server_.accepted);
  size_t count = 0;
  RunOnSessionThread(session, [&] { count = connections.size(); });
  EXPECT_EQ(2u, count);
  handler_->OnClose(&server_, 2);
  RunOnSessionThread(session, [&] { count = connections.size(); });
  EXPECT_EQ(1u, count);

  EXPECT_EQ(R"({"id":5,"result":{},"type":"success"})",
            Send(1, R"({"id":5,"method":"session.end","params":{}})"));
  // Once the session is gone its connection is told so, never left waiting.
  RunOnSessionThread(session, [&] { SetCurrentBidiConnections(nullptr); });
  handler_->ForgetSession("s1");
  EXPECT_EQ(
      R"({"error":"invalid session id","id":6,"message":"invalid session id","type":"error"})",
      Send(1, R"({"id":6,"method":"session.end","params":{}})"));
  EXPECT_EQ(
      R"({"error":"invalid session id","id":7,"message":"invalid session id","type":"error"})",
      Send(1, R"({"id":7,"method":"script.evaluate","params":{}})"));
}

// A connection that closes while its "session.new" runs leaves no session
// behind: the session made for it is quit, and nothing is sent.
TEST_F(BidiTest, SessionMadeForAClosedConnectionIsQuit) {
  CommandReplyCallback held;
  SessionCommands commands;
  commands.create_session = base::BindReusable(
      [](CommandReplyCallback* held, const base::DictValue&, const std::string&,
         const CommandReplyCallback& reply) { *held = reply; },
      &held);
  handler_->SetSessionCommandsForTesting(commands);
  Upgrade(1, "/session");
  handler_->OnWebSocketMessage(
      &server_, 1, R"({"id":1,"method":"session.new","params":{}})");
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(held);
  SessionThreadInfo* session = AddSession("s1", true);
  handler_->OnClose(&server_, 1);
  base::DictValue result;
  base::DictSetDict(result, "capabilities", base::DictValue());
  held.Run(CommandStatus::Ok(), HeapDict(std::move(result)), "s1", true);
  base::RunLoop().RunUntilIdle();
  // The quit ran on the session's thread before this, and ended it there.
  bool ended = false;
  RunOnSessionThread(session, [&] { ended = !GetThreadLocalSession(); });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(server_.messages.empty());
}

TEST_F(BidiTest, HttpSessionWithWebSocketUrlAcceptsUpgrades) {
  for (bool offers_web_socket : {false, true}) {
    SCOPED_TRACE(offers_web_socket);
    MakeHandler("/");
    server_ = RecordingServer();
    SessionCommands commands;
    commands.create_session = base::BindReusable(
        [](BidiTest* test, bool offers_web_socket, const base::DictValue&,
           const std::string&, const CommandReplyCallback& reply) {
          test->AddSession("h1", true);
          base::DictValue result;
          if (offers_web_socket) {
            base::DictSetStringByPath(result, "capabilities.webSocketUrl",
                                      "ws://127.0.0.1:1/session/h1");
          }
          reply.Run(CommandStatus::Ok(), HeapDict(std::move(result)), "h1",
                    true);
        },
        this, offers_web_socket);
    handler_->SetSessionCommandsForTesting(commands);
    auto response = Route("POST", "/session", "{}");
    ASSERT_TRUE(response);
    EXPECT_EQ(200, response->status_code());
    Upgrade(1, "/session/h1");
    if (offers_web_socket) {
      EXPECT_EQ(std::vector<int>{1}, server_.accepted);
    } else {
      ASSERT_EQ(1u, server_.rejected.size());
      EXPECT_EQ("bad request invalid session id h1", server_.rejected[0].text);
    }
  }
}

// What a session sends to its BiDi clients goes from its thread straight to
// the IO thread, in the order it was sent: it arrives while the command
// thread runs nothing.
TEST_F(BidiTest, SessionMessagesGoToTheIoThreadWithoutTheCommandThread) {
  base::Thread io_thread("io");
  ASSERT_TRUE(
      io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io =
      io_thread.GetTaskRunner();
  MakeHandler("/", io);
  SessionThreadInfo* session = CreateBidiSession();
  ASSERT_TRUE(session);
  BidiConnectionList connections;  // lives on the session's thread
  RunOnSessionThread(session, [&] { SetCurrentBidiConnections(&connections); });
  Upgrade(1, "/session/s1");

  // From here the command thread runs no task until the messages are in.
  base::WaitableEvent sent;
  session->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](BidiConnectionList* connections,
                        base::WaitableEvent* sent) {
                       for (const char* text : {"first", "second"}) {
                         for (BidiConnection& connection : *connections)
                           connection.send_response.Run(text);
                       }
                       sent->Signal();
                     },
                     &connections, &sent));
  sent.Wait();
  base::WaitableEvent io_ran;
  io->PostTask(FROM_HERE, base::BindSingleUse(
                              [](base::WaitableEvent* ran) { ran->Signal(); },
                              &io_ran));
  io_ran.Wait();
  ASSERT_EQ(2u, server_.messages.size());
  EXPECT_EQ(1, server_.messages[0].connection_id);
  EXPECT_EQ("first", server_.messages[0].text);
  EXPECT_EQ("second", server_.messages[1].text);

  RunOnSessionThread(session, [] { SetCurrentBidiConnections(nullptr); });
  // The handler's network side lives on the IO thread: it goes first, while
  // that thread can still take it.
  handler_.reset();
  io_thread.Stop();
}

// Passes tasks on to `target`; while armed, a task posted from the thread
// that armed it first waits for `before_post` to run.
class HookedIoRunner : public base::SingleThreadTaskRunner {
 public:
  explicit HookedIoRunner(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  void Arm(std::function<void()> before_post) {
    armed_thread_ = std::this_thread::get_id();
    before_post_ = std::move(before_post);
  }
  void Disarm() { before_post_ = nullptr; }

  bool PostDelayedTask(const base::SourceLocation& from_here,
                       base::SingleUseClosure task,
                       base::TimeDelta delay) override {
    if (before_post_ && std::this_thread::get_id() == armed_thread_)
      before_post_();
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostNonNestableDelayedTask(const base::SourceLocation& from_here,
                                  base::SingleUseClosure task,
                                  base::TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostDelayedTaskAt(const base::SourceLocation& from_here,
                         base::SingleUseClosure task,
                         base::MonotonicTime run_time,
                         base::DelayPolicy policy) override {
    return target_->PostDelayedTaskAt(from_here, std::move(task), run_time,
                                      policy);
  }
  bool IsOnCurrentSequence() const override {
    return target_->IsOnCurrentSequence();
  }

 private:
  ~HookedIoRunner() override = default;

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> target_;
  std::thread::id armed_thread_;
  std::function<void()> before_post_;
};

// A session that sends to its connections as soon as it has them: the
// handshake answer of a session-bound upgrade reaches the IO side before
// any such message, which would otherwise go out on a socket not yet open
// (and be dropped there). The IO runner lets the session run everything it
// was given before each post of the upgrade reaches the IO side.
TEST_F(BidiTest, HandshakeAnswerGoesBeforeWhatTheSessionSendsAtOnce) {
  base::TaskRunnerRef<HookedIoRunner> io(
      new HookedIoRunner(executor_.GetTaskRunner()));
  MakeHandler("/", base::TaskRunnerRef<base::SingleThreadTaskRunner>(io.get()));
  SessionThreadInfo* session = CreateBidiSession();
  ASSERT_TRUE(session);
  BidiConnectionList connections;  // lives on the session's thread
  RunOnSessionThread(session, [&] { SetCurrentBidiConnections(&connections); });
  auto send_to_all = [](BidiConnectionList* connections) {
    for (BidiConnection& connection : *connections)
      connection.send_response.Run("hello");
  };
  io->Arm([&] {
    base::WaitableEvent ran;
    session->task_runner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](decltype(send_to_all) send, BidiConnectionList* list,
                          base::WaitableEvent* ran) {
                         send(list);
                         ran->Signal();
                       },
                       send_to_all, &connections, &ran));
    ran.Wait();
  });
  handler_->OnWebSocketRequest(&server_, 1, MakeRequest("GET", "/session/s1"));
  io->Disarm();
  RunOnSessionThread(session, [&] { send_to_all(&connections); });
  ASSERT_TRUE(WaitFor([&] { return !server_.messages.empty(); }));
  base::RunLoop().RunUntilIdle();
  ASSERT_FALSE(server_.events.empty());
  EXPECT_EQ("accept 1", server_.events.front());
  EXPECT_EQ(std::vector<std::string>({"accept 1", "message 1 hello"}),
            server_.events);

  RunOnSessionThread(session, [] { SetCurrentBidiConnections(nullptr); });
}

// A queued BiDi command whose reply may run on any thread is answered on the
// session's thread as soon as it is done; the other kind waits for the
// command thread.
TEST_F(BidiTest, QueuedCommandsReplyWhereTheirReplyMayRun) {
  SessionThreadInfo* session = AddSession("s1", true);
  SessionCommand succeed = base::BindReusable(
      [](Session*, const base::DictValue&, std::unique_ptr<base::Value>*) {
        return CommandStatus::Ok();
      });
  std::atomic<int> on_session_thread{0};
  std::atomic<int> elsewhere{0};
  CommandReplyCallback reply = base::BindReusable(
      [](SessionThreadInfo* session, std::atomic<int>* on_session_thread,
         std::atomic<int>* elsewhere, const CommandStatus& status,
         std::unique_ptr<base::Value>, const std::string&, bool) {
        EXPECT_TRUE(status.IsOk()) << status.message();
        ++(session->task_runner()->RunsTasksInCurrentSequence()
               ? *on_session_thread
               : *elsewhere);
      },
      session, &on_session_thread, &elsewhere);
  SessionThreadMap* map = &handler_->session_thread_map();
  BindQueuedBidiCommandReplyingOnAnyThread(map, "Forward", succeed)
      .Run(base::DictValue(), "s1", reply);
  BindQueuedBidiCommand(map, "Forward", succeed)
      .Run(base::DictValue(), "s1", reply);

  // Both have run once the session's thread runs a task posted after them.
  base::WaitableEvent done;
  session->task_runner()->PostTask(
      FROM_HERE,
      base::BindSingleUse([](base::WaitableEvent* done) { done->Signal(); },
                          &done));
  done.Wait();
  EXPECT_EQ(1, on_session_thread.load());
  EXPECT_EQ(0, elsewhere.load());
  ASSERT_TRUE(WaitFor([&] { return elsewhere.load() > 0; }));
  EXPECT_EQ(1, elsewhere.load());
  EXPECT_EQ(1, on_session_thread.load());
}

// A session whose browser is gone tells its BiDi clients why their
// connections end; a session that ends for other reasons closes them.
TEST_F(BidiTest, BrowserLossClosesTheConnectionsWithAReason) {
  using WebSocketClose = RecordingServer::WebSocketClose;
  const std::string lost = "session deleted due to browser connection loss";
  struct Case {
    const char* name;
    std::vector<std::string> views;  // the browser's pages when it goes
    std::vector<WebSocketClose> closes_with_reason;
    std::vector<int> plain_closes;
  } cases[] = {
      {"browser connection lost", {"tab1", "tab2"},
       {{1, 1011, lost}, {2, 1011, lost}}, {}},
      {"no page left", {}, {}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeHandler("/");
    server_ = RecordingServer();
    SessionThreadInfo* session = CreateBidiSession();
    ASSERT_TRUE(session);
    Upgrade(1, "/session/s1");
    Upgrade(2, "/session/s1");
    ASSERT_EQ((std::vector<int>{1, 2}), server_.accepted);
    // The browser's connection is gone (a fake browser has no client).
    RunOnSessionThread(session, [&c] {
      Session* own = GetThreadLocalSession();
      own->web_socket_url = true;
      auto browser = std::make_unique<FakeBrowser>();
      for (const std::string& view : c.views) browser->AddView(view);
      own->browser = std::move(browser);
      HandleBrowserMessages();
    });
    ASSERT_TRUE(WaitFor([&] {
      return server_.web_socket_closes.size() + server_.closed.size() >= 2;
    }));
    EXPECT_EQ(c.closes_with_reason, server_.web_socket_closes);
    EXPECT_EQ(c.plain_closes, server_.closed);
  }
}

// A command that finds the browser gone ends the session; its BiDi clients
// get the reason in a close frame, after the command's reply.
TEST_F(BidiTest, CommandThatFindsTheBrowserGoneClosesWithAReason) {
  using WebSocketClose = RecordingServer::WebSocketClose;
  MakeHandler("/");
  SessionThreadInfo* session = CreateBidiSession();
  ASSERT_TRUE(session);
  Upgrade(1, "/session/s1");
  RunOnSessionThread(session, [] {
    Session* own = GetThreadLocalSession();
    own->web_socket_url = true;
    auto browser = std::make_unique<FakeBrowser>();
    browser->AddView("tab1");
    own->browser = std::move(browser);
  });

  SessionCommand lost = base::BindReusable(
      [](Session*, const base::DictValue&, std::unique_ptr<base::Value>*) {
        return CommandStatus::Disconnected("not connected to the browser");
      });
  std::vector<RouteEntry> routes;
  routes.push_back(MakeRouteEntry(
      kGet, "session/:sessionId/lost",
      BindSessionCommand(&handler_->session_thread_map(), "Lost", lost, true,
                         false)));
  handler_->SetRoutesForTesting(std::move(routes));

  auto response = Route("GET", "/session/s1/lost");
  ASSERT_TRUE(response);
  EXPECT_EQ(404, response->status_code()) << response->body();
  ASSERT_TRUE(WaitFor([&] {
    return server_.web_socket_closes.size() + server_.closed.size() >= 1;
  }));
  const std::string reason =
      "session deleted as the browser has closed the connection";
  EXPECT_EQ((std::vector<WebSocketClose>{{1, 1011, reason}}),
            server_.web_socket_closes);
  EXPECT_TRUE(server_.closed.empty());
}

}  // namespace
}  // namespace webdriver
