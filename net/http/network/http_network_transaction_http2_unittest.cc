// The network transaction against HTTP/2 servers that misbehave: node's
// http2 module over TLS on 127.0.0.1 (testdata/h2_misbehaving_server.js),
// reached through the real stream factory, socket pools and HTTP/2
// session pool. The certificates are made by openssl for each run.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/dns/host_resolver.h"
#include "net/dns/mapping_host_resolver.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net {
namespace {

// A scratch directory for the run, removed when the test program ends: the
// test certificates, and an empty home in which the verifier finds no user
// trust database. Empty when it could not be made.
const base::FilePath& ScratchDir() {
  static base::ScopedTempDir temp;
  static const base::FilePath dir = []() -> base::FilePath {
    if (!temp.CreateUniqueTempDir("h2-transaction")) return {};
    const base::FilePath path = temp.GetPath();
    if (mkdir(path.Append("home").value().c_str(), 0700) != 0 ||
        mkdir(path.Append("xdg").value().c_str(), 0700) != 0) {
      return {};
    }
    setenv("HOME", path.Append("home").value().c_str(), 1);
    setenv("XDG_DATA_HOME", path.Append("xdg").value().c_str(), 1);
    base::Process make = base::LaunchProcess(
        {"sh", std::string(ZV_HTTP_TESTDATA_DIR) + "/make_h2_test_certs.sh",
         path.Append("certs").value()},
        base::LaunchOptions());
    int exit_code = -1;
    if (!make.IsValid() ||
        !make.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                     &exit_code) ||
        exit_code != 0) {
      return {};
    }
    return path;
  }();
  return dir;
}

base::FilePath CertFile(const std::string& name) {
  return ScratchDir().Append("certs").Append(name);
}

// The misbehaving server in `mode`, for the certificate naming a.test and
// b.test; stopped on destruction.
class MisbehavingServer {
 public:
  explicit MisbehavingServer(const std::string& mode) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    base::LaunchOptions options;
    options.descriptor_remaps = {{out[1], STDOUT_FILENO},
                                 {in[0], STDIN_FILENO}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {ZV_NODE_PROGRAM,
         std::string(ZV_HTTP_TESTDATA_DIR) + "/h2_misbehaving_server.js",
         CertFile("both.pem").value(), CertFile("both.key").value(), mode},
        options);
    close(out[1]);
    close(in[0]);
    stdout_fd_ = out[0];
    stdin_fd_ = in[1];
    // A server that never starts fails the test instead of hanging it.
    std::string line;
    char c;
    pollfd p{stdout_fd_, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1 && read(stdout_fd_, &c, 1) == 1 &&
           c != '\n') {
      line.push_back(c);
    }
    port_ = static_cast<uint16_t>(atoi(line.c_str()));
  }
  ~MisbehavingServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  bool ok() const { return process_.IsValid() && port_ != 0; }
  std::string Url(const std::string& path) const {
    return "https://a.test:" + std::to_string(port_) + path;
  }

 private:
  base::Process process_;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

class HttpNetworkTransactionHttp2Test : public testing::Test {
 protected:
  struct Result {
    int rv = ERR_UNEXPECTED;
    std::string body;
    HttpResponseInfo response;
  };

  void SetUp() override {
    ASSERT_FALSE(ScratchDir().empty()) << "the certificates were not made";
    base::ThreadPool::CreateAndStartInstance("HttpNetworkTransactionHttp2Test");
    std::string ca_der;
    ASSERT_TRUE(base::ReadFileToString(CertFile("ca.der"), &ca_der));
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(pki::der::Input(ca_der),
                                                      {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    verifier_ = MakeVerifierChain(CertVerifyProcImplParams(), instance);

    auto mapping = std::make_unique<MappingHostResolver>(
        HostResolver::CreateStandalone(&net_log_, std::nullopt, "",
                                       /*enable_caching=*/false,
                                       /*enable_stale=*/false));
    mapping->SetRulesFromString("map a.test 127.0.0.1");
    resolver_ = std::move(mapping);

    HttpNetworkSessionContext context;
    context.client_socket_factory = SocketFactory::GetDefault();
    context.host_resolver = resolver_.get();
    context.cert_verifier = verifier_.get();
    context.transport_security_state = &security_state_;
    context.http_server_properties = &server_properties_;
    context.net_log = &net_log_;
    session_ = std::make_unique<HttpNetworkSession>(HttpNetworkSessionParams(),
                                                    context);
    layer_ = std::make_unique<HttpNetworkLayer>(session_.get());
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }

  void TearDown() override {
    net_log_.RemoveObserver(&observer_);
    layer_.reset();
    session_.reset();
    resolver_.reset();
    verifier_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // One GET to the end of its body, or to its error.
  Result Get(const std::string& url) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    Result result;
    auto trans = layer_->CreateTransaction(NetRequestPriority::MEDIUM);
    test::TestCompletionCallback callback;
    result.rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST)));
    if (result.rv != OK) return result;
    result.response = *trans->ResponseInfo();
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      if (rv < 0) {
        result.rv = rv;
        break;
      }
      if (rv == 0) break;
      result.body.append(buf->data(), rv);
    }
    return result;
  }

  // The errors of the resends the transactions logged, in order.
  std::vector<int> RestartErrors() const {
    std::vector<int> errors;
    for (const auto* entry : observer_.Find(
             NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR)) {
      errors.push_back(
          base::DictFindInt(entry->params, "net_error").value_or(0));
    }
    return errors;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  std::unique_ptr<CertVerifier> verifier_;
  FakeTransportSecurityState security_state_;
  HttpServerProperties server_properties_;
  std::unique_ptr<HostResolver> resolver_;
  std::unique_ptr<HttpNetworkSession> session_;
  std::unique_ptr<HttpNetworkLayer> layer_;
};

// A server that resets the request's stream with HTTP_1_1_REQUIRED gets
// it once more over HTTP/1.1, on a second connection, and is remembered
// as needing HTTP/1.1: the next request goes there at once.
TEST_F(HttpNetworkTransactionHttp2Test, Http11RequiredResetIsAnsweredOverHttp11) {
  MisbehavingServer server("http11-required");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  const url::SchemeHostPortTuple origin{url::CanonicalURL(server.Url("/"))};
  Result first = Get(server.Url("/first"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ("h1 requests=1 resets=1 connections=2", first.body);
  EXPECT_FALSE(first.response.was_fetched_via_spdy);
  EXPECT_EQ("http/1.1", first.response.alpn_negotiated_protocol);
  EXPECT_TRUE(
      server_properties_.RequiresHttp11(origin, NetworkAnonymizationKey()));

  Result second = Get(server.Url("/second"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_TRUE(second.body.starts_with("h1 requests=2 resets=1 "))
      << second.body;
  // The resend for HTTP/1.1 is not a resend after an error.
  EXPECT_TRUE(RestartErrors().empty());
}

// A server that dies on the first request of a fresh connection: the
// error is the answer, since no earlier use of the connection could
// explain it, and nothing is sent again.
TEST_F(HttpNetworkTransactionHttp2Test, PeerDyingOnAFreshConnectionIsReported) {
  MisbehavingServer server("die-on-stream-1");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  Result result = Get(server.Url("/doomed"));
  EXPECT_EQ(ERR_CONNECTION_CLOSED, result.rv);
  EXPECT_TRUE(RestartErrors().empty());
  // The count includes the connection that asks.
  Result count = Get(server.Url("/connections"));
  ASSERT_EQ(OK, count.rv);
  EXPECT_EQ("2", count.body);
}

// The same death on a session that already carried a response is sent
// again, on a new connection.
TEST_F(HttpNetworkTransactionHttp2Test, PeerDyingOnAReusedSessionIsResent) {
  MisbehavingServer server("die-on-stream-2");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  Result first = Get(server.Url("/one"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ("connection 1 stream 1", first.body);
  Result second = Get(server.Url("/two"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_TRUE(second.response.was_fetched_via_spdy);
  EXPECT_EQ("connection 2 stream 1", second.body);
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_CLOSED}, RestartErrors());
}

}  // namespace
}  // namespace net
