// The TLS client socket against nginx with TLS and HTTP/2, run from a
// temporary configuration on 127.0.0.1: ALPN picks h2 or http/1.1, and a
// second connection resumes the first one's session.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using test::TestCompletionCallback;
using test::TlsTestFile;

// nginx in the foreground, one worker, everything under a scratch
// directory. The test binds the listening socket itself and hands it over
// as an inherited socket: no port race, and connections queue in the
// backlog until nginx accepts them, so no readiness wait is needed.
class NginxServer {
 public:
  // The steps depend on each other: Listen fixes port_, WriteConfig writes it into the
  // configuration, and Launch hands over listen_fd_. If one fails, the destructor clears away what
  // the earlier ones left. make_unique cannot be used because the constructor is private.
  static std::unique_ptr<NginxServer> Start() {
    auto server = std::unique_ptr<NginxServer>(new NginxServer());
    if (!server->Listen() || !server->WriteConfig() || !server->Launch())
      return nullptr;
    return server;
  }

  ~NginxServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    // Closed only once the server has been told to end; the directory goes after that, since nginx
    // keeps its pid file and temporary files in it.
    if (listen_fd_ >= 0) close(listen_fd_);
    // With an error_code argument remove_all reports failure through it; the plain overload could
    // throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  uint16_t port() const { return port_; }

 private:
  // Above the standard descriptors; named to nginx by number.
  static constexpr int kInheritedFd = 3;

  // The process id keeps test processes that run side by side apart: process 4242 uses nginx-4242.
  // Servers of one process share the directory, so only one may live at a time.
  NginxServer()
      : dir_(fs::path(ZV_TLS_TEST_FILES_CACHE) /
             ("nginx-" + std::to_string(getpid()))) {}

  bool Listen() {
    // SOCK_CLOEXEC keeps this descriptor out of child processes; the remap in Launch is what gives
    // nginx its copy.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // sin_port is still zero here, which makes the kernel choose a free port. getsockname then
    // reads back the chosen one, in network byte order: bytes 1f 90 become port 8080 below.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) !=
            0) {
      return false;
    }
    port_ = ntohs(addr.sin_port);
    return true;
  }

  bool WriteConfig() {
    fs::remove_all(dir_);
    // A default build of nginx opens logs/error.log under the -p prefix before it reads the
    // configuration, so the directory must exist by then.
    fs::create_directories(dir_ / "logs");
    const std::string d = dir_.string();
    // Leaving the function closes the stream and flushes it, so the file is written out before
    // Launch runs. The temporary paths are set because the built-in ones may lie where the test
    // cannot write.
    std::ofstream conf(dir_ / "nginx.conf");
    // The master process stays in the foreground; its worker is the one
    // that takes in the inherited socket.
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << TlsTestFile("ec-leaf.pem") << ";\n"
         << "    ssl_certificate_key " << TlsTestFile("ec-leaf.key") << ";\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    ssl_session_cache shared:tls:1m;\n"
         << "    location / { return 200 \"hello\\n\"; }\n"
         << "  }\n}\n";
    return static_cast<bool>(conf);
  }

  bool Launch() {
    base::LaunchOptions options;
    options.descriptor_remaps = {{listen_fd_, kInheritedFd}};
    // nginx reads NGINX as a list of inherited descriptors, each ended by a semicolon, here "3;".
    // It matches them to listen directives by address, so the configuration must name exactly the
    // address and port that Listen bound.
    options.environment_changes["NGINX"] = std::to_string(kInheritedFd) + ";";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string()},
        options);
    return process_.IsValid();
  }

  fs::path dir_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  base::Process process_;
};

class SSLClientSocketNginxTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use server_
  // without a check.
  void SetUp() override {
    server_ = NginxServer::Start();
    ASSERT_TRUE(server_) << "nginx did not start";
  }
  // The socket goes first because it was created with a plain pointer to the context.
  void TearDown() override {
    socket_.reset();
    context_.reset();
  }

  // Replaces socket_ with a new TLS connection. A nonzero version pins minimum and maximum to it,
  // while 0 keeps the SSLConfig defaults. If TCP fails, that error is returned and socket_ stays
  // as it was.
  int Connect(std::vector<NextProto> alpn, uint16_t version = 0) {
    auto tcp = std::make_unique<TcpClientSocket>(
        EndpointList(IPAddress::IPv4Localhost(), server_->port()), &net_log_,
        NetLogSource());
    TestCompletionCallback tcp_callback;
    int rv = tcp_callback.GetResult(tcp->Connect(tcp_callback.callback()));
    if (rv != OK) return rv;
    SSLConfig config;
    config.alpn_protos = std::move(alpn);
    if (version) {
      config.version_min_override = version;
      config.version_max_override = version;
    }
    socket_ = CreateSSLClientSocket(context_.get(), std::move(tcp),
                                    HostAndPort("localhost", server_->port()),
                                    config);
    TestCompletionCallback callback;
    return callback.GetResult(socket_->Connect(callback.callback()));
  }

  int Write(const std::string& bytes) {
    auto buf = MakeNetBuffer<StringNetBuffer>(bytes);
    TestCompletionCallback callback;
    return callback.GetResult(
        socket_->Write(buf.get(), buf->size(), callback.callback(), {}));
  }

  // One read's bytes; empty at the end of stream or on an error.
  std::string ReadOnce() {
    auto buf = SizedNetBuffer::Create(4096);
    TestCompletionCallback callback;
    const int rv = callback.GetResult(
        socket_->Read(buf.get(), buf->size(), callback.callback()));
    return rv > 0 ? std::string(buf->data(), rv) : std::string();
  }

  // Ends only when the peer closes or a read fails, so the requests sent before it carry
  // Connection: close. A read error looks like the end here; callers therefore check the text.
  std::string ReadToEnd() {
    std::string all;
    for (std::string part = ReadOnce(); !part.empty(); part = ReadOnce())
      all += part;
    return all;
  }

  SSLHandshakeType HandshakeType() {
    SSLInfo info;
    EXPECT_TRUE(socket_->GetTlsInfo(&info));
    return info.handshake_type;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  NetLog net_log_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  FakeCertVerifier verifier_{OK};
  // The context gets plain pointers to the members above, which are declared first so that they
  // are built before it and destroyed after it.
  std::unique_ptr<SSLClientContext> context_ = std::make_unique<
      SSLClientContext>(nullptr, &verifier_, &security_state_, &session_cache_);
  std::unique_ptr<NginxServer> server_;
  std::unique_ptr<SSLClientSocket> socket_;
};

TEST_F(SSLClientSocketNginxTest, AlpnPicksHttp2OrHttp11) {
  ASSERT_EQ(OK, Connect({NextProto::kProtoHTTP2, NextProto::kProtoHTTP11}));
  EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP2),
            socket_->NegotiatedProtocol());
  // The server speaks HTTP/2 at once: its first frame is SETTINGS (type 4).
  const std::string preface = ReadOnce();
  // An HTTP/2 frame header takes 9 bytes: three of length, then the type at index 3, flags and a
  // four-byte stream id.
  ASSERT_GE(preface.size(), 9u);
  EXPECT_EQ(4, preface[3]);

  ASSERT_EQ(OK, Connect({NextProto::kProtoHTTP11}));
  EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP11),
            socket_->NegotiatedProtocol());
  const std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(static_cast<int>(request.size()), Write(request));
  const std::string response = ReadToEnd();
  EXPECT_EQ(0u, response.find("HTTP/1.1 200")) << response;
  EXPECT_NE(std::string::npos, response.find("hello"));
}

TEST_F(SSLClientSocketNginxTest, SecondConnectionResumes) {
  const std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  for (uint16_t version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    // Empties the cache so that the first connection of each version has nothing to resume.
    session_cache_.Flush();
    ASSERT_EQ(OK, Connect({NextProto::kProtoHTTP11}, version)) << version;
    EXPECT_EQ(SSLHandshakeType::kFull, HandshakeType()) << version;
    // Reading takes in the session ticket that follows the handshake.
    ASSERT_EQ(static_cast<int>(request.size()), Write(request));
    EXPECT_NE(std::string::npos, ReadToEnd().find("hello")) << version;
    ASSERT_EQ(1u, session_cache_.size()) << version;

    ASSERT_EQ(OK, Connect({NextProto::kProtoHTTP11}, version)) << version;
    EXPECT_EQ(SSLHandshakeType::kResume, HandshakeType()) << version;
    ASSERT_EQ(static_cast<int>(request.size()), Write(request));
    EXPECT_NE(std::string::npos, ReadToEnd().find("hello")) << version;
  }
}

}  // namespace
}  // namespace net
