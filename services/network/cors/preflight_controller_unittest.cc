/*
 * Drives a PreflightController against a scripted network factory and checks the "OPTIONS" request
 * it sends, what its completion callback gets and what its cache holds afterwards. The fixture's
 * Check starts a request and drains the task queue; Answer and AnswerAllowing then give a response
 * head to the newest load, so a test must have a preflight out before it answers. Freshness is
 * measured on a fake clock, which moves when a test calls Advance. The observer test joins a
 * message pipe to a recorder that turns reports into lines of text. The test of the trusted
 * parameters needs none of this and calls PreflightLoader's static request builder directly.
 */
#include "services/network/cors/preflight_controller.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/cors/test/scripted_network_factory.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network::cors {
namespace {

using test::Head;
using test::ScriptedNetworkFactory;
using test::Status;

constexpr char kOrigin[] = "https://app.test";
constexpr char kURL[] = "https://api.test/items";

// Stands still until a test moves `now`, so a freshness limit can be hit to the second.
class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(1000000000);
};

// What the completion callback delivered. `calls` tells a callback that ran once from one that
// never ran or ran twice.
struct Outcome {
  int calls = 0;
  // Neither success (0) nor a negative net error, so an outcome whose callback never ran can't
  // pass for either.
  int32_t net_error = 1;
  std::optional<CorsErrorStatus> status;
  bool covered_by_wildcard = false;
};

// "PUT" is not a CORS-safelisted method and the initiator's host differs from the URL's, so the
// default request needs a preflight even without extra headers.
lumom::URLRequestRecord MainRequest(std::string url = kURL,
                                    std::string method = "PUT") {
  lumom::URLRequestRecord request;
  request.url.url = std::move(url);
  request.method = std::move(method);
  request.mode = static_cast<int32_t>(RequestMode::kCors);
  // Not Omit, so that the first test can tell the preflight's own credentials mode from a copied
  // one.
  request.credentials_mode = static_cast<int32_t>(CredentialsMode::SameOrigin);
  // The initiator gives the "Origin" header its value and is the origin that cached results are
  // looked up under.
  request.request_initiator =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL(kOrigin)));
  return request;
}

class PreflightControllerTest : public testing::Test {
 protected:
  PreflightControllerTest() {
    lumo::test::UseCoreThunks();
    PreflightResult::SetClockForTesting(&clock_);
  }
  // The clock is set through a static function and points into this fixture. This body runs before
  // the members are destroyed, so resetting the clock here keeps later code from reading a dead
  // one.
  ~PreflightControllerTest() override {
    PreflightResult::SetClockForTesting(nullptr);
  }

  // Runs a check; `outcome` is filled when its callback runs.
  void Check(const lumom::URLRequestRecord& request, Outcome* outcome,
             PreflightOptions options = {}) {
    // `options` is a copy, so the caller's value stays as it was. Each preflight sent through
    // Check carries 77, which the first test looks for in the load.
    options.annotation = lumom::TrafficAnnotation{77};
    // The callback holds a plain pointer to `outcome`, which must therefore still be alive when
    // the callback runs.
    controller_.PerformPreflightCheck(
        base::BindSingleUse(
            [](Outcome* out, int32_t net_error,
               std::optional<CorsErrorStatus> status, bool covered) {
              ++out->calls;
              out->net_error = net_error;
              out->status = std::move(status);
              out->covered_by_wildcard = covered;
            },
            outcome),
        request, options, &factory_);
    // Lets posted tasks finish, so that a test can look at the load, the outcome and the
    // observer's reports as soon as Check returns.
    Run();
  }

  // Answers the newest preflight.
  void Answer(int status, const std::vector<std::string>& lines) {
    // Sends only the head, with an empty body handle. That is enough for a result: the first test
    // sees its callback run before it ends the load with OnComplete.
    factory_.LastClient()->OnResponse(Head(status, lines), lumo::ScopedHandle(),
                                      std::nullopt);
    Run();
  }
  // A response that lets MainRequest pass, with or without the headers the tests add. Without a
  // max-age line the result keeps the default freshness, which MaxAgeDecidesHowLongTheCacheAnswers
  // pins at 5 seconds.
  void AnswerAllowing(const std::string& max_age_line = "") {
    std::vector<std::string> lines = {
        std::string("Access-Control-Allow-Origin: ") + kOrigin,
        "Access-Control-Allow-Methods: PUT",
        "Access-Control-Allow-Headers: x-a, x-b, content-type"};
    if (!max_age_line.empty()) lines.push_back(max_age_line);
    Answer(200, lines);
  }

  void Run() { base::RunLoop().RunUntilIdle(); }

  void Advance(int64_t seconds) {
    clock_.now = clock_.now + base::TimeDelta::FromSeconds(seconds);
  }

  // The order of these members matters. They are destroyed from the bottom up, so the controller
  // and its loaders go before the factory, which must outlive them, and the executor goes last.
  base::ThreadTaskExecutor executor_;
  FakeClock clock_;
  ScriptedNetworkFactory factory_;
  // The random source always picks 0, so an eviction starts at the first key in order and the
  // eviction test can name the entries that go.
  PreflightController controller_{[](size_t) { return size_t{0}; }};
};

TEST_F(PreflightControllerTest, OnePreflightWithSortedHeadersThenACacheHit) {
  lumom::URLRequestRecord request = MainRequest();
  net::HttpRequestHeaders headers;
  // The names go in unsorted and in mixed case, so the sorted, lower-case list expected below has
  // to be made by the preflight. Content-Type is listed because "application/json" is not a
  // safelisted value; "Accept: text/plain" is safelisted and stays out.
  headers.Put("X-B", "1");
  headers.Put("Content-Type", "application/json");
  headers.Put("X-A", "2");
  headers.Put("User-Agent", "ziveziverovu");
  headers.Put("Accept", "text/plain");
  request.headers = ToHeadersRecord(headers);
  request.load_flags = 0x4 | 0x100;  // Neither reaches the preflight.
  request.auth_context_token = lumom::TokenRecord{11, 12};

  Outcome first;
  PreflightOptions options;
  options.request_id = 9;
  options.want_header_client = true;
  Check(request, &first, options);
  ASSERT_EQ(factory_.loads.size(), 1u);
  const ScriptedNetworkFactory::Load& sent = factory_.load(0);
  EXPECT_EQ(sent.method, "OPTIONS");
  EXPECT_EQ(sent.url, kURL);
  EXPECT_EQ(sent.request_id, 9);
  // 0x10 is kURLLoadOptionUseHeaderClient, present because `want_header_client` was set above.
  EXPECT_EQ(sent.options, 0x80u | 0x10u);
  EXPECT_EQ(sent.annotation, 77u);
  EXPECT_EQ(sent.mode, static_cast<int32_t>(RequestMode::kCors));
  // The main request asks for SameOrigin, but a preflight goes out without credentials whatever
  // the main request's mode is.
  EXPECT_EQ(sent.credentials_mode, static_cast<int32_t>(CredentialsMode::Omit));
  // kPreflightCacheLoadFlags is 0x1 | 0x2 | 0x10 = 0x13, and 0x104 & 0x13 is 0, so nothing is left
  // of the main request's flags.
  EXPECT_EQ(sent.load_flags, 0);
  EXPECT_EQ(factory_.last().auth_context_token, (lumom::TokenRecord{11, 12}));
  EXPECT_EQ(sent.headers.ToWireText(),
            "Accept: */*\r\n"
            "Access-Control-Request-Method: PUT\r\n"
            "Access-Control-Request-Headers: content-type,x-a,x-b\r\n"
            "Origin: https://app.test\r\n"
            "User-Agent: ziveziverovu\r\n"
            "Sec-Fetch-Mode: cors\r\n\r\n");
  // Check has already drained the queue, so the callback is really waiting for the response and is
  // not just late.
  EXPECT_EQ(first.calls, 0);

  AnswerAllowing();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.net_error, 0);
  EXPECT_FALSE(first.status);
  EXPECT_EQ(controller_.cache().size(), 1u);

  // The same request again: answered from the cache before the call returns.
  Outcome second;
  // Calls the controller directly, because Check would run the loop and so hide a callback that
  // was posted instead of run at once.
  controller_.PerformPreflightCheck(
      base::BindSingleUse(
          [](Outcome* out, int32_t net_error, std::optional<CorsErrorStatus>,
             bool) {
            ++out->calls;
            out->net_error = net_error;
          },
          &second),
      request, PreflightOptions{}, &factory_);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.net_error, 0);
  // Still the one load of the first check: the second check sent nothing.
  EXPECT_EQ(factory_.loads.size(), 1u);
  // The loader of the first preflight is gone once its load ended.
  factory_.Client(0)->OnComplete(Status(0));
  Run();
  EXPECT_EQ(controller_.loader_count(), 0u);
}

// Keeps "type detail" of the preflight-cache entries of a network log.
class CacheEntries : public net::NetLogObserverBase {
 public:
  // Entries of other types are dropped. A missing parameter is written as "-", so a test fails on
  // readable text and not on a null pointer.
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type == net::NetLogEventType::CHECK_CORS_PREFLIGHT_CACHE) {
      const std::string* status = base::DictFindString(entry.params, "status");
      entries.push_back("check " + (status ? *status : std::string("-")));
    } else if (entry.type ==
               net::NetLogEventType::CORS_PREFLIGHT_CACHED_RESULT) {
      const std::string* methods = base::DictFindString(
          entry.params, "access-control-allow-methods");
      const std::string* headers = base::DictFindString(
          entry.params, "access-control-allow-headers");
      entries.push_back("cached " + (methods ? *methods : std::string("-")) +
                        " " + (headers ? *headers : std::string("-")));
    }
  }
  std::vector<std::string> entries;
};

// A cache hit that lets the request pass logs the cached result after the
// lookup's status; a miss logs only its status.
TEST_F(PreflightControllerTest, ACacheHitLogsTheCachedResult) {
  net::NetLog net_log;
  CacheEntries entries;
  // The log keeps a pointer to `entries`, so the observer has to be removed before `entries` goes
  // out of scope.
  net_log.AddObserver(&entries, net::NetLogCaptureMode::kDefault);
  PreflightOptions options;
  // Both checks log to the same source, so the entries of the miss and of the hit land in one list
  // in the order they happened.
  options.net_log =
      net::SourcedNetLog::Make(&net_log, net::NetLogSourceType::URL_REQUEST);
  Outcome first;
  Check(MainRequest(), &first, options);
  AnswerAllowing();
  ASSERT_EQ(first.net_error, 0);
  Outcome second;
  Check(MainRequest(), &second, options);
  EXPECT_EQ(second.net_error, 0);
  EXPECT_EQ(factory_.loads.size(), 1u);
  // `entries` is declared after `net_log` and so destroyed before it; removing it here leaves the
  // log without a pointer to a dead observer.
  net_log.RemoveObserver(&entries);
  // One entry for the miss and two for the hit. Only the first and the last two are compared, so
  // it doesn't matter what the first preflight logs between them.
  ASSERT_GE(entries.entries.size(), 3u);
  EXPECT_EQ(entries.entries[0], "check miss");
  EXPECT_EQ(std::vector<std::string>(entries.entries.end() - 2,
                                     entries.entries.end()),
            (std::vector<std::string>{"check hit-and-pass",
                                      "cached PUT content-type,x-a,x-b"}));
}

TEST_F(PreflightControllerTest, MaxAgeDecidesHowLongTheCacheAnswers) {
  // `fresh_seconds` is how long a result must answer: a day (86400) is cut to 7200 seconds, a
  // negative age is stale at once, and no header at all gives 5 seconds.
  struct Case {
    std::string line;
    int64_t fresh_seconds;
  } cases[] = {
      {"Access-Control-Max-Age: 86400", 7200},
      {"Access-Control-Max-Age: -5", 0},
      {"", 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case has a URL of its own ("/0", "/1", "/2"), so a result left by an earlier case can't
    // answer it.
    const lumom::URLRequestRecord request =
        MainRequest(std::string(kURL) + "/" + std::to_string(n++));
    Outcome outcome;
    Check(request, &outcome);
    // Counts this case's first preflight too, so an unchanged number later means a cache hit.
    const size_t sent = factory_.loads.size();
    AnswerAllowing(c.line);
    ASSERT_EQ(outcome.net_error, 0);
    if (c.fresh_seconds > 0) {
      // Tests both sides of the limit. For 7200 the clock moves 7199 seconds and the cache must
      // still answer; one more second brings the age to exactly 7200, and the result no longer
      // counts.
      Advance(c.fresh_seconds - 1);
      Outcome hit;
      Check(request, &hit);
      EXPECT_EQ(factory_.loads.size(), sent) << "answered from the cache";
      Advance(1);
    }
    // Stale now: a new preflight goes out.
    Outcome stale;
    Check(request, &stale);
    // In the "-5" case the clock has not moved at all since the answer, so the result was stale
    // from the start.
    EXPECT_EQ(factory_.loads.size(), sent + 1);
    // Finishes the second preflight while `stale` is alive; its callback would otherwise be left
    // pointing at an Outcome that ends with this round.
    AnswerAllowing(c.line);
  }
}

TEST_F(PreflightControllerTest, The1025thKeyEvictsTenEntries) {
  // The zero padding makes the text order of the URLs the same as their number order. Unpadded,
  // "/p10" would sort before "/p2" and the first ten keys would not be 0 to 9.
  const auto url_of = [](int i) {
    char path[16];
    snprintf(path, sizeof(path), "/p%04d", i);
    return std::string(kURL) + path;
  };
  for (int i = 0; i < 1025; ++i) {
    Outcome outcome;
    Check(MainRequest(url_of(i)), &outcome);
    AnswerAllowing();
    ASSERT_EQ(outcome.net_error, 0) << i;
    // Ends the load so that its loader is removed; the check for no loaders after the loop depends
    // on it.
    factory_.LastClient()->OnComplete(Status(0));
    // After round 1023 the cache holds 1024 keys (0 to 1023). That is its limit, and nothing has
    // been evicted yet.
    if (i == 1023) {
      Run();
      EXPECT_EQ(controller_.cache().size(), 1024u);
    }
  }
  Run();
  // 1025 keys were added and ten evicted: 1025 - 10 = 1015.
  EXPECT_EQ(controller_.cache().size(), 1015u);
  EXPECT_EQ(controller_.loader_count(), 0u);
  // The eviction started at the first key in order.
  const url::SecurityOrigin origin{url::CanonicalURL(kOrigin)};
  // The requests carry no isolation info, so their results are filed under the default key. The
  // two positive checks below prove it; with a wrong key the ten negative ones would pass without
  // showing anything.
  const net::NetworkIsolationKey key;
  for (int i = 0; i < 10; ++i)
    EXPECT_FALSE(controller_.cache().Contains(
        origin, url::CanonicalURL(url_of(i)), key))
        << i;
  EXPECT_TRUE(controller_.cache().Contains(origin, url::CanonicalURL(url_of(10)),
                                           key));
  // The key whose arrival caused the eviction is itself kept.
  EXPECT_TRUE(controller_.cache().Contains(
      origin, url::CanonicalURL(url_of(1024)), key));
}

TEST_F(PreflightControllerTest, FailedChecksGiveTheirErrorsAndAreNotCached) {
  const std::string allow_origin =
      std::string("Access-Control-Allow-Origin: ") + kOrigin;
  // `detail_text` is the part of the response or request the error names: the header's value as
  // sent, or the method or header that was refused. The order of the checks shows in two cases.
  // "access before status" has both a missing origin and status 500 and reports the origin;
  // "method" allows neither the method nor the headers and reports the method.
  struct Case {
    const char* name;
    int status;
    std::vector<std::string> lines;
    CorsError error;
    std::string detail_text;
  } cases[] = {
      {"two origins", 200,
       {"Access-Control-Allow-Origin: https://a.test, https://b.test"},
       CorsError::PreflightAllowOriginMultiple, "https://a.test, https://b.test"},
      {"no origin", 200, {}, CorsError::PreflightAllowOriginMissing, ""},
      {"other origin", 200, {"Access-Control-Allow-Origin: https://x.test"},
       CorsError::PreflightAllowOriginMismatch, "https://x.test"},
      {"status", 403, {allow_origin}, CorsError::PreflightStatusNotOk, ""},
      {"access before status", 500, {}, CorsError::PreflightAllowOriginMissing,
       ""},
      {"bad methods", 200,
       {allow_origin, "Access-Control-Allow-Methods: PUT, (x)"},
       CorsError::AllowMethodsInvalid, "PUT, (x)"},
      {"bad headers", 200,
       {allow_origin, "Access-Control-Allow-Methods: PUT",
        "Access-Control-Allow-Headers: a b"},
       CorsError::AllowHeadersInvalid, "a b"},
      {"method", 200, {allow_origin, "Access-Control-Allow-Methods: DELETE"},
       CorsError::MethodNotAllowedByPreflight, "PUT"},
      {"header", 200,
       {allow_origin, "Access-Control-Allow-Methods: PUT",
        "Access-Control-Allow-Headers: x-a"},
       CorsError::HeaderNotAllowedByPreflight, "x-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = MainRequest();
    net::HttpRequestHeaders headers;
    // Two custom headers, so that the "header" case can allow one and refuse the other: "x-a"
    // passes and "x-b" is reported, in lower case although it was set as "X-B".
    headers.Put("X-A", "1");
    headers.Put("X-B", "1");
    request.headers = ToHeadersRecord(headers);
    Outcome outcome;
    Check(request, &outcome);
    Answer(c.status, c.lines);
    ASSERT_EQ(outcome.calls, 1);
    // Each failed check gives the same net error; the CORS error is what tells them apart.
    EXPECT_EQ(outcome.net_error, -2);
    ASSERT_TRUE(outcome.status);
    EXPECT_EQ(outcome.status->cors_error, c.error);
    EXPECT_EQ(outcome.status->detail_text, c.detail_text);
    // The cases share one URL, origin and isolation key, so a failure that got cached would also
    // stop the next case from sending its preflight.
    EXPECT_EQ(controller_.cache().size(), 0u);
  }
}

TEST_F(PreflightControllerTest, RedirectsAndNetworkErrorsEndThePreflight) {
  Outcome redirected;
  Check(MainRequest(), &redirected);
  // The target is on the same host as the request, so it is the redirect as such that ends the
  // preflight, not where it leads.
  factory_.LastClient()->OnRedirect(test::Redirect(302, "https://api.test/x"),
                                    Head(302));
  Run();
  EXPECT_EQ(redirected.calls, 1);
  EXPECT_EQ(redirected.net_error, -2);
  ASSERT_TRUE(redirected.status);
  EXPECT_EQ(redirected.status->cors_error, CorsError::PreflightRedirected);
  // The loader was never told to follow the redirect.
  EXPECT_TRUE(factory_.last().loader.follows.empty());
  // The redirect alone removes the loader; no OnComplete has been sent for this load.
  EXPECT_EQ(controller_.loader_count(), 0u);

  Outcome refused;
  Check(MainRequest(), &refused);
  factory_.LastClient()->OnComplete(Status(-102));
  Run();
  EXPECT_EQ(refused.calls, 1);
  // A network error reaches the callback unchanged and without a CORS status, because no CORS
  // check has failed.
  EXPECT_EQ(refused.net_error, -102);
  EXPECT_FALSE(refused.status);
  EXPECT_EQ(controller_.loader_count(), 0u);
}

// What a developer-tools observer hears of preflights, one line per report.
class PreflightReports : public lumom::DizIrireObserver {
 public:
  // `token` is the preflight's own id, while `main_id` names the request it was made for. The line
  // holds only `main_id`; the token goes to `tokens`, because it is random and can't be written
  // into an expected text.
  void ReportPreflightRequest(const lumom::TokenRecord& token,
                              const lumom::HttpRequestHeadersRecord& headers,
                              const std::optional<lumom::DizIrireRequestInfo>& info,
                              const lumom::URLRecord& url,
                              const std::string& main_id) override {
    tokens.push_back(token);
    request_headers = ToHttpRequestHeaders(headers);
    events.push_back("request " + url.url + " " + main_id + " " +
                     (info ? info->method : "-"));
  }
  // Writes "headers" only when the report carries response info and that info has headers, so the
  // expected line proves both.
  void ReportPreflightResponse(
      const lumom::TokenRecord& token, const lumom::URLRecord& url,
      const std::optional<lumom::DizIrireResponseInfo>& info) override {
    tokens.push_back(token);
    events.push_back("response " + url.url + " " +
                     (info && info->headers ? "headers" : "-"));
  }
  void ReportPreflightCompletion(
      const lumom::TokenRecord& token,
      const lumom::LoadCompletionStatus& status) override {
    tokens.push_back(token);
    events.push_back("completion " + std::to_string(status.error_code));
  }
  // This and the overrides below leave no trace in `events`, so these tests can't tell whether
  // such a report arrived.
  void ReportRequestSent(const std::string&,
                         const std::vector<lumom::CookieWithAccessResultRecord>&,
                         const std::vector<lumom::StringPairRecord>&,
                         const lumom::TimeRecord&,
                         const std::vector<lumom::DeviceSessionUsage>&,
                         const std::optional<lumom::ClientSecurityStateRecord>&,
                         const std::optional<lumom::OptionalFlagRecord>&,
                         const std::optional<lumom::TokenRecord>&) override {}
  void ReportResponseReceived(
      const std::string&,
      const std::vector<lumom::CookieLineWithAccessResultRecord>&,
      const std::vector<lumom::StringPairRecord>&,
      const std::optional<std::string>&, int32_t, int32_t,
      const std::optional<lumom::CookiePartitionKeyRecord>&) override {}
  void ReportEarlyHintsHeaders(
      const std::string&, const std::vector<lumom::StringPairRecord>&) override {}
  void ReportAddressSpaceViolation(
      const std::optional<std::string>&, const lumom::URLRecord&, bool, int32_t,
      const std::optional<lumom::ClientSecurityStateRecord>&) override {}
  void ReportOriginIssue(const std::string&,
                         const std::optional<lumom::OriginIssueRecord>&) override {}
  void ReportCorsError(const std::optional<std::string>&,
                       const std::optional<lumom::OriginRecord>&,
                       const std::optional<lumom::ClientSecurityStateRecord>&,
                       const lumom::URLRecord&, const lumom::CorsFailureRecord&,
                       bool) override {}
  void ReportOrbBlockedResponse(const std::optional<std::string>&,
                                const lumom::URLRecord&) override {}
  void ReportSharedDictionaryIssue(const std::string&, const lumom::URLRecord&,
                                   int32_t) override {}
  void ReportSignatureIntegrityIssues(
      const std::string&, const lumom::URLRecord&,
      const std::vector<lumom::SignatureIssueRecord>&) override {}
  void ReportUnencodedDigestIssue(const std::string&, const lumom::URLRecord&,
                                  int32_t) override {}
  void ReportIntegrityPolicyIssue(const std::string&, const lumom::URLRecord&,
                                  int32_t) override {}
  void Clone(lumo::PendingReceiverHandle) override {}

  std::vector<std::string> events;
  std::vector<lumom::TokenRecord> tokens;
  net::HttpRequestHeaders request_headers;
};

// The CORS loader's side: its observer remote, bound to `reports`.
class ObserverSource : public PreflightObserverSource {
 public:
  // Makes both ends of one pipe: the remote is what a preflight reports to, and the receiver
  // passes each message on to `reports`. Both run on the current task runner, so reports show up
  // once the loop has run, which Check and Answer see to.
  ObserverSource() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::DizIrireObserverReceiver>(
        &reports, std::move(ours), base::GetCurrentSequencedTaskRunner());
    remote_ = std::make_unique<lumom::DizIrireObserverRemote>(
        std::move(theirs), base::GetCurrentSequencedTaskRunner());
  }
  lumom::DizIrireObserverRemote* PreflightObserver() override {
    return remote_.get();
  }
  base::WeakHandle<PreflightObserverSource> Handle() {
    return weak_factory_.GetWeakHandle();
  }

  // Declared before the receiver that points to it, so it is destroyed after it.
  PreflightReports reports;

 private:
  std::unique_ptr<lumom::DizIrireObserverReceiver> receiver_;
  std::unique_ptr<lumom::DizIrireObserverRemote> remote_;
  // Last member, so it is destroyed first and the weak handles go dead before the remote does.
  base::WeakHandleFactory<PreflightObserverSource> weak_factory_{this};
};

// With an observer, a preflight is a request of its own to the developer
// tools: a fresh id (never the main request's), reported when it starts,
// when its response comes and when it completes; a redirect completes it
// with -303 and a network error with that error.
TEST_F(PreflightControllerTest, PreflightsReportToTheObserverUnderTheirOwnId) {
  lumom::URLRequestRecord main = MainRequest();
  main.debug_request_id = "main-id";
  // A header that has to be asked for, so that the reported request headers contain a list to
  // compare ("x-a").
  main.headers.headers.push_back({"X-A", {"1"}});
  // Distinct URLs: no preflight is answered from the cache.
  const auto request_for = [&](const std::string& path) {
    lumom::URLRequestRecord request = MainRequest(kURL + path);
    request.debug_request_id = main.debug_request_id;
    request.headers = main.headers;
    return request;
  };
  {
    ObserverSource source;
    PreflightOptions options;
    options.dizirire_observer = source.Handle();
    Outcome passed;
    Check(request_for(""), &passed, options);
    const std::optional<std::string> id = factory_.last().debug_request_id;
    ASSERT_TRUE(id);
    // The main request does have an id, so this shows that it was not simply copied.
    EXPECT_NE(*id, "main-id");
    EXPECT_EQ(id->size(), 32u);
    EXPECT_TRUE(factory_.last().report_load_timing);
    AnswerAllowing();
    EXPECT_EQ(passed.net_error, 0);
    // "completion 0" is already there although nothing has ended the load: a passing head
    // completes the preflight for the observer.
    EXPECT_EQ(source.reports.events,
              (std::vector<std::string>{
                  std::string("request ") + kURL + " main-id OPTIONS",
                  std::string("response ") + kURL + " headers",
                  "completion 0"}));
    ASSERT_EQ(source.reports.tokens.size(), 3u);
    // The load carries the id as text and the reports carry it as a token. They must be the same
    // id, or the tools could not match a report to its request.
    for (const lumom::TokenRecord& token : source.reports.tokens) {
      EXPECT_EQ(base::RandomToken(token.high, token.low).ToString(), *id);
    }
    EXPECT_EQ(source.reports.request_headers.Lookup("Access-Control-Request-Headers"),
              "x-a");

    // Only the lines are cleared; `tokens` goes on growing and is not compared again.
    source.reports.events.clear();
    Outcome redirected;
    Check(request_for("/r"), &redirected, options);
    factory_.LastClient()->OnRedirect(test::Redirect(302, "https://api.test/x"),
                                      Head(302));
    Run();
    EXPECT_EQ(redirected.net_error, -2);
    // No response line here, since the redirect ends the preflight before a head is accepted. The
    // observer is given -303 while the callback gets the general -2.
    EXPECT_EQ(source.reports.events,
              (std::vector<std::string>{
                  std::string("request ") + kURL + "/r main-id OPTIONS",
                  "completion -303"}));

    source.reports.events.clear();
    Outcome refused;
    Check(request_for("/e"), &refused, options);
    factory_.LastClient()->OnComplete(Status(-102));
    Run();
    EXPECT_EQ(source.reports.events,
              (std::vector<std::string>{
                  std::string("request ") + kURL + "/e main-id OPTIONS",
                  "completion -102"}));
  }
  // Without an observer (here: the CORS loader is gone), no id and no
  // report.
  PreflightOptions gone;
  {
    ObserverSource source;
    gone.dizirire_observer = source.Handle();
  }
  Outcome quiet;
  Check(request_for("/q"), &quiet, gone);
  // The main request's "main-id" is not used in its place; the preflight simply has no id.
  EXPECT_FALSE(factory_.last().debug_request_id);
  EXPECT_FALSE(factory_.last().report_load_timing);
}

TEST_F(PreflightControllerTest, CacheLoadFlags) {
  // BYPASS_CACHE: a preflight even with a cached result, whose result is
  // still cached; DISABLE_CACHE: the cache is neither read nor filled.
  Outcome seed;
  Check(MainRequest(), &seed);
  AnswerAllowing();
  ASSERT_EQ(controller_.cache().size(), 1u);

  lumom::URLRequestRecord bypass = MainRequest();
  bypass.load_flags = 0x2;
  Outcome bypassed;
  Check(bypass, &bypassed);
  ASSERT_EQ(factory_.loads.size(), 2u);
  // 0x2 is within kPreflightCacheLoadFlags, so unlike the flags in the first test it is passed on
  // to the preflight.
  EXPECT_EQ(factory_.last().load_flags, 0x2);
  AnswerAllowing();
  EXPECT_EQ(bypassed.net_error, 0);
  // The same origin, URL and isolation key as the seed, so there is still one entry and not two.
  EXPECT_EQ(controller_.cache().size(), 1u);

  // Empties the cache, so that the final count of 0 can only mean that the DISABLE_CACHE result
  // was not stored. With the seed's entry left in place the count would be 1.
  controller_.ClearCorsPreflightCache(std::nullopt);
  lumom::URLRequestRecord disable = MainRequest();
  disable.load_flags = 0x10;
  Outcome disabled;
  Check(disable, &disabled);
  ASSERT_EQ(factory_.loads.size(), 3u);
  AnswerAllowing();
  EXPECT_EQ(disabled.net_error, 0);
  EXPECT_EQ(controller_.cache().size(), 0u);
}

TEST_F(PreflightControllerTest, TaintedRequestsSendANullOrigin) {
  PreflightOptions options;
  options.tainted = true;
  Outcome outcome;
  Check(MainRequest(), &outcome, options);
  EXPECT_EQ(factory_.last().headers.Lookup("Origin"), "null");
  // The response is checked against the opaque origin too.
  Answer(200, {"Access-Control-Allow-Origin: null",
               "Access-Control-Allow-Methods: PUT"});
  EXPECT_EQ(outcome.net_error, 0);
}

// The preflight's trusted parameters hold only the client's security state
// and an isolation record of its own: none of the main request's flags,
// client hints, shared handles, served headers or observers.
TEST(PreflightRequestTest, OnlyTheSecurityStateOfTheTrustedParametersIsCopied) {
  lumo::test::UseCoreThunks();
  lumom::URLRequestRecord request = MainRequest();
  lumom::TrustedParams& main = request.trusted_params.emplace();
  // Each flag is set away from false, so one that was copied by mistake shows up in the combined
  // check below.
  main.secure_dns_disabled = true;
  main.has_user_activation = true;
  main.take_cookies_from_headers = true;
  main.aux_trusted_flag_2 = true;
  main.safelist_ad_auction_content_type = true;
  main.enabled_client_hints.emplace().hints = {3, 8};
  main.client_security_state.emplace().ip_address_space = 2;
  main.shared_pipe_holder = std::make_shared<lumo::ScopedHandle>();
  main.provided_response_headers.emplace().raw_headers = {'H'};
  // A real pipe end, so that is_valid() can tell whether the observer stayed with the main request
  // or was moved to the preflight.
  lumo::ScopedHandle observer, peer;
  ASSERT_EQ(lumo::CreateMessagePipe(observer, peer), LUMO_RESULT_OK);
  main.cookie_observer = lumo::PendingRemoteHandle(std::move(observer), 0);
  main.isolation_info.top_frame_origin = request.request_initiator;
  main.isolation_info.frame_origin = request.request_initiator;

  const std::unique_ptr<lumom::URLRequestRecord> preflight =
      PreflightLoader::CreatePreflightRequest(
          request, false, net::SourcedNetLog::Unbound(), std::nullopt);
  ASSERT_TRUE(preflight->trusted_params);
  const lumom::TrustedParams& copy = *preflight->trusted_params;
  EXPECT_EQ(copy.client_security_state, main.client_security_state);
  EXPECT_FALSE(copy.provided_response_headers);
  EXPECT_FALSE(copy.shared_pipe_holder);
  EXPECT_FALSE(copy.secure_dns_disabled || copy.has_user_activation ||
               copy.take_cookies_from_headers || copy.aux_trusted_flag_2 ||
               copy.safelist_ad_auction_content_type);
  EXPECT_FALSE(copy.enabled_client_hints);
  EXPECT_FALSE(copy.cookie_observer.is_valid());
  // A pipe end has a single owner. Building the preflight must leave it, and the other parameters,
  // with the main request, which still has to be sent.
  EXPECT_TRUE(main.cookie_observer.is_valid());
  EXPECT_TRUE(main.provided_response_headers);
  EXPECT_TRUE(main.shared_pipe_holder);
  EXPECT_EQ(copy.isolation_info.request_type, 2);
  EXPECT_EQ(copy.isolation_info.top_frame_origin, request.request_initiator);
}

TEST_F(PreflightControllerTest, ALoaderDestroyedWithTheControllerNeverCallsBack) {
  Outcome outcome;
  {
    // A controller of its own, so that it can be destroyed in mid-flight while the fixture's
    // factory lives on.
    PreflightController controller;
    controller.PerformPreflightCheck(
        base::BindSingleUse(
            [](Outcome* out, int32_t, std::optional<CorsErrorStatus>, bool) {
              ++out->calls;
            },
            &outcome),
        MainRequest(), PreflightOptions{}, &factory_);
    // The loader is counted without running the loop, so it is registered before
    // PerformPreflightCheck returns.
    EXPECT_EQ(controller.loader_count(), 1u);
  }
  // The factory still has its side of the load, so this sends a passing answer to a loader that no
  // longer exists. The callback went with the loader and must not run, since its owner may be gone
  // too.
  AnswerAllowing();
  EXPECT_EQ(outcome.calls, 0);
}

}  // namespace
}  // namespace network::cors
