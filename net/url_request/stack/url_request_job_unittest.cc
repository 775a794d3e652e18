// What a job hands its request when the response headers arrive: the
// response's own times, whether it came from the network or the cache.

#include "net/url_request/stack/url_request_job.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/cache/http_cache.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;
using test::TestDelegate;

// A request context whose transactions go through an in-memory cache over
// scripted network transactions; the cache judges freshness by the mock
// clock, and each network answer is dated by it.
class CachedResponseTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    auto network = std::make_unique<ScriptedTransactionFactory>(
        [this](const ScriptedStart&) {
          ScriptedResponse response;
          response.headers =
              "HTTP/1.1 200 OK\nCache-Control: max-age=60\nContent-Length: 4";
          response.body_chunks = {"body"};
          response.response_time = env_.GetMockClock()->Now();
          return response;
        });
    network_ = network.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::make_unique<HttpCache>(
        std::move(network),
        HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(0),
        env_.GetMockClock()));
    context_ = builder.BuildRequestContext();
  }

  void TearDown() override {
    context_.reset();
    env_.RunUntilIdle();
  }

  // Fetches the URL to its end; the request's response record.
  HttpResponseInfo Fetch() {
    TestDelegate delegate;
    std::unique_ptr<URLRequestImpl> request = CreateURLRequest(
        context_.get(), url::CanonicalURL("http://a.test/cached"),
        NetRequestPriority::MEDIUM, &delegate, {});
    request->Start();
    env_.RunUntilIdle();
    EXPECT_TRUE(delegate.done());
    EXPECT_EQ("body", delegate.body);
    return request->http_response_info();
  }

  base::MockTimeEnvironment env_;
  ScriptedTransactionFactory* network_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

// A hit 1.5 s after the fetch reports when the response was fetched, as the
// cache stored it, not when the hit was served.
TEST_F(CachedResponseTimeTest, HitKeepsTheStoredResponseTime) {
  const base::WallTime fetched = env_.GetMockClock()->Now();
  const HttpResponseInfo first = Fetch();
  EXPECT_FALSE(first.was_cached);
  EXPECT_EQ(fetched, first.response_time);
  EXPECT_EQ(fetched, first.original_response_time);
  EXPECT_EQ(fetched, first.request_time);

  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1500));
  const HttpResponseInfo hit = Fetch();
  EXPECT_TRUE(hit.was_cached);
  EXPECT_EQ(1u, network_->starts().size());
  EXPECT_EQ(fetched, hit.response_time);
  EXPECT_EQ(fetched, hit.original_response_time);
  EXPECT_EQ(fetched, hit.request_time);
}

}  // namespace
}  // namespace net
