#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include "net/quic/ngtcp2/ngtcp2_quic_connection_test_fixture_for_testing.h"

namespace net {
namespace {

// New paths of a connection: port migration, probes and the multi-port
// path, against gtlsserver on loopback.
class Ngtcp2QuicMigrationTest : public Ngtcp2QuicConnectionTest {};

// A client session that notes the server connection ids it is told were
// retired.
class RetireNotingSession : public QuicClientSession {
 public:
  using QuicClientSession::QuicClientSession;
  void RetireConnectionId(uint64_t sequence_number) override {
    QuicClientSession::RetireConnectionId(sequence_number);
    retired.push_back(sequence_number);
  }
  std::vector<uint64_t> retired;
};

// Mid-transfer the session moves to a new local port, either probing the
// path first (a degrading path: the library validates it, then the session
// switches its socket) or at once (its network is gone: the library moves
// and validates the path as it goes). The rest of a 2 MB file arrives
// over the new path, whole, and the server validated the new address. The
// server's first connection id, left behind with the old path, is retired
// and the session hears of it.
TEST_F(Ngtcp2QuicMigrationTest, MigrationMidTransfer) {
  const std::string large = LargeBody();
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("c.bin"), large));
  const struct {
    const char* name;
    bool probe_first;
    const char* histogram;
  } cases[] = {
      {"port migration on a degrading path", true, "Net.QuicSession.PortMigration"},
      {"network disconnected", false,
       "Net.QuicSession.ConnectionMigration.OnNetworkDisconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::GtlsServer server;
    server.Start(certs_, docroot_.GetPath().value());
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    PathOwner owner(&net_log_);
    QuicClientSession::Config session_config;
    session_config.allow_port_migration = c.probe_first;
    session_config.migrate_sessions_on_network_change = !c.probe_first;
    // Small windows: the server waits for credit, which the new path
    // carries, so most of the file comes after the move.
    Ngtcp2ConnectionConfig config = Config();
    config.max_data = 256 * 1024;
    config.max_stream_data = 128 * 1024;
    std::unique_ptr<RetireNotingSession> session = ConnectedSession<RetireNotingSession>(
        server.port(), verifier.get(), &owner, session_config, config);
    ASSERT_TRUE(session) << server.Log().substr(0, 4000);
    EXPECT_TRUE(session->retired.empty());
    const IPEndPoint old_self = session->connection()->self_address().ToIPEndPoint();
    const int64_t validated = HistogramCount(
        "Net.QuicSession.PathValidationSuccess.ChangePortOnPathDegrading", 1);
    const int64_t migrated = HistogramCount(c.histogram, 4);

    OpenGet get = StartGet(session.get(), "/c.bin");
    ASSERT_TRUE(get.stream);
    std::string body;
    size_t received_before_move = 0;
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(65536);
    for (;;) {
      test::TestCompletionCallback callback;
      int rv = get.stream->ReadBody(buffer.get(), 65536, callback.callback());
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      ASSERT_GE(rv, 0);
      if (rv == 0) break;
      body.append(buffer->data(), static_cast<size_t>(rv));
      if (!received_before_move && body.size() >= 300000) {
        received_before_move = body.size();
        if (c.probe_first) {
          // The signal a degrading path gives; the session answers with a
          // new port.
          session->OnPathDegrading();
        } else {
          // The session's sockets are bound to no network in particular.
          session->OnNetworkDisconnected(kInvalidNetworkHandle);
        }
      }
    }
    EXPECT_EQ(large.size(), body.size());
    EXPECT_TRUE(large == body) << "the body differs from the file";
    EXPECT_LT(received_before_move, 1000000u);
    EXPECT_EQ(1, owner.sockets_created);
    EXPECT_EQ(validated + (c.probe_first ? 1 : 0),
              HistogramCount(
                  "Net.QuicSession.PathValidationSuccess.ChangePortOnPathDegrading", 1));
    EXPECT_EQ(migrated + 1, HistogramCount(c.histogram, 4));
    const IPEndPoint new_self = session->connection()->self_address().ToIPEndPoint();
    EXPECT_EQ(old_self.address(), new_self.address());
    EXPECT_NE(old_self.port(), new_self.port());
    EXPECT_FALSE(session->connection()->GetPathValidationContext());
    EXPECT_TRUE(session->connection()->connected());
    // The library retires the old path's connection id on its own time and
    // the session hears of it in a task of its own, which may come after the
    // body's last byte: wait for it (a few seconds at most).
    for (int i = 0; i < 250 && session->retired.empty(); ++i) {
      base::RunLoop loop;
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(20));
      loop.Run();
    }
    // The server took packets from the new port, and checked the new
    // address (PATH_CHALLENGE) before sending to it.
    const std::string log = server.Log();
    const std::string new_path =
        "remote=[127.0.0.1]:" + std::to_string(new_self.port());
    size_t on_new_path = 0;
    for (size_t at = log.find("Received packet:"); at != std::string::npos;
         at = log.find("Received packet:", at + 1)) {
      if (log.compare(log.find("remote=", at), new_path.size(), new_path) == 0)
        ++on_new_path;
    }
    // The client acknowledges once per burst of read datagrams (at most
    // 32), so the 1,200 or so packets of the rest of the file bring some
    // 40 and more acknowledgements over the new path.
    EXPECT_GT(on_new_path, 20u);
    // Lines of the form "frm rx <packet> 1RTT PATH_CHALLENGE(0x1a) ...".
    const auto logged = [&log](const std::string& direction, const std::string& frame) {
      for (size_t at = log.find(direction); at != std::string::npos;
           at = log.find(direction, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find(" 1RTT " + frame + "(") != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(logged("frm rx", "PATH_CHALLENGE"));
    EXPECT_TRUE(logged("frm tx", "PATH_RESPONSE"));
    EXPECT_TRUE(logged("frm tx", "PATH_CHALLENGE"));
    EXPECT_TRUE(logged("frm rx", "PATH_RESPONSE"));
    EXPECT_TRUE(logged("frm rx", "RETIRE_CONNECTION_ID"));
    EXPECT_EQ(std::vector<uint64_t>{0}, session->retired);
  }
}

// A client session that notes the preferred addresses it is offered and
// quits `on_offered` with the first.
class PreferredAddressNotingSession : public QuicClientSession {
 public:
  using QuicClientSession::QuicClientSession;
  void OnServerPreferredAddressAvailable(const QuicSocketAddress& address) override {
    offered.push_back(address);
    QuicClientSession::OnServerPreferredAddressAvailable(address);
    if (on_offered) std::move(on_offered).Run();
  }
  std::vector<QuicSocketAddress> offered;
  base::SingleUseClosure on_offered;
};

// Records the net log and quits `on_awaited` at the first entry of type
// `awaited`.
class AwaitingNetLogObserver : public test::RecordingNetLogObserver {
 public:
  explicit AwaitingNetLogObserver(NetLogEventType awaited) : awaited_(awaited) {}
  void OnAddEntry(const NetLogEntry& entry) override {
    test::RecordingNetLogObserver::OnAddEntry(entry);
    if (entry.type == awaited_ && on_awaited) std::move(on_awaited).Run();
  }
  base::SingleUseClosure on_awaited;

 private:
  const NetLogEventType awaited_;
};

// gtlsserver offers a preferred address (another port on loopback) in its
// transport parameters. Once the handshake is confirmed the session hears
// of it; allowed to, it probes the address over a new socket of the
// pool's, moves there when the server answered the challenge, and its
// requests are answered from the preferred port. Not allowed to, it stays
// where it is and makes no socket.
TEST_F(Ngtcp2QuicMigrationTest, ServerPreferredAddressIsProbedAndTaken) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    const uint16_t preferred_port = test::UnusedUdpLoopbackPort();
    test::GtlsServer server;
    server.Start(certs_, docroot_.GetPath().value(),
                 {"--preferred-ipv4-addr=127.0.0.1:" + std::to_string(preferred_port)});
    ASSERT_FALSE(HasFatalFailure());
    AwaitingNetLogObserver observer(
        NetLogEventType::QUIC_SUCCESSFULLY_MIGRATED_TO_SERVER_PREFERRED_ADDRESS);
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    PathOwner owner(&net_log_);
    QuicClientSession::Config session_config;
    session_config.allow_server_preferred_address = allowed;
    const int64_t results = HistogramCount("Net.QuicSession.OnServerPreferredAddressAvailable", 4);
    const int64_t validated = HistogramCount(
        "Net.QuicSession.PathValidationSuccess.OnServerPreferredAddressAvailable", 1);
    const int64_t switched = HistogramCount("Net.QuicSession.MigrateToSocketSuccess", 1);

    std::unique_ptr<PreferredAddressNotingSession> session =
        ConnectedSession<PreferredAddressNotingSession>(server.port(), verifier.get(),
                                                        &owner, session_config);
    ASSERT_TRUE(session) << server.Log().substr(0, 4000);
    const IPEndPoint old_self = session->connection()->self_address().ToIPEndPoint();
    {
      // Until the session moved (or, not allowed to, heard of the address),
      // ten seconds at most.
      base::RunLoop loop;
      if (allowed) {
        observer.on_awaited = loop.QuitClosure();
      } else {
        session->on_offered = loop.QuitClosure();
      }
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
      // The handshake is confirmed by a packet after the first request.
      EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
      loop.Run();
      base::RunLoop().RunUntilIdle();
    }
    ASSERT_EQ(1u, session->offered.size());
    EXPECT_EQ(test::Loopback(preferred_port), session->offered[0].ToIPEndPoint());

    // Requests are answered on the path the session is on.
    Response next = Get(session.get(), "/2000");
    EXPECT_EQ(0, next.rv);
    EXPECT_EQ(2000u, next.body.size());
    EXPECT_TRUE(session->connection()->connected());
    const IPEndPoint peer = session->connection()->peer_address().ToIPEndPoint();
    const IPEndPoint self = session->connection()->self_address().ToIPEndPoint();
    const QuicConnectionStats stats = session->connection()->GetStats();
    EXPECT_EQ(allowed, stats.server_preferred_address_validated);
    EXPECT_EQ(allowed ? 1 : 0, owner.sockets_created);
    EXPECT_EQ(allowed ? 1 : 0, session->num_migrations());
    EXPECT_EQ(results + (allowed ? 1 : 0),
              HistogramCount("Net.QuicSession.OnServerPreferredAddressAvailable", 4));
    EXPECT_EQ(validated + (allowed ? 1 : 0),
              HistogramCount(
                  "Net.QuicSession.PathValidationSuccess.OnServerPreferredAddressAvailable",
                  1));
    EXPECT_EQ(switched + (allowed ? 1 : 0),
              HistogramCount("Net.QuicSession.MigrateToSocketSuccess", 1));
    EXPECT_EQ(allowed ? 1u : 0u,
              observer.Find(NetLogEventType::QUIC_ON_SERVER_PREFERRED_ADDRESS_AVAILABLE)
                  .size());
    EXPECT_EQ(allowed ? 1u : 0u,
              observer.Find(NetLogEventType::QUIC_START_VALIDATING_SERVER_PREFERRED_ADDRESS)
                  .size());
    EXPECT_EQ(allowed ? 1u : 0u,
              observer
                  .Find(NetLogEventType::QUIC_SUCCESSFULLY_MIGRATED_TO_SERVER_PREFERRED_ADDRESS)
                  .size());
    if (allowed) {
      EXPECT_EQ(preferred_port, peer.port());
      EXPECT_NE(old_self.port(), self.port());
    } else {
      EXPECT_EQ(server.port(), peer.port());
      EXPECT_EQ(old_self, self);
    }
    // What reached the server's preferred port: the probe and what followed
    // it when allowed, nothing otherwise.
    const std::string log = server.Log();
    const std::string on_preferred = "local=[127.0.0.1]:" + std::to_string(preferred_port);
    size_t received_there = 0;
    for (size_t at = log.find("Received packet:"); at != std::string::npos;
         at = log.find("Received packet:", at + 1)) {
      if (log.compare(log.find("local=", at), on_preferred.size(), on_preferred) == 0)
        ++received_there;
    }
    if (allowed) {
      EXPECT_GT(received_there, 0u);
    } else {
      EXPECT_EQ(0u, received_there);
    }
    net_log_.RemoveObserver(&observer);
  }
}

// A probe whose packets go to a socket nobody reads: the library's
// validation runs out (the test moves the clock past its timers), the
// session records the failed probe and stays on its path, which goes on
// serving requests.
TEST_F(Ngtcp2QuicMigrationTest, PortProbeOnADeadPathFails) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  int dead = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(dead, reinterpret_cast<sockaddr*>(&address), length));
  ASSERT_EQ(0, getsockname(dead, reinterpret_cast<sockaddr*>(&address), &length));
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  SteppedClock clock;
  PathOwner owner(&net_log_);
  owner.drop_to = test::Loopback(ntohs(address.sin_port));
  QuicClientSession::Config session_config;
  session_config.allow_port_migration = true;
  std::unique_ptr<QuicClientSession> session = ConnectedSession(
      server.port(), verifier.get(), &owner, session_config, Config(), &clock);
  ASSERT_TRUE(session);
  // The handshake is confirmed by a packet after the first request.
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  const QuicSocketAddress old_self = session->connection()->self_address();
  const char kFailures[] =
      "Net.QuicSession.PathValidationSuccess.ChangePortOnPathDegrading";
  const int64_t failed = HistogramCount(kFailures, 0);
  const int64_t all_failed =
      HistogramCount("Net.QuicSession.PathValidationSuccess", 0);

  session->OnPathDegrading();
  ASSERT_TRUE(session->connection()->GetPathValidationContext());
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  for (int step = 0; step < 20 && HistogramCount(kFailures, 0) == failed; ++step) {
    clock.Advance(QuicTimeDelta::FromMilliseconds(1000));
    connection->FireAlarmForTesting();
    base::RunLoop().RunUntilIdle();
  }
  EXPECT_EQ(failed + 1, HistogramCount(kFailures, 0));
  EXPECT_EQ(all_failed + 1,
            HistogramCount("Net.QuicSession.PathValidationSuccess", 0));
  const auto finished =
      observer.Find(NetLogEventType::QUIC_SESSION_CONNECTIVITY_PROBING_FINISHED);
  ASSERT_EQ(1u, finished.size());
  EXPECT_EQ(false, base::DictFindBool(finished[0]->params, "is_success"));
  EXPECT_FALSE(session->connection()->GetPathValidationContext());
  EXPECT_TRUE(session->connection()->connected());
  EXPECT_TRUE(old_self == session->connection()->self_address());
  Response next = Get(session.get(), "/1000");
  EXPECT_EQ(0, next.rv);
  EXPECT_EQ(1000u, next.body.size());
  net_log_.RemoveObserver(&observer);
  close(dead);
}

// Each ping reaches the server as an ack-eliciting frame of its own: two
// raise the server's unidirectional stream limit from 100 to 101, then
// 102. (Pings queued before one packet goes out share its frame.)

// With the multi-port option the connection keeps a second path ready
// once the handshake is confirmed. When the default path degrades (the
// server stopped, its probe timeouts run out on the test's clock) the
// connection moves to that path on its own, and the request sent before
// is answered over it once the server goes on.
TEST_F(Ngtcp2QuicMigrationTest, MultiPortPathTakesOverWhenThePathDegrades) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  SteppedClock clock;
  PathOwner owner(&net_log_);
  Ngtcp2ConnectionConfig config = Config();
  config.multi_port = true;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner,
                       QuicClientSession::Config(), config, &clock);
  ASSERT_TRUE(session);
  // The handshake is confirmed by a packet after the first request.
  Response first = Get(session.get(), "/1000");
  EXPECT_EQ(1000u, first.body.size());
  EXPECT_EQ(1, owner.sockets_created);
  const IPEndPoint old_self = session->connection()->self_address().ToIPEndPoint();
  const int64_t switched = HistogramCount("Net.QuicSession.MigrateToSocketSuccess", 1);

  server.Pause();
  OpenGet get;
  {
    const url::SchemeHostPortTuple destination(
        "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    get.session_handle = session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = get.session_handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(OK, rv);
    get.stream = get.session_handle->ReleaseStream();
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", "/2000");
    EXPECT_GT(get.stream->WriteHeaders(std::move(request), true), 0);
  }
  base::RunLoop().RunUntilIdle();
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  for (int step = 0; step < 10 && session->connection()->self_address().ToIPEndPoint() ==
                                      old_self;
       ++step) {
    clock.Advance(QuicTimeDelta::FromMilliseconds(1000));
    connection->FireAlarmForTesting();
    base::RunLoop().RunUntilIdle();
  }
  server.Resume();
  const IPEndPoint new_self = session->connection()->self_address().ToIPEndPoint();
  EXPECT_NE(old_self.port(), new_self.port());
  EXPECT_EQ(switched + 1, HistogramCount("Net.QuicSession.MigrateToSocketSuccess", 1));
  EXPECT_EQ(1, session->num_migrations());

  test::TestCompletionCallback callback;
  Http2HeaderBlock headers;
  int rv = get.stream->ReadInitialHeaders(&headers, callback.callback());
  if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
  ASSERT_GT(rv, 0);
  size_t received = 0;
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(65536);
  while ((rv = get.stream->ReadBody(buffer.get(), 65536, callback.callback())) != 0) {
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_GE(rv, 0);
    received += static_cast<size_t>(rv);
  }
  EXPECT_EQ(2000u, received);
  const QuicConnectionStats stats = session->connection()->GetStats();
  ASSERT_TRUE(stats.multi_port_stats);
  EXPECT_EQ(1u, stats.multi_port_stats->num_client_probing_attempts);
  EXPECT_EQ(1u, stats.multi_port_stats->num_successful_probes);
  EXPECT_GE(stats.num_path_degrading, 1u);
}

// The multi-port path is probed while it waits: every 3 seconds (on the
// test's clock) the library validates it, the server answers the challenge
// from the new port, and the connection goes straight back to its default
// path; the probes' count and round trip are in the statistics.
TEST_F(Ngtcp2QuicMigrationTest, MultiPortPathIsProbedWhileItWaits) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  SteppedClock clock;
  PathOwner owner(&net_log_);
  Ngtcp2ConnectionConfig config = Config();
  config.multi_port = true;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner,
                       QuicClientSession::Config(), config, &clock);
  ASSERT_TRUE(session);
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  const IPEndPoint old_self = session->connection()->self_address().ToIPEndPoint();
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  for (int probe = 0; probe < 2; ++probe) {
    clock.Advance(QuicTimeDelta::FromMilliseconds(3100));
    connection->FireAlarmForTesting();
    // The probe's answer, and the move back, come over the loop.
    for (int i = 0; i < 50; ++i) {
      const QuicConnectionStats stats = connection->GetStats();
      if (stats.multi_port_stats &&
          stats.multi_port_stats->num_successful_probes > static_cast<uint64_t>(probe))
        break;
      base::RunLoop loop;
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(20));
      loop.Run();
    }
    // Whatever the probe moved, requests still go over the default path.
    EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  }
  const QuicConnectionStats stats = connection->GetStats();
  ASSERT_TRUE(stats.multi_port_stats);
  EXPECT_EQ(2u, stats.multi_port_stats->num_client_probing_attempts);
  EXPECT_EQ(2u, stats.multi_port_stats->num_successful_probes);
  EXPECT_EQ(0u, stats.multi_port_stats->num_multi_port_probe_failures_when_path_not_degrading);
  EXPECT_GT(stats.multi_port_stats->rtt_us, 0);
  EXPECT_EQ(0, session->num_migrations());
  EXPECT_TRUE(old_self == session->connection()->self_address().ToIPEndPoint());
  EXPECT_EQ(1, owner.sockets_created) << "the multi-port path keeps its one socket";
  // The server saw the challenges come from another port.
  EXPECT_NE(std::string::npos, server.Log().find("PATH_CHALLENGE"));
}

// The session's probing interval replaces the connection's 3 seconds: with
// 10 seconds nothing is probed at 3.1 seconds, and the path is probed once
// 10 seconds have gone by.
TEST_F(Ngtcp2QuicMigrationTest, MultiPortProbeIntervalFromTheSession) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  SteppedClock clock;
  PathOwner owner(&net_log_);
  Ngtcp2ConnectionConfig config = Config();
  config.multi_port = true;
  QuicClientSession::Config session_config;
  session_config.multi_port_probing_interval = 10;
  std::unique_ptr<QuicClientSession> session = ConnectedSession(
      server.port(), verifier.get(), &owner, session_config, config, &clock);
  ASSERT_TRUE(session);
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  auto attempts = [connection] {
    const QuicConnectionStats stats = connection->GetStats();
    return stats.multi_port_stats
               ? stats.multi_port_stats->num_client_probing_attempts
               : uint64_t{0};
  };
  clock.Advance(QuicTimeDelta::FromMilliseconds(3100));
  connection->FireAlarmForTesting();
  EXPECT_EQ(0u, attempts());
  clock.Advance(QuicTimeDelta::FromMilliseconds(7000));
  connection->FireAlarmForTesting();
  EXPECT_EQ(1u, attempts());
}

// Without a path to move to, a degrading path is only reported: two probe
// timeouts in a row (the server stopped, the test's clock runs them out)
// make it degrade, and the acknowledgement that comes once the server goes
// on makes it recover. The statistics count both and the run of timeouts
// the connection came back from.
TEST_F(Ngtcp2QuicMigrationTest, PathDegradesAndRecovers) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  SteppedClock clock;
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner,
                       QuicClientSession::Config(), Config(), &clock);
  ASSERT_TRUE(session);
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  // The clock runs with real time too, so a loaded machine may already have
  // seen the path degrade, and recover, during that first exchange: what
  // follows is counted from here. An answered request is forward progress,
  // so the path is not degrading now.
  EXPECT_FALSE(connection->IsPathDegrading());
  const QuicConnectionStats before = connection->GetStats();

  server.Pause();
  OpenGet get;
  {
    const url::SchemeHostPortTuple destination(
        "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    get.session_handle = session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = get.session_handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(OK, rv);
    get.stream = get.session_handle->ReleaseStream();
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", "/2000");
    EXPECT_GT(get.stream->WriteHeaders(std::move(request), true), 0);
  }
  base::RunLoop().RunUntilIdle();
  for (int step = 0; step < 10 && connection->GetStats().num_path_degrading ==
                                      before.num_path_degrading;
       ++step) {
    clock.Advance(QuicTimeDelta::FromMilliseconds(1000));
    connection->FireAlarmForTesting();
    base::RunLoop().RunUntilIdle();
  }
  QuicConnectionStats stats = connection->GetStats();
  EXPECT_EQ(before.num_path_degrading + 1, stats.num_path_degrading);
  EXPECT_EQ(before.num_forward_progress_after_path_degrading,
            stats.num_forward_progress_after_path_degrading);
  EXPECT_TRUE(connection->IsPathDegrading());
  EXPECT_GE(stats.consecutive_pto_count, 2u);
  server.Resume();

  test::TestCompletionCallback callback;
  Http2HeaderBlock headers;
  int rv = get.stream->ReadInitialHeaders(&headers, callback.callback());
  if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
  ASSERT_GT(rv, 0);
  size_t received = 0;
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(65536);
  while ((rv = get.stream->ReadBody(buffer.get(), 65536, callback.callback())) != 0) {
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_GE(rv, 0);
    received += static_cast<size_t>(rv);
  }
  EXPECT_EQ(2000u, received);
  stats = connection->GetStats();
  EXPECT_FALSE(connection->IsPathDegrading());
  EXPECT_EQ(before.num_path_degrading + 1, stats.num_path_degrading);
  EXPECT_EQ(before.num_forward_progress_after_path_degrading + 1,
            stats.num_forward_progress_after_path_degrading);
  EXPECT_GE(stats.max_consecutive_rto_with_forward_progress, 2u);
  EXPECT_EQ(0, session->num_migrations());
  EXPECT_TRUE(connection->connected());
}

// CONNECT-UDP over real QUIC through the test proxy: its SETTINGS, read
// off its control stream, allow extended CONNECT and HTTP/3 datagrams;
// each payload goes out as a DATAGRAM frame behind the stream's quarter
// id and context id 0, and of the proxy's two answers only the one of
// context 0 reaches the reader. A refused CONNECT fails the tunnel.

}  // namespace
}  // namespace net
