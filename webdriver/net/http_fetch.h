// Fetch: the blocking one-shot GET behind the debugging-endpoint client.
// The caller hands a FetchState to the IO thread, where a SimpleURLLoader
// loads the URL through the network service's URL loader factory, and waits
// for the outcome. The fetch succeeds only with status 200 and a body, and
// gives up after the state's timeout (10 seconds).

#ifndef WEBDRIVER_NET_HTTP_FETCH_H_
#define WEBDRIVER_NET_HTTP_FETCH_H_

#include <memory>
#include <string>

#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "url/canonical_url.h"
#include "webdriver/net/url_loader_factory_wrapper.h"

namespace webdriver {

// The largest body a fetch accepts; the endpoint's documents are small.
inline constexpr uint64_t kMaxFetchBodyBytes = uint64_t{16} << 20;

// One fetch, on the stack of the caller of Fetch. The load itself runs in a
// record of its own that the IO thread shares, so that nothing there refers
// to this one once Fetch has returned.
struct FetchState {
  url::CanonicalURL url;
  URLLoaderFactoryWrapper* factory = nullptr;
  // Where the loader runs: the IO thread.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> task_runner;
  // Receives the body on success; left as it was otherwise.
  std::string* response = nullptr;
  bool success = false;
  // The loader's whole-request limit.
  base::TimeDelta timeout = base::TimeDelta::FromSeconds(10);
};

// Runs the load of `state` on its task runner and waits for it. False at
// once on the factory's home sequence or on the task runner itself, where
// the wait would block the load it waits for.
[[nodiscard]] bool Fetch(FetchState* state);

// A GET of `url` through `factory` with the 10-second limit, or `limit`.
[[nodiscard]] bool FetchUrlText(
    const std::string& url, URLLoaderFactoryWrapper* factory,
    std::string* response,
    base::TimeDelta limit = base::TimeDelta::FromSeconds(10));

// Other names of the blocking fetch and its state.
using SyncUrlFetch = FetchState;
[[nodiscard]] inline bool FetchUrl(const std::string& url,
                                   URLLoaderFactoryWrapper* factory,
                                   std::string* response) {
  return FetchUrlText(url, factory, response);
}

}  // namespace webdriver

#endif  // WEBDRIVER_NET_HTTP_FETCH_H_
