// The report uploader over a real request context against nginx on
// 127.0.0.1 from a temporary configuration. nginx logs every request it
// gets (method, path, the CORS and content headers, the cookie and the
// posted body), so the tests see exactly what went over the wire.

#include "net/reporting/report_uploader.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// The front server answers preflights itself and hands every other request
// to a back server on a Unix socket, so that nginx reads the posted body
// and can log it.
class ReportEndpointNginx {
 public:
  // The port is known before nginx runs, because `listener_` is built first and already holds the
  // socket. The process id in the directory name keeps test processes that run at the same time
  // apart.
  ReportEndpointNginx()
      : dir_(fs::path(ZV_REPORTING_TEST_SCRATCH_DIR) /
             ("nginx-" + std::to_string(getpid()))) {
    // The directory normally does not exist yet, so a failed removal is ignored; the creation
    // below takes no error code and throws on failure.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // nginx takes what follows the last colon of a Unix-socket address as the path to ask for.
    // /cors/ locations append "/status/204" to it, while /status/ appends nothing and keeps the
    // request's own path.
    const std::string back = "http://unix:" + d + "/back.sock:";
    std::ofstream conf(dir_ / "nginx.conf");
    // "daemon off" keeps nginx in the launched process, so that `process_` can end it.
    // "escape=none" logs the body's quotes unchanged, which lets a log line be compared with
    // kDocument directly. The seven fields are parted by "|", and an absent header leaves its
    // field empty.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format seen escape=none '$request_method $uri|$http_origin"
            "|$http_content_type|$http_access_control_request_method"
            "|$http_access_control_request_headers|$http_cookie"
            "|$request_body';\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  server {\n"
         << "    listen unix:" << d << "/back.sock;\n";
    for (int code : {200, 204, 404, 410, 500})
      conf << "    location = /status/" << code << " { return " << code
           << "; }\n";
    // Logging is off at the http level and switched on for this server alone, so a request proxied
    // to the back server is logged once. /set and /moved answer by themselves.
    conf << "  }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    access_log " << d << "/access.log seen;\n"
         << "    location = /set {\n"
         << "      add_header Set-Cookie \"c=1; Path=/\";\n"
         << "      return 200 \"set\\n\";\n    }\n"
         << "    location = /moved { return 307 " << Url("/status/204")
         << "; }\n"
         << "    location /status/ { proxy_pass " << back << "; }\n";
    // /cors/NAME answers the preflight with the headers of that row and
    // takes the POST like /status/204.
    for (const auto& [name, allow_origin, allow_headers, code] :
         std::vector<std::tuple<std::string, std::string, std::string, int>>{
             {"star", "*", "Content-Type", 204},
             {"origin", "HTTPS://Reports.Example", "X-Other, CONTENT-TYPE",
              200},
             {"other-headers", "*", "x-other, content-length", 204},
             {"other-origin", "https://elsewhere.example", "*", 204},
             {"refused", "*", "*", 403},
             {"no-headers", "*", "", 204}}) {
      // The `if` block catches the preflight only; any other method falls through to the
      // proxy_pass below it. Without "always", nginx would leave the header out of the 403 answer,
      // and the "refused" row would no longer test the status by itself.
      conf << "    location = /cors/" << name << " {\n"
           << "      if ($request_method = OPTIONS) {\n"
           << "        add_header Access-Control-Allow-Origin \""
           << allow_origin << "\" always;\n";
      // The "no-headers" row gets no Access-Control-Allow-Headers line at all.
      if (!allow_headers.empty()) {
        conf << "        add_header Access-Control-Allow-Headers \""
             << allow_headers << "\" always;\n";
      }
      conf << "        return " << code << ";\n      }\n"
           << "      proxy_pass " << back << "/status/204;\n    }\n";
    }
    conf << "  }\n}\n";
    // Flushes the configuration to disk before nginx is started to read it.
    conf.close();
    base::LaunchOptions options;
    // nginx adopts the listening sockets named in the NGINX variable instead of opening its own.
    // The listener becomes descriptor 3 in the child, hence "3;". Since the socket already
    // listens, a connection made before nginx is up waits in the backlog, and tests need no
    // startup delay.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~ReportEndpointNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The constructor cannot return a failure, so each test asserts this first. It covers the socket
  // and the launch, not whether nginx accepted its configuration.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Origin() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port());
  }
  std::string Url(const std::string& path) const { return Origin() + path; }

  // The access log once it holds `lines` lines, or as it is after 10 s:
  // nginx writes a line after its response has gone out.
  std::vector<std::string> AccessLog(size_t lines) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Opened afresh on each round; while the file does not exist, it simply reads as no lines.
      std::ifstream log(dir_ / "access.log");
      std::vector<std::string> read;
      for (std::string line; std::getline(log, line);) read.push_back(line);
      // Surplus lines are returned as well, so an unexpected extra request already logged makes a
      // comparison of the whole log fail.
      if (read.size() >= lines || std::chrono::steady_clock::now() > deadline)
        return read;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // Declared first so that it exists when the constructor's body asks for its port and descriptor.
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// Has no line break, so a logged POST stays on one line of the access log.
constexpr char kDocument[] =
    R"([{"age":0,"type":"test","url":"https://reports.example/","body":{}}])";
constexpr char kCrossOrigin[] = "https://reports.example";

// Holds a real request context and an uploader on it, and turns the asynchronous upload into a
// blocking call. Members are destroyed in reverse order, so the executor outlasts the context and
// the uploader.
class ReportUploaderTest : public testing::Test {
 protected:
  ReportUploaderTest() {
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    // A direct connection keeps the machine's proxy settings from affecting what reaches nginx.
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    context_ = builder.BuildRequestContext();
    uploader_ = ReportUploader::Create(context_.get());
  }

  void TearDown() override {
    // The uploader goes first because the context must outlive it; the idle run then lets tasks
    // that the teardown posted finish.
    uploader_.reset();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Runs one upload to its outcome (or 10 s).
  std::optional<UploadOutcome> Upload(const std::string& report_origin,
                                      const std::string& url,
                                      bool eligible_for_credentials = false,
                                      const IsolationInfo& isolation = {}) {
    // Stays empty if the time runs out, which equals no expected outcome and so fails the
    // comparison in the test.
    std::optional<UploadOutcome> outcome;
    base::RunLoop loop;
    uploader_->StartUpload(
        url::SecurityOrigin(url::CanonicalURL(report_origin)),
        url::CanonicalURL(url), isolation, kDocument, /*max_depth=*/0,
        eligible_for_credentials,
        base::BindSingleUse(
            [](std::optional<UploadOutcome>* out, base::SingleUseClosure quit,
               UploadOutcome result) {
              *out = result;
              std::move(quit).Run();
            },
            &outcome, loop.QuitClosure()));
    // StartUpload files the upload before it returns, and the answer can only arrive once the loop
    // runs.
    EXPECT_EQ(uploader_->PendingUploadCount(), 1u);
    // Ends the loop after 10 s if the completion never runs.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    loop.Run();
    // An upload leaves the map before its completion runs, so nothing is pending by the time the
    // loop quits. After a timeout the upload would still be counted here.
    EXPECT_EQ(uploader_->PendingUploadCount(), 0u);
    return outcome;
  }

  // Stores the cookie "c=1" for the server's host.
  void SetCookie(const ReportEndpointNginx& server) {
    test::TestDelegate delegate;
    auto request =
        CreateURLRequest(context_.get(), url::CanonicalURL(server.Url("/set")),
                         NetRequestPriority::MEDIUM, &delegate, {});
    // Makes the request first-party to the server, so that its cookie is treated as a first-party
    // one.
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    // If the loop ended by the timeout, the request is not done and the test fails here.
    ASSERT_TRUE(delegate.done());
  }

  // The I/O pump is what lets the loop wait on sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<URLRequestContextImpl> context_;
  std::unique_ptr<ReportUploader> uploader_;
};

// The log line expected for a POST. With path "/status/204" and cookie "c=1" it reads "POST
// /status/204|ORIGIN|application/reports+json|||c=1|" followed by the document. The two empty
// fields are the Access-Control-Request headers, which only a preflight sends.
std::string PostLine(const std::string& path, const std::string& origin,
                     const std::string& cookie) {
  return "POST " + path + "|" + origin + "|application/reports+json|||" +
         cookie + "|" + kDocument;
}

TEST_F(ReportUploaderTest, PayloadStatusesGiveTheirOutcomes) {
  ReportEndpointNginx server;
  ASSERT_TRUE(server.ok());
  // Two codes within 200 to 299, the special 410, and one ordinary client and one server error,
  // which must not be taken for a vanished endpoint.
  const struct {
    int status;
    UploadOutcome outcome;
  } kCases[] = {{200, UploadOutcome::SUCCESS},
                {204, UploadOutcome::SUCCESS},
                {410, UploadOutcome::ENDPOINT_GONE},
                {404, UploadOutcome::FAILURE},
                {500, UploadOutcome::FAILURE}};
  std::vector<std::string> expected;
  for (const auto& c : kCases) {
    const std::string path = "/status/" + std::to_string(c.status);
    SCOPED_TRACE(path);
    EXPECT_EQ(Upload(server.Origin(), server.Url(path)), c.outcome);
    // Same origin: one POST, no preflight.
    expected.push_back(PostLine(path, server.Origin(), ""));
  }
  // Each upload ends before the next begins, so the log order is fixed, and an unexpected
  // preflight would show up as a differing line.
  EXPECT_EQ(server.AccessLog(expected.size()), expected);
}

// With "ReportingApiCorsOriginHeader" switched off the POST carries no
// "Origin" header.
TEST_F(ReportUploaderTest, NoOriginHeaderWithTheFeatureOff) {
  // Has to be in force while the upload runs, because the feature is looked up when the POST is
  // built. The override ends with the test's scope.
  base::ScopedFeatureStateForTesting off("ReportingApiCorsOriginHeader", false);
  ReportEndpointNginx server;
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Upload(server.Origin(), server.Url("/status/204")),
            UploadOutcome::SUCCESS);
  EXPECT_EQ(server.AccessLog(1),
            std::vector<std::string>{PostLine("/status/204", "", "")});
}

// The cookie in the log shows whether credentials were sent. It is stored beforehand, so an empty
// cookie field means it was withheld.
TEST_F(ReportUploaderTest, SameOriginPostCarriesCredentialsOnlyWhenEligible) {
  ReportEndpointNginx server;
  ASSERT_TRUE(server.ok());
  SetCookie(server);
  const url::SecurityOrigin origin{url::CanonicalURL(server.Origin())};
  const IsolationInfo main_frame = IsolationInfo::Create(
      IsolationInfo::RequestType::kMainFrame, origin, origin,
      SiteForCookiesFromUrl(url::CanonicalURL(server.Origin())));
  const IsolationInfo other = IsolationInfo::Create(
      IsolationInfo::RequestType::kOther, origin, origin,
      SiteForCookiesFromUrl(url::CanonicalURL(server.Origin())));
  // Each of the last two rows drops one of the two conditions: first the caller's eligibility,
  // then the main-frame request type. Either one missing is enough to lose the cookie.
  const struct {
    bool eligible;
    const IsolationInfo* isolation;
    const char* cookie;
  } kCases[] = {{true, &main_frame, "c=1"},
                {false, &main_frame, ""},
                {true, &other, ""}};
  // The request that stored the cookie is logged too. It sent none of the listed headers and no
  // body, so its six separators stand side by side.
  std::vector<std::string> expected = {"GET /set||||||"};
  for (const auto& c : kCases) {
    EXPECT_EQ(Upload(server.Origin(), server.Url("/status/204"), c.eligible,
                     *c.isolation),
              UploadOutcome::SUCCESS);
    expected.push_back(PostLine("/status/204", server.Origin(), c.cookie));
  }
  EXPECT_EQ(server.AccessLog(expected.size()), expected);
}

TEST_F(ReportUploaderTest, CrossOriginUploadsFollowThePreflight) {
  ReportEndpointNginx server;
  ASSERT_TRUE(server.ok());
  SetCookie(server);
  // After the path come the origin, an empty content type, the method and header asked for, then
  // an empty cookie and body. The empty cookie field also shows that the preflight carries no
  // credentials, although a cookie is stored.
  const std::string preflight_tail =
      "|https://reports.example||POST|content-type||";
  // "star" passes by wildcard and "origin" by a match that ignores case, with the wanted header
  // second in its list. The others each break one condition: the header is not listed, the origin
  // differs, the status is 403, or the allowed headers are missing.
  const struct {
    const char* path;
    UploadOutcome outcome;
  } kCases[] = {
      {"/cors/star", UploadOutcome::SUCCESS},
      {"/cors/origin", UploadOutcome::SUCCESS},
      {"/cors/other-headers", UploadOutcome::FAILURE},
      {"/cors/other-origin", UploadOutcome::FAILURE},
      {"/cors/refused", UploadOutcome::FAILURE},
      {"/cors/no-headers", UploadOutcome::FAILURE},
  };
  std::vector<std::string> expected;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Eligible, but a cross-origin POST never carries the cookie.
    EXPECT_EQ(Upload(kCrossOrigin, server.Url(c.path),
                     /*eligible_for_credentials=*/true),
              c.outcome);
    expected.push_back(std::string("OPTIONS ") + c.path + preflight_tail);
    // After a refused preflight the OPTIONS line must stand alone, with no POST behind it.
    if (c.outcome == UploadOutcome::SUCCESS)
      expected.push_back(PostLine(c.path, kCrossOrigin, ""));
  }
  // One line more than expected, for the request SetCookie made.
  std::vector<std::string> log = server.AccessLog(expected.size() + 1);
  // Erasing the first element of an empty vector is undefined, so the test stops here if nothing
  // was logged.
  ASSERT_FALSE(log.empty());
  log.erase(log.begin());  // The GET of /set.
  EXPECT_EQ(log, expected);
}

// /moved answers 307 with an http address on the same server. The uploader judges the target's
// scheme, so the redirect is cancelled even though the origin is unchanged.
TEST_F(ReportUploaderTest, RedirectToPlainHttpFails) {
  ReportEndpointNginx server;
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Upload(server.Origin(), server.Url("/moved")),
            UploadOutcome::FAILURE);
  // nginx answers /moved without reading the body, and the redirect's
  // target is never asked.
  EXPECT_EQ(server.AccessLog(1),
            std::vector<std::string>{"POST /moved|" + server.Origin() +
                                     "|application/reports+json||||"});
}

TEST_F(ReportUploaderTest, ShutdownDropsOrFailsUploadsInFlight) {
  int failures = 0;
  // Captures nothing and gets its counter as a bound argument, so the same lambda serves all three
  // uploads.
  auto count = [](int* n, UploadOutcome outcome) {
    EXPECT_EQ(outcome, UploadOutcome::FAILURE);
    ++*n;
  };
  // A listener that never accepts: the connections wait in its backlog, so
  // the uploads are still in flight when the uploader is told to stop.
  test::LoopbackListener silent;
  ASSERT_GE(silent.fd(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(silent.port());
  const url::SecurityOrigin origin{url::CanonicalURL(base)};
  // "/a" shares the report's origin and waits as a POST, while "/b" does not and waits as a
  // preflight, so dropping is tried in both stages.
  uploader_->StartUpload(origin, url::CanonicalURL(base + "/a"), {}, kDocument,
                         0, false, base::BindSingleUse(count, &failures));
  uploader_->StartUpload(url::SecurityOrigin(url::CanonicalURL(kCrossOrigin)),
                         url::CanonicalURL(base + "/b"), {}, kDocument, 0,
                         false, base::BindSingleUse(count, &failures));
  // No loop has run so far, so neither upload can have finished.
  EXPECT_EQ(uploader_->PendingUploadCount(), 2u);
  uploader_->DropAllUploads();
  EXPECT_EQ(uploader_->PendingUploadCount(), 0u);
  // Dropping leaves the callbacks unrun, in contrast to the destruction of the uploader below.
  EXPECT_EQ(failures, 0);

  uploader_->StartUpload(origin, url::CanonicalURL(base + "/c"), {}, kDocument,
                         0, false, base::BindSingleUse(count, &failures));
  uploader_.reset();
  // Exactly one failure: "/c" is failed by the destructor, and the two dropped uploads stay
  // silent.
  EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace net
