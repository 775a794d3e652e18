/*
 * Drives resolution jobs through a ContextBoundHostResolver whose outside parts are replaced: a
 * scripted system resolver on thread-pool workers, a fake DNS client, and transactions answered by
 * hand. A typical test starts requests, holds the answers back, changes something while the jobs
 * wait, and then checks results, job map, dispatcher slots, cache, histograms or log. The clock is
 * mocked but the workers are real, so tests read the post count before a reply can arrive and hand
 * it to RunReplies, which waits for the post and runs it. One global counter, reset for each test,
 * gives the order of completions.
 */
#include "net/dns/host_resolver_manager_job_impl.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/address_sorter.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_probe_runner.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using Seconds = base::TimeDelta;

// Scripted answers leave the port at 0, while results carry the port of the request, so
// expectations pass 80 or 443. A bad literal fails the test but does not stop it.
IPEndPoint Ep(const char* text, uint16_t port = 0) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return IPEndPoint(address, port);
}

// The reachability probe answers "reachable" without a socket.
class ProbeFreeManager : public HostResolverManager {
 public:
  using HostResolverManager::HostResolverManager;
  // Answers synchronously, so the callback is dropped without being run.
  int StartGloballyReachableCheck(const IPAddress&, const SourcedNetLog&,
                                  SocketFactory*,
                                  NetCompletionCallback) override {
    return OK;
  }
};

// The system resolver's stand-in: answers by host name, counts calls, and
// holds every call while the gate is closed.
class ScriptedSystemResolver {
 public:
  // Addresses are handed over whatever the error is; the two fields are independent.
  struct Answer {
    int error = OK;
    std::vector<IPEndPoint> addresses;
  };

  // The bound shared_ptr keeps the resolver alive for a call that is still on a worker after the
  // fixture has let go of its own reference.
  static HostResolverSystemTask::ResolverProc Proc(
      std::shared_ptr<ScriptedSystemResolver> self) {
    return base::BindReusable(
        [](std::shared_ptr<ScriptedSystemResolver> self,
           const std::string& host, AddressFamily, SystemResolveFlags,
           EndpointList* addresses, int* os_error, NetworkHandle) {
          return self->Resolve(host, addresses, os_error);
        },
        std::move(self));
  }

  // Takes no lock. The tests script an answer before its lookup starts or while the gate is
  // closed, because Resolve reads the map only after passing the gate.
  void Set(const std::string& host, Answer answer) { answers_[host] = answer; }
  // The event is a manual-reset one: a single OpenGate releases all the held calls and lets later
  // ones straight through until the gate is closed again.
  void CloseGate() { gate_.Reset(); }
  void OpenGate() { gate_.Signal(); }
  int calls() const {
    base::AutoLock hold(lock_);
    return calls_;
  }

 private:
  // Runs on a worker. The call is counted before the gate, so calls() includes lookups that are
  // still held.
  int Resolve(const std::string& host, EndpointList* addresses,
              int* os_error) {
    {
      // The lock covers the counter alone and is released before the wait; holding it across the
      // gate would block calls() on the test's thread for as long as the gate is closed.
      base::AutoLock hold(lock_);
      ++calls_;
    }
    gate_.Wait();
    // Looked up after the gate, so an answer set while the call was held is the one it returns. An
    // unscripted host fails with ERR_NAME_NOT_RESOLVED.
    auto found = answers_.find(host);
    if (found == answers_.end()) {
      *os_error = 1;
      return ERR_NAME_NOT_RESOLVED;
    }
    for (const IPEndPoint& endpoint : found->second.addresses) {
      addresses->push_back(endpoint);
    }
    return found->second.error;
  }

  std::map<std::string, Answer> answers_;
  base::WaitableEvent gate_{base::WaitableEvent::ResetMode::MANUAL,
                            base::WaitableEvent::StartState::SIGNALED};
  // Mutable so that the const calls() can take it; workers write the counter while the test reads
  // it.
  mutable base::Lock lock_;
  int calls_ = 0;
};

// Until the callback has run, rv reads ERR_IO_PENDING, which no test can mistake for a completion.
struct Result {
  bool done = false;
  int rv = ERR_IO_PENDING;
  // Completions counted across the test, from 1.
  int order = 0;
};

// Shared by all the callbacks made by Record. The fixture's constructor sets it back to 0, so the
// first completion of a test is number 1.
int completions = 0;

// Binds a bare pointer, so the Result must stay alive and in place until the request completes or
// is destroyed. Tests that keep results in a vector therefore size it before the first Start.
NetCompletionCallback Record(Result* result) {
  return base::BindSingleUse(
      [](Result* result, int rv) {
        EXPECT_FALSE(result->done) << "a request completes once";
        result->done = true;
        result->rv = rv;
        result->order = ++completions;
      },
      result);
}

// Requests through the context-bound resolver to jobs whose only task is
// the system resolver (the fake DNS client has no configuration).
class HostResolverManagerJobTest : public testing::Test {
 protected:
  HostResolverManagerJobTest() {
    completions = 0;
    // The pool has to exist before SetUpManager, since the manager's start-up check already
    // replies from a worker.
    base::ThreadPool::CreateAndStartInstance("JobTest");
    system_ = std::make_shared<ScriptedSystemResolver>();
  }
  // The order matters. The resolver goes first, ending the jobs that remain; then the gate opens,
  // because a worker held in Resolve could not return otherwise; only then is the pool taken away.
  ~HostResolverManagerJobTest() override {
    resolver_.reset();
    system_->OpenGate();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Call this before Request or anything else that uses manager_, context_ or resolver_. Without a
  // client the test gets a fake one that has no configuration.
  void SetUpManager(HostResolverManagerOptions options = {},
                    std::unique_ptr<test::FakeDnsClient> client = nullptr) {
    // Read before the manager is built. Read later, the count might already include the start-up
    // reply, and RunReplies would then wait for a post that need not come.
    const uint64_t before = Posts();
    if (!client) client = std::make_unique<test::FakeDnsClient>();
    auto manager = std::make_unique<ProbeFreeManager>(options, nullptr, nullptr,
                                                      std::move(client));
    manager_ = manager.get();
    // The start-up loopback-only check replies from a worker; it is taken
    // first so that no test counts it among its own replies.
    RunReplies(before);
    // Cache expiry and job durations now move only when a test moves the mock clock; the context's
    // cache is given the same clock below.
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    // With no retries, calls() rises by one for each lookup, however long the gate holds it.
    manager_->SetSystemTaskParamsForTesting(HostResolverSystemTask::Params(
        ScriptedSystemResolver::Proc(system_), /*max_retry_attempts=*/0));
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
        env_.GetMockTickClock());
    context_ = context.get();
    resolver_ = std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                           std::move(context));
  }

  // Port and anonymization key are fixed, so two requests for one host have equal keys and meet in
  // one job, even when their priorities differ.
  std::unique_ptr<HostResolveRequest> Request(
      const char* host, NetRequestPriority priority = NetRequestPriority::LOWEST) {
    ResolveOptions options;
    options.initial_priority = priority;
    return resolver_->CreateRequest(HostAndPort(host, 80),
                                    NetworkAnonymizationKey(), SourcedNetLog(),
                                    options);
  }

  // A manager with one job slot.
  void SetUpOneSlot() {
    HostResolverManagerOptions options;
    options.max_concurrent_resolves = 1;
    SetUpManager(options);
  }

  // One lookup running on the only slot and one queued behind it; the
  // system resolver holds its answers until its gate opens.
  struct RunningAndQueued {
    // Tests unpack this struct with a structured binding, which goes by member order and not by
    // name: reordering the members would swap the meaning of the names there.
    std::unique_ptr<HostResolveRequest> running;
    std::unique_ptr<HostResolveRequest> queued;
    Result running_result;
    Result queued_result;
  };
  // Fills a struct owned by the caller because the callbacks keep pointers to its results. A
  // failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well.
  void StartRunningAndQueued(RunningAndQueued* lookups) {
    // Closed before the first Start; otherwise the running lookup could finish before the second
    // one has queued.
    system_->CloseGate();
    lookups->running = Request("running.test");
    lookups->queued = Request("queued.test");
    ASSERT_EQ(lookups->running->Start(Record(&lookups->running_result)),
              ERR_IO_PENDING);
    ASSERT_EQ(lookups->queued->Start(Record(&lookups->queued_result)),
              ERR_IO_PENDING);
  }

  // Waits until `replies` more tasks than `before` were posted (workers
  // post their replies), then runs them.
  void RunReplies(uint64_t before, uint64_t replies = 1) {
    // The target is absolute: with 10 posts before and 2 replies it waits for the 12th post, and
    // returns at once if that has been reached. So `before` must be read ahead of whatever sets
    // the workers going.
    env_.WaitForPostCount(before + replies);
    env_.RunUntilIdle();
  }
  uint64_t Posts() const { return env_.GetPostCount(); }

  // Declared first and so destroyed last: the clock and task runner it provides outlast the
  // members below.
  base::MockTimeEnvironment env_;
  std::shared_ptr<ScriptedSystemResolver> system_;
  // This and context_ point into objects that resolver_ owns, so they are valid only as long as it
  // is.
  ProbeFreeManager* manager_ = nullptr;
  ResolveContext* context_ = nullptr;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
};

// Takes one answer along its whole way: two requests, one job, one system call, results for both,
// then the cache until the entry expires.
TEST_F(HostResolverManagerJobTest, SystemAnswersReachEveryRequestAndTheCache) {
  SetUpManager();
  system_->Set("host.test", {OK, {Ep("192.0.2.1"), Ep("2001:db8::1")}});
  std::unique_ptr<HostResolveRequest> first = Request("host.test");
  std::unique_ptr<HostResolveRequest> second = Request("host.test");
  Result first_result, second_result;
  // Taken before the first Start, because the worker may post its reply at any moment after that.
  uint64_t before = Posts();
  ASSERT_EQ(first->Start(Record(&first_result)), ERR_IO_PENDING);
  ASSERT_EQ(second->Start(Record(&second_result)), ERR_IO_PENDING);
  EXPECT_EQ(manager_->job_map().size(), 1u) << "equal keys share a job";
  RunReplies(before);
  ASSERT_TRUE(first_result.done && second_result.done);
  EXPECT_EQ(first_result.rv, OK);
  EXPECT_EQ(second_result.rv, OK);
  EXPECT_EQ(system_->calls(), 1);
  EXPECT_TRUE(manager_->job_map().empty());
  // Same order as scripted, but with the port of the request in place of 0.
  const std::vector<IPEndPoint> expected = {Ep("192.0.2.1", 80),
                                            Ep("2001:db8::1", 80)};
  EXPECT_EQ(first->GetAddressResults().endpoints(), expected);
  EXPECT_EQ(second->GetAddressResults().endpoints(), expected);
  ASSERT_TRUE(first->GetResolutionDetails());
  EXPECT_EQ(first->GetResolutionDetails()->source, ResolutionDetails::kSystem);
  EXPECT_EQ(manager_->dispatcher()->num_running_jobs(), 0u)
      << "the job gave its slot back";

  // A system answer lives 60 s in the host cache.
  env_.AdvanceClock(Seconds::FromSeconds(59));
  std::unique_ptr<HostResolveRequest> cached = Request("host.test");
  Result cached_result;
  // 59 s after the answer the entry is still good, so Start returns the result itself instead of
  // ERR_IO_PENDING.
  EXPECT_EQ(cached->Start(Record(&cached_result)), OK);
  EXPECT_EQ(cached->GetResolutionDetails()->source,
            ResolutionDetails::kHostCache);
  // The clock is now at 59 + 2 = 61 s, past the 60 s lifetime. The lookup goes back to the system
  // resolver, which makes the second call.
  env_.AdvanceClock(Seconds::FromSeconds(2));
  std::unique_ptr<HostResolveRequest> expired = Request("host.test");
  Result expired_result;
  before = Posts();
  EXPECT_EQ(expired->Start(Record(&expired_result)), ERR_IO_PENDING);
  RunReplies(before);
  EXPECT_EQ(system_->calls(), 2);
}

// Outcomes that must not be remembered: failures (ttl 0) and the
// name-collision warning address.
TEST_F(HostResolverManagerJobTest, FailuresAndNameCollisionsAreNotCached) {
  struct Case {
    const char* host;
    ScriptedSystemResolver::Answer answer;
    int squashed;
    int raw;
  } const kCases[] = {
      {"missing.test", {ERR_NAME_NOT_RESOLVED, {}}, ERR_NAME_NOT_RESOLVED,
       ERR_NAME_NOT_RESOLVED},
      {"collision.test", {OK, {Ep("127.0.53.53")}}, ERR_NAME_NOT_RESOLVED,
       ERR_ICANN_NAME_COLLISION},
  };
  SetUpManager();
  for (const Case& c : kCases) {
    system_->Set(c.host, c.answer);
    // The second round is the actual check: had the first outcome been cached, Start would answer
    // at once and the ASSERT below would fail.
    for (int round = 1; round <= 2; ++round) {
      std::unique_ptr<HostResolveRequest> request = Request(c.host);
      Result result;
      const uint64_t before = Posts();
      ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING)
          << c.host << " round " << round << " was answered from the cache";
      RunReplies(before);
      ASSERT_TRUE(result.done) << c.host;
      EXPECT_EQ(result.rv, c.squashed) << c.host;
      EXPECT_EQ(request->GetResolveErrorInfo().error, c.raw) << c.host;
      EXPECT_TRUE(request->GetAddressResults().endpoints().empty()) << c.host;
    }
  }
}

TEST_F(HostResolverManagerJobTest, CancellingTheLastRequestEndsTheJob) {
  SetUpManager();
  system_->Set("host.test", {OK, {Ep("192.0.2.1")}});
  system_->CloseGate();
  std::unique_ptr<HostResolveRequest> first = Request("host.test");
  std::unique_ptr<HostResolveRequest> second = Request("host.test");
  Result first_result, second_result;
  ASSERT_EQ(first->Start(Record(&first_result)), ERR_IO_PENDING);
  ASSERT_EQ(second->Start(Record(&second_result)), ERR_IO_PENDING);
  // Destroying a started request cancels it. The job has to outlive this one, since the second
  // request is still attached.
  first.reset();
  EXPECT_EQ(manager_->job_map().size(), 1u) << "one request still waits";
  second.reset();
  EXPECT_TRUE(manager_->job_map().empty());
  // The slot is free although the worker is still held at the gate: a job gives it back when it
  // ends, not when the system call returns.
  EXPECT_EQ(manager_->dispatcher()->num_running_jobs(), 0u);
  // The late reply goes nowhere and nothing is cached.
  uint64_t before = Posts();
  system_->OpenGate();
  // The held worker still posts its reply, so there is exactly that one to wait for. Running it
  // shows that a reply for a job that has gone completes nobody.
  RunReplies(before);
  EXPECT_FALSE(first_result.done || second_result.done);
  std::unique_ptr<HostResolveRequest> again = Request("host.test");
  Result again_result;
  before = Posts();
  // A pending Start shows that the late answer did not reach the cache.
  EXPECT_EQ(again->Start(Record(&again_result)), ERR_IO_PENDING);
  RunReplies(before);
  EXPECT_EQ(again_result.rv, OK);
}

// A service-endpoint request and a resolve request for one key share the
// job and its answer; the last one leaving ends the job.
TEST_F(HostResolverManagerJobTest, ServiceEndpointRequestsShareTheJob) {
  class Delegate final : public ServiceEndpointRequest::Delegate {
   public:
    void OnServiceEndpointsUpdated() override {}
    void OnServiceEndpointRequestFinished(int rv) override {
      finished.push_back(rv);
    }
    // A list and not a flag, so that a second notification for the same request would show up.
    std::vector<int> finished;
  };
  SetUpManager();
  system_->Set("host.test", {OK, {Ep("192.0.2.1")}});
  Delegate delegate;
  std::unique_ptr<ServiceEndpointRequest> endpoints =
      resolver_->CreateServiceEndpointRequest(
          ResolveTarget(HostAndPort("host.test", 80)), NetworkAnonymizationKey(),
          SourcedNetLog(), ResolveOptions());
  std::unique_ptr<HostResolveRequest> plain = Request("host.test");
  Result plain_result;
  uint64_t before = Posts();
  // The service-endpoint request makes the job and the plain one joins it, which the single entry
  // in the job map confirms.
  ASSERT_EQ(endpoints->Start(&delegate), ERR_IO_PENDING);
  ASSERT_EQ(plain->Start(Record(&plain_result)), ERR_IO_PENDING);
  EXPECT_EQ(manager_->job_map().size(), 1u);
  RunReplies(before);
  EXPECT_EQ(delegate.finished, std::vector<int>{OK});
  EXPECT_EQ(plain_result.rv, OK);
  ASSERT_EQ(endpoints->GetEndpointResults().size(), 1u);
  EXPECT_EQ(endpoints->GetEndpointResults()[0].ipv4_endpoints,
            std::vector<IPEndPoint>{Ep("192.0.2.1", 80)});
  EXPECT_EQ(endpoints->GetResolutionDetails()->source,
            ResolutionDetails::kSystem);

  // Second half: a service-endpoint request that is alone on its job. With the gate closed it can
  // only leave by being destroyed, not by being answered.
  system_->CloseGate();
  std::unique_ptr<ServiceEndpointRequest> leaving =
      resolver_->CreateServiceEndpointRequest(
          ResolveTarget(HostAndPort("other.test", 80)),
          NetworkAnonymizationKey(), SourcedNetLog(), ResolveOptions());
  ASSERT_EQ(leaving->Start(&delegate), ERR_IO_PENDING);
  EXPECT_EQ(manager_->job_map().size(), 1u);
  leaving.reset();
  EXPECT_TRUE(manager_->job_map().empty());
  EXPECT_EQ(manager_->dispatcher()->num_running_jobs(), 0u);
  before = Posts();
  system_->OpenGate();
  RunReplies(before);
  // Still the single OK from the first half: the delegate heard nothing about the request that was
  // destroyed.
  EXPECT_EQ(delegate.finished, std::vector<int>{OK});
}

// Searches the recorder that is active at the time of the call. A histogram that was never
// recorded counts as 0, so an expectation of 0 also holds for a misspelt name.
int32_t HistogramCount(std::string_view name, int32_t value) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(value);
    }
  }
  return 0;
}

// Counts the samples of all values together, for histograms such as times where the single value
// does not matter. A missing histogram gives 0 here too.
int32_t HistogramTotal(std::string_view name) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->TotalCount();
    }
  }
  return 0;
}

// How jobs that ended through the system resolver are recorded, by what
// was asked and how it ended.
TEST_F(HostResolverManagerJobTest, CompletionMetrics) {
  struct Expected {
    const char* name;
    int32_t value;  // -1: the total instead of one value's count.
    int32_t count;
  };
  struct Case {
    const char* host;
    bool speculative;
    ScriptedSystemResolver::Answer answer;
    std::vector<Expected> expected;
  };
  // The first case is an ordinary success: category 0, and path 10 because no DNS mode had failed
  // before the system task. The speculative success is category 2, and since time and path are
  // recorded for category 0 alone, both totals stay 0. The failure is category 1, with its error
  // under "Fast" because the test clock stands still. Errors are listed negated, hence positive,
  // so they can't be confused with the -1 marker.
  const std::vector<Case> kCases = {
      {"ok.test", false, {OK, {Ep("192.0.2.1")}},
       {{"Net.DNS.ResolveCategory", 0, 1},
        {"Net.DNS.ResolveSuccessTime", -1, 1},
        {"Net.DNS.SystemTask.SuccessTime", -1, 1},
        {"Net.DNS.ResolveFallbackPath", 10, 1},
        {"Net.DNS.JobAttemptedHttps", 0, 1},
        {"Net.DNS.JobHttpsNotAttemptedReason", 0, 1}}},
      {"speculative.test", true, {OK, {Ep("192.0.2.1")}},
       {{"Net.DNS.ResolveCategory", 2, 1},
        {"Net.DNS.ResolveSuccessTime", -1, 0},
        {"Net.DNS.ResolveFallbackPath", -1, 0},
        {"Net.DNS.JobAttemptedHttps", -1, 0}}},
      {"missing.test", false, {ERR_NAME_NOT_RESOLVED, {}},
       {{"Net.DNS.ResolveCategory", 1, 1},
        {"Net.DNS.ResolveFailureTime", -1, 1},
        {"Net.DNS.SystemTask.FailureTime", -1, 1},
        {"Net.DNS.ResolveError.Fast", -ERR_NAME_NOT_RESOLVED, 1},
        {"Net.DNS.ResolveFallbackPath", -1, 0}}},
  };
  SetUpManager();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    // A new recorder in each round keeps the counts of earlier cases out, so the expected numbers
    // stand for one job each.
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    system_->Set(c.host, c.answer);
    ResolveOptions options;
    options.is_speculative = c.speculative;
    std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
        HostAndPort(c.host, 80), NetworkAnonymizationKey(), SourcedNetLog(),
        options);
    Result result;
    const uint64_t before = Posts();
    // Each case has a host of its own; a repeated one could be answered from the cache and never
    // reach the system task.
    ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING);
    RunReplies(before);
    ASSERT_TRUE(result.done);
    for (const Expected& e : c.expected) {
      EXPECT_EQ(e.value < 0 ? HistogramTotal(e.name)
                            : HistogramCount(e.name, e.value),
                e.count)
          << e.name << " " << e.value;
    }
  }
}

// Jobs ended by a configuration change: the running one records its error,
// the queued one, never started, only its category.
TEST_F(HostResolverManagerJobTest, AbortedJobMetrics) {
  SetUpOneSlot();
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  RunningAndQueued lookups;
  ASSERT_NO_FATAL_FAILURE(StartRunningAndQueued(&lookups));
  auto& [running, queued, running_result, queued_result] = lookups;
  // Ends both jobs with ERR_NETWORK_CHANGED before it returns, so the results are checked without
  // running the loop.
  manager_->UpdateJobsForChangedConfig();
  EXPECT_TRUE(running_result.done && queued_result.done);
  // Both requests are ordinary ones, so both jobs land in category 4, whether or not they had
  // started.
  EXPECT_EQ(HistogramCount("Net.DNS.ResolveCategory", 4), 2);
  // Two aborted jobs but one error: the queued job has no start time, and an abort without one
  // records only its category.
  EXPECT_EQ(HistogramTotal("Net.DNS.ResolveError.Fast") +
                HistogramTotal("Net.DNS.ResolveError.Slow"),
            1);
  EXPECT_EQ(HistogramCount("Net.DNS.ResolveError.Fast", -ERR_NETWORK_CHANGED),
            1);
  // Only the running job had reached a worker, so one reply is outstanding. It is taken here,
  // while the recorder and the results still exist.
  const uint64_t before = Posts();
  system_->OpenGate();
  RunReplies(before);
}

// A failure is recorded with its error whether or not the job had started
// a task: here the context goes while one job runs and another waits.
TEST_F(HostResolverManagerJobTest, FailureMetricsIncludeJobsThatNeverStarted) {
  SetUpOneSlot();
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  RunningAndQueued lookups;
  ASSERT_NO_FATAL_FAILURE(StartRunningAndQueued(&lookups));
  auto& [running, queued, running_result, queued_result] = lookups;
  // Shutting the context down completes both requests synchronously with ERR_CONTEXT_SHUT_DOWN.
  resolver_->OnShutdown();
  ASSERT_TRUE(running_result.done && queued_result.done);
  EXPECT_EQ(queued->GetResolveErrorInfo().error, ERR_CONTEXT_SHUT_DOWN);
  // That error is not one of the two counted as aborts, so both jobs are plain failures, category
  // 1. This is why the queued job records an error here, unlike in the test above.
  EXPECT_EQ(HistogramCount("Net.DNS.ResolveCategory", 1), 2);
  EXPECT_EQ(HistogramTotal("Net.DNS.ResolveFailureTime"), 1)
      << "only the started job has a duration";
  // No time passed on the test clock: both are fast.
  EXPECT_EQ(HistogramCount("Net.DNS.ResolveError.Fast", -ERR_CONTEXT_SHUT_DOWN),
            2);
  EXPECT_EQ(HistogramTotal("Net.DNS.ResolveError.Slow"), 0);
  const uint64_t before = Posts();
  system_->OpenGate();
  RunReplies(before);
}

// An address change ends the running job with ERR_NETWORK_CHANGED, caching
// nothing; the queued one survives and runs once a slot is free.
TEST_F(HostResolverManagerJobTest, AddressChangeEndsTheRunningJobOnly) {
  SetUpOneSlot();
  system_->Set("running.test", {OK, {Ep("192.0.2.1")}});
  system_->Set("queued.test", {OK, {Ep("192.0.2.2")}});
  RunningAndQueued lookups;
  ASSERT_NO_FATAL_FAILURE(StartRunningAndQueued(&lookups));
  auto& [running, queued, running_result, queued_result] = lookups;

  // Read while the gate is still closed, so that no reply to come is missed in the loop below.
  const uint64_t before = Posts();
  manager_->OnIPAddressChanged();
  ASSERT_TRUE(running_result.done);
  // The callback sees the general error; the real cause, ERR_NETWORK_CHANGED, is kept in the error
  // info.
  EXPECT_EQ(running_result.rv, ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(running->GetResolveErrorInfo().error, ERR_NETWORK_CHANGED);
  // The address change leaves this job in the map, still waiting for the slot that the aborted one
  // gives up.
  EXPECT_FALSE(queued_result.done);
  EXPECT_EQ(manager_->job_map().size(), 1u);

  // Replies come from workers in no fixed order (the aborted job's, the
  // new loopback-only check's, the queued job's): take them until the
  // queued job is done.
  system_->OpenGate();
  // Each turn asks for one post more than the last: with 10 posts before, the targets are 11, 12,
  // 13 and so on, until the queued job is done. Asking for a fixed number would depend on the
  // order in which the workers finish.
  for (uint64_t seen = before; !queued_result.done;) {
    RunReplies(seen++);
  }
  EXPECT_EQ(queued_result.rv, OK);
  // Looks up the aborted host again; a cached answer from the first lookup would make Start return
  // OK at once.
  std::unique_ptr<HostResolveRequest> again = Request("running.test");
  Result again_result;
  const uint64_t again_before = Posts();
  EXPECT_EQ(again->Start(Record(&again_result)), ERR_IO_PENDING)
      << "the aborted answer was cached";
  for (uint64_t seen = again_before; !again_result.done;) {
    RunReplies(seen++);
  }
  EXPECT_EQ(again_result.rv, OK);
}

// A job still waiting for the system resolver completes from a hosts
// table that a new configuration brought, as a local answer.
TEST_F(HostResolverManagerJobTest, RunningJobIsServedFromANewHostsTable) {
  SetUpManager();
  // Keeps the system resolver from answering first, so the hosts table is the only thing that can
  // complete the request.
  system_->CloseGate();
  std::unique_ptr<HostResolveRequest> request = Request("hosted.test");
  Result result;
  ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING);
  // The first call is the control: the fake client has no configuration yet, so the job must go on
  // waiting.
  manager_->TryServingAllJobsFromHosts();
  EXPECT_FALSE(result.done) << "no configuration, no hosts table";

  DnsConfig config;
  // The table is keyed by name and address family, so this entry answers IPv4 only.
  config.hosts[{"hosted.test", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 9);
  // The manager hands out the client through its base type; SetConfig is used on the fake one. The
  // test then calls TryServingAllJobsFromHosts itself, which completes the request before it
  // returns.
  static_cast<test::FakeDnsClient*>(manager_->dns_client())->SetConfig(config);
  manager_->TryServingAllJobsFromHosts();
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.rv, OK);
  EXPECT_EQ(request->GetAddressResults().endpoints(),
            std::vector<IPEndPoint>{Ep("192.0.2.9", 80)});
  // The source is kLocal although a system task was running: the details name where the answer
  // came from, not what the job had tried.
  EXPECT_EQ(request->GetResolutionDetails()->source, ResolutionDetails::kLocal);
  EXPECT_TRUE(manager_->job_map().empty());
  EXPECT_EQ(manager_->dispatcher()->num_running_jobs(), 0u);

  // The system resolver's late reply changes nothing.
  const uint64_t before = Posts();
  // By now the job is gone and its slot is free, yet the worker is still held. Its reply, which
  // would be a failure because the host is unscripted, must not touch the finished request.
  system_->OpenGate();
  RunReplies(before);
  EXPECT_EQ(request->GetAddressResults().endpoints(),
            std::vector<IPEndPoint>{Ep("192.0.2.9", 80)});
}

// With one running slot, 100 jobs may wait; one more evicts the oldest of
// the lowest priority.
TEST_F(HostResolverManagerJobTest, QueueOverflowEvictsTheOldestLowestJob) {
  HostResolverManagerOptions options;
  options.max_concurrent_resolves = 1;
  SetUpManager(options);
  ASSERT_EQ(manager_->max_queued_jobs(), 100u);
  system_->CloseGate();
  std::vector<std::unique_ptr<HostResolveRequest>> requests;
  // 102 is one running job, 100 waiting ones and one too many. Sized up front because the
  // callbacks point at the elements.
  std::vector<Result> results(102);
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string host = "h" + std::to_string(i) + ".test";
    system_->Set(host, {OK, {Ep("192.0.2.9")}});
    // The first queued job is raised above the rest: it must survive.
    const NetRequestPriority priority =
        i == 1 ? NetRequestPriority::HIGHEST : NetRequestPriority::LOWEST;
    requests.push_back(Request(host.c_str(), priority));
    // The last Start is pending like the others: the overflow costs an older job its place, not
    // the newcomer.
    ASSERT_EQ(requests.back()->Start(Record(&results[i])), ERR_IO_PENDING);
  }
  // 101 jobs have been queued behind the running one and one of them evicted, which brings the
  // queue back to its limit.
  EXPECT_EQ(manager_->dispatcher()->num_queued_jobs(), 100u);
  env_.RunUntilIdle();
  // Request 2 was the oldest job of the lowest priority.
  ASSERT_TRUE(results[2].done);
  EXPECT_EQ(requests[2]->GetResolveErrorInfo().error,
            ERR_HOST_RESOLVER_QUEUE_TOO_LARGE);
  // Request 0 runs, request 1 is protected by its priority, and the rest are younger than request
  // 2, so nobody else may have been touched.
  for (size_t i = 0; i < results.size(); ++i) {
    if (i != 2) {
      EXPECT_FALSE(results[i].done) << i;
    }
  }
  // The running job ends, and the raised one runs next.
  const uint64_t before = Posts();
  // Later calls pass the open gate too, but with one slot the jobs still run one after another, so
  // the completion order shows the dispatcher's choice.
  system_->OpenGate();
  RunReplies(before);
  // Second, because the eviction of request 2 was the first completion.
  EXPECT_EQ(results[0].order, 2);
  // The raised job starts only when the first reply has run, so its reply is the second post after
  // `before`.
  RunReplies(before, 2);
  EXPECT_EQ(results[1].order, 3) << "the raised job runs before older ones";
}

// Priority changes of requests already attached to queued jobs move those
// jobs in the dispatcher's queue: a raise and the matching lowering leave
// the job where it was, a raise alone moves it ahead.
TEST_F(HostResolverManagerJobTest, PriorityChangesOfAttachedRequestsReorderJobs) {
  HostResolverManagerOptions options;
  options.max_concurrent_resolves = 1;
  SetUpManager(options);
  system_->CloseGate();
  std::vector<std::unique_ptr<HostResolveRequest>> requests;
  // One result for each request; fixed in size because the callbacks hold pointers to the
  // elements.
  std::vector<Result> results(4);
  // One running job, then "b" (two requests) and "c" waiting, all LOWEST.
  for (const char* host : {"a.test", "b.test", "b.test", "c.test"}) {
    system_->Set(host, {OK, {Ep("192.0.2.9")}});
    requests.push_back(Request(host));
    // The request has just been appended, so size() - 1 is its own index.
    ASSERT_EQ(requests.back()->Start(Record(&results[requests.size() - 1])),
              ERR_IO_PENDING);
  }
  // Four requests but three keys: "a" holds the slot, and the two requests for "b" share one
  // queued job next to that of "c".
  ASSERT_EQ(manager_->dispatcher()->num_queued_jobs(), 2u);
  // If the lowering that follows were lost, "b" would stay at HIGHEST and run before "c" at
  // MEDIUM. The order checked at the end, a, c, b, b, therefore covers both directions.
  requests[1]->ChangeRequestPriority(NetRequestPriority::HIGHEST);
  requests[1]->ChangeRequestPriority(NetRequestPriority::LOWEST);
  requests[3]->ChangeRequestPriority(NetRequestPriority::MEDIUM);
  const uint64_t before = Posts();
  system_->OpenGate();
  // Each job's reply comes only after the one before it ran.
  for (uint64_t replies = 1; replies <= 3; ++replies) {
    // The replies must be taken step by step. Running one frees the slot for the next job, so
    // waiting for all three posts at once would never end.
    RunReplies(before, replies);
  }
  for (const Result& result : results) EXPECT_EQ(result.rv, OK);
  EXPECT_EQ(results[0].order, 1);
  EXPECT_EQ(results[3].order, 2) << "the raised job runs next";
  // Both requests for "b" complete from one reply, in the order in which they were attached.
  EXPECT_EQ(results[1].order, 3);
  EXPECT_EQ(results[2].order, 4);
}

TEST_F(HostResolverManagerJobTest, AbortingARunningJobReportsTheError) {
  SetUpManager();
  system_->CloseGate();
  std::unique_ptr<HostResolveRequest> request = Request("host.test");
  Result result;
  ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING);
  ASSERT_EQ(manager_->job_map().size(), 1u);
  // The map holds jobs through their base type; the cast reaches the concrete class the default
  // factory makes.
  auto* job = static_cast<HostResolverManagerJobImpl*>(
      manager_->job_map().begin()->second.get());
  EXPECT_TRUE(job->is_running());
  // Completes the request before it returns. The pointer must not be used after this, since the
  // job has left the map that held it.
  job->Abort();
  ASSERT_TRUE(result.done);
  EXPECT_EQ(request->GetResolveErrorInfo().error, ERR_NETWORK_CHANGED);
  EXPECT_TRUE(manager_->job_map().empty());
}

// A DNS transaction the test answers by hand.
class HandAnsweredTransaction final : public DnsTransaction {
 public:
  HandAnsweredTransaction(std::string hostname, uint16_t qtype)
      : hostname_(std::move(hostname)), qtype_(qtype) {}
  const std::string& GetHostname() const override { return hostname_; }
  uint16_t GetType() const override { return qtype_; }
  // Sends nothing and only keeps the callback, so the query stays open until the test calls Answer
  // or Fail. Both need Start to have run first.
  void Start(ResponseCallback callback) override {
    callback_ = std::move(callback);
  }
  void SetRequestPriority(NetRequestPriority) override {}
  std::optional<DohConnectionInfo> GetDohConnectionInfo() const override {
    return connection_info;
  }
  bool started() const { return !callback_.is_null(); }
  // One address record for the queried name; the transaction may be gone
  // afterwards.
  void Answer(std::vector<uint8_t> address) {
    // The record repeats the queried name and type, so the caller has to supply matching bytes: 4
    // for type 1, 16 for type 28.
    DnsResourceRecord record;
    record.name = hostname_;
    record.type = qtype_;
    record.klass = kDnsClassIN;
    record.ttl = 300;
    record.SetOwnedRdata(std::move(address));
    std::optional<DnsQuery> query(
        std::in_place, 0, DottedToDnsName(hostname_, false).value(), qtype_);
    // Kept in a member because the callback receives a pointer to it; the response lives as long
    // as the transaction does.
    response_.emplace(0, false, std::vector<DnsResourceRecord>{record},
                      std::vector<DnsResourceRecord>(),
                      std::vector<DnsResourceRecord>(), query, 0,
                      /*validate_records=*/false,
                      /*validate_names_as_internet_hostnames=*/false);
    // Has to be the last statement: the callback may destroy this transaction, and no member may
    // be used after that.
    std::move(callback_).Run(OK, &*response_);
  }
  // A failure without a response; the transaction may be gone afterwards.
  void Fail(int error) { std::move(callback_).Run(error, nullptr); }

 private:
  const std::string hostname_;
  const uint16_t qtype_;
  ResponseCallback callback_;

 public:
  // Public so that a test can set it on one chosen transaction before answering it; left empty, no
  // connection is reported.
  std::optional<DohConnectionInfo> connection_info;

 private:
  std::optional<DnsResponse> response_;
};

class HandAnsweredFactory final : public DnsTransactionFactory {
 public:
  std::unique_ptr<DnsTransaction> CreateTransaction(
      std::string hostname, uint16_t qtype, const SourcedNetLog&,
      DnsTransactionKind, SecureDnsMode, ResolveContext*, bool) override {
    // The caller owns the transaction and the map gets a bare pointer. A second query of the same
    // type replaces the first entry, and an entry dangles once its transaction is destroyed.
    auto transaction =
        std::make_unique<HandAnsweredTransaction>(std::move(hostname), qtype);
    (*made)[qtype] = transaction.get();
    return transaction;
  }
  std::unique_ptr<DnsProbeRunner> CreateDohProbeRunner(
      ResolveContext*) override {
    return nullptr;
  }
  SecureDnsMode SessionSecureDnsMode() const override {
    return SecureDnsMode::kOff;
  }
  // Belongs to the test and must be set before the first transaction is created, as
  // CreateTransaction writes through it unconditionally.
  std::map<uint16_t, HandAnsweredTransaction*>* made = nullptr;
};

// Keeps the order, answering on the next run of the loop.
class KeepingSorter final : public AddressSorter {
 public:
  // Because the callback is posted, each hand-given answer in the tests is followed by a run of
  // the loop.
  void Sort(const std::vector<IPEndPoint>& endpoints,
            CallbackType callback) const override {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback), true, endpoints));
  }
};

// With HappyEyeballsV3 on, a service-endpoint request sees the IPv4
// endpoint once the resolution delay for AAAA has run out, hears of each
// change, and gets both families when the job ends.
TEST_F(HostResolverManagerJobTest, PartialAnswersReachServiceEndpointRequests) {
  class Delegate final : public ServiceEndpointRequest::Delegate {
   public:
    void OnServiceEndpointsUpdated() override { ++updates; }
    void OnServiceEndpointRequestFinished(int rv) override {
      finished.push_back(rv);
    }
    // A plain count, because the test checks how many times and at what moment the news arrives.
    int updates = 0;
    std::vector<int> finished;
  };
  ScopedDnsFeatureForTesting happy_eyeballs(kHappyEyeballsV3, true);
  std::map<uint16_t, HandAnsweredTransaction*> made;
  auto client = std::make_unique<test::FakeDnsClient>();
  DnsConfig config;
  // A name server in the configuration, together with the insecure client option below, is what
  // gives the job a DNS task instead of the system one.
  config.nameservers.push_back(Ep("127.0.0.1", 53));
  client->SetConfig(config);
  auto factory = std::make_unique<HandAnsweredFactory>();
  factory->made = &made;
  client->SetTransactionFactory(std::move(factory));
  client->SetAddressSorter(std::make_unique<KeepingSorter>());
  HostResolverManagerOptions options;
  options.insecure_dns_client_enabled = true;
  SetUpManager(options, std::move(client));
  ASSERT_TRUE(manager_->IsHappyEyeballsV3Enabled());

  Delegate delegate;
  std::unique_ptr<ServiceEndpointRequest> request =
      resolver_->CreateServiceEndpointRequest(
          ResolveTarget(HostAndPort("dual.test", 443)),
          NetworkAnonymizationKey(), SourcedNetLog(), ResolveOptions());
  ASSERT_EQ(request->Start(&delegate), ERR_IO_PENDING);
  // Lets the job get as far as creating its transactions; after this the map holds the A query
  // under 1 and the AAAA query under 28.
  env_.RunUntilIdle();
  ASSERT_TRUE(made.count(1) && made.count(28));
  EXPECT_EQ(request->DebugString().find("rm=true") != std::string::npos, true)
      << request->DebugString();

  // The A answer alone waits for AAAA.
  made[1]->Answer({192, 0, 2, 7});
  env_.RunUntilIdle();
  EXPECT_TRUE(request->GetEndpointResults().empty());
  EXPECT_EQ(delegate.updates, 0);
  // Brackets the delay from both sides: nothing at 49 ms, exactly one update at 49 + 1 = 50 ms.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(49));
  EXPECT_EQ(delegate.updates, 0);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(delegate.updates, 1);
  ASSERT_EQ(request->GetEndpointResults().size(), 1u);
  EXPECT_EQ(request->GetEndpointResults()[0].ipv4_endpoints,
            std::vector<IPEndPoint>{Ep("192.0.2.7", 443)});
  EXPECT_TRUE(request->GetEndpointResults()[0].ipv6_endpoints.empty());
  // The update is only a preview. The request finishes when the AAAA query has been answered too.
  EXPECT_TRUE(delegate.finished.empty());

  // Only the second query reports its connection; the job's details carry
  // the first one reported.
  made[28]->connection_info = DohConnectionInfo{1, 2};
  std::vector<uint8_t> v6(16, 0);
  // The bytes of 2001:db8::7; those not set here stay 0.
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 7;
  made[28]->Answer(v6);
  env_.RunUntilIdle();
  // No time passes between the AAAA answer and the end of the job: with both families in, there is
  // nothing left to wait for.
  EXPECT_EQ(delegate.finished, std::vector<int>{OK});
  ASSERT_EQ(request->GetEndpointResults().size(), 1u);
  EXPECT_EQ(request->GetEndpointResults()[0].ipv6_endpoints,
            std::vector<IPEndPoint>{Ep("2001:db8::7", 443)});
  EXPECT_EQ(request->GetEndpointResults()[0].ipv4_endpoints,
            std::vector<IPEndPoint>{Ep("192.0.2.7", 443)});
  ASSERT_TRUE(request->GetResolutionDetails());
  // The two numbers reported for the connection are packed into one value, the first in the upper
  // 32 bits and the second in the lower: 1 * 2^32 + 2 = 4294967298.
  EXPECT_EQ(request->GetResolutionDetails()->dns_transaction_value,
            std::optional<uint64_t>(uint64_t{1} << 32 | 2));
}

// A DNS client in automatic secure mode, with one classic and one DoH
// server, whose transactions the test answers by hand; `made` holds the
// latest transaction of each query type.
std::unique_ptr<test::FakeDnsClient> AutomaticSecureClient(
    std::map<uint16_t, HandAnsweredTransaction*>* made) {
  // Having a DoH server and kAutomatic at once gives a job both kinds of DNS task, the secure one
  // first. The factory keeps the map pointer, so the map has to live as long as transactions can
  // still be created.
  auto client = std::make_unique<test::FakeDnsClient>();
  DnsConfig config;
  config.nameservers.push_back(Ep("127.0.0.1", 53));
  config.doh_config =
      DohConfig({*DohServerConfig::FromStrings("https://doh.test/dns-query")});
  config.secure_dns_mode = SecureDnsMode::kAutomatic;
  client->SetConfig(config);
  auto factory = std::make_unique<HandAnsweredFactory>();
  factory->made = made;
  client->SetTransactionFactory(std::move(factory));
  client->SetAddressSorter(std::make_unique<KeepingSorter>());
  return client;
}

// In automatic secure mode a failed secure DNS task is followed by the
// insecure cache lookup; its hit completes the request with the entry and
// the staleness the lookup reported, as a request's own cache hit would.
TEST_F(HostResolverManagerJobTest, InsecureCacheHitAfterSecureFailureKeepsStaleness) {
  std::map<uint16_t, HandAnsweredTransaction*> made;
  HostResolverManagerOptions options;
  options.insecure_dns_client_enabled = true;
  SetUpManager(options, AutomaticSecureClient(&made));

  std::unique_ptr<HostResolveRequest> request = Request("host.test");
  Result result;
  ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING);
  env_.RunUntilIdle();
  ASSERT_EQ(manager_->job_map().size(), 1u);
  ASSERT_TRUE(made.count(1) && made.count(28)) << "the secure queries run";
  // An insecure answer arrives in the cache while the secure queries run.
  const HostCacheKey insecure_key =
      manager_->job_map().begin()->first.ToCacheKey(/*secure=*/false);
  // Stored only now, with the secure queries already out, so it is the job's own later lookup that
  // has to find it. The key comes from the running job, which makes it match except for being the
  // insecure variant.
  const HostCacheEntry entry(OK, {Ep("192.0.2.5")}, {},
                             HostCacheEntrySource::kDns);
  context_->host_cache()->Set(insecure_key, entry, env_.NowTicks(),
                              Seconds::FromSeconds(60));
  // Nothing has looked this entry up for the request yet, so there is no staleness to report.
  EXPECT_FALSE(request->GetStaleInfo());

  // One failed query is enough to end the secure task; the AAAA query is left unanswered.
  made[1]->Fail(ERR_CONNECTION_REFUSED);
  env_.RunUntilIdle();
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.rv, OK);
  EXPECT_EQ(request->GetAddressResults().endpoints(),
            std::vector<IPEndPoint>{Ep("192.0.2.5", 80)});
  EXPECT_EQ(request->GetResolutionDetails()->source,
            ResolutionDetails::kHostCache);
  ASSERT_TRUE(request->GetStaleInfo());
  EXPECT_FALSE(request->GetStaleInfo()->is_stale());
  // The entry still has its full 60 s, yet the expected value is -1 s: for a fresh hit expired_by
  // is a negative marker and not the time left.
  EXPECT_EQ(request->GetStaleInfo()->expired_by, Seconds::FromSeconds(-1));
}

// The duration in a DNS answer's details is the insecure task's own, not
// the job's: the secure task that failed first took 5 s of the 7.
TEST_F(HostResolverManagerJobTest, DnsAnswerDurationIsItsTasksOwn) {
  std::map<uint16_t, HandAnsweredTransaction*> made;
  HostResolverManagerOptions options;
  options.insecure_dns_client_enabled = true;
  SetUpManager(options, AutomaticSecureClient(&made));

  std::unique_ptr<HostResolveRequest> request = Request("host.test");
  Result result;
  ASSERT_EQ(request->Start(Record(&result)), ERR_IO_PENDING);
  env_.RunUntilIdle();
  ASSERT_TRUE(made.count(1) && made.count(28)) << "the secure queries run";
  // Saved before the map is cleared. Clearing drops only the pointers, so entries that appear
  // afterwards must belong to the insecure task.
  HandAnsweredTransaction* const secure_a = made[1];
  // These 5 s belong to the secure task, which then fails and must not be charged to the one that
  // answers.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  made.clear();
  secure_a->Fail(ERR_CONNECTION_REFUSED);
  env_.RunUntilIdle();
  ASSERT_FALSE(result.done);
  ASSERT_TRUE(made.count(1)) << "the insecure task follows";
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  made[1]->Answer({192, 0, 2, 9});
  env_.RunUntilIdle();
  // Does not assume that the A answer alone completes the job: if the request is still open and an
  // AAAA query was made, that one is answered too, with no more time passing.
  if (!result.done && made.count(28)) {
    std::vector<uint8_t> v6(16, 0);
    v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 9;
    made[28]->Answer(v6);
    env_.RunUntilIdle();
  }
  ASSERT_TRUE(result.done);
  ASSERT_EQ(result.rv, OK);
  const std::optional<ResolutionDetails> details =
      request->GetResolutionDetails();
  ASSERT_TRUE(details);
  EXPECT_EQ(details->source, ResolutionDetails::kInsecureDns);
  EXPECT_TRUE(details->has_resolve_duration);
  // The job took 5 + 2 = 7 s in all, but the insecure task that gave the answer ran for 2 of them.
  EXPECT_EQ(details->resolve_duration, base::TimeDelta::FromSeconds(2));
}

// Both kinds of request are logged on the job's own source when they
// attach, with the job's highest priority after the attachment.
TEST_F(HostResolverManagerJobTest, EveryRequestKindIsLoggedOnTheJobAsItAttaches) {
  class Delegate final : public ServiceEndpointRequest::Delegate {
   public:
    void OnServiceEndpointsUpdated() override {}
    void OnServiceEndpointRequestFinished(int rv) override {
      finished.push_back(rv);
    }
    std::vector<int> finished;
  };
  SetUpManager();
  system_->Set("host.test", {OK, {Ep("192.0.2.1")}});
  NetLog log;
  test::RecordingNetLogObserver observer;
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  // Each request gets a log source with an id of its own, which is how the entries are matched to
  // requests below.
  const SourcedNetLog endpoints_log =
      SourcedNetLog::Make(&log, NetLogSourceType::NONE);
  const SourcedNetLog plain_log =
      SourcedNetLog::Make(&log, NetLogSourceType::NONE);
  // The service-endpoint request attaches first with MEDIUM, and the plain one then joins with the
  // default priority. The job's highest is MEDIUM both times, so that is what both entries must
  // say.
  ResolveOptions medium;
  medium.initial_priority = NetRequestPriority::MEDIUM;
  Delegate delegate;
  std::unique_ptr<ServiceEndpointRequest> endpoints =
      resolver_->CreateServiceEndpointRequest(
          ResolveTarget(HostAndPort("host.test", 80)), NetworkAnonymizationKey(),
          endpoints_log, medium);
  std::unique_ptr<HostResolveRequest> plain = resolver_->CreateRequest(
      HostAndPort("host.test", 80), NetworkAnonymizationKey(), plain_log,
      ResolveOptions());
  Result plain_result;
  const uint64_t before = Posts();
  ASSERT_EQ(endpoints->Start(&delegate), ERR_IO_PENDING);
  ASSERT_EQ(plain->Start(Record(&plain_result)), ERR_IO_PENDING);
  RunReplies(before);
  EXPECT_EQ(delegate.finished, std::vector<int>{OK});
  EXPECT_EQ(plain_result.rv, OK);

  const std::vector<const test::RecordingNetLogObserver::Entry*> attached =
      observer.Find(NetLogEventType::HOST_RESOLVER_MANAGER_JOB_REQUEST_ATTACH);
  // One entry for each request, in the order of attachment, so index 0 is the service-endpoint
  // request and index 1 the plain one.
  ASSERT_EQ(attached.size(), 2u);
  const uint32_t expected_sources[] = {endpoints_log.source().id,
                                       plain_log.source().id};
  for (size_t i = 0; i < attached.size(); ++i) {
    SCOPED_TRACE(i);
    // The entry sits on the job's source and names the request through this dependency, so the id
    // found in it must be the request's.
    const base::DictValue* dependency =
        base::DictFindDict(attached[i]->params, "source_dependency");
    ASSERT_TRUE(dependency);
    EXPECT_EQ(base::DictFindInt(*dependency, "id"),
              static_cast<int32_t>(expected_sources[i]));
    const std::string* priority =
        base::DictFindString(attached[i]->params, "priority");
    ASSERT_TRUE(priority);
    EXPECT_EQ(*priority, "MEDIUM") << "the job's highest, not the request's";
    EXPECT_NE(attached[i]->source_id, expected_sources[i])
        << "logged on the job's source";
  }
  EXPECT_EQ(observer.Find(NetLogEventType::HOST_RESOLVER_MANAGER_JOB_ATTACH)
                .size(),
            2u);
  // Taken off before the function ends, since the observer, declared after the log, is destroyed
  // before it.
  log.RemoveObserver(&observer);
}

}  // namespace
}  // namespace net
