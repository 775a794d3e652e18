// The stream pool over scripted sockets under mock time: the connection
// race over several addresses, limits, idle sockets, preconnects and the
// QUIC race against a fake of the QUIC sessions. Every test runs the
// pool's count check in its fatal mode.

#include "net/http/network/http_stream_pool.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/quic_error_codes.h"
#include "net/dns/dns_features.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/http/network/http_stream_pool_job.h"
#include "net/http/network/http_stream_pool_tcp_based_attempt.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/quic/quic_context.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;

constexpr base::TimeDelta kAttemptDelay = base::TimeDelta::FromMilliseconds(250);

IPEndPoint V6Local(uint16_t port) {
  return IPEndPoint(IPAddress::IPv6Localhost(), port);
}
IPEndPoint V6Other(uint16_t port) {
  uint8_t bytes[16] = {0xfd, 0x00};
  bytes[15] = 2;
  return IPEndPoint(IPAddress(bytes), port);
}
IPEndPoint V4(uint8_t last, uint16_t port) {
  return IPEndPoint(IPAddress(127, 0, 0, last), port);
}

int64_t Samples(const std::string& name, int64_t value) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(value);
  return it == samples.end() ? 0 : it->second;
}

int64_t TotalSamples(const std::string& name) {
  int64_t total = 0;
  for (const auto& [value, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

class HttpStreamPoolTest : public testing::Test {
 protected:
  explicit HttpStreamPoolTest(base::FeatureParams params = {})
      : params_(WithStrictCheck(std::move(params))) {
    resolver_.endpoints = {test::Endpoints({}, {V4(1, 80)})};
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        &sockets_, &resolver_, time_.GetMockTickClock());
    env_->net_log()->AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  ~HttpStreamPoolTest() override { TearDownSession(); }

  // The session goes before anything its attempts may still call.
  void TearDownSession() {
    requests_.clear();
    if (!env_) return;
    env_->net_log()->RemoveObserver(&observer_);
    env_.reset();
  }

  // A new session whose QUIC settings come from `quic_context`, which
  // outlives it.
  void RestartSession(QuicContext* quic_context) {
    TearDownSession();
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        &sockets_, &resolver_, time_.GetMockTickClock(),
        HttpNetworkSessionParams(),
        [quic_context](HttpNetworkSessionContext& context) {
          context.quic_context = quic_context;
        });
    env_->net_log()->AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }

  static base::FeatureParams WithStrictCheck(base::FeatureParams params) {
    params.emplace("consistency_check", "strict");
    return params;
  }

  HttpStreamPool* pool() { return env_->pool(); }

  HttpStreamPoolRequestInfo Info(const std::string& origin,
                                 int32_t load_flags = 0) {
    return test::DirectRequestInfo(origin, env_->net_log(), load_flags);
  }
  HttpStreamKey Key(const std::string& origin) {
    return HttpStreamKey(url::SchemeHostPortTuple(url::CanonicalURL(origin)),
                         PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                         SecureDnsPolicy::kAllow, false);
  }

  // Starts a request; its outcome lands in the returned delegate.
  test::RecordingStreamDelegate* Request(const std::string& origin,
                                         int32_t load_flags = 0) {
    return Request(Info(origin, load_flags));
  }
  test::RecordingStreamDelegate* Request(HttpStreamPoolRequestInfo info) {
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    test::RecordingStreamDelegate* raw = delegate.get();
    pool()->RequestStream(request.get(), raw, std::move(info),
                          NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    return raw;
  }

  // A connected, never used socket to `endpoint`, idle in the group of
  // `origin`.
  void AddIdleSocket(const std::string& origin, const IPEndPoint& endpoint) {
    auto socket = std::make_unique<test::ScriptedSocket>(
        endpoint, test::ScriptedConnect(), env_->net_log());
    test::TestCompletionCallback connect;
    ASSERT_EQ(OK, socket->Connect(connect.callback()));
    pool()->GetOrCreateGroup(Key(origin)).AddIdleStreamSocket(std::move(socket));
  }

  // Serves `served` requests to http://a.test over asynchronous connects,
  // then starts `ignoring` limit-ignoring requests and a preconnect of
  // `streams` beside them, destroys the limit-ignoring requests and lets
  // the attempts finish. Returns the preconnect's result.
  int PreconnectBesideGoneIgnoringRequests(int served, int ignoring,
                                           size_t streams) {
    sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
    for (int i = 0; i < served; ++i) Request("http://a.test");
    time_.RunUntilIdle();
    for (int i = 0; i < ignoring; ++i)
      Request("http://a.test", kLoadFlagIgnoreLimits);
    int result = 1;
    EXPECT_EQ(ERR_IO_PENDING,
              pool()->Preconnect(
                  Info("http://a.test"), streams,
                  base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                      &result)));
    requests_.erase(requests_.begin() + served, requests_.end());
    time_.RunUntilIdle();
    return result;
  }

  std::vector<std::string> ClosingReasons() const {
    std::vector<std::string> reasons;
    for (const auto* entry :
         observer_.Find(NetLogEventType::HTTP_STREAM_POOL_CLOSING_SOCKET)) {
      const std::string* reason = base::DictFindString(entry->params, "reason");
      reasons.push_back(reason ? *reason : "?");
    }
    return reasons;
  }

  struct PendingRequest {
    std::unique_ptr<test::RecordingStreamDelegate> delegate;
    std::unique_ptr<HttpStreamRequest> request;
  };

  ScopedStreamPoolParamsForTesting params_;
  base::MockTimeEnvironment time_;
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::ScriptedSocketFactory sockets_;
  test::UnservedRequestHelper unserved_helper_;
  test::FakeEndpointResolver resolver_;
  test::RecordingNetLogObserver observer_;
  std::unique_ptr<test::PoolSessionEnvironment> env_;
  std::vector<PendingRequest> requests_;
};

// Two IPv6 endpoints whose connects hang, then 127.0.0.1 and 127.0.0.2:
// the first attempt turns slow after the attempt delay and the next one
// goes to the other family, whose first endpoint serves the request.
TEST_F(HttpStreamPoolTest, SlowAttemptSwitchesFamily) {
  resolver_.endpoints = {
      test::Endpoints({V6Local(80), V6Other(80)}, {V4(1, 80), V4(2, 80)})};
  sockets_.scripts = {{V6Local(80), {Mode::kHang, OK}},
                      {V6Other(80), {Mode::kHang, OK}},
                      {V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.FastForwardBy(kAttemptDelay - base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(std::vector<IPEndPoint>({V6Local(80)}), sockets_.attempts);
  EXPECT_EQ(0, delegate->outcomes);
  time_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  time_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>({V6Local(80), V4(1, 80)}),
            sockets_.attempts);
  ASSERT_EQ(1, delegate->outcomes);
  ASSERT_TRUE(delegate->stream);
  // Served: the hanging IPv6 attempt is given up.
  EXPECT_EQ((HttpStreamPool::StreamCounts{1, 0, 0}), pool()->totals());
  EXPECT_EQ(1, Samples("Net.HttpStreamPool.TcpBasedAttemptCancelReason",
                       static_cast<int>(StreamCloseReason::kAttemptManagerDraining)));
  delegate->stream.reset();
  time_.RunUntilIdle();
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 1, 0}), pool()->totals());
}

// A plain TCP attempt that serves its request records its handshake time
// and no TLS times; its start and end events carry the manager's state and
// the stream attempt's source, which is bound to the manager's log.
TEST_F(HttpStreamPoolTest, SuccessfulTcpAttemptRecordsItsTimesAndEvents) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  ASSERT_TRUE(delegate->stream);
  const std::pair<std::string, int64_t> counts[] = {
      {"Net.HttpStreamPool.TcpBasedAttemptTime2.Success", 1},
      {"Net.HttpStreamPool.TcpBasedAttemptSuccessTime.Tcp", 1},
      {"Net.HttpStreamPool.TcpBasedAttemptServiceEndpointWaitTime", 1},
      {"Net.HttpStreamPool.TcpHandshakeTime.Tcp", 1},
      {"Net.HttpStreamPool.TcpHandshakeTime.Tls", 0},
      {"Net.HttpStreamPool.TlsHandshakeTime", 0},
  };
  for (const auto& [name, count] : counts) EXPECT_EQ(count, TotalSamples(name)) << name;
  // The job's lifetime names its controller's source.
  const auto alive = observer_.Find(NetLogEventType::HTTP_STREAM_POOL_JOB_ALIVE,
                                    NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, alive.size());
  EXPECT_TRUE(base::DictFindDict(alive[0]->params, "source_dependency"));
  // The handed-out socket is named by its own source, a new one as kind 0.
  const auto handed =
      observer_.Find(NetLogEventType::HTTP_STREAM_POOL_GROUP_HANDLE_CREATED);
  ASSERT_EQ(1u, handed.size());
  EXPECT_TRUE(base::DictFindDict(handed[0]->params, "source_dependency"));
  EXPECT_EQ(0, base::DictFindInt(handed[0]->params, "reuse_type"));
  const auto resolved = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_DNS_RESOLUTION_FINISHED);
  ASSERT_EQ(1u, resolved.size());
  const std::string* result = base::DictFindString(resolved[0]->params, "result");
  ASSERT_TRUE(result);
  EXPECT_EQ("net::OK", *result);
  EXPECT_EQ(0, base::DictFindInt(resolved[0]->params, "resolve_error"));

  for (NetLogEventType type :
       {NetLogEventType::HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_START,
        NetLogEventType::HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_END}) {
    const auto entries = observer_.Find(type);
    ASSERT_EQ(1u, entries.size());
    const base::DictValue& params = entries[0]->params;
    const std::string* endpoint = base::DictFindString(params, "ip_endpoint");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(V4(1, 80).ToString(), *endpoint);
    EXPECT_TRUE(base::DictFindInt(params, "num_jobs")) << "the manager's value";
    const base::DictValue* attempt = base::DictFindDict(params, "source_dependency");
    ASSERT_TRUE(attempt) << "the stream attempt's source";
    const auto bound = observer_.Find(NetLogEventType::TCP_BASED_ATTEMPT_BOUND_TO_POOL);
    ASSERT_EQ(1u, bound.size());
    EXPECT_EQ(static_cast<uint32_t>(*base::DictFindInt(*attempt, "id")),
              bound[0]->source_id);
  }
}

TEST_F(HttpStreamPoolTest, EveryEndpointFailingFailsTheRequestOnce) {
  resolver_.endpoints = {test::Endpoints({V6Local(80)}, {V4(1, 80)})};
  sockets_.scripts = {{V6Local(80), {Mode::kAsync, ERR_CONNECTION_REFUSED}},
                      {V4(1, 80), {Mode::kAsync, ERR_CONNECTION_RESET}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>({V6Local(80), V4(1, 80)}),
            sockets_.attempts);
  ASSERT_EQ(1, delegate->outcomes);
  // The most recent endpoint error is the request's.
  EXPECT_EQ(ERR_CONNECTION_RESET, delegate->error);
  ASSERT_EQ(2u, requests_.back().request->connection_attempts().size());
  requests_.clear();
  time_.RunUntilIdle();
  EXPECT_EQ(0u, pool()->group_count());
}

// The manager's debug value names its TCP-based attempt state and its
// readiness: one hanging attempt serves the one waiting request.
TEST_F(HttpStreamPoolTest, ManagerValueNamesItsStates) {
  sockets_.scripts = {{V4(1, 80), {Mode::kHang, OK}}};
  Request("http://a.test");
  time_.RunUntilIdle();
  HttpStreamPool::Group* group = pool()->GetGroupForTesting(Key("http://a.test"));
  ASSERT_TRUE(group && group->attempt_manager());
  const base::DictValue value = group->attempt_manager()->GetInfoAsValue();
  const std::string* state = base::DictFindString(value, "tcp_based_attempt_state");
  const std::string* readiness =
      base::DictFindString(value, "can_attempt_connection");
  ASSERT_TRUE(state && readiness);
  EXPECT_EQ("Attempting", *state);
  EXPECT_EQ("NoPendingJob", *readiness);
  // The one slot and its attempt, which has run for no time yet.
  const base::DictValue* slots = base::DictFindDict(value, "tcp_based_attempt_slots");
  ASSERT_TRUE(slots);
  EXPECT_EQ(1, base::DictFindInt(*slots, "num_slots"));
  const base::ListValue* list = base::DictFindList(*slots, "slots");
  ASSERT_TRUE(list);
  ASSERT_EQ(1u, list->size());
  const base::DictValue* attempt =
      base::DictFindDict(base::ValueGetDict(*list->begin()), "ipv4_attempt");
  ASSERT_TRUE(attempt);
  EXPECT_EQ(0, base::DictFindInt(*attempt, "elapsed_ms"));
  EXPECT_TRUE(base::DictFindDict(*attempt, "source_dependency"))
      << "the manager's source";
  EXPECT_STREQ("SucceededAtLeastOnce",
               HttpStreamPool::AttemptManager::TcpBasedAttemptStateToString(
                   HttpStreamPool::AttemptManager::TcpBasedAttemptState::
                       kSucceededAtLeastOnce));
  EXPECT_STREQ("ReachedPoolLimit",
               HttpStreamPool::AttemptManager::TcpBasedAttemptReadinessToString(
                   HttpStreamPool::AttemptManager::TcpBasedAttemptReadiness::
                       kReachedPoolLimit));
}

// The manager's lifetime names its group and whether the server is known
// to speak HTTP/2; a request names what it allows and its job, and is bound
// on the request's and the job's logs; the summary carries the slots.
TEST_F(HttpStreamPoolTest, RequestEventsCarryTheirParameters) {
  sockets_.scripts = {{V4(1, 80), {Mode::kHang, OK}}};
  Request("http://a.test");
  time_.RunUntilIdle();
  const auto alive = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_ALIVE,
      NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, alive.size());
  EXPECT_EQ(false, base::DictFindBool(alive[0]->params, "supports_spdy"));
  const base::DictValue* group =
      base::DictFindDict(alive[0]->params, "source_dependency");
  ASSERT_TRUE(group) << "the group's source";
  const uint32_t manager_id = alive[0]->source_id;

  const auto requested = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_REQUEST_STREAM);
  ASSERT_EQ(1u, requested.size());
  const base::DictValue& params = requested[0]->params;
  EXPECT_TRUE(base::DictFindInt(params, "priority"));
  const base::ListValue* certs = base::DictFindList(params, "allowed_bad_certs");
  ASSERT_TRUE(certs);
  EXPECT_TRUE(certs->empty());
  EXPECT_EQ(true, base::DictFindBool(params, "enable_ip_based_pooling_for_h2"));
  const std::string* alpns = base::DictFindString(params, "allowed_alpns");
  ASSERT_TRUE(alpns);
  EXPECT_EQ("http/1.1,h2", *alpns) << "no QUIC for a plain destination";
  EXPECT_TRUE(base::DictFindString(params, "quic_version"));
  const base::DictValue* job = base::DictFindDict(params, "source_dependency");
  ASSERT_TRUE(job) << "the job's source";
  const uint32_t job_id = static_cast<uint32_t>(*base::DictFindInt(*job, "id"));

  const auto bound = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_JOB_BOUND);
  ASSERT_EQ(2u, bound.size()) << "on the request's log and the job's";
  std::set<uint32_t> bound_on;
  for (const auto* entry : bound) {
    bound_on.insert(entry->source_id);
    const base::DictValue* manager =
        base::DictFindDict(entry->params, "source_dependency");
    ASSERT_TRUE(manager);
    EXPECT_EQ(static_cast<int>(manager_id), base::DictFindInt(*manager, "id"));
  }
  EXPECT_TRUE(bound_on.contains(job_id));
  EXPECT_EQ(2u, bound_on.size());

  const auto started =
      observer_.Find(NetLogEventType::HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_START);
  ASSERT_EQ(1u, started.size());
  const base::DictValue* slots =
      base::DictFindDict(started[0]->params, "tcp_based_attempt_slots");
  ASSERT_TRUE(slots) << "the summary's slots";
  EXPECT_EQ(1, base::DictFindInt(*slots, "num_slots"));
}

// A preconnect names its stream count, version and job, and is bound on
// its controller's log; a failing manager logs its state with the error.
TEST_F(HttpStreamPoolTest, PreconnectAndFailureEventsCarryTheirParameters) {
  resolver_.error = ERR_NAME_NOT_RESOLVED;
  EXPECT_EQ(ERR_IO_PENDING,
            pool()->Preconnect(Info("http://a.test"), 2,
                               base::BindSingleUse([](int) {})));
  time_.RunUntilIdle();
  const auto preconnect = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_PRECONNECT);
  ASSERT_EQ(1u, preconnect.size());
  EXPECT_EQ(2, base::DictFindInt(preconnect[0]->params, "num_streams"));
  EXPECT_TRUE(base::DictFindString(preconnect[0]->params, "quic_version"));
  EXPECT_TRUE(base::DictFindDict(preconnect[0]->params, "source_dependency"));
  const auto bound = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_PRECONNECT_BOUND);
  ASSERT_EQ(1u, bound.size());
  const base::DictValue* manager =
      base::DictFindDict(bound[0]->params, "source_dependency");
  ASSERT_TRUE(manager);
  EXPECT_EQ(static_cast<int>(preconnect[0]->source_id),
            base::DictFindInt(*manager, "id"));

  const auto failure = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_NOTIFY_FAILURE);
  ASSERT_EQ(1u, failure.size());
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED,
            base::DictFindInt(failure[0]->params, "net_error"));
  EXPECT_EQ(1, base::DictFindInt(failure[0]->params, "num_preconnects"))
      << "the manager's summary";
}

// Each TLS attempt starts from the manager's configuration with the
// session's early-data setting as it is when the attempt is made.
TEST_F(HttpStreamPoolTest, TlsAttemptsTakeTheCurrentEarlyDataSetting) {
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  sockets_.scripts = {{V4(1, 443), {Mode::kHang, OK}}};
  env_->session()->SetEnableEarlyData(false);
  Request("https://a.test");
  time_.RunUntilIdle();
  HttpStreamPool::Group* group =
      pool()->GetGroupForTesting(Key("https://a.test"));
  ASSERT_TRUE(group && group->attempt_manager());
  HttpStreamPool::AttemptManager* manager = group->attempt_manager();
  ASSERT_TRUE(manager->base_ssl_config());
  EXPECT_FALSE(manager->base_ssl_config()->early_data_enabled);
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    env_->session()->SetEnableEarlyData(enabled);
    HttpStreamPool::TcpBasedAttempt attempt(manager, V4(2, 443));
    const auto* tls = static_cast<const TlsStreamAttempt*>(attempt.stream_attempt());
    EXPECT_EQ(enabled, tls->base_ssl_config().early_data_enabled);
  }
}

TEST_F(HttpStreamPoolTest, ResolutionFailureFailsAtOnce) {
  resolver_.error = ERR_NAME_NOT_RESOLVED;
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, delegate->error);
  const ConnectionAttempts& attempts =
      requests_.back().request->connection_attempts();
  ASSERT_EQ(1u, attempts.size());
  EXPECT_EQ(IPEndPoint(), attempts[0].endpoint);
  EXPECT_TRUE(sockets_.attempts.empty());
  const auto resolved = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_DNS_RESOLUTION_FINISHED);
  ASSERT_EQ(1u, resolved.size());
  const std::string* result = base::DictFindString(resolved[0]->params, "result");
  ASSERT_TRUE(result);
  EXPECT_EQ("net::ERR_NAME_NOT_RESOLVED", *result);
}

TEST_F(HttpStreamPoolTest, UnsafePortFailsWithoutConnecting) {
  test::RecordingStreamDelegate* delegate = Request("http://a.test:6000");
  time_.RunUntilIdle();
  EXPECT_EQ(ERR_UNSAFE_PORT, delegate->error);
  EXPECT_TRUE(resolver_.asked.empty());
  EXPECT_EQ(ERR_UNSAFE_PORT,
            pool()->Preconnect(Info("http://a.test:6000"), 1,
                               base::BindSingleUse([](int) {})));
  // Only the request's controller is left, until the request goes.
  EXPECT_EQ(1u, pool()->job_controller_count());
  requests_.clear();
  EXPECT_EQ(0u, pool()->job_controller_count());
}

TEST_F(HttpStreamPoolTest, DefaultLimits) {
  EXPECT_EQ(256u, pool()->max_stream_sockets_per_pool());
  EXPECT_EQ(6u, pool()->max_stream_sockets_per_group());
}

class HttpStreamPoolLimitTest : public HttpStreamPoolTest {
 protected:
  HttpStreamPoolLimitTest()
      : HttpStreamPoolTest({{"max_stream_per_pool", "2"},
                            {"max_stream_per_group", "10"}}) {}
};

TEST_F(HttpStreamPoolLimitTest, GroupLimitIsCutToThePoolLimit) {
  EXPECT_EQ(2u, pool()->max_stream_sockets_per_pool());
  EXPECT_EQ(2u, pool()->max_stream_sockets_per_group());
}

TEST_F(HttpStreamPoolLimitTest, IgnoreLimitsPassesAFullPool) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  std::vector<test::RecordingStreamDelegate*> delegates;
  for (int i = 0; i < 3; ++i) delegates.push_back(Request("http://a.test"));
  time_.RunUntilIdle();
  EXPECT_EQ(1, delegates[0]->outcomes);
  EXPECT_EQ(1, delegates[1]->outcomes);
  EXPECT_EQ(0, delegates[2]->outcomes);
  test::RecordingStreamDelegate* ignoring =
      Request("http://a.test", kLoadFlagIgnoreLimits);
  time_.RunUntilIdle();
  // Its attempts go past the limits; the waiting request queued first
  // takes the first of them.
  EXPECT_EQ(1, ignoring->outcomes);
  EXPECT_TRUE(ignoring->stream);
  EXPECT_EQ(1, delegates[2]->outcomes);
  EXPECT_EQ(4u, pool()->totals().handed_out);
}

class HttpStreamPoolSmallLimitsTest : public HttpStreamPoolTest {
 protected:
  HttpStreamPoolSmallLimitsTest()
      : HttpStreamPoolTest({{"max_stream_per_pool", "4"},
                            {"max_stream_per_group", "2"}}) {}
};

// A limit-ignoring request opens attempts past the group's or the pool's
// limit and goes away before they finish: those attempts go with it, the
// request that waits for room keeps waiting and is served once a stream
// comes back.
TEST_F(HttpStreamPoolSmallLimitsTest, AttemptsPastTheLimitsGoWithTheirRequest) {
  const struct {
    const char* name;
    std::vector<const char*> full;
    const char* origin;
  } cases[] = {
      {"group limit", {"http://a.test"}, "http://a.test"},
      {"pool limit", {"http://a.test", "http://b.test"}, "http://c.test"},
  };
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::RecordingStreamDelegate*> served;
    for (const char* full : c.full) {
      served.push_back(Request(full));
      served.push_back(Request(full));
    }
    time_.RunUntilIdle();
    for (const auto* delegate : served) ASSERT_TRUE(delegate->stream);
    test::RecordingStreamDelegate* waiting = Request(c.origin);
    time_.RunUntilIdle();
    Request(c.origin, kLoadFlagIgnoreLimits);
    EXPECT_EQ(2u, pool()->totals().connecting);
    requests_.pop_back();
    EXPECT_EQ(0u, pool()->totals().connecting);
    time_.RunUntilIdle();
    EXPECT_EQ(0, waiting->outcomes);
    served.front()->stream.reset();
    time_.RunUntilIdle();
    EXPECT_EQ(1, waiting->outcomes);
    EXPECT_TRUE(waiting->stream);
    requests_.clear();
    time_.RunUntilIdle();
  }
}

// Streams a limit-ignoring request took past the pool's limit stay out after
// the request is gone. An attempt already under way then still connects and
// serves its request (here one that joined a slow attempt's slot at the
// group limit), and the pool takes no new attempt until the totals are back
// below the limit.
TEST_F(HttpStreamPoolSmallLimitsTest, StreamsTakenPastThePoolLimitOutliveTheirRequest) {
  AddIdleSocket("http://b.test", V4(2, 80));
  test::RecordingStreamDelegate* from_idle = Request("http://b.test");
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}},
                      {V6Local(80), {Mode::kHang, OK}},
                      {V4(2, 80), {Mode::kAsync, OK}}};
  Request("http://a.test");
  Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(from_idle->stream);
  resolver_.endpoints_by_target["http://b.test"] = {
      test::Endpoints({V6Local(80)}, {V4(2, 80)})};
  test::RecordingStreamDelegate* slow = Request("http://b.test");
  time_.RunUntilIdle();
  EXPECT_EQ((HttpStreamPool::StreamCounts{3, 0, 1}), pool()->totals());
  std::vector<test::RecordingStreamDelegate*> ignoring;
  for (int i = 0; i < 2; ++i)
    ignoring.push_back(Request("http://a.test", kLoadFlagIgnoreLimits));
  time_.RunUntilIdle();
  EXPECT_EQ((HttpStreamPool::StreamCounts{5, 0, 1}), pool()->totals());
  // As a transaction does: the requests go, their streams stay.
  for (size_t i = requests_.size() - 2; i < requests_.size(); ++i)
    requests_[i].request.reset();
  for (const auto* delegate : ignoring) ASSERT_TRUE(delegate->stream);
  test::RecordingStreamDelegate* waiting = Request("http://c.test");
  time_.FastForwardBy(kAttemptDelay);
  time_.RunUntilIdle();
  ASSERT_EQ(1, slow->outcomes);
  EXPECT_TRUE(slow->stream);
  EXPECT_EQ((HttpStreamPool::StreamCounts{6, 0, 0}), pool()->totals());
  EXPECT_EQ(0, waiting->outcomes);
  // One stream more than those already out still breaks the pool's limit.
  EXPECT_DEATH(pool()->IncrementTotalConnectingStreamCount(), "max_per_pool_");
  // Two streams back leave the pool still at its limit; a third makes room.
  for (auto* delegate : ignoring) delegate->stream.reset();
  slow->stream.reset();
  time_.RunUntilIdle();
  EXPECT_EQ(1, waiting->outcomes);
  EXPECT_TRUE(waiting->stream);
  requests_.clear();
  time_.RunUntilIdle();
}

// The same beside a preconnect: once the attempts past the limit are gone
// the group is full and the preconnect hears so at once.
TEST_F(HttpStreamPoolSmallLimitsTest, PreconnectBesideAGoneIgnoringRequest) {
  EXPECT_EQ(ERR_PRECONNECT_MAX_SOCKET_LIMIT,
            PreconnectBesideGoneIgnoringRequests(2, 2, 3));
  EXPECT_EQ((HttpStreamPool::StreamCounts{2, 0, 0}), pool()->totals());
}

// The same when the limit-ignoring request is served: the attempts past the
// group's limit go, and the preconnect beside it hears at once that the
// group is full rather than when some stream comes back.
TEST_F(HttpStreamPoolSmallLimitsTest, PreconnectBesideAServedIgnoringRequest) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* held = Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(held->stream);
  test::RecordingStreamDelegate* ignoring =
      Request("http://a.test", kLoadFlagIgnoreLimits);
  int result = 1;
  EXPECT_EQ(ERR_IO_PENDING,
            pool()->Preconnect(
                Info("http://a.test"), 3,
                base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                    &result)));
  time_.RunUntilIdle();
  EXPECT_TRUE(ignoring->stream);
  EXPECT_EQ(ERR_PRECONNECT_MAX_SOCKET_LIMIT, result);
  EXPECT_EQ((HttpStreamPool::StreamCounts{2, 0, 0}), pool()->totals());
}

// At the default limits the attempt the preconnect still needs stays and
// completes it.
TEST_F(HttpStreamPoolTest, PreconnectBesideGoneIgnoringRequests) {
  EXPECT_EQ(OK, PreconnectBesideGoneIgnoringRequests(5, 3, 6));
  EXPECT_EQ((HttpStreamPool::StreamCounts{5, 1, 0}), pool()->totals());
}

class HttpStreamPoolOneStreamTest : public HttpStreamPoolTest {
 protected:
  HttpStreamPoolOneStreamTest()
      : HttpStreamPoolTest({{"max_stream_per_pool", "1"}}) {}
};

// The pool's one slot goes to an attempt that fails: the group waiting at
// the pool's limit then takes it, with no stream given back.
TEST_F(HttpStreamPoolOneStreamTest, SlotOfAFailedAttemptServesAWaitingGroup) {
  resolver_.endpoints_by_target["http://b.test"] = {
      test::Endpoints({}, {V4(2, 80)})};
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}},
                      {V4(2, 80), {Mode::kAsync, ERR_CONNECTION_REFUSED}}};
  test::RecordingStreamDelegate* refused = Request("http://b.test");
  test::RecordingStreamDelegate* waiting = Request("http://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(ERR_CONNECTION_REFUSED, refused->error);
  ASSERT_EQ(1, waiting->outcomes);
  EXPECT_TRUE(waiting->stream);
}

// A resolution that leaves nothing to try fails its request at once,
// whether the pool is full or not.
TEST_F(HttpStreamPoolOneStreamTest, NoEndpointFailsEvenWithThePoolFull) {
  resolver_.endpoints_by_target["http://b.test"] = {};
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* alone = Request("http://b.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1, alone->outcomes);
  ASSERT_TRUE(alone->error);
  test::RecordingStreamDelegate* holder = Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(holder->stream);
  test::RecordingStreamDelegate* beside = Request("http://b.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1, beside->outcomes);
  EXPECT_EQ(alone->error, beside->error);
}

// A full pool serves the stalled group whose key sorts first, closing an
// idle socket of another group to make room.
TEST_F(HttpStreamPoolLimitTest, StalledGroupsServedInKeyOrder) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* a1 = Request("http://a.test");
  test::RecordingStreamDelegate* a2 = Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(a1->stream && a2->stream);
  test::RecordingStreamDelegate* c = Request("http://c.test");
  test::RecordingStreamDelegate* b = Request("http://b.test");
  time_.RunUntilIdle();
  EXPECT_EQ(0, b->outcomes);
  EXPECT_EQ(0, c->outcomes);
  a1->stream.reset();
  time_.RunUntilIdle();
  EXPECT_EQ(1, b->outcomes);
  EXPECT_EQ(0, c->outcomes);
  EXPECT_EQ(std::vector<std::string>({"Exceed socket pool/group limits"}),
            ClosingReasons());
}

TEST_F(HttpStreamPoolTest, PreconnectAsksForSixAndIsThenSatisfied) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  int result = 1;
  EXPECT_EQ(ERR_IO_PENDING,
            pool()->Preconnect(Info("http://a.test"), 10,
                               base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                                   &result)));
  time_.RunUntilIdle();
  EXPECT_EQ(OK, result);
  EXPECT_EQ(6u, sockets_.attempts.size());
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 6, 0}), pool()->totals());
  EXPECT_EQ(0u, pool()->job_controller_count());
  // Enough idle streams: done at once, no controller kept.
  EXPECT_EQ(OK, pool()->Preconnect(Info("http://a.test"), 3,
                                   base::BindSingleUse([](int) {})));
  EXPECT_EQ(0u, pool()->job_controller_count());
  EXPECT_EQ(6u, sockets_.attempts.size());
}

TEST_F(HttpStreamPoolTest, IdleSocketLimits) {
  struct Case {
    bool used;
    base::TimeDelta limit;
  };
  const Case cases[] = {{false, base::TimeDelta::FromSeconds(60)},
                        {true, base::TimeDelta::FromSeconds(300)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    HttpStreamPool::Group& group = pool()->GetOrCreateGroup(Key("http://a.test"));
    for (int i = 0; i < 2; ++i) {
      auto socket = std::make_unique<test::ScriptedSocket>(
          V4(1, 80), test::ScriptedConnect(), env_->net_log());
      test::TestCompletionCallback connect;
      ASSERT_EQ(OK, socket->Connect(connect.callback()));
      socket->set_was_used(c.used);
      group.AddIdleStreamSocket(std::move(socket));
    }
    time_.FastForwardBy(c.limit - base::TimeDelta::FromMicroseconds(1));
    std::unique_ptr<StreamSocket> taken = group.GetIdleStreamSocket();
    EXPECT_TRUE(taken);
    time_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    // Exactly at its limit the other one is dropped.
    EXPECT_FALSE(group.GetIdleStreamSocket());
    EXPECT_EQ(std::vector<std::string>({"Idle time limit expired"}),
              ClosingReasons());
    observer_.entries.clear();
    taken.reset();
    time_.RunUntilIdle();
    EXPECT_EQ(0u, pool()->group_count());
  }
}

// A group that goes with idle sockets in it (at the pool's teardown) ends
// its lifetime first and logs no closing reason: the sockets just go, and
// the pool stops counting them.
TEST_F(HttpStreamPoolTest, GroupGoesWithItsIdleSockets) {
  AddIdleSocket("http://a.test", V4(1, 80));
  AddIdleSocket("http://a.test", V4(1, 80));
  ASSERT_EQ(2u, pool()->totals().idle);
  observer_.entries.clear();
  pool()->OnGroupComplete(pool()->GetGroupForTesting(Key("http://a.test")));
  EXPECT_TRUE(ClosingReasons().empty());
  EXPECT_EQ(0u, pool()->totals().idle);
  ASSERT_FALSE(observer_.entries.empty());
  EXPECT_EQ(NetLogEventType::HTTP_STREAM_POOL_GROUP_ALIVE,
            observer_.entries.front().type);
  EXPECT_EQ(NetLogEventPhase::END, observer_.entries.front().phase);
}

TEST_F(HttpStreamPoolTest, SocketAfterTlsChangeIsNotKept) {
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(delegate->stream);
  pool()->OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType::kSSLConfigChanged);
  delegate->stream.reset();
  EXPECT_EQ(std::vector<std::string>({"Socket generation out of date"}),
            ClosingReasons());
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 0, 0}), pool()->totals());
}

// An IP address change closes idle sockets and fails waiting jobs.
TEST_F(HttpStreamPoolTest, IpAddressChangeFlushesEveryGroup) {
  ASSERT_TRUE(pool()->cleanup_on_ip_address_change());
  resolver_.endpoints_by_target["http://b.test"] = {
      test::Endpoints({}, {V4(2, 80)})};
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}},
                      {V4(2, 80), {Mode::kHang, OK}}};
  test::RecordingStreamDelegate* served = Request("http://a.test");
  test::RecordingStreamDelegate* waiting = Request("http://b.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(served->stream);
  served->stream.reset();
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 1, 1}), pool()->totals());
  // A change of IPv6 temporary addresses keeps everything while
  // "MaintainConnectionsOnIpv6TempAddrChange" is on, as it is by default.
  pool()->OnIPAddressChangedOfKind(2);
  time_.RunUntilIdle();
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 1, 1}), pool()->totals());
  EXPECT_TRUE(ClosingReasons().empty());
  pool()->OnIPAddressChanged();
  time_.RunUntilIdle();
  EXPECT_EQ(ERR_NETWORK_CHANGED, waiting->error);
  EXPECT_EQ(std::vector<std::string>({"IP address changed"}), ClosingReasons());
  EXPECT_EQ((HttpStreamPool::StreamCounts{0, 0, 0}), pool()->totals());
}

// A flush with a certificate error reaches waiting jobs as a plain
// failure: there is no certificate information to hand out.
TEST_F(HttpStreamPoolTest, CertificateErrorWithoutTlsInfoIsAPlainFailure) {
  sockets_.scripts = {{V4(1, 80), {Mode::kHang, OK}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  pool()->FlushWithError(ERR_CERT_DATE_INVALID,
                         StreamCloseReason::kCloseAllConnections, "flush");
  time_.RunUntilIdle();
  EXPECT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_CERT_DATE_INVALID, delegate->error);
  EXPECT_FALSE(delegate->certificate_error);
}

// A TLS attempt whose endpoint the resolver no longer lists gives up with
// ERR_ABORTED; with no endpoint left to try the request fails instead of
// waiting for ever.
TEST_F(HttpStreamPoolTest, AbortedAttemptWithNothingLeftFailsTheRequest) {
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  sockets_.scripts = {{V4(1, 443), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), sockets_.attempts);
  resolver_.endpoints = {test::Endpoints({}, {})};
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_ABORTED, delegate->error);
}

// An update while the only attempt connects leaves its address usable only
// over QUIC and adds another one: the attempt is aborted once connected,
// and the untried address is tried next (here refused, which ends the
// request instead of leaving it waiting).
TEST_F(HttpStreamPoolTest, AbortedAttemptWithAnUntriedEndpointLeftTriesIt) {
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  sockets_.scripts = {{V4(1, 443), {Mode::kAsync, OK}},
                      {V4(2, 443), {Mode::kAsync, ERR_CONNECTION_REFUSED}}};
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)}, {"h3"}),
                         test::Endpoints({}, {V4(2, 443)})};
  resolver_.UpdateEndpoints();
  time_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443), V4(2, 443)}),
            sockets_.attempts);
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_CONNECTION_REFUSED, delegate->error);
}

// Endpoints that only name "h3" leave nothing to try over TCP; without a
// QUIC attempt the request fails with ERR_DNS_NO_MATCHING_SUPPORTED_ALPN
// and no connection is made.
TEST_F(HttpStreamPoolTest, OnlyH3EndpointsWithoutQuicFailTheRequest) {
  for (const auto& [origin, port] :
       {std::pair<const char*, uint16_t>{"https://a.test", 443},
        std::pair<const char*, uint16_t>{"http://a.test", 80}}) {
    SCOPED_TRACE(origin);
    resolver_.endpoints = {test::Endpoints({}, {V4(1, port)}, {"h3"})};
    test::RecordingStreamDelegate* delegate = Request(origin);
    time_.RunUntilIdle();
    ASSERT_EQ(1, delegate->outcomes);
    EXPECT_EQ(ERR_DNS_NO_MATCHING_SUPPORTED_ALPN, delegate->error);
    EXPECT_TRUE(sockets_.attempts.empty());
    requests_.clear();
    time_.RunUntilIdle();
    EXPECT_EQ(0u, pool()->group_count());
  }
}

// Sessions that force a.test:443 onto QUIC but have no QUIC sessions of
// their own.
class HttpStreamPoolForcedQuicTest : public HttpStreamPoolTest {
 protected:
  HttpStreamPoolForcedQuicTest() {
    quic_context_.params()->origins_to_force_quic_on.insert(
        HostAndPort("a.test", 443));
    RestartSession(&quic_context_);
    resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  }
  ~HttpStreamPoolForcedQuicTest() override { TearDownSession(); }

  QuicContext quic_context_;
};

// Nothing can serve such a destination: its request fails once resolution
// is done, and no connection is made.
TEST_F(HttpStreamPoolForcedQuicTest, RequestFailsWithoutQuicSessions) {
  ASSERT_EQ(nullptr, pool()->quic_session_provider());
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_DNS_NO_MATCHING_SUPPORTED_ALPN, delegate->error);
  EXPECT_TRUE(sockets_.attempts.empty());
  requests_.clear();
  time_.RunUntilIdle();
  EXPECT_EQ(0u, pool()->group_count());
}

// A QUIC alternative service in a session that enables QUIC but has no
// QUIC sessions of its own: neither an alternative job nor the origin's
// background QUIC preconnect can be made, and the origin serves the
// request alone, over a new connection or from an idle socket.
TEST_F(HttpStreamPoolTest, QuicServiceWithoutQuicSessionsLeavesTheOriginAlone) {
  ASSERT_EQ(nullptr, pool()->quic_session_provider());
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  sockets_.scripts = {{V4(1, 443), {Mode::kHang, OK}}};
  for (uint16_t port : {8443, 443}) {
    SCOPED_TRACE(port);
    const bool same_origin = port == 443;
    if (same_origin) AddIdleSocket("https://a.test", V4(1, 443));
    const AlternativeService service(NextProto::kProtoQUIC, "a.test", port);
    HttpStreamPoolRequestInfo info = Info("https://a.test");
    info.alternative_service_info =
        AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
            service, base::WallTime::Max(), {kQuicVersionRfcV1});
    test::RecordingStreamDelegate* delegate = Request(std::move(info));
    time_.RunUntilIdle();
    const HttpStreamKey alternative_key(
        url::SchemeHostPortTuple(url::CanonicalURL("https://a.test")),
        PrivacyMode::kDisabled, NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle, service);
    EXPECT_EQ(nullptr, pool()->GetGroupForTesting(alternative_key));
    if (same_origin) {
      ASSERT_EQ(1, delegate->outcomes);
      EXPECT_TRUE(delegate->stream);
      EXPECT_TRUE(sockets_.attempts.empty());
    } else {
      EXPECT_EQ(0, delegate->outcomes);
      EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), sockets_.attempts);
    }
    requests_.clear();
    time_.RunUntilIdle();
    sockets_.attempts.clear();
  }
}

class HttpStreamPoolQuicTest : public HttpStreamPoolTest {
 protected:
  static inline const std::vector<std::string> kAdvertisesH3 = {
      "h3", "h2", "http/1.1"};

  HttpStreamPoolQuicTest() : HttpStreamPoolTest({{"connection_attempt_delay", "60s"}}) {
    pool()->SetQuicSessionProviderForTesting(&quic_);
    // The resolution advertises HTTP/3: QUIC is tried with no
    // alternative service known.
    resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)}, kAdvertisesH3)};
    sockets_.scripts = {{V4(1, 443), {Mode::kHang, OK}}};
  }
  ~HttpStreamPoolQuicTest() override { TearDownSession(); }

  test::FakeQuicSessions quic_;
};

TEST_F(HttpStreamPoolQuicTest, QuicWinningCancelsTcpAttempts) {
  namespace te = base::trace_event;
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net", true);
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), quic_.attempted);
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), sockets_.attempts);
  quic_.Finish(OK);
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_TRUE(delegate->stream);
  EXPECT_EQ(NextProto::kProtoQUIC,
            requests_.back().request->negotiated_protocol());
  EXPECT_EQ(1, Samples("Net.HttpStreamPool.TcpBasedAttemptCancelReason",
                       static_cast<int>(StreamCloseReason::kQuicSessionCreated)));
  EXPECT_EQ(1, TotalSamples(
                   "Net.HttpStreamPool.TcpBasedAttemptCanceledTime2.NewQuicSession"));
  // The cancelled attempt names the manager's initial state.
  const std::map<int64_t, int64_t> initial =
      base::GetHistogramSamplesForTesting("Net.HttpStreamPool.InitialAttemptState2");
  ASSERT_EQ(1u, initial.size());
  EXPECT_EQ(1, Samples("Net.HttpStreamPool."
                       "TcpBasedAttemptCanceledInitialAttemptState.NewQuicSession",
                       static_cast<int>(initial.begin()->first)));
  EXPECT_EQ(0u, pool()->totals().connecting);
  EXPECT_EQ(1, quic_.quic_worked);
  // The attempt's lifetime names its version, endpoint, the endpoint's
  // metadata and the manager.
  const auto alive = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_QUIC_ATTEMPT_ALIVE, NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, alive.size());
  for (const char* key : {"quic_version", "ip_endpoint"})
    EXPECT_TRUE(base::DictFindString(alive[0]->params, key)) << key;
  for (const char* key : {"metadata", "source_dependency"})
    EXPECT_TRUE(base::DictFindDict(alive[0]->params, key)) << key;

  // Each attempt's start and end are traced; the cancelled TCP attempt
  // ends without a result, with its reason.
  te::SetCategoryEnabledForTesting("net", false);
  std::vector<std::string> names;
  std::map<std::string, std::string> args;
  for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
    if (event.phase == te::TracePhase::kEnd) continue;
    names.push_back(event.name);
    std::string& text = args[event.name];
    for (const auto& [name, value] : event.args.entries())
      text += (text.empty() ? "" : " ") + name + "=" + value;
  }
  te::ClearTraceEventsForTesting();
  for (const char* name :
       {"JobController::JobController", "JobController::HandleStreamRequest",
        "JobController::OnStreamReady", "Group::Group", "TcpBasedAttemptStart",
        "TcpBasedAttempt::TcpBasedAttempt", "TcpBasedAttemptEnd",
        "QuicAttemptStart", "QuicAttempt::QuicAttempt",
        "AttemptManager::QuicSessionReady", "Group::Refresh",
        "Job::NotifyStreamReady", "AttemptManager::NotifyStreamReady"}) {
    EXPECT_EQ(1, std::count(names.begin(), names.end(), name)) << name;
  }
  EXPECT_EQ("destination=https://a.test", args["Group::Group"]);
  EXPECT_EQ("result=ABORTED cancel_reason=6",
            args["TcpBasedAttempt::~TcpBasedAttempt"]);
  EXPECT_EQ("cancel_reason=6", args["Group::Refresh"]);
  EXPECT_EQ("negotiated_protocol=3", args["Job::NotifyStreamReady"]);
}

// Endpoints that arrive while the QUIC pool holds a reusable session for
// the destination switch the manager to that session: the racing TCP
// attempt is cancelled as using an existing QUIC session, and the request
// gets a stream of it.
TEST_F(HttpStreamPoolQuicTest, UpdatedEndpointsFindAnExistingQuicSession) {
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), sockets_.attempts);
  EXPECT_EQ(0, delegate->outcomes);
  quic_.has_session = true;
  resolver_.UpdateEndpoints();
  time_.RunUntilIdle();
  const auto matched = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_EXISTING_QUIC_SESSION_MATCHED);
  ASSERT_EQ(1u, matched.size());
  const base::DictValue* session =
      base::DictFindDict(matched[0]->params, "source_dependency");
  ASSERT_TRUE(session) << "the session's source";
  EXPECT_EQ(static_cast<int>(quic_.session_source.id),
            base::DictFindInt(*session, "id"));
  ASSERT_EQ(1, delegate->outcomes);
  ASSERT_TRUE(delegate->stream);
  EXPECT_EQ(NextProto::kProtoQUIC,
            requests_.back().request->negotiated_protocol());
  EXPECT_EQ(1, quic_.streams_made);
  EXPECT_EQ(1, Samples("Net.HttpStreamPool.TcpBasedAttemptCancelReason",
                       static_cast<int>(
                           StreamCloseReason::kUsingExistingQuicSession)));
  EXPECT_EQ(1, TotalSamples("Net.HttpStreamPool.TcpBasedAttemptCanceledTime2."
                            "ExistingQuicSession"));
  EXPECT_EQ(1, TotalSamples("Net.HttpStreamPool.TcpBasedAttemptTime2.Canceled"));
  EXPECT_EQ(0u, pool()->totals().connecting);
}

// With no version known for the destination, the resolution's ALPN hints
// decide whether and where QUIC is tried: the first endpoint naming a
// supported version, its IPv6 address first.
TEST_F(HttpStreamPoolQuicTest, QuicEndpointFromTheResolutionHints) {
  const IPEndPoint v6(IPAddress::IPv6Localhost(), 443);
  const struct {
    const char* origin;
    std::vector<ServiceEndpoint> endpoints;
    std::vector<IPEndPoint> attempted;
  } cases[] = {
      {"https://no-hints.test", {test::Endpoints({}, {V4(1, 443)})}, {}},
      {"https://no-h3.test", {test::Endpoints({}, {V4(1, 443)}, {"h2"})}, {}},
      {"https://second.test",
       {test::Endpoints({}, {V4(2, 443)}, {"h2"}),
        test::Endpoints({v6}, {V4(1, 443)}, {"h3"})},
       {v6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    quic_.attempted.clear();
    quic_.attempted_versions.clear();
    resolver_.endpoints = c.endpoints;
    Request(c.origin);
    time_.RunUntilIdle();
    EXPECT_EQ(c.attempted, quic_.attempted);
    if (!c.attempted.empty()) {
      EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1},
                quic_.attempted_versions);
    }
  }
}

// Every TCP-based attempt failing while QUIC still runs leaves the
// request to the QUIC result.
TEST_F(HttpStreamPoolQuicTest, AllEndpointsFailedWaitsForQuic) {
  sockets_.scripts = {{V4(1, 443), {Mode::kAsync, ERR_CONNECTION_REFUSED}}};
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(0, delegate->outcomes);
  HttpStreamPool::Group* group = pool()->GetGroupForTesting(Key("https://a.test"));
  ASSERT_TRUE(group && group->attempt_manager());
  EXPECT_EQ(HttpStreamPool::AttemptManager::TcpBasedAttemptState::kAllEndpointsFailed,
            group->attempt_manager()->tcp_based_attempt_state());
  const base::DictValue value = group->attempt_manager()->GetInfoAsValue();
  const std::string* state = base::DictFindString(value, "tcp_based_attempt_state");
  ASSERT_TRUE(state);
  EXPECT_EQ("AllEndpointsFailed", *state);
  ASSERT_TRUE(base::DictFindDict(value, "quic_attempt"));
  quic_.quic_error = QUIC_HANDSHAKE_TIMEOUT;
  quic_.Finish(ERR_QUIC_HANDSHAKE_FAILED);
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED, delegate->error);
  // The completion names the manager's summary, the result and the QUIC
  // error.
  const auto completed = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_COMPLETED);
  ASSERT_EQ(1u, completed.size());
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED,
            base::DictFindInt(completed[0]->params, "result").value_or(0));
  const std::string* quic_error =
      base::DictFindString(completed[0]->params, "quic_error");
  ASSERT_TRUE(quic_error);
  EXPECT_EQ(QuicErrorCodeToString(QUIC_HANDSHAKE_TIMEOUT), *quic_error);
  EXPECT_TRUE(base::DictFindInt(completed[0]->params, "num_jobs"));
}

// A QUIC attempt still pending at the attempt delay is marked slow, which
// changes nothing else while the manager is available; one whose session
// request ends at once never starts its slow timer and serves the request.
TEST_F(HttpStreamPoolQuicTest, SlowAndImmediateQuicAttempts) {
  test::RecordingStreamDelegate* slow = Request("https://a.test");
  time_.RunUntilIdle();
  time_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  const auto marks = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_SLOW);
  ASSERT_EQ(1u, marks.size());
  const std::string* endpoint =
      base::DictFindString(marks[0]->params, "ip_endpoint");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(V4(1, 443).ToString(), *endpoint);
  EXPECT_EQ(0, slow->outcomes);

  quic_.immediate_result = OK;
  test::RecordingStreamDelegate* immediate = Request("https://b.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1, immediate->outcomes);
  EXPECT_TRUE(immediate->stream);
  EXPECT_EQ(NextProto::kProtoQUIC,
            requests_.back().request->negotiated_protocol());
  time_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  EXPECT_EQ(1u, observer_
                    .Find(NetLogEventType::
                              HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_SLOW)
                    .size());
  // The immediate attempt's lifetime ended with its result, no error (an
  // attempt destroyed without one would end with ERR_ABORTED).
  const auto ended = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_QUIC_ATTEMPT_ALIVE, NetLogEventPhase::END);
  ASSERT_EQ(1u, ended.size());
  EXPECT_FALSE(base::DictFindInt(ended[0]->params, "net_error"));
}

// When the last request goes away the manager drains: its QUIC attempt
// may still make a session until it turns slow, and is aborted then.
TEST_F(HttpStreamPoolQuicTest, DrainingManagerAbortsItsQuicAttemptAtTheSlowMark) {
  Request("https://a.test");
  time_.RunUntilIdle();
  ASSERT_TRUE(quic_.pending_attempt);
  requests_.clear();
  time_.RunUntilIdle();
  EXPECT_TRUE(quic_.pending_attempt) << "not slow yet: it keeps running";
  time_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  EXPECT_FALSE(quic_.pending_attempt);
  const auto ended = observer_.Find(
      NetLogEventType::HTTP_STREAM_POOL_QUIC_ATTEMPT_ALIVE, NetLogEventPhase::END);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(ERR_ABORTED,
            base::DictFindInt(ended[0]->params, "net_error").value_or(OK));
}

// A QUIC alternative service on the origin's own host and port is no
// alternative: the origin's job carries its version and tries QUIC on an
// endpoint without ALPN hints, which it would not do without the service.
TEST_F(HttpStreamPoolQuicTest, QuicServiceOnTheOriginItselfGoesToTheOriginJob) {
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  for (bool advertised : {false, true}) {
    SCOPED_TRACE(advertised);
    quic_.attempted.clear();
    quic_.attempted_versions.clear();
    HttpStreamPoolRequestInfo info = Info("https://a.test");
    if (advertised) {
      info.alternative_service_info =
          AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
              AlternativeService(NextProto::kProtoQUIC, "a.test", 443),
              base::WallTime::Max(), {kQuicVersionRfcV1});
    }
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    pool()->RequestStream(request.get(), delegate.get(), std::move(info),
                          NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    time_.RunUntilIdle();
    EXPECT_EQ(1u, pool()->job_controller_count());
    const HttpStreamKey alternative_key(
        url::SchemeHostPortTuple(url::CanonicalURL("https://a.test")),
        PrivacyMode::kDisabled, NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle,
        AlternativeService(NextProto::kProtoQUIC, "a.test", 443));
    EXPECT_EQ(nullptr, pool()->GetGroupForTesting(alternative_key))
        << "no alternative job";
    if (advertised) {
      EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), quic_.attempted);
      EXPECT_EQ(std::vector<QuicVersion>({kQuicVersionRfcV1}),
                quic_.attempted_versions);
    } else {
      EXPECT_TRUE(quic_.attempted.empty());
    }
    requests_.clear();
    time_.RunUntilIdle();
  }
}

// An HTTP/2 alternative service whose destination the session forces onto
// QUIC is no alternative; the same service otherwise races the origin.
TEST_F(HttpStreamPoolQuicTest, Http2AlternativeForcedOntoQuicIsIgnored) {
  const AlternativeService h2(NextProto::kProtoHTTP2, "b.test", 8443);
  const HttpStreamKey alternative_key(
      url::SchemeHostPortTuple(url::CanonicalURL("https://a.test")),
      PrivacyMode::kDisabled, NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle, h2);
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    QuicContext quic_context;
    if (forced) {
      quic_context.params()->origins_to_force_quic_on.insert(
          HostAndPort("b.test", 8443));
    }
    RestartSession(&quic_context);
    pool()->SetQuicSessionProviderForTesting(&quic_);
    HttpStreamPoolRequestInfo info = Info("https://a.test");
    info.alternative_service_info =
        AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
            h2, base::WallTime::Max());
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    pool()->RequestStream(request.get(), delegate.get(), std::move(info),
                          NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    time_.RunUntilIdle();
    EXPECT_EQ(!forced, pool()->GetGroupForTesting(alternative_key) != nullptr);
    TearDownSession();
  }
}

// The version for a QUIC alternative service comes from the versions the
// session's QUIC pool speaks: with none, the origin's job has no version
// and tries no QUIC on an endpoint without ALPN hints.
TEST_F(HttpStreamPoolQuicTest, QuicServiceVersionComesFromTheSessionsVersions) {
  TearDownSession();
  QuicContext quic_context;
  quic_context.params()->supported_versions.clear();
  env_ = std::make_unique<test::PoolSessionEnvironment>(
      &sockets_, &resolver_, time_.GetMockTickClock(),
      HttpNetworkSessionParams(),
      [&quic_context](HttpNetworkSessionContext& context) {
        context.quic_context = &quic_context;
      });
  env_->net_log()->AddObserver(&observer_, NetLogCaptureMode::kDefault);
  pool()->SetQuicSessionProviderForTesting(&quic_);
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
  HttpStreamPoolRequestInfo info = Info("https://a.test");
  info.alternative_service_info =
      AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
          AlternativeService(NextProto::kProtoQUIC, "a.test", 443),
          base::WallTime::Max(), {kQuicVersionRfcV1});
  auto delegate = std::make_unique<test::RecordingStreamDelegate>();
  auto request = std::make_unique<HttpStreamRequest>(
      &unserved_helper_,
      SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
      StreamType::HTTP_STREAM);
  pool()->RequestStream(request.get(), delegate.get(), std::move(info),
                        NetRequestPriority::MEDIUM, {}, true, true);
  requests_.push_back({std::move(delegate), std::move(request)});
  time_.RunUntilIdle();
  EXPECT_TRUE(quic_.attempted.empty());
  EXPECT_EQ(1u, sockets_.attempts.size()) << "TCP goes ahead alone";
  TearDownSession();
}

// The first TCP attempt names the manager's initial state, where a QUIC
// version counts as known when the session's QUIC pool speaks it, whatever
// the built-in default list holds.
TEST_F(HttpStreamPoolQuicTest, InitialStateKnowsTheSessionsVersions) {
  constexpr QuicVersion kConfigured = 0xff00001d;
  const struct {
    std::vector<QuicVersion> session_versions;
    QuicVersion advertised;
  } cases[] = {
      {DefaultSupportedQuicVersions(), kQuicVersionRfcV1},
      {{kConfigured}, kConfigured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advertised);
    TearDownSession();
    QuicContext quic_context;
    quic_context.params()->supported_versions = c.session_versions;
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        &sockets_, &resolver_, time_.GetMockTickClock(),
        HttpNetworkSessionParams(),
        [&quic_context](HttpNetworkSessionContext& context) {
          context.quic_context = &quic_context;
        });
    env_->net_log()->AddObserver(&observer_, NetLogCaptureMode::kDefault);
    pool()->SetQuicSessionProviderForTesting(&quic_);
    resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)})};
    HttpStreamPoolRequestInfo info = Info("https://a.test");
    info.alternative_service_info =
        AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
            AlternativeService(NextProto::kProtoQUIC, "a.test", 443),
            base::WallTime::Max(), {c.advertised});
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    pool()->RequestStream(request.get(), delegate.get(), std::move(info),
                          NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    time_.FastForwardBy(base::TimeDelta::FromSeconds(61));
    const auto states = observer_.Find(
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_INITIAL_ATTEMPT_STATE);
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ("CanUseQuicWithKnownVersion",
              *base::DictFindString(states[0]->params, "state"));
    TearDownSession();
    observer_.entries.clear();
  }
}

// A QUIC session connected to an address the resolution gives serves the
// destination as an existing session: no attempt is made, and the stream
// says the session existed.
TEST_F(HttpStreamPoolQuicTest, AQuicSessionToAResolvedAddressServesTheDestination) {
  quic_.ip_matching_address = V4(1, 443);
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_GT(quic_.ip_matching_queries, 0);
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_TRUE(delegate->stream);
  EXPECT_EQ(NextProto::kProtoQUIC,
            requests_.back().request->negotiated_protocol());
  EXPECT_TRUE(quic_.attempted.empty());
  EXPECT_TRUE(sockets_.attempts.empty());
  EXPECT_EQ(1u, observer_
                    .Find(NetLogEventType::
                              HTTP_STREAM_POOL_ATTEMPT_MANAGER_EXISTING_QUIC_SESSION_MATCHED)
                    .size());
}

// An address the resolution does not give matches nothing: QUIC is
// attempted as usual.
TEST_F(HttpStreamPoolQuicTest, AQuicSessionToAnotherAddressIsNotShared) {
  quic_.ip_matching_address = V4(9, 443);
  Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_GT(quic_.ip_matching_queries, 0);
  EXPECT_EQ(std::vector<IPEndPoint>({V4(1, 443)}), quic_.attempted);
}

TEST_F(HttpStreamPoolQuicTest, QuicWaitingDelayHoldsTcpBack) {
  quic_.waiting_delay = base::TimeDelta::FromMilliseconds(300);
  Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_EQ(1u, quic_.attempted.size());
  EXPECT_TRUE(sockets_.attempts.empty());
  time_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  EXPECT_EQ(1u, sockets_.attempts.size());
}

TEST_F(HttpStreamPoolQuicTest, QuicFailureReleasesWaitingTcpAtOnce) {
  quic_.waiting_delay = base::TimeDelta::FromMilliseconds(300);
  Request("https://a.test");
  time_.RunUntilIdle();
  EXPECT_TRUE(sockets_.attempts.empty());
  quic_.Finish(ERR_QUIC_HANDSHAKE_FAILED);
  time_.RunUntilIdle();
  EXPECT_EQ(1u, sockets_.attempts.size());
}

// The same failure for endpoints that only name "h3": TCP has nothing to
// try, so the QUIC error is the request's.
TEST_F(HttpStreamPoolQuicTest, QuicFailureWithOnlyH3EndpointsFailsTheRequest) {
  quic_.waiting_delay = base::TimeDelta::FromMilliseconds(300);
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 443)}, {"h3"})};
  test::RecordingStreamDelegate* delegate = Request("https://a.test");
  time_.RunUntilIdle();
  ASSERT_EQ(1u, quic_.attempted.size());
  quic_.Finish(ERR_QUIC_HANDSHAKE_FAILED);
  time_.RunUntilIdle();
  ASSERT_EQ(1, delegate->outcomes);
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED, delegate->error);
  EXPECT_TRUE(sockets_.attempts.empty());
}

// A job controller's side of a job, with the settings a case gives.
class FakeJobDelegate : public HttpStreamPool::Job::Delegate {
 public:
  NetRequestPriority priority() const override {
    return NetRequestPriority::MEDIUM;
  }
  bool respect_limits() const override { return true; }
  const std::vector<AllowedBadCert>& allowed_bad_certs() const override {
    return bad_certs_;
  }
  bool enable_ip_based_pooling() const override { return true; }
  bool enable_alternative_services() const override {
    return alternative_services;
  }
  AlpnProtocolSet allowed_alpns() const override { return alpns; }
  const ProxyDecision& proxy_info() const override { return proxy_; }
  const SourcedNetLog& net_log() const override { return net_log_; }

  void OnStreamReady(HttpStreamPool::Job*, std::unique_ptr<HttpStream>,
                     NextProto protocol, std::optional<bool>) override {
    outcome = "ready " + std::to_string(static_cast<int>(protocol));
  }
  void OnStreamFailed(HttpStreamPool::Job*, int status, const NetErrorDetails&,
                      ResolutionErrorInfo) override {
    outcome = "failed " + std::to_string(status);
  }
  void OnCertificateError(HttpStreamPool::Job*, int status,
                          const SSLInfo&) override {
    outcome = "certificate " + std::to_string(status);
  }
  void OnNeedsClientAuth(HttpStreamPool::Job*,
                         std::shared_ptr<SSLCertRequestInfo>) override {
    outcome = "client auth";
  }
  void OnPreconnectComplete(HttpStreamPool::Job*, int status) override {
    outcome = "preconnect " + std::to_string(status);
  }

  bool alternative_services = true;
  AlpnProtocolSet alpns = kAllAlpnProtocols;
  std::string outcome;

 private:
  std::vector<AllowedBadCert> bad_certs_;
  ProxyDecision proxy_ = ProxyDecision::Direct();
  SourcedNetLog net_log_;
};

// The protocols a job allows: the expected one or all three, QUIC only
// for a secure destination with a QUIC alias, alternative services
// allowed and QUIC not marked broken, then cut to what the controller
// allows.
TEST_F(HttpStreamPoolQuicTest, JobAllowedProtocols) {
  constexpr AlpnProtocolSet kH1 = AlpnBit(NextProto::kProtoHTTP11);
  constexpr AlpnProtocolSet kH2 = AlpnBit(NextProto::kProtoHTTP2);
  constexpr AlpnProtocolSet kQuic = AlpnBit(NextProto::kProtoQUIC);
  const struct {
    const char* name;
    const char* origin;
    std::optional<AlternativeService> alternative;
    NextProto expected;
    bool alternative_services;
    AlpnProtocolSet delegate_alpns;
    bool quic_broken;
    AlpnProtocolSet allowed;
  } cases[] = {
      {"all", "https://a.test", std::nullopt, NextProto::kProtoUnknown, true,
       kAllAlpnProtocols, false, kAllAlpnProtocols},
      {"expected h2", "https://a.test", std::nullopt, NextProto::kProtoHTTP2,
       true, kAllAlpnProtocols, false, kH2},
      {"controller allows h1", "https://a.test", std::nullopt,
       NextProto::kProtoUnknown, true, kH1, false, kH1},
      {"http destination", "http://a.test", std::nullopt,
       NextProto::kProtoUnknown, true, kAllAlpnProtocols, false, kH1 | kH2},
      {"no alternative services", "https://a.test", std::nullopt,
       NextProto::kProtoUnknown, false, kAllAlpnProtocols, false, kH1 | kH2},
      {"QUIC broken", "https://a.test", std::nullopt, NextProto::kProtoUnknown,
       true, kAllAlpnProtocols, true, kH1 | kH2},
      {"HTTP/2 alternative", "https://a.test",
       AlternativeService(NextProto::kProtoHTTP2, "b.test", 8443),
       NextProto::kProtoUnknown, true, kAllAlpnProtocols, false, kH1 | kH2},
      {"QUIC alternative", "https://a.test",
       AlternativeService(NextProto::kProtoQUIC, "b.test", 8443),
       NextProto::kProtoQUIC, true, kAllAlpnProtocols, false, kQuic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpStreamKey key(url::SchemeHostPortTuple(url::CanonicalURL(c.origin)),
                            PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                            SecureDnsPolicy::kAllow, false,
                            kInvalidNetworkHandle, c.alternative);
    const AlternativeService quic(NextProto::kProtoQUIC, "a.test", 443);
    if (c.quic_broken) {
      env_->server_properties()->MarkAlternativeServiceBroken(
          quic, NetworkAnonymizationKey());
    }
    FakeJobDelegate delegate;
    delegate.alternative_services = c.alternative_services;
    delegate.alpns = c.delegate_alpns;
    HttpStreamPool::Job job(&delegate, HttpStreamPool::Job::Kind::kRequest,
                            &pool()->GetOrCreateGroup(key), 0, c.expected,
                            SourcedNetLog());
    EXPECT_EQ(c.allowed, job.allowed_alpns());
    if (c.quic_broken) {
      env_->server_properties()->ConfirmAlternativeService(
          quic, NetworkAnonymizationKey());
    }
  }
}

// A stream on a protocol the job does not allow fails it with
// ERR_ALPN_NEGOTIATION_FAILED; a job destroyed before its outcome records
// no completion.
TEST_F(HttpStreamPoolQuicTest, JobOutcomesAndTheirHistograms) {
  HttpStreamPool::Group& group = pool()->GetOrCreateGroup(Key("https://a.test"));
  FakeJobDelegate delegate;
  delegate.alpns = AlpnBit(NextProto::kProtoHTTP11);
  {
    HttpStreamPool::Job job(&delegate, HttpStreamPool::Job::Kind::kRequest,
                            &group, 0, NextProto::kProtoUnknown, SourcedNetLog());
    job.OnStreamReady(nullptr, NextProto::kProtoHTTP2, std::nullopt);
    EXPECT_EQ("failed " + std::to_string(ERR_ALPN_NEGOTIATION_FAILED),
              delegate.outcome);
    EXPECT_EQ(std::optional<int>(ERR_ALPN_NEGOTIATION_FAILED), job.result());
  }
  EXPECT_EQ(1, Samples("Net.HttpStreamPool.JobErrorCode", 122));
  EXPECT_EQ(1, TotalSamples("Net.HttpStreamPool.JobCompleteTime4.Failure"));
  {
    // "Unknown" counts as HTTP/1.1.
    HttpStreamPool::Job job(&delegate, HttpStreamPool::Job::Kind::kRequest,
                            &group, 0, NextProto::kProtoUnknown, SourcedNetLog());
    job.OnStreamReady(nullptr, NextProto::kProtoUnknown, std::nullopt);
    EXPECT_EQ("ready 1", delegate.outcome);
  }
  EXPECT_EQ(1, TotalSamples("Net.HttpStreamPool.JobCompleteTime4.http/1.1"));
  {
    HttpStreamPool::Job job(&delegate, HttpStreamPool::Job::Kind::kRequest,
                            &group, 0, NextProto::kProtoUnknown, SourcedNetLog());
    job.OnNeedsClientAuth(nullptr);
    EXPECT_EQ(std::optional<int>(ERR_SSL_CLIENT_AUTH_CERT_NEEDED), job.result());
  }
  EXPECT_EQ(1, Samples("Net.HttpStreamPool.JobErrorCode", 110));
  {
    HttpStreamPool::Job job(&delegate, HttpStreamPool::Job::Kind::kRequest,
                            &group, 0, NextProto::kProtoUnknown, SourcedNetLog());
  }
  EXPECT_EQ(2, TotalSamples("Net.HttpStreamPool.JobCompleteTime4.Failure"));
  EXPECT_EQ(1, TotalSamples("Net.HttpStreamPool.JobCompleteTime4.http/1.1"));
}

TEST_F(HttpStreamPoolQuicTest, HttpDestinationNeverTriesQuic) {
  resolver_.endpoints = {test::Endpoints({}, {V4(1, 80)})};
  sockets_.scripts = {{V4(1, 80), {Mode::kAsync, OK}}};
  test::RecordingStreamDelegate* delegate = Request("http://a.test");
  time_.RunUntilIdle();
  EXPECT_TRUE(quic_.attempted.empty());
  EXPECT_TRUE(delegate->stream);
}

}  // namespace
}  // namespace net
