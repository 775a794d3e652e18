// RequestContextGetter: the server's single holder of its network settings
// and of the IO thread's task runner, through which the WebSocket channel
// and the endpoint fetch reach the IO thread. Shared by counted reference;
// the last release destroys it on the IO thread.

#ifndef WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_
#define WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_

#include <atomic>
#include <cstdint>

#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"

namespace webdriver {

// The user agent of every HTTP request the server itself sends.
inline constexpr char kServerUserAgent[] = "ziveziverovu";

class RequestContextGetter {
 public:
  static base::TaskRunnerRef<RequestContextGetter> Create(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner);

  RequestContextGetter(const RequestContextGetter&) = delete;
  RequestContextGetter& operator=(const RequestContextGetter&) = delete;

  // A new reference to the IO thread's runner.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner() const;

  void AddReference() const;
  // The last release deletes the getter at once on the IO thread, else
  // posts its deletion there.
  void ReleaseReference() const;

 private:
  friend class base::SequencedTaskRunner;  // deletes it on the IO thread

  explicit RequestContextGetter(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner);
  ~RequestContextGetter();

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner_;
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_REQUEST_CONTEXT_GETTER_H_
