#ifndef NEXO_FRAGMENT_H_
#define NEXO_FRAGMENT_H_

#include <cstdint>

#include "nexo/node_message.h"

namespace nexo {

// Names one buffer of a node link's shared memory; all ones names none.
using BufferId = uint64_t;
inline constexpr BufferId kInvalidBufferId = ~BufferId{0};

// A piece of a shared buffer: its descriptor, and its first byte here once
// the buffer is mapped. Null when the descriptor names no buffer; pending
// while the buffer is not mapped yet.
class Fragment {
 public:
  Fragment() = default;
  Fragment(const FragmentDescriptor& descriptor, void* address)
      : descriptor_(descriptor), address_(address) {}
  // Waits for its buffer to be mapped.
  static Fragment Pending(const FragmentDescriptor& descriptor) {
    return Fragment(descriptor, nullptr);
  }

  bool is_null() const { return descriptor_.is_null(); }
  bool is_pending() const { return !is_null() && !address_; }
  bool is_addressable() const { return !is_null() && address_; }

  const FragmentDescriptor& descriptor() const { return descriptor_; }
  BufferId buffer_id() const { return descriptor_.buffer_id; }
  uint32_t offset() const { return descriptor_.offset; }
  uint32_t size() const { return descriptor_.size; }
  void* address() const { return address_; }

 private:
  FragmentDescriptor descriptor_;
  void* address_ = nullptr;
};

}  // namespace nexo

#endif  // NEXO_FRAGMENT_H_
