#include "lumo/core/channel_linux.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace lumo::core {
namespace {

constexpr size_t kRingBytes = 4096;
constexpr size_t kUsable = kRingBytes - SharedRing::kHeaderSize;

// Node-layer framing; collects what the channel hands over, on the IO
// thread, for the test thread to wait on.
class Collector : public ChannelDelegate {
 public:
  bool ServesNexo() override { return true; }
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle>) override {
    std::lock_guard<std::mutex> hold(mutex_);
    payloads_.emplace_back(static_cast<const char*>(payload), size);
    changed_.notify_all();
  }
  void ReportError(ChannelError error) override {
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.push_back(error);
    changed_.notify_all();
  }

  // Waits until at least `payloads` messages and `errors` errors arrived;
  // false after a minute.
  bool WaitFor(size_t payloads, size_t errors) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::minutes(1), [&] {
      return payloads_.size() >= payloads && errors_.size() >= errors;
    });
  }
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return payloads_;
  }
  std::vector<ChannelError> errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
  std::vector<ChannelError> errors_;
};

// The peer's view of one ring: the memfd, its own mapping and the eventfd.
struct PeerRing {
  PeerRing() {
    memfd.Reset(memfd_create("channel ring test", MFD_CLOEXEC));
    EXPECT_TRUE(memfd.IsValid());
    EXPECT_EQ(ftruncate(memfd.Get(), kRingBytes), 0);
    address = static_cast<uint8_t*>(mmap(nullptr, kRingBytes,
                                         PROT_READ | PROT_WRITE, MAP_SHARED,
                                         memfd.Get(), 0));
    EXPECT_NE(address, MAP_FAILED);
    ring = std::make_unique<SharedRing>(address, kRingBytes);
    ring->Initialize();
    notifier = EventFdNotifier::Create();
    EXPECT_TRUE(notifier);
  }
  ~PeerRing() { munmap(address, kRingBytes); }

  base::ScopedFile Dup(int fd) { return base::ScopedFile(dup(fd)); }
  void SetWord(size_t offset, uint32_t value) {
    memcpy(address + offset, &value, sizeof(value));
  }
  uint32_t GetWord(size_t offset) {
    uint32_t value;
    memcpy(&value, address + offset, sizeof(value));
    return value;
  }
  // Puts one node-layer frame carrying `payload` into the ring.
  SharedRing::WriteResult WriteFrame(const std::string& payload) {
    std::unique_ptr<ChannelMessage> frame = MakeNexoMessage(
        std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
        {});
    return ring->Write(
        std::span<const uint8_t>(frame->Data().first, frame->size()));
  }
  // The payloads of the frames waiting in the ring.
  std::vector<std::string> ReadFrames() {
    std::vector<uint8_t> bytes(kUsable);
    const std::optional<size_t> n = ring->Read(bytes);
    EXPECT_TRUE(n);
    std::vector<std::string> payloads;
    for (size_t offset = 0; n && offset + sizeof(NexoFrameHeader) <= *n;) {
      NexoFrameHeader header;
      memcpy(&header, bytes.data() + offset, sizeof(header));
      if (header.size < sizeof(header) || header.num_bytes < header.size ||
          offset + header.num_bytes > *n) {
        ADD_FAILURE() << "a frame runs past what was read";
        break;
      }
      payloads.emplace_back(
          reinterpret_cast<const char*>(bytes.data() + offset + header.size),
          header.num_bytes - header.size);
      offset += header.num_bytes;
    }
    return payloads;
  }
  // The notifications since the last call.
  uint64_t Notifications() {
    uint64_t count = 0;
    return read(notifier->fd(), &count, sizeof(count)) == sizeof(count)
               ? count
               : 0;
  }

  base::ScopedFile memfd;
  uint8_t* address = nullptr;
  std::unique_ptr<SharedRing> ring;
  std::unique_ptr<EventFdNotifier> notifier;
};

class ChannelLinuxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    PlatformChannel pair;
    peer_ = pair.TakeRemoteEndpoint().TakePlatformHandle();
    channel_ = Ref<ChannelLinux>(new ChannelLinux(
        &delegate_, pair.TakeLocalEndpoint(), HandlePolicy::kAcceptHandles,
        io_.GetTaskRunner()));
    channel_->Start();
  }
  void TearDown() override {
    channel_->ShutDown();
    io_.Stop();
  }

  // Runs `task` on the IO thread and waits for it.
  void OnIOThread(std::function<void()> task) {
    base::WaitableEvent done;
    io_.GetTaskRunner()->PostTask(FROM_HERE,
                                  base::BindSingleUse([&task, &done] {
                                    task();
                                    done.Signal();
                                  }));
    done.Wait();
  }
  bool AdoptIncoming(PeerRing& peer) {
    bool adopted = false;
    OnIOThread([&] {
      adopted = channel_->AdoptIncomingRingForTesting(
          peer.Dup(peer.memfd.Get()), kRingBytes,
          peer.Dup(peer.notifier->fd()));
    });
    return adopted;
  }
  void Write(const std::string& text, std::vector<PlatformHandle> handles = {}) {
    ASSERT_TRUE(channel_->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                 text.size()),
        std::move(handles)));
  }
  // Bytes the socket holds for the peer right now; 0 when none.
  ssize_t SocketBytes() {
    std::vector<char> bytes(2 * kRingBytes);
    const ssize_t n =
        recv(peer_.GetFD(), bytes.data(), bytes.size(), MSG_DONTWAIT);
    return n < 0 && errno == EAGAIN ? 0 : n;
  }

  base::Thread io_{"channel ring io"};
  Collector delegate_;
  PlatformHandle peer_;
  Ref<ChannelLinux> channel_;
};

// What the peer puts into the incoming ring reaches the delegate in order,
// also when the ring wraps around many times, and each wake-up drains all
// that is there.
TEST_F(ChannelLinuxTest, TheIncomingRingIsDrainedInOrder) {
  PeerRing peer;
  ASSERT_TRUE(AdoptIncoming(peer));
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_EQ(peer.WriteFrame(text), SharedRing::WriteResult::kWritten);
  }
  ASSERT_TRUE(peer.notifier->Notify());
  ASSERT_TRUE(delegate_.WaitFor(3, 0));
  std::vector<std::string> expected = {"first", "second", "third"};
  // About 45 frames a lap: the ring wraps more than twice.
  for (int i = 0; i < 100; ++i) {
    std::string text = "m" + std::to_string(i);
    text.resize(70, '.');
    ASSERT_EQ(peer.WriteFrame(text), SharedRing::WriteResult::kWritten);
    ASSERT_TRUE(peer.notifier->Notify());
    expected.push_back(text);
    ASSERT_TRUE(delegate_.WaitFor(expected.size(), 0));
  }
  EXPECT_EQ(delegate_.payloads(), expected);
  EXPECT_TRUE(delegate_.errors().empty());
  EXPECT_EQ(SocketBytes(), 0);
}

// A ring whose positions are out of range, or that holds a frame that does
// not validate, fails the channel with error 2.
TEST(ChannelLinuxRingFailureTest, ACorruptRingOrABadFrameFailsTheChannel) {
  struct Case {
    const char* what;
    std::function<void(PeerRing&)> spoil;
  } cases[] = {
      {"write position past the data area",
       [](PeerRing& p) { p.SetWord(4, kUsable + 5); }},
      {"read position past the data area",
       [](PeerRing& p) { p.SetWord(12, kUsable); }},
      {"a frame header of size 0",
       [](PeerRing& p) {
         const uint8_t zeros[16] = {};
         EXPECT_EQ(p.ring->Write(zeros), SharedRing::WriteResult::kWritten);
       }},
      {"a frame longer than what the ring holds",
       [](PeerRing& p) {
         NexoFrameHeader header{16, 0, 64, 0};
         EXPECT_EQ(p.ring->Write(std::span<const uint8_t>(
                       reinterpret_cast<const uint8_t*>(&header),
                       sizeof(header))),
                   SharedRing::WriteResult::kWritten);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Thread io("channel ring io");
    ASSERT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    PlatformChannel pair;
    Collector delegate;
    Ref<ChannelLinux> channel(new ChannelLinux(
        &delegate, pair.TakeLocalEndpoint(), HandlePolicy::kAcceptHandles,
        io.GetTaskRunner()));
    channel->Start();
    PeerRing peer;
    base::WaitableEvent adopted;
    io.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([&] {
          EXPECT_TRUE(channel->AdoptIncomingRingForTesting(
              peer.Dup(peer.memfd.Get()), kRingBytes,
              peer.Dup(peer.notifier->fd())));
          adopted.Signal();
        }));
    adopted.Wait();
    c.spoil(peer);
    ASSERT_TRUE(peer.notifier->Notify());
    ASSERT_TRUE(delegate.WaitFor(0, 1));
    EXPECT_EQ(delegate.errors(),
              std::vector<ChannelError>{ChannelError::kReceivedMalformedData});
    EXPECT_TRUE(delegate.payloads().empty());
    channel->ShutDown();
    io.Stop();
  }
}

// With ring writes active, a handle-free message that fits goes into the
// ring with one notification and nothing on the socket; a message with a
// handle, one larger than the ring, and one that would fill the ring take
// the socket. A corrupt ring fails the channel with error 2, and later
// messages take the socket.
TEST_F(ChannelLinuxTest, OutgoingMessagesTakeTheRingOnlyWhenTheyCan) {
  PeerRing peer;
  ASSERT_TRUE(channel_->ActivateOutgoingRingForTesting(
      peer.Dup(peer.memfd.Get()), kRingBytes, peer.Dup(peer.notifier->fd())));
  Write("through the ring");
  Write("and another");
  EXPECT_EQ(peer.Notifications(), 2u);
  EXPECT_EQ(SocketBytes(), 0);
  EXPECT_EQ(peer.ReadFrames(),
            (std::vector<std::string>{"through the ring", "and another"}));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  std::vector<PlatformHandle> handles;
  handles.emplace_back(base::ScopedFile(fds[0]));
  Write("with a handle", std::move(handles));
  EXPECT_GT(SocketBytes(), 0);
  Write(std::string(kUsable, 'x'));
  EXPECT_GT(SocketBytes(), 0);
  // A frame of exactly the free space would leave the ring full.
  Write(std::string(kUsable - sizeof(NexoFrameHeader), 'y'));
  EXPECT_GT(SocketBytes(), 0);
  EXPECT_EQ(peer.Notifications(), 0u);
  EXPECT_TRUE(peer.ReadFrames().empty());

  const uint32_t write_position = peer.GetWord(4);
  peer.SetWord(4, kUsable + 1);
  Write("into a corrupt ring");
  ASSERT_TRUE(delegate_.WaitFor(0, 1));
  EXPECT_EQ(delegate_.errors(),
            std::vector<ChannelError>{ChannelError::kReceivedMalformedData});
  peer.SetWord(4, write_position);
  Write("after the ring was shut");
  EXPECT_GT(SocketBytes(), 0);
  EXPECT_EQ(peer.Notifications(), 0u);
  EXPECT_TRUE(peer.ReadFrames().empty());
}

// Without an accepted offer (the only state a running channel is in), the
// channel writes every message to its socket.
TEST_F(ChannelLinuxTest, WithoutARingEverythingTakesTheSocket) {
  Write("plain");
  EXPECT_EQ(SocketBytes(),
            static_cast<ssize_t>(sizeof(NexoFrameHeader) + strlen("plain")));
}

}  // namespace
}  // namespace lumo::core
