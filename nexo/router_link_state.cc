#include "nexo/router_link_state.h"

#include <cstddef>

#include <cstring>

namespace nexo {

namespace {

uint32_t StableBit(LinkSide side) {
  return side == LinkSide::kA ? RouterLinkState::kSideAStable
                              : RouterLinkState::kSideBStable;
}
uint32_t WaitingBit(LinkSide side) {
  return side == LinkSide::kA ? RouterLinkState::kSideAWaiting
                              : RouterLinkState::kSideBWaiting;
}
uint32_t LockBit(LinkSide side) {
  return side == LinkSide::kA ? RouterLinkState::kLockedBySideA
                              : RouterLinkState::kLockedBySideB;
}
constexpr uint32_t kLockBits =
    RouterLinkState::kLockedBySideA | RouterLinkState::kLockedBySideB;

}  // namespace

const char* ToString(LinkSide side) { return side == LinkSide::kA ? "A" : "B"; }

void RouterLinkState::Initialize() {
  ref_count.store(1, std::memory_order_relaxed);
  status.store(kUnstable, std::memory_order_relaxed);
  allowed_bypass_request_source = NodeName();
  memset(reserved, 0, sizeof(reserved));
}

void RouterLinkState::SetSideStable(LinkSide side) {
  status.fetch_or(StableBit(side), std::memory_order_acq_rel);
}

bool RouterLinkState::TryLock(LinkSide side) {
  const uint32_t self_stable = StableBit(side);
  const uint32_t peer_stable = StableBit(Opposite(side));
  uint32_t expected = kStable;
  while (true) {
    uint32_t desired;
    if (expected == kStable) {
      desired = kStable | LockBit(side);
    } else if ((expected & kLockBits) || !(expected & self_stable)) {
      return false;
    } else if (!(expected & peer_stable)) {
      // Ask the other side to flush us once it settles.
      desired = expected | WaitingBit(side);
      if (status.compare_exchange_weak(expected, desired,
                                       std::memory_order_acq_rel)) {
        return false;
      }
      continue;
    } else {
      desired = expected | LockBit(side);
    }
    if (status.compare_exchange_weak(expected, desired,
                                     std::memory_order_acq_rel)) {
      return true;
    }
  }
}

void RouterLinkState::Unlock(LinkSide side) {
  uint32_t expected = kStable | LockBit(side);
  while (true) {
    uint32_t desired;
    if (expected == (kStable | LockBit(side))) {
      desired = kStable;
    } else if (expected & LockBit(side)) {
      desired = expected & ~LockBit(side);
    } else {
      return;
    }
    if (status.compare_exchange_weak(expected, desired,
                                     std::memory_order_acq_rel)) {
      return;
    }
  }
}

bool RouterLinkState::ResetWaitingBit(LinkSide side) {
  uint32_t expected = kStable | WaitingBit(side);
  while (true) {
    if (expected == (kStable | WaitingBit(side))) {
      if (status.compare_exchange_weak(expected, kStable,
                                       std::memory_order_acq_rel)) {
        return true;
      }
      continue;
    }
    if ((expected & kStable) != kStable || (expected & kLockBits)) {
      return false;
    }
    const uint32_t desired = expected & ~WaitingBit(side);
    if (status.compare_exchange_weak(expected, desired,
                                     std::memory_order_acq_rel)) {
      return (expected & WaitingBit(side)) != 0;
    }
  }
}

namespace {

std::atomic_ref<uint64_t> ParcelsTaken(const RouterLinkState& state,
                                       LinkSide side) {
  static_assert(offsetof(RouterLinkState, reserved) % 8 == 0);
  auto* words =
      reinterpret_cast<uint64_t*>(const_cast<uint8_t*>(state.reserved));
  return std::atomic_ref<uint64_t>(words[side == LinkSide::kA ? 0 : 1]);
}

}  // namespace

void RouterLinkState::PublishParcelsTaken(LinkSide side, uint64_t n) {
  std::atomic_ref<uint64_t> taken = ParcelsTaken(*this, side);
  uint64_t current = taken.load(std::memory_order_relaxed);
  while (current < n &&
         !taken.compare_exchange_weak(current, n, std::memory_order_release)) {
  }
}

uint64_t RouterLinkState::GetParcelsTaken(LinkSide side) const {
  return ParcelsTaken(*this, side).load(std::memory_order_acquire);
}

}  // namespace nexo
