// RequestContextGetter: the server's single holder of the request context
// that its own HTTP fetches run over, and of the IO thread's task runner,
// through which the WebSocket channel and the endpoint fetch reach the IO
// thread. The context is built on the IO thread the first time it is asked
// for, with fixed settings, and destroyed with the getter, on that thread.

#ifndef WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_
#define WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_

#include <memory>

#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "net/url_request/url_request_context_getter.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace webdriver {

// The user agent of every HTTP request the server itself sends.
inline constexpr char kServerUserAgent[] = "ziveziverovu";

class RequestContextGetter : public net::URLRequestContextGetter {
 public:
  static base::TaskRunnerRef<RequestContextGetter> Create(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner);

  // On the IO thread only. The first call builds the context: the server's
  // user agent, no HTTP cache and always a direct connection.
  net::URLRequestContextImpl* ProvideContext() override;
  // The server's own name for ProvideContext.
  net::URLRequestContextImpl* GetRequestContext() { return ProvideContext(); }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner()
      const override;

  // Any thread: closes, on the IO thread, the connections of the server's
  // own fetches that wait idle for reuse. A browser start fetches its
  // endpoint's documents and nothing more from it; kept for reuse, such a
  // connection would outlive its browser half closed.
  void CloseIdleConnections();

 private:
  explicit RequestContextGetter(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner);
  ~RequestContextGetter() override;

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner_;
  std::unique_ptr<net::URLRequestContextImpl> context_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_
