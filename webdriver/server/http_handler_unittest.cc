#include "webdriver/server/http_handler.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "webdriver/server/bidi_connection.h"
#include "webdriver/server/session_command.h"
#include "webdriver/session.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/browser_launcher.h"

namespace webdriver {
namespace {

// What the handler asked of the IO side (here the same thread).
class RecordingServer : public HttpServerInterface {
 public:
  struct Sent {
    int connection_id;
    std::string text;
  };

  struct WebSocketClose {
    int connection_id;
    uint16_t status;
    std::string reason;
    bool operator==(const WebSocketClose&) const = default;
    friend void PrintTo(const WebSocketClose& close, std::ostream* out) {
      *out << close.connection_id << " " << close.status << " "
           << close.reason;
    }
  };

  void Close(int connection_id) override { closed.push_back(connection_id); }
  void CloseWebSocket(int connection_id, uint16_t status,
                      const std::string& reason) override {
    web_socket_closes.push_back({connection_id, status, reason});
  }
  void AcceptWebSocket(int connection_id,
                       const net::ServerRequest&) override {
    accepted.push_back(connection_id);
  }
  void SendOverWebSocket(int connection_id,
                         const std::string& message) override {
    messages.push_back({connection_id, message});
  }
  void SendResponse(int connection_id,
                    const net::ServerResponse& response) override {
    std::string reason;
    for (const auto& [name, value] : response.headers())
      if (name == "X-WebSocket-Reject-Reason") reason = value;
    EXPECT_EQ(400, response.status_code());
    EXPECT_EQ("", response.body());
    rejected.push_back({connection_id, reason});
  }

  std::vector<int> accepted;
  std::vector<int> closed;
  std::vector<WebSocketClose> web_socket_closes;
  std::vector<Sent> messages;
  std::vector<Sent> rejected;
};

using ResponseSlot = std::shared_ptr<std::unique_ptr<net::ServerResponse>>;

net::ServerRequest MakeRequest(const std::string& method,
                               const std::string& path,
                               const std::string& body = "") {
  net::ServerRequest request;
  request.method = method;
  request.path = path;
  request.data = body;
  return request;
}

base::DictValue ParseDict(const std::string& text) {
  std::optional<base::DictValue> dict =
      base::JsonReadDict(text, base::JSON_READ_STRICT);
  EXPECT_TRUE(dict.has_value()) << text;
  return dict ? std::move(*dict) : base::DictValue();
}

std::unique_ptr<base::Value> HeapDict(base::DictValue dict) {
  return base::ValueNewOnHeap(base::ValueFromDict(std::move(dict)));
}

class HttpHandlerTest : public testing::Test {
 public:
  HttpHandlerTest() { MakeHandler("/"); }

  void MakeHandler(const std::string& url_base) {
    quit_ran_ = false;
    handler_ = std::make_unique<HttpHandler>(
        base::BindSingleUse([](bool* ran) { *ran = true; }, &quit_ran_),
        executor_.GetTaskRunner(), executor_.GetTaskRunner(), url_base, 5037);
  }

  // Runs the command thread until `done` holds; false after 30 seconds.
  bool WaitFor(const std::function<bool()>& done) {
    base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(30);
    while (!done()) {
      if (base::MonotonicNow() > deadline) return false;
      base::RunLoop().RunUntilIdle();
      if (!done()) base::SleepFor(base::TimeDelta::FromMilliseconds(1));
    }
    return true;
  }

  void RouteInto(const net::ServerRequest& request, ResponseSlot slot) {
    handler_->RouteRequest(
        request,
        base::BindReusable(
            [](const ResponseSlot& slot,
               std::unique_ptr<net::ServerResponse> response) {
              EXPECT_FALSE(*slot) << "a second response";
              *slot = std::move(response);
            },
            std::move(slot)));
  }

  // Routes one request and waits for its response; null when none came.
  std::unique_ptr<net::ServerResponse> Route(const std::string& method,
                                             const std::string& path,
                                             const std::string& body = "") {
    auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
    RouteInto(MakeRequest(method, path, body), slot);
    WaitFor([&] { return *slot != nullptr; });
    return std::move(*slot);
  }

  // Every session's quit counts into `quits` and succeeds.
  void CountQuits(std::atomic<int>* quits) {
    SessionCommands commands;
    commands.quit = base::BindReusable(
        [](std::atomic<int>* quits, Session*, const base::DictValue&,
           std::unique_ptr<base::Value>*) {
          ++*quits;
          return CommandStatus(kOk);
        },
        quits);
    handler_->SetSessionCommandsForTesting(commands);
  }

  // The routes of `command_name` fail with "unknown command" and say so.
  void FailCommand(const std::string& command_name) {
    handler_->SetRouteCommandForTesting(
        command_name,
        base::BindReusable(
            [](const std::string& name, Session*, const base::DictValue&,
               std::unique_ptr<base::Value>*) {
              return CommandStatus(kUnknownCommand, name + " failed here");
            },
            command_name));
  }

  // A session with a running thread in the handler's map.
  SessionThreadInfo* AddSession(const std::string& id, bool w3c) {
    auto info = std::make_unique<SessionThreadInfo>("session " + id, w3c);
    EXPECT_TRUE(info->Start());
    SessionThreadInfo* raw = info.get();
    auto session = std::make_unique<Session>(id);
    session->w3c_compliant = w3c;
    raw->task_runner()->PostTask(
        FROM_HERE, base::BindSingleUse(&SetThreadLocalSession,
                                       std::move(session)));
    handler_->session_thread_map()[id] = std::move(info);
    return raw;
  }

  // Runs `task` on the session's thread and waits for it.
  void RunOnSessionThread(SessionThreadInfo* session,
                          std::function<void()> task) {
    std::atomic<bool> done{false};
    session->task_runner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](std::function<void()> task, std::atomic<bool>* done) {
                         task();
                         done->store(true);
                       },
                       std::move(task), &done));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  }

  void ExpectW3cError(const std::unique_ptr<net::ServerResponse>& response,
                      int http_status, const std::string& error,
                      const std::string& message) {
    ASSERT_TRUE(response);
    EXPECT_EQ(http_status, response->status_code()) << response->body();
    base::DictValue body = ParseDict(response->body());
    const std::string* name = base::DictFindStringByPath(body, "value.error");
    const std::string* text = base::DictFindStringByPath(body, "value.message");
    ASSERT_TRUE(name && text) << response->body();
    EXPECT_EQ(error, *name);
    EXPECT_EQ(message, *text);
  }


 protected:
  base::ThreadTaskExecutor executor_;
  bool quit_ran_ = false;
  std::unique_ptr<HttpHandler> handler_;
};

TEST_F(HttpHandlerTest, UrlBase) {
  struct Case {
    const char* url_base;
    const char* path;
    int status;
  } cases[] = {
      {"/", "/status", 200},
      // Inside the base "/", so routed, and no route has that path.
      {"/", "/wd/hub/status", 404},
      {"/wd/hub/", "/wd/hub/status", 200},
      {"/wd/hub/", "/status", 400},
  };
  for (const Case& c : cases) {
    MakeHandler(c.url_base);
    auto response = Route("GET", c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(c.status, response->status_code()) << c.url_base << c.path;
    if (c.status == 400) {
      EXPECT_EQ("unhandled request", response->body());
    } else if (c.status == 404) {
      EXPECT_EQ("unknown command: unknown command: wd/hub/status",
                *base::DictFindStringByPath(ParseDict(response->body()),
                                            "value.message"));
    } else {
      base::DictValue body = ParseDict(response->body());
      EXPECT_EQ(true, base::DictFindBoolByPath(body, "value.ready"));
    }
  }
}

TEST_F(HttpHandlerTest, RouterErrorsInTheW3cForm) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;
    const char* message;
  } cases[] = {
      {"GET", "/status/", "", 404, "unknown command",
       "unknown command: unknown command: status/"},
      {"GET", "/status?x=1", "", 404, "unknown command",
       "unknown command: unknown command: status?x=1"},
      {"PATCH", "/status", "", 404, "unknown command",
       "unknown command: unknown command: status"},
      {"POST", "/session/abc/url", "", 400, "invalid argument",
       "invalid argument: missing command parameters"},
      {"POST", "/session/abc/url", "[1]", 400, "invalid argument",
       "invalid argument: missing command parameters"},
      {"POST", "/session/abc/url", "null", 400, "invalid argument",
       "invalid argument: missing command parameters"},
      {"POST", "/session/abc/url", "{bad", 400, "invalid argument",
       "invalid argument: missing command parameters"},
      {"GET", "/session/abc/url", "", 404, "invalid session id",
       "invalid session id"},
      // PUT reaches the POST route.
      {"PUT", "/session/abc/url", "{\"url\":\"about:blank\"}", 404,
       "invalid session id", "invalid session id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    ExpectW3cError(Route(c.method, c.path, c.body), c.status, c.error,
                   c.message);
  }
}

TEST_F(HttpHandlerTest, ServerRoutesAndEndingAMissingSession) {
  auto response = Route("DELETE", "/session/gone");
  ASSERT_TRUE(response);
  EXPECT_EQ(200, response->status_code());
  EXPECT_EQ("{\"value\":null}", response->body());

  response = Route("GET", "/session/any/application_cache/status");
  ASSERT_TRUE(response);
  EXPECT_EQ(200, response->status_code());
  EXPECT_EQ(true, base::DictFindBoolByPath(ParseDict(response->body()),
                                           "value.ready"));

  // "sessions" answers in the legacy form, whatever the client speaks.
  response = Route("GET", "/sessions");
  ASSERT_TRUE(response);
  EXPECT_EQ("{\"sessionId\":\"\",\"status\":0,\"value\":[]}", response->body());
}

TEST_F(HttpHandlerTest, CommandsRunOnTheSessionThread) {
  SessionThreadInfo* session = AddSession("s1", true);
  auto runner = session->task_runner();
  SessionCommand echo = base::BindReusable(
      [](const base::TaskRunnerRef<base::SingleThreadTaskRunner>& runner,
         Session*, const base::DictValue& params,
         std::unique_ptr<base::Value>* value) {
        base::DictValue result = base::DictClone(params);
        base::DictSetBool(result, "onSessionThread",
                          runner->IsOnCurrentSequence());
        *value = HeapDict(std::move(result));
        return CommandStatus(kOk);
      },
      runner);
  std::vector<RouteEntry> routes;
  for (int32_t method : {kPost, kGet}) {
    routes.push_back(MakeRouteEntry(
        method, "session/:sessionId/element/:id/echo",
        BindSessionCommand(&handler_->session_thread_map(), "Echo", echo, true,
                           false)));
  }
  handler_->SetRoutesForTesting(std::move(routes));

  // Body members join the path parameters and replace those of the same
  // name; a GET body counts as well.
  for (const char* method : {"POST", "GET"}) {
    auto response = Route(method, "/session/s1/element/e%201/echo",
                          "{\"id\":\"fromBody\",\"x\":{\"y\":1}}");
    ASSERT_TRUE(response) << method;
    EXPECT_EQ(200, response->status_code());
    EXPECT_EQ(
        "{\"value\":{\"id\":\"fromBody\",\"onSessionThread\":true,"
        "\"x\":{\"y\":1}}}",
        response->body())
        << method;
  }
  auto response = Route("GET", "/session/s1/element/e%201/echo");
  ASSERT_TRUE(response);
  EXPECT_EQ("{\"value\":{\"id\":\"e 1\",\"onSessionThread\":true}}",
            response->body());
}

TEST_F(HttpHandlerTest, LegacyAndW3cSessions) {
  FailCommand("UploadFile");
  FailCommand("GetNetworkConnection");
  AddSession("old", false);
  AddSession("new", true);

  // A legacy session gets plain-text router errors.
  auto response = Route("GET", "/session/old/nosuch");
  ASSERT_TRUE(response);
  EXPECT_EQ(404, response->status_code());
  EXPECT_EQ("unknown command: session/old/nosuch", response->body());
  response = Route("POST", "/session/old/url", "[]");
  ASSERT_TRUE(response);
  EXPECT_EQ(400, response->status_code());
  EXPECT_EQ("missing command parameters", response->body());

  // A legacy session may POST without a body; the command runs on its
  // thread and answers in the legacy form (an unknown command is an
  // unimplemented command there).
  response = Route("POST", "/session/old/file");
  ASSERT_TRUE(response);
  EXPECT_EQ(501, response->status_code());
  EXPECT_EQ("unimplemented command: session/old/file", response->body());

  // A W3C session refuses legacy commands.
  ExpectW3cError(Route("GET", "/session/new/window/w1/size"), 404,
                 "unknown command",
                 "unknown command: Cannot call non W3C standard command while "
                 "in W3C mode");
  // The same command on the legacy session runs: without a browser it has
  // no window to measure.
  response = Route("GET", "/session/old/window/w1/size");
  ASSERT_TRUE(response);
  EXPECT_NE(std::string::npos,
            response->body().find("no vellum started in this session"))
      << response->body();
  // A failing command's details reach a W3C client.
  ExpectW3cError(Route("GET", "/session/new/network_connection"), 404,
                 "unknown command",
                 "unknown command: GetNetworkConnection failed here");
}

TEST_F(HttpHandlerTest, NewSessionGetsTheHostHeader) {
  SessionCommands commands;
  std::string host_seen = "<none>";
  commands.create_session = base::BindReusable(
      [](std::string* host_seen, const base::DictValue&,
         const std::string& host, const CommandReplyCallback& reply) {
        *host_seen = host;
        reply.Run(CommandStatus(kOk), nullptr, "s9", true);
      },
      &host_seen);
  handler_->SetSessionCommandsForTesting(commands);
  net::ServerRequest request = MakeRequest("POST", "/session", "{}");
  request.headers["host"] = "127.0.0.1:4444";
  auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  RouteInto(request, slot);
  ASSERT_TRUE(WaitFor([&] { return *slot != nullptr; }));
  EXPECT_EQ("127.0.0.1:4444", host_seen);
  EXPECT_EQ("{\"value\":null}", (*slot)->body());
}

TEST_F(HttpHandlerTest, RepliesAfterTheHandlerIsGoneAreDropped) {
  CommandReplyCallback kept;
  std::vector<RouteEntry> routes;
  routes.push_back(MakeRouteEntry(
      kGet, "later",
      base::BindReusable(
          [](CommandReplyCallback* kept, const base::DictValue&,
             const std::string&, const CommandReplyCallback& reply) {
            *kept = reply;
          },
          &kept)));
  handler_->SetRoutesForTesting(std::move(routes));
  auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  RouteInto(MakeRequest("GET", "/later"), slot);
  ASSERT_TRUE(kept);
  handler_.reset();
  kept.Run(CommandStatus(kOk), nullptr, "", true);
  EXPECT_FALSE(*slot);
}

TEST_F(HttpHandlerTest, GetShutdownRepliesThenQuitsAndServesNoMore) {
  auto response = Route("GET", "/shutdown");
  ASSERT_TRUE(response);
  EXPECT_EQ(200, response->status_code());
  EXPECT_EQ("{\"sessionId\":\"\",\"status\":0,\"value\":null}",
            response->body());
  EXPECT_TRUE(quit_ran_);
  EXPECT_FALSE(handler_->ended_on_failure());
  auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  RouteInto(MakeRequest("GET", "/status"), slot);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(*slot);
}

TEST_F(HttpHandlerTest, ShutdownByAnyMethodQuitsTheSessionsFirst) {
  struct Case {
    const char* method;
    const char* body;
    int status;
  } cases[] = {
      {"DELETE", "", 404},  // no such route: "unknown command"
      {"POST", "", 400},    // no body: "invalid argument"
      {"POST", "{}", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.body);
    MakeHandler("/");
    SessionThreadInfo* session = AddSession("s1", true);
    std::atomic<int> quits{0};
    CountQuits(&quits);
    auto response = Route(c.method, "/shutdown", c.body);
    ASSERT_TRUE(response);
    EXPECT_EQ(c.status, response->status_code());
    ASSERT_TRUE(WaitFor([&] { return quit_ran_; }));
    // Run the session thread dry: its quit already ran, once or (for the
    // route that quits itself) twice, never none.
    RunOnSessionThread(session, [] {});
    EXPECT_GE(quits.load(), 1);
  }
}

// A session made while the quit-all of "shutdown" waited for the others is
// quit as well before the server ends. The quit of the first session makes
// the second one on the command thread (whose wait runs nested tasks) and
// only then answers.
TEST_F(HttpHandlerTest, ShutdownAlsoQuitsSessionsMadeWhileItWaited) {
  struct Record {
    HttpHandlerTest* test;
    base::TaskRunnerRef<base::SingleThreadTaskRunner> command_thread;
    base::WaitableEvent made;
    base::Lock lock;
    std::vector<std::string> quit;
    SessionThreadInfo* late = nullptr;
  } record;
  record.test = this;
  record.command_thread = executor_.GetTaskRunner();
  AddSession("s1", true);
  SessionCommands commands;
  commands.quit = base::BindReusable(
      [](Record* record, Session* session, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        {
          base::AutoLock hold(record->lock);
          record->quit.push_back(session->id);
        }
        if (session->id == "s1" && !record->made.IsSignaled()) {
          record->command_thread->PostTask(
              FROM_HERE, base::BindSingleUse(
                             [](Record* record) {
                               record->late = record->test->AddSession("s2", true);
                               record->made.Signal();
                             },
                             record));
          EXPECT_TRUE(record->made.TimedWait(base::TimeDelta::FromSeconds(30)));
        }
        return CommandStatus(kOk);
      },
      &record);
  handler_->SetSessionCommandsForTesting(commands);
  auto response = Route("GET", "/shutdown");
  ASSERT_TRUE(response);
  ASSERT_TRUE(WaitFor([&] { return quit_ran_; }));
  ASSERT_TRUE(record.late);
  RunOnSessionThread(record.late, [] {});
  base::AutoLock hold(record.lock);
  EXPECT_NE(std::find(record.quit.begin(), record.quit.end(), "s2"),
            record.quit.end());
}

// A session that its command ended is forgotten in the task that sends the
// reply: a request that follows the reply (here a task the reply posts)
// no longer finds it.
TEST_F(HttpHandlerTest, EndedSessionIsForgottenWithItsReply) {
  SessionThreadInfo* session = AddSession("s1", true);
  HttpHandler* handler = handler_.get();
  RunOnSessionThread(session, [handler] {
    Session* own = GetThreadLocalSession();
    own->session_ended_notifier = base::BindSingleUse(
        [](HttpHandler* handler) { handler->ForgetSession("s1"); }, handler);
    // Ending the session takes a while after the reply has gone: nothing
    // may depend on the session thread's later work.
    own->AddBidiConnection(
        7, base::BindReusable([](const std::string&) {}),
        base::BindReusable(
            [] { base::SleepFor(base::TimeDelta::FromMilliseconds(300)); }));
  });
  SessionCommands commands;
  commands.quit = base::BindReusable(
      [](Session* session, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        session->quit = true;
        return CommandStatus(kOk);
      });
  handler_->SetSessionCommandsForTesting(commands);
  std::optional<bool> known_after_reply;
  auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  handler_->RouteRequest(
      MakeRequest("DELETE", "/session/s1"),
      base::BindReusable(
          [](HttpHandler* handler, const ResponseSlot& slot,
             std::optional<bool>* known,
             std::unique_ptr<net::ServerResponse> response) {
            *slot = std::move(response);
            base::GetCurrentSingleThreadTaskRunner()->PostTask(
                FROM_HERE,
                base::BindSingleUse(
                    [](HttpHandler* handler, std::optional<bool>* known) {
                      *known = handler->session_thread_map().contains("s1");
                    },
                    handler, known));
          },
          handler, slot, &known_after_reply));
  ASSERT_TRUE(WaitFor([&] { return known_after_reply.has_value(); }));
  ASSERT_TRUE(*slot);
  EXPECT_EQ(200, (*slot)->status_code());
  EXPECT_FALSE(*known_after_reply);
}

TEST_F(HttpHandlerTest, ListenerFailureQuitsTheSessionsAndEndsTheServer) {
  struct Case {
    const char* name;
    bool shutdown_first;
    bool ended_on_failure;
  } cases[] = {
      {"failure alone", false, true},
      // The client asked for the end before the failure came.
      {"failure during shutdown", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeHandler("/");
    SessionThreadInfo* session = AddSession("s1", true);
    std::atomic<int> quits{0};
    CountQuits(&quits);
    if (c.shutdown_first) {
      auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
      RouteInto(MakeRequest("GET", "/shutdown"), slot);
    }
    handler_->OnListenerFailed(net::ERR_INVALID_ARGUMENT);
    ASSERT_TRUE(WaitFor([&] { return quit_ran_; }));
    // The session was quit before the run loop was told to end.
    EXPECT_GE(quits.load(), 1);
    EXPECT_EQ(c.ended_on_failure, handler_->ended_on_failure());
    RunOnSessionThread(session, [] {});
    auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
    RouteInto(MakeRequest("GET", "/status"), slot);
    base::RunLoop().RunUntilIdle();
    EXPECT_FALSE(*slot);
  }
}

// BiDi ----------------------------------------------------------------------

// A browser held in memory that says when it is closed and destroyed.
struct WatchedBrowserState {
  std::atomic<int> closes{0};
  std::atomic<bool> destroyed{false};
};

class WatchedBrowser : public FakeBrowser {
 public:
  explicit WatchedBrowser(std::shared_ptr<WatchedBrowserState> state)
      : state_(std::move(state)) {}
  ~WatchedBrowser() override { state_->destroyed = true; }
  CommandStatus Close() override {
    ++state_->closes;
    return FakeBrowser::Close();
  }

 private:
  std::shared_ptr<WatchedBrowserState> state_;
};

// Starts a WatchedBrowser with the pages "tab1" and "tab2"; `crashed`
// marks "tab1" as crashed.
BrowserStarter StartWatchedBrowser(std::shared_ptr<WatchedBrowserState> state,
                                   bool crashed) {
  return base::BindReusable(
      [](const std::shared_ptr<WatchedBrowserState>& state, bool crashed,
         const InitSessionBinding&, const Capabilities&,
         std::vector<std::unique_ptr<DizIrireEventListener>>*,
         base::ReusableClosure, bool, std::unique_ptr<Browser>* browser) {
        auto fake = std::make_unique<WatchedBrowser>(state);
        fake->info.browser_name = "vellum";
        fake->info.browser_version = "150.0";
        fake->AddView("tab1")->crashed = crashed;
        fake->AddView("tab2");
        *browser = std::move(fake);
        return CommandStatus();
      },
      std::move(state), crashed);
}

std::string ValueJson(const std::unique_ptr<net::ServerResponse>& response) {
  if (!response) return "<no response>";
  base::DictValue body = ParseDict(response->body());
  const base::Value* value = base::DictFind(body, "value");
  return value ? base::JsonWriteToString(base::JSON_MAX_DEPTH, *value)
                     .value_or("?")
               : "<no value>";
}

TEST_F(HttpHandlerTest, SessionLifecycleWithAnInMemoryBrowser) {
  auto state = std::make_shared<WatchedBrowserState>();
  handler_->SetBrowserStarterForTesting(StartWatchedBrowser(state, false));
  auto response = Route(
      "POST", "/session",
      R"({"capabilities": {"alwaysMatch": {"timeouts": {"implicit": 7}}}})");
  ASSERT_TRUE(response);
  ASSERT_EQ(200, response->status_code()) << response->body();
  base::DictValue body = ParseDict(response->body());
  const std::string* id = base::DictFindStringByPath(body, "value.sessionId");
  ASSERT_TRUE(id);
  EXPECT_EQ(32u, id->size());
  EXPECT_EQ("vellum", *base::DictFindStringByPath(
                          body, "value.capabilities.browserName"));
  const std::string base = "/session/" + *id;
  EXPECT_TRUE(handler_->session_thread_map().contains(*id));

  EXPECT_EQ(R"("tab1")", ValueJson(Route("GET", base + "/window")));
  EXPECT_EQ(R"(["tab1","tab2"])",
            ValueJson(Route("GET", base + "/window/handles")));
  EXPECT_EQ("null",
            ValueJson(Route("POST", base + "/window", R"({"handle": "tab2"})")));
  EXPECT_EQ(R"("tab2")", ValueJson(Route("GET", base + "/window")));
  EXPECT_EQ(R"({"implicit":7,"pageLoad":300000,"script":30000})",
            ValueJson(Route("GET", base + "/timeouts")));
  ExpectW3cError(Route("POST", base + "/timeouts", R"({"script": -1})"), 400,
                 "invalid argument",
                 "invalid argument: value must be a non-negative integer\n"
                 "  (Session info: vellum=150.0)");
  EXPECT_EQ("false", ValueJson(Route("GET", base + "/alert")));
  ExpectW3cError(Route("GET", base + "/alert/text"), 404, "no such alert",
                 "no such alert\n  (Session info: vellum=150.0)");
  EXPECT_EQ(R"(["driver"])", ValueJson(Route("GET", base + "/se/log/types")));
  EXPECT_EQ(0, state->closes.load());

  EXPECT_EQ("null", ValueJson(Route("DELETE", base)));
  EXPECT_EQ(1, state->closes.load());
  ASSERT_TRUE(WaitFor([&] {
    return state->destroyed.load() &&
           !handler_->session_thread_map().contains(*id);
  }));
  ExpectW3cError(Route("GET", base + "/window"), 404, "invalid session id",
                 "invalid session id");
  // Ending it again is no error.
  EXPECT_EQ("null", ValueJson(Route("DELETE", base)));
}

TEST_F(HttpHandlerTest, CrashedPageEndsTheSessionAfterAFailedCommand) {
  FailCommand("GetNetworkConnection");
  auto state = std::make_shared<WatchedBrowserState>();
  handler_->SetBrowserStarterForTesting(StartWatchedBrowser(state, true));
  auto response = Route("POST", "/session", R"({"capabilities": {}})");
  ASSERT_TRUE(response);
  ASSERT_EQ(200, response->status_code()) << response->body();
  std::string id =
      *base::DictFindStringByPath(ParseDict(response->body()), "value.sessionId");
  const std::string base = "/session/" + id;
  // A command that fails (made to, here) on a crashed page.
  response = Route("GET", base + "/network_connection");
  ASSERT_TRUE(response);
  base::DictValue body = ParseDict(response->body());
  EXPECT_EQ("unknown error", *base::DictFindStringByPath(body, "value.error"));
  const std::string* message =
      base::DictFindStringByPath(body, "value.message");
  ASSERT_TRUE(message);
  EXPECT_EQ(0u, message->find("unknown error: session deleted because of page "
                              "crash\nfrom unknown command: "
                              "GetNetworkConnection failed here"))
      << *message;
  ASSERT_TRUE(WaitFor([&] { return state->destroyed.load(); }));
  EXPECT_EQ(1, state->closes.load());
  ExpectW3cError(Route("GET", base + "/window"), 404, "invalid session id",
                 "invalid session id");
}

TEST_F(HttpHandlerTest, NewSessionWithoutABrowserIsRefused) {
  ExpectW3cError(Route("POST", "/session", R"({"capabilities": {"alwaysMatch":
                     {"talv:vellumOptions": {"binary": "/nonexistent/vellum"}}}})"),
                 500, "session not created",
                 "session not created\nfrom unknown error: no vellum binary at "
                 "/nonexistent/vellum");
  ASSERT_TRUE(WaitFor([&] { return handler_->session_thread_map().empty(); }));
}

// Records the commands it is told of; fails on `fail_on`.
class RecordingObserver : public CommandObserver {
 public:
  RecordingObserver(std::shared_ptr<std::vector<std::string>> names,
                    std::string fail_on)
      : names_(std::move(names)), fail_on_(std::move(fail_on)) {}
  CommandStatus BeforeCommand(const std::string& command_name) override {
    names_->push_back(command_name);
    if (command_name == fail_on_) return CommandStatus(kUnknownError, "no");
    return CommandStatus();
  }

 private:
  std::shared_ptr<std::vector<std::string>> names_;
  const std::string fail_on_;
};

TEST_F(HttpHandlerTest, CommandObserversAreToldFirstAndTheirFailureEndsTheSession) {
  SessionThreadInfo* thread = AddSession("s1", true);
  auto names = std::make_shared<std::vector<std::string>>();
  RunOnSessionThread(thread, [names] {
    GetThreadLocalSession()->command_observers.push_back(
        std::make_unique<RecordingObserver>(names, "GetTimeouts"));
  });
  // A legacy command on a W3C session is refused after the observers heard
  // of it.
  ExpectW3cError(Route("GET", "/session/s1/window/w1/size"), 404,
                 "unknown command",
                 "unknown command: Cannot call non W3C standard command while "
                 "in W3C mode");
  ExpectW3cError(Route("GET", "/session/s1/timeouts"), 500, "unknown error",
                 "unknown error: session deleted because error encountered "
                 "when notifying listeners of 'GetTimeouts' command\nfrom "
                 "unknown error: no");
  ExpectW3cError(Route("GET", "/session/s1/timeouts"), 404,
                 "invalid session id", "invalid session id");
  EXPECT_EQ((std::vector<std::string>{"GetWindowSize", "GetTimeouts"}), *names);
}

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
          reply.Run(CommandStatus(kOk), HeapDict(std::move(result)), "s1",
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
      {R"({"id":1.5,"method":"session.status","params":{}})",
       R"({"id":1.5,"result":{"message":"ZiveziVerovu ready for new sessions.","ready":true},"type":"success"})"},
      {R"({"id":3000000000,"method":"session.status","params":{}})",
       R"({"id":3000000000.0,"result":{"message":"ZiveziVerovu ready for new sessions.","ready":true},"type":"success"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, Send(1, c.text)) << c.text;

  // A connection that never upgraded has no session to speak of.
  EXPECT_EQ(
      R"({"error":"invalid session id","id":1,"message":"invalid session id: session not found","type":"error"})",
      Send(99, R"({"id":1,"method":"session.status","params":{}})"));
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
  EXPECT_EQ(
      R"({"id":2,"result":{"message":"ZiveziVerovu ready for new sessions.","ready":true},"type":"success"})",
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
        reply.Run(CommandStatus(kOk), HeapDict(std::move(result)), "s1", true);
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
          return CommandStatus(kUnknownError, "bad forward");
        list->front().send_response.Run(*method + " from " +
                                        std::to_string(*connection));
        return CommandStatus(kOk);
      });
  commands.bidi_session_end = base::BindReusable(
      [](Session*, const base::DictValue&, std::unique_ptr<base::Value>* value) {
        *value = HeapDict(base::DictValue());
        return CommandStatus(kOk);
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
  EXPECT_EQ(
      R"({"id":2,"result":{"message":"already connected","ready":false},"type":"success"})",
      Send(1, R"({"id":2,"method":"session.status","params":{}})"));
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
          reply.Run(CommandStatus(kOk), HeapDict(std::move(result)), "h1",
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
        return CommandStatus(kDisconnected, "not connected to the browser");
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
