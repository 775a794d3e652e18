// Contexts built with Reporting and Network Error Logging: which services
// the builder makes and hands to the HTTP session, and the whole road
// against nginx over TLS on 127.0.0.1 (the TLS tests' leaf certificate,
// a verifier that accepts it): a page's "Report-To" and "NEL" headers
// configure an endpoint on the same server, the page's own success is
// reported, and the upload's POST reaches nginx, which logs its body.

#include "net/url_request/stack/request_context_builder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/reporting/reporting_core.h"
#include "net/ssl/ssl_test_support.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Gives a builder the setup shared by the tests below. With the cache off and a fixed direct proxy
// configuration, a fetch goes straight to the loopback server whatever proxy the machine is set up
// with. The builder is changed in place and returned by reference, so callers may ignore the
// result.
RequestContextBuilder& Basics(RequestContextBuilder& builder) {
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  return builder;
}

class ReportingContextTest : public testing::Test {
 protected:
  // The context goes while executor_ still exists, and the idle run then lets tasks posted by its
  // destruction finish. This also covers a test that an ASSERT ended early; for a test that has
  // already reset the context, the reset does nothing.
  void TearDown() override {
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Declared before context_, so it is built first and destroyed last. The IO pump is what lets
  // this thread watch sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<URLRequestContextImpl> context_;
};

// Each pass builds a fresh context and compares what exists with what was asked for. Reporting
// settings alone give no NEL service, and NEL alone gives one with no reporting service attached.
TEST_F(ReportingContextTest, BuilderMakesOnlyTheServicesAskedFor) {
  enum Ask { kNothing, kSettings, kNel, kGivenNelSwitchedOff, kBoth };
  for (Ask ask : {kNothing, kSettings, kNel, kGivenNelSwitchedOff, kBoth}) {
    SCOPED_TRACE(ask);
    RequestContextBuilder builder;
    Basics(builder);
    if (ask == kSettings || ask == kBoth)
      builder.set_reporting_settings(ReportingSettings());
    if (ask == kNel || ask == kBoth)
      builder.set_network_error_logging_enabled(true);
    // A service is handed over without set_network_error_logging_enabled(). The expectation below
    // is null, so the switch decides and a given service does not turn logging on by itself.
    if (ask == kGivenNelSwitchedOff) {
      builder.set_network_error_logging_service(
          NetworkErrorLoggingService::Create());
    }
    context_ = builder.BuildRequestContext();
    ReportingManager* reporting = context_->reporting_service();
    NetworkErrorLoggingService* nel = context_->network_error_logging_service();
    EXPECT_EQ(reporting != nullptr, ask == kSettings || ask == kBoth);
    EXPECT_EQ(nel != nullptr, ask == kNel || ask == kBoth);
    if (nel != nullptr) {
      // For kNel both sides are null; for kBoth the NEL service must point at the very manager the
      // context owns.
      EXPECT_EQ(nel->AttachedReportingService(), reporting);
    }
    // The transactions reach them through the session.
    const HttpNetworkSessionContext* session =
        URLRequestContextSessionContext(context_.get());
    ASSERT_NE(session, nullptr);
    // The casts turn the concrete pointers into the interface types the session holds. A null
    // pointer stays null through them, so the same two checks also cover the passes where a
    // service is absent.
    EXPECT_EQ(session->reporting_service,
              static_cast<ReportToHeaderSink*>(reporting));
    EXPECT_EQ(session->network_error_logging_service,
              static_cast<NetworkErrorLoggingSink*>(nel));
    context_.reset();
  }
}

// nginx over TLS: /page sets up reporting for its origin, /upload takes
// the reports.
class ReportingNginx {
 public:
  ReportingNginx()
      : dir_(fs::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
             ("nginx-reporting-" + std::to_string(getpid()))) {
    // A directory left by an earlier process with the same pid is cleared away. The error code
    // keeps remove_all from throwing, while create_directories below has none and throws if the
    // directory cannot be made.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // The group name "nel" must match "report_to" in the NEL value below, since that is how a NEL
    // report finds its endpoint. The lifetime of 86400 seconds is one day.
    const std::string report_to =
        R"({"group":"nel","max_age":86400,"endpoints":[{"url":")" +
        Url("/upload") + R"("}]})";
    // A success fraction of 1.0 samples each successful request. Successes are not reported by
    // default, so without it the page's own 200 would yield no report.
    const std::string nel =
        R"({"report_to":"nel","max_age":86400,"success_fraction":1.0})";
    std::ofstream conf(dir_ / "nginx.conf");
    // nginx fills $request_body when a location passes the body on, so /upload proxies to a second
    // server on a Unix socket that answers 204. That inner server inherits "access_log off", which
    // keeps each upload to one log line. "escape=none" leaves the JSON's quotes as they were sent,
    // so the line can be parsed. "daemon off" keeps the launched process as the nginx master that
    // process_ controls.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format seen escape=none '$request_method $uri"
            "|$http_content_type|$request_body';\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  server {\n    listen unix:" << d << "/back.sock;\n"
         << "    location / { return 204; }\n  }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << " ssl;\n"
         << "    ssl_certificate " << test::TlsTestFile("ec-leaf.pem") << ";\n"
         << "    ssl_certificate_key " << test::TlsTestFile("ec-leaf.key")
         << ";\n"
         << "    access_log " << d << "/access.log seen;\n"
         << "    location = /page {\n"
         << "      add_header Report-To '" << report_to << "';\n"
         << "      add_header NEL '" << nel << "';\n"
         << "      return 200 \"page\\n\";\n    }\n"
         << "    location = /upload { proxy_pass http://unix:" << d
         << "/back.sock; }\n"
         << "  }\n}\n";
    // Flushes the configuration to disk before nginx is started to read it.
    conf.close();
    base::LaunchOptions options;
    // nginx takes over the already bound socket: it becomes descriptor 3, and the NGINX variable
    // lists the inherited listening descriptors. The port is thus known before the configuration
    // is written, and early connections queue until nginx accepts them.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~ReportingNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // True means that the socket exists and the process was launched, not that nginx accepted its
  // configuration. A configuration error shows up later as a failed fetch.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // Reads the file anew on each call. A log that does not exist yet gives an empty vector, so
  // polling may start early.
  std::vector<std::string> AccessLog() const {
    std::ifstream log(dir_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// Runs the loop until `done` holds (checked every 5 ms) or 10 s have
// passed; whether it holds.
bool RunUntil(base::ReusableCallback<bool()> done) {
  base::RunLoop loop;
  base::RepeatingTimer poll;
  // The callback holds raw pointers to the parameter and to the loop. Both outlive the timer,
  // which is declared after them.
  poll.Start(FROM_HERE, base::TimeDelta::FromMilliseconds(5),
             base::BindReusable(
                 [](base::ReusableCallback<bool()>* done, base::RunLoop* loop) {
                   if (done->Run()) loop->Quit();
                 },
                 &done, &loop));
  base::OneShotTimer limit;
  limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10), loop.QuitClosure());
  loop.Run();
  // Asked once more after the loop, so a timeout returns false unless the condition has come true
  // by then.
  return done.Run();
}

TEST_F(ReportingContextTest, NelSuccessReportIsUploadedToTheConfiguredEndpoint) {
  ReportingNginx server;
  ASSERT_TRUE(server.ok());
  RequestContextBuilder builder;
  Basics(builder);
  // The verifier answers 0, which is OK, for the test's leaf certificate. TLS is needed here
  // because Report-To and NEL are honoured on secure origins.
  builder.set_cert_verifier(std::make_unique<FakeCertVerifier>(0));
  builder.set_reporting_settings(ReportingSettings());
  builder.set_network_error_logging_enabled(true);
  std::vector<int32_t> upload_depths;
  builder.set_reporting_upload_callback(base::BindReusable(
      [](std::vector<int32_t>* depths, URLRequest* request) {
        depths->push_back(request->reporting_upload_depth());
      },
      &upload_depths));
  context_ = builder.BuildRequestContext();

  test::TestDelegate delegate;
  auto request =
      CreateURLRequest(context_.get(), url::CanonicalURL(server.Url("/page")),
                       NetRequestPriority::MEDIUM, &delegate, {});
  base::RunLoop loop;
  delegate.set_on_done(loop.QuitClosure());
  base::OneShotTimer limit;
  // If nginx gives no answer, the loop still ends after 10 s and the done() assertion fails
  // instead of the test hanging.
  limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10), loop.QuitClosure());
  request->Start();
  loop.Run();
  ASSERT_TRUE(delegate.done());
  EXPECT_EQ(request->GetResponseCode(), 200);
  request.reset();

  ReportingManager* reporting = context_->reporting_service();
  ASSERT_NE(reporting, nullptr);
  // The page and the upload share one origin, so there is one policy.
  EXPECT_EQ(context_->network_error_logging_service()->PolicyKeys().size(),
            1u);
  // The first batch leaves at once; nginx logs the POST once its answer
  // has gone out.
  ASSERT_TRUE(RunUntil(base::BindReusable(
      [](const ReportingNginx* server, std::vector<int32_t>* depths) {
        return !depths->empty() && server->AccessLog().size() == 2;
      },
      &server, &upload_depths)));
  // The page ran at depth 0, so the upload carrying its report has depth 1. The report about that
  // upload then carries depth 1 itself, as checked below.
  EXPECT_EQ(upload_depths, std::vector<int32_t>{1});
  // The page's report went; the upload's own success waits for the next
  // batch, one depth further down.
  EXPECT_TRUE(RunUntil(base::BindReusable(
      [](ReportingManager* service) {
        std::vector<const QueuedReport*> reports = service->ListReports();
        return reports.size() == 1 &&
               reports[0]->url.PathForRequest() == "/upload";
      },
      reporting)));
  std::vector<const QueuedReport*> left = reporting->ListReports();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->url, url::CanonicalURL(server.Url("/upload")));
  EXPECT_EQ(left[0]->depth, 1);

  const std::vector<std::string> log = server.AccessLog();
  ASSERT_EQ(log.size(), 2u);
  // The two empty fields are the content type and the body, which this GET does not have.
  EXPECT_EQ(log[0], "GET /page||");
  const std::string prefix = "POST /upload|application/reports+json|";
  ASSERT_EQ(log[1].substr(0, prefix.size()), prefix);
  // What follows the prefix is the request body, a JSON array. "POST
  // /upload|application/reports+json|[...]" leaves "[...]".
  std::optional<base::Value> document =
      base::JsonReadValue(log[1].substr(prefix.size()), 0);
  ASSERT_TRUE(document.has_value());
  const base::ListValue& reports = base::ValueGetList(*document);
  ASSERT_EQ(reports.size(), 1u);
  const base::DictValue& report = base::ValueGetDict(*reports.begin());
  // NEL uses the type "network-error" for successes too; the body's "ok" tells them apart.
  EXPECT_EQ(*base::DictFindString(report, "type"), "network-error");
  EXPECT_EQ(*base::DictFindString(report, "url"), server.Url("/page"));
  const base::DictValue* body = base::DictFindDict(report, "body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(*base::DictFindString(*body, "type"), "ok");
  EXPECT_EQ(base::DictFindInt(*body, "status_code"), 200);
  EXPECT_EQ(*base::DictFindString(*body, "server_ip"), "127.0.0.1");
}

TEST_F(ReportingContextTest, ContextGoesWhileAnUploadIsInFlight) {
  RequestContextBuilder builder;
  Basics(builder);
  builder.set_reporting_settings(ReportingSettings());
  context_ = builder.BuildRequestContext();
  // A listener that never accepts keeps the upload's request waiting.
  test::LoopbackListener silent;
  ASSERT_GE(silent.fd(), 0);
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(silent.port());
  bool answered = false;
  ReportUploader* uploader = context_->reporting_service()->Core()->uploader();
  uploader->StartUpload(
      url::SecurityOrigin(url::CanonicalURL(origin)),
      url::CanonicalURL(origin + "/upload"), IsolationInfo(), "[]",
      /*max_depth=*/0, /*eligible_for_credentials=*/false,
      base::BindSingleUse([](bool* answered, UploadOutcome) { *answered = true; },
                          &answered));
  // Starts the upload without waiting for an answer. The assertion that one upload is pending is
  // what gives the reset below something to drop.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(uploader->PendingUploadCount(), 1u);
  // The service drops the upload before the context checks that none of
  // its requests is left.
  context_.reset();
  // The completion callback is dropped with the upload and does not run, not even with a failure
  // outcome.
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace net
