// What the network transaction hands the Reporting and Network Error
// Logging services, against nginx on 127.0.0.1 (over TLS with the TLS
// tests' leaf certificate, and in plain text) from a temporary
// configuration, with recording services in the session.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/cert_verify_result.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_request_info.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/http/reporting_sinks.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Both values are pasted into nginx's configuration between single quotes and compared byte for
// byte later, so neither may contain a single quote or a dollar sign, which nginx would read as
// syntax.
constexpr char kReportTo[] =
    R"({"group":"g","max_age":86400,"endpoints":[{"url":"https://r.example/up"}]})";
constexpr char kNel[] = R"({"report_to":"g","max_age":86400})";

// One object plays both sinks, so the fixture passes its address twice. Headers are kept as one
// string, origin first and value last, which lets a single comparison cover the origin, the value
// and the number of calls.
class RecordingServices : public ReportToHeaderSink,
                          public NetworkErrorLoggingSink {
 public:
  void ProcessReportToHeader(const url::SecurityOrigin& origin,
                             const NetworkAnonymizationKey& /*key*/,
                             std::string_view value) override {
    report_to.push_back(origin.Serialize() + " " + std::string(value));
  }
  void OnHeader(const NetworkAnonymizationKey& /*key*/,
                const url::SecurityOrigin& origin, const IPAddress& address,
                std::string_view value) override {
    nel_headers.push_back(origin.Serialize() + " " + address.ToString() + " " +
                          std::string(value));
  }
  void OnRequest(const NelRequestDetails& details) override {
    // Stores a copy, so the tests can look at the details after the transaction has been
    // destroyed.
    requests.push_back(details);
  }

  std::vector<std::string> report_to;
  std::vector<std::string> nel_headers;
  std::vector<NelRequestDetails> requests;
};

// nginx serving the reporting headers, an empty answer and a 404.
class ReportingHeadersNginx {
 public:
  // By the time this body runs, listener_ has already been constructed, so its port can be written
  // into the configuration and its descriptor passed to nginx.
  explicit ReportingHeadersNginx(bool tls)
      : tls_(tls), dir_(test::ScratchDir(tls ? "nginx-tls" : "nginx-plain")) {
    fs::create_directories(dir_ / "html");
    // 200000 bytes is far more than one 4096-byte read, so a test that stops after the headers
    // leaves a body that is really unread.
    std::ofstream(dir_ / "html" / "big.txt") << std::string(200000, 'b');
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    // With "daemon off" nginx stays the launched process, so process_ is the one to terminate. The
    // pid file and the temporary paths point into the scratch directory to keep nginx out of its
    // compiled-in locations.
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
         << "    listen 127.0.0.1:" << listener_.port() << (tls ? " ssl" : "")
         << ";\n";
    if (tls) {
      conf << "    ssl_certificate " << test::TlsTestFile("ec-leaf.pem")
           << ";\n    ssl_certificate_key " << test::TlsTestFile("ec-leaf.key")
           << ";\n";
    }
    conf << "    root " << d << "/html;\n"
         << "    location = /headers {\n"
         << "      add_header Report-To '" << kReportTo << "';\n"
         << "      add_header NEL '" << kNel << "';\n"
         << "      return 200 \"body\\n\";\n    }\n"
         << "    location = /empty { return 204; }\n"
         << "    location = /missing { return 404 \"gone\\n\"; }\n"
         << "  }\n}\n";
    // Flushes the configuration to disk. Without this, nginx could start on an empty or cut-off
    // file, as the stream would otherwise close only when the constructor returns.
    conf.close();
    base::LaunchOptions options;
    // nginx adopts the listening sockets named in its NGINX environment variable. The listener
    // becomes descriptor 3 in the child and "3;" names it, so the port stays held from the moment
    // it is chosen and no other process can take it.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~ReportingHeadersNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // True means that the port is held and the process was launched, not that nginx has read its
  // configuration yet.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  // Has the same form as a serialized origin with an explicit port, which is why the tests can
  // compare it with the recorded strings.
  std::string Origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(listener_.port());
  }
  std::string Url(const std::string& path) const { return Origin() + path; }

 private:
  bool tls_;
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

class TransactionReportingTest : public testing::Test {
 protected:
  // The tests keep the returned request in a local declared before the transaction, because
  // Start() is given its address.
  HttpRequestInfo Request(const std::string& url,
                          const std::string& method = "GET") {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = method;
    return request;
  }

  // Starts `trans`; OK or the error.
  int Start(HttpNetworkTransaction& trans, const HttpRequestInfo& request) {
    test::TestCompletionCallback callback;
    return callback.GetResult(
        trans.Start(&request, callback.callback(), SourcedNetLog()));
  }

  // Reads to the end of the body: 0 or the error.
  int ReadAll(HttpNetworkTransaction& trans) {
    test::TestCompletionCallback callback;
    auto buf = SizedNetBuffer::Create(4096);
    int rv;
    // The bytes are thrown away. The loop stops at the first result that is not positive: 0 for
    // the end of the body, below 0 for an error.
    while ((rv = callback.GetResult(
                trans.Read(buf.get(), buf->size(), callback.callback()))) > 0) {
    }
    return rv;
  }

  // Member order matters: the executor and the recording services are built before the session
  // environment that uses them, and destroyed after it.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  RecordingServices services_;
  test::SessionEnvironment env_{HttpNetworkSessionParams(), nullptr,
                                /*with_resolver=*/true, nullptr, nullptr,
                                &services_, &services_};
};

// The two headers are handed over by the time Start() completes, while the outcome waits for the
// end of the body. The test therefore looks at the recorder on both sides of ReadAll().
TEST_F(TransactionReportingTest, VerifiedResponseHandsOverHeadersAndOutcome) {
  ReportingHeadersNginx server(/*tls=*/true);
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Request(server.Url("/headers"));
  request.extra_headers.Put("Referer", "https://referrer.example/page");
  request.extra_headers.Put("User-Agent", "ziveziverovu");
  request.reporting_upload_depth = 2;
  {
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    ASSERT_EQ(OK, Start(trans, request));
    EXPECT_EQ(services_.report_to,
              std::vector<std::string>{server.Origin() + " " + kReportTo});
    EXPECT_EQ(services_.nel_headers,
              std::vector<std::string>{server.Origin() + " 127.0.0.1 " + kNel});
    // A 200 with a body is reported once the body has been read.
    EXPECT_TRUE(services_.requests.empty());
    ASSERT_EQ(0, ReadAll(trans));
  }
  // Checked after the transaction is destroyed, so a second report made during destruction would
  // show up here as a size of 2.
  ASSERT_EQ(services_.requests.size(), 1u);
  const NelRequestDetails& details = services_.requests[0];
  EXPECT_EQ(details.uri, url::CanonicalURL(server.Url("/headers")));
  EXPECT_EQ(details.referrer,
            url::CanonicalURL("https://referrer.example/page"));
  EXPECT_EQ(details.user_agent, "ziveziverovu");
  EXPECT_EQ(details.server_ip.ToString(), "127.0.0.1");
  // GenerateNelReport() gives "http/1.1" both when ALPN chose it and when nothing was negotiated,
  // so this line does not tell the two apart.
  EXPECT_EQ(details.protocol, "http/1.1");
  EXPECT_EQ(details.method, "GET");
  EXPECT_EQ(details.status_code, 200);
  EXPECT_EQ(details.type, OK);
  EXPECT_EQ(details.reporting_upload_depth, 2);
  EXPECT_GE(details.elapsed_time, base::TimeDelta());
}

// The 404 carries a body and is still reported at the headers, so it is not an empty body alone
// that decides. The same /headers path that waits for its body on a GET is reported at once on a
// HEAD.
TEST_F(TransactionReportingTest, OutcomeIsReportedOncePerAttemptAtItsEnd) {
  ReportingHeadersNginx server(/*tls=*/true);
  ASSERT_TRUE(server.ok());
  const struct {
    const char* path;
    const char* method;
    // Whether the answer is reported at the headers, before any read.
    bool at_headers;
    int status;
  } kCases[] = {
      {"/empty", "GET", true, 204},
      {"/missing", "GET", true, 404},
      {"/headers", "HEAD", true, 200},
      {"/big.txt", "GET", false, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The recorder belongs to the fixture and would otherwise carry the previous case's report
    // into this one.
    services_.requests.clear();
    HttpRequestInfo request = Request(server.Url(c.path), c.method);
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    ASSERT_EQ(OK, Start(trans, request));
    EXPECT_EQ(services_.requests.size(), c.at_headers ? 1u : 0u);
    ASSERT_EQ(0, ReadAll(trans));
    // Where the report was made at the headers, reading to the end must not add another;
    // nel_report_generated_ stops it.
    ASSERT_EQ(services_.requests.size(), 1u);
    EXPECT_EQ(services_.requests[0].status_code, c.status);
    EXPECT_EQ(services_.requests[0].type, OK);
  }
}

// The report comes from destroying the transaction with its body unread: nothing is recorded
// inside the block and one entry exists after it. The status is still 200, since the headers had
// arrived.
TEST_F(TransactionReportingTest, AbandonedBodyIsReportedAsAborted) {
  ReportingHeadersNginx server(/*tls=*/true);
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Request(server.Url("/big.txt"));
  {
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    ASSERT_EQ(OK, Start(trans, request));
    EXPECT_TRUE(services_.requests.empty());
  }
  ASSERT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(services_.requests[0].type, ERR_ABORTED);
  EXPECT_EQ(services_.requests[0].status_code, 200);
}

TEST_F(TransactionReportingTest, RefusedConnectionIsReportedWithItsAddress) {
  // A port that was just free: nothing listens on it.
  uint16_t port;
  {
    // Holding a listener for a moment yields a port number; leaving the block closes it, so the
    // connect below is refused.
    test::LoopbackListener closed;
    ASSERT_GE(closed.fd(), 0);
    port = closed.port();
  }
  HttpRequestInfo request =
      Request("https://127.0.0.1:" + std::to_string(port) + "/");
  {
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    EXPECT_EQ(ERR_CONNECTION_REFUSED, Start(trans, request));
  }
  ASSERT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(services_.requests[0].type, ERR_CONNECTION_REFUSED);
  // No response headers means status 0, and no connected peer means that the address is taken from
  // the last connection attempt.
  EXPECT_EQ(services_.requests[0].status_code, 0);
  EXPECT_EQ(services_.requests[0].server_ip.ToString(), "127.0.0.1");
}

TEST_F(TransactionReportingTest, RefusalWithoutASocketIsReportedAsItself) {
  // Port 25 is refused before any socket is made; the failure handed to
  // the caller is the one reported, not the later abort.
  HttpRequestInfo request = Request("https://127.0.0.1:25/");
  {
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    EXPECT_EQ(ERR_UNSAFE_PORT, Start(trans, request));
  }
  // Exactly one entry after destruction: the failure from Start() was reported first, and the flag
  // kept the destructor's abort from being added.
  ASSERT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(services_.requests[0].type, ERR_UNSAFE_PORT);
  EXPECT_EQ(services_.requests[0].status_code, 0);
}

// Two ways to fail HasVerifiedCertificate(): a certificate with an error bit in its status, and a
// plain connection without any certificate.
TEST_F(TransactionReportingTest, UnverifiedOrPlainResponsesHandOverNoHeaders) {
  ReportingHeadersNginx tls_server(/*tls=*/true);
  ReportingHeadersNginx plain_server(/*tls=*/false);
  ASSERT_TRUE(tls_server.ok());
  ASSERT_TRUE(plain_server.ok());
  // The certificate verifies, but with an error bit the caller ignored.
  CertVerifyResult dated;
  dated.verified_cert = test::TlsTestCertificate("ec-leaf.der");
  dated.cert_status = CERT_STATUS_DATE_INVALID;
  // The verifier answers OK although the status has the date error set. Start() thus succeeds, and
  // only the status check in HasVerifiedCertificate() holds the headers back. The host must match
  // the one in the URL for this result to be used.
  env_.cert_verifier()->AddResultForCertAndHost(dated.verified_cert,
                                                "127.0.0.1", dated, OK);
  {
    HttpRequestInfo request = Request(tls_server.Url("/headers"));
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    ASSERT_EQ(OK, Start(trans, request));
    ASSERT_EQ(0, ReadAll(trans));
  }
  // The outcome of an https request is still reported.
  ASSERT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(services_.requests[0].type, OK);
  {
    HttpRequestInfo request = Request(plain_server.Url("/headers"));
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    ASSERT_EQ(OK, Start(trans, request));
    ASSERT_EQ(0, ReadAll(trans));
  }
  // Plain http: neither headers nor outcome.
  EXPECT_EQ(services_.requests.size(), 1u);
  EXPECT_TRUE(services_.report_to.empty());
  EXPECT_TRUE(services_.nel_headers.empty());
}

}  // namespace
}  // namespace net
