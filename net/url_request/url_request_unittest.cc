// The request description that every carrier shares, and what the delegate
// does with the notifications its user leaves alone.

#include "net/url_request/url_request.h"

#include <memory>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/url_request/url_request_test_util.h"

namespace net {
namespace {

class QuietDelegate : public URLRequestDelegate {
 public:
  void OnResponseStarted(URLRequest*, int net_error) override {
    started.push_back(net_error);
  }
  void OnReadCompleted(URLRequest*, int) override {}

  std::vector<int> started;
};

std::unique_ptr<URLRequest> MakeRequest(test::FakeURLRequestContext* context,
                                        URLRequestDelegate* delegate) {
  return context->CreateRequest(url::CanonicalURL("https://a.test/"),
                                NetRequestPriority::LOWEST, delegate, {}, false,
                                NetLogSource());
}

TEST(URLRequestTest, LoadFlagsJoinTheCredentialMode) {
  test::FakeURLRequestContext context;
  QuietDelegate delegate;
  std::unique_ptr<URLRequest> request = MakeRequest(&context, &delegate);
  EXPECT_EQ(request->method(), "GET");
  request->SetLoadFlags(LOAD_DISABLE_CACHE);
  EXPECT_EQ(request->load_flags(), LOAD_DISABLE_CACHE);
  request->DisallowCredentials();
  EXPECT_FALSE(request->allow_credentials());
  EXPECT_EQ(request->load_flags(), LOAD_DISABLE_CACHE | LOAD_DO_NOT_SAVE_COOKIES);
  // Flags set again must keep what the credential mode adds; dropping it
  // is a caller's fault that stops the process.
  request->SetLoadFlags(request->load_flags() | LOAD_BYPASS_PROXY);
  EXPECT_EQ(request->load_flags(),
            LOAD_DISABLE_CACHE | LOAD_BYPASS_PROXY | LOAD_DO_NOT_SAVE_COOKIES);
  EXPECT_DEATH(request->SetLoadFlags(LOAD_BYPASS_PROXY), "saves no cookies");
}

TEST(URLRequestTest, DefaultHandlingRefuses) {
  struct Case {
    void (*notify)(URLRequestDelegate*, URLRequest*);
    std::vector<int> cancellations;
  } const kCases[] = {
      {[](URLRequestDelegate* d, URLRequest* r) {
         d->OnCertificateRequested(r, SSLCertRequestInfo());
       },
       {ERR_SSL_CLIENT_AUTH_CERT_NEEDED}},
      {[](URLRequestDelegate* d, URLRequest* r) {
         d->OnSSLCertificateError(r, ERR_CERT_DATE_INVALID, SSLInfo(), true);
       },
       {ERR_ABORTED}},
      {[](URLRequestDelegate* d, URLRequest* r) {
         d->OnLocalNetworkAccessPermissionRequired(r);
       },
       {ERR_LOCAL_NETWORK_PERMISSION_MISSING}},
      // Declining credentials goes on without them rather than failing.
      {[](URLRequestDelegate* d, URLRequest* r) { d->OnAuthRequired(r); }, {}},
  };
  for (const Case& c : kCases) {
    base::MockTimeEnvironment env;
    test::FakeURLRequestContext context;
    QuietDelegate delegate;
    std::unique_ptr<URLRequest> request = MakeRequest(&context, &delegate);
    c.notify(&delegate, request.get());
    EXPECT_EQ(context.cancellations(), c.cancellations);
    // The refusal reaches the delegate as the end of the request, later.
    EXPECT_TRUE(delegate.started.empty());
    env.RunUntilIdle();
    EXPECT_EQ(delegate.started, c.cancellations);
  }
}

}  // namespace
}  // namespace net
