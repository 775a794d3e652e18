// URLRequestRedirectJob: answers with a made-up redirect (status 307 for
// the network delegate's redirects and the Strict-Transport-Security
// upgrade), whose headers name the reason.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_REDIRECT_JOB_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_REDIRECT_JOB_H_

#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/stack/url_request_job.h"

namespace net {

class URLRequestRedirectJob : public URLRequestJob {
 public:
  URLRequestRedirectJob(URLRequestImpl* request,
                        const url::CanonicalURL& redirect_target,
                        int32_t status_code, std::string reason);
  ~URLRequestRedirectJob() override;

  void SetExtraRequestHeaders(const HttpRequestHeaders& headers) override {
    request_headers_ = headers;
  }
  void Start() override;
  void Kill() override;
  void ResponseInfo(HttpResponseInfo* info) override;
  // Nothing is sent: the made headers' time stands for every step.
  bool LoadTiming(LoadTimingRecord* load_timing) const override;
  // The target never takes the fragment of the URL it replaces.
  bool KeepsFragmentOnRedirect(const url::CanonicalURL&) override {
    return false;
  }

 private:
  void StartAsync();

  const url::CanonicalURL redirect_target_;
  const int32_t status_code_;
  const std::string reason_;
  base::MonotonicTime headers_made_time_;
  base::WallTime response_time_;
  std::shared_ptr<HttpResponseHeaders> fake_headers_;
  HttpRequestHeaders request_headers_;
  base::WeakHandleFactory<URLRequestRedirectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_REDIRECT_JOB_H_
