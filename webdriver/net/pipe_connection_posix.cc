#include "webdriver/net/pipe_connection_posix.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "base/threading/thread.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "webdriver/net/pipe_descriptor_posix.h"
#include "webdriver/net/pipe_reader_posix.h"
#include "webdriver/net/pipe_writer_posix.h"
#include "webdriver/net/received_message_queue.h"

namespace webdriver {

namespace {

constexpr int kReadBufferCapacity = 4096;
// Vectors per writev call of the caller's writes (well below IOV_MAX).
constexpr int kWriteVectors = 16;

bool StartIoThread(base::Thread* thread) {
  return thread->Start(base::ThreadOptions(base::MessagePumpType::IO, 0));
}

// Moves a side to its own thread for deletion, then stops and joins the
// thread, so that the side's descriptor watch ends where it was made.
template <typename Side>
void DeleteOnOwnThread(std::unique_ptr<Side> side) {
  side->stopping.store(true);
  std::unique_ptr<base::Thread> thread = std::move(side->thread);
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner =
      thread ? thread->GetTaskRunner() : nullptr;
  if (!runner || !runner->DeleteSoon(FROM_HERE, side.get())) {
    side.reset();
  } else {
    (void)side.release();
  }
  thread.reset();
}

}  // namespace

// The read side: splits what the browser writes at NUL bytes and queues the
// messages for the owner. Two readers take turns at the descriptor: an owner
// waiting in Receive reads it itself, woken by the pipe with no thread in
// between, and the read thread reads whatever comes while nobody waits, so
// that events reach the owner's wake callback and the browser never blocks
// on a full pipe. The turn passes under `turn_lock_`; whoever holds it owns
// the read buffer and the partial message.
class PipeReaderCore {
 public:
  PipeReaderCore(base::WeakHandle<PipeConnectionPosix> channel,
                 base::ReusableClosure wake_callback)
      : channel_(std::move(channel)),
        creator_runner_(base::GetCurrentSequencedTaskRunner()),
        wake_callback_(std::move(wake_callback)),
        read_buffer_(net::ResizableNetBuffer::Create()) {
    queue_.SetWake(creator_runner_, wake_callback_);
    thread = std::make_unique<base::Thread>("PipeConnectionPosixReadThread");
    read_buffer_->SetCapacity(kReadBufferCapacity);
  }

  bool Start(base::ScopedFile descriptor) {
    queue_.SetConnected(true);
    // A failed Open leaves the reader unusable; the first read then ends
    // the side.
    (void)pipe_reader_.Open(std::move(descriptor));
    if (StartIoThread(thread.get()) &&
        thread->GetTaskRunner()->PostTask(
            FROM_HERE, base::BindSingleUse(&PipeReaderCore::ReadLoopOnIOThread,
                                           this)))
      return true;
    queue_.SetConnected(false);
    return false;
  }

  bool IsConnected() { return queue_.IsConnected(); }

  // On the owner's thread. While the read thread has given way, what the
  // pipe holds is read here first, so that the answer is the one the read
  // thread would have given.
  bool HasQueuedMessage() {
    if (queue_.HasQueuedMessage()) return true;
    {
      base::AutoLock hold(turn_lock_);
      if (!parked_ || ended_) return false;
      caller_reading_ = true;
    }
    ReadAvailable();
    ReleaseCallerTurn();
    return queue_.HasQueuedMessage();
  }

  // On the owner's thread. Messages read before the pipe closed are still
  // delivered. While the queue is empty the caller waits on the descriptor
  // itself, unless the read thread is reading it at that moment, which
  // takes no longer than one non-blocking read.
  ReceiveStatus Receive(std::string* message, const Deadline& deadline) {
    while (true) {
      const ReceiveStatus queued =
          queue_.Receive(message, Deadline(base::TimeDelta()));
      if (queued != ReceiveStatus::TimedOut) return queued;
      if (deadline.IsExpired()) return ReceiveStatus::TimedOut;
      if (before_caller_turn_for_testing_) before_caller_turn_for_testing_.Run();
      bool ended = false;
      {
        base::AutoLock hold(turn_lock_);
        ended = ended_;
        if (!ended && thread_reading_) {
          while (thread_reading_) turn_changed_.Wait();
          continue;
        }
        caller_reading_ = !ended;
      }
      // The queue was closed before the end was marked: this returns at once.
      if (ended) return queue_.Receive(message, deadline);
      // The read thread may have queued a message, and given the turn back,
      // since the queue was found empty above; with the turn held here
      // nobody else queues, so an empty queue now means the pipe is next.
      if (!queue_.HasQueuedMessage()) ReadOnCallerThread(deadline);
      ReleaseCallerTurn();
    }
  }

  void SetBeforeCallerTurnForTesting(base::ReusableClosure hook) {
    before_caller_turn_for_testing_ = std::move(hook);
  }

  // On the owner's thread: sends the read thread back to the pipe if it gave
  // way to a Receive and nobody reads now.
  void ResumeIfIdle() {
    {
      base::AutoLock hold(turn_lock_);
      resume_posted_ = false;
      if (caller_reading_ || !parked_ || ended_) return;
      parked_ = false;
    }
    thread->GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&PipeReaderCore::ReadLoopOnIOThread, this));
  }

  std::atomic<bool> stopping{false};
  std::unique_ptr<base::Thread> thread;

 private:
  void ReleaseCallerTurn() {
    bool resume = false;
    {
      base::AutoLock hold(turn_lock_);
      caller_reading_ = false;
      resume = parked_ && !resume_posted_;
      resume_posted_ |= resume;
    }
    // The read thread gave way while the owner read. It goes back to the
    // pipe once the owner's thread is done with its current task, which for
    // a command means after all its messages, not after each.
    if (resume)
      creator_runner_->PostTask(
          FROM_HERE,
          base::BindSingleUse(&PipeConnectionPosix::ResumeReading, channel_));
  }

  // Waits until the descriptor is readable or the deadline passes, then
  // reads it until it is empty. Holds the turn.
  void ReadOnCallerThread(const Deadline& deadline) {
    const int descriptor = pipe_reader_.descriptor();
    if (descriptor < 0) {
      EndReading(FROM_HERE);
      return;
    }
    pollfd readable = {descriptor, POLLIN, 0};
    const base::TimeDelta remaining = deadline.RemainingTime();
    int timeout_ms = -1;
    if (remaining != base::TimeDelta::Max()) {
      // Rounded up: a wait that ends early only comes back here.
      const int64_t ms = (remaining.InMicroseconds() + 999) / 1000;
      timeout_ms = static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX));
    }
    const int ready = poll(&readable, 1, timeout_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return;
    if (ready < 0) {
      EndReading(FROM_HERE);
      return;
    }
    ReadAvailable();
  }

  // Reads the descriptor on the owner's thread until it is empty. Holds the
  // turn.
  void ReadAvailable() {
    const int descriptor = pipe_reader_.descriptor();
    while (true) {
      const ssize_t count = ReadUninterrupted(descriptor, read_buffer_->data(),
                                              kReadBufferCapacity);
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (count <= 0) {
        EndReading(FROM_HERE);
        return;
      }
      SplitMessages(static_cast<size_t>(count));
      if (count < kReadBufferCapacity) return;
    }
  }

  // The read thread's loop: reads while the pipe has bytes, then waits for
  // it to become readable and comes back. It stops once the stream has
  // ended, and gives way to an owner reading in Receive: it stops watching
  // the pipe until ResumeIfIdle, so that it is not woken for every message
  // the owner reads.
  void ReadLoopOnIOThread() {
    while (true) {
      {
        base::AutoLock hold(turn_lock_);
        if (ended_) return;
        if (caller_reading_) {
          parked_ = true;
          return;
        }
        thread_reading_ = true;
      }
      const int result = pipe_reader_.ReadOrWatch(
          read_buffer_.get(), kReadBufferCapacity,
          base::BindSingleUse(&PipeReaderCore::OnReadableOnIOThread, this));
      if (result > 0) SplitMessages(static_cast<size_t>(result));
      if (result <= 0 && result != net::ERR_IO_PENDING) EndReading(FROM_HERE);
      {
        base::AutoLock hold(turn_lock_);
        thread_reading_ = false;
      }
      turn_changed_.Signal();
      if (result <= 0) return;
    }
  }

  void OnReadableOnIOThread(int) { ReadLoopOnIOThread(); }

  // Queues every message completed by the first `count` bytes of the read
  // buffer and keeps the rest for the next read. Holds the turn.
  void SplitMessages(size_t count) {
    const char* bytes = read_buffer_->data();
    const char* end = bytes + count;
    while (const char* nul =
               static_cast<const char*>(memchr(bytes, '\0', end - bytes))) {
      partial_message_.append(bytes, nul);
      queue_.Push(std::move(partial_message_));
      partial_message_.clear();
      bytes = nul + 1;
    }
    partial_message_.append(bytes, end);
  }

  // The shutdown is posted before the queue closes, so that an owner that
  // sees the end in Receive finds the shutdown already queued behind it.
  // Holds the turn; after it nobody reads again.
  void EndReading(const base::SourceLocation& location) {
    const bool stopping_now = stopping.load();
    if (!stopping_now) {
      VLOG(2) << "Connection terminated while reading from pipe";
      creator_runner_->PostTask(
          location, base::BindSingleUse(&PipeConnectionPosix::Shutdown, channel_));
    }
    queue_.Close(false);
    base::AutoLock hold(turn_lock_);
    ended_ = true;
  }

  // The end of the stream wakes nobody here: Shutdown does.
  ReceivedMessageQueue queue_{
      ReceivedMessageQueue::AfterClose::kDeliverQueued,
      base::SourceLocation("OnMessageReceivedOnIOThread", __FILE__, __LINE__),
      base::SourceLocation("EndReading", __FILE__, __LINE__)};
  const base::WeakHandle<PipeConnectionPosix> channel_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> creator_runner_;
  base::Lock turn_lock_;
  base::ConditionVariable turn_changed_{&turn_lock_};
  // Who holds the turn, if anyone, and whether the stream has ended.
  bool caller_reading_ = false;
  bool thread_reading_ = false;
  bool ended_ = false;
  // The read thread gave way to the owner and waits for ResumeIfIdle, which
  // is posted already when `resume_posted_`.
  bool parked_ = false;
  bool resume_posted_ = false;
  std::string partial_message_;
  const base::ReusableClosure wake_callback_;
  base::ReusableClosure before_caller_turn_for_testing_;
  net::NetBufferRef<net::ResizableNetBuffer> read_buffer_;
  PipeReaderPosix pipe_reader_;
};

// The write side: appends a NUL to every message and writes it from the
// caller's thread while the pipe takes it; only what the pipe cannot take at
// once waits on the write thread for the descriptor to become writable, and
// messages sent meanwhile queue behind it, so that their order holds.
class PipeWriterCore {
 public:
  explicit PipeWriterCore(base::WeakHandle<PipeConnectionPosix> channel)
      : creator_runner_(base::GetCurrentSequencedTaskRunner()),
        channel_(std::move(channel)) {
    thread = std::make_unique<base::Thread>("PipeConnectionPosixWriteThread");
  }
  virtual ~PipeWriterCore() = default;

  bool Start(base::ScopedFile descriptor) {
    {
      base::AutoLock hold(lock_);
      connected_ = true;
    }
    // A failed Open leaves the writer unusable; the first write then ends
    // the side with the error.
    (void)pipe_writer_.Open(std::move(descriptor));
    // A browser that has gone away must end the write with an error, not
    // the process with SIGPIPE; the signal is directed at the writing thread.
    if (StartIoThread(thread.get()) &&
        thread->GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([] {
          std::ignore = BlockPipeSignalOnThisThread();
        })))
      return true;
    base::AutoLock hold(lock_);
    connected_ = false;
    return false;
  }

  bool IsConnected() {
    base::AutoLock hold(lock_);
    return connected_;
  }

  // True when the text (the pieces' concatenation) and its NUL were
  // written, or queued behind bytes the pipe has not taken yet, on an open
  // write side. The pieces are written from where they lie, without a copy;
  // only what the pipe leaves is copied.
  bool Write(std::span<const std::string_view> pieces) {
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner =
        thread ? thread->GetTaskRunner() : nullptr;
    if (!runner) return false;
    base::AutoLock hold(lock_);
    if (!connected_) return false;
    if (flushing_) {
      for (std::string_view piece : pieces) pending_output_.append(piece);
      pending_output_.push_back('\0');
      return true;
    }
    size_t written = 0;
    const int result = WriteWithoutBlocking(pieces, &written);
    if (result != net::OK && result != net::ERR_IO_PENDING) {
      OnErrorLocked();
      return false;
    }
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    if (written == size + 1) return true;
    // The rest of the pieces from where the pipe stopped, then the NUL.
    size_t skip = written;
    for (std::string_view piece : pieces) {
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      pending_output_.append(piece.substr(skip));
      skip = 0;
    }
    pending_output_.push_back('\0');
    flushing_ = true;
    if (runner->PostTask(FROM_HERE,
                         base::BindSingleUse(&PipeWriterCore::FlushOnThread, this)))
      return true;
    connected_ = false;
    return false;
  }

  std::atomic<bool> stopping{false};
  std::unique_ptr<base::Thread> thread;

 private:
  // Writes the pieces and a NUL on the caller's thread, in one call where
  // the pipe takes them all, until the pipe would block (ERR_IO_PENDING) or
  // everything is written (OK); `*written` counts the NUL too. SIGPIPE is
  // held back for the write, and one raised by it is taken, so that a closed
  // pipe is an error like any other. Where SIGPIPE is ignored in the
  // process (IgnorePipeSignalInProcess) or kept blocked on the thread
  // (BlockPipeSignalOnThisThread), the write goes without a mask change.
  int WriteWithoutBlocking(std::span<const std::string_view> pieces,
                           size_t* written) {
    const bool blocked_for_good = PipeSignalBlockedOnThisThread();
    const bool no_mask_change =
        blocked_for_good || PipeSignalIgnoredInProcess();
    sigset_t previous;
    if (!no_mask_change) {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    }
    int result = net::OK;
    static const char kNul = '\0';
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    while (*written < size + 1) {
      // What is left from `*written` on, a few pieces per call; the NUL goes
      // with the last of them.
      iovec vectors[kWriteVectors];
      int vector_count = 0;
      size_t skip = *written;
      bool all_pieces = true;
      for (std::string_view piece : pieces) {
        if (skip >= piece.size()) {
          skip -= piece.size();
          continue;
        }
        if (vector_count == kWriteVectors - 1) {
          all_pieces = false;
          break;
        }
        vectors[vector_count++] = {const_cast<char*>(piece.data()) + skip,
                                   piece.size() - skip};
        skip = 0;
      }
      if (all_pieces) vectors[vector_count++] = {const_cast<char*>(&kNul), 1};
      ssize_t count;
      do {
        count = writev(pipe_writer_.descriptor(), vectors, vector_count);
      } while (count < 0 && errno == EINTR);
      if (count > 0) {
        *written += static_cast<size_t>(count);
        continue;
      }
      result = count == 0 ? net::ERR_IO_PENDING : net::ErrnoToNetError(errno);
      // A signal the thread had blocked before is left to its owner, unless
      // the thread keeps it blocked for good and nobody would ever take it.
      // An ignored one is never pending.
      if (count < 0 && errno == EPIPE &&
          (blocked_for_good ||
           (!no_mask_change && !sigismember(&previous, SIGPIPE))))
        TakePendingPipeSignal();
      break;
    }
    if (!no_mask_change) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
  }

  void FlushOnThread() {
    if (!TakePendingOutput()) return;
    WriteLoop();
  }

  // Moves the queued bytes into a new write buffer; false, and the side idle
  // again, when nothing is queued.
  bool TakePendingOutput() {
    base::AutoLock hold(lock_);
    if (pending_output_.empty() || !connected_) {
      flushing_ = false;
      pending_output_.clear();
      return false;
    }
    const int size = static_cast<int>(pending_output_.size());
    write_buffer_ = net::ConsumableNetBuffer::Create(
        net::MakeNetBuffer<net::StringNetBuffer>(std::move(pending_output_)),
        size);
    pending_output_.clear();
    return true;
  }

  void WriteLoop() {
    do {
      while (write_buffer_->size() > 0) {
        const int result = pipe_writer_.Write(
            write_buffer_.get(), write_buffer_->size(),
            base::BindSingleUse(&PipeWriterCore::OnWriteDone, this));
        if (result == net::ERR_IO_PENDING) return;
        if (result < 0) {
          OnError();
          return;
        }
        write_buffer_->Consume(result);
      }
    } while (TakePendingOutput());
  }

  void OnWriteDone(int result) {
    if (result <= 0) {
      OnError();
      return;
    }
    write_buffer_->Consume(result);
    WriteLoop();
  }

  void OnError() {
    base::AutoLock hold(lock_);
    OnErrorLocked();
  }

  void OnErrorLocked() {
    connected_ = false;
    pending_output_.clear();
    if (stopping.load()) return;
    VLOG(2) << "Could not write into pipe";
    creator_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&PipeConnectionPosix::Shutdown, channel_));
  }

  // Guards connected, the pending output and the flushing flag; held over
  // the caller's writes, so that they never interleave with the thread's.
  base::Lock lock_;
  bool connected_ = false;
  // The write thread owns the descriptor until it has written everything
  // queued; the caller writes only while this is false.
  bool flushing_ = false;
  const base::TaskRunnerRef<base::SequencedTaskRunner> creator_runner_;
  std::string pending_output_;
  const base::WeakHandle<PipeConnectionPosix> channel_;
  net::NetBufferRef<net::ConsumableNetBuffer> write_buffer_;
  PipeWriterPosix pipe_writer_;
};

PipeConnectionPosix::PipeConnectionPosix(base::ScopedFile read_descriptor,
                                         base::ScopedFile write_descriptor)
    : read_descriptor_(std::move(read_descriptor)),
      write_descriptor_(std::move(write_descriptor)),
      creator_runner_(base::GetCurrentSequencedTaskRunner()) {
  reader_ = std::make_unique<PipeReaderCore>(
      weak_factory_.GetWeakHandle(),
      base::BindReusable(&PipeConnectionPosix::RunWakeCallback,
                         weak_factory_.GetWeakHandle()));
  writer_ = std::make_unique<PipeWriterCore>(weak_factory_.GetWeakHandle());
}

void PipeConnectionPosix::ResumeReading() {
  if (reader_) reader_->ResumeIfIdle();
}

PipeConnectionPosix::~PipeConnectionPosix() {
  wake_callback_.Reset();
  Shutdown();
}

void PipeConnectionPosix::RunWakeCallback() {
  if (!shut_down_) NotifyOwner();
}

void PipeConnectionPosix::NotifyOwner() {
  // A copy: the owner may destroy this channel, and the callback with it,
  // while the callback runs.
  base::ReusableClosure callback = wake_callback_;
  if (callback) callback.Run();
}

void PipeConnectionPosix::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (writer_) DeleteOnOwnThread(std::move(writer_));
  if (reader_) DeleteOnOwnThread(std::move(reader_));
  // Posted, never run here: Send and Connect shut down on their way out, and
  // the owner's handler may end the session and destroy this channel while
  // they are still on the stack.
  if (wake_callback_)
    creator_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(&PipeConnectionPosix::NotifyOwner,
                                       weak_factory_.GetWeakHandle()));
}

void PipeConnectionPosix::SetBeforeCallerTurnForTesting(
    base::ReusableClosure hook) {
  if (reader_) reader_->SetBeforeCallerTurnForTesting(std::move(hook));
}

void PipeConnectionPosix::SetOwnerId(const std::string&) {}

bool PipeConnectionPosix::IsOpen() {
  return reader_ && reader_->IsConnected() && writer_ && writer_->IsConnected();
}

bool PipeConnectionPosix::Connect(const url::CanonicalURL&) {
  if (connect_called_) return IsOpen();
  connect_called_ = true;
  const bool started = !shut_down_ && reader_->Start(std::move(read_descriptor_)) &&
                       writer_->Start(std::move(write_descriptor_));
  read_descriptor_.Reset();
  write_descriptor_.Reset();
  if (started) return true;
  Shutdown();
  return false;
}

bool PipeConnectionPosix::Send(const std::string& message) {
  const std::string_view piece = message;
  return SendPieces({&piece, 1});
}

bool PipeConnectionPosix::SendPieces(std::span<const std::string_view> pieces) {
  if (!writer_) return false;
  if (reader_ && !reader_->IsConnected()) {
    Shutdown();
    return false;
  }
  return writer_->Write(pieces);
}

ReceiveStatus PipeConnectionPosix::ReceiveNextMessage(std::string* message,
                                                      const Deadline& deadline) {
  if (!reader_) return ReceiveStatus::Disconnected;
  return reader_->Receive(message, deadline);
}

bool PipeConnectionPosix::HasQueuedMessage() {
  return reader_ && reader_->HasQueuedMessage();
}

void PipeConnectionPosix::SetWakeCallback(base::ReusableClosure callback) {
  wake_callback_ = std::move(callback);
}

}  // namespace webdriver
