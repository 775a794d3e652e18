// The HTTP job's start: what the request logs as it starts, the locations
// its deferred steps are posted under, its load-flag
// rules, the request settings it hands its transaction,
// the redirect targets it lets the request follow, the
// Strict-Transport-Security question's top-level flag, the process-wide cookie switch of contexts without a network
// delegate, the estimator's view of every transaction start, and what the
// job passes on from its transaction (raw body bytes, error details).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/isolation_info.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_stream_factory.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/nqe/network_quality_estimator.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/scheme_job_factory.h"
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

ScriptedResponse Answer(const std::string& headers,
                        std::vector<std::string> body = {}) {
  ScriptedResponse response;
  response.headers = headers;
  response.body_chunks = std::move(body);
  return response;
}

// Counts the transaction starts it hears of.
class CountingEstimator : public NetworkQualityEstimator {
 public:
  void NotifyStartTransaction(URLRequest& request) override {
    ++starts;
    NetworkQualityEstimator::NotifyStartTransaction(request);
  }
  int starts = 0;
};

// Restores the process-wide cookie switch.
class DefaultCookieSwitch {
 public:
  explicit DefaultCookieSwitch(bool allowed)
      : saved_(URLRequestImpl::DefaultCanUseCookies()) {
    URLRequestImpl::SetDefaultCanUseCookies(allowed);
  }
  ~DefaultCookieSwitch() { URLRequestImpl::SetDefaultCanUseCookies(saved_); }

 private:
  const bool saved_;
};

class URLRequestHttpJobStartTest : public testing::Test {
 protected:
  void Build(ScriptedTransactionFactory::Script script,
             NetLog* net_log = nullptr) {
    auto factory =
        std::make_unique<ScriptedTransactionFactory>(std::move(script));
    factory_ = factory.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    if (net_log) builder.set_net_log(net_log);
    context_ = builder.BuildRequestContext();
  }

  std::unique_ptr<URLRequestImpl> Request(const std::string& url) {
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate_, {});
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    return request;
  }

  void Run(URLRequestImpl* request) {
    request->Start();
    env_.RunUntilIdle();
  }

  base::MockTimeEnvironment env_;
  TestDelegate delegate_;
  ScriptedTransactionFactory* factory_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

// Answers a client-certificate request without a certificate and a
// certificate error by going on.
class GoingOnDelegate : public TestDelegate {
 public:
  void OnCertificateRequested(URLRequest* request,
                              const SSLCertRequestInfo&) override {
    static_cast<URLRequestImpl*>(request)->ContinueWithCertificate(nullptr,
                                                                   nullptr);
  }
  void OnSSLCertificateError(URLRequest* request, int, const SSLInfo&,
                             bool) override {
    static_cast<URLRequestImpl*>(request)->ContinueDespiteLastError();
  }
};

// A step whose answer is known at once is posted rather than run inside
// the call, under a location that names the step, so that a trace of the
// request's tasks says which step deferred it.
TEST_F(URLRequestHttpJobStartTest, DeferredStepsArePostedUnderTheirNames) {
  struct Case {
    const char* step;
    // The first start's answer, given later; OK answers at once.
    int first_result;
    bool challenge;
    bool delegate_refuses;
    int final_result;
  } cases[] = {
      {"MaybeStartTransactionInternal", OK, false, true, ERR_BLOCKED_BY_CLIENT},
      {"StartTransactionInternal", OK, false, false, OK},
      {"CancelAuth", OK, true, false, OK},
      {"ContinueWithCertificate", ERR_SSL_CLIENT_AUTH_CERT_NEEDED, false, false,
       OK},
      {"ContinueDespiteLastError", ERR_CERT_DATE_INVALID, false, false, OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    int starts = 0;
    auto factory = std::make_unique<ScriptedTransactionFactory>(
        [&c, &starts](const ScriptedStart&) {
          ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"body"});
          if (starts++ == 0 && c.first_result != OK) {
            // Answered later; the restart it asks for answers at once.
            response.start_result = c.first_result;
          } else if (c.challenge) {
            response.headers = "HTTP/1.1 401 Unauthorized";
            response.challenge.emplace();
          } else {
            response.start_async = false;
          }
          return response;
        });
    factory_ = factory.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    auto network_delegate = std::make_unique<test::TestNetworkDelegate>();
    if (c.delegate_refuses) {
      network_delegate->before_start_result = ERR_BLOCKED_BY_CLIENT;
    }
    builder.set_network_delegate(std::move(network_delegate));
    context_ = builder.BuildRequestContext();

    const auto recording =
        base::MakeTaskRunnerRef<test::LocationRecordingRunner>(
            base::GetCurrentSingleThreadTaskRunner());
    base::CurrentSingleThreadRunnerScope scope(
        recording, base::CurrentSingleThreadRunnerScope::Override());
    GoingOnDelegate delegate;
    auto request = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("https://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    request->Start();
    env_.RunUntilIdle();
    EXPECT_EQ(c.final_result, delegate.response_started_error.value_or(1));
    const std::string prefix =
        std::string(c.step) + "@net/url_request/stack/url_request_http_job.cc:";
    const std::vector<std::string>& posted = recording->posted_from();
    EXPECT_EQ(1, std::count_if(posted.begin(), posted.end(),
                               [&](const std::string& from) {
                                 return from.rfind(prefix, 0) == 0;
                               }))
        << testing::PrintToString(posted);
    request.reset();
    context_.reset();
    env_.RunUntilIdle();
  }
}

// Only a main-frame request whose isolation key has no nonce is a
// top-level navigation; with learned state limited to those, a nonce keeps
// the request on plain HTTP.
TEST_F(URLRequestHttpJobStartTest, TopLevelNavigationNeedsAMainFrameWithoutNonce) {
  base::ScopedFeatureStateForTesting top_level_only(
      "HstsTopLevelNavigationsOnly", true);
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"ok"}); });
  context_->transport_security_state()->LearnHsts(
      "a.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);
  const url::SecurityOrigin origin(url::CanonicalURL("http://a.test/"));
  struct Case {
    const char* name;
    IsolationInfo::RequestType type;
    std::optional<base::RandomToken> nonce;
    bool upgraded;
  };
  const Case cases[] = {
      {"main frame", IsolationInfo::RequestType::kMainFrame, std::nullopt, true},
      {"main frame with a nonce", IsolationInfo::RequestType::kMainFrame,
       base::RandomToken(1, 2), false},
      {"subframe", IsolationInfo::RequestType::kSubFrame, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = TestDelegate();
    auto request = Request("http://a.test/page");
    request->set_isolation_info(IsolationInfo::Create(
        c.type, origin, origin, SiteForCookiesFromOrigin(origin), c.nonce));
    Run(request.get());
    EXPECT_EQ(c.upgraded ? 1u : 0u, delegate_.redirects.size());
    EXPECT_EQ(c.upgraded ? "https://a.test/page" : "http://a.test/page",
              factory_->starts().back().url);
  }
}

// Without a network delegate the process-wide switch decides: set, the
// request sends its cookies; clear, it runs in privacy mode and every
// cookie is marked as kept back by the user's preferences.
TEST_F(URLRequestHttpJobStartTest, DefaultCookieSwitchWithoutANetworkDelegate) {
  Build([](const ScriptedStart& start) {
    return Answer(start.url == "http://a.test/set"
                      ? "HTTP/1.1 200 OK\nSet-Cookie: k=v"
                      : "HTTP/1.1 200 OK");
  });
  context_->set_network_delegate(nullptr);
  auto setter = Request("http://a.test/set");
  Run(setter.get());

  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    DefaultCookieSwitch cookie_switch(allowed);
    auto reader = Request("http://a.test/read");
    Run(reader.get());
    const ScriptedStart& start = factory_->starts().back();
    EXPECT_EQ(allowed ? PrivacyMode::kDisabled : PrivacyMode::kEnabled,
              start.privacy_mode);
    EXPECT_EQ(allowed ? "k=v" : "", start.headers.Lookup("Cookie").value_or(""));
    ASSERT_EQ(1u, reader->maybe_sent_cookies().size());
    EXPECT_EQ(!allowed,
              reader->maybe_sent_cookies()[0].outcome.verdict.HasExclusionReason(
                  CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES));
  }
}

// The estimator hears of the first start and of the restart with
// credentials, which reuses the transaction.
TEST_F(URLRequestHttpJobStartTest, EstimatorHearsEveryTransactionStart) {
  Build([](const ScriptedStart& start) {
    if (start.credentials) return Answer("HTTP/1.1 200 OK", {"in"});
    ScriptedResponse response = Answer("HTTP/1.1 401 Unauthorized");
    response.challenge.emplace();
    return response;
  });
  CountingEstimator estimator;
  context_->set_network_quality_estimator(&estimator);
  delegate_.credentials.emplace_back(u"user", u"pw");
  auto request = Request("http://a.test/");
  Run(request.get());
  ASSERT_EQ(2u, factory_->starts().size());
  EXPECT_EQ(1, factory_->created());
  EXPECT_EQ(2, estimator.starts);
  EXPECT_EQ("in", delegate_.body);
  request.reset();
  context_->set_network_quality_estimator(nullptr);
}

// The request's raw body bytes are the transaction's count (bytes it holds
// unread included), and its error details the transaction's.
TEST_F(URLRequestHttpJobStartTest, RawBodyBytesAndErrorDetailsComeFromTheTransaction) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/fail") {
      ScriptedResponse response = Answer("");
      response.start_result = ERR_QUIC_PROTOCOL_ERROR;
      response.connection_info = 5;
      response.quic_broken = true;
      return response;
    }
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"abc", "de"});
    response.unread_body_bytes = 7;
    return response;
  });
  auto request = Request("http://a.test/body");
  Run(request.get());
  EXPECT_EQ("abcde", delegate_.body);
  EXPECT_EQ(5 + 7, request->GetRawBodyBytes());

  auto failed = Request("http://a.test/fail");
  NetErrorDetails before;
  failed->PopulateNetErrorDetails(&before);
  EXPECT_EQ(0, before.connection_info) << "no job, no details";
  Run(failed.get());
  EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, delegate_.final_result.value_or(OK));
  NetErrorDetails details;
  failed->PopulateNetErrorDetails(&details);
  EXPECT_EQ(5, details.connection_info);
  EXPECT_TRUE(details.quic_broken);
}

// The response hook learns the server's address and the connection's TLS
// details; a plain connection still gives its (empty) details record.
TEST_F(URLRequestHttpJobStartTest, HeadersHookIsToldTheEndpointAndTlsDetails) {
  const IPEndPoint server(IPAddress::IPv4Localhost(), 8443);
  Build([&server](const ScriptedStart&) {
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"x"});
    response.remote_endpoint = server;
    response.ssl_info.cert_status = CERT_STATUS_REV_CHECKING_ENABLED;
    return response;
  });
  auto network_delegate = std::make_unique<test::TestNetworkDelegate>();
  test::TestNetworkDelegate* hooks = network_delegate.get();
  context_->set_network_delegate(std::move(network_delegate));
  auto request = Request("https://a.test/");
  Run(request.get());
  EXPECT_EQ(1, hooks->headers_received_count);
  EXPECT_EQ(server, hooks->headers_endpoint);
  ASSERT_TRUE(hooks->headers_ssl_info.has_value());
  EXPECT_EQ(CERT_STATUS_REV_CHECKING_ENABLED, hooks->headers_ssl_info->cert_status);
  request.reset();
}

// The request's own settings reach the transaction's description as the
// request holds them: untouched requests with the defaults, set ones with
// their values.
TEST_F(URLRequestHttpJobStartTest, RequestSettingsReachTheTransaction) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"x"}); });
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  const url::SecurityOrigin frame(url::CanonicalURL("https://frame.test/"));
  struct Case {
    const char* name;
    bool set;
    bool incremental;
    int32_t dns_policy;
    SecureDnsPolicy expected_dns_policy;
  };
  const Case cases[] = {
      {"defaults", false, true, 0, SecureDnsPolicy::kAllow},
      {"secure DNS off, not incremental", true, false, 1,
       SecureDnsPolicy::kDisable},
      {"bootstrap", true, true, 2, SecureDnsPolicy::kBootstrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = CreateURLRequest(context_.get(),
                                    url::CanonicalURL("https://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate_,
                                    TrafficAnnotation{c.set ? 4321 : 0});
    if (c.set) {
      request->SetPriorityIncremental(c.incremental);
      request->SetSecureDnsPolicy(c.dns_policy);
      request->set_is_navigation_to_document(true);
      request->set_target_network(77);
      request->set_isolation_info(
          IsolationInfo::Create(IsolationInfo::RequestType::kOther, top, frame,
                                SiteForCookies(), std::nullopt));
    }
    Run(request.get());
    const HttpRequestInfo& info = factory_->starts().back().request_info;
    EXPECT_EQ(c.incremental, info.priority_incremental);
    EXPECT_EQ(c.expected_dns_policy, info.secure_dns_policy);
    EXPECT_EQ(c.set ? 4321 : 0, info.traffic_annotation_hash);
    EXPECT_EQ(c.set, info.is_navigation_to_document);
    EXPECT_EQ(c.set ? 77 : kInvalidNetworkHandle, info.target_network);
    EXPECT_EQ(c.set ? "https://top.test" : "none",
              info.top_frame_origin ? info.top_frame_origin->Serialize()
                                    : std::string("none"));
    // What the stream layer keeps of the description for its connections.
    const StreamRequestInfo stream(info);
    EXPECT_EQ(c.expected_dns_policy, stream.secure_dns_policy);
    EXPECT_EQ(info.target_network, stream.target_network);
    EXPECT_EQ(info.traffic_annotation_hash, stream.traffic_annotation_hash);
  }
}

// A job factory that takes no redirect target the HTTP job does not know.
class PlainWebOnlyJobFactory : public SchemeJobFactory {
 public:
  bool AcceptsRedirectTo(const url::CanonicalURL&) const override {
    return false;
  }
};

// A redirect to another scheme is refused unless the request holds every
// redirect to be safe; then it is followed, and fails only because no job
// serves the scheme.
TEST_F(URLRequestHttpJobStartTest, EveryRedirectIsSafeLetsOtherSchemesThrough) {
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/web")
      return Answer("HTTP/1.1 302 Found\nLocation: http://a.test/end");
    if (start.url == "http://a.test/end") return Answer("HTTP/1.1 200 OK", {"e"});
    return Answer("HTTP/1.1 302 Found\nLocation: ftp://a.test/file");
  });
  context_->set_job_factory(std::make_unique<PlainWebOnlyJobFactory>());
  struct Case {
    const char* url;
    bool every_redirect_is_safe;
    int result;
  };
  const Case cases[] = {
      {"http://a.test/web", false, OK},
      {"http://a.test/other", false, ERR_UNSAFE_REDIRECT},
      {"http://a.test/other", true, ERR_UNKNOWN_URL_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url << " " << c.every_redirect_is_safe);
    delegate_ = TestDelegate();
    auto request = Request(c.url);
    request->set_every_redirect_is_safe(c.every_redirect_is_safe);
    Run(request.get());
    EXPECT_EQ(c.result, delegate_.final_result.value_or(OK));
    EXPECT_EQ(c.result == ERR_UNSAFE_REDIRECT ? 1u : 2u,
              request->url_chain().size());
  }
}

// A request that is told to treat itself as a main-frame navigation takes
// a same-site cookie partition even where its isolation says otherwise.
TEST_F(URLRequestHttpJobStartTest, ForcedMainFrameTakesASameSitePartition) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force);
    auto request = Request("https://top.test/page");
    request->set_isolation_info(
        IsolationInfo::Create(IsolationInfo::RequestType::kOther, top, top,
                              SiteForCookies(), std::nullopt));
    request->set_force_main_frame_for_same_site_cookies(force);
    const std::optional<CookiePartitionKey> key =
        request->cookie_partition_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(force ? CookiePartitionKey::AncestorChain::kSameSite
                    : CookiePartitionKey::AncestorChain::kCrossSite,
              key->ancestor_chain());
  }
}

// The request's life and each job start are logged with what they start
// from; a priority change is logged only when the priority changes.
TEST_F(URLRequestHttpJobStartTest, StartAndPriorityAreLoggedWithTheirParameters) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"x"}); },
        &net_log);
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  auto request = CreateURLRequest(context_.get(),
                                  url::CanonicalURL("https://a.test/p"),
                                  NetRequestPriority::MEDIUM, &delegate_,
                                  TrafficAnnotation{99});
  request->set_method("POST");
  request->set_initiator(top);
  request->set_isolation_info(IsolationInfo::Create(
      IsolationInfo::RequestType::kSubFrame, top, top, SiteForCookies(),
      std::nullopt));
  request->SetPriority(NetRequestPriority::MEDIUM);
  request->SetPriority(NetRequestPriority::LOW);
  Run(request.get());
  request.reset();
  context_.reset();
  net_log.RemoveObserver(&observer);

  const auto alive =
      observer.Find(NetLogEventType::REQUEST_ALIVE, NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, alive.size());
  EXPECT_EQ("https://a.test/p", *base::DictFindString(alive[0]->params, "url"));
  EXPECT_EQ("MEDIUM", *base::DictFindString(alive[0]->params, "priority"));
  EXPECT_EQ(99, base::DictFindInt(alive[0]->params, "traffic_annotation"));

  const auto priority = observer.Find(NetLogEventType::URL_REQUEST_SET_PRIORITY);
  ASSERT_EQ(1u, priority.size()) << "the unchanged priority is not logged";
  EXPECT_EQ("LOW", *base::DictFindString(priority[0]->params, "priority"));

  const auto start = observer.Find(NetLogEventType::URL_REQUEST_START_JOB,
                                   NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, start.size());
  const base::DictValue& params = start[0]->params;
  EXPECT_EQ("https://a.test/p", *base::DictFindString(params, "url"));
  EXPECT_EQ("POST", *base::DictFindString(params, "method"));
  EXPECT_EQ(0, base::DictFindInt(params, "load_flags"));
  EXPECT_EQ("subframe", *base::DictFindString(params, "request_type"));
  EXPECT_EQ("https://top.test", *base::DictFindString(params, "initiator"));
  EXPECT_TRUE(base::DictFindString(params, "network_isolation_key"));
  EXPECT_TRUE(base::DictFindString(params, "site_for_cookies"));
  EXPECT_FALSE(base::DictFindString(params, "upload_id")) << "no upload";
}

// Ignoring limits takes the highest priority; a request without
// credentials keeps "do not save cookies" among the flags it is given.
TEST_F(URLRequestHttpJobStartTest, LoadFlagsRaisePriorityAndKeepTheCookieBit) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  auto request = Request("http://a.test/");
  request->SetLoadFlags(LOAD_IGNORE_LIMITS);
  EXPECT_EQ(NetRequestPriority::HIGHEST, request->priority());

  auto anonymous = Request("http://a.test/");
  anonymous->DisallowCredentials();
  anonymous->SetLoadFlags(anonymous->load_flags() | LOAD_DISABLE_CACHE);
  Run(anonymous.get());
  EXPECT_EQ(LOAD_DISABLE_CACHE | LOAD_DO_NOT_SAVE_COOKIES,
            factory_->starts().back().load_flags);
  EXPECT_DEATH(anonymous->SetLoadFlags(LOAD_NORMAL), "saves no cookies");
}

// A request of a partition of its own must not carry credentials.
TEST_F(URLRequestHttpJobStartTest, PartitionedRequestWithCredentialsStops) {
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK"); });
  auto request = Request("https://dns.test/query");
  request->set_isolation_info(
      IsolationInfo::CreateForPartition(IsolationPartition::kDnsOverHttps));
  EXPECT_DEATH(request->Start(), "general partition");
  request->DisallowCredentials();
  Run(request.get());
  EXPECT_EQ(OK, delegate_.final_result.value_or(OK));
  EXPECT_EQ(1u, factory_->starts().size());
}

// What a job logs of its body and its end: the decoding chain and the raw
// bytes only for a coded body, the bytes handed to the reader always, and
// a body that fails; a cancel is no failure.
TEST_F(URLRequestHttpJobStartTest, JobsLogTheirBodyAndTheirFailure) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kEverything);
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00"
      "\x86\xa6\x10\x36\x05\x00\x00\x00",
      25);
  Build(
      [&gzipped](const ScriptedStart& start) {
        if (start.url == "http://a.test/gz")
          return Answer("HTTP/1.1 200 OK\nContent-Encoding: gzip", {gzipped});
        if (start.url == "http://a.test/plain")
          return Answer("HTTP/1.1 200 OK", {"plain"});
        ScriptedResponse cut = Answer("HTTP/1.1 200 OK", {"part"});
        cut.body_end_result = ERR_CONNECTION_RESET;
        return cut;
      },
      &net_log);
  struct Case {
    const char* url;
    const char* body;
    size_t filters_set;
    size_t raw_reads;
    size_t failed;
  };
  const Case cases[] = {
      {"http://a.test/gz", "hello", 1, 1, 0},
      {"http://a.test/plain", "plain", 0, 0, 0},
      {"http://a.test/cut", "part", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    observer.entries.clear();
    delegate_ = TestDelegate();
    auto request = Request(c.url);
    Run(request.get());
    EXPECT_EQ(c.body, delegate_.body);
    const auto filters = observer.Find(NetLogEventType::URL_REQUEST_FILTERS_SET);
    ASSERT_EQ(c.filters_set, filters.size());
    if (c.filters_set) {
      EXPECT_EQ("GZIP", *base::DictFindString(filters[0]->params, "filters"));
    }
    EXPECT_EQ(c.raw_reads,
              observer.Find(NetLogEventType::URL_REQUEST_JOB_BYTES_READ).size());
    EXPECT_EQ(1u,
              observer.Find(NetLogEventType::URL_REQUEST_JOB_FILTERED_BYTES_READ)
                  .size());
    const auto failed = observer.Find(NetLogEventType::FAILED);
    ASSERT_EQ(c.failed, failed.size());
    if (c.failed) {
      EXPECT_EQ(ERR_CONNECTION_RESET,
                base::DictFindInt(failed[0]->params, "net_error"));
    }
  }
  // A cancel is no failure of the job.
  observer.entries.clear();
  auto cancelled = Request("http://a.test/plain");
  cancelled->Start();
  cancelled->Cancel();
  env_.RunUntilIdle();
  EXPECT_TRUE(observer.Find(NetLogEventType::FAILED).empty());
  cancelled.reset();
  context_.reset();
  net_log.RemoveObserver(&observer);
}

// A redirect job says why it redirects and shows the headers it made.
TEST_F(URLRequestHttpJobStartTest, RedirectJobLogsItsReasonAndHeaders) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Build([](const ScriptedStart&) { return Answer("HTTP/1.1 200 OK", {"s"}); },
        &net_log);
  context_->transport_security_state()->LearnHsts(
      "a.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);
  auto request = Request("http://a.test/");
  Run(request.get());
  EXPECT_EQ("https://a.test/", factory_->starts().back().url);
  const auto reasons = observer.Find(NetLogEventType::URL_REQUEST_REDIRECT_JOB);
  ASSERT_EQ(1u, reasons.size());
  EXPECT_EQ("HSTS", *base::DictFindString(reasons[0]->params, "reason"));
  EXPECT_EQ(1u,
            observer.Find(NetLogEventType::URL_REQUEST_FAKE_RESPONSE_HEADERS_CREATED)
                .size());
  request.reset();
  context_.reset();
  net_log.RemoveObserver(&observer);
}

// A plain-text redirect target is taken over TLS when the request asks to
// upgrade insecure redirects; the first-party policy the request holds
// decides the next hop's site for cookies.
TEST_F(URLRequestHttpJobStartTest, RedirectTargetsFollowTheRequestsRules) {
  Build([](const ScriptedStart& start) {
    if (start.url == "https://a.test/")
      return Answer("HTTP/1.1 302 Found\nLocation: http://b.test/next");
    return Answer("HTTP/1.1 200 OK", {"n"});
  });
  struct Case {
    bool upgrade;
    int32_t first_party_policy;
    const char* target;
    const char* site_for_cookies;
  };
  const Case cases[] = {
      {false, 0, "http://b.test/next", "https://a.test"},
      {true, 0, "https://b.test/next", "https://a.test"},
      {true, 1, "https://b.test/next", "https://b.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.upgrade << " " << c.first_party_policy);
    delegate_ = TestDelegate();
    auto request = Request("https://a.test/");
    request->set_upgrade_insecure_redirects(c.upgrade);
    request->set_first_party_url_policy(c.first_party_policy);
    Run(request.get());
    ASSERT_EQ(1u, delegate_.redirects.size());
    EXPECT_EQ(c.target, delegate_.redirects[0].new_url.spec());
    EXPECT_EQ(c.target, factory_->starts().back().url);
    EXPECT_EQ(c.site_for_cookies,
              delegate_.redirects[0].new_site_for_cookies.RepresentativeUrl()
                  .spec()
                  .substr(0, std::string(c.site_for_cookies).size()));
  }
}

// A request whose caller gives up on the body drops its job at once, and
// the job's connection is closed rather than given back for reuse.
TEST_F(URLRequestHttpJobStartTest, AbortAndCloseConnectionDropsTheJob) {
  // Hears the response start and reads nothing.
  class HeadersOnly : public URLRequestDelegate {
   public:
    void OnResponseStarted(URLRequest*, int net_error) override {
      started = net_error;
    }
    void OnReadCompleted(URLRequest*, int) override {}
    std::optional<int> started;
  } headers_only;
  Build([](const ScriptedStart&) {
    return Answer("HTTP/1.1 200 OK", {"never", "read"});
  });
  auto request = CreateURLRequest(context_.get(),
                                  url::CanonicalURL("http://a.test/"),
                                  NetRequestPriority::MEDIUM, &headers_only, {});
  Run(request.get());
  ASSERT_EQ(OK, headers_only.started);
  EXPECT_EQ(0, factory_->connections_closed());
  request->AbortAndCloseConnection();
  EXPECT_EQ(1, factory_->connections_closed());
  EXPECT_EQ(-1, request->ExpectedContentSize()) << "no job is left";
  request.reset();
  EXPECT_EQ(1, factory_->connections_closed());
}

// One response header by name: its values joined; nothing before the
// response or for a header the response does not have.
TEST_F(URLRequestHttpJobStartTest, ResponseHeaderByName) {
  Build([](const ScriptedStart&) {
    return Answer("HTTP/1.1 200 OK\nX-Part: one\nX-Part: two", {"b"});
  });
  auto request = Request("http://a.test/");
  EXPECT_FALSE(request->GetResponseHeaderByName("X-Part")) << "no headers yet";
  Run(request.get());
  EXPECT_EQ("one, two", request->GetResponseHeaderByName("x-part").value_or(""));
  EXPECT_FALSE(request->GetResponseHeaderByName("X-Missing"));
}

// A scripted resolver that a request context may hand itself to.
class ContextResolver : public test::ScriptedHostResolver {
 public:
  void SetRequestContextForProbes(URLRequestContext*) override {}
};

// Over the real network stack, the request's secure-DNS policy is what the
// host resolution of its connection is asked with.
TEST(URLRequestSecureDnsTest, ThePolicyReachesHostResolution) {
  base::MockTimeEnvironment env;
  const std::pair<int32_t, SecureDnsPolicy> cases[] = {
      {0, SecureDnsPolicy::kAllow},
      {1, SecureDnsPolicy::kDisable},
      {2, SecureDnsPolicy::kBootstrap},
  };
  for (const auto& [policy, expected] : cases) {
    SCOPED_TRACE(policy);
    auto resolver = std::make_unique<ContextResolver>();
    resolver->answer.error = ERR_NAME_NOT_RESOLVED;
    test::ScriptedHostResolver* asked = resolver.get();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    builder.set_host_resolver(std::move(resolver));
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();
    TestDelegate delegate;
    auto request = CreateURLRequest(context.get(),
                                    url::CanonicalURL("http://a.test/"),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    request->SetSecureDnsPolicy(policy);
    request->Start();
    env.RunUntilIdle();
    EXPECT_EQ(ERR_NAME_NOT_RESOLVED, delegate.final_result.value_or(OK));
    ASSERT_FALSE(asked->asked.empty());
    EXPECT_EQ("a.test", asked->asked.back().host);
    ASSERT_TRUE(asked->asked.back().options.has_value());
    EXPECT_EQ(expected, asked->asked.back().options->secure_dns_policy);
    request.reset();
  }
}

}  // namespace
}  // namespace net
