/*
 * Drives a QUIC client session through network changes, write errors, path probes and server
 * preferred addresses, and checks which path it ends on or how it closes. A test builds a session
 * through the fixture, triggers an event on the session or on its connection's writer, and runs
 * the posted tasks before judging the outcome, because much of the migration work happens in
 * tasks. owner_ holds the session and records what it caused, such as sockets created and closes.
 * A closing session vanishes from owner_ while tasks run, so tests look at session() afresh or
 * read the stream and handle they kept. Settings such as proxy_chain_, without_pool_ and
 * session_runner_ are put in place before the session is created.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::FakeQuicConnection;
using test::Results;

constexpr NetworkHandle kWifi = 1;
constexpr NetworkHandle kCellular = 2;

// Reads one bucket, giving 0 for a value that was never recorded. Callers compare counts from
// before and after an event, so samples already in the histogram do not matter: a bucket at 3 must
// read 4 after one more event.
int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Adds a session that is ready to migrate and a way to fail its writes. Tests that need other
// options, no open stream or an unfinished handshake call MakeSessionWithConfig themselves.
class QuicMigrationTest : public test::QuicSessionTestBase {
 protected:
  // A confirmed session on `on` whose default network is `default_network`,
  // with one open request stream.
  void MakeMigratingSession(NetworkHandle on = kWifi,
                            NetworkHandle default_network = kWifi,
                            bool migrate_on_network_change = true) {
    QuicClientSession::Config config;
    config.migrate_sessions_on_network_change = migrate_on_network_change;
    config.default_network = default_network;
    MakeSessionWithConfig(config, on);
    // The order matters: the handshake completes before it is confirmed, and the stream allowance
    // must be there before a request stream can open.
    test::CompleteHandshake(session());
    test::ConfirmHandshake(session());
    test::GrantStreams(session(), 10);
    // The open stream keeps the session from being idle. An idle session that tries to head back
    // to its default network is closed instead of probing, as IdleSessionHeadingBackIsClosedOnce
    // shows.
    open_ = OpenOneStream();
    ASSERT_TRUE(open_.stream);
  }

  // Fails the current write; runs what it posted.
  int FailWrite(int error) {
    // The writer's answer is taken before tasks run. ERR_IO_PENDING means the session took the
    // error over and deals with it in a posted task; the same error handed back means it did not.
    // On return the session may have migrated, started waiting or been destroyed.
    const int rv = connection_->fake_writer().FailWrite(error);
    env_.RunUntilIdle();
    return rv;
  }

  // Keeps the stream and a session handle beyond the session's life, so that errors and close
  // details can be read after a close. Loops that fill it for several sessions clear it between
  // rounds.
  OpenStream open_;
};

// The session sits on wifi while cellular is the default, so it is already trying to leave. Once
// wifi becomes the default the current path is the right one, and the pending move back is
// dropped.
TEST_F(QuicMigrationTest, MadeDefaultForTheCurrentNetwork) {
  MakeMigratingSession(kWifi, kCellular);
  // Connected away from the default network, the session heads back.
  EXPECT_TRUE(session()->migrate_back_timer_running());
  // Read after the session is built, so that only the notification below can add to the bucket.
  const int64_t before = HistogramCount(
      "Net.QuicSession.ConnectionMigration.OnNetworkMadeDefault", 1);
  session()->OnNetworkMadeDefault(kWifi);
  EXPECT_FALSE(session()->migrate_back_timer_running());
  EXPECT_EQ(kWifi, session()->default_network());
  EXPECT_EQ(before + 1,
            HistogramCount("Net.QuicSession.ConnectionMigration.OnNetworkMadeDefault",
                           1));
  EXPECT_EQ(2u, open_.session_handle->GetNetworkNotificationCounts()
                    .network_made_default);
}

// Here the session is on the old default and has to move. The zero delay still goes through the
// timer, so the probe exists only after tasks have run.
TEST_F(QuicMigrationTest, MadeDefaultForAnotherNetworkProbesIt) {
  owner_.networks = {kWifi, kCellular};
  MakeMigratingSession(kWifi, kWifi);
  session()->OnNetworkMadeDefault(kCellular);
  EXPECT_TRUE(session()->migrate_back_timer_running());
  EXPECT_EQ(base::TimeDelta(), session()->migrate_back_delay());
  env_.RunUntilIdle();
  ASSERT_TRUE(connection_->GetPathValidationContext());
  EXPECT_EQ(1, owner_.sockets_created);
  // The probe succeeds: the session moves to the new default network.
  connection_->FinishPathValidation(true);
  env_.RunUntilIdle();
  // Validation alone does not finish the move; the tasks run above do. The timer is then idle
  // because the current and the default network are the same again.
  EXPECT_EQ(kCellular, session()->GetCurrentNetwork());
  EXPECT_EQ(1, session()->num_migrations());
  EXPECT_EQ(1, connection_->pings());
  EXPECT_FALSE(session()->migrate_back_timer_running());
}

// The network that disconnects is the default but not the one in use, so the session must drop
// what concerns wifi and leave its cellular path alone.
TEST_F(QuicMigrationTest, DisconnectOfAnotherNetwork) {
  owner_.networks = {kWifi, kCellular};
  MakeMigratingSession(kWifi, kWifi);
  // A write error moves the session to cellular: one write-error migration.
  ASSERT_EQ(ERR_IO_PENDING, FailWrite(ERR_ADDRESS_UNREACHABLE));
  ASSERT_EQ(kCellular, session()->GetCurrentNetwork());
  ASSERT_EQ(1, session()->write_error_migrations());
  // A probe of wifi is under way when wifi, the default, disconnects.
  session()->StartProbing(base::BindSingleUse([](ProbingResult) {}), kWifi,
                          connection_->peer_address());
  env_.RunUntilIdle();
  ASSERT_TRUE(connection_->GetPathValidationContext());
  // Losing wifi ends the probe aimed at it, leaves no default network and takes the write-error
  // count from 1 back to 0. The session neither moves nor waits, because the path it uses is still
  // up.
  session()->OnNetworkDisconnected(kWifi);
  EXPECT_FALSE(connection_->GetPathValidationContext());
  EXPECT_EQ(kInvalidNetworkHandle, session()->default_network());
  EXPECT_EQ(0, session()->write_error_migrations());
  EXPECT_EQ(kCellular, session()->GetCurrentNetwork());
  EXPECT_TRUE(connection_->connected());
  EXPECT_FALSE(session()->waiting_for_new_network());
}

TEST_F(QuicMigrationTest, WriteErrorsThatStartNoMigration) {
  const struct {
    const char* name;
    // Decides whether CompleteHandshake runs; false leaves the session without 1-RTT keys.
    // ConfirmHandshake is called in neither case.
    bool confirmed;
    int error;
  } cases[] = {
      {"before 1-RTT keys", false, ERR_ADDRESS_UNREACHABLE},
      {"message too big", true, ERR_MSG_TOO_BIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cellular is on offer, so the absence of a migration comes from the handshake state or the
    // kind of error, not from having nowhere to go.
    owner_.networks = {kWifi, kCellular};
    QuicClientSession::Config config;
    config.migrate_sessions_on_network_change = true;
    config.default_network = kWifi;
    MakeSessionWithConfig(config, kWifi);
    if (c.confirmed) test::CompleteHandshake(session());
    // Getting its own error back, not ERR_IO_PENDING, tells the writer that the session will not
    // recover from it by migrating.
    EXPECT_EQ(c.error, FailWrite(c.error));
    EXPECT_EQ(1u, session()->num_packet_readers());
    EXPECT_EQ(0, owner_.sockets_created);
    owner_.session.reset();
  }
}

// A proxied session cannot leave the path to its proxy: a degrading path
// probes nothing and a write error goes back to the writer unchanged.
TEST_F(QuicMigrationTest, ProxiedSessionsDoNotMigrate) {
  owner_.networks = {kWifi, kCellular};
  proxy_chain_ = ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Https, HostAndPort("proxy.test", 443))});
  QuicClientSession::Config config;
  // Moving on network change, early migration and port migration are all switched on, so that the
  // proxy chain is what explains why nothing moves.
  config.migrate_sessions_on_network_change = true;
  config.migrate_sessions_early = true;
  config.allow_port_migration = true;
  config.default_network = kWifi;
  MakeSessionWithConfig(config, kWifi);
  test::CompleteHandshake(session());
  test::ConfirmHandshake(session());
  test::GrantStreams(session(), 10);
  OpenStream open = OpenOneStream();
  ASSERT_TRUE(open.stream);
  const int64_t before = HistogramCount(
      "Net.QuicSession.ConnectionMigration.OnPathDegrading", 10);
  session()->OnPathDegrading();
  env_.RunUntilIdle();
  EXPECT_FALSE(connection_->GetPathValidationContext());
  EXPECT_EQ(before, HistogramCount(
                        "Net.QuicSession.ConnectionMigration.OnPathDegrading", 10));
  // A direct session given the same error, as in DisconnectOfAnotherNetwork, answers
  // ERR_IO_PENDING and moves to cellular.
  EXPECT_EQ(ERR_ADDRESS_UNREACHABLE, FailWrite(ERR_ADDRESS_UNREACHABLE));
  EXPECT_EQ(0, owner_.sockets_created);
  EXPECT_EQ(1u, session()->num_packet_readers());
  EXPECT_EQ(0, session()->write_error_migrations());
}

// On the default network the write-error migrations are counted; at the
// maximum the next write error closes the connection.
TEST_F(QuicMigrationTest, TooManyWriteErrorMigrationsCloseTheConnection) {
  owner_.networks = {kWifi, kCellular};
  MakeMigratingSession(kWifi, kWifi);
  int migrations = 0;
  // The bound of 20 only stops the loop should the limit never take effect; the expected run ends
  // when the session is destroyed.
  while (session() && migrations < 20) {
    const int readers = static_cast<int>(session()->num_packet_readers());
    ASSERT_EQ(ERR_IO_PENDING, FailWrite(ERR_ADDRESS_UNREACHABLE));
    // A migration shows as a reader added for the new socket. The seventh write error also returns
    // ERR_IO_PENDING, but its posted task closes the connection, so session() is null here and the
    // count stays at 6.
    if (session() && static_cast<int>(session()->num_packet_readers()) > readers)
      ++migrations;
  }
  // Counts 0, 2 and 4 pass on wifi, each move followed by one back from
  // cellular (not counted against the limit there); the check at count 6
  // on wifi fails.
  EXPECT_EQ(6, migrations);
  EXPECT_FALSE(session());
  ASSERT_EQ(1u, owner_.closes.size());
  EXPECT_EQ(QUIC_PACKET_WRITE_ERROR, owner_.closes[0].error);
  EXPECT_EQ("Too many migrations for write error for the same network",
            owner_.closes[0].details);
  EXPECT_EQ(ConnectionCloseBehavior::kSilentClose, owner_.closes[0].behavior);
}

TEST_F(QuicMigrationTest, NetworkConnectingWhileWaitingMigratesAtOnce) {
  // With wifi alone on offer there is no other network to pick, so the write error leaves the
  // session waiting with its writer blocked until a network connects or the wait times out.
  owner_.networks = {kWifi};
  MakeMigratingSession(kWifi, kWifi);
  ASSERT_EQ(ERR_IO_PENDING, FailWrite(ERR_ADDRESS_UNREACHABLE));
  ASSERT_TRUE(session()->waiting_for_new_network());
  EXPECT_TRUE(connection_->writer()->IsWriteBlocked());
  session()->OnNetworkConnected(kCellular);
  env_.RunUntilIdle();
  EXPECT_FALSE(session()->waiting_for_new_network());
  EXPECT_EQ(kCellular, session()->GetCurrentNetwork());
  // The first socket's reader stays beside the new one, so 1 + 1 = 2. This growth is what tells
  // the earlier timeout that it is out of date.
  EXPECT_EQ(2u, session()->num_packet_readers());
  // It served the write error, so it counts as one.
  EXPECT_EQ(1, session()->write_error_migrations());
  // The old timeout finds the reader count changed and does nothing.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(connection_->connected());
}

// The wait can begin in two ways. Both end in the same QUIC error, but the net error the stream
// sees depends on how the wait began.
TEST_F(QuicMigrationTest, NoNetworkForTenSecondsClosesTheSession) {
  const struct {
    const char* name;
    bool from_disconnect;
    int error;
  } cases[] = {{"disconnect", true, ERR_INTERNET_DISCONNECTED},
               {"write error", false, ERR_NETWORK_CHANGED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.networks = {kWifi};
    MakeMigratingSession(kWifi, kWifi);
    if (c.from_disconnect)
      session()->OnNetworkDisconnected(kWifi);
    else
      ASSERT_EQ(ERR_IO_PENDING, FailWrite(ERR_ADDRESS_UNREACHABLE));
    ASSERT_TRUE(session()->waiting_for_new_network());
    // 9999 ms plus 1 ms pins the limit at exactly ten seconds: the session must survive the first
    // step and be gone after the second.
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(9999));
    ASSERT_TRUE(session());
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
    EXPECT_FALSE(session());
    // The session is already destroyed, so the errors are read through the stream and the handle
    // held in open_.
    EXPECT_EQ(c.error, open_.stream->net_error());
    EXPECT_EQ(QUIC_CONNECTION_MIGRATION_NO_NEW_NETWORK,
              open_.session_handle->GetCloseDetails().quic_error);
    open_ = {};
  }
}

// Away from the default network the session probes it after 1, 2, 4 ...
// 128 s and goes away at the ninth attempt.
TEST_F(QuicMigrationTest, MigrateBackBacksOffThenGoesAway) {
  owner_.networks = {kWifi, kCellular};
  // Starting on cellular with wifi as the default sets the migrate-back timer going from the
  // outset.
  MakeMigratingSession(kCellular, kWifi);
  std::vector<int64_t> probe_delays;
  for (int attempt = 0; attempt < 12 && owner_.going_away == 0; ++attempt) {
    ASSERT_TRUE(session()->migrate_back_timer_running());
    // Read before the clock moves, while it still belongs to the timer about to fire; a failed
    // probe changes it for the next attempt.
    const base::TimeDelta delay = session()->migrate_back_delay();
    env_.FastForwardBy(delay);
    // The attempt that gives up starts no probe, so it adds no entry to the list.
    if (connection_->GetPathValidationContext()) {
      probe_delays.push_back(delay.InSeconds());
      connection_->FinishPathValidation(false);
    }
  }
  // These are the waits between attempts, while the figures above the test are times since the
  // start: 1, 1 + 1 = 2, 2 + 2 = 4, and so on to 64 + 64 = 128 s. Eight probes fail, each on its
  // own socket, and the next attempt makes the session go away.
  EXPECT_EQ((std::vector<int64_t>{1, 1, 2, 4, 8, 16, 32, 64}), probe_delays);
  EXPECT_EQ(1, owner_.going_away);
  EXPECT_TRUE(session()->going_away());
  EXPECT_EQ(8, owner_.sockets_created);
}

// An idle session away from its default network that tries to head back
// is closed: the pool hears once that it goes away (from the connection's
// close) and then that it closed, and the probing result posted after the
// close never reaches the gone session to report it going away again.
TEST_F(QuicMigrationTest, IdleSessionHeadingBackIsClosedOnce) {
  owner_.networks = {kWifi, kCellular};
  // MakeMigratingSession would open a stream and the session would then probe instead of closing,
  // so this one is built by hand.
  QuicClientSession::Config config;
  config.migrate_sessions_on_network_change = true;
  config.default_network = kWifi;
  MakeSessionWithConfig(config, kCellular);
  test::CompleteHandshake(session());
  test::ConfirmHandshake(session());
  ASSERT_TRUE(session()->migrate_back_timer_running());
  // Firing the timer starts the attempt to head back. The session closes before a probe gets as
  // far as creating a socket.
  env_.FastForwardBy(session()->migrate_back_delay());
  env_.RunUntilIdle();
  EXPECT_EQ(1, owner_.closed);
  EXPECT_EQ(1, owner_.going_away);
  EXPECT_FALSE(session());
  EXPECT_EQ(0, owner_.sockets_created);
}

// A second probe of a network and peer address already being validated is turned down without
// creating another socket.
TEST_F(QuicMigrationTest, DuplicateProbeIsRefused) {
  MakeMigratingSession(kWifi, kWifi);
  std::vector<ProbingResult> results;
  // A callback can run only once, so each call makes a new one. They append to the same list,
  // which therefore shows the order of the answers.
  auto record = [&results] {
    return base::BindSingleUse(
        [&results](ProbingResult result) { results.push_back(result); });
  };
  session()->StartProbing(record(), kCellular, connection_->peer_address());
  // Lets the first probe get under way. Its kPending result says that validation has started, not
  // that the path works.
  env_.RunUntilIdle();
  session()->StartProbing(record(), kCellular, connection_->peer_address());
  EXPECT_EQ(1u, results.size());  // posted, never direct
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<ProbingResult>{ProbingResult::kPending,
                                        ProbingResult::kDisabledByConfig}),
            results);
  EXPECT_EQ(1, owner_.sockets_created);
  // The probe's socket is logged as the session's.
  EXPECT_EQ(std::vector<uint32_t>{session()->net_log().source().id},
            owner_.socket_sources);
}

TEST_F(QuicMigrationTest, WithoutMigrationOnNetworkChangeAtMostFiveReaders) {
  MakeMigratingSession(kWifi, kWifi, /*migrate_on_network_change=*/false);
  auto handle = NewHandle();
  std::vector<MigrationResult> results;
  // The session starts with one reader and a successful migration adds one, so i = 0 to 3 bring it
  // to 2, 3, 4 and 5. At i = 4 the limit is reached: the migration fails, but the connection stays
  // open on the path it has.
  for (int i = 0; i < 5; ++i) {
    session()->Migrate(kInvalidNetworkHandle, connection_->peer_address(), false,
                       base::BindSingleUse([&results](MigrationResult result) {
                         results.push_back(result);
                       }));
    env_.RunUntilIdle();
    // The handle's error details follow the latest migration.
    NetErrorDetails details;
    handle->PopulateNetErrorDetails(&details);
    EXPECT_TRUE(details.quic_connection_migration_attempted);
    EXPECT_EQ(i < 4, details.quic_connection_migration_successful);
  }
  EXPECT_EQ((std::vector<MigrationResult>{
                MigrationResult::kSuccess, MigrationResult::kSuccess,
                MigrationResult::kSuccess, MigrationResult::kSuccess,
                MigrationResult::kFailure}),
            results);
  EXPECT_EQ(5u, session()->num_packet_readers());
  EXPECT_TRUE(connection_->connected());
}

// Streams that may not move to cellular are reset when the session moves.
TEST_F(QuicMigrationTest, StreamsBarredFromCellularAreReset) {
  // A session can move after a validated probe or through a direct Migrate call, and barred
  // streams must be reset on both routes.
  for (bool by_probe : {false, true}) {
    SCOPED_TRACE(by_probe);
    owner_.networks = {kWifi, kCellular};
    MakeMigratingSession(kWifi, kWifi);
    OpenStream barred = OpenOneStream();
    // Only this stream is barred. The one in open_ may move, and its survival shows that the reset
    // picks out single streams.
    barred.stream->DisableMigrationToCellular();
    if (by_probe) {
      session()->StartProbing(base::BindSingleUse([](ProbingResult) {}),
                              kCellular, connection_->peer_address());
      env_.RunUntilIdle();
      connection_->FinishPathValidation(true);
    } else {
      session()->Migrate(kCellular, connection_->peer_address(), false,
                         base::BindSingleUse([](MigrationResult) {}));
    }
    env_.RunUntilIdle();
    EXPECT_FALSE(barred.stream->IsOpen());
    EXPECT_EQ(QUIC_STREAM_CANCELLED, barred.stream->StreamError());
    EXPECT_TRUE(open_.stream->IsOpen());
    EXPECT_EQ(kCellular, session()->GetCurrentNetwork());
    if (by_probe) {
      // Away from the default network: back to wifi in 1 s.
      EXPECT_TRUE(session()->migrate_back_timer_running());
      EXPECT_EQ(base::TimeDelta::FromSeconds(1), session()->migrate_back_delay());
    }
    open_ = {};
    owner_.session.reset();
  }
}

// The library asks for an alternative path on the default network and
// later switches to it.
TEST_F(QuicMigrationTest, MultiPortPath) {
  // Passes the context from the session's callback to a local variable of the test. The target of
  // out must stay valid while the session can still call back, so the loop destroys the session
  // before that variable leaves scope.
  struct Observer : QuicSpdyClientSessionBase::MultiPortPathContextObserver {
    explicit Observer(std::unique_ptr<QuicPathValidationContext>* out) : out(out) {}
    void OnMultiPortPathContextAvailable(
        std::unique_ptr<QuicPathValidationContext> context) override {
      *out = std::move(context);
    }
    std::unique_ptr<QuicPathValidationContext>* out;
  };
  // With OK a context has to arrive whether async_multi_port_path is on or off. With a connect
  // error the pointer stays null and the switch is skipped.
  const struct {
    const char* name;
    bool async;
    int connect_result;
  } cases[] = {{"synchronous", false, OK},
               {"asynchronous", true, OK},
               {"configuration fails", false, ERR_ADDRESS_UNREACHABLE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.connect_result = c.connect_result;
    QuicClientSession::Config config;
    config.default_network = kWifi;
    config.async_multi_port_path = c.async;
    MakeSessionWithConfig(config, kWifi);
    test::CompleteHandshake(session());
    std::unique_ptr<QuicPathValidationContext> context;
    session()->CreateMultiPortPathContext(std::make_unique<Observer>(&context));
    env_.RunUntilIdle();
    ASSERT_EQ(c.connect_result == OK, context != nullptr);
    if (context) {
      // Ownership of the context passes to the session here. The alternative path brings the
      // second reader, and the switch counts as one migration.
      session()->SwitchToMultiPortPath(std::move(context));
      EXPECT_EQ(2u, session()->num_packet_readers());
      EXPECT_EQ(1, session()->num_migrations());
    }
    owner_.session.reset();
  }
}

// A server's preferred address is probed by a direct session that allows
// it, with the preferred-address reason, and ignored by one that does not
// allow it; a proxied session ignores it with the reason in the net log.
TEST_F(QuicMigrationTest, ServerPreferredAddress) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  const struct {
    const char* name;
    bool proxied;
    bool allowed;
    bool probes;
  } cases[] = {
      {"direct, allowed", false, true, true},
      {"direct, not allowed", false, false, false},
      {"proxied", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries left from the previous case would otherwise be counted in this one.
    observer.entries.clear();
    proxy_chain_ = c.proxied ? ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Https,
                                                         HostAndPort("proxy.test", 443))})
                             : ProxyChain::Direct();
    QuicClientSession::Config config;
    config.allow_server_preferred_address = c.allowed;
    config.default_network = kWifi;
    // The socket count keeps growing across cases, so each is measured from its own starting
    // value: the first case adds 1, the other two add 0.
    const int sockets = owner_.sockets_created;
    MakeSessionWithConfig(config, kWifi);
    test::CompleteHandshake(session());
    test::ConfirmHandshake(session());
    session()->OnServerPreferredAddressAvailable(
        QuicSocketAddress::FromIPEndPoint(test::Loopback(8443)));
    env_.RunUntilIdle();
    EXPECT_EQ(sockets + (c.probes ? 1 : 0), owner_.sockets_created);
    // A plain pointer to what the connection is validating. Its address is read while that
    // validation is still running, before FinishPathValidation.
    const QuicPathValidationContext* context = connection_->GetPathValidationContext();
    EXPECT_EQ(c.probes, context != nullptr);
    if (context) {
      EXPECT_TRUE(QuicSocketAddress::FromIPEndPoint(test::Loopback(8443)) ==
                  context->peer_address());
      EXPECT_EQ(PathValidationReason::kServerPreferredAddressMigration,
                connection_->validation_reason());
    }
    if (context) {
      // A validated preferred address takes the connection over, under
      // its own success event, and the connection's statistics say it was
      // validated.
      EXPECT_FALSE(connection_->GetStats().server_preferred_address_validated);
      connection_->FinishPathValidation(true);
      env_.RunUntilIdle();
      EXPECT_TRUE(connection_->GetStats().server_preferred_address_validated);
      EXPECT_EQ(1, session()->num_migrations());
      EXPECT_EQ(1u, observer.Find(NetLogEventType::
                                      QUIC_SUCCESSFULLY_MIGRATED_TO_SERVER_PREFERRED_ADDRESS)
                        .size());
      EXPECT_TRUE(
          observer.Find(NetLogEventType::QUIC_CONNECTION_MIGRATION_SUCCESS).empty());
    }
    const auto failures =
        observer.Find(NetLogEventType::QUIC_CONNECTION_MIGRATION_FAILURE);
    // A direct session that may not use the address ignores it without a failure event; only the
    // proxied case logs one.
    ASSERT_EQ(c.proxied ? 1u : 0u, failures.size());
    if (c.proxied) {
      EXPECT_EQ("Ignored server preferred address received via proxied connection",
                *base::DictFindString(failures[0]->params, "reason"));
      EXPECT_EQ(connection_->ServerConnectionIdText(),
                *base::DictFindString(failures[0]->params, "connection_id"));
    }
    owner_.session.reset();
    env_.RunUntilIdle();
  }
  // The observer is a local variable, so net_log_ must let go of it before it leaves scope.
  net_log_.RemoveObserver(&observer);
}

// Each result of probing and switching is posted from the place that
// decided it, so a trace tells which step answered.
TEST_F(QuicMigrationTest, ResultsArePostedFromTheStepThatDecidedThem) {
  const auto ignore_probe = [] {
    return base::BindSingleUse([](ProbingResult) {});
  };
  const auto ignore_migration = [] {
    return base::BindSingleUse([](MigrationResult) {});
  };
  // One step to observe: before brings the session into the state needed, act is the part
  // measured, and posted_from names, in order, the functions expected to post during act.
  struct Case {
    const char* name;
    bool with_pool;
    std::function<void()> before;  // not recorded
    std::function<void()> act;
    std::vector<std::string> posted_from;
  };
  // The lambdas capture by reference and call session() only when run, so they work on the session
  // that the loop builds for their case.
  const Case cases[] = {
      {"probing without a pool", false, nullptr,
       [&] {
         session()->MaybeStartProbing(ignore_probe(), kCellular,
                                      connection_->peer_address());
       },
       {"MaybeStartProbing"}},
      {"the path is already being validated", true,
       [&] {
         session()->StartProbing(ignore_probe(), kCellular,
                                 connection_->peer_address());
       },
       [&] {
         session()->StartProbing(ignore_probe(), kCellular,
                                 connection_->peer_address());
       },
       {"StartProbing"}},
      {"probe started", true, nullptr,
       [&] {
         session()->StartProbing(ignore_probe(), kCellular,
                                 connection_->peer_address());
       },
       {"FinishStartProbing"}},
      {"probe socket not configured", true,
       [&] { owner_.connect_result = ERR_FAILED; },
       [&] {
         session()->StartProbing(ignore_probe(), kCellular,
                                 connection_->peer_address());
       },
       {"FinishStartProbing"}},
      {"probing writer fails", true,
       [&] {
         session()->StartProbing(ignore_probe(), kCellular,
                                 connection_->peer_address());
       },
       [&] {
         // The probe started in before created the newest writer, so back() is the probing writer
         // and not the one the session sends with.
         EXPECT_EQ(ERR_ADDRESS_UNREACHABLE,
                   owner_.writers.back()->FailWrite(ERR_ADDRESS_UNREACHABLE));
       },
       {"HandleWriteError"}},
      {"migration without a pool", false, nullptr,
       [&] {
         session()->Migrate(kCellular, connection_->peer_address(), false,
                            ignore_migration());
       },
       {"Migrate"}},
      {"migration", true, nullptr,
       [&] {
         // A migration that goes through posts twice, from MigrateToSocket and then from
         // FinishMigrate. The refused and the unconfigured ones below post from FinishMigrate
         // alone.
         session()->Migrate(kCellular, connection_->peer_address(), false,
                            ignore_migration());
       },
       {"MigrateToSocket", "FinishMigrate"}},
      {"migration the connection refuses", true,
       [&] { connection_->set_spare_connection_ids(0); },
       [&] {
         session()->Migrate(kCellular, connection_->peer_address(), false,
                            ignore_migration());
       },
       {"FinishMigrate"}},
      {"migration socket not configured", true,
       [&] { owner_.connect_result = ERR_FAILED; },
       [&] {
         session()->Migrate(kCellular, connection_->peer_address(), false,
                            ignore_migration());
       },
       {"FinishMigrate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.networks = {kWifi, kCellular};
    // Cases that need a failing socket set it in before, once the session exists. Restoring OK
    // here keeps that failure out of the next case.
    owner_.connect_result = OK;
    without_pool_ = !c.with_pool;
    // The recorder wraps the environment's own runner, so tasks still run under env_ while their
    // origin is noted. It must be in session_runner_ before the session is created.
    const auto recording =
        base::MakeTaskRunnerRef<base::test::LocationRecordingRunner>(
            env_.runner());
    session_runner_ = recording;
    MakeMigratingSession(kWifi, kWifi);
    if (c.before) c.before();
    // Setup tasks run to their end before the length is taken, so posts from building the session
    // and from before fall below first. With 7 noted by then, the comparison starts at index 7.
    env_.RunUntilIdle();
    const size_t first = recording->posted_from().size();
    c.act();
    env_.RunUntilIdle();
    const std::vector<std::string> all = recording->posted_from_functions();
    const std::vector<std::string> functions(all.begin() + first, all.end());
    EXPECT_EQ(c.posted_from, functions);
    open_ = {};
    owner_.session.reset();
    env_.RunUntilIdle();
    session_runner_ = nullptr;
  }
}

// A switch the connection refuses (no spare connection id) leaves the
// session on its path: the writer in use still reports to the session and
// is no longer held blocked, and the current network is the old one.
TEST_F(QuicMigrationTest, RefusedSwitchLeavesTheOldPathWorking) {
  for (bool by_probe : {true, false}) {
    SCOPED_TRACE(by_probe);
    owner_.networks = {kWifi, kCellular};
    MakeMigratingSession(kWifi, kWifi);
    // Switching paths takes a spare connection id, so with none left the move gets as far as the
    // switch and is refused there.
    connection_->set_spare_connection_ids(0);
    std::vector<MigrationResult> results;
    if (by_probe) {
      session()->StartProbing(base::BindSingleUse([](ProbingResult) {}),
                              kCellular, connection_->peer_address());
      env_.RunUntilIdle();
      // The new path validates successfully, yet the switch that follows is still refused. This
      // route ignores its probing result, so results is checked only for the direct one.
      connection_->FinishPathValidation(true);
    } else {
      session()->Migrate(kCellular, connection_->peer_address(), false,
                         base::BindSingleUse([&results](MigrationResult result) {
                           results.push_back(result);
                         }));
    }
    env_.RunUntilIdle();
    if (!by_probe) {
      EXPECT_EQ(std::vector<MigrationResult>{MigrationResult::kFailure}, results);
    }
    // A different delegate here would mean that write errors on the old path no longer reach the
    // session. The cast makes both sides the same pointer type.
    EXPECT_EQ(static_cast<QuicPacketWriter::Delegate*>(session()),
              connection_->fake_writer().delegate());
    EXPECT_FALSE(connection_->writer()->IsWriteBlocked());
    EXPECT_EQ(kWifi, session()->GetCurrentNetwork());
    EXPECT_EQ(1u, session()->num_packet_readers());
    EXPECT_TRUE(connection_->connected());
    open_ = {};
    owner_.session.reset();
  }
}

// Without a pool the address is noted in the net log but never probed.
// A session without a pool whose path is degrading meets a new network:
// with no pool there is no alternate network, and the session stays put.
TEST_F(QuicMigrationTest, PathDegradingWithoutPoolWhenANetworkConnects) {
  without_pool_ = true;
  QuicClientSession::Config config;
  // Migration on network change and early migration are both on, so the lack of a pool is what
  // holds the session on wifi.
  config.migrate_sessions_on_network_change = true;
  config.migrate_sessions_early = true;
  config.default_network = kWifi;
  MakeSessionWithConfig(config, kWifi);
  test::CompleteHandshake(session());
  test::ConfirmHandshake(session());
  // Set on the connection itself and not through OnPathDegrading, so the session first acts on the
  // degraded path when cellular connects.
  connection_->set_path_degrading(true);
  session()->OnNetworkConnected(kCellular);
  env_.RunUntilIdle();
  ASSERT_TRUE(session());
  EXPECT_EQ(kWifi, session()->GetCurrentNetwork());
  EXPECT_EQ(0, owner_.sockets_created);
  owner_.session.reset();
}

TEST_F(QuicMigrationTest, ServerPreferredAddressWithoutPool) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  without_pool_ = true;
  QuicClientSession::Config config;
  config.allow_server_preferred_address = true;
  MakeSessionWithConfig(config, kWifi);
  test::CompleteHandshake(session());
  session()->OnServerPreferredAddressAvailable(
      QuicSocketAddress::FromIPEndPoint(test::Loopback(8443)));
  env_.RunUntilIdle();
  // Restricting the search to the BEGIN phase counts the event's opening entry alone, without a
  // matching end entry.
  EXPECT_EQ(1u, observer
                    .Find(NetLogEventType::QUIC_ON_SERVER_PREFERRED_ADDRESS_AVAILABLE,
                          NetLogEventPhase::BEGIN)
                    .size());
  EXPECT_TRUE(
      observer.Find(NetLogEventType::QUIC_START_VALIDATING_SERVER_PREFERRED_ADDRESS)
          .empty());
  EXPECT_EQ(nullptr, connection_->GetPathValidationContext());
  EXPECT_EQ(0, owner_.sockets_created);
  // Destroyed while the observer is still registered, so entries logged during teardown reach a
  // live object.
  owner_.session.reset();
  net_log_.RemoveObserver(&observer);
}

}  // namespace
}  // namespace net
