#include "net/socket/pools/transport_client_socket_pool.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/http_response_info.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/log/net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using GroupKey = ClientSocketPool::GroupKey;
using RespectLimits = ClientSocketPool::RespectLimits;
using ReuseType = StreamSocketHandle::SocketReuseType;
using test::Mode;
using test::V4;

constexpr base::TimeDelta kUnusedIdle = base::TimeDelta::FromSeconds(60);

GroupKey Key(const char* host = "a.test") {
  return GroupKey(url::SchemeHostPortTuple(
                      "http", host, 80,
                      url::SchemeHostPortTuple::kAlreadyCanonicalized),
                  PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                  SecureDnsPolicy::kAllow, false);
}

// Which request completed, in completion order, with its result.
struct Completion {
  int id;
  int result;
  friend bool operator==(const Completion&, const Completion&) = default;
};

class TransportClientSocketPoolTest : public testing::Test {
 protected:
  TransportClientSocketPoolTest() {
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
    resolver_.answer.groups = {test::Group({V4(1)})};
    MakePool(256);
  }
  ~TransportClientSocketPoolTest() override {
    pool_.reset();
    net_log_.RemoveObserver(&observer_);
  }

  void MakePool(uint64_t max_sockets) {
    pool_ = std::make_unique<TransportClientSocketPool>(
        max_sockets, 6, kUnusedIdle, ProxyChain::Direct(), false,
        SocketPoolAdditionalCapacity::CreateEmpty(), &common_);
  }

  void ScriptConnect(Mode mode, int result = OK) {
    factory_.scripts[V4(1)] = {mode, result};
  }

  int Request(ClientSocketHandle& handle, int id,
              NetRequestPriority priority = NetRequestPriority::LOW,
              const GroupKey& key = Key(),
              RespectLimits limits = RespectLimits::kEnabled) {
    return handle.Init(
        key, std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, priority, SocketTag(), limits,
        base::BindSingleUse(
            [](std::vector<Completion>* out, int id, int rv) {
              out->push_back({id, rv});
            },
            &completions_, id),
        ClientSocketPool::ProxyAuthCallback(), pool_.get(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  }

  // A preconnect of `n` sockets in Key()'s group, answered to `callback`.
  int Preconnect(int n,
                 ClientSocketPool::PreconnectCompletionCallback callback) {
    return pool_->RequestSockets(
        Key(), std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, n, std::move(callback),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  }

  void ExpectCounts(uint64_t handed_out, uint64_t connecting, size_t idle) {
    EXPECT_EQ(handed_out, pool_->handed_out_socket_count());
    EXPECT_EQ(connecting, pool_->connecting_socket_count());
    EXPECT_EQ(idle, pool_->IdleSocketCount());
    EXPECT_EQ(handed_out + connecting + idle, pool_->TotalSocketCount());
  }

  // The reasons of every socket the pool closed, in order.
  std::vector<std::string> CloseReasons() const {
    std::vector<std::string> reasons;
    for (const auto* entry :
         observer_.Find(NetLogEventType::SOCKET_POOL_CLOSING_SOCKET)) {
      const std::string* reason = base::DictFindString(entry->params, "reason");
      reasons.push_back(reason ? *reason : "");
    }
    return reasons;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  test::ScriptedSocketFactory factory_;
  test::ScriptedHostResolver resolver_;
  ConnectJobCommonParams common_;
  std::unique_ptr<TransportClientSocketPool> pool_;
  std::vector<Completion> completions_;
};

// Six LOW requests fill the group; a HIGHEST one starts no job but takes
// the job of the last LOW request, and the first job to finish serves it.
// The LOW request left without a job gets the first socket released.
TEST_F(TransportClientSocketPoolTest, LateHighPriorityRequestTakesAJob) {
  ScriptConnect(Mode::kAsync);
  ClientSocketHandle low[6];
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ERR_IO_PENDING, Request(low[i], i));
  }
  ExpectCounts(0, 6, 0);
  ClientSocketHandle high;
  EXPECT_EQ(ERR_IO_PENDING, Request(high, 6, NetRequestPriority::HIGHEST));
  ExpectCounts(0, 6, 0);
  EXPECT_EQ(1u, observer_
                    .Find(NetLogEventType::
                              SOCKET_POOL_STALLED_MAX_SOCKETS_PER_GROUP)
                    .size());
  EXPECT_EQ(LoadState::CONNECTING, high.GetLoadState());
  EXPECT_EQ(LoadState::WAITING_FOR_AVAILABLE_SOCKET, low[5].GetLoadState());

  env_.RunUntilIdle();
  const std::vector<Completion> served = {{6, OK}, {0, OK}, {1, OK},
                                          {2, OK}, {3, OK}, {4, OK}};
  EXPECT_EQ(served, completions_);
  ExpectCounts(6, 0, 0);
  EXPECT_EQ(1u, pool_->NumUnboundRequestsInGroup(Key()));

  high.Reset();
  ExpectCounts(6, 0, 0);
  env_.RunUntilIdle();
  ASSERT_EQ(7u, completions_.size());
  EXPECT_EQ((Completion{5, OK}), completions_.back());
  EXPECT_EQ(ReuseType::kUnusedIdle, low[5].reuse_type());
  EXPECT_EQ(6u, factory_.attempts.size());
}

// Per-group limits, pool limits and requests that ignore them.
TEST_F(TransportClientSocketPoolTest, Limits) {
  struct Case {
    const char* name;
    uint64_t max_sockets;
    int requests;  // all to one group
    RespectLimits last_limits;
    uint64_t connecting;
  };
  const Case cases[] = {
      {"per group", 256, 7, RespectLimits::kEnabled, 6},
      {"per group ignored", 256, 7, RespectLimits::kDisabled, 7},
      {"per pool", 3, 4, RespectLimits::kEnabled, 3},
      {"per pool ignored", 3, 4, RespectLimits::kDisabled, 4},
  };
  ScriptConnect(Mode::kHang);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool(c.max_sockets);
    std::vector<ClientSocketHandle> handles(c.requests);
    for (int i = 0; i < c.requests; ++i) {
      RespectLimits limits =
          i + 1 == c.requests ? c.last_limits : RespectLimits::kEnabled;
      EXPECT_EQ(ERR_IO_PENDING,
                Request(handles[i], i, NetRequestPriority::LOW, Key(), limits));
    }
    ExpectCounts(0, c.connecting, 0);
    handles.clear();
  }
}

// A request arriving while a preconnect job runs takes that job.
TEST_F(TransportClientSocketPoolTest, RequestClaimsPreconnectJob) {
  ScriptConnect(Mode::kAsync);
  bool preconnected = false;
  EXPECT_EQ(ERR_IO_PENDING,
            Preconnect(1, base::BindSingleUse(
                    [](bool* done, bool, std::unique_ptr<ClientSocketHandle>) {
                      *done = true;
                    },
                    &preconnected)));
  EXPECT_EQ(1u, pool_->NumNeverAssignedConnectJobsInGroup(Key()));
  ClientSocketHandle handle;
  EXPECT_EQ(ERR_IO_PENDING, Request(handle, 0));
  EXPECT_EQ(0u, pool_->NumNeverAssignedConnectJobsInGroup(Key()));
  ExpectCounts(0, 1, 0);
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{0, OK}}), completions_);
  EXPECT_TRUE(preconnected);
  EXPECT_EQ(1u, factory_.attempts.size());
  ExpectCounts(1, 0, 0);
}

// Idle limits: 300 s for used sockets, 60 s for never-used ones.
TEST_F(TransportClientSocketPoolTest, IdleTimeouts) {
  struct Case {
    bool used;
    base::TimeDelta idle_for;
    bool reused;
  };
  const Case cases[] = {
      {true, base::TimeDelta::FromSeconds(299), true},
      {true, base::TimeDelta::FromSeconds(300), false},
      {false, base::TimeDelta::FromSeconds(59), true},
      {false, base::TimeDelta::FromSeconds(60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.used << " " << c.idle_for.InSeconds());
    MakePool(256);
    factory_.attempts.clear();
    observer_.entries.clear();
    ClientSocketHandle handle;
    ASSERT_EQ(OK, Request(handle, 0));
    factory_.last_socket->set_was_used(c.used);
    handle.Reset();
    ExpectCounts(0, 0, 1);
    env_.AdvanceClock(c.idle_for);
    ASSERT_EQ(OK, Request(handle, 1));
    if (c.reused) {
      EXPECT_EQ(c.used ? ReuseType::kReusedIdle : ReuseType::kUnusedIdle,
                handle.reuse_type());
      EXPECT_EQ(c.idle_for, handle.idle_time());
      EXPECT_EQ(1u, factory_.attempts.size());
      EXPECT_TRUE(CloseReasons().empty());
    } else {
      EXPECT_EQ(ReuseType::kUnused, handle.reuse_type());
      EXPECT_EQ(2u, factory_.attempts.size());
      EXPECT_EQ(std::vector<std::string>{"Idle time limit expired"},
                CloseReasons());
    }
    ExpectCounts(1, 0, 0);
  }
}

// What a released socket looks like decides whether it is kept.
TEST_F(TransportClientSocketPoolTest, ReleasedSocketsThatAreClosed) {
  struct Case {
    const char* name;
    bool unread_data;
    bool peer_closed;
    bool flushed;
    const char* reason;  // null: kept idle
  };
  const Case cases[] = {
      {"clean", false, false, false, nullptr},
      {"unread data", true, false, false, "Data received unexpectedly"},
      {"peer closed", false, true, false,
       "Connection was closed when it was returned to the pool"},
      {"released after a flush", false, false, true,
       "Socket generation out of date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool(256);
    observer_.entries.clear();
    ClientSocketHandle handle;
    ASSERT_EQ(OK, Request(handle, 0));
    factory_.last_socket->set_has_unread_data(c.unread_data);
    if (c.peer_closed) factory_.last_socket->Disconnect();
    if (c.flushed) pool_->OnIPAddressChanged();
    handle.Reset();
    if (c.reason) {
      ExpectCounts(0, 0, 0);
      EXPECT_EQ(std::vector<std::string>{c.reason}, CloseReasons());
      EXPECT_FALSE(pool_->HasGroup(Key()));
    } else {
      ExpectCounts(0, 0, 1);
      EXPECT_TRUE(CloseReasons().empty());
    }
  }
}

// An IP address change fails waiting requests with ERR_NETWORK_CHANGED and
// drops idle sockets; an IPv6 temporary-address change keeps everything.
TEST_F(TransportClientSocketPoolTest, IPAddressChangeFlushes) {
  ClientSocketHandle idle;
  ASSERT_EQ(OK, Request(idle, 0));
  idle.Reset();
  ScriptConnect(Mode::kHang);
  ClientSocketHandle waiting;
  ASSERT_EQ(ERR_IO_PENDING, Request(waiting, 1, NetRequestPriority::LOW,
                                    Key("b.test")));
  ExpectCounts(0, 1, 1);

  pool_->OnIPAddressChangedOfKind(2);
  env_.RunUntilIdle();
  ExpectCounts(0, 1, 1);
  EXPECT_TRUE(completions_.empty());

  pool_->OnIPAddressChanged();
  ExpectCounts(0, 0, 0);
  EXPECT_EQ(std::vector<std::string>{"Network changed"}, CloseReasons());
  EXPECT_TRUE(completions_.empty());  // posted, not run inside the flush
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{1, ERR_NETWORK_CHANGED}}), completions_);
  EXPECT_FALSE(waiting.is_initialized());
}

// With "MaintainConnectionsOnIpv6TempAddrChange" off, an IPv6
// temporary-address change flushes like any other.
TEST_F(TransportClientSocketPoolTest, IPv6TempAddressChangeFlushesWhenNotKept) {
  base::ScopedFeatureStateForTesting off(
      "MaintainConnectionsOnIpv6TempAddrChange", false);
  ClientSocketHandle idle;
  ASSERT_EQ(OK, Request(idle, 0));
  idle.Reset();
  ExpectCounts(0, 0, 1);
  pool_->OnIPAddressChangedOfKind(2);
  ExpectCounts(0, 0, 0);
  EXPECT_EQ(std::vector<std::string>{"Network changed"}, CloseReasons());
}

// TLS configuration changes refresh groups: idle sockets go with the
// change's reason and sockets handed out before are not kept on release.
TEST_F(TransportClientSocketPoolTest, TlsConfigurationChangesRefresh) {
  struct Case {
    int32_t change_type;
    const char* reason;
  };
  const Case cases[] = {
      {0, "Network changed"},
      {1, "Cert database changed"},
      {2, "Cert verifier changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    MakePool(256);
    observer_.entries.clear();
    ClientSocketHandle idle;
    ClientSocketHandle held;
    ASSERT_EQ(OK, Request(idle, 0));
    ASSERT_EQ(OK, Request(held, 1));
    idle.Reset();
    // A plain-HTTP group is not refreshed for a server's TLS settings.
    pool_->OnSSLConfigForServersChanged({HostAndPort("a.test", 80)});
    ExpectCounts(1, 0, 1);
    pool_->OnSSLConfigChanged(c.change_type);
    ExpectCounts(1, 0, 0);
    held.Reset();
    ExpectCounts(0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{c.reason,
                                        "Socket generation out of date"}),
              CloseReasons());
  }
}

// The pool hears the TLS client context of its common params itself: a
// client-certificate decision for a server refreshes only that server's
// secure groups, a verifier change every group.
TEST_F(TransportClientSocketPoolTest, TlsClientContextChangesReachThePool) {
  FakeCertVerifier verifier{OK};
  FakeTransportSecurityState security_state;
  SSLClientContext context(nullptr, &verifier, &security_state, nullptr);
  common_.ssl_client_context = &context;
  MakePool(256);
  auto secure_key = [](const char* host) {
    return GroupKey(url::SchemeHostPortTuple(
                        "https", host, 443,
                        url::SchemeHostPortTuple::kAlreadyCanonicalized),
                    PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                    SecureDnsPolicy::kAllow, false);
  };
  // The group ids of the connect jobs made so far, in order.
  auto jobs_made = [&] {
    std::vector<std::string> groups;
    for (const auto* entry :
         observer_.Find(NetLogEventType::SOCKET_POOL_CONNECT_JOB_CREATED)) {
      const std::string* group = base::DictFindString(entry->params, "group_id");
      groups.push_back(group ? *group : "");
    }
    return groups;
  };
  observer_.entries.clear();
  // An idle plain socket, and a connect job under way for each of two
  // secure destinations.
  ClientSocketHandle plain, secure_a, secure_b;
  ASSERT_EQ(OK, Request(plain, 0));
  plain.Reset();
  ASSERT_EQ(ERR_IO_PENDING,
            Request(secure_a, 1, NetRequestPriority::LOW, secure_key("a.test")));
  ASSERT_EQ(ERR_IO_PENDING,
            Request(secure_b, 2, NetRequestPriority::LOW, secure_key("b.test")));
  const std::string a_group = secure_key("a.test").ToString();
  const std::string b_group = secure_key("b.test").ToString();
  ASSERT_EQ(jobs_made().size(), 3u);

  // Only the group of a.test:443 is refreshed: its job is replaced by a new
  // one, the plain idle socket stays.
  context.SetClientCertificate(HostAndPort("a.test", 443), nullptr, nullptr);
  std::vector<std::string> made = jobs_made();
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made[3], a_group);
  ExpectCounts(0, 2, 1);
  EXPECT_TRUE(CloseReasons().empty());

  // A verifier change refreshes every group.
  verifier.NotifyObservers();
  made = jobs_made();
  ASSERT_EQ(made.size(), 6u);
  EXPECT_EQ((std::vector<std::string>{made[4], made[5]}),
            (std::vector<std::string>{a_group, b_group}));
  ExpectCounts(0, 2, 0);
  EXPECT_EQ(std::vector<std::string>{"Cert verifier changed"}, CloseReasons());
  // The pool unregisters when it goes, before the context does.
  secure_a.Reset();
  secure_b.Reset();
  pool_.reset();
  common_.ssl_client_context = nullptr;
}

// The backup job starts 250 ms after the first job, and only once that job
// is past host resolution.
TEST_F(TransportClientSocketPoolTest, BackupJob) {
  struct Case {
    const char* name;
    Mode resolve;
    base::TimeDelta run_for;
    size_t attempts;
    uint64_t connecting;
  };
  const base::TimeDelta before = base::TimeDelta::FromMilliseconds(249);
  const base::TimeDelta at = base::TimeDelta::FromMilliseconds(250);
  const Case cases[] = {
      {"connecting, 249 ms", Mode::kSync, before, 1, 1},
      {"connecting, 250 ms", Mode::kSync, at, 2, 2},
      {"resolving, 250 ms", Mode::kHang, at, 0, 1},
      {"resolving, 1 s", Mode::kHang, base::TimeDelta::FromSeconds(1), 0, 1},
  };
  ScriptConnect(Mode::kHang);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool(256);
    factory_.attempts.clear();
    observer_.entries.clear();
    resolver_.answer.mode = c.resolve;
    ClientSocketHandle handle;
    ASSERT_EQ(ERR_IO_PENDING, Request(handle, 0));
    env_.FastForwardBy(c.run_for);
    EXPECT_EQ(c.attempts, factory_.attempts.size());
    ExpectCounts(0, c.connecting, 0);
    std::vector<bool> created;
    for (const auto* entry :
         observer_.Find(NetLogEventType::SOCKET_POOL_CONNECT_JOB_CREATED)) {
      created.push_back(
          base::DictFindBool(entry->params, "backup_job").value_or(false));
    }
    const std::vector<bool> expected =
        c.connecting == 2 ? std::vector<bool>{false, true}
                          : std::vector<bool>{false};
    EXPECT_EQ(expected, created);
    base::DictValue info = pool_->GetInfoAsValue("pool", "transport");
    const base::DictValue* groups = base::DictFindDict(info, "groups");
    ASSERT_TRUE(groups);
    const base::DictValue* group =
        base::DictFindDict(*groups, Key().ToString());
    ASSERT_TRUE(group);
    // Still armed while resolving; spent once the backup started.
    EXPECT_EQ(c.connecting == 1,
              base::DictFindBool(*group, "backup_job_timer_is_running")
                  .value_or(false));
  }
}

// A pool made while "PermitTcpSocketPoolConnectBackupJobs" is off never
// starts a backup job.
TEST_F(TransportClientSocketPoolTest, NoBackupJobWhileNotPermitted) {
  base::ScopedFeatureStateForTesting off("PermitTcpSocketPoolConnectBackupJobs",
                                         false);
  MakePool(256);
  ScriptConnect(Mode::kHang);
  ClientSocketHandle handle;
  ASSERT_EQ(ERR_IO_PENDING, Request(handle, 0));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(1u, factory_.attempts.size());
  ExpectCounts(0, 1, 0);
}

// Cancelling a request whose completion is posted but has not run: the
// callback never runs and the socket goes back to the pool.
TEST_F(TransportClientSocketPoolTest, CancelAfterCompletionPosted) {
  MakePool(1);
  ClientSocketHandle first;
  ASSERT_EQ(OK, Request(first, 0));
  ClientSocketHandle second;
  ASSERT_EQ(ERR_IO_PENDING, Request(second, 1));
  first.Reset();  // the idle socket goes to `second`, completion posted
  ExpectCounts(1, 0, 0);
  EXPECT_EQ(LoadState::CONNECTING, second.GetLoadState());
  second.Reset();
  ExpectCounts(0, 0, 1);
  env_.RunUntilIdle();
  EXPECT_TRUE(completions_.empty());
}

// Cancelling the only request of a group keeps its connect job running, and
// the socket it makes goes idle; asking to cancel the job too stops it.
TEST_F(TransportClientSocketPoolTest, CancelledRequestLeavesItsJobRunning) {
  ScriptConnect(Mode::kAsync);
  ClientSocketHandle kept;
  ASSERT_EQ(ERR_IO_PENDING, Request(kept, 0));
  ExpectCounts(0, 1, 0);
  kept.Reset();
  ExpectCounts(0, 1, 0);
  env_.RunUntilIdle();
  ExpectCounts(0, 0, 1);
  EXPECT_TRUE(completions_.empty());

  MakePool(256);
  ClientSocketHandle stopped;
  ASSERT_EQ(ERR_IO_PENDING, Request(stopped, 1));
  ExpectCounts(0, 1, 0);
  stopped.ResetAndCloseSocket();
  ExpectCounts(0, 0, 0);
  env_.RunUntilIdle();
  ExpectCounts(0, 0, 0);
  EXPECT_TRUE(completions_.empty());
}

// A full pool serves a stalled group once another group's socket comes
// back, closing that idle socket to make room.
TEST_F(TransportClientSocketPoolTest, StalledGroupGoesWhenSocketReleased) {
  MakePool(1);
  ClientSocketHandle a;
  ASSERT_EQ(OK, Request(a, 0, NetRequestPriority::LOW, Key("a.test")));
  ClientSocketHandle b;
  ASSERT_EQ(ERR_IO_PENDING,
            Request(b, 1, NetRequestPriority::LOW, Key("b.test")));
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::SOCKET_POOL_STALLED_MAX_SOCKETS)
                    .size());
  EXPECT_TRUE(pool_->IsStalled());
  EXPECT_EQ(LoadState::WAITING_FOR_STALLED_SOCKET_POOL, b.GetLoadState());
  a.Reset();
  ExpectCounts(1, 0, 0);
  EXPECT_FALSE(pool_->HasGroup(Key("a.test")));
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{1, OK}}), completions_);
  EXPECT_TRUE(b.is_initialized());
}

// Connect failures reach the request with the job's error state.
TEST_F(TransportClientSocketPoolTest, ConnectFailure) {
  ScriptConnect(Mode::kAsync, ERR_CONNECTION_REFUSED);
  ClientSocketHandle handle;
  ASSERT_EQ(ERR_IO_PENDING, Request(handle, 0));
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{0, ERR_CONNECTION_REFUSED}}),
            completions_);
  EXPECT_EQ((ConnectionAttempts{{V4(1), ERR_CONNECTION_REFUSED}}),
            handle.connection_attempts());
  ExpectCounts(0, 0, 0);
  EXPECT_FALSE(pool_->HasGroup(Key()));
}

TEST_F(TransportClientSocketPoolTest, InfoAsValue) {
  base::DictValue empty = pool_->GetInfoAsValue("p", "t");
  EXPECT_EQ(nullptr, base::DictFindDict(empty, "groups"));
  EXPECT_EQ(6, base::DictFindInt(empty, "max_sockets_per_group").value_or(0));
  EXPECT_EQ(256, base::DictFindInt(empty, "socket_soft_cap").value_or(0));

  ScriptConnect(Mode::kHang);
  ClientSocketHandle handles[7];
  for (int i = 0; i < 7; ++i) {
    Request(handles[i], i, i == 6 ? NetRequestPriority::HIGHEST
                                  : NetRequestPriority::LOW);
  }
  base::DictValue info = pool_->GetInfoAsValue("p", "t");
  EXPECT_EQ(6, base::DictFindInt(info, "connecting_socket_count").value_or(0));
  const base::DictValue* groups = base::DictFindDict(info, "groups");
  ASSERT_TRUE(groups);
  const base::DictValue* group = base::DictFindDict(*groups, Key().ToString());
  ASSERT_TRUE(group);
  EXPECT_EQ(7, base::DictFindInt(*group, "pending_request_count").value_or(0));
  EXPECT_EQ(false, base::DictFindBool(*group, "is_stalled").value_or(true));
  const std::string* top = base::DictFindString(*group, "top_pending_priority");
  ASSERT_TRUE(top);
  EXPECT_EQ("HIGHEST", *top);
}

// Preconnects: the count is capped at the group limit, a group that has
// enough starts nothing, and the barrier waits for every started job.
TEST_F(TransportClientSocketPoolTest, Preconnects) {
  struct Case {
    const char* name;
    uint64_t max_sockets;
    int already;  // sockets handed out in the group first
    int requested;
    int rv;
    uint64_t connecting;
    int logged_num_sockets;
  };
  const Case cases[] = {
      {"10 becomes 6", 256, 0, 10, ERR_IO_PENDING, 6, 6},
      {"enough already", 256, 2, 2, OK, 0, 2},
      {"pool limit stops the loop", 2, 0, 3, ERR_IO_PENDING, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool(c.max_sockets);
    observer_.entries.clear();
    ScriptConnect(Mode::kSync);
    std::vector<ClientSocketHandle> held(c.already);
    for (int i = 0; i < c.already; ++i) ASSERT_EQ(OK, Request(held[i], i));
    ScriptConnect(Mode::kHang);
    int runs = 0;
    int rv = Preconnect(c.requested, base::BindSingleUse(
            [](int* runs, bool success,
               std::unique_ptr<ClientSocketHandle> handle) {
              EXPECT_TRUE(success);
              EXPECT_EQ(nullptr, handle);
              ++*runs;
            },
            &runs));
    EXPECT_EQ(c.rv, rv);
    ExpectCounts(c.already, c.connecting, 0);
    auto begins = observer_.Find(
        NetLogEventType::SOCKET_POOL_CONNECTING_N_SOCKETS,
        NetLogEventPhase::BEGIN);
    ASSERT_EQ(1u, begins.size());
    EXPECT_EQ(c.logged_num_sockets,
              base::DictFindInt(begins[0]->params, "num_sockets").value_or(-1));
    env_.RunUntilIdle();
    EXPECT_EQ(0, runs);
    // Destroying the jobs fills the last slots.
    pool_->FlushWithError(ERR_ABORTED, "test");
    env_.RunUntilIdle();
    EXPECT_EQ(c.rv == ERR_IO_PENDING ? 1 : 0, runs);
    held.clear();
  }
}

// With "EnableErrorCodePropagationForPreconnect" on, a preconnect whose
// every slot failed reports failure, and one that left an idle socket
// hands the caller a handle holding it (returned to the pool after the
// callback).
TEST_F(TransportClientSocketPoolTest, PreconnectPropagatesItsOutcome) {
  base::ScopedFeatureStateForTesting propagate(
      "EnableErrorCodePropagationForPreconnect", true);
  struct Case {
    const char* name;
    int connect_result;
    bool success;
    bool handle_with_socket;
    size_t idle_after;
  };
  const Case cases[] = {
      {"every slot failed", ERR_CONNECTION_REFUSED, false, false, 0},
      {"an idle socket", OK, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool(256);
    ScriptConnect(Mode::kAsync, c.connect_result);
    int runs = 0;
    bool success = !c.success;
    bool handle_with_socket = !c.handle_with_socket;
    ASSERT_EQ(ERR_IO_PENDING,
              Preconnect(1, base::BindSingleUse(
                      [&](bool ok, std::unique_ptr<ClientSocketHandle> handle) {
                        ++runs;
                        success = ok;
                        handle_with_socket = handle && handle->socket();
                      })));
    env_.RunUntilIdle();
    EXPECT_EQ(1, runs);
    EXPECT_EQ(c.success, success);
    EXPECT_EQ(c.handle_with_socket, handle_with_socket);
    ExpectCounts(0, 0, c.idle_after);
  }
}

// Task after task, looks for the moment a socket of `pool` is handed out
// and destroys the pool then.
void WatchForAHandedOutSocket(std::unique_ptr<TransportClientSocketPool>* pool,
                              int tries_left) {
  if ((*pool)->handed_out_socket_count() == 1) {
    pool->reset();
    return;
  }
  if (tries_left == 0) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&WatchForAHandedOutSocket, pool, tries_left - 1));
}

// A pool destroyed after a preconnect's job finished but before its
// posted callback ran: the handle made for the caller closes its socket
// without the pool, and the caller hears of success with no handle.
TEST_F(TransportClientSocketPoolTest, PreconnectHandleOfAGonePoolTouchesNothing) {
  base::ScopedFeatureStateForTesting propagate(
      "EnableErrorCodePropagationForPreconnect", true);
  ScriptConnect(Mode::kAsync);
  int runs = 0;
  bool success = false;
  bool got_handle = true;
  ASSERT_EQ(ERR_IO_PENDING,
            Preconnect(1, base::BindSingleUse(
                    [&](bool ok, std::unique_ptr<ClientSocketHandle> handle) {
                      ++runs;
                      success = ok;
                      got_handle = handle != nullptr;
                    })));
  WatchForAHandedOutSocket(&pool_, 1000);
  env_.RunUntilIdle();
  ASSERT_FALSE(pool_);
  EXPECT_EQ(1, runs);
  EXPECT_TRUE(success);
  EXPECT_FALSE(got_handle);
}

// Connect jobs whose outcome the test chooses: a result, with or without a
// connected socket, synchronous or posted, or a proxy-credentials request
// whose restart finishes with a socket.
struct JobScript {
  enum class Outcome { kResult, kProxyAuth };
  Outcome outcome = Outcome::kResult;
  Mode mode = Mode::kSync;
  int result = OK;
  bool with_socket = false;
};

class ScriptedJob : public ConnectJob {
 public:
  ScriptedJob(NetRequestPriority priority, const SocketTag& tag,
              const ConnectJobCommonParams* common,
              ConnectJobDelegate* delegate, JobScript script)
      : ConnectJob(priority, tag, base::TimeDelta(), common, delegate,
                   nullptr, NetLogSourceType::TRANSPORT_CONNECT_JOB,
                   NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT),
        script_(script) {}

  LoadState GetLoadState() const override { return LoadState::CONNECTING; }
  bool HasEstablishedConnection() const override { return false; }
  bool IsTlsError() const override { return IsCertificateNetError(script_.result);
  }

  void FinishLater(int result) { NotifyDelegateOfCompletion(Finish(result)); }

 private:
  int ConnectInternal() override {
    if (script_.outcome == JobScript::Outcome::kProxyAuth) {
      test::PostResult(base::BindSingleUse(&ScriptedJob::AskForProxyAuth,
                                           weak_factory_.GetWeakHandle()),
                       OK);
      return ERR_IO_PENDING;
    }
    if (script_.mode == Mode::kSync) return Finish(script_.result);
    if (script_.mode == Mode::kHang) return ERR_IO_PENDING;
    test::PostResult(base::BindSingleUse(&ScriptedJob::FinishLater,
                                         weak_factory_.GetWeakHandle()),
                     script_.result);
    return ERR_IO_PENDING;
  }
  void ChangePriorityInternal(NetRequestPriority) override {}

  int Finish(int result) {
    if (script_.with_socket || result == OK) {
      auto socket = std::make_unique<test::ScriptedSocket>(
          V4(1), test::ScriptedConnect(), common_params()->net_log);
      CHECK(socket->Connect(NetCompletionCallback()) == OK);
      SetSocket(std::move(socket), std::nullopt);
    }
    return result;
  }
  void AskForProxyAuth(int) {
    script_ = JobScript();
    NotifyDelegateOfProxyAuth(
        response_, nullptr,
        base::BindSingleUse(&ScriptedJob::FinishLater,
                            weak_factory_.GetWeakHandle(), OK));
  }

  JobScript script_;
  HttpResponseInfo response_;
  base::WeakHandleFactory<ScriptedJob> weak_factory_{this};
};

template <typename Params>
class ScriptedJobFactory : public KindConnectJobFactory<Params> {
 public:
  ScriptedJobFactory(JobScript* script, ScriptedJob** last)
      : script_(script), last_(last) {}
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& tag,
      const ConnectJobCommonParams* common, std::shared_ptr<const Params>,
      ConnectJobDelegate* delegate) override {
    auto job = std::make_unique<ScriptedJob>(priority, tag, common, delegate,
                                             *script_);
    *last_ = job.get();
    return job;
  }

 private:
  JobScript* script_;
  ScriptedJob** last_;
};

class ScriptedJobPoolTest : public TransportClientSocketPoolTest {
 protected:
  ScriptedJobPoolTest() { MakeScriptedPool(ProxyChain::Direct()); }

  // Every kind of job, direct or through a proxy, follows `script_`.
  void MakeScriptedPool(const ProxyChain& chain) {
    pool_ = std::make_unique<TransportClientSocketPool>(
        256, 6, kUnusedIdle, chain, false,
        SocketPoolAdditionalCapacity::CreateEmpty(), &common_, false,
        std::make_unique<ConnectJobFactory>(
            std::make_unique<ScriptedJobFactory<HttpProxySocketParams>>(
                &script_, &last_job_),
            std::make_unique<ScriptedJobFactory<SOCKSSocketParams>>(
                &script_, &last_job_),
            std::make_unique<ScriptedJobFactory<SSLSocketParams>>(
                &script_, &last_job_),
            std::make_unique<ScriptedJobFactory<TransportSocketParams>>(
                &script_, &last_job_)));
  }

  int RequestWithProxyAuth(ClientSocketHandle& handle, int id) {
    return handle.Init(
        Key(), std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, NetRequestPriority::LOW, SocketTag(),
        RespectLimits::kEnabled,
        base::BindSingleUse(
            [](std::vector<Completion>* out, int id, int rv) {
              out->push_back({id, rv});
            },
            &completions_, id),
        base::BindReusable(
            [](std::vector<base::SingleUseClosure>* restarts,
               const HttpResponseInfo&, HttpAuthController*,
               base::SingleUseClosure restart) {
              restarts->push_back(std::move(restart));
            },
            &restarts_),
        pool_.get(), SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  }

  JobScript script_;
  ScriptedJob* last_job_ = nullptr;  // the newest job made; tests keep it alive
  std::vector<base::SingleUseClosure> restarts_;
};

// A connect failure that still yields a socket (a certificate error) hands
// the socket to the handle together with the error, whether the job fails
// at once or later.
TEST_F(ScriptedJobPoolTest, FailureWithSocketHandsTheSocketOut) {
  for (Mode mode : {Mode::kSync, Mode::kAsync}) {
    SCOPED_TRACE(mode == Mode::kSync ? "sync" : "async");
    completions_.clear();
    script_ = {JobScript::Outcome::kResult, mode, ERR_CERT_COMMON_NAME_INVALID,
               true};
    ClientSocketHandle handle;
    int rv = Request(handle, 0);
    if (mode == Mode::kAsync) {
      EXPECT_EQ(ERR_IO_PENDING, rv);
      env_.RunUntilIdle();
      ASSERT_EQ(1u, completions_.size());
      rv = completions_[0].result;
    }
    EXPECT_EQ(ERR_CERT_COMMON_NAME_INVALID, rv);
    EXPECT_TRUE(handle.socket());
    EXPECT_TRUE(handle.is_ssl_error());
    ExpectCounts(1, 0, 0);
    handle.Reset();
    ExpectCounts(0, 0, 1);
    pool_->CloseIdleSockets("test");
  }
}

// Cancelling a request whose error completion is posted but has not run
// closes the socket it was given instead of keeping it idle.
TEST_F(ScriptedJobPoolTest, CancelAfterPostedErrorClosesTheSocket) {
  script_ = {JobScript::Outcome::kResult, Mode::kHang,
             ERR_CERT_COMMON_NAME_INVALID, true};
  ClientSocketHandle handle;
  ASSERT_EQ(ERR_IO_PENDING, Request(handle, 0));
  ASSERT_TRUE(last_job_);
  last_job_->FinishLater(ERR_CERT_COMMON_NAME_INVALID);
  ExpectCounts(1, 0, 0);
  EXPECT_EQ(LoadState::CONNECTING, handle.GetLoadState());
  handle.Reset();
  ExpectCounts(0, 0, 0);
  env_.RunUntilIdle();
  EXPECT_TRUE(completions_.empty());
  EXPECT_FALSE(pool_->HasGroup(Key()));
}

// A job asking for proxy credentials binds the request at the head of the
// queue (one with a credentials callback); its restart then serves that
// request. Without such a request the job fails with
// ERR_PROXY_AUTH_REQUESTED.
TEST_F(ScriptedJobPoolTest, ProxyAuthBindsTheHeadRequest) {
  script_ = {JobScript::Outcome::kProxyAuth};
  ClientSocketHandle handle;
  ASSERT_EQ(ERR_IO_PENDING, RequestWithProxyAuth(handle, 0));
  env_.RunUntilIdle();
  ASSERT_EQ(1u, restarts_.size());
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(0u, pool_->NumUnboundRequestsInGroup(Key()));
  EXPECT_EQ(0u, pool_->NumConnectJobsInGroup(Key()));
  ExpectCounts(0, 1, 0);
  EXPECT_EQ(LoadState::CONNECTING, handle.GetLoadState());
  EXPECT_EQ(1u, observer_
                    .Find(NetLogEventType::SOCKET_POOL_BOUND_TO_CONNECT_JOB)
                    .size());
  std::move(restarts_[0]).Run();
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{0, OK}}), completions_);
  EXPECT_TRUE(handle.socket());
  ExpectCounts(1, 0, 0);
  handle.Reset();
  pool_->CloseIdleSockets("test");

  ClientSocketHandle plain;
  ASSERT_EQ(ERR_IO_PENDING, Request(plain, 1));
  env_.RunUntilIdle();
  EXPECT_EQ((Completion{1, ERR_PROXY_AUTH_REQUESTED}), completions_.back());
  EXPECT_EQ(1u, restarts_.size());
}

// A priority change reaches a request bound to a job that waits for proxy
// credentials (the job takes it), and is a no-op for a request whose
// completion is already posted.
TEST_F(ScriptedJobPoolTest, PriorityChangesOfBoundAndFinishedRequests) {
  script_ = {JobScript::Outcome::kProxyAuth};
  ClientSocketHandle bound;
  ASSERT_EQ(ERR_IO_PENDING, RequestWithProxyAuth(bound, 0));
  env_.RunUntilIdle();
  ASSERT_EQ(1u, restarts_.size());
  ASSERT_TRUE(last_job_);
  bound.SetPriority(NetRequestPriority::HIGHEST);
  EXPECT_EQ(NetRequestPriority::HIGHEST, last_job_->priority());
  bound.Reset();

  // A second request keeps the group while the first one's failure waits
  // to be delivered.
  script_ = {JobScript::Outcome::kResult, Mode::kHang, ERR_CONNECTION_REFUSED};
  ClientSocketHandle failed, other;
  ASSERT_EQ(ERR_IO_PENDING, Request(failed, 1));
  ASSERT_EQ(ERR_IO_PENDING, Request(other, 2));
  ASSERT_TRUE(last_job_);
  last_job_->FinishLater(ERR_CONNECTION_REFUSED);
  ASSERT_TRUE(pool_->HasGroup(Key()));
  failed.SetPriority(NetRequestPriority::HIGHEST);
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<Completion>{{1, ERR_CONNECTION_REFUSED}}),
            completions_);
  other.Reset();
}

// Cancelling a request bound to a job that waits for proxy credentials
// drops the job too.
TEST_F(ScriptedJobPoolTest, CancelBoundRequestDropsItsJob) {
  script_ = {JobScript::Outcome::kProxyAuth};
  ClientSocketHandle handle;
  ASSERT_EQ(ERR_IO_PENDING, RequestWithProxyAuth(handle, 0));
  env_.RunUntilIdle();
  ASSERT_EQ(1u, restarts_.size());
  handle.Reset();
  ExpectCounts(0, 0, 0);
  EXPECT_FALSE(pool_->HasGroup(Key()));
  env_.RunUntilIdle();
  EXPECT_TRUE(completions_.empty());
}

// A server's TLS settings changing refreshes every group of a pool whose
// HTTPS proxy is that server, plain-HTTP groups included; another server's
// change leaves them alone.
TEST_F(ScriptedJobPoolTest, TlsChangeForTheProxyRefreshesEveryGroup) {
  MakeScriptedPool(ProxyChain({ProxyEndpoint(
      ProxyEndpointScheme::Https, HostAndPort("proxy.test", 443))}));
  ClientSocketHandle idle;
  ASSERT_EQ(OK, Request(idle, 0));
  idle.Reset();
  ExpectCounts(0, 0, 1);
  pool_->OnSSLConfigForServersChanged({HostAndPort("other.test", 443),
                                       HostAndPort("a.test", 80)});
  ExpectCounts(0, 0, 1);
  EXPECT_TRUE(CloseReasons().empty());
  pool_->OnSSLConfigForServersChanged({HostAndPort("proxy.test", 443)});
  ExpectCounts(0, 0, 0);
  EXPECT_EQ(std::vector<std::string>{"SSL configuration changed"},
            CloseReasons());
  EXPECT_FALSE(pool_->HasGroup(Key()));
}

// A pool must outlive the pools layered on it: destroying it while one is
// still registered is a programming error.
TEST_F(TransportClientSocketPoolTest, DestroyedWithAHigherPoolRegistered) {
  struct NeverCloses : HigherLayeredPool {
    bool CloseOneIdleConnection() override { return false; }
  };
  NeverCloses higher;
  pool_->AddHigherLayeredPool(&higher);
  EXPECT_DEATH(pool_.reset(), "");
  pool_->RemoveHigherLayeredPool(&higher);
}

// A request that ignores limits is served although the group is full, and
// waits at the front of its priority.
TEST_F(TransportClientSocketPoolTest, UnlimitedRequestGoesToTheFront) {
  ScriptConnect(Mode::kHang);
  ClientSocketHandle handles[8];
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ERR_IO_PENDING, Request(handles[i], i));
  ExpectCounts(0, 6, 0);
  EXPECT_EQ(LoadState::WAITING_FOR_AVAILABLE_SOCKET, handles[6].GetLoadState());
  EXPECT_EQ(ERR_IO_PENDING, Request(handles[7], 7, NetRequestPriority::LOW,
                                    Key(), RespectLimits::kDisabled));
  ExpectCounts(0, 7, 0);
  // The unlimited request came last but is queued first: the job it started
  // is lent to the seventh LOW request, and then moves to the unlimited one,
  // which stands ahead of it. Queued at the back it would have no job.
  EXPECT_EQ(LoadState::CONNECTING, handles[7].GetLoadState());
  EXPECT_EQ(LoadState::WAITING_FOR_AVAILABLE_SOCKET, handles[6].GetLoadState());
}

TEST(PreconnectResultBarrierTest, CompletesOnLastSlot) {
  std::vector<int> got;
  int runs = 0;
  auto done = [&](std::vector<int> results) {
    got = std::move(results);
    ++runs;
  };
  auto barrier = PreconnectResultBarrier::Create(
      3, base::BindSingleUse([&done](std::vector<int> r) { done(r); }));
  barrier->Run(OK);
  barrier->Run(ERR_ABORTED);
  EXPECT_EQ(0, runs);
  barrier->Run(ERR_PRECONNECT_MAX_SOCKET_LIMIT);
  EXPECT_EQ(1, runs);
  EXPECT_EQ((std::vector<int>{OK, ERR_ABORTED, ERR_PRECONNECT_MAX_SOCKET_LIMIT}),
            got);
  EXPECT_EQ(nullptr, PreconnectResultBarrier::Create(
                         0, base::BindSingleUse(
                                [&done](std::vector<int> r) { done(r); })));
  EXPECT_EQ(2, runs);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace net
