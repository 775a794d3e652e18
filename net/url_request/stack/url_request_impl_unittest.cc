// The request's own bookkeeping over scripted transactions: its status
// while a delegate decides, the byte totals and connection attempts of the
// hop in progress, and the cookies its network delegate refuses.

#include "net/url_request/stack/url_request_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;
using test::TestDelegate;
using test::TestNetworkDelegate;

ScriptedResponse Answer(const std::string& headers,
                        std::vector<std::string> body = {}) {
  ScriptedResponse response;
  response.headers = headers;
  response.body_chunks = std::move(body);
  return response;
}

// Leaves an authentication challenge unanswered, so the request waits.
class HoldingDelegate : public TestDelegate {
 public:
  void OnAuthRequired(URLRequest*) override { events.push_back("auth"); }
};

class URLRequestImplTest : public testing::Test {
 protected:
  void Build(ScriptedTransactionFactory::Script script,
             std::unique_ptr<TestNetworkDelegate> network_delegate = nullptr) {
    auto factory =
        std::make_unique<ScriptedTransactionFactory>(std::move(script));
    factory_ = factory.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    builder.set_net_log(&net_log_);
    if (network_delegate) {
      builder.set_network_delegate(std::move(network_delegate));
    }
    context_ = builder.BuildRequestContext();
  }

  std::unique_ptr<URLRequestImpl> Start(const std::string& url,
                                        URLRequestDelegate* delegate) {
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, delegate, {});
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    request->Start();
    env_.RunUntilIdle();
    return request;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  ScriptedTransactionFactory* factory_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

ScriptedResponse Challenge() {
  ScriptedResponse response = Answer("HTTP/1.1 401 Unauthorized", {"denied"});
  response.challenge.emplace();
  response.challenge->scheme = "basic";
  return response;
}

// Once the headers of a hop are in, nothing is pending: a request held at a
// deferred redirect or an unanswered challenge reports 0, and goes on when
// its delegate answers.
TEST_F(URLRequestImplTest, NothingIsPendingWhileADelegateDecides) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/moved") {
      return Answer("HTTP/1.1 302 Found\nLocation: /there");
    }
    if (start.url == "http://a.test/auth") return Challenge();
    return Answer("HTTP/1.1 200 OK", {"there"});
  });

  TestDelegate redirected;
  redirected.defer_redirects = true;
  auto moved = Start("http://a.test/moved", &redirected);
  ASSERT_TRUE(moved->has_deferred_redirect());
  EXPECT_EQ(OK, moved->status());
  moved->FollowDeferredRedirect(std::nullopt, std::nullopt);
  env_.RunUntilIdle();
  EXPECT_EQ("there", redirected.body);
  EXPECT_EQ(OK, redirected.final_result.value_or(1));

  HoldingDelegate challenged;
  auto auth = Start("http://a.test/auth", &challenged);
  EXPECT_EQ((std::vector<std::string>{"auth"}), challenged.events);
  EXPECT_EQ(OK, auth->status());
  auth->CancelAuth();
  env_.RunUntilIdle();
  EXPECT_EQ("denied", challenged.body);
  EXPECT_EQ(401, auth->GetResponseCode());
}

// The totals are those of the current hop's job; an earlier hop's bytes
// went with its job.
TEST_F(URLRequestImplTest, ByteTotalsAreThoseOfTheCurrentHop) {
  Build([](const ScriptedStart& start) {
    ScriptedResponse response =
        start.url == "http://a.test/from"
            ? Answer("HTTP/1.1 302 Found\nLocation: /to")
            : Answer("HTTP/1.1 200 OK", {"xy"});
    response.header_bytes = 100;
    return response;
  });
  TestDelegate delegate;
  auto request = Start("http://a.test/from", &delegate);
  ASSERT_EQ(1u, delegate.redirects.size());
  EXPECT_EQ("xy", delegate.body);
  EXPECT_EQ(102, request->GetTotalReceivedBytes());
  EXPECT_EQ(0, request->GetTotalSentBytes());
}

// The addresses that refused the hop's connection, as its transaction
// kept them; none before a job exists.
TEST_F(URLRequestImplTest, ConnectionAttemptsComeFromTheTransaction) {
  const ConnectionAttempts refused = {
      {test::Loopback(81), ERR_CONNECTION_REFUSED},
      {test::Loopback(82), ERR_CONNECTION_TIMED_OUT}};
  Build([&](const ScriptedStart&) {
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"ok"});
    response.connection_attempts = refused;
    return response;
  });
  TestDelegate delegate;
  auto unstarted = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("http://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
  EXPECT_TRUE(unstarted->GetConnectionAttempts().empty());
  auto request = Start("http://a.test/", &delegate);
  EXPECT_EQ("ok", delegate.body);
  EXPECT_EQ(refused, request->GetConnectionAttempts());
}

// A cookie the network delegate refuses is logged on the request as
// refused, and is not stored; the others are.
TEST_F(URLRequestImplTest, CookiesTheNetworkDelegateRefusesAreLogged) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->refused_cookie_name = "refused";
  Build(
      [](const ScriptedStart& start) {
        if (start.url == "http://a.test/read") return Answer("HTTP/1.1 200 OK");
        return Answer(
            "HTTP/1.1 200 OK\nSet-Cookie: refused=1\nSet-Cookie: kept=1");
      },
      std::move(network_delegate));
  TestDelegate setting;
  auto setter = Start("http://a.test/set", &setting);
  const std::vector<const test::RecordingNetLogObserver::Entry*> blocked =
      observer.Find(NetLogEventType::COOKIE_SET_BLOCKED_BY_NETWORK_DELEGATE);
  ASSERT_EQ(1u, blocked.size());
  EXPECT_EQ(setter->net_log().source().id, blocked[0]->source_id);

  TestDelegate reading;
  auto reader = Start("http://a.test/read", &reading);
  EXPECT_TRUE(reading.done());
  EXPECT_EQ("kept=1",
            factory_->starts().back().headers.Lookup("Cookie").value_or(""));
  net_log_.RemoveObserver(&observer);
}

}  // namespace
}  // namespace net
