// The network transaction through the proxy resolution service: manual
// rules list a closed loopback port, then squid started from a temporary
// configuration; nginx is the origin. The bad-proxy table runs on a clock
// the test moves.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/string_split.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_client_context.h"

namespace net {
namespace {

using test::LoopbackPeer;
using test::ReadOrEmpty;
using test::TestCompletionCallback;

// Each test starts nginx and squid, builds a proxy service from a fixed proxy list, gives it to a
// session environment and sends GETs through a network layer on that session. Between them the
// tests check the response, squid's access log, the fallback entries of the net log, the bad-proxy
// table, the remembered client certificates and the connected callback. The proxy service takes
// its time from the settable clock, while waits for squid's log use the real one. StartSquid has
// to run before squid_.port() goes into a proxy list. The clock, the service and the environment
// are declared in that order because each is handed to the next as a raw pointer.
class SettableClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override {
    return base::MonotonicTime::FromMicroseconds(now_us_.load());
  }
  void Advance(base::TimeDelta delta) {
    now_us_.fetch_add(delta.InMicroseconds());
  }

 private:
  // Starts at the real monotonic time and then moves only through Advance. Between two calls Now()
  // keeps returning the same value, so a test can compare expiry times for exact equality.
  std::atomic<int64_t> now_us_{base::MonotonicNow().ToMicroseconds()};
};

// The chains the road fell back from, in order.
class FallbackRecorder : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type != NetLogEventType::PROXY_LIST_FALLBACK) return;
    const std::string* chain = base::DictFindString(entry.params, "bad_proxy_chain");
    // An entry without the parameter is still recorded, as "?", so it counts as a fallback and
    // then fails the comparison with the expected chain.
    chains.push_back(chain ? *chain : "?");
  }
  std::vector<std::string> chains;
};

ProxyChain HttpProxy(uint16_t port) {
  return ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Http,
                                   HostAndPort("127.0.0.1", port))});
}

// A fixed list of two proxies tried in order, used for loopback
// destinations too.
ProxyConfig FallbackConfig(const ProxyChain& first, const ProxyChain& second) {
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  config.manual_rules.single_list.AddProxyChain(first);
  config.manual_rules.single_list.AddProxyChain(second);
  config.manual_rules.bypass_list.ParseFromString(
      BypassRuleList::SubtractImplicitRulesText());
  return config;
}

// A proxy service answering from `config` alone, on `clock`.
std::unique_ptr<ConfiguredProxyResolutionService> FixedProxyService(
    const ProxyConfig& config, SettableClock* clock) {
  // The configuration holds manual rules only, so there is no script to run and no resolver is
  // needed. The clock stays the caller's and must outlive the service.
  return std::make_unique<ConfiguredProxyResolutionService>(
      std::make_unique<FixedProxyConfigService>(
          AnnotatedProxyConfig(config, /*traffic_annotation=*/1)),
      std::make_unique<NullResolverFactory>(), /*host_resolver=*/nullptr,
      /*net_log=*/nullptr, /*quick_check_on=*/false,
      /*reload_script_after_failure=*/false, clock);
}

class HttpNetworkTransactionProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    // squid run by root writes its logs as its own unprivileged user.
    if (geteuid() == 0) chmod(dir_.GetPath().value().c_str(), 0777);
  }

  base::FilePath Path(const std::string& name) const {
    return dir_.GetPath().Append(name);
  }

  // The assertion on the program's path returns from this function only, so callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void StartSquid() {
    const std::string squid = test::FindProgram("squid");
    ASSERT_FALSE(squid.empty()) << "squid is not installed";
    // The port is known only inside the lambda, so the configuration is written there, just before
    // the command line that names it is returned.
    squid_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string dir = dir_.GetPath().value();
          // The log format yields lines such as "GET <url> 200": method, URL and the status sent
          // to the client. WaitForGetLines and the comparison in the fallback test depend on that
          // shape. Caching is denied so that a repeated fetch of the same URL goes on to nginx
          // instead of being answered by squid.
          const std::string conf =
              "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
              "pid_filename " + dir + "/squid.pid\n" +
              "cache_log " + dir + "/cache.log\n" +
              "logformat fetch %rm %ru %>Hs\n" +
              "access_log stdio:" + dir + "/access.log fetch\n" +
              "coredump_dir " + dir + "\n" +
              "cache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
              "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n"
              "http_access allow all\n";
          // EXPECT, because a fatal assertion returns void and would not compile in a lambda that
          // returns a vector.
          EXPECT_TRUE(base::WriteFile(Path("squid.conf"), conf));
          chmod(Path("squid.conf").value().c_str(), 0644);
          // -N keeps squid in the foreground, so the process started here is the one that serves,
          // not a parent that forks and exits.
          return std::vector<std::string>{squid, "-N", "-f",
                                          Path("squid.conf").value()};
        },
        Path("squid.out"));
  }

  // squid's GET lines once there are `count`, waiting at most 20 s (it
  // logs a request when it ends).
  std::vector<std::string> WaitForGetLines(size_t count) const {
    // The real clock is needed here: a SettableClock stands still during the loop, and the
    // deadline would never come.
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    std::vector<std::string> lines;
    while (base::MonotonicNow() < deadline) {
      // The whole log is read again on each pass, so lines from the pass before would otherwise be
      // counted twice.
      lines.clear();
      for (std::string& line : base::SplitText(
               ReadOrEmpty(Path("access.log")), "\n",
               base::WhitespaceHandling::kTrimWhitespace,
               base::SplitResultMode::kDropEmpty)) {
        if (line.rfind("GET ", 0) == 0) lines.push_back(line);
      }
      if (lines.size() >= count) break;
      usleep(10 * 1000);
    }
    // After the deadline this returns the lines found so far, which may be fewer than `count`; the
    // caller has to check the size.
    return lines;
  }

  // The status, or the error, of a GET read to its end.
  int Fetch(HttpNetworkLayer& layer, NetLog* net_log, const std::string& url,
            std::string* body) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    int rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(net_log, NetLogSourceType::URL_REQUEST)));
    // Net errors are negative and HTTP statuses positive, so one int can carry either. A response
    // without headers gives 0.
    if (rv != OK) return rv;
    const HttpResponseInfo* response = trans->ResponseInfo();
    const int status =
        response->headers ? response->headers->response_code() : 0;
    auto buf = SizedNetBuffer::Create(4096);
    // Read gives a positive byte count, 0 at the end of the body or a negative error. Reading to
    // the end also lets squid finish the request and log it. Data is appended, so the caller
    // passes an empty string, and after a read error it holds the part that had arrived.
    for (;;) {
      rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      if (rv < 0) return rv;
      if (rv == 0) return status;
      body->append(buf->data(), rv);
    }
  }

  // Declared first and so destroyed last, after the other members of the fixture.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::ScopedTempDir dir_;
  // Declared after dir_, so it is destroyed before the directory that holds squid's configuration
  // and logs.
  LoopbackPeer squid_;
};

TEST_F(HttpNetworkTransactionProxyTest,
       ClosedProxyFallsBackToSquidAndIsBadForFiveMinutes) {
  test::NginxHttpServer origin;
  ASSERT_TRUE(origin.ok());
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  // Nothing listens on this port, so the connection is refused at once and the fallback needs no
  // timeout.
  const uint16_t closed_port = test::UnusedLoopbackPort();
  const ProxyChain closed = HttpProxy(closed_port);
  const ProxyChain squid = HttpProxy(squid_.port());

  SettableClock clock;
  std::unique_ptr<ConfiguredProxyResolutionService> service =
      FixedProxyService(FallbackConfig(closed, squid), &clock);
  test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                               nullptr, service.get());
  HttpNetworkLayer layer(env.session());
  FallbackRecorder fallbacks;
  env.net_log()->AddObserver(&fallbacks, NetLogCaptureMode::kDefault);
  const std::string url = origin.Url("/index.txt");

  struct Step {
    const char* what;
    base::TimeDelta advance;
    // A running total over all steps, not the number of fallbacks in this step.
    size_t fallbacks_after;
  };
  // With the first failure at time T, the closed proxy is bad until T+300 s. The third step
  // fetches at exactly T+300 and still skips it, so the limit itself belongs to the bad period.
  // The fourth fetches at T+301, tries it, fails again and raises the total to 2.
  const Step steps[] = {
      {"first fetch falls back", base::TimeDelta(), 1},
      {"second fetch goes straight to squid", base::TimeDelta(), 1},
      {"still bad at the 300 s mark", ProxyDecision::kBadProxyTime, 1},
      {"after 300 s the closed one is tried again",
       base::TimeDelta::FromSeconds(1), 2},
  };
  base::MonotonicTime first_bad_until;
  size_t fetches = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.Advance(step.advance);
    std::string body;
    EXPECT_EQ(200, Fetch(layer, env.net_log(), url, &body));
    EXPECT_EQ("hello from nginx\n", body);
    ++fetches;
    EXPECT_EQ(step.fallbacks_after, fallbacks.chains.size());
    for (const std::string& chain : fallbacks.chains) {
      EXPECT_EQ(closed.ToDebugString(), chain);
    }
    // Every fetch reached nginx through squid.
    std::vector<std::string> lines = WaitForGetLines(fetches);
    // Equality also catches an extra request through squid, which a mere minimum would let pass.
    ASSERT_EQ(fetches, lines.size()) << ReadOrEmpty(Path("access.log"));
    EXPECT_EQ("GET " + url + " 200", lines.back());
    // Only the closed proxy is bad, for 300 s from its last failure.
    const BadProxyTable& bad = service->BadProxies();
    ASSERT_EQ(1u, bad.size());
    ASSERT_EQ(1u, bad.count(closed));
    EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED, bad.at(closed).net_error);
    // Only the first step can compare with the current clock. At the third step the clock reads
    // T+300 s while the entry still says T+300, not T+600, because a skipped proxy is not marked
    // again.
    if (first_bad_until.IsNull()) {
      first_bad_until = bad.at(closed).bad_until;
      EXPECT_EQ(clock.Now() + ProxyDecision::kBadProxyTime, first_bad_until);
    }
  }
  // The second failure marked it bad again from the moved clock.
  EXPECT_EQ(clock.Now() + ProxyDecision::kBadProxyTime,
            service->BadProxies().at(closed).bad_until);
  // The recorder is declared after env and so destroyed before it; it has to leave the net log
  // first.
  env.net_log()->RemoveObserver(&fallbacks);
}

// A refused HTTPS proxy forgets the client certificate chosen for it
// before the request falls back to squid, so that the next try asks again.
TEST_F(HttpNetworkTransactionProxyTest, FallbackForgetsTheFailedProxysClientCertificate) {
  test::NginxHttpServer origin;
  ASSERT_TRUE(origin.ok());
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  const HostAndPort closed_host("127.0.0.1", test::UnusedLoopbackPort());
  // With an HTTPS proxy the TLS handshake is with the proxy itself, so the certificate decision is
  // stored under the proxy's host and port, not the origin's.
  const ProxyChain closed(
      {ProxyEndpoint(ProxyEndpointScheme::Https, closed_host)});
  SettableClock clock;
  std::unique_ptr<ConfiguredProxyResolutionService> service = FixedProxyService(
      FallbackConfig(closed, HttpProxy(squid_.port())), &clock);
  test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                               nullptr, service.get());
  SSLClientContext* tls = env.session()->ssl_client_context();
  // "No certificate" is a remembered decision too.
  tls->SetClientCertificate(closed_host, nullptr, nullptr);
  X509CertificateRef certificate;
  SSLPrivateKeyRef key;
  // Proves that the decision is stored and found, even with a null certificate. Without this check
  // the EXPECT_FALSE at the end would also pass if nothing had ever been remembered.
  ASSERT_TRUE(tls->GetClientCertificate(closed_host, &certificate, &key));
  HttpNetworkLayer layer(env.session());
  std::string body;
  EXPECT_EQ(200, Fetch(layer, env.net_log(), origin.Url("/index.txt"), &body));
  EXPECT_EQ("hello from nginx\n", body);
  EXPECT_FALSE(tls->GetClientCertificate(closed_host, &certificate, &key));
}

// The connected callback learns whether the peer it is shown is the server
// or a proxy: the address of a proxy says nothing of where the server is.
TEST_F(HttpNetworkTransactionProxyTest, ConnectedCallbackTellsAProxyFromTheServer) {
  test::NginxHttpServer origin;
  ASSERT_TRUE(origin.ok());
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  const std::string url = origin.Url("/index.txt");
  ProxyConfig through_squid;
  through_squid.manual_rules.type = ProxyRulesType::kSingleList;
  through_squid.manual_rules.single_list.AddProxyChain(HttpProxy(squid_.port()));
  through_squid.manual_rules.bypass_list.ParseFromString(
      BypassRuleList::SubtractImplicitRulesText());
  SettableClock clock;
  std::unique_ptr<ConfiguredProxyResolutionService> service =
      FixedProxyService(through_squid, &clock);
  struct Case {
    const char* name;
    ProxyResolutionService* proxies;
    TransportInfo::Type type;
    uint16_t peer_port;
  };
  const Case cases[] = {
      {"direct", nullptr, TransportInfo::Type::kDirect,
       HostAndPort::FromURL(url::CanonicalURL(url)).port()},
      {"through squid", service.get(), TransportInfo::Type::kProxied,
       squid_.port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so no connection or proxy setting carries over from the one
    // before.
    test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                                 nullptr, c.proxies);
    HttpNetworkLayer layer(env.session());
    std::vector<TransportInfo> seen;
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    // Returning OK lets the transaction go on at once, so the completion callback it is handed
    // stays unused. `seen` is declared before the transaction and outlives it, which the bound
    // pointer needs.
    trans->SetConnectedCallback(base::BindReusable(
        [](std::vector<TransportInfo>* seen, const TransportInfo& info,
           NetCompletionCallback) -> int {
          seen->push_back(info);
          return OK;
        },
        &seen));
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans->Start(
                      &request, callback.callback(), SourcedNetLog())));
    EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
    // One request on one connection reports one peer. The assertion also guards the seen[0]
    // accesses below.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(static_cast<int>(c.type), static_cast<int>(seen[0].type));
    EXPECT_EQ("127.0.0.1", seen[0].endpoint.ToStringWithoutPort());
    EXPECT_EQ(c.peer_port, seen[0].endpoint.port());
  }
}

}  // namespace
}  // namespace net
