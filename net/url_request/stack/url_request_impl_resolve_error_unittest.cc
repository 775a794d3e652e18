// A request whose host does not resolve: the error details the request
// hands its user carry the resolution's error, as the host resolver gave it.

#include <memory>
#include <string>

#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_stream.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

// The scripted resolver as a request context's own: the context hands it
// itself for probes, which it does not make.
class ContextScriptedResolver : public test::ScriptedHostResolver {
 public:
  void SetRequestContextForProbes(URLRequestContext*) override {}
};

TEST(URLRequestResolveErrorTest, TheDetailsCarryTheResolutionError) {
  base::ThreadTaskExecutor executor;
  for (int error : {ERR_NAME_NOT_RESOLVED, ERR_DNS_TIMED_OUT}) {
    SCOPED_TRACE(error);
    auto resolver = std::make_unique<ContextScriptedResolver>();
    resolver->answer.error = error;
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(std::make_unique<FixedProxyConfigService>(
        CreateDirectProxyConfig()));
    builder.set_host_resolver(std::move(resolver));
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();
    test::TestDelegate delegate;
    auto request =
        CreateURLRequest(context.get(), url::CanonicalURL("http://nowhere.test/"),
                         NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    ASSERT_TRUE(delegate.done());
    EXPECT_EQ(delegate.response_started_error, error);
    NetErrorDetails details;
    request->PopulateNetErrorDetails(&details);
    EXPECT_EQ(details.resolve_error_info.error, error);
    EXPECT_FALSE(details.resolve_error_info.is_secure_network_error);
    request.reset();
    base::RunLoop().RunUntilIdle();
  }
}

}  // namespace
}  // namespace net
