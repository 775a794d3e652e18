// The other process of the two-process channel tests. Started with a
// connected Unix stream socket as descriptor 3 and one mode argument:
//
//   echo    reads classic channel messages carrying [memfd, pipe read end];
//           copies what the pipe holds into the memfd and sends the
//           message back with both descriptors. Ends at end of stream.
//   broker  asks the broker on descriptor 3 for a 4096-byte region and for
//           a 0-byte one; writes into the region and checks it through the
//           read-only descriptor. Exits 0 when everything was as expected.
//   invite  makes its node a broker, attaches three pipes to an invitation
//           (named by a 4-byte word 1, an 8-byte word 2 and the 7-byte
//           "service", which lands in slot 0) and sends it on descriptor 3.
//           On each pipe it answers every message with "<name>:<message>"
//           until the pipe's peer closes; it then exits 0.
//   accept  accepts the invitation arriving on descriptor 3 and extracts
//           the pipes of slots 0 and 1 (4-byte names 0 and 1). On each it
//           answers every message with "<slot>:<message>"; a message that
//           carries a data-pipe producer and a wrapped memfd goes back with
//           both, after "written by the child" went into the producer and
//           "the child was here" to the start of the memfd. Ends when both
//           pipes' peers have closed.
//   ring    runs a node-layer channel that may upgrade to shared-memory
//           rings: it accepts the peer's offer, offers the other direction
//           in turn, and sends every message back with its descriptors.
//           Exits 0 at end of stream when both of its rings carried
//           messages and the channel never failed otherwise.
//   accept-rings
//           accept, with channels free to move onto shared-memory rings.
//   flood   lowers its descriptor limit to 256 and reads a channel whose
//           peer sends messages that announce no handles, each with one
//           descriptor beside it. Exits 0 when the channel failed as
//           malformed, the process could open a descriptor after every
//           message and at the failure, and the flood's descriptors were
//           closed by then.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "lumo/core/broker_client.h"
#include "lumo/core/channel.h"
#include "lumo/core/channel_linux.h"
#include "lumo/core/channel_posix.h"
#include "lumo/core/invitation_peer_for_testing.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/system_thunks.h"
#include "lumo/core/wait_for_signals_for_testing.h"

namespace lumo::core {
namespace {

constexpr int kSocket = 3;
// How long a mode waits for its next message.
constexpr std::chrono::minutes kWait(1);

class EchoDelegate : public ChannelDelegate {
 public:
  explicit EchoDelegate(base::RunLoop* run_loop) : run_loop_(run_loop) {}

  void set_channel(Channel* channel) { channel_ = channel; }
  bool ok() const { return ok_; }

  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override {
    if (handles.size() != 2 || !CopyPipeIntoMemfd(handles[1], handles[0])) {
      ok_ = false;
    }
    std::unique_ptr<FramedMessage> echo =
        MakeFramedMessage(size, handles.size());
    if (size) std::memcpy(echo->payload(), payload, size);
    echo->AttachHandles(std::move(handles));
    channel_->Write(std::move(echo));
  }

  void ReportError(ChannelError error) override {
    if (error != ChannelError::kDisconnected) ok_ = false;
    run_loop_->Quit();
  }

 private:
  static bool CopyPipeIntoMemfd(const PlatformHandle& pipe,
                                const PlatformHandle& memfd) {
    char bytes[256];
    const ssize_t n = read(pipe.GetFD(), bytes, sizeof(bytes));
    return n >= 0 && pwrite(memfd.GetFD(), bytes, static_cast<size_t>(n), 0) == n;
  }

  base::RunLoop* const run_loop_;
  Channel* channel_ = nullptr;
  bool ok_ = true;
};

int RunEcho() {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  base::RunLoop run_loop;
  EchoDelegate delegate(&run_loop);
  Ref<Channel> channel = Channel::Create(
      &delegate,
      PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(kSocket))),
      HandlePolicy::kAcceptHandles, executor.GetTaskRunner());
  delegate.set_channel(channel.get());
  channel->Start();
  run_loop.Run();
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
  return delegate.ok() ? 0 : 1;
}

class RingEchoDelegate : public ChannelDelegate {
 public:
  explicit RingEchoDelegate(base::RunLoop* run_loop) : run_loop_(run_loop) {}

  void set_channel(Channel* channel) { channel_ = channel; }
  bool ok() const { return ok_; }

  bool ServesNexo() override { return true; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override {
    if (!channel_->Write(
            std::span<const uint8_t>(static_cast<const uint8_t*>(payload),
                                     size),
            std::move(handles))) {
      ok_ = false;
    }
  }
  void ReportError(ChannelError error) override {
    if (error != ChannelError::kDisconnected) ok_ = false;
    run_loop_->Quit();
  }

 private:
  base::RunLoop* const run_loop_;
  Channel* channel_ = nullptr;
  bool ok_ = true;
};

int RunRing() {
  ChannelLinux::SetSharedMemParameters(false, true);
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  base::RunLoop run_loop;
  RingEchoDelegate delegate(&run_loop);
  Ref<Channel> channel = Channel::Create(
      &delegate,
      PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(kSocket))),
      HandlePolicy::kAcceptHandles, executor.GetTaskRunner());
  delegate.set_channel(channel.get());
  channel->Start();
  run_loop.Run();
  auto* rings = static_cast<ChannelLinux*>(channel.get());
  const uint64_t written = rings->ring_messages_written();
  const uint64_t read = rings->ring_messages_read();
  std::fprintf(stderr, "ring: %llu messages read from the ring, %llu written\n",
               static_cast<unsigned long long>(read),
               static_cast<unsigned long long>(written));
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
  return delegate.ok() && written > 0 && read > 0 ? 0 : 1;
}

// Open descriptors of this process, or -1 when none is left to look.
int CountOpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

class FloodDelegate : public ChannelDelegate {
 public:
  explicit FloodDelegate(base::RunLoop* run_loop) : run_loop_(run_loop) {}

  bool ok() const { return ok_ && !ran_out_; }
  int delivered() const { return delivered_; }
  int open_at_failure() const { return open_at_failure_; }

  // Every message leaves its descriptor unclaimed. Each is read on its
  // own, so here the process holds every descriptor received so far.
  void DeliverMessage(const void*, size_t,
                      std::vector<PlatformHandle>) override {
    ++delivered_;
    if (CountOpenDescriptors() < 0) ran_out_ = true;
  }
  void ReportError(ChannelError error) override {
    open_at_failure_ = CountOpenDescriptors();
    ok_ = error == ChannelError::kReceivedMalformedData &&
          open_at_failure_ >= 0 &&
          ChannelPosix::UnclaimedDescriptorsInProcess() == 0;
    run_loop_->Quit();
  }

 private:
  base::RunLoop* const run_loop_;
  bool ok_ = false;
  bool ran_out_ = false;
  int delivered_ = 0;
  int open_at_failure_ = -1;
};

int RunFlood() {
  constexpr rlim_t kLimit = 256;
  struct rlimit limit = {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = kLimit;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  const int before = CountOpenDescriptors();
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  base::RunLoop run_loop;
  FloodDelegate delegate(&run_loop);
  Ref<Channel> channel = Channel::Create(
      &delegate,
      PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(kSocket))),
      HandlePolicy::kAcceptHandles, executor.GetTaskRunner());
  channel->Start();
  run_loop.Run();
  channel->ShutDown();
  base::RunLoop().RunUntilIdle();
  // The queue was closed when the channel failed, not at its destruction.
  const int after = delegate.open_at_failure();
  std::fprintf(stderr,
               "flood: %d open before, %d messages, %d open at the failure\n",
               before, delegate.delivered(), after);
  if (!delegate.ok() || after > before + 8) return 1;
  return 0;
}

bool RegionIsUsable(base::PlatformSharedMemoryRegion region) {
  if (!region.IsValid() || region.GetSize() != 4096) return false;
  const auto [fd, readonly_fd] = region.GetPlatformHandle();
  void* writable = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  void* readable = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, readonly_fd, 0);
  if (writable == MAP_FAILED || readable == MAP_FAILED) return false;
  static constexpr char kText[] = "written by the peer";
  std::memcpy(writable, kText, sizeof(kText));
  const bool same = std::memcmp(readable, kText, sizeof(kText)) == 0;
  munmap(writable, 4096);
  munmap(readable, 4096);
  return same;
}

int RunBroker() {
  BrokerClient client(PlatformHandle(base::ScopedFile(kSocket)), false);
  if (!RegionIsUsable(client.GetWritableSharedMemoryRegion(4096))) {
    std::fprintf(stderr, "no usable 4096-byte region\n");
    return 1;
  }
  if (client.GetWritableSharedMemoryRegion(0).IsValid()) {
    std::fprintf(stderr, "a 0-byte region was granted\n");
    return 1;
  }
  return 0;
}

// The names the invite mode attaches its pipes under, and the label each
// pipe's answers carry.
struct PipeName {
  std::string bytes;
  std::string label;
};
const std::vector<PipeName>& InvitationPipeNames() {
  static const auto* names = new std::vector<PipeName>{
      {std::string("\x01\0\0\0", 4), "one"},
      {std::string("\x02\0\0\0\x09\x09\x09\x09", 8), "two"},
      {"service", "zero"},
  };
  return *names;
}

// Makes this process a node of its own, its transports on `io_thread`.
bool StartNode(const NodeOptions& options, base::Thread& io_thread) {
  if (!InitializeNode(options)) return false;
  if (!io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0))) {
    return false;
  }
  NexoTransport::SetIOTaskRunner(io_thread.GetTaskRunner());
  return true;
}

// Runs `answer(i, pipes[i])` for each pipe on a thread of its own, so that
// no pipe waits on another, and closes each pipe after; 0 when every call
// returned true, else 7.
int AnswerOnEachPipe(const SystemThunks& t,
                     const std::vector<LumoHandle>& pipes,
                     const std::function<bool(size_t, LumoHandle)>& answer) {
  std::vector<std::thread> threads;
  std::vector<int> ok(pipes.size(), 1);
  for (size_t i = 0; i < pipes.size(); ++i) {
    threads.emplace_back([&, i] {
      ok[i] = answer(i, pipes[i]);
      t.Close(pipes[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int fine : ok) {
    if (!fine) return 7;
  }
  return 0;
}

int RunInvite() {
  NodeOptions options;
  options.is_broker = true;
  options.use_local_shared_memory_allocation = true;
  base::Thread io_thread("peer IO");
  if (!StartNode(options, io_thread)) return 3;
  const SystemThunks& t = GetSystemThunks();
  LumoHandle invitation = 0;
  if (t.CreateInvitation(nullptr, &invitation) != LUMO_RESULT_OK) return 4;
  std::vector<LumoHandle> pipes;
  for (const PipeName& name : InvitationPipeNames()) {
    LumoHandle pipe = 0;
    if (t.AttachMessagePipeToInvitation(invitation, name.bytes.data(),
                                        name.bytes.size(), nullptr,
                                        &pipe) != LUMO_RESULT_OK) {
      return 5;
    }
    pipes.push_back(pipe);
  }
  const SocketInvitationEndpoint transport(kSocket);
  if (t.SendInvitation(invitation, nullptr, &transport.endpoint, nullptr, 0,
                       nullptr) != LUMO_RESULT_OK) {
    return 6;
  }
  return AnswerOnEachPipe(t, pipes, [&t](size_t i, LumoHandle pipe) {
    bool ok = true;
    std::string text;
    std::vector<LumoHandle> handles;
    // Text only: a message with handles ends the answers.
    while (ReadTextMessage(t, pipe, kWait, &text, &handles) &&
           handles.empty()) {
      if (WriteTextMessage(t, pipe, InvitationPipeNames()[i].label + ":" + text,
                           {}) != LUMO_RESULT_OK) {
        ok = false;
      }
    }
    return ok;
  });
}

// Writes into the producer and the memfd of an echoed message; the memfd
// comes back wrapped anew in `handles[1]`.
bool UseDataPipeAndMemfd(const SystemThunks& t,
                         std::vector<LumoHandle>& handles) {
  static constexpr char kPipeText[] = "written by the child";
  uint32_t n = sizeof(kPipeText) - 1;
  if (t.WriteData(handles[0], kPipeText, &n, nullptr) != LUMO_RESULT_OK ||
      n != sizeof(kPipeText) - 1) {
    return false;
  }
  LumoPlatformHandle memfd;
  if (t.UnwrapPlatformHandle(handles[1], nullptr, &memfd) != LUMO_RESULT_OK) {
    return false;
  }
  handles[1] = 0;
  const int fd = static_cast<int>(memfd.value);
  static constexpr char kMemfdText[] = "the child was here";
  const bool wrote = pwrite(fd, kMemfdText, sizeof(kMemfdText), 0) ==
                     static_cast<ssize_t>(sizeof(kMemfdText));
  if (t.WrapPlatformHandle(&memfd, nullptr, &handles[1]) != LUMO_RESULT_OK) {
    close(fd);
    return false;
  }
  return wrote;
}

int RunAccept() {
  base::Thread io_thread("peer IO");
  if (!StartNode(NodeOptions(), io_thread)) return 3;
  const SystemThunks& t = GetSystemThunks();
  const SocketInvitationEndpoint transport(kSocket);
  LumoHandle invitation = 0;
  if (t.AcceptInvitation(&transport.endpoint, nullptr, &invitation) !=
          LUMO_RESULT_OK ||
      !invitation) {
    return 4;
  }
  std::vector<LumoHandle> pipes;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    LumoHandle pipe = 0;
    if (t.ExtractMessagePipeFromInvitation(invitation, &slot, sizeof(slot),
                                           nullptr, &pipe) != LUMO_RESULT_OK) {
      return 5;
    }
    pipes.push_back(pipe);
  }
  t.Close(invitation);
  return AnswerOnEachPipe(t, pipes, [&t](size_t i, LumoHandle pipe) {
    bool ok = true;
    std::string text;
    std::vector<LumoHandle> handles;
    while (ReadTextMessage(t, pipe, kWait, &text, &handles)) {
      if (handles.size() == 2 && !UseDataPipeAndMemfd(t, handles)) ok = false;
      if (WriteTextMessage(t, pipe, std::to_string(i) + ":" + text, handles) !=
          LUMO_RESULT_OK) {
        ok = false;
      }
    }
    return ok;
  });
}

}  // namespace
}  // namespace lumo::core

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") return lumo::core::RunEcho();
  if (mode == "broker") return lumo::core::RunBroker();
  if (mode == "invite") return lumo::core::RunInvite();
  if (mode == "accept") return lumo::core::RunAccept();
  if (mode == "flood") return lumo::core::RunFlood();
  if (mode == "ring") return lumo::core::RunRing();
  if (mode == "accept-rings") {
    lumo::core::ChannelLinux::SetSharedMemParameters(false, true);
    return lumo::core::RunAccept();
  }
  std::fprintf(stderr,
               "usage: ipc_test_peer echo|broker|invite|accept|accept-rings|flood|ring\n");
  return 2;
}
