#include "lumo/core/channel_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/lumo_features.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {
namespace {

constexpr size_t kRingBytes = 4096;
constexpr size_t kUsable = kRingBytes - SharedRing::kHeaderSize;

// Node-layer framing; collects what the channel hands over, on the IO
// thread, for the test thread to wait on.
class Collector : public ChannelDelegate {
 public:
  explicit Collector(bool nexo = true) : nexo_(nexo) {}
  bool ServesNexo() override { return nexo_; }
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
  const bool nexo_;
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

// A header may stop after its sizes (8 bytes, no creation time), also for
// the last frame the ring holds.
TEST_F(ChannelLinuxTest, RingFramesWithEightByteHeadersAreDelivered) {
  PeerRing peer;
  ASSERT_TRUE(AdoptIncoming(peer));
  ASSERT_EQ(peer.WriteFrame("first"), SharedRing::WriteResult::kWritten);
  for (const std::string& payload : {std::string("twelve bytes"), std::string()}) {
    std::string frame(8, '\0');
    const uint16_t size = 8;
    const uint32_t num_bytes = static_cast<uint32_t>(8 + payload.size());
    memcpy(frame.data(), &size, sizeof(size));
    memcpy(frame.data() + 4, &num_bytes, sizeof(num_bytes));
    frame += payload;
    ASSERT_EQ(peer.ring->Write(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(frame.data()), frame.size())),
              SharedRing::WriteResult::kWritten);
  }
  ASSERT_TRUE(peer.notifier->Notify());
  ASSERT_TRUE(delegate_.WaitFor(3, 0));
  EXPECT_EQ(delegate_.payloads(),
            (std::vector<std::string>{"first", "twelve bytes", ""}));
  EXPECT_TRUE(delegate_.errors().empty());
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

// Without an accepted offer (a channel offers only where the process
// turned offering on), the channel writes every message to its socket.
TEST_F(ChannelLinuxTest, WithoutARingEverythingTakesTheSocket) {
  Write("plain");
  EXPECT_EQ(SocketBytes(),
            static_cast<ssize_t>(sizeof(NexoFrameHeader) + strlen("plain")));
}

// The upgrade exchange. The test plays the peer on the raw end of the
// socket: it sends offers, answers and frames with descriptors, and reads
// what the channel wrote back.

std::mutex g_log_mutex;
std::vector<std::string> g_error_lines;

bool CaptureErrorLine(base::LogSeverity severity, const char*, int,
                      size_t message_start, const std::string& line) {
  if (severity != base::LOGGING_ERROR) return false;
  std::string message = line.substr(message_start);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::lock_guard<std::mutex> hold(g_log_mutex);
  g_error_lines.push_back(std::move(message));
  return true;
}

// Keeps the ERROR lines logged while it lives. Made before, and destroyed
// after, every thread that may log.
class ScopedErrorLog {
 public:
  ScopedErrorLog() {
    std::lock_guard<std::mutex> hold(g_log_mutex);
    g_error_lines.clear();
    base::SetLogHook(&CaptureErrorLine);
  }
  ~ScopedErrorLog() { base::SetLogHook(nullptr); }

  // Whether a line starts with `text`.
  bool Has(std::string_view text) {
    std::lock_guard<std::mutex> hold(g_log_mutex);
    for (const std::string& line : g_error_lines) {
      if (line.starts_with(text)) return true;
    }
    return false;
  }
};

// Turns offering on or off for the scope.
class ScopedUpgrades {
 public:
  ScopedUpgrades(bool consult_feature, bool enabled) {
    ChannelLinux::SetSharedMemParameters(consult_feature, enabled);
  }
  ~ScopedUpgrades() { ChannelLinux::SetSharedMemParameters(false, false); }
};

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

std::string LinkOf(int fd) {
  char target[256] = {};
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, n) : std::string();
}

size_t Page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// A memfd of `size` bytes carrying `seals`.
base::ScopedFile SealedMemfd(size_t size, int seals) {
  base::ScopedFile fd(
      memfd_create("upgrade test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd.IsValid());
  EXPECT_EQ(ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
  if (seals) {
    EXPECT_EQ(fcntl(fd.Get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

// What a peer puts into an offer.
struct Offer {
  uint32_t version = 1;
  uint32_t pages = 1;
  size_t payload_size = sizeof(ChannelLinux::OfferPayload);
  // The memfd's size in pages; 0 means `pages`.
  uint32_t memfd_pages = 0;
  int seals = kRingSeals;
  bool memfd_is_pipe = false;
  bool eventfd_is_memfd = false;
  // How many of [memfd, eventfd, a pipe] go along.
  size_t descriptors = 2;
};

// The peer's copies of an offer's descriptors.
struct OfferedRing {
  base::ScopedFile memfd;
  base::ScopedFile eventfd;
};

// One message the channel wrote.
struct Frame {
  std::optional<uint16_t> control;
  std::string payload;
  std::vector<base::ScopedFile> descriptors;
};

class RawPeer {
 public:
  RawPeer(PlatformHandle socket, bool nexo)
      : socket_(std::move(socket)), nexo_(nexo) {}

  void Send(std::unique_ptr<ChannelMessage> message) {
    ASSERT_TRUE(message);
    const std::vector<TransitHandle> handles = message->TakeHandles();
    std::vector<int> fds;
    for (const TransitHandle& handle : handles) fds.push_back(handle.GetFD());
    struct iovec iov = {const_cast<uint8_t*>(message->Data().first),
                        message->size()};
    ASSERT_EQ(SocketSendWithDescriptors(socket_.GetFD(), &iov, 1, fds),
              static_cast<ssize_t>(message->size()));
  }
  void SendControl(uint16_t type, std::span<const uint8_t> payload = {},
                   std::vector<PlatformHandle> handles = {}) {
    const auto message_type = static_cast<ChannelMessageType>(type);
    if (nexo_) {
      Send(MakeNexoControlMessage(message_type, payload, std::move(handles)));
      return;
    }
    std::unique_ptr<FramedMessage> framed = MakeFramedMessage(
        payload.size(), payload.size(), handles.size(), message_type);
    if (!payload.empty()) {
      memcpy(framed->payload(), payload.data(), payload.size());
    }
    framed->AttachHandles(std::move(handles));
    Send(std::move(framed));
  }
  void SendData(const std::string& text) {
    const std::span<const uint8_t> bytes(
        reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (nexo_) {
      Send(MakeNexoMessage(bytes, {}));
      return;
    }
    std::unique_ptr<FramedMessage> framed = MakeFramedMessage(text.size(), 0);
    memcpy(framed->payload(), text.data(), text.size());
    Send(std::move(framed));
  }
  // Sends `offer`; the peer's own copies of its ring come back.
  OfferedRing SendOffer(const Offer& offer) {
    OfferedRing ring;
    const uint32_t memfd_pages = offer.memfd_pages ? offer.memfd_pages
                                                   : offer.pages;
    std::vector<PlatformHandle> all;
    if (offer.memfd_is_pipe) {
      all.emplace_back(Pipe());
    } else {
      ring.memfd = SealedMemfd(size_t{memfd_pages} * Page(), offer.seals);
      all.emplace_back(base::ScopedFile(dup(ring.memfd.Get())));
    }
    if (offer.eventfd_is_memfd) {
      all.emplace_back(SealedMemfd(Page(), kRingSeals));
    } else {
      ring.eventfd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      all.emplace_back(base::ScopedFile(dup(ring.eventfd.Get())));
    }
    all.emplace_back(Pipe());
    all.resize(offer.descriptors);
    std::vector<uint8_t> payload(offer.payload_size);
    const ChannelLinux::OfferPayload fields{offer.version, offer.pages};
    memcpy(payload.data(), &fields,
           std::min(payload.size(), sizeof(fields)));
    SendControl(static_cast<uint16_t>(ChannelMessageType::UPGRADE_OFFER),
                payload, std::move(all));
    return ring;
  }

  // Everything the channel has written so far.
  std::vector<Frame> ReadAll() {
    std::vector<uint8_t> bytes;
    std::deque<base::ScopedFile> fds;
    while (true) {
      uint8_t buffer[65536];
      std::vector<base::ScopedFile> got;
      const ssize_t n = SocketReceiveWithDescriptors(
          socket_.GetFD(), buffer, sizeof(buffer), &got, false);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
      for (base::ScopedFile& fd : got) fds.push_back(std::move(fd));
    }
    std::vector<Frame> frames;
    size_t offset = 0;
    while (bytes.size() - offset >= 16) {
      const uint8_t* at = bytes.data() + offset;
      Frame frame;
      uint32_t num_bytes = 0;
      size_t header_size = 0, num_handles = 0;
      if (nexo_) {
        NexoFrameHeader header;
        memcpy(&header, at, sizeof(header));
        num_bytes = header.num_bytes;
        header_size = header.size;
        num_handles = header.num_handles;
        frame.control = NexoControlTypeOf(at, header);
      } else {
        FullHeader header;
        memcpy(&header, at, sizeof(header));
        num_bytes = header.num_bytes;
        header_size = header.num_header_bytes;
        num_handles = header.num_handles;
        if (header.type >= 2) frame.control = header.type;
      }
      if (num_bytes < header_size || offset + num_bytes > bytes.size()) {
        ADD_FAILURE() << "a cut frame from the channel";
        break;
      }
      frame.payload.assign(reinterpret_cast<const char*>(at) + header_size,
                           num_bytes - header_size);
      for (size_t i = 0; i < num_handles && !fds.empty(); ++i) {
        frame.descriptors.push_back(std::move(fds.front()));
        fds.pop_front();
      }
      frames.push_back(std::move(frame));
      offset += num_bytes;
    }
    EXPECT_EQ(offset, bytes.size());
    return frames;
  }

 private:
  static base::ScopedFile Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[1]);
    return base::ScopedFile(fds[0]);
  }

  PlatformHandle socket_;
  const bool nexo_;
};

// A channel on its own IO thread, with the test as its raw peer.
class UpgradeHarness {
 public:
  explicit UpgradeHarness(bool nexo,
                          HandlePolicy policy = HandlePolicy::kAcceptHandles)
      : delegate(nexo) {
    EXPECT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    PlatformChannel pair;
    peer = std::make_unique<RawPeer>(
        pair.TakeRemoteEndpoint().TakePlatformHandle(), nexo);
    channel = Ref<ChannelLinux>(new ChannelLinux(
        &delegate, pair.TakeLocalEndpoint(), policy, io.GetTaskRunner()));
    channel->Start();
    // The IO thread's pump and the channel's watch exist once a task ran.
    WaitForIOThread();
  }
  // Waits until the IO thread has finished what it was doing.
  void WaitForIOThread() {
    base::WaitableEvent done;
    io.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([&done] { done.Signal(); }));
    done.Wait();
  }
  ~UpgradeHarness() {
    channel->ShutDown();
    io.Stop();
  }

  // Sends a data message and waits until the channel delivered it: by
  // then it has handled everything the peer sent before.
  void Sync() {
    peer->SendData("sync");
    ASSERT_TRUE(delegate.WaitFor(++delivered, 0));
  }
  void Write(const std::string& text) {
    ASSERT_TRUE(channel->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                 text.size()),
        {}));
  }

  base::Thread io{"upgrade io"};
  Collector delegate;
  std::unique_ptr<RawPeer> peer;
  Ref<ChannelLinux> channel;
  size_t delivered = 0;
};

std::optional<uint16_t> Type(ChannelMessageType type) {
  return static_cast<uint16_t>(type);
}

// Every offer that cannot be taken is logged and either rejected or
// ignored, the channel goes on, and none of the offer's descriptors stays
// open in the receiving process.
TEST(ChannelLinuxUpgradeTest, EachOfferThatCannotBeTakenIsRefused) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  struct Case {
    const char* what;
    bool nexo;
    Offer offer;
    bool rejected;  // else ignored
    const char* log;
  } cases[] = {
      {"a 4-byte payload", true, {.payload_size = 4}, false,
       "Received an UPGRADE_OFFER without a payload"},
      {"version 2", true, {.version = 2}, true,
       "Reject shared mem upgrade unexpected version: 2"},
      {"a classic channel", false, {}, true,
       "Rejecting UPGRADE_OFFER for non-nexo transport"},
      {"one descriptor", true, {.descriptors = 1}, true,
       "Received an UPGRADE_OFFER without two FDs"},
      {"three descriptors", true, {.descriptors = 3}, true,
       "Received an UPGRADE_OFFER without two FDs"},
      {"no seal on the seals", true, {.seals = F_SEAL_SHRINK | F_SEAL_GROW},
       true, "Passed FD was not properly sealed"},
      {"no seal against shrinking", true,
       {.seals = F_SEAL_SEAL | F_SEAL_GROW}, true,
       "Passed FD was not properly sealed"},
      {"no seal against growing", true,
       {.seals = F_SEAL_SEAL | F_SEAL_SHRINK}, true,
       "Passed FD was not properly sealed"},
      {"a pipe in place of the memfd", true, {.memfd_is_pipe = true}, true,
       "Unable to get seals on memfd for shared memory channel"},
      {"0 pages", true, {.pages = 0, .memfd_pages = 1}, true,
       "SharedMemory upgrade offer was received with invalid number of "
       "pages: 0"},
      {"129 pages", true, {.pages = 129}, true,
       "SharedMemory upgrade offer was received with invalid number of "
       "pages: 129"},
      {"a memfd shorter than its pages", true,
       {.pages = 2, .memfd_pages = 1}, true,
       "Passed FD is smaller than the offered ring"},
      {"an eventfd that cannot be watched", true, {.eventfd_is_memfd = true},
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorLog log;
    UpgradeHarness h(c.nexo);
    const int before = OpenDescriptors();
    { OfferedRing unused = h.peer->SendOffer(c.offer); }
    h.Sync();
    EXPECT_EQ(OpenDescriptors(), before);
    const std::vector<Frame> frames = h.peer->ReadAll();
    if (c.rejected) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].control, Type(ChannelMessageType::UPGRADE_REJECT));
      EXPECT_TRUE(frames[0].payload.empty());
    } else {
      EXPECT_TRUE(frames.empty());
    }
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << c.log;
    }
    EXPECT_TRUE(h.delegate.errors().empty());
  }
}

// An offer of 1 or of 128 pages is accepted, and what the peer then puts
// into its ring reaches the delegate. A second offer is logged and gets no
// answer. With offering off, the channel does not offer back.
TEST(ChannelLinuxUpgradeTest, AnAcceptedOfferIsReadThroughItsRing) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  for (const uint32_t pages : {1u, 128u}) {
    SCOPED_TRACE(pages);
    ScopedErrorLog log;
    UpgradeHarness h(true);
    OfferedRing ring = h.peer->SendOffer({.pages = pages});
    h.Sync();
    std::vector<Frame> frames = h.peer->ReadAll();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].control, Type(ChannelMessageType::UPGRADE_ACCEPT));

    const size_t size = size_t{pages} * Page();
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        ring.memfd.Get(), 0);
    ASSERT_NE(memory, MAP_FAILED);
    SharedRing peer_ring(memory, size);
    std::unique_ptr<ChannelMessage> frame = MakeNexoMessage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("ringed"), 6),
        {});
    ASSERT_EQ(peer_ring.Write(std::span<const uint8_t>(frame->Data().first,
                                                       frame->size())),
              SharedRing::WriteResult::kWritten);
    const uint64_t one = 1;
    ASSERT_EQ(write(ring.eventfd.Get(), &one, sizeof(one)), 8);
    ASSERT_TRUE(h.delegate.WaitFor(++h.delivered, 0));
    EXPECT_EQ(h.delegate.payloads().back(), "ringed");
    h.WaitForIOThread();
    EXPECT_EQ(h.channel->ring_messages_read(), 1u);

    { OfferedRing unused = h.peer->SendOffer({}); }
    h.Sync();
    EXPECT_TRUE(h.peer->ReadAll().empty());
    EXPECT_TRUE(
        log.Has("Received an UPGRADE_OFFER on already upgraded channel"));
    munmap(memory, size);
  }
}

// Whether a channel offers: only with offering on (directly or through
// the feature "LumoUseEventFd"), only once, and only when it accepts
// handles. An offer is 4 pages of a sealed memfd named
// "lumo_channel_linux" and an eventfd.
TEST(ChannelLinuxUpgradeTest, AChannelOffersOnceAndOnlyWhenEnabled) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  struct Case {
    const char* what;
    bool consult_feature;
    bool enabled;
    bool feature;
    HandlePolicy policy;
    bool offers;
  } cases[] = {
      {"offering off", false, false, true, HandlePolicy::kAcceptHandles,
       false},
      {"offering on", false, true, false, HandlePolicy::kAcceptHandles, true},
      {"the feature on", true, false, true, HandlePolicy::kAcceptHandles,
       true},
      {"the feature off", true, true, false, HandlePolicy::kAcceptHandles,
       false},
      {"handles refused", false, true, false, HandlePolicy::kRejectHandles,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedUpgrades upgrades(c.consult_feature, c.enabled);
    ScopedLumoFeatureForTesting feature(kLumoUseEventFd, c.feature);
    EXPECT_EQ(Channel::CanUpgradeChannels(),
              c.consult_feature ? c.feature : c.enabled);
    UpgradeHarness h(true, c.policy);
    h.channel->TryOfferUpgrade();
    h.channel->TryOfferUpgrade();
    h.Write("after");
    std::vector<Frame> frames = h.peer->ReadAll();
    ASSERT_EQ(frames.size(), c.offers ? 2u : 1u);
    EXPECT_EQ(frames.back().payload, "after");
    if (!c.offers) continue;
    const Frame& offer = frames[0];
    EXPECT_EQ(offer.control, Type(ChannelMessageType::UPGRADE_OFFER));
    ASSERT_EQ(offer.payload.size(), sizeof(ChannelLinux::OfferPayload));
    ChannelLinux::OfferPayload fields;
    memcpy(&fields, offer.payload.data(), sizeof(fields));
    EXPECT_EQ(fields.version, 1u);
    EXPECT_EQ(fields.pages, 4u);
    ASSERT_EQ(offer.descriptors.size(), 2u);
    const int memfd = offer.descriptors[0].Get();
    EXPECT_EQ(fcntl(memfd, F_GET_SEALS), kRingSeals);
    struct stat status = {};
    ASSERT_EQ(fstat(memfd, &status), 0);
    EXPECT_EQ(static_cast<size_t>(status.st_size), 4 * Page());
    EXPECT_TRUE(LinkOf(memfd).starts_with("/memfd:lumo_channel_linux"))
        << LinkOf(memfd);
    EXPECT_EQ(LinkOf(offer.descriptors[1].Get()), "anon_inode:[eventfd]");
  }
}

// A channel that writes into a ring already does not offer another.
TEST(ChannelLinuxUpgradeTest, AnUpgradedChannelDoesNotOfferAgain) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  ScopedErrorLog log;
  ScopedUpgrades upgrades(false, true);
  UpgradeHarness h(true);
  PeerRing peer;
  ASSERT_TRUE(h.channel->ActivateOutgoingRingForTesting(
      peer.Dup(peer.memfd.Get()), kRingBytes, peer.Dup(peer.notifier->fd())));
  h.channel->TryOfferUpgrade();
  EXPECT_TRUE(h.peer->ReadAll().empty());
  EXPECT_TRUE(log.Has("Upgrade attempted on an already upgraded channel"));
}

TEST(ChannelLinuxUpgradeTest, TheWebviewSwitchSuppressesUpgrades) {
  ScopedUpgrades upgrades(false, true);
  base::CommandLine line(base::FilePath("program"));
  EXPECT_TRUE(ChannelLinux::UpgradesEnabledFor(&line));
  base::CommandLineAppendSwitch(line, "suppress-eventfd-upgrade-for-webview");
  EXPECT_FALSE(ChannelLinux::UpgradesEnabledFor(&line));
}

// After the peer accepts, handle-free messages go into the ring (one
// wake-up each) and nothing more reaches the socket; after a reject they
// stay on the socket, and a late accept is logged and changes nothing.
TEST(ChannelLinuxUpgradeTest, TheAnswerToAnOfferDecidesWhereWritesGo) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "rejected");
    ScopedErrorLog log;
    ScopedUpgrades upgrades(false, true);
    UpgradeHarness h(true);
    h.channel->TryOfferUpgrade();
    std::vector<Frame> frames = h.peer->ReadAll();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].descriptors.size(), 2u);
    base::ScopedFile memfd = std::move(frames[0].descriptors[0]);
    base::ScopedFile eventfd = std::move(frames[0].descriptors[1]);
    h.Write("before the answer");
    h.peer->SendControl(static_cast<uint16_t>(
        accepted ? ChannelMessageType::UPGRADE_ACCEPT
                 : ChannelMessageType::UPGRADE_REJECT));
    h.Sync();
    EXPECT_EQ(h.channel->ring_writes_active(), accepted);
    h.Write("after the answer");
    frames = h.peer->ReadAll();
    std::vector<std::string> on_socket;
    for (const Frame& frame : frames) on_socket.push_back(frame.payload);
    const size_t size = 4 * Page();
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        memfd.Get(), 0);
    ASSERT_NE(memory, MAP_FAILED);
    SharedRing ring(memory, size);
    std::vector<uint8_t> ringed(ring.usable_size());
    const std::optional<size_t> n = ring.Read(ringed);
    ASSERT_TRUE(n);
    uint64_t wakeups = 0;
    (void)read(eventfd.Get(), &wakeups, sizeof(wakeups));
    if (accepted) {
      EXPECT_EQ(on_socket, std::vector<std::string>{"before the answer"});
      EXPECT_EQ(*n, sizeof(NexoFrameHeader) + strlen("after the answer"));
      EXPECT_EQ(wakeups, 1u);
      EXPECT_EQ(h.channel->ring_messages_written(), 1u);
    } else {
      EXPECT_EQ(on_socket, (std::vector<std::string>{"before the answer",
                                                     "after the answer"}));
      EXPECT_EQ(*n, 0u);
      EXPECT_EQ(wakeups, 0u);
      h.peer->SendControl(
          static_cast<uint16_t>(ChannelMessageType::UPGRADE_ACCEPT));
      h.Sync();
      EXPECT_TRUE(log.Has("Received unexpected UPGRADE_ACCEPT"));
      EXPECT_FALSE(h.channel->ring_writes_active());
    }
    EXPECT_TRUE(h.delegate.errors().empty());
    munmap(memory, size);
  }
}

// The side that accepts offers the other direction in turn, when it would
// offer at all; its own later TryOfferUpgrade sends nothing more.
TEST(ChannelLinuxUpgradeTest, TheAcceptingSideOffersTheOtherDirection) {
  if (!KernelSupportsSharedRings()) GTEST_SKIP() << "no memfd or eventfd";
  ScopedUpgrades upgrades(false, true);
  UpgradeHarness h(true);
  OfferedRing ring = h.peer->SendOffer({});
  h.Sync();
  h.channel->TryOfferUpgrade();
  std::vector<Frame> frames = h.peer->ReadAll();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].control, Type(ChannelMessageType::UPGRADE_ACCEPT));
  EXPECT_EQ(frames[1].control, Type(ChannelMessageType::UPGRADE_OFFER));
  EXPECT_EQ(frames[1].descriptors.size(), 2u);
}

// Answers on a classic channel change nothing; a control type no layer
// knows fails the channel with error 2, in either framing.
TEST(ChannelLinuxUpgradeTest, UnknownControlTypesFailTheChannel) {
  struct Case {
    const char* what;
    bool nexo;
    uint16_t type;
    bool fails;
  } cases[] = {
      {"accept, classic", false, 3, false},
      {"reject, classic", false, 4, false},
      {"type 9, classic", false, 9, true},
      {"type 9, node layer", true, 9, true},
      {"data type in a control frame", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpgradeHarness h(c.nexo);
    h.peer->SendControl(c.type);
    if (c.fails) {
      ASSERT_TRUE(h.delegate.WaitFor(0, 1));
      EXPECT_EQ(h.delegate.errors(), std::vector<ChannelError>{
                                         ChannelError::kReceivedMalformedData});
    } else {
      h.Sync();
      EXPECT_TRUE(h.delegate.errors().empty());
      EXPECT_TRUE(h.peer->ReadAll().empty());
    }
  }
}

}  // namespace
}  // namespace lumo::core
