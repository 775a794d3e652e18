// The channel against a peer written from the wire format alone, in
// Python: channel_python_peer.py, started with one end of a socket pair as
// its descriptor 3.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/core/channel.h"
#include "lumo/core/channel_collector_for_testing.h"

namespace lumo::core {
namespace {

bool CloseOnExec(const PlatformHandle& handle) {
  const int flags = fcntl(handle.GetFD(), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC);
}

class PythonPeerTest : public testing::Test {
 protected:
  // Starts the peer in `mode` on one end of a socket pair and the channel
  // on the other.
  void Start(const char* mode) {
    PlatformChannel pair;
    const int fd = pair.remote_endpoint().platform_handle().GetFD();
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(fd, 3) < 0) _exit(127);
      char* const argv[] = {const_cast<char*>("python3"),
                            const_cast<char*>(ZV_CHANNEL_PYTHON_PEER),
                            const_cast<char*>(mode), nullptr};
      execvp("python3", argv);
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    pair.remote_endpoint().reset();
    channel_ = Channel::Create(&collector_, pair.TakeLocalEndpoint(),
                               HandlePolicy::kAcceptHandles,
                               executor_.GetTaskRunner());
    channel_->Start();
  }

  // Shuts the channel down (the peer sees the hang-up) and answers the
  // peer's exit status.
  int Finish() {
    channel_->ShutDown();
    base::RunLoop().RunUntilIdle();
    int status = 0;
    EXPECT_EQ(pid_, waitpid(pid_, &status, 0));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  ChannelCollectorForTesting collector_;
  Ref<Channel> channel_;
  pid_t pid_ = -1;
};

// Descriptors go both ways in batches of 3, 128 and 300 (more than one
// sendmsg carries); every one that comes back is the one sent, in its
// place, seen by the peer, and close-on-exec here.
TEST_F(PythonPeerTest, DescriptorBatchesGoBothWays) {
  Start("echo");
  const size_t batches[] = {3, 128, 300, 3};
  for (size_t n : batches) {
    SCOPED_TRACE(n);
    std::vector<PlatformHandle> handles;
    std::vector<ino_t> inodes;
    for (size_t i = 0; i < n; ++i) {
      base::ScopedFile memfd(memfd_create("batch", MFD_CLOEXEC));
      ASSERT_TRUE(memfd.IsValid());
      const std::string text = std::to_string(i);
      ASSERT_EQ(static_cast<ssize_t>(text.size()),
                pwrite(memfd.Get(), text.data(), text.size(), 0));
      struct stat info = {};
      fstat(memfd.Get(), &info);
      inodes.push_back(info.st_ino);
      handles.emplace_back(std::move(memfd));
    }
    const std::string payload = "batch " + std::to_string(n);
    std::unique_ptr<FramedMessage> message =
        MakeFramedMessage(payload.size(), n);
    std::memcpy(message->payload(), payload.data(), payload.size());
    message->AttachHandles(std::move(handles));
    const size_t before = collector_.payloads.size();
    channel_->Write(std::move(message));
    collector_.WaitUntil([&] {
      return collector_.payloads.size() > before || !collector_.errors.empty();
    });
    ASSERT_TRUE(collector_.errors.empty());
    EXPECT_EQ(collector_.payloads.back(), payload);
    const std::vector<PlatformHandle>& back = collector_.received_handles.back();
    ASSERT_EQ(back.size(), n);
    for (size_t i = 0; i < n; ++i) {
      struct stat info = {};
      ASSERT_EQ(0, fstat(back[i].GetFD(), &info));
      EXPECT_EQ(info.st_ino, inodes[i]) << i;
      EXPECT_TRUE(CloseOnExec(back[i])) << i;
      char mark = 0;
      EXPECT_EQ(1, pread(back[i].GetFD(), &mark, 1, 16)) << i;
      EXPECT_EQ(mark, 'p') << i;
    }
    collector_.received_handles.back().clear();
  }
  EXPECT_EQ(0, Finish());
}

// One message cut at every byte, the rest (with its descriptor) sent only
// once the first part was read: each arrives whole, once, in order.
TEST_F(PythonPeerTest, AFrameCutAtEveryByteArrivesWhole) {
  Start("cut");
  collector_.WaitUntil([&] { return !collector_.errors.empty(); });
  EXPECT_EQ(collector_.errors,
            std::vector<ChannelError>{ChannelError::kDisconnected});
  ASSERT_EQ(collector_.payloads.size(), 23u);
  for (size_t cut = 1; cut <= 23; ++cut) {
    char expected[16];
    std::snprintf(expected, sizeof(expected), "cut %04zu", cut);
    EXPECT_EQ(collector_.payloads[cut - 1], expected);
    ASSERT_EQ(collector_.received_handles[cut - 1].size(), 1u) << cut;
    EXPECT_TRUE(CloseOnExec(collector_.received_handles[cut - 1][0])) << cut;
  }
  EXPECT_EQ(0, Finish());
}

// A header announcing more than the limit fails the channel at once, while
// the peer stays connected and sends nothing more: nothing waits for, or
// makes room for, the announced bytes.
TEST_F(PythonPeerTest, ALengthBeyondTheLimitIsRefusedAtOnce) {
  ASSERT_LT(Channel::GetMaxMessageNumBytes(), 0xFFFFFFFFu);
  Start("oversize");
  collector_.WaitUntil([&] { return !collector_.errors.empty(); });
  EXPECT_EQ(collector_.errors,
            std::vector<ChannelError>{ChannelError::kReceivedMalformedData});
  EXPECT_TRUE(collector_.payloads.empty());
  EXPECT_EQ(0, Finish());
}

}  // namespace
}  // namespace lumo::core
