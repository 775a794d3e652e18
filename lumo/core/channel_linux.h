// ChannelLinux: the POSIX channel with a shared-memory fast path. After an
// offer-and-accept exchange over the socket, each direction may carry its
// handle-free messages through a ring in a sealed memfd both processes map,
// waking the reader with an eventfd instead of a socket write. Messages
// with handles, messages that do not fit, and everything before the
// upgrade keep the socket; the two paths keep no order between them.
//
// The side that offers writes into the ring it created; the side that
// accepts reads it, and then offers the other direction in turn. Whether a
// channel offers at all is a process-wide setting that is off unless the
// embedder (or a test) turns it on; offers from a peer are always answered.
//
// The exchange's messages (UPGRADE_OFFER, UPGRADE_ACCEPT, UPGRADE_REJECT)
// are classic FullHeader messages of their type on a classic channel, and
// node-layer frames with the control extension (NexoControlExtension,
// channel_message.h) on a node-layer channel. An offer's payload is
// {uint32 version 1, uint32 pages} with the memfd and the eventfd attached
// in that order; accept and reject are empty.

#ifndef LUMO_CORE_CHANNEL_LINUX_H_
#define LUMO_CORE_CHANNEL_LINUX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "base/files/scoped_file.h"
#include "base/synchronization/lock.h"
#include "lumo/core/channel_posix.h"
#include "lumo/core/shared_ring.h"

namespace lumo::core {

class ChannelLinux : public ChannelPosix {
 public:
  // The payload of an UPGRADE_OFFER.
  struct OfferPayload {
    uint32_t version;
    // Ring size in pages of the system page size.
    uint32_t pages;
  };
  static constexpr uint32_t kOfferVersion = 1;
  static constexpr uint32_t kMinOfferPages = 1;
  static constexpr uint32_t kMaxOfferPages = 128;
  // The ring a channel offers, in pages.
  static constexpr uint32_t kDefaultPagesToRequest = 4;

  // The process-wide choice whether channels offer: with
  // `consult_feature`, the feature "LumoUseEventFd" decides; otherwise
  // `enabled` does. Both start false. Set before channels are created.
  static void SetSharedMemParameters(bool consult_feature, bool enabled);
  // False when `line` has "suppress-eventfd-upgrade-for-webview"; otherwise
  // the process-wide choice. `line` may be null.
  static bool UpgradesEnabledFor(const base::CommandLine* line);
  // The same for this process's command line.
  static bool UpgradesEnabled();

  ChannelLinux(ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
               HandlePolicy handle_policy,
               base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);

  void TryOfferUpgrade() override;

  // A handle-free message goes into the outgoing ring while ring writes
  // are active and it fits; anything else takes the socket.
  void Write(std::unique_ptr<ChannelMessage> message) override;
  using Channel::Write;

  // The incoming notifier's callback, on the IO thread: dispatches every
  // message the peer has put into the incoming ring since. A corrupt ring
  // or a message that does not validate fails the channel with error 2,
  // and the ring is read no more.
  void DrainReadRing();

  // For tests: whether this side writes into its ring now, and how many
  // messages went into the outgoing ring and came out of the incoming one.
  bool ring_writes_active();
  uint64_t ring_messages_written();
  uint64_t ring_messages_read() const {
    return ring_messages_read_.load(std::memory_order_relaxed);
  }
  // The same over every channel of the process.
  static uint64_t RingMessagesReadInProcess();

  // For tests, which stand in for the peer's half of an accepted offer.
  // The ring the peer writes into: `memfd` holds `size` bytes and the peer
  // signals `eventfd`. On the IO thread; false when it cannot be used.
  [[nodiscard]] bool AdoptIncomingRingForTesting(base::ScopedFile memfd,
                                                 size_t size,
                                                 base::ScopedFile eventfd);
  // The ring this side writes into, as if the peer had accepted it; the
  // ring's header is reset.
  [[nodiscard]] bool ActivateOutgoingRingForTesting(base::ScopedFile memfd,
                                                    size_t size,
                                                    base::ScopedFile eventfd);

 protected:
  ~ChannelLinux() override;

  // Offers, accepts and rejects; every other type is the POSIX channel's.
  [[nodiscard]] bool HandleControlMessage(
      ChannelMessageType type, const void* payload, size_t payload_size,
      std::vector<PlatformHandle> handles) override;

  // While ring writes are active every frame goes the way of Write (into
  // the ring when it fits); otherwise the POSIX channel's in-place send.
  [[nodiscard]] bool WriteNexoFrameInPlace(
      const NexoFrameHeader& header, std::span<const uint8_t> payload) override;

  // Both mark the ring shut first: no ring write happens afterwards.
  void ShutDownOnIOThread() override;
  void HandleWriteFailure(ChannelError error) override;

 private:
  // Creates the outgoing ring and notifier and sends the offer; every
  // failure is logged and leaves the channel on its socket.
  void OfferSharedMemUpgrade();
  // The offer's checks, in order; true unless the channel must fail.
  [[nodiscard]] bool OnUpgradeOffer(const void* payload, size_t payload_size,
                                    std::vector<PlatformHandle> handles);
  void OnUpgradeAccept();
  void OnUpgradeReject();
  // Maps `memfd` as the incoming ring and watches `eventfd` for the
  // peer's wake-ups. On the IO thread.
  [[nodiscard]] bool AdoptIncomingRing(base::ScopedFile memfd, size_t size,
                                       base::ScopedFile eventfd);
  // A control message in this channel's framing.
  std::unique_ptr<ChannelMessage> MakeControlMessage(
      ChannelMessageType type, std::span<const uint8_t> payload,
      std::vector<PlatformHandle> handles) const;
  // Writes an empty one (an accept or a reject).
  void WriteControlMessage(ChannelMessageType type);
  // Drops the outgoing ring; ring writes stop. Under the ring lock.
  void DeactivateOutgoingRingLocked();

  std::atomic<bool> offered_{false};
  const uint32_t pages_to_request_ = kDefaultPagesToRequest;

  base::Lock ring_lock_;
  bool ring_writes_active_ = false;
  std::unique_ptr<EventFdNotifier> outgoing_notifier_;
  std::unique_ptr<MappedSharedRing> outgoing_ring_;
  bool ring_shut_ = false;
  uint64_t ring_messages_written_ = 0;

  // The IO thread's only.
  std::unique_ptr<EventFdNotifier> incoming_notifier_;
  std::unique_ptr<MappedSharedRing> incoming_ring_;
  bool incoming_ring_failed_ = false;
  // The incoming ring's bytes are copied here before dispatch.
  std::vector<uint8_t> scratch_;
  std::atomic<uint64_t> ring_messages_read_{0};
};

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_LINUX_H_
