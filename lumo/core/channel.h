// Channel: one end of a connection to another process over which framed
// messages and descriptors travel. What every channel does whatever the
// socket under it: the framing mode, the read buffer, the loop that turns
// received bytes into dispatched messages, and error reporting.
//
// Reading, dispatch and every delegate callback happen on the IO thread;
// Write, Start and ShutDown may come from any thread.

#ifndef LUMO_CORE_CHANNEL_H_
#define LUMO_CORE_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "lumo/core/channel_message.h"
#include "lumo/core/platform_handle.h"

namespace lumo::core {

// A counted reference to a channel (or anything with AddReference and
// ReleaseReference).
template <typename T>
using Ref = base::TaskRunnerRef<T>;

enum class ChannelError : int32_t {
  // End of stream, a socket error or a failed write.
  kDisconnected = 0,
  // A message failed validation.
  kReceivedMalformedData = 2,
};

enum class HandlePolicy : int32_t {
  kAcceptHandles = 0,
  kRejectHandles = 1,
};

class ChannelDelegate {
 public:
  virtual ~ChannelDelegate() = default;
  // True only for the node layer's transport; fixes the framing mode when
  // the channel is built.
  virtual bool ServesNexo() { return false; }
  // One data message. `payload` is valid only during the call (null when
  // `size` is 0 in classic mode); the handles are the delegate's.
  virtual void DeliverMessage(const void* payload, size_t size,
                              std::vector<PlatformHandle> handles) = 0;
  // The channel failed and delivers nothing more.
  virtual void ReportError(ChannelError error) = 0;
  // The channel is being destroyed (node-layer framing only).
  virtual void ChannelGone() {}
};

// Received bytes not yet dispatched. Only the IO thread touches it.
class ReadBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  size_t capacity() const { return capacity_; }
  size_t consumed() const { return consumed_; }
  size_t filled() const { return filled_; }
  uint8_t* data() { return storage_.get(); }

  // Room for `n` more bytes at the filled offset, growing to
  // max(2 * capacity, filled + n) when needed.
  uint8_t* Reserve(size_t n);
  void Fill(size_t n);
  // Moves the unconsumed bytes to the start of a new buffer of
  // `new_capacity` bytes (at least the unconsumed count).
  void Compact(size_t new_capacity);
  // Discards the front `n` bytes: an empty buffer returns to the default
  // size; more than the default capacity of consumed bytes is compacted.
  void Consume(size_t n);

 private:
  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_;
  size_t consumed_ = 0;
  size_t filled_ = 0;
};

enum class DispatchOutcome {
  Dispatched,
  NeedMoreBytes,
  NeedMoreHandles,
  Malformed,
};

class Channel {
 public:
  // The largest message a peer may announce. A peer is not trusted: an
  // announcement above this fails the channel before anything is allocated
  // for it. Configured once at start-up (and by tests).
  static constexpr uint32_t kDefaultMaxMessageNumBytes = 256u << 20;
  static void SetMaxMessageNumBytes(uint32_t limit);
  static uint32_t GetMaxMessageNumBytes();

  // A channel over the connected Unix stream socket of `endpoint`. No I/O
  // happens until Start or Write. `io_task_runner` is the runner of the
  // thread whose pump watches descriptors.
  static Ref<Channel> Create(
      ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
      HandlePolicy handle_policy,
      base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  virtual void Start() = 0;
  // Stops the channel on the IO thread. With classic framing no delegate
  // callback follows once this returns.
  void ShutDown();
  // Sends after everything written before. Never blocks; a failure is
  // reported later through the delegate.
  virtual void Write(std::unique_ptr<ChannelMessage> message) = 0;
  // Node-layer framing: writes `bytes` with `handles`. False (handles
  // closed, nothing sent) when the bytes cannot carry that many handles.
  // A frame without handles may leave straight from `bytes`, without a
  // copy, when nothing waits ahead of it (WriteNexoFrameInPlace).
  [[nodiscard]] bool Write(std::span<const uint8_t> bytes,
                           std::vector<PlatformHandle> handles);
  virtual void ReleaseSocketOnShutdown() = 0;

  // Whether channels of this process may move onto shared-memory rings:
  // the kernel has what they need and upgrades are enabled.
  static bool CanUpgradeChannels();
  // Offers the peer the shared-memory fast path, at most once per channel,
  // when CanUpgradeChannels; the node layer's transport calls it once it
  // has started the channel. A channel without the fast path ignores it.
  virtual void TryOfferUpgrade() {}

  bool nexo_mode() const { return nexo_mode_; }
  bool accepts_handles() const {
    return handle_policy_ == HandlePolicy::kAcceptHandles;
  }

  // Hooks of the platform part, on the IO thread.
  // Writable room for at least `*hint` bytes (0 meaning the default
  // capacity); the hint is rewritten to the size actually requested.
  uint8_t* ReserveReadSpace(size_t* hint);
  // Takes `bytes_read` bytes just received into the reserved room and
  // dispatches every complete message; false on a protocol error.
  // `*next_read_hint` is the count still missing of a partial message, 0
  // right after a dispatch, else the default capacity.
  [[nodiscard]] bool ConsumeReceivedBytes(size_t bytes_read,
                                          size_t* next_read_hint);
  // Validates and dispatches the single message at the start of `bytes`.
  DispatchOutcome DispatchFrontMessage(const uint8_t* bytes, size_t available,
                                       size_t* hint);
  void FailChannel(ChannelError error);

  const ReadBuffer& read_buffer() const { return read_buffer_; }

 protected:
  Channel(ChannelDelegate* delegate, HandlePolicy handle_policy);
  virtual ~Channel();

  virtual void ShutDownImpl() = 0;
  // A handle-free node-layer frame, `header` then `payload`, both the
  // caller's memory and valid only during the call. True when the frame has
  // been dealt with as Write would (sent, what the socket refused queued as
  // a copy, or dropped after a write failure); false leaves it to Write of
  // a message built from the bytes. The base always answers false.
  [[nodiscard]] virtual bool WriteNexoFrameInPlace(
      const NexoFrameHeader& header, std::span<const uint8_t> payload);
  // Supplies up to `num_handles` received descriptors of a message. False
  // is a protocol error; fewer than asked means the message waits.
  [[nodiscard]] virtual bool TakeReceivedHandles(
      const void* payload, size_t payload_size, size_t num_handles,
      const void* extra_header, size_t extra_header_size,
      std::vector<PlatformHandle>* handles) = 0;
  [[nodiscard]] virtual bool TakeReceivedHandlesForNexo(
      size_t num_handles, std::vector<PlatformHandle>* handles) = 0;
  // Message types from UPGRADE_OFFER on; the base knows none.
  [[nodiscard]] virtual bool HandleControlMessage(
      ChannelMessageType type, const void* payload, size_t payload_size,
      std::vector<PlatformHandle> handles);

 private:
  DispatchOutcome DispatchNexo(const uint8_t* bytes, size_t available,
                               size_t* hint);
  DispatchOutcome DispatchClassic(const uint8_t* bytes, size_t available,
                                  size_t* hint);
  // Collects the `count` handles of the message being dispatched.
  DispatchOutcome CollectHandles(size_t count, const void* payload,
                                 size_t payload_size, const void* extra_header,
                                 size_t extra_header_size,
                                 std::vector<PlatformHandle>* handles);

  mutable std::atomic<int32_t> ref_count_{0};
  const bool nexo_mode_;
  std::atomic<ChannelDelegate*> delegate_;
  const HandlePolicy handle_policy_;
  ReadBuffer read_buffer_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_H_
