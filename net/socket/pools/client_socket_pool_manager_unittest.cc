/*
 * Exercises how a session's pool managers pick pool limits and how requests and preconnects reach
 * the pools behind them. TestSession owns a normal and a WebSocket manager and is the session that
 * InitSocketHandleForHttpRequest and PreconnectSocketsForHttpRequest ask for a pool. One fixture
 * runs on mock time with a scripted resolver and connects that hang, so sockets stay counted as
 * connecting. The loopback fixture opens real sockets to a local HTTP server to follow one socket
 * through connect, idle, reuse and close. In both, the common parameters have to be filled in
 * before the session is built from them.
 */
#include "net/socket/pools/client_socket_pool_manager.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/socket/pools/websocket_transport_client_socket_pool.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using Tuple = url::SchemeHostPortTuple;

// The host goes in as already canonical, so callers must pass it in its canonical, lower-case
// form.
Tuple Dest(const char* scheme, const char* host, uint16_t port) {
  return Tuple(scheme, host, port, Tuple::kAlreadyCanonicalized);
}

// A chain of a single proxy. Host and port are fixed, so two chains from here differ by scheme
// alone.
ProxyChain Proxy(ProxyEndpointScheme scheme) {
  return ProxyChain({ProxyEndpoint(scheme, HostAndPort("proxy.test", 8080))});
}

// A session that owns one manager of each type.
class TestSession : public HttpNetworkSessionPools {
 public:
  // Both managers get the same record for both of their parameter arguments and differ only in the
  // pool type.
  explicit TestSession(const ConnectJobCommonParams& common)
      : normal_(common, common, SocketPoolType::kNormal, false),
        websocket_(common, common, SocketPoolType::kWebSocket, false) {}

  // Leaves the destination as it is, so the port a test passes is the one that ends up in the
  // group key.
  void ApplyTestingFixedPort(Tuple&) override {}
  ClientSocketPool* GetSocketPool(SocketPoolType type,
                                  const ProxyChain& chain) override {
    return manager(type).GetSocketPool(chain);
  }
  ClientSocketPoolManagerImpl& manager(SocketPoolType type) {
    return type == SocketPoolType::kNormal ? normal_ : websocket_;
  }

 private:
  ClientSocketPoolManagerImpl normal_;
  ClientSocketPoolManagerImpl websocket_;
};

TEST(ClientSocketPoolManagerTest, ProxyChainLimits) {
  struct Case {
    bool feature;
    int32_t normal;
    int32_t websocket;
    // Index 0 is the limit of normal pools, index 1 that of WebSocket pools.
    std::array<uint64_t, 2> limits;
  };
  // With the feature on, each number is used by itself and a negative one becomes 0, so -5 and 7
  // give {0, 7}. With it off, both limits are 32 whatever the numbers say.
  const Case cases[] = {
      {true, 128, 128, {128, 128}},
      {false, 128, 128, {32, 32}},
      {true, -5, 7, {0, 7}},
      {false, -5, 7, {32, 32}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.limits,
              ComputeMaxSocketsPerProxyChain(c.feature, c.normal, c.websocket));
  }
  // The process's own values: the feature's defaults.
  EXPECT_EQ(128u, MaxSocketsPerProxyChain(SocketPoolType::kNormal));
  EXPECT_EQ(128u, MaxSocketsPerProxyChain(SocketPoolType::kWebSocket));
  EXPECT_EQ(base::TimeDelta::FromSeconds(300), UsedIdleSocketTimeout());
}

class ClientSocketPoolManagerPoolsTest : public testing::Test {
 protected:
  ClientSocketPoolManagerPoolsTest() {
    // These fields must be set before the session is made at the end: it keeps its own copy, so a
    // pointer filled in later would not reach the pools.
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    // With the mock clock a hanging connect meets no time limit unless a test moves the time
    // forward.
    common_.tick_clock = env_.GetMockTickClock();
    resolver_.answer.groups = {test::Group({test::V4(1)})};
    // The only address the resolver answers with never finishes connecting, which is why Init()
    // gives ERR_IO_PENDING and the connecting counts below stay put.
    factory_.scripts[test::V4(1)] = {test::Mode::kHang, OK};
    session_ = std::make_unique<TestSession>(common_);  // copies the record
  }

  // Calls with equal load flags and proxy share one group, since the rest of the key is fixed
  // here. The completion callback is empty because the tests look at the pool's counts and not at
  // a result.
  int Init(ClientSocketHandle& handle, int32_t load_flags,
           const ProxyInfo& proxy = ProxyInfo::Direct()) {
    return InitSocketHandleForHttpRequest(
        Dest("http", "a.test", 80), load_flags, NetRequestPriority::LOW,
        session_.get(), proxy, {}, PrivacyMode::kDisabled,
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, SocketTag(),
        kInvalidNetworkHandle,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET), &handle,
        base::BindSingleUse([](int) {}), {});
  }

  // Order matters: session_ comes last and so is destroyed first, while the log, factory, resolver
  // and clock that its jobs point to still exist.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocketFactory factory_;
  test::ScriptedHostResolver resolver_;
  ConnectJobCommonParams common_;
  std::unique_ptr<TestSession> session_;
};

// Direct pools get the randomised additional capacity (its feature is on by
// default); pools of a proxy chain only with
// "TcpSocketPoolLimitRandomizationForProxy" on.
TEST_F(ClientSocketPoolManagerPoolsTest, AdditionalCapacityOfProxyChainPools) {
  for (bool for_proxy : {false, true}) {
    SCOPED_TRACE(for_proxy);
    base::ScopedFeatureStateForTesting state(
        "TcpSocketPoolLimitRandomizationForProxy", for_proxy);
    // Built inside the scope of the feature state, so that its pools are created under the setting
    // being tested. The fixture's own session is not used here.
    TestSession session(common_);
    ClientSocketPoolManagerImpl& manager =
        session.manager(SocketPoolType::kNormal);
    // The additional capacity equals the soft cap of the same kind of pool: 256 for direct, 128
    // for a proxy chain, as the table in PoolsByTypeAndChain shows. A capacity of 0 means no
    // additional sockets.
    EXPECT_EQ(256u, manager.GetSocketPool(ProxyChain::Direct())
                        ->additional_capacity()
                        .capacity());
    EXPECT_EQ(for_proxy ? 128u : 0u,
              manager.GetSocketPool(Proxy(ProxyEndpointScheme::Https))
                  ->additional_capacity()
                  .capacity());
  }
}

// The limits each kind of pool gets, and how the state dump names it.
TEST_F(ClientSocketPoolManagerPoolsTest, PoolsByTypeAndChain) {
  struct Case {
    SocketPoolType type;
    ProxyChain chain;
    int soft_cap;
    // 0 stands for a pool whose dump has no per-group entry.
    int per_group;
    const char* type_name;
  };
  // A WebSocket pool behind a proxy does have groups, but its group limit equals the soft cap of
  // 128, so a single group may fill the pool. Normal pools keep 6 per group with or without a
  // proxy.
  const Case cases[] = {
      {SocketPoolType::kNormal, ProxyChain::Direct(), 256, 6,
       "transport_socket_pool"},
      // The WebSocket pool has no groups and so no per-group limit.
      {SocketPoolType::kWebSocket, ProxyChain::Direct(), 256, 0,
       "transport_socket_pool"},
      {SocketPoolType::kWebSocket, Proxy(ProxyEndpointScheme::Https), 128, 128,
       "http_proxy_socket_pool"},
      {SocketPoolType::kNormal, Proxy(ProxyEndpointScheme::Https), 128, 6,
       "http_proxy_socket_pool"},
      {SocketPoolType::kNormal, Proxy(ProxyEndpointScheme::Socks5), 128, 6,
       "socks_socket_pool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain.ToDebugString());
    ClientSocketPoolManagerImpl& manager = session_->manager(c.type);
    ClientSocketPool* pool = manager.GetSocketPool(c.chain);
    // A second lookup has to find the first pool again. A fresh pool per call would split the
    // socket counts and defeat both limits and reuse.
    EXPECT_EQ(pool, manager.GetSocketPool(c.chain));
    EXPECT_EQ(c.type == SocketPoolType::kWebSocket, pool->is_for_websockets());
    base::ListValue infos = manager.SocketPoolInfoToValue();
    // Without this flag a dump that lacks the pool would pass, because none of the checks in the
    // loop would run.
    bool found = false;
    for (const base::Value& value : infos) {
      const base::DictValue* info = base::ValueGetIfDict(value);
      ASSERT_TRUE(info);
      // The managers live through all cases, so the dump also lists pools from earlier ones. The
      // normal manager holds three by the last case: direct, HTTPS proxy and SOCKS5.
      if (*base::DictFindString(*info, "name") != c.chain.ToDebugString()) {
        continue;
      }
      found = true;
      EXPECT_EQ(c.type_name, *base::DictFindString(*info, "type"));
      // The lookup gives an optional, so an absent entry fails here, while the per-group check
      // below turns absence into 0.
      EXPECT_EQ(c.soft_cap, base::DictFindInt(*info, "socket_soft_cap"));
      EXPECT_EQ(c.per_group,
                base::DictFindInt(*info, "max_sockets_per_group").value_or(0));
      // Only the direct WebSocket pool is of the special class. Behind a proxy,
      // is_for_websockets() is still true but the cast must give null.
      EXPECT_EQ(c.type == SocketPoolType::kWebSocket && c.chain.is_direct(),
                dynamic_cast<WebSocketTransportClientSocketPool*>(pool) !=
                    nullptr);
    }
    EXPECT_TRUE(found);
  }
}

// Load flag 1024 ignores the group limit; flag 32 makes another group.
TEST_F(ClientSocketPoolManagerPoolsTest, LoadFlags) {
  std::vector<ClientSocketHandle> handles(8);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ERR_IO_PENDING, Init(handles[i], 0));
  // The cast is unchecked and relies on the direct pool of the normal type being a
  // TransportClientSocketPool.
  auto* pool = static_cast<TransportClientSocketPool*>(
      session_->GetSocketPool(SocketPoolType::kNormal, ProxyChain::Direct()));
  // The seventh request is also pending, but waits for a free slot: the connecting count stays at
  // 6.
  ASSERT_EQ(ERR_IO_PENDING, Init(handles[6], 0));
  EXPECT_EQ(6u, pool->connecting_socket_count());
  // Ignoring the limits starts one more connect in the full group, taking the count from 6 to 7.
  ASSERT_EQ(ERR_IO_PENDING, Init(handles[7], kLoadFlagIgnoreLimits));
  EXPECT_EQ(7u, pool->connecting_socket_count());

  ClientSocketHandle other;
  // The flag is part of the group key, so this request falls under the limit of a new, empty group
  // and connects at once as the eighth.
  ASSERT_EQ(ERR_IO_PENDING, Init(other, kLoadFlagDisableCertNetworkFetches));
  EXPECT_EQ(8u, pool->connecting_socket_count());
  EXPECT_EQ("disable_cert_network_fetches/http://a.test",
            other.group_key().ToString());
  EXPECT_EQ("http://a.test", handles[0].group_key().ToString());
}

// A preconnect through the helper opens sockets in the normal pool.
TEST_F(ClientSocketPoolManagerPoolsTest, Preconnect) {
  // The callback gets a pointer to this local, so it has to run before the test returns.
  int runs = 0;
  auto preconnect = [&](int streams) {
    return PreconnectSocketsForHttpRequest(
        Dest("http", "a.test", 80), 0, NetRequestPriority::IDLE, session_.get(),
        ProxyInfo::Direct(), {}, PrivacyMode::kDisabled,
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
        kInvalidNetworkHandle,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET), streams,
        base::BindSingleUse([](int* runs, bool, std::unique_ptr<ClientSocketHandle>) {
              ++*runs;
            },
                            &runs));
  };
  // Zero streams complete at once with OK. Two streams stay pending with one connect each, which
  // gives the count of 2 below.
  EXPECT_EQ(OK, preconnect(0));
  EXPECT_EQ(ERR_IO_PENDING, preconnect(2));
  auto* pool = static_cast<TransportClientSocketPool*>(
      session_->GetSocketPool(SocketPoolType::kNormal, ProxyChain::Direct()));
  EXPECT_EQ(2u, pool->connecting_socket_count());
  // The scripted connects never end by themselves, so the flush fails them to bring the preconnect
  // to its end.
  session_->manager(SocketPoolType::kNormal)
      .FlushSocketPoolsWithError(ERR_ABORTED, "test");
  // Runs tasks left in the queue before the callbacks are counted. The two sockets share one
  // callback, hence 1 and not 2.
  env_.RunUntilIdle();
  EXPECT_EQ(1, runs);  // the preconnect of nothing never calls back
}

// Against python's HTTP server on 127.0.0.1 only: "localhost" resolves to
// ::1 and 127.0.0.1, ::1 is refused, and IPv4 follows without the delay.
class ClientSocketPoolManagerLoopbackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("pools-http"));
    // The shell prints its process id and is then replaced by exec, so the id stays valid for the
    // later kill. The time limit ends the server even if the test dies, -u lets its first line
    // through the pipe at once, HTTP/1.1 keeps connections open for reuse, and port 0 has the
    // system pick a free port.
    std::string command = "echo $$; exec timeout 120 " +
                          std::string(ZV_PYTHON3) +
                          " -u -m http.server -p HTTP/1.1 -b 127.0.0.1 -d " +
                          dir_.GetPath().value() + " 0";
    peer_ = popen(command.c_str(), "r");
    ASSERT_TRUE(peer_);
    ASSERT_EQ(1, fscanf(peer_, "%d", &pid_));
    // Blocks until the server announces itself, which it does once it is listening. The port it
    // was given is taken from that line.
    ASSERT_EQ(1, fscanf(peer_, " Serving HTTP on %*s port %hu", &port_));
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
    // Has to be in place before the first connect, as the test reads the order of attempts from
    // the recorded events.
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  void TearDown() override {
    net_log_.RemoveObserver(&observer_);
    // The signal goes first because pclose() waits for the process to exit and would otherwise
    // block until the server's 120 seconds are over. Both guards cover a SetUp() that stopped
    // early.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (peer_) pclose(peer_);
  }

  // Waits for a pending request, so callers get the final result. The test must have made session_
  // beforehand.
  int Init(ClientSocketHandle& handle) {
    test::TestCompletionCallback callback;
    int rv = InitSocketHandleForHttpRequest(
        Dest("http", "localhost", port_), 0, NetRequestPriority::LOW,
        session_.get(), ProxyInfo::Direct(), {}, PrivacyMode::kDisabled,
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, SocketTag(),
        kInvalidNetworkHandle,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET), &handle,
        callback.callback(), {});
    return callback.GetResult(rv);
  }

  // One GET over the handle's socket, read to the end of its body.
  std::string Get(ClientSocketHandle& handle) {
    StreamSocket* socket = handle.socket();
    test::TestCompletionCallback callback;
    auto request = MakeNetBuffer<StringNetBuffer>(
        "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(request->size(),
              callback.GetResult(socket->Write(request.get(), request->size(),
                                               callback.callback(),
                                               TrafficAnnotation())));
    std::string response;
    auto buffer = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4096));
    while (true) {
      // The response is searched again from its start after each read, as the headers may arrive
      // in pieces. Reading to the end of the body keeps leftover bytes from turning up in front of
      // the next response on a reused socket.
      size_t end = response.find("\r\n\r\n");
      size_t length_at = response.find("Content-Length: ");
      // 4 is the length of the blank-line mark and 16 that of "Content-Length: ". With the mark at
      // 150 and a length of 300, the response is complete at 454 bytes.
      if (end != std::string::npos && length_at != std::string::npos &&
          response.size() >=
              end + 4 + std::stoul(response.substr(length_at + 16))) {
        return response;
      }
      int n = callback.GetResult(
          socket->Read(buffer.get(), buffer->size(), callback.callback()));
      // End of stream or an error returns what has arrived so far.
      if (n <= 0) return response;
      response.append(buffer->data(), n);
    }
  }

  // Real sockets need an IO message pump. Being the first member, it outlives the resolver and the
  // session.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  ConnectJobCommonParams common_;
  std::unique_ptr<TestSession> session_;
  base::ScopedTempDir dir_;  // served, empty
  FILE* peer_ = nullptr;
  int pid_ = 0;
  uint16_t port_ = 0;
};

TEST_F(ClientSocketPoolManagerLoopbackTest, ConnectReuseAndClose) {
  // Made here and not in SetUp(), after common_ has been filled in.
  session_ = std::make_unique<TestSession>(common_);
  auto* pool = static_cast<TransportClientSocketPool*>(
      session_->GetSocketPool(SocketPoolType::kNormal, ProxyChain::Direct()));
  {
    // The inner scope matters: leaving it destroys the handle, which gives the still connected
    // socket back to the pool and makes the idle count 1.
    ClientSocketHandle handle;
    ASSERT_EQ(OK, Init(handle));
    EXPECT_EQ(StreamSocketHandle::SocketReuseType::kUnused, handle.reuse_type());
    EXPECT_TRUE(
        observer_.Find(NetLogEventType::TRANSPORT_CONNECT_JOB_IPV6_FALLBACK)
            .empty());
    std::vector<std::string> tried;
    for (const auto* entry : observer_.Find(
             NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT_ATTEMPT)) {
      tried.push_back(*base::DictFindString(entry->params, "address"));
    }
    const std::string port = std::to_string(port_);
    // The order is checked as well as the set: the refused IPv6 address first, then IPv4.
    EXPECT_EQ((std::vector<std::string>{"[::1]:" + port, "127.0.0.1:" + port}),
              tried);
    IPEndPoint peer;
    ASSERT_EQ(OK, handle.socket()->GetPeerAddress(&peer));
    EXPECT_EQ(IPEndPoint(IPAddress::IPv4Localhost(), port_), peer);
    // A position of 0 means that the response begins with this status line.
    EXPECT_EQ(0u, Get(handle).find("HTTP/1.1 200"));
  }
  EXPECT_EQ(1u, pool->IdleSocketCount());

  ClientSocketHandle again;
  // Same destination and flags, so the same group: the idle socket is handed out again and the
  // idle count drops to 0.
  ASSERT_EQ(OK, Init(again));
  EXPECT_EQ(StreamSocketHandle::SocketReuseType::kReusedIdle,
            again.reuse_type());
  EXPECT_EQ(0u, pool->IdleSocketCount());
  EXPECT_EQ(0u, Get(again).find("HTTP/1.1 200"));
  // Closes the socket instead of returning it, so the total falls to 0 along with the idle count.
  again.ResetAndCloseSocket();
  EXPECT_EQ(0u, pool->IdleSocketCount());
  EXPECT_EQ(0u, pool->TotalSocketCount());
  // The handle above is empty by now, so the pools may go before it does.
  session_.reset();
}

}  // namespace
}  // namespace net
