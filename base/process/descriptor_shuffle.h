// Rearranging a launched child's descriptors before exec: moving each
// (source, target) remap into place without one move destroying the source
// of a later one, and closing every descriptor that is not a target. Runs in
// the forked child, so nothing here allocates or locks.

#ifndef BASE_PROCESS_DESCRIPTOR_SHUFFLE_H_
#define BASE_PROCESS_DESCRIPTOR_SHUFFLE_H_

#include <cstdint>
#include <span>

namespace base {

struct DescriptorShuffleEntry {
  int32_t source = -1;
  int32_t target = -1;
  // `source` is a temporary that must be closed once it has been moved.
  bool close_source = false;
};

// The descriptor operations RemapDescriptors uses; replaceable for tests.
class DescriptorMover {
 public:
  // A new descriptor for `source` (dup); false on failure.
  [[nodiscard]] virtual bool Duplicate(int32_t source, int32_t* result) = 0;
  // `source` onto `target` (dup2); false on failure.
  [[nodiscard]] virtual bool Move(int32_t source, int32_t target) = 0;
  // Closes `descriptor`; the result is of no interest.
  virtual void Close(int32_t descriptor) = 0;

 protected:
  ~DescriptorMover() = default;
};

// The real operations: dup and dup2 retried on EINTR, and the process
// close.
class SystemDescriptorMover final : public DescriptorMover {
 public:
  [[nodiscard]] bool Duplicate(int32_t source, int32_t* result) override;
  [[nodiscard]] bool Move(int32_t source, int32_t target) override;
  void Close(int32_t descriptor) override;
};

// Makes each entry's source the entry's target, in order. A target that is
// the source of a later entry is first saved to a temporary descriptor (and
// that entry then moves and closes the temporary); entries whose source is
// their target are left alone. `entries` is rewritten along the way. False
// when a descriptor cannot be duplicated or moved.
[[nodiscard]] bool RemapDescriptors(std::span<DescriptorShuffleEntry> entries,
                      DescriptorMover& mover);

// Closes every descriptor from 3 up that is not the target of an entry,
// listing the open ones in "/proc/self/fd" (or, when that cannot be opened,
// trying every number below GetMaxDescriptors()).
void CloseUnmappedDescriptors(std::span<const DescriptorShuffleEntry> entries);

// The soft RLIMIT_NOFILE, capped at INT32_MAX; 8192 when it cannot be read.
int32_t GetMaxDescriptors();

}  // namespace base

#endif  // BASE_PROCESS_DESCRIPTOR_SHUFFLE_H_
