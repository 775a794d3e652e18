#include "nexo/fragment_ref.h"

#include <atomic>
#include <utility>

#include "nexo/node_link_memory.h"

namespace nexo {

FragmentRef::FragmentRef() = default;

FragmentRef::FragmentRef(Ref<NodeLinkMemory> memory, const Fragment& fragment)
    : fragment_(fragment) {
  if (!fragment.is_null()) memory_ = std::move(memory);
}

FragmentRef::FragmentRef(FragmentRef&& other) noexcept
    : memory_(std::move(other.memory_)),
      fragment_(std::exchange(other.fragment_, Fragment())) {}

FragmentRef& FragmentRef::operator=(FragmentRef&& other) noexcept {
  if (this != &other) {
    reset();
    memory_ = std::move(other.memory_);
    fragment_ = std::exchange(other.fragment_, Fragment());
  }
  return *this;
}

FragmentRef::~FragmentRef() { reset(); }

void FragmentRef::reset() {
  const Fragment fragment = std::exchange(fragment_, Fragment());
  Ref<NodeLinkMemory> memory = std::move(memory_);
  if (!fragment.is_addressable() || !memory) return;
  std::atomic_ref<uint32_t> count(*static_cast<uint32_t*>(fragment.address()));
  uint32_t now = count.load(std::memory_order_acquire);
  // The count lives in shared memory: one at 0 was never taken or was
  // spoiled by the peer, and is left alone rather than wrapped.
  while (now && !count.compare_exchange_weak(now, now - 1,
                                             std::memory_order_acq_rel)) {
  }
  // A fragment the memory does not know was never its to free: the last
  // reference has nothing else to give back.
  if (now == 1) (void)memory->FreeFragment(fragment);
}

Fragment FragmentRef::release() {
  memory_ = nullptr;
  return std::exchange(fragment_, Fragment());
}

}  // namespace nexo
