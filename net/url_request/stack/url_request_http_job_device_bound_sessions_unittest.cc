// The HTTP job and the context's device-bound session service: a request
// the service parks starts only after the refresh, with the cookies read
// again; the service's "Secure-Session-Skipped" reaches the transaction;
// every response's headers reach the service.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/url_request/device_bound_session_hooks.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_http_job.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;
using test::TestDelegate;

// Header lines are separated by "\n" with the status line first; the rest of the response keeps
// its defaults.
ScriptedResponse Answer(const std::string& headers) {
  ScriptedResponse response;
  response.headers = headers;
  return response;
}

// Adds up the counts of all buckets, so it tells how many samples were recorded but not their
// values. Samples recorded earlier are included, so a test takes a reading first and checks the
// difference.
int64_t SampleCount(std::string_view name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// A service that answers deferral questions from a script, keeps the
// parked requests' restart callbacks and records what the job hands it.
class FakeSessionService : public DeviceBoundSessionHooks {
 public:
  // A copy taken when the question is asked, so later changes to the request's results don't alter
  // what a test reads here.
  struct Question {
    std::string url;
    // The deferral results the request carried when asked.
    std::map<DeviceSessionKey, DeferralResult> results;
  };
  // `registration` is empty when the headers lack Secure-Session-Registration, and "(none)" when
  // the job passed no headers at all.
  struct Response {
    std::string url;
    std::string registration;
  };

  // Takes one scripted answer per question, in the order the questions come, whichever request
  // asks. Once the script runs out the answer is nullopt, which lets the request start.
  std::optional<DeferralAnswer> ShouldDefer(
      URLRequest& surface, HttpRequestHeaders* extra_headers) override {
    // The job hands over requests of this stack.
    auto& request = static_cast<URLRequestImpl&>(surface);
    questions.push_back({request.current_url().spec(),
                         request.device_bound_session_deferral_results()});
    // Raised whether or not the request gets parked. The key is built from the current URL's site,
    // so a test can find the entry with a key made from any URL of that site.
    request.RaiseDeviceBoundSessionUsage(
        DeviceSessionKey(RegistrableSite(request.current_url()), "s1"),
        SessionUseLevel::kInScope);
    // Set before the script is looked at, so the header is handed out even when the answer is
    // nullopt.
    if (skipped_header) extra_headers->Put("Secure-Session-Skipped", *skipped_header);
    if (answers.empty()) return std::nullopt;
    std::optional<DeferralAnswer> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Only stores the callback: the request stays parked until the test runs it. An answer without a
  // session id is noted as "(loading)", and an id and its callback share the same index in the two
  // vectors.
  void DeferRequestForRefresh(URLRequest&, const DeferralAnswer& answer,
                              RestartCallback restart_callback) override {
    parked_ids.push_back(answer.session_id.value_or("(loading)"));
    parked.push_back(std::move(restart_callback));
  }
  void ProcessRegistrationAndChallengeHeaders(
      URLRequest& request, const HttpResponseHeaders* headers) override {
    // The URL is read when the response arrives, so each hop of a redirect is recorded under its
    // own address.
    responses.push_back(
        {request.current_url().spec(),
         headers ? headers->JoinedValue("Secure-Session-Registration").value_or("")
                 : "(none)"});
  }

  // An entry may itself be nullopt, which lets that one question through and keeps the later
  // entries for the next ones.
  std::deque<std::optional<DeferralAnswer>> answers;
  std::optional<std::string> skipped_header;
  std::vector<Question> questions;
  std::vector<std::string> parked_ids;
  // Running a callback moves it out but leaves its slot, so the size counts the parks so far, not
  // the requests still waiting.
  std::vector<RestartCallback> parked;
  std::vector<Response> responses;
};

class DeviceBoundSessionJobTest : public testing::Test {
 protected:
  // Must run before Request(), which needs `context_`. The raw pointers are taken before ownership
  // moves into the builder, so they may be used only while the context built from it lives.
  void Build(ScriptedTransactionFactory::Script script) {
    auto factory = std::make_unique<ScriptedTransactionFactory>(std::move(script));
    factory_ = factory.get();
    auto service = std::make_unique<FakeSessionService>();
    service_ = service.get();
    RequestContextBuilder builder;
    // Without a cache no stored answer can take the place of a transaction start, which the tests
    // count.
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    builder.set_device_bound_session_service(std::move(service));
    context_ = builder.BuildRequestContext();
  }

  // The delegate is held by pointer, so tests declare it before the request and it is destroyed
  // after it.
  std::unique_ptr<URLRequestImpl> Request(const std::string& url,
                                          TestDelegate* delegate) {
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, delegate, {});
    // Makes the request first-party to its own URL, so that SameSite rules don't keep back the
    // cookie a test expects to see sent.
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    return request;
  }

  // Declared first and so destroyed last: the context is torn down while the mock time environment
  // still exists.
  base::MockTimeEnvironment env_;
  ScriptedTransactionFactory* factory_ = nullptr;
  FakeSessionService* service_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

// Four questions are asked in this order: the page (parked as "(loading)"), the page again (parked
// for "s1"), the refresh, and the page a last time. The script holds two answers, so the last two
// questions get nullopt and those requests start.
TEST_F(DeviceBoundSessionJobTest, ParkedRequestStartsAfterTheRefreshWithNewCookies) {
  Build([](const ScriptedStart& start) {
    if (start.url == "https://a.test/refresh")
      return Answer("HTTP/1.1 200 OK\nSet-Cookie: auth=fresh; Secure; Path=/");
    return Answer("HTTP/1.1 200 OK");
  });
  const int64_t counts_before =
      SampleCount("Net.DeviceBoundSessions.RequestDeferralCount");
  const int64_t durations_before =
      SampleCount("Net.DeviceBoundSessions.TotalRequestDeferredDuration");
  const int64_t successes_before = SampleCount(
      "Net.DeviceBoundSessions.DeferralResultByOutcome.Success");
  // Parked twice: first while the sessions load, then for session "s1".
  service_->answers = {DeferralAnswer{true, std::nullopt},
                       DeferralAnswer{false, "s1"}};
  TestDelegate delegate;
  auto request = Request("https://a.test/page", &delegate);
  request->Start();
  env_.RunUntilIdle();
  ASSERT_EQ(service_->parked.size(), 1u);
  EXPECT_TRUE(factory_->starts().empty());
  // Releasing the request doesn't start it directly: the job asks the service again, and the
  // second scripted answer parks it once more.
  std::move(service_->parked[0]).Run(DeferralResult::SessionsLoaded);
  env_.RunUntilIdle();
  ASSERT_EQ(service_->parked.size(), 2u);
  EXPECT_EQ(service_->parked_ids, (std::vector<std::string>{"(loading)", "s1"}));
  EXPECT_TRUE(factory_->starts().empty());

  // The refresh sets the bound cookie before the parked request resumes.
  TestDelegate refresh_delegate;
  // Goes through the same service, but finds the script empty and so isn't parked, although it is
  // in scope of the same session.
  auto refresh = Request("https://a.test/refresh", &refresh_delegate);
  refresh->Start();
  env_.RunUntilIdle();
  ASSERT_TRUE(refresh_delegate.done());
  // Lets mock time pass while the page is still parked. The test checks that a waiting time was
  // recorded, not its length.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(250));
  std::move(service_->parked[1]).Run(DeferralResult::Refreshed);
  env_.RunUntilIdle();

  ASSERT_TRUE(delegate.done());
  EXPECT_EQ(delegate.final_result, 0);
  // The refresh is start 0 and the page start 1, as the page reached the factory only after its
  // second release.
  ASSERT_EQ(factory_->starts().size(), 2u);
  EXPECT_EQ(factory_->starts()[1].url, "https://a.test/page");
  // The cookie didn't exist when the page was first started, so its presence shows that the
  // cookies were read after the wait.
  EXPECT_EQ(factory_->starts()[1].headers.Lookup("Cookie").value_or(""),
            "auth=fresh");
  // Asked before each attempt; the loading answer is stored under no key,
  // the refresh's under the session's.
  ASSERT_EQ(service_->questions.size(), 4u);
  const FakeSessionService::Question& last = service_->questions[3];
  EXPECT_EQ(last.url, "https://a.test/page");
  const DeviceSessionKey key(RegistrableSite(url::CanonicalURL("https://a.test/")),
                             "s1");
  ASSERT_EQ(last.results.size(), 1u);
  EXPECT_EQ(last.results.at(key), DeferralResult::Refreshed);
  EXPECT_EQ(request->device_bound_session_usage().at(key),
            SessionUseLevel::kInScope);
  // Both requests count their parks once they start; only the parked one
  // has a waiting time.
  EXPECT_EQ(SampleCount("Net.DeviceBoundSessions.RequestDeferralCount"),
            counts_before + 2);
  EXPECT_EQ(SampleCount("Net.DeviceBoundSessions.TotalRequestDeferredDuration"),
            durations_before + 1);
  // The finished request counts its one stored result as a success.
  EXPECT_EQ(SampleCount("Net.DeviceBoundSessions.DeferralResultByOutcome.Success"),
            successes_before + 1);
}

// The service still holds the restart callback when the request is destroyed. Running it then must
// neither touch the destroyed job nor start a transaction, ask the service again or notify the
// delegate.
TEST_F(DeviceBoundSessionJobTest, ARequestGoneWhileParkedIgnoresTheRelease) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  service_->answers = {DeferralAnswer{false, "s1"}};
  TestDelegate delegate;
  auto request = Request("https://a.test/page", &delegate);
  request->Start();
  env_.RunUntilIdle();
  ASSERT_EQ(service_->parked.size(), 1u);
  request.reset();
  std::move(service_->parked[0]).Run(DeferralResult::Refreshed);
  env_.RunUntilIdle();
  EXPECT_TRUE(factory_->starts().empty());
  // The one question is from the first start; a second would mean that the release had resumed the
  // job.
  EXPECT_EQ(service_->questions.size(), 1u);
  EXPECT_FALSE(delegate.done());
}

TEST_F(DeviceBoundSessionJobTest, SkippedHeaderIsSentAndEveryResponseIsHandedOver) {
  Build([](const ScriptedStart& start) {
    if (start.url == "https://a.test/start")
      return Answer("HTTP/1.1 302 Found\nLocation: /landing");
    return Answer(
        "HTTP/1.1 200 OK\nSecure-Session-Registration: (ES256);path=\"/reg\"");
  });
  service_->skipped_header = "unreachable;session_identifier=\"s1\"";
  TestDelegate delegate;
  auto request = Request("https://a.test/start", &delegate);
  request->Start();
  env_.RunUntilIdle();
  ASSERT_TRUE(delegate.done());
  ASSERT_EQ(factory_->starts().size(), 2u);
  // The service puts the header in anew for each hop's question, so the redirected start must
  // carry it as well as the first.
  for (const ScriptedStart& start : factory_->starts()) {
    EXPECT_EQ(start.headers.Lookup("Secure-Session-Skipped").value_or(""),
              "unreachable;session_identifier=\"s1\"")
        << start.url;
  }
  ASSERT_EQ(service_->responses.size(), 2u);
  EXPECT_EQ(service_->responses[0].url, "https://a.test/start");
  // Empty rather than "(none)": the redirect's headers did reach the service, they just had no
  // registration line.
  EXPECT_EQ(service_->responses[0].registration, "");
  EXPECT_EQ(service_->responses[1].url, "https://a.test/landing");
  EXPECT_EQ(service_->responses[1].registration, "(ES256);path=\"/reg\"");
}

// The script holds an answer that would park the request if the service were asked. The request
// finishing with a single start, and no question on record, shows that the job passed the service
// by.
TEST_F(DeviceBoundSessionJobTest, RequestsWithoutCredentialsAreNotAsked) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  service_->answers = {DeferralAnswer{false, "s1"}};
  TestDelegate delegate;
  auto request = Request("https://a.test/page", &delegate);
  request->DisallowCredentials();
  request->Start();
  env_.RunUntilIdle();
  EXPECT_TRUE(delegate.done());
  EXPECT_TRUE(service_->questions.empty());
  EXPECT_EQ(factory_->starts().size(), 1u);
}

}  // namespace
}  // namespace net
