// Two processes: this test and ipc_test_peer, started by fork and exec with
// one end of a socket pair as its descriptor 3.

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/broker_host.h"
#include "lumo/core/channel.h"
#include "lumo/core/channel_collector_for_testing.h"
#include "lumo/core/channel_linux.h"
#include "lumo/core/ipc_test_peer_for_testing.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {
namespace {

// Starts the peer in `mode`; `endpoint` becomes its descriptor 3.
pid_t StartPeer(const char* mode, PlatformChannelEndpoint endpoint) {
  return StartIpcTestPeer(ZV_IPC_TEST_PEER, mode,
                          endpoint.platform_handle().GetFD());
}

int WaitForExit(pid_t pid) {
  int status = 0;
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  return status;
}

class TwoProcessTest : public testing::Test {
 protected:
  // Starts the peer in echo mode on one end of a channel pair and
  // `channel` on the other, delivering to `collector`; the peer's pid, or
  // -1 when it could not be started.
  pid_t StartEchoPeer(ChannelCollectorForTesting* collector, Ref<Channel>* channel) {
    PlatformChannel pair;
    const pid_t pid = StartPeer("echo", pair.TakeRemoteEndpoint());
    if (pid <= 0) return pid;
    *channel = Channel::Create(collector, pair.TakeLocalEndpoint(),
                               HandlePolicy::kAcceptHandles,
                               executor_.GetTaskRunner());
    (*channel)->Start();
    return pid;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
};

// A memfd, and the read end of a pipe that holds `text`.
std::vector<PlatformHandle> MemfdAndPipe(const std::string& text) {
  std::vector<PlatformHandle> handles;
  handles.emplace_back(base::ScopedFile(memfd_create("echo", MFD_CLOEXEC)));
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
  EXPECT_EQ(static_cast<ssize_t>(text.size()),
            write(fds[1], text.data(), text.size()));
  close(fds[1]);
  handles.emplace_back(base::ScopedFile(fds[0]));
  return handles;
}

TEST_F(TwoProcessTest, MessagesWithDescriptorsGoBothWaysInOrder) {
  ChannelCollectorForTesting collector;
  Ref<Channel> channel;
  const pid_t pid = StartEchoPeer(&collector, &channel);
  ASSERT_GT(pid, 0);
  // Up to 16 messages in flight keeps the descriptors in transit bounded.
  constexpr size_t kMessages = 1000;
  constexpr size_t kWindow = 16;
  size_t sent = 0;
  while (collector.payloads.size() < kMessages) {
    while (sent < kMessages && sent - collector.payloads.size() < kWindow) {
      const std::string text = "message " + std::to_string(sent++);
      std::unique_ptr<FramedMessage> message = MakeFramedMessage(text.size(), 2);
      std::memcpy(message->payload(), text.data(), text.size());
      message->AttachHandles(MemfdAndPipe(text));
      channel->Write(std::move(message));
    }
    const size_t before = collector.payloads.size();
    collector.WaitUntil([&] {
      return collector.payloads.size() > before || !collector.errors.empty();
    });
    ASSERT_TRUE(collector.errors.empty());
    for (size_t i = before; i < collector.payloads.size(); ++i) {
      const std::string expected = "message " + std::to_string(i);
      ASSERT_EQ(expected, collector.payloads[i]);
      ASSERT_EQ(2u, collector.received_handles[i].size());
      // The peer copied the pipe's bytes into the memfd.
      char bytes[64] = {};
      ASSERT_EQ(static_cast<ssize_t>(expected.size()),
                pread(collector.received_handles[i][0].GetFD(), bytes,
                      sizeof(bytes), 0));
      EXPECT_EQ(expected, std::string(bytes, expected.size()));
      collector.received_handles[i].clear();
    }
  }
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
  const int status = WaitForExit(pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

bool WriteText(Channel* channel, const std::string& text,
               std::vector<PlatformHandle> handles) {
  return channel->Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                               text.size()),
      std::move(handles));
}

// A memfd holding `text`.
std::vector<PlatformHandle> MemfdHolding(const std::string& text) {
  base::ScopedFile memfd(memfd_create("ring test", MFD_CLOEXEC));
  EXPECT_EQ(static_cast<ssize_t>(text.size()),
            write(memfd.Get(), text.data(), text.size()));
  std::vector<PlatformHandle> handles;
  handles.emplace_back(std::move(memfd));
  return handles;
}

// Both directions move onto shared-memory rings: this side offers, the
// peer accepts and offers the other direction, this side accepts. Then
// 100,000 handle-free messages go out and come back through the two rings,
// in order, while 1,000 messages carrying a memfd each take the socket
// beside them and come back with a descriptor for the same memory.
TEST_F(TwoProcessTest, AnUpgradedChannelCarriesMessagesThroughBothRings) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  ChannelLinux::SetSharedMemParameters(false, true);
  ChannelCollectorForTesting collector(/*nexo=*/true);
  PlatformChannel pair;
  const pid_t pid = StartPeer("ring", pair.TakeRemoteEndpoint());
  ASSERT_GT(pid, 0);
  Ref<Channel> channel =
      Channel::Create(&collector, pair.TakeLocalEndpoint(),
                      HandlePolicy::kAcceptHandles, executor_.GetTaskRunner());
  auto* rings = static_cast<ChannelLinux*>(channel.get());
  channel->Start();
  channel->TryOfferUpgrade();
  // The peer's accept, its own offer and the echo come in this order on
  // the socket: with the echo here, this side writes into its ring and has
  // accepted the peer's.
  ASSERT_TRUE(WriteText(channel.get(), "ping", {}));
  collector.WaitUntil(
      [&] { return !collector.payloads.empty() || !collector.errors.empty(); });
  ASSERT_TRUE(collector.errors.empty());
  ASSERT_EQ(collector.payloads[0], "ping");
  ASSERT_TRUE(rings->ring_writes_active());

  constexpr size_t kRinged = 100000;
  constexpr size_t kEvery = 100;  // one message with a memfd per 100
  constexpr size_t kWindow = 64;  // in flight: far less than a ring holds
  size_t next = 0, sent = 0, ringed_back = 0, with_fd_back = 0;
  while (ringed_back < kRinged || with_fd_back < kRinged / kEvery) {
    while (next < kRinged && sent - (ringed_back + with_fd_back) < kWindow) {
      ASSERT_TRUE(WriteText(channel.get(), "m" + std::to_string(next), {}));
      ++sent;
      if (next % kEvery == 0) {
        const std::string text = "d" + std::to_string(next);
        ASSERT_TRUE(WriteText(channel.get(), text, MemfdHolding(text)));
        ++sent;
      }
      ++next;
    }
    const size_t before = collector.payloads.size();
    collector.WaitUntil([&] {
      return collector.payloads.size() > before || !collector.errors.empty();
    });
    ASSERT_TRUE(collector.errors.empty());
    for (size_t i = before; i < collector.payloads.size(); ++i) {
      const std::string& text = collector.payloads[i];
      std::vector<PlatformHandle> handles =
          std::move(collector.received_handles[i]);
      if (text[0] == 'm') {
        ASSERT_EQ(text, "m" + std::to_string(ringed_back++));
        ASSERT_TRUE(handles.empty());
        continue;
      }
      ASSERT_EQ(text, "d" + std::to_string(kEvery * with_fd_back++));
      ASSERT_EQ(handles.size(), 1u);
      char bytes[16] = {};
      ASSERT_EQ(static_cast<ssize_t>(text.size()),
                pread(handles[0].GetFD(), bytes, sizeof(bytes), 0));
      ASSERT_EQ(text, std::string(bytes, text.size()));
    }
  }
  // Every handle-free message went out through this side's ring (after
  // the accept of the peer's offer) and came back through the peer's.
  EXPECT_EQ(rings->ring_messages_written(), kRinged + 1);
  EXPECT_EQ(rings->ring_messages_read(), kRinged);
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
  ChannelLinux::SetSharedMemParameters(false, false);
  // The peer checks that its own ring carried messages both ways.
  const int status = WaitForExit(pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(TwoProcessTest, KillingThePeerIsReported) {
  ChannelCollectorForTesting collector;
  Ref<Channel> channel;
  const pid_t pid = StartEchoPeer(&collector, &channel);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  collector.WaitUntil([&] { return !collector.errors.empty(); });
  EXPECT_EQ(std::vector<ChannelError>{ChannelError::kDisconnected},
            collector.errors);
  EXPECT_TRUE(WIFSIGNALED(WaitForExit(pid)));
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
}

TEST(TwoProcessDescriptorBoundTest, AFloodFailsTheChannelBeforeTheProcess) {
  // The peer runs under a descriptor limit of 256 and gets messages that
  // announce no handles, each with one descriptor beside it, so nothing
  // ever claims them. Without a bound below the limit the peer runs out of
  // descriptors before its channel notices.
  PlatformChannel pair;
  const pid_t pid = StartPeer("flood", pair.TakeRemoteEndpoint());
  ASSERT_GT(pid, 0);
  PlatformChannelEndpoint local = pair.TakeLocalEndpoint();
  const int socket = local.platform_handle().GetFD();
  std::unique_ptr<FramedMessage> message = MakeFramedMessage(1, 0);
  const auto [bytes, size] = message->Data();
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  const int one[] = {pipe_ends[0]};
  for (int i = 0; i < 400; ++i) {
    struct iovec iov = {const_cast<uint8_t*>(bytes), size};
    ssize_t sent = SocketSendWithDescriptors(socket, &iov, 1, one);
    while (sent < 0 && errno == EAGAIN) {
      struct pollfd writable = {socket, POLLOUT, 0};
      ASSERT_EQ(1, poll(&writable, 1, 60000));
      sent = SocketSendWithDescriptors(socket, &iov, 1, one);
    }
    // The peer hangs up once its channel failed.
    if (sent < 0) break;
    ASSERT_EQ(static_cast<ssize_t>(size), sent);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  const int status = WaitForExit(pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(TwoProcessBrokerTest, PeerGetsARegionFromTheBrokerHost) {
  // The host serves on an IO thread while this thread waits for the peer,
  // which checks what it got and says so by its exit status.
  base::Thread io_thread("broker IO");
  ASSERT_TRUE(io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  PlatformChannel pair;
  const pid_t pid = StartPeer("broker", pair.TakeRemoteEndpoint());
  ASSERT_GT(pid, 0);
  auto endpoint =
      std::make_shared<PlatformChannelEndpoint>(pair.TakeLocalEndpoint());
  io_thread.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([pid, endpoint] {
        // Owns itself: gone when the peer hangs up or the thread ends.
        new BrokerHost(base::Process(pid), std::move(*endpoint),
                       BrokerHost::ProcessErrorCallback());
      }));
  const int status = WaitForExit(pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  io_thread.Stop();
}

}  // namespace
}  // namespace lumo::core
