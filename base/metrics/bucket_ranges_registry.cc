/*
 * Keeps one object per distinct bucket layout: the stored checksum serves as hash, and a full
 * comparison decides equality. The set owns what it holds, and a layout's values and checksum must
 * stay unchanged while it is registered.
 */
#include "base/metrics/bucket_ranges_registry.h"

#include "base/check.h"
#include "base/metrics/bucket_ranges.h"

namespace base {

size_t BucketRangesRegistry::Hash::operator()(
    const BucketRanges* ranges) const {
  return ranges->checksum();
}

bool BucketRangesRegistry::Equal::operator()(const BucketRanges* a,
                                             const BucketRanges* b) const {
  return a->Equals(*b);
}

BucketRangesRegistry::BucketRangesRegistry(bool keep_on_destruction)
    : keep_on_destruction_(keep_on_destruction) {
  ranges_.max_load_factor(1.0f);
}

BucketRangesRegistry::~BucketRangesRegistry() {
  if (!keep_on_destruction_) ReleaseAll();
}

const BucketRanges* BucketRangesRegistry::Canonicalize(
    const BucketRanges* ranges) {
  CHECK(ranges != nullptr);
  // When an equal layout is already present, insert yields that one and `ranges` stays the
  // caller's to free.
  return *ranges_.insert(ranges).first;
}

std::vector<const BucketRanges*> BucketRangesRegistry::AllRanges() const {
  return std::vector<const BucketRanges*>(ranges_.begin(), ranges_.end());
}

void BucketRangesRegistry::ReleaseAll() {
  for (const BucketRanges* ranges : ranges_) delete ranges;
  ranges_.clear();
}

}  // namespace base
