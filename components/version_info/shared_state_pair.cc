/*
 * Keeps one optional read-only mapping per scope in a process-wide slot and tests the two 32-bit
 * states in it against caller masks. A query takes a shared reference under the slot's lock,
 * releases the lock, copies the states out and applies one mask to each. Installing a mapping
 * swaps the slot's pointer under the same lock, so a query already under way keeps the old mapping
 * alive until it is done.
 */
#include "components/version_info/shared_state_pair.h"

#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/synchronization/lock.h"

namespace version_info {

namespace {

// Readers take a reference under the slot's lock and read without it, so
// replacing a slot never unmaps memory that a reader still reads.
struct SharedStateMapping {
  base::ReadOnlySharedMemoryMapping mapping;
};

struct Slot {
  base::Lock lock;
  std::shared_ptr<const SharedStateMapping> holder;
};

// Returns the slot of a checked scope. The array is created on first use and never deleted, so the
// slots and their locks stay usable during process exit.
Slot& SlotFor(int32_t scope) {
  CHECK(scope >= 0 && scope < kSharedStateScopeCount)
      << "shared state scope " << scope;
  static Slot* const slots = new Slot[kSharedStateScopeCount];
  return slots[scope];
}

// Mask bit n stands for state n. With mask 0x5 (bits 0 and 2), state 2 gives 1 << 2 = 4, which is
// in the mask, so it matches; state 1 gives 2, which is not.
bool MaskMatches(uint32_t mask, uint32_t state) {
  constexpr uint32_t kStateBits = 0xF;
  // No low bit set means no condition, so even a state of 4 or more passes here.
  if ((mask & kStateBits) == 0)
    return true;
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined, and the
  // state comes from shared memory and can hold any number.
  return state < 4 && (mask & (1u << state)) != 0;
}

}  // namespace

bool SharedStatePairMatches(int32_t scope, uint32_t first_mask,
                            uint32_t second_mask) {
  Slot& slot = SlotFor(scope);
  std::shared_ptr<const SharedStateMapping> holder;
  {
    // The lock covers only the pointer copy; the copied reference is what keeps the mapping in
    // place during the read below.
    base::AutoLock hold(slot.lock);
    holder = slot.holder;
  }
  // These zeros remain when the slot is empty, so a scope without a mapping matches masks that
  // have bit 0 set or no low bits at all.
  uint32_t states[2] = {0, 0};
  if (holder) {
    const base::ReadOnlySharedMemoryMapping& mapping = holder->mapping;
    CHECK(mapping.IsValid() && mapping.size() >= sizeof(states))
        << "shared state mapping too small";
    std::memcpy(states, mapping.memory(), sizeof(states));
  }
  return MaskMatches(first_mask, states[0]) &&
         MaskMatches(second_mask, states[1]);
}

void SetSharedStatePairMappingForTesting(
    int32_t scope, base::ReadOnlySharedMemoryMapping mapping) {
  Slot& slot = SlotFor(scope);
  std::shared_ptr<const SharedStateMapping> holder;
  if (mapping.IsValid()) {
    CHECK(mapping.size() >= 2 * sizeof(uint32_t));
    // An invalid mapping skips this and leaves `holder` null, which empties the slot in the swap
    // below.
    holder = std::make_shared<const SharedStateMapping>(
        SharedStateMapping{std::move(mapping)});
  }
  // Declared after `holder`, so the lock is released first on return. The previous mapping, now in
  // `holder`, is dropped only after that, outside the lock.
  base::AutoLock hold(slot.lock);
  slot.holder.swap(holder);
}

}  // namespace version_info
