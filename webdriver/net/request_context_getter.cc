#include "webdriver/net/request_context_getter.h"

#include "base/source_location.h"

namespace webdriver {

base::TaskRunnerRef<RequestContextGetter> RequestContextGetter::Create(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner) {
  return base::TaskRunnerRef<RequestContextGetter>(
      new RequestContextGetter(std::move(network_task_runner)));
}

RequestContextGetter::RequestContextGetter(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner)
    : network_task_runner_(std::move(network_task_runner)) {}

RequestContextGetter::~RequestContextGetter() = default;

base::TaskRunnerRef<base::SingleThreadTaskRunner>
RequestContextGetter::NetworkTaskRunner() const {
  return network_task_runner_;
}

void RequestContextGetter::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void RequestContextGetter::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (network_task_runner_->IsOnBoundThread())
    delete this;
  else
    network_task_runner_->DeleteSoon(
        base::SourceLocation("OnDestruct", __FILE__, __LINE__), this);
}

}  // namespace webdriver
