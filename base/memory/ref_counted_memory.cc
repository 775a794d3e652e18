/*
 * Counts references atomically, deletes the object with the last one, and exposes owned bytes as
 * spans that stay valid only while the object lives.
 */
#include "base/memory/ref_counted_memory.h"

#include <limits>

#include "base/check.h"

namespace base {

void RefCountedMemory::AddReference() const {
  const int32_t previous = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(previous < std::numeric_limits<int32_t>::max()) << "reference count";
}

void RefCountedMemory::ReleaseReference() const {
  // The release and acquire ordering makes each thread's earlier use of the object happen before
  // the delete.
  const int32_t previous = ref_count_.fetch_sub(1, std::memory_order_acq_rel);
  CHECK(previous > 0) << "released more references than were taken";
  if (previous == 1) delete this;
}

RefCountedBytes::RefCountedBytes(const uint8_t* data, size_t length)
    : bytes_([&] {
        // Checked inside the initializer, before `data + length` is formed or anything is copied.
        CHECK(length <= static_cast<size_t>(
                            std::numeric_limits<ptrdiff_t>::max()))
            << "byte count " << length;
        return std::vector<uint8_t>(data, data + length);
      }()) {}

std::span<const uint8_t> RefCountedBytes::AsSpan() const {
  if (bytes_.empty()) return {};
  return {bytes_.data(), bytes_.size()};
}

std::span<const uint8_t> RefCountedString::AsSpan() const {
  if (text_.empty()) return {};
  return {reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
}

}  // namespace base
