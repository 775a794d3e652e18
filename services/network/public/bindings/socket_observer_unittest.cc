/*
 * Checks that read and write errors cross the SocketObserver binding unchanged, in order and
 * without a reply. One test joins a remote to a receiver and compares what a recording observer
 * saw after the run loop ran; the other reads the remote's raw messages from the far pipe end.
 */
#include "services/network/public/bindings/socket_observer.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsU32;
using test::RawPipePeer;

// Keeps both kinds of error in one list, so their relative order can be compared too.
class RecordingObserver : public SocketObserver {
 public:
  void OnReadError(int32_t net_error) override {
    calls.push_back("read " + std::to_string(net_error));
  }
  void OnWriteError(int32_t net_error) override {
    calls.push_back("write " + std::to_string(net_error));
  }

  std::vector<std::string> calls;
};

class SocketObserverTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(SocketObserverTest, FailuresArriveWithTheirErrors) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  RecordingObserver observer;
  SocketObserverReceiver receiver(&observer, std::move(b),
                                  executor_.GetTaskRunner());
  SocketObserverRemote remote(std::move(a), executor_.GetTaskRunner());
  // The two errors differ, so swapped methods would show as well as a changed order.
  remote->OnWriteError(-101);
  remote->OnReadError(-100);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(observer.calls,
            (std::vector<std::string>{"write -101", "read -100"}));
}

TEST_F(SocketObserverTest, FailuresAreSentWithoutReplyAtTheirIds) {
  RawPipePeer peer;
  SocketObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
  remote->OnReadError(-100);
  remote->OnWriteError(-15);
  const struct {
    uint32_t name;
    int32_t error;
  } expected[] = {{SocketObserver::kOnReadErrorName, -100},
                  {SocketObserver::kOnWriteErrorName, -15}};
  EXPECT_NE(SocketObserver::kOnReadErrorName,
            SocketObserver::kOnWriteErrorName);
  for (const auto& want : expected) {
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->name(), want.name);
    EXPECT_EQ(sent->flags(), 0u);
    // 8 bytes of header, the 4-byte error and 4 bytes of padding.
    EXPECT_EQ(ParamsU32(*sent, 0), 16u);
    // The error is read back as unsigned, so -100 is compared as 0xFFFFFF9C.
    EXPECT_EQ(ParamsU32(*sent, 8), static_cast<uint32_t>(want.error));
  }
  // Two calls make exactly two messages.
  EXPECT_FALSE(peer.Read().has_value());
}

}  // namespace
}  // namespace network::lumom
