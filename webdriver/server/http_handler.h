#ifndef WEBDRIVER_SERVER_HTTP_HANDLER_H_
#define WEBDRIVER_SERVER_HTTP_HANDLER_H_

// HttpHandler turns each accepted HTTP request into one WebDriver command
// and one reply, and serves WebDriver BiDi over WebSocket connections.
//
// It lives on the command thread: the server entry posts every request
// there and calls RouteRequest, which strips the URL base, finds the first
// matching route, gathers the path parameters and the JSON body into one
// parameter dictionary, runs the route's command and encodes its result in
// the W3C or the legacy form. Session commands run on their session's own
// thread (see ExecuteSessionCommandReplyingOnAnyThread), which encodes the
// reply of a command that leaves the session in place and posts it to the
// IO thread itself; the reply of one that ends the session comes back here
// first, where the session is forgotten.
//
// Everything here runs on the command thread; calls into the listeners are
// posted to the IO thread. `send_response` senders given to RouteRequest
// are run on the command thread or on the IO thread (the server's senders
// post to the IO thread wherever they run).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/server/server_request.h"
#include "net/server/server_response.h"
#include "webdriver/browser_launcher.h"
#include "webdriver/command.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/url_loader_factory_wrapper.h"
#include "webdriver/server/route_table.h"
#include "webdriver/server/server_commands.h"
#include "webdriver/server/webdriver_http_server.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// The commands HttpHandler binds whose work belongs to sessions, besides
// those the route table names.
struct SessionCommands {
  SessionCommands();
  SessionCommands(const SessionCommands&);
  SessionCommands& operator=(const SessionCommands&);
  ~SessionCommands();

  // Makes a session (its reply carries the new session id); POST "session"
  // and BiDi "session.new".
  Command create_session;
  // Run on every session by "shutdown" ("QuitAll").
  SessionCommand quit;
  // Run on every session by "sessions" ("GetSessions").
  SessionCommand get_capabilities;
  // BiDi "session.end" ("Quit").
  SessionCommand bidi_session_end;
  // Every other BiDi method of a bound connection ("ForwardBidiCommand").
  SessionCommand bidi_forward;
};

class HttpHandler {
 public:
  // `quit_closure` ends the command thread's top-level run loop; it runs
  // once, after the reply to "shutdown" (or a listener's failure) and after
  // every session has been quit. `url_base` starts and ends with "/".
  // `pdk_port` is the device bridge's port, kept for the device pool of new
  // sessions.
  HttpHandler(base::SingleUseClosure quit_closure,
              base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
              base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
              const std::string& url_base, int32_t pdk_port);
  HttpHandler(const HttpHandler&) = delete;
  HttpHandler& operator=(const HttpHandler&) = delete;
  ~HttpHandler();

  // Routes one request; `send_response` gets the reply (it is dropped
  // unrun once "shutdown" was received).
  void RouteRequest(const net::ServerRequest& request,
                    const ResponseSender& send_response);

  // BiDi entry, posted by the listeners for WebSocket events.
  void OnWebSocketRequest(HttpServerInterface* server, int connection_id,
                          const net::ServerRequest& request);
  void OnWebSocketMessage(HttpServerInterface* server, int connection_id,
                          const std::string& data);
  // Any connection closed, HTTP or WebSocket.
  void OnClose(HttpServerInterface* server, int connection_id);

  // A listener can accept no more connections (`result` is its NetError).
  // Clients could not reach the server any longer, so it ends as
  // "shutdown" ends it, quitting every session first.
  void OnListenerFailed(int result);
  // Whether the server ended because a listener failed rather than on
  // "shutdown"; the process then exits with a failure status.
  bool ended_on_failure() const { return ended_on_failure_; }
  // After the end: the sessions that did not end within the shutdown's
  // bound, their threads still busy.
  size_t unfinished_sessions() const { return session_thread_map_.size(); }

  // Forgets a session that ended: its thread and its BiDi bookkeeping.
  void ForgetSession(const std::string& session_id);

  base::WeakHandle<HttpHandler> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  SessionThreadMap& session_thread_map() { return session_thread_map_; }
  const std::vector<RouteEntry>& routes() const { return routes_; }

  // Replaces the route table (tests run fake commands through it).
  void SetRoutesForTesting(std::vector<RouteEntry> routes);
  // Rebinds every route and BiDi method to `commands`; the fields left
  // empty keep this build's commands.
  void SetSessionCommandsForTesting(const SessionCommands& commands);
  // Makes new sessions with `start_browser` in place of the launcher.
  void SetBrowserStarterForTesting(const BrowserStarter& start_browser);
  // Makes the routes of command `command_name` run `command` on the
  // session's thread in the place of their body, with their own flags.
  void SetRouteCommandForTesting(const std::string& command_name,
                                 const SessionCommand& command);
  // The waits of the commands that ask every session ("shutdown",
  // "sessions") are timed on `runner`, and the shutdown's bound read from
  // `clock` (not owned; it must outlive the handler).
  void SetSessionsWaitTimerForTesting(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
      base::MonotonicClockSource* clock);

 private:
  void BuildCommands();
  // The session commands this build carries out, bound to this handler.
  SessionCommands MakeSessionCommands();
  // Puts the commands of SetRouteCommandForTesting into their routes.
  void ApplyRouteCommandsForTesting();
  // The new-session route: runs `create_session`; a session whose reply
  // offers a WebSocket URL may be reached over BiDi from then on.
  RouteHandler WrapNewSessionRoute(const Command& create_session);

  // Routing.
  void RunRoute(const net::ServerRequest& request,
                const std::string& trimmed_path,
                const ResponseSender& send_response);
  bool IsLegacySession(const std::string& session_id) const;
  CommandReplyCallback BindRouteReply(const std::string& trimmed_path,
                                      const ResponseSender& send_response);
  void SendRouteReply(const std::string& trimmed_path,
                      const ResponseSender& send_response,
                      const CommandStatus& status,
                      std::unique_ptr<base::Value> value,
                      const std::string& session_id, bool w3c);
  // SendRouteReply for a new session: a session made for a client that has
  // closed its connection meanwhile is quit at once.
  void SendNewSessionReply(const std::string& trimmed_path,
                           const ResponseSender& send_response,
                           const CommandStatus& status,
                           std::unique_ptr<base::Value> value,
                           const std::string& session_id, bool w3c);
  void QuitAbandonedSession(const std::string& session_id);
  // The shutdown's bound starts with its first request (or the failure
  // that ends the server).
  void StartShutdownClock();
  // How long a command that asks every session may wait now: the usual
  // bound, or what is left of the shutdown's once one has started, so that
  // nothing arriving while the shutdown waits (another "shutdown", a
  // signal, "sessions") makes it wait longer.
  SessionsWait SessionsWaitNow() const;
  // "shutdown" and "sessions", each waiting SessionsWaitNow.
  void QuitAllSessions(const base::DictValue& params,
                       const std::string& session_id,
                       const CommandReplyCallback& reply);
  void GetEverySession(const base::DictValue& params,
                       const std::string& session_id,
                       const CommandReplyCallback& reply);
  // Quits every session left (also those made while "shutdown" waited),
  // within what is left of the shutdown's bound, then ends the run loop.
  void FinishShutdown();
  void OnNewSessionReply(const CommandReplyCallback& reply,
                         const CommandStatus& status,
                         std::unique_ptr<base::Value> value,
                         const std::string& session_id, bool w3c);

  // BiDi.
  void OnWebSocketUnboundConnectionRequest(HttpServerInterface* server,
                                           int connection_id,
                                           const net::ServerRequest& request);
  void OnWebSocketAttachToSessionRequest(HttpServerInterface* server,
                                         int connection_id,
                                         const std::string& session_id,
                                         const net::ServerRequest& request);
  // Refuses an upgrade: status 400 with the reason in a header.
  void SendWebSocketRejectResponse(HttpServerInterface* server,
                                   int connection_id,
                                   const std::string& message);
  CommandReplyCallback BindBidiReply(HttpServerInterface* server,
                                     int connection_id,
                                     const base::Value* id);
  void SendResponseOverWebSocket(HttpServerInterface* server,
                                 int connection_id,
                                 const std::shared_ptr<base::Value>& id,
                                 const CommandStatus& status,
                                 std::unique_ptr<base::Value> result,
                                 const std::string& session_id, bool w3c);
  void OnNewBidiSessionOnCmdThread(HttpServerInterface* server,
                                   int connection_id,
                                   const std::shared_ptr<base::Value>& id,
                                   const CommandStatus& status,
                                   std::unique_ptr<base::Value> result,
                                   const std::string& session_id, bool w3c);
  void AttachConnectionToSessionThread(HttpServerInterface* server,
                                       int connection_id,
                                       const std::string& session_id);
  void CloseConnectionOnCommandThread(HttpServerInterface* server,
                                      int connection_id);
  void CloseConnectionWithErrorOnCommandThread(HttpServerInterface* server,
                                               int connection_id,
                                               const std::string& reason);

  base::SingleUseClosure quit_closure_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner_;
  const std::string url_base_;
  const int32_t pdk_port_;
  bool received_shutdown_ = false;
  bool finishing_shutdown_ = false;
  // Null until a shutdown starts; then when it must be over.
  base::MonotonicTime shutdown_deadline_;
  base::MonotonicClockSource* shutdown_clock_ =
      base::DefaultClocks::Get<base::MonotonicClockSource>();
  // Null: the command thread's own runner.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> sessions_wait_runner_;
  bool ended_on_failure_ = false;
  // The network service's factory for the server's own fetches, built on
  // this (the command) thread, and the wrapper through which sessions use it
  // from any thread. Both outlive the session threads.
  std::unique_ptr<network::TransitionalURLLoaderFactoryOwner>
      url_loader_factory_owner_;
  std::unique_ptr<URLLoaderFactoryWrapper> url_loader_factory_;
  // What every "InitSession" needs: the launcher's inputs, this thread and
  // the way back to ForgetSession. Declared before the session threads so
  // that the device pool it holds outlives every session handing a device
  // back.
  InitSessionParams init_session_params_;
  SessionThreadMap session_thread_map_;
  // Session id to the BiDi connections bound to it; the entry under ""
  // holds the connections not bound yet.
  std::unordered_map<std::string, std::vector<int>> session_connection_map_;
  // Connection id to its session id ("" for an unbound connection).
  std::unordered_map<int, std::string> connection_session_map_;
  std::vector<RouteEntry> routes_;
  // The entry of routes_ for "status" as BuildCommands made it, or null
  // once tests replaced the table. Its reply never changes, so it is built
  // on first use (status_reply_), frozen, and every request after gets a
  // copy that shares its parts without an allocation.
  const RouteEntry* status_route_ = nullptr;
  std::unique_ptr<const net::ServerResponse> status_reply_;
  SessionCommands session_commands_;
  std::map<std::string, SessionCommand> route_commands_for_testing_;
  // Quits every session of the map ("QuitAll"); replies when all answered
  // (QuitAllSessions).
  Command quit_all_;
  // The "QuitAll" of one session.
  Command quit_session_;
  // The "GetSessions" of one session.
  Command get_capabilities_;
  // Quits a new session whose reply could not be delivered, browser and all.
  Command quit_abandoned_session_;
  // BiDi methods the server answers itself, for every connection.
  std::map<std::string, Command> bidi_unbound_commands_;
  // BiDi methods for connections bound to a session.
  std::map<std::string, Command> bidi_bound_commands_;
  // Every other method of a bound connection goes to the session.
  Command bidi_forward_command_;
  base::WeakHandleFactory<HttpHandler> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_HTTP_HANDLER_H_
