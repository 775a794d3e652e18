#ifndef WEBDRIVER_SERVER_SERVER_H_
#define WEBDRIVER_SERVER_SERVER_H_

// The whole life of the server process and the hops of one request between
// its two threads.
//
// The main thread becomes the command thread, where HttpHandler routes
// every request; the IO thread owns the listeners and connections. A
// request travels IO -> command as a posted task (HandleRequestOnIOThread,
// HandleRequestOnCmdThread) and its response command -> IO
// (SendResponseOnCmdThread). The two share nothing mutable.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/ip_address.h"
#include "net/server/server_request.h"
#include "net/server/server_response.h"
#include "webdriver/server/webdriver_http_server.h"

namespace webdriver {

class HttpHandler;

// Reads the switches, serves until "shutdown" and tears everything down.
// Returns the exit code: 0 after shutdown, "help" or "version"; 1 after a
// start-up error. Listening failures end the process from the IO thread
// with exit code 1. SIGTERM, SIGINT and SIGHUP end the server as "shutdown"
// does; once everything is torn down the process ends by that signal.
int RunServer(int argc, const char* const* argv);

// On the IO thread: listens on IPv6 and, unless the IPv6 listener serves
// both families, on IPv4 at the same port, keeping both listeners in the
// IO thread's slots; prints the "started successfully" line with the bound
// port. With port 0 a pair whose second family finds the chosen port taken
// is given up and bound again on a new port. Ends the process when no
// listener can be made.
void BindListenersOnIOThread(
    uint16_t port, bool allow_remote,
    const std::vector<net::IPAddress>& allowed_ips,
    const std::vector<std::string>& allowed_origins,
    const HttpRequestCallback& request_callback,
    base::WeakHandle<HttpHandler> handler,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner);

// On the IO thread: destroys the IPv4 and then the IPv6 listener with
// their connections.
void CloseListenersOnIOThread();

// On the IO thread: posts the request to the command thread, where
// `handler_on_cmd` runs it with a sender that posts the response back to
// this thread's `send_response_on_io`. Nothing is posted once
// `handler_on_cmd` is cancelled (its HttpHandler is gone).
void HandleRequestOnIOThread(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    const HttpRequestCallback& handler_on_cmd, net::ServerRequest request,
    ResponseSender send_response_on_io);

// On the command thread: routes the request if the handler still exists;
// otherwise the request is dropped unanswered.
void HandleRequestOnCmdThread(base::WeakHandle<HttpHandler> handler,
                              net::ServerRequest request,
                              ResponseSender send_response);

// On the command thread: posts `response` to the IO thread's sender.
void SendResponseOnCmdThread(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
    const ResponseSender& send_response_on_io,
    std::unique_ptr<net::ServerResponse> response);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_SERVER_H_
