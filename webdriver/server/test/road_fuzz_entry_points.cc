#include "webdriver/server/test/road_fuzz_entry_points.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/check.h"
#include "base/json/json_reader.h"
#include "base/test/fuzz_input.h"
#include "base/values.h"
#include "webdriver/server/bidi_commands.h"
#include "webdriver/server/route_table.h"
#include "webdriver/server/server.h"
#include "webdriver/server/test/road_client.h"
#include "webdriver/server/test/road_values.h"

namespace webdriver::test {
namespace {

using base::test::FuzzInput;

// Commands wait at most this long; the session's own timeouts (set below)
// end every legitimate wait well before.
constexpr auto kCommandDeadline = std::chrono::seconds(7);
// Session start launches a browser.
constexpr auto kSessionDeadline = std::chrono::seconds(8);
// No command starts after this much of an input has passed, so that one
// input stays within the fuzzer's own time limit per input.
constexpr auto kInputBudget = std::chrono::seconds(3);
constexpr int kMaxCommandsPerInput = 14;
// Windows beyond these are closed between inputs.
constexpr size_t kMaxWindows = 3;

constexpr char kSessionTimeouts[] =
    R"({"implicit":0,"pageLoad":3000,"script":1500})";

// The standard's error codes of classic replies with their HTTP statuses,
// and the codes this server adds for the browser's own failures.
const std::map<std::string, int>& ClassicErrorStatuses() {
  static const std::map<std::string, int> statuses = {
      {"element click intercepted", 400}, {"element not interactable", 400},
      {"insecure certificate", 400},      {"invalid argument", 400},
      {"invalid cookie domain", 400},     {"invalid element state", 400},
      {"invalid selector", 400},          {"invalid session id", 404},
      {"javascript error", 500},          {"move target out of bounds", 500},
      {"no such alert", 404},             {"no such cookie", 404},
      {"no such element", 404},           {"no such frame", 404},
      {"no such window", 404},            {"no such shadow root", 404},
      {"script timeout", 500},            {"session not created", 500},
      {"stale element reference", 404},   {"detached shadow root", 404},
      {"timeout", 500},                   {"unable to set cookie", 500},
      {"unable to capture screen", 500},  {"unexpected alert open", 500},
      {"unknown command", 404},           {"unknown error", 500},
      {"unknown method", 405},            {"unsupported operation", 500},
      // The server's own.
      {"vellum not reachable", 500},      {"no such execution context", 400},
      {"disconnected", 500},              {"tab crashed", 500},
      {"target frame detached", 404},     {"aborted by navigation", 500},
      {"invalid web extension", 500},
  };
  return statuses;
}

const std::set<std::string>& BidiErrorCodes() {
  static const std::set<std::string> codes = {
      // The standard's error table has one more than its list of codes.
      "no such client window",
      "invalid argument",        "invalid selector",
      "invalid session id",      "invalid web extension",
      "move target out of bounds", "no such alert",
      "no such network collector", "no such element",
      "no such frame",           "no such handle",
      "no such history entry",   "no such intercept",
      "no such network data",    "no such node",
      "no such request",         "no such screencast",
      "no such script",          "no such storage partition",
      "no such user context",    "no such web extension",
      "session not created",     "unable to capture screen",
      "unable to close browser", "unable to set cookie",
      "unable to set file input", "unavailable network data",
      "underspecified storage partition", "unknown command",
      "unknown error",           "unsupported operation",
  };
  return codes;
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  CHECK(fd >= 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CHECK(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
        0);
  socklen_t length = sizeof(address);
  CHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  close(fd);
  return ntohs(address.sin_port);
}

// The classic routes a fuzzed command may take: the table's own, but
// "shutdown", which would end the server every input shares.
struct Route {
  std::string method;
  std::string pattern;
  std::string command_name;
};

std::vector<Route> ReadRoutes() {
  std::vector<Route> routes;
  for (const RouteEntry& entry : BuildRouteTable(RouteCommands())) {
    if (entry.path_pattern == "shutdown") continue;
    static const char* const kMethods[] = {"GET", "POST", "DELETE"};
    routes.push_back(
        {kMethods[entry.method], entry.path_pattern, entry.command_name});
  }
  return routes;
}

// The threads of this process now, from /proc (0 when it cannot be read).
int ThreadCount() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof(line), status)) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

class Road {
 public:
  Road() : port_(FreeLoopbackPort()), routes_(ReadRoutes()) {
    for (std::string_view name : KnownBidiMethodNames())
      bidi_methods_.emplace_back(name);
    const std::string port_switch = "--port=" + std::to_string(port_);
    server_ = std::thread([port_switch] {
      const char* argv[] = {"ziveziverovu", port_switch.c_str(),
                            "--log-level=OFF"};
      RunServer(3, argv);
    });
    server_.detach();
    // The listener is up once a status request is answered.
    const auto deadline = RoadClock::now() + kSessionDeadline;
    HttpAnswer answer;
    while (HttpCall(port_, "GET", "/status", "", deadline, &answer) !=
           WireResult::kOk) {
      CHECK(RoadClock::now() < deadline) << "the server did not start";
      usleep(10000);
    }
  }

  // Ends the fuzzer's own session (its quit answered, as any other's) and
  // waits until the server's threads have settled: the process's leak
  // check at exit must not run while a session still starts or ends on
  // one of them, its objects in flight.
  void Settle() {
    if (!session_id_.empty()) {
      bidi_.Close();
      HttpAnswer quit;
      (void)HttpCall(port_, "DELETE", "/session/" + session_id_, "",
                     RoadClock::now() + kSessionDeadline, &quit);
      session_id_.clear();
    }
    const auto deadline = RoadClock::now() + std::chrono::seconds(30);
    int last = ThreadCount(), steady = 0;
    while (steady < 20 && RoadClock::now() < deadline) {
      usleep(100000);
      const int now = ThreadCount();
      steady = now == last ? steady + 1 : 0;
      last = now;
    }
  }

  void Run(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    values_.Reset(&in, port_);
    input_start_ = RoadClock::now();
    EnsureSession();
    ResetPage();
    for (int i = 0; i < kMaxCommandsPerInput && !in.empty() &&
                    RoadClock::now() - input_start_ < kInputBudget;
         ++i) {
      EnsureSession();
      RunOne(in);
    }
  }

 private:
  // With ZV_ROAD_TRACE set, every command and answer goes to stderr (to
  // see what an input does).
  static void Trace(const std::string& what, const std::string& answer) {
    static const bool enabled = getenv("ZV_ROAD_TRACE") != nullptr;
    if (enabled)
      fprintf(stderr, "road: %s\n  -> %s\n", what.substr(0, 300).c_str(),
              answer.substr(0, 300).c_str());
  }

  // --- sessions ------------------------------------------------------------

  void EnsureSession() {
    if (!session_id_.empty()) return;
    HttpAnswer answer;
    const std::string body =
        R"({"capabilities":{"alwaysMatch":{"webSocketUrl":true,)"
        R"("timeouts":)" +
        std::string(kSessionTimeouts) + R"(,"talv:vellumOptions":)" +
        values_.StandinOptions() + "}}}";
    const WireResult result =
        HttpCall(port_, "POST", "/session", body,
                 RoadClock::now() + kSessionDeadline, &answer);
    CHECK(result == WireResult::kOk)
        << "new session: " << WireResultName(result);
    const base::DictValue reply = CheckClassicAnswer("POST /session", answer);
    CHECK_EQ(answer.status, 200) << answer.body;
    const std::string* id = base::DictFindStringByPath(reply, "value.sessionId");
    CHECK(id && !id->empty()) << answer.body;
    session_id_ = *id;
    values_.ForgetAll();
    values_.Remember("session", session_id_);
    OpenBidi();
  }

  void OpenBidi() {
    int status = 0;
    const WireResult result = bidi_.Open(
        port_, "/session/" + session_id_, RoadClock::now() + kCommandDeadline,
        &status);
    CHECK(result == WireResult::kOk && status == 101)
        << "BiDi upgrade: " << WireResultName(result) << " " << status;
  }

  // The session is gone (quit, its browser closed or its last window):
  // the next command makes a new one.
  void SessionEnded() {
    session_id_.clear();
    bidi_.Close();
  }

  // Every input starts on the same page of the first window.
  void ResetPage() {
    base::DictValue reply;
    if (!Classic("GET", SessionPath("/window/handles"), "", &reply)) return;
    const base::ListValue* handles = base::DictFindList(reply, "value");
    if (!handles || handles->empty()) return;
    std::vector<std::string> ids;
    for (const base::Value& handle : *handles)
      if (base::ValueIsString(handle)) ids.push_back(base::ValueGetString(handle));
    for (size_t i = kMaxWindows; i < ids.size(); ++i) {
      if (!Classic("POST", SessionPath("/window"),
                   "{\"handle\":\"" + ids[i] + "\"}", &reply) ||
          !Classic("DELETE", SessionPath("/window"), "", &reply))
        return;
    }
    if (ids.empty() ||
        !Classic("POST", SessionPath("/window"),
                 "{\"handle\":\"" + ids[0] + "\"}", &reply) ||
        !Classic("POST", SessionPath("/alert/dismiss"), "{}", &reply) ||
        !Classic("POST", SessionPath("/timeouts"), kSessionTimeouts, &reply))
      return;
    if (!Classic("POST", SessionPath("/url"),
                 "{\"url\":" + values_.FixtureUrlJson() + "}", &reply))
      return;
    // The ids later commands start from: the page's contexts, a button and
    // a shadow root.
    values_.ForgetAll();
    if (Classic("POST", SessionPath("/element"),
                R"({"using":"css selector","value":"#b"})", &reply))
      values_.Harvest(reply);
    if (Classic("POST", SessionPath("/element"),
                R"({"using":"css selector","value":"#h"})", &reply)) {
      values_.Harvest(reply);
      const std::string* host = base::DictFindStringByPath(
          reply, "value.element-6066-11e4-a52e-4f735466cecf");
      if (host && Classic("GET", SessionPath("/element/" + *host + "/shadow"),
                          "", &reply))
        values_.Harvest(reply);
    }
    if (bidi_.is_open()) {
      const int64_t id = ++bidi_id_;
      SendBidi(R"({"id":)" + std::to_string(id) +
                   R"(,"method":"browsingContext.getTree","params":{}})",
               id, "browsingContext.getTree");
    }
  }

  std::string SessionPath(const std::string& rest) const {
    return "/session/" + session_id_ + rest;
  }

  // --- one fuzzed command --------------------------------------------------

  void RunOne(FuzzInput& in) {
    switch (in.Pick(8)) {
      case 0:
      case 1:
      case 2:
        return FuzzedClassic(in, /*raw_body=*/false);
      case 3:
        return FuzzedClassic(in, /*raw_body=*/true);
      case 4:
      case 5:
      case 6:
        return FuzzedBidi(in);
      case 7:
        switch (in.Byte() % 3) {
          case 0:
            return FuzzedNewSession(in);
          case 1:
            return RawBidi();
          default:
            return OtherConnection(in);
        }
    }
  }

  void FuzzedClassic(FuzzInput& in, bool raw_body) {
    const Route& route = routes_[in.UpTo(routes_.size() - 1)];
    std::string method = route.method;
    // Now and then the wrong method for the path.
    if (in.Pick(16) == 0) method = in.Flag() ? "PUT" : in.Flag() ? "GET" : "DELETE";
    std::string path = "/" + values_.FillPath(route.pattern, session_id_);
    const std::string body = raw_body ? values_.RawBody()
                                      : values_.ClassicBody(route.command_name);
    base::DictValue reply;
    if (!Classic(method, path, body, &reply)) return;
    values_.Harvest(reply);
    // A command that may have changed how long the session waits is
    // followed by the session's own short timeouts again.
    if (route.command_name == "SetTimeouts" || route.command_name == "Freeze")
      Classic("POST", SessionPath("/timeouts"), kSessionTimeouts, &reply);
  }

  // Sends one classic command and checks its answer. False when the session
  // is gone (or was never there).
  bool Classic(const std::string& method, const std::string& path,
               const std::string& body, base::DictValue* reply) {
    if (session_id_.empty()) return false;
    HttpAnswer answer;
    const WireResult result = HttpCall(port_, method, path, body,
                                       RoadClock::now() + kCommandDeadline,
                                       &answer);
    const std::string what = method + " " + path + " " + body.substr(0, 2000);
    CHECK(result == WireResult::kOk)
        << "no answer (" << WireResultName(result) << ") to " << what;
    Trace(what, std::to_string(answer.status) + " " + answer.body);
    *reply = CheckClassicAnswer(what, answer);
    const std::string* error = base::DictFindStringByPath(*reply, "value.error");
    const bool to_session =
        path.compare(0, 9 + session_id_.size(), "/session/" + session_id_) == 0 &&
        (path.size() == 9 + session_id_.size() ||
         path[9 + session_id_.size()] == '/');
    if (!to_session) return true;
    if (answer.status != 200 && error && *error == "invalid session id") {
      SessionEnded();
      return false;
    }
    if (answer.status == 200 && method == "DELETE" &&
        path.size() == 9 + session_id_.size()) {
      SessionEnded();
      return false;
    }
    return true;
  }

  // A classic answer: JSON of the protocol's shape, and an error's status
  // that of its code.
  base::DictValue CheckClassicAnswer(const std::string& what,
                                     const HttpAnswer& answer) {
    CHECK_EQ(answer.content_type, "application/json; charset=utf-8")
        << what << " -> " << answer.status << " " << answer.body;
    std::optional<base::DictValue> reply =
        base::JsonReadDict(answer.body, base::JSON_READ_STRICT);
    CHECK(reply) << what << " -> not a JSON object: " << answer.body;
    CHECK(base::DictFind(*reply, "value"))
        << what << " -> no value: " << answer.body;
    if (answer.status == 200) return std::move(*reply);
    const base::DictValue* value = base::DictFindDict(*reply, "value");
    CHECK(value) << what << " -> " << answer.body;
    const std::string* error = base::DictFindString(*value, "error");
    CHECK(error && base::DictFindString(*value, "message") &&
          base::DictFindString(*value, "stacktrace"))
        << what << " -> " << answer.body;
    const auto known = ClassicErrorStatuses().find(*error);
    CHECK(known != ClassicErrorStatuses().end())
        << what << " -> unknown error code: " << answer.body;
    CHECK_EQ(known->second, answer.status) << what << " -> " << answer.body;
    return std::move(*reply);
  }

  void FuzzedBidi(FuzzInput& in) {
    if (!bidi_.is_open()) return;
    const std::string& method = bidi_methods_[in.UpTo(bidi_methods_.size() - 1)];
    const int64_t id = ++bidi_id_;
    const std::string text = "{\"id\":" + std::to_string(id) +
                             ",\"method\":\"" + method + "\",\"params\":" +
                             values_.BidiParams(method) + "}";
    SendBidi(text, id, method);
  }

  void RawBidi() {
    if (!bidi_.is_open()) return;
    SendBidi(values_.RawBidiMessage(++bidi_id_), -1, "");
  }

  // Sends `text` and reads up to its answer: the one with `id`, or for a
  // message without a usable id (`id` -1) the first one not an event.
  void SendBidi(const std::string& text, int64_t id, const std::string& method) {
    const auto deadline = RoadClock::now() + kCommandDeadline;
    const std::string what = text.substr(0, 2000);
    WireResult result = bidi_.SendText(text, deadline);
    std::string message;
    while (result == WireResult::kOk) {
      result = bidi_.ReadText(deadline, &message);
      if (result != WireResult::kOk) break;
      Trace(what, message);
      base::DictValue reply = CheckBidiMessage(what, message);
      const std::string* type = base::DictFindString(reply, "type");
      if (*type == "event") continue;
      const base::Value* reply_id = base::DictFind(reply, "id");
      if (id >= 0) {
        if (!reply_id || (reply_id->kind() == base::ValueKind::kNone)) continue;
        const std::optional<double> number = base::ValueGetIfDouble(*reply_id);
        if (!number || *number != static_cast<double>(id)) continue;
      }
      values_.Harvest(reply);
      if (*type == "success" &&
          (method == "session.end" || method == "browser.close"))
        SessionEnded();
      return;
    }
    CHECK(result != WireResult::kTimedOut && result != WireResult::kBroken)
        << "no BiDi answer (" << WireResultName(result) << ") to " << what;
    // The connection closed: only an ended session may do that.
    bidi_.Close();
    base::DictValue reply;
    if (Classic("GET", SessionPath("/window"), "", &reply))
      CHECK(false) << "the BiDi connection of a live session closed after "
                   << what;
  }

  // A fuzzed classic command to a session made by FuzzedNewSession, in its
  // mode. False once the session is gone.
  bool ExtraSessionCommand(FuzzInput& in, const std::string& id, bool legacy) {
    const Route& route = routes_[in.UpTo(routes_.size() - 1)];
    const std::string path = "/" + values_.FillPath(route.pattern, id);
    const std::string body = values_.ClassicBody(route.command_name);
    const std::string what = route.method + " " + path + " " + body.substr(0, 2000);
    HttpAnswer answer;
    const WireResult result =
        HttpCall(port_, route.method, path, body,
                 RoadClock::now() + kCommandDeadline, &answer);
    CHECK(result == WireResult::kOk)
        << "no answer (" << WireResultName(result) << ") to " << what;
    Trace(what, std::to_string(answer.status) + " " + answer.body);
    // A path to a session that does not exist (a made-up id, or the session
    // already ended) gets the W3C shape: no session tells it otherwise.
    if (!legacy || path.find(id) == std::string::npos ||
        (answer.content_type == "application/json; charset=utf-8" &&
         answer.status != 200)) {
      const base::DictValue reply = CheckClassicAnswer(what, answer);
      const std::string* error = base::DictFindStringByPath(reply, "value.error");
      return !(error && *error == "invalid session id");
    }
    // The legacy shape: paths no route takes, unknown commands and bodies
    // that are no JSON object as plain text, everything else with status
    // 200 and the outcome's code inside.
    if (answer.status == 400 || answer.status == 404) {
      CHECK_EQ(answer.content_type, "text/plain") << what << " -> " << answer.body;
      return true;
    }
    if (answer.status == 501) {
      CHECK_EQ(answer.content_type, "text/plain") << what;
      CHECK(answer.body.compare(0, 23, "unimplemented command: ") == 0)
          << what << " -> " << answer.body;
      return true;
    }
    CHECK_EQ(answer.status, 200) << what << " -> " << answer.body;
    CHECK_EQ(answer.content_type, "application/json; charset=utf-8") << what;
    std::optional<base::DictValue> reply =
        base::JsonReadDict(answer.body, base::JSON_READ_STRICT);
    CHECK(reply) << what << " -> not a JSON object: " << answer.body;
    const std::optional<int32_t> code = base::DictFindInt(*reply, "status");
    CHECK(code && base::DictFind(*reply, "value") &&
          base::DictFindString(*reply, "sessionId"))
        << what << " -> " << answer.body;
    if (*code != 0)
      CHECK(base::DictFindStringByPath(*reply, "value.message"))
          << what << " -> " << answer.body;
    values_.Harvest(*reply);
    return *code != 6 && !(route.command_name == std::string("Quit") && *code == 0);
  }

  // A WebSocket beside the fuzzer's own: another one bound to the session,
  // one bound to none (which may make and end a session of its own over
  // BiDi alone), or one on a path no session has.
  void OtherConnection(FuzzInput& in) {
    const size_t kind = in.Pick(4);
    const std::string path =
        kind == 0   ? SessionPath("")
        : kind == 1 ? std::string("/session")
        : kind == 2 ? std::string("/session/00000000000000000000000000000000")
                    : std::string("/session/") + session_id_ + "/extra";
    RoadWebSocket other;
    int status = 0;
    const WireResult opened =
        other.Open(port_, path, RoadClock::now() + kCommandDeadline, &status);
    CHECK(opened == WireResult::kOk)
        << "no answer (" << WireResultName(opened) << ") to the upgrade of "
        << path;
    if (status != 101) {
      CHECK(kind >= 2) << "upgrade of " << path << " refused: " << status;
      CHECK_EQ(status, 400) << path;
      return;
    }
    CHECK(kind < 2) << "upgrade of " << path << " accepted";
    std::string text;
    const int64_t id = ++bidi_id_;
    std::string method;
    if (kind == 0) {
      method = bidi_methods_[in.UpTo(bidi_methods_.size() - 1)];
      text = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
             "\",\"params\":" + values_.BidiParams(method) + "}";
    } else {
      method = in.Flag() ? "session.new" : "session.status";
      text = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
             "\",\"params\":" +
             (method == "session.new"
                  ? "{\"capabilities\":{\"alwaysMatch\":{\"talv:vellumOptions\":" +
                        values_.StandinOptions() + "}}}"
                  : std::string("{}")) +
             "}";
    }
    const base::DictValue reply = Exchange(other, text, id);
    if (kind != 1 || method != "session.new") {
      if (kind == 0 && base::DictFindString(reply, "type") &&
          *base::DictFindString(reply, "type") == "success" &&
          (method == "session.end" || method == "browser.close"))
        SessionEnded();
      return;
    }
    // The session made over this connection ends over it too.
    const std::string* type = base::DictFindString(reply, "type");
    CHECK(type && *type == "success") << text << " -> failed";
    const int64_t end_id = ++bidi_id_;
    const base::DictValue ended = Exchange(
        other,
        "{\"id\":" + std::to_string(end_id) +
            ",\"method\":\"session.end\",\"params\":{}}",
        end_id);
    type = base::DictFindString(ended, "type");
    CHECK(type && *type == "success") << "session.end over BiDi failed";
  }

  // Sends `text` over `socket` and reads up to the answer with `id`.
  base::DictValue Exchange(RoadWebSocket& socket, const std::string& text,
                           int64_t id) {
    const auto deadline = RoadClock::now() + kSessionDeadline;
    WireResult result = socket.SendText(text, deadline);
    std::string message;
    while (result == WireResult::kOk &&
           (result = socket.ReadText(deadline, &message)) == WireResult::kOk) {
      Trace(text, message);
      base::DictValue reply = CheckBidiMessage(text, message);
      const base::Value* reply_id = base::DictFind(reply, "id");
      const std::optional<double> number =
          reply_id ? base::ValueGetIfDouble(*reply_id) : std::nullopt;
      if (*base::DictFindString(reply, "type") != "event" && number &&
          *number == static_cast<double>(id))
        return reply;
    }
    CHECK(false) << "no BiDi answer (" << WireResultName(result) << ") to "
                 << text.substr(0, 2000);
    return base::DictValue();
  }

  base::DictValue CheckBidiMessage(const std::string& what,
                                   const std::string& message) {
    std::optional<base::DictValue> reply =
        base::JsonReadDict(message, base::JSON_READ_STRICT);
    CHECK(reply) << what << " -> not a JSON object: " << message;
    const std::string* type = base::DictFindString(*reply, "type");
    CHECK(type && (*type == "success" || *type == "error" || *type == "event"))
        << what << " -> " << message;
    if (*type == "event") {
      CHECK(base::DictFindString(*reply, "method") &&
            base::DictFindDict(*reply, "params"))
          << what << " -> " << message;
    } else if (*type == "success") {
      const base::Value* id = base::DictFind(*reply, "id");
      CHECK(id && base::ValueGetIfDouble(*id) && base::DictFindDict(*reply, "result"))
          << what << " -> " << message;
    } else {
      // The server echoes whatever "id" the message had, of any kind, and
      // none when it had none (or was no JSON).
      const std::string* error = base::DictFindString(*reply, "error");
      CHECK(error && base::DictFindString(*reply, "message"))
          << what << " -> " << message;
      CHECK(BidiErrorCodes().count(*error))
          << what << " -> unknown error code: " << message;
    }
    return std::move(*reply);
  }

  // A new session beside the fuzzer's own, from fuzzed capabilities; one
  // that starts is ended at once.
  void FuzzedNewSession(FuzzInput& in) {
    HttpAnswer answer;
    const std::string body = values_.NewSessionBody();
    const WireResult result =
        HttpCall(port_, "POST", "/session", body,
                 RoadClock::now() + kSessionDeadline, &answer);
    CHECK(result == WireResult::kOk)
        << "no answer (" << WireResultName(result) << ") to new session "
        << body;
    Trace("POST /session " + body, std::to_string(answer.status) + " " + answer.body);
    const base::DictValue reply = CheckClassicAnswer("POST /session " + body, answer);
    if (answer.status != 200) return;
    // A legacy session names itself at the top of the reply, and so does
    // its failure, with status 200 and the code inside.
    const bool legacy = base::DictFind(reply, "status") != nullptr;
    if (legacy && base::DictFindInt(reply, "status") != 0) {
      CHECK(base::DictFindStringByPath(reply, "value.message")) << answer.body;
      return;
    }
    const std::string* id =
        base::DictFindStringByPath(reply, legacy ? "sessionId" : "value.sessionId");
    CHECK(id && !id->empty()) << answer.body;
    for (size_t i = in.UpTo(3); i > 0; --i)
      if (!ExtraSessionCommand(in, *id, legacy)) break;
    HttpAnswer quit;
    const WireResult ended =
        HttpCall(port_, "DELETE", "/session/" + *id, "",
                 RoadClock::now() + kSessionDeadline, &quit);
    CHECK(ended == WireResult::kOk) << "no answer to the quit of " << *id;
    CheckClassicAnswer("DELETE /session/" + *id, quit);
    CHECK_EQ(quit.status, 200) << quit.body;
  }

  const uint16_t port_;
  const std::vector<Route> routes_;
  std::vector<std::string> bidi_methods_;
  std::thread server_;
  RoadValues values_;
  std::string session_id_;
  RoadWebSocket bidi_;
  int64_t bidi_id_ = 0;
  RoadClock::time_point input_start_;
};

// One server and its session serve every input of the process.
Road* g_road = nullptr;
std::mutex g_road_lock;

}  // namespace

void FuzzServerRoad(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> hold(g_road_lock);
  if (!g_road) g_road = new Road();
  g_road->Run(data, size);
}

void SettleServerRoad() {
  std::lock_guard<std::mutex> hold(g_road_lock);
  if (g_road) g_road->Settle();
}

}  // namespace webdriver::test
