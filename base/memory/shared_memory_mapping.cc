/*
 * Owns one mapped span from construction to unmapping. The constructor records the mapping with
 * the tracker, moves hand the span over and leave a null one behind, and the destructor and move
 * assignment both end in Unmap. A null span marks a mapping with nothing to undo, so each span is
 * released once.
 */
#include "base/memory/shared_memory_mapping.h"

#include <utility>

#include "base/check.h"
#include "base/memory/shared_memory_mapper.h"
#include "base/memory/shared_memory_tracker.h"
#include "base/system/sys_info.h"

namespace base {

SharedMemoryMapping::SharedMemoryMapping(std::span<uint8_t> span,
                                         uint64_t size,
                                         const OpaqueToken& guid,
                                         SharedMemoryMapper* mapper)
    : span_(span), size_(size), guid_(guid), mapper_(mapper) {
  CHECK(span_.size() >= size_) << "mapped " << span_.size() << " of " << size_;
  SharedMemoryTracker::Instance().RecordMapping(*this);
}

// The tracker needs no update here: its entry is keyed by the mapped address, which a move leaves
// unchanged.
SharedMemoryMapping::SharedMemoryMapping(SharedMemoryMapping&& other) noexcept
    : span_(std::exchange(other.span_, {})),
      size_(std::exchange(other.size_, 0)),
      guid_(std::exchange(other.guid_, std::nullopt)),
      mapper_(std::exchange(other.mapper_, nullptr)) {}

SharedMemoryMapping& SharedMemoryMapping::operator=(
    SharedMemoryMapping&& other) noexcept {
  // Without this test a self-move would unmap the pages it is meant to keep.
  if (this != &other) {
    Unmap();
    span_ = std::exchange(other.span_, {});
    size_ = std::exchange(other.size_, 0);
    guid_ = std::exchange(other.guid_, std::nullopt);
    mapper_ = std::exchange(other.mapper_, nullptr);
  }
  return *this;
}

SharedMemoryMapping::~SharedMemoryMapping() { Unmap(); }

void SharedMemoryMapping::Unmap() {
  if (span_.data() == nullptr) return;
  // MapAt reserved exactly this (it cannot fail for a size it mapped).
  internal::ReleaseMappingBudget(*internal::RoundUpToPages(size_));
  // Must come before the unmapping: a dump reads the recorded addresses, and a new mapping could
  // land on this one as soon as it is free.
  SharedMemoryTracker::Instance().ForgetMapping(*this);

  // The span starts at the requested offset; the pages start before it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(span_.data());
  const uintptr_t page = VMAllocationGranularity();
  // With 4096-byte pages, a 50-byte span that starts 100 bytes into a page gives 100, so 150 bytes
  // from the page start are unmapped.
  const uintptr_t adjust = start % page;
  SharedMemoryMapper* mapper =
      mapper_ != nullptr ? mapper_ : SharedMemoryMapper::GetDefaultInstance();
  mapper->Unmap(std::span<uint8_t>(reinterpret_cast<uint8_t*>(start - adjust),
                                   span_.size() + adjust));
  span_ = {};
}

}  // namespace base
