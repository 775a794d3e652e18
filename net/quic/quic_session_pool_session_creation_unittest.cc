// Session creation over real loopback UDP sockets, with the scripted
// library's connections: the synchronous and the asynchronous forms, and
// what the connection is made for.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_server_info.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_pool_test_util.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// A UDP port on 127.0.0.1 bound for the test's life; nothing answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(0, getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length));
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  IPEndPoint endpoint() const { return IPEndPoint(IPAddress(127, 0, 0, 1), port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class QuicSessionCreationTest : public testing::Test {
 protected:
  QuicSessionCreationTest() {
    QuicParams params;
    params.max_packet_length = 1300;
    params.initial_rtt_for_handshake = base::TimeDelta::FromMilliseconds(40);
    params.reduced_ping_timeout = base::TimeDelta::FromSeconds(5);
    pool_ = std::make_unique<QuicSessionPool>(
        &net_log_, nullptr, SocketFactory::GetDefault(), nullptr, &crypto_,
        &connections_, &clock_, nullptr, QuicSessionPool::OptionsFromParams(params));
    key_.destination = url::SchemeHostPortTuple(
        "https", "quic.test", 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    key_.session_key.server_id = QuicServerId("quic.test", 443);
  }

  ~QuicSessionCreationTest() override {
    // The pool's crypto configurations hand their memory-pressure companions
    // to the main thread for deletion: let those tasks run.
    pool_.reset();
    base::RunLoop().RunUntilIdle();
  }

  void ExpectConnectionParams() {
    const QuicConnectionParams& made = connections_.last_params;
    EXPECT_EQ(QuicServerId("quic.test", 443), made.server_id);
    EXPECT_EQ(1300u, made.max_packet_length);
    EXPECT_EQ(40000, made.config.initial_round_trip_time_to_send.ToMicroseconds());
    EXPECT_EQ(0xf00000u, made.config.initial_session_flow_control_window_to_send);
    EXPECT_TRUE(connections_.last_had_crypto_config);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  NetLog net_log_;
  test::FakeQuicClock clock_;
  test::FakeCryptoClientStreamFactory crypto_;
  test::FakeQuicConnectionFactory connections_;
  std::unique_ptr<QuicSessionPool> pool_;
  QuicSessionAliasKey key_;
  SilentPeer peer_;
};

TEST_F(QuicSessionCreationTest, SynchronousCreation) {
  QuicClientSession* session = nullptr;
  NetworkHandle network = kInvalidNetworkHandle;
  ASSERT_EQ(OK, pool_->CreateSessionSync(key_, kQuicVersionRfcV1, /*cert_verify_flags=*/0, peer_.endpoint(),
                                         false, {}, {}, SourcedNetLog::Unbound(),
                                         &session, &network));
  ASSERT_TRUE(session);
  EXPECT_EQ(1u, pool_->num_all_sessions());
  EXPECT_EQ(peer_.endpoint(), session->connection()->peer_address().ToIPEndPoint());
  ExpectConnectionParams();
  // Created, not active: only activation makes it findable.
  EXPECT_FALSE(pool_->HasActiveSession(key_.session_key));
  EXPECT_TRUE(pool_->all_sessions().contains(session));
  EXPECT_TRUE(pool_->active_sessions().empty());
  // No server properties: nothing to ask about the local address.
  EXPECT_TRUE(pool_->check_persisted_supports_quic());
}

// Without a measured round trip, a 2G or 3G network gives the first
// estimate; any other type leaves the configured one.
TEST_F(QuicSessionCreationTest, InitialRttFollowsTheConnectionType) {
  const struct {
    ConnectionType type;
    int64_t rtt_us;
    int32_t source;
  } cases[] = {{CONNECTION_2G, 1200000, 1}, {CONNECTION_3G, 400000, 1},
               {CONNECTION_WIFI, 40000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    pool_->OnConnectionTypeChanged(c.type);
    const int64_t before = test::HistogramCount("Net.QuicSession.InitialRttEsitmateSource", c.source);
    QuicClientSession* session = nullptr;
    NetworkHandle network = kInvalidNetworkHandle;
    ASSERT_EQ(OK, pool_->CreateSessionSync(key_, kQuicVersionRfcV1, 0, peer_.endpoint(), false,
                                           {}, {}, SourcedNetLog::Unbound(), &session,
                                           &network));
    EXPECT_EQ(c.rtt_us,
              connections_.last_params.config.initial_round_trip_time_to_send.ToMicroseconds());
    EXPECT_EQ(before + 1, test::HistogramCount("Net.QuicSession.InitialRttEsitmateSource", c.source));
    EXPECT_EQ(NetworkChangeNotifier::ConnectionTypeName(c.type),
              session->config().connection_description);
  }
}

// A black hole after a handshake makes later sessions ping sooner.
TEST_F(QuicSessionCreationTest, BlackholeLowersThePingTimeout) {
  EXPECT_EQ(base::TimeDelta::FromSeconds(15), pool_->ping_timeout());
  pool_->OnSessionBlackholed(nullptr);
  EXPECT_EQ(base::TimeDelta::FromSeconds(5), pool_->ping_timeout());
}

// The asynchronous form connects the socket, then makes the session in a
// task of its own; a pool destroyed before then runs nothing.
TEST_F(QuicSessionCreationTest, AsynchronousCreation) {
  int result = ERR_UNEXPECTED;
  QuicClientSession* session = nullptr;
  int runs = 0;
  auto callback = [&](int rv, QuicClientSession* made, NetworkHandle) {
    ++runs;
    result = rv;
    session = made;
  };
  ASSERT_EQ(ERR_IO_PENDING,
            pool_->CreateSessionAsync(base::BindSingleUse(callback), key_,
                                      kQuicVersionRfcV1, /*cert_verify_flags=*/0, peer_.endpoint(), false,
                                      {}, {}, SourcedNetLog::Unbound(),
                                      kInvalidNetworkHandle));
  EXPECT_EQ(0, runs);
  EXPECT_EQ(0u, pool_->num_all_sessions());
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(1, runs);
  ASSERT_EQ(OK, result);
  ASSERT_TRUE(session);
  EXPECT_EQ(1u, pool_->num_all_sessions());
  ExpectConnectionParams();

  ASSERT_EQ(ERR_IO_PENDING,
            pool_->CreateSessionAsync(base::BindSingleUse(callback), key_,
                                      kQuicVersionRfcV1, /*cert_verify_flags=*/0, peer_.endpoint(), false,
                                      {}, {}, SourcedNetLog::Unbound(),
                                      kInvalidNetworkHandle));
  pool_.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, runs);
}

// The UDP socket of a new session is logged as the creating job's, in both
// forms.
TEST_F(QuicSessionCreationTest, SocketRefersToTheCreatorsNetLogSource) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async);
    observer.entries.clear();
    const SourcedNetLog job_log =
        SourcedNetLog::Make(&net_log_, NetLogSourceType::QUIC_SESSION_POOL_DIRECT_JOB);
    QuicClientSession* session = nullptr;
    NetworkHandle network = kInvalidNetworkHandle;
    if (async) {
      int result = ERR_UNEXPECTED;
      ASSERT_EQ(ERR_IO_PENDING,
                pool_->CreateSessionAsync(
                    base::BindSingleUse(
                        [&](int rv, QuicClientSession*, NetworkHandle) { result = rv; }),
                    key_, kQuicVersionRfcV1, 0, peer_.endpoint(), false, {}, {}, job_log,
                    kInvalidNetworkHandle));
      base::RunLoop().RunUntilIdle();
      ASSERT_EQ(OK, result);
    } else {
      ASSERT_EQ(OK, pool_->CreateSessionSync(key_, kQuicVersionRfcV1, 0, peer_.endpoint(),
                                             false, {}, {}, job_log, &session, &network));
    }
    // The client socket refers to the job; the socket inside it to the
    // client socket.
    int referring_to_job = 0;
    for (const auto* entry :
         observer.Find(NetLogEventType::SOCKET_ALIVE, NetLogEventPhase::BEGIN)) {
      const base::DictValue* dependency =
          base::DictFindDict(entry->params, "source_dependency");
      if (dependency && base::DictFindInt(*dependency, "id") ==
          static_cast<int32_t>(job_log.source().id))
        ++referring_to_job;
    }
    EXPECT_EQ(1, referring_to_job);
  }
  net_log_.RemoveObserver(&observer);
}

// With saved server configurations on, a new session gets server
// information over the server properties; what was saved for the server
// seeds the crypto configuration's empty cached state. The session also
// carries the pool's creation record.
TEST_F(QuicSessionCreationTest, SavedServerInfoSeedsTheCachedState) {
  HttpServerProperties properties;
  properties.SetMaxServerConfigsStoredInProperties(5);
  {
    PropertiesQuicServerInfo saved(key_.session_key.server_id,
                                   PrivacyMode::kDisabled,
                                   NetworkAnonymizationKey(), &properties);
    saved.mutable_state()->server_config = "server config";
    saved.mutable_state()->source_address_token = "token";
    saved.mutable_state()->certs = {"leaf", "intermediate"};
    saved.mutable_state()->server_config_sig = "signature";
    saved.Persist();
  }
  const auto make_pool = [&](size_t max_stored) {
    QuicParams params;
    params.max_server_configs_stored_in_properties = max_stored;
    return std::make_unique<QuicSessionPool>(
        &net_log_, nullptr, SocketFactory::GetDefault(), &properties, &crypto_,
        &connections_, &clock_, nullptr, QuicSessionPool::OptionsFromParams(params));
  };
  const auto create = [&](QuicSessionPool* pool) {
    QuicClientSession* session = nullptr;
    NetworkHandle network = kInvalidNetworkHandle;
    EXPECT_EQ(OK, pool->CreateSessionSync(key_, kQuicVersionRfcV1, /*cert_verify_flags=*/0,
                                          peer_.endpoint(), false, {}, {},
                                          SourcedNetLog::Unbound(), &session,
                                          &network));
    return session;
  };

  // Off: no server information, and the cached state stays empty.
  {
    std::unique_ptr<QuicSessionPool> pool = make_pool(0);
    QuicClientSession* session = create(pool.get());
    ASSERT_TRUE(session);
    EXPECT_EQ(nullptr, session->server_info());
    auto handle = pool->CreateCryptoConfigHandle(
        QuicCryptoClientConfigKey(key_.session_key));
    EXPECT_TRUE(handle->GetConfig()
                    ->LookupOrCreate(key_.session_key.server_id)
                    ->IsEmpty());
  }

  std::unique_ptr<QuicSessionPool> pool = make_pool(5);
  QuicClientSession* session = create(pool.get());
  ASSERT_TRUE(session);
  ASSERT_NE(nullptr, session->server_info());
  EXPECT_EQ(key_.session_key.server_id, session->server_info()->server_id());
  EXPECT_EQ("server config", session->server_info()->state().server_config);
  auto handle =
      pool->CreateCryptoConfigHandle(QuicCryptoClientConfigKey(key_.session_key));
  const QuicCryptoClientConfig::CachedState* cached =
      handle->GetConfig()->LookupOrCreate(key_.session_key.server_id);
  EXPECT_EQ("server config", cached->state.server_config);
  EXPECT_EQ("token", cached->state.source_address_token);
  EXPECT_EQ((std::vector<std::string>{"leaf", "intermediate"}), cached->state.certs);
  EXPECT_EQ("signature", cached->state.server_config_sig);
  ASSERT_TRUE(session->GetSessionCreationRecord().has_value());
  EXPECT_EQ(SessionCreationInitiator::kOther,
            session->GetSessionCreationRecord()->initiator);

  // A cached state that is already set is not overwritten by what was
  // saved.
  handle->GetConfig()->LookupOrCreate(key_.session_key.server_id)
      ->state.server_config = "newer";
  ASSERT_TRUE(create(pool.get()));
  EXPECT_EQ("newer", cached->state.server_config);

  // Clearing the server's cached states forgets the seeded one.
  handle->GetConfig()->ClearCachedStates(
      [](const QuicServerId& id) { return id.host() == "quic.test"; });
  EXPECT_EQ(0u, handle->GetConfig()->cached_state_count());
}

}  // namespace
}  // namespace net
