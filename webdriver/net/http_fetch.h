// Fetch: the blocking one-shot GET behind the debugging-endpoint client.
// The caller hands a FetchState to the IO thread, where the load runs, and
// waits for the outcome; the fetch succeeds only with status 200 and a
// body, and gives up after the state's timeout (10 seconds).
//
// Until the server has a network service, URLLoaderFactory stands for it:
// the load is a direct HTTP/1.1 GET over a TCP client socket on the IO
// thread the factory names.

#ifndef WEBDRIVER_NET_HTTP_FETCH_H_
#define WEBDRIVER_NET_HTTP_FETCH_H_

#include <memory>
#include <string>

#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "url/canonical_url.h"

namespace webdriver {

class DirectHttpLoader;

// Where loads run: the IO thread.
class URLLoaderFactory {
 public:
  explicit URLLoaderFactory(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);
  ~URLLoaderFactory();

  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner()
      const {
    return io_task_runner_;
  }

 private:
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
  std::unique_ptr<DirectHttpLoader> loader;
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
