/*
 * Drives the channel over real socket pairs and checks descriptor passing, queueing behind a full
 * socket, error reports, shutdown and sampled metrics. In the ChannelPosixTest cases the test's
 * own thread is the IO thread, so socket events are handled while WaitingDelegate::WaitFor or
 * Drain runs the loop; a test can therefore fill a socket before the other end reads. The
 * ChannelPosixIoThreadTest cases give the channel a separate base::Thread and watch it through a
 * raw peer descriptor, a blocking delegate or a posted task. Channels are shut down, and the loop
 * drained or the thread stopped, while the delegates on the stack still exist.
 */
#include "lumo/core/channel_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/core/platform_socket.h"
#include "lumo/core/process_type.h"

namespace lumo::core {
namespace {

struct Received {
  std::string payload;
  std::vector<PlatformHandle> handles;
};

// Keeps what the channel reports, in order of arrival, and wakes the waiting test after each
// report. Nothing here is locked, so WaitFor and the vectors belong to the thread that gets the
// callbacks.
class WaitingDelegate : public ChannelDelegate {
 public:
  void DeliverMessage(const void* payload, size_t size,
                      std::vector<PlatformHandle> handles) override {
    // The string is built from pointer and size, so a payload that is empty or holds zero bytes is
    // kept exactly.
    received.push_back(
        {std::string(static_cast<const char*>(payload), size),
         std::move(handles)});
    Wake();
  }
  void ReportError(ChannelError error) override {
    errors.push_back(error);
    Wake();
  }

  // Runs the current thread's loop until `done` holds.
  void WaitFor(const std::function<bool()>& done) {
    // The condition is tested before the loop runs, so reports that came in earlier end the wait
    // at once. Wake quits the loop after a single report; waiting for four messages may take
    // several rounds, each with a fresh RunLoop. A condition that never holds blocks forever,
    // which is why some callers also accept an error.
    while (!done()) {
      base::RunLoop loop;
      quit_ = &loop;
      loop.Run();
      // The loop lives on this stack frame, so the pointer is cleared before the frame's loop is
      // destroyed.
      quit_ = nullptr;
    }
  }

  std::vector<Received> received;
  std::vector<ChannelError> errors;

 private:
  void Wake() {
    // Null outside WaitFor: a report that comes during Drain is recorded but has no loop to quit.
    if (quit_) quit_->Quit();
  }
  base::RunLoop* quit_ = nullptr;
};

// Builds a framed message whose handle count is fixed when it is made, before the handles are
// attached; both numbers come from the same vector, so they agree.
std::unique_ptr<FramedMessage> Message(const std::string& payload,
                                       std::vector<PlatformHandle> handles = {}) {
  std::unique_ptr<FramedMessage> message =
      MakeFramedMessage(payload.size(), handles.size());
  if (!payload.empty()) {
    std::memcpy(message->payload(), payload.data(), payload.size());
  }
  if (!handles.empty()) message->AttachHandles(std::move(handles));
  return message;
}

// Makes `count` pipes, keeps their read ends and appends their inodes in the same order. Each open
// pipe has an inode of its own, so a test can tell which descriptor arrived in which place.
std::vector<PlatformHandle> PipeEnds(size_t count, std::vector<ino_t>* inodes) {
  std::vector<PlatformHandle> handles;
  for (size_t i = 0; i < count; ++i) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    close(fds[1]);
    struct stat info = {};
    fstat(fds[0], &info);
    inodes->push_back(info.st_ino);
    handles.emplace_back(base::ScopedFile(fds[0]));
  }
  return handles;
}

// A received descriptor usually has another number than the one sent, but it refers to the same
// pipe, so the inode is what can be compared.
ino_t InodeOf(const PlatformHandle& handle) {
  struct stat info = {};
  EXPECT_EQ(0, fstat(handle.GetFD(), &info));
  return info.st_ino;
}

// Samples of histogram `name` in `bucket`, and in all buckets.
int32_t Count(std::string_view name, int32_t bucket) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(bucket);
    }
  }
  // A histogram that was never created counts as one without samples.
  return 0;
}
// Comparing this with Count for one bucket shows that every sample fell into that bucket. Since 0
// equals 0, the tests also check that the total is above zero.
int32_t Total(std::string_view name) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->TotalCount();
    }
  }
  return 0;
}

class ChannelPosixTest : public testing::Test {
 protected:
  // Passes the executor's own task runner as the IO runner, which makes the test thread the
  // channel's IO thread.
  Ref<Channel> MakeChannel(WaitingDelegate* delegate,
                           PlatformChannelEndpoint endpoint) {
    return Channel::Create(delegate, std::move(endpoint),
                           HandlePolicy::kAcceptHandles,
                           executor_.GetTaskRunner());
  }
  // Runs what the shutdowns posted.
  void Drain() { base::RunLoop().RunUntilIdle(); }

  // The socket watches need a pump that can wait on descriptors, hence the IO type. As a fixture
  // member it outlives the channels and delegates local to a test.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
};

TEST_F(ChannelPosixTest, DescriptorsTravelInBatchesBesideTheBytes) {
  // 300 descriptors on a message of 16 bytes take three sendmsg calls, each
  // batch riding on bytes of its own.
  for (size_t count : {size_t{3}, size_t{128}, size_t{300}}) {
    SCOPED_TRACE(count);
    PlatformChannel pair;
    WaitingDelegate sender_delegate;
    WaitingDelegate receiver_delegate;
    Ref<Channel> sender = MakeChannel(&sender_delegate, pair.TakeLocalEndpoint());
    Ref<Channel> receiver =
        MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
    sender->Start();
    receiver->Start();
    std::vector<ino_t> inodes;
    // The empty payload leaves just the frame header to carry all the descriptors.
    sender->Write(Message("", PipeEnds(count, &inodes)));
    // A plain message behind the batches shows that the reader took exactly the first frame's
    // bytes and is still in step with the stream.
    sender->Write(Message("after"));
    receiver_delegate.WaitFor(
        [&] { return receiver_delegate.received.size() == 2; });
    // Must hold before the loop below indexes the received handles up to `count`.
    ASSERT_EQ(count, receiver_delegate.received[0].handles.size());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(inodes[i], InodeOf(receiver_delegate.received[0].handles[i]));
    }
    EXPECT_EQ("after", receiver_delegate.received[1].payload);
    sender->ShutDown();
    receiver->ShutDown();
    Drain();
  }
}

TEST_F(ChannelPosixTest, LargeWriteToASlowReaderArrivesInOrder) {
  PlatformChannel pair;
  WaitingDelegate sender_delegate;
  WaitingDelegate receiver_delegate;
  // The temporary Ref returned by MakeChannel lives until the end of this statement, so the raw
  // pointer is still valid when `sender` takes its own reference.
  Ref<ChannelPosix> sender(static_cast<ChannelPosix*>(
      MakeChannel(&sender_delegate, pair.TakeLocalEndpoint()).get()));
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  // Only the sender starts here. Nothing empties the socket until the receiver starts further
  // down, so the message of 1 << 20 = 1,048,576 bytes cannot leave in one go.
  sender->Start();
  const std::string big(1 << 20, 'b');
  sender->Write(Message(big));
  // The socket took part of it; the rest waits for room.
  EXPECT_EQ(1, sender->write_watch_arm_count());
  // These are small enough for a socket with room, yet they must not pass the unfinished big
  // message.
  for (int i = 0; i < 3; ++i) sender->Write(Message(std::to_string(i)));
  receiver->Start();
  receiver_delegate.WaitFor(
      [&] { return receiver_delegate.received.size() == 4; });
  EXPECT_EQ(big, receiver_delegate.received[0].payload);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::to_string(i), receiver_delegate.received[i + 1].payload);
  }
  EXPECT_TRUE(sender_delegate.errors.empty());
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

TEST_F(ChannelPosixTest, PeerClosingIsReportedOnceByTheReader) {
  PlatformChannel pair;
  WaitingDelegate delegate;
  Ref<Channel> channel = MakeChannel(&delegate, pair.TakeLocalEndpoint());
  channel->Start();
  pair.remote_endpoint().reset();
  // The peer's end is already closed, so this write cannot be delivered. It must not add a second
  // error to the one from the read side.
  channel->Write(Message("lost"));
  delegate.WaitFor([&] { return !delegate.errors.empty(); });
  // Gives a second report the chance to arrive before the whole error list is compared.
  Drain();
  EXPECT_EQ(std::vector<ChannelError>{ChannelError::kDisconnected},
            delegate.errors);
  channel->ShutDown();
  Drain();
}

TEST_F(ChannelPosixTest, ReleasedSocketOutlivesTheShutdown) {
  PlatformChannel pair;
  WaitingDelegate delegate;
  // The number is noted before the endpoint moves into the channel, so the descriptor can still be
  // examined after shutdown.
  const int fd = pair.local_endpoint().platform_handle().GetFD();
  Ref<Channel> channel = MakeChannel(&delegate, pair.TakeLocalEndpoint());
  channel->Start();
  // Has to come before ShutDown, which is where the choice between closing and releasing the
  // socket takes effect.
  channel->ReleaseSocketOnShutdown();
  channel->ShutDown();
  Drain();
  // F_GETFD fails with -1 on a closed descriptor, so any other answer means it is still open. The
  // channel has given it up, which leaves closing it to the test.
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  close(fd);
}

// Records errors from the IO thread for a test thread that blocks.
class ThreadedDelegate : public ChannelDelegate {
 public:
  void DeliverMessage(const void*, size_t,
                      std::vector<PlatformHandle>) override {}
  void ReportError(ChannelError error) override {
    // Stored before the signal and read after the wait, so the event orders the two threads and no
    // lock is needed.
    error_ = error;
    failed_.Signal();
  }
  ChannelError WaitForError() {
    failed_.Wait();
    return error_;
  }

 private:
  ChannelError error_ = ChannelError::kDisconnected;
  // Manual reset keeps the event signaled, so an error reported before WaitForError is called is
  // not missed.
  base::WaitableEvent failed_{base::WaitableEvent::ResetMode::MANUAL,
                              base::WaitableEvent::StartState::UNSIGNALED};
};

// The POSIX channel on its own (channels are built with the shared-memory
// upgrade on top, which answers these itself).
TEST(ChannelPosixIoThreadTest, UpgradeOffersAreRefusedAndOtherControlFails) {
  struct Case {
    uint16_t type;
    bool answered;
  };
  // Type 2 is answered with a header of type 4; types 3 and 9 are reported as malformed data.
  for (const Case& c : {Case{2, true}, Case{3, false}, Case{9, false}}) {
    SCOPED_TRACE(c.type);
    base::Thread io_thread("channel IO");
    ASSERT_TRUE(
        io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    PlatformChannel pair;
    ThreadedDelegate delegate;
    PlatformHandle peer = pair.TakeRemoteEndpoint().TakePlatformHandle();
    Ref<Channel> channel(new ChannelPosix(&delegate, pair.TakeLocalEndpoint(),
                                          HandlePolicy::kAcceptHandles,
                                          io_thread.GetTaskRunner()));
    channel->Start();
    std::unique_ptr<FramedMessage> control =
        MakeFramedMessage(0, 0, 0, static_cast<ChannelMessageType>(c.type));
    // A control message without payload or handles is just its 16-byte header, written straight to
    // the peer's end with no channel on that side.
    ASSERT_EQ(16, SocketWrite(peer.GetFD(), control->Data().first, 16));
    if (c.answered) {
      // Clears the status flags, O_NONBLOCK among them, so that recv with MSG_WAITALL blocks until
      // the whole header is there.
      ASSERT_EQ(0, fcntl(peer.GetFD(), F_SETFL, 0));
      FullHeader answer = {};
      ASSERT_EQ(static_cast<ssize_t>(sizeof(answer)),
                recv(peer.GetFD(), &answer, sizeof(answer), MSG_WAITALL));
      // num_bytes includes the header itself, so an answer without payload says 16.
      EXPECT_EQ(16u, answer.num_bytes);
      EXPECT_EQ(4, answer.type);
    } else {
      EXPECT_EQ(ChannelError::kReceivedMalformedData, delegate.WaitForError());
    }
    channel->ShutDown();
    // Joins the IO thread while the delegate, declared after it and so destroyed before it, is
    // still alive to take callbacks.
    io_thread.Stop();
  }
}

TEST_F(ChannelPosixTest, TooManyDescriptorsAtOnceFailTheChannel) {
  PlatformChannel pair;
  WaitingDelegate delegate;
  // Only the number is borrowed; `pair` keeps owning the peer's end, which therefore stays open
  // for the whole test.
  const int peer = pair.remote_endpoint().platform_handle().GetFD();
  Ref<Channel> channel = MakeChannel(&delegate, pair.TakeLocalEndpoint());
  channel->Start();
  // One sendmsg with 200 descriptors, more than a read makes room for; the
  // peer stays connected, so only the truncation can fail the channel.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  base::ScopedFile read_end(fds[0]), write_end(fds[1]);
  // The same descriptor may be listed repeatedly: the kernel installs a separate one in the
  // receiver for each entry, so one pipe is enough.
  std::vector<int> many(200, fds[0]);
  // CMSG_SPACE covers the block's header and padding as well as the 200 * 4 = 800 bytes of
  // descriptors, while cmsg_len below takes CMSG_LEN, which leaves out the padding at the end.
  std::vector<char> control(CMSG_SPACE(many.size() * sizeof(int)));
  // On a stream socket the descriptors need at least one byte of ordinary data to travel with.
  char byte = 0;
  struct iovec iov = {&byte, 1};
  msghdr header = {};
  header.msg_iov = &iov;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  cmsghdr* block = CMSG_FIRSTHDR(&header);
  block->cmsg_level = SOL_SOCKET;
  block->cmsg_type = SCM_RIGHTS;
  block->cmsg_len = CMSG_LEN(many.size() * sizeof(int));
  std::memcpy(CMSG_DATA(block), many.data(), many.size() * sizeof(int));
  // sendmsg returns the count of data bytes, here 1, and not the count of descriptors.
  ASSERT_EQ(1, sendmsg(peer, &header, 0));
  delegate.WaitFor([&] { return !delegate.errors.empty(); });
  EXPECT_EQ(std::vector<ChannelError>{ChannelError::kReceivedMalformedData},
            delegate.errors);
  channel->ShutDown();
  Drain();
}

TEST_F(ChannelPosixTest, UnclaimedDescriptorsAreBounded) {
  PlatformChannel pair;
  WaitingDelegate delegate;
  const int peer = pair.remote_endpoint().platform_handle().GetFD();
  Ref<ChannelPosix> channel(static_cast<ChannelPosix*>(
      MakeChannel(&delegate, pair.TakeLocalEndpoint()).get()));
  // Set before Start, so the bound is in place for the first read. The five descriptors sent below
  // exceed it by one.
  channel->set_max_queued_descriptors(4);
  channel->Start();
  // Five descriptors with one byte of a message that never completes.
  std::vector<ino_t> inodes;
  std::vector<PlatformHandle> handles = PipeEnds(5, &inodes);
  std::vector<int> fds;
  for (const PlatformHandle& handle : handles) fds.push_back(handle.GetFD());
  char byte = 0;
  struct iovec iov = {&byte, 1};
  ASSERT_EQ(1, SocketSendWithDescriptors(peer, &iov, 1, fds));
  // Hanging up makes an unbounded channel report a plain disconnection.
  pair.remote_endpoint().reset();
  delegate.WaitFor([&] { return !delegate.errors.empty(); });
  // The first error is the one that matters: it shows that the bound was hit before the hang-up
  // was noticed.
  EXPECT_EQ(ChannelError::kReceivedMalformedData, delegate.errors[0]);
  channel->ShutDown();
  Drain();
}

TEST(ChannelPosixIoThreadTest, BlockedWritesOffTheIoThreadArmTheWatchOnce) {
  base::Thread io_thread("channel IO");
  ASSERT_TRUE(io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  PlatformChannel pair;
  WaitingDelegate delegate;
  PlatformHandle peer = pair.TakeRemoteEndpoint().TakePlatformHandle();
  Ref<ChannelPosix> channel(static_cast<ChannelPosix*>(
      Channel::Create(&delegate, pair.TakeLocalEndpoint(),
                      HandlePolicy::kAcceptHandles, io_thread.GetTaskRunner())
          .get()));
  const std::string big(1 << 20, 'b');
  // Called off the IO thread, so the write watch cannot be armed here directly and arming is
  // posted. The second write finds that arming pending and must not post another.
  channel->Write(Message(big));
  channel->Write(Message("tail"));
  // Both writes ran before the posted arming did.
  base::WaitableEvent armed(base::WaitableEvent::ResetMode::MANUAL,
                            base::WaitableEvent::StartState::UNSIGNALED);
  // The runner keeps the order of its tasks, so once this one has run, the arming posted before it
  // has run too and the count can be read.
  io_thread.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([&armed] { armed.Signal(); }));
  armed.Wait();
  EXPECT_EQ(1, channel->write_watch_arm_count());

  // Drain the peer; everything arrives, the tail last.
  const int flags = fcntl(peer.GetFD(), F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other flags, so read waits for more bytes instead of
  // failing when the socket is empty for a moment.
  ASSERT_EQ(0, fcntl(peer.GetFD(), F_SETFL, flags & ~O_NONBLOCK));
  // Two 16-byte headers and both payloads: 16 + 1,048,576 + 16 + 4 = 1,048,612 bytes.
  const size_t total = 16 + big.size() + 16 + 4;
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < total) {
    const ssize_t n = read(peer.GetFD(), chunk, sizeof(chunk));
    ASSERT_GT(n, 0);
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // The last read may return more than was missing, so this also catches surplus bytes.
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ("tail", bytes.substr(total - 4));
  channel->ShutDown();
  io_thread.Stop();
}

TEST(ShortProcessTypeTest, FoldsTypesIntoThirteenValues) {
  // The rows sit at the edges of the mapping: 9 keeps its value, 10 and 11 change places, 12, 39
  // and 41 become 11, 40 becomes 12, and a negative type becomes 0.
  const struct {
    int32_t type, short_type;
  } cases[] = {{0, 0}, {1, 1},  {9, 9},   {10, 11}, {11, 10}, {12, 11},
               {39, 11}, {40, 12}, {41, 11}, {-3, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShortProcessTypeOf(c.type), c.short_type) << c.type;
  }
}

// Both ends sample the process type, one message in a thousand: 20,000
// messages leave no sample on either side only with odds of about 2e-9.
TEST_F(ChannelPosixTest, SendAndReceiveSampleTheShortProcessType) {
  // Starts with no samples from other tests, so the totals below come from this test's messages
  // alone.
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  // Type 40 folds to 12, the bucket in which every sample is expected below.
  base::SetCurrentProcessTypeForTesting(40);
  PlatformChannel pair;
  WaitingDelegate sender_delegate, receiver_delegate;
  Ref<Channel> sender = MakeChannel(&sender_delegate, pair.TakeLocalEndpoint());
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  sender->Start();
  receiver->Start();
  // With one chance in 1,000 per message, no sample at all has odds of 0.999^20000, about e^-20.
  constexpr size_t kMessages = 20000;
  for (size_t i = 0; i < kMessages; ++i) sender->Write(Message("m"));
  receiver_delegate.WaitFor([&] {
    // Also stops on an error; the missing messages would otherwise keep the wait from ending.
    return receiver_delegate.received.size() == kMessages ||
           !receiver_delegate.errors.empty();
  });
  ASSERT_EQ(kMessages, receiver_delegate.received.size());
  for (const char* name : {"Lumo.Channel.WriteSendMessageProcessType",
                           "Lumo.Channel.WriteReceiveMessageProcessType"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(Total(name), 0);
    EXPECT_EQ(Count(name, 12), Total(name));
  }
  // The type is process-wide, so it is set back for the tests that run afterwards.
  base::SetCurrentProcessTypeForTesting(0);
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

// The queue length is counted on every flush that finds messages waiting,
// never sampled; writes that go straight to the socket count nothing.
TEST_F(ChannelPosixTest, FlushesCountTheMessagesThatWaited) {
  constexpr char kName[] = "Lumo.Channel.WriteQueuePendingMessages2";
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  PlatformChannel pair;
  WaitingDelegate sender_delegate;
  WaitingDelegate receiver_delegate;
  Ref<Channel> sender = MakeChannel(&sender_delegate, pair.TakeLocalEndpoint());
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  sender->Start();
  for (int i = 0; i < 3; ++i) sender->Write(Message("direct"));
  EXPECT_EQ(0, Total(kName));
  // The big message fills the socket and waits at the front; three more
  // queue behind it. Each flush then finds the four of them.
  sender->Write(Message(std::string(1 << 20, 'b')));
  for (int i = 0; i < 3; ++i) sender->Write(Message(std::to_string(i)));
  receiver->Start();
  // Three direct messages, the big one and the three behind it make seven.
  receiver_delegate.WaitFor(
      [&] { return receiver_delegate.received.size() == 7; });
  EXPECT_GT(Total(kName), 0);
  // The big message stays at the front until its last byte is gone, so every flush up to that one
  // sees 1 + 3 = 4 waiting. The flush that finishes it is expected to send the small ones as well,
  // leaving no later flush with a shorter queue.
  EXPECT_EQ(Count(kName, 4), Total(kName));
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

// Used by the tests that write node-layer frames; a delegate that answers true here is what
// distinguishes their channels from the others.
class NexoWaitingDelegate : public WaitingDelegate {
 public:
  bool ServesNexo() override { return true; }
};

// One message in a thousand records its size and, once completely written,
// its time in the writer; in node-layer framing the reader records how long
// it travelled. 20,000 messages leave a histogram empty only with odds of
// about 2e-9.
TEST_F(ChannelPosixTest, WritesSampleSizeWriteLatencyAndTravelTime) {
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  PlatformChannel pair;
  NexoWaitingDelegate sender_delegate, receiver_delegate;
  Ref<Channel> sender = MakeChannel(&sender_delegate, pair.TakeLocalEndpoint());
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  sender->Start();
  receiver->Start();
  constexpr size_t kMessages = 20000;
  const uint8_t payload[5] = {'h', 'e', 'l', 'l', 'o'};
  for (size_t i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(sender->Write(payload, {}));
  }
  receiver_delegate.WaitFor([&] {
    return receiver_delegate.received.size() == kMessages ||
           !receiver_delegate.errors.empty();
  });
  ASSERT_EQ(kMessages, receiver_delegate.received.size());
  // Every message is its 16-byte header and five bytes.
  EXPECT_GT(Total("Lumo.Channel.WriteMessageSize"), 0);
  // 16 + 5 = 21 for each message, so the bucket holding 21 must contain all the samples. The
  // latencies below vary from run to run, so for them only the presence of samples is checked.
  EXPECT_EQ(Count("Lumo.Channel.WriteMessageSize", 21),
            Total("Lumo.Channel.WriteMessageSize"));
  EXPECT_GT(Total("Lumo.Channel.WriteMessageLatency"), 0);
  EXPECT_GT(Total("Lumo.Channel.WriteToReadLatencyUs"), 0);
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

// Node-layer frames leave straight from the caller's bytes; what a full
// socket refuses is kept as a copy, so the caller may reuse its buffer at
// once, and later frames queue behind it in order.
TEST_F(ChannelPosixTest, NodeFramesSurviveTheCallersBufferWhenTheSocketIsFull) {
  PlatformChannel pair;
  NexoWaitingDelegate sender_delegate, receiver_delegate;
  Ref<ChannelPosix> sender(static_cast<ChannelPosix*>(
      MakeChannel(&sender_delegate, pair.TakeLocalEndpoint()).get()));
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  sender->Start();
  std::vector<uint8_t> big(1 << 20);
  // The pattern repeats every 251 bytes, a prime, so a piece lost, repeated or shifted by a power
  // of two shows. A shift of 4,096 bytes, for example, moves the pattern by 4096 % 251 = 80
  // places.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
  const std::string expected(big.begin(), big.end());
  ASSERT_TRUE(sender->Write(big, {}));
  EXPECT_EQ(1, sender->write_watch_arm_count());
  // Overwrites the buffer while most of the frame may still be waiting. If the queue pointed into
  // it, 'x' bytes would reach the receiver in place of the pattern.
  std::fill(big.begin(), big.end(), uint8_t{'x'});
  for (int i = 0; i < 3; ++i) {
    // Lives for one round of the loop, so a queued frame must hold its own copy of these bytes
    // too.
    const std::string text = std::to_string(i);
    ASSERT_TRUE(sender->Write(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        {}));
  }
  receiver->Start();
  receiver_delegate.WaitFor([&] {
    return receiver_delegate.received.size() == 4 ||
           !receiver_delegate.errors.empty();
  });
  ASSERT_EQ(4u, receiver_delegate.received.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte each.
  EXPECT_TRUE(receiver_delegate.received[0].payload == expected);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::to_string(i), receiver_delegate.received[i + 1].payload);
  }
  EXPECT_TRUE(sender_delegate.errors.empty());
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

// A node-layer frame written after a message that had to wait goes behind
// it, not past it.
TEST_F(ChannelPosixTest, NodeFramesWaitBehindQueuedMessages) {
  PlatformChannel pair;
  NexoWaitingDelegate sender_delegate, receiver_delegate;
  Ref<Channel> sender = MakeChannel(&sender_delegate, pair.TakeLocalEndpoint());
  Ref<Channel> receiver =
      MakeChannel(&receiver_delegate, pair.TakeRemoteEndpoint());
  sender->Start();
  const std::vector<uint8_t> big(1 << 20, 'b');
  // Goes through the Write overload that takes a finished message, whereas the tail below takes
  // the one for caller-owned bytes. Both have to respect the same queue.
  sender->Write(MakeNexoMessage(big, {}));
  const uint8_t tail[4] = {'t', 'a', 'i', 'l'};
  // Sent straight to the socket, these bytes would land in the middle of the unfinished big frame
  // and be read as part of its payload.
  ASSERT_TRUE(sender->Write(tail, {}));
  receiver->Start();
  receiver_delegate.WaitFor([&] {
    return receiver_delegate.received.size() == 2 ||
           !receiver_delegate.errors.empty();
  });
  ASSERT_EQ(2u, receiver_delegate.received.size());
  EXPECT_EQ(big.size(), receiver_delegate.received[0].payload.size());
  EXPECT_EQ("tail", receiver_delegate.received[1].payload);
  sender->ShutDown();
  receiver->ShutDown();
  Drain();
}

}  // namespace
}  // namespace lumo::core
