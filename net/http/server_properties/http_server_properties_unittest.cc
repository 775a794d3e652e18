/*
 * Exercises HttpServerProperties on mock clocks, alone and together with the stored dictionary it
 * writes and reads through a preferences delegate. Tests without storage use the fixture's own
 * instance, which has no delegate. Tests of storage build an instance over an in-memory state,
 * change it, let its destruction or a queued write fill that state, and then inspect the
 * dictionary or load a copy into a second instance. Others build the dictionary by hand to see how
 * damaged or differently ordered entries load. A delegate's state has to outlive the instance
 * using it, because destruction still writes.
 */
#include "net/http/server_properties/http_server_properties.h"

#include <map>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/server_properties/http_server_properties_manager.h"

namespace net {
namespace {

// The policy takes the host as already canonical, so callers must pass it in that form, for
// example in lower case.
url::SchemeHostPortTuple Server(const std::string& scheme,
                                const std::string& host, uint16_t port) {
  return url::SchemeHostPortTuple(
      scheme, host, port,
      url::SchemeHostPortTuple::ConstructPolicy::kAlreadyCanonicalized);
}

// Holds the stored dictionary in memory and loads when told to.
class FakePrefDelegate : public ServerPropertiesPrefDelegate {
 public:
  // Owned by the test rather than by the delegate, which belongs to the properties under test.
  // That lets a test read what was stored after the properties are destroyed.
  struct State {
    std::optional<base::DictValue> stored;
    base::SingleUseClosure on_load;
    int writes = 0;
  };
  explicit FakePrefDelegate(State* state) : state_(state) {}
  const base::DictValue* GetStoredProperties() override {
    // Null until something is stored, which stands for a first run with no saved properties. The
    // pointer goes straight into the state, so the next store changes what it points at.
    return state_->stored ? &*state_->stored : nullptr;
  }
  void StoreProperties(base::DictValue properties,
                       base::SingleUseClosure callback) override {
    // The dictionary and the count are updated before the callback runs, so code in the callback
    // already sees the finished write.
    state_->stored = std::move(properties);
    ++state_->writes;
    // The callback is optional, and running a null one would crash. It runs synchronously here,
    // without a trip through the task runner.
    if (callback) std::move(callback).Run();
  }
  void WaitForLoad(base::SingleUseClosure callback) override {
    // Only kept, not run: the load finishes when the test runs on_load. One callback is held at a
    // time, and a second call would replace the first.
    state_->on_load = std::move(callback);
  }

 private:
  State* const state_;
};

class HttpServerPropertiesTest : public testing::Test {
 protected:
  // Returns properties that have finished loading from the given state. Fill state->stored
  // beforehand to test reading; leave it unset to start from nothing.
  std::unique_ptr<HttpServerProperties> MakeWithStore(
      FakePrefDelegate::State* state) {
    auto properties = std::make_unique<HttpServerProperties>(
        std::make_unique<FakePrefDelegate>(state), nullptr,
        env_.GetMockTickClock(), env_.GetMockClock());
    // Relies on the constructor having already called WaitForLoad, since on_load is null before
    // that. Running it here means later calls in a test are not mixed with a load still to come.
    std::move(state->on_load).Run();
    return properties;
  }
  // The expiration is fixed from the mock wall clock at the time of the call, so moving that clock
  // on afterwards uses up the lifetime. An empty host stands for the host of the server that
  // advertises the service, and is filled in on lookup.
  AlternativeServiceInfo Quic(const std::string& host, uint16_t port,
                              base::TimeDelta lifetime = base::TimeDelta::FromDays(1)) {
    return AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
        AlternativeService(NextProto::kProtoQUIC, host, port),
        env_.GetMockClock()->Now() + lifetime, {kQuicVersionRfcV1});
  }
  AlternativeServiceInfo H2(const std::string& host, uint16_t port,
                            base::TimeDelta lifetime = base::TimeDelta::FromDays(1)) {
    return AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
        AlternativeService(NextProto::kProtoHTTP2, host, port),
        env_.GetMockClock()->Now() + lifetime);
  }

  // Declared before properties_, which holds pointers to its clocks, so it is constructed first
  // and destroyed last.
  base::MockTimeEnvironment env_;
  // The empty key. Tests that do not deal with partitioning use it throughout.
  const NetworkAnonymizationKey key_;
  // With a null delegate nothing is loaded or stored, so these properties are usable at once and
  // live only in memory.
  HttpServerProperties properties_{nullptr, nullptr, env_.GetMockTickClock(),
                                   env_.GetMockClock()};
};

TEST_F(HttpServerPropertiesTest, UnknownServersAndSchemes) {
  const auto server = Server("https", "a.example", 443);
  EXPECT_FALSE(properties_.GetSupportsSpdy(server, key_));
  EXPECT_TRUE(properties_.GetAlternativeServiceInfos(server, key_).empty());
  EXPECT_EQ(nullptr, properties_.GetServerNetworkStats(server, key_));
  // An empty host is accepted as a lookup and simply has nothing known about it.
  EXPECT_FALSE(properties_.CanPrioritizeRequests(Server("https", "", 443), key_));
  EXPECT_FALSE(properties_.RequiresHttp11(server, key_));
  // "wss" shares the "https" entry.
  properties_.SetAlternativeServices(Server("wss", "a.example", 443), key_,
                                     {Quic("", 443)});
  EXPECT_EQ(1u, properties_.GetAlternativeServiceInfos(server, key_).size());
  // Nothing has marked a.example as supporting HTTP/2. The QUIC alternative stored through "wss"
  // is enough for this to be true.
  EXPECT_TRUE(properties_.CanPrioritizeRequests(server, key_));

  SSLConfig config;
  config.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};
  // The requirement is set under "wss" and looked up under "https" below, so it crosses the shared
  // entry in the same way as the alternatives do.
  properties_.SetHttp11Required(Server("wss", "b.example", 443), key_);
  properties_.MaybeForceHttp11(Server("https", "a.example", 443), key_, &config);
  // a.example has no HTTP/1.1 requirement, so both protocols stay. The same config is then passed
  // on for b.example, where the list shrinks to HTTP/1.1 alone.
  EXPECT_EQ(2u, config.alpn_protos.size());
  properties_.MaybeForceHttp11(Server("https", "b.example", 443), key_, &config);
  EXPECT_EQ(std::vector<NextProto>{NextProto::kProtoHTTP11}, config.alpn_protos);
}

TEST_F(HttpServerPropertiesTest, ExpiredAndSelfAlternativesAreNotReturned) {
  const auto server = Server("https", "a.example", 443);
  // Both h2 entries for port 443 lead back to a.example:443 itself, one through the empty host and
  // one by name, so neither is a real alternative. QUIC to the same host and port is kept because
  // the protocol differs. Of the four, the third and fourth are returned, in the order given.
  properties_.SetAlternativeServices(
      server, key_,
      {H2("", 443), H2("a.example", 443), Quic("", 443, base::TimeDelta::FromSeconds(10)),
       H2("b.example", 443)});
  auto infos = properties_.GetAlternativeServiceInfos(server, key_);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("quic a.example:443", infos[0].alternative_service().ToString());
  EXPECT_EQ("h2 b.example:443", infos[1].alternative_service().ToString());
  env_.AdvanceClock(base::TimeDelta::FromSeconds(11));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(11));
  infos = properties_.GetAlternativeServiceInfos(server, key_);
  // At least 11 seconds have passed, more than the 10 seconds QUIC was given, while h2 to
  // b.example has most of its day left.
  ASSERT_EQ(1u, infos.size());
  // Everything expired: the entry is gone.
  env_.FastForwardBy(base::TimeDelta::FromDays(2));
  EXPECT_TRUE(properties_.GetAlternativeServiceInfos(server, key_).empty());
  // The server held nothing but alternatives, so once the last has expired there is no reason to
  // keep an entry for it.
  EXPECT_TRUE(properties_.server_info_map_for_testing().empty());
}

TEST_F(HttpServerPropertiesTest, CanonicalSuffixSharesAlternatives) {
  const auto first = Server("https", "a.zivezi-cdn.example", 443);
  const auto second = Server("https", "b.zivezi-cdn.example", 443);
  // The two services test different things: the empty host has to be filled in with whichever
  // server asks, and the named one is marked broken so that it must not be passed on to another
  // server.
  properties_.SetAlternativeServices(
      first, key_, {Quic("", 443), H2("broken.example", 443)});
  properties_.MarkAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoHTTP2, "broken.example", 443), key_);
  auto infos = properties_.GetAlternativeServiceInfos(second, key_);
  ASSERT_EQ(1u, infos.size());
  // The empty host became the asking server b, not a, on which the service was set.
  EXPECT_EQ("quic b.zivezi-cdn.example:443",
            infos[0].alternative_service().ToString());
  // Sharing needs the same scheme and port as well as the suffix: "http" on 443 and "https" on
  // 8443 both find nothing.
  EXPECT_TRUE(properties_
                  .GetAlternativeServiceInfos(
                      Server("http", "b.zivezi-cdn.example", 443), key_)
                  .empty());
  EXPECT_TRUE(properties_
                  .GetAlternativeServiceInfos(
                      Server("https", "b.zivezi-cdn.example", 8443), key_)
                  .empty());
  // The server set last stands for the suffix.
  properties_.SetAlternativeServices(Server("https", "c.zivezi-cdn.example", 443),
                                     key_, {H2("c-alt.example", 444)});
  infos = properties_.GetAlternativeServiceInfos(second, key_);
  ASSERT_EQ(1u, infos.size());
  // An explicit host is passed on unchanged; just an empty one is replaced by the asking server's.
  EXPECT_EQ("h2 c-alt.example:444", infos[0].alternative_service().ToString());
}

TEST_F(HttpServerPropertiesTest, RecencyEvictsLeastRecentlyUsed) {
  // Fills the map to its capacity of 500, with s0 the least recently used and s499 the most.
  for (int i = 0; i < 500; ++i) {
    properties_.SetSupportsSpdy(
        Server("https", "s" + std::to_string(i) + ".example", 443), key_, true);
  }
  // A lookup protects s0; s1 is then the least recent and goes.
  EXPECT_TRUE(properties_.GetSupportsSpdy(Server("https", "s0.example", 443), key_));
  properties_.SetSupportsSpdy(Server("https", "new.example", 443), key_, true);
  // The 501st server pushed one out, so the size stays at 500.
  EXPECT_EQ(500u, properties_.server_info_map_for_testing().size());
  EXPECT_TRUE(properties_.GetSupportsSpdy(Server("https", "s0.example", 443), key_));
  // A lookup that finds nothing does not add an entry, so this leaves the order unchanged for the
  // check that follows.
  EXPECT_FALSE(properties_.GetSupportsSpdy(Server("https", "s1.example", 443), key_));
  // The order is most recent first. The second lookup of s0 put it back at the front, which leaves
  // new.example, added just before, in second place.
  EXPECT_EQ("new.example",
            std::next(properties_.server_info_map_for_testing().begin())
                ->first.server.host());
}

TEST_F(HttpServerPropertiesTest, QuicServerInfoCanonicalAndCapacity) {
  properties_.SetQuicServerInfo(QuicServerId("a.zivezi-video.example", 443),
                                PrivacyMode::kDisabled, key_, "first");
  properties_.SetQuicServerInfo(QuicServerId("b.zivezi-video.example", 443),
                                PrivacyMode::kDisabled, key_, "second");
  // Nothing was set for c. It gets the info of the last server set under the same suffix, so
  // "second" and not "first".
  const std::string* info = properties_.GetQuicServerInfo(
      QuicServerId("c.zivezi-video.example", 443), PrivacyMode::kDisabled, key_);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ("second", *info);
  // The privacy mode is part of what is matched, so a shared suffix does not carry info from one
  // mode to another.
  EXPECT_EQ(nullptr, properties_.GetQuicServerInfo(
                         QuicServerId("c.zivezi-video.example", 443),
                         PrivacyMode::kEnabled, key_));
  // Lowering the limit drops entries at once instead of waiting for the next insertion.
  properties_.SetMaxServerConfigsStoredInProperties(0);
  EXPECT_TRUE(properties_.quic_server_info_map_for_testing().empty());
  properties_.SetMaxServerConfigsStoredInProperties(5);
  // Raising the limit again brings nothing back, neither for the server itself nor through the
  // suffix it shared with b.
  EXPECT_EQ(nullptr, properties_.GetQuicServerInfo(
                         QuicServerId("a.zivezi-video.example", 443),
                         PrivacyMode::kDisabled, key_));
}

TEST_F(HttpServerPropertiesTest, QuicHints) {
  // Hints are read as triples of host, port and alternative port. Here h.example:443 gets QUIC on
  // 8443, while the other two triples have alternative ports of 0 and 65536, the latter one above
  // the largest port. A bad triple does not spoil the good one before it.
  HttpServerProperties hinted(
      nullptr, nullptr, env_.GetMockTickClock(), env_.GetMockClock(),
      QuicHintParams{"h.example,443,8443,bad.example,443,0,x,443,65536",
                     ".w.example,443,9443"});
  auto infos =
      hinted.GetAlternativeServiceInfos(Server("https", "h.example", 443), key_);
  ASSERT_EQ(1u, infos.size());
  EXPECT_EQ("quic h.example:8443", infos[0].alternative_service().ToString());
  // A hint comes from configuration and not from a server's advertisement, so it has no lifetime
  // to run out.
  EXPECT_EQ(base::WallTime::Max(), infos[0].expiration());
  EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1},
            infos[0].advertised_versions());
  // Hints are given for "https" alone; the same host and port under "http" gets none.
  EXPECT_TRUE(
      hinted.GetAlternativeServiceInfos(Server("http", "h.example", 443), key_)
          .empty());
  EXPECT_TRUE(hinted
                  .GetAlternativeServiceInfos(Server("https", "bad.example", 443),
                                              key_)
                  .empty());
  // A hint is filtered like a learned alternative: once its service is broken, the lookup returns
  // nothing in place of the hint.
  hinted.MarkAlternativeServiceBroken(infos[0].alternative_service(), key_);
  EXPECT_TRUE(
      hinted.GetAlternativeServiceInfos(Server("https", "h.example", 443), key_)
          .empty());
  // Wildcards: subdomains on the hinted port only, never the domain itself.
  EXPECT_EQ(1u, hinted
                    .GetAlternativeServiceInfos(
                        Server("https", "sub.w.example", 443), key_)
                    .size());
  // The alternative port is not itself a hinted port: the wildcard matches 443 and offers 9443,
  // and asking on 8443 matches neither.
  EXPECT_TRUE(hinted
                  .GetAlternativeServiceInfos(
                      Server("https", "sub.w.example", 8443), key_)
                  .empty());
  EXPECT_TRUE(
      hinted.GetAlternativeServiceInfos(Server("https", "w.example", 443), key_)
          .empty());
  // A piece count that is no multiple of three is ignored whole.
  HttpServerProperties ignored(nullptr, nullptr, env_.GetMockTickClock(),
                               env_.GetMockClock(),
                               QuicHintParams{"h.example,443,8443,extra", ""});
  EXPECT_TRUE(
      ignored.GetAlternativeServiceInfos(Server("https", "h.example", 443), key_)
          .empty());
}

TEST_F(HttpServerPropertiesTest, WritesAreQueuedOnceAndOnlyForChanges) {
  FakePrefDelegate::State state;
  auto properties = MakeWithStore(&state);
  const auto server = Server("https", "a.example", 443);
  properties->SetSupportsSpdy(server, key_, false);
  // False is what an unknown server already reports, so nothing that matters to the store has
  // changed.
  EXPECT_FALSE(properties->write_pending_for_testing());
  properties->SetSupportsSpdy(server, key_, true);
  EXPECT_TRUE(properties->write_pending_for_testing());
  properties->SetAlternativeServices(server, key_, {Quic("", 443)});
  env_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  // Two changes were made, but the second found a write already queued and joined it, so one write
  // carries both.
  EXPECT_EQ(1, state.writes);
  // The same services with a remaining lifetime at most doubled: no write.
  properties->SetAlternativeServices(
      server, key_, {Quic("", 443, base::TimeDelta::FromHours(36))});
  // The stored service has just under 24 hours left, and 36 hours is about 1.5 times that, below
  // the factor of two. Without this allowance, a server repeating its advertisement on each
  // response would cause constant writes.
  EXPECT_FALSE(properties->write_pending_for_testing());
  properties->SetAlternativeServices(
      server, key_, {Quic("", 443, base::TimeDelta::FromDays(5))});
  // Five days is 120 hours, more than double either earlier lifetime, 24 or 36 hours, so the
  // expiration has moved far enough to be worth storing.
  EXPECT_TRUE(properties->write_pending_for_testing());
}

TEST_F(HttpServerPropertiesTest, ClearWithoutStorePostsTheCallback) {
  bool ran = false;
  properties_.Clear(base::BindSingleUse([](bool* ran) { *ran = true; }, &ran));
  // With no store there is nothing to wait for, yet the callback must still arrive from the task
  // runner. Running it inside Clear would re-enter a caller that is not expecting it.
  EXPECT_FALSE(ran);
  env_.RunUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(HttpServerPropertiesTest, StoredFormRoundTrip) {
  // Declared outside the inner scope because the write checked below happens when the properties
  // are destroyed at its end.
  FakePrefDelegate::State state;
  {
    auto properties = MakeWithStore(&state);
    properties->SetSupportsSpdy(Server("https", "spdy.example", 443), key_, true);
    properties->SetAlternativeServices(Server("https", "alt.example", 443), key_,
                                       {H2("", 444), Quic("q.example", 8443)});
    properties->SetServerNetworkStats(
        Server("https", "alt.example", 443), key_,
        ServerNetworkStats{base::TimeDelta::FromMilliseconds(42), 7});
    properties->SetQuicServerInfo(QuicServerId("q.example", 8443),
                                  PrivacyMode::kEnabledWithoutClientCerts, key_,
                                  "config");
    properties->MarkAlternativeServiceBroken(
        AlternativeService(NextProto::kProtoQUIC, "q.example", 8443), key_);
  }  // Destruction writes.
  // No mock time passes in the scope, so the write queued by the first change never comes due. The
  // single write is the one made on destruction, and it holds all five changes.
  ASSERT_EQ(1, state.writes);
  ASSERT_TRUE(state.stored);
  EXPECT_EQ(5, DictFindInt(*state.stored, "version"));
  const base::ListValue* quic = DictFindList(*state.stored, "quic_servers");
  ASSERT_TRUE(quic);
  // The privacy mode is stored as a path after the host and port, so one server can have an entry
  // for each mode.
  EXPECT_EQ("https://q.example:8443/private_without_client_certs",
            *DictFindString(*base::ValueGetIfDict(*quic->begin()), "server_id"));
  const base::ListValue* broken =
      DictFindList(*state.stored, "broken_alternative_services");
  ASSERT_TRUE(broken);
  ASSERT_EQ(1u, broken->size());
  const base::DictValue& broken_entry = *base::ValueGetIfDict(*broken->begin());
  EXPECT_EQ(1, DictFindInt(broken_entry, "broken_count"));
  EXPECT_TRUE(DictFindString(broken_entry, "broken_until"));

  FakePrefDelegate::State reload;
  // A copy, so that the second instance reads and later overwrites its own dictionary and leaves
  // the first one as written.
  reload.stored = base::DictClone(*state.stored);
  auto loaded = MakeWithStore(&reload);
  EXPECT_TRUE(loaded->GetSupportsSpdy(Server("https", "spdy.example", 443), key_));
  auto infos =
      loaded->GetAlternativeServiceInfos(Server("https", "alt.example", 443), key_);
  // The QUIC service is still marked broken after loading, and yet it is returned. A server's own
  // alternatives keep their broken ones, unlike those found through a canonical suffix or a hint.
  ASSERT_EQ(2u, infos.size());
  // The service was set with an empty host, which is filled in from the server again after
  // loading.
  EXPECT_EQ("h2 alt.example:444", infos[0].alternative_service().ToString());
  EXPECT_EQ("quic q.example:8443", infos[1].alternative_service().ToString());
  EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1},
            infos[1].advertised_versions());
  ASSERT_TRUE(loaded->GetServerNetworkStats(Server("https", "alt.example", 443), key_));
  // The 42 milliseconds set above, read back in microseconds: 42 * 1000 = 42000.
  EXPECT_EQ(42000, loaded->GetServerNetworkStats(Server("https", "alt.example", 443), key_)
                       ->srtt.InMicroseconds());
  ASSERT_TRUE(loaded->GetQuicServerInfo(QuicServerId("q.example", 8443),
                                        PrivacyMode::kEnabledWithoutClientCerts,
                                        key_));
  EXPECT_TRUE(loaded->IsAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, "q.example", 8443), key_));
}

// While partitioning, every key the writer can store reads back as itself:
// the empty key with or without a partition, and a site's key, same-site
// or cross-site, in any partition.
TEST_F(HttpServerPropertiesTest, PartitionedKeysRoundTrip) {
  // The manager holds its use of the key as a const flag set at construction, so this comes before
  // either instance is made. The fixture's properties_ already exists by now, which is why the
  // test uses its own. Being declared first, it is also undone last, after both instances have
  // been destroyed.
  base::ScopedFeatureStateForTesting partitioned(
      "PartitionConnectionsByNetworkIsolationKey", true);
  const SchemefulSite site("https://top.example/");
  const NetworkAnonymizationKey keys[] = {
      NetworkAnonymizationKey(),
      NetworkAnonymizationKey(std::nullopt, false, std::nullopt,
                              IsolationPartition::kFedCmUncredentialedRequests),
      NetworkAnonymizationKey(site, false),
      NetworkAnonymizationKey(site, true, std::nullopt,
                              IsolationPartition::kDnsOverHttps),
  };
  const url::SchemeHostPortTuple server = Server("https", "spdy.example", 443);
  const AlternativeService quic(NextProto::kProtoQUIC, "q.example", 443);
  FakePrefDelegate::State state;
  {
    auto properties = MakeWithStore(&state);
    for (const NetworkAnonymizationKey& key : keys) {
      properties->SetSupportsSpdy(server, key, true);
      // The stored info is the key's own debug string, so an entry read back under the wrong key
      // shows up as a wrong value and not merely as a present one.
      properties->SetQuicServerInfo(QuicServerId("q.example", 443),
                                    PrivacyMode::kDisabled, key,
                                    key.ToDebugString());
      properties->MarkAlternativeServiceBroken(quic, key);
    }
  }
  ASSERT_TRUE(state.stored);
  FakePrefDelegate::State reload;
  reload.stored = base::DictClone(*state.stored);
  auto loaded = MakeWithStore(&reload);
  // Four keys for one server must give four entries. A smaller number would mean that two keys
  // were read back as the same one.
  EXPECT_EQ(std::size(keys), loaded->server_info_map_for_testing().size());
  for (const NetworkAnonymizationKey& key : keys) {
    SCOPED_TRACE(key.ToDebugString());
    EXPECT_TRUE(loaded->GetSupportsSpdy(server, key));
    const std::string* info = loaded->GetQuicServerInfo(
        QuicServerId("q.example", 443), PrivacyMode::kDisabled, key);
    ASSERT_TRUE(info);
    EXPECT_EQ(key.ToDebugString(), *info);
    EXPECT_TRUE(loaded->IsAlternativeServiceBroken(quic, key));
  }
  // A site that was never written finds nothing, so the matches above do not come from the key
  // being ignored.
  EXPECT_FALSE(loaded->GetSupportsSpdy(
      server, NetworkAnonymizationKey(SchemefulSite("https://other.example/"),
                                      false)));
}

// Builds a stored dictionary by hand.
base::DictValue ServerEntry(const std::string& server, const std::string& host,
                            int port, const std::string& expiration) {
  // The port is a plain int and the expiration a plain string so that a test can pass values that
  // no valid service could have. A valid expiration is a count of microseconds in decimal digits.
  base::ListValue services;
  services.AppendDict(std::move(base::DictValue()
                                    .SetInt("port", port)
                                    .SetString("host", host)
                                    .SetString("protocol_str", "h2")
                                    .SetString("expiration", expiration)
                                    .SetList("advertised_alpns", {})));
  // The empty "anonymization" list is the stored form of the empty key, so entries built here are
  // found under key_.
  return std::move(base::DictValue()
                       .SetString("server", server)
                       .SetList("anonymization", {})
                       .SetList("alternative_service", std::move(services)));
}

TEST_F(HttpServerPropertiesTest, DamagedEntriesAreSkippedOneByOne) {
  // Taken from the mock wall clock, the one expirations are compared with, so the good entries are
  // still a day from expiring when loaded.
  const std::string later = std::to_string(
      (env_.GetMockClock()->Now() + base::TimeDelta::FromDays(1)).ToMicroseconds());
  base::ListValue servers;
  // The first entry is good and each later one is damaged in its own way: a server that is no URL,
  // a port above 65535, a time that is no number, a value that is no dictionary, and an entry
  // without its "anonymization" list.
  servers.AppendDict(ServerEntry("https://good.example", "alt.example", 444, later));
  servers.AppendDict(ServerEntry("not a url", "alt.example", 444, later));
  servers.AppendDict(ServerEntry("https://badport.example", "alt.example", 70000, later));
  servers.AppendDict(ServerEntry("https://badtime.example", "alt.example", 444, "soon"));
  servers.AppendString("not a dictionary");
  servers.AppendDict(std::move(base::DictValue()
                                   .SetString("server", "https://nokey.example")
                                   .SetBool("supports_spdy", true)));
  FakePrefDelegate::State state;
  state.stored = std::move(base::DictValue().SetInt("version", 5).SetList(
      "servers", std::move(servers)));
  auto loaded = MakeWithStore(&state);
  EXPECT_EQ(1u, loaded->GetAlternativeServiceInfos(
                          Server("https", "good.example", 443), key_).size());
  // The servers with the bad port and the bad time had nothing but that one service, so they leave
  // no entry behind, not even an empty one.
  EXPECT_EQ(1u, loaded->server_info_map_for_testing().size());

  // Another version is not read at all.
  FakePrefDelegate::State old;
  // The same entry that loaded above, so the version number is the only thing that can keep it out
  // here.
  base::ListValue one;
  one.AppendDict(ServerEntry("https://good.example", "alt.example", 444, later));
  old.stored = std::move(
      base::DictValue().SetInt("version", 4).SetList("servers", std::move(one)));
  auto old_loaded = MakeWithStore(&old);
  EXPECT_TRUE(old_loaded->server_info_map_for_testing().empty());
}

TEST_F(HttpServerPropertiesTest, LoadedCanonicalHostKeepsItsPortAndRecency) {
  const std::string later = std::to_string(
      (env_.GetMockClock()->Now() + base::TimeDelta::FromDays(1)).ToMicroseconds());
  base::ListValue servers;
  // Least recently used first.
  servers.AppendDict(ServerEntry("https://old.zivezi-cdn.example", "old-alt.example",
                                 443, later));
  servers.AppendDict(ServerEntry("https://new.zivezi-cdn.example", "new-alt.example",
                                 443, later));
  // Its suffix differs from that of the other two, so the port check below is not affected by
  // them.
  servers.AppendDict(ServerEntry("https://port.zivezi-static.example:8443",
                                 "port-alt.example", 443, later));
  FakePrefDelegate::State state;
  state.stored = std::move(base::DictValue().SetInt("version", 5).SetList(
      "servers", std::move(servers)));
  auto loaded = MakeWithStore(&state);
  auto infos = loaded->GetAlternativeServiceInfos(
      Server("https", "other.zivezi-cdn.example", 443), key_);
  ASSERT_EQ(1u, infos.size());
  // Both servers share the suffix and the later one in the list is the more recent, so its
  // alternative is the one given out. Loading the list in the wrong direction would return
  // old-alt.example.
  EXPECT_EQ("new-alt.example", infos[0].alternative_service().host);
  // The suffix is tied to the port of the server that was loaded, 8443. Had the port been lost,
  // the lookup on 443 would find the service and the one on 8443 would not.
  EXPECT_TRUE(loaded
                  ->GetAlternativeServiceInfos(
                      Server("https", "other.zivezi-static.example", 443), key_)
                  .empty());
  EXPECT_EQ(1u, loaded
                    ->GetAlternativeServiceInfos(
                        Server("https", "other.zivezi-static.example", 8443), key_)
                    .size());
}

// The state dump lists each server's stored services and marks the broken
// ones; when a broken mark expires, the service leaves the servers that
// advertised it.
TEST_F(HttpServerPropertiesTest, BrokenServicesInTheDumpAndTheirExpiry) {
  const url::SchemeHostPortTuple server = Server("https", "a.test", 443);
  properties_.SetAlternativeServices(server, key_,
                                     {H2("", 444), Quic("b.test", 443)});
  const AlternativeService quic(NextProto::kProtoQUIC, "b.test", 443);
  properties_.MarkAlternativeServiceBroken(quic, key_);

  const base::ListValue dump = properties_.GetAlternativeServiceInfoAsValue();
  // One server was set, so there is one entry, and both of its services are listed under it, the
  // broken one included.
  ASSERT_EQ(1u, dump.size());
  const base::DictValue& entry = base::ValueGetDict(*dump.begin());
  EXPECT_EQ("https://a.test", *base::DictFindString(entry, "server"));
  EXPECT_TRUE(base::DictFindString(entry, "network_anonymization_key"));
  const base::ListValue* texts = base::DictFindList(entry, "alternative_service");
  ASSERT_TRUE(texts);
  ASSERT_EQ(2u, texts->size());
  auto text = texts->begin();
  const std::string h2 = base::ValueGetString(*text);
  const std::string broken = base::ValueGetString(*++text);
  // The dump shows the service as stored: the host before ":444" is empty because it is filled in
  // on lookup, not in the map.
  EXPECT_EQ(0u, h2.find("h2 :444, expires ")) << h2;
  EXPECT_EQ(std::string::npos, h2.find("broken")) << h2;
  EXPECT_EQ(0u, broken.find("quic b.test:443, expires ")) << broken;
  EXPECT_NE(std::string::npos, broken.find(" (broken until ")) << broken;

  // The first broken period is five minutes.
  env_.FastForwardBy(base::TimeDelta::FromMinutes(6));
  EXPECT_FALSE(properties_.IsAlternativeServiceBroken(quic, key_));
  const AlternativeServiceInfoVector left =
      properties_.GetAlternativeServiceInfos(server, key_);
  // A server's own broken alternative would still be returned while marked, so its absence here
  // shows that it was removed when the mark expired. The h2 service has nearly a day left and
  // stays.
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(NextProto::kProtoHTTP2, left[0].protocol());
  EXPECT_EQ(444, left[0].alternative_service().port);
}

// What the stored form leaves out: HTTP/2 support known to be absent, the
// alternatives of all but the most recent server of a canonical suffix,
// empty hosts, and broken-until times past the 200 earliest.
TEST_F(HttpServerPropertiesTest, StoredFormLeavesOutWhatItNeedNotKeep) {
  FakePrefDelegate::State only_false;
  {
    auto properties = MakeWithStore(&only_false);
    properties->SetSupportsSpdy(Server("https", "no.example", 443), key_, false);
  }
  // Setting false queues no write by itself, so the dictionary found here comes from the
  // destructor, which writes even when no change is pending.
  ASSERT_TRUE(only_false.stored);
  EXPECT_EQ(5, DictFindInt(*only_false.stored, "version"));
  ASSERT_TRUE(DictFindList(*only_false.stored, "servers"));
  EXPECT_TRUE(DictFindList(*only_false.stored, "servers")->empty());
  // "version" and "servers" and nothing more: sections with nothing in them are left out, while
  // "servers" is written even when empty.
  EXPECT_EQ(2, std::distance(only_false.stored->begin(),
                             only_false.stored->end()));

  FakePrefDelegate::State state;
  {
    auto properties = MakeWithStore(&state);
    const auto older = Server("https", "a.zivezi-cdn.example", 443);
    const auto newer = Server("https", "b.zivezi-cdn.example", 443);
    properties->SetAlternativeServices(older, key_, {H2("", 444)});
    // Gives the older server something else worth storing. Without it, leaving out its
    // alternatives would leave no entry in which to check for their absence.
    properties->SetSupportsSpdy(older, key_, true);
    properties->SetAlternativeServices(newer, key_, {H2("", 445)});
    // Setting looked the older server up through the suffix, which made it
    // the more recent; a read of the newer one makes that the more recent.
    properties->GetAlternativeServiceInfos(newer, key_);
    // Ports 1000 to 1249 make 250 different services, 50 more than the limit on stored
    // broken-until times.
    for (int i = 0; i < 250; ++i) {
      properties->MarkAlternativeServiceBroken(
          AlternativeService(NextProto::kProtoQUIC, "q.example",
                             static_cast<uint16_t>(1000 + i)),
          key_);
    }
  }
  ASSERT_TRUE(state.stored);
  const base::ListValue* servers = DictFindList(*state.stored, "servers");
  ASSERT_TRUE(servers);
  ASSERT_EQ(2u, servers->size());
  for (const base::Value& value : *servers) {
    const base::DictValue& server = base::ValueGetDict(value);
    const std::string name = *DictFindString(server, "server");
    const base::ListValue* alternatives =
        DictFindList(server, "alternative_service");
    if (name == "https://b.zivezi-cdn.example") {
      ASSERT_TRUE(alternatives);
      const base::DictValue& service =
          base::ValueGetDict(*alternatives->begin());
      EXPECT_EQ(445, DictFindInt(service, "port"));
      EXPECT_FALSE(DictFindString(service, "host")) << "empty host left out";
    } else {
      EXPECT_EQ("https://a.zivezi-cdn.example", name);
      EXPECT_FALSE(alternatives) << "only the most recent of a suffix";
      EXPECT_EQ(true, DictFindBool(server, "supports_spdy"));
    }
  }
  const base::ListValue* broken =
      DictFindList(*state.stored, "broken_alternative_services");
  ASSERT_TRUE(broken);
  // An entry can be stored without "broken_until", so the entries that have it are counted one by
  // one instead of trusting the length of the list.
  int with_until = 0;
  for (const base::Value& value : *broken) {
    if (DictFindString(base::ValueGetDict(value), "broken_until")) ++with_until;
  }
  // Equals HttpServerPropertiesManager::kMaxBrokenUntilWritten; the two have to change together.
  EXPECT_EQ(200, with_until);
}

// The hints come from the feature's parameters only while it is on.
TEST_F(HttpServerPropertiesTest, QuicHintsFromTheFeature) {
  // Read before the feature is switched on, to check that the default gives no hints.
  EXPECT_TRUE(QuicHintParams::FromFeature().quic_hints.empty())
      << "off by default";
  base::ScopedFeatureStateForTesting on("ConfigureQuicHints", true);
  base::ScopedFeatureParamsForTesting hints(
      kConfigureQuicHints,
      {{"quic_hints", "h.example,443,8443"},
       {"wildcard_quic_hints", ".w.example,443,9443"}});
  const QuicHintParams params = QuicHintParams::FromFeature();
  EXPECT_EQ("h.example,443,8443", params.quic_hints);
  EXPECT_EQ(".w.example,443,9443", params.wildcard_quic_hints);
  // The hints are handed over at construction, so a new instance is needed: the fixture's
  // properties_ was made before the feature was on.
  HttpServerProperties hinted(nullptr, nullptr, env_.GetMockTickClock(),
                              env_.GetMockClock(), params);
  auto infos =
      hinted.GetAlternativeServiceInfos(Server("https", "h.example", 443), key_);
  ASSERT_EQ(1u, infos.size());
  EXPECT_EQ("quic h.example:8443", infos[0].alternative_service().ToString());
}

}  // namespace
}  // namespace net
