// URLRequestErrorJob: fails its request with a fixed error, on a later task
// (never from inside the request's Start).

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_ERROR_JOB_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_ERROR_JOB_H_

#include "base/memory/weak_handle.h"
#include "net/url_request/stack/url_request_job.h"

namespace net {

class URLRequestErrorJob : public URLRequestJob {
 public:
  URLRequestErrorJob(URLRequestImpl* request, int net_error)
      : URLRequestJob(request), net_error_(net_error) {}
  ~URLRequestErrorJob() override;

  void Start() override;
  void Kill() override;

 private:
  void StartAsync() { FailStart(net_error_); }

  const int net_error_;
  base::WeakHandleFactory<URLRequestErrorJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_ERROR_JOB_H_
