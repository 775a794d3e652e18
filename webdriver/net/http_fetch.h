// Fetch: the blocking one-shot GET behind the debugging-endpoint client.
// The caller hands a FetchState to the IO thread, where the load runs, and
// waits for the outcome; the fetch succeeds only with status 200 and a
// body, and gives up after the state's timeout (10 seconds).
//
// Until the server has a network service, URLLoaderFactory stands for it:
// the load is a URL request of the server's request context, made on the
// IO thread of the context getter the factory holds. Redirects are not
// followed: the endpoint's documents are served where they are asked for.

#ifndef WEBDRIVER_NET_HTTP_FETCH_H_
#define WEBDRIVER_NET_HTTP_FETCH_H_

#include <memory>
#include <string>

#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "url/canonical_url.h"
#include "webdriver/net/request_context_getter.h"

namespace webdriver {

class URLRequestLoader;

// Where loads run: the request context of `context_getter`, on its IO
// thread.
class URLLoaderFactory {
 public:
  explicit URLLoaderFactory(
      base::TaskRunnerRef<RequestContextGetter> context_getter);
  ~URLLoaderFactory();

  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner()
      const {
    return io_task_runner_;
  }
  RequestContextGetter* context_getter() const {
    return context_getter_.get();
  }

 private:
  const base::TaskRunnerRef<RequestContextGetter> context_getter_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
};

// One fetch, on the stack of the caller of Fetch.
struct FetchState {
  FetchState();
  ~FetchState();

  url::CanonicalURL url;
  URLLoaderFactory* factory = nullptr;
  // Where the load starts and completes; the factory's IO thread.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> task_runner;
  // Receives the body on success; left as it was otherwise.
  std::string* response = nullptr;
  base::WaitableEvent done{base::WaitableEvent::ResetMode::AUTO,
                           base::WaitableEvent::StartState::UNSIGNALED};
  std::unique_ptr<URLRequestLoader> loader;
  bool success = false;
  // The whole-request limit.
  base::TimeDelta timeout = base::TimeDelta::FromSeconds(10);
};

// Runs the load of `state` on its task runner and waits for it.
bool Fetch(FetchState* state);

// A GET of `url` through `factory` with the 10-second limit.
bool FetchUrlText(const std::string& url, URLLoaderFactory* factory,
                  std::string* response);

}  // namespace webdriver

#endif  // WEBDRIVER_NET_HTTP_FETCH_H_
