/*
 * Moves a channel's handle-free messages from its socket into shared memory, one direction at a
 * time. OfferSharedMemUpgrade builds a ring and sends it, the peer's answer comes back through
 * HandleControlMessage, and only an accept makes Write use the ring. In the other direction
 * OnUpgradeOffer checks a received ring, AdoptIncomingRing maps and watches it, and DrainReadRing
 * dispatches what arrives. Outgoing state is guarded by ring_lock_, because writers may be on
 * other threads, while incoming state has no lock and belongs to the IO thread. Once ring_shut_ is
 * set it stays set, and later messages go to ChannelPosix::Write.
 */
#include "lumo/core/channel_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "lumo/core/lumo_features.h"

namespace lumo::core {

namespace {

std::atomic<bool> g_consult_feature{false};
std::atomic<bool> g_upgrades_enabled{false};
std::atomic<uint64_t> g_ring_messages_read{0};

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// A duplicate of `fd`, retried while interrupted.
base::ScopedFile Duplicate(int fd) {
  int copy;
  do {
    copy = dup(fd);
  } while (copy < 0 && errno == EINTR);
  return base::ScopedFile(copy);
}

// A view, not a copy, so `offer` must outlive the span. The two uint32 fields give 8 bytes in host
// byte order, which suffices because both ends share one machine.
std::span<const uint8_t> BytesOf(const ChannelLinux::OfferPayload& offer) {
  return {reinterpret_cast<const uint8_t*>(&offer), sizeof(offer)};
}

}  // namespace

Ref<Channel> Channel::Create(
    ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
    HandlePolicy handle_policy,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner) {
  return Ref<Channel>(new ChannelLinux(delegate, std::move(endpoint),
                                       handle_policy,
                                       std::move(io_task_runner)));
}

bool Channel::CanUpgradeChannels() {
  return KernelSupportsSharedRings() && ChannelLinux::UpgradesEnabled();
}

// The two stores are separate, so a reader running between them could combine a new first value
// with an old second one. Hence the rule to call this before channels exist.
void ChannelLinux::SetSharedMemParameters(bool consult_feature, bool enabled) {
  g_consult_feature.store(consult_feature, std::memory_order_relaxed);
  g_upgrades_enabled.store(enabled, std::memory_order_relaxed);
}

// The switch wins over both settings, and the feature wins over the plain flag: with
// consult_feature and enabled both true but the feature off, the answer is false.
bool ChannelLinux::UpgradesEnabledFor(const base::CommandLine* line) {
  if (line &&
      base::CommandLineHasSwitch(*line, "suppress-eventfd-upgrade-for-webview")) {
    return false;
  }
  if (g_consult_feature.load(std::memory_order_relaxed)) {
    return IsLumoFeatureEnabled(kLumoUseEventFd);
  }
  return g_upgrades_enabled.load(std::memory_order_relaxed);
}

bool ChannelLinux::UpgradesEnabled() {
  return UpgradesEnabledFor(base::CurrentProcessCommandLine());
}

ChannelLinux::ChannelLinux(
    ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
    HandlePolicy handle_policy,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : ChannelPosix(delegate, std::move(endpoint), handle_policy,
                   std::move(io_task_runner)) {}

ChannelLinux::~ChannelLinux() = default;

void ChannelLinux::TryOfferUpgrade() {
  if (!CanUpgradeChannels()) return;
  // Whoever flips the flag first makes the only attempt; OnUpgradeOffer uses the same flag for its
  // offer in return. It stays set when handles are refused or the attempt fails, so there is no
  // retry, whereas the return above leaves it clear.
  if (offered_.exchange(true)) return;
  if (accepts_handles()) OfferSharedMemUpgrade();
}

void ChannelLinux::OfferSharedMemUpgrade() {
  std::unique_ptr<ChannelMessage> offer;
  {
    base::AutoLock hold(ring_lock_);
    if (ring_shut_) return;
    if (outgoing_ring_ || outgoing_notifier_) {
      LOG(ERROR) << "Upgrade attempted on an already upgraded channel";
      return;
    }
    // With 4096-byte pages, the default 4 pages give 16384 bytes. The peer computes the size from
    // the page count with its own page size.
    const size_t size = size_t{pages_to_request_} * PageSize();
    CHECK(size > 0 && size % PageSize() == 0);
    base::ScopedFile memfd = CreateSealedRingMemfd(size);
    if (!memfd.IsValid()) {
      LOG(ERROR) << "Unable to create memfd";
      return;
    }
    // The same exact comparison that OnUpgradeOffer makes, so a memfd the receiver would refuse is
    // not sent.
    if (GetSeals(memfd.Get()) != kRingSeals) {
      LOG(ERROR) << "FD was not properly sealed we cannot offer upgrade.";
      return;
    }
    std::unique_ptr<MappedSharedRing> ring =
        MappedSharedRing::Map(memfd.Get(), size);
    if (!ring) return;
    // The header must be ready before the descriptor leaves, since AdoptIncomingRing maps the ring
    // without initializing it.
    ring->ring().Initialize();
    std::unique_ptr<EventFdNotifier> notifier = EventFdNotifier::Create();
    if (!notifier) {
      LOG(ERROR) << "Failed to create eventfd write notifier";
      return;
    }
    // Both descriptors refer to one eventfd counter, so a Notify on this side's copy wakes whoever
    // watches the peer's.
    base::ScopedFile peer_eventfd = Duplicate(notifier->fd());
    if (!peer_eventfd.IsValid()) {
      PLOG(ERROR) << "Failed to create eventfd write notifier";
      return;
    }
    // Ring writes stay off until the peer accepts.
    outgoing_ring_ = std::move(ring);
    // Ring and notifier are in place before the offer goes out, because OnUpgradeAccept treats an
    // accept that finds either missing as unexpected.
    outgoing_notifier_ = std::move(notifier);
    std::vector<PlatformHandle> handles;
    handles.emplace_back(std::move(memfd));
    handles.emplace_back(std::move(peer_eventfd));
    const OfferPayload payload{kOfferVersion, pages_to_request_};
    offer = MakeControlMessage(ChannelMessageType::UPGRADE_OFFER,
                               BytesOf(payload), std::move(handles));
  }
  // Outside the ring lock, which Write takes.
  Write(std::move(offer));
}

std::unique_ptr<ChannelMessage> ChannelLinux::MakeControlMessage(
    ChannelMessageType type, std::span<const uint8_t> payload,
    std::vector<PlatformHandle> handles) const {
  std::unique_ptr<ChannelMessage> message;
  if (nexo_mode()) {
    message = MakeNexoControlMessage(type, payload, std::move(handles));
  } else {
    // Only offers and rejects ever go out on classic framing.
    CHECK(type != ChannelMessageType::UPGRADE_ACCEPT);
    std::unique_ptr<FramedMessage> framed = MakeFramedMessage(
        payload.size(), payload.size(), handles.size(), type);
    if (!payload.empty()) {
      std::memcpy(framed->payload(), payload.data(), payload.size());
    }
    framed->AttachHandles(std::move(handles));
    message = std::move(framed);
  }
  CHECK(message) << "a control message too small for its handles";
  return message;
}

// Takes the same route as data, so once this side's own ring is active an accept or reject may
// travel through that ring instead of the socket.
void ChannelLinux::WriteControlMessage(ChannelMessageType type) {
  Write(MakeControlMessage(type, {}, {}));
}

bool ChannelLinux::HandleControlMessage(ChannelMessageType type,
                                        const void* payload,
                                        size_t payload_size,
                                        std::vector<PlatformHandle> handles) {
  switch (type) {
    case ChannelMessageType::UPGRADE_OFFER:
      return OnUpgradeOffer(payload, payload_size, std::move(handles));
    case ChannelMessageType::UPGRADE_ACCEPT:
      OnUpgradeAccept();
      return true;
    case ChannelMessageType::UPGRADE_REJECT:
      OnUpgradeReject();
      return true;
    default:
      return ChannelPosix::HandleControlMessage(type, payload, payload_size,
                                                std::move(handles));
  }
}

bool ChannelLinux::OnUpgradeOffer(const void* payload, size_t payload_size,
                                  std::vector<PlatformHandle> handles) {
  // Returns true because a refused offer is no reason to fail the channel; the peer drops its ring
  // and both stay on the socket. Descriptors not taken out of `handles` close with it.
  const auto reject = [this] {
    WriteControlMessage(ChannelMessageType::UPGRADE_REJECT);
    return true;
  };
  if (payload_size < sizeof(OfferPayload)) {
    LOG(ERROR) << "Received an UPGRADE_OFFER without a payload";
    return true;
  }
  OfferPayload offer;
  // Copied out because `payload` need not be aligned for OfferPayload. Bytes beyond the first 8
  // are ignored.
  std::memcpy(&offer, payload, sizeof(offer));
  if (offer.version != kOfferVersion) {
    LOG(ERROR) << "Reject shared mem upgrade unexpected version: "
               << offer.version;
    return reject();
  }
  if (!nexo_mode()) {
    LOG(ERROR) << "Rejecting UPGRADE_OFFER for non-nexo transport";
    return reject();
  }
  if (handles.size() != 2) {
    LOG(ERROR) << "Received an UPGRADE_OFFER without two FDs";
    return reject();
  }
  // No reject is sent here: a peer running this code would answer it in OnUpgradeReject by
  // dropping the ring it is already writing into.
  if (incoming_ring_ || incoming_notifier_) {
    LOG(ERROR) << "Received an UPGRADE_OFFER on already upgraded channel";
    return true;
  }
  base::ScopedFile memfd = handles[0].TakeFD();
  if (!memfd.IsValid()) return reject();
  // Negative for a descriptor that cannot carry seals, such as a pipe.
  const int seals = GetSeals(memfd.Get());
  if (seals < 0) {
    PLOG(ERROR) << "Unable to get seals on memfd for shared memory channel";
    return reject();
  }
  if (seals != kRingSeals) {
    PLOG(ERROR) << "Passed FD was not properly sealed";
    return reject();
  }
  // Bounds what a peer can make this process map and allocate, as scratch_ grows with the ring.
  // With 4096-byte pages, 128 pages are 524288 bytes.
  if (offer.pages < kMinOfferPages || offer.pages > kMaxOfferPages) {
    LOG(ERROR) << "SharedMemory upgrade offer was received with invalid "
                  "number of pages: "
               << offer.pages;
    return reject();
  }
  const size_t size = size_t{offer.pages} * PageSize();
  // A memfd shorter than the ring would fault on first touch beyond its
  // end; the seals keep it from shrinking after this check.
  struct stat status = {};
  if (fstat(memfd.Get(), &status) != 0 ||
      static_cast<uint64_t>(status.st_size) < size) {
    LOG(ERROR) << "Passed FD is smaller than the offered ring";
    return reject();
  }
  if (!AdoptIncomingRing(std::move(memfd), size, handles[1].TakeFD())) {
    return reject();
  }
  // Must follow the adoption: the peer may write and signal as soon as it sees the accept, so the
  // ring has to be mapped and watched by then.
  WriteControlMessage(ChannelMessageType::UPGRADE_ACCEPT);
  // The other direction follows, when this side would offer at all.
  if (!offered_.exchange(true) && UpgradesEnabled() && accepts_handles()) {
    OfferSharedMemUpgrade();
  }
  return true;
}

// Members are assigned only after every step has succeeded, so a failure leaves no incoming ring,
// and destroying the local notifier ends its watch. `memfd` closes on return, but the mapping
// outlives it.
bool ChannelLinux::AdoptIncomingRing(base::ScopedFile memfd, size_t size,
                                     base::ScopedFile eventfd) {
  CHECK(io_task_runner()->RunsTasksInCurrentSequence());
  if (!eventfd.IsValid()) return false;
  // The peer's eventfd is read on the IO thread: it must never block it.
  const int flags = fcntl(eventfd.Get(), F_GETFL);
  // Status flags belong to the open file that all duplicates share, so this also makes the peer's
  // end non-blocking.
  if (flags < 0 || fcntl(eventfd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return false;
  }
  auto notifier = std::make_unique<EventFdNotifier>(std::move(eventfd));
  // The channel's own reference keeps it alive while it can be watched:
  // shutdown drops the notifier, on this thread, before letting go.
  if (!notifier->WatchForReads([this] { DrainReadRing(); })) return false;
  // A wake-up arriving now cannot run DrainReadRing before incoming_ring_ is set, because its
  // callback runs on this same thread.
  std::unique_ptr<MappedSharedRing> ring =
      MappedSharedRing::Map(memfd.Get(), size);
  if (!ring) return false;
  // Large enough for everything the ring can hold, so a read does not cut a frame for lack of
  // buffer space.
  scratch_.resize(ring->ring().usable_size());
  incoming_ring_ = std::move(ring);
  incoming_notifier_ = std::move(notifier);
  return true;
}

// Needs an offer still outstanding. After a reject or a shutdown the ring is gone, so a late
// accept is only logged.
void ChannelLinux::OnUpgradeAccept() {
  base::AutoLock hold(ring_lock_);
  if (outgoing_ring_ && outgoing_notifier_ && outgoing_notifier_->IsValid()) {
    ring_writes_active_ = true;
    return;
  }
  LOG(ERROR) << "Received unexpected UPGRADE_ACCEPT";
  DeactivateOutgoingRingLocked();
}

void ChannelLinux::OnUpgradeReject() {
  base::AutoLock hold(ring_lock_);
  DeactivateOutgoingRingLocked();
}

// Flag and pointers change under one lock hold, which keeps the rule Write relies on: while
// ring_writes_active_ is true, ring and notifier both exist.
void ChannelLinux::DeactivateOutgoingRingLocked() {
  ring_writes_active_ = false;
  outgoing_ring_.reset();
  outgoing_notifier_.reset();
}

void ChannelLinux::Write(std::unique_ptr<ChannelMessage> message) {
  {
    base::AutoLock hold(ring_lock_);
    if (ring_writes_active_ && !ring_shut_ && !message->HasHandles()) {
      const auto [data, unused_capacity] = message->Data();
      switch (outgoing_ring_->ring().Write(
          std::span<const uint8_t>(data, message->size()))) {
        case SharedRing::WriteResult::kWritten:
          ++ring_messages_written_;
          // A lost wake-up only delays the reader until the next one.
          (void)outgoing_notifier_->Notify();
          return;
        // Falls through to the socket. The ring is never filled completely, so even a frame of
        // exactly the free space ends up here.
        case SharedRing::WriteResult::kNoRoom:
          break;
        case SharedRing::WriteResult::kCorrupt:
          // The message is dropped with the ring.
          ring_shut_ = true;
          // Posted rather than called, since HandleWriteFailure takes ring_lock_, which is still
          // held here. The bound reference keeps the channel alive until the task runs.
          io_task_runner()->PostTask(
              base::SourceLocation("Write", __FILE__, __LINE__),
              base::BindSingleUse([self = Ref<ChannelLinux>(this)] {
                self->HandleWriteFailure(ChannelError::kReceivedMalformedData);
              }));
          return;
      }
    }
  }
  ChannelPosix::Write(std::move(message));
}

// False sends nothing and leaves the frame to be written by way of Write, which can choose the
// ring.
bool ChannelLinux::WriteNexoFrameInPlace(const NexoFrameHeader& header,
                                         std::span<const uint8_t> payload) {
  {
    base::AutoLock hold(ring_lock_);
    if (ring_writes_active_ && !ring_shut_) return false;
  }
  return ChannelPosix::WriteNexoFrameInPlace(header, payload);
}

void ChannelLinux::DrainReadRing() {
  CHECK(incoming_ring_) << "a read ring is drained only once it exists";
  // The counter goes first: a wake-up left unread would wake this thread
  // again at once, and the lock below lies in memory the peer can write.
  if (!incoming_notifier_->Clear() && errno != EAGAIN) {
    PLOG(ERROR) << "eventfd read error";
  }
  if (incoming_ring_failed_) return;
  SharedRing& ring = incoming_ring_->ring();
  if (!ring.TryLockRead()) return;
  bool failed = false;
  while (!failed) {
    // Frames are checked and dispatched from this private copy, which the peer cannot alter
    // midway. No value means a corrupt ring and 0 an empty one; looping until 0 also picks up
    // frames added during dispatch.
    const std::optional<size_t> read = ring.Read(scratch_);
    if (!read) {
      failed = true;
      break;
    }
    if (*read == 0) break;
    // One read may return several frames. For a 20-byte frame followed by an 8-byte one, *read is
    // 28 and offset goes 0, 20, 28.
    for (size_t offset = 0; offset < *read;) {
      size_t consumed = 0;
      // Whole frames only, each with its full header (the dispatch reads
      // one); and descriptors never travel through the ring: a frame
      // announcing some would claim ones that came for a socket message.
      const size_t left = *read - offset;
      const bool has_header = left >= kNexoFrameMinimumHeaderSize;
      NexoFrameHeader header = {};
      if (has_header) {
        // The last frame may be shorter than the full struct, for instance a bare 8-byte header;
        // fields not copied stay zero.
        std::memcpy(&header, scratch_.data() + offset,
                    std::min(left, sizeof(header)));
      }
      // An incomplete frame is an error here, not a reason to wait for more as on a socket: a
      // header announcing 64 bytes with only 16 present fails the channel.
      if (!has_header || header.num_handles != 0 ||
          DispatchFrontMessage(scratch_.data() + offset, *read - offset,
                               &consumed) != DispatchOutcome::Dispatched) {
        LOG(ERROR) << "Recevied a bad message via shared memory";
        failed = true;
        break;
      }
      // Counted after dispatch, so a thread woken by the delivery may still read the old count.
      ring_messages_read_.fetch_add(1, std::memory_order_relaxed);
      g_ring_messages_read.fetch_add(1, std::memory_order_relaxed);
      offset += consumed;
    }
  }
  ring.UnlockRead();
  if (failed) {
    // Set before failing the channel, so a wake-up that still arrives returns before it touches
    // the ring.
    incoming_ring_failed_ = true;
    FailChannel(ChannelError::kReceivedMalformedData);
  }
}

uint64_t ChannelLinux::RingMessagesReadInProcess() {
  return g_ring_messages_read.load(std::memory_order_relaxed);
}

bool ChannelLinux::ring_writes_active() {
  base::AutoLock hold(ring_lock_);
  return ring_writes_active_;
}

uint64_t ChannelLinux::ring_messages_written() {
  base::AutoLock hold(ring_lock_);
  return ring_messages_written_;
}

bool ChannelLinux::AdoptIncomingRingForTesting(base::ScopedFile memfd,
                                               size_t size,
                                               base::ScopedFile eventfd) {
  if (incoming_ring_ || incoming_notifier_) return false;
  return AdoptIncomingRing(std::move(memfd), size, std::move(eventfd));
}

bool ChannelLinux::ActivateOutgoingRingForTesting(base::ScopedFile memfd,
                                                  size_t size,
                                                  base::ScopedFile eventfd) {
  std::unique_ptr<MappedSharedRing> ring =
      MappedSharedRing::Map(memfd.Get(), size);
  if (!ring) return false;
  ring->ring().Initialize();
  auto notifier = std::make_unique<EventFdNotifier>(std::move(eventfd));
  base::AutoLock hold(ring_lock_);
  // On refusal the new mapping and notifier are released and the channel's state is unchanged.
  if (ring_shut_ || outgoing_ring_) return false;
  outgoing_ring_ = std::move(ring);
  outgoing_notifier_ = std::move(notifier);
  ring_writes_active_ = true;
  return true;
}

// The outgoing ring and notifier are moved into locals, so they are torn down after the lock is
// released. incoming_ring_ stays mapped until the channel is destroyed, which keeps the reference
// held by a drain in progress valid.
void ChannelLinux::ShutDownOnIOThread() {
  std::unique_ptr<EventFdNotifier> outgoing_notifier;
  std::unique_ptr<MappedSharedRing> outgoing_ring;
  {
    base::AutoLock hold(ring_lock_);
    ring_shut_ = true;
    ring_writes_active_ = false;
    outgoing_notifier = std::move(outgoing_notifier_);
    outgoing_ring = std::move(outgoing_ring_);
  }
  // The eventfd watch stops here, on the IO thread.
  incoming_notifier_.reset();
  ChannelPosix::ShutDownOnIOThread();
}

// Also reached from the task Write posts for a corrupt ring, where ring_shut_ is already true. The
// lock is released before the base class runs its own handling.
void ChannelLinux::HandleWriteFailure(ChannelError error) {
  {
    base::AutoLock hold(ring_lock_);
    ring_shut_ = true;
  }
  ChannelPosix::HandleWriteFailure(error);
}

}  // namespace lumo::core
