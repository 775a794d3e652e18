// The other process of the two-process channel tests. Started with a
// connected Unix stream socket as descriptor 3 and one mode argument:
//
//   echo    reads classic channel messages carrying [memfd, pipe read end];
//           copies what the pipe holds into the memfd and sends the
//           message back with both descriptors. Ends at end of stream.
//   broker  asks the broker on descriptor 3 for a 4096-byte region and for
//           a 0-byte one; writes into the region and checks it through the
//           read-only descriptor. Exits 0 when everything was as expected.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "lumo/core/broker_client.h"
#include "lumo/core/channel.h"

namespace lumo::core {
namespace {

constexpr int kSocket = 3;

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

}  // namespace
}  // namespace lumo::core

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") return lumo::core::RunEcho();
  if (mode == "broker") return lumo::core::RunBroker();
  std::fprintf(stderr, "usage: ipc_test_peer echo|broker\n");
  return 2;
}
