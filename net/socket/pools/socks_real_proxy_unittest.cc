// The SOCKS connect jobs through real proxies on loopback: Debian's
// dante-server (SOCKS4 and SOCKS5, no authentication) and microsocks
// (SOCKS5), each started by the test from a temporary configuration, in
// front of python's HTTP server. tools/install-deps installs both proxies,
// so a missing one fails the test rather than skipping it.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/pools/socks_loopback_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::FindProgram;
using test::LoopbackPeer;
using test::LoopbackPortAccepts;
using test::ReadOrEmpty;

constexpr char kBody[] = "through a real proxy\n";

class SOCKSRealProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("socks-real-proxy"));
    ASSERT_TRUE(base::CreateDirectory(dir_.GetPath().Append("www")));
    ASSERT_TRUE(
        base::WriteFile(dir_.GetPath().Append("www/index.html"), kBody));
    ASSERT_NO_FATAL_FAILURE(StartHttpServer(http_, "http.out"));
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
  }

  // python's HTTP server (HTTP/1.0: it closes after each response) on
  // 127.0.0.1 only, serving index.html.
  void StartHttpServer(LoopbackPeer& peer, const std::string& output) {
    const std::string www = dir_.GetPath().Append("www").value();
    peer.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_PYTHON3,  "-u", "-m", "http.server",       "-b",
              "127.0.0.1", "-d", www,  std::to_string(port)};
        },
        dir_.GetPath().Append(output));
  }

  int Run(ProxyEndpointScheme scheme, uint16_t proxy_port,
          const std::string& host, uint16_t destination_port,
          std::string* response) {
    return test::ConnectThroughSocksAndGet(&common_, scheme, proxy_port, host,
                                           destination_port, response);
  }

  struct Case {
    const char* name;
    ProxyEndpointScheme scheme;
    uint16_t proxy_port;
    uint16_t destination_port;
    int result;
  };
  // Runs each case and checks its result; a connected one must have
  // fetched index.html. `log` is shown with a failure.
  void RunCases(const std::vector<Case>& cases, const std::string& host,
                const base::FilePath& log) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string response;
      EXPECT_EQ(c.result, Run(c.scheme, c.proxy_port, host, c.destination_port,
                              &response))
          << "the proxy logged:\n"
          << ReadOrEmpty(log);
      if (c.result == OK) {
        EXPECT_EQ(0u, response.find("HTTP/1.0 200 OK\r\n")) << response;
        EXPECT_NE(std::string::npos, response.find(kBody)) << response;
      }
    }
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  // The real resolver answers "localhost" and literals itself.
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  ConnectJobCommonParams common_;
  base::ScopedTempDir dir_;
  LoopbackPeer http_;
};

// danted in the foreground from a configuration of the test: clients from
// 127.0.0.0/8 only, no authentication, connections out from 127.0.0.1, a
// rule that refuses one destination port and one that lets the rest
// through. SOCKS5 requests carry the name "localhost", which dante
// resolves (to 127.0.0.1: its only external address is IPv4) before it
// matches the rules; SOCKS4 requests carry the address the job resolved.
TEST_F(SOCKSRealProxyTest, Dante) {
  const std::string danted = FindProgram("danted");
  ASSERT_FALSE(danted.empty())
      << "danted is not installed; tools/install-deps installs dante-server";
  // A second HTTP server, which the rule refuses: it listens, so only the
  // rule can make its requests fail.
  LoopbackPeer refused_by_rule;
  ASSERT_NO_FATAL_FAILURE(StartHttpServer(refused_by_rule, "http2.out"));

  const base::FilePath dir = dir_.GetPath();
  const base::FilePath config = dir.Append("danted.conf");
  const base::FilePath log = dir.Append("danted.log");
  LoopbackPeer dante;
  ASSERT_NO_FATAL_FAILURE(dante.StartOnFreePort(
      [&](uint16_t port) {
        std::ostringstream text;
        text << "logoutput: " << log.value() << "\n"
             << "internal: 127.0.0.1 port = " << port << "\n"
             << "external: 127.0.0.1\n"
             << "clientmethod: none\n"
             << "socksmethod: none\n"
             << "client pass { from: 127.0.0.0/8 to: 0/0 log: error }\n"
             << "socks block { from: 0/0 to: 127.0.0.1/32 port = "
             << refused_by_rule.port() << " log: connect error }\n"
             << "socks pass { from: 127.0.0.0/8 to: 0/0 log: connect error }\n";
        EXPECT_TRUE(base::WriteFile(config, text.str()));
        return std::vector<std::string>{danted, "-f", config.value(), "-p",
                                        dir.Append("danted.pid").value()};
      },
      dir.Append("danted.out"), {{"TMPDIR", dir.value()}}));

  const uint16_t closed = test::UnusedLoopbackPort();
  const uint16_t proxy = dante.port();
  const uint16_t http = http_.port();
  const uint16_t blocked = refused_by_rule.port();
  ASSERT_TRUE(LoopbackPortAccepts(blocked));
  RunCases(
      {
          {"SOCKS4 GET", ProxyEndpointScheme::Socks4, proxy, http, OK},
          {"SOCKS5 GET", ProxyEndpointScheme::Socks5, proxy, http, OK},
          {"SOCKS4 destination refuses", ProxyEndpointScheme::Socks4, proxy,
           closed, ERR_SOCKS_CONNECTION_FAILED},
          {"SOCKS5 destination refuses", ProxyEndpointScheme::Socks5, proxy,
           closed, ERR_SOCKS_CONNECTION_FAILED},
          {"SOCKS4 rule refuses", ProxyEndpointScheme::Socks4, proxy, blocked,
           ERR_SOCKS_CONNECTION_FAILED},
          {"SOCKS5 rule refuses", ProxyEndpointScheme::Socks5, proxy, blocked,
           ERR_SOCKS_CONNECTION_FAILED},
          {"SOCKS4 no proxy", ProxyEndpointScheme::Socks4, closed, http,
           ERR_PROXY_CONNECTION_FAILED},
          {"SOCKS5 no proxy", ProxyEndpointScheme::Socks5, closed, http,
           ERR_PROXY_CONNECTION_FAILED},
      },
      "localhost", log);
  // The refused server still answers directly.
  EXPECT_TRUE(LoopbackPortAccepts(blocked));
}

// microsocks, SOCKS5 only, without authentication. It connects to the
// first address the name resolves to, so the requests name 127.0.0.1
// (the HTTP server does not listen on ::1).
TEST_F(SOCKSRealProxyTest, Microsocks) {
  const std::string microsocks = FindProgram("microsocks");
  ASSERT_FALSE(microsocks.empty())
      << "microsocks is not installed; tools/install-deps installs it";
  const base::FilePath log = dir_.GetPath().Append("microsocks.out");
  LoopbackPeer proxy_peer;
  ASSERT_NO_FATAL_FAILURE(proxy_peer.StartOnFreePort(
      [&](uint16_t port) {
        return std::vector<std::string>{microsocks, "-i", "127.0.0.1", "-p",
                                        std::to_string(port)};
      },
      log));

  const uint16_t closed = test::UnusedLoopbackPort();
  const uint16_t proxy = proxy_peer.port();
  RunCases(
      {
          {"GET", ProxyEndpointScheme::Socks5, proxy, http_.port(), OK},
          {"destination refuses", ProxyEndpointScheme::Socks5, proxy, closed,
           ERR_SOCKS_CONNECTION_FAILED},
          {"no proxy", ProxyEndpointScheme::Socks5, closed, http_.port(),
           ERR_PROXY_CONNECTION_FAILED},
      },
      "127.0.0.1", log);
}

}  // namespace
}  // namespace net
