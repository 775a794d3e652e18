// Guarded pointers: a pointer type that keeps a reference count in the slot
// of an object of a partition created with guarded pointers. Freeing such
// an object while references remain fills it with 0xEF and keeps the slot
// until the last reference goes, so a dangling pointer reads filler instead
// of a new object. For every other address the cost is one mask and compare.

#ifndef BASE_ALLOCATOR_HEAP_GUARDED_PTR_H_
#define BASE_ALLOCATOR_HEAP_GUARDED_PTR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/allocator/heap/page_allocator.h"

namespace base::allocator {

class HeapPartition;
struct SlotSpan;

inline constexpr uint32_t kGuardedAllocated = 1;
inline constexpr uint32_t kGuardedReference = 2;
inline constexpr uint32_t kGuardedQuarantineRequested = 1u << 31;
inline constexpr uint8_t kGuardedFreedFill = 0xEF;

// Where the count word of the slot lives.
uintptr_t InSlotCountAddress(uintptr_t slot_start, size_t slot_size);
inline std::atomic<uint32_t>* InSlotCount(uintptr_t slot_start, size_t slot_size) {
  return reinterpret_cast<std::atomic<uint32_t>*>(
      InSlotCountAddress(slot_start, slot_size));
}

void GuardedPtrAcquire(uintptr_t address);
void GuardedPtrRelease(uintptr_t address);
void GuardedPtrCheckAlive(uintptr_t address);
void GuardedPtrCheckInSlot(uintptr_t old_address, uintptr_t new_address);
// Assigns `address` to `*storage`: the new one is acquired before the old
// one is released, so self-assignment keeps the object alive.
void GuardedPtrAssign(uintptr_t* storage, uintptr_t address);

// The guarded-pointer step of a free in a guarded partition. False when
// references remain and the slot stays where it is.
[[nodiscard]] bool GuardedFreeStep(HeapPartition* partition, uintptr_t slot, SlotSpan* span,
                     bool with_quarantine);

extern bool g_guarded_alive_check;

template <typename T>
class GuardedPtr {
 public:
  constexpr GuardedPtr() = default;
  GuardedPtr(T* ptr) : address_(reinterpret_cast<uintptr_t>(ptr)) {  // NOLINT
    if (InGuardedPool(address_)) GuardedPtrAcquire(address_);
  }
  GuardedPtr(const GuardedPtr& other) : GuardedPtr(other.get()) {}
  GuardedPtr(GuardedPtr&& other) noexcept
      : address_(std::exchange(other.address_, 0)) {}
  GuardedPtr& operator=(const GuardedPtr& other) {
    GuardedPtrAssign(&address_, other.address_);
    return *this;
  }
  GuardedPtr& operator=(GuardedPtr&& other) noexcept {
    if (this != &other) {
      reset();
      address_ = std::exchange(other.address_, 0);
    }
    return *this;
  }
  GuardedPtr& operator=(T* ptr) {
    GuardedPtrAssign(&address_, reinterpret_cast<uintptr_t>(ptr));
    return *this;
  }
  ~GuardedPtr() { reset(); }

  void reset() {
    if (InGuardedPool(address_)) GuardedPtrRelease(address_);
    address_ = 0;
  }
  T* get() const { return reinterpret_cast<T*>(address_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return address_ != 0; }

 private:
  uintptr_t address_ = 0;
};

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_GUARDED_PTR_H_
