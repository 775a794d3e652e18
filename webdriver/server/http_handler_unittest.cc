#include "webdriver/server/http_handler.h"

#include "base/synchronization/waitable_event.h"
#include "base/test/mock_time_task_runner.h"
#include "base/threading/thread.h"
#include "webdriver/server/http_handler_test_support_for_testing.h"
#include "webdriver/server/reply_encoding.h"
#include "webdriver/server/server_commands.h"

namespace webdriver {
namespace {

using namespace http_handler_testing;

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
      {"/wd/hub/", "/status", 404},
  };
  for (const Case& c : cases) {
    MakeHandler(c.url_base);
    auto response = Route("GET", c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(c.status, response->status_code()) << c.url_base << c.path;
    if (c.status == 404) {
      // Outside the base, the path is named as it was sent.
      ExpectW3cError(response, 404, "unknown command",
                     std::string(c.url_base) == "/"
                         ? "unknown command: wd/hub/status"
                         : "unknown command: /status");
    } else {
      base::DictValue body = ParseDict(response->body());
      EXPECT_EQ(true, base::DictFindBoolByPath(body, "value.ready"));
    }
  }
}

// A request the router refuses as it was sent (no such command, no
// parameters) is told so without a trace of the server's stack; a session
// command still carries one.
TEST_F(HttpHandlerTest, RouterErrorsInTheW3cForm) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;
    const char* message;
    bool refused;
  } cases[] = {
      {"GET", "/status/", "", 404, "unknown command",
       "unknown command: status/", true},
      {"GET", "/status?x=1", "", 404, "unknown command",
       "unknown command: status?x=1", true},
      {"PATCH", "/status", "", 404, "unknown command",
       "unknown command: status", true},
      {"POST", "/session/abc/url", "", 400, "invalid argument",
       "invalid argument: missing command parameters", true},
      {"POST", "/session/abc/url", "[1]", 400, "invalid argument",
       "invalid argument: missing command parameters", true},
      {"POST", "/session/abc/url", "null", 400, "invalid argument",
       "invalid argument: missing command parameters", true},
      {"POST", "/session/abc/url", "{bad", 400, "invalid argument",
       "invalid argument: the command body is not valid JSON: key must be a "
       "string at line 1 column 2",
       true},
      {"GET", "/session/abc/url", "", 404, "invalid session id",
       "invalid session id", false},
      // PUT reaches the POST route.
      {"PUT", "/session/abc/url", "{\"url\":\"about:blank\"}", 404,
       "invalid session id", "invalid session id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    std::unique_ptr<net::ServerResponse> response =
        Route(c.method, c.path, c.body);
    ExpectW3cError(response, c.status, c.error, c.message);
    const base::DictValue body = ParseDict(response->body());
    const std::string* trace =
        base::DictFindStringByPath(body, "value.stacktrace");
    ASSERT_TRUE(trace) << response->body();
    EXPECT_EQ(c.refused, trace->empty()) << *trace;
  }
}

// A body that is no JSON at all gets "invalid argument" with what is wrong
// and where, in place of the message of a body without parameters: in the
// W3C error body, and as the plain text of a legacy session's reply.
TEST_F(HttpHandlerTest, UnparsableBodiesAreToldTheirFault) {
  AddSession("old", false);
  const struct {
    const char* what;
    std::string body;
    const char* fault;
  } cases[] = {
      {"nesting past the bound",
       "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
       "recursion limit exceeded at line 1 column 204"},
      {"a number beyond a double", "{\"a\":1e999999}",
       "number out of range at line 1 column 6"},
      {"a 10,000-digit integer", "{\"a\":" + std::string(10000, '9') + "}",
       "number out of range at line 1 column 6"},
      {"bad UTF-8", "{\"a\":\"\xff\"}",
       "invalid unicode code point at line 1 column 7"},
      {"a lone surrogate", "{\"a\":\"\\ud800\"}",
       "unexpected end of hex escape at line 1 column 13"},
      {"a lone trailing surrogate", "{\"a\":\"\\udc00\"}",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"trailing bytes", "{} x", "trailing characters at line 1 column 4"},
      {"trailing bytes after parameters",
       "{\"script\":\"return 1\",\"args\":[]} x",
       "trailing characters at line 1 column 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message =
        std::string("invalid argument: the command body is not valid JSON: ") +
        c.fault;
    ExpectW3cError(Route("POST", "/session/abc/execute", c.body), 400,
                   "invalid argument", message);
    auto legacy = Route("POST", "/session/old/execute", c.body);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(400, legacy->status_code());
    EXPECT_EQ(message, legacy->body());
    EXPECT_NE(std::string::npos,
              legacy->Serialize().find("\r\nContent-Type:text/plain"))
        << legacy->Serialize();
  }
  // JSON that is no object is still a body without parameters.
  auto legacy = Route("POST", "/session/old/execute", "[]");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(400, legacy->status_code());
  EXPECT_EQ("missing command parameters", legacy->body());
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

// The status reply is built once and copied: every request gets what the
// status command replies through the W3C encoding, a body still makes the
// request go the long way, and a route table put in by a test is used.
TEST_F(HttpHandlerTest, StatusReplyIsTheCommandsReplyEveryTime) {
  const std::unique_ptr<net::ServerResponse> expected = BuildW3cReply(
      CommandStatus(),
      base::ValueNewOnHeap(base::ValueClone(ServerStatusValue())));
  // Built once: every reply shares the same bytes.
  std::shared_ptr<const std::string> first_bytes;
  for (int i = 0; i < 3; ++i) {
    auto response = Route("GET", "/status");
    ASSERT_TRUE(response);
    EXPECT_EQ(expected->Serialize(), response->Serialize()) << i;
    ASSERT_TRUE(response->FrozenBytes()) << i;
    if (!first_bytes) first_bytes = response->FrozenBytes();
    EXPECT_EQ(first_bytes, response->FrozenBytes()) << i;
  }
  ExpectW3cError(Route("GET", "/status", "{bad"), 400, "invalid argument",
                 "invalid argument: the command body is not valid JSON: key "
                 "must be a string at line 1 column 2");
  EXPECT_EQ(expected->Serialize(), Route("GET", "/status", "{}")->Serialize());

  std::vector<RouteEntry> routes;
  routes.push_back(MakeRouteEntry(
      kGet, "status",
      base::BindReusable([](const base::DictValue&, const std::string&,
                            const CommandReplyCallback& reply) {
        reply.Run(CommandStatus(), HeapDict(base::DictValue()), std::string(),
                  true);
      })));
  handler_->SetRoutesForTesting(std::move(routes));
  auto replaced = Route("GET", "/status");
  ASSERT_TRUE(replaced);
  EXPECT_EQ("{\"value\":{}}", replaced->body());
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
        return CommandStatus::Ok();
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

// A session command's reply is encoded on the session's thread and goes
// straight to the IO thread: it arrives while the command thread does
// nothing. One that ends the session waits for the command thread, which
// forgets the session first.
TEST_F(HttpHandlerTest, SessionRepliesGoToTheIoThreadWithoutTheCommandThread) {
  base::Thread io_thread("io");
  ASSERT_TRUE(
      io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io = io_thread.GetTaskRunner();
  MakeHandler("/", io);
  SessionThreadInfo* session = AddSession("s1", true);
  HttpHandler* handler = handler_.get();
  RunOnSessionThread(session, [handler] {
    GetThreadLocalSession()->session_ended_notifier = base::BindSingleUse(
        [](HttpHandler* handler) { handler->ForgetSession("s1"); }, handler);
  });
  handler_->SetRouteCommandForTesting(
      "GetTitle", base::BindReusable([](Session*, const base::DictValue&,
                                        std::unique_ptr<base::Value>* value) {
        *value = base::ValueNewOnHeap(base::ValueFromString("a title"));
        return CommandStatus::Ok();
      }));
  base::WaitableEvent quit_ran;
  handler_->SetRouteCommandForTesting(
      "Quit", base::BindReusable(
                  [](base::WaitableEvent* quit_ran, Session* session,
                     const base::DictValue&, std::unique_ptr<base::Value>*) {
                    session->quit = true;
                    quit_ran->Signal();
                    return CommandStatus::Ok();
                  },
                  &quit_ran));

  struct Arrival {
    base::WaitableEvent came;
    std::string body;
    bool on_io = false;
  };
  auto route = [&](const char* method, const char* path,
                   std::shared_ptr<Arrival> arrival) {
    handler_->RouteRequest(
        MakeRequest(method, path),
        base::BindReusable(
            [](const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io,
               const std::shared_ptr<Arrival>& arrival,
               net::ServerResponse response) {
              arrival->body = response.body();
              arrival->on_io = io->IsOnCurrentSequence();
              arrival->came.Signal();
            },
            io, std::move(arrival)));
  };

  auto title = std::make_shared<Arrival>();
  route("GET", "/session/s1/title", title);
  ASSERT_TRUE(title->came.TimedWait(base::TimeDelta::FromSeconds(30)));
  EXPECT_TRUE(title->on_io);
  EXPECT_EQ("{\"value\":\"a title\"}", title->body);

  auto ended = std::make_shared<Arrival>();
  route("DELETE", "/session/s1", ended);
  ASSERT_TRUE(quit_ran.TimedWait(base::TimeDelta::FromSeconds(30)));
  EXPECT_FALSE(ended->came.TimedWait(base::TimeDelta::FromMilliseconds(100)));
  ASSERT_TRUE(
      WaitFor([&] { return handler_->session_thread_map().empty(); }));
  // Handed to the sender on the command thread, as the server's own replies.
  ASSERT_TRUE(ended->came.TimedWait(base::TimeDelta::FromSeconds(30)));
  EXPECT_FALSE(ended->on_io);
  EXPECT_EQ("{\"value\":null}", ended->body);
  handler_.reset();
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
        reply.Run(CommandStatus::Ok(), nullptr, "s9", true);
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
  kept.Run(CommandStatus::Ok(), nullptr, "", true);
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
        return CommandStatus::Ok();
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
        return CommandStatus::Ok();
      });
  handler_->SetSessionCommandsForTesting(commands);
  std::optional<bool> known_after_reply;
  auto slot = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  handler_->RouteRequest(
      MakeRequest("DELETE", "/session/s1"),
      base::BindReusable(
          [](HttpHandler* handler, const ResponseSlot& slot,
             std::optional<bool>* known,
             net::ServerResponse response) {
            *slot = std::make_unique<net::ServerResponse>(std::move(response));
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

// The whole shutdown keeps to one bound, on a clock the test moves. A
// session stuck in its quit holds up every command that asks all sessions;
// what arrives while the shutdown waits for it (a second "shutdown", as a
// signal sends one, and "sessions") waits only for what is left of the bound.
TEST_F(HttpHandlerTest, ShutdownKeepsToOneBoundWhateverArrivesMeanwhile) {
  auto timer = base::MakeTaskRunnerRef<base::MockTimeTaskRunner>();
  const base::MonotonicTime start = timer->NowTicks();
  std::optional<base::TimeDelta> quit_at;
  handler_ = std::make_unique<HttpHandler>(
      base::BindSingleUse(
          [](bool* ran, std::optional<base::TimeDelta>* at,
             base::MockTimeTaskRunner* timer, base::MonotonicTime start) {
            *ran = true;
            *at = timer->NowTicks() - start;
          },
          &quit_ran_, &quit_at, timer.get(), start),
      executor_.GetTaskRunner(), executor_.GetTaskRunner(), "/", 5037);
  handler_->SetSessionsWaitTimerForTesting(timer, timer->GetMockTickClock());
  base::WaitableEvent release;
  SessionCommands commands;
  commands.quit = base::BindReusable(
      [](base::WaitableEvent* release, Session*, const base::DictValue&,
         std::unique_ptr<base::Value>*) {
        release->Wait();
        return CommandStatus::Ok();
      },
      &release);
  handler_->SetSessionCommandsForTesting(commands);
  SessionThreadInfo* session = AddSession("s1", true);

  // Every tick moves the clock on by a second. The requests that arrive
  // meanwhile wait inside a tick, so each tick posts the next one first.
  auto first = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  auto second = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  auto sessions = std::make_shared<std::unique_ptr<net::ServerResponse>>();
  std::function<void()> tick = [&] {
    if (quit_ran_) return;
    executor_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](std::function<void()>* tick) { (*tick)(); }, &tick));
    timer->FastForwardBy(base::TimeDelta::FromSeconds(1));
    const base::TimeDelta now = timer->NowTicks() - start;
    if (now == base::TimeDelta::FromSeconds(3))
      RouteInto(MakeRequest("GET", "/shutdown"), second);
    if (now == base::TimeDelta::FromSeconds(6))
      RouteInto(MakeRequest("GET", "/sessions"), sessions);
  };
  executor_.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](std::function<void()>* tick) { (*tick)(); }, &tick));
  RouteInto(MakeRequest("GET", "/shutdown"), first);
  ASSERT_TRUE(WaitFor([&] { return quit_ran_; }));

  ASSERT_TRUE(quit_at);
  // The stuck session never answered: the shutdown used its whole bound,
  // and not a second more.
  EXPECT_EQ(kServerCommandWaitSeconds, quit_at->InSeconds());
  for (const ResponseSlot& slot : {first, second, sessions}) {
    ASSERT_TRUE(*slot);
    EXPECT_EQ(200, (*slot)->status_code()) << (*slot)->body();
  }
  // The stuck session answered nothing in time.
  EXPECT_EQ("[]", ValueJson(*sessions));

  release.Signal();
  RunOnSessionThread(session, [] {});
  timer->DropPendingTasks();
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
  EXPECT_EQ(R"(["browser","driver"])",
            ValueJson(Route("GET", base + "/se/log/types")));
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
    if (command_name == fail_on_) return CommandStatus::UnknownError("no");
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

}  // namespace
}  // namespace webdriver
