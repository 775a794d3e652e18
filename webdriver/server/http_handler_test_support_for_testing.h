#ifndef WEBDRIVER_SERVER_HTTP_HANDLER_TEST_SUPPORT_FOR_TESTING_H_
#define WEBDRIVER_SERVER_HTTP_HANDLER_TEST_SUPPORT_FOR_TESTING_H_

// The fixture of the HttpHandler tests: a handler on this thread, a
// recording stand-in for the listeners and in-memory browsers.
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
#include "webdriver/bidi_connection.h"
#include "webdriver/browser_launcher.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/session.h"
#include "webdriver/session_command.h"

namespace webdriver {
namespace http_handler_testing {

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
    events.push_back("accept " + std::to_string(connection_id));
  }
  void SendOverWebSocket(int connection_id,
                         const std::string& message) override {
    messages.push_back({connection_id, message});
    events.push_back("message " + std::to_string(connection_id) + " " +
                     message);
  }
  void SendResponse(int connection_id,
                    const net::ServerResponse& response) override {
    ADD_FAILURE() << "a response on connection " << connection_id
                  << " outside an upgrade refusal: " << response.body();
  }
  // A refused upgrade: 400 with the W3C error "invalid argument" whose
  // message holds the reason the header gives, and the connection ends.
  void RefuseWebSocket(int connection_id,
                       const net::ServerResponse& response) override {
    std::string reason;
    bool closes = false;
    for (const auto& [name, value] : response.headers()) {
      if (name == "X-WebSocket-Reject-Reason") reason = value;
      if (name == "Connection") closes = value == "close";
    }
    EXPECT_EQ(400, response.status_code());
    EXPECT_TRUE(closes);
    std::optional<base::DictValue> body =
        base::JsonReadDict(response.body(), base::JSON_READ_STRICT);
    EXPECT_TRUE(body.has_value()) << response.body();
    if (body) {
      const std::string* error =
          base::DictFindStringByPath(*body, "value.error");
      const std::string* message =
          base::DictFindStringByPath(*body, "value.message");
      EXPECT_EQ("invalid argument", error ? *error : "");
      EXPECT_EQ("invalid argument: " + reason, message ? *message : "");
    }
    rejected.push_back({connection_id, reason});
  }

  std::vector<int> accepted;
  std::vector<int> closed;
  std::vector<WebSocketClose> web_socket_closes;
  std::vector<Sent> messages;
  std::vector<Sent> rejected;
  // Accepts and messages in the order they reached the IO side.
  std::vector<std::string> events;
};

using ResponseSlot = std::shared_ptr<std::unique_ptr<net::ServerResponse>>;

inline net::ServerRequest MakeRequest(const std::string& method,
                               const std::string& path,
                               const std::string& body = "") {
  net::ServerRequest request;
  request.method = method;
  request.path = path;
  request.data = body;
  return request;
}

inline base::DictValue ParseDict(const std::string& text) {
  std::optional<base::DictValue> dict =
      base::JsonReadDict(text, base::JSON_READ_STRICT);
  EXPECT_TRUE(dict.has_value()) << text;
  return dict ? std::move(*dict) : base::DictValue();
}

inline std::unique_ptr<base::Value> HeapDict(base::DictValue dict) {
  return base::ValueNewOnHeap(base::ValueFromDict(std::move(dict)));
}

class HttpHandlerTest : public testing::Test {
 public:
  HttpHandlerTest() { MakeHandler("/"); }

  // The IO side is this thread too unless `io_task_runner` names another.
  void MakeHandler(const std::string& url_base,
                   base::TaskRunnerRef<base::SingleThreadTaskRunner>
                       io_task_runner = nullptr) {
    quit_ran_ = false;
    handler_ = std::make_unique<HttpHandler>(
        base::BindSingleUse([](bool* ran) { *ran = true; }, &quit_ran_),
        io_task_runner ? io_task_runner : executor_.GetTaskRunner(),
        executor_.GetTaskRunner(), url_base, 5037);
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
               net::ServerResponse response) {
              EXPECT_FALSE(*slot) << "a second response";
              *slot = std::make_unique<net::ServerResponse>(std::move(response));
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
          return CommandStatus::Ok();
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
              return CommandStatus::UnknownCommand(name + " failed here");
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
inline BrowserStarter StartWatchedBrowser(std::shared_ptr<WatchedBrowserState> state,
                                   bool crashed) {
  return base::BindReusable(
      [](const std::shared_ptr<WatchedBrowserState>& state, bool crashed,
         const InitSessionParams&, const Capabilities&,
         std::vector<std::unique_ptr<DizIrireEventListener>>*,
         base::ReusableClosure, bool, const StartCancelledFlag&,
         std::unique_ptr<Browser>* browser) {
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

inline std::string ValueJson(const std::unique_ptr<net::ServerResponse>& response) {
  if (!response) return "<no response>";
  base::DictValue body = ParseDict(response->body());
  const base::Value* value = base::DictFind(body, "value");
  return value ? base::JsonWriteToString(base::JSON_MAX_DEPTH, *value)
                     .value_or("?")
               : "<no value>";
}

}  // namespace http_handler_testing
}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_HTTP_HANDLER_TEST_SUPPORT_FOR_TESTING_H_
