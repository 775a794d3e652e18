#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"
#include "net/socket/pools/websocket_transport_client_socket_pool.h"

namespace net {
namespace {

using test::Mode;
using test::V4;

constexpr base::TimeDelta kMs = base::TimeDelta::FromMilliseconds(1);

class EndpointLockTest : public testing::Test {
 protected:
  // A locked socket over a scripted one that connects at once.
  std::unique_ptr<EndpointLockedStreamSocket> Socket(const IPEndPoint& at) {
    return std::make_unique<EndpointLockedStreamSocket>(
        &manager_, at,
        std::make_unique<test::ScriptedSocket>(at, test::ScriptedConnect(),
                                               &net_log_));
  }

  // Connects `socket`; `id` is recorded with the result when it completes
  // later.
  int Connect(EndpointLockedStreamSocket& socket, int id) {
    return socket.Connect(base::BindSingleUse(
        [](std::vector<int>* woken, int id, int rv) {
          EXPECT_EQ(OK, rv);
          woken->push_back(id);
        },
        &woken_, id));
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  WebSocketEndpointLockManager manager_;
  std::vector<int> woken_;
};

// Waiters are woken one at a time in the order they asked, each 10 ms after
// the previous holder let go by handshake or by going away.
TEST_F(EndpointLockTest, WaitersWokenInOrder) {
  auto a = Socket(V4(1));
  auto b = Socket(V4(1));
  auto c = Socket(V4(1));
  auto d = Socket(V4(1));
  EXPECT_EQ(OK, Connect(*a, 0));
  EXPECT_EQ(ERR_IO_PENDING, Connect(*b, 1));
  EXPECT_EQ(ERR_IO_PENDING, Connect(*c, 2));
  EXPECT_EQ(ERR_IO_PENDING, Connect(*d, 3));
  EXPECT_FALSE(b->IsConnected());

  a->Disconnect();  // passes through, keeps the lock
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_TRUE(woken_.empty());

  a.reset();
  env_.FastForwardBy(9 * kMs);
  EXPECT_TRUE(woken_.empty());
  env_.FastForwardBy(kMs);
  EXPECT_EQ(std::vector<int>{1}, woken_);
  EXPECT_TRUE(b->IsConnected());

  // The handshake is done, then the socket goes: one release only.
  manager_.UnlockEndpoint(V4(1));
  b.reset();
  EXPECT_EQ(1u, manager_.pending_unlock_count());
  env_.FastForwardBy(10 * kMs);
  EXPECT_EQ((std::vector<int>{1, 2}), woken_);

  // An unlock whose holder already let go changes nothing.
  manager_.UnlockEndpoint(V4(1));
  EXPECT_EQ(1u, manager_.pending_unlock_count());
  env_.FastForwardBy(10 * kMs);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), woken_);
  c.reset();
  d.reset();
  env_.FastForwardBy(10 * kMs);
  EXPECT_FALSE(manager_.IsLocked(V4(1)));
}

TEST_F(EndpointLockTest, OtherPortsAndLeavingWaiters) {
  auto a = Socket(V4(1, 80));
  auto other_port = Socket(V4(1, 81));
  EXPECT_EQ(OK, Connect(*a, 0));
  EXPECT_EQ(OK, Connect(*other_port, 1));

  auto leaving = Socket(V4(1, 80));
  auto staying = Socket(V4(1, 80));
  EXPECT_EQ(ERR_IO_PENDING, Connect(*leaving, 2));
  EXPECT_EQ(ERR_IO_PENDING, Connect(*staying, 3));
  leaving.reset();
  a.reset();
  env_.FastForwardBy(10 * kMs);
  EXPECT_EQ(std::vector<int>{3}, woken_);
  // Unlocking an endpoint nobody holds changes nothing.
  manager_.UnlockEndpoint(V4(2));
  EXPECT_EQ(0u, manager_.pending_unlock_count());
}

class WebSocketPoolTest : public testing::Test {
 protected:
  WebSocketPoolTest() {
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    common_.websocket_endpoint_lock_manager = &locks_;
    resolver_.answer.groups = {test::Group({V4(1)})};
  }
  ~WebSocketPoolTest() override { pool_.reset(); }

  void MakePool(uint64_t max_sockets) {
    pool_ = std::make_unique<WebSocketTransportClientSocketPool>(
        max_sockets, ProxyChain::Direct(), &common_);
  }

  int Request(ClientSocketHandle& handle, int id) {
    ClientSocketPool::GroupKey key(
        url::SchemeHostPortTuple("ws", "a.test", 80,
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized),
        PrivacyMode::kDisabled, NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, false);
    return handle.Init(
        key, std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, NetRequestPriority::LOW, SocketTag(),
        ClientSocketPool::RespectLimits::kEnabled,
        base::BindSingleUse(
            [](std::vector<std::pair<int, int>>* out, int id, int rv) {
              out->push_back({id, rv});
            },
            &completions_, id),
        ClientSocketPool::ProxyAuthCallback(), pool_.get(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocketFactory factory_;
  test::ScriptedHostResolver resolver_;
  WebSocketEndpointLockManager locks_;
  ConnectJobCommonParams common_;
  std::unique_ptr<WebSocketTransportClientSocketPool> pool_;
  std::vector<std::pair<int, int>> completions_;
};

// A full pool queues the request; a released socket is destroyed and
// starts it, and its callback comes in a later task. Cancelling before
// that task runs keeps the callback from running.
TEST_F(WebSocketPoolTest, StalledRequestStartsOnRelease) {
  // Without endpoint locks, so that a started request completes at once.
  common_.websocket_endpoint_lock_manager = nullptr;
  MakePool(1);
  ClientSocketHandle first;
  ASSERT_EQ(OK, Request(first, 0));
  EXPECT_TRUE(completions_.empty());  // synchronous: no callback
  EXPECT_EQ(1, pool_->handed_out_socket_count());
  EXPECT_EQ(0, pool_->RequestSockets(first.group_key(), nullptr, std::nullopt,
                                     3, {}, SourcedNetLog::Unbound()));
  EXPECT_EQ(0u, pool_->pending_connect_count());

  ClientSocketHandle second;
  ASSERT_EQ(ERR_IO_PENDING, Request(second, 1));
  EXPECT_TRUE(pool_->IsStalled());
  EXPECT_EQ(LoadState::WAITING_FOR_AVAILABLE_SOCKET, second.GetLoadState());
  bool destroyed = false;
  factory_.last_socket->set_destroyed_flag(&destroyed);
  first.Reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(0u, pool_->IdleSocketCount());
  EXPECT_FALSE(pool_->IsStalled());
  EXPECT_EQ(LoadState::CONNECTING, second.GetLoadState());
  EXPECT_TRUE(completions_.empty());
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, OK}}), completions_);
  EXPECT_TRUE(second.is_initialized());

  ClientSocketHandle third;
  ASSERT_EQ(ERR_IO_PENDING, Request(third, 2));
  second.Reset();  // starts `third`, whose completion is now posted
  EXPECT_EQ(1, pool_->handed_out_socket_count());
  third.Reset();
  env_.RunUntilIdle();
  EXPECT_EQ(1u, completions_.size());
  EXPECT_EQ(0, pool_->handed_out_socket_count());
}

// A flush fails connecting requests first, then stalled ones.
TEST_F(WebSocketPoolTest, FlushFailsEveryRequest) {
  MakePool(1);
  factory_.scripts[V4(1)] = {Mode::kHang, OK};
  ClientSocketHandle connecting;
  ClientSocketHandle stalled;
  ASSERT_EQ(ERR_IO_PENDING, Request(connecting, 0));
  ASSERT_EQ(ERR_IO_PENDING, Request(stalled, 1));
  EXPECT_EQ(1u, pool_->TotalSocketCount());
  pool_->FlushWithError(ERR_NETWORK_CHANGED, "Network changed");
  EXPECT_TRUE(completions_.empty());
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, ERR_NETWORK_CHANGED},
                                              {1, ERR_NETWORK_CHANGED}}),
            completions_);
  EXPECT_EQ(0u, pool_->TotalSocketCount());
  EXPECT_FALSE(pool_->IsStalled());
}

// Two connections to one endpoint: the second connects 10 ms after the
// first one's opening handshake is declared done.
TEST_F(WebSocketPoolTest, SameEndpointConnectsInTurn) {
  MakePool(256);
  ClientSocketHandle first;
  ASSERT_EQ(OK, Request(first, 0));
  ClientSocketHandle second;
  ASSERT_EQ(ERR_IO_PENDING, Request(second, 1));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_TRUE(completions_.empty());
  EXPECT_FALSE(factory_.last_socket->IsConnected());
  WebSocketTransportClientSocketPool::UnlockEndpoint(&first, &locks_);
  env_.FastForwardBy(9 * kMs);
  EXPECT_TRUE(completions_.empty());
  env_.FastForwardBy(kMs);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, OK}}), completions_);
  EXPECT_EQ(2, pool_->handed_out_socket_count());
}

}  // namespace
}  // namespace net
