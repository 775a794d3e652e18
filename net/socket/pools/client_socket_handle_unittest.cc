/*
 * Checks how a handle completes, fails, releases and cancels, against a pool that answers from a
 * script instead of opening connections. ScriptedPool records releases, cancels, priorities and
 * higher pools in public vectors, and the fixture's Init sends it requests with a callback that
 * writes the result into an int. Tests preset that int to 1, which is not a scripted answer, so a
 * remaining 1 shows that the callback did not run. Later answers are posted tasks and arrive only
 * when env_ runs them.
 */
#include "net/socket/pools/client_socket_handle.h"

#include <map>
#include <memory>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using GroupKey = ClientSocketPool::GroupKey;

// A pool that answers each request as scripted: a socket now, a socket
// later (a posted completion that CancelRequest drops), or an error.
class ScriptedPool : public ClientSocketPool {
 public:
  // The two error answers differ in more than time: kErrorNow gives no socket, while
  // kErrorLaterWithSocket hands one out together with its error.
  enum class Answer { kSocketNow, kSocketLater, kErrorNow, kErrorLaterWithSocket };

  // Null common parameters are enough, because this pool never calls CreateConnectJob.
  explicit ScriptedPool(NetLog* net_log)
      : ClientSocketPool(256, ProxyChain::Direct(), false, nullptr,
                         std::make_unique<ConnectJobFactory>()),
        net_log_(net_log) {}

  // Read when a request arrives and again in Complete, so a test must leave it alone while an
  // answer is posted.
  Answer answer = Answer::kSocketNow;
  // Each entry is the handle and the cancel_connect_job flag it was cancelled with, in call order.
  std::vector<std::pair<ClientSocketHandle*, bool>> cancels;
  // Whether each socket was still connected when it came back, which tells a plain release from
  // one that disconnects first.
  std::vector<bool> released_connected;
  std::vector<NetRequestPriority> priorities;
  std::vector<HigherLayeredPool*> higher_pools;

  int RequestSocket(const GroupKey&, SocketParamsRef,
                    const std::optional<TrafficAnnotation>&, NetRequestPriority,
                    const SocketTag&, RespectLimits, ClientSocketHandle* handle,
                    NetCompletionCallback callback, const ProxyAuthCallback&,
                    const SourcedNetLog&) override {
    switch (answer) {
      case Answer::kSocketNow:
        HandOut(handle);
        return OK;
      case Answer::kErrorNow:
        return ERR_CONNECTION_REFUSED;
      case Answer::kSocketLater:
      case Answer::kErrorLaterWithSocket:
        // Keyed by handle, so one handle can have one request waiting. The task carries only the
        // handle and looks the callback up when it runs, and its weak handle drops it if the pool
        // is destroyed first.
        pending_[handle] = std::move(callback);
        base::GetCurrentSingleThreadTaskRunner()->PostTask(
            FROM_HERE, base::BindSingleUse(&ScriptedPool::Complete,
                                           weak_factory_.GetWeakHandle(),
                                           handle));
        return ERR_IO_PENDING;
    }
    return ERR_FAILED;
  }
  void CancelRequest(const GroupKey&, ClientSocketHandle* handle,
                     bool cancel_connect_job) override {
    pending_.erase(handle);  // a posted completion finds nothing
    cancels.push_back({handle, cancel_connect_job});
  }
  void ReleaseSocket(const GroupKey&, std::unique_ptr<StreamSocket> socket,
                     int64_t) override {
    // Only the connected state is kept; the socket itself is destroyed with the parameter.
    released_connected.push_back(socket->IsConnected());
  }
  void SetPriority(const GroupKey&, ClientSocketHandle*,
                   NetRequestPriority priority) override {
    priorities.push_back(priority);
  }
  void AddHigherLayeredPool(HigherLayeredPool* higher) override {
    higher_pools.push_back(higher);
  }
  void RemoveHigherLayeredPool(HigherLayeredPool* higher) override {
    std::erase(higher_pools, higher);
  }

  bool IsStalled() const override { return false; }
  int RequestSockets(const GroupKey&, SocketParamsRef,
                     const std::optional<TrafficAnnotation>&, int,
                     PreconnectCompletionCallback,
                     const SourcedNetLog&) override {
    return ERR_NOT_IMPLEMENTED;
  }
  void FlushWithError(int, std::string_view) override {}
  void CloseIdleSockets(std::string_view) override {}
  void CloseIdleSocketsInGroup(const GroupKey&, std::string_view) override {}
  size_t IdleSocketCount() const override { return 0; }
  size_t IdleSocketCountInGroup(const GroupKey&) const override { return 0; }
  LoadState GetLoadState(const GroupKey&,
                         const ClientSocketHandle*) const override {
    // Differs from the IDLE that a handle without a pool reports, so a test can tell that the
    // question reached the pool.
    return LoadState::CONNECTING;
  }
  base::DictValue GetInfoAsValue(std::string_view,
                                 std::string_view) const override {
    return {};
  }
  bool HasActiveSocket(const GroupKey&) const override { return false; }
  uint64_t TotalSocketCount() const override { return 0; }

 private:
  // Does what the handle expects of a pool before completion: HandleInitCompletion uses the socket
  // on success and requires a generation other than -1.
  void HandOut(ClientSocketHandle* handle) {
    auto socket = std::make_unique<test::ScriptedSocket>(
        test::V4(1), test::ScriptedConnect(), net_log_);
    // An empty callback is enough, since this connect is expected to finish at once.
    EXPECT_EQ(OK, socket->Connect(NetCompletionCallback()));
    handle->SetSocket(std::move(socket));
    handle->set_group_generation(0);
  }
  void Complete(ClientSocketHandle* handle) {
    auto it = pending_.find(handle);
    if (it == pending_.end()) return;
    // Taken out and erased before it runs, so that a callback starting a new request on the same
    // handle adds a fresh entry that is not erased afterwards.
    NetCompletionCallback callback = std::move(it->second);
    pending_.erase(it);
    HandOut(handle);
    std::move(callback).Run(answer == Answer::kSocketLater ? OK
                                                           : ERR_CERT_DATE_INVALID);
  }

  NetLog* const net_log_;
  std::map<ClientSocketHandle*, NetCompletionCallback> pending_;
  // The last member, so it is destroyed first and posted completions are cut off before pending_
  // goes.
  base::WeakHandleFactory<ScriptedPool> weak_factory_{this};
};

class ClientSocketHandleTest : public testing::Test {
 protected:
  ClientSocketHandleTest() {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  // Removed here while both members exist, because observer_ is destroyed before net_log_.
  ~ClientSocketHandleTest() override { net_log_.RemoveObserver(&observer_); }

  // `result` must outlive the request, since the callback writes through the pointer.
  int Init(ClientSocketHandle& handle, int* result) {
    // The handle's Init insists on a valid destination, so the key needs a complete tuple even
    // though the scripted pool ignores it.
    GroupKey key(url::SchemeHostPortTuple(
                     "http", "a.test", 80,
                     url::SchemeHostPortTuple::kAlreadyCanonicalized),
                 PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                 SecureDnsPolicy::kAllow, false);
    return handle.Init(
        key, std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, NetRequestPriority::LOW, SocketTag(),
        ClientSocketPool::RespectLimits::kEnabled,
        base::BindSingleUse([](int* out, int rv) { *out = rv; }, result),
        ClientSocketPool::ProxyAuthCallback(), &pool_,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  }

  // Declared before the pool, so that it outlives the pool that posts tasks to the current runner.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  ScriptedPool pool_{&net_log_};
};

TEST_F(ClientSocketHandleTest, ImmediateSocketLogsInUseAndSkipsCallback) {
  ClientSocketHandle handle;
  int result = 1;
  EXPECT_EQ(OK, Init(handle, &result));
  // Still 1: the result came back as Init's return value and the callback was dropped.
  EXPECT_EQ(1, result);
  EXPECT_TRUE(handle.is_initialized());
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::SOCKET_IN_USE,
                               NetLogEventPhase::BEGIN).size());
  // The handle already holds its socket, so the new priority must not reach the pool.
  handle.SetPriority(NetRequestPriority::HIGHEST);
  EXPECT_TRUE(pool_.priorities.empty());
  handle.Reset();
  EXPECT_EQ(std::vector<bool>{true}, pool_.released_connected);
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::SOCKET_IN_USE,
                               NetLogEventPhase::END).size());
  // A handle that holds a socket is released and never also cancelled.
  EXPECT_TRUE(pool_.cancels.empty());
}

TEST_F(ClientSocketHandleTest, ResetAndCloseSocketDisconnectsFirst) {
  ClientSocketHandle handle;
  int result = 1;
  ASSERT_EQ(OK, Init(handle, &result));
  handle.ResetAndCloseSocket();
  // False, because Disconnect ran before the pool received the socket.
  EXPECT_EQ(std::vector<bool>{false}, pool_.released_connected);
}

TEST_F(ClientSocketHandleTest, ResetOfPendingHandleCancelsWithoutTheJob) {
  pool_.answer = ScriptedPool::Answer::kSocketLater;
  // The first round uses Reset and expects a cancel flag of false; the second uses
  // ResetAndCloseSocket and expects true.
  for (bool close : {false, true}) {
    pool_.cancels.clear();
    ClientSocketHandle handle;
    int result = 1;
    EXPECT_EQ(ERR_IO_PENDING, Init(handle, &result));
    EXPECT_EQ(LoadState::CONNECTING, handle.GetLoadState());
    handle.SetPriority(NetRequestPriority::HIGHEST);
    close ? handle.ResetAndCloseSocket() : handle.Reset();
    EXPECT_EQ((std::vector<std::pair<ClientSocketHandle*, bool>>{
                  {&handle, close}}),
              pool_.cancels);
    // The completion already posted is dropped with the request.
    env_.RunUntilIdle();
    EXPECT_EQ(1, result);
    EXPECT_FALSE(handle.is_initialized());
  }
  // One change per round: SetPriority reaches the pool while the request is pending, and unlike
  // `cancels` this list is not cleared between rounds.
  EXPECT_EQ(2u, pool_.priorities.size());
}

TEST_F(ClientSocketHandleTest, LaterCompletionsRunTheCallback) {
  struct Case {
    ScriptedPool::Answer answer;
    int result;
  };
  // Both cases take the same posted path through OnIOComplete; they differ in the result handed to
  // the callback.
  for (const Case& c : {Case{ScriptedPool::Answer::kSocketLater, OK},
                        Case{ScriptedPool::Answer::kErrorLaterWithSocket,
                             ERR_CERT_DATE_INVALID}}) {
    pool_.answer = c.answer;
    ClientSocketHandle handle;
    int result = 1;
    EXPECT_EQ(ERR_IO_PENDING, Init(handle, &result));
    env_.RunUntilIdle();
    EXPECT_EQ(c.result, result);
    // A failed job's socket is handed up with its error.
    EXPECT_TRUE(handle.is_initialized());
    EXPECT_TRUE(handle.socket());
  }
}

// Only a completion that arrives later passes through the handle's
// completion step, which is one "net" trace slice.
TEST_F(ClientSocketHandleTest, LaterCompletionIsATraceSlice) {
  test::NetTraceRecorder trace;
  pool_.answer = ScriptedPool::Answer::kErrorNow;
  ClientSocketHandle now;
  int result = 1;
  EXPECT_EQ(ERR_CONNECTION_REFUSED, Init(now, &result));
  // A refusal known at once ends inside Init, so no slice is recorded.
  EXPECT_EQ(0, trace.Slices("ClientSocketHandle::OnIOComplete"));
  pool_.answer = ScriptedPool::Answer::kSocketLater;
  ClientSocketHandle later;
  EXPECT_EQ(ERR_IO_PENDING, Init(later, &result));
  env_.RunUntilIdle();
  EXPECT_EQ(OK, result);
  EXPECT_EQ(1, trace.Slices("ClientSocketHandle::OnIOComplete"));
}

TEST_F(ClientSocketHandleTest, ErrorWithoutSocketLeavesHandleUnused) {
  pool_.answer = ScriptedPool::Answer::kErrorNow;
  ClientSocketHandle handle;
  int result = 1;
  EXPECT_EQ(ERR_CONNECTION_REFUSED, Init(handle, &result));
  EXPECT_FALSE(handle.is_initialized());
  // Without a socket the failure resets the handle, which clears both its pool and its key.
  EXPECT_EQ(nullptr, handle.pool());
  EXPECT_FALSE(handle.group_key().destination().IsValid());
}

TEST_F(ClientSocketHandleTest, DestroyingUnregistersTheHigherPool) {
  struct Higher : HigherLayeredPool {
    bool CloseOneIdleConnection() override { return false; }
  } higher;
  {
    // The inner scope destroys the handle before the last check; `higher` is declared outside it
    // and so outlives the registration.
    ClientSocketHandle handle;
    int result = 1;
    ASSERT_EQ(OK, Init(handle, &result));
    handle.AddHigherLayeredPool(&higher);
    EXPECT_EQ(std::vector<HigherLayeredPool*>{&higher}, pool_.higher_pools);
  }
  EXPECT_TRUE(pool_.higher_pools.empty());
}

TEST(StreamSocketHandleTest, LoadTimingOfReusedSocketKeepsRecordTiming) {
  ClientSocketHandle handle;
  LoadTimingRecord record;
  // With no socket there is no timing to report.
  EXPECT_FALSE(handle.GetLoadTimingInfo(false, &record));
  NetLog net_log;
  handle.SetSocket(std::make_unique<test::ScriptedSocket>(
      test::V4(1), test::ScriptedConnect(), &net_log));
  ConnectTiming timing;
  // The value only has to differ from a default time, so that a copied timing can be told from an
  // untouched one.
  timing.connect_start = base::MonotonicTime::FromMicroseconds(5);
  handle.set_connect_timing(timing);
  ASSERT_TRUE(handle.GetLoadTimingInfo(true, &record));
  EXPECT_TRUE(record.socket_reused);
  // For a reused socket the connect timing is not filled in, so the record keeps its default.
  EXPECT_EQ(base::MonotonicTime(), record.connect_timing.connect_start);
  ASSERT_TRUE(handle.GetLoadTimingInfo(false, &record));
  EXPECT_EQ(timing.connect_start, record.connect_timing.connect_start);
  EXPECT_EQ(handle.socket()->GetNetLog().source().id, record.socket_log_id);
  // net_log is destroyed before the handle, so the socket that logs to it is dropped first.
  handle.SetSocket(nullptr);
}

}  // namespace
}  // namespace net
