// The request, its jobs and the HTTP job over scripted transactions: the
// edge cases of redirects, authentication, cookies and the error jobs.

#include "net/url_request/stack/url_request_http_job.h"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/http/http_util.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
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

int32_t HistogramTotal(std::string_view name) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->TotalCount();
    }
  }
  return 0;
}

// A jar over an in-memory store that holds every answer to a read or a
// write until the test lets it go, so answers can come late and in any
// order. Names in `refused` are refused when written.
class HeldCookieJar : public CookieJar {
 public:
  void SetCookieAsync(std::unique_ptr<StoredCookie> cookie,
                      const url::CanonicalURL& source_url,
                      const CookieAccessOptions& options,
                      SetCookiesCallback callback,
                      std::optional<CookieAccessOutcome> earlier) override {
    if (refused.count(cookie->name)) {
      CookieAccessOutcome outcome = earlier.value_or(CookieAccessOutcome());
      outcome.verdict.AddExclusionReason(
          CookieInclusionVerdict::EXCLUDE_FAILURE_TO_STORE);
      Hold(std::move(callback), outcome);
      return;
    }
    inner_.SetCookieAsync(
        std::move(cookie), source_url, options,
        base::BindSingleUse(
            [this, callback = std::move(callback)](
                CookieAccessOutcome outcome) mutable {
              Hold(std::move(callback), outcome);
            }),
        std::move(earlier));
  }
  void SetCookieUncheckedAsync(std::unique_ptr<StoredCookie> cookie,
                               SetCookiesCallback callback) override {
    inner_.SetCookieUncheckedAsync(std::move(cookie), std::move(callback));
  }
  void GetCookieListWithOptionsAsync(const url::CanonicalURL& url,
                                     const CookieAccessOptions& options,
                                     const PartitionKeySet& partition_keys,
                                     GetCookieListCallback callback) override {
    inner_.GetCookieListWithOptionsAsync(
        url, options, partition_keys,
        base::BindSingleUse(
            [this, callback = std::move(callback)](
                const CookieWithOutcomeList& included,
                const CookieWithOutcomeList& excluded) mutable {
              held_.push_back(base::BindSingleUse(
                  [callback = std::move(callback), included,
                   excluded]() mutable {
                    std::move(callback).Run(included, excluded);
                  }));
            }));
  }
  void ListAllCookiesAsync(GetAllCookiesCallback callback) override {
    inner_.ListAllCookiesAsync(std::move(callback));
  }
  void DeleteCookieAsync(const StoredCookie& cookie,
                         DeleteCallback callback) override {
    inner_.DeleteCookieAsync(cookie, std::move(callback));
  }
  void DeleteCreatedInRangeAsync(const CreationTimeRange& range,
                                 DeleteCallback callback) override {
    inner_.DeleteCreatedInRangeAsync(range, std::move(callback));
  }
  void DeleteMatchingInfoAsync(CookieDeletionFilter filter,
                               DeleteCallback callback) override {
    inner_.DeleteMatchingInfoAsync(std::move(filter), std::move(callback));
  }
  void DeleteSessionOnlyCookiesAsync(DeleteCallback callback) override {
    inner_.DeleteSessionOnlyCookiesAsync(std::move(callback));
  }
  void DeleteMatchingAsync(DeletePredicate predicate,
                           DeleteCallback callback) override {
    inner_.DeleteMatchingAsync(std::move(predicate), std::move(callback));
  }
  void FlushStore(base::SingleUseClosure callback) override {
    inner_.FlushStore(std::move(callback));
  }
  CookieChangeNotifier& GetChangeNotifier() override {
    return inner_.GetChangeNotifier();
  }
  void SetCookieSchemes(const std::vector<std::string>& schemes,
                        SetCookieSchemesCallback callback) override {
    inner_.SetCookieSchemes(schemes, std::move(callback));
  }

  size_t held() const { return held_.size(); }
  // Lets the held answers go, the last held first.
  void ReleaseInReverse() {
    std::vector<base::SingleUseClosure> answers = std::move(held_);
    held_.clear();
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
      std::move(*it).Run();
    }
  }

  std::set<std::string> refused;

 private:
  void Hold(SetCookiesCallback callback, CookieAccessOutcome outcome) {
    held_.push_back(base::BindSingleUse(
        [callback = std::move(callback), outcome]() mutable {
          std::move(callback).Run(outcome);
        }));
  }

  ZeruzeVudovuv inner_{nullptr, nullptr, nullptr};
  std::vector<base::SingleUseClosure> held_;
};

class URLRequestHttpJobTest : public testing::Test {
 protected:
  // A context over the scripted factory; `network_delegate` (owned by the
  // context) may be null for the default one.
  void Build(ScriptedTransactionFactory::Script script,
             std::unique_ptr<TestNetworkDelegate> network_delegate = nullptr,
             NetLog* net_log = nullptr) {
    auto factory = std::make_unique<ScriptedTransactionFactory>(std::move(script));
    factory_ = factory.get();
    network_delegate_ = network_delegate.get();
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("test-agent");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    if (network_delegate) builder.set_network_delegate(std::move(network_delegate));
    if (net_log) builder.set_net_log(net_log);
    if (cookie_jar_) builder.set_cookie_store(std::move(cookie_jar_));
    builder.set_enable_dictionary_aware_transactions(dictionary_aware_, false);
    context_ = builder.BuildRequestContext();
  }

  std::unique_ptr<URLRequestImpl> Request(const std::string& url,
                                          bool is_for_websockets = false) {
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate_, {},
                                    is_for_websockets);
    // A first-party request: same-site cookies go both ways.
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    return request;
  }

  // Starts `request` and runs it to its end.
  void Run(URLRequestImpl* request) {
    request->Start();
    env_.RunUntilIdle();
  }

  base::MockTimeEnvironment env_;
  bool dictionary_aware_ = false;
  // Given to the next context instead of the default jar.
  std::unique_ptr<CookieJar> cookie_jar_;
  TestDelegate delegate_;
  ScriptedTransactionFactory* factory_ = nullptr;
  TestNetworkDelegate* network_delegate_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

TEST_F(URLRequestHttpJobTest, GetSendsTheUrlLayerHeadersAndReadsTheWholeBody) {
  Build([](const ScriptedStart&) {
    return Answer("HTTP/1.1 200 OK\nContent-Type: text/plain",
                  {"hel", "lo ", "world"});
  });
  auto request = Request("http://a.test/p");
  request->SetExtraHeader("Accept-Language", "fr", true);
  Run(request.get());
  EXPECT_EQ((std::vector<std::string>{"started 0", "done 0"}), delegate_.events);
  EXPECT_EQ("hello world", delegate_.body);
  EXPECT_EQ(200, request->GetResponseCode());
  ASSERT_EQ(1u, factory_->starts().size());
  const HttpRequestHeaders& sent = factory_->starts()[0].headers;
  EXPECT_EQ("test-agent", sent.Lookup("User-Agent").value_or(""));
  EXPECT_EQ("gzip, deflate", sent.Lookup("Accept-Encoding").value_or(""));
  EXPECT_EQ("fr", sent.Lookup("Accept-Language").value_or(""));
  EXPECT_FALSE(sent.Lookup("Cookie"));
}

TEST_F(URLRequestHttpJobTest, ReadErrorsAndAsyncReadsReachTheDelegateOnce) {
  struct Case {
    bool reads_async;
    int body_end_result;
    int expected;
  } cases[] = {
      {false, OK, OK},
      {true, OK, OK},
      {false, ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
      {true, ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reads_async) + " " +
                 std::to_string(c.body_end_result));
    delegate_ = TestDelegate();
    Build([&](const ScriptedStart&) {
      ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"ab", "cd"});
      response.reads_async = c.reads_async;
      response.body_end_result = c.body_end_result;
      return response;
    });
    auto request = Request("http://a.test/");
    Run(request.get());
    EXPECT_EQ("abcd", delegate_.body);
    EXPECT_EQ(c.expected, delegate_.final_result.value_or(1));
    EXPECT_EQ(2u, delegate_.events.size());
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, RedirectMethodAndHeaderRules) {
  struct Case {
    int status;
    const char* location;
    const char* second_method;
    bool body_headers_kept;
    const char* second_origin;
  } cases[] = {
      {302, "http://a.test/next", "GET", false, nullptr},
      {303, "http://a.test/next", "GET", false, nullptr},
      {307, "http://a.test/next", "POST", true, "http://a.test"},
      {308, "http://b.test/next", "POST", true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    delegate_ = TestDelegate();
    Build([&](const ScriptedStart& start) {
      if (start.url == "http://a.test/form#frag") {
        return Answer("HTTP/1.1 " + std::to_string(c.status) +
                      " Moved\nLocation: " + c.location);
      }
      return Answer("HTTP/1.1 200 OK", {"landed"});
    });
    auto request = Request("http://a.test/form#frag");
    request->set_method("POST");
    request->SetExtraHeader("Origin", "http://a.test", true);
    request->SetExtraHeader("Content-Type", "text/plain", true);
    static const char kBody[] = "q=1";
    request->set_upload(ElementsUploadDataStream::CreateWithReader(
        std::make_unique<UploadBytesElementReader>(kBody, 3)));
    Run(request.get());
    ASSERT_EQ(2u, factory_->starts().size());
    const ScriptedStart& second = factory_->starts()[1];
    // The fragment of the first URL follows a location without one.
    EXPECT_EQ(std::string(c.location) + "#frag", second.url);
    EXPECT_EQ(c.second_method, second.method);
    EXPECT_EQ(c.body_headers_kept, second.headers.Lookup("Content-Type").has_value());
    EXPECT_EQ(c.body_headers_kept, request->get_upload() != nullptr);
    std::optional<std::string> origin = second.headers.Lookup("Origin");
    if (c.second_origin) {
      EXPECT_EQ(c.second_origin, origin.value_or("(none)"));
    } else {
      EXPECT_FALSE(origin);
    }
    EXPECT_EQ("landed", delegate_.body);
    EXPECT_EQ(2u, request->url_chain().size());
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, TheTwentyFirstRedirectFails) {
  Build([](const ScriptedStart& start) {
    return Answer("HTTP/1.1 302 Found\nLocation: " + start.url + "x");
  });
  auto request = Request("http://a.test/r");
  Run(request.get());
  EXPECT_EQ(20u, delegate_.redirects.size());
  EXPECT_EQ(21u, factory_->starts().size());
  EXPECT_EQ(ERR_TOO_MANY_REDIRECTS, delegate_.response_started_error);
  EXPECT_EQ(ERR_TOO_MANY_REDIRECTS, request->status());
}

TEST_F(URLRequestHttpJobTest, DeferredRedirectCancelledEndsWithAbort) {
  Build([](const ScriptedStart&) {
    return Answer("HTTP/1.1 301 Moved\nLocation: /elsewhere");
  });
  delegate_.defer_redirects = true;
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_TRUE(request->has_deferred_redirect());
  EXPECT_FALSE(delegate_.done());
  request->Cancel();
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_ABORTED, delegate_.response_started_error);
  EXPECT_EQ(1u, factory_->starts().size());
}

TEST_F(URLRequestHttpJobTest, ReferrerFollowsItsPolicy) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  struct Case {
    ReferrerPolicy policy;
    const char* referrer;
    const char* url;
    const char* sent;  // "" for no Referer.
  } cases[] = {
      // A referrer the policy would change is not sent at all.
      {ReferrerPolicy::kStrictOriginWhenCrossOrigin, "https://r.test/page",
       "http://a.test/", ""},
      {ReferrerPolicy::kNoReferrerWhenDowngrade, "http://r.test/page#f",
       "http://a.test/", "http://r.test/page"},
      {ReferrerPolicy::kNoReferrer, "http://r.test/page", "http://a.test/", ""},
  };
  for (const Case& c : cases) {
    auto request = Request(c.url);
    request->SetReferrer(c.referrer);
    request->set_referrer_policy(c.policy);
    request->SetExtraHeader("Referer", "http://caller.test/", true);
    Run(request.get());
    const ScriptedStart& start = factory_->starts().back();
    EXPECT_EQ(c.sent, start.headers.Lookup("Referer").value_or("")) << c.referrer;
    EXPECT_EQ(c.sent, request->referrer());
  }
}

// The network delegate is asked only about a referrer its policy refuses:
// by default the referrer is dropped and the request goes on; a delegate
// that cancels fails the request with ERR_BLOCKED_BY_CLIENT before anything
// is sent.
TEST_F(URLRequestHttpJobTest, PolicyViolatingReferrerAsksTheNetworkDelegate) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); },
        std::move(network_delegate));
  auto allowed = Request("http://a.test/");
  allowed->SetReferrer("http://r.test/page");
  Run(allowed.get());
  EXPECT_EQ(0, network_delegate_->policy_violating_referrer_count);
  EXPECT_EQ("http://r.test/page",
            factory_->starts().back().headers.Lookup("Referer").value_or(""));

  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    delegate_ = TestDelegate();
    network_delegate_->cancel_for_policy_violating_referrer = cancel;
    const size_t starts_before = factory_->starts().size();
    auto request = Request("http://a.test/");
    request->SetReferrer("http://r.test/page");
    request->set_referrer_policy(ReferrerPolicy::kNoReferrer);
    Run(request.get());
    EXPECT_EQ(cancel ? 2 : 1,
              network_delegate_->policy_violating_referrer_count);
    EXPECT_EQ("", request->referrer());
    if (cancel) {
      EXPECT_EQ(ERR_BLOCKED_BY_CLIENT, delegate_.response_started_error);
      EXPECT_EQ(starts_before, factory_->starts().size());
    } else {
      EXPECT_EQ(OK, delegate_.final_result.value_or(ERR_UNEXPECTED));
      ASSERT_EQ(starts_before + 1, factory_->starts().size());
      EXPECT_FALSE(factory_->starts().back().headers.Lookup("Referer"));
    }
  }
}

TEST_F(URLRequestHttpJobTest, HstsUpgradesPlainRequestsUnlessBypassed) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); });
  context_->transport_security_state()->LearnHsts(
      "a.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);

  auto upgraded = Request("http://a.test:8080/p?q");
  Run(upgraded.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  EXPECT_EQ(307, delegate_.redirects[0].status_code);
  EXPECT_EQ("HSTS", delegate_.redirect_reasons.at(0));
  ASSERT_EQ(1u, factory_->starts().size());
  EXPECT_EQ("https://a.test:8080/p?q", factory_->starts()[0].url);

  delegate_ = TestDelegate();
  auto bypassed = Request("http://a.test/");
  bypassed->DisallowCredentials();
  bypassed->SetLoadFlags(bypassed->load_flags() | LOAD_SHOULD_BYPASS_HSTS);
  Run(bypassed.get());
  EXPECT_TRUE(delegate_.redirects.empty());
  EXPECT_EQ("http://a.test/", factory_->starts().back().url);

  delegate_ = TestDelegate();
  auto other = Request("http://b.test/");
  Run(other.get());
  EXPECT_TRUE(delegate_.redirects.empty());

  // A handshake URL goes to "wss", where no handshake object waits.
  delegate_ = TestDelegate();
  auto socket = Request("ws://a.test/chat", /*is_for_websockets=*/true);
  Run(socket.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  EXPECT_EQ("wss://a.test/chat", delegate_.redirects[0].new_url.spec());
  EXPECT_EQ(ERR_DISALLOWED_URL_SCHEME, delegate_.response_started_error);
}

TEST_F(URLRequestHttpJobTest, InternalRedirectTimesEveryStepAtItsHeaders) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); });
  context_->transport_security_state()->LearnHsts(
      "a.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);
  delegate_.defer_redirects = true;
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  // Held at the redirect: the timing is that of the made headers.
  const LoadTimingRecord& timing = request->load_timing();
  ASSERT_FALSE(timing.send_start.IsNull());
  EXPECT_LE(timing.request_start, timing.send_start);
  EXPECT_EQ(timing.send_end, timing.send_start);
  EXPECT_EQ(timing.receive_headers_start, timing.send_start);
  EXPECT_EQ(timing.receive_headers_end, timing.send_start);
  EXPECT_TRUE(timing.connect_timing.connect_start.IsNull());
  EXPECT_TRUE(factory_->starts().empty());
}

TEST_F(URLRequestHttpJobTest, HttpsOnlyNameBecomesADnsRedirect) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Build([](const ScriptedStart& start) {
    ScriptedResponse response = Answer(
        start.url.rfind("http:", 0) == 0 ? "" : "HTTP/1.1 200 OK", {"secure"});
    if (start.url.rfind("http:", 0) == 0) response.start_result = ERR_DNS_NAME_HTTPS_ONLY;
    return response;
  },
        nullptr, &net_log);
  auto request = Request("http://a.test/x");
  Run(request.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  EXPECT_EQ(307, delegate_.redirects[0].status_code);
  EXPECT_EQ("https://a.test/x", delegate_.redirects[0].new_url.spec());
  EXPECT_EQ("DNS", delegate_.redirect_reasons.at(0));
  EXPECT_EQ("secure", delegate_.body);
  request.reset();
  context_.reset();
  net_log.RemoveObserver(&observer);
  // The made-up headers are logged as such, status line first.
  const auto fake = observer.Find(
      NetLogEventType::URL_REQUEST_FAKE_RESPONSE_HEADERS_CREATED,
      NetLogEventPhase::NONE);
  ASSERT_EQ(1u, fake.size());
  const base::ListValue* lines = base::DictFindList(fake[0]->params, "headers");
  ASSERT_TRUE(lines);
  ASSERT_FALSE(lines->empty());
  const std::string* status_line = base::ValueGetIfString(*lines->begin());
  ASSERT_TRUE(status_line);
  EXPECT_EQ("HTTP/1.1 307 Internal Redirect", *status_line);
}

TEST_F(URLRequestHttpJobTest, ErrorJobsFailOnALaterTask) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  struct Case {
    const char* url;
    const char* method;
    bool is_for_websockets;
    int expected;
  } cases[] = {
      {"http://a.test/", "CONNECT", false, ERR_METHOD_NOT_SUPPORTED},
      {"wss://a.test/", "GET", true, ERR_DISALLOWED_URL_SCHEME},
      {"ftp://a.test/", "GET", false, ERR_UNKNOWN_URL_SCHEME},
      {"ws://a.test/", "GET", false, ERR_UNKNOWN_URL_SCHEME},
      {"https://a.test/", "GET", true, ERR_UNKNOWN_URL_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    delegate_ = TestDelegate();
    auto request = Request(c.url, c.is_for_websockets);
    request->set_method(c.method);
    request->Start();
    EXPECT_TRUE(delegate_.events.empty()) << "reported inside Start";
    env_.RunUntilIdle();
    EXPECT_EQ(c.expected, delegate_.response_started_error.value_or(1));
  }
}

TEST_F(URLRequestHttpJobTest, CancelAuthDeliversTheChallengeBody) {
  Build([](const ScriptedStart&) {
    ScriptedResponse response = Answer(
        "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"",
        {"denied"});
    response.challenge.emplace();
    response.challenge->scheme = "basic";
    return response;
  });
  auto request = Request("http://a.test/");
  Run(request.get());
  EXPECT_EQ((std::vector<std::string>{"auth", "started 0", "done 0"}),
            delegate_.events);
  EXPECT_EQ(401, request->GetResponseCode());
  EXPECT_EQ("denied", delegate_.body);
  EXPECT_EQ(1u, factory_->starts().size());
}

TEST_F(URLRequestHttpJobTest, CredentialsRestartAndASecondChallengeAsksAgain) {
  Build([](const ScriptedStart&) {
    ScriptedResponse response =
        Answer("HTTP/1.1 401 Unauthorized", {"denied again"});
    response.challenge.emplace();
    return response;
  });
  delegate_.credentials.emplace_back(u"user", u"pw");
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(2u, factory_->starts().size());
  EXPECT_EQ(1, factory_->created()) << "a restart reuses the transaction";
  EXPECT_EQ("user:pw", factory_->starts()[1].credentials.value_or(""));
  EXPECT_EQ((std::vector<std::string>{"auth", "auth", "started 0", "done 0"}),
            delegate_.events);
  EXPECT_EQ("denied again", delegate_.body);
}

TEST_F(URLRequestHttpJobTest, SetCookieLinesAreStoredInOrderAndSentBack) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/set") {
      return Answer(
          "HTTP/1.1 200 OK\nSet-Cookie: first=1; Path=/\n"
          "Set-Cookie: foreign=2; Domain=other.test\nSet-Cookie: second=3");
    }
    return Answer("HTTP/1.1 200 OK");
  });
  auto setter = Request("http://a.test/set");
  Run(setter.get());
  const std::vector<CookieAndLineOutcome>& stored = setter->maybe_stored_cookies();
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ("first=1; Path=/", stored[0].cookie_line);
  EXPECT_TRUE(stored[0].outcome.verdict.IsInclude());
  EXPECT_EQ("foreign=2; Domain=other.test", stored[1].cookie_line);
  EXPECT_FALSE(stored[1].outcome.verdict.IsInclude());
  EXPECT_FALSE(stored[1].cookie);
  EXPECT_EQ("second=3", stored[2].cookie_line);
  EXPECT_EQ(2u, test::CookieCountForTesting(context_->cookie_store()));

  auto reader = Request("http://a.test/read");
  Run(reader.get());
  EXPECT_EQ("first=1; second=3",
            factory_->starts().back().headers.Lookup("Cookie").value_or(""));
  EXPECT_EQ(2u, reader->maybe_sent_cookies().size());
}

// The outcomes of the Set-Cookie lines come in the order of the answers: a
// refused line at once, the jar's answers as they arrive.
TEST_F(URLRequestHttpJobTest, LateCookieAnswersComeInTheirOrder) {
  auto jar = std::make_unique<HeldCookieJar>();
  HeldCookieJar* held = jar.get();
  held->refused = {"second"};
  cookie_jar_ = std::move(jar);
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/set") {
      return Answer(
          "HTTP/1.1 200 OK\nSet-Cookie: first=1; Path=/\n"
          "Set-Cookie: foreign=2; Domain=other.test\nSet-Cookie: second=3");
    }
    return Answer("HTTP/1.1 200 OK");
  });
  auto setter = Request("http://a.test/set");
  setter->Start();
  env_.RunUntilIdle();
  // The read before the request and both writes wait in the jar.
  EXPECT_TRUE(factory_->starts().empty());
  ASSERT_EQ(1u, held->held());
  held->ReleaseInReverse();
  env_.RunUntilIdle();
  ASSERT_EQ(2u, held->held());
  EXPECT_TRUE(delegate_.events.empty()) << "headers before the writes ended";
  held->ReleaseInReverse();
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"started 0", "done 0"}), delegate_.events);
  const std::vector<CookieAndLineOutcome>& stored = setter->maybe_stored_cookies();
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ("foreign=2; Domain=other.test", stored[0].cookie_line);
  EXPECT_FALSE(stored[0].outcome.verdict.IsInclude());
  EXPECT_FALSE(stored[0].cookie);
  EXPECT_EQ("second=3", stored[1].cookie_line);
  EXPECT_TRUE(stored[1].outcome.verdict.HasExclusionReason(
      CookieInclusionVerdict::EXCLUDE_FAILURE_TO_STORE));
  EXPECT_EQ("first=1; Path=/", stored[2].cookie_line);
  EXPECT_TRUE(stored[2].outcome.verdict.IsInclude());

  auto reader = Request("http://a.test/read");
  reader->Start();
  env_.RunUntilIdle();
  EXPECT_EQ(1u, factory_->starts().size()) << "started before the jar answered";
  held->ReleaseInReverse();
  env_.RunUntilIdle();
  ASSERT_EQ(2u, factory_->starts().size());
  EXPECT_EQ("first=1",
            factory_->starts().back().headers.Lookup("Cookie").value_or(""));
}

TEST_F(URLRequestHttpJobTest, PartitionedCookiesStayWithTheirTopFrameSite) {
  Build([](const ScriptedStart& start) {
    if (start.url == "https://embedded.test/set") {
      return Answer(
          "HTTP/1.1 200 OK\nSet-Cookie: p=1; Secure; SameSite=None; "
          "Partitioned; Path=/");
    }
    return Answer("HTTP/1.1 200 OK");
  });
  auto embedded_in = [&](const std::string& top, const std::string& path) {
    auto request = CreateURLRequest(
        context_.get(), url::CanonicalURL("https://embedded.test" + path),
        NetRequestPriority::MEDIUM, &delegate_, {});
    const url::SecurityOrigin top_origin{url::CanonicalURL(top)};
    const url::SecurityOrigin frame_origin{
        url::CanonicalURL("https://embedded.test/")};
    request->set_isolation_info(IsolationInfo::Create(
        IsolationInfo::RequestType::kOther, top_origin, frame_origin,
        SiteForCookies()));
    Run(request.get());
    return request;
  };
  auto setter = embedded_in("https://top.test/", "/set");
  ASSERT_TRUE(setter->cookie_partition_key());
  ASSERT_EQ(1u, setter->maybe_stored_cookies().size());
  ASSERT_TRUE(setter->maybe_stored_cookies()[0].cookie);
  EXPECT_TRUE(setter->maybe_stored_cookies()[0].cookie->partition_key);
  EXPECT_EQ(1u, test::CookieCountForTesting(context_->cookie_store()));

  embedded_in("https://top.test/", "/read");
  EXPECT_EQ("p=1", factory_->starts().back().headers.Lookup("Cookie").value_or(""));
  embedded_in("https://other.test/", "/read");
  EXPECT_FALSE(factory_->starts().back().headers.Lookup("Cookie"));
}

TEST_F(URLRequestHttpJobTest, QuotedClearSiteDataAndNoSaveFlagStoreNothing) {
  struct Case {
    const char* clear_site_data;  // Null: no header.
    int32_t load_flags;
    size_t stored;
  } cases[] = {
      {"\"cookies\"", 0, 0},
      {"\"storage\", \"*\"", 0, 0},
      {"cookies", 0, 1},
      {nullptr, LOAD_DO_NOT_SAVE_COOKIES, 0},
      {nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear_site_data ? c.clear_site_data : "(none)");
    delegate_ = TestDelegate();
    Build([&](const ScriptedStart&) {
      std::string headers = "HTTP/1.1 200 OK\nSet-Cookie: k=v";
      if (c.clear_site_data) {
        headers += std::string("\nClear-Site-Data: ") + c.clear_site_data;
      }
      return Answer(headers);
    });
    auto request = Request("http://a.test/");
    request->SetLoadFlags(c.load_flags);
    Run(request.get());
    EXPECT_EQ(c.stored, test::CookieCountForTesting(context_->cookie_store()));
    if (c.clear_site_data && c.stored == 0) {
      ASSERT_EQ(1u, request->maybe_stored_cookies().size());
      EXPECT_TRUE(request->maybe_stored_cookies()[0].outcome.verdict.HasExclusionReason(
          CookieInclusionVerdict::EXCLUDE_FAILURE_TO_STORE));
    }
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, PrivacyModeSendsNoCookies) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->privacy_mode = PrivacyMode::kEnabled;
  Build([](const ScriptedStart& start) {
    return Answer(start.url == "http://a.test/set"
                      ? "HTTP/1.1 200 OK\nSet-Cookie: k=v"
                      : "HTTP/1.1 200 OK");
  },
        std::move(network_delegate));
  auto setter = Request("http://a.test/set");
  Run(setter.get());
  auto reader = Request("http://a.test/read");
  Run(reader.get());
  EXPECT_FALSE(factory_->starts().back().headers.Lookup("Cookie"));
  ASSERT_EQ(1u, reader->maybe_sent_cookies().size());
  EXPECT_TRUE(reader->maybe_sent_cookies()[0].outcome.verdict.HasExclusionReason(
      CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES));
}

TEST_F(URLRequestHttpJobTest, NetworkDelegateRedirectsRefusesAndHearsCompletion) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->redirect_to = url::CanonicalURL("http://b.test/instead");
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"b"}); },
        std::move(network_delegate));
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  EXPECT_EQ("Delegate", delegate_.redirect_reasons.at(0));
  EXPECT_EQ("http://b.test/instead", factory_->starts().at(0).url);
  EXPECT_EQ(2, network_delegate_->before_request_count);
  EXPECT_EQ(1, network_delegate_->before_start_count);
  EXPECT_EQ((std::vector<std::pair<bool, int>>{{true, OK}}),
            network_delegate_->completed);

  delegate_ = TestDelegate();
  network_delegate_->before_start_result = ERR_BLOCKED_BY_CLIENT;
  auto refused = Request("http://a.test/");
  refused->Start();
  EXPECT_TRUE(delegate_.events.empty());
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_BLOCKED_BY_CLIENT, delegate_.response_started_error);
  request.reset();
  refused.reset();
  EXPECT_EQ(2, network_delegate_->destroyed_count);
}

TEST_F(URLRequestHttpJobTest, DelegateCallsAreBracketedByTheirEvents) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/") {
      return Answer("HTTP/1.1 302 Found\nLocation: /next");
    }
    return Answer("HTTP/1.1 200 OK", {"x"});
  },
        std::make_unique<TestNetworkDelegate>(), &net_log);
  auto request = Request("http://a.test/");
  Run(request.get());
  EXPECT_EQ("x", delegate_.body);
  request.reset();
  // The context's services log until they are gone.
  context_.reset();
  net_log.RemoveObserver(&observer);

  const std::set<NetLogEventType> delegate_events = {
      NetLogEventType::NETWORK_DELEGATE_BEFORE_URL_REQUEST,
      NetLogEventType::NETWORK_DELEGATE_BEFORE_START_TRANSACTION,
      NetLogEventType::NETWORK_DELEGATE_HEADERS_RECEIVED,
      NetLogEventType::URL_REQUEST_DELEGATE_RECEIVED_REDIRECT,
      NetLogEventType::URL_REQUEST_DELEGATE_RESPONSE_STARTED,
  };
  std::vector<std::pair<NetLogEventType, NetLogEventPhase>> seen;
  for (const auto& entry : observer.entries) {
    if (delegate_events.contains(entry.type) &&
        entry.phase != NetLogEventPhase::NONE) {
      seen.emplace_back(entry.type, entry.phase);
    }
  }
  using T = NetLogEventType;
  const std::vector<T> order = {
      T::NETWORK_DELEGATE_BEFORE_URL_REQUEST,
      T::NETWORK_DELEGATE_BEFORE_START_TRANSACTION,
      T::NETWORK_DELEGATE_HEADERS_RECEIVED,
      T::URL_REQUEST_DELEGATE_RECEIVED_REDIRECT,
      T::NETWORK_DELEGATE_BEFORE_URL_REQUEST,
      T::NETWORK_DELEGATE_BEFORE_START_TRANSACTION,
      T::NETWORK_DELEGATE_HEADERS_RECEIVED,
      T::URL_REQUEST_DELEGATE_RESPONSE_STARTED,
  };
  // Each call is one BEGIN directly followed by its END.
  ASSERT_EQ(order.size() * 2, seen.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(std::make_pair(order[i], NetLogEventPhase::BEGIN), seen[2 * i]) << i;
    EXPECT_EQ(std::make_pair(order[i], NetLogEventPhase::END), seen[2 * i + 1]) << i;
  }
  EXPECT_EQ(1u, observer.Find(NetLogEventType::REQUEST_ALIVE,
                              NetLogEventPhase::BEGIN).size());
  EXPECT_EQ(1u, observer.Find(NetLogEventType::REQUEST_ALIVE,
                              NetLogEventPhase::END).size());
  EXPECT_EQ(2u, observer.Find(NetLogEventType::URL_REQUEST_START_JOB,
                              NetLogEventPhase::END).size());
}

TEST_F(URLRequestHttpJobTest, DictionaryEncodedBodyFailsWhenTheDictionaryDoes) {
  class FailingDictionary : public SharedDictionary {
   public:
    int ReadAll(NetCompletionCallback) override { return ERR_FAILED; }
    std::optional<std::array<uint8_t, 32>> hash() const override {
      return std::array<uint8_t, 32>{};
    }
    std::string_view data() const override { return {}; }
  };
  dictionary_aware_ = true;
  Build([](const ScriptedStart&) {
    ScriptedResponse response =
        Answer("HTTP/1.1 200 OK\nContent-Encoding: dcb", {"compressed"});
    response.known_root = true;
    return response;
  });
  int getter_calls = 0;
  auto request = Request("https://a.test/");
  request->SetLoadFlags(LOAD_CAN_USE_SHARED_DICTIONARY);
  request->set_dictionary_read_allowed_callback(
      base::BindReusable([] { return true; }));
  request->SetSharedDictionaryGetter(base::BindReusable(
      [](int* calls, const std::optional<SharedDictionaryIsolationKey>&,
         const url::CanonicalURL&) -> std::shared_ptr<SharedDictionary> {
        ++*calls;
        return std::make_shared<FailingDictionary>();
      },
      &getter_calls));
  Run(request.get());
  EXPECT_EQ(1, getter_calls);
  EXPECT_EQ(OK, delegate_.response_started_error.value_or(1));
  EXPECT_EQ(ERR_DICTIONARY_LOAD_FAILED, delegate_.final_result.value_or(1));
  EXPECT_TRUE(request->http_response_info().shared_dictionary_used);
}

TEST_F(URLRequestHttpJobTest, ClientSideDecodingLeavesTheBodyEncoded) {
  for (bool client_decodes : {false, true}) {
    SCOPED_TRACE(client_decodes);
    delegate_ = TestDelegate();
    Build([](const ScriptedStart&) {
      return Answer("HTTP/1.1 200 OK\nContent-Encoding: gzip", {"not gzip"});
    });
    auto request = Request("http://a.test/");
    request->set_client_side_content_decoding_enabled(client_decodes);
    Run(request.get());
    if (client_decodes) {
      EXPECT_EQ(OK, delegate_.final_result.value_or(1));
      EXPECT_EQ("not gzip", delegate_.body);
      EXPECT_EQ(std::vector<ContentCodingType>{ContentCodingType::kGzip},
                request->ClientDecodingCodings());
    } else {
      EXPECT_EQ(ERR_CONTENT_DECODING_FAILED, delegate_.final_result.value_or(1));
      EXPECT_TRUE(request->ClientDecodingCodings().empty());
    }
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, StateForNetLogAndBlockedBy) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/") {
      return Answer("HTTP/1.1 302 Found\nLocation: /b");
    }
    return Answer("HTTP/1.1 200 OK");
  });
  auto request = Request("http://a.test/");
  request->LogBlockedBy("extension");
  EXPECT_EQ(LoadState::WAITING_FOR_DELEGATE, request->CurrentLoadState());
  base::DictValue before = request->StateForNetLog();
  EXPECT_EQ("extension", *base::DictFindString(before, "delegate_blocked_by"));
  EXPECT_FALSE(base::DictFind(before, "url_chain"));
  EXPECT_FALSE(base::DictFind(before, "net_error"));
  request->LogUnblocked();
  EXPECT_EQ(LoadState::IDLE, request->CurrentLoadState());
  Run(request.get());
  base::DictValue after = request->StateForNetLog();
  EXPECT_EQ("http://a.test/", *base::DictFindString(after, "url"));
  EXPECT_TRUE(base::DictFind(after, "url_chain"));
  EXPECT_FALSE(base::DictFind(after, "delegate_blocked_by"));
  EXPECT_EQ("GET", *base::DictFindString(after, "method"));
}

// The state's URLs carry the user name and password only in the capture
// modes that include sensitive data; the request's cookie and
// authorization headers appear in none.
TEST_F(URLRequestHttpJobTest, StateAsValueRedactsCredentialsByCaptureMode) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/") return Answer("HTTP/1.1 200 OK");
    return Answer("HTTP/1.1 302 Found\nLocation: http://a.test/");
  });
  auto request = Request("http://user:secret-pw@a.test/start");
  request->SetExtraHeader("Cookie", "session=cookie-secret", true);
  request->SetExtraHeader("Authorization", "Basic auth-secret", true);
  Run(request.get());
  ASSERT_EQ(2u, request->url_chain().size());
  const struct {
    NetLogCaptureMode mode;
    const char* url;
  } kCases[] = {
      {NetLogCaptureMode::kHeavilyRedacted,
       "http://a.test/start (credentials redacted)"},
      {NetLogCaptureMode::kDefault,
       "http://a.test/start (credentials redacted)"},
      {NetLogCaptureMode::kIncludeSensitive,
       "http://user:secret-pw@a.test/start"},
      {NetLogCaptureMode::kEverything, "http://user:secret-pw@a.test/start"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(NetLogCaptureModeName(c.mode));
    base::DictValue state = request->GetStateAsValue(c.mode);
    EXPECT_EQ(c.url, *base::DictFindString(state, "url"));
    const base::ListValue* chain = base::DictFindList(state, "url_chain");
    ASSERT_TRUE(chain);
    ASSERT_EQ(2u, chain->size());
    auto link = chain->begin();
    EXPECT_EQ(c.url, base::ValueGetString(*link));
    ++link;
    EXPECT_EQ("http://a.test/", base::ValueGetString(*link));
    const std::string text =
        base::JsonWriteToString(base::JSON_MAX_DEPTH, state).value_or("");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::string::npos, text.find("cookie-secret")) << text;
    EXPECT_EQ(std::string::npos, text.find("auth-secret")) << text;
    EXPECT_EQ(IncludesSensitive(c.mode),
              text.find("secret-pw") != std::string::npos) << text;
  }
  // The alias is the default capture mode's state.
  EXPECT_EQ("http://a.test/start (credentials redacted)",
            *base::DictFindString(request->StateForNetLog(), "url"));
}

TEST_F(URLRequestHttpJobTest, NetworkDelegateHooksThatAnswerLater) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->before_request_result = ERR_IO_PENDING;
  network_delegate->before_start_result = ERR_IO_PENDING;
  network_delegate->headers_received_result = ERR_IO_PENDING;
  network_delegate->replacement_headers =
      HttpResponseHeaders::Create(HttpText::JoinRawHeaderBlock(
          "HTTP/1.1 200 OK\nX-Replaced: yes"));
  Build([](const ScriptedStart&) {
    return Answer("HTTP/1.1 200 OK\nX-Original: yes", {"body"});
  },
        std::move(network_delegate));
  auto request = Request("http://a.test/");
  request->Start();
  env_.RunUntilIdle();
  EXPECT_EQ(LoadState::WAITING_FOR_DELEGATE, request->CurrentLoadState());
  EXPECT_EQ(0, network_delegate_->before_start_count);
  std::move(network_delegate_->pending_before_request).Run(OK);
  env_.RunUntilIdle();
  ASSERT_EQ(1, network_delegate_->before_start_count);
  EXPECT_TRUE(factory_->starts().empty());
  HttpRequestHeaders replaced;
  replaced.Put("X-From-Delegate", "1");
  std::move(network_delegate_->pending_before_start).Run(OK, replaced);
  env_.RunUntilIdle();
  ASSERT_EQ(1u, factory_->starts().size());
  EXPECT_EQ("1", factory_->starts()[0].headers.Lookup("X-From-Delegate").value_or(""));
  EXPECT_FALSE(factory_->starts()[0].headers.Lookup("User-Agent"));
  EXPECT_FALSE(delegate_.response_started_error);
  std::move(network_delegate_->pending_headers_received).Run(OK);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, delegate_.final_result.value_or(1));
  EXPECT_EQ("body", delegate_.body);
  ASSERT_TRUE(request->response_headers());
  EXPECT_TRUE(request->response_headers()->Contains("X-Replaced"));
  EXPECT_FALSE(request->response_headers()->Contains("X-Original"));
}

TEST_F(URLRequestHttpJobTest, CancelledWhileTheBeforeRequestHookWaits) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->before_request_result = ERR_IO_PENDING;
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); },
        std::move(network_delegate));
  auto request = Request("http://a.test/");
  request->Start();
  request->Cancel();
  std::move(network_delegate_->pending_before_request).Run(OK);
  env_.RunUntilIdle();
  EXPECT_EQ(0, factory_->created());
  EXPECT_TRUE(delegate_.events.empty());
  EXPECT_EQ(ERR_ABORTED, request->status());
}

TEST_F(URLRequestHttpJobTest, DestroyedWhileTheHeadersHookWaits) {
  auto network_delegate = std::make_unique<TestNetworkDelegate>();
  network_delegate->headers_received_result = ERR_IO_PENDING;
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); },
        std::move(network_delegate));
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(1, network_delegate_->headers_received_count);
  request.reset();
  // The hook's late answer reaches nothing.
  std::move(network_delegate_->pending_headers_received).Run(OK);
  env_.RunUntilIdle();
  EXPECT_TRUE(delegate_.events.empty());
}

TEST_F(URLRequestHttpJobTest, BadRedirectTargetsFail) {
  struct Case {
    const char* location;
    int expected;
  } cases[] = {
      {"http://[oops/", ERR_INVALID_REDIRECT},
      {"ftp://a.test/file", ERR_UNKNOWN_URL_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    delegate_ = TestDelegate();
    Build([&](const ScriptedStart&) {
      return Answer(std::string("HTTP/1.1 302 Found\nLocation: ") + c.location);
    });
    auto request = Request("http://a.test/");
    Run(request.get());
    EXPECT_EQ(c.expected, delegate_.response_started_error.value_or(1));
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, NonRedirectStatusesWithLocationAreFinal) {
  for (const char* status : {"300 Multiple", "304 Not Modified", "302 Found"}) {
    SCOPED_TRACE(status);
    delegate_ = TestDelegate();
    const bool has_location = std::string(status) != "302 Found";
    Build([&](const ScriptedStart& start) {
      if (start.url != "http://a.test/") return Answer("HTTP/1.1 200 OK");
      return Answer(std::string("HTTP/1.1 ") + status +
                    (has_location ? "\nLocation: /elsewhere" : ""));
    });
    auto request = Request("http://a.test/");
    Run(request.get());
    EXPECT_TRUE(delegate_.redirects.empty());
    EXPECT_EQ(OK, delegate_.response_started_error.value_or(1));
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, ReadEdgeCases) {
  Build([](const ScriptedStart&) {
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"abc"});
    response.reads_async = true;
    return response;
  });
  class ManualDelegate : public URLRequestDelegate {
   public:
    void OnResponseStarted(URLRequest*, int net_error) override {
      started.push_back(net_error);
    }
    void OnReadCompleted(URLRequest*, int bytes) override { reads.push_back(bytes); }
    std::vector<int> started;
    std::vector<int> reads;
  } manual;
  auto request = CreateURLRequest(context_.get(), url::CanonicalURL("http://a.test/"),
                                  NetRequestPriority::LOW, &manual, {});
  request->Start();
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{OK}, manual.started);
  auto buffer = SizedNetBuffer::Create(16);
  EXPECT_EQ(0, request->Read(buffer.get(), 0));
  EXPECT_EQ(ERR_IO_PENDING, request->Read(buffer.get(), 16));
  // A second read while one is pending does not read.
  EXPECT_EQ(ERR_IO_PENDING, request->Read(buffer.get(), 16));
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{3}, manual.reads);
}

TEST_F(URLRequestHttpJobTest, CancelBeforeStartNeverCallsTheDelegate) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  auto request = Request("http://a.test/");
  request->Cancel();
  request->Start();
  env_.RunUntilIdle();
  EXPECT_TRUE(delegate_.events.empty());
  EXPECT_TRUE(factory_->starts().empty());
}

TEST_F(URLRequestHttpJobTest, CompletionMetricsRecordedOnce) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Build([](const ScriptedStart&) {
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"ab"});
    response.body_end_result = ERR_CONNECTION_RESET;
    return response;
  });
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(ERR_CONNECTION_RESET, delegate_.final_result.value_or(1));
  request.reset();
  EXPECT_EQ(1, HistogramTotal("Net.HttpJob.TotalTime"));
  EXPECT_EQ(1, HistogramTotal("Net.HttpJob.TotalTimeSuccess"));
  EXPECT_EQ(0, HistogramTotal("Net.HttpJob.TotalTimeCancel"));
}

// An advertisement's bytes from the network are counted once more under
// the ads histogram.
TEST_F(URLRequestHttpJobTest, AdRequestsCountTheirBytesUnderTheAdsHistogram) {
  for (const bool ad : {false, true}) {
    SCOPED_TRACE(ad);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    Build([](const ScriptedStart&) {
      return Answer("HTTP/1.1 200 OK", {"abcd"});
    });
    auto request = Request("http://a.test/");
    request->set_is_ad_request(ad);
    Run(request.get());
    ASSERT_EQ(OK, delegate_.final_result.value_or(1));
    request.reset();
    EXPECT_EQ(1, HistogramTotal("Net.HttpJob.PrefilterBytesRead.Net"));
    EXPECT_EQ(ad ? 1 : 0,
              HistogramTotal("Net.HttpJob.PrefilterBytesRead.Ads.Net"));
  }
}

int32_t HistogramCount(std::string_view name, int32_t sample) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(sample);
    }
  }
  return 0;
}

// The QUIC timings count only secure QUIC responses from the maker's hosts.
TEST_F(URLRequestHttpJobTest, QuicTimingsOnlyForSecureQuicToMakerHosts) {
  struct Case {
    const char* url;
    int32_t connection_info;
    bool counted;
  } cases[] = {
      {"https://www.zivezi.example/", 5, true},
      {"https://www.zivezi.example/", 4, false},
      {"http://www.zivezi.example/", 5, false},
      {"https://a.test/", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    Build([&c](const ScriptedStart&) {
      ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"ok"});
      response.connection_info = c.connection_info;
      return response;
    });
    auto request = Request(c.url);
    Run(request.get());
    ASSERT_EQ(OK, delegate_.final_result.value_or(1));
    request.reset();
    EXPECT_EQ(1, HistogramTotal("Net.HttpJob.TotalTimeNotCached"));
    EXPECT_EQ(c.counted ? 1 : 0,
              HistogramTotal("Net.HttpJob.TotalTime.Secure.Quic"));
    EXPECT_EQ(c.counted ? 1 : 0,
              HistogramTotal("Net.HttpJob.TotalTimeNotCached.Secure.Quic"));
  }
}

// Main-frame loads record how the secure scheme came about; other loads
// record nothing. The learned entry makes the plain URL an upgrade (4), and
// the upgraded hop counts as already secure (1 + 4).
TEST_F(URLRequestHttpJobTest, SslUpgradeDecisionForMainFrameLoadsOnly) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); });
  context_->transport_security_state()->LearnHsts(
      "a.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);

  auto subresource = Request("http://a.test/");
  Run(subresource.get());
  EXPECT_EQ(0, HistogramTotal("Net.HttpRequestSSLUpgradeDecision"));

  delegate_ = TestDelegate();
  auto upgraded = Request("http://a.test/");
  upgraded->SetLoadFlags(upgraded->load_flags() | LOAD_MAIN_FRAME_DEPRECATED);
  Run(upgraded.get());
  EXPECT_EQ(1, HistogramCount("Net.HttpRequestSSLUpgradeDecision", 4));
  EXPECT_EQ(1, HistogramCount("Net.HttpRequestSSLUpgradeDecision", 5));

  delegate_ = TestDelegate();
  auto plain = Request("http://b.test/");
  plain->SetLoadFlags(plain->load_flags() | LOAD_MAIN_FRAME_DEPRECATED);
  Run(plain.get());
  delegate_ = TestDelegate();
  auto secure = Request("https://b.test/");
  secure->SetLoadFlags(secure->load_flags() | LOAD_MAIN_FRAME_DEPRECATED);
  Run(secure.get());
  EXPECT_EQ(1, HistogramCount("Net.HttpRequestSSLUpgradeDecision", 0));
  EXPECT_EQ(1, HistogramCount("Net.HttpRequestSSLUpgradeDecision", 1));
  EXPECT_EQ(4, HistogramTotal("Net.HttpRequestSSLUpgradeDecision"));
}

// Split by the origin of the referrer against the request's URL, with the
// policy as the sample; the path histogram tells whether more than the
// origin was in the referrer.
TEST_F(URLRequestHttpJobTest, ReferrerPolicyHistogramsSplitByOrigin) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); });
  struct Case {
    const char* referrer;
    ReferrerPolicy policy;
  } cases[] = {
      {"http://a.test/page?q", ReferrerPolicy::kUnsafeUrl},     // same, path
      {"http://a.test/", ReferrerPolicy::kOrigin},              // same, none
      {"http://r.test/page", ReferrerPolicy::kNoReferrer},      // cross, path
      {"http://r.test/", ReferrerPolicy::kStrictOrigin},        // cross, none
      {"", ReferrerPolicy::kStrictOrigin},                      // cross, none
  };
  for (const Case& c : cases) {
    delegate_ = TestDelegate();
    auto request = Request("http://a.test/x");
    request->SetReferrer(c.referrer);
    request->set_referrer_policy(c.policy);
    Run(request.get());
  }
  constexpr char kSame[] = "Net.URLRequest.ReferrerPolicyForRequest.SameOrigin";
  constexpr char kCross[] =
      "Net.URLRequest.ReferrerPolicyForRequest.CrossOrigin";
  EXPECT_EQ(2, HistogramTotal(kSame));
  EXPECT_EQ(1, HistogramCount(kSame, 3));
  EXPECT_EQ(1, HistogramCount(kSame, 4));
  EXPECT_EQ(3, HistogramTotal(kCross));
  EXPECT_EQ(1, HistogramCount(kCross, 7));
  EXPECT_EQ(2, HistogramCount(kCross, 6));
  constexpr char kSamePath[] =
      "Net.URLRequest.ReferrerHasInformativePath.SameOrigin";
  constexpr char kCrossPath[] =
      "Net.URLRequest.ReferrerHasInformativePath.CrossOrigin";
  EXPECT_EQ(1, HistogramCount(kSamePath, 1));
  EXPECT_EQ(1, HistogramCount(kSamePath, 0));
  EXPECT_EQ(1, HistogramCount(kCrossPath, 1));
  EXPECT_EQ(2, HistogramCount(kCrossPath, 0));
}

TEST_F(URLRequestHttpJobTest, ContentLengthMismatchEndsWhenTheDecodedSizeMatches) {
  struct Case {
    const char* length;
    int expected;
  } cases[] = {{"4", OK}, {"5", ERR_CONTENT_LENGTH_MISMATCH}};
  for (const Case& c : cases) {
    delegate_ = TestDelegate();
    Build([&](const ScriptedStart&) {
      ScriptedResponse response = Answer(
          std::string("HTTP/1.1 200 OK\nContent-Length: ") + c.length, {"abcd"});
      response.body_end_result = ERR_CONTENT_LENGTH_MISMATCH;
      return response;
    });
    auto request = Request("http://a.test/");
    Run(request.get());
    EXPECT_EQ(c.expected, delegate_.final_result.value_or(1)) << c.length;
    EXPECT_EQ("abcd", delegate_.body);
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, RegisterSchemeHandlerKeepsTheExistingOne) {
  SchemeJobFactory factory;
  class NullHandler : public SchemeJobFactory::ProtocolHandler {
   public:
    std::unique_ptr<URLRequestJob> CreateJob(URLRequestImpl*) const override {
      return nullptr;
    }
  };
  EXPECT_FALSE(factory.RegisterSchemeHandler("http", std::make_unique<NullHandler>()));
  EXPECT_TRUE(factory.RegisterSchemeHandler("x", std::make_unique<NullHandler>()));
  EXPECT_TRUE(factory.RegisterSchemeHandler("x", nullptr));
  EXPECT_FALSE(factory.RegisterSchemeHandler("x", nullptr));
}

TEST_F(URLRequestHttpJobTest, ContextWithALiveRequestStopsTheProcess) {
  EXPECT_DEATH(
      {
        Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
        auto request = Request("http://a.test/secret?x");
        context_.reset();
      },
      "outlive their context");
}

// A test delegate that also answers the connection, client-certificate and
// local-network questions as the test says.
class AnsweringDelegate : public TestDelegate {
 public:
  enum class Answer { kDefault, kGoOn, kRefuse };

  int OnConnected(URLRequest*, const TransportInfo&,
                  NetCompletionCallback callback) override {
    events.push_back("connected");
    if (connect_later) {
      held_connect = std::move(callback);
      return ERR_IO_PENDING;
    }
    return connect_result;
  }
  void OnCertificateRequested(URLRequest* request,
                              const SSLCertRequestInfo& info) override {
    events.push_back("certificate " + info.host_and_port.ToString());
    authorities = info.cert_authorities;
    if (answer == Answer::kGoOn) {
      static_cast<URLRequestImpl*>(request)->ContinueWithCertificate(nullptr,
                                                                     nullptr);
    } else {
      TestDelegate::OnCertificateRequested(request, info);
    }
  }
  void OnLocalNetworkAccessPermissionRequired(URLRequest* request) override {
    events.push_back("local network");
    auto* impl = static_cast<URLRequestImpl*>(request);
    if (answer == Answer::kGoOn) {
      impl->GrantLocalNetworkAccess();
    } else if (answer == Answer::kRefuse) {
      impl->DenyLocalNetworkAccess();
    } else {
      TestDelegate::OnLocalNetworkAccessPermissionRequired(request);
    }
  }

  Answer answer = Answer::kDefault;
  int connect_result = OK;
  bool connect_later = false;
  NetCompletionCallback held_connect;
  std::vector<std::string> authorities;
};

TEST_F(URLRequestHttpJobTest, ClientCertificateQuestionAndAnswer) {
  const struct {
    AnsweringDelegate::Answer answer;
    std::vector<std::string> events;
    std::string body;
    size_t starts;
  } cases[] = {
      // Unanswered, the request fails with the server's demand.
      {AnsweringDelegate::Answer::kDefault,
       {"connected", "certificate a.test:443",
        "started " + std::to_string(ERR_SSL_CLIENT_AUTH_CERT_NEEDED),
        "done " + std::to_string(ERR_SSL_CLIENT_AUTH_CERT_NEEDED)},
       "",
       1},
      // Going on without a certificate restarts the same transaction.
      {AnsweringDelegate::Answer::kGoOn,
       {"connected", "certificate a.test:443", "connected", "started 0",
        "done 0"},
       "no certificate",
       2},
  };
  for (const auto& c : cases) {
    Build([](const ScriptedStart& start) {
      if (start.client_certificate.has_value()) {
        return Answer("HTTP/1.1 200 OK", {*start.client_certificate
                                              ? "certificate"
                                              : "no certificate"});
      }
      ScriptedResponse response = Answer("", {});
      response.start_result = ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
      response.cert_authorities = {"authority-der"};
      return response;
    });
    AnsweringDelegate delegate;
    delegate.answer = c.answer;
    auto request = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("https://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    request->Start();
    env_.RunUntilIdle();
    EXPECT_EQ(c.events, delegate.events);
    EXPECT_EQ(std::vector<std::string>{"authority-der"}, delegate.authorities);
    EXPECT_EQ(c.body, delegate.body);
    EXPECT_EQ(c.starts, factory_->starts().size());
    EXPECT_EQ(1, factory_->created());
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, ConnectedAnswerCanStopTheRequest) {
  const struct {
    bool later;
    int result;
  } cases[] = {{false, OK}, {false, ERR_BLOCKED_BY_CLIENT},
               {true, OK}, {true, ERR_BLOCKED_BY_CLIENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.later) + " " + std::to_string(c.result));
    Build([](const ScriptedStart&) {
      return Answer("HTTP/1.1 200 OK", {"body"});
    });
    AnsweringDelegate delegate;
    delegate.connect_later = c.later;
    delegate.connect_result = c.result;
    auto request = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("http://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    request->Start();
    env_.RunUntilIdle();
    if (c.later) {
      // Nothing goes on until the delegate answers.
      EXPECT_EQ(std::vector<std::string>{"connected"}, delegate.events);
      ASSERT_TRUE(delegate.held_connect);
      std::move(delegate.held_connect).Run(c.result);
      env_.RunUntilIdle();
    }
    EXPECT_EQ(c.result, delegate.final_result.value_or(1));
    EXPECT_EQ(c.result == OK ? "body" : "", delegate.body);
    request.reset();
    context_.reset();
  }
}

TEST_F(URLRequestHttpJobTest, LocalNetworkAccessGrantedOrRefused) {
  const struct {
    AnsweringDelegate::Answer answer;
    int final_result;
    size_t starts;
  } cases[] = {
      {AnsweringDelegate::Answer::kGoOn, OK, 2},
      {AnsweringDelegate::Answer::kRefuse, ERR_LOCAL_NETWORK_PERMISSION_MISSING,
       1},
      {AnsweringDelegate::Answer::kDefault,
       ERR_LOCAL_NETWORK_PERMISSION_MISSING, 1},
  };
  for (const auto& c : cases) {
    int starts_seen = 0;
    Build([&starts_seen](const ScriptedStart&) {
      ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"local"});
      if (starts_seen++ == 0) {
        response.headers.clear();
        response.start_result = ERR_LOCAL_NETWORK_PERMISSION_MISSING;
      }
      return response;
    });
    AnsweringDelegate delegate;
    delegate.answer = c.answer;
    auto request = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("http://192.168.0.1/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    request->Start();
    env_.RunUntilIdle();
    EXPECT_EQ("local network", delegate.events.at(1));
    EXPECT_EQ(c.final_result, delegate.final_result.value_or(1));
    EXPECT_EQ(c.final_result == OK ? "local" : "", delegate.body);
    EXPECT_EQ(c.starts, factory_->starts().size());
    request.reset();
    context_.reset();
  }
}

}  // namespace
}  // namespace net
