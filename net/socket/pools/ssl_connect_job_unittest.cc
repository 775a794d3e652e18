/*
 * Drives SSLConnectJob from Connect() to its result against several peers: real TLS servers on
 * loopback, scripted peers, an in-process ECH server and a mocked socket under mock time. The
 * fixture owns the shared network state, and its two builders turn a port into a job, one over
 * direct TCP and one over a proxy tunnel. Run() hides whether a job finished at once or later
 * through the delegate, whose result list has to be emptied before the delegate serves another
 * job. Resolver answers are replaced by MakeJob, so a test that alters an answer does so between
 * building the job and running it. For tunnels, a fake lower job reports its own lifetime to its
 * maker, which therefore has to outlive it.
 */
#include "net/socket/pools/ssl_connect_job.h"

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/log/net_log.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/in_process_tls_server_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::OpensslServer;
using test::TlsTestFile;

// A service-endpoint request that answers at once with fixed endpoints.
class ReadyServiceEndpointRequest : public ServiceEndpointRequest {
 public:
  explicit ReadyServiceEndpointRequest(std::vector<ServiceEndpoint> endpoints)
      : endpoints_(std::move(endpoints)) {}
  // OK here means the endpoints are ready when Start returns. The delegate argument is dropped, so
  // no later callback ever comes.
  int Start(Delegate*) override { return OK; }
  const std::vector<ServiceEndpoint>& GetEndpointResults() override {
    return endpoints_;
  }
  const std::set<std::string>& GetDnsAliasResults() override {
    return aliases_;
  }
  bool EndpointsCryptoReady() override { return true; }
  ResolutionErrorInfo GetResolveErrorInfo() override {
    return ResolutionErrorInfo();
  }
  const std::optional<CacheStaleness>& GetStaleInfo() const override {
    return stale_;
  }
  bool IsStaleWhileRefreshing() const override { return false; }
  void ChangeRequestPriority(NetRequestPriority) override {}
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return std::nullopt;
  }
  std::string DebugString() const override { return "ready"; }

 private:
  const std::vector<ServiceEndpoint> endpoints_;
  const std::set<std::string> aliases_;
  const std::optional<CacheStaleness> stale_;
};

// Answers address requests from `answer` and service-endpoint requests
// from `service_endpoints`, counting the latter.
class TwoWayResolver : public test::ScriptedHostResolver {
 public:
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    // EchRetryOnce reads this counter to tell which lower job ran, and to show that a restart
    // doesn't resolve again.
    ++service_endpoint_requests;
    return std::make_unique<ReadyServiceEndpointRequest>(service_endpoints);
  }
  std::vector<ServiceEndpoint> service_endpoints;
  int service_endpoint_requests = 0;
};

// Collects completion results and lets a test block until the first one arrives. Results pile up
// in order, so a test can also check how many times the job reported.
class WaitingDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int result, ConnectJob*) override {
    // The result is stored before the loop is told to quit, so that WaitForResult finds a
    // non-empty list when its loop returns.
    results.push_back(result);
    // The closure is set just while WaitForResult is looping. It is empty when a test advances
    // mock time instead of waiting, or when the result comes before the wait.
    if (quit_) std::move(quit_).Run();
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ADD_FAILURE() << "no proxy authentication here";
  }
  int WaitForResult() {
    // A result already in the list is returned without running a loop. With a list left over from
    // an earlier job, this would hand back that job's result, which is why the looping tests clear
    // it each round.
    if (results.empty()) {
      base::RunLoop loop;
      quit_ = loop.QuitClosure();
      loop.Run();
    }
    return results.back();
  }
  std::vector<int> results;

 private:
  base::SingleUseClosure quit_;
};

// What the fake tunnel job does.
struct TunnelScript {
  // The job's final result once its socket is connected, or its immediate result when there is no
  // port. An error may go together with a socket, as with ERR_PROXY_AUTH_REQUESTED in OverATunnel.
  int result = OK;
  // Connects a TCP socket to this loopback port and hands it over (0: no
  // socket).
  uint16_t socket_port = 0;
  // Makes GetCertRequestInfo return a request naming kProxy instead of null.
  bool wants_client_cert = false;
};

// The fake tunnel uses this name just to label its certificate request and never connects to it.
// In the test with the real HTTP proxy job, the resolver maps the name to the scripted proxy's
// loopback endpoint.
const HostAndPort kProxy("proxy.test", 3128);

// Stands in for the HTTP proxy tunnel job: a TCP connection to the TLS
// server plays the tunnel.
class FakeTunnelJob : public ConnectJob {
 public:
  FakeTunnelJob(const TunnelScript& script, NetRequestPriority priority,
                const SocketTag& tag, const ConnectJobCommonParams* common,
                ConnectJobDelegate* delegate, const SourcedNetLog* parent)
      : ConnectJob(priority, tag, base::TimeDelta(), common, delegate, parent,
                   NetLogSourceType::HTTP_PROXY_CONNECT_JOB,
                   NetLogEventType::HTTP_PROXY_CONNECT_JOB_CONNECT),
        script_(script) {
    cert_request_.host_and_port = kProxy;
    cert_request_.is_proxy = true;
  }
  // Both flags are written through pointers without a null check, so the maker has to set them
  // right after construction and stay alive until the job is gone. The socket is checked here,
  // while the ConnectJob base still exists.
  ~FakeTunnelJob() override {
    *alive_flag_ = false;
    *held_socket_at_end_ = socket() != nullptr;
  }

  LoadState GetLoadState() const override {
    return LoadState::ESTABLISHING_PROXY_TUNNEL;
  }
  bool HasEstablishedConnection() const override { return false; }
  SSLCertRequestInfo* GetCertRequestInfo() override {
    return script_.wants_client_cert ? &cert_request_ : nullptr;
  }
  // A fixed, recognisable value that is reported even when the tunnel succeeds, so a test can tell
  // that the TLS job copied it from this job.
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return ResolutionErrorInfo(ERR_NAME_NOT_RESOLVED, true);
  }
  bool* alive_flag_ = nullptr;
  // Whether this job still held its socket when it went.
  bool* held_socket_at_end_ = nullptr;

 private:
  int ConnectInternal() override {
    // Without a port the job ends inside Connect(), which covers a lower job that finishes
    // synchronously.
    if (!script_.socket_port) return script_.result;
    tcp_ = SocketFactory::GetDefault()->CreateTransportStreamSocket(
        EndpointList(IPAddress::IPv4Localhost(), script_.socket_port), nullptr,
        nullptr, nullptr, NetLogSource());
    int rv = tcp_->Connect(base::BindSingleUse(&FakeTunnelJob::OnConnected, this));
    // An immediate result goes back as the return value and the delegate isn't called. A pending
    // connect reports through OnConnected instead, so each run has a single completion path.
    if (rv != ERR_IO_PENDING) return Finish(rv);
    return ERR_IO_PENDING;
  }
  void ChangePriorityInternal(NetRequestPriority) override {}
  // Finish runs first, as the argument, so the socket is already attached when the delegate hears
  // of the result.
  void OnConnected(int rv) { NotifyDelegateOfCompletion(Finish(rv)); }
  // A failed TCP connect is passed on as it is, without a socket. After a successful one the
  // socket is attached before the scripted result is returned, even if that result is an error.
  int Finish(int rv) {
    if (rv != OK) return rv;
    SetSocket(std::move(tcp_), std::nullopt);
    return script_.result;
  }

  const TunnelScript script_;
  SSLCertRequestInfo cert_request_;
  std::unique_ptr<StreamSocket> tcp_;
};

// Makes fake tunnel jobs from `script` and keeps what is known of the latest one after it has
// gone. The script is copied into the job when it is made, so it has to be filled in before the
// job under test runs.
class FakeTunnelMaker : public TunnelConnectJobMaker {
 public:
  std::unique_ptr<ConnectJob> MakeTunnelJob(
      NetRequestPriority priority, const SocketTag& tag,
      const ConnectJobCommonParams* common,
      std::shared_ptr<const HttpProxySocketParams> params,
      ConnectJobDelegate* delegate, const SourcedNetLog* parent) override {
    // The tunnel leads to the TLS server.
    EXPECT_EQ("localhost", params->endpoint().host());
    auto job = std::make_unique<FakeTunnelJob>(script, priority, tag, common,
                                               delegate, parent);
    // The job's destructor writes through these two pointers, so they are set before the job is
    // handed out.
    job->alive_flag_ = &job_alive;
    job->held_socket_at_end_ = &job_held_socket_at_end;
    job_alive = true;
    ++jobs_made;
    return job;
  }
  TunnelScript script;
  int jobs_made = 0;
  bool job_alive = false;
  bool job_held_socket_at_end = false;
};

// Shared state for jobs on real loopback sockets. Member order matters: the context points at the
// verifier, the security state and the session cache, so it comes after them, and the executor
// comes first so that it is destroyed last.
class SSLConnectJobTest : public testing::Test {
 protected:
  SSLConnectJobTest() {
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.ssl_client_context = &context_;
  }

  // `ech` is the configuration DNS gives for the endpoint.
  std::unique_ptr<SSLConnectJob> MakeJob(
      uint16_t port, std::vector<uint8_t> ech = {},
      SSLConnectJobLowerJobs lower_jobs = SSLConnectJobLowerJobs()) {
    const IPEndPoint endpoint(IPAddress::IPv4Localhost(), port);
    // Both kinds of resolver answer are filled with the same endpoint and ECH configuration, so
    // the job connects alike whichever lower job it uses. `ech` is read here and moved from
    // further down, so this use has to stay first.
    resolver_.answer.groups = {test::Group({endpoint}, {"http/1.1"}, ech)};
    ServiceEndpoint service_endpoint;
    service_endpoint.ipv4_endpoints = {endpoint};
    service_endpoint.metadata.supported_protocol_alpns = {"http/1.1"};
    service_endpoint.metadata.ech_config_list = std::move(ech);
    resolver_.service_endpoints = {service_endpoint};
    auto transport = std::make_shared<const TransportSocketParams>(
        HostAndPort("localhost", port), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>{"http/1.1"});
    auto params = std::make_shared<const SSLSocketParams>(
        transport, HostAndPort("localhost", port), SSLConfig(),
        NetworkAnonymizationKey());
    return std::make_unique<SSLConnectJob>(NetRequestPriority::MEDIUM,
                                           SocketTag(), &common_, params,
                                           &delegate_, nullptr, lower_jobs);
  }

  // TLS to localhost:`port` through a proxy tunnel.
  std::unique_ptr<SSLConnectJob> MakeTunnelJob(uint16_t port,
                                               FakeTunnelMaker* maker) {
    auto to_proxy = std::make_shared<const TransportSocketParams>(
        kProxy, NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
        HostResolutionCallback(), std::set<std::string>());
    // The origin behind the proxy. The tunnel parameters and the TLS parameters share it, since
    // the handshake is with this host and not with the proxy.
    const HostAndPort destination("localhost", port);
    auto tunnel = std::make_shared<const HttpProxySocketParams>(
        to_proxy, destination,
        ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Http, kProxy)}), 0,
        /*tunnel=*/true, TrafficAnnotation(), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, kInvalidNetworkHandle);
    auto params = std::make_shared<const SSLSocketParams>(
        tunnel, destination, SSLConfig(), NetworkAnonymizationKey());
    SSLConnectJobLowerJobs lower_jobs;
    // A null maker selects the real HttpProxyConnectJob. A maker that is passed in has to outlive
    // the returned job.
    lower_jobs.tunnel_job_maker = maker;
    return std::make_unique<SSLConnectJob>(NetRequestPriority::MEDIUM,
                                           SocketTag(), &common_, params,
                                           &delegate_, nullptr, lower_jobs);
  }

  // Returns the final result either way. The delegate's list stays empty if Connect() finishes
  // synchronously, so tests compare this return value rather than the list.
  int Run(SSLConnectJob* job) {
    int rv = job->Connect();
    return rv == ERR_IO_PENDING ? delegate_.WaitForResult() : rv;
  }

  // An IO message pump is needed because the sockets in these tests are real and their readiness
  // has to wake the run loop.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  NetLog net_log_;
  TwoWayResolver resolver_;
  // Accepts every certificate, so the test leaf passes without a trusted root. A test that wants a
  // rejection brings its own verifier and context.
  FakeCertVerifier verifier_{OK};
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  SSLClientContext context_{nullptr, &verifier_, &security_state_,
                            &session_cache_};
  ConnectJobCommonParams common_;
  WaitingDelegate delegate_;
};

// The plain success path: TCP, handshake, then a connected socket that the caller takes over. It
// also checks that the trace events and the TLS timing are recorded.
TEST_F(SSLConnectJobTest, HandshakeOverTcp) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  auto job = MakeJob(server->port());
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  EXPECT_EQ(OK, Run(job.get()));
  // Recording stops before the events are read, so the set holds just what happened during the
  // run.
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  std::set<std::string> traced;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting())
    traced.insert(event.name);
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_TRUE(traced.count("SSLConnectJob::DoLoop"));
  EXPECT_TRUE(traced.count("SSLConnectJob::DoSSLConnect"));
  // IsTlsError is true after a success too: it tells which phase the job reached, not whether it
  // failed.
  EXPECT_TRUE(job->IsTlsError());  // the TLS phase was reached
  EXPECT_FALSE(job->connect_timing().tls_start.IsNull());
  EXPECT_LE(job->connect_timing().tls_start, job->connect_timing().tls_end);
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->IsConnected());
  SSLInfo info;
  EXPECT_TRUE(socket->GetTlsInfo(&info));
  // The list records failures, so a first-time success leaves it empty. The failing tests below
  // find one entry per failed try.
  EXPECT_TRUE(job->GetConnectionAttempts().empty());
}

// Trust anchor ids in the DNS metadata of the endpoint connected to are
// logged with the handshake and counted as offered by DNS, though this
// library cannot request them.
TEST_F(SSLConnectJobTest, TrustAnchorIdsFromDnsAreLoggedAndCounted) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  for (bool from_dns : {false, true}) {
    SCOPED_TRACE(from_dns);
    // A fresh recorder for each round keeps the histogram counts separate. With a shared one, the
    // second round would also see the first round's sample.
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    delegate_.results.clear();
    auto job = MakeJob(server->port());
    if (from_dns) {
      // This has to follow MakeJob, which replaces the answer, and precede Run, which resolves.
      resolver_.answer.groups[0].metadata.trust_anchor_ids = {{0x20, 0x05},
                                                              {0x07}};
    }
    EXPECT_EQ(OK, Run(job.get()));
    const auto events =
        observer.Find(NetLogEventType::SSL_CONNECT_JOB_SSL_CONNECT);
    // An assertion rather than an expectation, because the first event is read on the next line.
    ASSERT_EQ(1u, events.size());
    const std::string* ids =
        base::DictFindString(events[0]->params, "trust_anchor_ids_from_dns");
    // Each id is printed as dotted decimal numbers and the ids are joined by a comma: bytes 0x20
    // and 0x05 give "32.5", and 0x07 gives "7". Without ids the key is absent from the event, not
    // empty.
    EXPECT_EQ(ids ? *ids : "(none)", from_dns ? "32.5, 7" : "(none)");
    // 0: success with ids from DNS; 4: success without.
    const auto results =
        base::GetHistogramSamplesForTesting("Net.SSL.TrustAnchorIDsResult");
    EXPECT_EQ(results, (std::map<int64_t, int64_t>{{from_dns ? 0 : 4, 1}}));
    // The separate latency histogram gets a sample in the round with ids from DNS and none in the
    // other.
    EXPECT_EQ(base::GetHistogramSamplesForTesting(
                  "Net.SSL_Connection_Latency_TrustAnchorIDs")
                  .empty(),
              !from_dns);
    // The observer is local to this round while the log belongs to the fixture, so it has to be
    // removed before it goes out of scope.
    net_log_.RemoveObserver(&observer);
  }
}

// A refused TCP connection ends the job before TLS starts: the error is passed on unchanged, the
// TLS start time stays null, and the single recorded attempt shows that the job didn't restart.
TEST_F(SSLConnectJobTest, LowerFailureIsNotATlsError) {
  auto job = MakeJob(test::UnusedLoopbackPort());
  EXPECT_EQ(ERR_CONNECTION_REFUSED, Run(job.get()));
  EXPECT_FALSE(job->IsTlsError());
  EXPECT_FALSE(job->TakeSocket());
  EXPECT_TRUE(job->connect_timing().tls_start.IsNull());
  EXPECT_EQ(1u, job->GetConnectionAttempts().size());
}

// A rejected certificate is an error that still yields a socket. The peer's certificate has to be
// readable from it, since the caller decides on that basis what to do next.
TEST_F(SSLConnectJobTest, CertificateErrorKeepsTheSocket) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  FakeCertVerifier rejecting(ERR_CERT_AUTHORITY_INVALID);
  SSLClientContext context(nullptr, &rejecting, &security_state_, nullptr);
  common_.ssl_client_context = &context;
  auto job = MakeJob(server->port());
  EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, Run(job.get()));
  EXPECT_TRUE(job->IsTlsError());
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  SSLInfo info;
  EXPECT_TRUE(socket->GetTlsInfo(&info));
  EXPECT_TRUE(info.cert);
  // Only a handshake-level failure restarts: one attempt.
  EXPECT_EQ(1u, job->GetConnectionAttempts().size());
  job.reset();
  // The rejecting context is local to this test, so the shared parameters are pointed back at the
  // fixture's context before it goes away.
  common_.ssl_client_context = &context_;
}

// Connection-level handshake failures restart the job once; the second
// failure is final, and both attempts are recorded against the server.
TEST_F(SSLConnectJobTest, HandshakeFailuresRestartOnce) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    // Text that the server prints just ahead of its port number. Asked for port 0, s_server takes
    // a free port and reports it after this marker.
    std::string marker;
    int expected;
  } kCases[] = {
      {"no common cipher",
       {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
        TlsTestFile("rsa-leaf.pem"), "-key", TlsTestFile("rsa-leaf.key"),
        "-tls1_2", "-cipher", "ECDHE-RSA-CAMELLIA256-SHA384", "-www"},
       "ACCEPT 127.0.0.1:",
       ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      // A second TLS stack's refusal: only Camellia suites, which this
      // client never offers.
      {"no common cipher, gnutls-serv",
       {ZV_PYTHON3,
        std::string(ZV_TLS_TESTDATA_DIR) + "/gnutls_serv_on_loopback.py",
        testing::TempDir(), "--http", "--x509certfile",
        TlsTestFile("rsa-leaf.pem"), "--x509keyfile",
        TlsTestFile("rsa-leaf.key"), "--priority",
        "NORMAL:-VERS-TLS1.3:-CIPHER-ALL:+CAMELLIA-128-CBC:+CAMELLIA-256-CBC:"
        "+SHA1:+SHA256:+SHA384"},
       "PORT ",
       ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {"reset during the handshake",
       {ZV_PYTHON3, std::string(ZV_TLS_TESTDATA_DIR) + "/scripted_tls_peer.py",
        "reset", "2"},
       "PORT ",
       ERR_CONNECTION_RESET},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::StartCommand(c.argv, c.marker);
    ASSERT_TRUE(server);
    delegate_.results.clear();
    auto job = MakeJob(server->port());
    EXPECT_EQ(c.expected, Run(job.get()));
    const IPEndPoint peer(IPAddress::IPv4Localhost(), server->port());
    // Two equal entries: the first connection fails and is recorded, the job restarts from TCP,
    // and the second failure is recorded and returned. Three entries would mean that the restart
    // limit was broken.
    EXPECT_EQ((ConnectionAttempts{{peer, c.expected}, {peer, c.expected}}),
              job->GetConnectionAttempts());
    // Unlike a certificate error, a failed handshake leaves the caller no socket.
    EXPECT_FALSE(job->TakeSocket());
    // The restart stays inside the job: two connections fail, but the delegate hears once.
    EXPECT_EQ(1u, delegate_.results.size());
  }
}

// DNS gives a configuration the server no longer has; the server's
// rejection carries its current one. The job reconnects once with it: the
// second connection is accepted, or (when the server changed its key
// again) ends the job with the rejection.
TEST_F(SSLConnectJobTest, EchRetryOnce) {
  // All three keys share one public name and differ as keys. DNS hands out the stale one, which no
  // server connection below accepts.
  const test::EchKey stale = test::EchKey::Make(1, "public.test");
  const test::EchKey current = test::EchKey::Make(2, "public.test");
  const test::EchKey next = test::EchKey::Make(3, "public.test");
  const struct {
    const char* name;
    // With {current, next}, the first connection rejects the stale configuration and offers the
    // current one, and the second accepts just the next one, so the retry is rejected as well.
    // With {current, current} the second connection accepts the retry.
    std::vector<const test::EchKey*> server_keys;  // per connection
    // Both lower jobs are covered because each has to give the TLS job the endpoint it connected
    // to, from which the ECH configuration and the restart address are taken.
    bool tcp_connect_job;
    int expected;
  } kCases[] = {
      {"retry accepted", {&current, &current}, false, OK},
      {"retry rejected too", {&current, &next}, false, ERR_ECH_NOT_NEGOTIATED},
      {"service endpoints, retry accepted", {&current, &current}, true, OK},
      {"service endpoints, retry rejected too",
       {&current, &next},
       true,
       ERR_ECH_NOT_NEGOTIATED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::InProcessTlsServerOptions options;
    options.cert_chain_file = TlsTestFile("ec-leaf.pem");
    options.key_file = TlsTestFile("ec-leaf.key");
    options.ech_keys = c.server_keys;
    // One connection for the stale configuration and one for the restart.
    options.connections = 2;
    auto server = test::InProcessTlsServer::Start(options);
    ASSERT_TRUE(server);
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    delegate_.results.clear();
    // The resolver is shared by all rounds, so its records are cleared to count one job's lookups
    // at a time.
    resolver_.asked.clear();
    resolver_.service_endpoint_requests = 0;
    SSLConnectJobLowerJobs lower_jobs;
    lower_jobs.use_tcp_connect_job = c.tcp_connect_job;
    auto job = MakeJob(server->port(), stale.config_list, lower_jobs);
    EXPECT_EQ(c.expected, Run(job.get()));
    // The restart reconnects to the same endpoint without resolving; the
    // configuration came from the metadata of the endpoint connected to.
    EXPECT_EQ(c.tcp_connect_job ? 0u : 1u, resolver_.asked.size());
    // Together with the check above, this shows that one lookup was made in total, through the
    // path the case selects, although the job connected twice.
    EXPECT_EQ(c.tcp_connect_job ? 1 : 0, resolver_.service_endpoint_requests);
    // Exactly one restart is logged even when the second configuration is rejected too, so fresh
    // retry configurations don't start another round.
    EXPECT_EQ(1u, observer
                      .Find(NetLogEventType::
                                SSL_CONNECT_JOB_RESTART_WITH_ECH_CONFIG_LIST)
                      .size());
    std::unique_ptr<StreamSocket> socket = job->TakeSocket();
    EXPECT_EQ(c.expected == OK, socket != nullptr);
    if (socket) {
      SSLInfo info;
      ASSERT_TRUE(socket->GetTlsInfo(&info));
      // Shows that the retry really negotiated ECH, and that the job didn't succeed by falling
      // back to a plain ClientHello.
      EXPECT_TRUE(info.encrypted_client_hello);
    }
    net_log_.RemoveObserver(&observer);
    socket.reset();
    job.reset();
    server.reset();
  }
}

// Under mock time, over a scripted TCP socket whose peer never answers:
// the TCP stage has no limit of this job, the handshake has 30 s.
TEST(SSLConnectJobTimeoutTest, HandshakeLimit) {
  base::MockTimeEnvironment env;
  NetLog net_log;
  test::ScriptedSocketFactory factory;
  test::ScriptedHostResolver resolver;
  resolver.answer.groups = {test::Group({test::V4(1, 443)})};
  FakeCertVerifier verifier(OK);
  FakeTransportSecurityState security_state;
  SSLClientContext context(nullptr, &verifier, &security_state, nullptr);
  ConnectJobCommonParams common;
  common.client_socket_factory = &factory;
  common.host_resolver = &resolver;
  common.net_log = &net_log;
  common.ssl_client_context = &context;
  common.tick_clock = env.GetMockTickClock();
  auto transport = std::make_shared<const TransportSocketParams>(
      HostAndPort("a.test", 443), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, HostResolutionCallback(),
      std::set<std::string>());
  WaitingDelegate delegate;
  SSLConnectJob job(NetRequestPriority::MEDIUM, SocketTag(), &common,
                    std::make_shared<const SSLSocketParams>(
                        transport, HostAndPort("a.test", 443), SSLConfig(),
                        NetworkAnonymizationKey()),
                    &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  // Connect() has already passed the TCP stage when it returns, so the handshake timer starts at
  // mock time zero and the steps below can be exact.
  EXPECT_EQ(LoadState::SSL_HANDSHAKE, job.GetLoadState());
  // Stops at 29,999,999 microseconds, where nothing may have been reported yet. The next
  // microsecond reaches the full 30 seconds.
  env.FastForwardBy(SSLConnectJob::kHandshakeTimeout -
                    base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(delegate.results.empty());
  env.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  // Comparing the whole list also shows that the timeout is reported once and doesn't lead to a
  // restart.
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate.results);
}

// Over a proxy tunnel the tunnel's socket carries the handshake. The
// tunnel's own failures end the job unchanged and are no TLS errors; a
// tunnel that still needs proxy authentication hands its socket over all
// the same (the job keeps it), and a proxy's client-certificate request reaches the caller.
TEST_F(SSLConnectJobTest, OverATunnel) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  const struct {
    const char* name;
    int tunnel_result;
    // Whether the fake connects to the TLS server. Without a socket the port is 0 and the scripted
    // result comes back at once.
    bool with_socket;
    bool wants_client_cert;
    int expected;
  } kCases[] = {
      {"tunnel up", OK, true, false, OK},
      {"proxy authentication still needed", ERR_PROXY_AUTH_REQUESTED, true,
       false, ERR_PROXY_AUTH_REQUESTED},
      {"proxy wants a client certificate", ERR_SSL_CLIENT_AUTH_CERT_NEEDED,
       false, true, ERR_SSL_CLIENT_AUTH_CERT_NEEDED},
      {"tunnel refused", ERR_TUNNEL_CONNECTION_FAILED, false, false,
       ERR_TUNNEL_CONNECTION_FAILED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTunnelMaker maker;
    maker.script.result = c.tunnel_result;
    maker.script.socket_port = c.with_socket ? server->port() : 0;
    maker.script.wants_client_cert = c.wants_client_cert;
    delegate_.results.clear();
    auto job = MakeTunnelJob(server->port(), &maker);
    EXPECT_EQ(c.expected, Run(job.get()));
    // A tunnel failure is final: no case makes a second tunnel job.
    EXPECT_EQ(1, maker.jobs_made);
    EXPECT_EQ(c.expected == OK, job->IsTlsError());
    // Holds in each case, including the successful one, where the tunnel job is already gone. The
    // TLS job therefore has to copy the value before it destroys the lower job.
    EXPECT_EQ(ResolutionErrorInfo(ERR_NAME_NOT_RESOLVED, true),
              job->GetResolveErrorInfo());
    SSLCertRequestInfo* request = job->GetCertRequestInfo();
    ASSERT_EQ(c.wants_client_cert, request != nullptr);
    if (request) {
      EXPECT_EQ(kProxy, request->host_and_port);
      EXPECT_TRUE(request->is_proxy);
    }
    std::unique_ptr<StreamSocket> socket = job->TakeSocket();
    // When proxy authentication is still needed, the tunnel did hand over a socket, yet TakeSocket
    // returns null. The socket stays inside the TLS job.
    EXPECT_EQ(c.expected == OK, socket != nullptr);
    if (socket) {
      SSLInfo info;
      EXPECT_TRUE(socket->GetTlsInfo(&info));
      EXPECT_FALSE(maker.job_alive);  // gone once the TLS phase began
    }
    socket.reset();
    job.reset();
    // Read after job.reset(), because the flag is written when the tunnel job is destroyed, which
    // after a failure may be as late as the TLS job's own end. False means that the socket had
    // been taken out by then.
    EXPECT_FALSE(maker.job_held_socket_at_end);
  }
}

// Without a maker the tunnel is the HTTP proxy connect job: the scripted
// proxy sees its CONNECT to the TLS endpoint. A refused CONNECT ends the job
// before TLS; an opened tunnel (one that only echoes) fails in the handshake.
TEST_F(SSLConnectJobTest, TunnelWithoutAMakerIsTheHttpProxyJob) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("ssl-tunnel"));
  HttpAuthCache auth_cache(false);
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  // The real HTTP proxy job needs an authentication cache and a handler factory, which the fixture
  // doesn't provide.
  common_.http_auth_cache = &auth_cache;
  common_.http_auth_handler_factory = registry.get();
  struct Case {
    const char* scenario;
    bool tls_error;
  };
  // In "redirect" the proxy answers CONNECT with something other than success, so TLS never
  // starts. In "tunnel" the client gets its own handshake bytes back, which is no valid server
  // reply.
  const Case cases[] = {{"redirect", false}, {"tunnel", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const base::FilePath log = dir.GetPath().Append(
        std::string(c.scenario) + ".log");
    test::LoopbackPeer proxy;
    // The command line is built in a callback because the proxy takes its port as an argument, and
    // the port is known only once it has been picked.
    ASSERT_NO_FATAL_FAILURE(proxy.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_PYTHON3, "-u", ZV_POOLS_TESTDATA_DIR "/http_proxy_peer.py",
              std::to_string(port), c.scenario, log.value()};
        },
        dir.GetPath().Append(std::string(c.scenario) + ".out")));
    const IPEndPoint proxy_endpoint(IPAddress::IPv4Localhost(), proxy.port());
    // The proxy's name resolves to the scripted peer's actual port. Both answer forms are set,
    // since the lower TCP job follows the feature switch here.
    resolver_.answer.groups = {test::Group({proxy_endpoint})};
    ServiceEndpoint service_endpoint;
    service_endpoint.ipv4_endpoints = {proxy_endpoint};
    resolver_.service_endpoints = {service_endpoint};
    delegate_.results.clear();

    // Port 443 on localhost is never dialled: it goes to the proxy as text in the CONNECT line,
    // which is looked up in the proxy's log below.
    auto job = MakeTunnelJob(443, nullptr);
    const int rv = Run(job.get());
    EXPECT_NE(OK, rv);
    // Rules out a run that fails merely because no tunnel job could be made. For the echoing
    // tunnel the exact handshake error is left open.
    EXPECT_NE(ERR_NOT_IMPLEMENTED, rv);
    if (!c.tls_error) {
      EXPECT_EQ(ERR_TUNNEL_CONNECTION_FAILED, rv);
    }
    EXPECT_EQ(c.tls_error, job->IsTlsError()) << rv;
    EXPECT_NE(std::string::npos,
              test::ReadOrEmpty(log).find("CONNECT localhost:443 HTTP/1.1"));
    job.reset();
    proxy.Stop();
  }
}

// The parameters for TLS directly over TCP are valid by themselves. Using them as the lower layer
// of another TLS connection ends the process in the constructor, before any job exists.
// EXPECT_DEATH runs that statement in a child process, so the test itself goes on.
TEST(SSLConnectJobParamsDeathTest, TlsInsideTlsIsRefused) {
  auto transport = std::make_shared<const TransportSocketParams>(
      HostAndPort("a.test", 443), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, HostResolutionCallback(),
      std::set<std::string>());
  auto inner = std::make_shared<const SSLSocketParams>(
      transport, HostAndPort("a.test", 443), SSLConfig(),
      NetworkAnonymizationKey());
  EXPECT_DEATH(SSLSocketParams(inner, HostAndPort("a.test", 443), SSLConfig(),
                               NetworkAnonymizationKey()),
               "");
}

}  // namespace
}  // namespace net
