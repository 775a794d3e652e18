#ifndef WEBDRIVER_SERVER_SERVER_H_
#define WEBDRIVER_SERVER_SERVER_H_

// The whole life of the server process and the hops of one request between
// its two threads.
//
// The main thread becomes the command thread, where HttpHandler routes
// every request; the IO thread owns the listeners and connections. The
// requests of one batch of socket events travel IO -> command as one posted
// task (RequestRelay, HandleRequestOnCmdThread), and the responses given
// while that task runs travel back command -> IO as one task too (the
// requests' senders and ReplyBatch). The two share nothing mutable but the
// relay's queues of batches, each behind its lock.

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/ip_address.h"
#include "net/server/server_request.h"
#include "net/server/server_response.h"
#include "webdriver/server/batch_handoff.h"
#include "webdriver/server/webdriver_http_server.h"

namespace webdriver {

class HttpHandler;

// Reads the switches, serves until "shutdown" and tears everything down.
// Returns the exit code: 0 after shutdown, "help" or "version"; 1 after a
// start-up error. Listening failures end the process from the IO thread
// with exit code 1. SIGTERM, SIGINT and SIGHUP end the server as "shutdown"
// does; once everything is torn down the process ends by that signal.
int RunServer(int argc, const char* const* argv);

// Where the kernel tells whether an IPv6 socket serves IPv4 too.
inline constexpr char kBindV6OnlyPath[] = "/proc/sys/net/ipv6/bindv6only";

// On the IO thread: listens on IPv6 and, unless the IPv6 listener serves
// both families (as `bind_v6_only_path` tells when remote access is
// allowed), on IPv4 at the same port, keeping both listeners in the IO
// thread's slots; prints the "started successfully" line with the bound
// port. With port 0 a pair whose second family finds the chosen port taken
// by another program is given up and bound again on a new port. Ends the
// process when no listener can be made.
void BindListenersOnIOThread(
    uint16_t port, bool allow_remote,
    const std::vector<net::IPAddress>& allowed_ips,
    const std::vector<std::string>& allowed_origins,
    const HttpRequestCallback& request_callback,
    base::WeakHandle<HttpHandler> handler,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
    const base::FilePath& bind_v6_only_path);

// On the IO thread: destroys the IPv4 and then the IPv6 listener with
// their connections.
void CloseListenersOnIOThread();

// The hops of the admitted requests to the command thread and of their
// replies back, each batch in one posted run of a task bound once, with
// vectors that travel back for the next batches: after the first batches
// neither hop makes a task or a vector. The IO thread's tasks use it to
// their end: it is destroyed only after that thread has stopped.
class RequestRelay {
 public:
  RequestRelay(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
      base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner,
      base::WeakHandle<HttpHandler> handler);
  RequestRelay(const RequestRelay&) = delete;
  RequestRelay& operator=(const RequestRelay&) = delete;
  ~RequestRelay();

  // On the IO thread: the listeners' request callback, which hands the
  // batch on to the command thread and leaves `*requests` empty. Nothing is
  // handed on once the handler is gone.
  HttpRequestCallback request_callback();

 private:
  void HandleRequestOnIOThread(std::vector<PendingRequest>* requests);
  // On the command thread: routes the oldest batch.
  void RunOldestBatch();

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> cmd_task_runner_;
  const base::WeakHandle<HttpHandler> handler_;
  BatchHandoff<PendingRequest> requests_;
  ReplyRoute replies_;
  const base::ReusableClosure run_oldest_batch_;
};

// On the command thread: routes every request of the batch in order if the
// handler still exists; otherwise they are dropped unanswered. Replies given
// while the batch runs go back to the IO thread together (by `route`), in
// one task, after the last request of the batch; later ones go one by one.
void HandleRequestOnCmdThread(
    const base::WeakHandle<HttpHandler>& handler,
    const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner,
    ReplyRoute* route, std::vector<PendingRequest>* requests);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_SERVER_H_
