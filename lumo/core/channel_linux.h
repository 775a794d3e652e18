// ChannelLinux: the POSIX channel with a shared-memory fast path. Each
// direction may carry its handle-free messages through a ring in a sealed
// memfd both processes map, waking the reader with an eventfd instead of a
// socket write; everything else keeps the socket.
//
// No channel offers the fast path, and offers from a peer are refused (the
// node layer's framing has no way to tell the exchange's messages from its
// own), so a running channel never has a ring and behaves exactly as the
// POSIX channel. The ring paths are complete all the same.

#ifndef LUMO_CORE_CHANNEL_LINUX_H_
#define LUMO_CORE_CHANNEL_LINUX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/synchronization/lock.h"
#include "lumo/core/channel_posix.h"
#include "lumo/core/shared_ring.h"

namespace lumo::core {

class ChannelLinux : public ChannelPosix {
 public:
  ChannelLinux(ChannelDelegate* delegate, PlatformChannelEndpoint endpoint,
               HandlePolicy handle_policy,
               base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner);

  // A handle-free message goes into the outgoing ring while ring writes
  // are active and it fits; anything else takes the socket.
  void Write(std::unique_ptr<ChannelMessage> message) override;
  using Channel::Write;

  // The incoming notifier's callback, on the IO thread: dispatches every
  // message the peer has put into the incoming ring since. A corrupt ring
  // or a message that does not validate fails the channel with error 2.
  void DrainReadRing();

  // For tests, which stand in for the peer's half of an accepted offer.
  // The ring the peer writes into: `memfd` holds `size` bytes and the peer
  // signals `eventfd`. On the IO thread; false when it cannot be used.
  bool AdoptIncomingRingForTesting(base::ScopedFile memfd, size_t size,
                                   base::ScopedFile eventfd);
  // The ring this side writes into, as if the peer had accepted it; the
  // ring's header is reset.
  bool ActivateOutgoingRingForTesting(base::ScopedFile memfd, size_t size,
                                      base::ScopedFile eventfd);

 protected:
  ~ChannelLinux() override;

  // Both mark the ring shut first: no ring write happens afterwards.
  void ShutDownOnIOThread() override;
  void HandleWriteFailure(ChannelError error) override;

 private:
  base::Lock ring_lock_;
  bool ring_writes_active_ = false;
  std::unique_ptr<EventFdNotifier> outgoing_notifier_;
  std::unique_ptr<MappedSharedRing> outgoing_ring_;
  bool ring_shut_ = false;
  std::unique_ptr<EventFdNotifier> incoming_notifier_;
  std::unique_ptr<MappedSharedRing> incoming_ring_;

  // The incoming ring's bytes are copied here before dispatch. Only the IO
  // thread touches it.
  std::vector<uint8_t> scratch_;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_LINUX_H_
