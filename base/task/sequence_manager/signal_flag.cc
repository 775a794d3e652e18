/*
 * Packs flags 64 to a heap-allocated group. ReserveFlag takes the lowest free bit of a group, the
 * handle flips that bit in the group's atomic word, and RunRaisedCallbacks drains each word and
 * runs the matching closures. All groups sit in the owning allocation list, and those that can
 * take a reservation are linked into a second list as well. The active word alone is atomic;
 * lists, allocated bits and closures are plain data, so calls other than SetRaised must stay on
 * one thread.
 */
#include "base/task/sequence_manager/signal_flag.h"

#include <array>
#include <atomic>
#include <bit>

#include "base/check.h"

namespace base {

namespace internal {

struct SignalFlagGroup {
  static constexpr int kSlots = 64;
  static constexpr uint64_t kAllAllocated = ~uint64_t{0};

  std::atomic<uint64_t> active{0};
  // Bit n is set while slot n is reserved. Once the last bit clears, the group is freed, or waits
  // for the end of a running collection.
  uint64_t allocated = 0;
  std::array<ReusableClosure, kSlots> callbacks;
  SignalFlagGroup* prev = nullptr;
  SignalFlagGroup* next = nullptr;
  SignalFlagGroup* prev_partially_free = nullptr;
  SignalFlagGroup* next_partially_free = nullptr;
  bool in_partially_free_list = false;
  // All slots were released while callbacks ran; freed after the run.
  bool free_pending = false;
};

}  // namespace internal

using internal::SignalFlagGroup;

// --- SignalFlag ---

SignalFlag& SignalFlag::operator=(SignalFlag&& other) noexcept {
  if (this != &other) {
    Release();
    set_ = other.set_;
    // Emptying the source leaves a single handle to the slot, so it is released once.
    group_ = std::exchange(other.group_, nullptr);
    mask_ = other.mask_;
  }
  return *this;
}

void SignalFlag::SetRaised(bool raised) {
  CHECK(group_);
  if (raised) {
    group_->active.fetch_or(mask_);
  } else {
    group_->active.fetch_and(~mask_);
  }
}

void SignalFlag::Release() {
  if (!group_) return;
  // The exchange empties the handle before the call, so a second Release or the destructor returns
  // early.
  set_->ReleaseFlag(std::exchange(group_, nullptr), mask_);
}

// --- SignalFlagSet ---

SignalFlagSet::SignalFlagSet(std::shared_ptr<BoundThreadId> bound_thread)
    : bound_thread_(std::move(bound_thread)) {}

SignalFlagSet::~SignalFlagSet() {
  partially_free_head_ = nullptr;
  while (SignalFlagGroup* group = allocation_head_) {
    allocation_head_ = group->next;
    delete group;
  }
}

SignalFlag SignalFlagSet::ReserveFlag(ReusableClosure callback) {
  if (partially_free_head_ == nullptr) {
    auto* group = new SignalFlagGroup();
    group->next = allocation_head_;
    if (allocation_head_) allocation_head_->prev = group;
    allocation_head_ = group;
    PushPartiallyFree(group);
  }
  SignalFlagGroup* group = partially_free_head_;
  // Lowest clear bit: with allocated 0b0111 the slot is 3 and the mask 0b1000. A full group is
  // never in this list, so the slot stays below 64.
  const int slot = std::countr_one(group->allocated);
  const uint64_t mask = uint64_t{1} << slot;
  group->callbacks[slot] = std::move(callback);
  group->allocated |= mask;
  if (group->allocated == SignalFlagGroup::kAllAllocated)
    RemovePartiallyFree(group);
  return SignalFlag(this, group, mask);
}

void SignalFlagSet::ReleaseFlag(SignalFlagGroup* group, uint64_t mask) {
  group->active.fetch_and(~mask);
  // Tested before the bit is cleared: a full group is in no partially free list, and this release
  // gives it a free slot again.
  if (group->allocated == SignalFlagGroup::kAllAllocated)
    PushPartiallyFree(group);
  group->callbacks[std::countr_zero(mask)].Reset();
  group->allocated &= ~mask;
  if (group->allocated != 0) return;

  // Off the list, the empty group cannot be picked by a reservation while it waits to be freed.
  RemovePartiallyFree(group);
  if (running_callbacks_) {
    // RunRaisedCallbacks may still be walking this group.
    group->free_pending = true;
    return;
  }
  FreeGroup(group);
}

void SignalFlagSet::FreeGroup(SignalFlagGroup* group) {
  if (group->prev) {
    group->prev->next = group->next;
  } else {
    allocation_head_ = group->next;
  }
  if (group->next) group->next->prev = group->prev;
  delete group;
}

void SignalFlagSet::RunRaisedCallbacks() {
  CHECK(!running_callbacks_);
  running_callbacks_ = true;
  for (SignalFlagGroup* group = allocation_head_; group != nullptr;
       group = group->next) {
    // A separate load and store could wipe a raise that lands between them.
    uint64_t raised = group->active.exchange(0);
    while (raised != 0) {
      const int slot = std::countr_zero(raised);
      // Clears the lowest set bit, 0b1010 becoming 0b1000, so slots run in ascending order.
      raised &= raised - 1;
      // Released by an earlier callback of this run.
      if (!(group->allocated & (uint64_t{1} << slot))) continue;
      // A copy: the callback may release its own flag while it runs.
      const ReusableClosure callback = group->callbacks[slot];
      CHECK(callback && !callback.IsCancelled());
      callback.Run();
    }
  }
  running_callbacks_ = false;
  for (SignalFlagGroup* group = allocation_head_; group != nullptr;) {
    // Read first, since FreeGroup deletes the group.
    SignalFlagGroup* next = group->next;
    if (group->free_pending && group->allocated == 0) FreeGroup(group);
    group = next;
  }
}

void SignalFlagSet::PushPartiallyFree(SignalFlagGroup* group) {
  group->prev_partially_free = nullptr;
  group->next_partially_free = partially_free_head_;
  if (partially_free_head_) partially_free_head_->prev_partially_free = group;
  partially_free_head_ = group;
  group->in_partially_free_list = true;
}

void SignalFlagSet::RemovePartiallyFree(SignalFlagGroup* group) {
  if (!group->in_partially_free_list) return;
  if (group->prev_partially_free) {
    group->prev_partially_free->next_partially_free =
        group->next_partially_free;
  } else {
    partially_free_head_ = group->next_partially_free;
  }
  if (group->next_partially_free)
    group->next_partially_free->prev_partially_free =
        group->prev_partially_free;
  group->prev_partially_free = nullptr;
  group->next_partially_free = nullptr;
  group->in_partially_free_list = false;
}

}  // namespace base
