// The session pool's crypto client configurations, its connection config,
// the advertised-version choice and the creation time of offered tickets.

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_pool_crypto_config.h"

namespace net {
namespace {

class QuicSessionPoolCryptoConfigTest : public testing::Test {
 protected:
  void MakePool(QuicParams params = QuicParams()) {
    QuicSessionPool::Options options = QuicSessionPool::OptionsFromParams(params);
    pool_ = std::make_unique<QuicSessionPool>(nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr,
                                              options);
  }
  // Through a QUIC proxy at `proxy_host` unless it is empty.
  static QuicCryptoClientConfigKey Key(const std::string& proxy_host = "",
                                       QuicSessionUsage usage =
                                           QuicSessionUsage::kDestination) {
    QuicSessionKey session_key;
    if (!proxy_host.empty()) {
      session_key.proxy_chain =
          ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                    HostAndPort(proxy_host, 443))},
                     0);
    }
    session_key.session_usage = usage;
    return QuicCryptoClientConfigKey(session_key);
  }
  // A ticket for `host`:443 in `config`'s session cache.
  void AddTicket(QuicCryptoClientConfig* config, const std::string& host) {
    config->session_cache()->Insert(QuicServerId(host, 443),
                                    bssl::UniquePtr<SSL_SESSION>(
                                        SSL_SESSION_new(ssl_ctx_.get())),
                                    "");
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT};
  bssl::UniquePtr<SSL_CTX> ssl_ctx_{SSL_CTX_new(TLS_method())};
  std::unique_ptr<QuicSessionPool> pool_;
};

// Handles for one key share an owner; released, it waits in the recent
// cache with its tickets, and comes back for the key.
TEST_F(QuicSessionPoolCryptoConfigTest, OwnersAreSharedAndKeptOnceReleased) {
  MakePool();
  auto first = pool_->CreateCryptoConfigHandle(Key());
  auto second = pool_->CreateCryptoConfigHandle(Key());
  QuicCryptoClientConfig* config = first->GetConfig();
  EXPECT_EQ(config, second->GetConfig());
  EXPECT_EQ(1u, pool_->num_active_crypto_configs());
  AddTicket(config, "quic.test");
  first.reset();
  EXPECT_EQ(1u, pool_->num_active_crypto_configs());
  second.reset();
  EXPECT_TRUE(pool_->active_crypto_config_map().empty());
  ASSERT_EQ(1u, pool_->recent_crypto_config_map().size());
  EXPECT_EQ(Key(), pool_->recent_crypto_config_map().front().first);

  auto third = pool_->CreateCryptoConfigHandle(Key());
  EXPECT_EQ(1u, third->GetConfig()->session_cache()->size());
  EXPECT_EQ(1u, pool_->num_active_crypto_configs());
  EXPECT_EQ(0u, pool_->num_recent_crypto_configs());

  // A proxy session never shares with a destination session, nor one
  // through a proxy chain with a direct one.
  auto proxy = pool_->CreateCryptoConfigHandle(Key("", QuicSessionUsage::kProxy));
  auto chained = pool_->CreateCryptoConfigHandle(Key("proxy.test"));
  EXPECT_NE(third->GetConfig(), proxy->GetConfig());
  EXPECT_NE(third->GetConfig(), chained->GetConfig());
  EXPECT_EQ(3u, pool_->num_active_crypto_configs());

  // Network partitioning is off: partitions share.
  QuicCryptoClientConfigKey partitioned = Key();
  partitioned.network_anonymization_key = NetworkAnonymizationKey::CreateTransient();
  auto other = pool_->CreateCryptoConfigHandle(partitioned);
  EXPECT_EQ(third->GetConfig(), other->GetConfig());
}

// The recent cache keeps 100 owners: the 101st release drops the oldest
// with its tickets.
TEST_F(QuicSessionPoolCryptoConfigTest, TheRecentCacheKeepsAHundred) {
  for (const int keys : {100, 101}) {
    SCOPED_TRACE(keys);
    MakePool();
    for (int i = 0; i < keys; ++i) {
      auto handle = pool_->CreateCryptoConfigHandle(Key("proxy-" + std::to_string(i) + ".test"));
      AddTicket(handle->GetConfig(), "quic.test");
    }
    EXPECT_EQ(100u, pool_->num_recent_crypto_configs());
    auto again = pool_->CreateCryptoConfigHandle(Key("proxy-0.test"));
    EXPECT_EQ(keys == 100 ? 1u : 0u, again->GetConfig()->session_cache()->size());
  }
}

// Clearing goes by the "https" origin of each server, an IPv6 literal in
// brackets, in active and recent owners alike.
TEST_F(QuicSessionPoolCryptoConfigTest, ClearingCachedStatesGoesByOrigin) {
  MakePool();
  auto active = pool_->CreateCryptoConfigHandle(Key());
  for (const char* host : {"quic.test", "keep.test", "::1"})
    AddTicket(active->GetConfig(), host);
  QuicCryptoClientConfig* recent_config = nullptr;
  {
    auto recent = pool_->CreateCryptoConfigHandle(Key("proxy.test"));
    recent_config = recent->GetConfig();
    AddTicket(recent_config, "quic.test");
  }
  std::vector<std::string> asked;
  pool_->ClearCachedStatesInCryptoConfig([&](const std::string& origin) {
    asked.push_back(origin);
    return origin == "https://quic.test:443" || origin == "https://[::1]:443";
  });
  EXPECT_EQ(1u, active->GetConfig()->session_cache()->size());
  EXPECT_EQ(0u, recent_config->session_cache()->size());
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "https://[::1]:443"));
  // An empty filter clears every server.
  pool_->ClearCryptoStates({});
  EXPECT_EQ(0u, active->GetConfig()->session_cache()->size());
}

// Forced origins may chain to a locally installed root; forcing every
// origin allows every host.
TEST_F(QuicSessionPoolCryptoConfigTest, ForcedOriginsMayUseUnknownRoots) {
  QuicParams params;
  params.origins_to_force_quic_on = {HostAndPort("a.test", 443),
                                     HostAndPort("b.test", 8443)};
  MakePool(params);
  auto handle = pool_->CreateCryptoConfigHandle(Key());
  EXPECT_EQ((std::set<std::string>{"a.test", "b.test"}),
            handle->GetConfig()->proof_verifier()->hostnames_to_allow_unknown_roots());
  EXPECT_TRUE(handle->GetConfig()->grease_enabled());
  EXPECT_TRUE(handle->GetConfig()->brotli_cert_decompression());
  EXPECT_EQ(5u, handle->GetConfig()->canonical_suffixes().size());

  params.force_quic_on_all_origins = true;
  params.crypto_config_option = false;
  // Handles go before their pool.
  handle.reset();
  MakePool(params);
  handle = pool_->CreateCryptoConfigHandle(Key());
  EXPECT_TRUE(handle->GetConfig()
                  ->proof_verifier()
                  ->hostnames_to_allow_unknown_roots()
                  .contains(""));
  EXPECT_FALSE(handle->GetConfig()->grease_enabled());
}

TEST_F(QuicSessionPoolCryptoConfigTest, DisablingZeroRttReachesLaterConfigs) {
  MakePool();
  EXPECT_TRUE(pool_->CreateCryptoConfigHandle(Key())->GetConfig()->early_data_enabled());
  QuicParams params;
  params.disable_tls_zero_rtt = true;
  MakePool(params);
  EXPECT_FALSE(pool_->CreateCryptoConfigHandle(Key("x"))->GetConfig()->early_data_enabled());
  QuicCryptoClientConfig::SetTlsZeroRttDisabled(false);
}

// Memory pressure shrinks the session caches: critical empties them,
// moderate drops expired tickets only; the ignore feature keeps them, and
// the stateful form limits the cache to its share of the capacity.
TEST_F(QuicSessionPoolCryptoConfigTest, MemoryPressureShrinksTheSessionCache) {
  using Level = base::MemoryPressureLevel;
  const struct {
    const char* name;
    const char* feature;
    Level level;
    size_t left;
  } cases[] = {
      {"critical", nullptr, Level::kCritical, 0},
      {"moderate", nullptr, Level::kModerate, 1},
      {"none", nullptr, Level::kNone, 2},
      {"ignored", "IgnoreQuicCryptoConfigMemoryPressure", Level::kCritical, 2},
      {"stateful moderate", "StatefulMemoryPressure", Level::kModerate, 2},
      {"stateful critical", "StatefulMemoryPressure", Level::kCritical, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::ScopedFeatureStateForTesting> feature;
    if (c.feature) feature.emplace(c.feature, true);
    MakePool();
    auto handle = pool_->CreateCryptoConfigHandle(Key());
    QuicTlsSessionCache* cache = handle->GetConfig()->session_cache();
    AddTicket(handle->GetConfig(), "fresh.test");
    bssl::UniquePtr<SSL_SESSION> old(SSL_SESSION_new(ssl_ctx_.get()));
    SSL_SESSION_set_time(old.get(), 1000);
    SSL_SESSION_set_timeout(old.get(), 10);
    cache->Insert(QuicServerId("expired.test", 443), std::move(old), "");
    ASSERT_EQ(2u, cache->size());
    pool_->active_crypto_config_map().begin()->second->OnMemoryPressure(c.level);
    EXPECT_EQ(c.left, cache->size());
  }
}

TEST(InitializeQuicConfigTest, DefaultsAndParameters) {
  QuicParams params;
  QuicConfig config = InitializeQuicConfig(params);
  EXPECT_EQ(30000000, config.idle_network_timeout.ToMicroseconds());
  EXPECT_EQ(10000000, config.max_time_before_crypto_handshake.ToMicroseconds());
  EXPECT_EQ(5000000, config.max_idle_time_before_crypto_handshake.ToMicroseconds());
  EXPECT_EQ(100u, config.max_undecryptable_packets);
  EXPECT_EQ(15u * 1024 * 1024, config.initial_session_flow_control_window_to_send);
  EXPECT_EQ(6u * 1024 * 1024, config.initial_stream_flow_control_window_to_send);
  EXPECT_EQ(0u, config.bytes_of_connection_id_to_send);

  params.idle_connection_timeout = base::TimeDelta::FromSeconds(7);
  params.max_time_before_crypto_handshake = base::TimeDelta::FromSeconds(2);
  params.connection_options = {1234};
  config = InitializeQuicConfig(params);
  EXPECT_EQ(7000000, config.idle_network_timeout.ToMicroseconds());
  EXPECT_EQ(2000000, config.max_time_before_crypto_handshake.ToMicroseconds());
  EXPECT_EQ(std::vector<uint32_t>{1234}, config.connection_options);

  // A timeout the library would refuse keeps its default.
  params.idle_connection_timeout = base::TimeDelta();
  EXPECT_EQ(30000000, InitializeQuicConfig(params).idle_network_timeout.ToMicroseconds());
}

// The longer idle timeout comes with its feature; the extended handshake
// feature without parameters gives its own defaults, not the parameters'.
TEST(InitializeQuicConfigTest, FeaturesSwitchTheTimeouts) {
  {
    base::ScopedFeatureStateForTesting longer("QuicLongerIdleConnectionTimeout", true);
    EXPECT_EQ(300000000,
              InitializeQuicConfig(QuicParams()).idle_network_timeout.ToMicroseconds());
  }
  QuicParams params;
  params.max_time_before_crypto_handshake = base::TimeDelta::FromSeconds(2);
  params.max_idle_time_before_crypto_handshake = base::TimeDelta::FromSeconds(1);
  base::ScopedFeatureStateForTesting extend("ExtendQuicHandshakeTimeout", true);
  const QuicConfig config = InitializeQuicConfig(params);
  EXPECT_EQ(10000000, config.max_time_before_crypto_handshake.ToMicroseconds());
  EXPECT_EQ(5000000, config.max_idle_time_before_crypto_handshake.ToMicroseconds());
}

TEST(SelectAdvertisedQuicVersionTest, FirstAdvertisedThatIsSupported) {
  QuicContext context;
  const QuicVersion v1 = kQuicVersionRfcV1;
  const QuicVersion unknown = 0x1a2a3a4a;
  struct Case {
    std::vector<QuicVersion> advertised;
    QuicVersion expected;
  } cases[] = {
      {{}, v1},
      {{unknown, v1}, v1},
      {{unknown}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, SelectAdvertisedQuicVersion(context, c.advertised));
}

// The library reports 1000 * (now's second - the creation second): with the
// time given, that never passes the milliseconds that really passed, and
// falls short of them by less than a second.
TEST(OfferedTicketTimeTest, TheReportedAgeKeepsToWhatPassed) {
  struct Case {
    int64_t received;
    int64_t now;
    uint64_t expected;
  } cases[] = {
      {100200, 100900, 100},  // the same second
      {100950, 101010, 101},  // the second turned 60 ms after the ticket
      {100999, 101000, 101},
      {100950, 102450, 101},  // a second and a half: one whole second
      {100000, 103000, 100},  // exactly three
      {100000, 103999, 100},
      {101000, 100500, 101},  // a clock that went back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + " -> " + std::to_string(c.now));
    const uint64_t time = OfferedTicketTime(c.received, c.now);
    EXPECT_EQ(c.expected, time);
    if (c.now < c.received) continue;
    const int64_t reported = 1000 * (c.now / 1000 - static_cast<int64_t>(time));
    EXPECT_LE(reported, c.now - c.received);
    EXPECT_GT(reported, c.now - c.received - 1000);
  }
}

}  // namespace
}  // namespace net
