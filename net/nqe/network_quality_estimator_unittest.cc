/*
 * Drives the estimator's bookkeeping by hand: a test makes unstarted requests, calls the
 * notification hooks on them in a chosen order and reads back counters and tracked sets. Time
 * comes from a clock the test moves and host addresses from a scripted resolver, so the expected
 * counts are exact. The fixture owns the message loop, the resolver, the context and the requests,
 * while each test builds its own estimator. Only the last test lets a context call the hooks, by
 * fetching a page from a local nginx.
 */
#include "net/nqe/network_quality_estimator.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// A clock the test moves, starting where the system's monotonic clock is,
// so that request creation times compare with it.
class ManualClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicNow();
};

// Counts what the bookkeeping hands to the core.
class CountingEstimator : public NetworkQualityEstimator {
 public:
  using NetworkQualityEstimator::NetworkQualityEstimator;
  using NetworkQualityEstimator::NotifyEffectiveConnectionTypeObservers;

  std::vector<base::TimeDelta> rtts;
  int recomputations = 0;

 protected:
  // Counts the call and computes nothing, so the tests see when a recomputation is due without
  // depending on what it would yield.
  void ComputeEffectiveConnectionType() override { ++recomputations; }
  void OnHttpRttObservation(const URLRequest&, base::TimeDelta rtt) override {
    rtts.push_back(rtt);
  }
};

// Builds parameters from four positional switches: the first pair delays the processing of starts,
// the second that of received headers. In the tests, the first flag of a pair alone means a posted
// task, and both together mean waiting for the request's next hook.
NetworkQualityEstimatorParams Params(bool async_start, bool defer_start,
                                     bool async_headers, bool defer_headers) {
  NetworkQualityEstimatorParams params;
  params.async_notify_start_transaction = async_start;
  params.defer_until_next_step = defer_start;
  params.async_notify_headers_received = async_headers;
  params.defer_notify_headers_until_next_step = defer_headers;
  // With the cache off each private-host check reaches the resolver, which lets tests count checks
  // by the size of its log.
  params.private_host_cache = false;
  params.throughput_min_requests_in_flight = 2;
  return params;
}

test::ScriptedHostResolver::Answer AnswerWith(IPAddress address,
                                              test::Mode mode = test::Mode::kSync) {
  test::ScriptedHostResolver::Answer answer;
  answer.mode = mode;
  ResolvedEndpointGroup group;
  group.endpoints.push_back(IPEndPoint(address, 80));
  answer.groups.push_back(group);
  return answer;
}

// Builds a direct, uncached context, so a fetch reaches the server itself. The estimator may be
// null, which leaves the context without one; otherwise it is passed as a raw pointer and the
// caller keeps it alive as long as the context.
std::unique_ptr<URLRequestContextImpl> BuildContext(NetworkQualityEstimator* estimator) {
  RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  if (estimator) builder.set_network_quality_estimator(estimator);
  return builder.BuildRequestContext();
}

// The shared context has no estimator, so a request from NewRequest() reaches a test's estimator
// only through the hooks the test calls.
class EstimatorTest : public testing::Test {
 protected:
  void TearDown() override {
    requests_.clear();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // An unstarted request of the test's context.
  URLRequestImpl& NewRequest(const std::string& url = "http://example.test/") {
    // The vector holds pointers, so a reference handed out earlier stays valid when later requests
    // make the vector grow.
    requests_.push_back(CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                         NetRequestPriority::MEDIUM, &delegate_, {}));
    return *requests_.back();
  }

  // Declared first, so it exists before context_ is built by its initializer and is destroyed
  // after the other members.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  ManualClock clock_;
  test::ScriptedHostResolver resolver_;
  std::unique_ptr<URLRequestContextImpl> context_ = BuildContext(nullptr);
  test::TestDelegate delegate_;
  std::vector<std::unique_ptr<URLRequestImpl>> requests_;
};

// A host counts as private only if the resolver answers at once with a private or loopback
// address; a hanging, failed or empty answer gives false.
TEST_F(EstimatorTest, PrivateHostComesFromASynchronousLocalAnswer) {
  struct Case {
    const char* name;
    test::ScriptedHostResolver::Answer answer;
    bool is_private;
  };
  test::ScriptedHostResolver::Answer failed;
  failed.error = ERR_NAME_NOT_RESOLVED;
  const Case cases[] = {
      {"10.0.0.1", AnswerWith(IPAddress(10, 0, 0, 1)), true},
      {"127.0.0.1", AnswerWith(IPAddress(127, 0, 0, 1)), true},
      {"public", AnswerWith(IPAddress(8, 8, 8, 8)), false},
      {"pending", AnswerWith(IPAddress(10, 0, 0, 1), test::Mode::kHang), false},
      {"failed", failed, false},
      {"no address", test::ScriptedHostResolver::Answer(), false},
  };
  // One estimator serves all rows with the same host. That works because the cache is off: a kept
  // result of the first row, true, would answer the later rows too.
  CountingEstimator estimator(Params(false, false, false, false), &resolver_, &clock_);
  for (const Case& c : cases) {
    resolver_.answer = c.answer;
    EXPECT_EQ(estimator.IsPrivateHost(NewRequest("http://host.test:81/p")), c.is_private)
        << c.name;
  }
  ASSERT_EQ(resolver_.asked.size(), std::size(cases));
  EXPECT_EQ(resolver_.asked[0].host, "host.test");
  ASSERT_TRUE(resolver_.asked[0].options);
  EXPECT_EQ(resolver_.asked[0].options->source, HostResolverSource::kLocalOnly);
  // Without the cache switch nothing is kept.
  EXPECT_TRUE(estimator.private_host_memo().empty());
}

TEST_F(EstimatorTest, PrivateHostCacheKeepsTheMostRecentHostsWithinItsSize) {
  NetworkQualityEstimatorParams params = Params(false, false, false, false);
  params.private_host_cache = true;
  params.private_host_cache_size = 2;
  CountingEstimator estimator(params, &resolver_, &clock_);
  resolver_.answer = AnswerWith(IPAddress(10, 0, 0, 1));
  base::GetHistogramSamplesForTesting("NQE.IsPrivateHost.CacheHit");

  EXPECT_TRUE(estimator.IsPrivateHost(NewRequest("http://a.test/")));
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  EXPECT_FALSE(estimator.IsPrivateHost(NewRequest("http://b.test/")));
  // A hit answers from the cache, whatever the resolver would say now.
  EXPECT_TRUE(estimator.IsPrivateHost(NewRequest("http://a.test/")));
  EXPECT_FALSE(estimator.IsPrivateHost(NewRequest("http://c.test/")));

  EXPECT_EQ(resolver_.asked.size(), 3u);
  // Newest first. After a and b the memo is b, a; the hit on a.test moves it forward to a, b;
  // adding c.test then drops b.test and leaves c, a. Without that move a.test would have been the
  // one dropped.
  const std::vector<std::pair<std::string, bool>> expected = {{"c.test", false},
                                                              {"a.test", true}};
  EXPECT_EQ(estimator.private_host_memo(), expected);
  const std::map<int64_t, int64_t> hits =
      base::GetHistogramSamplesForTesting("NQE.IsPrivateHost.CacheHit");
  EXPECT_EQ(hits.at(0), 3);
  EXPECT_EQ(hits.at(1), 1);
}

TEST_F(EstimatorTest, DeferredStartsAndHeadersWaitForTheNextHookOrATask) {
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  {
    // Until the next step: only the request's next hook processes the start.
    CountingEstimator estimator(Params(true, true, false, false), &resolver_, &clock_);
    URLRequestImpl& request = NewRequest();
    estimator.NotifyStartTransaction(request);
    // Running the loop until idle shows that no posted task handles the start in this mode.
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(estimator.deferred_starts(), 1u);
    EXPECT_TRUE(estimator.throughput_analyzer().requests().empty());
    estimator.NotifyBytesRead(request, 10);
    EXPECT_EQ(estimator.deferred_starts(), 0u);
    EXPECT_EQ(estimator.throughput_analyzer().requests().count(&request), 1u);
    estimator.NotifyRequestCompleted(request);
    EXPECT_TRUE(estimator.throughput_analyzer().requests().empty());
  }
  {
    // Posted: a task processes it; a request gone by then is skipped.
    CountingEstimator estimator(Params(true, false, false, false), &resolver_, &clock_);
    URLRequestImpl& request = NewRequest();
    estimator.NotifyStartTransaction(request);
    EXPECT_EQ(estimator.deferred_starts(), 1u);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(estimator.deferred_starts(), 0u);
    EXPECT_EQ(estimator.throughput_analyzer().requests().count(&request), 1u);

    URLRequestImpl& gone = NewRequest();
    estimator.NotifyStartTransaction(gone);
    // The hook has to come before the request is freed, so that the task already posted has no
    // freed request left to touch.
    estimator.NotifyURLRequestDestroyed(gone);
    requests_.pop_back();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(estimator.throughput_analyzer().requests().count(&gone), 0u);
  }
  {
    // Headers kept until the next step are processed when the request goes.
    CountingEstimator estimator(Params(false, false, true, true), &resolver_, &clock_);
    URLRequestImpl& request = NewRequest();
    estimator.NotifyHeadersReceived(request, 5);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(estimator.deferred_headers(), 1u);
    // Destruction is the last hook a request gets, so headers still waiting are processed here or
    // not at all.
    estimator.NotifyURLRequestDestroyed(request);
    EXPECT_EQ(estimator.deferred_headers(), 0u);
  }
}

// A second notice of the same kind while the first is still pending: the
// first is processed, not overwritten. Processing a start or headers of a
// request to a public host asks the resolver once (the private-host check),
// so the resolver's count is the count of notices processed.
TEST_F(EstimatorTest, ASecondNoticeProcessesThePendingOneFirst) {
  enum class Hook { kStart, kHeaders };
  struct Case {
    const char* name;
    Hook hook;
    bool until_next_step;
  };
  const Case cases[] = {
      {"start, until the next step", Hook::kStart, true},
      {"start, posted", Hook::kStart, false},
      {"headers, until the next step", Hook::kHeaders, true},
      {"headers, posted", Hook::kHeaders, false},
  };
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool start = c.hook == Hook::kStart;
    // Only the hook under test gets its async switch. The defer switch is passed for both kinds,
    // which makes no difference because a row notifies just one of the two kinds.
    CountingEstimator estimator(
        Params(start, c.until_next_step, !start, c.until_next_step), &resolver_,
        &clock_);
    URLRequestImpl& request = NewRequest();
    auto notify = [&] {
      if (start) {
        estimator.NotifyStartTransaction(request);
      } else {
        estimator.NotifyHeadersReceived(request, 5);
      }
    };
    auto pending = [&] {
      return start ? estimator.deferred_starts() : estimator.deferred_headers();
    };
    resolver_.asked.clear();
    notify();
    EXPECT_EQ(resolver_.asked.size(), 0u);
    notify();
    if (c.until_next_step) {
      // The second notice is the first one's next step.
      EXPECT_EQ(resolver_.asked.size(), 1u);
      // The second notice has taken the place of the processed one and waits in turn; the
      // destruction hook below processes it and brings the count to two.
      EXPECT_EQ(pending(), 1u);
      estimator.NotifyURLRequestDestroyed(request);
    } else {
      base::RunLoop().RunUntilIdle();
    }
    // Both modes end at two questions. A first notice overwritten by the second would leave one.
    EXPECT_EQ(resolver_.asked.size(), 2u);
    EXPECT_EQ(pending(), 0u);
  }
}

// A start recomputes when the connection type is unknown or has changed since the last
// computation, when the load flag is set, or when the interval has passed. The clock stands still
// unless the test moves it, so each step isolates one cause.
TEST_F(EstimatorTest, RecomputationFollowsTheIntervalTheNetworkAndTheLoadFlag) {
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  CountingEstimator estimator(Params(false, false, false, false), &resolver_, &clock_);
  // The type of the network is unknown: every start recomputes.
  estimator.NotifyStartTransaction(NewRequest());
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_EQ(estimator.recomputations, 2);

  clock_.now += base::TimeDelta::FromSeconds(1);
  estimator.OnConnectionTypeChanged(2);
  clock_.now += base::TimeDelta::FromSeconds(1);
  // The change came after the last computation.
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_EQ(estimator.recomputations, 3);
  EXPECT_EQ(estimator.last_recompute_time(), clock_.now);
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_EQ(estimator.recomputations, 3);
  // The load flag forces one.
  URLRequestImpl& forced = NewRequest();
  forced.SetLoadFlags(kLoadFlagMainFrameDeprecated);
  estimator.NotifyStartTransaction(forced);
  EXPECT_EQ(estimator.recomputations, 4);
  // So does the interval passing.
  clock_.now += estimator.recompute_interval() - base::TimeDelta::FromMicroseconds(1);
  // One microsecond short of the interval since the forced computation: the count stays at 4.
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_EQ(estimator.recomputations, 4);
  clock_.now += estimator.recompute_interval();
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_EQ(estimator.recomputations, 5);
  // Only HTTP and HTTPS requests count.
  estimator.OnConnectionTypeChanged(2);
  clock_.now += base::TimeDelta::FromSeconds(1);
  // The change a second ago would make an HTTP start recompute; the ftp scheme alone keeps the
  // count at 5.
  estimator.NotifyStartTransaction(NewRequest("ftp://example.test/"));
  EXPECT_EQ(estimator.recomputations, 5);
}

TEST_F(EstimatorTest, ThroughputAnalyzerTracksGetsAndGivesUpOnStaleRequests) {
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  CountingEstimator estimator(Params(false, false, false, false), &resolver_, &clock_);
  const ThroughputAnalyzer& analyzer = estimator.throughput_analyzer();
  URLRequestImpl& post = NewRequest();
  post.set_method("POST");
  estimator.NotifyStartTransaction(post);
  EXPECT_TRUE(analyzer.requests().empty());
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_FALSE(analyzer.window_running());
  // back() is the GET just started. Its 700 bytes arrive before a window exists and so form the
  // window's starting count.
  estimator.NotifyBytesRead(*requests_.back(), 700);
  estimator.NotifyStartTransaction(NewRequest());
  // Two GETs in flight open a window at the second start, with the bytes
  // read by then.
  EXPECT_TRUE(analyzer.window_running());
  EXPECT_EQ(analyzer.window_start().bytes_read, 700);

  // A private host spoils windows.
  resolver_.answer = AnswerWith(IPAddress(192, 168, 0, 1));
  URLRequestImpl& private_host = NewRequest();
  estimator.NotifyStartTransaction(private_host);
  EXPECT_EQ(analyzer.disturbing_requests().count(&private_host), 1u);
  estimator.NotifyURLRequestDestroyed(private_host);
  EXPECT_TRUE(analyzer.disturbing_requests().empty());

  // Requests made before a network change spoil windows; past 300 of them
  // the analyzer stops for this network.
  resolver_.answer = AnswerWith(IPAddress(8, 8, 8, 8));
  std::vector<URLRequestImpl*> stale;
  // The <= makes one request more than the limit: 301 for a limit of 300.
  for (size_t i = 0; i <= ThroughputAnalyzer::kMaxTrackedRequests; ++i)
    stale.push_back(&NewRequest());
  // Creation times follow the system clock, so the manual clock is moved a second ahead to put the
  // change after them.
  clock_.now += base::TimeDelta::FromSeconds(1);
  estimator.OnConnectionTypeChanged(5);
  EXPECT_FALSE(analyzer.window_running());
  // Fills the set exactly to the limit, at which the analyzer is still on; the one request left
  // over then turns it off and empties the set.
  for (size_t i = 0; i < ThroughputAnalyzer::kMaxTrackedRequests; ++i)
    estimator.NotifyStartTransaction(*stale[i]);
  EXPECT_EQ(analyzer.disturbing_requests().size(), ThroughputAnalyzer::kMaxTrackedRequests);
  EXPECT_FALSE(analyzer.off_after_network_change());
  estimator.NotifyStartTransaction(*stale.back());
  EXPECT_TRUE(analyzer.off_after_network_change());
  EXPECT_TRUE(analyzer.disturbing_requests().empty());
  estimator.NotifyStartTransaction(NewRequest());
  EXPECT_TRUE(analyzer.requests().empty());
}

// Records each type first and then runs on_change, so the callback acts in the middle of a
// notification with its own entry already stored.
class RecordingObserver : public NetworkQualityEstimator::EffectiveConnectionTypeObserver {
 public:
  void OnEffectiveConnectionTypeChanged(EffectiveConnectionType type) override {
    seen.push_back(type);
    if (on_change) on_change();
  }
  std::vector<EffectiveConnectionType> seen;
  std::function<void()> on_change;
};

// The first observer removes both itself and the second during its own call. The notification must
// cope with the changed list and not call the second, whose turn has not come yet.
TEST_F(EstimatorTest, ObserverRemovedDuringANotificationIsSkipped) {
  CountingEstimator estimator(Params(false, false, false, false), nullptr, &clock_);
  RecordingObserver first, second;
  estimator.AddEffectiveConnectionTypeObserver(&first);
  estimator.AddEffectiveConnectionTypeObserver(&second);
  first.on_change = [&] {
    estimator.RemoveEffectiveConnectionTypeObserver(&second);
    estimator.RemoveEffectiveConnectionTypeObserver(&first);
    first.on_change = nullptr;
  };
  estimator.NotifyEffectiveConnectionTypeObservers(EffectiveConnectionType::k3G);
  EXPECT_EQ(first.seen.size(), 1u);
  EXPECT_TRUE(second.seen.empty());
  estimator.AddEffectiveConnectionTypeObserver(&second);
  estimator.NotifyEffectiveConnectionTypeObservers(EffectiveConnectionType::k4G);
  EXPECT_EQ(first.seen.size(), 1u);
  EXPECT_EQ(second.seen, std::vector<EffectiveConnectionType>{EffectiveConnectionType::k4G});
}

// nginx on 127.0.0.1 answering "/page".
class PageNginx {
 public:
  // Starts nginx on a socket this process already listens on. The config names the same port, and
  // the NGINX variable tells nginx to take over descriptor 3 instead of binding, so no other
  // process can claim the port in between.
  PageNginx() : dir_(fs::temp_directory_path() / ("nqe-nginx-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // nginx reads it. "daemon off" keeps nginx in the launched process, which Terminate() can then
    // reach, and the temp paths keep its files inside dir_.
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
        << "error_log stderr warn;\nevents { worker_connections 64; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
        << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
        << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << listener_.port() << ";\n"
        << "    location = /page { return 200 \"page\"; }\n  }\n}\n";
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess({"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()},
                                   options);
  }
  ~PageNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // True once the process was launched, not once it serves: a connection made earlier waits in the
  // listening socket's queue.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/page";
  }

 private:
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

TEST_F(EstimatorTest, AFetchGivesAnRttObservationUnlessItsHostIsPrivate) {
  PageNginx server;
  ASSERT_TRUE(server.ok());
  for (bool count_private : {false, true}) {
    // Feeds the estimator's private-host check, not the fetch: the URL names an IP literal, and
    // this context is not given the scripted resolver.
    resolver_.answer = AnswerWith(IPAddress(127, 0, 0, 1));
    // No manual clock here: the round trip is real, so real time has to measure it.
    CountingEstimator estimator(Params(true, true, false, false), &resolver_);
    estimator.set_count_private_hosts(count_private);
    // Declared after the estimator, so the context goes first even when a failed ASSERT returns
    // early.
    std::unique_ptr<URLRequestContextImpl> context = BuildContext(&estimator);
    test::TestDelegate delegate;
    auto request = CreateURLRequest(context.get(), url::CanonicalURL(server.Url()),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    // Ends the loop if the answer never comes; done() below then tells the timeout from a finished
    // request.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    ASSERT_TRUE(delegate.done()) << "no answer from nginx within 10 s";
    EXPECT_EQ(delegate.body, "page");
    if (count_private) {
      ASSERT_EQ(estimator.rtts.size(), 1u);
      EXPECT_GT(estimator.rtts[0], base::TimeDelta());
    } else {
      EXPECT_TRUE(estimator.rtts.empty());
    }
    // The start deferred to the headers' hook was processed there.
    EXPECT_EQ(estimator.deferred_starts(), 0u);
    // Destroying the request runs the hook that takes it out of the analyzer's sets, while the
    // estimator is still alive.
    request.reset();
    EXPECT_TRUE(estimator.throughput_analyzer().requests().empty());
    EXPECT_TRUE(estimator.throughput_analyzer().disturbing_requests().empty());
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
}

}  // namespace
}  // namespace net
