#include "lumo/core/channel_linux.h"

#include <errno.h>

#include <span>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"

namespace lumo::core {

Ref<Channel> Channel::Create(
    ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
    HandlePolicy handle_policy,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner) {
  return Ref<Channel>(new ChannelLinux(delegate, std::move(endpoint),
                                       handle_policy,
                                       std::move(io_task_runner)));
}

ChannelLinux::ChannelLinux(
    ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
    HandlePolicy handle_policy,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner)
    : ChannelPosix(delegate, std::move(endpoint), handle_policy,
                   std::move(io_task_runner)) {}

ChannelLinux::~ChannelLinux() = default;

void ChannelLinux::Write(std::unique_ptr<ChannelMessage> message) {
  {
    base::AutoLock hold(ring_lock_);
    if (ring_writes_active_ && !ring_shut_ && !message->HasHandles()) {
      const auto [data, unused_capacity] = message->Data();
      switch (outgoing_ring_->ring().Write(
          std::span<const uint8_t>(data, message->size()))) {
        case SharedRing::WriteResult::kWritten:
          // A lost wake-up only delays the reader until the next one.
          (void)outgoing_notifier_->Notify();
          return;
        case SharedRing::WriteResult::kNoRoom:
          break;
        case SharedRing::WriteResult::kCorrupt:
          // The message is dropped with the ring.
          ring_shut_ = true;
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

void ChannelLinux::DrainReadRing() {
  CHECK(incoming_ring_) << "a read ring is drained only once it exists";
  SharedRing& ring = incoming_ring_->ring();
  if (!ring.TryLockRead()) return;
  if (!incoming_notifier_->Clear() && errno != EAGAIN) {
    PLOG(ERROR) << "eventfd read error";
  }
  while (true) {
    const std::optional<size_t> read = ring.Read(scratch_);
    if (!read) {
      FailChannel(ChannelError::kReceivedMalformedData);
      break;
    }
    if (*read == 0) break;
    size_t offset = 0;
    bool bad = false;
    while (offset < *read) {
      size_t consumed = 0;
      if (DispatchFrontMessage(scratch_.data() + offset, *read - offset,
                               &consumed) != DispatchOutcome::Dispatched) {
        bad = true;
        break;
      }
      offset += consumed;
    }
    if (bad) {
      LOG(ERROR) << "Recevied a bad message via shared memory";
      FailChannel(ChannelError::kReceivedMalformedData);
      break;
    }
  }
  ring.UnlockRead();
}

bool ChannelLinux::AdoptIncomingRingForTesting(base::ScopedFile memfd,
                                               size_t size,
                                               base::ScopedFile eventfd) {
  CHECK(io_task_runner()->RunsTasksInCurrentSequence());
  if (incoming_ring_ || incoming_notifier_) return false;
  std::unique_ptr<MappedSharedRing> ring =
      MappedSharedRing::Map(memfd.Get(), size);
  if (!ring) return false;
  auto notifier = std::make_unique<EventFdNotifier>(std::move(eventfd));
  // The channel's own reference keeps it alive while it can be watched:
  // shutdown drops the notifier, on this thread, before letting go.
  if (!notifier->WatchForReads([this] { DrainReadRing(); })) return false;
  scratch_.resize(ring->ring().usable_size());
  incoming_ring_ = std::move(ring);
  incoming_notifier_ = std::move(notifier);
  return true;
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
  if (ring_shut_ || outgoing_ring_) return false;
  outgoing_ring_ = std::move(ring);
  outgoing_notifier_ = std::move(notifier);
  ring_writes_active_ = true;
  return true;
}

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

void ChannelLinux::HandleWriteFailure(ChannelError error) {
  {
    base::AutoLock hold(ring_lock_);
    ring_shut_ = true;
  }
  ChannelPosix::HandleWriteFailure(error);
}

}  // namespace lumo::core
