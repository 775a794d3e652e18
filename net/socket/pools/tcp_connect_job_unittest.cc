/*
 * Drives a TcpConnectJob through scripted name resolution and scripted sockets on a mock clock. A
 * test fills factory_.scripts, makes a job, calls Connect(), and then feeds endpoints through
 * resolver_.request with Update() and Finish(). The job's choices come back in two lists:
 * factory_.attempts holds the addresses tried, in order, and delegate_.results holds the
 * asynchronous completions. Connect() has to come before the first Update(), because the request
 * needs the delegate it receives in Start(). Time moves only when a test advances env_, so delays
 * and limits can be checked exactly.
 */
#include "net/socket/pools/tcp_connect_job.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;
using test::V4;
using test::V6;

// Leaves the metadata at its defaults, so the endpoint names no protocols. Tests also build their
// expected value with it and compare whole endpoints, not just addresses.
ServiceEndpoint Endpoint(std::vector<IPEndPoint> v6, std::vector<IPEndPoint> v4) {
  ServiceEndpoint endpoint;
  endpoint.ipv6_endpoints = std::move(v6);
  endpoint.ipv4_endpoints = std::move(v4);
  return endpoint;
}

// A service-endpoint request whose updates and end the test drives.
class ScriptedServiceEndpointRequest : public ServiceEndpointRequest {
 public:
  // Publishes itself through `alive` so the test can reach a request that the job owns. The
  // destructor resets that pointer to null, so `alive` must point to storage that outlives the
  // request.
  ScriptedServiceEndpointRequest(int start_result,
                                 ScriptedServiceEndpointRequest** alive)
      : start_result_(start_result), alive_(alive) {
    *alive_ = this;
  }
  ~ScriptedServiceEndpointRequest() override { *alive_ = nullptr; }

  // Stores the new state before notifying, because the delegate reads it back through
  // GetEndpointResults() and EndpointsCryptoReady() during the call. The list replaces the earlier
  // one rather than adding to it. Requires a prior Start(), which sets delegate_.
  void Update(std::vector<ServiceEndpoint> endpoints, bool crypto_ready) {
    endpoints_ = std::move(endpoints);
    crypto_ready_ = crypto_ready;
    delegate_->OnServiceEndpointsUpdated();
  }
  // Keeps the endpoints of the last Update(), so a test that wants addresses passes them there
  // first. Crypto readiness is forced to true, since nothing more can arrive after the end.
  void Finish(int rv) {
    crypto_ready_ = true;
    delegate_->OnServiceEndpointRequestFinished(rv);
  }

  int Start(Delegate* delegate) override {
    delegate_ = delegate;
    return start_result_;
  }
  const std::vector<ServiceEndpoint>& GetEndpointResults() override {
    return endpoints_;
  }
  const std::set<std::string>& GetDnsAliasResults() override {
    return aliases_;
  }
  bool EndpointsCryptoReady() override { return crypto_ready_; }
  ResolutionErrorInfo GetResolveErrorInfo() override {
    return ResolutionErrorInfo(start_result_, false);
  }
  const std::optional<CacheStaleness>& GetStaleInfo() const override {
    return stale_;
  }
  bool IsStaleWhileRefreshing() const override { return false; }
  void ChangeRequestPriority(NetRequestPriority) override {}
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return std::nullopt;
  }
  std::string DebugString() const override { return "scripted"; }

 private:
  const int start_result_;
  ScriptedServiceEndpointRequest** const alive_;
  Delegate* delegate_ = nullptr;
  std::vector<ServiceEndpoint> endpoints_;
  std::set<std::string> aliases_;
  bool crypto_ready_ = true;
  std::optional<CacheStaleness> stale_;
};

class ServiceEndpointResolver : public test::ScriptedHostResolver {
 public:
  // Ignores the host and options: each request gets the start_result in force at its creation. A
  // test must therefore set start_result before the job asks for its request.
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    return std::make_unique<ScriptedServiceEndpointRequest>(start_result,
                                                            &request);
  }
  int start_result = ERR_IO_PENDING;
  // The most recently created request while it lives, and null once it is destroyed. It does not
  // own the request.
  ScriptedServiceEndpointRequest* request = nullptr;
};

class RecordingDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int result, ConnectJob*) override {
    results.push_back(result);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ADD_FAILURE() << "no proxy here";
  }
  // A list rather than a single value, so that a second completion or an unexpected one makes the
  // comparison fail. A result that Connect() returns directly is not expected here.
  std::vector<int> results;
};

class TcpConnectJobTest : public testing::Test {
 protected:
  TcpConnectJobTest() {
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
  }

  // The destination is plain HTTP on port 80 and offers only "http/1.1", which decides the
  // endpoints the job may use. The default callback is empty, so resolution results are not held
  // up unless a test passes its own. The job keeps pointers to common_ and delegate_, so it must
  // go before the fixture does; the tests hold it in a local variable.
  std::unique_ptr<TcpConnectJob> MakeJob(
      HostResolutionCallback callback = HostResolutionCallback()) {
    auto params = std::make_shared<const TransportSocketParams>(
        url::SchemeHostPortTuple("http", "example.test", 80,
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized),
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
        std::move(callback), std::set<std::string>{"http/1.1"});
    return std::make_unique<TcpConnectJob>(NetRequestPriority::MEDIUM,
                                           SocketTag(), &common_,
                                           std::move(params), &delegate_,
                                           nullptr);
  }

  // Declared first and so destroyed last, after the members that use its clock. common_ merely
  // points at its sibling members and owns none of them.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocketFactory factory_;
  ServiceEndpointResolver resolver_;
  ConnectJobCommonParams common_;
  RecordingDelegate delegate_;
};

// The second connector starts 300 ms after the first address was handed
// out, never earlier and not at all when the first connect wins sooner.
TEST_F(TcpConnectJobTest, SecondConnector) {
  struct Case {
    const char* name;
    Mode v6;
    base::TimeDelta run_for;
    std::vector<IPEndPoint> attempts;
    std::vector<int> results;
  };
  const base::TimeDelta before = base::TimeDelta::FromMilliseconds(299);
  const base::TimeDelta at = base::TimeDelta::FromMilliseconds(300);
  // Both families are offered at time 0. At 299 ms the hanging IPv6 attempt is still alone; one
  // millisecond later V4(1) is tried and wins. In the third case the full 300 ms pass as well, but
  // V6(1) has already connected, so V4(1) must stay out of the attempts.
  const Case cases[] = {
      {"v6 hangs, 299 ms", Mode::kHang, before, {V6(1)}, {}},
      {"v6 hangs, 300 ms: v4 wins", Mode::kHang, at, {V6(1), V4(1)}, {OK}},
      {"v6 connects first", Mode::kAsync, at, {V6(1)}, {OK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all the cases, so what the previous job left behind must be cleared
    // or it would show up in the next comparison.
    factory_.attempts.clear();
    delegate_.results.clear();
    factory_.scripts = {{V6(1), {c.v6, OK}}, {V4(1), {Mode::kAsync, OK}}};
    auto job = MakeJob();
    ASSERT_EQ(ERR_IO_PENDING, job->Connect());
    resolver_.request->Update({Endpoint({V6(1)}, {V4(1)})}, true);
    resolver_.request->Finish(OK);
    env_.FastForwardBy(c.run_for);
    EXPECT_EQ(c.attempts, factory_.attempts);
    EXPECT_EQ(c.results, delegate_.results);
    // In the 299 ms case the job is still pending and has no endpoint or socket to check.
    // Otherwise the job reports the whole service endpoint, with both families, even though just
    // one of its addresses was connected.
    if (!c.results.empty()) {
      ASSERT_TRUE(job->GetServiceEndpoint());
      EXPECT_EQ(Endpoint({V6(1)}, {V4(1)}), *job->GetServiceEndpoint());
      EXPECT_TRUE(job->TakeSocket());
    }
  }
}

// While resolution runs, each connector keeps to its own family; once it
// has finished, a connector may take the other family too.
TEST_F(TcpConnectJobTest, OneFamilyPerConnectorWhileResolving) {
  // V6(1) hangs and occupies the first connector throughout. The second connector takes V4(1) at
  // 300 ms and is refused, which leaves V6(2) as the one untried address. It belongs to the other
  // connector's family, so it has to wait.
  factory_.scripts = {{V6(1), {Mode::kHang, OK}},
                      {V4(1), {Mode::kAsync, ERR_CONNECTION_REFUSED}},
                      {V6(2), {Mode::kHang, OK}}};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  resolver_.request->Update({Endpoint({V6(1), V6(2)}, {V4(1)})}, true);
  EXPECT_EQ(std::vector<IPEndPoint>{V6(1)}, factory_.attempts);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  EXPECT_EQ((std::vector<IPEndPoint>{V6(1), V4(1)}), factory_.attempts);
  // The same list again: nothing is tried twice.
  resolver_.request->Update({Endpoint({V6(1), V6(2)}, {V4(1)})}, true);
  // Lets the refusal of V4(1) be delivered before the next check. The second connector is then
  // idle, and the unchanged attempt list shows that it did not cross over to V6(2).
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<IPEndPoint>{V6(1), V4(1)}), factory_.attempts);
  // The end of resolution lifts the family restriction. V6(2) is tried within this call, with no
  // task run in between; it hangs too, so the job stays in CONNECTING without a result.
  resolver_.request->Finish(OK);
  EXPECT_EQ((std::vector<IPEndPoint>{V6(1), V4(1), V6(2)}), factory_.attempts);
  EXPECT_TRUE(delegate_.results.empty());
  EXPECT_EQ(LoadState::CONNECTING, job->GetLoadState());
}

// A lone connector switches family after each failure; when every address
// failed the job reports the last failure.
TEST_F(TcpConnectJobTest, LoneConnectorAlternatesFamilies) {
  for (const IPEndPoint& e : {V6(1), V6(2), V4(1), V4(2)}) {
    factory_.scripts[e] = {Mode::kAsync, ERR_CONNECTION_REFUSED};
  }
  // Only the last address in the expected order fails with a different error, so the reported
  // result shows which failure was kept. The order is V6(1), V4(1), V6(2), V4(2): the family
  // changes after each refusal, and the addresses of one family keep their listed order.
  factory_.scripts[V4(2)] = {Mode::kAsync, ERR_ADDRESS_UNREACHABLE};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  resolver_.request->Update({Endpoint({V6(1), V6(2)}, {V4(1), V4(2)})}, true);
  resolver_.request->Finish(OK);
  // Runs the posted failures without advancing the clock to the 300 ms mark, so no second
  // connector joins in and the order is that of one connector.
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<IPEndPoint>{V6(1), V4(1), V6(2), V4(2)}),
            factory_.attempts);
  EXPECT_EQ(std::vector<int>{ERR_ADDRESS_UNREACHABLE}, delegate_.results);
  EXPECT_EQ(4u, job->GetConnectionAttempts().size());
}

// An immediate resolution error is the return value of Connect() and is not repeated to the
// delegate. A resolution that never ends is cut off by the job's own limit: nothing is reported at
// 239 s, and ERR_TIMED_OUT arrives at 240 s.
TEST_F(TcpConnectJobTest, FailuresWithoutAddresses) {
  struct Case {
    const char* name;
    int start_result;
    base::TimeDelta run_for;
    int sync_result;
    std::vector<int> results;
  };
  const Case cases[] = {
      {"resolution fails at once", ERR_NAME_NOT_RESOLVED, base::TimeDelta(),
       ERR_NAME_NOT_RESOLVED, {}},
      {"239 s", ERR_IO_PENDING, base::TimeDelta::FromSeconds(239),
       ERR_IO_PENDING, {}},
      {"the 240 s limit", ERR_IO_PENDING, base::TimeDelta::FromSeconds(240),
       ERR_IO_PENDING, {ERR_TIMED_OUT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.results.clear();
    resolver_.start_result = c.start_result;
    auto job = MakeJob();
    EXPECT_EQ(c.sync_result, job->Connect());
    env_.FastForwardBy(c.run_for);
    EXPECT_EQ(c.results, delegate_.results);
    // With no address to blame, the failure is recorded as one attempt on an empty IPEndPoint, so
    // the error still appears in the attempt list.
    if (c.sync_result != ERR_IO_PENDING) {
      EXPECT_EQ((ConnectionAttempts{{IPEndPoint(), c.sync_result}}),
                job->GetConnectionAttempts());
    }
  }
}

// A connected address that is gone from the endpoints once they are final
// is dropped without counting as an attempt, and the next one is tried.
TEST_F(TcpConnectJobTest, ConnectedAddressNoLongerListed) {
  factory_.scripts = {{V4(1), {Mode::kAsync, OK}}};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  // With crypto_ready false the address may be connected, but the job may not finish yet. That is
  // why the checks below find an established connection and still no result.
  resolver_.request->Update({Endpoint({}, {V4(1)})}, false);
  env_.RunUntilIdle();
  EXPECT_TRUE(job->HasEstablishedConnection());
  EXPECT_TRUE(delegate_.results.empty());
  // Now the endpoints are ready but list only V4(2), so the connection to V4(1) matches none of
  // them. V4(2) has no script, yet the job completes inside this call, without running the task
  // queue.
  resolver_.request->Update({Endpoint({}, {V4(2)})}, true);
  EXPECT_EQ((std::vector<IPEndPoint>{V4(1), V4(2)}), factory_.attempts);
  EXPECT_EQ(std::vector<int>{OK}, delegate_.results);
  EXPECT_TRUE(job->GetConnectionAttempts().empty());
  EXPECT_EQ(Endpoint({}, {V4(2)}), *job->GetServiceEndpoint());
}

// ERR_NETWORK_IO_SUSPENDED ends the job at once, although the other
// connector is still connecting.
TEST_F(TcpConnectJobTest, SuspendedNetworkEndsTheJobAtOnce) {
  factory_.scripts = {{V6(1), {Mode::kHang, OK}},
                      {V4(1), {Mode::kAsync, ERR_NETWORK_IO_SUSPENDED}}};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  resolver_.request->Update({Endpoint({V6(1)}, {V4(1)})}, true);
  resolver_.request->Finish(OK);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  EXPECT_EQ((std::vector<IPEndPoint>{V6(1), V4(1)}), factory_.attempts);
  EXPECT_EQ(std::vector<int>{ERR_NETWORK_IO_SUSPENDED}, delegate_.results);
  // Only the connector that failed leaves an attempt. V6(1) was still hanging when the job ended,
  // so it does not appear although it had been started.
  EXPECT_EQ((ConnectionAttempts{{V4(1), ERR_NETWORK_IO_SUSPENDED}}),
            job->GetConnectionAttempts());
}

// While the host-resolution callback's owner may take the job over, no
// address is taken; the posted continuation lets the connector go on.
TEST_F(TcpConnectJobTest, ResolutionCallbackDefersConnecting) {
  factory_.scripts = {{V4(1), {Mode::kAsync, OK}}};
  int calls = 0;
  auto job = MakeJob(base::BindReusable(
      [](int* calls, const HostAndPort& host, HostResolutionEndpoints,
         const std::set<std::string>&) {
        ++*calls;
        EXPECT_EQ(HostAndPort("example.test", 80), host);
        return OnHostResolutionCallbackResult::kMayBeDeletedAsync;
      },
      &calls));
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  // The callback runs inside this call and answers kMayBeDeletedAsync, so the attempt list is
  // still empty afterwards. Running the queue then lets V4(1) connect. Finish() is never called:
  // ready endpoints with a usable address are enough for the job to complete.
  resolver_.request->Update({Endpoint({}, {V4(1)})}, true);
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(factory_.attempts.empty());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>{V4(1)}, factory_.attempts);
  EXPECT_EQ(std::vector<int>{OK}, delegate_.results);
}

// Endpoints whose protocols the destination does not speak are skipped, as
// are protocol-less ones when the service records are not optional here.
TEST_F(TcpConnectJobTest, EndpointsWithForeignProtocolsAreSkipped) {
  // V4(1) gets no script because it must never be tried: its endpoint speaks only "h3", while
  // MakeJob() offers "http/1.1". The foreign endpoint is listed first, so taking the first address
  // blindly would fail the test.
  factory_.scripts = {{V4(2), {Mode::kAsync, OK}}};
  ServiceEndpoint foreign = Endpoint({}, {V4(1)});
  foreign.metadata.supported_protocol_alpns = {"h3"};
  ServiceEndpoint spoken = Endpoint({}, {V4(2)});
  spoken.metadata.supported_protocol_alpns = {"http/1.1"};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  resolver_.request->Update({foreign, spoken}, true);
  resolver_.request->Finish(OK);
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<IPEndPoint>{V4(2)}, factory_.attempts);
  EXPECT_EQ(std::vector<int>{OK}, delegate_.results);
  EXPECT_EQ(spoken, *job->GetServiceEndpoint());
}

// The connectors' net-log events carry the connector's name.
TEST_F(TcpConnectJobTest, ConnectorEventsNameTheConnector) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  factory_.scripts = {{V6(1), {Mode::kHang, OK}}, {V4(1), {Mode::kAsync, OK}}};
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  resolver_.request->Update({Endpoint({V6(1)}, {V4(1)})}, true);
  resolver_.request->Finish(OK);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(300));
  ASSERT_EQ(std::vector<int>{OK}, delegate_.results);
  // Collects the connector names for one event type. An entry without the parameter yields an
  // empty string, so a missing name fails the comparison instead of dereferencing null.
  auto connectors = [&](NetLogEventType type) {
    std::vector<std::string> names;
    for (const auto* entry : observer.Find(type)) {
      const std::string* name = base::DictFindString(entry->params, "connector");
      names.push_back(name ? *name : "");
    }
    return names;
  };
  EXPECT_EQ(1u, observer
                    .Find(NetLogEventType::TCP_CONNECT_JOB_CREATE_SECOND_CONNECTOR)
                    .size());
  // The IPv6 connector keeps the name "first"; the new one, on IPv4, is
  // "second".
  EXPECT_EQ((std::vector<std::string>{"first", "second"}),
            connectors(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_CONNECT_START));
  // V6(1) hangs, so the first connector logs a start but no completion, usability check or end.
  // Only the winner on IPv4 goes through all of them.
  EXPECT_EQ(std::vector<std::string>{"second"},
            connectors(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_CONNECT_COMPLETE));
  EXPECT_EQ(std::vector<std::string>{"second"},
            connectors(NetLogEventType::TCP_CONNECT_JOB_VERIFY_IP_ENDPOINT_USABLE));
  EXPECT_EQ(std::vector<std::string>{"second"},
            connectors(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_DONE));
  // Index 1 is the start of the second connector, as the name list above expects, so its address
  // has to be V4(1).
  const auto starts =
      observer.Find(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_CONNECT_START);
  const std::string* address = base::DictFindString(starts[1]->params, "address");
  ASSERT_TRUE(address);
  EXPECT_EQ(V4(1).ToString(), *address);
  EXPECT_TRUE(base::DictFindDict(starts[1]->params, "source_dependency"));
  // The observer is a local variable and would be destroyed before net_log_, so it must be
  // unregistered here.
  net_log_.RemoveObserver(&observer);
}

}  // namespace
}  // namespace net
