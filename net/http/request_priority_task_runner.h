// The task runner that work for a request of a given priority is posted to.
// The per-priority table is never filled in this program, so every priority
// gets the calling thread's default runner; callers must work with that.

#ifndef NET_HTTP_REQUEST_PRIORITY_TASK_RUNNER_H_
#define NET_HTTP_REQUEST_PRIORITY_TASK_RUNNER_H_

#include <string_view>

#include "base/feature_list.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/request_priority.h"

namespace net {

// Off by default: callers that must not depend on the table below post to
// it only when this is on with their own boolean parameter
// ("http_cache_transaction", "http_cache"; both false by default).
extern const base::Feature kNetTaskScheduler2;
bool PriorityTaskRunnerUsedBy(std::string_view parameter);

// Fatal for a priority above HIGHEST, or when the slot is empty and the
// calling thread has no default runner.
base::TaskRunnerRef<base::SingleThreadTaskRunner> GetRequestPriorityTaskRunner(
    RequestPriority priority);

}  // namespace net

#endif  // NET_HTTP_REQUEST_PRIORITY_TASK_RUNNER_H_
