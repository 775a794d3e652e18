#ifndef NEXO_ROUTER_LINK_STATE_H_
#define NEXO_ROUTER_LINK_STATE_H_

#include <atomic>
#include <cstdint>

#include "nexo/node_name.h"

namespace nexo {

enum class LinkSide : uint8_t { kA = 0, kB = 1 };

inline LinkSide Opposite(LinkSide side) {
  return side == LinkSide::kA ? LinkSide::kB : LinkSide::kA;
}
const char* ToString(LinkSide side);

// The state both ends of a central link agree on. It may live in memory
// shared between processes, so its layout is fixed and it changes only
// through compare-and-swap on the status word.
struct RouterLinkState {
  enum Status : uint32_t {
    kUnstable = 0,
    kSideAStable = 1,
    kSideBStable = 2,
    kStable = kSideAStable | kSideBStable,
    kSideAWaiting = 4,
    kSideBWaiting = 8,
    kLockedBySideA = 16,
    kLockedBySideB = 32,
  };

  std::atomic<uint32_t> ref_count;
  std::atomic<uint32_t> status;
  // The node allowed to ask for a bypass while a side holds the lock.
  NodeName allowed_bypass_request_source;
  // The first 16 bytes hold, per side, how many parcels that side's router
  // has taken from its inbound queue, so that a sender on another node can
  // bound what waits unread at the far end. Zero for a fresh state.
  uint8_t reserved[40];

  void Initialize();
  // Raises `side`'s count of taken parcels to `n` (never lowers it).
  void PublishParcelsTaken(LinkSide side, uint64_t n);
  uint64_t GetParcelsTaken(LinkSide side) const;
  void SetSideStable(LinkSide side);
  [[nodiscard]] bool TryLock(LinkSide side);
  void Unlock(LinkSide side);
  // Whether `side` was waiting; clears the bit when the link is idle.
  [[nodiscard]] bool ResetWaitingBit(LinkSide side);
};

static_assert(sizeof(RouterLinkState) == 64);

}  // namespace nexo

#endif  // NEXO_ROUTER_LINK_STATE_H_
