// URLRequestContextGetter: a shared handle on a request context that lives
// on one network thread. It may be held and released on any thread, but
// the context is only ever provided, used and destroyed on that thread, so
// the getter itself is always deleted there.

#ifndef NET_URL_REQUEST_URL_REQUEST_CONTEXT_GETTER_H_
#define NET_URL_REQUEST_URL_REQUEST_CONTEXT_GETTER_H_

#include <atomic>
#include <cstdint>

#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "net/url_request/url_request_context.h"

namespace net {

class URLRequestContextGetter {
 public:
  URLRequestContextGetter(const URLRequestContextGetter&) = delete;
  URLRequestContextGetter& operator=(const URLRequestContextGetter&) = delete;

  // The context, on the network task runner only.
  virtual URLRequestContext* ProvideContext() = 0;
  // A new reference to the runner of the network thread.
  virtual base::TaskRunnerRef<base::SingleThreadTaskRunner>
  NetworkTaskRunner() const = 0;

  void AddReference() const;
  // The last release runs OnDestruct.
  void ReleaseReference() const;

 protected:
  URLRequestContextGetter();
  virtual ~URLRequestContextGetter();

 private:
  friend class base::SequencedTaskRunner;  // deletes it on the network thread

  // Deletes the getter at once on the network thread, else posts its
  // deletion there.
  void OnDestruct() const;

  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace net

#endif  // NET_URL_REQUEST_URL_REQUEST_CONTEXT_GETTER_H_
