// The network context's removal and session rows over a real
// "NetworkContext" pipe, on the server's own request context: the host
// cache, the HTTP authentication cache (with an nginx keep-alive peer on
// 127.0.0.1 to see which connections survive), learned transport security
// and the clear-data filters.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/public/bindings/connection_change_observer_client.lumom.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_auth_cache.h"
#include "net/base/proxy_chain.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_stream_factory.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"

namespace network {
namespace {

namespace fs = std::filesystem;

// nginx serving one small file with keep-alive connections, from a
// temporary configuration on a listener it inherits.
class KeepAliveNginx {
 public:
  // The listener is a member and already bound when this body runs, so its port can be written
  // into the configuration. An early return leaves the process invalid, which ok() reports; tests
  // must check ok() before they fetch.
  KeepAliveNginx() {
    char pattern[] = "/tmp/zv-nginx-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    // nginx's worker may run as another user: it must read the files.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    fs::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "page.txt") << "page\n";
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    // "daemon off" keeps nginx in the process that was launched, so that the destructor's
    // Terminate reaches it. The pid file and the temporary paths all point into the test's own
    // directory, so nginx needs no write access to its installed default paths.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n  }\n}\n";
    // Closing flushes the text to disk; nginx could otherwise start on a partly written
    // configuration.
    conf.close();
    base::LaunchOptions options;
    // The listener becomes descriptor 3 in the child, and the NGINX variable names that number as
    // an inherited socket. nginx matches it to the listen address in the configuration and does
    // not bind the port again, which would fail while the test holds it.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~KeepAliveNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    // The overload with an error code does not throw on a failed removal, which matters inside a
    // destructor.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // Tells that a listener exists and that the process was launched. It does not show that nginx is
  // already answering; since the listening socket exists before the launch, an early connection
  // waits in its queue.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  net::test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

class NetworkContextRemovalTest : public NetworkContextOverServerStackTest {
 protected:
  // One GET straight on the request context; whether it went over a
  // connection an earlier request left open.
  bool FetchReusesConnection(const std::string& url) {
    // Declared before the request, so it is destroyed after it and the request never points at a
    // dead delegate.
    net::test::TestDelegate delegate;
    auto request = FetchWithin10Seconds(request_context(), url, &delegate);
    EXPECT_TRUE(delegate.done()) << "no answer from nginx within 10 s";
    EXPECT_EQ(delegate.body, "page\n");
    // Tells the two cases apart: false means this load had to open a connection, true means it
    // took one from the pool. The tests use it as their probe for whether connections were closed.
    return request->load_timing().socket_reused;
  }

  // The cache of the same session that the pipe's calls act on, so a test can look at the effect
  // directly.
  net::HttpAuthCache* auth_cache() {
    return request_context()->http_network_session()->http_auth_cache();
  }

  // Builds a Basic challenge whose realm, scheme and path are fixed; only the target and whether
  // it is a proxy vary between tests.
  lumom::AuthChallengeRecord Challenge(bool is_proxy, const std::string& host,
                                       uint16_t port) {
    lumom::AuthChallengeRecord challenge;
    challenge.is_proxy = is_proxy;
    challenge.challenger = {"http", host, port};
    challenge.scheme = "basic";
    challenge.realm = "realm";
    challenge.challenge = "Basic realm=\"realm\"";
    challenge.path = "/";
    return challenge;
  }

  // Sends the entry over the pipe and waits for the reply, so the cache can be inspected as soon
  // as this returns. The reply comes even when nothing was added, so it is no proof of an entry.
  void AddAuthEntry(const lumom::AuthChallengeRecord& challenge) {
    lumom::AuthCredentialsRecord credentials;
    credentials.username.units = {'u'};
    credentials.password.units = {'p'};
    bool added = false;
    (*remote_)->AddAuthCacheEntry(
        challenge, lumom::EmptyKeyMarker{}, credentials,
        base::BindSingleUse([](bool* added) { *added = true; }, &added));
    SettleUntil(added);
  }

  // The range runs from the null time to the largest one, so the filter alone decides what is
  // removed.
  void ClearAuth(std::optional<lumom::ClearDataFilter> filter) {
    bool cleared = false;
    (*remote_)->ClearHttpAuthCache(
        WallTimeToRecord(base::WallTime()),
        WallTimeToRecord(base::WallTime::Max()), filter,
        base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
    SettleUntil(cleared);
  }
};

// Type 0 selects the listed domains for removal, type 1 selects everything except them. For the
// same list, {"other.test"}, type 0 removes that host and type 1 keeps it.
lumom::ClearDataFilter Filter(int32_t type, std::vector<std::string> domains) {
  lumom::ClearDataFilter filter;
  filter.type = type;
  filter.domains = std::move(domains);
  return filter;
}

TEST_F(NetworkContextRemovalTest, ClearHostCacheComparesWholeHostNames) {
  net::HostCache* cache = request_context()->host_resolver()->GetHostCache();
  ASSERT_TRUE(cache);
  // One fixed time serves for storing and for looking up, so the five-minute entries cannot expire
  // however slowly the test runs.
  const base::MonotonicTime now = base::MonotonicNow();
  auto key = [](const char* host) {
    return net::HostCache::Key(std::string(host),
                               net::DnsQueryType::UNSPECIFIED, 0,
                               net::HostResolverSource::kAny,
                               net::NetworkAnonymizationKey());
  };
  // A failed lookup is enough as content, because the test asks only which keys are present.
  const net::HostCache::Entry entry(net::ERR_NAME_NOT_RESOLVED,
                                    net::HostCacheEntrySource::kDns);
  for (const char* host : {"example.test", "sub.example.test", "other.test"})
    cache->Set(key(host), entry, now, base::TimeDelta::FromMinutes(5));

  auto clear = [&](std::optional<lumom::ClearDataFilter> filter) {
    bool cleared = false;
    (*remote_)->ClearHostCache(
        filter,
        base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
    SettleUntil(cleared);
  };
  // Host names are compared whole: "example.test" goes, while "sub.example.test" stays although it
  // ends in the same text.
  clear(Filter(0, {"example.test"}));
  EXPECT_FALSE(cache->Lookup(key("example.test"), now));
  EXPECT_TRUE(cache->Lookup(key("sub.example.test"), now));
  EXPECT_TRUE(cache->Lookup(key("other.test"), now));
  // Type 1 keeps the listed hosts and removes the rest.
  cache->Set(key("example.test"), entry, now, base::TimeDelta::FromMinutes(5));
  clear(Filter(1, {"other.test"}));
  EXPECT_FALSE(cache->Lookup(key("example.test"), now));
  EXPECT_FALSE(cache->Lookup(key("sub.example.test"), now));
  EXPECT_TRUE(cache->Lookup(key("other.test"), now));
  // Type 0 with empty lists removes nothing; no filter removes everything.
  clear(Filter(0, {}));
  EXPECT_TRUE(cache->Lookup(key("other.test"), now));
  clear(std::nullopt);
  // Counts the stored entries instead of looking up known keys, so a leftover under another key
  // would show as well.
  EXPECT_EQ(cache->entries().size(), 0u);
}

TEST_F(NetworkContextRemovalTest,
       ClearHttpAuthCacheClosesConnectionsOnlyWhenItRemovedSomething) {
  // The test infers closed connections from reuse: a load that has to open a new connection after
  // a clear shows that the idle one is gone.
  KeepAliveNginx server;
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("/page.txt");
  // The first load opens the connection and the second finds it in the pool. This baseline is
  // needed, or a later false could come from a server that does not keep connections alive.
  EXPECT_FALSE(FetchReusesConnection(url));
  EXPECT_TRUE(FetchReusesConnection(url));

  // An empty cache: nothing removed, the idle connection stays.
  ClearAuth(std::nullopt);
  EXPECT_TRUE(FetchReusesConnection(url));

  // A proxy entry the filter does not select stays, and so does the
  // connection.
  AddAuthEntry(Challenge(/*is_proxy=*/true, "127.0.0.1", 3128));
  // Confirms that the entry really was added; otherwise the unchanged size after the next clear
  // would prove nothing.
  EXPECT_EQ(auth_cache()->size(), 1u);
  ClearAuth(Filter(0, {"other.test"}));
  EXPECT_EQ(auth_cache()->size(), 1u);
  EXPECT_TRUE(FetchReusesConnection(url));

  // Selected through its host text (an IP address has no registrable
  // domain): removed, and every connection is closed.
  ClearAuth(Filter(0, {"127.0.0.1"}));
  EXPECT_EQ(auth_cache()->size(), 0u);
  // The server itself still keeps connections open, so the new connection here comes from the
  // clear.
  EXPECT_FALSE(FetchReusesConnection(url));
}

TEST_F(NetworkContextRemovalTest, AuthCacheEntriesCarryTheirTargetAndScheme) {
  AddAuthEntry(Challenge(/*is_proxy=*/true, "proxy.test", 3128));
  AddAuthEntry(Challenge(/*is_proxy=*/false, "server.test", 80));
  // The lookup key has to match scheme, host and port of the challenge, 3128 for the proxy entry
  // and 80 for the server entry.
  const url::SchemeHostPortTuple proxy("http", "proxy.test", 3128,
                                       url::SchemeHostPortTuple::kCheckCanonicalization);
  const url::SchemeHostPortTuple server("http", "server.test", 80,
                                        url::SchemeHostPortTuple::kCheckCanonicalization);
  net::HttpAuthCache::Entry* entry =
      auth_cache()->Lookup(proxy, net::AuthTarget::kProxy, "realm",
                           net::AuthScheme::kBasic, net::NetworkAnonymizationKey());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->credentials().username, u"u");
  EXPECT_EQ(entry->credentials().password, u"p");
  // The same host, realm and scheme under the server target finds nothing: the target is part of
  // what identifies an entry, so proxy credentials are not offered to a server.
  EXPECT_FALSE(auth_cache()->Lookup(proxy, net::AuthTarget::kServer, "realm",
                                    net::AuthScheme::kBasic,
                                    net::NetworkAnonymizationKey()));
  EXPECT_TRUE(auth_cache()->Lookup(server, net::AuthTarget::kServer, "realm",
                                   net::AuthScheme::kBasic,
                                   net::NetworkAnonymizationKey()));
  // A scheme this program does not know adds nothing, and still replies.
  lumom::AuthChallengeRecord unknown = Challenge(false, "other.test", 80);
  // Scheme names are matched with their case: "basic" is known, "Basic" is not. The size below
  // therefore stays at the two entries added before.
  unknown.scheme = "Basic";
  AddAuthEntry(unknown);
  EXPECT_EQ(auth_cache()->size(), 2u);
}

TEST_F(NetworkContextRemovalTest, CloseIdleAndAllConnectionsDropPooledSockets) {
  KeepAliveNginx server;
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("/page.txt");
  for (bool idle : {true, false}) {
    SCOPED_TRACE(idle ? "idle" : "all");
    // The result is ignored because it differs by round: the first round starts without a
    // connection, the second finds the one that the last load of the first round left open. Either
    // way one idle connection exists afterwards.
    FetchReusesConnection(url);
    EXPECT_TRUE(FetchReusesConnection(url));
    bool closed = false;
    // Made anew in each round, since the closure can be run only once and is moved into one of the
    // two calls.
    auto done = base::BindSingleUse([](bool* closed) { *closed = true; }, &closed);
    if (idle) {
      (*remote_)->CloseIdleConnections(std::move(done));
    } else {
      (*remote_)->CloseAllConnections(std::move(done));
    }
    SettleUntil(closed);
    EXPECT_FALSE(FetchReusesConnection(url));
  }
}

// A histogram that was never recorded to does not exist yet and counts as 0. The counts belong to
// the whole process, so tests compare a value from before with one from after instead of expecting
// absolute numbers.
int Samples(const char* name, int value) {
  base::HistogramBase* histogram =
      base::StatisticsRecorder::Find(base::Md5NameHash(name));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

int UpgradeSamples(int value) {
  return Samples("Net.PreconnectHSTSUpgradesUrl", value);
}

TEST_F(NetworkContextRemovalTest, PreconnectOpensAConnectionTheNextLoadUses) {
  KeepAliveNginx server;
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("/page.txt");
  // PreconnectSockets has no reply, so a second call that has one follows on the same pipe.
  // Messages of one pipe are handled in order, so that reply shows that the preconnect call has
  // been handled, though its connection may still be under way.
  auto preconnect = [&](uint32_t streams, const std::string& to,
                        uint32_t credentials_mode, uint32_t annotation = 0) {
    (*remote_)->PreconnectSockets(streams, {to}, credentials_mode,
                                  lumom::EmptyKeyMarker{}, std::nullopt,
                                  {annotation}, std::nullopt,
                                  lumo::PendingRemoteHandle());
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  };
  // Nothing opened for zero streams or for same-origin credentials, but
  // the URL's upgrade is recorded either way.
  const int not_upgraded = UpgradeSamples(2);
  // Sample 2 is kNotUpgraded. The two calls, one with zero streams and one with credentials mode
  // 1, each add a sample, which gives the difference of 2 checked below.
  preconnect(0, url, 2);
  preconnect(1, url, 1);
  EXPECT_EQ(UpgradeSamples(2), not_upgraded + 2);
  EXPECT_FALSE(FetchReusesConnection(url));
  // The load just made left an idle connection of its own. It has to go first, or the wait for the
  // preconnect's connection would end at once on the wrong one.
  bool closed = false;
  (*remote_)->CloseAllConnections(
      base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
  SettleUntil(closed);

  // The stream factory records the connection it made under the caller's
  // traffic annotation.
  constexpr uint32_t kAnnotation = 4242;
  const int annotated =
      Samples("Net.SessionCreate.Spdy.TrafficAnnotation", kAnnotation);
  preconnect(1, url, 2, kAnnotation);
  // The preconnect finishes on its own: wait (up to 10 s) for its idle
  // connection, which the load then uses.
  net::ClientSocketPool* pool =
      request_context()->http_network_session()->GetSocketPool(
          net::SocketPoolType::kNormal, net::ProxyChain::Direct());
  // Polls at most 1000 times with 10 ms between looks. Each turn runs the message loop, without
  // which the connection could not make progress on this thread.
  for (int i = 0; i < 1000 && pool->IdleSocketCount() == 0; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
    loop.Run();
  }
  EXPECT_EQ(pool->IdleSocketCount(), 1u);
  // The job records its outcome as it ends.
  net::HttpStreamFactory* factory =
      request_context()->http_network_session()->http_stream_factory();
  // The idle socket can appear before its job has ended, so the annotation sample is read only
  // after no job controller is left.
  for (int i = 0; i < 1000 && factory->num_job_controllers() != 0; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
    loop.Run();
  }
  EXPECT_EQ(Samples("Net.SessionCreate.Spdy.TrafficAnnotation", kAnnotation),
            annotated + 1);
  EXPECT_TRUE(FetchReusesConnection(url));

  // A learned HSTS host is preconnected over "https".
  request_context()->transport_security_state()->LearnHsts(
      "hsts.test", base::WallClockNow() + base::TimeDelta::FromDays(1), false);
  // Sample 3 is kUpgraded. From here on the method is called directly, since the URL it returns is
  // what matters and no connection to the named hosts is needed.
  const int upgraded = UpgradeSamples(3);
  EXPECT_EQ(context_->UpgradePreconnectUrl(url::CanonicalURL("http://hsts.test/a"))
                .spec(),
            "https://hsts.test/a");
  EXPECT_EQ(UpgradeSamples(3), upgraded + 1);
  // Sample 0 is kNotHttp: a URL that is already "https" comes back unchanged but is still counted.
  const int not_http = UpgradeSamples(0);
  EXPECT_EQ(context_->UpgradePreconnectUrl(url::CanonicalURL("https://x.test/"))
                .spec(),
            "https://x.test/");
  EXPECT_EQ(UpgradeSamples(0), not_http + 1);
}

class NotedConnectionChanges : public lumom::ConnectionChangeObserverClient {
 public:
  // Each kind of call leaves its own word, so comparing the whole list also catches an unexpected
  // flag or event and a failure reported twice.
  void ReportFlag(bool) override { calls.push_back("flag"); }
  void ReportEvent(int32_t) override { calls.push_back("event"); }
  void ReportChange() override { calls.push_back("failed"); }
  std::vector<std::string> calls;
};

// A preconnect that cannot connect tells its client once, through the
// relay the context keeps for it, when connection keep-alive and error
// propagation are on; with keep-alive off the client hears nothing. A
// preconnect without a client makes no relay, and a relay goes with its
// client.
TEST_F(NetworkContextRemovalTest, AFailedPreconnectTellsItsClient) {
  // The listener obtains a free port and gives it up at the end of the inner scope. With nobody
  // listening there, a connection attempt is refused quickly instead of timing out.
  uint16_t closed_port = 0;
  {
    net::test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    closed_port = listener.port();
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  // As in the preconnect test above, a later call with a reply shows that the preconnect before it
  // has been handled.
  auto handled = [&] {
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  };
  // Stays in force for the whole test, while the keep-alive feature below is set anew for each
  // round.
  base::ScopedFeatureStateForTesting propagate(
      "EnableErrorCodePropagationForPreconnect", true);
  (*remote_)->PreconnectSockets(1, {url}, 2, lumom::EmptyKeyMarker{},
                                std::nullopt, {}, std::nullopt,
                                lumo::PendingRemoteHandle());
  handled();
  // The preconnect above passed an empty handle, so no relay may have been made for it.
  EXPECT_EQ(context_->connection_change_relay_count(), 0u);

  for (bool keep_alive : {true, false}) {
    SCOPED_TRACE(keep_alive);
    base::ScopedFeatureStateForTesting feature("ConnectionKeepAliveForHttp2",
                                               keep_alive);
    Pipe pipe;
    NotedConnectionChanges client;
    // The receiver holds our end of the pipe and passes incoming reports to the client; the other
    // end travels with the preconnect. The receiver is held by pointer so that the test can end it
    // before the round is over.
    auto receiver =
        std::make_unique<lumom::ConnectionChangeObserverClientReceiver>(
            &client, std::move(pipe.ours),
            base::GetCurrentSingleThreadTaskRunner());
    lumom::PreconnectOptionRecord options;
    options.first = 30;
    options.text = "ABCD";
    (*remote_)->PreconnectSockets(
        1, {url}, 2, lumom::EmptyKeyMarker{}, std::nullopt, {7}, options,
        lumo::PendingRemoteHandle(std::move(pipe.theirs), 0));
    handled();
    // The relay is made in both rounds: the keep-alive feature decides whether a failure is
    // reported, not whether the client is kept.
    EXPECT_EQ(context_->connection_change_relay_count(), 1u);
    // The refused connection ends the preconnect soon; wait up to 10 s.
    net::HttpStreamFactory* factory =
        request_context()->http_network_session()->http_stream_factory();
    // The refusal arrives on the message loop, so the loop has to run until the factory has no job
    // controller left.
    for (int i = 0; i < 1000 && factory->num_job_controllers() != 0; ++i) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
      loop.Run();
    }
    // The report still has to cross the pipe after the job has ended. This also gives a wrong
    // report time to arrive in the round that expects none.
    Settle();
    EXPECT_EQ(client.calls, keep_alive ? std::vector<std::string>{"failed"}
                                       : std::vector<std::string>{});
    // Destroying the receiver closes the client's end. The context hears of it through the pipe,
    // which is why the count is read only after another Settle.
    receiver.reset();
    Settle();
    EXPECT_EQ(context_->connection_change_relay_count(), 0u);
  }
}

TEST_F(NetworkContextRemovalTest, ClearNetworkingHistoryForgetsLearnedHsts) {
  net::TransportSecurityState* security =
      request_context()->transport_security_state();
  ASSERT_TRUE(security);
  security->LearnHsts("example.test",
                      base::WallClockNow() + base::TimeDelta::FromDays(1),
                      false);
  net::TransportSecurityState::HstsEntry found;
  // Shows that the host was learned before the clear, so that the failed lookup at the end can
  // only be due to the clear.
  ASSERT_TRUE(security->LookupLearnedHsts("example.test", &found));
  bool cleared = false;
  (*remote_)->ClearNetworkingHistory(
      WallTimeToRecord(base::WallTime()), WallTimeToRecord(base::WallTime::Max()),
      base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
  // The reply comes after the barrier's last step, so the learned data is already gone when the
  // wait ends.
  SettleUntil(cleared);
  EXPECT_FALSE(security->LookupLearnedHsts("example.test", &found));
}

// Keeps the size of each dictionary it is handed.
class SizeRecordingPrefsDelegate : public NetworkQualityPrefsDelegate {
 public:
  // The vector is only pointed to, so it stays readable after the delegate has been handed to the
  // holder.
  explicit SizeRecordingPrefsDelegate(std::vector<size_t>* sizes)
      : sizes_(sizes) {}
  void SetDictionaryValue(const base::DictValue& value) override {
    sizes_->push_back(base::DictSize(value));
  }

 private:
  std::vector<size_t>* const sizes_;
};

// The sample value is the number of preferences found at the time of clearing, so each size has
// its own count.
int PrefsSizeSamples(int value) {
  base::HistogramBase* histogram = base::StatisticsRecorder::Find(
      base::Md5NameHash("NQE.PrefsSizeOnClearing"));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

TEST_F(NetworkContextRemovalTest, ClearNetworkingHistoryEmptiesTheQualityPrefs) {
  std::vector<size_t> handed;
  auto holder = std::make_unique<NetworkQualityPrefsHolder>(
      std::make_unique<SizeRecordingPrefsDelegate>(&handed));
  // The context takes the holder over further down; this pointer keeps the preferences reachable
  // for the checks after that.
  NetworkQualityPrefsHolder* prefs = holder.get();
  for (int i = 0; i < 3; ++i) {
    // The three network names differ (wifi-0 to wifi-2), so each call adds an entry instead of
    // replacing the previous one.
    prefs->manager().OnCachedQualityChanged(
        net::nqe::NetworkID{2, "wifi-" + std::to_string(i), -50},
        CachedNetworkQuality{net::EffectiveConnectionType::k3G});
  }
  context_->SetNetworkQualityPrefsHolder(std::move(holder));
  const int three = PrefsSizeSamples(3);
  bool cleared = false;
  (*remote_)->ClearNetworkingHistory(
      WallTimeToRecord(base::WallTime()), WallTimeToRecord(base::WallTime::Max()),
      base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
  SettleUntil(cleared);
  // Three entries were present when the clear began, so the sample with value 3 goes up by one. A
  // size taken after the clearing would have been recorded as 0.
  EXPECT_EQ(PrefsSizeSamples(3), three + 1);
  EXPECT_EQ(base::DictSize(prefs->manager().prefs()), 0u);
  // The delegate gets the whole dictionary on each change: sizes 1, 2 and 3 as the networks are
  // added, then 0 from the clear, so the stored copy is emptied too.
  EXPECT_EQ(handed, (std::vector<size_t>{1, 2, 3, 0}));
}

TEST_F(NetworkContextRemovalTest, RowsWithoutTheirServiceReplyAtOnce) {
  // The server's context has no reporting or error-logging service.
  ASSERT_FALSE(request_context()->reporting_service());
  ASSERT_FALSE(request_context()->network_error_logging_service());
  int replies = 0;
  // Each call needs a closure of its own, because a single-use closure can answer only one of the
  // three rows.
  auto count = [&replies] {
    return base::BindSingleUse([](int* replies) { ++*replies; }, &replies);
  };
  (*remote_)->ClearReportingReports(Filter(1, {}), count());
  (*remote_)->ClearReportingClients(std::nullopt, count());
  (*remote_)->ClearNetworkErrorLogging(Filter(0, {"a.test"}), count());
  // The bound of 100 rounds turns a missing reply into a failed check below instead of a test that
  // never ends.
  for (int i = 0; i < 100 && replies < 3; ++i) Settle();
  EXPECT_EQ(replies, 3);
}

}  // namespace
}  // namespace network
