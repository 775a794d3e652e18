/*
 * Answers a request with a redirect built locally, without any network traffic. Start logs the
 * reason and posts StartAsync; StartAsync takes the times, builds the headers and calls
 * HeadersReady, after which ResponseInfo and LoadTiming have real values to report.
 */
#include "net/url_request/stack/url_request_redirect_job.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/redirect_util.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net {

URLRequestRedirectJob::URLRequestRedirectJob(
    URLRequestImpl* request, const url::CanonicalURL& redirect_target,
    int32_t status_code, std::string reason)
    : URLRequestJob(request),
      redirect_target_(redirect_target),
      status_code_(status_code),
      reason_(std::move(reason)) {}

URLRequestRedirectJob::~URLRequestRedirectJob() = default;

void URLRequestRedirectJob::Start() {
  request()->net_log().AddEventWithStringParams(
      NetLogEventType::URL_REQUEST_REDIRECT_JOB, "reason", reason_);
  // Posted rather than called, so that HeadersReady is never reached from inside Start. The weak
  // handle turns the task into nothing if the job is killed or destroyed first.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&URLRequestRedirectJob::StartAsync,
                                     weak_factory_.GetWeakHandle()));
}

void URLRequestRedirectJob::Kill() {
  // Drops a StartAsync that is still queued, so a killed job does not announce headers.
  weak_factory_.InvalidateAll();
  URLRequestJob::Kill();
}

void URLRequestRedirectJob::StartAsync() {
  // Two clocks are read: the monotonic one serves LoadTiming, the wall clock the times in
  // ResponseInfo.
  headers_made_time_ = base::MonotonicNow();
  response_time_ = base::WallClockNow();
  fake_headers_ = SynthesizeRedirectHeaders(redirect_target_, status_code_,
                                            reason_, request_headers_);
  ResponseHeadersToNetLog(
      request()->net_log(),
      NetLogEventType::URL_REQUEST_FAKE_RESPONSE_HEADERS_CREATED,
      *fake_headers_);
  HeadersReady();
}

void URLRequestRedirectJob::ResponseInfo(HttpResponseInfo* info) {
  // Filled apart and moved over `info` whole, so nothing the caller had in it survives.
  HttpResponseInfo made;
  made.request_time = response_time_;
  made.response_time = response_time_;
  made.original_response_time = response_time_;
  made.headers = fake_headers_;
  *info = std::move(made);
}

bool URLRequestRedirectJob::LoadTiming(LoadTimingRecord* load_timing) const {
  load_timing->send_start = headers_made_time_;
  load_timing->send_end = headers_made_time_;
  load_timing->receive_headers_start = headers_made_time_;
  load_timing->receive_headers_end = headers_made_time_;
  return true;
}

}  // namespace net
