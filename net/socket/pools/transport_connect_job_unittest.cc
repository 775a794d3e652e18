/*
 * Drives the connect job with a scripted resolver and scripted sockets under a mock clock, and
 * once against real TCP on loopback. The fixture wires the fakes into common_, MakeJob builds a
 * job for an "https" destination, and a test sets up scripts and the resolver's answer before it
 * calls Connect. Outcomes show up in three places: the return value of Connect for synchronous
 * results, the delegate's list for later ones, and the factory's list of attempted addresses in
 * order. Tests that loop over cases clear the shared lists they check, because the fixture lives
 * for the whole test.
 */
#include "net/socket/pools/transport_connect_job.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/pools/ssl_connect_job.h"
#include "net/socket/pools/tcp_connect_job.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_server_socket.h"

namespace net {
namespace {

using test::Group;
using test::Mode;
using test::ScriptedConnect;
using test::V4;
using test::V6;

// Keeps a list rather than the last result, so that a test can tell no call, one call and repeated
// calls apart.
class RecordingDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int result, ConnectJob*) override {
    results.push_back(result);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ADD_FAILURE() << "no proxy here";
  }
  std::vector<int> results;
};

class TransportConnectJobTest : public testing::Test {
 protected:
  // common_ holds plain pointers to the other members, so jobs made from it must be gone before
  // the fixture is; in the tests they are locals. ssl_client_context is left unset, which makes
  // groups without ALPN usable unless a test sets one.
  TransportConnectJobTest() {
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
  }

  // With the default empty alpns a group that advertises any ALPN is skipped, so a test that wants
  // to connect to such a group has to pass a protocol it shares.
  std::unique_ptr<TransportConnectJob> MakeJob(
      std::set<std::string> alpns = {},
      std::optional<TransportConnectJob::EndpointResultOverride> override =
          std::nullopt,
      HostResolutionCallback callback = HostResolutionCallback()) {
    auto params = std::make_shared<const TransportSocketParams>(
        url::SchemeHostPortTuple("https", "example.test", 443,
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized),
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
        std::move(callback), std::move(alpns));
    return std::make_unique<TransportConnectJob>(
        NetRequestPriority::MEDIUM, SocketTag(), &common_, std::move(params),
        &delegate_, nullptr, std::move(override));
  }

  // Declared first and so destroyed last, after the members that work with its clock and tasks.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocketFactory factory_;
  test::ScriptedHostResolver resolver_;
  ConnectJobCommonParams common_;
  RecordingDelegate delegate_;
};

// The race between the families, under mock time: when each address is
// tried and what the job ends with.
TEST_F(TransportConnectJobTest, FamiliesRace) {
  struct Case {
    const char* name;
    ScriptedConnect v6;
    ScriptedConnect v4;
    base::TimeDelta run_for;
    std::vector<IPEndPoint> attempts;  // after run_for
    std::vector<int> results;
  };
  // 299 and 300 ms sit on either side of kIPv6FallbackTime, so the first two cases pin the delay
  // to the millisecond.
  const base::TimeDelta just_before = base::TimeDelta::FromMilliseconds(299);
  const base::TimeDelta at = base::TimeDelta::FromMilliseconds(300);
  // In the third case no time passes at all: the IPv6 failure alone starts IPv4. When both fail,
  // IPv4 finishes last and its error is the one reported. In the last case IPv4 starts at 300 ms
  // and is refused, and after 5 s the job still waits for IPv6, so there is no result yet.
  const Case cases[] = {
      {"v6 hangs: v4 not yet at 299 ms", {Mode::kHang, OK}, {Mode::kHang, OK},
       just_before, {V6(1)}, {}},
      {"v6 hangs: v4 at 300 ms and wins", {Mode::kHang, OK},
       {Mode::kAsync, OK}, at, {V6(1), V4(1)}, {OK}},
      {"v6 fails at once: v4 without waiting", {Mode::kAsync,
       ERR_CONNECTION_REFUSED}, {Mode::kHang, OK}, base::TimeDelta(),
       {V6(1), V4(1)}, {}},
      {"both fail: the last failure", {Mode::kAsync, ERR_CONNECTION_REFUSED},
       {Mode::kAsync, ERR_ADDRESS_UNREACHABLE}, at, {V6(1), V4(1)},
       {ERR_ADDRESS_UNREACHABLE}},
      {"v4 fails first: waits for v6", {Mode::kHang, OK},
       {Mode::kAsync, ERR_CONNECTION_REFUSED}, base::TimeDelta::FromSeconds(5),
       {V6(1), V4(1)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.attempts.clear();
    delegate_.results.clear();
    factory_.scripts = {{V6(1), c.v6}, {V4(1), c.v4}};
    resolver_.answer.groups = {Group({V6(1), V4(1)})};
    // Local to the loop body, so a case that leaves a connect hanging takes its timers with it
    // before the next case begins.
    auto job = MakeJob();
    EXPECT_EQ(ERR_IO_PENDING, job->Connect());
    env_.FastForwardBy(c.run_for);
    env_.RunUntilIdle();
    EXPECT_EQ(c.attempts, factory_.attempts);
    EXPECT_EQ(c.results, delegate_.results);
  }
}

// With "HappyEyeballsV2" on, the factory's transport job (and the TLS
// job's lower job) is the service-endpoint TCP job; off, the classic one.
TEST_F(TransportConnectJobTest, HappyEyeballsV2ChoosesTheTcpConnectJob) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // Lasts for one pass, so the two states do not mix.
    base::ScopedFeatureStateForTesting feature("HappyEyeballsV2", enabled);
    // Has to be created while the feature state is in force, because its default follows the
    // feature.
    EXPECT_EQ(SSLConnectJobLowerJobs().use_tcp_connect_job, enabled);
    std::unique_ptr<ConnectJob> job = TransportConnectJob::Create(
        NetRequestPriority::MEDIUM, SocketTag(), &common_,
        std::make_shared<const TransportSocketParams>(
            url::SchemeHostPortTuple(
                "https", "example.test", 443,
                url::SchemeHostPortTuple::kAlreadyCanonicalized),
            NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
            HostResolutionCallback(), std::set<std::string>()),
        &delegate_, nullptr);
    // Both casts are checked, so that a job of some third type would fail the test as well.
    EXPECT_EQ(dynamic_cast<TcpConnectJob*>(job.get()) != nullptr, enabled);
    EXPECT_EQ(dynamic_cast<TransportConnectJob*>(job.get()) != nullptr,
              !enabled);
  }
}

// An IPv4-only group starts its job directly, and an IPv6-only group finds no IPv4 job when it
// comes to arming the timer. A fallback timer would show as a pending task at 300 ms, ahead of the
// 240 s limit.
TEST_F(TransportConnectJobTest, OneFamilyStartsNoFallbackTimer) {
  for (const IPEndPoint& only : {V4(1), V6(1)}) {
    factory_.attempts.clear();
    factory_.scripts = {{only, {Mode::kHang, OK}}};
    resolver_.answer.groups = {Group({only})};
    auto job = MakeJob();
    EXPECT_EQ(ERR_IO_PENDING, job->Connect());
    // Only the job's own 240 s limit is pending.
    EXPECT_EQ(TransportConnectJob::kTimeout, env_.runner()->NextPendingTaskDelay());
    EXPECT_EQ(std::vector<IPEndPoint>{only}, factory_.attempts);
  }
}

TEST_F(TransportConnectJobTest, TimesOutAfter240Seconds) {
  factory_.scripts = {{V4(1), {Mode::kHang, OK}}};
  resolver_.answer.groups = {Group({V4(1)})};
  auto job = MakeJob();
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  // Stops one microsecond short of the limit, where nothing may have been reported; the last
  // microsecond then brings the timeout.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(240) -
                     base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(delegate_.results.empty());
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate_.results);
}

// The return value of Connect is the sole report of a synchronous outcome. A delegate call on top
// of it would make the owner handle the same job twice.
TEST_F(TransportConnectJobTest, SynchronousOutcomesNeverReachTheDelegate) {
  factory_.scripts = {{V4(1), {Mode::kSync, OK}}};
  resolver_.answer.groups = {Group({V4(1)})};
  resolver_.answer.aliases = {"alias.test"};
  auto job = MakeJob();
  EXPECT_EQ(OK, job->Connect());
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  // The alias travels from the resolver's answer through dns_aliases_ into SetSocket.
  EXPECT_EQ(std::set<std::string>{"alias.test"}, socket->AliasNames());

  // This job fails in the lookup, before it has any address, hence the empty endpoint in its one
  // attempt.
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  auto failing = MakeJob();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, failing->Connect());
  EXPECT_EQ((ConnectionAttempts{{IPEndPoint(), ERR_NAME_NOT_RESOLVED}}),
            failing->GetConnectionAttempts());
  // Gives a notification posted by mistake the chance to arrive before the check that there was
  // none.
  env_.RunUntilIdle();
  EXPECT_TRUE(delegate_.results.empty());
}

TEST_F(TransportConnectJobTest, EveryFailedAddressIsAnAttemptAndGroupsGoOn) {
  factory_.scripts = {{V4(1), {Mode::kSync, ERR_CONNECTION_REFUSED}},
                      {V4(2), {Mode::kSync, ERR_CONNECTION_REFUSED}},
                      {V4(3), {Mode::kSync, OK}}};
  // 10.0.0.2 in the second group was already tried in the first.
  resolver_.answer.groups = {Group({V4(1), V4(2)}), Group({V4(2), V4(3)})};
  // The first group uses up both its addresses, and the second has been cut down to V4(3), which
  // connects. Had the duplicate been kept, V4(2) would appear twice in both lists below.
  auto job = MakeJob();
  EXPECT_EQ(OK, job->Connect());
  EXPECT_EQ((std::vector<IPEndPoint>{V4(1), V4(2), V4(3)}), factory_.attempts);
  EXPECT_EQ((ConnectionAttempts{{V4(1), ERR_CONNECTION_REFUSED},
                                {V4(2), ERR_CONNECTION_REFUSED}}),
            job->GetConnectionAttempts());
}

// Taking the resolver's answer is one "net" trace slice.
TEST_F(TransportConnectJobTest, ResolutionCompletionIsATraceSlice) {
  // Has to exist before Connect, since the lookup is synchronous here and the slice is over by the
  // time Connect returns.
  test::NetTraceRecorder trace;
  factory_.scripts = {{V4(1), {Mode::kSync, OK}}};
  resolver_.answer.groups = {Group({V4(1)})};
  auto job = MakeJob();
  EXPECT_EQ(OK, job->Connect());
  EXPECT_EQ(1, trace.Slices("TransportConnectJob::DoResolveHostComplete"));
}

// V4(2) would be the next address and V4(3) the next group. Neither is tried: the sub-job stops
// its walk at this error, and DoTransportConnectComplete does not move on to another group.
TEST_F(TransportConnectJobTest, SuspendedNetworkEndsAtOnce) {
  factory_.scripts = {{V4(1), {Mode::kSync, ERR_NETWORK_IO_SUSPENDED}}};
  resolver_.answer.groups = {Group({V4(1), V4(2)}), Group({V4(3)})};
  auto job = MakeJob();
  EXPECT_EQ(ERR_NETWORK_IO_SUSPENDED, job->Connect());
  EXPECT_EQ(std::vector<IPEndPoint>{V4(1)}, factory_.attempts);
}

// Which resolved groups an "https" destination may use.
TEST_F(TransportConnectJobTest, EndpointGroupFiltering) {
  struct Case {
    const char* name;
    bool ech_enabled;
    std::vector<ResolvedEndpointGroup> groups;
    std::vector<IPEndPoint> attempts;
    int result;
  };
  // The group filter looks only at whether the ECH list is empty, so any non-empty bytes serve
  // here.
  const std::vector<uint8_t> ech = {1, 2, 3};
  // The jobs support just "http/1.1". In the first case the "h3" group has no ECH, which is enough
  // to admit the plain group. In the second it has ECH, so the plain group is barred too and
  // nothing is left to connect to. In the last case the "http/1.1" group comes first and connects,
  // so V4(2) is not attempted although it would be allowed.
  const Case cases[] = {
      {"ALPN not supported: group skipped", true,
       {Group({V4(1)}, {"h3"}), Group({V4(2)})}, {V4(2)}, OK},
      {"all ALPN groups with ECH: plain groups skipped", true,
       {Group({V4(1)}, {"h3"}, ech), Group({V4(2)})}, {}, ERR_NAME_NOT_RESOLVED},
      {"ECH off: plain groups used", false,
       {Group({V4(1)}, {"h3"}, ech), Group({V4(2)})}, {V4(2)}, OK},
      {"ALPN group without ECH: plain groups used", true,
       {Group({V4(1)}, {"http/1.1"}), Group({V4(2)})}, {V4(1)}, OK},
  };
  class Service : public SSLConfigService {
   public:
    SSLContextConfig GetSSLContextConfig() override {
      return config_;
    }
    SSLContextConfig config_;
  } service;
  FakeCertVerifier verifier(OK);
  FakeTransportSecurityState security_state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.attempts.clear();
    // Set before the context is built over the service, so that the context starts out with this
    // case's setting.
    service.config_.ech_enabled = c.ech_enabled;
    SSLClientContext context(&service, &verifier, &security_state, nullptr);
    common_.ssl_client_context = &context;
    resolver_.answer.groups = c.groups;
    auto job = MakeJob({"http/1.1"});
    // This test sets no scripts; an address without one is expected to connect at once.
    EXPECT_EQ(c.result, job->Connect());
    EXPECT_EQ(c.attempts, factory_.attempts);
    // The context ends with this pass, so the shared params must not go on pointing to it.
    common_.ssl_client_context = nullptr;
  }
}

TEST_F(TransportConnectJobTest, OverrideSkipsResolution) {
  auto job = MakeJob({}, TransportConnectJob::EndpointResultOverride{
                             Group({V4(7)}), {"a.test"}});
  EXPECT_EQ(OK, job->Connect());
  // The resolver records what it is asked, so an empty list shows that no lookup was made. The two
  // DNS times are equal because DoResolveHost copies one to the other.
  EXPECT_TRUE(resolver_.asked.empty());
  EXPECT_EQ(job->connect_timing().dns_start, job->connect_timing().dns_end);
  EXPECT_EQ(std::vector<IPEndPoint>{V4(7)}, factory_.attempts);
}

TEST_F(TransportConnectJobTest, ResolutionCallbackMayDestroyTheJob) {
  int calls = 0;
  // Runs inside Connect, with the job still on the stack. It therefore does not delete the job
  // itself but announces that this may happen later, and the job goes on from a posted task.
  HostResolutionCallback callback = base::BindReusable(
      [](int* calls, const HostAndPort& host, HostResolutionEndpoints endpoints,
         const std::set<std::string>&) {
        ++*calls;
        EXPECT_EQ("example.test", host.host());
        EXPECT_EQ(1u, endpoints.groups->size());
        return OnHostResolutionCallbackResult::kMayBeDeletedAsync;
      },
      &calls);
  resolver_.answer.groups = {Group({V4(1)})};
  auto job = MakeJob({}, std::nullopt, callback);
  // The lookup is synchronous, yet Connect reports pending: the job pauses before it processes the
  // endpoints, which is also why no address has been tried.
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(factory_.attempts.empty());
  job.reset();
  env_.RunUntilIdle();  // the posted continuation finds no job
  EXPECT_TRUE(factory_.attempts.empty());
  EXPECT_TRUE(delegate_.results.empty());

  // The same callback with the job left alive: the posted task resumes it, and as Connect has
  // already returned, the result goes to the delegate.
  auto kept = MakeJob({}, std::nullopt, callback);
  EXPECT_EQ(ERR_IO_PENDING, kept->Connect());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{OK}, delegate_.results);
}

TEST_F(TransportConnectJobTest, LoadStatesAndPriority) {
  // An asynchronous lookup leaves a window in which the job can be observed while the request is
  // in flight.
  resolver_.answer.mode = Mode::kAsync;
  resolver_.answer.groups = {Group({V4(1)})};
  factory_.scripts = {{V4(1), {Mode::kHang, OK}}};
  auto job = MakeJob();
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  EXPECT_EQ(LoadState::RESOLVING_HOST, job->GetLoadState());
  job->ChangePriority(NetRequestPriority::HIGHEST);
  EXPECT_EQ(1, resolver_.priority_changes);
  env_.RunUntilIdle();
  EXPECT_EQ(LoadState::CONNECTING, job->GetLoadState());
  job->ChangePriority(NetRequestPriority::LOW);
  // The request was released when its endpoints were processed, so the second change has nothing
  // to reach and the count stays at 1.
  EXPECT_EQ(1, resolver_.priority_changes);
}

// Real TCP on loopback: a listener connects, a refused port fails with the
// attempt recorded.
TEST(TransportConnectJobLoopbackTest, ConnectsAndRefuses) {
  // Real sockets need a message pump that watches them for readiness; time is real here too.
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  NetLog net_log;
  test::ScriptedHostResolver resolver;
  ConnectJobCommonParams common;
  common.client_socket_factory = SocketFactory::GetDefault();
  common.host_resolver = &resolver;
  common.net_log = &net_log;
  TcpServerSocket server(nullptr, NetLogSource());
  // Port 0 lets the system choose a free port, which GetLocalAddress then reports. The test never
  // accepts: the kernel completes the handshake through the listen backlog.
  ASSERT_EQ(OK, server.Listen(test::Loopback(0), 5, std::nullopt));
  IPEndPoint listening;
  ASSERT_EQ(OK, server.GetLocalAddress(&listening));
  const IPEndPoint refused = test::Loopback(test::UnusedLoopbackPort());

  // ::1 on the listener's port: nothing listens there.
  const IPEndPoint v6_loopback(IPAddress::IPv6Localhost(), listening.port());
  struct Case {
    std::vector<IPEndPoint> addresses;
    int result;
    std::vector<IPEndPoint> failed;
  };
  const Case cases[] = {
      {{listening}, OK, {}},
      {{refused}, ERR_CONNECTION_REFUSED, {refused}},
      // IPv6 first; its failure starts IPv4 without the fallback delay.
      {{v6_loopback, listening}, OK, {v6_loopback}},
  };
  for (const Case& c : cases) {
    test::RecordingNetLogObserver observer;
    net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
    resolver.answer.groups = {Group(c.addresses)};
    // Records the result before it quits the loop, so that results has an entry when Run returns.
    class Waiter : public RecordingDelegate {
     public:
      void OnConnectJobComplete(int result, ConnectJob* job) override {
        RecordingDelegate::OnConnectJobComplete(result, job);
        loop.Quit();
      }
      base::RunLoop loop;
    } delegate;
    // A HostAndPort carries no scheme, so this takes the other branch of DoResolveHost, and groups
    // without ALPN are usable whatever the ECH setting.
    auto params = std::make_shared<const TransportSocketParams>(
        HostAndPort("localhost", c.addresses[0].port()), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>());
    TransportConnectJob job(NetRequestPriority::LOW, SocketTag(), &common,
                            params, &delegate, nullptr);
    int rv = job.Connect();
    // A real connect may finish at once or later; both ways end with the outcome in rv.
    if (rv == ERR_IO_PENDING) {
      delegate.loop.Run();
      rv = delegate.results.at(0);
    }
    EXPECT_EQ(c.result, rv);
    std::vector<IPEndPoint> failed;
    // Only the endpoints are compared, because the error for ::1 can differ between a host without
    // IPv6 and one where the port is merely closed.
    for (const ConnectionAttempt& attempt : job.GetConnectionAttempts()) {
      failed.push_back(attempt.endpoint);
    }
    EXPECT_EQ(c.failed, failed);
    EXPECT_EQ(c.result == OK, job.TakeSocket() != nullptr);
    // StartIPv4Fallback is what writes this event. In the third case IPv4 is started by
    // HandleSubJobResult after the IPv6 failure, so the absence of the event shows that the timer
    // played no part.
    EXPECT_TRUE(
        observer.Find(NetLogEventType::TRANSPORT_CONNECT_JOB_IPV6_FALLBACK)
            .empty());
    // The observer is local to this pass and has to be unregistered before it is destroyed, as
    // net_log outlives it.
    net_log.RemoveObserver(&observer);
  }
}

}  // namespace
}  // namespace net
