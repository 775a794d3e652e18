/*
 * Drives the system lookup task with a scripted resolver procedure, so that retries, late replies,
 * failures and cancellation play out in a fixed order. The procedure runs on real thread-pool
 * workers, while timers and replies run on the mocked environment's clock, so the tests line the
 * two up by counting posts and holding calls at gates. Results come back through a recorded
 * callback, and the log observer shows what the task reported. The later tests need no task: they
 * check the conversion into internal results, the blocking system call with a scripted address
 * lookup, and the log parameters of a failed attempt.
 */
#include "net/dns/host_resolver_system_task.h"

#include <netdb.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_features.h"
#include "net/dns/fake_addr_info_getter.h"
#include "net/dns/host_resolver_cache.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using Seconds = base::TimeDelta;

IPEndPoint Ep(uint8_t last) { return IPEndPoint(IPAddress(192, 0, 2, last), 0); }

// A scripted resolver: call i (from 1) waits for its gate when it has one,
// then answers with its script entry.
class ScriptedResolver {
 public:
  struct Answer {
    int error = OK;
    std::vector<IPEndPoint> addresses;
    bool gated = false;
  };

  // Makes one gate per script entry, gated or not, so a call's index serves both containers. The
  // events are built in place in a deque, which does not relocate its elements when it grows at
  // the end.
  explicit ScriptedResolver(std::vector<Answer> answers)
      : answers_(std::move(answers)) {
    for (size_t i = 0; i < answers_.size(); ++i) gates_.emplace_back();
  }

  // The procedure keeps the resolver alive: a worker may still run it after
  // the test is done with the task.
  static HostResolverSystemTask::ResolverProc Proc(
      std::shared_ptr<ScriptedResolver> self) {
    return base::BindReusable(
        [](std::shared_ptr<ScriptedResolver> self, const std::string&,
           AddressFamily, SystemResolveFlags, EndpointList* addresses,
           int* os_error,
           NetworkHandle) { return self->Resolve(addresses, os_error); },
        std::move(self));
  }

  // `call` counts from 1, as in the class comment, so OpenGate(1) signals gates_[0]. Zero or a
  // number past the script's length would index out of range.
  void OpenGate(size_t call) { gates_[call - 1].Signal(); }
  // Signalling a gate that no call waits at is harmless here, so the fixture can do this without
  // knowing which calls are blocked.
  void OpenAllGates() {
    for (auto& gate : gates_) gate.Signal();
  }
  int calls() const {
    // Workers advance the counter on their own threads, so even a plain read takes the lock.
    base::AutoLock hold(lock_);
    return calls_;
  }
  // Blocks until `count` calls have begun, so that the script entry each
  // attempt gets does not depend on which worker runs first.
  void WaitForCalls(int count) const {
    // The count is tested again after each wake-up, because a broadcast may announce an earlier
    // call than the one waited for. Waiting gives up the lock, which is what lets Resolve() enter
    // and count itself.
    base::AutoLock hold(lock_);
    while (calls_ < count) called_.Wait();
  }

 private:
  int Resolve(EndpointList* addresses, int* os_error) {
    // The index is claimed under the lock, but the gate wait below happens outside it. Holding the
    // lock while blocked would stop later attempts from starting and would hang WaitForCalls().
    size_t call;
    {
      base::AutoLock hold(lock_);
      // The post-increment hands out indexes from 0: the first call gets entry 0 and leaves calls_
      // at 1.
      call = static_cast<size_t>(calls_++);
      called_.Broadcast();
    }
    // A call beyond the script fails at once and leaves `os_error` untouched, but it has already
    // been counted, so calls() still shows it.
    if (call >= answers_.size()) return ERR_UNEXPECTED;
    // answers_ is const after construction, so workers read it without the lock.
    if (answers_[call].gated) gates_[call].Wait();
    for (const IPEndPoint& endpoint : answers_[call].addresses) {
      addresses->push_back(endpoint);
    }
    *os_error = answers_[call].error == OK ? 0 : EAI_NONAME;
    return answers_[call].error;
  }

  const std::vector<Answer> answers_;
  std::deque<base::WaitableEvent> gates_;
  mutable base::Lock lock_;
  // Bound to lock_, and therefore declared after it: the lock is constructed first and destroyed
  // last.
  mutable base::ConditionVariable called_{&lock_};
  int calls_ = 0;  // Guarded by lock_.
};

// What the task's callback delivered. `done` tells a finished lookup from one still pending, since
// the default `error` is OK as well.
struct Outcome {
  bool done = false;
  EndpointList results;
  int os_error = 0;
  int error = OK;
};

// The callback keeps a bare pointer, so the Outcome must outlive the task. The tests see to it by
// declaring the Outcome before the task.
HostResolverSystemTask::SystemTaskResultsCallback Record(Outcome* outcome) {
  return base::BindSingleUse(
      [](Outcome* outcome, const EndpointList& results, int os_error,
         int error) {
        EXPECT_FALSE(outcome->done) << "the callback runs once";
        outcome->done = true;
        outcome->results = results;
        outcome->os_error = os_error;
        outcome->error = error;
      },
      outcome);
}

// Owns the mocked environment, the thread pool and the log. env_ is declared first, so it is
// destroyed last, after the resolvers and the log.
class HostResolverSystemTaskTest : public testing::Test {
 protected:
  HostResolverSystemTaskTest() {
    base::ThreadPool::CreateAndStartInstance("SystemTaskTest");
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kEverything);
  }
  ~HostResolverSystemTaskTest() override {
    // Workers blocked at a gate would keep the pool from joining.
    for (const auto& resolver : resolvers_) resolver->OpenAllGates();
    base::ThreadPool::SetInstance(nullptr);
    // observer_ is declared after net_log_ and so is destroyed before it; it has to be
    // unregistered while both exist.
    net_log_.RemoveObserver(&observer_);
  }

  // The raw pointer stays valid for the whole test: resolvers_ holds the object by shared_ptr, so
  // growth of the vector moves only the pointers.
  ScriptedResolver* Resolver(std::vector<ScriptedResolver::Answer> answers) {
    resolvers_.push_back(std::make_shared<ScriptedResolver>(std::move(answers)));
    return resolvers_.back().get();
  }

  // Builds a task for "host.test" on the mocked clocks, so retries come due only when a test
  // advances time. The raw resolver pointer is turned back into its shared owner through Find(),
  // because the procedure has to share ownership with the workers.
  std::unique_ptr<HostResolverSystemTask> MakeTask(
      ScriptedResolver* resolver, uint64_t max_retries =
                                      HostResolverSystemTask::Params::kDefaultRetryAttempts,
      AddressFamily family = ADDRESS_FAMILY_UNSPECIFIED,
      std::optional<HostResolverSystemTask::CacheParams> cache = std::nullopt) {
    return HostResolverSystemTask::Create(
        "host.test", family, 0,
        HostResolverSystemTask::Params(ScriptedResolver::Proc(Find(resolver)),
                                       max_retries),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
        kInvalidNetworkHandle, std::move(cache), env_.GetMockTickClock(),
        env_.GetMockClock());
  }

  // Waits for the reply of the attempt that was just let go, then runs it.
  void RunReply(uint64_t posts_before) {
    // A worker finishes in real time, which advancing the mocked clock does not wait for. Hence
    // the wait for one post more than `posts_before`; a caller that also expects a retry timer in
    // between passes its count plus one.
    env_.WaitForPostCount(posts_before + 1);
    env_.RunUntilIdle();
  }

  std::shared_ptr<ScriptedResolver> Find(ScriptedResolver* resolver) {
    for (const auto& owned : resolvers_) {
      if (owned.get() == resolver) return owned;
    }
    // This records a failure without leaving the function, so the null return below is still
    // reached.
    ADD_FAILURE() << "unknown resolver";
    return nullptr;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  std::vector<std::shared_ptr<ScriptedResolver>> resolvers_;
};

// Each gap is double the one before, and the start times are their running sums: 6, 6+12=18,
// 18+24=42, 42+48=90.
TEST_F(HostResolverSystemTaskTest, AttemptsStartOnTheGrowingSchedule) {
  // All entries are gated so that no answer ends the task early. There is one entry more than the
  // five attempts expected, so an unwanted sixth would block like the others instead of failing
  // for lack of a script entry.
  ScriptedResolver& resolver = *Resolver(std::vector<ScriptedResolver::Answer>(
      6, ScriptedResolver::Answer{OK, {Ep(1)}, /*gated=*/true}));
  Outcome outcome;
  auto task = MakeTask(&resolver);
  task->Start(Record(&outcome));
  // Attempts start at 0, 6, 18, 42 and 90 s; the fifth schedules nothing.
  for (int64_t gap : {6, 12, 24, 48}) {
    EXPECT_EQ(env_.NextPendingTaskDelay(), Seconds::FromSeconds(gap));
    env_.FastForwardBy(Seconds::FromSeconds(gap));
  }
  // Max stands for an empty queue: with every call held at its gate, neither a timer nor a reply
  // is pending.
  EXPECT_EQ(env_.NextPendingTaskDelay(), Seconds::Max());
  // Starts are counted from the log and not from calls(), which depends on how soon the workers
  // get to run.
  EXPECT_EQ(observer_.Find(NetLogEventType::HOST_RESOLVER_MANAGER_ATTEMPT_STARTED)
                .size(),
            5u);
  EXPECT_FALSE(outcome.done);
}

TEST_F(HostResolverSystemTaskTest, NoRetriesWhenTheLimitIsZero) {
  // The gate matters here: an ungated call could post its reply, which would then be pending and
  // hide whether a retry timer exists.
  ScriptedResolver& resolver = *Resolver({{OK, {Ep(1)}, /*gated=*/true}});
  Outcome outcome;
  auto task = MakeTask(&resolver, /*max_retries=*/0);
  task->Start(Record(&outcome));
  EXPECT_EQ(env_.NextPendingTaskDelay(), Seconds::Max());
}

TEST_F(HostResolverSystemTaskTest, TheFirstAnswerWinsAndLateRepliesAreIgnored) {
  // Two different addresses, so the result itself tells which attempt supplied it.
  ScriptedResolver& resolver = *Resolver({{OK, {Ep(1)}, /*gated=*/true}, {OK, {Ep(2)}, false}});
  Outcome outcome;
  auto task = MakeTask(&resolver);
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  task->Start(Record(&outcome));
  resolver.WaitForCalls(1);  // Attempt 1 holds the gated entry.
  // Taken after Start(), so the first retry timer is already included. If the count is n, the
  // second timer makes it n+1 and the reply n+2, which is what RunReply(posts + 1) waits for.
  const uint64_t posts = env_.GetPostCount();
  env_.FastForwardBy(Seconds::FromSeconds(6));  // Attempt 2 starts and answers.
  // The new retry timer and attempt 2's reply.
  RunReply(posts + 1);
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.error, OK);
  EXPECT_EQ(outcome.results.endpoints(), std::vector<IPEndPoint>{Ep(2)});
  // Tracing stops before attempt 1 is let go, so its late reply cannot add to the count.
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  size_t traced = 0;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Only the begin phase is counted, so a traced scope that also records an end counts once.
    traced += event.name == "HostResolverSystemTask::OnLookupComplete" &&
              event.phase == base::trace_event::TracePhase::kBegin;
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(traced, 1u) << "the winning reply is traced";
  auto finished =
      observer_.Find(NetLogEventType::HOST_RESOLVER_MANAGER_ATTEMPT_FINISHED);
  // Attempt 1 is still held at its gate, so the only finished attempt is the second.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(base::DictFindInt(finished[0]->params, "attempt_number"), 2);

  const uint64_t before_late = env_.GetPostCount();
  resolver.OpenGate(1);
  RunReply(before_late);  // Attempt 1's reply: dropped.
  // 600 s is well past the 90 s at which the last attempt of the full schedule would start. Had
  // the late reply reached the callback, Record() would have failed on `done`.
  env_.FastForwardBy(Seconds::FromSeconds(600));  // No retry is left either.
  EXPECT_EQ(resolver.calls(), 2);
}

TEST_F(HostResolverSystemTaskTest, EmptyAnswersAndFailures) {
  {
    // A lookup that succeeds without any address is reported as a name that was not resolved, not
    // as OK with an empty list.
    ScriptedResolver& resolver = *Resolver({{OK, {}, false}});
    Outcome outcome;
    auto task = MakeTask(&resolver);
    // Read before Start(), so both the retry timer and the reply lie ahead of it.
    const uint64_t posts = env_.GetPostCount();
    task->Start(Record(&outcome));
    RunReply(posts + 1);  // The retry timer, then the reply.
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, ERR_NAME_NOT_RESOLVED);
  }
  {
    ScriptedResolver& resolver = *Resolver({{ERR_NAME_NOT_RESOLVED, {}, false}});
    Outcome outcome;
    auto task = MakeTask(&resolver);
    const uint64_t posts = env_.GetPostCount();
    task->Start(Record(&outcome));
    RunReply(posts + 1);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, ERR_NAME_NOT_RESOLVED);
    EXPECT_EQ(outcome.os_error, EAI_NONAME);
    // The observer also holds the end event of the task in the block above, so the latest one is
    // taken with back().
    auto end = observer_.Find(NetLogEventType::HOST_RESOLVER_SYSTEM_TASK,
                              NetLogEventPhase::END);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(base::DictFindInt(end.back()->params, "net_error"),
              ERR_NAME_NOT_RESOLVED);
    EXPECT_EQ(base::DictFindInt(end.back()->params, "os_error"), EAI_NONAME);
    // The closing event describes the task as a whole, so it carries the two errors but no attempt
    // number.
    EXPECT_EQ(base::DictFindInt(end.back()->params, "attempt_number"),
              std::nullopt);
  }
}

TEST_F(HostResolverSystemTaskTest, DestroyingTheTaskCancelsIt) {
  ScriptedResolver& resolver = *Resolver({{OK, {Ep(1)}, /*gated=*/true}});
  Outcome outcome;
  auto task = MakeTask(&resolver);
  task->Start(Record(&outcome));
  // The worker may be blocked or may not have begun yet. Either way the bound procedure shares
  // ownership of the resolver, so the call can finish without the task.
  task.reset();
  auto end = observer_.Find(NetLogEventType::HOST_RESOLVER_SYSTEM_TASK,
                            NetLogEventPhase::END);
  ASSERT_EQ(end.size(), 1u);
  // A cancelled task still closes its log entry, but with empty parameters: there is no error to
  // report.
  EXPECT_TRUE(end[0]->params.begin() == end[0]->params.end());
  const uint64_t posts = env_.GetPostCount();
  resolver.OpenGate(1);
  // The reply is still posted after the task is gone. Running it shows that it is dropped, where
  // merely not waiting for it would prove nothing.
  RunReply(posts);
  env_.FastForwardBy(Seconds::FromSeconds(600));
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(resolver.calls(), 1);
}

TEST_F(HostResolverSystemTaskTest, AnswersReachThePerResultCacheWhenEnabled) {
  ScopedDnsFeatureForTesting cache_on(kUseHostResolverCache, true);
  // The task is given a pointer to this cache, so the cache is declared first and outlives it.
  HostResolverCache cache(100, env_.GetMockClock(), env_.GetMockTickClock());
  ScriptedResolver& resolver = *Resolver({{OK, {Ep(1)}, false}});
  Outcome outcome;
  auto task = MakeTask(&resolver,
                       HostResolverSystemTask::Params::kDefaultRetryAttempts,
                       ADDRESS_FAMILY_UNSPECIFIED,
                       HostResolverSystemTask::CacheParams{&cache, {}});
  const uint64_t posts = env_.GetPostCount();
  task->Start(Record(&outcome));
  RunReply(posts + 1);
  ASSERT_TRUE(outcome.done);
  // With no family asked for, one system lookup fills an entry for each address type. The answer
  // is IPv4 only, yet AAAA has an entry too.
  auto a = cache.LookupInternal("host.test", {}, DnsQueryType::A,
                                HostResolverSource::kSystem, false);
  auto aaaa = cache.LookupInternal("host.test", {}, DnsQueryType::AAAA,
                                   HostResolverSource::kSystem, false);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(aaaa.size(), 1u);
}

// One alias record comes per query type, both ahead of the address records. The IPv4 address then
// gives data for A, and the lack of an IPv6 one gives an error for AAAA: 2 + 2 = 4 records.
TEST(SystemResultsToInternalResultsTest, AliasesDataAndErrorsLiveAMinute) {
  EndpointList results;
  results.push_back(Ep(1));
  results.SetAliases({"canonical.test"});
  const base::WallTime now = base::WallTime::UnixEpoch();
  // The two clocks start from different values, so mixing them up would show. Here the monotonic
  // expiry is 5 µs plus 60 s, and the wall-clock one is the epoch plus 60 s.
  const base::MonotonicTime ticks = base::MonotonicTime::FromMicroseconds(5);
  auto records = SystemResultsToInternalResults(
      "host.test", {DnsQueryType::A, DnsQueryType::AAAA}, results, now, ticks);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]->type(), HostResolverInternalResult::Type::ALIAS);
  EXPECT_EQ(records[0]->domain_name(), "host.test");
  EXPECT_EQ(records[0]->AsAlias().alias_target(), "canonical.test");
  EXPECT_EQ(records[1]->type(), HostResolverInternalResult::Type::ALIAS);
  EXPECT_EQ(records[1]->query_type(), DnsQueryType::AAAA);
  EXPECT_EQ(records[2]->type(), HostResolverInternalResult::Type::DATA);
  // Data is filed under the end of the alias chain, not under the name that was asked for.
  EXPECT_EQ(records[2]->domain_name(), "canonical.test");
  EXPECT_EQ(records[2]->AsData().endpoints(), std::vector<IPEndPoint>{Ep(1)});
  EXPECT_EQ(records[3]->type(), HostResolverInternalResult::Type::ERROR);
  EXPECT_EQ(records[3]->AsError().error(), ERR_NAME_NOT_RESOLVED);
  for (const auto& record : records) {
    EXPECT_EQ(record->expiration(), ticks + base::TimeDelta::FromSeconds(60));
    EXPECT_EQ(record->timed_expiration(), now + base::TimeDelta::FromSeconds(60));
    EXPECT_EQ(record->source(), HostResolverInternalResult::Source::UNKNOWN);
  }
}

TEST(SystemHostResolverCallTest, LiteralsAndUnsupportedNetworks) {
  EndpointList addresses;
  // Starts at a value other than 0, so the check below proves that success writes it.
  int os_error = -1;
  EXPECT_EQ(SystemHostResolverCall("192.0.2.7", ADDRESS_FAMILY_IPV4,
                                   RESOLVE_FLAG_LOOPBACK_ONLY, &addresses,
                                   &os_error, kInvalidNetworkHandle),
            OK);
  EXPECT_EQ(os_error, 0);
  EXPECT_EQ(addresses.endpoints(), std::vector<IPEndPoint>{Ep(7)});

  EndpointList bound;
  EXPECT_EQ(SystemHostResolverCall("192.0.2.7", ADDRESS_FAMILY_IPV4, 0, &bound,
                                   &os_error, /*network=*/5),
            ERR_NAME_RESOLUTION_FAILED);
  // `os_error` was 0 after the first call, so this value comes from the refused network.
  EXPECT_EQ(os_error, EAI_SYSTEM);
}

// The getaddrinfo calls of one SystemHostResolverCall: the answers still to
// give, one per call, and the hints each call was made with.
struct LookupScript {
  std::deque<std::vector<std::string>> answers;
  // Copied by value at each call. The number of entries is also the number of lookups made.
  std::vector<addrinfo> hints;
};
// The getter factory is passed as a plain function pointer and can carry no state, so the script
// is reached through this global. It is set only around the call under test.
LookupScript* g_lookup_script = nullptr;

class ScriptedGetter : public test::FakeAddrInfoGetter {
 public:
  AddrInfoList getaddrinfo(const std::string& host, const addrinfo* hints,
                           int* os_error, NetworkHandle network) override {
    g_lookup_script->hints.push_back(*hints);
    return FakeAddrInfoGetter::getaddrinfo(host, hints, os_error, network);
  }
};

// Uses up one answer per getter. Once the answers run out it returns a getter with no addresses,
// and the surplus lookup still shows in the recorded hints.
std::unique_ptr<AddrInfoGetter> NextScriptedGetter() {
  auto getter = std::make_unique<ScriptedGetter>();
  if (!g_lookup_script->answers.empty()) {
    for (const std::string& text : g_lookup_script->answers.front()) {
      getter->Add(text);
    }
    g_lookup_script->answers.pop_front();
  }
  return getter;
}

// An answer of loopback addresses of one family may be an artefact of
// AI_ADDRCONFIG or of a narrowed family: the lookup is made once more
// without them, and the second answer replaces the first entirely.
TEST(SystemHostResolverCallTest, LoopbackOnlyAnswersAreAskedAgainUnfiltered) {
  struct Call {
    int family;
    bool addrconfig;
  };
  const struct Case {
    const char* name;
    AddressFamily family;
    SystemResolveFlags flags;
    std::vector<std::vector<std::string>> answers;
    std::vector<Call> calls;
    std::vector<std::string> result;
  } kCases[] = {
      {"loopback answer asked again without AI_ADDRCONFIG",
       ADDRESS_FAMILY_UNSPECIFIED, 0,
       {{"127.0.0.1"}, {"192.0.2.7", "127.0.0.1"}},
       {{AF_UNSPEC, true}, {AF_UNSPEC, false}},
       {"192.0.2.7", "127.0.0.1"}},
      {"narrowed family widened again", ADDRESS_FAMILY_IPV4,
       RESOLVE_FLAG_FAMILY_NARROWED_NO_IPV6,
       {{"127.0.0.1"}, {"::1", "127.0.0.1"}},
       {{AF_INET, true}, {AF_UNSPEC, false}},
       {"::1", "127.0.0.1"}},
      {"narrowed family on a loopback-only machine", ADDRESS_FAMILY_IPV4,
       RESOLVE_FLAG_FAMILY_NARROWED_NO_IPV6 | RESOLVE_FLAG_LOOPBACK_ONLY,
       {{"127.0.0.1"}, {"::1"}},
       {{AF_INET, false}, {AF_UNSPEC, false}},
       {"::1"}},
      {"both loopback families are a real answer",
       ADDRESS_FAMILY_UNSPECIFIED, 0,
       {{"127.0.0.1", "::1"}},
       {{AF_UNSPEC, true}},
       {"127.0.0.1", "::1"}},
      {"nothing filtered on a loopback-only machine",
       ADDRESS_FAMILY_UNSPECIFIED, RESOLVE_FLAG_LOOPBACK_ONLY,
       {{"127.0.0.1"}},
       {{AF_UNSPEC, false}},
       {"127.0.0.1"}},
      {"an asked-for family without AI_ADDRCONFIG stays",
       ADDRESS_FAMILY_IPV4, RESOLVE_FLAG_LOOPBACK_ONLY,
       {{"127.0.0.1"}},
       {{AF_INET, false}},
       {"127.0.0.1"}},
      {"an ordinary answer is asked once", ADDRESS_FAMILY_UNSPECIFIED, 0,
       {{"192.0.2.7"}},
       {{AF_UNSPEC, true}},
       {"192.0.2.7"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LookupScript script;
    // The case table is const and the getters pop answers as they go, so each case works on a
    // copy.
    script.answers.assign(c.answers.begin(), c.answers.end());
    g_lookup_script = &script;
    EndpointList addresses;
    int os_error = -1;
    EXPECT_EQ(SystemHostResolverCall("loop.test", c.family, c.flags,
                                     &addresses, &os_error,
                                     kInvalidNetworkHandle, &NextScriptedGetter),
              OK);
    // Cleared before the assertions, which may leave the test early and would otherwise keep a
    // pointer to a dead local.
    g_lookup_script = nullptr;
    EXPECT_EQ(os_error, 0);
    ASSERT_EQ(script.hints.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(script.hints[i].ai_family, c.calls[i].family) << "call " << i;
      // Only this bit is compared, so other hint flags may vary without failing the case.
      EXPECT_EQ((script.hints[i].ai_flags & AI_ADDRCONFIG) != 0,
                c.calls[i].addrconfig)
          << "call " << i;
      EXPECT_EQ(script.hints[i].ai_socktype, SOCK_STREAM) << "call " << i;
    }
    std::vector<IPEndPoint> expected;
    for (const std::string& text : c.result) {
      IPAddress address;
      ASSERT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
      expected.emplace_back(address, 0);
    }
    EXPECT_EQ(addresses.endpoints(), expected);
  }
}

// Zero means "not known" for the attempt number and the OS error, and such a key is left out
// altogether instead of being logged as 0.
TEST(FailedAttemptNetLogParamsTest, KeysFollowTheirValues) {
  const base::DictValue with_os = FailedAttemptNetLogParams(3, -105, EAI_NONAME);
  EXPECT_EQ(base::DictFindInt(with_os, "attempt_number"), 3);
  EXPECT_EQ(base::DictFindInt(with_os, "net_error"), -105);
  EXPECT_EQ(base::DictFindInt(with_os, "os_error"), EAI_NONAME);
  const base::DictValue bare = FailedAttemptNetLogParams(0, -137, 0);
  EXPECT_EQ(base::DictFindInt(bare, "attempt_number"), std::nullopt);
  EXPECT_EQ(base::DictFindInt(bare, "os_error"), std::nullopt);
}

}  // namespace
}  // namespace net
