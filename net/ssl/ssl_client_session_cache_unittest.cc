/*
 * Tests the session cache against a hand-set clock and with sessions built directly from an
 * SSL_CTX, without any handshake. The fixture makes caches, keys and sessions; a session's
 * protocol version decides whether the cache treats it as single-use. The tests observe the cache
 * through Lookup results, its sizes and the flush generation. Memory signals arrive
 * asynchronously, so those tests run the message loop before they check anything.
 */
#include "net/ssl/ssl_client_session_cache.h"

#include <openssl/ssl.h>

#include <string>

#include "base/task/thread_task_executor.h"
#include "base/run_loop.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/time/clock_source.h"
#include "net/base/proxy_endpoint.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Time moves only when a test sets it, so expiry boundaries can be hit to the second.
class ManualClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void SetUnixSeconds(int64_t seconds) {
    now_ = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
  }
  void Set(base::WallTime now) { now_ = now; }

 private:
  base::WallTime now_;
};

constexpr int64_t kStart = 1'000'000;

// Members are built in the order declared. The executor therefore exists before any cache, whose
// asynchronous memory registration needs a task loop, and clock_ outlives the caches that tests
// hold as locals.
class SSLClientSessionCacheTest : public testing::Test {
 protected:
  SSLClientSessionCacheTest() : ctx_(SSL_CTX_new(TLS_method())) {
    clock_.SetUnixSeconds(kStart);
  }

  // A session created at `created` (Unix seconds) that lasts `timeout`.
  bssl::UniquePtr<SSL_SESSION> MakeSession(bool tls13, int64_t created = kStart,
                                           uint32_t timeout = 3600) {
    bssl::UniquePtr<SSL_SESSION> session(SSL_SESSION_new(ctx_.get()));
    SSL_SESSION_set_protocol_version(
        session.get(), tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    // Time and timeout are set by hand so that they lie on the manual clock's scale and not on the
    // real one.
    SSL_SESSION_set_time(session.get(), static_cast<uint64_t>(created));
    SSL_SESSION_set_timeout(session.get(), timeout);
    return session;
  }

  static SSLClientSessionCache::Key KeyFor(const std::string& host,
                                           uint16_t port = 443) {
    SSLClientSessionCache::Key key;
    key.server = HostAndPort(host, port);
    return key;
  }

  std::unique_ptr<SSLClientSessionCache> MakeCache(size_t max_entries = 1024,
                                                   size_t check_count = 256) {
    return std::make_unique<SSLClientSessionCache>(
        SSLClientSessionCache::Config{max_entries, check_count}, &clock_);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT,
                                     /*is_main_thread=*/true};
  ManualClock clock_;
  bssl::UniquePtr<SSL_CTX> ctx_;
};

TEST_F(SSLClientSessionCacheTest, LeastRecentlyUsedKeyIsEvicted) {
  auto cache = MakeCache();
  // Generation 0 is current, as a fresh cache has seen no flush. The loop fills it to exactly the
  // 1024 entries allowed, so the next new key has to evict one.
  for (int i = 0; i < 1024; ++i)
    cache->Insert(0, KeyFor("h" + std::to_string(i)), MakeSession(false));
  // Using h0 makes h1 the least recently used.
  ASSERT_TRUE(cache->Lookup(KeyFor("h0")));
  cache->Insert(0, KeyFor("new"), MakeSession(false));
  EXPECT_EQ(1024u, cache->size());
  EXPECT_TRUE(cache->Lookup(KeyFor("h0")));
  // A miss neither adds an entry nor changes the order, so these checks do not disturb each other.
  EXPECT_FALSE(cache->Lookup(KeyFor("h1")));
  EXPECT_TRUE(cache->Lookup(KeyFor("h2")));
  EXPECT_TRUE(cache->Lookup(KeyFor("new")));
}

TEST_F(SSLClientSessionCacheTest, Tls13TicketsAreUsedOnceNewestFirst) {
  auto cache = MakeCache();
  auto older = MakeSession(true);
  auto newer = MakeSession(true);
  // The raw pointers serve to compare identity; ownership passes to the cache on insertion.
  SSL_SESSION* older_ptr = older.get();
  SSL_SESSION* newer_ptr = newer.get();
  cache->Insert(0, KeyFor("a"), std::move(older));
  cache->Insert(0, KeyFor("a"), std::move(newer));
  EXPECT_EQ(newer_ptr, cache->Lookup(KeyFor("a")).get());
  EXPECT_EQ(older_ptr, cache->Lookup(KeyFor("a")).get());
  // Both tickets have been handed out. The second pop emptied the entry, so Lookup erased the key
  // as well and the size is 0.
  EXPECT_FALSE(cache->Lookup(KeyFor("a")));
  EXPECT_EQ(0u, cache->size());

  // A TLS 1.2 session serves every lookup, and a newer one replaces it.
  auto tls12 = MakeSession(false);
  SSL_SESSION* tls12_ptr = tls12.get();
  cache->Insert(0, KeyFor("b"), std::move(tls12));
  EXPECT_EQ(tls12_ptr, cache->Lookup(KeyFor("b")).get());
  EXPECT_EQ(tls12_ptr, cache->Lookup(KeyFor("b")).get());
}

TEST_F(SSLClientSessionCacheTest, KeysDifferByEveryField) {
  auto cache = MakeCache();
  SSLClientSessionCache::Key base = KeyFor("a");
  // keys[0] stays the plain base key and the others each change one field of it, so a final size
  // of 8 shows that no two keys compared equal.
  std::vector<SSLClientSessionCache::Key> keys(8, base);
  keys[1].dest_ip_addr = IPAddress(127, 0, 0, 1);
  keys[2].privacy_mode = PrivacyMode::kEnabled;
  keys[3].session_usage = SessionUsage::kProxy;
  keys[4].proxy_chain_index = 1;
  keys[5].server = HostAndPort("a", 444);
  // Chains that differ only in their IP-protection id, which the chain's
  // text form leaves out for ids below -1.
  const std::vector<ProxyEndpoint> hop = {
      ProxyEndpoint(ProxyEndpointScheme::Https, HostAndPort("proxy", 443))};
  keys[6].proxy_chain = ProxyChain(hop, -1);
  keys[7].proxy_chain = ProxyChain(hop, -2);
  ASSERT_EQ(keys[6].proxy_chain.ToDebugString(),
            keys[7].proxy_chain.ToDebugString());
  for (const auto& key : keys) cache->Insert(0, key, MakeSession(false));
  EXPECT_EQ(keys.size(), cache->size());
}

TEST_F(SSLClientSessionCacheTest, FlushGenerationDropsLateInsertions) {
  auto cache = MakeCache();
  const size_t generation = cache->FlushGeneration();
  cache->Insert(generation, KeyFor("a"), MakeSession(false));
  cache->Insert(generation, KeyFor("b", 8443), MakeSession(false));
  // Removes "a" on port 443 and leaves "b" on 8443, but the generation rises for the whole cache,
  // which is why "c" is refused below.
  cache->FlushForServers({HostAndPort("a", 443)});
  EXPECT_FALSE(cache->Lookup(KeyFor("a")));
  EXPECT_TRUE(cache->Lookup(KeyFor("b", 8443)));
  // A socket that read the generation before the flush cannot add.
  cache->Insert(generation, KeyFor("c"), MakeSession(false));
  EXPECT_FALSE(cache->Lookup(KeyFor("c")));
  cache->Flush();
  EXPECT_EQ(0u, cache->size());
  // One step comes from FlushForServers and one from Flush; the refused insertion adds none.
  EXPECT_EQ(generation + 2, cache->FlushGeneration());
}

TEST_F(SSLClientSessionCacheTest, Expiry) {
  // The lifetime is MakeSession's default of 3600 seconds, so 3599 seconds after creation is the
  // last valid moment and 3600 the first expired one. A negative time is expired whatever the
  // session says.
  const struct {
    int64_t created;
    int64_t now;
    bool expired;
  } kCases[] = {
      {kStart, kStart, false},
      {kStart, kStart + 3599, false},
      {kStart, kStart + 3600, true},
      {kStart + 1, kStart, false},  // within the second of slack
      {kStart + 2, kStart, true},   // from the future
      {kStart, -1, true},
  };
  for (const auto& c : kCases) {
    auto session = MakeSession(false, c.created);
    EXPECT_EQ(c.expired, SSLClientSessionCache::IsExpired(session.get(), c.now))
        << c.created << " " << c.now;
  }
  auto cache = MakeCache();
  cache->Insert(0, KeyFor("a"), MakeSession(false));
  clock_.SetUnixSeconds(kStart + 3600);
  EXPECT_FALSE(cache->Lookup(KeyFor("a")));
  EXPECT_EQ(0u, cache->size());

  // Half a second before the epoch is second -1, before every session.
  cache->Insert(0, KeyFor("b"), MakeSession(false, /*created=*/0, 100));
  // The rounded time of -1 equals created - 1 for a session created at 0, so the slack alone would
  // accept it; the check for negative times rejects it.
  clock_.Set(base::WallTime::UnixEpoch() -
             base::TimeDelta::FromMilliseconds(500));
  EXPECT_FALSE(cache->Lookup(KeyFor("b")));
}

TEST_F(SSLClientSessionCacheTest, EveryCheckCountLookupsSweepTheCache) {
  auto cache = MakeCache(1024, 4);
  cache->Insert(0, KeyFor("short"), MakeSession(false, kStart, 10));
  cache->Insert(0, KeyFor("long"), MakeSession(false));
  clock_.SetUnixSeconds(kStart + 20);
  // Misses count as lookups too. "short" ran out at kStart + 10, yet it stays until the fourth
  // lookup triggers the sweep.
  for (int i = 0; i < 3; ++i) cache->Lookup(KeyFor("other"));
  EXPECT_EQ(2u, cache->size());
  cache->Lookup(KeyFor("other"));  // the fourth
  EXPECT_EQ(1u, cache->size());
}

TEST_F(SSLClientSessionCacheTest, MemorySignals) {
  const struct {
    int32_t limit;
    size_t left;
  } kCases[] = {{100, 2}, {30, 1}, {0, 0}};
  for (const auto& c : kCases) {
    auto cache = MakeCache();
    cache->Insert(0, KeyFor("expired"), MakeSession(false, kStart - 100, 10));
    cache->Insert(0, KeyFor("fresh"), MakeSession(false));
    auto* registration = cache->memory_registration_for_testing();
    registration->SimulateMemoryLimitForTesting(c.limit);
    registration->SimulateReleaseMemoryForTesting();
    // Delivers the simulated signals, which reach the cache through the loop and not inside the
    // two calls above.
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.limit, cache->memory_limit());
    EXPECT_EQ(c.left, cache->size()) << c.limit;
  }
}

// With "StatefulMemoryPressure" on, the memory limit scales the entry
// maximum: a new limit never evicts, a release request evicts the least
// recently used entries down to it. With
// "IgnoreMemoryPressureForSslClientSessionCache" on, release requests do
// nothing.
TEST_F(SSLClientSessionCacheTest, MemorySignalsUnderTheirFeatures) {
  base::ScopedFeatureStateForTesting stateful("StatefulMemoryPressure", true);
  {
    auto cache = MakeCache(10);
    for (const char* host : {"a", "b", "c", "d"})
      cache->Insert(0, KeyFor(host), MakeSession(false));
    auto* registration = cache->memory_registration_for_testing();
    // 10 x 20% is 2, below the 4 entries held: the maximum stays at 4.
    registration->SimulateMemoryLimitForTesting(20);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(4u, cache->max_size());
    EXPECT_EQ(4u, cache->size());
    // At a maximum of 4, adding "e" first evicts "a", the least recently used of the four.
    cache->Insert(0, KeyFor("e"), MakeSession(false));
    EXPECT_EQ(4u, cache->size());
    EXPECT_FALSE(cache->Lookup(KeyFor("a")));
    registration->SimulateReleaseMemoryForTesting();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(2u, cache->max_size());
    EXPECT_EQ(2u, cache->size());
    // The lookup of "a" was a miss and moved nothing, so "e" and "d" were the two most recent
    // entries when the maximum fell to 2.
    EXPECT_TRUE(cache->Lookup(KeyFor("e")));
    EXPECT_TRUE(cache->Lookup(KeyFor("d")));
    EXPECT_FALSE(cache->Lookup(KeyFor("c")));
  }
  {
    base::ScopedFeatureStateForTesting ignore(
        "IgnoreMemoryPressureForSslClientSessionCache", true);
    auto cache = MakeCache(10);
    // The stateful feature is still on here, so a release at limit 0 would otherwise evict both
    // entries. The ignore feature is tested first and returns before that.
    cache->Insert(0, KeyFor("expired"), MakeSession(false, kStart - 100, 10));
    cache->Insert(0, KeyFor("fresh"), MakeSession(false));
    auto* registration = cache->memory_registration_for_testing();
    registration->SimulateMemoryLimitForTesting(0);
    registration->SimulateReleaseMemoryForTesting();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(2u, cache->size());
  }
}

TEST_F(SSLClientSessionCacheTest, ZeroEntriesStoresNothing) {
  auto cache = MakeCache(0);
  // With a maximum of 0, Insert returns before it creates an entry or computes the size to evict
  // to.
  cache->Insert(0, KeyFor("a"), MakeSession(false));
  EXPECT_EQ(0u, cache->size());
}

}  // namespace
}  // namespace net
