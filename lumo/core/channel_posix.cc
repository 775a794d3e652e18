/*
 * Sends and receives channel messages over a connected socket, with descriptors travelling beside
 * the bytes. Writes go straight to the socket under write_lock_ while the queue is empty; what the
 * socket refuses waits in outgoing_ until a write watch on the IO thread flushes it in order.
 * Reads run on the IO thread, which collects descriptors in received_descriptors_ until a parsed
 * message claims them. A hard write error sets reject_writes_, and the failure is then handled on
 * the IO thread outside the lock. The channel holds a reference to itself, which the shutdown on
 * the IO thread drops last.
 */
#include "lumo/core/channel_posix.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/uio.h>

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/threading/this_thread.h"
#include "lumo/core/platform_socket.h"
#include "lumo/core/process_type.h"

namespace lumo::core {

namespace {

// Task locations carry the operation's name, as the IO thread reports it.
#define NAMED_LOCATION(name) ::base::SourceLocation(name, __FILE__, __LINE__)

constexpr double kMetricsSampleRate = 0.001;
// One read event yields to other IO-thread work after this many bytes.
constexpr size_t kMaxBytesPerReadEvent = 262144;

// Rounds up: with 128 descriptors to a batch, 0 handles need 0 batches, 128 need 1 and 129 need 2.
size_t BatchesFor(size_t handles) {
  return (handles + kMaxDescriptorsPerMessage - 1) / kMaxDescriptorsPerMessage;
}

// Received descriptors not yet claimed by a message, over every channel.
std::atomic<size_t> g_unclaimed_descriptors{0};

}  // namespace

ChannelPosix::OutgoingMessage::OutgoingMessage(
    std::unique_ptr<ChannelMessage> message)
    : message(std::move(message)), start_time(base::MonotonicNow()) {
  // The parameter of the same name has been moved from and is null by now, hence `this->`. The
  // handles leave the message so that handles_sent can index them across partial sends.
  handles = this->message->TakeHandles();
}

// A moved-from object has no message left, so a message that passes between the queue and the
// write loop is offered for sampling once, by its last holder.
ChannelPosix::OutgoingMessage::~OutgoingMessage() {
  if (message) RecordWriteLatency(start_time);
}

void ChannelPosix::RecordWriteLatency(base::MonotonicTime start_time) {
  if (!base::ShouldSampleWithProbability(kMetricsSampleRate)) return;
  base::RecordHistogramCustomTimes("Lumo.Channel.WriteMessageLatency",
                                   base::ElapsedSince(start_time),
                                   base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromSeconds(10), 50);
}

void ChannelPosix::RecordSendMetrics(size_t size) {
  if (!base::ShouldSampleWithProbability(kMetricsSampleRate)) return;
  base::RecordHistogramCustomCounts(
      "Lumo.Channel.WriteMessageSize",
      static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), 1, 100000, 50);
  base::RecordHistogramExactLinear("Lumo.Channel.WriteSendMessageProcessType",
                                   ShortProcessType(), 13);
}

ChannelPosix::ChannelPosix(
    ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
    HandlePolicy handle_policy,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : Channel(delegate, handle_policy),
      self_(this),
      io_task_runner_(std::move(io_task_runner)),
      socket_(endpoint.TakePlatformHandle().TakeFD()),
      process_descriptor_share_(ProcessDescriptorShare()) {
  CHECK(socket_.IsValid()) << "a channel needs a connected socket";
}

// Half of the soft descriptor limit, capped at the default, so that unclaimed descriptors leave
// the rest of the process some to open. A limit of 1024 gives 512, or the default if that is
// lower. With no limit, or none that can be read, the default applies.
size_t ChannelPosix::ProcessDescriptorShare() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return kDefaultMaxQueuedDescriptors;
  }
  return std::min<size_t>(limit.rlim_cur / 2, kDefaultMaxQueuedDescriptors);
}

size_t ChannelPosix::UnclaimedDescriptorsInProcess() {
  return g_unclaimed_descriptors.load(std::memory_order_relaxed);
}

// The number of descriptors the next receive may bring: the least of this channel's remaining
// queue, the process's remaining share and one batch. Both differences are guarded because the
// sizes are unsigned and would wrap to a huge room once a limit is passed.
size_t ChannelPosix::DescriptorRoom() const {
  const size_t held = received_descriptors_.size();
  const size_t in_process = UnclaimedDescriptorsInProcess();
  const size_t own_room =
      held >= max_queued_descriptors_ ? 0 : max_queued_descriptors_ - held;
  const size_t process_room = in_process >= process_descriptor_share_
                                  ? 0
                                  : process_descriptor_share_ - in_process;
  return std::min({own_room, process_room, kMaxDescriptorsPerMessage});
}

void ChannelPosix::CloseReceivedDescriptors() {
  // The size has to be read before the clear, or the process-wide count would keep these
  // descriptors for good.
  g_unclaimed_descriptors.fetch_sub(received_descriptors_.size(),
                                    std::memory_order_relaxed);
  received_descriptors_.clear();
}

ChannelPosix::~ChannelPosix() {
  // The watches were registered with a plain pointer to this channel, so none may outlive it.
  CHECK(!read_watcher_ && !write_watcher_)
      << "a channel is destroyed only after its shutdown ran";
  CloseReceivedDescriptors();
}

bool ChannelPosix::OnIOThread() const {
  return io_task_runner_->RunsTasksInCurrentSequence();
}

void ChannelPosix::Start() {
  if (OnIOThread()) {
    StartOnIOThread();
    return;
  }
  io_task_runner_->PostTask(
      NAMED_LOCATION("Start"),
      base::BindSingleUse([self = Ref<ChannelPosix>(this)] {
        self->StartOnIOThread();
      }));
}

void ChannelPosix::StartOnIOThread() {
  // If the thread ends before the posted shutdown runs, this observer performs the shutdown
  // instead.
  base::ThisThread::AddDestructionObserver(this);
  observing_io_thread_ = true;
  bool failed = false;
  {
    base::AutoLock hold(write_lock_);
    read_watcher_ = std::make_unique<base::FdWatchController>(
        NAMED_LOCATION("StartOnIOThread"));
    CHECK(base::WatchFileDescriptor(socket_.Get(), true,
                                    base::FdInterest::READABLE,
                                    read_watcher_.get(), this));
    // Messages queued before the start go out now; if the socket refuses
    // them for good, the failure is reported like any other write failure
    // instead of the messages vanishing unnoticed.
    if (!FlushQueueLocked()) {
      reject_writes_ = true;
      failed = true;
    }
  }
  // Called after the lock is released, because HandleWriteFailure takes write_lock_ itself.
  if (failed) HandleWriteFailure(ChannelError::kDisconnected);
}

// Sends at once only if nothing is queued, since overtaking a queued message would break the
// stream's order. After a failure messages are dropped without a report to the caller, who learns
// of the failure through the channel's error.
void ChannelPosix::Write(std::unique_ptr<ChannelMessage> message) {
  RecordSendMetrics(message->size());
  bool failed = false;
  {
    base::AutoLock hold(write_lock_);
    if (reject_writes_) return;
    if (outgoing_.empty()) {
      if (!WriteOrQueueLocked(OutgoingMessage(std::move(message)))) {
        reject_writes_ = true;
        failed = true;
      }
    } else {
      outgoing_.emplace_back(std::move(message));
    }
  }
  if (failed) PostWriteFailure();
}

// Sends header and payload from the caller's memory, so a frame the socket takes whole needs no
// heap copy. The result is true even when the write failed or was rejected: failures are reported
// by the posted task, as in Write.
bool ChannelPosix::WriteNexoFrameInPlace(const NexoFrameHeader& header,
                                         std::span<const uint8_t> payload) {
  const base::MonotonicTime start_time = base::MonotonicNow();
  const size_t size = sizeof(header) + payload.size();
  RecordSendMetrics(size);
  bool failed = false;
  {
    base::AutoLock hold(write_lock_);
    if (reject_writes_) return true;
    if (!outgoing_.empty()) {
      // The payload belongs to the caller, so a frame that has to wait needs its own copy.
      outgoing_.emplace_back(std::make_unique<NexoBufferMessage>(header, payload));
      return true;
    }
    struct iovec iov[2] = {
        {const_cast<NexoFrameHeader*>(&header), sizeof(header)},
        {const_cast<uint8_t*>(payload.data()), payload.size()}};
    const ssize_t result =
        SendByteVectors(socket_.Get(), iov, payload.empty() ? 1 : 2);
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      reject_writes_ = true;
      failed = true;
    } else if (static_cast<size_t>(std::max<ssize_t>(result, 0)) == size) {
      RecordWriteLatency(start_time);
    } else {
      // What the socket did not take goes on as a message of its own, from
      // the first unsent byte, exactly as a queued message would.
      OutgoingMessage rest(std::make_unique<NexoBufferMessage>(header, payload));
      rest.start_time = start_time;
      // A refused send counts as 0 bytes. For a frame of 116 bytes of which 40 were taken, the
      // copy holds all 116 and sending resumes at byte 40.
      rest.data_offset = static_cast<size_t>(std::max<ssize_t>(result, 0));
      if (!WriteOrQueueLocked(std::move(rest))) {
        reject_writes_ = true;
        failed = true;
      }
    }
  }
  if (failed) PostWriteFailure();
  return true;
}

// Writers may be on any thread and in the middle of other work, so the failure is handled in a
// task of its own on the IO thread. The bound reference keeps the channel alive until then.
void ChannelPosix::PostWriteFailure() {
  io_task_runner_->PostTask(
      NAMED_LOCATION("Write"),
      base::BindSingleUse([self = Ref<ChannelPosix>(this)] {
        self->HandleWriteFailure(ChannelError::kDisconnected);
      }));
}

// Sends the message from where data_offset and handles_sent stand, and loops until both are
// complete. False means a hard socket error; true means sent or put back in the queue. The caller
// holds write_lock_ and has made sure that outgoing_ is empty, so the message cannot overtake
// another.
bool ChannelPosix::WriteOrQueueLocked(OutgoingMessage message) {
  const uint8_t* bytes = message.message->Data().first;
  const size_t size = message.message->size();
  do {
    const size_t unsent_handles = message.handles.size() - message.handles_sent;
    ssize_t result;
    size_t batch = 0;
    if (unsent_handles > 0) {
      batch = std::min(unsent_handles, kMaxDescriptorsPerMessage);
      // Every later batch of descriptors needs unsent bytes to ride on, so
      // this one leaves one byte behind for each.
      const size_t later_batches = BatchesFor(unsent_handles - batch);
      // A 16-byte message with 300 handles goes out as 128, 128 and 44. The first send has two
      // batches after it and offers 14 bytes, and the next two offer 1 byte each. If the socket
      // takes fewer bytes, more are left for the later batches.
      const size_t unsent = size - message.data_offset;
      CHECK_GT(unsent, later_batches);
      int fds[kMaxDescriptorsPerMessage];
      for (size_t i = 0; i < batch; ++i) {
        fds[i] = message.handles[message.handles_sent + i].GetFD();
      }
      struct iovec iov = {const_cast<uint8_t*>(bytes) + message.data_offset,
                          unsent - later_batches};
      result = SendBytesWithDescriptors(socket_.Get(), &iov, 1,
                                        std::span<const int>(fds, batch));
    } else {
      result = SendBytes(socket_.Get(), bytes + message.data_offset,
                         size - message.data_offset);
    }
    if (result < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Back to the front with its progress kept, so the next attempt continues at the first
      // unsent byte and handle.
      outgoing_.push_front(std::move(message));
      WaitForWriteOnIOThreadNoLock();
      return true;
    }
    if (batch > 0) {
      // The kernel copied the descriptors to the peer: ours can go.
      for (size_t i = 0; i < batch; ++i) {
        message.handles[message.handles_sent + i].reset();
      }
      // Descriptors go with the first bytes of a send, so even a short write has delivered the
      // whole batch.
      message.handles_sent += batch;
    }
    message.data_offset += static_cast<size_t>(result);
  } while (message.handles_sent < message.handles.size() ||
           message.data_offset < size);
  return FlushQueueLocked();
}

bool ChannelPosix::FlushQueueLocked() {
  std::deque<OutgoingMessage> local;
  // Emptying outgoing_ first matters twice: WriteOrQueueLocked ends by calling this method again,
  // which then finds nothing to do, and a non-empty queue after a write can only mean that the
  // socket refused it.
  local.swap(outgoing_);
  if (!local.empty()) {
    base::RecordHistogramCustomCounts(
        "Lumo.Channel.WriteQueuePendingMessages2",
        static_cast<int32_t>(std::min<size_t>(local.size(), INT32_MAX)), 1,
        1000, 50);
  }
  while (!local.empty()) {
    OutgoingMessage next = std::move(local.front());
    local.pop_front();
    // On a hard error the messages still in `local` are destroyed with it, and the callers set
    // reject_writes_ so that none follow.
    if (!WriteOrQueueLocked(std::move(next))) return false;
    if (!outgoing_.empty()) {
      // The socket is full again: the rest waits behind the message that
      // went back to the queue, in order.
      for (OutgoingMessage& rest : local) outgoing_.push_back(std::move(rest));
      return true;
    }
  }
  return true;
}

// Arms one write watch at a time. The caller holds write_lock_. Off the IO thread the work is
// posted, and pending_write_ stays false until the task runs, so several tasks may be posted: the
// first arms the watch and the others return at the first test. A task that runs after shutdown
// stops there too, because reject_writes_ is set before the socket is given up.
void ChannelPosix::WaitForWriteOnIOThreadNoLock() {
  if (pending_write_ || reject_writes_) return;
  if (OnIOThread()) {
    pending_write_ = true;
    write_watcher_ = std::make_unique<base::FdWatchController>(
        NAMED_LOCATION("WaitForWriteOnIOThreadNoLock"));
    ++write_watch_arm_count_;
    CHECK(base::WatchFileDescriptor(socket_.Get(), false,
                                    base::FdInterest::WRITABLE,
                                    write_watcher_.get(), this));
    return;
  }
  io_task_runner_->PostTask(
      NAMED_LOCATION("WaitForWriteOnIOThreadNoLock"),
      base::BindSingleUse([self = Ref<ChannelPosix>(this)] {
        base::AutoLock hold(self->write_lock_);
        self->WaitForWriteOnIOThreadNoLock();
      }));
}

void ChannelPosix::OnFileCanWriteWithoutBlocking(int /*fd*/) {
  bool failed = false;
  {
    base::AutoLock hold(write_lock_);
    // Cleared before the flush, because a socket that fills up again must be able to arm a new
    // watch. Otherwise the queue would wait forever.
    pending_write_ = false;
    if (!FlushQueueLocked()) {
      reject_writes_ = true;
      failed = true;
    }
  }
  if (failed) HandleWriteFailure(ChannelError::kDisconnected);
}

// Performs one receive and hands its bytes to the parser. `hint` carries the wanted buffer size in
// and the parser's next wish out. `more` is set only if the buffer was filled, the event's byte
// budget is not used up and the parser wants more. Finding nothing to read is a success with
// `more` false.
bool ChannelPosix::ReadOnce(size_t* hint, size_t* total, bool* more,
                            ChannelError* error) {
  *more = false;
  uint8_t* buffer = ReserveReadSpace(hint);
  const size_t capacity = *hint;
  std::vector<base::ScopedFile> descriptors;
  const size_t room = DescriptorRoom();
  const ssize_t result = ReceiveBytesAndDescriptors(
      socket_.Get(), buffer, capacity, &descriptors, false, room);
  if (descriptors.size() > room) {
    // The control buffer's alignment let one more in than there was room
    // for: refused like any other excess (the vector closes them).
    *error = ChannelError::kReceivedMalformedData;
    return false;
  }
  // Counted only after the excess check, so refused descriptors never enter the process-wide
  // count. They are queued before the bytes are parsed, because a message in those very bytes may
  // claim them.
  g_unclaimed_descriptors.fetch_add(descriptors.size(),
                                    std::memory_order_relaxed);
  for (base::ScopedFile& fd : descriptors) {
    received_descriptors_.push_back(std::move(fd));
  }
  if (result > 0) {
    *total += static_cast<size_t>(result);
    if (!ConsumeReceivedBytes(static_cast<size_t>(result), hint)) {
      *error = ChannelError::kReceivedMalformedData;
      return false;
    }
    *more = static_cast<size_t>(result) == capacity &&
            *total < kMaxBytesPerReadEvent && *hint > 0;
    return true;
  }
  if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  // A peer that sends more descriptors at once than we accept, or more than
  // there is room for, breaks the stream: the bytes that came with them
  // cannot be matched any more.
  *error = result < 0 && errno == EMSGSIZE
               ? ChannelError::kReceivedMalformedData
               : ChannelError::kDisconnected;
  return false;
}

void ChannelPosix::OnFileCanReadWithoutBlocking(int fd) {
  CHECK_EQ(fd, socket_.Get());
  size_t hint = 0;
  size_t total = 0;
  bool more = true;
  ChannelError error = ChannelError::kDisconnected;
  while (more) {
    if (!ReadOnce(&hint, &total, &more, &error)) {
      {
        // HandleWriteFailure tests read_watcher_ under this lock to decide whether the reader will
        // still report the disconnection. From here on it reports by itself.
        base::AutoLock hold(write_lock_);
        read_watcher_.reset();
      }
      // No message will claim them any more: give them back to the process
      // now rather than when the channel is finally destroyed.
      CloseReceivedDescriptors();
      FailChannel(error);
      return;
    }
  }
}

bool ChannelPosix::TakeReceivedHandles(const void*, size_t, size_t num_handles,
                                       const void*, size_t,
                                       std::vector<PlatformHandle>* handles) {
  // The largest count that a 16-bit num_handles field can announce.
  if (num_handles > 65535) return false;
  return TakeReceivedHandlesForNexo(num_handles, handles);
}

bool ChannelPosix::TakeReceivedHandlesForNexo(
    size_t num_handles, std::vector<PlatformHandle>* handles) {
  // Too few descriptors is not an error here: nothing is taken, `handles` stays as it was and the
  // result is still true. A caller has to look at the vector to tell the two outcomes apart.
  if (received_descriptors_.size() < num_handles) return true;
  for (size_t i = 0; i < num_handles; ++i) {
    // Descriptors are claimed in arrival order, so messages must claim theirs in stream order.
    handles->emplace_back(std::move(received_descriptors_.front()));
    received_descriptors_.pop_front();
  }
  g_unclaimed_descriptors.fetch_sub(num_handles, std::memory_order_relaxed);
  return true;
}

bool ChannelPosix::HandleControlMessage(ChannelMessageType type, const void*,
                                        size_t, std::vector<PlatformHandle>) {
  // Only an offer is answered. Any other control type is refused by returning false.
  if (type != ChannelMessageType::UPGRADE_OFFER) return false;
  // A channel without the shared-memory path stays on its socket.
  Write(MakeFramedMessage(0, 0, 0, ChannelMessageType::UPGRADE_REJECT));
  return true;
}

void ChannelPosix::HandleWriteFailure(ChannelError error) {
  if (error != ChannelError::kDisconnected) {
    FailChannel(error);
    return;
  }
  {
    base::AutoLock hold(write_lock_);
    if (read_watcher_) {
      // The reader reports the disconnection once it has drained what the
      // peer sent before going away.
      write_watcher_.reset();
      return;
    }
  }
  FailChannel(ChannelError::kDisconnected);
}

// Makes the shutdown give up the descriptor without closing it. It has an effect only if called
// before ShutDownOnIOThread runs.
void ChannelPosix::ReleaseSocketOnShutdown() {
  base::AutoLock hold(write_lock_);
  release_socket_ = true;
}

void ChannelPosix::ShutDownImpl() {
  // Posted even from the IO thread, so a watch callback that is still on the stack finishes before
  // its watcher is destroyed.
  io_task_runner_->PostTask(
      NAMED_LOCATION("ShutDownImpl"),
      base::BindSingleUse([self = Ref<ChannelPosix>(this)] {
        self->ShutDownOnIOThread();
      }));
}

void ChannelPosix::ShutDownOnIOThread() {
  // Both the posted task and the end of the thread can lead here; an empty self_ shows that the
  // shutdown has already run.
  if (!self_) return;
  if (observing_io_thread_) {
    base::ThisThread::RemoveDestructionObserver(this);
    observing_io_thread_ = false;
  }
  {
    base::AutoLock hold(write_lock_);
    // Set under the same lock that writers hold, so no write can use the descriptor after it is
    // closed or released. The watches go before the socket for the same reason.
    reject_writes_ = true;
    read_watcher_.reset();
    write_watcher_.reset();
    if (release_socket_) {
      (void)socket_.Release();
    } else {
      socket_.Reset();
    }
  }
  // May destroy the channel: the last thing done here.
  Ref<ChannelPosix> self = std::move(self_);
}

void ChannelPosix::WillDestroyCurrentLoop() { OnIOThreadEnding(); }

void ChannelPosix::OnIOThreadEnding() {
  if (self_) ShutDownOnIOThread();
}

}  // namespace lumo::core
