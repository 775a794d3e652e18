// ChannelPosix: the channel over one connected Unix stream socket. Reads on
// the IO thread whenever the socket is readable; writes from any thread
// under the write lock, queueing what the socket does not take; passes
// descriptors beside the bytes.

#ifndef LUMO_CORE_CHANNEL_POSIX_H_
#define LUMO_CORE_CHANNEL_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/synchronization/lock.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/time/time.h"
#include "lumo/core/channel.h"

namespace lumo::core {

class ChannelPosix : public Channel,
                     public base::DestructionObserver,
                     public base::FdWatcher {
 public:
  // Descriptors that arrived without a message claiming them are bounded
  // twice: by 65,535 per channel (the most a message can announce) and,
  // across all channels of the process, by half of the process's soft
  // RLIMIT_NOFILE, so that a peer flooding descriptors fails its channel
  // while the process still has descriptors of its own to open. A read
  // never accepts more than the room left; what arrives beyond fails the
  // channel and everything it had queued is closed at once.
  static constexpr size_t kDefaultMaxQueuedDescriptors = 65535;

  // The process-wide bound: half of the soft descriptor limit, at most
  // kDefaultMaxQueuedDescriptors. Read once per channel at construction.
  static size_t ProcessDescriptorShare();
  // How many received descriptors all channels of the process hold
  // unclaimed right now.
  static size_t UnclaimedDescriptorsInProcess();

  ChannelPosix(ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
               HandlePolicy handle_policy,
               base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);

  void Start() override;
  void Write(std::unique_ptr<ChannelMessage> message) override;
  using Channel::Write;
  void ReleaseSocketOnShutdown() override;

  // For tests: a lower bound on unclaimed descriptors, and how often a
  // write watch was armed.
  void set_max_queued_descriptors(size_t limit) {
    max_queued_descriptors_ = limit;
  }
  int32_t write_watch_arm_count() const { return write_watch_arm_count_; }

 protected:
  ~ChannelPosix() override;

  void ShutDownImpl() override;
  [[nodiscard]] bool TakeReceivedHandles(
      const void* payload, size_t payload_size, size_t num_handles,
      const void* extra_header, size_t extra_header_size,
      std::vector<PlatformHandle>* handles) override;
  [[nodiscard]] bool TakeReceivedHandlesForNexo(
      size_t num_handles, std::vector<PlatformHandle>* handles) override;
  [[nodiscard]] bool HandleControlMessage(
      ChannelMessageType type, const void* payload, size_t payload_size,
      std::vector<PlatformHandle> handles) override;

  // Sends the frame straight from the caller's memory when nothing is
  // queued; only what the socket refuses is copied.
  [[nodiscard]] bool WriteNexoFrameInPlace(
      const NexoFrameHeader& header, std::span<const uint8_t> payload) override;

  // On the IO thread.
  virtual void ShutDownOnIOThread();
  virtual void HandleWriteFailure(ChannelError error);

  const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io_task_runner()
      const {
    return io_task_runner_;
  }

 private:
  // One message on its way out.
  struct OutgoingMessage {
    explicit OutgoingMessage(std::unique_ptr<ChannelMessage> message);
    OutgoingMessage(OutgoingMessage&&) noexcept = default;
    OutgoingMessage& operator=(OutgoingMessage&&) noexcept = default;
    // Samples the time from Write to here when it still owns its message.
    ~OutgoingMessage();

    std::unique_ptr<ChannelMessage> message;
    size_t data_offset = 0;
    std::vector<TransitHandle> handles;
    size_t handles_sent = 0;
    base::MonotonicTime start_time;
  };

  // The sampled send metrics of a message of `size` bytes taking the
  // socket path.
  static void RecordSendMetrics(size_t size);
  // The sampled time from `start_time` until a message was written
  // completely (or discarded).
  static void RecordWriteLatency(base::MonotonicTime start_time);

  void StartOnIOThread();
  void OnIOThreadEnding();
  bool OnIOThread() const;

  // base::DestructionObserver:
  void WillDestroyCurrentLoop() override;
  // base::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  // Read side, on the IO thread. An error to report, or none.
  [[nodiscard]] bool ReadOnce(size_t* hint, size_t* total, bool* more,
                              ChannelError* error);
  // How many more descriptors the next read may accept.
  size_t DescriptorRoom() const;
  // Closes every queued descriptor and gives its place back.
  void CloseReceivedDescriptors();

  // Under the write lock. False only on a hard socket error.
  [[nodiscard]] bool WriteOrQueueLocked(OutgoingMessage message);
  [[nodiscard]] bool FlushQueueLocked();
  void WaitForWriteOnIOThreadNoLock();
  void PostWriteFailure();

  Ref<ChannelPosix> self_;
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  base::ScopedFile socket_;
  std::unique_ptr<base::FdWatchController> read_watcher_;
  std::unique_ptr<base::FdWatchController> write_watcher_;
  std::deque<base::ScopedFile> received_descriptors_;
  size_t max_queued_descriptors_ = kDefaultMaxQueuedDescriptors;
  const size_t process_descriptor_share_;
  bool observing_io_thread_ = false;

  base::Lock write_lock_;
  bool pending_write_ = false;
  bool reject_writes_ = false;
  std::deque<OutgoingMessage> outgoing_;
  bool release_socket_ = false;
  std::atomic<int32_t> write_watch_arm_count_{0};
};

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_POSIX_H_
