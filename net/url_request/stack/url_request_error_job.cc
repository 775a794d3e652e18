/*
 * Failure is posted through a weak handle rather than reported inside Start; Kill invalidates that
 * handle first, so a failure still queued is dropped, not delivered.
 */
#include "net/url_request/stack/url_request_error_job.h"

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"

namespace net {

URLRequestErrorJob::~URLRequestErrorJob() = default;

void URLRequestErrorJob::Start() {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&URLRequestErrorJob::StartAsync,
                                     weak_factory_.GetWeakHandle()));
}

void URLRequestErrorJob::Kill() {
  weak_factory_.InvalidateAll();
  URLRequestJob::Kill();
}

}  // namespace net
