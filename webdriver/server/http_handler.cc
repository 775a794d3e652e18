/*
 * Turns HTTP requests and WebSocket messages into command runs and carries the replies back to the
 * client. RouteRequest strips the URL base and RunRoute picks the route; session routes run on
 * their session's thread and reply from there, other routes go through their handler. A WebSocket
 * is recorded in two maps, session to connections and connection to session, with the empty
 * session id standing for a socket not yet bound. Socket work is posted to the IO thread, while
 * the maps belong to the command thread. A shutdown sets one deadline, quits the remaining
 * sessions and runs the quit closure.
 */
#include "webdriver/server/http_handler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/strings/string_split.h"
#include "net/base/net_errors.h"
#include "webdriver/bidi_connection.h"
#include "webdriver/command_table.h"
#include "webdriver/log_replay/channel_factory.h"
#include "webdriver/server/bidi_commands.h"
#include "webdriver/server/reply_encoding.h"
#include "webdriver/server/server_commands.h"
#include "webdriver/session_command.h"
#include "webdriver/session_commands.h"

namespace webdriver {

namespace {

constexpr char kMissingCommandParameters[] = "missing command parameters";
constexpr char kNotValidJson[] = "the command body is not valid JSON: ";
// Compared with what is left after url_base_, hence no leading slash: with a base of "/", the path
// "/shutdown" is trimmed to "shutdown".
constexpr char kShutdownPath[] = "shutdown";
// The WebSocket close status for a session that cannot go on.
constexpr uint16_t kCloseInternalError = 1011;
// JSON of request bodies: comments, "\x" escapes and raw line breaks in
// strings are accepted, as clients have long sent them.
constexpr int kBodyJsonOptions = base::JSON_READ_COMMENTS |
                                 base::JSON_READ_HEX_ESCAPE |
                                 base::JSON_READ_RAW_NEWLINES;

// Used for refusals to legacy sessions, which get the bare message where a W3C client gets a JSON
// error body.
std::unique_ptr<net::ServerResponse> PlainTextResponse(int status,
                                                       std::string body) {
  auto response = std::make_unique<net::ServerResponse>(status);
  response->SetBody(std::move(body), "text/plain");
  return response;
}

// Wraps `callback` so that running it on any thread runs it on `runner`.
template <typename... Args>
base::ReusableCallback<void(Args...)> BindPostToRunner(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
    base::ReusableCallback<void(Args...)> callback) {
  // Each run copies the callback and moves its arguments into a task, so nothing refers to the
  // caller's stack when the task runs. AttachConnectionToSessionThread uses it to let a session's
  // thread close a connection through methods that belong to the command thread.
  return base::BindReusable(
      [](const base::TaskRunnerRef<base::SingleThreadTaskRunner>& runner,
         const base::ReusableCallback<void(Args...)>& callback, Args... args) {
        runner->PostTask(FROM_HERE,
                         base::BindSingleUse(callback, std::move(args)...));
      },
      std::move(runner), std::move(callback));
}

// A session's send function for one WebSocket: run on the session's thread,
// it hands the message straight to the IO thread. Every message a session
// sends goes this one way, so they keep their order; a message the session
// sends because of one the command thread passed it is posted after
// whatever the command thread posted to the IO thread before that. Dropped
// there once the listener is gone.
void PostToWebSocket(
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner,
    const base::WeakHandle<HttpServerInterface>& server, int connection_id,
    const std::string& message) {
  // The weak handle is tested inside the task, on the IO thread, because the listener may go
  // between the post and the run.
  io_task_runner->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](const base::WeakHandle<HttpServerInterface>& server,
                        int connection_id, const std::string& message) {
                       if (server) server->SendOverWebSocket(connection_id,
                                                             message);
                     },
                     server, connection_id, message));
}

// The reply of a forwarded BiDi command, on whichever thread the command
// ends. A success carries no result: the mapper answers the client through
// the connection, and nothing is left to do. A failure is answered from the
// command thread.
void ReplyToForwardedCommand(
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& cmd_task_runner,
    const CommandReplyCallback& reply, const CommandStatus& status,
    std::unique_ptr<base::Value> value, const std::string& session_id,
    bool w3c) {
  if (status.IsOk() && !value) return;
  // On the command thread the reply runs at once. From a session's thread it has to be posted,
  // because it is bound to a method of HttpHandler, which lives on the command thread.
  if (cmd_task_runner->RunsTasksInCurrentSequence()) {
    reply.Run(status, std::move(value), session_id, w3c);
    return;
  }
  cmd_task_runner->PostTask(
      FROM_HERE,
      base::BindSingleUse(reply, status, std::move(value), session_id, w3c));
}

// Whether the route's command is a session's, run on its thread.
bool IsSessionRoute(const RouteEntry& route) {
  // A route without a session_command is not counted here even if its kind fits; RunRoute then
  // falls back to the route's handler.
  return route.kind != RouteKind::kServer &&
         route.kind != RouteKind::kNewSession && route.session_command;
}

// The reply of a session route, on whichever thread its command ends: it is
// encoded there and carried to the connection's sender on the IO thread.
// On the command thread the sender runs at once, so that the replies of one
// batch of requests still go to the IO thread together.
void SendSessionRouteReply(
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner,
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& cmd_task_runner,
    const std::string& trimmed_path, const ResponseSender& send_response,
    const CommandStatus& status, std::unique_ptr<base::Value> value,
    const std::string& session_id, bool w3c) {
  // Encoding comes first, on the thread the command ended on, so a large result from a session's
  // thread is written out there and does not hold up the command thread.
  std::unique_ptr<net::ServerResponse> response =
      w3c ? BuildW3cReply(status, std::move(value))
          : BuildLegacyReply(trimmed_path, status, std::move(value),
                             session_id);
  if (cmd_task_runner->RunsTasksInCurrentSequence()) {
    send_response.Run(std::move(response));
    return;
  }
  // The task takes the response by value, since the unique_ptr here ends with this call, and its
  // own copy of the sender.
  io_task_runner->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](const ResponseSender& send_response,
                        net::ServerResponse response) {
                       send_response.Run(std::move(response));
                     },
                     send_response, std::move(*response)));
}

}  // namespace

SessionCommands::SessionCommands() = default;
SessionCommands::SessionCommands(const SessionCommands&) = default;
SessionCommands& SessionCommands::operator=(const SessionCommands&) = default;
SessionCommands::~SessionCommands() = default;

// The order of the steps matters: the URL loader owner needs the context getter, the wrapper needs
// the owner's factory, and MakeSessionCommands hands init_session_params_ to the new-session
// command, so its fields are filled in first. BuildCommands comes last because it binds what
// session_commands_ holds. The params keep a bare pointer to url_loader_factory_, which this
// handler owns.
HttpHandler::HttpHandler(
    base::SingleUseClosure quit_closure,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    const std::string& url_base, int32_t pdk_port)
    : quit_closure_(std::move(quit_closure)),
      io_task_runner_(std::move(io_task_runner)),
      cmd_task_runner_(std::move(cmd_task_runner)),
      url_base_(url_base),
      pdk_port_(pdk_port) {
  // The list of connections that have no session yet, there from the start.
  session_connection_map_.emplace("", std::vector<int>());
  init_session_params_.context_getter =
      RequestContextGetter::Create(io_task_runner_);
  url_loader_factory_owner_ =
      std::make_unique<network::TransitionalURLLoaderFactoryOwner>(
          init_session_params_.context_getter.get(), /*is_trusted=*/false);
  url_loader_factory_ = std::make_unique<URLLoaderFactoryWrapper>(
      url_loader_factory_owner_->SharedFactory(), io_task_runner_);
  init_session_params_.url_loader_factory = url_loader_factory_.get();
  init_session_params_.channel_factory =
      MakeChannelFactory(init_session_params_.context_getter);
  init_session_params_.device_manager =
      std::make_shared<DeviceManager>(pdk_port_);
  init_session_params_.cmd_task_runner = cmd_task_runner_;
  // Gives the session code a way to drop a session from the handler's maps. The handle is weak, so
  // holding this callback does not keep the handler alive.
  init_session_params_.remove_session =
      base::BindReusable(&HttpHandler::ForgetSession, GetWeakHandle());
  session_commands_ = MakeSessionCommands();
  BuildCommands();
}

// Builds the default commands afresh from init_session_params_. After a change to those params
// this has to run again, followed by BuildCommands, because the routes and the BiDi tables hold
// bindings made from the earlier commands.
SessionCommands HttpHandler::MakeSessionCommands() {
  SessionCommands commands;
  commands.create_session =
      MakeCreateSessionCommand(&session_thread_map_, init_session_params_);
  // "shutdown" leaves the browsers of detached sessions running.
  commands.quit = base::BindReusable(&ExecuteQuit, true);
  commands.get_capabilities =
      base::BindReusable(&ExecuteGetSessionCapabilities);
  commands.bidi_session_end = base::BindReusable(&ExecuteBidiSessionEnd);
  commands.bidi_forward = base::BindReusable(&ExecuteForwardBidiCommand);
  return commands;
}

// Runs after each BuildRouteTable, which starts from a fresh table without the replacements. A
// name shared by several routes changes them all, and a name that matches none has no effect.
void HttpHandler::ApplyRouteCommandsForTesting() {
  for (RouteEntry& route : routes_) {
    auto command = route_commands_for_testing_.find(route.command_name);
    if (command == route_commands_for_testing_.end()) continue;
    // Both fields are replaced because RunRoute reads one or the other: session_command for
    // session routes, handler for the rest.
    route.session_command = command->second;
    route.handler = BindSessionCommand(&session_thread_map_, route.command_name,
                                       route.session_command, route.w3c,
                                       route.ok_without_session);
  }
}

// Starts again from the default commands, so replacements set earlier through
// SetSessionCommandsForTesting are dropped. Those of SetRouteCommandForTesting sit in a map of
// their own and are applied again by BuildCommands.
void HttpHandler::SetBrowserStarterForTesting(
    const BrowserStarter& start_browser) {
  init_session_params_.start_browser = start_browser;
  session_commands_ = MakeSessionCommands();
  BuildCommands();
}

void HttpHandler::SetRouteCommandForTesting(const std::string& command_name,
                                            const SessionCommand& command) {
  // Kept in a map rather than written into routes_, so that the replacement survives later
  // rebuilds of the table.
  route_commands_for_testing_[command_name] = command;
  BuildCommands();
}

// The clock is held by bare pointer and has to outlive its use here. StartShutdownClock and
// SessionsWaitNow both read it, so set it before a shutdown begins; otherwise the deadline and the
// time left would come from different clocks.
void HttpHandler::SetSessionsWaitTimerForTesting(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
    base::MonotonicClockSource* clock) {
  sessions_wait_runner_ = std::move(runner);
  shutdown_clock_ = clock;
}

HttpHandler::~HttpHandler() = default;

// Binds the current session_commands_ into the route table and the BiDi tables. It runs at
// construction and again after a test replaces commands, so it has to leave no binding of the
// earlier build behind.
void HttpHandler::BuildCommands() {
  SessionThreadMap* map = &session_thread_map_;
  quit_session_ =
      BindSessionCommand(map, "QuitAll", session_commands_.quit, true, false);
  get_capabilities_ = BindSessionCommand(
      map, "GetSessions", session_commands_.get_capabilities, true, false);
  quit_all_ = base::BindReusable(&HttpHandler::QuitAllSessions, GetWeakHandle());

  RouteCommands commands;
  commands.session_thread_map = map;
  commands.server_status = base::BindReusable(&ReplyServerStatus);
  commands.get_sessions =
      base::BindReusable(&HttpHandler::GetEverySession, GetWeakHandle());
  commands.quit_all = quit_all_;
  // The browser goes even when the session would leave it running: no
  // client knows the session to reach it again.
  quit_abandoned_session_ = BindSessionCommand(
      map, "Quit", base::BindReusable(&ExecuteQuit, false), true, false);
  // The HTTP route gets the wrapped command, which registers the session for WebSockets. The BiDi
  // "session.new" below takes the plain one, since OnNewBidiSessionOnCmdThread does that
  // registration and binds the connection too.
  commands.create_session =
      WrapNewSessionRoute(session_commands_.create_session);
  routes_ = BuildRouteTable(commands);
  ApplyRouteCommandsForTesting();
  // Points into routes_, so it is looked up again whenever the vector is rebuilt; the old address
  // would no longer be valid.
  status_route_ = nullptr;
  for (const RouteEntry& route : routes_) {
    if (route.kind == RouteKind::kServer && route.method == kGet &&
        route.path_pattern == "status")
      status_route_ = &route;
  }

  // Cleared because emplace leaves an existing entry alone: without this a rebuild would keep the
  // earlier commands.
  bidi_unbound_commands_.clear();
  bidi_unbound_commands_.emplace("session.status",
                                 base::BindReusable(&ReplyBidiSessionStatus));
  bidi_unbound_commands_.emplace(
      "session.new", base::BindReusable(&ExecuteBidiSessionNew,
                                        session_commands_.create_session));
  // Ending a session that is already gone is answered with "invalid session
  // id": a client waiting for the reply must not wait forever.
  bidi_bound_commands_.clear();
  bidi_bound_commands_.emplace(
      "session.end",
      BindSessionCommand(map, "Quit", session_commands_.bidi_session_end, true,
                         false));
  // Its replies may come on a session's thread, which is why OnWebSocketMessage wraps the reply in
  // ReplyToForwardedCommand.
  bidi_forward_command_ = BindQueuedBidiCommandReplyingOnAnyThread(
      map, "ForwardBidiCommand", session_commands_.bidi_forward);
}

RouteHandler HttpHandler::WrapNewSessionRoute(const Command& create_session) {
  // The reply passes through OnNewSessionReply before it goes out, so the session's entry for
  // WebSocket connections exists by the time the client can read the URL and connect.
  return base::BindReusable(
      [](const base::WeakHandle<HttpHandler>& handler, const Command& create,
         const base::DictValue& params, const std::string& host,
         const CommandReplyCallback& reply) {
        create.Run(params, host,
                   base::BindReusable(&HttpHandler::OnNewSessionReply, handler,
                                      reply));
      },
      GetWeakHandle(), create_session);
}

void HttpHandler::SetRoutesForTesting(std::vector<RouteEntry> routes) {
  routes_ = std::move(routes);
  // With no status route the cached reply is out of play, and a test's own "status" route is run
  // like the others.
  status_route_ = nullptr;
}

void HttpHandler::SetSessionCommandsForTesting(
    const SessionCommands& commands) {
  // Unset fields keep the defaults, so a test names just the commands it replaces. Replacements
  // from an earlier call are not carried over.
  SessionCommands built = MakeSessionCommands();
  auto keep_unless_set = [](auto& field, const auto& replacement) {
    if (replacement) field = replacement;
  };
  keep_unless_set(built.create_session, commands.create_session);
  keep_unless_set(built.quit, commands.quit);
  keep_unless_set(built.get_capabilities, commands.get_capabilities);
  keep_unless_set(built.bidi_session_end, commands.bidi_session_end);
  keep_unless_set(built.bidi_forward, commands.bidi_forward);
  session_commands_ = std::move(built);
  BuildCommands();
}

// Routing ------------------------------------------------------------------

void HttpHandler::RouteRequest(const net::ServerRequest& request,
                               const ResponseSender& send_response) {
  // Dropped without a reply: the sessions are being quit, and a request served now could make a
  // new one behind them.
  if (received_shutdown_) return;
  if (!request.path.starts_with(url_base_)) {
    // No command lives outside the URL base: the standard's error for a
    // path that names no command, with the path as the client sent it.
    send_response.Run(BuildW3cReply(
        CommandStatus::Refusal(kUnknownCommand, request.path), nullptr));
    return;
  }
  std::string trimmed_path = request.path.substr(url_base_.size());
  // The clock starts before the route runs, so the time its quit-all spends counts against the
  // shutdown's deadline. The path alone decides: a "shutdown" whose method has no route is
  // refused, and SendRouteReply still finishes the shutdown.
  if (trimmed_path == kShutdownPath) StartShutdownClock();
  RunRoute(request, trimmed_path, send_response);
  if (trimmed_path == kShutdownPath) received_shutdown_ = true;
}

bool HttpHandler::IsLegacySession(const std::string& session_id) const {
  // An empty or unknown id counts as not legacy, so errors that belong to no known session take
  // the W3C form.
  if (session_id.empty()) return false;
  auto it = session_thread_map_.find(session_id);
  return it != session_thread_map_.end() && !it->second->w3c();
}

void HttpHandler::RunRoute(const net::ServerRequest& request,
                           const std::string& trimmed_path,
                           const ResponseSender& send_response) {
  // FindRoute gets both to fill from the path. session_id is read below even when no route is
  // found, to choose the form of the error.
  base::DictValue params;
  std::string session_id;
  const RouteEntry* route =
      FindRoute(routes_, request.method, trimmed_path, &session_id, &params);
  if (!route) {
    if (IsLegacySession(session_id)) {
      send_response.Run(
          PlainTextResponse(404, "unknown command: " + trimmed_path));
      return;
    }
    // The status's message puts the error name in front: "unknown command:
    // <path>".
    SendRouteReply(trimmed_path, send_response,
                   CommandStatus::Refusal(kUnknownCommand, trimmed_path),
                   nullptr, session_id, true);
    return;
  }
  // The status reply, without running the command or writing its JSON
  // again. A body still goes the long way: it may be refused.
  if (route == status_route_ && request.data.empty()) {
    // Built at the first plain status request and then reused, so ServerStatusValue is read once
    // here and a later change to it would not show.
    if (!status_reply_) {
      std::unique_ptr<net::ServerResponse> reply = BuildW3cReply(
          CommandStatus(),
          base::ValueNewOnHeap(base::ValueClone(ServerStatusValue())));
      // Its copies share the bytes.
      reply->Freeze();
      status_reply_ = std::move(reply);
    }
    send_response.Run(net::ServerResponse(*status_reply_));
    return;
  }

  if (!request.data.empty()) {
    base::JsonReadResult body = base::JsonReadWithError(
        request.data, kBodyJsonOptions, base::JSON_MAX_DEPTH);
    // Two failures share this branch: "{" is no JSON and gets the reader's message, while "[1]"
    // parses but is no object and gets "missing command parameters".
    if (!body || body.value().kind() != base::ValueKind::kDict) {
      // A body that is no JSON at all is told apart from one that holds
      // no parameters: the reader's message says what is wrong and where.
      if (IsLegacySession(session_id)) {
        send_response.Run(PlainTextResponse(
            400, body ? std::string(kMissingCommandParameters)
                      : CommandStatus::Refusal(
                            kInvalidArgument,
                            kNotValidJson + body.error().message)
                            .message()));
        return;
      }
      SendRouteReply(
          trimmed_path, send_response,
          CommandStatus::Refusal(
              kInvalidArgument,
              body ? std::string(kMissingCommandParameters)
                   : kNotValidJson + body.error().message),
          nullptr, session_id, true);
      return;
    }
    // The body joins what was taken from the path, so the command sees one dictionary.
    base::DictMerge(params, base::ValueTakeDict(body.value()));
  } else if (route->method == kPost && !IsLegacySession(session_id)) {
    // An empty body on a POST is refused for W3C sessions and for routes without a session; "{}"
    // is enough to pass. A legacy session goes on with the path's parameters alone.
    SendRouteReply(trimmed_path, send_response,
                   CommandStatus::Refusal(kInvalidArgument,
                                          kMissingCommandParameters),
                   nullptr, session_id, true);
    return;
  }

  // The new-session command gets the address the client used in the place
  // of a session id.
  std::string argument = route->kind == RouteKind::kNewSession
                             ? request.GetHeaderValue("host")
                             : session_id;
  // params is moved away in this branch, so it has to return before the handler below would read
  // it.
  if (IsSessionRoute(*route)) {
    // The session's thread hands the reply on to the IO thread itself.
    ExecuteSessionCommandReplyingOnAnyThread(
        &session_thread_map_, route->command_name, route->session_command,
        route->w3c, route->ok_without_session, std::move(params), session_id,
        base::BindReusable(&SendSessionRouteReply, io_task_runner_,
                           cmd_task_runner_, trimmed_path,
                           send_response));
    return;
  }
  // A copy: the command may run nested tasks that outlive this entry.
  RouteHandler handler = route->handler;
  // A new session gets its own reply function, because that reply has to act when it cannot be
  // delivered.
  handler.Run(
      params, argument,
      route->kind == RouteKind::kNewSession
          ? base::BindReusable(&HttpHandler::SendNewSessionReply,
                               GetWeakHandle(), trimmed_path, send_response)
          : BindRouteReply(trimmed_path, send_response));
}

void HttpHandler::SendNewSessionReply(const std::string& trimmed_path,
                                      const ResponseSender& send_response,
                                      const CommandStatus& status,
                                      std::unique_ptr<base::Value> value,
                                      const std::string& session_id, bool w3c) {
  std::unique_ptr<net::ServerResponse> response =
      w3c ? BuildW3cReply(status, std::move(value))
          : BuildLegacyReply(trimmed_path, status, std::move(value),
                             session_id);
  UndeliveredReply if_undelivered;
  // A failed creation leaves if_undelivered empty: there is no session to quit.
  if (status.IsOk() && !session_id.empty()) {
    // Nobody learns of a session whose reply finds its client gone: it
    // would hold its browser until the server ends.
    if_undelivered = base::BindSingleUse(
        [](const base::TaskRunnerRef<base::SingleThreadTaskRunner>& cmd,
           const base::WeakHandle<HttpHandler>& handler,
           const std::string& session_id) {
          // Posted rather than called, because the sender may find the client gone on another
          // thread, and the session map is to be read on the command thread.
          cmd->PostTask(FROM_HERE,
                        base::BindSingleUse(&HttpHandler::QuitAbandonedSession,
                                            handler, session_id));
        },
        cmd_task_runner_, GetWeakHandle(), session_id);
  }
  send_response.RunOrElse(std::move(*response), std::move(if_undelivered));
}

void HttpHandler::QuitAbandonedSession(const std::string& session_id) {
  // The session may have ended by itself between the post and this call; then nothing is left to
  // quit.
  if (!session_thread_map_.contains(session_id)) return;
  LOG(WARNING) << "The client of new session " << session_id
               << " closed its connection before the reply; quitting the "
                  "session";
  // Nobody waits for this reply, so the callback ignores it.
  quit_abandoned_session_.Run(
      base::DictValue(), session_id,
      base::BindReusable([](const CommandStatus&, std::unique_ptr<base::Value>,
                            const std::string&, bool) {}));
}

CommandReplyCallback HttpHandler::BindRouteReply(
    const std::string& trimmed_path, const ResponseSender& send_response) {
  return base::BindReusable(&HttpHandler::SendRouteReply, GetWeakHandle(),
                            trimmed_path, send_response);
}

void HttpHandler::SendRouteReply(const std::string& trimmed_path,
                                 const ResponseSender& send_response,
                                 const CommandStatus& status,
                                 std::unique_ptr<base::Value> value,
                                 const std::string& session_id, bool w3c) {
  std::unique_ptr<net::ServerResponse> response =
      w3c ? BuildW3cReply(status, std::move(value))
          : BuildLegacyReply(trimmed_path, status, std::move(value),
                             session_id);
  send_response.Run(std::move(response));
  // Comes after the reply has been handed to the sender, because it may run the quit closure at
  // once when no session is left.
  if (trimmed_path == kShutdownPath) FinishShutdown();
}

void HttpHandler::StartShutdownClock() {
  // The first call fixes the deadline. FinishShutdown calls this again after the quit-all of
  // "shutdown", and without the test that second call would grant the full wait once more.
  if (shutdown_deadline_.IsNull()) {
    shutdown_deadline_ =
        shutdown_clock_->Now() +
        base::TimeDelta::FromSeconds(kServerCommandWaitSeconds);
  }
}

SessionsWait HttpHandler::SessionsWaitNow() const {
  // Without a shutdown the default bound stands. During one it shrinks to the time left: with a
  // default of, say, 10 seconds and 4 seconds to the deadline, the bound is 4. Past the deadline
  // it is negative, which FinishShutdown reads as no time left.
  SessionsWait wait;
  wait.timer_runner = sessions_wait_runner_;
  if (!shutdown_deadline_.IsNull()) {
    wait.bound = std::min(wait.bound,
                          shutdown_deadline_ - shutdown_clock_->Now());
  }
  return wait;
}

// The wait is worked out when the command runs, not when it is bound, so a quit-all that belongs
// to a shutdown gets the time left at that moment.
void HttpHandler::QuitAllSessions(const base::DictValue& params,
                                  const std::string& session_id,
                                  const CommandReplyCallback& reply) {
  ExecuteQuitAllWithin(quit_session_, &session_thread_map_, SessionsWaitNow(),
                       params, session_id, reply);
}

void HttpHandler::GetEverySession(const base::DictValue& params,
                                  const std::string& session_id,
                                  const CommandReplyCallback& reply) {
  ExecuteGetSessionsWithin(get_capabilities_, &session_thread_map_,
                           SessionsWaitNow(), params, session_id, reply);
}

void HttpHandler::FinishShutdown() {
  // Both the reply to "shutdown" and a failed listener lead here, and one may come while the other
  // is still waiting for sessions; the second call has nothing to do.
  if (finishing_shutdown_) return;
  finishing_shutdown_ = true;
  StartShutdownClock();
  // No request is served from now on, so no session can be made; quit the
  // ones left (those a "shutdown" by another method did not quit, and those
  // made while the quit-all waited) before the process ends.
  received_shutdown_ = true;
  auto quit = [](const base::WeakHandle<HttpHandler>& handler) {
    // The closure can run once: moving it out leaves the member empty, and a later call does
    // nothing. The handle is tested because the handler may be gone by the time the sessions have
    // quit.
    if (handler && handler->quit_closure_)
      std::move(handler->quit_closure_).Run();
  };
  // The whole shutdown, the quit-all of "shutdown" included, keeps to one
  // bound; sessions still busy then are left to the end of the process.
  const SessionsWait left = SessionsWaitNow();
  // With no session to wait for, or no time left to wait, the end is immediate. Otherwise the
  // closure runs when ExecuteQuitAllWithin replies, whatever status it gives.
  if (session_thread_map_.empty() || left.bound <= base::TimeDelta()) {
    quit(GetWeakHandle());
    return;
  }
  ExecuteQuitAllWithin(
      quit_session_, &session_thread_map_, left, base::DictValue(), "",
      base::BindReusable(
          [](decltype(quit) quit, const base::WeakHandle<HttpHandler>& handler,
             const CommandStatus&, std::unique_ptr<base::Value>,
             const std::string&, bool) { quit(handler); },
          quit, GetWeakHandle()));
}

void HttpHandler::OnListenerFailed(int result) {
  LOG(ERROR) << "The server can no longer accept connections ("
             << net::NetErrorToShortName(result) << "); ending.";
  // A "shutdown" already under way was asked for: that end is no failure.
  if (!received_shutdown_) ended_on_failure_ = true;
  // Comes last because it sets received_shutdown_, which the test above reads, and because it may
  // run the quit closure at once.
  FinishShutdown();
}

void HttpHandler::OnNewSessionReply(const CommandReplyCallback& reply,
                                    const CommandStatus& status,
                                    std::unique_ptr<base::Value> value,
                                    const std::string& session_id, bool w3c) {
  if (status.IsOk() && value) {
    // A session made over HTTP is opened to WebSockets if its reply offers
    // capabilities.webSocketUrl. Without the entry made here, OnWebSocketAttachToSessionRequest
    // refuses connections to it as an invalid session id. The value is examined before it is moved
    // into the reply.
    const base::DictValue* result = base::ValueGetIfDict(*value);
    if (result && base::DictFindByPath(*result, "capabilities.webSocketUrl"))
      session_connection_map_.try_emplace(session_id);
  }
  reply.Run(status, std::move(value), session_id, w3c);
}

// connection_session_map_ is left as it is: a socket still open keeps its old session id, so a
// late "session.end" on it still reaches the bound command and is answered there.
void HttpHandler::ForgetSession(const std::string& session_id) {
  session_thread_map_.erase(session_id);
  session_connection_map_.erase(session_id);
}

// BiDi ---------------------------------------------------------------------

void HttpHandler::OnWebSocketRequest(HttpServerInterface* server,
                                     int connection_id,
                                     const net::ServerRequest& request) {
  // "/session/s1" gives two segments and attaches to s1; "/session" gives one and opens an unbound
  // connection. Empty segments are dropped, so "/session/" counts as the latter.
  std::vector<std::string> segments = base::SplitText(
      request.path, "/", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kDropEmpty);
  if (segments.size() == 2 && segments[0] == "session") {
    OnWebSocketAttachToSessionRequest(server, connection_id, segments[1],
                                      request);
  } else if (segments.size() == 1 && segments[0] == "session") {
    OnWebSocketUnboundConnectionRequest(server, connection_id, request);
  } else {
    SendWebSocketRejectResponse(server, connection_id,
                    "bad request received path " + request.path);
  }
}

void HttpHandler::OnWebSocketUnboundConnectionRequest(
    HttpServerInterface* server, int connection_id,
    const net::ServerRequest& request) {
  // A connection already in the map, with a session or without, is refused here and its entry left
  // as it is.
  auto bound = connection_session_map_.find(connection_id);
  if (bound != connection_session_map_.end()) {
    SendWebSocketRejectResponse(server, connection_id,
                    "connection is already bound to session_id=" +
                        bound->second);
    return;
  }
  // Both maps are filled before the handshake answer is posted, so that the client's first message
  // finds its connection known.
  session_connection_map_[""].push_back(connection_id);
  connection_session_map_[connection_id] = "";
  io_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](HttpServerInterface* server, int connection_id,
             const net::ServerRequest& request) {
            server->AcceptWebSocket(connection_id, request);
          },
          server, connection_id, request));
}

void HttpHandler::OnWebSocketAttachToSessionRequest(
    HttpServerInterface* server, int connection_id,
    const std::string& session_id, const net::ServerRequest& request) {
  // OnNewSessionReply or OnNewBidiSessionOnCmdThread makes this entry. A running session that
  // offered no WebSocket has none and is refused just like an unknown id.
  auto connections = session_connection_map_.find(session_id);
  if (connections == session_connection_map_.end()) {
    SendWebSocketRejectResponse(server, connection_id,
                    "bad request invalid session id " + session_id);
    return;
  }
  connections->second.push_back(connection_id);
  connection_session_map_[connection_id] = session_id;
  if (!session_thread_map_.contains(session_id)) {
    SendWebSocketRejectResponse(server, connection_id,
                    "session not found session_id=" + session_id);
    return;
  }
  // The handshake answer is posted to the IO thread before the session
  // learns of the connection: a message the session sends as soon as it
  // has it then reaches the IO thread after the answer, not before it,
  // where it would be dropped as sent on a socket not yet open.
  io_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](HttpServerInterface* server, int connection_id,
             const net::ServerRequest& request) {
            server->AcceptWebSocket(connection_id, request);
          },
          server, connection_id, request));
  AttachConnectionToSessionThread(server, connection_id, session_id);
}

void HttpHandler::SendWebSocketRejectResponse(HttpServerInterface* server,
                                  int connection_id,
                                  const std::string& message) {
  VLOG(0) << "HttpHandler WebSocketRequest error " << message;
  // A W3C error body, as every other refusal has, and the reason in its
  // header too; the connection ends with it, since no WebSocket opens and
  // nothing the client sends next could be served.
  std::unique_ptr<net::ServerResponse> response =
      BuildW3cReply(CommandStatus::Refusal(kInvalidArgument, message), nullptr);
  response->AddHeader("X-WebSocket-Reject-Reason", message);
  response->AddHeader("Connection", "close");
  io_task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](HttpServerInterface* server, int connection_id,
                        const net::ServerResponse& response) {
                       server->RefuseWebSocket(connection_id, response);
                     },
                     server, connection_id, std::move(*response)));
}

void HttpHandler::AttachConnectionToSessionThread(
    HttpServerInterface* server, int connection_id,
    const std::string& session_id) {
  auto session = session_thread_map_.find(session_id);
  if (session == session_thread_map_.end()) {
    VLOG(0) << "session thread is not found";
    return;
  }
  // Sends go straight to the IO thread, while both closes pass through the command thread first. A
  // close asked for after a send is thus posted to the IO thread later than that send and does not
  // overtake it.
  auto send = base::BindReusable(&PostToWebSocket, io_task_runner_,
                                 server->GetWeakHandle(), connection_id);
  auto close = BindPostToRunner(
      cmd_task_runner_,
      base::BindReusable(&HttpHandler::CloseConnectionOnCommandThread,
                         GetWeakHandle(), server, connection_id));
  auto close_with_error = BindPostToRunner(
      cmd_task_runner_,
      base::BindReusable(
          &HttpHandler::CloseConnectionWithErrorOnCommandThread,
          GetWeakHandle(), server, connection_id));
  // The connection is handed over on the session's own thread. OnClose posts its detach to the
  // same runner, so attach and detach run in the order they were posted.
  session->second->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&AttachBidiConnectionOnSessionThread,
                                     connection_id, std::move(send),
                                     std::move(close),
                                     std::move(close_with_error)));
}

void HttpHandler::OnWebSocketMessage(HttpServerInterface* server,
                                     int connection_id,
                                     const std::string& data) {
  base::DictValue command;
  CommandStatus status = ValidateBidiCommand(data, &command);
  // Points into command, and is null when no id is found there. It is looked up before the status
  // is examined, so that an error reply can carry it.
  const base::Value* id = base::DictFind(command, "id");
  CommandReplyCallback reply = BindBidiReply(server, connection_id, id);

  // Tested before the validation result: a connection with no entry hears "invalid session id"
  // even when its command is malformed too.
  auto bound = connection_session_map_.find(connection_id);
  if (bound == connection_session_map_.end()) {
    reply.Run(CommandStatus::InvalidSessionId("session not found"), nullptr, "",
              true);
    return;
  }
  if (status.IsError()) {
    reply.Run(status, nullptr, "", true);
    return;
  }
  // Relies on ValidateBidiCommand having passed, which is why the error return stands above.
  // session_id below is a copy, because a handler that makes a session may change the map entry
  // while the id is still in use.
  std::string method = *base::DictFindString(command, "method");
  std::string session_id = bound->second;

  // Looked up first because these commands work on a connection with or without a session.
  auto server_command = bidi_unbound_commands_.find(method);
  if (server_command != bidi_unbound_commands_.end()) {
    // The usual reply is swapped for one that binds the new session to this connection before the
    // client hears of it.
    if (method == "session.new") {
      std::shared_ptr<base::Value> reply_id;
      if (id) reply_id = std::make_shared<base::Value>(base::ValueClone(*id));
      reply = base::BindReusable(&HttpHandler::OnNewBidiSessionOnCmdThread,
                                 GetWeakHandle(), server, connection_id,
                                 reply_id);
    }
    Command handler = server_command->second;
    handler.Run(command, session_id, reply);
    return;
  }
  if (!session_id.empty()) {
    auto session_command = bidi_bound_commands_.find(method);
    if (session_command != bidi_bound_commands_.end()) {
      Command handler = session_command->second;
      handler.Run(command, session_id, reply);
      return;
    }
    base::DictValue params;
    // The session gets the whole command together with the connection it came on, since a success
    // is answered from there and not through reply. The command can be moved because BindBidiReply
    // has cloned the id.
    base::DictSetDict(params, "bidiCommand", std::move(command));
    base::DictSetInt(params, "connectionId", connection_id);
    Command handler = bidi_forward_command_;
    handler.Run(params, session_id,
                base::BindReusable(&ReplyToForwardedCommand, cmd_task_runner_,
                                   std::move(reply)));
    return;
  }
  // Reached with an empty session_id, as the branch above returns. A known method merely lacks its
  // session, while an unknown one gets the error for its name.
  if (IsKnownBidiMethodName(method)) {
    reply.Run(CommandStatus::InvalidSessionId("session not found"), nullptr,
              session_id, true);
  } else {
    reply.Run(CommandStatus::UnknownCommand(method), nullptr, session_id, true);
  }
}

CommandReplyCallback HttpHandler::BindBidiReply(HttpServerInterface* server,
                                                int connection_id,
                                                const base::Value* id) {
  // Cloned because id points into the caller's command, which may be moved or gone when the reply
  // comes; shared because a reusable callback may be copied.
  std::shared_ptr<base::Value> reply_id;
  if (id) reply_id = std::make_shared<base::Value>(base::ValueClone(*id));
  return base::BindReusable(&HttpHandler::SendResponseOverWebSocket,
                            GetWeakHandle(), server, connection_id, reply_id);
}

void HttpHandler::SendResponseOverWebSocket(
    HttpServerInterface* server, int connection_id,
    const std::shared_ptr<base::Value>& id, const CommandStatus& status,
    std::unique_ptr<base::Value> result, const std::string& session_id,
    bool w3c) {
  (void)session_id;
  (void)w3c;
  // A forwarded command succeeds without a result: the session answers it
  // through the connection itself.
  if (status.IsOk() && !result) return;
  // A success for id 7 reads {"id":7,"result":...,"type":"success"}; a failure has "error" and
  // "message" in place of the result, and the type "error". When no id was found, the reply goes
  // out without one.
  base::DictValue document;
  if (id) base::DictSet(document, "id", base::ValueClone(*id));
  if (status.IsOk()) {
    base::DictSet(document, "result", base::ValueFromHeap(std::move(result)));
    base::DictSetCString(document, "type", "success");
  } else {
    base::DictSetCString(document, "error", ErrorNameForCode(status.code()));
    base::DictSetString(document, "message", status.message());
    base::DictSetCString(document, "type", "error");
  }
  std::string text;
  if (!base::JsonWrite(&text, base::JSON_MAX_DEPTH, document)) {
    LOG(WARNING) << "unable to serialize BiDi response";
    return;
  }
  io_task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](HttpServerInterface* server, int connection_id,
                        const std::string& text) {
                       server->SendOverWebSocket(connection_id, text);
                     },
                     server, connection_id, std::move(text)));
}

void HttpHandler::OnNewBidiSessionOnCmdThread(
    HttpServerInterface* server, int connection_id,
    const std::shared_ptr<base::Value>& id, const CommandStatus& status,
    std::unique_ptr<base::Value> result, const std::string& session_id,
    bool w3c) {
  // The connection closed while its session was being made: no client can
  // reach that session any more.
  if (status.IsOk() && !session_id.empty() &&
      !connection_session_map_.contains(connection_id)) {
    QuitAbandonedSession(session_id);
    return;
  }
  // Only a session that was made binds the connection: after a failure the
  // connection stays unbound and may try again.
  if (status.IsOk() && !session_id.empty()) {
    // Moves the connection from the unbound list to the session's. The search may find nothing,
    // since "session.new" is also accepted on a connection that already has a session.
    std::vector<int>& unbound = session_connection_map_[""];
    auto it = std::find(unbound.begin(), unbound.end(), connection_id);
    if (it != unbound.end()) unbound.erase(it);
    // The subscript makes the entry if there is none: a session made over BiDi does not pass
    // through OnNewSessionReply. The search below keeps the connection from being listed twice, as
    // OnClose takes out one occurrence.
    std::vector<int>& connections = session_connection_map_[session_id];
    if (std::find(connections.begin(), connections.end(), connection_id) ==
        connections.end()) {
      connections.push_back(connection_id);
    }
    connection_session_map_[connection_id] = session_id;
    AttachConnectionToSessionThread(server, connection_id, session_id);
  }
  // Sent after the binding, so that a command the client sends on reading this reply finds its
  // session. A failed creation skips the binding and is answered here with its error.
  SendResponseOverWebSocket(server, connection_id, id, status,
                            std::move(result), session_id, w3c);
}

void HttpHandler::CloseConnectionOnCommandThread(HttpServerInterface* server,
                                                 int connection_id) {
  // Closes the socket and leaves the maps alone; taking the connection out of them is the work of
  // OnClose.
  io_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](HttpServerInterface* server, int connection_id) {
            server->Close(connection_id);
          },
          server, connection_id));
}

void HttpHandler::CloseConnectionWithErrorOnCommandThread(
    HttpServerInterface* server, int connection_id, const std::string& reason) {
  // Unlike the plain close, this one tells the client a close status and the reason.
  io_task_runner_->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](HttpServerInterface* server, int connection_id,
             const std::string& reason) {
            server->CloseWebSocket(connection_id, kCloseInternalError, reason);
          },
          server, connection_id, reason));
}

void HttpHandler::OnClose(HttpServerInterface* server, int connection_id) {
  (void)server;
  // A connection without an entry has nothing to clean up and no session to tell.
  auto bound = connection_session_map_.find(connection_id);
  if (bound == connection_session_map_.end()) return;
  // Copied because the map entry that holds the string is erased below, before the session is
  // looked up by it.
  std::string session_id = bound->second;
  auto connections = session_connection_map_.find(session_id);
  if (connections == session_connection_map_.end()) {
    VLOG(1) << "Session related entry is missing in session_connection_map_.";
    return;
  }
  std::vector<int>& list = connections->second;
  auto it = std::find(list.begin(), list.end(), connection_id);
  if (it == list.end()) return;
  list.erase(it);
  connection_session_map_.erase(bound);
  // The session may have ended before its socket; then there is no thread left to tell.
  auto session = session_thread_map_.find(session_id);
  if (session != session_thread_map_.end()) {
    session->second->task_runner()->PostTask(
        FROM_HERE, base::BindSingleUse(&DetachBidiConnectionOnSessionThread,
                                       connection_id));
  }
}

}  // namespace webdriver
