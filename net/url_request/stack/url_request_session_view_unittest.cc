#include "net/url_request/stack/url_request_session_view.h"

#include <memory>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net::device_bound_sessions {
namespace {

using Value = SameSiteContext::Value;

// A session judges a request by the same-site context the request layer
// computes for its cookies (its method, initiator and navigation), not by
// its site for cookies alone: a cross-site navigation to a first-party
// site sends lax cookies, not strict ones, and a response never sets in a
// strict context.
TEST(UrlRequestSessionViewTest, OptionsFollowTheRequestsSameSiteContext) {
  base::MockTimeEnvironment env;
  RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  const url::CanonicalURL url("https://a.test/page");
  const struct {
    const char* method;
    const char* initiator;
    Value sending;
  } cases[] = {
      {"GET", "https://a.test", Value::kSameSiteStrict},
      {"GET", "https://other.test", Value::kSameSiteLax},
      {"POST", "https://other.test", Value::kSameSiteLaxMethodUnsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " from " << c.initiator);
    test::TestDelegate delegate;
    std::unique_ptr<URLRequestImpl> request = CreateURLRequest(
        context.get(), url, NetRequestPriority::MEDIUM, &delegate, {});
    request->set_method(c.method);
    request->set_site_for_cookies(SiteForCookiesFromUrl(url));
    request->set_initiator(url::SecurityOrigin(url::CanonicalURL(c.initiator)));
    request->set_force_main_frame_for_same_site_cookies(true);
    UrlRequestSessionView view(request.get(), nullptr);
    EXPECT_EQ(c.sending, view.SendingOptions().same_site_context.context);
    EXPECT_NE(Value::kSameSiteStrict,
              view.SettingOptions().same_site_context.context);
  }
}

}  // namespace
}  // namespace net::device_bound_sessions
