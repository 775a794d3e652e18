// PersistentSampleVector: a sample vector whose metadata and counts live in
// a persistent memory segment, so that other processes mapping the segment
// (or a later reader of a saved one) see them.
//
// The counts block is allocated on first need through a LazyPersistentBlock;
// when the segment is full the vector falls back to heap counts, which are
// then not persisted.

#ifndef BASE_METRICS_PERSISTENT_SAMPLE_VECTOR_H_
#define BASE_METRICS_PERSISTENT_SAMPLE_VECTOR_H_

#include <cstdint>
#include <string_view>

#include "base/metrics/persistent_memory_allocator.h"
#include "base/metrics/sample_vector.h"

namespace base {

class PersistentSampleVector : public SampleVectorCore {
 public:
  // What construction found of the counts of another instance.
  enum class [[nodiscard]] MountResult : int32_t {
    kAttached = 0,
    kNothingToAttach = 1,
    kCorrupt = 2,
  };

  // `meta` lives in persistent memory; `counts` describes this vector's
  // part of the record's counts block.
  PersistentSampleVector(std::string_view name, uint64_t id,
                         const BucketRanges* ranges, SamplesMeta* meta,
                         const LazyPersistentBlock& counts);
  ~PersistentSampleVector() override;

  // Not supported: a fatal check.
  bool IsKnownEmpty() const override;

 protected:
  bool AttachExistingCounts() const override;
  Counts CreateCountsLocked() override;

 private:
  // The counts of the block, or an empty span when it yields fewer than 4
  // bytes. A block too small for the layout is a fatal check.
  Counts BlockCounts() const;
  [[nodiscard]] MountResult MountExistingCounts() const;

  const LazyPersistentBlock counts_block_;
};

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_SAMPLE_VECTOR_H_
