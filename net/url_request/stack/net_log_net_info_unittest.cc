// The polled data of a network event log, from a request context that
// fetched a page from nginx over TLS and HTTP/2 and a file from gtlsserver
// over HTTP/3, with an HTTP cache, the Reporting service and Network Error
// Logging: every section is there and holds what the fetches left behind.

#include "net/url_request/stack/net_log_net_info.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json/json_reader.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/network/http_network_session.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/log/file_net_log_observer.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/quic_context.h"
#include "net/reporting/reporting_manager.h"
#include "net/ssl/ssl_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

bool IsEmptyDict(const base::DictValue& dict) {
  return dict.begin() == dict.end();
}

// nginx over TLS with HTTP/2 on a loopback listener the test owns. /page is
// cacheable, names an HTTP/3 alternative, and sets up Reporting and NEL.
class Http2Nginx {
 public:
  Http2Nginx()
      : dir_(fs::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
             ("nginx-net-info-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    const std::string report_to =
        R"({"group":"nel","max_age":86400,"endpoints":[{"url":")" +
        Url("/upload") + R"("}]})";
    const std::string nel =
        R"({"report_to":"nel","max_age":86400,"success_fraction":0.0})";
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << " ssl http2;\n"
         << "    ssl_certificate " << test::TlsTestFile("ec-leaf.pem") << ";\n"
         << "    ssl_certificate_key " << test::TlsTestFile("ec-leaf.key")
         << ";\n"
         << "    location = /page {\n"
         << "      add_header Cache-Control 'max-age=600';\n"
         << "      add_header Alt-Svc 'h3=\":" << listener_.port()
         << "\"; ma=600';\n"
         << "      add_header Report-To '" << report_to << "';\n"
         << "      add_header NEL '" << nel << "';\n"
         << "      return 200 \"page\\n\";\n    }\n"
         << "  }\n}\n";
    conf.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~Http2Nginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

class NetLogNetInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("NetLogNetInfoTest");
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
  }
  void TearDown() override {
    context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  static RequestContextBuilder& Basics(RequestContextBuilder& builder) {
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    return builder;
  }

  // Fetches `url` through the context; the response code, or -1.
  int Fetch(const std::string& url) {
    test::TestDelegate delegate;
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    base::OneShotTimer limit;
    limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10),
                loop.QuitClosure());
    request->Start();
    loop.Run();
    if (!delegate.done() || delegate.final_result != OK) return -1;
    alpn_ = request->http_response_info().alpn_negotiated_protocol;
    connection_ = request->connection_record();
    return request->GetResponseCode();
  }

  // Stops `observer` with the context's polled data and returns the whole
  // file it wrote, parsed.
  std::optional<base::Value> StopAndRead(FileNetLogObserver* observer) {
    base::RunLoop loop;
    observer->StopObserving(
        std::make_unique<base::Value>(
            base::ValueFromDict(NetLogNetInfo(context_.get()))),
        loop.QuitClosure());
    loop.Run();
    std::string text;
    if (!base::ReadFileToString(log_path(), &text)) return std::nullopt;
    return base::JsonReadValue(text, base::JSON_READ_STRICT);
  }

  base::FilePath log_path() const { return temp_.GetPath().Append("log.json"); }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::ScopedTempDir temp_;
  NetLog net_log_;
  std::unique_ptr<URLRequestContextImpl> context_;
  std::string alpn_;
  URLRequestConnectionRecord connection_;
};

// The response tells its user over which kind of session it came: the
// first fetch opens an HTTP/2 session, the second rides it, and both say
// the server took no early data; a cached answer says nothing.
TEST_F(NetLogNetInfoTest, TheConnectionRecordSaysWhetherTheSessionWasReused) {
  Http2Nginx server;
  ASSERT_TRUE(server.ok());
  RequestContextBuilder builder;
  Basics(builder);
  builder.set_cert_verifier(std::make_unique<FakeCertVerifier>(OK));
  HttpNetworkSessionParams params;
  params.enable_quic = false;
  builder.set_http_network_session_params(params);
  context_ = builder.BuildRequestContext();

  // Two URLs, so that the second is not served from the cache.
  ASSERT_EQ(Fetch(server.Url("/page?first")), 200);
  EXPECT_EQ(alpn_, "h2");
  EXPECT_EQ(connection_.session_source, std::optional<uint32_t>(0));
  EXPECT_EQ(connection_.early_data_accepted, std::optional<bool>(false));
  // One request at a time never waits for the session's stream limit.
  EXPECT_EQ(connection_.stream_limit_pending_delay,
            std::optional(base::TimeDelta()));
  ASSERT_EQ(Fetch(server.Url("/page?second")), 200);
  EXPECT_EQ(connection_.session_source, std::optional<uint32_t>(1));
  EXPECT_EQ(connection_.early_data_accepted, std::optional<bool>(false));
  EXPECT_EQ(connection_.stream_limit_pending_delay,
            std::optional(base::TimeDelta()));
  // A page the cache holds came over no connection of the request.
  ASSERT_EQ(Fetch(server.Url("/page?second")), 200);
  EXPECT_FALSE(connection_.session_source);
  EXPECT_FALSE(connection_.early_data_accepted);
  EXPECT_FALSE(connection_.stream_limit_pending_delay);
}

TEST_F(NetLogNetInfoTest, AnEventLogHoldsTheStateFetchesOverHttp2AndQuicLeftBehind) {
  Http2Nginx server;
  ASSERT_TRUE(server.ok());
  // quic.test is gtlsserver, reached over QUIC only.
  test::QuicTestCertificates quic_certs;
  ASSERT_TRUE(quic_certs.Make("quic.test"));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("a.txt"), "over h3\n"));
  test::GtlsServer quic_server;
  quic_server.Start(quic_certs, temp_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  auto quic_context = std::make_unique<QuicContext>();
  quic_context->params()->origins_to_force_quic_on.insert(
      HostAndPort("quic.test", 443));

  RequestContextBuilder builder;
  Basics(builder);
  RequestContextBuilder::HttpCacheParams cache;
  cache.type = 2;  // block files, which report their statistics
  cache.max_size = 1 << 20;
  cache.path = temp_.GetPath().Append("cache");
  builder.EnableHttpCache(cache);
  builder.set_cert_verifier(std::make_unique<FakeCertVerifier>(OK));
  builder.set_reporting_settings(ReportingSettings());
  builder.set_network_error_logging_enabled(true);
  builder.set_net_log(&net_log_);
  // With QUIC on, the page's HTTP/3 alternative is kept.
  HttpNetworkSessionParams params;
  params.enable_quic = true;
  builder.set_http_network_session_params(params);
  builder.set_quic_context(std::move(quic_context));
  builder.set_host_mapping_rules("MAP quic.test 127.0.0.1:" +
                                 std::to_string(quic_server.port()));
  context_ = builder.BuildRequestContext();

  base::File file(log_path(),
                  base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
  ASSERT_TRUE(base::FileIsValid(file));
  std::unique_ptr<FileNetLogObserver> observer =
      FileNetLogObserver::CreateUnbounded(
          std::move(file), NetLogCaptureMode::kDefault, nullptr);
  observer->StartObserving(&net_log_);

  ASSERT_EQ(200, Fetch(server.Url("/page")));
  EXPECT_EQ("h2", alpn_);
  ASSERT_EQ(200, Fetch("https://quic.test/a.txt"))
      << quic_server.Log().substr(0, 3000);
  EXPECT_EQ("h3", alpn_);
  // The only request on its session never waited for stream credit.
  EXPECT_EQ(connection_.stream_limit_pending_delay,
            std::optional(base::TimeDelta()));

  std::optional<base::Value> log = StopAndRead(observer.get());
  ASSERT_TRUE(log);
  const base::DictValue* whole = base::ValueGetIfDict(*log);
  ASSERT_TRUE(whole);
  const base::DictValue* info = base::DictFindDict(*whole, "polledData");
  ASSERT_TRUE(info) << "no polled data";

  // Proxies and host resolution.
  ASSERT_TRUE(base::DictFindDict(*info, "proxySettings"));
  ASSERT_TRUE(base::DictFindList(*info, "badProxies"));
  EXPECT_TRUE(base::DictFindDictByPath(*info, "hostResolverInfo.dns_config"));
  EXPECT_TRUE(base::DictFindDictByPath(*info, "hostResolverInfo.cache"));
  EXPECT_TRUE(base::DictFindList(*info, "dohProvidersDisabledDueToFeature"));

  // The HTTP/2 session the fetch opened, and what the session offers.
  const base::ListValue* spdy_sessions =
      base::DictFindList(*info, "spdySessionInfo");
  ASSERT_TRUE(spdy_sessions);
  EXPECT_EQ(1u, spdy_sessions->size());
  ASSERT_TRUE(base::DictFindList(*info, "socketPoolInfo"));
  EXPECT_TRUE(base::DictFindDict(*info, "httpStreamPoolInfo"));
  EXPECT_EQ(base::DictFindBoolByPath(*info, "spdyStatus.enable_http2"), true);
  const std::string* alpn =
      base::DictFindStringByPath(*info, "spdyStatus.alpn_protos");
  ASSERT_TRUE(alpn);
  EXPECT_NE(std::string::npos, alpn->find("h2")) << *alpn;
  EXPECT_NE(std::string::npos, alpn->find("http/1.1")) << *alpn;
  const std::string* h2_settings =
      base::DictFindStringByPath(*info, "spdyStatus.application_settings.h2");
  ASSERT_TRUE(h2_settings);
  EXPECT_EQ("", *h2_settings);
  // The host cache the resolver keeps.
  EXPECT_GT(base::DictFindIntByPath(*info, "hostResolverInfo.cache.capacity")
                .value_or(0),
            0);
  EXPECT_TRUE(
      base::DictFindIntByPath(*info, "hostResolverInfo.cache.network_changes"));
  EXPECT_TRUE(base::DictFindListByPath(*info, "hostResolverInfo.cache.entries"));
  // The QUIC session of the second fetch.
  EXPECT_EQ(base::DictFindBoolByPath(*info, "quicInfo.quic_enabled"), true);
  const base::ListValue* quic_sessions =
      base::DictFindListByPath(*info, "quicInfo.sessions");
  ASSERT_TRUE(quic_sessions);
  EXPECT_EQ(1u, quic_sessions->size());

  // The alternative service the page named.
  const base::ListValue* alt_svc = base::DictFindList(*info, "altSvcMappings");
  ASSERT_TRUE(alt_svc);
  EXPECT_EQ(1u, alt_svc->size());

  // The cache backend's statistics.
  const base::DictValue* stats =
      base::DictFindDictByPath(*info, "httpCacheInfo.stats");
  ASSERT_TRUE(stats);
  EXPECT_TRUE(base::DictFindString(*stats, "Entries"));
  const std::string* max_size = base::DictFindString(*stats, "Max size");
  ASSERT_TRUE(max_size);
  EXPECT_EQ(std::to_string(1 << 20), *max_size);

  // The page's Reporting endpoint and NEL policy.
  const base::DictValue* reporting = base::DictFindDict(*info, "reportingInfo");
  ASSERT_TRUE(reporting);
  EXPECT_EQ(base::DictFindBool(*reporting, "reportingEnabled"), true);
  const base::ListValue* clients = base::DictFindList(*reporting, "clients");
  ASSERT_TRUE(clients);
  EXPECT_EQ(1u, clients->size());
  const base::DictValue* nel =
      base::DictFindDict(*reporting, "networkErrorLogging");
  ASSERT_TRUE(nel);
  EXPECT_FALSE(IsEmptyDict(*nel));

  EXPECT_TRUE(base::DictFindList(*info, "activeFieldTrialGroups"));
  // The fetch's own events are in the same file.
  const base::ListValue* events = base::DictFindList(*whole, "events");
  ASSERT_TRUE(events);
  EXPECT_FALSE(events->empty());
}

std::vector<std::string> Texts(const base::ListValue* list) {
  std::vector<std::string> texts;
  if (list) {
    for (const base::Value& entry : *list)
      texts.push_back(base::ValueGetString(entry));
  }
  return texts;
}

// The built-in DNS-over-HTTPS providers whose switch is off, in table
// order: the three off by default, then with two switches turned.
TEST_F(NetLogNetInfoTest, DisabledDnsOverHttpsProvidersFollowTheirSwitches) {
  RequestContextBuilder builder;
  Basics(builder);
  context_ = builder.BuildRequestContext();
  EXPECT_EQ(Texts(base::DictFindList(NetLogNetInfo(context_.get()),
                                     "dohProvidersDisabledDueToFeature")),
            (std::vector<std::string>{"CloudflareFamily", "CloudflareSecurity",
                                      "Quad9Secure"}));
  base::ScopedFeatureStateForTesting off("DohProviderCloudflare", false);
  base::ScopedFeatureStateForTesting on("DohProviderCloudflareFamily", true);
  EXPECT_EQ(Texts(base::DictFindList(NetLogNetInfo(context_.get()),
                                     "dohProvidersDisabledDueToFeature")),
            (std::vector<std::string>{"Cloudflare", "CloudflareSecurity",
                                      "Quad9Secure"}));
}

// What the HTTP session offers in its handshakes, as its status says.
TEST_F(NetLogNetInfoTest, SpdyStatusNamesTheOfferedProtocolsAndSettings) {
  struct Case {
    bool enable_http2;
    bool alps;
    const char* alpn;
    bool has_settings;
  } const cases[] = {
      {true, true, "h2,http/1.1", true},
      {true, false, "h2,http/1.1", false},
      {false, true, "http/1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpn + std::string(c.alps ? " alps" : ""));
    base::ScopedFeatureStateForTesting alps("AlpsForHttp2", c.alps);
    RequestContextBuilder builder;
    Basics(builder);
    HttpNetworkSessionParams params;
    params.enable_http2 = c.enable_http2;
    builder.set_http_network_session_params(params);
    context_ = builder.BuildRequestContext();
    const base::DictValue info = NetLogNetInfo(context_.get());
    EXPECT_EQ(base::DictFindBoolByPath(info, "spdyStatus.enable_http2"),
              c.enable_http2);
    const std::string* alpn =
        base::DictFindStringByPath(info, "spdyStatus.alpn_protos");
    ASSERT_TRUE(alpn);
    EXPECT_EQ(c.alpn, *alpn);
    const base::DictValue* settings =
        base::DictFindDictByPath(info, "spdyStatus.application_settings");
    EXPECT_EQ(c.has_settings, settings != nullptr);
    if (settings) {
      const std::string* h2 = base::DictFindString(*settings, "h2");
      ASSERT_TRUE(h2);
      EXPECT_EQ("", *h2);
    }
    context_.reset();
  }
}

// A context like the server's own: no cache, no reporting.
TEST_F(NetLogNetInfoTest, WithoutCacheOrReportingTheirSectionsSaySo) {
  RequestContextBuilder builder;
  Basics(builder);
  builder.BuilderDisableHttpCache();
  context_ = builder.BuildRequestContext();
  const base::DictValue info = NetLogNetInfo(context_.get());
  const base::DictValue* stats =
      base::DictFindDictByPath(info, "httpCacheInfo.stats");
  ASSERT_TRUE(stats);
  EXPECT_TRUE(IsEmptyDict(*stats));
  const base::DictValue* reporting = base::DictFindDict(info, "reportingInfo");
  ASSERT_TRUE(reporting);
  EXPECT_EQ(base::DictFindBool(*reporting, "reportingEnabled"), false);
  EXPECT_FALSE(base::DictFindList(*reporting, "clients"));
  const base::ListValue* alt_svc = base::DictFindList(info, "altSvcMappings");
  ASSERT_TRUE(alt_svc);
  EXPECT_TRUE(alt_svc->empty());
  EXPECT_TRUE(IsEmptyDict(NetLogNetInfo(nullptr)));
}

}  // namespace
}  // namespace net
